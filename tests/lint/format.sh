#!/usr/bin/env bash
# format.sh GIT CLANG_FORMAT: every C++ file that git tracks must be formatted as .clang-format says.
# Run from the source tree.
set -euo pipefail
git=${1:?usage: format.sh GIT CLANG_FORMAT}
clang_format=${2:?}

"$git" rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "skipped: the source tree is not a git checkout, so there is no list of its files"
  exit 77
}
mapfile -t files < <("$git" ls-files -- '*.cpp' '*.h')
((${#files[@]} > 0)) || { echo "FAIL: git lists no C++ files"; exit 1; }
"$clang_format" --dry-run -Werror -- "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
