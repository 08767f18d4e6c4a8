#!/usr/bin/env bash
# The other scripts rely on a sanitizer finding in the command failing them. This checks that it does,
# with a program that has such faults (sanitizer-fault, given as the fifth argument), run the ways the
# scripts run the command: plainly, under strace, with standard error or output closed, and with the
# descriptor limit set. Each run must be seen as a failure, through the sanitizers' exit status and
# their report; a run without a fault must pass.
# It is registered for the sanitized build alone, which always passes the program: should either be
# missing, or lib.sh not take the build for a sanitized one (then no script would look for reports),
# that is a failure, not a skip.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
FAULT=${5-}
if [[ -z $FAULT || ! -x $FAULT ]]; then
  fail "no sanitizer-fault program given (5th argument) or not executable: ${FAULT:-none}"
  finish
fi
enter_netns "$@"
if [[ -z ${E2E_SANITIZED-} ]]; then
  fail "lib.sh does not see $WIREPEEK as a sanitized build, so no script would look for sanitizer reports"
  finish
fi

# caught CASE WANT CMD...: runs CMD as expect_clean_exit sees the command, and records a failure unless
# that saw a failure and a sanitizer report holding WANT.
caught() {
  local case=$1 want=$2 before=$FAILURES
  shift 2
  local seen
  seen=$(run "$case" "$@"; expect_clean_exit "$case"; echo "failures $FAILURES")
  FAILURES=$before
  [[ $seen == *"failures "* && ${seen##*failures } -gt $before ]] || fail "$case: the fault went unnoticed"
  [[ -z $want || $seen == *"$want"* ]] || fail "$case: no report of \"$want\" was shown: $(head -c 300 <<<"$seen")"
  [[ $seen == *"exit status $E2E_SANITIZER_STATUS: the sanitizers found a fault"* ]] ||
    fail "$case: not ended with the sanitizers' status $E2E_SANITIZER_STATUS"
}

faults=(
  "heap-overflow   AddressSanitizer: heap-buffer-overflow"
  "use-after-free  AddressSanitizer: heap-use-after-free"
  "leak            LeakSanitizer: detected memory leaks"
  "signed-overflow runtime error: signed integer overflow"
)
for entry in "${faults[@]}"; do
  read -r fault want <<<"$entry"
  caught "$fault" "$want" "$FAULT" "$fault"
  caught "$fault-stderr-closed" "$want" "$BASH" -c 'exec 2>&-; exec "$0" "$1"' "$FAULT" "$fault"
  caught "$fault-stdout-closed" "$want" "$BASH" -c 'exec >&-; exec "$0" "$1"' "$FAULT" "$fault"
  [[ $fault == leak ]] && continue  # no leak check under strace or with the limit (see lib.sh)
  caught "$fault-limit-4" "$want" "$BASH" -c "$(limit_prefix 4 "$FAULT")exec \"\$0\" \"\$1\"" "$FAULT" "$fault"
  if command -v strace >/dev/null; then
    caught "$fault-traced" "$want" "${E2E_STRACE[@]}" -f -q -o /dev/null -- "$FAULT" "$fault"
  fi
done
# With no descriptor left for the report, the status alone must tell.
caught heap-overflow-limit-3 "" "$BASH" -c "$(limit_prefix 3 "$FAULT")exec \"\$0\" heap-overflow" "$FAULT"

expect_report none '' "$FAULT" none
finish
