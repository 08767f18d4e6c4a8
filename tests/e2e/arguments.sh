#!/usr/bin/env bash
# The command takes no arguments and must not start taking any by accident: whatever it is given, even
# what looks like an option, it writes the same report, byte for byte, as with none (and still exits 0
# with nothing on standard error). On the error path too.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21

{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/plain.report"
expect_report_file no-arguments "$E2E_TMP/plain.report" "$WIREPEEK"

mapfile -t many < <(seq 1 2000)
expect_report_file help-foo "$E2E_TMP/plain.report" "$WIREPEEK" --help foo
expect_report_file version "$E2E_TMP/plain.report" "$WIREPEEK" --version
expect_report_file short-options "$E2E_TMP/plain.report" "$WIREPEEK" -h -v -q
expect_report_file empty-and-dash "$E2E_TMP/plain.report" "$WIREPEEK" "" - --
expect_report_file many "$E2E_TMP/plain.report" "$WIREPEEK" "${many[@]}"
# An argv[0] that names something else.
expect_report_file argv0 "$E2E_TMP/plain.report" "$BASH" -c 'exec -a ip "$0" link show' "$WIREPEEK"

if [[ -x $SECCOMP_FAIL ]] && "$SECCOMP_FAIL" getsockname any 1 -- true 2>/dev/null; then
  expect_report refused-help 'Error: operation not permitted\n' "$SECCOMP_FAIL" socket 17 1 -- "$WIREPEEK" --help
else
  partial_skip "no seccomp helper here, so arguments on the error path"
fi
finish
