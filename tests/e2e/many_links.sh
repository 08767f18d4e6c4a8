#!/usr/bin/env bash
# The report checked against iproute2 on about two thousand links of every kind the kernel here can make
# (see make_mixed_links): the kernel's answer then spans many datagrams, so the report is only right if
# the command keeps reading to the end of the dump, keeps the messages of each datagram in order and
# loses or repeats none at datagram boundaries. Links made with chosen indexes, renamed ones and random
# names make the kernel's order differ from name order and from the order they were made in. The
# expected report comes from `ip -o link show` alone; both builds must match it byte for byte.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"
builds_under_test

count=2000
make_mixed_links "$count"
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"

# The fixture itself: ip shows the links made, with their addresses and chosen indexes, not sorted.
grep -v '^Interface: lo $' "$E2E_TMP/want" | tail -n +2 | cut -d' ' -f2- | sort >"$E2E_TMP/seen"
sort "$E2E_TMP/made" >"$E2E_TMP/made.sorted"
same_bytes "fixture: the links ip shows" "$E2E_TMP/made.sorted" "$E2E_TMP/seen" || true
[[ $(wc -l <"$E2E_TMP/want") -eq $((count + 1)) ]] || fail "fixture: expected $((count + 1)) lines"
ip -o link show | awk '{ sub(/:$/, "", $2); sub(/@.*/, "", $2); print $1, $2 }' | sort >"$E2E_TMP/index.seen"
sed 's/ /: /' "$E2E_TMP/indexed" | sort | comm -23 - "$E2E_TMP/index.seen" >"$E2E_TMP/index.missing"
[[ -s $E2E_TMP/indexed && ! -s $E2E_TMP/index.missing ]] ||
  fail "fixture: links without their chosen index: $(head -3 "$E2E_TMP/index.missing" | tr '\n' ' ')"
tail -n +2 "$E2E_TMP/want" | sort -c 2>/dev/null && fail "fixture: the links came out in sorted order"
for kind in veth bridge tun vxlan ifb macvlan; do
  [[ -n $(ip -o link show type "$kind") ]] || fail "fixture: no $kind link was made"
done
[[ $(ip -o link show type tun) == *link/ether* ]] || fail "fixture: no tap device was made"

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  expect_report_file "$label" "$E2E_TMP/want" "$binary"
done
finish
