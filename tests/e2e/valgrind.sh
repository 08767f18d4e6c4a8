#!/usr/bin/env bash
# The dynamically linked command under valgrind's memcheck, in a namespace with links enough for a dump
# of several datagrams, and once more refused the packet socket: no memory error, no byte leaked or left
# reachable, and at exit no descriptor open beyond the three it started with. The report must still be
# the right one. (A static glibc's own start-up and exit look like errors to valgrind, hence the dynamic
# build; a build with AddressSanitizer cannot run under valgrind at all.)
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools valgrind setpriv
[[ -n $WIREPEEK_DYNAMIC && -x $WIREPEEK_DYNAMIC ]] || skip "no dynamically linked wirepeek given (3rd argument)"
if is_sanitized "$WIREPEEK_DYNAMIC"; then
  skip_by_design "this build has AddressSanitizer, which valgrind cannot run; the gcc and clang presets run this test"
fi
enter_netns "$@"

make_ifb_links 'ifb%d' '02:00:00:00:%02x:%02x' 0 59
ip link add vz address 52:54:00:12:34:56 type veth peer name va
ip tuntap add name tun0 mode tun
ip link add name 'ifb\n60' type ifb  # a backslash, written \x5c

# The log goes to descriptor 9, which the command then has open from the start: valgrind's own --log-file
# would take descriptor 3, the packet socket's.
log_on_9() {
  local log=$1
  shift
  "$@" 9>"$log"
}

# memcheck CASE EXPECTED_FILE [WRAPPER...] BINARY: the binary under memcheck, run through the wrapper
# (which must exec what follows it), must write exactly the bytes of EXPECTED_FILE, and valgrind must find
# nothing: no error, no leak, and at exit no descriptor open but 0, 1, 2 and its own log.
memcheck() {
  local case=$1 expected=$2
  shift 2
  local log=$E2E_TMP/$case.valgrind
  local -a wrapper=("${@:1:$#-1}")
  local binary=${*: -1}
  expect_report_file "$case" "$expected" log_on_9 "$log" "${wrapper[@]}" valgrind -q --tool=memcheck \
    --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-fds=yes --log-fd=9 "$binary"
  local table open
  table=$(grep -o 'FILE DESCRIPTORS: [0-9]* open ([0-9]* std) at exit' "$log" || true)
  open=$(sed -n 's/^==[0-9]*== Open file descriptor \([0-9]*\):.*/\1/p' "$log" | sort -n | tr '\n' ' ')
  [[ $table == 'FILE DESCRIPTORS: 4 open (3 std) at exit' && $open == '9 ' ]] ||
    fail "$case: descriptors open at exit beyond 0, 1, 2 and the log: ${table:-no table in the log}; ${open:-none}"
  if grep -vqE '^==[0-9]+== ( *|FILE DESCRIPTORS: .*|Open file descriptor 9: .*|   <inherited from parent>)$' "$log"; then
    fail "$case: valgrind reported:"
    sed 's/^/    /' -- "$log"
  fi
}

{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/links.want"
memcheck links "$E2E_TMP/links.want" "$WIREPEEK_DYNAMIC"
want_file refused 'Error: operation not permitted\n'
memcheck refused "$WANT" \
  setpriv --inh-caps=-net_raw --ambient-caps=-net_raw --bounding-set=-net_raw -- "$WIREPEEK_DYNAMIC"
finish
