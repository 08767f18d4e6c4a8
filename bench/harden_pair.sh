#!/usr/bin/env bash
# The hardened command against the same commit built without the hardening flags (-DWIREPEEK_HARDEN=OFF:
# a fixed-address static executable, no stack protector, no fortified calls, lazy binding), in the same
# rounds of scale.sh in the same namespace.
#
#   sudo bench/harden_pair.sh [-r RUNS] [-n "COUNTS"] [-o OUT_DIR]
#
# Builds build/bench (the bench preset) and build/bench-unhardened, runs scale.sh with the unhardened
# binary added as "unhardened", and prints per count the medians of CPU time and the median of the
# per-round ratios hardened / unhardened. Defaults: RUNS 51, COUNTS "4 5000", OUT_DIR bench/results/harden.
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
runs=51
counts="4 5000"
out=$here/results/harden
while getopts r:n:o: opt; do
  case $opt in
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    o) out=$OPTARG ;;
    *) exit 2 ;;
  esac
done

cd -- "$root"
cmake --preset bench >/dev/null
cmake --build build/bench
cmake --preset bench -B build/bench-unhardened -DWIREPEEK_HARDEN=OFF >/dev/null
cmake --build build/bench-unhardened --target wirepeek

"$here/scale.sh" -b build/bench -o "$out" -r "$runs" -n "$counts" \
  -x "unhardened=$root/build/bench-unhardened/cmd/wirepeek/wirepeek"

echo
echo "links  hardened_cpu_ms  unhardened_cpu_ms  hardened/unhardened (median of per-round ratios)"
for n in $counts; do
  awk -F, -v n="$n" '$1 == n && $3 == "wirepeek" { h[$2] = $5 } $1 == n && $3 == "unhardened" { u[$2] = $5 }
    END { for (r in h) print h[r] / 1000, u[r] / 1000, h[r] / u[r] }' "$out/runs.csv" >"$out/pair.$n"
  med() { cut -d' ' -f"$1" "$out/pair.$n" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  printf '%5s  %15.3f  %17.3f  %.3f\n' "$n" "$(med 1)" "$(med 2)" "$(med 3)"
done
