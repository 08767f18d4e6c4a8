#!/usr/bin/env bash
# Another process with CAP_NET_ADMIN in the namespace sends forged answers to the dump socket's port
# without pause throughout the run: each says that a link "forged" exists and that the dump is done, with
# the sequence numbers of the first requests and the port as its own, and all of them together would
# fill the socket's receive buffer. The report must be the same bytes as without them, every time. The
# command runs as process 1 of a PID namespace of its own, so that the port the kernel gives its socket
# is 1 (an unbound netlink socket takes its process id), where four senders aim. A socket that takes
# what any other sends ends up with its receive buffer full, so that the kernel cannot queue its dump:
# the run then waits for ever, or the dump fails (ENOBUFS) and the report is blank.
# A run that does not end within 10 seconds fails: that is a hang, not a measure of time.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
NETLINK_FLOOD=${5-}
require_root
[[ -n $NETLINK_FLOOD && -x $NETLINK_FLOOD ]] || { echo "FAIL: no netlink-flood helper given"; exit 1; }
require_tools timeout
unshare --pid --fork --kill-child true 2>/dev/null || skip "cannot make a PID namespace (unshare --pid refused)"
enter_netns "$@"
builds_under_test

# Enough links for the dump to take many datagrams, and so many reads for the senders to come between.
make_ifb_links 'f%04d' '02:00:5f:%02x:%02x:01' 1 999
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  expect_report_file "$label-quiet" "$E2E_TMP/want" unshare --pid --fork --kill-child -- "$binary"
done

floods=()
stop_floods() {
  local pid
  for pid in "${floods[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${floods[@]}"; do wait "$pid" || fail "fixture: a sender failed: $(cat "$E2E_TMP"/flood.*.out)"; done
  floods=()
}
trap 'stop_floods; rm -rf -- "$E2E_TMP"' EXIT
for sender in 1 2 3 4; do
  "$NETLINK_FLOOD" "$E2E_TMP/flood.$sender.ready" 1 1 >"$E2E_TMP/flood.$sender.out" 2>&1 &
  floods+=($!)
done
for ((i = 0; i < 100; i++)); do
  ready=$(find "$E2E_TMP" -maxdepth 1 -name 'flood.*.ready' | wc -l)
  ((ready < 4)) || break
  sleep 0.05
done
((ready == 4)) || fail "fixture: $ready of 4 senders got going: $(cat "$E2E_TMP"/flood.*.out)"

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  for round in 1 2 3 4 5; do
    before=$FAILURES
    expect_report_file "$label-flooded-$round" "$E2E_TMP/want" timeout -k 5 10 unshare --pid --fork --kill-child -- "$binary"
    ((RUN_STATUS != 124)) || fail "$label-flooded-$round: still running after 10 seconds"
    ((FAILURES == before)) || break  # once is enough, and a hang would take long
  done
done

stop_floods
echo "senders: $(cat "$E2E_TMP"/flood.*.out | tr '\n' ';') (refused: no socket there, or one connected elsewhere)"
finish
