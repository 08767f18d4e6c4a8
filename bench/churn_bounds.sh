#!/usr/bin/env bash
# What the bounds on asking again are worth on a kernel that walks the link table by hash bucket
# (Debian's 6.1, booted under QEMU by tests/kernels/boot.sh): the command is built with other bounds, and
# each build, an optional earlier build and `ip -o link show` list the links in the same rounds while
# links are added and deleted. Per program it prints how many runs listed a link twice or missed a link
# that existed throughout, and, from strace, the dumps flagged and the requests made.
#
#   bench/churn_bounds.sh [-r ROUNDS] [-s STABLE] [-c CHURNED] [-k SPREAD] [-z PAUSE] [-p KERNEL_PACKAGE]
#                         [-b "REQUESTS:BUDGET_MS ..."] [-x LABEL=STATIC_BINARY]... [-w WORK_DIR] [-q]
#
# Each REQUESTS:BUDGET_MS builds this tree's command with the build's bounds set so
# (-DWIREPEEK_MAX_DUMP_REQUESTS, -DWIREPEEK_DUMP_RETRY_BUDGET_MS; into WORK_DIR, build/churn-bounds by default), labelled rREQUESTS-BUDGET_MS. STABLE links never
# change; CHURNED more are added and deleted in a loop. SPREAD 1 gives the links the kernel's own
# indexes, as on a host; 0 puts them all in one hash bucket, as kernels.churn does, which makes every
# change move the walk. PAUSE seconds pass between one round of adds and deletes and the next (0: none),
# so that some dumps find the table still. -q traces only the requests (strace's sendto), so that the
# command runs at nearly its own speed; the columns that need the answers are then "-". KERNEL_PACKAGE
# may name another release's, as boot.sh takes it (bullseye/linux-image-cloud-amd64).
# Defaults: ROUNDS 30, STABLE 3000, CHURNED 200, SPREAD 1, PAUSE 0, linux-image-cloud-amd64,
# BOUNDS "1:500 3:500 5:500 8:500 5:100 20:2000".
set -euo pipefail
export LC_ALL=C
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
rounds=30 stable=3000 churned=200 spread=1 pause=0 package=linux-image-cloud-amd64
bounds="1:500 3:500 5:500 8:500 5:100 20:2000"
work=$root/build/churn-bounds
extra=()
trace=whole
while getopts r:s:c:k:z:p:b:x:w:q opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    s) stable=$OPTARG ;;
    c) churned=$OPTARG ;;
    k) spread=$OPTARG ;;
    z) pause=$OPTARG ;;
    p) package=$OPTARG ;;
    b) bounds=$OPTARG ;;
    x) extra+=("$OPTARG") ;;
    w) work=$OPTARG ;;
    q) trace=requests ;;
    *) exit 2 ;;
  esac
done

guest=$(mktemp -d)
trap 'rm -rf -- "$guest"' EXIT
mkdir -p "$work"
for bound in $bounds; do
  requests=${bound%%:*} ms=${bound#*:}
  label=r$requests-$ms
  build=$work/$label
  rm -rf -- "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIREPEEK_TESTS=OFF \
    -DWIREPEEK_MAX_DUMP_REQUESTS="$requests" -DWIREPEEK_DUMP_RETRY_BUDGET_MS="$ms" >/dev/null
  cmake --build "$build" --target wirepeek >/dev/null
  cp -- "$build/cmd/wirepeek/wirepeek" "$guest/wp-$label"
done
for e in "${extra[@]}"; do cp -- "${e#*=}" "$guest/wp-${e%%=*}"; done
printf 'rounds=%q stable=%q churned=%q spread=%q pause=%q trace=%q\n' "$rounds" "$stable" "$churned" "$spread" "$pause" "$trace" \
  >"$guest/churn_bounds.conf"

# The guest runs every build among its files; boot.sh's command slot, which the guest script leaves
# alone, takes the first.
builds=("$guest"/wp-*)
WIREPEEK_KERNEL_TIMEOUT=${WIREPEEK_KERNEL_TIMEOUT:-3000} \
  bash "$root/tests/kernels/with_strace.sh" "$package" "${builds[0]}" \
  "$here/churn_guest.sh" "$guest/churn_bounds.conf" "$root/tests/e2e/dump_requests.awk" "${builds[@]}"
