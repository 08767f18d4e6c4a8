#!/usr/bin/env bash
# The command of a cross build, run under the emulator (E2E_EMULATOR, qemu-aarch64) against this
# machine's kernel, beside this machine's own build of the same sources, in the same namespace: for a
# thousand links of every kind (a dump of many datagrams), both reports must be the same bytes, and what
# iproute2 shows; with CAP_NET_RAW taken away, both must give the same refusal. qemu translates every
# netlink message and sender address on the way to the program; a dump is only taken from a sender with
# port id 0, so a mangled address would leave the dump waiting (the runs have a time limit). The flag
# NLM_F_DUMP_INTR must come through as well: with a link added and deleted in a loop, the dump-capture
# tool, which makes the command's own dump and counts its requests, must be seen asking again under
# qemu, as it is seen here natively (the fixture).
#   E2E_EMULATOR=qemu E2E_HOST_WIREPEEK=... E2E_CAPTURE_DUMP=... E2E_HOST_CAPTURE_DUMP=... \
#     bash cross_report.sh WIREPEEK
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools setpriv timeout
enter_netns "$@"
for var in E2E_EMULATOR E2E_HOST_WIREPEEK E2E_CAPTURE_DUMP E2E_HOST_CAPTURE_DUMP; do
  [[ -n ${!var-} && -x ${!var} ]] || { fail "$var names no executable file: ${!var-}"; finish; }
done
host_wirepeek=$E2E_HOST_WIREPEEK
emulated_wrapper "$E2E_CAPTURE_DUMP" "$E2E_TMP/emulated/capture_dump"
declare -A capture=([host]=$E2E_HOST_CAPTURE_DUMP [emulated]=$E2E_TMP/emulated/capture_dump)

make_mixed_links 1000
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"
expect_report_file host "$E2E_TMP/want" timeout 20 "$host_wirepeek"
cp -- "$RUN_OUT" "$E2E_TMP/host.report"
expect_report_file emulated "$E2E_TMP/want" timeout 20 "$WIREPEEK"
same_bytes "the emulated report against the host's" "$E2E_TMP/host.report" "$RUN_OUT" || true
echo "both reports: $(wc -l <"$RUN_OUT") lines, $(wc -c <"$RUN_OUT") bytes, $(sha256sum <"$RUN_OUT" | cut -c1-16)"

no_net_raw=(setpriv --bounding-set=-net_raw --inh-caps=-net_raw --ambient-caps=-net_raw)
expect_report host-refused 'Error: operation not permitted\n' "${no_net_raw[@]}" "$host_wirepeek"
expect_report emulated-refused 'Error: operation not permitted\n' "${no_net_raw[@]}" "$WIREPEEK"

# The churn, bounded in count and stopped when the runs are done.
churn='churn+'  # not a name make_mixed_links makes
for ((i = 0; i < 40; i++)); do printf 'link add name %s type ifb\nlink del dev %s\n' "$churn" "$churn"; done \
  >"$E2E_TMP/burst.batch"
start_churn "$E2E_TMP/burst.batch" 2000 0 "$churn"

# asked_again BUILD: runs BUILD's dump-capture tool until one of its dumps is asked for again, at most 300
# times and for 30 seconds; says how many runs that took. (Only some dumps overlap a change.)
asked_again() {
  local build=$1 runs
  SECONDS=0
  for ((runs = 1; runs <= 300 && SECONDS < 30; runs++)); do
    run "capture-$build-$runs" timeout 20 "${capture[$build]}" "$E2E_TMP/$build.dump"
    expect_clean_exit "capture-$build-$runs"
    ((RUN_STATUS == 0)) || return 1
    if grep -Eq '\(([2-9]|[1-9][0-9]+) requests\)' "$RUN_OUT"; then
      echo "$build: asked again in run $runs ($SECONDS s): $(cut -d' ' -f2- "$RUN_OUT")"
      return 0
    fi
  done
  return 1
}
asked_again host || fail "fixture: the churn made no dump that the host's tool asked for again"
asked_again emulated || fail "under emulation no dump was asked for again: NLM_F_DUMP_INTR not passed on, or not acted on"
finish
