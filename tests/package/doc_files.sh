#!/usr/bin/env bash
# The files the user's pages name are real: every release file that the manual page or the README names
# is one of the release set's, and every path under /usr that names wirepeek is one that the install
# puts there (installed here into a scratch directory, with the prefix /usr).
#   bash doc_files.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
export LC_ALL=C
usage="usage: doc_files.sh CMAKE BUILD_DIR SOURCE_DIR VERSION"
cmake=${1:?$usage}
build=${2:?$usage}
src=${3:?$usage}
version=${4:?$usage}
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# The manual page as its reader sees the words: roff's minus signs, fonts and quotes undone.
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e "s/\\\\(aq/'/g" -- "$src/doc/wirepeek.8" >"$tmp/wirepeek.8"
cp -- "$src/README.md" "$tmp/README.md"
release_set_names "$version" >"$tmp/set"
DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >/dev/null

for page in wirepeek.8 README.md; do
  names=$(grep -oE 'wirepeek[-_][A-Za-z0-9._+-]*\.(deb|rpm|tar\.gz|tar)\b|SHA256SUMS' -- "$tmp/$page" | sort -u)
  [[ -n $names ]] || fail "$page names no file of the release set"
  while read -r name; do
    [[ -z $name ]] || grep -qxF -- "$name" "$tmp/set" || fail "$page names $name, which the release set lacks"
  done <<<"$names"
  while read -r path; do
    [[ -z $path ]] || [[ -e $tmp/root$path ]] || fail "$page names $path, which the install does not make"
  done < <(grep -oE '/usr/(bin|share)/[A-Za-z0-9._/-]*wirepeek[A-Za-z0-9._/-]*' -- "$tmp/$page" | sort -u)
  ((failed)) || printf '%s: %s\n' "$page" "$(tr '\n' ' ' <<<"$names")"
done
((failed == 0)) && echo "every file the pages name is the release set's or the install's"
exit "$failed"
