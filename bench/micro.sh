#!/usr/bin/env bash
# Runs the microbenchmarks in a network namespace of their own with LINKS links (default 5000, lo
# included), whose dump the parser benchmark captures and replays from memory.
#
#   sudo bench/micro.sh [-b BUILD_DIR] [-l LINKS] [-- BENCHMARK_ARGS...]
#
# BUILD_DIR defaults to build/bench (cmake --workflow --preset bench); BENCHMARK_ARGS go to Google
# Benchmark, e.g. --benchmark_repetitions=5.
set -euo pipefail
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/links.sh"
build=$here/../build/bench
links=5000
while getopts b:l: opt; do
  case $opt in
    b) build=$OPTARG ;;
    l) links=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bench=$build/bench/wirepeek_bench
[[ -x $bench ]] || { echo "micro.sh: no $bench: cmake --workflow --preset bench" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "micro.sh: needs root, to make a network namespace and links" >&2; exit 1; }

if [[ -z ${MICRO_IN_NETNS-} ]]; then
  MICRO_IN_NETNS=1 exec unshare --net -- "$BASH" "$0" -b "$build" -l "$links" -- "$@"
fi
add_links 1 "$links"
exec "$bench" "$@"
