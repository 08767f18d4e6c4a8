#!/usr/bin/env bash
# The packages' architecture names for the processor names a build can meet, for each row of
# packaging/architectures: its triplet's and those uname gives on that machine natively (armv7l, mips64
# for either byte order, ppc64le), each configured with the row's cross compiler (in a root of its
# toolchain's suite where that is not this machine's) and the processor name forced, and the names read
# back: the RPM's that CPack would pack with (the row's, or CPack's own for a row the set ships no RPM
# of), and the Debian one that a cross build's package test hands to dpkg-buildpackage -a, the row's,
# which must be the one dpkg-architecture gives the triplet. A processor without a name configures and
# builds, and cpack refuses to pack.
#   bash package_names.sh CMAKE SOURCE_DIR
usage="usage: package_names.sh CMAKE SOURCE_DIR"
cmake=${1:?$usage}
source_dir=${2:?$usage}
set -- "$cmake"
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
require_tools dpkg-architecture ninja
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

# configure CASE TRIPLET PROCESSOR [ARCH]: a build tree for TRIPLET's compiler with CMAKE_SYSTEM_PROCESSOR
# set to PROCESSOR, in $E2E_TMP/CASE; made in ARCH's suite's root where ARCH is given.
configure() {
  local case=$1 triplet=$2 processor=$3 arch=${4-} run=("$cmake")
  printf 'include(%s/cmake/linux-gnu-cross.cmake)\nset(CMAKE_SYSTEM_PROCESSOR %s)\n' "$source_dir" "$processor" \
    >"$E2E_TMP/$case.cmake"
  [[ -z $arch ]] || run=(bash "$source_dir/packaging/suite_root.sh" "$arch" "${WIREPEEK_ROOT_CACHE:-/var/cache/wirepeek-roots}"
    --bind "$source_dir" --bind "$E2E_TMP" -- cmake)
  "${run[@]}" -S "$source_dir" -B "$E2E_TMP/$case" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$E2E_TMP/$case.cmake" \
    -DWIREPEEK_TARGET_TRIPLET="$triplet" -DWIREPEEK_TESTS=OFF >"$E2E_TMP/$case.log" 2>&1
}
# rpm_name TREE: the architecture CPack names the RPM by. deb_name TREE: the build's Debian architecture.
rpm_name() {
  sed -n 's/^set(CPACK_RPM_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$1/CPackConfig.cmake"
}
deb_name() {
  sed -n 's/^WIREPEEK_DEB_ARCHITECTURE:INTERNAL=//p' "$1/CMakeCache.txt"
}

# CPack's RPM names for the rows whose RPM the set does not ship.
declare -A cpack_rpm=([armel]=armv5tel [armhf]=armv7hl [i386]=i686 [mips64el]=mips64el [mipsel]=mipsel
  [loong64]=loongarch64)
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
n=0
source "$source_dir/tests/lib/architectures.sh"
rows=$(architecture_rows deb triplet rpm uname_m toolchain_suite) || { fail "cannot read packaging/architectures (above)"; finish; }
while read -r deb triplet rpm uname_m suite; do
  [[ $rpm != - ]] || rpm=${cpack_rpm[$deb]-}
  [[ -n $rpm ]] || { fail "fixture: no RPM name for $deb"; continue; }
  in_root=()
  [[ $suite == "$host_suite" ]] || in_root=("$deb")
  if [[ $suite == "$host_suite" ]] && ! command -v "$triplet-g++" >/dev/null; then
    partial_skip "no $triplet-g++ for $deb"
    continue
  fi
  dpkg_says=$(dpkg-architecture -a "$deb" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  [[ $dpkg_says == "$triplet" ]] || fail "packaging/architectures: dpkg-architecture names $deb's triplet ${dpkg_says:-none}, not $triplet"
  IFS=, read -ra natives <<<"$uname_m"
  for processor in $(printf '%s\n' "${triplet%%-*}" "${natives[@]}" | awk '!seen[$0]++'); do
    n=$((n + 1))
    if ! configure "case$n" "$triplet" "$processor" "${in_root[@]}"; then
      sed 's/^/    /' "$E2E_TMP/case$n.log"
      fail "$processor ($triplet): configure failed"
      continue
    fi
    got_deb=$(deb_name "$E2E_TMP/case$n")
    got_rpm=$(rpm_name "$E2E_TMP/case$n")
    [[ $got_deb == "$deb" && $got_rpm == "$rpm" ]] ||
      fail "$processor ($triplet): named ${got_deb:-nothing} and ${got_rpm:-nothing}, not $deb and $rpm"
    echo "$processor ($triplet${in_root:+, in a $suite root}): $got_deb, $got_rpm"
  done
done <<<"$rows"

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
