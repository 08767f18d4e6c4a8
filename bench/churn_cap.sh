#!/usr/bin/env bash
# How the retry bounds cap a run while the link table never stops changing, on this machine's kernel.
#
#   sudo bench/churn_cap.sh [-b BUILD_DIR] [-r RUNS] [-n "COUNTS"]
#
# For each count, a network namespace of its own with that many ifb links (bench/links.sh) and a loop
# adding and deleting one more link without pause; the command runs RUNS times under strace (only its
# sendto calls, through seccomp-bpf, so that the dump itself runs at full speed), and each run's wall
# time, its number of requests and the seconds from the first request to the socket's close are
# printed, then the medians and the largest. Defaults: build/bench, 15 runs, "5000 20000 100000".
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/links.sh"
build=$here/../build/bench
runs=15
counts="5000 20000 100000"
while getopts b:r:n: opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    *) exit 2 ;;
  esac
done
wirepeek=$build/cmd/wirepeek/wirepeek
[[ -x $wirepeek ]] || { echo "churn_cap.sh: no bench build in $build" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "churn_cap.sh: needs root" >&2; exit 1; }

if [[ -z ${CHURN_CAP_IN_NETNS-} ]]; then
  for n in $counts; do
    CHURN_CAP_IN_NETNS=1 unshare --net -- "$BASH" "$0" -b "$build" -r "$runs" -n "$n"
  done
  exit 0
fi

n=$counts
add_links 1 "$n"
tmp=$(mktemp -d)
for ((i = 0; i < 50; i++)); do printf 'link add name churn0 type ifb\nlink del dev churn0\n'; done >"$tmp/churn.batch"
(while [[ ! -e $tmp/stop ]]; do ip -force -batch "$tmp/churn.batch" 2>/dev/null; done) &
churn=$!
trap 'touch "$tmp/stop"; wait "$churn"; rm -rf -- "$tmp"' EXIT
sleep 0.2

echo "links,run,wall_ms,requests,first_request_to_close_ms,lines" >"$tmp/runs.csv"
for ((r = 1; r <= runs; r++)); do
  start=$(date +%s%N)
  strace --seccomp-bpf -f -q -ttt -e trace=sendto,close -o "$tmp/trace" -- "$wirepeek" >"$tmp/out"
  end=$(date +%s%N)
  awk -v n="$n" -v r="$r" -v wall=$(((end - start) / 1000)) -v lines="$(($(wc -l <"$tmp/out") - 1))" '
    / sendto\(/ { if (!first) first = $2; requests++ }
    / close\(4\)/ { closed = $2 }
    END { printf "%s,%s,%.1f,%d,%.1f,%s\n", n, r, wall / 1000, requests, (closed - first) * 1000, lines }' \
    "$tmp/trace" >>"$tmp/runs.csv"
done
column -t -s, "$tmp/runs.csv"
# median COLUMN / largest COLUMN of the runs
median() { tail -n +2 "$tmp/runs.csv" | cut -d, -f"$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { tail -n +2 "$tmp/runs.csv" | cut -d, -f"$1" | sort -g | tail -n 1; }
echo "$n links: median wall $(median 3) ms, median requests $(median 4) (most $(largest 4)), median first" \
  "request to close $(median 5) ms (most $(largest 5))"
