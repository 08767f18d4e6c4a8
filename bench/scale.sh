#!/usr/bin/env bash
# Whole-process cost of wirepeek against `ip -o link show` and against the baseline (the report's system
# calls and nothing else, bench/baseline.c), as the number of links grows.
#
#   sudo bench/scale.sh [-b BUILD_DIR] [-o OUT_DIR] [-r RUNS] [-n "COUNTS"] [-I INDEXES] [-x LABEL=PROGRAM]...
#
# Makes a network namespace of its own, fills it with ifb links up to each count in COUNTS (the count
# includes lo), and there runs wirepeek, the baseline and `ip -o link show` RUNS times each, interleaved
# (the order reverses every round), all writing to /dev/null. The kernel numbers the links, or -I gives
# a file of their indexes, one a line. -x adds another program to the rounds, such as an earlier build
# of wirepeek; its report, and the baseline's, must be the same bytes as wirepeek's, or the script says so.
# Per count and program it prints, and writes to OUT_DIR/scale.csv, the medians of wall time and of CPU
# time (user + system), CPU time against ip's and against the baseline's (the median of the ratios of
# the runs of each round, which ran under the same load), the peak resident set, the number of
# system calls (strace -c -f, one run) and the minor page faults. OUT_DIR/runs.csv has every run; OUT_DIR/scale.png plots CPU time against the
# number of links (gnuplot; the plot is skipped with a note when gnuplot is missing).
#
# Defaults: BUILD_DIR build/bench (cmake --workflow --preset bench), OUT_DIR bench/results, RUNS 31,
# COUNTS "1 4 100 1000 4000 5000 10000". Needs root, ip, strace, and the bench build's wirepeek-measure.
# CPU time is the measure to judge by: wall time includes the RCU grace period that closing the packet
# socket waits for, which ip does not open.
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/links.sh"
build=$here/../build/bench
out=$here/results
runs=31
counts="1 4 100 1000 4000 5000 10000"
indexes=""
extra=()
while getopts b:o:r:n:I:x: opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    r) runs=$OPTARG ;;
    n) counts=$OPTARG ;;
    I) indexes=$(realpath -- "$OPTARG") ;;
    x) extra+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

[[ $(id -u) -eq 0 ]] || die "needs root, to make a network namespace and links"
for tool in ip strace unshare; do command -v "$tool" >/dev/null || die "needs $tool"; done
measure=$build/bench/wirepeek-measure
baseline=$build/bench/wirepeek-baseline
wirepeek=$build/cmd/wirepeek/wirepeek
[[ -x $measure && -x $baseline && -x $wirepeek ]] || die "no bench build in $build: cmake --workflow --preset bench"

if [[ -z ${SCALE_IN_NETNS-} ]]; then
  mkdir -p "$out"
  args=(-b "$build" -o "$(cd "$out" && pwd)" -r "$runs" -n "$counts" ${indexes:+-I "$indexes"})
  for e in "${extra[@]}"; do args+=(-x "$e"); done
  SCALE_IN_NETNS=1 exec unshare --net -- "$BASH" "$0" "${args[@]}"
fi

labels=(wirepeek ip baseline)
commands=("$wirepeek" "ip -o link show" "$baseline")
for e in "${extra[@]}"; do
  labels+=("${e%%=*}")
  commands+=("${e#*=}")
done

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# Every program but ip runs from a copy written whole: a binary as the linker left it has taken 53 minor
# faults and 0.656 ms of CPU at 4 links where two copies of the same bytes took 49 and 50, 0.570 and
# 0.560 ms, which would judge the build trees' page cache rather than the programs.
mkdir "$tmp/bin"
for i in "${!labels[@]}"; do
  [[ ${labels[i]} != ip ]] || continue
  read -ra cmd <<<"${commands[i]}"
  cp -- "${cmd[0]}" "$tmp/bin/${labels[i]}"
  cmd[0]=$tmp/bin/${labels[i]}
  commands[i]=${cmd[*]}
done
echo "links,round,program,wall_us,cpu_us,user_us,sys_us,peak_rss_kib,minor_faults" >"$out/runs.csv"
echo "links,program,runs,wall_ms,cpu_ms,user_ms,sys_ms,peak_rss_kib,syscalls,cpu_vs_ip,cpu_vs_baseline,minor_faults" >"$out/scale.csv"

have=1  # lo
grow_to() {
  add_links "$have" "$1" "$indexes"
  have=$1
}

for n in $counts; do
  grow_to "$n"
  [[ $(ip -o link show | wc -l) -eq $n ]] || die "the namespace does not have $n links"
  for i in "${!labels[@]}"; do
    # A run to warm the caches, which also keeps the report to compare.
    read -ra cmd <<<"${commands[i]}"
    "$measure" "$tmp/${labels[i]}.out" -- "${cmd[@]}" >/dev/null
    strace -f -c -o "$tmp/${labels[i]}.strace" -- "${cmd[@]}" >/dev/null
    if [[ ${labels[i]} != ip && ${labels[i]} != wirepeek ]] && ! cmp -s "$tmp/wirepeek.out" "$tmp/${labels[i]}.out"; then
      echo "scale.sh: at $n links the report of ${labels[i]} differs from wirepeek's" >&2
    fi
  done
  for ((r = 0; r < runs; r++)); do
    order=("${!labels[@]}")
    ((r % 2 == 0)) || order=($(printf '%s\n' "${order[@]}" | tac))
    for i in "${order[@]}"; do
      read -ra cmd <<<"${commands[i]}"
      read -r wall cpu user sys hwm status minflt < <("$measure" /dev/null -- "${cmd[@]}")
      ((status == 0)) || die "${labels[i]} exited with status $status"
      echo "$n,$r,${labels[i]},$wall,$cpu,$user,$sys,$hwm,$minflt" >>"$out/runs.csv"
    done
  done
  for p in "${labels[@]}"; do
    # col COLUMN [DIVISOR]: the median of a column of this count's runs of p
    col() { awk -F, -v n="$n" -v p="$p" -v c="$1" -v d="${2-1}" '$1 == n && $3 == p { print $c / d }' "$out/runs.csv" | median; }
    # against PEER: the median of p's CPU time over PEER's in each round, which ran under the same load.
    against() {
      awk -F, -v n="$n" -v p="$p" -v q="$1" '$1 == n && $3 == q { o[$2] = $5 } $1 == n && $3 == p { c[$2] = $5 }
        END { for (r in c) print c[r] / o[r] }' "$out/runs.csv" | median
    }
    calls=$(awk '$NF == "total" { print $4 }' "$tmp/$p.strace")
    printf '%s,%s,%s,%.3f,%.3f,%.3f,%.3f,%s,%s,%.3f,%.3f,%s\n' "$n" "$p" "$runs" "$(col 4 1000)" "$(col 5 1000)" \
      "$(col 6 1000)" "$(col 7 1000)" "$(col 8)" "$calls" "$(against ip)" "$(against baseline)" "$(col 9)" >>"$out/scale.csv"
  done
done

column -t -s, "$out/scale.csv"
# Growth from 1000 to 4000 links, when both were measured.
awk -F, '$2 == "wirepeek" && ($1 == 1000 || $1 == 4000) { c[$1] = $5 }
  END { if (1000 in c && 4000 in c) printf "wirepeek CPU time at 4000 links / at 1000 links: %.2f\n", c[4000] / c[1000] }' \
  "$out/scale.csv"

if ! command -v gnuplot >/dev/null; then
  echo "scale.sh: no plot: gnuplot is not installed (Debian: gnuplot-nox)" >&2
  exit 0
fi
plot=()
for p in "${labels[@]}"; do
  title=$p
  [[ $p == ip ]] && title="ip -o link show"
  [[ $p == baseline ]] && title="baseline (the system calls alone)"
  plot+=("\"< awk -F, '\$2 == \\\"$p\\\"' '$out/scale.csv'\" using 1:5 with linespoints title \"$title\"")
done
gnuplot <<EOF
set terminal pngcairo size 800,560 font ",11"
set output "$out/scale.png"
set title "CPU time per run (user + system), median of $runs interleaved runs"
set xlabel "network links in the namespace"
set ylabel "CPU time (ms)"
set logscale xy
set grid
set key top left
set datafile separator ","
plot $(IFS=,; echo "${plot[*]}")
EOF
echo "plot: $out/scale.png"
