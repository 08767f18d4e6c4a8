# Run by native_boot.sh's guest as `sh native_guest.sh WIREPEEK SECCOMP_FAIL RULE...` with busybox's sh
# and applets alone, as root, in the guest's only network namespace (lo, and the fallback tunnels of the
# modules loaded): makes a few links with chosen addresses and two IP tunnels, then compares the
# command's whole report with the one written here, and the lines an ordinary user and a kernel refusing
# packet sockets get. Each report is printed as it came, between "report NAME:" and "end NAME", so that
# the console shows what the guest's command printed.
# RULE... are seccomp-fail's words for refusing the packet socket with EAFNOSUPPORT on this machine.
# Exit status: 0 when every check held, else 1.
wirepeek=$1 seccomp_fail=$2
shift 2
failures=0
work=$(mktemp -d)

echo "kernel: $(uname -r) $(uname -m)"

# check NAME EXPECTED COMMAND...: COMMAND's output is EXPECTED byte for byte, and its status 0.
check() {
  name=$1 expected=$2
  shift 2
  printf '%s' "$expected" >"$work/$name.want"
  status=0
  "$@" >"$work/$name.got" 2>"$work/$name.err" || status=$?
  echo "report $name:"
  cat "$work/$name.got"
  echo "end $name"
  if ! cmp -s "$work/$name.want" "$work/$name.got"; then
    echo "FAIL: $name: the report differs from the one expected (- expected, + printed):"
    diff -u "$work/$name.want" "$work/$name.got" | tail -n +3 | sed 's/^/    /'
    failures=$((failures + 1))
  fi
  if [ "$status" != 0 ] || [ -s "$work/$name.err" ]; then
    echo "FAIL: $name: exit status $status; standard error:"
    sed 's/^/    /' "$work/$name.err"
    failures=$((failures + 1))
  fi
}

# setup COMMAND...: a step of the set-up, which the cases after it need.
setup() {
  "$@" || { echo "FAIL: set-up: $*"; failures=$((failures + 1)); }
}

# busybox's ip makes a link with its name and kind only; the address and state are set after. A veth
# made without a peer gets one named by the kernel (renamed here), which it numbers before its twin.
setup ip link set lo up
setup ip link add name d-up type dummy
setup ip link set d-up address 02:00:00:00:00:01
setup ip link set d-up up
setup ip link add name d-down type dummy
setup ip link set d-down address FE:DC:BA:98:80:7F
setup ip link add name v-a type veth
setup ip link set veth0 name v-b
setup ip link set v-a address 52:54:00:12:34:56
setup ip link set v-b address 52:54:00:65:43:21
setup ip link set v-a up
setup ip link set v-b up
setup ip link add name d-fifteen-bytes type dummy
setup ip link set d-fifteen-bytes address 00:00:00:00:00:01
# An IP tunnel's address is its IPv4 endpoint, which the report leaves out by the link's type.
setup ip tunnel add t-ipip mode ipip local 192.0.2.1 remote 192.0.2.2
setup ip tunnel add t-sit mode sit local 192.0.2.1 remote 192.0.2.3

check links "Got fd 3
Interface: lo 
Interface: tunl0 
Interface: sit0 
Interface: d-up 02:00:00:00:00:01
Interface: d-down fe:dc:ba:98:80:7f
Interface: v-b 52:54:00:65:43:21
Interface: v-a 52:54:00:12:34:56
Interface: d-fifteen-bytes 00:00:00:00:00:01
Interface: t-ipip 
Interface: t-sit 
" "$wirepeek"

# The kernel refuses the packet socket to a user without CAP_NET_RAW.
check user "Error: operation not permitted
" su -s "$wirepeek" nobody

# A kernel without packet sockets: the text is the one for EAFNOSUPPORT under this architecture's number.
check refused "Error: address family not supported by protocol
" "$seccomp_fail" "$@" -- "$wirepeek"

rm -rf "$work"
[ "$failures" = 0 ]
