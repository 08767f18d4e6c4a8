#!/usr/bin/env bash
# Links come and go while the command lists them. With 1500 links the dump takes many datagrams, and
# one link added and deleted in a loop makes many dumps come back flagged NLM_F_DUMP_INTR. Every run
# must still exit 0 with the "Got fd" line and list no interface twice, one line for each index of the
# last answer and each link recovered from an earlier one; the retry itself is seen in strace: a flagged dump is followed by another request
# while the command's bounds allow, an unflagged one by none (check_dump_retries). Where the last dump
# was not flagged, the report is the links that never changed, in order, plus the churning one or not.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
enter_netns "$@"

make_mixed_links 1500
expected_from_ip >"$E2E_TMP/stable"
churn='churn+'  # not a name make_mixed_links makes
grep -q "^Interface: $churn " "$E2E_TMP/stable" && fail "fixture: a link named $churn already exists"

# The churn, bounded in count and stopped when the runs are done: bursts of adds and deletes that flag
# every dump they overlap, and pauses that leave some untouched, so that a run asking as often as it may
# and one asking again after a clean dump would both be seen.
for ((i = 0; i < 40; i++)); do printf 'link add name %s type ifb\nlink del dev %s\n' "$churn" "$churn"; done \
  >"$E2E_TMP/burst.batch"
start_churn "$E2E_TMP/burst.batch" 100 0.5 "$churn"

read_dump_bounds
max_runs=20 seconds=20 runs=0 flagged_dumps=0 flagged_runs=0 retried_runs=0 max_requests=0 time_stops=0
SECONDS=0
while ((runs < max_runs && SECONDS < seconds)) && kill -0 "$CHURN_PID" 2>/dev/null; do
  runs=$((runs + 1))
  case=run-$runs
  log=$E2E_TMP/$case.strace
  run "$case" "${E2E_STRACE[@]}" -q -ttt -xx -X raw -s 64 -e trace=socket,sendto,recvmsg,close -o "$log" -- "$WIREPEEK"
  expect_clean_exit "$case"
  [[ $(head -n 1 "$RUN_OUT") == "Got fd 3" ]] || fail "$case: first line: $(head -n 1 "$RUN_OUT" | cat -A)"
  twice=$(tail -n +2 "$RUN_OUT" | cut -d' ' -f2 | sort | uniq -d | head -n 3 | tr '\n' ' ')
  [[ -z $twice ]] || fail "$case: listed twice: $twice"

  check_dump_retries "$case" "$log"
  lines=$(($(wc -l <"$RUN_OUT") - 1))
  ((lines <= DUMP_LISTED)) ||
    fail "$case: $lines interface lines, more than the $DUMP_LISTED indexes of the last answer and those recovered"
  flagged_dumps=$((flagged_dumps + DUMP_FLAGGED)) time_stops=$((time_stops + DUMP_TIME_STOPS))
  ((DUMP_REQUESTS > max_requests)) && max_requests=$DUMP_REQUESTS
  ((DUMP_FLAGGED)) && flagged_runs=$((flagged_runs + 1))
  ((DUMP_REQUESTS > 1)) && retried_runs=$((retried_runs + 1))
  if ((!DUMP_LAST_FLAGGED)); then
    tail -n +2 "$RUN_OUT" | grep -v "^Interface: $churn " >"$E2E_TMP/$case.stable" || true
    same_bytes "$case: the links that did not change" "$E2E_TMP/stable" "$E2E_TMP/$case.stable" || true
  fi
  rm -f -- "$log"
done

echo "runs: $runs; dumps flagged NLM_F_DUMP_INTR: $flagged_dumps, in $flagged_runs runs;" \
  "runs that asked again: $retried_runs; most requests in one run: $max_requests" \
  "(at most $DUMP_MAX_REQUESTS within $((DUMP_BUDGET_US / 1000)) ms); runs the budget stopped: $time_stops"
((runs >= 5)) || fail "fixture: only $runs runs while the links churned"
((flagged_dumps > 0)) || fail "fixture: no dump was flagged, so the retry went unseen"
finish
