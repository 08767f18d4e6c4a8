#!/usr/bin/env bash
# Run in a 6.1 guest by boot.sh (through with_strace.sh): the link table changes all the time while the
# command dumps it, on a kernel that walks the table by hash bucket of the interface index, newest first
# within a bucket, and resumes each datagram at a position in its bucket. Here every link has an index
# that is a multiple of 256, so that all of them share one bucket: each link added while a dump is under
# way moves the walk back by one, and the kernel sends the link before the resume point again; each one
# deleted before the resume point makes it skip one.
#
# What the command guarantees is asserted on every run: no interface index twice in the report (the
# report has one line for each index of the last answer, as strace shows that answer; and no link that
# never changed is listed twice), and a flagged answer asked for again while the bounds allow
# (check_dump_retries). What the kernel's last answer is worth is only counted: whether it still sent a
# link twice (a retry that wins the race leaves none: the unit tests hold the rule that drops them), and
# the links that existed throughout and are missing, for the command and for `ip -o link show`, which
# never asks again.
source /t/lib.sh "$@"
E2E_TMP=$(mktemp -d)
STRACE=(/t/ld-linux-x86-64.so.2 --library-path /t /t/strace)
"${STRACE[@]}" -V >/dev/null || fail "fixture: strace does not run in the guest"
read_dump_bounds /t/dump_bounds.sh

stable=500  # links besides lo that never change, d1 to d500
churned=100  # c1 to c100, added and deleted over and over
runs=12
echo "kernel: $(uname -r); $stable stable links, $churned more added and deleted in a loop"
for ((i = 1; i <= stable; i++)); do echo "link add name d$i index $((i * 256)) type dummy"; done >"$E2E_TMP/stable.batch"
ip -batch "$E2E_TMP/stable.batch" || fail "fixture: cannot make the stable links"
# Each link added goes while the next one comes, so that links are added all the time, not in phases.
for ((i = 1; i <= churned; i++)); do
  echo "link add name c$i index $(((stable + i) * 256)) type dummy"
  ((i == 1)) || echo "link del dev c$((i - 1))"
done >"$E2E_TMP/churn.batch"
echo "link del dev c$churned" >>"$E2E_TMP/churn.batch"

# The loop is bounded in count and stopped when the runs are done.
start_churn "$E2E_TMP/churn.batch" 1000 0

# The runs, while the links churn; their traces are read once the churn has stopped, so that reading
# them does not slow the runs apart.
for ((r = 1; r <= runs; r++)); do
  ip -o link show 2>/dev/null | awk -F': ' '{ print $2 }' >"$E2E_TMP/ip-$r.names"
  run "run-$r" "${STRACE[@]}" -f --seccomp-bpf -q -ttt -xx -X raw -s 8 -e abbrev=none -e trace=socket,sendto,recvmsg,close \
    -o "$E2E_TMP/run-$r.strace" -- "$WIREPEEK"
  echo "$RUN_STATUS" >"$E2E_TMP/run-$r.status"
done
stop_churn

ip_twice=0 ip_missing=0
flagged_dumps=0 retried=0 listed_flagged=0 listed_repeats=0 runs_missing=0 missing_most=0 time_stops=0
for ((r = 1; r <= runs; r++)); do
  read -r twice missing < <(stable_tally "$E2E_TMP/ip-$r.names" "$stable")
  ((twice == 0)) || ip_twice=$((ip_twice + 1))
  ((missing == 0)) || ip_missing=$((ip_missing + 1))

  case=run-$r
  RUN_OUT=$E2E_TMP/$case.out RUN_STATUS=$(<"$E2E_TMP/$case.status")
  expect_clean_exit "$case"
  [[ $(head -n 1 "$RUN_OUT") == "Got fd 3" ]] || fail "$case: first line: $(head -n 1 "$RUN_OUT" | cat -A)"
  check_dump_retries "$case" "$E2E_TMP/$case.strace"
  lines=$(($(wc -l <"$RUN_OUT") - 1))
  ((lines == DUMP_LAST_LINKS - DUMP_LAST_REPEATS)) ||
    fail "$case: $lines interface lines for the $((DUMP_LAST_LINKS - DUMP_LAST_REPEATS)) indexes of the last answer ($DUMP_LAST_LINKS links, $DUMP_LAST_REPEATS sent again)"
  tail -n +2 "$RUN_OUT" | cut -d' ' -f2 >"$E2E_TMP/names"
  read -r twice missing < <(stable_tally "$E2E_TMP/names" "$stable")
  ((twice == 0)) || fail "$case: $twice links that never changed listed twice"
  flagged_dumps=$((flagged_dumps + DUMP_FLAGGED)) time_stops=$((time_stops + DUMP_TIME_STOPS))
  listed_flagged=$((listed_flagged + DUMP_LAST_FLAGGED)) listed_repeats=$((listed_repeats + (DUMP_LAST_REPEATS > 0)))
  ((DUMP_REQUESTS == 1)) || retried=$((retried + 1))
  ((missing == 0)) || runs_missing=$((runs_missing + 1))
  ((missing <= missing_most)) || missing_most=$missing
done

echo "ip -o link show, $runs runs: a stable link twice in $ip_twice, one missing in $ip_missing"
echo "wirepeek, $runs runs (at most $DUMP_MAX_REQUESTS requests within $((DUMP_BUDGET_US / 1000)) ms):" \
  "dumps flagged $flagged_dumps; runs that asked again $retried, stopped by the time budget $time_stops;" \
  "last answer flagged in $listed_flagged, with a link sent twice in $listed_repeats;" \
  "a stable link missing in $runs_missing (at most $missing_most in one run)"
((flagged_dumps > 0)) || fail "fixture: no dump was flagged, so the retry went unseen"
finish
