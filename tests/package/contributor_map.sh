#!/usr/bin/env bash
# CONTRIBUTING.md's map ("Where to change what") points at the tree as it is: every path a row names
# exists (a bare file name in the directory of the path before it in the same cell, as the table
# writes `tests/e2e/churn.sh`, `many_links.sh`); every function or macro name in its code cell is in
# one of that cell's files; every GoogleTest suite (`AddressRules.*`) in its tests cell is one that
# tests/*.cpp define. ctest names (`doc.man_lint`, `dist.*`) are the lanes' and are not looked up here.
#   bash contributor_map.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
src=${1:?usage: contributor_map.sh SOURCE_DIR}
failed=0 rows=0 checked=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# cell_tokens CELL: the cell's code spans, one a line.
# shellcheck disable=SC2016 # the backquotes are Markdown's
cell_tokens() { grep -oE '`[^`]+`' <<<"$1" | tr -d '`' || true; }

while IFS= read -r row; do
  # shellcheck disable=SC2034 # code and tests are read as ${!cell}
  IFS='|' read -r _ what code tests _ <<<"$row"
  what=${what# } what=${what% }
  [[ $what == behaviour || $what == *---* ]] && continue
  rows=$((rows + 1))
  for cell in code tests; do
    files=() dir=''
    while IFS= read -r token; do
      [[ -n $token ]] || continue
      if [[ $token == */* || $token =~ \.(sh|cpp|h|cmake|txt|yaml|md)$ ]]; then
        path=$token
        [[ $token == */* ]] || path=$dir/$token
        checked=$((checked + 1))
        if [[ -e $src/$path ]]; then
          files+=("$src/$path")
          [[ $token != */* ]] || dir=$(dirname -- "$path")
          [[ ! -d $src/$path ]] || dir=${path%/}
        else
          fail "row '$what': $token ($path) is not in the tree"
        fi
      elif [[ $cell == tests && $token =~ ^([A-Z][A-Za-z0-9]+)\.\*$ ]]; then
        checked=$((checked + 1))
        grep -qE "^TEST(_F)?\(${BASH_REMATCH[1]}," -- "$src"/tests/*.cpp ||
          fail "row '$what': no GoogleTest suite ${BASH_REMATCH[1]} in tests/*.cpp"
      elif [[ $cell == code && $token =~ ^([a-z]+[A-Z][A-Za-z0-9]*|[A-Z][A-Z0-9]*_[A-Z0-9_]+)$ ]]; then
        checked=$((checked + 1))
        if ((${#files[@]} == 0)) || ! grep -qw -- "$token" "${files[@]}"; then
          fail "row '$what': $token is in none of its files (${files[*]#"$src/"})"
        fi
      fi
    done < <(cell_tokens "${!cell}")
  done
done < <(awk '/^## / { on = ($0 == "## Where to change what") } on && /^\|/' "$src/CONTRIBUTING.md")

((rows >= 10)) || fail "only $rows rows in CONTRIBUTING.md's map"
((failed == 0)) && echo "the map's $rows rows name $checked paths, names and suites, all in the tree"
exit "$failed"
