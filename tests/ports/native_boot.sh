#!/usr/bin/env bash
# Runs the command natively on another architecture's own kernel: boots Debian 12's kernel for
# DEBIAN_ARCH under QEMU's system emulator, with a small initramfs of that architecture's busybox, the
# command and a guest script, and passes when the guest's reports are the ones the script expects.
#
#   bash tests/ports/native_boot.sh DEBIAN_ARCH WIREPEEK
#
# DEBIAN_ARCH  s390x (big-endian: IBM Z, kernel linux-image-s390x under qemu-system-s390x, machine
#              s390-ccw-virtio, console on the SCLP) or mips64el (MIPS, whose error numbers are not
#              x86-64's: the 5kc-malta kernel under qemu-system-mips64el, machine malta, CPU 5KEc,
#              console on the first serial port).
# WIREPEEK     the command built statically for DEBIAN_ARCH.
#
# Debian's packages for DEBIAN_ARCH (the kernel image its meta-package names today, with its modules,
# and busybox-static) come from the host's own apt sources through a private apt configuration: lists,
# cache and an empty status of its own, APT::Architecture set to DEBIAN_ARCH, so the host's dpkg
# architectures stay as they are. Each package is fetched with apt-get download and unpacked with
# dpkg-deb -x into the cache, once; nothing is installed on this machine.
#
# In the guest (native_guest.sh, under busybox sh, as root): lo up, dummies and a veth pair with chosen
# addresses, one of them down and one with a fifteen-byte name, IP tunnels (whose endpoint address the
# report leaves out by the link's type), and the whole report compared byte for byte; the line for the
# user nobody; and the line under a seccomp filter that refuses the packet socket with EAFNOSUPPORT
# (tests/e2e/seccomp_fail.cpp, built here for DEBIAN_ARCH with its cross compiler, the numbers taken
# from DEBIAN_ARCH's headers), whose text is right only where the command names errors by this
# architecture's numbers.
#
# Needs: QEMU's system emulator for DEBIAN_ARCH (qemu-system-misc, qemu-system-mips), the cross g++ and
# its static C library (g++-s390x-linux-gnu and libc6-dev-s390x-cross, g++-mips64el-linux-gnuabi64 and
# libc6-dev-mips64el-cross), apt, dpkg-deb, dpkg-architecture, cpio. Prints the guest's console and exits
# 0 when every check held, 1 when one failed or the guest did not finish within
# WIREPEEK_NATIVE_TIMEOUT seconds (default 300; QEMU is killed then), 77 with one line when something
# it needs is missing (under CI=true, 1).
#
# Environment:
#   WIREPEEK_PORTS_CACHE     where the apt state and the unpacked packages are kept, one directory per
#                            architecture (default ${XDG_CACHE_HOME:-~/.cache}/wirepeek/ports)
#   WIREPEEK_NATIVE_TIMEOUT  seconds a boot may take in all
set -euo pipefail

ARCH=${1:?usage: native_boot.sh DEBIAN_ARCH WIREPEEK}
PORTS_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$PORTS_DIR/../e2e/lib.sh" "${2:?usage: native_boot.sh DEBIAN_ARCH WIREPEEK}"

# What differs between the two machines: the kernel's package, the emulator and its machine, the console.
case $ARCH in
  s390x)
    KERNEL_PACKAGE=linux-image-s390x
    QEMU=(qemu-system-s390x -M s390-ccw-virtio)
    CONSOLE=ttysclp0
    ;;
  mips64el)
    KERNEL_PACKAGE=linux-image-5kc-malta
    QEMU=(qemu-system-mips64el -M malta -cpu 5KEc)
    CONSOLE=ttyS0
    ;;
  *)
    echo "FAIL: no guest machine known for the architecture '$ARCH' (s390x or mips64el)"
    exit 1
    ;;
esac
MARKER=wirepeek-guest-verdict
CACHE=${WIREPEEK_PORTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirepeek/ports}/$ARCH
TIMEOUT=${WIREPEEK_NATIVE_TIMEOUT:-300}

require_tools "${QEMU[0]}" apt-get apt-cache dpkg-deb dpkg-architecture cpio flock timeout readelf
[[ -f $WIREPEEK && -x $WIREPEEK ]] || { echo "FAIL: no wirepeek binary at $WIREPEEK"; exit 1; }
! is_dynamic "$WIREPEEK" || { echo "FAIL: $WIREPEEK is linked dynamically; the guest has no C library"; exit 1; }
TRIPLET=$(dpkg-architecture -a "$ARCH" -qDEB_HOST_GNU_TYPE 2>/dev/null)
require_tools "$TRIPLET-g++"

WORK=$(mktemp -d)
trap 'rm -rf -- "$WORK"' EXIT

# apt-get and apt-cache, run for ARCH on the state kept in the cache.
APT_OPTIONS=(
  -o "Dir::State=$CACHE/apt/state" -o "Dir::State::status=$CACHE/apt/state/status"
  -o "Dir::Cache=$CACHE/apt/cache" -o "APT::Architecture=$ARCH" -o "APT::Architectures=$ARCH"
  -o APT::Sandbox::User=root -o Acquire::Languages=none
)

# Fetches and unpacks the packages into the cache unless an earlier run did (the lists are brought up
# to date each run, so that the kernel is the one Debian serves today; without the network the lists
# already there serve), and sets TREE to the directory holding them. A run beside this one waits, for a
# while; apt's steps are bounded too.
fetch_packages() {
  mkdir -p -- "$CACHE/apt/state/lists/partial" "$CACHE/apt/cache/archives/partial"
  exec {lock}>"$CACHE/.lock"
  flock -w 600 "$lock" || { echo "FAIL: another run held $CACHE/.lock for ten minutes"; exit 1; }
  touch -- "$CACHE/apt/state/status"
  if ! timeout 300 apt-get -q "${APT_OPTIONS[@]}" update >"$WORK/update.log" 2>&1; then
    compgen -G "$CACHE/apt/state/lists/*_Packages*" >/dev/null || {
      sed 's/^/    /' "$WORK/update.log"
      skip "apt-get update fails for $ARCH"
    }
  fi
  local image version busybox_version
  image=$(apt-cache "${APT_OPTIONS[@]}" depends -- "$KERNEL_PACKAGE" 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
  [[ -n $image ]] || skip "apt's lists for $ARCH name no kernel image for $KERNEL_PACKAGE"
  candidate() {
    apt-cache "${APT_OPTIONS[@]}" show --no-all-versions -- "$1" 2>/dev/null | awk '$1 == "Version:" { print $2; exit }'
  }
  version=$(candidate "$image")
  busybox_version=$(candidate busybox-static)
  [[ -n $version && -n $busybox_version ]] || skip "apt's lists for $ARCH have no $image or busybox-static"
  KERNEL_NAME="$image $version"
  TREE=$CACHE/${image}_${version}+busybox_$busybox_version
  unpack_debs "$TREE" "$image $version and busybox-static for $ARCH" "${APT_OPTIONS[@]}" "$image=$version" \
    "busybox-static=$busybox_version"
  exec {lock}>&-
}
fetch_packages

KERNEL=$(compgen -G "$TREE/boot/vmlinu[xz]-*" | head -n 1) || true
[[ -n $KERNEL ]] || { echo "FAIL: $KERNEL_NAME holds no boot/vmlinuz-*"; exit 1; }
MODULES_DIR=$(compgen -G "$TREE/lib/modules/*" | head -n 1) || true
[[ -n $MODULES_DIR ]] || { echo "FAIL: $KERNEL_NAME holds no lib/modules"; exit 1; }
[[ -x $TREE/bin/busybox ]] || { echo "FAIL: busybox-static for $ARCH holds no bin/busybox"; exit 1; }
# The command is to be of the guest's kind: the same ELF class, byte order and machine as its busybox.
elf_kind() {
  readelf -hW -- "$1" 2>/dev/null | awk -F: '$1 ~ /^ *(Class|Data|Machine)$/ { gsub(/^ +/, "", $2); printf " %s;", $2 }'
}
[[ $(elf_kind "$WIREPEEK") == "$(elf_kind "$TREE/bin/busybox")" ]] ||
  { echo "FAIL: $WIREPEEK is not built for $ARCH:$(elf_kind "$WIREPEEK")"; exit 1; }

ROOT=$WORK/root
mkdir -p "$ROOT"/{bin,etc,proc,sys,dev,tmp,t,lib/modules}
cp -- "$TREE/bin/busybox" "$ROOT/bin/busybox"
# The applets the init and the guest script use; busybox runs its own applets first in any case.
for applet in sh mount insmod poweroff ip cat cmp diff echo mktemp printf rm sed su tail uname; do
  ln -s busybox "$ROOT/bin/$applet"
done
printf '%s\n' 'root:x:0:0:root:/:/bin/sh' 'nobody:x:65534:65534:nobody:/nonexistent:/bin/sh' >"$ROOT/etc/passwd"
printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$ROOT/etc/group"
cp -- "$WIREPEEK" "$ROOT/t/wirepeek"
cp -- "$PORTS_DIR/native_guest.sh" "$ROOT/t/"
if ! "$TRIPLET-g++" -std=c++20 -O2 -static -o "$ROOT/t/seccomp-fail" "$PORTS_DIR/../e2e/seccomp_fail.cpp" \
  >"$WORK/cc.log" 2>&1; then
  sed 's/^/    /' "$WORK/cc.log"
  skip "$TRIPLET-g++ cannot build a static program (libc6-dev-$ARCH-cross missing?)"
fi
# target_value NAME: what NAME stands for in DEBIAN_ARCH's C library headers (NAME itself where undefined).
target_value() {
  printf '#include <errno.h>\n#include <linux/net.h>\n#include <sys/socket.h>\n#include <sys/syscall.h>\n%s\n' "$1" |
    "$TRIPLET-g++" -E -P -x c++ - | tail -n 1
}
# The packet socket refused with EAFNOSUPPORT; where the C library goes through socketcall, every socket.
EAFNOSUPPORT=$(target_value EAFNOSUPPORT) AF_PACKET=$(target_value AF_PACKET)
[[ $EAFNOSUPPORT =~ ^[0-9]+$ && $AF_PACKET =~ ^[0-9]+$ ]] ||
  { echo "FAIL: $TRIPLET's headers give EAFNOSUPPORT '$EAFNOSUPPORT' and AF_PACKET '$AF_PACKET'"; exit 1; }
REFUSE="socket $AF_PACKET $EAFNOSUPPORT"
if [[ $(target_value SYS_socketcall) != SYS_socketcall ]]; then
  REFUSE+=" socketcall $(target_value SYS_SOCKET) $EAFNOSUPPORT"
fi
chmod -R a+rX "$ROOT/t"
# dummy makes no dummy0 of its own; ipip and sit make their fallback devices, tunl0 and sit0.
stage_modules "$MODULES_DIR" "$ROOT/lib/modules" "dummy numdummies=0" veth ipip sit

cat >"$ROOT/init" <<EOF
#!/bin/sh
export PATH=/bin LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=1777 tmp /tmp
while read -r name options; do
  insmod /lib/modules/\$name.ko \$options || echo "note: insmod \$name failed"
done </lib/modules/order
status=0
cd /t && sh /t/native_guest.sh /t/wirepeek /t/seccomp-fail $REFUSE </dev/null 2>&1 || status=\$?
echo "$MARKER \$status"
poweroff -f
EOF
chmod 755 "$ROOT/init"
(cd "$ROOT" && find . | cpio -o -H newc -R 0:0 --quiet) >"$WORK/initrd"

echo "booting $KERNEL_NAME under ${QEMU[*]}"
boot_status=0
timeout --kill-after=5 "$TIMEOUT" "${QEMU[@]}" -smp 1 -m 512 -nodefaults -no-reboot -display none -nic none \
  -serial "file:$WORK/console" -kernel "$KERNEL" -initrd "$WORK/initrd" \
  -append "console=$CONSOLE quiet loglevel=1 panic=-1 rdinit=/init" </dev/null >"$WORK/qemu.log" 2>&1 ||
  boot_status=$?
guest_verdict "$WORK/console" "$MARKER" "$boot_status" "$TIMEOUT" "$WORK/qemu.log" "$KERNEL_NAME"
