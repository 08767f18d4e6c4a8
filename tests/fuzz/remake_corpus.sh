#!/usr/bin/env bash
# remake_corpus.sh BUILD_DIR: makes the dump fuzzer's seed corpus (tests/fuzz/corpus) anew, from real
# dumps of network namespaces made here with links of several kinds, and from the datagrams the parser's
# unit tests build by hand, and the conversation fuzzer's (tests/fuzz/conversation_corpus) from the join's
# scenarios. Needs root, ip and unshare; BUILD_DIR is a built test tree (any preset).
set -euo pipefail
export LC_ALL=C

build=$(cd -- "${1:?usage: remake_corpus.sh BUILD_DIR}" && pwd)
corpus=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)/corpus
capture=$build/tools/capture_dump
[[ -x $capture ]] || { echo "no capture_dump in $build/tools" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "needs root to make network namespaces" >&2; exit 1; }

# in_netns NAME KEEP SETUP: runs the shell commands SETUP in a new network namespace, then captures its
# dump as the seed NAME, keeping KEEP datagrams (-1: all).
in_netns() {
  local name=$1 keep=$2 setup=$3
  [[ $keep != -1 ]] || keep=""  # capture_dump keeps all when given no count
  unshare --net -- bash -euc "$setup"'
    "$0" "$1" ${2:+"$2"}' "$capture" "$corpus/capture-$name" "$keep"
}

rm -rf -- "$corpus"
mkdir -p -- "$corpus"

in_netns loopback -1 'ip link set lo up'
in_netns veth -1 '
  ip link add vz address 52:54:00:12:34:56 type veth peer name va address fe:dc:ba:98:76:54
  ip link add aa0 address 00:00:00:00:00:01 type veth peer name ab1
  ip link add mv0 link aa0 address 02:aa:bb:cc:dd:ee type macvlan
  ip link set va alias "Interface: spoofed 11:11:11:11:11:11"
  ip link property add dev aa0 altname aaa-alternative-name'
in_netns bridge -1 '
  ip link add br0 type bridge
  ip link set br0 address 0a:1b:2c:3d:4e:5f
  ip link add p0 type veth peer name p1
  ip link set p0 master br0
  ip link set br0 up'
in_netns tun -1 '
  ip tuntap add name tun0 mode tun
  ip tuntap add name tap0 mode tap
  ip link set tap0 address 06:00:00:00:00:ff'
in_netns mixed -1 '
  ip link add abcdefghijklmno address 12:34:56:78:9a:bc type ifb
  ip link add vx0 type vxlan id 42 dstport 4789 local 192.0.2.1
  ip link add index 4000 name late type veth peer name early index 17
  ip link set late name renamed
  ip tuntap add name tun1 mode tun
  ip link add br1 type bridge'
# Names whose characters would reorder, hide or fake a line (an override, Hebrew, an en space, a
# zero-width twin), and the backslash that tells ESC from its text.
in_netns names -1 '
  ip link add name "$(printf "r\342\200\256x")" address fe:dc:ba:98:76:54 type ifb
  ip link add name "$(printf "\327\251\327\234\327\225\327\235")" address 52:54:00:12:34:56 type ifb
  ip link add name "$(printf "x\342\200\202aa\352\236\211bb")" address 52:54:00:12:34:57 type ifb
  ip link add name eth0 address 02:00:00:00:00:01 type ifb
  ip link add name "$(printf "eth0\342\200\213")" address 02:00:00:00:00:02 type ifb
  ip link add name "$(printf "e\033")" address 02:00:00:00:00:03 type ifb
  ip link add name "e\\x1b" address 02:00:00:00:00:04 type ifb'
# Names of mixed scripts, of one script, and opening on a mark.
in_netns scripts -1 '
  i=0
  for name in "\320\265th0" eth0 "p\320\260ypal" "l\316\277" "caf\303\251" "\321\201\320\265\321\202\321\2140" \
    "\347\275\221\345\215\2410" "lan\347\275\221\343\201\256\343\202\2531" 0123 "\314\201cm" "e\314\201th" "ab\331\213" \
    "\320\260\321\200\320\265"; do
    i=$((i + 1))
    ip link add name "$(printf "$name")" address "$(printf "02:00:00:00:01:%02x" "$i")" type ifb
  done'
# A link with as many alternative names of 127 characters as the kernel takes (496): its record alone is
# over 64 KiB, in a datagram of its own.
in_netns altnames -1 '
  ip link add big address 02:00:5e:00:02:01 type ifb
  ip link add name "$(printf "\033[31mRED\001\177")" type ifb
  for n in $(seq 1 600); do printf "link property add dev big altname a%03d%0123d\n" "$n" "$n"; done |
    ip -force -batch - 2>/dev/null || true'
# About 600 links: the dump spans many datagrams; the first two and the last are kept.
in_netns many 2 '
  for i in $(seq 1 300); do ip link add "m$i" type veth peer name "n$i"; done'

WIREPEEK_SEED_DIR=$corpus "$build/tests/wirepeek_unit_tests" --gtest_filter='LinkDumpParser.*' >/dev/null

# The conversation fuzzer's seeds: the join's scenarios, each a scripted kernel, made anew; beside them
# stay the inputs of a fuzzing run (fuzzed-*, merged in with -merge=1 -use_counters=0) that reach the
# errors, bounds and lost datagrams the scenarios do not, and the get-* inputs written by hand: replies to
# the requests for one link behind a message too short to read, another port's error or an error for
# the next request, and a send that fails while a request waits.
conversation=$corpus/../conversation_corpus
mkdir -p -- "$conversation"
rm -f -- "$conversation"/fixture-*
WIREPEEK_SEED_DIR=$conversation "$build/tests/wirepeek_unit_tests" --gtest_filter='JoinAnswers.*' >/dev/null
echo "conversation corpus: $(find "$conversation" -type f | wc -l) files"
echo "corpus: $(find "$corpus" -type f | wc -l) files, $(find "$corpus" -type f -printf "%s\n" | awk "{ n += \$1 } END { print n }") bytes"
