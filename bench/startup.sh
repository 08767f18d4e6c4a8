#!/usr/bin/env bash
# Where a small host's run goes, for wirepeek beside the baseline (bench/baseline.c, the report's system
# calls alone, built with the command's link mode): user-space instructions by phase and what the binary
# makes its start-up do.
#
#   sudo bench/startup.sh [-b BUILD_DIR] [-o OUT_DIR] [-n LINKS] [-x LABEL=PROGRAM]...
#
# In a network namespace of its own with LINKS links (lo included; default 4), each program runs once
# under callgrind with an empty environment (the C library's tunables parse every variable, which would
# weigh the caller's environment), and its report must be wirepeek's bytes. Per program it prints, and
# writes to OUT_DIR/startup.csv:
#   instructions    callgrind's total
#   before_main     the C library's start-up, the static constructors included, of which
#   relocation      _dl_relocate_static_pie, the binary relocating itself (and its ifunc resolvers)
#   main, exit      main, and exit's handlers after it
#   relative        relative relocations, plain and packed
#   relr_bytes, data_rel_ro_bytes, file_bytes   from readelf and the file's size
# Minor faults and CPU time are scale.sh's (-n 4), measured in interleaved rounds. Defaults: BUILD_DIR
# build/bench, OUT_DIR bench/results. Needs root, ip, valgrind, readelf.
set -euo pipefail
export LC_ALL=C

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/links.sh"
build=$here/../build/bench
out=$here/results
links=4
extra=()
while getopts b:o:n:x: opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    n) links=$OPTARG ;;
    x) extra+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

[[ $(id -u) -eq 0 ]] || die "needs root, to make a network namespace and links"
for tool in ip valgrind callgrind_annotate readelf unshare; do command -v "$tool" >/dev/null || die "needs $tool"; done
labels=(wirepeek baseline)
programs=("$build/cmd/wirepeek/wirepeek" "$build/bench/wirepeek-baseline")
for e in "${extra[@]}"; do
  labels+=("${e%%=*}")
  programs+=("${e#*=}")
done
for p in "${programs[@]}"; do [[ -x $p ]] || die "no program at $p (the bench build: cmake --workflow --preset bench)"; done

if [[ -z ${STARTUP_IN_NETNS-} ]]; then
  mkdir -p "$out"
  args=(-b "$build" -o "$(cd "$out" && pwd)" -n "$links")
  for e in "${extra[@]}"; do args+=(-x "$e"); done
  STARTUP_IN_NETNS=1 exec unshare --net -- "$BASH" "$0" "${args[@]}"
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
add_links 1 "$links"
[[ $(ip -o link show | wc -l) -eq $links ]] || die "the namespace does not have $links links"

# section_bytes FILE NAME: the size of a section, 0 where there is none.
section_bytes() {
  local hex
  hex=$(readelf -SW "$1" | sed 's/^ *\[ *[0-9]*\] *//' | awk -v s="$2" '$1 == s { print $5 }')
  echo $((16#${hex:-0}))
}
# relative FILE: the relative relocations, plain and packed (readelf counts the offsets a RELR table
# covers).
relative() {
  readelf -rW "$1" | awk '$3 ~ /_RELATIVE$/ && $3 !~ /_IRELATIVE$/ { n++ } $2 == "offsets" && $1 ~ /^[0-9]+$/ { n += $1 }
    END { print n + 0 }'
}
# inclusive FUNCTION: callgrind's inclusive count of one function, 0 where it never ran.
inclusive() {
  awk -v f="$1" '{ gsub(/,/, "", $1) } $0 ~ (":" f " \\[") { print $1; found = 1; exit } END { if (!found) print 0 }' "$tmp/annotated"
}

echo "program,instructions,before_main,relocation,main,exit,relative,relr_bytes,data_rel_ro_bytes,file_bytes" >"$out/startup.csv"
for i in "${!labels[@]}"; do
  program=${programs[i]}
  env -i valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind" -- "$program" >"$tmp/${labels[i]}.out" 2>"$tmp/valgrind"
  [[ ${labels[i]} == wirepeek ]] || cmp -s "$tmp/wirepeek.out" "$tmp/${labels[i]}.out" ||
    echo "startup.sh: the report of ${labels[i]} differs from wirepeek's" >&2
  callgrind_annotate --inclusive=yes --threshold=100 "$tmp/callgrind" >"$tmp/annotated" 2>/dev/null
  total=$(awk '$NF == "TOTALS" { gsub(/,/, "", $1); print $1 }' "$tmp/annotated")
  main=$(inclusive main)
  exit_=$(inclusive exit)
  echo "${labels[i]},$total,$((total - main - exit_)),$(inclusive _dl_relocate_static_pie),$main,$exit_,$(relative "$program"),$(section_bytes "$program" .relr.dyn),$(section_bytes "$program" .data.rel.ro),$(stat -c %s -- "$program")" >>"$out/startup.csv"
done
column -t -s, "$out/startup.csv"
