#!/usr/bin/env bash
# The duplicate rule's cost when the namespace's owner picks the interface indexes: scale.sh's rounds over
# links the kernel numbered, then over links given indexes that the rule's old hashed table (before it
# was a sort) put in one slot (bench/colliding-indexes).
#
#   sudo bench/index_cost.sh [-b BUILD_DIR] [-o OUT_DIR] [-r RUNS] [-n "COUNTS"] [-x LABEL=PROGRAM]...
#
# Writes OUT_DIR/kernel/ and OUT_DIR/colliding/ (scale.sh's files) and prints, per count and program, the
# CPU medians of both and their ratio, colliding over kernel-numbered. Defaults: BUILD_DIR build/bench,
# OUT_DIR bench/results/index_cost, RUNS 7, COUNTS "20000 65536". -x as scale.sh's, e.g.
# -x before=/tmp/before/build/bench/cmd/wirepeek/wirepeek.
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build/bench
out=$here/results/index_cost
runs=7
counts="20000 65536"
extra=()
while getopts b:o:r:n:x: opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    x) extra+=(-x "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
generator=$build/bench/colliding-indexes
[[ -x $generator ]] || { echo "index_cost.sh: no $generator: cmake --workflow --preset bench" >&2; exit 1; }

mkdir -p "$out/kernel" "$out/colliding"
most=$(printf '%s\n' $counts | sort -n | tail -n 1)
"$generator" "$((most - 1))" >"$out/indexes"  # lo keeps its 1
"$here/scale.sh" -b "$build" -o "$out/kernel" -r "$runs" -n "$counts" "${extra[@]}"
"$here/scale.sh" -b "$build" -o "$out/colliding" -r "$runs" -n "$counts" -I "$out/indexes" "${extra[@]}"
rm -f -- "$out/indexes"

echo
echo "links  program   kernel_cpu_ms  colliding_cpu_ms  colliding/kernel"
awk -F, 'FNR == 1 { file++; next } file == 1 { k[$1 "," $2] = $5 } file == 2 { c[$1 "," $2] = $5; order[++n] = $1 "," $2 }
  END { for (i = 1; i <= n; i++) { split(order[i], f, ","); printf "%5s  %-8s  %13.3f  %16.3f  %.2f\n", f[1], f[2], k[order[i]], c[order[i]], c[order[i]] / k[order[i]] } }' \
  "$out/kernel/scale.csv" "$out/colliding/scale.csv"
