#!/usr/bin/env bash
# debian.autopkgtest: the package's own tests (debian/tests/control) run by autopkgtest against the
# package that debian.sbuild.SUITE built, as Debian's CI runs them after each upload: in a testbed made
# by autopkgtest-virt-unshare from SUITE's chroot tarball, as an ordinary user of the test's own.
# report-as-root and error-as-user must both pass, and autopkgtest's summary says so.
#   bash autopkgtest.sh WORK CACHE SUITE
usage="usage: autopkgtest.sh WORK CACHE SUITE"
work=${1:?$usage}
cache=${2:?$usage}
suite=${3:?$usage}
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools autopkgtest autopkgtest-virt-unshare useradd userdel runuser newuidmap flock
debs=("$work/sbuild/$suite/amd64"/wirepeek_*_amd64.deb)
dsc=("$work"/build/wirepeek_*.dsc)
[[ -f ${debs[0]} && -f ${dsc[0]} ]] || { fail "no package from debian.sbuild.$suite, or no source from debian.build"; finish; }
chroot_tarball "$cache" "$suite"
SCRATCH=$(mktemp -d /tmp/wirepeek-autopkgtest.XXXXXX)
trap 'drop_user; rm -rf -- "$SCRATCH"' EXIT
chmod 755 -- "$SCRATCH"
make_user "$SCRATCH/home"
in=$SCRATCH/home/in
mkdir -- "$in"
cp -- "${debs[0]}" "$in/"
(cd -- "$work/build" && cp -- wirepeek_*.dsc wirepeek_*.orig.tar.gz wirepeek_*.debian.tar.xz "$in/")
chown -R -- "$USER_NAME:" "$in"
echo "autopkgtest ${debs[0]##*/} ${dsc[0]##*/} -- unshare, on $suite, as $USER_NAME"
status=0
as_user autopkgtest --output-dir="$SCRATCH/home/out" "$in/${debs[0]##*/}" "$in/${dsc[0]##*/}" \
  -- unshare --tarball="$CHROOT" 2>&1 | cat >"$SCRATCH/autopkgtest.log" || status=$?  # a pipe: it reopens /dev/stderr
summary=$SCRATCH/home/out/summary
if [[ ! -f $summary ]]; then
  tail -n 60 -- "$SCRATCH/autopkgtest.log"
  fail "autopkgtest wrote no summary (status $status)"
  finish
fi
echo "autopkgtest's summary (status $status):"
sed 's/^/    /' -- "$summary"
printf '%s\n' 'report-as-root       PASS' 'error-as-user        PASS' >"$SCRATCH/summary.want"
sed 's/  */ /g' -- "$summary" >"$SCRATCH/summary"
sed -i 's/  */ /g' -- "$SCRATCH/summary.want"
same_bytes "autopkgtest's summary" "$SCRATCH/summary.want" "$SCRATCH/summary" || tail -n 60 -- "$SCRATCH/autopkgtest.log"
((status == 0)) || fail "autopkgtest exited with $status"
mkdir -p -- "$work/autopkgtest/$suite"
cp -- "$SCRATCH/autopkgtest.log" "$summary" "$work/autopkgtest/$suite/"
finish
