#!/usr/bin/env bash
# The source tarball of a commit, as the release set has it and as the Debian source package takes it
# for its .orig.tar.gz: git archive of HEAD under wirepeek-VERSION/, gzip'd without name or time, the
# same bytes from every run. git writes the commit's time into packaging/source-date-epoch.
#   bash source_tarball.sh SOURCE_DIR VERSION OUTPUT
set -euo pipefail
usage="usage: source_tarball.sh SOURCE_DIR VERSION OUTPUT"
source_dir=${1:?$usage}
version=${2:?$usage}
output=${3:?$usage}
# tar.umask: git's default leaves files group-writable.
git -C "$source_dir" -c tar.umask=0022 archive --format=tar --prefix="wirepeek-$version/" HEAD |
  gzip -9n >"$output.tmp"
mv -- "$output.tmp" "$output"
