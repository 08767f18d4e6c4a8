#!/usr/bin/env bash
# Standard output that cannot take the report: a pipe whose reader has gone and a full device. The lines
# are lost, but the command must neither die of SIGPIPE (status 141) nor complain on standard error, and
# must exit 0, on the report path as on the error path. SIGPIPE is reset to its default first, since
# whatever started the test may have left it ignored, which would hide the fault.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
enter_netns "$@"
env --default-signal=PIPE true 2>/dev/null || skip "env cannot reset signal dispositions (--default-signal)"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21

# A pipe with no reader, without a race: open the fifo for reading and writing (which does not block),
# open it again for writing only, then close the first descriptor.
mkfifo "$E2E_TMP/fifo"
exec {both}<>"$E2E_TMP/fifo" {broken}>"$E2E_TMP/fifo" {both}>&-

# check CASE STDOUT_FD CMD...
check() {
  local case=$1 fd=$2
  shift 2
  RUN_ERR=$E2E_TMP/$case.err
  RUN_STATUS=0
  env --default-signal=PIPE "$@" </dev/null 1>&"$fd" 2>"$RUN_ERR" || RUN_STATUS=$?
  expect_clean_exit "$case"
}

# The fixture itself: a writer that keeps SIGPIPE's default dies of it on this pipe.
RUN_STATUS=0
env --default-signal=PIPE /bin/echo x 1>&"$broken" 2>/dev/null || RUN_STATUS=$?
((RUN_STATUS == 141)) || fail "fixture: /bin/echo into the broken pipe ended with $RUN_STATUS, not 141"

exec {full}>/dev/full
refuse=("$SECCOMP_FAIL" socket 17 1 --)
check report-to-broken-pipe "$broken" "$WIREPEEK"
check report-to-dev-full "$full" "$WIREPEEK"
if [[ -x $SECCOMP_FAIL ]] && "$SECCOMP_FAIL" getsockname any 1 -- true 2>/dev/null; then
  check error-to-broken-pipe "$broken" "${refuse[@]}" "$WIREPEEK"
  check error-to-dev-full "$full" "${refuse[@]}" "$WIREPEEK"
else
  partial_skip "no seccomp helper here, so the error line into an unwritable output"
fi
finish
