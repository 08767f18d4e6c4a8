#!/usr/bin/env bash
# A preset's tests on another Debian release, with that release's compilers and tools: a clone of HEAD
# configured, built and tested with PRESET (`cmake --preset`, `ctest --preset PRESET`: every label but
# those of LABELS_OUT, and of those none of the tests that TESTS_OUT names; each a comma-separated list,
# `-` for none) in a fresh minimal root of SUITE holding every package of tests/setup/debian_packages
# (one root for every preset, so one archive: made, kept a week and entered by tools/debian_root.sh;
# user namespaces and runc work inside, as on a real machine). CI is passed in, so under CI=true a skip
# that is not by design fails inside as it does here. It fails when the build or any test inside fails,
# or when no test ran, and prints what ran: the labels, the tests, passed, failed and skipped (under
# CI=true, by design only).
#   bash suite_lane.sh SUITE PRESET LABELS_OUT TESTS_OUT SOURCE_DIR CACHE_DIR
usage="usage: suite_lane.sh SUITE PRESET LABELS_OUT TESTS_OUT SOURCE_DIR CACHE_DIR"

# In the root (the entered process runs this same file): the preset's configure, build and tests.
if [[ ${1-} == inside ]]; then
  set -uo pipefail
  clone=$2 preset=$3 labels_out=${4//./\\.} tests_out=${5//./\\.}
  cd -- "$clone" || exit 1
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$clone/build.log" 2>&1; then
    tail -n 40 -- "$clone/build.log"
    echo "FAIL: the $preset preset did not configure and build"
    exit 1
  fi
  compiler=$(awk -F'"' '/CMAKE_CXX_COMPILER_(ID|VERSION) /{ printf "%s ", $2 }' "build/$preset"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  echo "built in $(. /etc/os-release && echo "$PRETTY_NAME") with ${compiler% }, $(cmake --version | head -n 1)"
  ran=$(ctest --preset "$preset" --print-labels | sed -n 's/^  //p' | grep -vxE "${labels_out//,/|}" | paste -sd ' ')
  echo "the labels run: ${ran:-none}"
  exec ctest --preset "$preset" -LE "^(${labels_out//,/|})\$" -E "^(${tests_out//,/|})\$" --no-tests=error
fi

source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
suite=${1:?$usage}
preset=${2:?$usage}
labels_out=${3:?$usage}
tests_out=${4:?$usage}
src=$(realpath -m -- "${5:?$usage}")
cache=$(realpath -m -- "${6:?$usage}")
require_root
require_tools git
git -C "$src" rev-parse --verify -q HEAD >/dev/null || skip "$src is not a git checkout with a commit"
close_inherited_fds

list=$(dirname -- "${BASH_SOURCE[0]}")/debian_packages
packages=$(awk '/^[^#]/ { for (i = 2; i <= NF; i++) if ($i != "-") print $i }' "$list" | sort -u | paste -sd,)
[[ -n $packages ]] || { fail "$list names no package"; finish; }

source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/roots.sh"
# Bound at /mnt/lane in the root, where the tests' ordinary users reach the build.
work=$(root_work_dir "$suite-$preset") || { fail "no work folder for the root (above)"; finish; }
trap 'rm -rf --one-file-system -- "$work"' EXIT
git clone -q --no-hardlinks -- "$src" "$work/wirepeek"
cp -- "${BASH_SOURCE[0]}" "$work/suite_lane.sh"

echo "the $preset preset's tests but the labels ${labels_out//,/, } and the tests ${tests_out//,/, }, in a pristine $suite root, with ${list##*/}: ${packages//,/ }"
start=$SECONDS
status=0
bash "$(dirname -- "${BASH_SOURCE[0]}")/../../tools/debian_root.sh" --include "$packages" --bind-to "$work" /mnt/lane \
  "$cache" "$suite" -- bash /mnt/lane/suite_lane.sh inside /mnt/lane/wirepeek "$preset" "$labels_out" "$tests_out" </dev/null |
  tee "$work/lane.out" || status=${PIPESTATUS[0]}
((status != 77)) || skip "no pristine $suite root here (above)"

# ctest's own count and its skips: under CI=true only those by design (any other fails inside).
counts=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$work/lane.out" | tail -n 1)
skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)' "$work/lane.out" || true)
if [[ $counts =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
  total=${BASH_REMATCH[2]} failed=${BASH_REMATCH[1]}
  printf '%s, %s preset: %d tests, %d passed, %d failed, %d skipped, in %d s\n' "$suite" "$preset" \
    "$total" $((total - failed - skipped)) "$failed" "$skipped" $((SECONDS - start))
  ((total > 0)) || fail "no test ran in the $suite root"
else
  fail "no ctest count from the $suite root"
fi
((status == 0)) || fail "the $preset preset's tests did not all pass in a pristine $suite root (status $status, above)"
finish
