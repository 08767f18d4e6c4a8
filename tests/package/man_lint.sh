#!/usr/bin/env bash
# The manual page must format without a single warning, the ways man(1) formats it (groff, for UTF-8,
# and for ASCII in the C locale) and the way mandoc reads it: a warning there is a line or a word that
# some reader's man shows wrong, and a style message (a source line over 80 bytes, a sentence not on a
# line of its own) a page that is harder to keep.
#   bash man_lint.sh PAGE
set -euo pipefail
export LC_ALL=C
page=${1:?usage: man_lint.sh PAGE}
if ! command -v groff >/dev/null 2>&1; then
  # CI installs groff; a skip there would hide that it no longer does.
  [[ ${CI-} == true ]] && { echo "FAIL: needs groff, which is not installed"; exit 1; }
  echo "skipped: needs groff, which is not installed"
  exit 77
fi

failed=0
# man formats for UTF-8 in a UTF-8 locale and for ASCII in the C locale (root's on many servers), where a
# character that ASCII lacks and groff knows no fallback for is a warning and nothing on the page.
for device in utf8 ascii; do
  if ! warnings=$(groff -man -ww -z -T"$device" -- "$page" 2>&1) || [[ -n $warnings ]]; then
    printf 'FAIL: groff -man -ww -T%s warns about %s:\n%s\n' "$device" "$page" "$warnings"
    failed=1
  fi
done
if command -v mandoc >/dev/null 2>&1; then
  mandoc -T lint -W style -- "$page" || { echo "FAIL: mandoc -T lint -W style found the messages above"; failed=1; }
else
  echo "note: mandoc is not installed; only groff checked the page"
fi
((failed == 0)) && echo "the page lints clean"
exit "$failed"
