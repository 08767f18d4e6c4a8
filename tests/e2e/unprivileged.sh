#!/usr/bin/env bash
# Without CAP_NET_RAW the kernel refuses the packet socket; the command must say so in exactly one line
# and still exit 0, whether the capability is missing because the user is not root or because root has
# had it taken away. The last case gives a plain user just that capability and expects the full report:
# it is the capability the kernel checks, not the user id, and the command must not second-guess it.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools setpriv
require_user_nobody
enter_netns "$@"

# nobody may not be able to reach the build tree; it runs a copy from a directory anyone can read.
bin_dir=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP" "$bin_dir"' EXIT
chmod 755 "$bin_dir"
cp -- "$WIREPEEK" "$bin_dir/wirepeek"
chmod 755 "$bin_dir/wirepeek"
copy=$bin_dir/wirepeek
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${as_nobody[@]}" --inh-caps=-all test -x "$copy" || skip "user nobody cannot run a binary under $bin_dir"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21

refused='Error: operation not permitted\n'
expect_report nobody "$refused" "${as_nobody[@]}" --inh-caps=-all "$copy"
expect_report root-without-net-raw "$refused" \
  setpriv --bounding-set=-net_raw --inh-caps=-net_raw "$copy"
if command -v capsh >/dev/null; then
  # capsh hands the words after -- to bash.
  expect_report capsh-drop-net-raw "$refused" capsh --drop=cap_net_raw -- -c 'exec "$0"' "$copy"
else
  echo "note: capsh is not installed; dropping the capability with it is not covered"
fi

# The full report, for the plain user holding CAP_NET_RAW as an ambient capability.
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"
expect_report_file nobody-with-net-raw "$E2E_TMP/want" \
  "${as_nobody[@]}" --inh-caps=-all,+net_raw --ambient-caps=+net_raw "$copy"
finish
