#!/usr/bin/env bash
# Every binary of the release set, taken out where it stands, for each Debian release architecture (a
# row of dist_lib.sh's table): the command of its binary tarball, of its RPM where the set has one,
# and of its image (the index's one entry for the row's OCI platform, that manifest and its config,
# the layer's /wirepeek; read as files, no engine, no binfmt) are one build and must be the same
# bytes; the .deb's is Debian's build of it. Each build must be the one made for its architecture
# (its build ID that of the set's build tree for it, which passes the ports lane's hardening check,
# elf_hardening.sh, with the linkage it found; its ELF class, byte order, machine and ABI flags the
# .deb's, which tell i386 from amd64 and armel's soft-float calls from armhf's), and in Debian 12's
# 6.1 kernel under QEMU (the ports lane's guest, tests/ports/guest.sh) give the amd64 tarball's
# command's report byte for byte on the kernels lane's link set, as root and as nobody: i386
# natively, the others under their qemu-user-static (a row built in another suite's root under that
# suite's qemu-user: loong64's, Debian 13's). The copies that are the tarball's bytes run
# once, as the tarball's. The index must list exactly the rows' platforms.
#   bash dist_architectures.sh SET WORK VERSION DIST_BUILD GUEST_SCRIPT GUEST_FILE...
# DIST_BUILD is the dist preset's build tree that made SET (WORK/clone/build/dist); GUEST_SCRIPT is
# tests/ports/guest.sh, GUEST_FILEs what it needs besides the binaries: links.sh, a static seccomp-fail.
usage="usage: dist_architectures.sh SET WORK VERSION DIST_BUILD GUEST_SCRIPT GUEST_FILE..."
(($# >= 6)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
dist_build=${args[3]} guest_script=${args[4]} guest_files=("${args[@]:5}")
require_root
require_tools dpkg-deb dpkg-architecture rpm2cpio cpio jq tar readelf cmp qemu-system-x86_64
dist_setup "${args[0]}" "${args[1]}" "${args[2]}"

got=$E2E_TMP/got guest=$E2E_TMP/guest layout=$E2E_TMP/layout
mkdir -p -- "$got" "$guest" "$layout"
set_artefact "wirepeek-$VERSION-oci.tar"
tar -C "$layout" -xf "$ARTEFACT" || { fail "tar could not unpack ${ARTEFACT##*/}"; finish; }
blob() { printf '%s/blobs/sha256/%s' "$layout" "${1#sha256:}"; }
index=$(blob "$(jq -r '.manifests[0].digest' "$layout/index.json")")
[[ -f $index ]] || { fail "index.json names no index blob"; finish; }
platform_of='"\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)"'
listed=$(jq -r ".manifests[].platform | $platform_of" "$index" | LC_ALL=C sort)
want=$(for row in "${DIST_ROWS[@]}"; do read_case "$row" _ _ platform _ _ _; echo "$platform"; done | LC_ALL=C sort)
[[ $listed == "$want" ]] || fail "the index lists the platforms \"$(tr '\n' ' ' <<<"$listed")\", not \"$(tr '\n' ' ' <<<"$want")\""

# image_binary PLATFORM OUT: the /wirepeek of PLATFORM's image, whose config must name PLATFORM too.
image_binary() {
  local platform=$1 out=$2 digests manifest config layer
  digests=$(jq -r --arg p "$platform" ".manifests[] | select(.platform | $platform_of == \$p) | .digest" "$index")
  [[ $(wc -w <<<"$digests") == 1 ]] || { fail "$platform: the index has $(wc -w <<<"$digests") entries for it, not one"; return 1; }
  manifest=$(blob "$digests")
  config=$(blob "$(jq -r .config.digest "$manifest")")
  [[ $(jq -r "$platform_of" "$config") == "$platform" ]] ||
    fail "$platform: the image's config names the platform $(jq -r "$platform_of" "$config")"
  [[ $(jq -r '.layers | length' "$manifest") == 1 ]] || { fail "$platform: not one layer"; return 1; }
  layer=$(blob "$(jq -r '.layers[0].digest' "$manifest")")
  tar -xzOf "$layer" wirepeek >"$out" || { fail "$platform: its layer holds no wirepeek"; return 1; }
}
# identity FILE: what the ELF header says of the machine it runs on.
identity() {
  readelf -h -- "$1" | awk -F: '$1 ~ /^ *(Class|Data|Machine|Flags)$/ { sub(/^ +/, "", $2); printf "%s; ", $2 }'
}
build_id() { readelf -n -- "$1" | awk '$1 == "Build" && $2 == "ID:" { print $3 }'; }
# built ARCH WHICH BUILT SHIPPED: the shipped command is BUILT stripped, which has the ports lane's hardening.
built() {
  local arch=$1 which=$2 built=$3 shipped=$4 triplet
  [[ -f $built ]] || { fail "$arch: no $which build at $built"; return; }
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  [[ -n $(build_id "$built") && $(build_id "$built") == "$(build_id "$shipped")" ]] ||
    fail "$arch: the $which command is not the one built for $arch (build IDs $(build_id "$shipped"), $(build_id "$built"))"
  in_suite "$arch" bash "$(dirname -- "${BASH_SOURCE[0]}")/elf_hardening.sh" "$triplet-readelf" "$triplet-objdump" \
    "$built" "$(cat -- "$dist_build/$arch/linkage")" "$(cat -- "$dist_build/$arch/relocations")" >"$E2E_TMP/hardening" 2>&1 ||
    { sed 's/^/    /' -- "$E2E_TMP/hardening"; fail "$arch: the $which build's hardening (above)"; }
}

ports_conf=$guest/ports.conf
: >"$ports_conf"
emulators=()
# shellcheck disable=SC2154 # read_case sets the fields
for row in "${DIST_ROWS[@]}"; do
  read_case "$row" arch rpm_arch platform runner emulator suite
  triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  set_artefact "wirepeek-$VERSION-linux-$arch.tar.gz"
  tar -xzOf "$ARTEFACT" "wirepeek-$VERSION-linux-$arch/bin/wirepeek" >"$got/$arch.tarball" ||
    { fail "$arch: no bin/wirepeek in ${ARTEFACT##*/}"; continue; }
  set_artefact "wirepeek_$VERSION-1_$arch.deb"
  [[ $(dpkg-deb -f "$ARTEFACT" Architecture) == "$arch" ]] || fail "$arch: the .deb is for $(dpkg-deb -f "$ARTEFACT" Architecture)"
  dpkg-deb --fsys-tarfile "$ARTEFACT" | tar -xO ./usr/bin/wirepeek >"$got/$arch.deb" ||
    { fail "$arch: no /usr/bin/wirepeek in ${ARTEFACT##*/}"; continue; }
  copies=(tarball)
  if [[ $rpm_arch != - ]]; then
    set_artefact "wirepeek-$VERSION-1.$rpm_arch.rpm"
    (rpm2cpio "$ARTEFACT" | cpio -i --quiet --to-stdout ./usr/bin/wirepeek) >"$got/$arch.rpm" ||
      { fail "$arch: no /usr/bin/wirepeek in ${ARTEFACT##*/}"; continue; }
    copies+=(rpm)
  fi
  image_binary "$platform" "$got/$arch.image" && copies+=(image)
  same=()
  for copy in "${copies[@]}"; do
    if cmp -s -- "$got/$arch.tarball" "$got/$arch.$copy"; then
      same+=("$copy")
    else
      fail "$arch: the $copy's command is not the tarball's"
    fi
  done
  [[ $(identity "$got/$arch.tarball") == "$(identity "$got/$arch.deb")" ]] ||
    fail "$arch: the tarball's command is $(identity "$got/$arch.tarball")not the .deb's $(identity "$got/$arch.deb")"
  built "$arch" tarball "$dist_build/$arch/cmd/wirepeek/wirepeek" "$got/$arch.tarball"
  built "$arch" .deb "$dist_build/deb/$arch/wirepeek-$VERSION/obj-$triplet/cmd/wirepeek/wirepeek" "$got/$arch.deb"
  echo "$arch: ${same[*]} the same $(stat -c %s -- "$got/$arch.tarball") bytes, and the .deb's $(stat -c %s -- "$got/$arch.deb"): $(identity "$got/$arch.deb")"

  # In the guest the amd64 tarball's command is the reference; every other build is a port beside it.
  for copy in tarball deb; do
    [[ $arch != amd64 || $copy != tarball ]] || continue
    cp -- "$got/$arch.$copy" "$guest/wirepeek-$arch-$copy"
    chmod 755 -- "$guest/wirepeek-$arch-$copy"
    printf '%s %s %s\n' "$arch-$copy" "$runner" "$emulator" >>"$ports_conf"
  done
  if [[ $suite != "$HOST_SUITE" ]]; then
    # Its suite's emulator, as the ports lane's: Debian 12's cannot run what that toolchain builds.
    in_suite "$arch" cp /usr/bin/"${runner%-static}" "$guest/$runner" ||
      { fail "$arch: no ${runner%-static} (qemu-user) in its $suite root"; continue; }
    emulators+=("$guest/$runner")
    continue
  fi
  for qemu in "$runner" "$emulator"; do
    [[ $qemu == - || " ${emulators[*]} " == *" /usr/bin/$qemu "* ]] || emulators+=("/usr/bin/$qemu")
  done
done
for qemu in "${emulators[@]}"; do
  [[ -x $qemu ]] || skip "the guest needs $qemu (qemu-user-static)"
done
((FAILURES == 0)) || finish
cp -- "$got/amd64.tarball" "$guest/wirepeek"
chmod 755 -- "$guest/wirepeek"
echo "in Debian 12's kernel: the amd64 tarball's command beside the ports $(cut -d' ' -f1 "$ports_conf" | tr '\n' ' ')"
bash "$(dirname -- "${BASH_SOURCE[0]}")/../kernels/boot.sh" linux-image-cloud-amd64 "$guest/wirepeek" "$guest_script" \
  "${guest_files[@]}" "$ports_conf" "$guest"/wirepeek-*-* "${emulators[@]}"
status=$?
((status != 77)) || skip "the guest could not boot (above)"
((status == 0)) || fail "the guest's checks (above)"
finish
