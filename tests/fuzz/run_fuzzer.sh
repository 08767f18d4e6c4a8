#!/usr/bin/env bash
# run_fuzzer.sh FUZZER CORPUS WORK SECONDS: runs the dump fuzzer for SECONDS from a copy of CORPUS made
# under WORK, so that the inputs it adds stay out of the source tree. A crash, a sanitizer report, a leak,
# an input that takes too long or too much memory: each ends the run with an error, and the input that
# caused it is left in WORK/artifacts for a unit test to take as its fixture.
set -euo pipefail

fuzzer=${1:?usage: run_fuzzer.sh FUZZER CORPUS WORK SECONDS}
corpus=${2:?}
work=${3:?}
seconds=${4:?}

# The Unicode data the dump fuzzer checks lines by: the tree's copy unless WIREPEEK_UNICODE_DATA says.
ucd=${WIREPEEK_UNICODE_DATA:-$(dirname -- "${BASH_SOURCE[0]}")/../../data/unicode}
[[ -f $ucd/extracted/DerivedBidiClass.txt ]] || { echo "FAIL: no Unicode data in $ucd"; exit 1; }

rm -rf -- "$work"
mkdir -p -- "$work/corpus" "$work/artifacts"
cp -- "$corpus"/* "$work/corpus/"
seeds=$(find "$work/corpus" -type f | wc -l)
seed_bytes=$(find "$work/corpus" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
echo "seeds: $seeds files, $seed_bytes bytes, from $corpus"

# libFuzzer's own exit code for a failed input is 77, which would read as a skip; 1 and 2 cannot.
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -error_exitcode=1 -timeout_exitcode=2 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" 2>"$work/log" || status=$?

grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
if ((status != 0)); then
  echo "FAIL: the fuzzer ended with status $status; its log:"
  tail -n 60 -- "$work/log"
  ls -l -- "$work/artifacts"
  exit 1
fi
if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$work/log"; then
  echo "FAIL: a sanitizer reported an error; the log:"
  tail -n 60 -- "$work/log"
  exit 1
fi
echo "corpus after the run: $(find "$work/corpus" -type f | wc -l) files"
