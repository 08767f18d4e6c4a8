#!/usr/bin/env bash
# format.sh GIT CLANG_FORMAT: every C++ file that git tracks must be formatted as .clang-format says.
# Run from the source tree.
set -euo pipefail
git=${1:?usage: format.sh GIT CLANG_FORMAT}
clang_format=${2:?}

if ! "$git" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # CI always runs in a clone; a skip there would hide a check that stopped looking.
  [[ ${CI-} == true ]] && { echo "FAIL: the source tree is not a git checkout"; exit 1; }
  echo "skipped: the source tree is not a git checkout, so there is no list of its files"
  exit 77
fi
mapfile -t files < <("$git" ls-files -- '*.cpp' '*.h')
((${#files[@]} > 0)) || { echo "FAIL: git lists no C++ files"; exit 1; }
"$clang_format" --dry-run -Werror -- "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
