#!/usr/bin/env bash
# debian.lintian.SUITE: SUITE's own lintian, in a root of that suite, on what an upload of SUITE would
# hold: the source package that debian.build made and the binary package that debian.sbuild.SUITE built
# (its .changes and .buildinfo), read as nobody, with every level shown (--pedantic,
# --display-experimental, -I). Each TAG given must be reported (the suite's row says why it is known)
# and no other tag may be, whatever its level; so an override that matches nothing fails too, unless
# the row names it (unused-override:TAG). The overrides are shown, each with the reason written above
# it in debian/, and so are the Policy version and debhelper compat level that this lintian holds
# current. One tag is left out everywhere: initial-upload-closes-no-bugs, as the first changelog entry
# closes no ITP until a sponsor files one (doc/packaging.md); the package carries no override that would
# hide it from them.
#   bash lintian.sh WORK CACHE SUITE [TAG...]
usage="usage: lintian.sh WORK CACHE SUITE [TAG...]"
work=${1:?$usage}
cache=${2:?$usage}
suite=${3:?$usage}
known=("${@:4}")
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root  # the root's namespaces
require_tools mmdebstrap unshare chroot tar flock
dsc=("$work"/build/wirepeek_*.dsc)
changes=("$work/sbuild/$suite/amd64"/wirepeek_*_amd64.changes)
[[ -f ${dsc[0]} ]] || { fail "no .dsc in $work/build: debian.build made none"; finish; }
[[ -f ${changes[0]} ]] || { fail "no .changes from debian.sbuild.$suite"; finish; }
unshare --mount --pid --net --fork true 2>/dev/null || skip "cannot make mount, PID and network namespaces here"
chroot_tarball "$cache" "$suite" lintian

E2E_TMP=$(mktemp -d)
trap 'rm -rf --one-file-system -- "$E2E_TMP"' EXIT
root=$E2E_TMP/root
mkdir -- "$root"
tar -x --numeric-owner -f "$CHROOT" -C "$root"
in=$root/tmp/in
mkdir -m 755 -- "$in"
(cd -- "$work/build" && cp -- wirepeek_*.dsc wirepeek_*.orig.tar.gz wirepeek_*.debian.tar.xz "$in/")
(cd -- "${changes[0]%/*}" && cp -- *.changes *.deb *.buildinfo "$in/")
chmod 644 -- "$in"/*
# in_root CMD...: CMD as nobody in the root, offline, in /tmp/in.
in_root() {
  unshare --mount --pid --net --fork -- sh -c 'mount -t proc proc "$1/proc" && exec chroot "$@"' sh "$root" \
    setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=/tmp/in PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    sh -c 'cd /tmp/in && exec "$@"' sh "$@"
}
data=$root/usr/share/lintian/data
policy=$(sed -n 's/^ *"version" *: *"\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$data/debian-policy/releases.json" | head -n 1)
compat=$(sed -n 's/^recommended=//p' "$data/debhelper/compat-level")
echo "$suite's $(in_root lintian --version): Standards-Version $policy current, debhelper compat $compat recommended"
lintian=(lintian -I --pedantic --display-experimental --show-overrides --suppress-tags initial-upload-closes-no-bugs
  --fail-on none)
echo "${lintian[*]} ${changes[0]##*/} ${dsc[0]##*/}:"
status=0
in_root "${lintian[@]}" "${changes[0]##*/}" "${dsc[0]##*/}" >"$E2E_TMP/lintian.out" 2>&1 || status=$?
sed 's/^/    /' -- "$E2E_TMP/lintian.out"
((status == 0)) || fail "$suite's lintian failed (status $status)"
# A tag by its name; an unused or mismatched override by the tag it overrides too (unused-override:TAG).
sed -n -e 's/^[EWIPXC]: [^:]*: \(unused-override\|mismatched-override\) \([^ ]*\).*/\1:\2/p' \
  -e 's/^[EWIPXC]: [^:]*: \([^ ]*\).*/\1/p' "$E2E_TMP/lintian.out" | sort -u >"$E2E_TMP/tags"
printf '%s\n' "${known[@]}" | sed '/^$/d' | sort -u >"$E2E_TMP/known"
comm -23 "$E2E_TMP/tags" "$E2E_TMP/known" >"$E2E_TMP/new"
comm -13 "$E2E_TMP/tags" "$E2E_TMP/known" >"$E2E_TMP/gone"
[[ ! -s $E2E_TMP/new ]] ||
  fail "$suite's lintian reports tags that no override covers (above): $(paste -sd' ' -- "$E2E_TMP/new")"
[[ ! -s $E2E_TMP/gone ]] ||
  fail "$suite's lintian no longer reports $(paste -sd' ' -- "$E2E_TMP/gone"), which its row expects: drop them"
[[ -s $E2E_TMP/known && ! -s $E2E_TMP/gone ]] && echo "reported as $suite's row expects: $(paste -sd' ' -- "$E2E_TMP/known")"
finish
