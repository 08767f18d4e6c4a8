#!/usr/bin/env bash
# Run in a guest by boot.sh, on a kernel of Debian's: the report on the links a host can have and the
# ones the CI machine's kernel cannot make, compared byte for byte.
# - Every IP tunnel kind, with chosen endpoints, beside the fallback devices the modules made: an IP
#   tunnel's "hardware address" is its IP endpoint, so its line ends in the space; the Ethernet-over-GRE
#   kinds are Ethernet links and show theirs. Dummies, a veth pair, a vxlan and a bridge with chosen
#   addresses, one of them 00:00:00:00:00:01 and one given in upper case. The expected report is
#   written by hand.
# - Six hundred more links of mixed kinds, the whole report compared with the lines worked out from
#   `ip -o link show`, in its order: before 6.9 the kernel walks the links by hash bucket, so that
#   order is neither by index nor by name, and the test checks that it is not.
# - A link with as many alternative names as the kernel takes, beside them.
# - The refusal, run as the user nobody.
# With the tunnel rule of isShownAddress taken out, or the list sorted by index after the dump, this
# lane fails while the host's end-to-end tests pass: it is what holds those two.
source /t/lib.sh "$@"
E2E_TMP=$(mktemp -d)

release=$(uname -r)
echo "kernel: $release"

# In the kernel's order: name|address given to ip (none: the kernel's own)|what the report shows|the
# rest of ip link add's arguments (none: made by a module, or with another row's link)
cases=(
  "tunl0|||"
  "gre0|||"
  "gretap0|||"
  "erspan0|||"
  "sit0|||"
  "ip6tnl0|||"
  "ip6gre0|||"
  "ip_vti0|||"
  "ip6_vti0|||"
  "t-gre||| type gre local 192.0.2.1 remote 192.0.2.2"
  "t-gretap|0a:00:00:00:00:02|0a:00:00:00:00:02| type gretap local 192.0.2.1 remote 192.0.2.3"
  "t-erspan|0a:00:00:00:00:03|0a:00:00:00:00:03| type erspan local 192.0.2.1 remote 192.0.2.4 seq key 7 erspan_ver 1 erspan 12"
  "t-ipip||| type ipip local 192.0.2.1 remote 192.0.2.5"
  "t-sit||| type sit local 192.0.2.1 remote 192.0.2.6"
  "t-ip6tnl||| type ip6tnl local 2001:db8::1 remote 2001:db8::2"
  "t-ip6gre||| type ip6gre local 2001:db8::1 remote 2001:db8::3"
  "t-ip6gretap|0a:00:00:00:00:04|0a:00:00:00:00:04| type ip6gretap local 2001:db8::1 remote 2001:db8::4"
  "t-ip6erspan|0a:00:00:00:00:05|0a:00:00:00:00:05| type ip6erspan local 2001:db8::1 remote 2001:db8::5 seq key 8 erspan_ver 2 erspan_dir egress erspan_hwid 3"
  "t-vti||| type vti local 192.0.2.1 remote 192.0.2.7"
  "t-vti6||| type vti6 local 2001:db8::1 remote 2001:db8::6"
  "zd-one|00:00:00:00:00:01|00:00:00:00:00:01| type dummy"
  "d-UPPER|AA:BB:CC:DD:EE:0F|aa:bb:cc:dd:ee:0f| type dummy"
  "v-b||52:54:00:65:43:21|"  # made with v-a below: the kernel numbers the peer first
  "v-a|52:54:00:12:34:56|52:54:00:12:34:56| type veth peer name v-b address 52:54:00:65:43:21"
  "vx0|06:00:00:00:00:0a|06:00:00:00:00:0a| type vxlan id 100000 dstport 4789"
  "br0|02:00:00:00:00:b0|02:00:00:00:00:b0| type bridge"
)
printf 'Got fd 3\nInterface: lo \n' >"$E2E_TMP/kinds.want"
for row in "${cases[@]}"; do
  read_case "$row" name address shown arguments
  if [[ -n $arguments ]]; then
    # shellcheck disable=SC2086 # the words are ip's arguments
    ip link add name "$name" ${address:+address "$address"} $arguments ||
      fail "cannot make $name:$arguments"
  fi
  printf 'Interface: %s %s\n' "$name" "$shown" >>"$E2E_TMP/kinds.want"
done
made=""
for kind in gre gretap erspan ipip sit ip6tnl ip6gre ip6gretap ip6erspan vti vti6 dummy veth vxlan bridge; do
  n=$(ip -o link show type "$kind" | wc -l)
  ((n > 0)) || fail "fixture: no $kind link"
  made+=" $kind:$n"
done
echo "links made by kind:$made"
# The fixture: ip sees the same links, in the same order, with the same addresses.
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/kinds.ip"
same_bytes "fixture: the links as ip shows them" "$E2E_TMP/kinds.want" "$E2E_TMP/kinds.ip" || true
expect_report_file kinds "$E2E_TMP/kinds.want" "$WIREPEEK"
echo "report on $release:"
sed 's/^/    /' "$RUN_OUT"

# At least 600 links in all, of every kind above and those of make_mixed_links.
make_mixed_links 600
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/many.want"
count=$(($(wc -l <"$E2E_TMP/many.want") - 1))
((count >= 600)) || fail "fixture: only $count links"
echo "$count links; ip's order begins (index name): $(ip -o link show | head -n 8 |
  awk '{ sub(/:$/, "", $1); sub(/:$/, "", $2); sub(/@.*/, "", $2); printf "%s %s, ", $1, $2 }')..."
tail -n +2 "$E2E_TMP/many.want" | sort -c 2>/dev/null && fail "fixture: ip lists the links sorted by name"
ip -o link show | cut -d: -f1 >"$E2E_TMP/indexes"
IFS=. read -r major minor _ <<<"$release"
if ((major < 6 || (major == 6 && minor < 9))); then
  # The hash walk: a report in index order would be wrong here, and this fixture must show it.
  sort -n -c "$E2E_TMP/indexes" 2>/dev/null && fail "fixture: ip lists the links by index, not by hash bucket"
fi
expect_report_file many "$E2E_TMP/many.want" "$WIREPEEK"

# One link with as many alternative names of 127 characters as this kernel takes: a record, and a
# datagram, of some 65 KiB, beside the 600.
ip link add name altnames type dummy
for ((n = 1; n <= 600; n++)); do
  printf 'link property add dev altnames altname a%03d%0123d\n' "$n" "$n"
done >"$E2E_TMP/altnames.batch"
ip -force -batch "$E2E_TMP/altnames.batch" 2>/dev/null || true
echo "alternative names taken: $(ip -d link show dev altnames | grep -c 'altname ')"
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/altnames.want"
expect_report_file altnames "$E2E_TMP/altnames.want" "$WIREPEEK"

# An ordinary user: the kernel refuses the packet socket. The fixture: su really leaves nobody without
# any capability.
status=$(su -s /bin/sh nobody -c 'id -u; grep ^CapEff: /proc/self/status' </dev/null)
[[ $status == $'65534\nCapEff:\t0000000000000000' ]] || fail "fixture: su gave: $status"
expect_report refusal 'Error: operation not permitted\n' su -s "$WIREPEEK" nobody
finish
