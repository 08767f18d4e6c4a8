#!/usr/bin/env bash
# The manual page must format without a single warning, the way man(1) formats it (groff, UTF-8) and the
# way mandoc reads it: a warning there is a line or a word that some reader's man shows wrong, and a
# style message (a source line over 80 bytes, a sentence not on a line of its own) a page that is
# harder to keep.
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
if ! warnings=$(groff -man -ww -z -Tutf8 -- "$page" 2>&1) || [[ -n $warnings ]]; then
  printf 'FAIL: groff -man -ww warns about %s:\n%s\n' "$page" "$warnings"
  failed=1
fi
if command -v mandoc >/dev/null 2>&1; then
  mandoc -T lint -W style -- "$page" || { echo "FAIL: mandoc -T lint -W style found the messages above"; failed=1; }
else
  echo "note: mandoc is not installed; only groff checked the page"
fi
((failed == 0)) && echo "the page lints clean"
exit "$failed"
