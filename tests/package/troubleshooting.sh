#!/usr/bin/env bash
# wirepeek(8)'s DIAGNOSTICS gives every error the README's Troubleshooting gives, and every case of one
# that Troubleshooting tells apart by a line of /proc/PID/status (`Seccomp: 0`): an operator who reads
# only the page finds each line the program may print, with its causes and remedies.
#   bash troubleshooting.sh SOURCE_DIR
src=${1:?usage: troubleshooting.sh SOURCE_DIR}
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
page=$src/doc/wirepeek.8

# The section as its reader reads it, found in the page's source (so no renderer's indent decides what
# a tag is): the tag of each of its entries (the line after each .TP, its subsections' too), each read
# alone, and all its text on one line; then Troubleshooting's top-level entries.
diagnostics_source() {
  awk '/^\.TH/ { print } /^\.SH/ { on = ($0 ~ /^\.SH +"?DIAGNOSTICS"?$/) } on' "$page"
}
tags=$(diagnostics_source | awk '
  /^\.\\"/ { next } tp { print ".PP"; print "\\&@@tag@@"; print; tp = 0; next }
  /^\.TP/ { tp = 1; next } /^\.TH/' | render_page - | sed -n 's/^ *@@tag@@ //p')
diagnostics=$(diagnostics_source | render_page - | tr -s ' \n' '  ')
[[ $tags == *'Error: '* ]] || fail "wirepeek(8) has no DIAGNOSTICS section, or no Error: entry in it"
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
echo "the README's $errors error lines; wirepeek(8)'s DIAGNOSTICS tags:"
sed 's/^/    /' <<<"$tags"
finish
