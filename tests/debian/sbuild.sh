#!/usr/bin/env bash
# debian.sbuild: the source package built as Debian's build daemons build it (sbuild_lib.sh: sbuild in
# unshare mode, as an ordinary user, on SUITE's chroot tarball made with mmdebstrap and cached in
# CACHE, without network in the build), then tried as piuparts would: in a fresh copy of the same
# chroot, in mount, PID and network namespaces of its own, dpkg installs the package, the command
# reports as root ("Got fd N", then loopback, the only link there) and as nobody (the error line), dpkg
# purges it, and the chroot holds exactly what it held before, file for file (dpkg's own records and
# logs aside). The packages stay in WORK/sbuild/SUITE/amd64 for SUITE's lintian and autopkgtest, and
# bookworm's for debian.cross_arm64.
#   bash sbuild.sh WORK CACHE SUITE
usage="usage: sbuild.sh WORK CACHE SUITE"
work=${1:?$usage}
cache=${2:?$usage}
suite=${3:?$usage}
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/sbuild_lib.sh"
require_tools unshare chroot tar sha256sum
unshare --mount --pid --net --fork true 2>/dev/null || skip "cannot make mount, PID and network namespaces here"
sbuild_run "$(dpkg --print-architecture)" "$work" "$cache" "$suite"

# The chroot, as a root of its own.
root=$SCRATCH/root
mkdir -- "$root"
tar -x --numeric-owner -f "$CHROOT" -C "$root"
cp -- "$SBUILD_DEB" "$root/tmp/wirepeek.deb"
# state: every file's type, mode, owner, size and checksum, and every link's target, but for dpkg's
# own records, the logs and the caches of ldconfig and man-db, which an install and purge change by
# design (piuparts leaves them out too).
state() {
  local prune=(\( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache/debconf -o -path ./tmp
    -o -path ./proc -o -path ./var/cache/ldconfig -o -path ./var/cache/man \) -prune -o)
  (cd -- "$root" && {
    find . -xdev "${prune[@]}" -printf '%p\t%y %m %u:%g %s %l\n'
    find . -xdev "${prune[@]}" -type f -print0 | xargs -0 -r sha256sum | sed 's/^\([0-9a-f]*\)  \(.*\)$/\2\tsha256 \1/'
  } | sort)
}
state >"$SCRATCH/before"
# in_root SCRIPT: SCRIPT by sh, as root in the copy of the chroot, with only loopback for a network.
in_root() {
  unshare --mount --pid --net --fork -- sh -c 'ip link set lo up 2>/dev/null; exec chroot "$1" /bin/sh -c "$2"' \
    sh "$root" "$1"
}
if ! in_root 'dpkg -i /tmp/wirepeek.deb' >"$SCRATCH/install.log" 2>&1; then
  cat -- "$SCRATCH/install.log"
  fail "dpkg -i failed in a fresh chroot"
fi
in_root '/usr/bin/wirepeek' >"$SCRATCH/root.report" 2>&1 || fail "the installed command failed as root"
in_root 'setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all /usr/bin/wirepeek' \
  >"$SCRATCH/nobody.report" 2>&1 || fail "the installed command failed as nobody"
echo "installed in a fresh chroot; as root:"
sed 's/^/    /' -- "$SCRATCH/root.report"
echo "as nobody:"
sed 's/^/    /' -- "$SCRATCH/nobody.report"
sed -i '1s/^Got fd [0-9][0-9]*$/Got fd N/' "$SCRATCH/root.report"
printf 'Got fd N\nInterface: lo \n' >"$SCRATCH/root.want"
same_bytes "root's report in the chroot" "$SCRATCH/root.want" "$SCRATCH/root.report" || true
printf 'Error: operation not permitted\n' >"$SCRATCH/nobody.want"
same_bytes "nobody's report in the chroot" "$SCRATCH/nobody.want" "$SCRATCH/nobody.report" || true
if ! in_root 'dpkg --purge wirepeek' >"$SCRATCH/purge.log" 2>&1; then
  cat -- "$SCRATCH/purge.log"
  fail "dpkg --purge failed in the chroot"
fi
status=$(in_root "dpkg-query -W -f='\${db:Status-Status}' wirepeek 2>/dev/null || echo not-installed")
[[ $status == not-installed ]] || fail "after dpkg --purge the package is $status"
compgen -G "$root/var/lib/dpkg/info/wirepeek.*" >/dev/null && fail "dpkg still keeps files of wirepeek in /var/lib/dpkg/info"
rm -f -- "$root/tmp/wirepeek.deb"
state >"$SCRATCH/after"
if ! diff -u --label 'the chroot before' --label 'after install and purge' "$SCRATCH/before" "$SCRATCH/after"; then
  fail "install and purge left the chroot changed (above)"
else
  echo "purged: the chroot holds exactly what it held before"
fi
finish
