#!/usr/bin/env bash
# With the descriptor limit used up the packet socket cannot be had, and the command must say so like any
# other refusal. This is also why the command is linked statically: a dynamic loader would need a
# descriptor of its own to start, and the process would die before main with nothing on standard output.
# One descriptor more, and the packet socket opens but the netlink socket cannot: only the "Got fd" line.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21

# Descriptors 0, 1 and 2 are open (run gives the command /dev/null and two files).
with_limit() {
  local limit=$1
  shift
  "$BASH" -c 'ulimit -n "$0" && exec "$@"' "$limit" "$@"
}
expect_report limit-3 'Error: too many open files\n' with_limit 3 "$WIREPEEK"
expect_report limit-4 'Got fd 3\n' with_limit 4 "$WIREPEEK"
finish
