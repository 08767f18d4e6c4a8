#!/usr/bin/env bash
# Run in a guest by churn_bounds.sh: every /t/wp-LABEL build and `ip -o link show` list the links in the
# same rounds (in a new order every round) while links are added and deleted; the builds run under
# strace, as in kernels.churn. Prints one line per program.
source /t/lib.sh "$@"
source /t/churn_bounds.conf
E2E_TMP=$(mktemp -d)
STRACE=(/t/ld-linux-x86-64.so.2 --library-path /t /t/strace)
mapfile -t programs < <(cd /t && ls wp-*)
programs+=(ip)

# Links whose index the kernel picks spread over its 256 hash buckets; multiples of 256 all share one.
# (No command substitution per link: each is a fork, slow under emulation.)
for ((i = 1; i <= stable; i++)); do
  ((spread)) && echo "link add name d$i type dummy" || echo "link add name d$i index $((i * 256)) type dummy"
done >"$E2E_TMP/stable.batch"
ip -batch "$E2E_TMP/stable.batch" || fail "cannot make the stable links"
for ((i = 1; i <= churned; i++)); do
  ((spread)) && echo "link add name c$i type dummy" || echo "link add name c$i index $(((stable + i) * 256)) type dummy"
done >"$E2E_TMP/churn.batch"
for ((i = 1; i <= churned; i++)); do echo "link del dev c$i"; done >>"$E2E_TMP/churn.batch"
echo "kernel $(uname -r); $stable stable links, $churned more added and deleted in a loop;" \
  "indexes $( ((spread)) && echo "the kernel's" || echo "all in one bucket"); pause $pause s; $rounds rounds"
# Every name a report may hold: the still table's, and the churned links'.
ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' >"$E2E_TMP/known.names"
for ((i = 1; i <= churned; i++)); do echo "c$i"; done >>"$E2E_TMP/known.names"
start_churn "$E2E_TMP/churn.batch" 1000000 "$pause"
sleep 1

n=${#programs[@]}
for ((r = 0; r < rounds; r++)); do
  # A new order every round, so that no program keeps the same place in the churn's cycle.
  order=("${programs[@]}")
  for ((k = n - 1; k > 0; k--)); do
    j=$((RANDOM % (k + 1)))
    t=${order[k]} order[k]=${order[j]} order[j]=$t
  done
  for p in "${order[@]}"; do
    if [[ $p == ip ]]; then
      ip -o link show 2>/dev/null | awk -F': ' '{ print $2 }' >"$E2E_TMP/$p-$r.names"
    else
      if [[ ${trace-whole} == requests ]]; then
        "${STRACE[@]}" -f --seccomp-bpf -q -ttt -X raw -e trace=sendto -o "$E2E_TMP/$p-$r.strace" -- "/t/$p" \
          >"$E2E_TMP/$p-$r.out" 2>&1 || true
      else
        "${STRACE[@]}" -f --seccomp-bpf -q -ttt -xx -X raw -s 8 -e abbrev=none \
          -e trace=socket,sendto,recvmsg,close -o "$E2E_TMP/$p-$r.strace" -- "/t/$p" >"$E2E_TMP/$p-$r.out" 2>&1 || true
      fi
      tail -n +2 "$E2E_TMP/$p-$r.out" | cut -d' ' -f2 >"$E2E_TMP/$p-$r.names"
    fi
  done
done
stop_churn

# spread: "median most" of the numbers on standard input
spread() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] + 0, v[NR] + 0 }'; }
printf '%-12s %5s %7s %8s %9s %6s %8s %9s %9s %10s %9s %9s\n' program runs twice missing most_miss never flagged \
  requests last_flag first_rep dumps gets
for p in "${programs[@]}"; do
  runs=0 twice=0 missing=0 most=0 never=0 flagged=0 requests=0 last_flagged=0 first_repeats=0
  : >"$E2E_TMP/dumps" && : >"$E2E_TMP/gets"
  for ((r = 0; r < rounds; r++)); do
    runs=$((runs + 1))
    read -r t m < <(stable_tally "$E2E_TMP/$p-$r.names" "$stable")
    ((t == 0)) || twice=$((twice + 1))
    ((m == 0)) || missing=$((missing + 1))
    ((m <= most)) || most=$m
    awk 'FILENAME == ARGV[1] { known[$0] = 1; next } { sub(/@.*/, "") } !($0 in known) { strange = 1 } END { exit !strange }' \
      "$E2E_TMP/known.names" "$E2E_TMP/$p-$r.names" && never=$((never + 1))
    [[ $p == ip ]] && continue
    dumps=0 gets=0 last=0
    while read -r kind a b c d e; do
      case $kind in
        request) requests=$((requests + 1)) dumps=$((dumps + 1)) ;;
        get) gets=$((gets + 1)) ;;
        dump)
          last=$b flagged=$((flagged + b))
          ((dumps > 1 || e == 0)) || first_repeats=$((first_repeats + 1))
          ;;
      esac
    done < <(awk -f /t/dump_requests.awk "$E2E_TMP/$p-$r.strace")
    echo "$dumps" >>"$E2E_TMP/dumps" && echo "$gets" >>"$E2E_TMP/gets"
    last_flagged=$((last_flagged + last))
  done
  if [[ $p == ip ]]; then
    printf '%-12s %5d %7d %8d %9d %6d %8s %9s %9s %10s %9s %9s\n' "$p" "$runs" "$twice" "$missing" "$most" "$never" - "$runs" - - - -
  else
    [[ ${trace-whole} == requests ]] && flagged=- last_flagged=- first_repeats=-
    printf '%-12s %5d %7d %8d %9d %6d %8s %9d %9s %10s %9s %9s\n' "$p" "$runs" "$twice" "$missing" "$most" "$never" \
      "$flagged" "$requests" "$last_flagged" "$first_repeats" "$(spread <"$E2E_TMP/dumps" | tr ' ' /)" \
      "$(spread <"$E2E_TMP/gets" | tr ' ' /)"
  fi
done
echo "twice, missing: runs that listed a stable link twice, that missed one; most_miss: most missed in one run;"
echo "never: runs that listed a name no link had (neither the still table's nor a churned one's);"
echo "flagged: dumps flagged; requests: dumps in all; last_flag: runs that listed a flagged answer;"
echo "first_rep: runs whose first answer sent a link twice; dumps, gets: per run, median/most (gets: requests for"
echo "one link); '-': not seen where only the requests are traced"
finish
