#!/usr/bin/env bash
# What the command does with its descriptors, seen by strace. Each report line is one write(2) of the
# whole line to standard output, so that lines from concurrent writers into the same pipe or file never
# interleave mid-line; the packet socket is only opened and closed, never read, written or used to send,
# and it stays open until the last line is out (the report says it could be had, and it is held while
# that is said); the netlink socket is gone before the first interface line; nothing is left open. When
# the writes fail (a full device, a pipe without reader) every line is still tried, each whole.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
enter_netns "$@"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21
ip link add abcdefghijklmno address 12:34:56:78:9a:bc type ifb
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"

traced to-file "$WIREPEEK"
expect_clean_exit to-file
same_bytes "to-file: standard output" "$E2E_TMP/want" "$RUN_OUT" || true
check_trace to-file "$TRACE_LOG" "$E2E_TMP/to-file.writes"
same_bytes "to-file: the bytes of the writes" "$RUN_OUT" "$E2E_TMP/to-file.writes" || true

# The probe is of a raw packet socket for every protocol, and of nothing else.
sockets=$(printf '%s\n' "${TRACE_EVENTS[@]}" | awk '$1 == "socket" { print $2, $3, $4 }' | sort | tr '\n' ';')
[[ $sockets == '0x10 0x3|0x80000 0;0x11 0x3 htons(0x300);' ]] ||
  fail "to-file: sockets opened (domain type protocol): $sockets; expected one AF_PACKET SOCK_RAW 3 and one netlink"

# Writes that fail: every line is still tried, and the result is ignored.
mkfifo "$E2E_TMP/fifo"
exec {both}<>"$E2E_TMP/fifo" {broken}>"$E2E_TMP/fifo" {both}>&-
for case in dev-full broken-pipe; do
  if [[ $case == dev-full ]]; then exec {out}>/dev/full; else out=$broken; fi
  traced "$case" "$BASH" -c 'exec "$0" >&"$1"' "$WIREPEEK" "$out"
  expect_clean_exit "$case"
  check_trace "$case" "$TRACE_LOG" "$E2E_TMP/$case.writes"
  same_bytes "$case: the bytes of the writes" "$E2E_TMP/want" "$E2E_TMP/$case.writes" || true
  grep -q 'write(1, .* = -1 E' "$TRACE_LOG" || fail "$case: fixture: the writes did not fail"
done
finish
