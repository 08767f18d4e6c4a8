#!/usr/bin/env bash
# The documents say the bounds on asking again that the build gives the command: the README and the
# manual page in words ("five requests", "half a second"), the benchmarks' page in figures.
#   bash retry_bounds.sh REQUESTS BUDGET_MS SOURCE_DIR
set -euo pipefail
export LC_ALL=C
requests=${1:?usage: retry_bounds.sh REQUESTS BUDGET_MS SOURCE_DIR}
ms=${2:?usage: retry_bounds.sh REQUESTS BUDGET_MS SOURCE_DIR}
src=${3:?usage: retry_bounds.sh REQUESTS BUDGET_MS SOURCE_DIR}

numbers=(zero one two three four five six seven eight nine ten eleven twelve)
count=${numbers[requests]-$requests}
case $ms in
  500) time="half a second" ;;
  1000) time="a second" ;;
  *000) time="$((ms / 1000)) seconds" ;;
  *) time="$ms ms" ;;
esac

failed=0
# expect FILE PHRASE: FILE says PHRASE, whatever its line breaks (roff's included).
expect() {
  if tr -s ' \n' '  ' <"$src/$1" | grep -qF -- "$2"; then
    printf '%s: "%s"\n' "$1" "$2"
  else
    printf 'FAIL: %s does not say "%s" (the build: %s requests, %s ms)\n' "$1" "$2" "$requests" "$ms"
    failed=1
  fi
}
expect README.md "up to $count requests in all and none after $time"
expect doc/wirepeek.8 "up to $count requests in all, and no new one after $time"
expect bench/README.md "up to $requests requests and none after $ms ms"
exit "$failed"
