#!/usr/bin/env bash
# Runs the command natively on another architecture's own kernel: boots one of Debian's kernels for
# DEBIAN_ARCH under QEMU's system emulator, with a small initramfs of that architecture's busybox, the
# command and a guest script, and passes when the guest's reports are the ones the script expects.
#
#   bash tests/ports/native_boot.sh DEBIAN_ARCH SUITE/KERNEL_PACKAGE WIREPEEK
#
# DEBIAN_ARCH     the guest's machine, known here by its Debian architecture (the emulator, its machine,
#                 CPU and firmware, the console): s390x (big-endian: IBM Z under qemu-system-s390x,
#                 machine s390-ccw-virtio, console on the SCLP), mips64el (MIPS, whose error numbers are
#                 not x86-64's: qemu-system-mips64el, machine malta, CPU 5KEc), riscv64
#                 (qemu-system-riscv64, machine virt, OpenSBI as QEMU's default firmware), loong64
#                 (qemu-system-loongarch64, machine virt, EFI firmware); the last three on the first
#                 serial port.
# SUITE/KERNEL_PACKAGE
#                 the kernel: a meta-package or image package of DEBIAN_ARCH in Debian's SUITE
#                 (bookworm/linux-image-s390x, bookworm/linux-image-5kc-malta,
#                 trixie/linux-image-riscv64, forky/linux-image-loong64), resolved to the image it
#                 names today, with the packages Debian 14 splits a kernel into
#                 (tests/kernels/debian_kernel.sh). busybox-static comes from the same suite.
# WIREPEEK        the command built statically for DEBIAN_ARCH.
#
# The packages come from SUITE's main lists for DEBIAN_ARCH, read through a private apt configuration
# (lists, cache and an empty status of its own, from the mirror the host's release comes from), so the
# host's apt setup and dpkg architectures stay as they are. Each package is fetched with apt-get
# download and unpacked with dpkg-deb -x into the cache, once; nothing is installed on this machine.
#
# In the guest (native_guest.sh, under busybox sh, as root): lo up, dummies and a veth pair with chosen
# addresses, one of them down and one with a fifteen-byte name, IP tunnels (whose endpoint address the
# report leaves out by the link's type), and the whole report compared byte for byte; the line for the
# user nobody; and the line under a seccomp filter that refuses the packet socket with EAFNOSUPPORT
# (tests/e2e/seccomp_fail.cpp, built here for DEBIAN_ARCH with its cross compiler, the numbers taken
# from DEBIAN_ARCH's headers), whose text is right only where the command names errors by this
# architecture's numbers.
#
# loong64's machine needs what Debian 12 lacks (its QEMU 7.2 boots neither the kernel nor the firmware,
# and it has no loongarch64 cross compiler): after the packages are fetched here, the rest of the run,
# the seccomp helper's build included, is made in a Debian 13 root (tools/debian_root.sh) with Debian 13's
# qemu-system-misc, qemu-efi-loongarch64 and g++-loongarch64-linux-gnu; the root's archive is kept in
# WIREPEEK_PORTS_CACHE/roots.
#
# Needs: QEMU's system emulator for DEBIAN_ARCH (qemu-system-misc, qemu-system-mips; riscv64's OpenSBI
# is in qemu-system-data), the cross g++ and its static C library (g++-s390x-linux-gnu and
# libc6-dev-s390x-cross, and so on), apt, dpkg-deb, dpkg-architecture, cpio; for loong64 mmdebstrap and
# Debian 13 from the mirror instead of the emulator and the compiler. Prints the guest's console and
# exits 0 when every check held, 1 when one failed or the guest did not finish within
# WIREPEEK_NATIVE_TIMEOUT seconds (default 300; QEMU is killed then), 77 with one line when something
# it needs is missing (under CI=true, 1).
#
# Environment:
#   WIREPEEK_PORTS_CACHE     where the apt state and the unpacked packages are kept, one directory per
#                            architecture (default ${XDG_CACHE_HOME:-~/.cache}/wirepeek/ports)
#   WIREPEEK_NATIVE_TIMEOUT  seconds a boot may take in all
set -euo pipefail

USAGE="usage: native_boot.sh DEBIAN_ARCH SUITE/KERNEL_PACKAGE WIREPEEK"
ARCH=${1:?$USAGE} KERNEL_PACKAGE=${2:?$USAGE}
[[ $KERNEL_PACKAGE == ?*/?* ]] || { echo "FAIL: '$KERNEL_PACKAGE' is not SUITE/KERNEL_PACKAGE; $USAGE"; exit 1; }
SUITE=${KERNEL_PACKAGE%%/*} KERNEL_PACKAGE=${KERNEL_PACKAGE#*/}
PORTS_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$PORTS_DIR/../e2e/lib.sh" "${3:?$USAGE}"
# shellcheck source=../kernels/debian_kernel.sh
source "$PORTS_DIR/../kernels/debian_kernel.sh"

# What differs between the machines: the emulator, its machine, CPU and firmware, the console, the
# lines the firmware writes there (left out of what is shown), and the Debian whose emulator and cross
# compiler they take where this one's cannot serve (IN_ROOT: that suite and the packages).
case $ARCH in
  s390x)
    QEMU=(qemu-system-s390x -M s390-ccw-virtio)
    CONSOLE=ttysclp0
    ;;
  mips64el)
    QEMU=(qemu-system-mips64el -M malta -cpu 5KEc)
    CONSOLE=ttyS0
    ;;
  riscv64)
    QEMU=(qemu-system-riscv64 -M virt)
    CONSOLE=ttyS0
    ;;
  loong64)
    # Its kernel is an EFI zboot image, which only EFI firmware unpacks: Debian 12 has no LoongArch
    # firmware, and its QEMU 7.2 takes neither the image (not ELF) nor Debian 13's firmware (a 16 MiB
    # flash image, refused both as -bios and as pflash). So Debian 13's QEMU and firmware, and the
    # cross compiler that only Debian 13 has, in a Debian 13 root.
    QEMU=(qemu-system-loongarch64 -M virt -bios /usr/share/qemu-efi-loongarch64/QEMU_EFI.fd)
    CONSOLE=ttyS0
    FIRMWARE_LINES='^(InitializeExceptions|PROGRESS CODE: )'
    IN_ROOT=(trixie qemu-system-misc qemu-efi-loongarch64 g++-loongarch64-linux-gnu libc6-dev-loong64-cross
      linux-libc-dev-loong64-cross)
    ;;
  *)
    echo "FAIL: no guest machine known for the architecture '$ARCH' (s390x, mips64el, riscv64 or loong64)"
    exit 1
    ;;
esac
MARKER=wirepeek-guest-verdict
WIREPEEK_PORTS_CACHE=${WIREPEEK_PORTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirepeek/ports}
CACHE=$WIREPEEK_PORTS_CACHE/$ARCH
TIMEOUT=${WIREPEEK_NATIVE_TIMEOUT:-300}
[[ -f $WIREPEEK && -x $WIREPEEK ]] || { echo "FAIL: no wirepeek binary at $WIREPEEK"; exit 1; }

require_tools apt-get apt-cache dpkg-deb flock timeout readelf
! is_dynamic "$WIREPEEK" || { echo "FAIL: $WIREPEEK is linked dynamically; the guest has no C library"; exit 1; }

# Fetches and unpacks the kernel's packages and busybox-static into the cache unless an earlier run did,
# and sets TREE to the directory holding them. A run beside this one waits, for a while.
fetch_packages() {
  suite_lists "$CACHE/apt-$SUITE" "$SUITE" "$ARCH"
  debian_kernel "$KERNEL_PACKAGE" "${SUITE_APT[@]}" ||
    skip "$SUITE's lists for $ARCH name no kernel image for $KERNEL_PACKAGE"
  local busybox_version
  busybox_version=$(apt-cache "${SUITE_APT[@]}" show --no-all-versions -- busybox-static 2>/dev/null |
    awk '$1 == "Version:" { print $2; exit }')
  [[ -n $busybox_version ]] || skip "$SUITE's lists for $ARCH have no busybox-static"
  KERNEL_NAME="$KERNEL_IMAGE $KERNEL_VERSION"
  TREE=$CACHE/${KERNEL_IMAGE}_${KERNEL_VERSION}+busybox_$busybox_version
  exec {lock}>"$CACHE/.lock"
  flock -w 600 "$lock" || { echo "FAIL: another run held $CACHE/.lock for ten minutes"; exit 1; }
  unpack_debs "$TREE" "$KERNEL_NAME and busybox-static for $ARCH" "${SUITE_APT[@]}" "${KERNEL_DEBS[@]}" \
    "busybox-static=$busybox_version"
  exec {lock}>&-
}

if [[ -z ${WIREPEEK_NATIVE_ROOT-} ]]; then
  fetch_packages
else
  # Run again in a root by the branch below, which fetched them with this machine's apt.
  TREE=$WIREPEEK_NATIVE_TREE KERNEL_NAME=$WIREPEEK_NATIVE_KERNEL
fi

locate_kernel "$TREE" "$KERNEL_NAME"
# Debian 13's busybox-static is in usr/bin, 12's in bin.
BUSYBOX=$TREE/usr/bin/busybox
[[ -x $BUSYBOX ]] || BUSYBOX=$TREE/bin/busybox
[[ -x $BUSYBOX ]] || { echo "FAIL: busybox-static for $ARCH holds no bin/busybox nor usr/bin/busybox"; exit 1; }
# The command is to be of the guest's kind: the same ELF class, byte order and machine as its busybox.
elf_kind() {
  readelf -hW -- "$1" 2>/dev/null | awk -F: '$1 ~ /^ *(Class|Data|Machine)$/ { gsub(/^ +/, "", $2); printf " %s;", $2 }'
}
[[ $(elf_kind "$WIREPEEK") == "$(elf_kind "$BUSYBOX")" ]] ||
  { echo "FAIL: $WIREPEEK is not built for $ARCH:$(elf_kind "$WIREPEEK")"; exit 1; }

# A machine whose tools this Debian lacks: the rest of this script in a root of the Debian that has
# them (tools/debian_root.sh, its archive kept in the cache), with the tree, the cache and the command
# bound into it.
if [[ -n ${IN_ROOT-} && -z ${WIREPEEK_NATIVE_ROOT-} ]]; then
  project=$(cd -- "$PORTS_DIR/../.." && pwd) binary=$(realpath -- "$WIREPEEK")
  packages=$(IFS=,; echo "${IN_ROOT[*]:1},dpkg-dev,cpio,binutils,xz-utils")
  export WIREPEEK_NATIVE_ROOT=${IN_ROOT[0]} WIREPEEK_NATIVE_TREE=$TREE WIREPEEK_NATIVE_KERNEL=$KERNEL_NAME
  echo "running in a Debian ${IN_ROOT[0]} root, for its ${QEMU[0]}"
  status=0
  bash "$project/tools/debian_root.sh" --include "$packages" --bind "$project" --bind "$(dirname -- "$binary")" \
    --bind "$WIREPEEK_PORTS_CACHE" --env WIREPEEK_NATIVE_TIMEOUT --env WIREPEEK_NATIVE_ROOT \
    --env WIREPEEK_NATIVE_TREE --env WIREPEEK_NATIVE_KERNEL "$WIREPEEK_PORTS_CACHE/roots" "${IN_ROOT[0]}" -- \
    bash "$PORTS_DIR/native_boot.sh" "$ARCH" "$SUITE/$KERNEL_PACKAGE" "$binary" || status=$?
  # 77 under CI=true is the root's (the script in it fails there instead of skipping).
  ((status != 77)) || [[ ${CI-} != true ]] || skip "no Debian ${IN_ROOT[0]} root to run ${QEMU[0]} in"
  exit "$status"
fi

require_tools "${QEMU[0]}" dpkg-architecture cpio
TRIPLET=$(dpkg-architecture -a "$ARCH" -qDEB_HOST_GNU_TYPE 2>/dev/null)
require_tools "$TRIPLET-g++"

WORK=$(mktemp -d)
trap 'rm -rf -- "$WORK"' EXIT

ROOT=$WORK/root
mkdir -p "$ROOT"/{bin,etc,proc,sys,dev,tmp,t,lib/modules}
cp -- "$BUSYBOX" "$ROOT/bin/busybox"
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
  -serial "file:$WORK/console" -kernel "$KERNEL_FILE" -initrd "$WORK/initrd" \
  -append "console=$CONSOLE quiet loglevel=1 panic=-1 rdinit=/init" </dev/null >"$WORK/qemu.log" 2>&1 ||
  boot_status=$?
if [[ -n ${FIRMWARE_LINES-} && -f $WORK/console ]]; then
  sed -i -E "s/\x1b\[[0-9;=?]*[A-Za-z]//g; /$FIRMWARE_LINES/d" "$WORK/console"
fi
guest_verdict "$WORK/console" "$MARKER" "$boot_status" "$TIMEOUT" "$WORK/qemu.log" "$KERNEL_NAME"
