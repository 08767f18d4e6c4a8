#!/usr/bin/env bash
# What the namespace's owner chooses cannot blank or poison the report. Links named with bytes a terminal
# acts on (ESC, ^A, DEL, the C1 CSI U+009B) or that are not UTF-8 (Latin-1's 0xff, a cut sequence) come
# out with those bytes as \xHH, beside names that are written as they are: UTF-8, a backslash, the text
# "\x1b" itself, 15 characters. And one link holds as many alternative names
# of 127 characters as the kernel accepts: its record, and the datagram that carries it, are far larger
# than the 32 KiB read at first (65 KiB on 6.1 to 6.18), and every link must still be listed, in the
# kernel's order.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"
builds_under_test

names=("${HOSTILE_LINK_NAMES[@]}")
declare -A shown=()  # interface index -> "shown-name address"
i=0
for row in "${names[@]}"; do
  made=${row%%|*} show=${row#*|}
  i=$((i + 1))
  printf -v address '02:00:5e:00:01:%02x' "$i"
  ip link add name "$made" address "$address" type ifb || fail "fixture: cannot make a link named $(printf %q "$made")"
  index=$(ip -o link show dev "$made" | cut -d: -f1)
  shown[$index]="$show $address"
done

# As many alternative names as the kernel takes (496 on 6.1, 6.12 and 6.18: it refuses one more once
# their estimated list would reach 64 KiB), each 127 characters.
ip link add name big address 02:00:5e:00:02:01 type ifb
for ((n = 1; n <= 600; n++)); do
  printf 'link property add dev big altname a%03d%0123d\n' "$n" "$n"
done >"$E2E_TMP/altnames.batch"
ip -force -batch "$E2E_TMP/altnames.batch" 2>/dev/null || true
altnames=$(ip -d link show dev big | grep -c 'altname ') || true
echo "the kernel took $altnames alternative names of 127 characters"
((altnames * 128 > 49152)) || fail "fixture: only $altnames alternative names; the record is not over 48 KiB"
ip link add name after address 02:00:5e:00:02:02 type ifb
for name in big after; do
  index=$(ip -o link show dev "$name" | cut -d: -f1)
  shown[$index]="$name $(ip -o link show dev "$name" | sed 's/.*link\/ether \([0-9a-f:]*\) .*/\1/')"
done
index=$(ip -o link show dev lo | cut -d: -f1)
shown[$index]="lo "

{
  echo "Got fd 3"
  for index in $(printf '%s\n' "${!shown[@]}" | sort -n); do printf 'Interface: %s\n' "${shown[$index]}"; done
} >"$E2E_TMP/want"
# The fixture: these are all of ip's links, in its order.
[[ $(ip -o link show | wc -l) -eq ${#shown[@]} ]] || fail "fixture: ip shows links this test did not make"
cut -d' ' -f3 "$E2E_TMP/want" | tail -n +2 >"$E2E_TMP/want.addresses"
{ expected_from_ip | cut -d' ' -f3; } >"$E2E_TMP/ip.addresses"
same_bytes "fixture: the addresses in ip's order" "$E2E_TMP/ip.addresses" "$E2E_TMP/want.addresses" || true

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  expect_report_file "$label" "$E2E_TMP/want" "$binary"
done
finish
