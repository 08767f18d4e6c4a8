#!/usr/bin/env bash
# packaging/architectures, the one table of the release architectures, and what is written from it by
# hand: each row well formed (ten columns, Debian's name once, the triplet dpkg-architecture gives it, a
# release of Debian 12, 13 or 14, the kernel as SUITE/PACKAGE), and the packager's page's table of the
# release set's files, row for row in the table's order, its machine's Debian and uname -m names, its Debian releases, its files for
# VERSION (an RPM where the row names one) and its image's platform. (The ports lane, the release set,
# the image's platforms and the fleet playbook's map read the table itself.)
#   bash architectures.sh SOURCE_DIR VERSION
usage="usage: architectures.sh SOURCE_DIR VERSION"
src=${1:?$usage}
version=${2:?$usage}
set -- /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
require_tools awk dpkg-architecture
table=$src/packaging/architectures
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

declare -A seen=()
order=()
while read -r -a row; do
  deb=${row[0]}
  ((${#row[@]} == 10)) || { fail "$deb: ${#row[@]} columns, not 10"; continue; }
  [[ -z ${seen[$deb]-} ]] || fail "$deb: two rows"
  seen[$deb]=1
  order+=("$deb")
  triplet=$(dpkg-architecture -a "$deb" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  [[ $triplet == "${row[1]}" ]] || fail "$deb: the triplet ${row[1]}, where dpkg-architecture gives ${triplet:-none}"
  [[ ${row[7]} =~ ^(12|13|14)(,(12|13|14))*$ ]] || fail "$deb: Debian releases \"${row[7]}\" are not of 12, 13, 14"
  [[ ${row[9]} == - || ${row[9]} =~ ^[a-z]+/[a-z0-9.+-]+$ ]] || fail "$deb: the kernel \"${row[9]}\" is not SUITE/PACKAGE"
  [[ ${row[5]} == linux/* ]] || fail "$deb: the image platform \"${row[5]}\" is not linux's"
done < <(grep -Ev '^(#|$)' -- "$table")
((${#seen[@]} > 0)) || fail "no rows in $table"

# The page's table as the rows give it, and as it is.
awk -v v="$version" '!/^#/ && NF {
    rpm = $5 == "-" ? "" : "`wirepeek-" v "-1." $5 ".rpm`"; m = $7; gsub(",", ", ", m); r = $8; gsub(",", ", ", r)
    line = sprintf("| %s | %s | %s | `wirepeek_%s-1_%s.deb` | %s | `wirepeek-%s-linux-%s.tar.gz` | %s |", $1, m, r, v, $1, rpm, v, $1, $6)
    gsub(/\|  \|/, "| |", line); print line }' "$table" >"$E2E_TMP/want"
awk '/^\| machine \| `uname -m` \|/ { on = 1; getline; next } on && /^\|/ { print; next } on { exit }' \
  "$src/doc/packaging.md" >"$E2E_TMP/page"
[[ -s $E2E_TMP/page ]] || fail "doc/packaging.md has no table headed | machine | \`uname -m\` |"
same_bytes "doc/packaging.md's table of files (against packaging/architectures)" "$E2E_TMP/want" "$E2E_TMP/page" ||
  true
echo "packaging/architectures: ${#order[@]} rows: ${order[*]}"
finish
