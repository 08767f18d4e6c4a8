#!/usr/bin/env bash
# debian.lintian: lintian on the .changes that debian.build made (the source package and the binary
# package), as an ordinary user, with every level shown (--pedantic, --display-experimental, -I): any
# tag that is not overridden fails, whatever its level, and so does an override that no longer
# matches anything. The overrides are shown, each with the reason written above it in debian/. One tag
# is left out: initial-upload-closes-no-bugs, as the first changelog entry closes no ITP until a
# sponsor files one (CONTRIBUTING.md); the package carries no override that would hide it from them.
#   bash lintian.sh WORK
usage="usage: lintian.sh WORK"
work=${1:?$usage}
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_tools lintian setpriv
require_user_nobody
changes=("$work"/build/wirepeek_*.changes)
[[ -f ${changes[0]} ]] || { fail "no .changes in $work/build: debian.build made none"; finish; }

# lintian reads the files as nobody, from a copy that nobody can reach whatever the build tree's modes.
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT
chmod 755 "$E2E_TMP"
(cd -- "$work/build" && cp -- *.changes *.dsc *.orig.tar.gz *.debian.tar.xz *.deb *.buildinfo "$E2E_TMP/")
chmod 644 "$E2E_TMP"/*
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env --chdir="$E2E_TMP" HOME="$E2E_TMP")
lintian=(lintian -I --pedantic --display-experimental --suppress-tags initial-upload-closes-no-bugs)
echo "${lintian[*]} ${changes[0]##*/}:"
status=0
"${as_nobody[@]}" "${lintian[@]}" \
  --fail-on error,warning,info,pedantic,experimental "$E2E_TMP/${changes[0]##*/}" >"$E2E_TMP/lintian.out" 2>&1 ||
  status=$?
sed 's/^/    /' -- "$E2E_TMP/lintian.out"
((status == 0)) || fail "lintian found tags that no override covers (above), or failed (status $status)"
grep -q 'unused-override\|mismatched-override' -- "$E2E_TMP/lintian.out" && fail "an override in debian/ matches nothing (above)"
echo "the overrides, and why:"
"${as_nobody[@]}" "${lintian[@]}" --show-overrides --fail-on none "$E2E_TMP/${changes[0]##*/}" 2>&1 | sed 's/^/    /'
finish
