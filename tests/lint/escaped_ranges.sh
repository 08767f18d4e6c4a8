#!/usr/bin/env bash
# escaped_ranges.sh PYTHON3 GENERATOR UCD_DIR CHECKED_IN: the listing's escaped ranges, regenerated from
# the Unicode Character Database in UCD_DIR (the tree's data/unicode), must be the checked-in file byte
# for byte. A difference is a generator changed without its output, a file edited by hand, or data of
# another Unicode version: run the generator as below and commit what it writes.
set -euo pipefail
python=${1:?usage: escaped_ranges.sh PYTHON3 GENERATOR UCD_DIR CHECKED_IN}
generator=${2:?}
ucd=${3:?}
checked_in=${4:?}

out=$(mktemp)
trap 'rm -f -- "$out"' EXIT
"$python" "$generator" "$ucd" >"$out"
if ! diff -u -- "$checked_in" "$out"; then
  echo "FAIL: $checked_in is not what the data gives; to make it again:"
  echo "  $python $generator $ucd > $checked_in"
  exit 1
fi
echo "$checked_in is the generator's output for $ucd"
