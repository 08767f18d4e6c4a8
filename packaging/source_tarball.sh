#!/usr/bin/env bash
# The source tarball of a commit, as the release set has it and as the Debian source package takes it
# for its .orig.tar.gz: git archive of HEAD under wirepeek-VERSION/, gzip'd without name or time, the
# same bytes from every run. git writes the commit's time into packaging/source-date-epoch. A working
# tree that differs from HEAD is refused: the tarball would not be the source that is built beside it.
#   bash source_tarball.sh SOURCE_DIR VERSION OUTPUT
set -euo pipefail
usage="usage: source_tarball.sh SOURCE_DIR VERSION OUTPUT"
source_dir=${1:?$usage}
version=${2:?$usage}
output=${3:?$usage}
if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
  echo "source_tarball.sh: the working tree of $source_dir differs from HEAD, which the tarball would be: commit first" >&2
  exit 1
fi
# tar.umask: git's default leaves files group-writable.
git -C "$source_dir" -c tar.umask=0022 archive --format=tar --prefix="wirepeek-$version/" HEAD |
  gzip -9n >"$output.tmp"
mv -- "$output.tmp" "$output"
