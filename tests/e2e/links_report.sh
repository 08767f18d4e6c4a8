#!/usr/bin/env bash
# The whole report for links of the kinds a host really has, compared byte for byte with one written by
# hand. Pins what a reader of the report relies on: the kernel's own order (not sorted by name: zz9 is
# made first), every byte of an address in lower-case hex including a lone non-zero byte among zeros,
# and the address left empty, with the space before it kept, where there is none to show (loopback's
# all-zero one, a tun device that has none, a tunnel whose "address" is its IP endpoint). An alias and an
# alternative name on a link must not leak into the report, and a 15-character name must come out whole.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"

declare -A want=()  # link name -> address text the report must show for it

want[lo]=""
ip tuntap add name zz9 mode tun
want[zz9]=""
ip link add vz address 52:54:00:12:34:56 type veth peer name va address fe:dc:ba:98:76:54
want[vz]=52:54:00:12:34:56 want[va]=fe:dc:ba:98:76:54
ip link add br0 type bridge
ip link set br0 address 0a:1b:2c:3d:4e:5f
want[br0]=0a:1b:2c:3d:4e:5f
ip link add aa0 address 00:00:00:00:00:01 type veth peer name ab1 address 00:00:00:00:01:00
want[aa0]=00:00:00:00:00:01 want[ab1]=00:00:00:00:01:00
ip link add abcdefghijklmno address 12:34:56:78:9a:bc type ifb
want[abcdefghijklmno]=12:34:56:78:9a:bc
ip link add mv0 link aa0 address 02:aa:bb:cc:dd:ee type macvlan
want[mv0]=02:aa:bb:cc:dd:ee
ip tuntap add name Up.Case-1 mode tap
ip link set Up.Case-1 address 06:00:00:00:00:ff
want[Up.Case-1]=06:00:00:00:00:ff
ip link property add dev aa0 altname aaa-alternative-name
ip link set va alias "Interface: spoofed 11:11:11:11:11:11"

# Tunnels put their IP endpoint where other links have a hardware address; cover the kinds this kernel
# can make, and say at the end which ones it cannot (tests/kernels boots kernels that make them all).
tunnels=(
  "t-ipip type ipip local 192.0.2.1 remote 192.0.2.2"
  "t-sit type sit local 192.0.2.1 remote 192.0.2.3"
  "t-gre type gre local 192.0.2.1 remote 192.0.2.4"
  "t-vti type vti local 192.0.2.1 remote 192.0.2.5"
  "t-ip6tnl type ip6tnl local 2001:db8::1 remote 2001:db8::2"
  "t-ip6gre type ip6gre local 2001:db8::1 remote 2001:db8::3"
)
missing_kinds=()
for tunnel in "${tunnels[@]}"; do
  read -r name _ kind _ <<<"$tunnel"
  # shellcheck disable=SC2086 # the words are the arguments
  if ip link add $tunnel 2>/dev/null; then
    want[$name]=""
  else
    missing_kinds+=("$kind")
  fi
done

# The kernel lists links by interface index. Links the kernel made by itself (the fallback devices of
# tunnel modules) are expected as ip shows them; they all have all-zero or tunnel addresses.
declare -A from_ip=()
while IFS= read -r line; do
  name=${line#Interface: } name=${name%% *}
  from_ip[$name]=$line
done < <(expected_from_ip)
unknown=()
for name in "${!from_ip[@]}"; do
  [[ -v want[$name] ]] && continue
  [[ ${from_ip[$name]} == "Interface: $name " ]] || unknown+=("$name")
  want[$name]=""
done
((${#unknown[@]} == 0)) || fail "links this test did not make and cannot expect: ${unknown[*]}"

order=()
for name in "${!want[@]}"; do
  index=$(ip -o link show dev "$name" | cut -d: -f1)
  order+=("$index $name")
done
{
  echo "Got fd 3"
  printf '%s\n' "${order[@]}" | sort -n | while read -r _ name; do
    printf 'Interface: %s %s\n' "$name" "${want[$name]}"
  done
} >"$E2E_TMP/want"

# The fixture itself: the order above is ip's too, and it is not the sorted one.
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/ip-order"
cut -d' ' -f2 "$E2E_TMP/want" | cmp -s - <(cut -d' ' -f2 "$E2E_TMP/ip-order") ||
  fail "fixture: ip lists the links in another order than their interface indexes"
tail -n +2 "$E2E_TMP/want" | sort -c 2>/dev/null && fail "fixture: the links came out in sorted order"

expect_report_file links "$E2E_TMP/want" "$WIREPEEK"
((${#missing_kinds[@]} == 0)) ||
  echo "not covered here, as this kernel cannot make them: ${missing_kinds[*]} links (the kernels lane covers them)"
finish
