#!/usr/bin/env bash
# With the descriptor limit used up the packet socket cannot be had, and the command must say so like any
# other refusal. One descriptor more, and the packet socket opens but the netlink socket cannot: only the
# "Got fd" line. Both builds: a dynamic loader needs a descriptor of its own to start (which is why the
# command is linked statically), so the dynamic one gets its limit after the loader is done. In every
# case nothing may be written into a socket, and both sockets are closed at exit (strace).
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
enter_netns "$@"
builds_under_test

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21

# Each case: a name | descriptors opened above 2 before the command starts | the limit | its report.
cases=(
  "used-up        |       | 3 | Error: too many open files\n"
  "room-for-one   |       | 4 | Got fd 3\n"
  "used-up-at-6   | 3 4 5 | 6 | Error: too many open files\n"
  "room-at-6      | 3 4 5 | 7 | Got fd 6\n"
)
for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  for entry in "${cases[@]}"; do
    read_case "$entry" case fds limit text
    case=$label-$case
    script=""
    for fd in $fds; do script+="exec $fd</dev/null; "; done
    script+="$(limit_prefix "$limit" "$binary")exec \"\$0\""
    want_file "$case" "$text"
    expect_report_file "$case" "$WANT" "$BASH" -c "$script" "$binary"
    traced "$case.traced" "$BASH" -c "$script" "$binary"
    expect_clean_exit "$case.traced"
    check_trace "$case.traced" "$TRACE_LOG" "$E2E_TMP/$case.writes"
    same_bytes "$case.traced: the bytes of the writes" "$WANT" "$E2E_TMP/$case.writes" || true
  done
done
finish
