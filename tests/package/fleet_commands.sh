#!/usr/bin/env bash
# Each Ansible command that the README and the playbook's header give names an inventory (-i): without
# one, Ansible parses none, matches no host but the implicit localhost, which `all` leaves out, and
# exits 0 having asked nobody.
#   bash fleet_commands.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
src=${1:?usage: fleet_commands.sh SOURCE_DIR}
failed=0 n=0
# The commands: the README's code spans and the header's comment lines that start with one.
while IFS=: read -r file command; do
  n=$((n + 1))
  if [[ $command =~ (^|[[:space:]])(-i|--inventory)[[:space:]=][^[:space:]] ]]; then
    printf '%s: %s\n' "$file" "$command"
  else
    printf 'FAIL: %s gives an Ansible command without an inventory: %s\n' "$file" "$command"
    failed=1
  fi
done < <(
  # shellcheck disable=SC2016 # the backquotes are Markdown's
  grep -oE '`ansible(-playbook)? [^`]*`' -- "$src/README.md" | tr -d '`' | sed 's/^/README.md:/'
  sed -nE 's/^#[[:space:]]+(ansible(-playbook)? .*)/packaging\/ansible\/fleet.yml.in:\1/p' -- "$src/packaging/ansible/fleet.yml.in"
)
((n >= 3)) || { echo "FAIL: only $n Ansible commands found in the README and the playbook's header"; failed=1; }
((failed == 0)) && echo "each of the $n Ansible commands names its inventory"
exit "$failed"
