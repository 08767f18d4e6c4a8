#!/usr/bin/env bash
# wirepeek(8)'s DIAGNOSTICS gives every error the README's Troubleshooting gives, and every case of one
# that Troubleshooting tells apart by a line of /proc/PID/status (`Seccomp: 0`): an operator who reads
# only the page finds each line the program may print, with its causes and remedies.
#   bash troubleshooting.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
src=${1:?usage: troubleshooting.sh SOURCE_DIR}
if ! command -v groff >/dev/null 2>&1; then
  [[ ${CI-} == true ]] && { echo "FAIL: needs groff, which is not installed"; exit 1; }
  echo "skipped: needs groff, which is not installed"
  exit 77
fi
failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# The section as its reader sees it: its entries' tags (at the tag's indent), and its text on one line;
# and Troubleshooting's top-level entries.
section=$(groff -man -Tascii -P-cbou -- "$src/doc/wirepeek.8" 2>/dev/null |
  awk '/^DIAGNOSTICS/ { on = 1; next } /^[A-Z]/ { on = 0 } on')
diagnostics=$(tr -s ' \n' '  ' <<<"$section")
tags=$(sed -nE 's/^ {7}(Error: .*[^ ]) *$/\1/p' <<<"$section")
[[ -n $tags ]] || fail "wirepeek(8) has no DIAGNOSTICS section, or no Error: entry in it"
mapfile -t entries < <(awk '/^## / { on = ($0 == "## Troubleshooting") } on && /^- `/' "$src/README.md")
((${#entries[@]} >= 3)) || fail "only ${#entries[@]} entries in the README's Troubleshooting"

errors=0
for entry in "${entries[@]}"; do
  # The entry's tag: the line in backquotes and what qualifies it before the colon ("... in a sandbox").
  # shellcheck disable=SC2016 # the backquotes are Markdown's
  line=$(sed -E 's/^- `([^`]*)`([^:]*):.*/\1\2/' <<<"$entry")
  [[ $line == Error:\ * ]] || continue
  errors=$((errors + 1))
  # An entry of the page's own, tagged alike; errno N is the page's entry for any other error.
  want=$line
  [[ $line != "Error: errno N" ]] || want="Error: text"
  grep -qxF -- "$want" <<<"$tags" || fail "the README's '$line' has no entry of its own in wirepeek(8)'s DIAGNOSTICS"
done
# shellcheck disable=SC2016
while read -r field; do
  [[ -z $field ]] || [[ $diagnostics == *"$field"* ]] ||
    fail "the README's Troubleshooting tells a case by '$field', which wirepeek(8)'s DIAGNOSTICS does not"
done < <(awk '/^## / { on = ($0 == "## Troubleshooting") } on' "$src/README.md" |
  grep -oE '`Seccomp: [0-9]+`' | tr -d '`' | sort -u)
((errors > 0)) || fail "no error line in the README's Troubleshooting"
((failed == 0)) && echo "the README's $errors error lines and their cases are all in wirepeek(8)'s DIAGNOSTICS"
exit "$failed"
