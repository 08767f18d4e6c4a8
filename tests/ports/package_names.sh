#!/usr/bin/env bash
# The packages' architecture names for the processor names a build can meet: those of the cross
# triplets and those uname gives on each machine natively (armv7l, mips64 for either byte order, ppc64le),
# each configured with the cross compiler of that machine and the processor name forced, and the names
# read back: the RPM's that CPack would pack with, and the Debian one that a cross build's package test
# hands to dpkg-buildpackage -a, which must be the one dpkg-architecture gives the triplet. A processor
# without a name configures and builds, and cpack refuses to pack.
#   bash package_names.sh CMAKE SOURCE_DIR
usage="usage: package_names.sh CMAKE SOURCE_DIR"
cmake=${1:?$usage}
source_dir=${2:?$usage}
set -- "$cmake"
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
require_tools dpkg-architecture ninja
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

# configure CASE TRIPLET PROCESSOR: a build tree for TRIPLET's compiler with CMAKE_SYSTEM_PROCESSOR set to
# PROCESSOR, in $E2E_TMP/CASE.
configure() {
  local case=$1 triplet=$2 processor=$3
  printf 'include(%s/cmake/linux-gnu-cross.cmake)\nset(CMAKE_SYSTEM_PROCESSOR %s)\n' "$source_dir" "$processor" \
    >"$E2E_TMP/$case.cmake"
  "$cmake" -S "$source_dir" -B "$E2E_TMP/$case" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$E2E_TMP/$case.cmake" \
    -DWIREPEEK_TARGET_TRIPLET="$triplet" -DWIREPEEK_TESTS=OFF >"$E2E_TMP/$case.log" 2>&1
}
# rpm_name TREE: the architecture CPack names the RPM by. deb_name TREE: the build's Debian architecture.
rpm_name() {
  sed -n 's/^set(CPACK_RPM_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"
}
deb_name() {
  sed -n 's/^WIREPEEK_DEB_ARCHITECTURE:INTERNAL=//p' "$1/CMakeCache.txt"
}

# processor|triplet|Debian's name|RPM's name
cases=(
  "x86_64|x86_64-linux-gnu|amd64|x86_64"
  "aarch64|aarch64-linux-gnu|arm64|aarch64"
  "i686|i686-linux-gnu|i386|i686"
  "arm|arm-linux-gnueabi|armel|armv5tel"
  "armv7l|arm-linux-gnueabihf|armhf|armv7hl"
  "arm|arm-linux-gnueabihf|armhf|armv7hl"
  "mips64el|mips64el-linux-gnuabi64|mips64el|mips64el"
  "mips64|mips64el-linux-gnuabi64|mips64el|mips64el"
  "mipsel|mipsel-linux-gnu|mipsel|mipsel"
  "mips|mipsel-linux-gnu|mipsel|mipsel"
  "powerpc64le|powerpc64le-linux-gnu|ppc64el|ppc64le"
  "ppc64le|powerpc64le-linux-gnu|ppc64el|ppc64le"
  "s390x|s390x-linux-gnu|s390x|s390x"
  "riscv64|riscv64-linux-gnu|riscv64|riscv64"
)
n=0
# shellcheck disable=SC2154 # read_case sets the fields
for row in "${cases[@]}"; do
  read_case "$row" processor triplet deb rpm
  n=$((n + 1))
  if ! command -v "$triplet-g++" >/dev/null; then
    partial_skip "no $triplet-g++ for $processor"
    continue
  fi
  if ! configure "case$n" "$triplet" "$processor"; then
    sed 's/^/    /' "$E2E_TMP/case$n.log"
    fail "$processor ($triplet): configure failed"
    continue
  fi
  got_deb=$(deb_name "$E2E_TMP/case$n")
  got_rpm=$(rpm_name "$E2E_TMP/case$n")
  dpkg_says=$(dpkg-architecture -a "$deb" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  [[ $got_deb == "$deb" && $got_rpm == "$rpm" ]] ||
    fail "$processor ($triplet): named ${got_deb:-nothing} and ${got_rpm:-nothing}, not $deb and $rpm"
  [[ $dpkg_says == "$triplet" ]] || fail "fixture: dpkg-architecture names $deb's triplet ${dpkg_says:-none}, not $triplet"
  echo "$processor ($triplet): $got_deb, $got_rpm"
done

# No name: the build goes on; cpack stops before it makes a package.
if command -v s390x-linux-gnu-g++ >/dev/null; then
  if ! configure unknown s390x-linux-gnu sparc64; then
    sed 's/^/    /' "$E2E_TMP/unknown.log"
    fail "sparc64: configure stopped"
  elif ! "$cmake" --build "$E2E_TMP/unknown" --target wirepeek >"$E2E_TMP/unknown.build" 2>&1; then
    fail "sparc64: the command did not build"
  else
    (cd "$E2E_TMP/unknown" && cpack -G RPM -B "$E2E_TMP/unknown/out") >"$E2E_TMP/unknown.cpack" 2>&1 &&
      fail "sparc64: cpack packed"
    grep -q "no RPM architecture known for the target processor sparc64" "$E2E_TMP/unknown.cpack" ||
      fail "sparc64: cpack did not say why: $(head -n 3 "$E2E_TMP/unknown.cpack")"
    ! compgen -G "$E2E_TMP/unknown/out/*.rpm" >/dev/null || fail "sparc64: an RPM was made"
    echo "sparc64 (s390x-linux-gnu): configured and built; cpack: $(grep -m1 -o 'no RPM.*sparc64' "$E2E_TMP/unknown.cpack")"
  fi
else
  partial_skip "no s390x-linux-gnu-g++ for the processor without a name"
fi
finish
