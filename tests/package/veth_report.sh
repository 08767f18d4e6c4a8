#!/usr/bin/env bash
# The report of each binary given, as a user of the artefact it came from gets it: run as root in a
# network namespace of its own with a veth pair, it must be the README's sample byte for byte (so all
# of them give the same bytes), and run as nobody there, the refusal. With E2E_EMULATOR set, each runs
# under that emulator (qemu-aarch64 for the arm64 artefacts).
#   bash veth_report.sh LABEL BINARY [LABEL BINARY...]
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" "${2:?usage: veth_report.sh LABEL BINARY [LABEL BINARY...]}"
require_root
require_user_nobody
require_tools setpriv
enter_netns "$@"
chmod 755 "$E2E_TMP"  # nobody runs the emulator's wrappers from here

ip link add veth0 address 52:54:00:ab:cd:ef type veth peer name eth0 address 52:54:00:12:34:56
root_want='Got fd 3\nInterface: lo \nInterface: eth0 52:54:00:12:34:56\nInterface: veth0 52:54:00:ab:cd:ef\n'
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i += 2)); do
  label=${args[i]} binary=${args[i + 1]}
  command=$binary
  if [[ -n $E2E_EMULATOR ]]; then
    # The emulator opens the binary as the user it runs as, so nobody's run needs a copy nobody can
    # reach: a tree in root's home is closed to it.
    install -D -m 755 -- "$binary" "$E2E_TMP/$label/target"
    command=$E2E_TMP/$label/wirepeek
    emulated_wrapper "$E2E_TMP/$label/target" "$command"
  fi
  expect_report "$label" "$root_want" "$command"
  echo "$label, as root:"
  sed 's/^/    /' -- "$RUN_OUT"
  expect_report "$label-nobody" 'Error: operation not permitted\n' \
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$command"
  echo "$label, as nobody:"
  sed 's/^/    /' -- "$RUN_OUT"
done
finish
