#!/usr/bin/env bash
# A command started with a standard descriptor closed gets that number for the next thing it opens.
# Were the packet or netlink socket to land on descriptor 1, the report lines would be written into the
# socket, so neither may stay there: with standard output closed every write must fail on a descriptor
# that is no socket, "Got fd" must name where the packet socket really is, and both sockets must still be
# closed at the end, also when moving the socket off descriptor 1 fails for want of descriptors.
# Descriptors 0 and 2 are not written to, so a socket there is fine and is reported as it is. Both
# builds: the dynamic one has the loader run first, which opens and closes descriptors of its own.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_strace
enter_netns "$@"
builds_under_test

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21
interfaces=$E2E_TMP/interfaces
expected_from_ip >"$interfaces"

# Each case: a name | the descriptor limit | the shell redirections for the command | the descriptor the
# packet socket must first land on (the closed one: this is what the case is about) | what it writes:
# the whole report after that "Got fd" line, only the "Got fd" line (the netlink socket finds no room
# once the packet socket has moved), or an error line. Which error it is when the socket cannot be moved
# off descriptor 1 is beside the point: no one can read it.
cases=(
  "stdout-closed         | none | >&-      | 1 | report  Got fd 3"
  "stdin-closed          | none | <&-      | 0 | report  Got fd 0"
  "stderr-closed         | none | 2>&-     | 2 | report  Got fd 2"
  "stdin-stdout-closed   | none | <&- >&-  | 0 | report  Got fd 0"
  "stdout-stderr-closed  | none | >&- 2>&- | 1 | report  Got fd 3"
  "stdin-stderr-closed   | none | <&- 2>&- | 0 | report  Got fd 0"
  "all-closed            | none | <&- >&- 2>&- | 0 | report  Got fd 0"
  "stdout-closed-room-1  | 4    | >&-      | 1 | only    Got fd 3"
  "stdout-closed-no-room | 3    | >&-      | 1 | error"
)
for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  for entry in "${cases[@]}"; do
    read_case "$entry" case limit redirections landing what
    case=$label-$case
    read -r what first <<<"$what"
    { [[ -z ${first-} ]] || echo "$first"; [[ $what != report ]] || cat "$interfaces"; } >"$E2E_TMP/$case.want"

    # Redirections first: with the limit in force the shell could not save a descriptor for them.
    setup="exec $redirections; "
    [[ $limit == none ]] || setup+=$(limit_prefix "$limit" "$binary")
    traced "$case" "$BASH" -c "${setup}exec \"\$0\"" "$binary"
    expect_clean_exit "$case"
    check_trace "$case" "$TRACE_LOG" "$E2E_TMP/$case.writes"
    if [[ $what == error ]]; then
      [[ $(wc -l <"$E2E_TMP/$case.writes") -eq 1 && $(cat "$E2E_TMP/$case.writes") == "Error: "* ]] ||
        fail "$case: the writes were not one error line: $(cat -A "$E2E_TMP/$case.writes")"
    else
      same_bytes "$case: the bytes of the writes" "$E2E_TMP/$case.want" "$E2E_TMP/$case.writes" || true
    fi
    # Where standard output is open, the bytes must also have arrived there.
    if [[ " $redirections " != *" >&- "* ]]; then
      same_bytes "$case: standard output" "$E2E_TMP/$case.want" "$RUN_OUT" || true
    fi

    packet_fd=$(printf '%s\n' "${TRACE_EVENTS[@]}" | awk '$1 == "socket" && $2 == "0x11" { print $NF; exit }')
    [[ $packet_fd == "$landing" ]] ||
      fail "$case: fixture: the packet socket first got descriptor ${packet_fd:-none}, not $landing"
  done
done
finish
