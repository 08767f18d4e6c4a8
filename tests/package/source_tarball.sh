#!/usr/bin/env bash
# The release set's source tarball, as someone who builds from source gets it: git archive of one
# commit of this repository, under wirepeek-VERSION/, every member root's, 0755 or 0644, time stamped
# with the commit's time, and no time in the gzip header. Unpacked where no git repository can be
# found (no .git, and git told to look no higher), the README's own command for a build from the source
# tree builds and installs (into a scratch DESTDIR) a command and manual page that are byte for byte
# the release's binary tarball's.
#   bash source_tarball.sh SET WORK VERSION SOURCE_DIR README
usage="usage: source_tarball.sh SET WORK VERSION SOURCE_DIR README"
(($# == 5)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
source_dir=${args[3]} readme=${args[4]}
require_tools git tar gzip cmake ninja g++ cmp
dist_setup "${args[0]}" "${args[1]}" "${args[2]}"
top=wirepeek-$VERSION
set_artefact "$top.tar.gz"
tarball=$ARTEFACT
echo "tarball: ${tarball##*/}, $(stat -c %s -- "$tarball") bytes"
gzip_header_clean "$tarball"

# The commit it was made from, which git archive names in the tarball's first header (git stops reading
# there, and gzip is cut off).
commit=$({ gzip -dc -- "$tarball" 2>/dev/null || true; } | git get-tar-commit-id) || { fail "the tarball names no commit"; finish; }
echo "made from commit $commit"
git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null || { fail "commit $commit is not in $source_dir"; finish; }
[[ $(git -C "$source_dir" log -1 --format=%ct "$commit") == "$EPOCH" ]] ||
  fail "packaging/source-date-epoch ($EPOCH) is not the commit's time"

# Every member: the commit's files and their directories, and nothing else, with fixed owners,
# modes and times.
time=$(TZ=UTC date -d "@$EPOCH" '+%Y-%m-%d %H:%M:%S')
TZ=UTC tar -tvzf "$tarball" --full-time --numeric-owner | awk '{ print $1, $2, $4, $5, $6 }' |
  sort -k5 >"$E2E_TMP/members"
git -C "$source_dir" ls-tree -r -t --format='%(objectmode) %(path)' "$commit" | while read -r mode path; do
  case $mode in
    040000) printf 'drwxr-xr-x 0/0 %s %s/%s/\n' "$time" "$top" "$path" ;;
    100755) printf -- '-rwxr-xr-x 0/0 %s %s/%s\n' "$time" "$top" "$path" ;;
    *) printf -- '-rw-r--r-- 0/0 %s %s/%s\n' "$time" "$top" "$path" ;;
  esac
done >"$E2E_TMP/members.want"
printf 'drwxr-xr-x 0/0 %s %s/\n' "$time" "$top" >>"$E2E_TMP/members.want"
sort -k5 -o "$E2E_TMP/members.want" -- "$E2E_TMP/members.want"
same_bytes "the source tarball's members" "$E2E_TMP/members.want" "$E2E_TMP/members" || true

# The README's command for an install from the source tree, from its marked block.
command=$(marked_block "$readme" 'run: source-install' | head -n 1)
[[ $command == *cmake* ]] || { fail "no source-install block in $readme"; finish; }
echo "the README's command: $command"
tar -xzf "$tarball" -C "$E2E_TMP"
[[ ! -e $E2E_TMP/$top/.git ]] || fail "the tarball holds .git"
unset SOURCE_DATE_EPOCH GIT_DIR GIT_WORK_TREE
export GIT_CEILING_DIRECTORIES=$E2E_TMP  # the build tree lies in a checkout: git is not to find it
if ! (cd -- "$E2E_TMP/$top" && DESTDIR=$E2E_TMP/root bash -c "$command") >"$E2E_TMP/build.log" 2>&1; then
  tail -n 30 -- "$E2E_TMP/build.log"
  fail "the README's command failed in the unpacked tarball"
  finish
fi
! grep -q 'no SOURCE_DATE_EPOCH' -- "$E2E_TMP/build.log" || fail "the build found no commit time in the tarball"
set_artefact "wirepeek-$VERSION-linux-amd64.tar.gz"
tar -xzf "$ARTEFACT" -C "$E2E_TMP"
released=$E2E_TMP/wirepeek-$VERSION-linux-amd64
built=$E2E_TMP/root/usr/local
for file in bin/wirepeek share/man/man8/wirepeek.8.gz share/doc/wirepeek/README.md share/doc/wirepeek/LICENSE \
  share/doc/wirepeek/examples/wirepeek-job.yaml share/doc/wirepeek/examples/fleet.yml; do
  if cmp -- "$released/$file" "$built/$file"; then
    echo "same bytes as the release's: $file ($(sha256sum <"$built/$file" | cut -c1-16)...)"
  else
    fail "$file built from the source tarball is not the release's"
  fi
done
finish
