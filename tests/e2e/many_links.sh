#!/usr/bin/env bash
# Three hundred links: the kernel's answer then spans many datagrams, so the report is only right if the
# command keeps reading to the end of the dump, keeps the messages of each datagram in order and loses or
# repeats none at datagram boundaries. The names are made in an order that is not the sorted one and come
# in lengths up to the 15-character maximum. The expected report comes from `ip -o link show` alone.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"

count=300
made=$E2E_TMP/made  # "name address" of every link made, to check what ip is read to say
: >"$E2E_TMP/batch"
: >"$made"
for ((i = 0; i < count; i++)); do
  # 7 is prime to 300, so p runs through 0..299 once each, out of order.
  p=$(((i * 7 + 11) % count))
  if ((i % 20 == 0)); then name=$(printf 'long-%010d' "$p"); else name=n$p; fi
  # Unicast and never all zero (the first byte is 2 mod 4); the last two bytes make each one unique.
  addr=$(printf '%02x:%02x:%02x:%02x:%02x:%02x' $(((i * 4 + 2) & 0xfe)) $((i * 37 & 255)) \
    $((i * 101 & 255)) $((0xa0 | (i >> 8))) $((i & 255)) $((255 - (i & 255))))
  echo "link add name $name address $addr type ifb" >>"$E2E_TMP/batch"
  echo "$name $addr" >>"$made"
done
ip -batch "$E2E_TMP/batch"

{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"

# The fixture itself: ip shows the links made, with their addresses, and not sorted by name.
grep -v '^Interface: lo $' "$E2E_TMP/want" | tail -n +2 | cut -d' ' -f2- | sort >"$E2E_TMP/seen"
sort "$made" >"$E2E_TMP/made.sorted"
same_bytes "fixture: the links ip shows" "$E2E_TMP/made.sorted" "$E2E_TMP/seen" || true
[[ $(wc -l <"$E2E_TMP/want") -eq $((count + 2)) ]] || fail "fixture: expected $((count + 2)) lines"
tail -n +2 "$E2E_TMP/want" | sort -c 2>/dev/null && fail "fixture: the links came out in sorted order"

expect_report_file many "$E2E_TMP/want" "$WIREPEEK"
finish
