#!/usr/bin/env bash
# Links come and go while the command lists them. With 1500 links the dump takes many datagrams, and
# one link added and deleted in a loop makes many dumps come back flagged NLM_F_DUMP_INTR. Every run
# must still exit 0 with the "Got fd" line and list no interface twice; the retry itself is seen in
# strace: a flagged dump is followed by another request while fewer than three have gone out, an
# unflagged one by none, and no run sends more than three. Where the last dump was not flagged, the
# report is the links that never changed, in order, plus the churning one or not.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
enter_netns "$@"

make_mixed_links 1500
expected_from_ip >"$E2E_TMP/stable"
churn='churn+'  # not a name make_mixed_links makes
grep -q "^Interface: $churn " "$E2E_TMP/stable" && fail "fixture: a link named $churn already exists"

# The churn, bounded in count and stopped when the runs are done: bursts of adds and deletes that flag
# every dump they overlap, and pauses that leave some untouched, so that a run asking three times and
# one asking again after a clean dump would both be seen.
for ((i = 0; i < 40; i++)); do printf 'link add name %s type ifb\nlink del dev %s\n' "$churn" "$churn"; done \
  >"$E2E_TMP/burst.batch"
(
  for ((i = 0; i < 100; i++)); do
    [[ ! -e $E2E_TMP/stop ]] || break
    ip -force -batch "$E2E_TMP/burst.batch"
    sleep 0.5
  done
) >/dev/null 2>&1 &
churn_pid=$!
trap 'touch "$E2E_TMP/stop"; wait "$churn_pid" || true; rm -rf -- "$E2E_TMP"' EXIT
for ((i = 0; i < 100; i++)); do
  [[ -n $(ip -o link show dev "$churn" 2>/dev/null) ]] && break
  sleep 0.05
done

max_runs=20 seconds=20 runs=0 flagged_dumps=0 flagged_runs=0 retried_runs=0 max_requests=0
SECONDS=0
while ((runs < max_runs && SECONDS < seconds)) && kill -0 "$churn_pid" 2>/dev/null; do
  runs=$((runs + 1))
  case=run-$runs
  log=$E2E_TMP/$case.strace
  run "$case" "${E2E_STRACE[@]}" -q -X raw -s 64 -e trace=sendto,recvmsg -o "$log" -- "$WIREPEEK"
  expect_clean_exit "$case"
  [[ $(head -n 1 "$RUN_OUT") == "Got fd 3" ]] || fail "$case: first line: $(head -n 1 "$RUN_OUT" | cat -A)"
  twice=$(tail -n +2 "$RUN_OUT" | cut -d' ' -f2 | sort | uniq -d | head -n 3 | tr '\n' ' ')
  [[ -z $twice ]] || fail "$case: listed twice: $twice"

  # requests SEQ... and dumps in the order they happened
  mapfile -t events < <(awk -f "$E2E_DIR/dump_requests.awk" "$log")
  requests=0 last_flagged=0 want_request=1 run_flagged=0
  for event in "${events[@]}"; do
    read -r kind seq flagged <<<"$event"
    case $kind in
      request)
        if ((requests >= 3)); then
          fail "$case: request $seq after three"
        elif ((!want_request)); then
          fail "$case: request $seq after a dump that was not flagged"
        fi
        requests=$((requests + 1)) want_request=0
        ;;
      dump)
        last_flagged=$flagged
        if ((flagged)); then
          flagged_dumps=$((flagged_dumps + 1)) run_flagged=1
          ((requests >= 3)) || want_request=1
        fi
        ;;
      *) fail "$case: cannot read this strace line: ${event:0:160}" ;;
    esac
  done
  ((requests >= 1)) || fail "$case: no link-table request in the trace"
  ((requests <= 3)) || fail "$case: $requests link-table requests, more than three"
  ((want_request == 0)) || fail "$case: a flagged dump after $requests request(s), and no other request"
  ((requests > max_requests)) && max_requests=$requests
  ((run_flagged)) && flagged_runs=$((flagged_runs + 1))
  ((requests > 1)) && retried_runs=$((retried_runs + 1))
  if ((!last_flagged)); then
    tail -n +2 "$RUN_OUT" | grep -v "^Interface: $churn " >"$E2E_TMP/$case.stable" || true
    same_bytes "$case: the links that did not change" "$E2E_TMP/stable" "$E2E_TMP/$case.stable" || true
  fi
  rm -f -- "$log"
done

echo "runs: $runs; dumps flagged NLM_F_DUMP_INTR: $flagged_dumps, in $flagged_runs runs;" \
  "runs that asked again: $retried_runs; most requests in one run: $max_requests"
((runs >= 5)) || fail "fixture: only $runs runs while the links churned"
((flagged_dumps > 0)) || fail "fixture: no dump was flagged, so the retry went unseen"
finish
