#!/usr/bin/env bash
# The release set as the release is made: the dist workflow preset, run in a fresh clone of HEAD
# (under umask 022, in UTC), must make exactly the expected files in build/dist/release, their names
# from VERSION (and the image archive where the tree has its script), SHA256SUMS over them; and it must
# build no test, run none, and install nothing (dpkg's and rpm's state as before). The other dist.*
# tests read the set it leaves in WORK/clone/build/dist/release.
#   bash dist_set.sh CMAKE SOURCE_DIR WORK VERSION
usage="usage: dist_set.sh CMAKE SOURCE_DIR WORK VERSION"
(($# == 4)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
cmake=${args[0]} source_dir=${args[1]} work=${args[2]} version=${args[3]}
require_tools git rpmbuild dpkg-deb dpkg-architecture
# Each row's cross compiler: here, or (another suite's) in a root that mmdebstrap makes.
for row in "${DIST_ROWS[@]}"; do
  if [[ ${row##*|} != "$HOST_SUITE" ]]; then
    require_tools mmdebstrap
  elif [[ ${row%%|*} != "$(dpkg --print-architecture)" ]]; then
    require_tools "$(dpkg-architecture -a "${row%%|*}" -qDEB_HOST_GNU_TYPE 2>/dev/null)-g++"
  fi
done
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || skip "$source_dir is not a git checkout"
clone=$work/clone
rm -rf -- "$clone"
mkdir -p -- "$work"
if ! git clone -q --no-hardlinks -- "$source_dir" "$clone" || ! git -C "$clone" checkout -q --detach "$commit"; then
  fail "could not clone $source_dir"
  finish
fi

state() {
  dpkg-query -W -f '${Status} ${Version}\n' wirepeek 2>/dev/null || echo "dpkg: no wirepeek"
  rpm -q wirepeek 2>/dev/null || true
}
before=$(state)
log=$work/dist.log
if ! (cd -- "$clone" && umask 022 && TZ=UTC exec "$cmake" --workflow --preset dist) >"$log" 2>&1; then
  tail -n 40 -- "$log"
  fail "cmake --workflow --preset dist failed"
  finish
fi
sed -n '/^dist: the release set/,$p' -- "$log"
[[ $(state) == "$before" ]] || fail "the dist preset changed what is installed: from \"$before\" to \"$(state)\""
! grep -qiE 'test (project|#)' -- "$log" || fail "the dist preset ran tests"
! compgen -G "$clone/build/dist/*/tests" >/dev/null || fail "the dist preset built the tests"

out=$clone/build/dist/release
want=$(release_set_names "$version")
have=$(cd -- "$out" && ls -A | LC_ALL=C sort)
[[ $have == "$want" ]] ||
  fail "the set holds \"$(tr '\n' ' ' <<<"$have")\", expected \"$(tr '\n' ' ' <<<"$want")\""
finish
