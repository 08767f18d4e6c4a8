#!/usr/bin/env bash
# The system calls of one run with a few hundred links, counted by strace from main on, stay within the
# command's budget: the packet socket and its close, one netlink socket connected to the kernel with one
# request, the port-id lookup and its close, one receive per kernel datagram, one write per line, and the
# exit. Anything per link beyond the write (a lookup, an ioctl, a read more) breaks it, and so does
# peeking before reads or a receive buffer that makes the kernel cut its dump into small datagrams.
# What a static glibc and libstdc++ do before main is theirs and changes with their versions (glibc 2.41
# reads its own path with readlinkat, 2.36 with readlink); it is held only to do none of the command's work.
# The budget is the static command's: a dynamic build (the sanitizer one) is skipped.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
! is_dynamic "$WIREPEEK" ||
  skip_by_design "the budget is that of the statically linked command; this one is linked dynamically"
enter_netns "$@"

count=300  # links in all, with lo
make_ifb_links 'veth%06d' '02:00:5e:%02x:%02x:01' 1 $((count - 1))
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"
lines=$(wc -l <"$E2E_TMP/want")

log=$E2E_TMP/budget.strace
run budget strace -f -q -X raw -e verbose=none -s 0 -o "$log" -- "$WIREPEEK"
expect_clean_exit budget
same_bytes "budget: standard output" "$E2E_TMP/want" "$RUN_OUT" || true

# "NAME CALLS" per system call from main on; for recvmsg also its flags and the bytes received in all;
# "before-main NAME CALLS" for the libraries' start-up. Where main begins: its first call, SIGPIPE
# ignored, which no start-up of the C or C++ library makes.
awk '
  { sub(/^[0-9]+ +/, "") }
  /^(\+\+\+|---)/ { next }
  !in_main && /^rt_sigaction\(13, / { in_main = 1 }
  {
    name = substr($0, 1, index($0, "(") - 1)
    if (!in_main) { before[name]++; next }
    calls[name]++
    if (name == "recvmsg") {
      if ($0 !~ /^recvmsg\([0-9]+, [^,]+, 0x20\) += [0-9]+$/) bad++  # MSG_TRUNC alone
      else { n = $0; sub(/.*= /, "", n); bytes += n }
    }
  }
  END {
    for (c in calls) print c, calls[c]
    for (c in before) print "before-main", c, before[c]
    print "recvmsg-bytes", bytes + 0
    print "recvmsg-odd", bad + 0
  }' "$log" | sort >"$E2E_TMP/counts"
declare -A calls=() before=()
while read -r name n more; do
  if [[ $name == before-main ]]; then before[$n]=$more; else calls[$name]=$n; fi
done <"$E2E_TMP/counts"
[[ -n ${calls[rt_sigaction]-} ]] ||
  fail "no rt_sigaction(SIGPIPE) in the trace: main's first call, where the count begins"
# Before main: the one exec, and none of the command's work (no descriptor, no I/O, no signal set, no exit).
((${before[execve]-0} == 1)) || fail "execve: ${before[execve]-0} call(s) before main, the budget is 1"
for name in socket connect sendto getsockname recvmsg write close open openat ioctl rt_sigaction exit_group; do
  ((${before[$name]-0} == 0)) || fail "$name: ${before[$name]} call(s) before main"
done

# expect NAME LOW HIGH: NAME was called at least LOW and at most HIGH times.
expect() {
  local name=$1 low=$2 high=$3 n=${calls[$1]-0}
  ((n >= low && n <= high)) || fail "$name: $n call(s), the budget is $low to $high"
  unset "calls[$name]"
}
expect rt_sigaction 1 1  # SIGPIPE ignored
expect socket 2 2        # the packet socket and the netlink one
expect close 2 2
# So that only the kernel can send to the socket: one call more than the budget before it had.
expect connect 1 1
expect sendto 1 1        # the one request: the dump was not interrupted, nothing changes the links here
expect getsockname 1 1   # the port id that the answers must carry
# The clock that bounds the retries, read before the request and after an interrupted dump: through the
# vDSO, a system call only where the clock source has none.
expect clock_gettime 0 1
expect write "$lines" "$lines"
# The kernel fills each datagram of a dump up to the 32 KiB the reader offers (the first one, made
# before any read, only up to about a page); a datagram at least half full is the least it may send.
bytes=${calls[recvmsg-bytes]}
expect recvmsg 2 $((bytes / 16384 + 2))
((calls[recvmsg-odd] == 0)) || fail "recvmsg: ${calls[recvmsg-odd]} call(s) with flags other than MSG_TRUNC (MSG_PEEK?) or failing"
unset 'calls[recvmsg-bytes]' 'calls[recvmsg-odd]'
# The seed that malloc's first call takes, where that call is the command's (libstdc++'s start-up
# usually makes it before main).
expect getrandom 0 1
# The heap: a few calls as the list of links doubles, never one per link.
memory=0
for name in brk mmap munmap mremap; do
  memory=$((memory + ${calls[$name]-0}))
  unset "calls[$name]"
done
((memory <= 16)) || fail "brk, mmap, munmap and mremap: $memory calls, the budget is 16"
expect exit_group 1 1
for name in "${!calls[@]}"; do
  fail "$name: ${calls[$name]} call(s), and it is not in the budget at all"
done
if ((FAILURES > 0)); then
  echo "    system calls of the run:"
  sed 's/^/      /' "$E2E_TMP/counts"
fi
finish
