#!/usr/bin/env bash
# packaging/architectures, the one table of the release architectures, and what is written from it by
# hand: each row well formed (the columns its header names, read by name; Debian's name once, the
# triplet dpkg-architecture gives it, a release of Debian 12, 13 or 14, the kernel as SUITE/PACKAGE),
# and the packager's page's table of the release set's files, row for row in the table's order, its
# machine's Debian and uname -m names, its Debian releases, its files for
# VERSION (an RPM where the row names one) and its image's platform. (The ports lane, the release set,
# the image's platforms and the fleet playbook's map read the table itself.)
#   bash architectures.sh SOURCE_DIR VERSION
usage="usage: architectures.sh SOURCE_DIR VERSION"
src=${1:?$usage}
version=${2:?$usage}
set -- /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
require_tools awk dpkg-architecture
source "$src/tests/lib/architectures.sh"
rows=$(architecture_rows deb triplet rpm oci uname_m debian_releases kernel) ||
  { fail "cannot read packaging/architectures (above)"; finish; }
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

declare -A seen=()
order=()
while read -r deb triplet rpm oci uname_m releases kernel; do
  [[ -z ${seen[$deb]-} ]] || fail "$deb: two rows"
  seen[$deb]=1
  order+=("$deb")
  dpkg_says=$(dpkg-architecture -a "$deb" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  [[ $dpkg_says == "$triplet" ]] || fail "$deb: the triplet $triplet, where dpkg-architecture gives ${dpkg_says:-none}"
  [[ $releases =~ ^(12|13|14)(,(12|13|14))*$ ]] || fail "$deb: Debian releases \"$releases\" are not of 12, 13, 14"
  [[ $kernel == - || $kernel =~ ^[a-z]+/[a-z0-9.+-]+$ ]] || fail "$deb: the kernel \"$kernel\" is not SUITE/PACKAGE"
  [[ $oci == linux/* ]] || fail "$deb: the image platform \"$oci\" is not linux's"
done <<<"$rows"

# The page's table as the rows give it, and as it is.
# The columns as read above: deb triplet rpm oci uname_m debian_releases kernel.
awk -v v="$version" '{
    rpm = $3 == "-" ? "" : "`wirepeek-" v "-1." $3 ".rpm`"; m = $5; gsub(",", ", ", m); r = $6; gsub(",", ", ", r)
    line = sprintf("| %s | %s | %s | `wirepeek_%s-1_%s.deb` | %s | `wirepeek-%s-linux-%s.tar.gz` | %s |", $1, m, r, v, $1, rpm, v, $1, $4)
    gsub(/\|  \|/, "| |", line); print line }' <<<"$rows" >"$E2E_TMP/want"
awk '/^\| machine \| `uname -m` \|/ { on = 1; getline; next } on && /^\|/ { print; next } on { exit }' \
  "$src/doc/packaging.md" >"$E2E_TMP/page"
[[ -s $E2E_TMP/page ]] || fail "doc/packaging.md has no table headed | machine | \`uname -m\` |"
same_bytes "doc/packaging.md's table of files (against packaging/architectures)" "$E2E_TMP/want" "$E2E_TMP/page" ||
  true
echo "packaging/architectures: ${#order[@]} rows: ${order[*]}"
finish
