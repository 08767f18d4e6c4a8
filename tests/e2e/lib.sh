# Sourced by every end-to-end script, which ctest runs as
#   bash SCRIPT.sh WIREPEEK SECCOMP_FAIL [WIREPEEK_DYNAMIC [NOFILE_AT_MAIN_LIB]]
# A script first states what it needs (require_*: a missing need makes it print one line saying why and
# exit 77, which ctest reports as a skip; under CI=true it fails instead), then calls enter_netns "$@":
# from there on it runs inside a network namespace of its own, so that the links it makes and anything
# the command does with them never touch the host, and all of it goes away when the script exits.
# Checks record failures and carry on, so that one run shows every case that is wrong; finish turns
# them into the exit status.

set -euo pipefail
export LC_ALL=C

WIREPEEK=${1:?usage: SCRIPT.sh WIREPEEK SECCOMP_FAIL}
SECCOMP_FAIL=${2-}
WIREPEEK_DYNAMIC=${3-}  # the same command linked dynamically
NOFILE_AT_MAIN_LIB=${4-}  # preloaded, sets the descriptor limit just before main
# A binary of another architecture (the arm64 build) runs under the user-mode emulator named in
# E2E_EMULATOR (qemu-aarch64): enter_netns then points WIREPEEK at a wrapper that execs it there. qemu
# closes the binary it loaded before the program starts, so the report there still says "Got fd 3".
E2E_EMULATOR=${E2E_EMULATOR-}
E2E_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
FAILURES=0

# The one skip policy: skip, skip_by_design, partial_skip and partial_skip_by_design.
source "$E2E_DIR/../lib/skip.sh"

fail() {
  printf 'FAIL: %s\n' "$*"
  FAILURES=$((FAILURES + 1))
}

# Ends the script: 1 when a check failed; 77 (a skip) when every check that ran held but some cases could
# not run; 0 when every check held.
finish() {
  sanitizer_reports "at the end"
  if ((FAILURES > 0)); then
    printf '%d check(s) failed\n' "$FAILURES"
    exit 1
  fi
  if ((${#PARTIAL_SKIPS[@]} > 0)); then
    printf 'skipped in part: every check that ran held; not run: %s' "${PARTIAL_SKIPS[0]}"
    if ((${#PARTIAL_SKIPS[@]} > 1)); then printf '; %s' "${PARTIAL_SKIPS[@]:1}"; fi
    echo
    exit 77
  fi
  echo "all checks passed"
}

require_root() {
  [[ $(id -u) -eq 0 ]] || skip "needs root to make network namespaces and links (running as uid $(id -u))"
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "needs $tool, which is not installed"
  done
}

require_user_nobody() {
  [[ $(id -u nobody 2>/dev/null) == 65534 ]] || skip "needs the user nobody with uid 65534"
}

# The injected-failure cases need the helper and a kernel that takes seccomp filters.
require_seccomp_helper() {
  [[ -n $SECCOMP_FAIL && -x $SECCOMP_FAIL ]] || skip "seccomp-fail helper not given or not executable"
  local why
  why=$("$SECCOMP_FAIL" getsockname any 1 -- true 2>&1) || skip "seccomp filters do not work here: $why"
}

require_strace() {
  require_tools strace
  strace -f -q -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace refused?)"
}

# The command is to start with descriptors 0, 1 and 2 only, whatever ran the test left open (ctest
# leaves one): the expected "Got fd 3" depends on it. (255 is bash's own, and is closed on exec.)
close_inherited_fds() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    ((fd > 2 && fd != 255)) || continue
    eval "exec $fd>&-" 2>/dev/null || true
  done
}

# Re-runs the calling script inside a new network namespace, with the same arguments; returns at once
# when already there. Also checks the binary and makes E2E_TMP, a scratch directory removed on exit.
enter_netns() {
  local here
  here=$(readlink /proc/self/ns/net)
  if [[ -z ${E2E_HOST_NETNS-} || $here == "$E2E_HOST_NETNS" ]]; then
    require_tools unshare ip
    unshare --net true 2>/dev/null || skip "cannot make a network namespace (unshare --net refused)"
    E2E_HOST_NETNS=$here exec unshare --net -- "$BASH" "$0" "$@"
  fi
  [[ -x $WIREPEEK && -f $WIREPEEK ]] || { echo "FAIL: no wirepeek binary at $WIREPEEK"; exit 1; }
  close_inherited_fds
  E2E_TMP=$(mktemp -d)
  trap 'rm -rf -- "$E2E_TMP"' EXIT
  sanitizer_setup
  if [[ -n $E2E_EMULATOR ]]; then
    WIREPEEK_TARGET=$WIREPEEK
    WIREPEEK=$E2E_TMP/emulated/wirepeek
    emulated_wrapper "$WIREPEEK_TARGET" "$WIREPEEK"
  fi
}

# emulated_wrapper BINARY WRAPPER: writes WRAPPER, a script that execs BINARY under $E2E_EMULATOR with
# its arguments. Neither sh's exec nor qemu-aarch64 (which closes the binary it loaded before the
# program starts) leaves a descriptor of its own open, so the program starts with what the wrapper got.
emulated_wrapper() {
  local binary=$1 wrapper=$2
  [[ -x $E2E_EMULATOR ]] || { echo "FAIL: the emulator $E2E_EMULATOR is not an executable file"; exit 1; }
  mkdir -p -m 755 -- "${wrapper%/*}"  # nobody runs it too
  local emulator=$E2E_EMULATOR target
  target=$(realpath -- "$binary")
  # Quoted for sh, which has no $'...': each in single quotes, a quote in them as '\''.
  emulator=${emulator//\'/\'\\\'\'} target=${target//\'/\'\\\'\'}
  printf '#!/bin/sh\nexec '\''%s'\'' '\''%s'\'' "$@"\n' "$emulator" "$target" >"$wrapper"
  chmod 755 -- "$wrapper"
}

# A build with AddressSanitizer and UndefinedBehaviorSanitizer (the sanitize preset) must stop at its
# first finding with a status of its own, and its report must reach the test whatever the command did
# with descriptor 2 (closed, or a socket there): reports go to files under $E2E_TMP/sanitizer, which
# expect_clean_exit and finish look at. LeakSanitizer cannot run under ptrace, so traced runs go without
# it (E2E_STRACE); the untraced runs of the same cases still check for leaks.
E2E_SANITIZER_STATUS=86
E2E_STRACE=(strace)
sanitizer_setup() {
  is_sanitized "$WIREPEEK" || return 0
  E2E_SANITIZED=1
  mkdir "$E2E_TMP/sanitizer"
  local common="halt_on_error=1:exitcode=$E2E_SANITIZER_STATUS:log_path=$E2E_TMP/sanitizer/report"
  export ASAN_OPTIONS="$common:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="$common:print_stacktrace=1"
  export LSAN_OPTIONS="exitcode=$E2E_SANITIZER_STATUS"
  E2E_STRACE=(strace -E "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0")
}

# is_sanitized BINARY: BINARY was built with AddressSanitizer.
is_sanitized() {
  grep -aq __asan_init -- "$1"
}

# Records a failure for every sanitizer report written since the last call, and shows it.
sanitizer_reports() {
  local case=$1 report
  [[ -n ${E2E_SANITIZED-} ]] || return 0
  for report in "$E2E_TMP"/sanitizer/report.*; do
    [[ -e $report ]] || continue
    fail "$case: a sanitizer report (${report##*/}):"
    sed 's/^/    /' -- "$report"
    rm -f -- "$report"
  done
}

# The builds of the command that a check must hold for, as "label path": the one under test, and the
# dynamically linked one when it is another file. Sets BUILDS.
builds_under_test() {
  BUILDS=("main $WIREPEEK")
  if [[ -n $WIREPEEK_DYNAMIC && $WIREPEEK_DYNAMIC != "$WIREPEEK" ]]; then
    [[ -x $WIREPEEK_DYNAMIC ]] || { fail "no dynamic build at $WIREPEEK_DYNAMIC"; return; }
    BUILDS+=("dynamic $WIREPEEK_DYNAMIC")
  fi
  local build
  for build in "${BUILDS[@]}"; do
    if is_dynamic "${build#* }" && [[ -z $NOFILE_AT_MAIN_LIB || ! -f $NOFILE_AT_MAIN_LIB ]]; then
      fail "no nofile-at-main library given, which a dynamic build needs for its descriptor limit"
      return
    fi
  done
}

# A dynamic binary names its program interpreter (the loader). Not ldd, which passes a static-pie binary
# ("statically linked", status 0).
is_dynamic() {
  readelf -lW -- "$1" 2>/dev/null | awk '$1 == "INTERP" { found = 1 } END { exit !found }'
}

# limit_prefix LIMIT BINARY: shell text to put right before `exec BINARY` in a `bash -c` script so that
# BINARY's main starts with the descriptor limit at LIMIT. A static binary gets it from ulimit; a
# dynamic one could not even be loaded under it, so the preloaded nofile-at-main sets it after the
# loader is done. LeakSanitizer needs a free descriptor at exit to look for leaks, so it is off here.
limit_prefix() {
  local limit=$1 binary=$2
  if ! is_dynamic "$binary"; then
    printf 'ulimit -n %d; ' "$limit"
    return
  fi
  printf 'LD_PRELOAD=%q NOFILE_AT_MAIN=%d ' "$NOFILE_AT_MAIN_LIB" "$limit"
  [[ -z ${E2E_SANITIZED-} ]] || printf 'ASAN_OPTIONS=%q ' "$ASAN_OPTIONS:detect_leaks=0"
}

# run CASE CMD...: runs CMD with standard input from /dev/null, its standard output into $RUN_OUT and its
# standard error into $RUN_ERR (files named after CASE), its exit status into RUN_STATUS.
run() {
  local case=$1
  shift
  RUN_OUT=$E2E_TMP/$case.out
  RUN_ERR=$E2E_TMP/$case.err
  RUN_STATUS=0
  "$@" </dev/null >"$RUN_OUT" 2>"$RUN_ERR" || RUN_STATUS=$?
}

# marked_block FILE MARK: the fenced block that follows the line "<!-- MARK -->" of a Markdown FILE
# (blank lines between them allowed), unindented as far as its fence is; nothing when the mark is gone
# or no block follows it. The documents mark what the tests run, so rewording a sentence moves nothing.
marked_block() {
  awk -v mark="<!-- $2 -->" '!found { if ($0 == mark) found = 1; next }
    !inside && /^ *$/ { next }
    !inside && /^ *```$/ { inside = 1; match($0, /^ */); indent = RLENGTH; next }
    !inside { exit }
    /^ *```$/ { exit }
    { print substr($0, indent + 1) }' "$1"
}

# same_bytes LABEL EXPECTED_FILE ACTUAL_FILE: records a failure, with a diff that shows line ends ($) and
# control characters, unless both files hold the same bytes.
same_bytes() {
  local label=$1 expected=$2 actual=$3
  cmp -s -- "$expected" "$actual" && return 0
  fail "$label differs (cat -A view; - expected, + actual):"
  diff -u --label expected --label actual <(cat -A -- "$expected") <(cat -A -- "$actual") | sed 's/^/    /' || true
  return 1
}

# The outcome every run must have: exit status 0 and nothing on standard error.
expect_clean_exit() {
  local case=$1
  if ((RUN_STATUS == E2E_SANITIZER_STATUS)) && [[ -n ${E2E_SANITIZED-} ]]; then
    fail "$case: exit status $RUN_STATUS: the sanitizers found a fault"
  elif ((RUN_STATUS != 0)); then
    fail "$case: exit status $RUN_STATUS, expected 0"
  fi
  sanitizer_reports "$case"
  if [[ -s $RUN_ERR ]]; then
    fail "$case: wrote to standard error:"
    cat -A -- "$RUN_ERR" | sed 's/^/    /'
  fi
}

# expect_report_file CASE EXPECTED_FILE CMD...: CMD must exit 0, write nothing to standard error, and
# write exactly the bytes of EXPECTED_FILE to standard output.
expect_report_file() {
  local case=$1 expected=$2
  shift 2
  run "$case" "$@"
  expect_clean_exit "$case"
  same_bytes "$case: standard output" "$expected" "$RUN_OUT" || true
}

# want_file CASE TEXT: writes the printf %b text ('Got fd 3\n') to a file of CASE's and sets WANT to
# its path.
want_file() {
  WANT=$E2E_TMP/$1.want
  printf '%b' "$2" >"$WANT"
}

# expect_report CASE TEXT CMD...: the same with the expected bytes given as printf %b text.
expect_report() {
  local case=$1
  want_file "$case" "$2"
  shift 2
  expect_report_file "$case" "$WANT" "$@"
}

# render_page PAGE: a manual page's text as its reader reads it, through one renderer on every Debian
# release, mandoc (groff's layout moves between 1.22 and 1.24), UTF-8, its bold and underline taken off.
# The page comes from standard input when PAGE is -.
render_page() {
  require_tools mandoc
  local page=("$1")
  [[ $1 != - ]] || page=()
  mandoc -T utf8 -O width=200 "${page[@]}" 2>/dev/null | LC_ALL=C.UTF-8 sed $'s/.\b//g'
}

# page_examples PAGE OUT: the example blocks (.EX to .EE) of the EXAMPLES section of PAGE as they read,
# each block's indentation taken off, into the file OUT: a line that starts with `# ` or `$ ` is a
# command, one indented further continues it, and the others are what it prints. The blocks are found
# in the source, so no layout of the renderer's moves them; a command the source has and the text lacks
# fails.
page_examples() {
  local page=$1 out=$2 source_commands commands
  awk '/^\.SH/ { on = ($0 ~ /^\.SH +"?EXAMPLES"?$/) }
    on && /^\.EX/ { print; print "\\&@@example@@"; next }
    on && /^\.EE/ { print "\\&@@end@@"; print; next }
    { print }' "$page" | render_page - | awk '
    match($0, /^ *@@example@@$/) { cut = RLENGTH - 11; on = 1; next }
    /^ *@@end@@$/ { on = 0; next }
    on { print substr($0, cut + 1) }' >"$out"
  source_commands=$(awk '/^\.SH/ { on = ($0 ~ /^\.SH +"?EXAMPLES"?$/) }
    on && /^\.EX/ { ex = 1; next } /^\.EE/ { ex = 0 } on && ex && /^[#$] / { n++ } END { print n + 0 }' "$page")
  commands=$(grep -cE '^[#$] ' -- "$out" || true)
  ((commands == source_commands)) ||
    fail "$page: its EXAMPLES hold $source_commands commands, of which $commands read as commands"
}

# read_case ROW VAR...: splits a row of a table of cases at each '|' into the VARs, one field each,
# without the blanks around it. A row with more fields than VARs fails the check.
read_case() {
  local read_case_row=$1 read_case_i
  shift
  local -a read_case_fields
  IFS='|' read -r -a read_case_fields <<<"$read_case_row"
  ((${#read_case_fields[@]} <= $#)) || fail "a case row with more than $# fields: $read_case_row"
  for ((read_case_i = 0; read_case_i < $#; read_case_i++)); do
    read -r "${@:read_case_i + 1:1}" <<<"${read_case_fields[read_case_i]-}" || true
  done
}

# Link names that a terminal would act on or that are not UTF-8, beside names written as they are, each
# as "name as made|name as the report shows it": ESC, ^A, DEL, an OSC title, the C1 CSI U+009B, Latin-1's
# 0xff and a cut sequence come out as \xHH; UTF-8, a backslash, the text "\x1b" itself and 15 characters
# as they are.
HOSTILE_LINK_NAMES=(
  $'\e[31mRED|\\x1b[31mRED'
  $'ctl\x01a|ctl\\x01a'
  $'del\x7f|del\\x7f'
  $'\x1b]0;title\x07|\\x1b]0;title\\x07'
  $'caf\xc3\xa9-\xe2\x82\xac|caf\xc3\xa9-\xe2\x82\xac'
  'back\slash|back\x5cslash'
  '\x1b|\x5cx1b'
  'abcdefghijklmn.|abcdefghijklmn.'
  'plain0|plain0'
  $'\xc2\x9b31mC1|\\xc2\\x9b31mC1'
  $'hi\xff|hi\\xff'
  $'cut\xe2\x82|cut\\xe2\\x82'
  $'\xe7\xbd\x91\xe5\x8d\xa10|\xe7\xbd\x91\xe5\x8d\xa10'
  $'r\xe2\x80\xaex|r\\xe2\\x80\\xaex'
  $'\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d|\\xd7\\xa9\\xd7\\x9c\\xd7\\x95\\xd7\\x9d'
  $'x\xe2\x80\x82aa\xea\x9e\x89bb|x\\xe2\\x80\\x82aa\xea\x9e\x89bb'
  $'plain0\xe2\x80\x8b|plain0\\xe2\\x80\\x8b'
)

# expected_from_ip: the report lines for this namespace's links, worked out from `ip -o link show` alone,
# in its order: the hardware address as ip shows it, none for loopback, for links without one and for
# tunnels (ip shows their IP endpoint there), and none where every byte is zero; a backslash in a name
# as the report writes it, \x5c (names of other bytes to escape are the tests' own to spell out). Fails
# the check on a link type it does not know.
expected_from_ip() {
  ip -o link show | awk '
    {
      name = $2
      sub(/:$/, "", name)
      sub(/@.*/, "", name)
      shown = ""
      while ((at = index(name, "\\")) > 0) {
        shown = shown substr(name, 1, at - 1) "\\x5c"
        name = substr(name, at + 1)
      }
      name = shown name
      addr = "?"
      for (i = 3; i <= NF; i++) {
        if ($i !~ /^link\//) continue
        kind = substr($i, 6)
        if (kind == "none" || kind == "loopback" || kind ~ /^(ipip|sit|gre|tunnel6|gre6)$/) addr = ""
        else if (kind == "ether") addr = $(i + 1)
        break
      }
      if (addr == "?") { print "cannot tell the address of: " $0 > "/dev/stderr"; exit 1 }
      if (addr ~ /^(00:)*00$/) addr = ""
      printf "Interface: %s %s\n", name, addr
    }'
}

# make_mixed_links COUNT: fills this namespace with COUNT links, loopback included, of the kinds a host
# has: veth pairs, a few bridges (slow to delete), tun and tap devices, vxlan, ifb and macvlan, beside
# any links already there, whose names and indexes it leaves alone. Names (up to the 15-character
# maximum) and unicast addresses are random; about one link in ten is made with an interface index of
# its own choosing, before the others, so that the kernel's order is neither name order nor the order
# they were made in; and some are renamed once made. Writes "name address" of every link made (the
# address empty for a tun, which has none) to $E2E_TMP/made and "index name" of those with a chosen
# index to $E2E_TMP/indexed. The seed is printed, and E2E_SEED gives it back.
make_mixed_links() {
  local total=$1 seed=${E2E_SEED:-$((SRANDOM % 1000000))}
  echo "making $total links from seed $seed (E2E_SEED=$seed makes the same again)"
  RANDOM=$seed
  # The kernel refuses these two names: its per-link sysctl directories beside them are called so.
  local -A used=([all]=1 [default]=1) index_used=()
  local index existing
  # Names and indexes of the links already there are taken.
  while IFS=': ' read -r index existing _; do
    used[${existing%@*}]=1 index_used[$index]=1
  done < <(ip -o link show)
  local -a early=() late=() renames=() ends=() made=() indexed=()
  local name name2 addr addr2 opt lower i n
  local letters=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ chars=abcdefghijklmnopqrstuvwxyz0123456789._-

  # Sets name to a new unused name: a letter, then 0 to 14 of lower-case letters, digits, '.', '_' and '-'.
  new_name() {
    local len
    while :; do
      name=${letters:RANDOM % 52:1}
      len=$((RANDOM % 4 == 0 ? 14 : RANDOM % 10))
      while ((len-- > 0)); do name+=${chars:RANDOM % 39:1}; done
      [[ -z ${used[$name]-} ]] && break
    done
    used[$name]=1
  }
  # Sets addr to a random unicast address that is not all zero.
  new_addr() {
    printf -v addr '%02x:%02x:%02x:%02x:%02x:%02x' $((RANDOM & 0xfe)) $((RANDOM & 255)) \
      $((RANDOM & 255)) $((RANDOM & 255)) $((RANDOM & 255)) $((RANDOM % 255 + 1))
  }
  # Sets opt to " index N" with N unused (now and then a very large one), for name.
  chosen_index() {
    while :; do
      if ((RANDOM % 8 == 0)); then n=$((2147483647 - RANDOM)); else n=$((RANDOM % (3 * total) + 2)); fi
      [[ -z ${index_used[$n]-} ]] && break
    done
    index_used[$n]=1
    opt=" index $n"
    indexed+=("$n $name")
  }
  # Sets opt for about one link in ten, else to "".
  new_opt() {
    opt=""
    ((RANDOM % 10 != 0)) || chosen_index
  }
  # add LINE: a link made with a chosen index goes first, so that the others fill the gaps around it
  # (and none of them can take the index first).
  add() { if [[ -n $opt ]]; then early+=("$1"); else late+=("$1"); fi; }

  local bridges=3 tuns=$((total / 20)) taps=$((total / 20)) vxlans=$((total * 3 / 40))
  local macvlans=$((total / 10)) ifbs=$((total * 3 / 10))
  local pairs=$(((total - 1 - bridges - tuns - taps - vxlans - macvlans - ifbs) / 2))
  ifbs=$((total - 1 - bridges - tuns - taps - vxlans - macvlans - 2 * pairs))
  local -a early_ends=()
  for ((i = 0; i < pairs; i++)); do
    # Both ends or neither get a chosen index: an end left to the kernel could take a chosen one.
    new_name; new_addr; new_opt
    name2=$name addr2=$addr
    local opt2=$opt
    new_name; new_addr
    [[ -z $opt2 ]] || chosen_index
    add "link add name $name2 address $addr2$opt2 type veth peer name $name address $addr$opt"
    made+=("$name2 $addr2" "$name $addr")
    if [[ -n $opt ]]; then early_ends+=("$name2"); else ends+=("$name2"); fi
  done
  for ((i = 0; i < bridges; i++)); do
    new_name; new_addr; opt=""
    late+=("link add name $name address $addr type bridge")
    made+=("$name $addr")
  done
  for ((i = 0; i < tuns + taps; i++)); do
    new_name; opt=""
    if ((i < tuns)); then
      late+=("tuntap add name $name mode tun")
      made+=("$name ")
    else
      new_addr
      late+=("tuntap add name $name mode tap"$'\n'"link set dev $name address $addr")
      made+=("$name $addr")
    fi
  done
  for ((i = 0; i < vxlans; i++)); do
    new_name; new_addr; new_opt
    add "link add name $name address $addr$opt type vxlan id $((i + 1)) dstport 4789"
    made+=("$name $addr")
  done
  for ((i = 0; i < ifbs; i++)); do
    new_name; new_addr; new_opt
    add "link add name $name address $addr$opt type ifb"
    made+=("$name $addr")
  done
  # macvlans last: their lower links (veth ends) must exist first. One with a chosen index sits on an
  # end made early, the others on any end.
  local -a macvlan_lines=()
  for ((i = 0; i < macvlans; i++)); do
    new_name; new_addr; opt=""
    ((${#early_ends[@]} == 0)) || new_opt
    if [[ -n $opt ]]; then
      early+=("link add name $name$opt link ${early_ends[RANDOM % ${#early_ends[@]}]} address $addr type macvlan")
    else
      lower=${ends[RANDOM % ${#ends[@]}]}
      macvlan_lines+=("link add name $name link $lower address $addr type macvlan")
    fi
    made+=("$name $addr")
  done
  # Renames, about one link in twelve of every kind; a renamed link keeps its index and its address.
  local -a final=()
  local entry
  for entry in "${made[@]}"; do
    name=${entry%% *} addr=${entry#* }
    if ((RANDOM % 12 == 0)); then
      name2=$name
      new_name
      renames+=("link set dev $name2 name $name")
      local j
      for j in "${!indexed[@]}"; do
        [[ ${indexed[j]#* } == "$name2" ]] && indexed[j]="${indexed[j]%% *} $name"
      done
    fi
    final+=("$name $addr")
  done
  # The kinds come mixed in the kernel's order too.
  local k tmp
  for ((i = ${#late[@]} - 1; i > 0; i--)); do
    k=$((RANDOM % (i + 1)))
    tmp=${late[i]} late[i]=${late[k]} late[k]=$tmp
  done
  printf '%s\n' "${early[@]}" "${late[@]}" "${macvlan_lines[@]}" "${renames[@]}" >"$E2E_TMP/links.batch"
  printf '%s\n' "${final[@]}" >"$E2E_TMP/made"
  printf '%s\n' "${indexed[@]}" >"$E2E_TMP/indexed"
  ip -batch "$E2E_TMP/links.batch"
}

# add_named_link NAME ADDRESS: an ifb link named NAME, any bytes the kernel takes, with ADDRESS; sets
# LINK_INDEX to its interface index.
add_named_link() {
  ip link add name "$1" address "$2" type ifb || fail "fixture: cannot make a link named $(printf %q "$1")"
  LINK_INDEX=$(ip -o link show dev "$1" | cut -d: -f1)
}

# want_lines ARRAY: writes $E2E_TMP/want, the report of this namespace: "Got fd 3", then the line of
# each link in the order of its interface index, from the associative ARRAY (index -> line), to which it
# adds lo's; sets INDEXES to the indexes in that order.
want_lines() {
  local -n want_lines_of=$1
  local index
  index=$(ip -o link show dev lo | cut -d: -f1)
  want_lines_of[$index]="Interface: lo "
  mapfile -t INDEXES < <(printf '%s\n' "${!want_lines_of[@]}" | sort -n)
  {
    echo "Got fd 3"
    for index in "${INDEXES[@]}"; do printf '%s\n' "${want_lines_of[$index]}"; done
  } >"$E2E_TMP/want"
}

# make_ifb_links NAME_FORMAT ADDRESS_FORMAT FIRST LAST: one ifb link for each i from FIRST to LAST, made
# in one ip -batch, named printf NAME_FORMAT i, with the address printf ADDRESS_FORMAT of i's high and
# low byte.
make_ifb_links() {
  local name_format=$1 address_format=$2 first=$3 last=$4 i
  for ((i = first; i <= last; i++)); do
    printf "link add name $name_format address $address_format type ifb\n" "$i" $((i >> 8)) $((i & 255))
  done >"$E2E_TMP/ifb.batch"
  ip -batch "$E2E_TMP/ifb.batch"
}

E2E_STRACE_CALLS=execve,socket,write,close,read,sendto,sendmsg,recvmsg,recvfrom,fcntl,dup,dup2,dup3

# traced CASE CMD...: like run, with CMD under strace; the log goes to $TRACE_LOG.
traced() {
  local case=$1
  shift
  TRACE_LOG=$E2E_TMP/$case.strace
  run "$case" "${E2E_STRACE[@]}" -f -q -xx -X raw -e verbose=none -s 65535 -e trace="$E2E_STRACE_CALLS" \
    -o "$TRACE_LOG" -- "$@"
}

# check_trace CASE LOG WRITES: follows the descriptors of the traced program (from its last execve on,
# so that a wrapper's own calls do not count) and records a failure for each of these:
#   a write to anything but descriptor 1, or to a descriptor that is a socket at that moment;
#   a write that is not exactly one line (a single line feed, at its end), or that writes less of it;
#   any read, receive or send on the packet socket;
#   "Got fd N" when N is not the packet socket's descriptor;
#   the netlink socket still open when the first "Interface:" line goes out;
#   the packet socket closed before the last line went out;
#   a close(2) of a descriptor that is not open;
#   a socket still open at exit; an exit other than status 0.
# The bytes of every write, in order and whether or not it succeeded, go to the file WRITES.
check_trace() {
  local case=$1 log=$2 writes=$3
  mapfile -t TRACE_EVENTS < <(awk -f "$E2E_DIR/strace_events.awk" "$log")
  local start=0 i
  for i in "${!TRACE_EVENTS[@]}"; do
    [[ ${TRACE_EVENTS[i]} == exec ]] && start=$((i + 1))
  done

  local -A sock=()
  local -A open_count=([packet]=0 [netlink]=0 [other]=0)
  local -A gone_at=([packet]=-1 [netlink]=-1)
  local packet_reported=0 first_interface=-1 last_write=-1 status=none failures_before=$FAILURES
  local kind f1 f2 f3 f4 type text
  : >"$writes"
  for ((i = start; i < ${#TRACE_EVENTS[@]}; i++)); do
    read -r kind f1 f2 f3 f4 <<<"${TRACE_EVENTS[i]}"
    case $kind in
      socket)
        ((f4 >= 0)) || continue
        case $f1 in 0x11) type=packet ;; 0x10) type=netlink ;; *) type=other ;; esac
        sock[$f4]=$type
        open_count[$type]=$((open_count[$type] + 1))
        ;;
      dup)
        if [[ -z ${sock[$f1]-} ]] || ((f2 < 0)); then continue; fi
        type=${sock[$f1]}
        sock[$f2]=$type
        open_count[$type]=$((open_count[$type] + 1))
        ;;
      close)
        if [[ $f2 != 0 ]]; then
          fail "$case: close($f1) failed ($f2): a descriptor closed twice or never opened"
          continue
        fi
        [[ -n ${sock[$f1]-} ]] || continue
        type=${sock[$f1]}
        unset "sock[$f1]"
        open_count[$type]=$((open_count[$type] - 1))
        ((open_count[$type] == 0)) && gone_at[$type]=$i
        ;;
      write)
        # f1 descriptor, f2 length asked, f3 result, f4 the bytes as \xHH
        ((f1 == 1)) || fail "$case: write to descriptor $f1, not standard output"
        [[ -z ${sock[$f1]-} ]] || fail "$case: write to descriptor $f1, which is the ${sock[$f1]} socket"
        ((${#f4} == 4 * f2)) || fail "$case: strace did not show all $f2 bytes of a write"
        local no_lf=${f4//\\x0a/}
        if ((${#f4} - ${#no_lf} != 4)) || [[ $f4 != *'\x0a' ]]; then
          fail "$case: a write that is not one whole line: $(printf '%b' "$f4" | cat -A)"
        fi
        [[ $f3 == -* ]] || ((f3 == f2)) || fail "$case: short write ($f3 of $f2 bytes) left as it was"
        printf '%b' "$f4" >>"$writes"
        text=$(printf '%b' "$f4")
        if [[ $text =~ ^Got\ fd\ ([0-9]+)$ ]]; then
          packet_reported=1
          [[ ${sock[${BASH_REMATCH[1]}]-} == packet ]] ||
            fail "$case: \"$text\" while descriptor ${BASH_REMATCH[1]} is not the packet socket"
        fi
        [[ $text == Interface:* ]] && ((first_interface < 0)) && first_interface=$i
        last_write=$i
        ;;
      io)
        [[ ${sock[$f2]-} != packet ]] || fail "$case: $f1 on the packet socket (descriptor $f2)"
        ;;
      exit) status=$f1 ;;
      killed) status="killed by $f1" ;;
      *) fail "$case: cannot read this strace line: ${TRACE_EVENTS[i]}" ;;
    esac
  done

  [[ $status == 0 ]] || fail "$case: the traced program ended with: $status"
  ((${#sock[@]} == 0)) || fail "$case: socket descriptor(s) still open at exit: ${!sock[*]}"
  if ((first_interface >= 0 && gone_at[netlink] > first_interface)); then
    fail "$case: the netlink socket was closed only after the first interface line"
  fi
  if ((packet_reported && gone_at[packet] >= 0 && gone_at[packet] < last_write)); then
    fail "$case: the packet socket was closed before the last line was written"
  fi
  if ((FAILURES > failures_before)); then
    echo "    events of $case, from the program's execve on:"
    printf '      %s\n' "${TRACE_EVENTS[@]:start}" | cut -c1-160
  fi
}

# read_dump_bounds [FILE]: the command's bounds on asking again for a link table that changed while it
# was dumped, as the build set them (its dump_bounds.sh, which ctest names in WIREPEEK_DUMP_BOUNDS):
# DUMP_MAX_REQUESTS requests in all, and none after DUMP_BUDGET_US microseconds.
read_dump_bounds() {
  local file=${1:-${WIREPEEK_DUMP_BOUNDS-}}
  DUMP_MAX_REQUESTS='' DUMP_BUDGET_US=''
  [[ -n $file && -r $file ]] && source "$file"
  [[ $DUMP_MAX_REQUESTS =~ ^[0-9]+$ && $DUMP_BUDGET_US =~ ^[0-9]+$ ]] ||
    fail "fixture: no bounds from the build in '${file}'"
}

# check_dump_retries CASE LOG: the link-table requests in LOG, from
#   strace -q -ttt -xx -X raw -s 64 -e trace=socket,sendto,recvmsg,close -o LOG
# follow the command's rule (read_dump_bounds first): a dump that was not flagged NLM_F_DUMP_INTR is the
# last; a flagged one is asked for again while fewer than DUMP_MAX_REQUESTS have gone out and the budget,
# counted from the first request, is not spent. The command reads its clock between system calls, so the
# times strace shows bound what it saw: a request again is wrong only if its dump ended past the budget
# after the first request went out, and stopping is wrong only if the dump's socket closed within the
# budget of being opened. Sets DUMP_REQUESTS, DUMP_FLAGGED (dumps flagged), DUMP_TIME_STOPS (1 when the
# budget ended the retries), and of the last answer DUMP_LAST_FLAGGED, DUMP_LAST_LINKS (its links) and
# DUMP_LAST_REPEATS (those of them with an index it had sent already). The requests for one link each
# come after the last answer, and no more of them than the links the earlier answers held (and none after
# a lone answer): DUMP_GETS of them, DUMP_GET_RECORDS answered with a record, DUMP_GET_GONE with ENODEV.
# The report then has at most DUMP_LISTED lines: the last answer's indexes and every link asked for that
# was not gone, less the older records of a name that a newer one holds.
# shellcheck disable=SC2034 # the DUMP_ variables are for the calling script
check_dump_retries() {
  local case=$1 log=$2 kind a b c d e opened=-1 first=-1 ended=-1 state=none failures_before=$FAILURES
  local all_links=0
  DUMP_REQUESTS=0 DUMP_FLAGGED=0 DUMP_LAST_FLAGGED=0 DUMP_TIME_STOPS=0 DUMP_LAST_LINKS=0 DUMP_LAST_REPEATS=0
  DUMP_GETS=0 DUMP_GET_RECORDS=0 DUMP_GET_GONE=0
  local -a events
  mapfile -t events < <(awk -f "$E2E_DIR/dump_requests.awk" "$log")
  # Times are strace's seconds with six decimals, taken as microseconds.
  for event in "${events[@]}"; do
    read -r kind a b c d e <<<"$event"
    case $kind in
      open) ((opened >= 0)) || opened=$((10#${a//./})) ;;
      request)
        a=$b
        if ((DUMP_GETS > 0)); then
          fail "$case: a dump request after a request for one link"
        elif ((DUMP_REQUESTS >= DUMP_MAX_REQUESTS)); then
          fail "$case: request after $DUMP_REQUESTS, the most there may be"
        elif [[ $state == clean ]]; then
          fail "$case: request after a dump that was not flagged"
        elif [[ $state == flagged ]] && ((ended - first >= DUMP_BUDGET_US)); then
          fail "$case: request after the budget: the last dump ended $((ended - first)) us after the first request"
        fi
        ((DUMP_REQUESTS > 0)) || first=$((10#${a//./}))
        DUMP_REQUESTS=$((DUMP_REQUESTS + 1)) state=asked
        ;;
      dump)
        a=$c
        ended=$((10#${a//./})) DUMP_LAST_FLAGGED=$b DUMP_LAST_LINKS=$d DUMP_LAST_REPEATS=$e state=clean
        all_links=$((all_links + d))
        if ((b)); then DUMP_FLAGGED=$((DUMP_FLAGGED + 1)) state=flagged; fi
        ;;
      get)
        [[ $state == clean || $state == flagged ]] || fail "$case: a request for one link while no answer had ended"
        DUMP_GETS=$((DUMP_GETS + 1))
        ;;
      reply)
        if ((b == 0)); then
          DUMP_GET_RECORDS=$((DUMP_GET_RECORDS + 1))
        elif ((b == -19)); then
          DUMP_GET_GONE=$((DUMP_GET_GONE + 1))
        fi
        ;;
      close)
        if [[ $state == flagged ]] && ((DUMP_REQUESTS < DUMP_MAX_REQUESTS)); then
          if ((opened < 0 || 10#${a//./} - opened < DUMP_BUDGET_US)); then
            fail "$case: a flagged dump after $DUMP_REQUESTS request(s), within the budget, and no other request"
          else
            DUMP_TIME_STOPS=1
          fi
        fi
        [[ $state == none ]] || state=closed
        ;;
      *) fail "$case: cannot read this strace line: ${event:0:160}" ;;
    esac
  done
  ((DUMP_REQUESTS >= 1)) || fail "$case: no link-table request in the trace"
  ((DUMP_GETS <= all_links - DUMP_LAST_LINKS)) ||
    fail "$case: $DUMP_GETS requests for one link, past the $((all_links - DUMP_LAST_LINKS)) links of the earlier answers"
  DUMP_LISTED=$((DUMP_LAST_LINKS - DUMP_LAST_REPEATS + DUMP_GETS - DUMP_GET_GONE))
  [[ $state == closed ]] || fail "$case: the dump's socket was not closed after its last answer"
  if ((FAILURES > failures_before)); then
    echo "    dump events of $case:"
    printf '      %s\n' "${events[@]}" | cut -c1-160
  fi
}

# start_churn BATCH ROUNDS PAUSE [LINK]: runs `ip -force -batch BATCH` in the background, at most ROUNDS
# times with PAUSE seconds after each (0: none), until stop_churn, which the exit calls too. With LINK,
# returns once that link, which BATCH adds, has been seen, so that the churn is under way.
start_churn() {
  local batch=$1 rounds=$2 pause=$3 link=${4-} i
  rm -f -- "$E2E_TMP/churn.stop"
  (
    for ((i = 0; i < rounds; i++)); do
      [[ ! -e $E2E_TMP/churn.stop ]] || break
      ip -force -batch "$batch"
      [[ $pause == 0 ]] || sleep "$pause"
    done
  ) >/dev/null 2>&1 &
  CHURN_PID=$!
  trap 'stop_churn; rm -rf -- "$E2E_TMP"' EXIT
  [[ -n $link ]] || return 0
  for ((i = 0; i < 100; i++)); do
    [[ -z $(ip -o link show dev "$link" 2>/dev/null) ]] || return 0
    sleep 0.05
  done
}

# stable_tally FILE COUNT: "TWICE MISSING" of lo and the links d1 to dCOUNT, which never change while
# others churn, among the link names in FILE (one a line): how many of them are there more than once,
# and how many are not there.
stable_tally() {
  awk -v n="$2" '
    $0 == "lo" || $0 ~ /^d[0-9]+$/ { if (seen[$0]++ == 1) twice++ }
    END { m = !("lo" in seen); for (i = 1; i <= n; i++) m += !(("d" i) in seen); print twice + 0, m }' "$1"
}

# stop_churn: ends start_churn's loop after the batch it is in, and waits for it.
stop_churn() {
  [[ -n ${CHURN_PID-} ]] || return 0
  touch "$E2E_TMP/churn.stop"
  wait "$CHURN_PID" || true
  CHURN_PID=
}

# unpack_debs TREE WHAT [APT_OPTION...] PACKAGE=VERSION...: the packages fetched with apt-get download
# and unpacked together into TREE, unless an earlier run did (TREE/.unpacked); the fetch is made beside
# TREE and moved into place whole, so that a run cut short leaves no half tree. Skips, naming WHAT, when
# they cannot be had. The caller holds the cache's lock.
unpack_debs() {
  local tree=$1 what=$2 fetch deb
  shift 2
  [[ ! -e $tree/.unpacked ]] || return 0
  fetch=$(mktemp -d "$(dirname -- "$tree")/.fetch.XXXXXX")
  if ! (cd "$fetch" && timeout 300 apt-get -q -o APT::Sandbox::User=root download "$@") >"$fetch/log" 2>&1; then
    sed 's/^/    /' "$fetch/log"
    rm -rf -- "$fetch"
    skip "cannot download $what with apt-get download"
  fi
  for deb in "$fetch"/*.deb; do dpkg-deb -x "$deb" "$fetch/tree"; done
  touch "$fetch/tree/.unpacked"
  rm -rf -- "$tree"
  mv -- "$fetch/tree" "$tree"
  rm -rf -- "$fetch"
}

# stage_modules MODULES_DIR DEST "NAME [OPTIONS]"...: a kernel's modules for a guest without modprobe:
# each NAME from MODULES_DIR (a kernel package's lib/modules/VERSION, unpacked), with the modules it
# depends on (its own depends= field, since a package ships no modules.dep), uncompressed into DEST as
# NAME.ko for busybox's insmod, and DEST/order, one "NAME OPTIONS" a line, each after what it needs. A
# module the kernel has built in needs nothing; one it has not at all is left out, with a note.
stage_modules() {
  local modules_dir=$1 dest=$2 file name entry
  shift 2
  local -A files=() seen=()
  local -a order=()
  while IFS= read -r file; do
    name=${file##*/} name=${name%%.ko*}
    files[${name//-/_}]=$file
  done < <(find "$modules_dir/kernel" -name '*.ko' -o -name '*.ko.xz' -o -name '*.ko.zst')
  stage_module() {
    local name=${1//-/_} options=${2-} file dep
    [[ -z ${seen[$name]-} ]] || return 0
    seen[$name]=1
    file=${files[$name]-}
    if [[ -z $file ]]; then
      grep -q "/${name}.ko" "$modules_dir/modules.builtin" 2>/dev/null || echo "note: the kernel has no module $name"
      return 0
    fi
    case $file in
      *.xz) xz -dc -- "$file" ;;
      *.zst) zstd -qdc -- "$file" ;;
      *) cat -- "$file" ;;
    esac >"$dest/$name.ko"
    for dep in $(tr '\0' '\n' <"$dest/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
      stage_module "$dep"
    done
    order+=("$name $options")
  }
  for entry in "$@"; do
    # shellcheck disable=SC2086 # name and options
    stage_module $entry
  done
  unset -f stage_module
  printf '%s\n' "${order[@]}" >"$dest/order"
}

# guest_verdict CONSOLE MARKER QEMU_STATUS BOUND QEMU_LOG KERNEL: ends a script that booted KERNEL in a
# guest whose init prints "MARKER STATUS" when its script is done, QEMU having ended with QEMU_STATUS
# under a timeout of BOUND seconds: prints the console (less the marker and the quiet kernel's power-off
# line) and exits with STATUS; fails when the guest gave none (killed, or ended early), and skips when
# QEMU could not boot it at all.
guest_verdict() {
  local console=$1 marker=$2 qemu_status=$3 bound=$4 qemu_log=$5 kernel=$6 verdict
  tr -d '\r' <"$console" >"$console.txt" 2>/dev/null || true
  grep -Ev "^($marker |\[ *[0-9.]+\] reboot: Power down$)" "$console.txt" || true
  verdict=$(sed -n "s/^$marker \([0-9]*\)$/\1/p" "$console.txt" | tail -n 1)
  [[ -z $verdict ]] || exit "$verdict"
  if ((qemu_status == 124 || qemu_status == 137)); then
    echo "FAIL: the guest did not finish within $bound seconds and was killed"
    exit 1
  fi
  if [[ ! -s $console.txt ]]; then
    sed 's/^/    /' "$qemu_log"
    skip "QEMU could not boot $kernel (status $qemu_status)"
  fi
  echo "FAIL: the guest ended without its verdict (QEMU's status $qemu_status)"
  sed 's/^/    /' "$qemu_log"
  exit 1
}
