#!/usr/bin/env bash
# Failures the kernel can hand the command but that a test machine does not produce on demand, made
# with a seccomp filter (and with strace where it must be a later call that fails). A refused packet
# socket must give exactly one line, with the error's own text or, for numbers that have none,
# "errno N" (the ends of the table and beyond it included), and exit 0. Once the packet socket is open,
# a failing link dump (no netlink socket; a failed send, receive or name lookup, also after part of the
# answer came in) must leave the "Got fd" line alone: no partial list and no second line about it. An
# interrupted call is no failure: it is made again.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_seccomp_helper
enter_netns "$@"

# Links to list, so that a dump which should have failed would show: enough of them for the answer to
# take several datagrams.
ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21
for ((i = 0; i < 40; i++)); do echo "link add name f$i type ifb"; done | ip -batch -
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/full"

# Each case: system call, its first argument (17 AF_PACKET, 16 AF_NETLINK, or any), errno, and the
# expected standard output.
cases=(
  "socket 17 1   Error: operation not permitted\n"
  "socket 17 13  Error: permission denied\n"
  "socket 17 97  Error: address family not supported by protocol\n"
  "socket 17 24  Error: too many open files\n"
  "socket 17 23  Error: too many open files in system\n"
  "socket 17 105 Error: no buffer space available\n"
  "socket 17 12  Error: cannot allocate memory\n"
  "socket 17 93  Error: protocol not supported\n"
  "socket 17 41  Error: errno 41\n"
  "socket 17 58  Error: errno 58\n"
  "socket 17 132 Error: operation not possible due to rf-kill\n"
  "socket 17 133 Error: errno 133\n"
  "socket 17 4095 Error: errno 4095\n"
  "socket any 97 Error: address family not supported by protocol\n"
  "socket 16 12  Got fd 3\n"
  "socket 16 97  Got fd 3\n"
  "sendto any 1  Got fd 3\n"
  "sendto any 105 Got fd 3\n"
  "recvmsg any 105 Got fd 3\n"
  "recvmsg any 11 Got fd 3\n"
  "getsockname any 9 Got fd 3\n"
  "connect any 1  Got fd 3\n"
  "connect any 111 Got fd 3\n"
)
for case in "${cases[@]}"; do
  read -r call arg0 err expected <<<"$case"
  expect_report "$call-$arg0-$err" "$expected" "$SECCOMP_FAIL" "$call" "$arg0" "$err" -- "$WIREPEEK"
done

# The control: a filter that matches nothing the command does changes nothing in its report.
expect_report_file no-match "$E2E_TMP/full" "$SECCOMP_FAIL" socket 2 97 -- "$WIREPEEK"

# Failures that only a later call gets, injected by strace: a receive failing after the first datagram
# has been taken in must not leave the links read so far in the report (EAGAIN included: only the reads
# that drain an answer after a lost datagram take it as the answer's end); an interrupted call is made
# again and the report comes out whole.
if command -v strace >/dev/null && strace -q -o /dev/null true 2>/dev/null; then
  # Each case: system call, error, which call of it fails (strace's when=), expected standard output.
  counted=(
    "recvmsg ENOBUFS 2  $E2E_TMP/got-fd"
    "recvmsg ENOBUFS 3+ $E2E_TMP/got-fd"
    "recvmsg ENOMEM  2  $E2E_TMP/got-fd"
    "recvmsg EAGAIN  2  $E2E_TMP/got-fd"
    "recvmsg EINTR   1  $E2E_TMP/full"
    "recvmsg EINTR   2  $E2E_TMP/full"
    "sendto  EINTR   1  $E2E_TMP/full"
    "write   EINTR   2  $E2E_TMP/full"
  )
  printf 'Got fd 3\n' >"$E2E_TMP/got-fd"
  for case in "${counted[@]}"; do
    read -r call err when expected <<<"$case"
    name=$call-$err-$when
    expect_report_file "$name" "$expected" "${E2E_STRACE[@]}" -f -q -o "$E2E_TMP/$name.strace" -e trace="$call" \
      -e inject="$call:error=$err:when=$when" "$WIREPEEK"
    grep -q "(INJECTED)" "$E2E_TMP/$name.strace" || fail "$name: fixture: strace injected nothing"
  done
  # The fixture itself: the dump took more datagrams than the failing receive is into it.
  (($(grep -c '^[0-9]* *recvmsg' "$E2E_TMP/recvmsg-EINTR-1.strace") >= 4)) ||
    fail "fixture: the dump did not take at least three datagrams"
else
  partial_skip "strace cannot run here, so failures of a later call (partial dumps, EINTR)"
fi
finish
