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

# fd_entries LOG: valgrind's entry for each descriptor open at exit, one line each: its number, then
# `inherited` or `opened` (by the program, at the call the entry's stack names). Every release from
# 3.19 to 3.27 writes an entry as `Open WHAT N`, with a colon and a path after it on some, then its
# origin indented; since 3.27 the inherited ones have no entry, and their table's header counts them
# differently, so neither the header nor valgrind's status (since 3.23 an inherited descriptor is an
# error) is read.
fd_entries() {
  awk '
    { sub(/^==[0-9]+== ?/, "") }
    /^Open / { head = $0; sub(/^Open /, "", head); sub(/: .*/, "", head); sub(/:$/, "", head)
               n = split(head, w, " "); fd = w[n]; next }
    fd != "" && /^ +<inherited from parent>$/ { print fd " inherited"; fd = ""; next }
    fd != "" && /^ +[^ ]/ { print fd " opened"; fd = ""; next }
    { fd = "" }' "$1" | sort -un
}

# other_reports LOG: what valgrind said beside its descriptors' table (from its header to the blank
# line that ends it, each entry up to its blank line): a memory error, a leak, a descriptor closed twice.
other_reports() {
  awk '
    { line = $0; sub(/^==[0-9]+== ?/, "", line) }
    line ~ /^FILE DESCRIPTORS: / || line ~ /^Open / { table = 1; next }
    table && line == "" { table = 0; next }
    table { next }
    line !~ /^ *$/' "$1"
}

# The reading is proved on this valgrind first: a shell that leaves a descriptor open must give the
# entry of that one as opened, and no other but the log's. A release that writes its table otherwise
# fails here, not by passing every run.
valgrind -q --tool=none --track-fds=yes --log-fd=9 bash -c 'exec 7</dev/null' 9>"$E2E_TMP/control.valgrind" ||
  fail "valgrind could not run a shell"
control=$(fd_entries "$E2E_TMP/control.valgrind" | paste -sd ' ')
[[ $control == '7 opened 9 inherited' || $control == '7 opened' ]] ||
  fail "valgrind $(valgrind --version): a shell's descriptor 7 left open reads as '${control:-no entry}' in its log"

# memcheck CASE EXPECTED_FILE [WRAPPER...] BINARY: the binary under memcheck, run through the wrapper
# (which must exec what follows it), must write exactly the bytes of EXPECTED_FILE and end as the command
# does, and at exit hold no descriptor it opened (the log's 9, which the test handed in, aside);
# valgrind's log must say nothing else.
memcheck() {
  local case=$1 expected=$2
  shift 2
  local log=$E2E_TMP/$case.valgrind
  local -a wrapper=("${@:1:$#-1}")
  local binary=${*: -1}
  expect_report_file "$case" "$expected" log_on_9 "$log" "${wrapper[@]}" valgrind -q --tool=memcheck \
    --leak-check=full --show-leak-kinds=all --track-fds=yes --log-fd=9 "$binary"
  local left
  left=$(fd_entries "$log" | grep -vx '9 inherited' | paste -sd ' ' || true)
  [[ -z $left ]] || fail "$case: at exit, descriptors open beyond 0, 1, 2 and the log's 9: $left"
  if [[ -n $(other_reports "$log") ]]; then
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
