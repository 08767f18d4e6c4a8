#!/usr/bin/env bash
# The version is the CMake project's; where a file must state it again, it must state the same: the
# README's file names, the manual page's title line, and the three changelogs. CHANGELOG.md, Debian's
# and the RPM's changelog must have the same releases in the same order, each with the same date,
# the newest the project's version (the packages' release 1), and the Debian and RPM entries of a
# release the same text (Debian's bug closures, "(Closes: #N)", aside: an ITP is Debian's alone).
#   bash versions.sh SOURCE_DIR VERSION
set -euo pipefail
export LC_ALL=C
usage="usage: versions.sh SOURCE_DIR VERSION"
src=${1:?$usage}
version=${2:?$usage}
failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# File names in the README: wirepeek_0.1.0-1_amd64.deb, wirepeek-0.1.0-1.x86_64.rpm, wirepeek-0.1.0.tar.gz...
while read -r name; do
  [[ $name =~ ^wirepeek[-_]([0-9]+\.[0-9]+\.[0-9]+) && ${BASH_REMATCH[1]} == "$version" ]] ||
    fail "README.md names $name, not of version $version"
done < <(grep -oE 'wirepeek[-_][0-9]+\.[0-9]+\.[0-9]+[^ `)]*' -- "$src/README.md" | sort -u)
grep -q "^\.TH .*\"wirepeek $version\"" -- "$src/doc/wirepeek.8" || fail "doc/wirepeek.8's .TH line does not say wirepeek $version"

# Each changelog as "VERSION DATE" lines, newest first, DATE as YYYY-MM-DD; the packages' entries as
# "VERSION TEXT", their text on one line.
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
awk '/^## [0-9]/ { gsub(/[()]/, "", $3); print $2, $3 }' "$src/CHANGELOG.md" >"$tmp/md"
awk '/^wirepeek \(/ { v = $2; gsub(/[()]/, "", v) }
  /^ -- / { sub(/^.*>  /, ""); cmd = "date -u -d \"" $0 "\" +%F"; cmd | getline d; close(cmd); print v, d }' \
  "$src/debian/changelog" >"$tmp/deb"
awk '/^\* / { cmd = "date -u -d \"" $3 " " $4 " " $5 "\" +%F"; cmd | getline d; close(cmd); print $NF, d }' \
  "$src/packaging/rpm/changelog" >"$tmp/rpm"
awk '/^wirepeek \(/ { if (t) print v, t; v = $2; gsub(/[()]/, "", v); t = ""; next }
  /^  / { sub(/^ +\*? */, ""); gsub(/ *\(Closes: #[0-9]+(, *#[0-9]+)*\)/, ""); t = t (t ? " " : "") $0 }
  END { if (t) print v, t }' "$src/debian/changelog" >"$tmp/deb-text"
awk '/^\* / { if (t) print v, t; v = $NF; t = ""; next }
  /^[- ] / { sub(/^[- ] +/, ""); t = t (t ? " " : "") $0 } END { if (t) print v, t }' \
  "$src/packaging/rpm/changelog" >"$tmp/rpm-text"

read -r newest _ <"$tmp/md" || true
[[ $newest == "$version" ]] || fail "CHANGELOG.md's newest release is ${newest:-none}, not $version"
for kind in deb rpm; do
  read -r newest _ <"$tmp/$kind" || true
  [[ $newest == "$version-1" ]] || fail "the $kind changelog's newest entry is ${newest:-none}, not $version-1"
  if ! diff -u --label CHANGELOG.md --label "$kind changelog" "$tmp/md" <(sed 's/-[0-9]* / /' "$tmp/$kind"); then
    fail "CHANGELOG.md and the $kind changelog differ in their releases or dates (above)"
  fi
done
diff -u --label deb --label rpm "$tmp/deb-text" "$tmp/rpm-text" ||
  fail "the Debian and RPM changelogs say different things of a release (above)"
((failed == 0)) && echo "every file that states the version states $version; the three changelogs agree:" &&
  cat -- "$tmp/md"
exit "$failed"
