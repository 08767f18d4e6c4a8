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
# (which must exec what follows it), must write exactly the bytes of EXPECTED_FILE and end as the command
# does, and valgrind's log must hold nothing but its table of the descriptors open at exit: 0, 1, 2 and
# the log's 9, which the test handed in. The log is the verdict, not valgrind's status: since 3.23 a
# descriptor open at exit counts as an error, the log's own included, which --error-exitcode would
# turn into a failure on every run.
memcheck() {
  local case=$1 expected=$2
  shift 2
  local log=$E2E_TMP/$case.valgrind
  local -a wrapper=("${@:1:$#-1}")
  local binary=${*: -1}
  expect_report_file "$case" "$expected" log_on_9 "$log" "${wrapper[@]}" valgrind -q --tool=memcheck \
    --leak-check=full --show-leak-kinds=all --track-fds=yes --log-fd=9 "$binary"
  # Each open descriptor's entry: its number, then how it came to be open (inherited, or the call that
  # opened it), in valgrind's words whether it is a file, a pipe or a socket of any family.
  local table opened
  table=$(grep -o 'FILE DESCRIPTORS: [0-9]* open ([0-9]* std) at exit' "$log" || true)
  opened=$(awk '
    { sub(/^==[0-9]+== ?/, "") }
    /^Open .*[0-9]+:/ { sub(/:.*/, ""); fd = $NF; how[fd] = ""; next }
    fd != "" && /^ +[^ ]/ { sub(/^ +/, ""); how[fd] = how[fd] (how[fd] == "" ? "" : "; ") $0; next }
    { fd = "" }
    END { for (d in how) print d " (" how[d] ")" }' "$log" | sort -n | paste -sd ' ')
  [[ $table == 'FILE DESCRIPTORS: 4 open (3 std) at exit' && $opened == '9 (<inherited from parent>)' ]] ||
    fail "$case: at exit, descriptors open beyond 0, 1, 2 and the log's 9: ${table:-no table in the log}; ${opened:-none}"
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
