#!/usr/bin/env bash
# debian.reprotest: reprotest, Debian's reproducibility checker, on the source package that
# debian.build made: two builds on this machine (its null server), the second varied in what reprotest
# varies by default (build path, time, time zone, locale, umask, environment, home, file order under
# disorderfs, kernel and CPU count, domain and host names, ASLR...; not the user, for which reprotest
# 0.7.23 runs `sudo -h localhost`, which Debian 12's sudo refuses); the .debs must be the same to the
# byte. Its verdict is shown.
#   bash reprotest.sh WORK
usage="usage: reprotest.sh WORK"
work=${1:?$usage}
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root  # disorderfs, the domain and host names
require_tools reprotest disorderfs faketime dpkg-buildpackage dpkg-checkbuilddeps
dsc=("$work"/build/wirepeek_*.dsc)
[[ -f ${dsc[0]} ]] || { fail "no .dsc in $work/build: debian.build made none"; finish; }
[[ -e /dev/fuse ]] || skip "no /dev/fuse, which disorderfs needs"
deps=$(dpkg-checkbuilddeps "$work/build/wirepeek/debian/control" 2>&1) ||
  skip "the package's build dependencies are not installed: $deps"

run=$work/reprotest
rm -rf -- "$run"
mkdir -p -- "$run/in"
(cd -- "$work/build" && cp -- wirepeek_*.dsc wirepeek_*.orig.tar.gz wirepeek_*.debian.tar.xz "$run/in/")
status=0
(cd -- "$run/in" && reprotest --store-dir="$run/out" "${dsc[0]##*/}" -- null) >"$run/reprotest.log" 2>&1 || status=$?
echo "reprotest's verdict (status $status):"
sed -n '/^=====/,$p' "$run/reprotest.log" | sed 's/^/    /'
grep -qx 'Reproduction successful' "$run/reprotest.log" && ((status == 0)) || {
  grep -v '^perl: warning\|^	L\|^    are supported\|^  *dh_' -- "$run/reprotest.log" | tail -n 60
  fail "reprotest found the two builds different (status $status)"
}
finish
