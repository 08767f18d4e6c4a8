#!/usr/bin/env bash
# The duplicate rule's cost when the namespace's owner picks the interface indexes. Two network namespaces
# hold the same links, numbered by the kernel in one and given, in the other, indexes that the rule's old
# hashed table (before it was a sort) put in one slot (bench/colliding-indexes); each round runs every
# program once in each, the order reversed every other round.
#
#   sudo bench/index_cost.sh [-b BUILD_DIR] [-o OUT_DIR] [-r RUNS] [-n "COUNTS"] [-x LABEL=PROGRAM]...
#
# Writes OUT_DIR/index_runs.csv (every run) and OUT_DIR/index_cost.csv, and prints, per count and program,
# the CPU medians (user + system) in both namespaces, the median of the per-round ratios colliding over
# kernel-numbered, and the user-space medians. -x adds a program, such as an earlier build:
# -x before=/tmp/before/build/bench/cmd/wirepeek/wirepeek. Defaults: BUILD_DIR build/bench, OUT_DIR
# bench/results, RUNS 7, COUNTS "20000 65536" (lo included). Needs root, ip, nsenter and unshare.
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/links.sh"
build=$here/../build/bench
out=$here/results
runs=7
counts="20000 65536"
labels=(wirepeek baseline ip)
extra=()
while getopts b:o:r:n:x: opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    x) labels+=("${OPTARG%%=*}") extra+=("${OPTARG#*=}") ;;
    *) exit 2 ;;
  esac
done
[[ $(id -u) -eq 0 ]] || die "needs root, to make network namespaces and links"
measure=$build/bench/wirepeek-measure
generator=$build/bench/colliding-indexes
commands=("$build/cmd/wirepeek/wirepeek" "$build/bench/wirepeek-baseline" "ip -o link show" "${extra[@]}")
[[ -x $measure && -x $generator && -x ${commands[0]} && -x ${commands[1]} ]] || die "no bench build in $build"

tmp=$(mktemp -d)
holders=()
cleanup() {
  # The namespaces, and their links, go with the processes that hold them.
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf -- "$tmp"
}
trap cleanup EXIT
kinds=(kernel colliding)
declare -A holder
for kind in "${kinds[@]}"; do
  unshare --net -- sleep infinity &
  holder[$kind]=$!
  holders+=($!)
done
in_ns() { nsenter --net="/proc/${holder[$1]}/ns/net" -- "${@:2}"; }

most=$(printf '%s\n' $counts | sort -n | tail -n 1)
"$generator" "$((most - 1))" >"$tmp/indexes"  # lo keeps its 1
mkdir -p "$out"
echo "links,round,numbering,program,cpu_us,user_us,sys_us" >"$out/index_runs.csv"
have=1
for n in $counts; do
  in_ns kernel "$BASH" -c "source '$here/links.sh'; add_links $have $n"
  in_ns colliding "$BASH" -c "source '$here/links.sh'; add_links $have $n '$tmp/indexes'"
  have=$n
  for kind in "${kinds[@]}"; do
    [[ $(in_ns "$kind" ip -o link show | wc -l) -eq $n ]] || die "the $kind namespace does not have $n links"
    for i in "${!labels[@]}"; do
      read -ra cmd <<<"${commands[i]}"
      in_ns "$kind" "$measure" "$tmp/$kind.${labels[i]}" -- "${cmd[@]}" >/dev/null  # warms the caches
      if [[ ${labels[i]} != ip ]] && ! cmp -s "$tmp/$kind.wirepeek" "$tmp/$kind.${labels[i]}"; then
        echo "index_cost.sh: at $n links ($kind) the report of ${labels[i]} differs from wirepeek's" >&2
      fi
    done
  done
  for ((r = 0; r < runs; r++)); do
    order=("${kinds[@]}")
    ((r % 2 == 0)) || order=(colliding kernel)
    for kind in "${order[@]}"; do
      for i in "${!labels[@]}"; do
        read -ra cmd <<<"${commands[i]}"
        read -r _ cpu user sys _ status _ < <(in_ns "$kind" "$measure" /dev/null -- "${cmd[@]}")
        ((status == 0)) || die "${labels[i]} exited with status $status"
        echo "$n,$r,$kind,${labels[i]},$cpu,$user,$sys" >>"$out/index_runs.csv"
      done
    done
  done
done

echo "links,program,runs,kernel_cpu_ms,colliding_cpu_ms,colliding_vs_kernel,kernel_user_ms,colliding_user_ms" \
  >"$out/index_cost.csv"
for n in $counts; do
  for p in "${labels[@]}"; do
    col() { awk -F, -v n="$n" -v p="$p" -v k="$1" -v c="$2" '$1 == n && $4 == p && $3 == k { print $c / 1000 }' \
      "$out/index_runs.csv" | median; }
    ratio=$(awk -F, -v n="$n" -v p="$p" '$1 == n && $4 == p { c[$2 "," $3] = $5; r[$2] = 1 }
      END { for (i in r) print c[i ",colliding"] / c[i ",kernel"] }' "$out/index_runs.csv" | median)
    printf '%s,%s,%s,%.3f,%.3f,%.3f,%.3f,%.3f\n' "$n" "$p" "$runs" "$(col kernel 5)" "$(col colliding 5)" "$ratio" \
      "$(col kernel 6)" "$(col colliding 6)" >>"$out/index_cost.csv"
  done
done
column -t -s, "$out/index_cost.csv"
