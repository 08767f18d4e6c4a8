#!/usr/bin/env bash
# The names the manual page sets in bold or italic (RestrictAddressFamilies=, EAFNOSUPPORT, unshare(1),
# a path, a flag) come out whole where a reader meets them: in man-db's rendering at 80 columns, each
# is found as often as in the page laid out so wide that no line breaks. A name hyphenated or broken
# at a line's end is one a search of the page no longer finds there. The names are the bold and
# italic runs of groff's overstrike output, with a "(N)" that follows one.
#   bash man_names.sh PAGE
set -euo pipefail
export LC_ALL=C.UTF-8
page=${1:?usage: man_names.sh PAGE}
need=()
for tool in man groff col perl; do command -v "$tool" >/dev/null 2>&1 || need+=("$tool"); done
if ((${#need[@]} > 0)); then
  # CI installs man-db and groff; a skip there would hide that it no longer does.
  [[ ${CI-} == true ]] && { echo "FAIL: needs ${need[*]}, which is not installed"; exit 1; }
  echo "skipped: needs ${need[*]}, which is not installed"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# The wide layout: one line per paragraph, hyphenation off, bold and italic as overstrike.
groff -man -Tutf8 -P-c -rLL=5000n -rHY=0 -- "$page" >"$tmp/wide" 2>/dev/null
col -b <"$tmp/wide" >"$tmp/wide.txt"
# man-db as a reader's terminal of 80 columns has it, read as text: its layout, without the bold and
# italic, whichever way this groff writes them (man-db 2.13 over groff 1.23 writes SGR escapes, which
# col -b leaves; older ones overstrike). Any ECMA-48 control sequence goes, then any overstrike.
env -u MAN_KEEP_FORMATTING MANWIDTH=80 man -P cat -E UTF-8 -l -- "$page" 2>/dev/null |
  perl -pe 's/\e\[[0-?]*[ -\/]*[@-~]//g; s/\e\][^\a\e]*(?:\a|\e\\)//g; s/\e[@-_]//g' | col -b >"$tmp/80.txt"
if grep -q $'\e' "$tmp/80.txt"; then
  echo "FAIL: man's rendering of $page keeps escapes the test does not know:"
  grep -n $'\e' "$tmp/80.txt" | head -n 3 | cat -v
  exit 1
fi
[[ -s $tmp/80.txt ]] || { echo "FAIL: man -l $page printed nothing"; exit 1; }

perl -CSD -ne '
  while (/((?:(.)\x08\2|_\x08.)+)(\(\d\))?/g) {
    my ($run, $section) = ($1, $3 // "");
    $run =~ s/.\x08//g;
    my @words = split " ", $run;
    $words[-1] .= $section if @words;
    for (@words) { s/^[("]+//; s/[,.;:"]+$//; s/\)$// unless /\(\d\)$/; print "$_\n" if /\w\W*\w/ }
  }' "$tmp/wide" | sort -u >"$tmp/names"
(($(wc -l <"$tmp/names") >= 20)) || { echo "FAIL: only $(wc -l <"$tmp/names") names found in $page"; exit 1; }

failed=0 checked=0
while IFS= read -r name; do
  wide=$({ grep -oF -- "$name" "$tmp/wide.txt" || true; } | wc -l)
  at80=$({ grep -oF -- "$name" "$tmp/80.txt" || true; } | wc -l)
  checked=$((checked + 1))
  if ((at80 < wide)); then
    echo "FAIL: $name is whole $at80 time(s) at 80 columns, of $wide; the lines that end in a part of it:"
    awk -v name="$name" '/(-|‐)$/ { w = $NF; sub(/(-|‐)$/, "", w); sub(/^[("]+/, "", w)
      if (w != "" && index(name, w) == 1) print "    " NR ": " $0 }' "$tmp/80.txt"
    failed=1
  fi
done <"$tmp/names"
((failed == 0)) && echo "all $checked names the page sets in bold or italic are whole at 80 columns"
exit "$failed"
