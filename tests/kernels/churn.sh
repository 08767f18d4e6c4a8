#!/usr/bin/env bash
# Run in a guest by boot.sh (through with_strace.sh): 3000 links that never change while 200 more are
# added and deleted in a loop, on a kernel that walks the table by hash bucket of the interface index
# (6.1, 5.10), where a link deleted ahead of the walk's place makes it step over one that was there all
# along. /t/churn.conf sets layout: "spread", the kernel's own numbering, or "bucket", every index a
# multiple of 256, all in one bucket, where each change moves the walk; runs, how many; whole, how many
# runs more are traced with strace.
#
# Every link has a name and an address of its own, so that each line of the report names the one link
# it may stand for. Asserted on every run: the report is "Got fd 3" and then one line for each link the
# test made (the stable ones, and churned ones, which existed during the run), none twice. A stable link
# is missing only if every answer of the run stepped over it, which is a race's outcome, so it is
# counted, and held to that on the traced runs: a stable link missing must be one no answer and no reply
# held (the trace shows every record's index; strace slows each read several times, so those runs miss
# more). There the report also has one line for each index of the last answer and each link recovered,
# and the requests keep the command's bounds (check_dump_retries). Printed: runs, those missing a stable
# link, churned links listed, and of the traced runs the requests (dumps and single gets: median and
# most) and the stable links missing.
source /t/lib.sh "$@"
E2E_TMP=$(mktemp -d)
STRACE=(/t/ld-linux-x86-64.so.2 --library-path /t /t/strace)
"${STRACE[@]}" -V >/dev/null || fail "fixture: strace does not run in the guest"
read_dump_bounds /t/dump_bounds.sh
layout='' runs='' whole=''
source /t/churn.conf
[[ $layout == spread || $layout == bucket ]] || fail "fixture: layout '$layout'"
[[ $runs =~ ^[1-9][0-9]*$ && $whole =~ ^[0-9]+$ ]] || fail "fixture: runs '$runs', whole '$whole'"
((FAILURES == 0)) || finish

stable=3000  # d1 to d3000
churned=200  # c1 to c200
# The batches and the lines the links made must give, in one awk (a command substitution per link costs
# a fork, slow under emulation): link i of kind k (0 stable, 1 churned) has the address 02:0k:i's four
# bytes, and in the bucket layout the index 256 i (the churned ones after the stable ones).
awk -v stable="$stable" -v churned="$churned" -v bucket="$([[ $layout == bucket ]] && echo 1 || echo 0)" -v dir="$E2E_TMP" '
  function address(k, i) {
    return sprintf("02:%02x:%02x:%02x:%02x:%02x", k, int(i / 16777216) % 256, int(i / 65536) % 256, int(i / 256) % 256, i % 256)
  }
  function add(name, k, i, n) { return "link add name " name " address " address(k, i) (bucket ? " index " n * 256 : "") " type dummy" }
  BEGIN {
    for (i = 1; i <= stable; i++) {
      print add("d" i, 0, i, i) >(dir "/stable.batch")
      print "Interface: d" i " " address(0, i) >(dir "/made.lines")
    }
    for (i = 1; i <= churned; i++) {
      print add("c" i, 1, i, stable + i) >(dir "/churn.batch")
      print "Interface: c" i " " address(1, i) >(dir "/churned.lines")
    }
    for (i = 1; i <= churned; i++) print "link del dev c" i >(dir "/churn.batch")
  }'
ip -batch "$E2E_TMP/stable.batch" || fail "fixture: cannot make the stable links"
echo "note: $SECONDS s in the guest, links made"

# The lines the report may hold: the still table's (lo and the tunnel modules' own links besides the
# ones made), which must hold every stable link, and one for each churned link.
run quiet "$WIREPEEK"
expect_clean_exit quiet
tail -n +2 "$RUN_OUT" >"$E2E_TMP/stable.lines"
made=$(awk 'FILENAME == ARGV[1] { listed[$0] = 1; next } $0 in listed { n++ } END { print n + 0 }' \
  "$E2E_TMP/stable.lines" "$E2E_TMP/made.lines")
((made == stable)) || fail "fixture: the still table lists $made of the $stable stable links made"
((FAILURES == 0)) || finish
# Each stable link's index, as "INDEX LINE".
ip -o link show >"$E2E_TMP/ip.links"
awk 'FILENAME == ARGV[1] { split($0, w, " "); line[w[2]] = $0; next }
  { split($0, f, ": "); n = f[2]; sub(/@.*/, "", n); if (n in line) print f[1], line[n] }' \
  "$E2E_TMP/stable.lines" "$E2E_TMP/ip.links" >"$E2E_TMP/stable.indexes"
[[ $(wc -l <"$E2E_TMP/stable.indexes") == $(wc -l <"$E2E_TMP/stable.lines") ]] ||
  fail "fixture: ip does not show every link of the still table"

echo "kernel $(uname -r); $stable stable links, $churned more added and deleted in a loop; indexes" \
  "$([[ $layout == spread ]] && echo "the kernel's" || echo "all in one hash bucket"); $runs runs"
start_churn "$E2E_TMP/churn.batch" 1000000 0 c1
echo "note: $SECONDS s in the guest before the runs"

# check_report CASE: what is wrong with a run's report, lines of no link made and lines twice (each a
# failure), and the stable links it misses.
check_report() {
  awk -v case="$1" '
    FILENAME == ARGV[1] { stable[$0] = 1; next }
    FILENAME == ARGV[2] { churned[$0] = 1; next }
    FNR == 1 { next }
    !($0 in stable) && !($0 in churned) { printf "FAIL: %s: a line of no link made: %s\n", case, $0; bad++ }
    seen[$0]++ == 1 { printf "FAIL: %s: listed twice: %s\n", case, $0; bad++ }
    $0 in churned { listed++ }
    END {
      for (l in stable) if (!(l in seen)) { if (missing++ < 3) first = first " " substr(l, 12) }
      if (missing) printf "note: %s: %d stable links missing:%s%s\n", case, missing, first, missing > 3 ? " ..." : ""
      printf "TALLY %d %d %d\n", listed, bad, missing
    }' "$E2E_TMP/stable.lines" "$E2E_TMP/churned.lines" "$RUN_OUT"
}

churned_listed=0 whole_missing=0 whole_runs=0 runs_missing=0 most_missing=0
: >"$E2E_TMP/dumps" && : >"$E2E_TMP/gets"
for ((r = 1; r <= runs + whole; r++)); do
  case=run-$r
  if ((r > runs)); then
    case=whole-$((r - runs))
    run "$case" "${STRACE[@]}" -f --seccomp-bpf -q -ttt -xx -X raw -s 8 -e abbrev=none \
      -e trace=socket,sendto,recvmsg,close -o "$E2E_TMP/$case.strace" -- "$WIREPEEK"
  else
    run "$case" "$WIREPEEK"
  fi
  expect_clean_exit "$case"
  [[ $(head -n 1 "$RUN_OUT") == "Got fd 3" ]] || fail "$case: first line: $(head -n 1 "$RUN_OUT" | cat -A)"
  if ((r > runs)); then
    whole_runs=$((whole_runs + 1))
    check_dump_retries "$case" "$E2E_TMP/$case.strace"
    lines=$(($(wc -l <"$RUN_OUT") - 1))
    ((lines <= DUMP_LISTED)) ||
      fail "$case: $lines interface lines, more than the $DUMP_LISTED indexes of the last answer and those recovered"
    # A stable link missing from the report must be one no answer and no reply held.
    awk -v records=1 -f /t/dump_requests.awk "$E2E_TMP/$case.strace" >"$E2E_TMP/$case.events"
    read -r missing held unheld < <(awk '
      FILENAME == ARGV[1] { if ($1 == "link") held[$3] = 1; next }
      FILENAME == ARGV[2] { listed[$0] = 1; next }
      { line = $0; sub(/^[0-9]+ /, "", line) }
      !(line in listed) { missing++; if ($1 in held) { bad++; if (bad <= 3) print "held, not listed: " line >"/dev/stderr" } }
      (line in listed) && !($1 in held) { unheld++ }
      END { print missing + 0, bad + 0, unheld + 0 }' "$E2E_TMP/$case.events" "$RUN_OUT" "$E2E_TMP/stable.indexes")
    ((held == 0)) || fail "$case: $held stable links missing from the report that an answer or a reply held"
    ((unheld == 0)) || fail "$case: $unheld stable links listed that no answer or reply held, as the trace reads"
    whole_missing=$((whole_missing + missing))
    echo "$DUMP_REQUESTS" >>"$E2E_TMP/dumps" && echo "$DUMP_GETS" >>"$E2E_TMP/gets"
  fi
  while read -r word a b c; do
    if [[ $word == TALLY ]]; then
      FAILURES=$((FAILURES + b))
      if ((r <= runs)); then
        churned_listed=$((churned_listed + a))
        ((c == 0)) || runs_missing=$((runs_missing + 1))
        ((c <= most_missing)) || most_missing=$c
      fi
    else
      echo "$word $a $b $c"
    fi
  done < <(check_report "$case")
  rm -f -- "$E2E_TMP/$case.strace" "$E2E_TMP/$case.events" "$E2E_TMP/$case.out" "$E2E_TMP/$case.err"
done
stop_churn
echo "note: $SECONDS s in the guest"

# spread FILE: "median most" of the numbers in FILE
spread() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[NR] }'; }
read -r dump_median dump_most < <(spread "$E2E_TMP/dumps")
read -r get_median get_most < <(spread "$E2E_TMP/gets")
echo "$runs runs: a stable link missing in $runs_missing (at most $most_missing in one), none twice;" \
  "churned links listed $churned_listed; $whole_runs runs traced whole: dumps median $dump_median" \
  "(most $dump_most), single gets median $get_median (most $get_most), $whole_missing stable links missing," \
  "none of them in any answer"
((churned_listed > 0)) || fail "fixture: no churned link listed, so the table may never have changed under a dump"
finish
