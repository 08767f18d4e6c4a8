#!/usr/bin/env bash
# debian.cross_arm64: the source package cross-built for arm64 as Debian's cross builders build it
# (sbuild_lib.sh: sbuild --host=arm64 on bookworm's chroot, whose toolchain builds the release set, as
# an ordinary user, without network in the build). Its command, an AArch64 binary, runs under qemu-aarch64 beside the amd64 package's that
# debian.sbuild.bookworm built, in a network namespace this test makes with links of its own: as root and as
# nobody, both must write the same report, byte for byte (the descriptor's number aside, which the
# emulator's own descriptors move).
#   bash cross_arm64.sh WORK CACHE
usage="usage: cross_arm64.sh WORK CACHE"
work=${1:?$usage}
cache=${2:?$usage}
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/sbuild_lib.sh"
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64) || skip "no qemu-aarch64 (apt-get install qemu-user-static)"
require_tools ip unshare setpriv readelf
require_user_nobody
amd64=("$work"/sbuild/bookworm/amd64/wirepeek_*_amd64.deb)
[[ -f ${amd64[0]} ]] || { fail "no amd64 package from debian.sbuild.bookworm"; finish; }
unshare --net true 2>/dev/null || skip "cannot make a network namespace (unshare --net refused)"
sbuild_run arm64 "$work" "$cache" bookworm

for arch in amd64 arm64; do
  deb=("$work/sbuild/bookworm/$arch"/wirepeek_*_"$arch".deb)
  dpkg-deb -x "${deb[0]}" "$SCRATCH/$arch"
done
machine=$(readelf -h "$SCRATCH/arm64/usr/bin/wirepeek" | sed -n 's/^ *Machine: *//p')
[[ $machine == AArch64 ]] || fail "the arm64 package's command is built for $machine"
# The arm64 command's files and modes are the amd64 one's.
diff <(dpkg-deb -c "${amd64[0]}" | awk '{ print $1, $2, $6 }') \
  <(dpkg-deb -c "$work"/sbuild/bookworm/arm64/wirepeek_*_arm64.deb | awk '{ print $1, $2, $6 }') ||
  fail "the arm64 package holds other files than the amd64 one (above)"
chmod 755 "$SCRATCH/amd64" "$SCRATCH/arm64"

# Both commands in one namespace, with two veth pairs beside loopback; as root, then as nobody.
unshare --net -- bash -c '
  set -e
  ip link add wp-x0 address 02:00:5e:00:53:10 type veth peer name wp-x1 address 02:00:5e:00:53:11
  ip link add wp-y0 address 52:54:00:ab:cd:ef type veth peer name wp-y1 address 00:00:00:00:00:01
  nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
  "$1/amd64/usr/bin/wirepeek" >"$1/amd64.root"
  "$2" "$1/arm64/usr/bin/wirepeek" >"$1/arm64.root"
  "${nobody[@]}" "$1/amd64/usr/bin/wirepeek" >"$1/amd64.nobody"
  "${nobody[@]}" "$2" "$1/arm64/usr/bin/wirepeek" >"$1/arm64.nobody"
' sh "$SCRATCH" "$qemu" || fail "a command failed in the namespace"
for who in root nobody; do
  echo "as $who, the amd64 command, then the arm64 one under $qemu:"
  sed 's/^/    /' -- "$SCRATCH/amd64.$who"
  sed 's/^/    /' -- "$SCRATCH/arm64.$who"
  sed -i '1s/^Got fd [0-9][0-9]*$/Got fd N/' "$SCRATCH/amd64.$who" "$SCRATCH/arm64.$who"
  same_bytes "the arm64 command's report as $who" "$SCRATCH/amd64.$who" "$SCRATCH/arm64.$who" || true
done
[[ $(wc -l <"$SCRATCH/amd64.root") -eq 6 ]] || fail "root's report is not the descriptor and the five links"
[[ $(cat -- "$SCRATCH/amd64.nobody") == 'Error: operation not permitted' ]] || fail "nobody's report is not the error line"
finish
