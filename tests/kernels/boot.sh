#!/usr/bin/env bash
# Boots one of Debian's packaged kernels under QEMU with the command under test and a guest script in a
# small initramfs, and gives back what the script printed and its verdict.
#
#   bash tests/kernels/boot.sh KERNEL_PACKAGE WIREPEEK GUEST_SCRIPT [FILE...]
#
# KERNEL_PACKAGE  a kernel image package or a meta-package that depends on one (linux-image-cloud-amd64,
#                 linux-image-6.12-amd64), resolved through apt's lists to the version they name today,
#                 with the packages Debian 14 splits the kernel into (debian_kernel.sh says how). The
#                 .debs are fetched with apt-get download and unpacked with dpkg-deb -x into the cache,
#                 once; nothing is installed on this machine. SUITE/PACKAGE takes it from another of
#                 Debian's releases (bullseye/linux-image-cloud-amd64, Debian 11's 5.10;
#                 forky/linux-image-amd64, Debian 14's 7.2): that suite's
#                 main lists alone, fetched from the mirror this machine's own release comes from, with
#                 apt-get update into the cache (a source list and lists of their own there, renewed
#                 once a day); the machine's apt setup is left as it is.
# WIREPEEK        the command, statically linked (the guest has no libc for it).
# GUEST_SCRIPT    a bash script, run in the guest as root as `bash /t/NAME /t/wirepeek` from /t, which also
#                 holds tests/e2e/lib.sh (so the script can `source /t/lib.sh "$@"`) and each FILE under its
#                 own base name. Its standard input is /dev/null.
#
# The guest: one CPU, 1 GiB, no network device. bash, busybox's applets in /bin (but not its ip: iproute2's
# ip is /usr/sbin/ip, first on PATH), /proc, /sys, /dev and a tmpfs on /tmp, users root and nobody
# (busybox su switches), the kernel's own modules for the links the cases make loaded (WIREPEEK_MODULES
# below), and CI passed on from here. The kernel's console is the first serial port; after the script
# ends the guest prints a marker line with its exit status and powers off.
#
# Prints the guest's console (the kernel is quiet) and exits with the script's status. A guest that
# does not print the marker within WIREPEEK_KERNEL_TIMEOUT seconds is killed and the run fails. Where the
# kernel cannot be had or QEMU is missing, the run skips with one line (exit 77); under CI=true it fails.
#
# Environment:
#   WIREPEEK_KERNEL_CACHE    where unpacked kernels are kept, one directory per package and version
#                            (default ${XDG_CACHE_HOME:-~/.cache}/wirepeek/kernels; ctest uses the build tree)
#   WIREPEEK_KERNEL_TIMEOUT  seconds a boot may take in all (default 240)
#   WIREPEEK_KERNEL_ACCEL    tcg or kvm; by default kvm where a short probe boot with it finishes, else tcg
#                            (a KVM guest has been seen to hang at boot on a machine whose /dev/kvm opens)
set -euo pipefail

KERNEL_PACKAGE=${1:?usage: boot.sh KERNEL_PACKAGE WIREPEEK GUEST_SCRIPT [FILE...]}
GUEST_SCRIPT=${3:?usage: boot.sh KERNEL_PACKAGE WIREPEEK GUEST_SCRIPT [FILE...]}
EXTRA_FILES=("${@:4}")
KERNELS_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$KERNELS_DIR/../e2e/lib.sh" "$2"

# Modules loaded in the guest, in this order (each after the ones it depends on), with their options.
# dummy makes no dummy0 of its own, so that every dummy in a case is one the case made.
WIREPEEK_MODULES=(
  "dummy numdummies=0"
  "ifb numifbs=0"
  macvlan
  tun
  veth
  bridge
  vxlan
  ipip
  ip_gre
  sit
  ip6_tunnel
  ip6_gre
  ip_vti
  ip6_vti
)
MARKER=wirepeek-guest-verdict
CACHE=${WIREPEEK_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wirepeek/kernels}
TIMEOUT=${WIREPEEK_KERNEL_TIMEOUT:-240}

require_tools qemu-system-x86_64 busybox cpio apt-cache apt-get dpkg-deb xz flock timeout ldd
[[ -x /usr/sbin/ip ]] || skip "needs iproute2's ip at /usr/sbin/ip"
[[ -f $WIREPEEK && -x $WIREPEEK ]] || { echo "FAIL: no wirepeek binary at $WIREPEEK"; exit 1; }
! is_dynamic "$WIREPEEK" || { echo "FAIL: $WIREPEEK is linked dynamically; the guest needs a static one"; exit 1; }
[[ -f $GUEST_SCRIPT ]] || { echo "FAIL: no guest script at $GUEST_SCRIPT"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf -- "$WORK"' EXIT

# shellcheck source=debian_kernel.sh
source "$KERNELS_DIR/debian_kernel.sh"
# Another release's lists, for SUITE/PACKAGE: APT holds the options that make apt read them.
APT=()
if [[ $KERNEL_PACKAGE == */* ]]; then
  suite_lists "$CACHE/apt-${KERNEL_PACKAGE%%/*}" "${KERNEL_PACKAGE%%/*}"
  APT=("${SUITE_APT[@]}") KERNEL_PACKAGE=${KERNEL_PACKAGE#*/}
fi

debian_kernel "$KERNEL_PACKAGE" "${APT[@]}" || skip "apt knows no kernel image for $KERNEL_PACKAGE (apt-get update once?)"
TREE=$CACHE/${KERNEL_IMAGE}_$KERNEL_VERSION

# Fetches and unpacks the kernel's packages into TREE unless an earlier run did; a run of the same
# kernel beside this one waits for it.
fetch_kernel() {
  mkdir -p -- "$CACHE"
  exec {lock}>"$CACHE/.lock"
  flock "$lock"
  unpack_debs "$TREE" "$KERNEL_IMAGE $KERNEL_VERSION" "${APT[@]}" "${KERNEL_DEBS[@]}"
  exec {lock}>&-
}
fetch_kernel
locate_kernel "$TREE" "$KERNEL_IMAGE $KERNEL_VERSION"

ROOT=$WORK/root
mkdir -p "$ROOT"/{bin,usr/sbin,etc,proc,sys,dev,tmp,t,lib/modules,root}

# copy_with_libs FILE DEST: FILE at DEST in the guest, and the shared libraries it loads at their paths.
copy_with_libs() {
  cp -- "$1" "$ROOT$2"
  local lib
  for lib in $(ldd -- "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    [[ -e $ROOT$lib ]] && continue
    mkdir -p -- "$ROOT$(dirname -- "$lib")"
    cp -L -- "$lib" "$ROOT$lib"
  done
}
copy_with_libs "$(command -v bash)" /bin/bash
copy_with_libs /usr/sbin/ip /usr/sbin/ip
cp -- "$(command -v busybox)" "$ROOT/bin/busybox"
for applet in $(busybox --list); do
  # busybox's sh would run its own ip applet before any ip on PATH: there is none in the guest.
  case $applet in ip | bash | busybox) continue ;; esac
  [[ -e $ROOT/bin/$applet ]] || ln -s busybox "$ROOT/bin/$applet"
done
printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'nobody:x:65534:65534:nobody:/nonexistent:/bin/sh' >"$ROOT/etc/passwd"
printf '%s\n' 'root:x:0:' 'nogroup:x:65534:' >"$ROOT/etc/group"

cp -- "$WIREPEEK" "$ROOT/t/wirepeek"
cp -- "$E2E_DIR/lib.sh" "$ROOT/t/lib.sh"
# lib.sh takes the skip policy from ../lib/skip.sh beside it: from /t, the guest's /lib.
install -D -m 644 -- "$E2E_DIR/../lib/skip.sh" "$ROOT/lib/skip.sh"
cp -- "$GUEST_SCRIPT" "$ROOT/t/"
for file in "${EXTRA_FILES[@]}"; do cp -- "$file" "$ROOT/t/"; done
chmod -R a+rX "$ROOT/t"

stage_modules "$MODULES_DIR" "$ROOT/lib/modules" "${WIREPEEK_MODULES[@]}"
{
  printf 'GUEST_SCRIPT=%q\n' "${GUEST_SCRIPT##*/}"
  printf 'CI=%q\n' "${CI-}"
} >"$ROOT/etc/guest.conf"

cat >"$ROOT/init" <<'EOF'
#!/bin/busybox sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=1777 tmp /tmp
ln -s /proc/self/fd /dev/fd
while read -r name options; do
  # shellcheck disable=SC2086 # the options are words
  insmod /lib/modules/$name.ko $options || echo "note: insmod $name failed"
done </lib/modules/order
status=0
if [ -z "$wirepeek_probe" ]; then
  . /etc/guest.conf
  export CI
  cd /t && bash "/t/$GUEST_SCRIPT" /t/wirepeek </dev/null 2>&1 || status=$?
fi
echo "MARKER $status"
poweroff -f
EOF
sed -i "s/MARKER/$MARKER/" "$ROOT/init"
chmod 755 "$ROOT/init"
(cd "$ROOT" && find . | cpio -o -H newc -R 0:0 --quiet) >"$WORK/initrd"

# boot ACCEL BOUND CONSOLE [KERNEL_ARGS...]: boots the guest, its console into CONSOLE, killed after BOUND
# seconds; returns timeout's status (124 when killed).
boot() {
  local accel=$1 bound=$2 console=$3
  shift 3
  timeout --kill-after=5 "$bound" qemu-system-x86_64 -accel "$accel" -cpu max -smp 1 -m 1024 \
    -nodefaults -no-reboot -display none -nic none -serial "file:$console" \
    -kernel "$KERNEL_FILE" -initrd "$WORK/initrd" \
    -append "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init $*" </dev/null >"$WORK/qemu.log" 2>&1
}

accel=${WIREPEEK_KERNEL_ACCEL-}
if [[ -z $accel ]]; then
  accel=tcg
  if [[ -r /dev/kvm && -w /dev/kvm ]]; then
    if boot kvm 10 "$WORK/probe" wirepeek_probe=1 && grep -q "^$MARKER 0" "$WORK/probe"; then
      accel=kvm
    else
      echo "note: a probe boot under KVM did not finish within 10 seconds"
    fi
  fi
fi

echo "booting $KERNEL_IMAGE $KERNEL_VERSION under QEMU ($accel)"
boot_status=0
boot "$accel" "$TIMEOUT" "$WORK/console" || boot_status=$?
guest_verdict "$WORK/console" "$MARKER" "$boot_status" "$TIMEOUT" "$WORK/qemu.log" "$KERNEL_IMAGE $KERNEL_VERSION"
