# shellcheck shell=bash
# Sourced by the release set's tests, after lib.sh. They read the set that the dist.set test made
# (SET, the folder) and work in a scratch directory under WORK, in the build tree, which nobody may
# read too (the commands run as nobody as well): E2E_TMP, removed on exit.
#   dist_setup SET WORK VERSION

# The set's architectures, the rows of packaging/architectures (tests/package/CMakeLists.txt reads
# them there too): Debian's name | RPM's, for those that Fedora and RHEL ship ("-" for no RPM) | the
# OCI platform of its image | in Debian 12's amd64 guest it runs natively ("-") or under this qemu-user
# | and under this one for the seccomp case, whose filter takes x86-64's calls alone | the suite whose
# cross toolchain builds it.
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/architectures.sh"
DIST_ROWS=$(architecture_rows deb rpm oci qemu_user qemu_seccomp toolchain_suite) ||
  { echo "FAIL: cannot read packaging/architectures (above)"; exit 1; }
mapfile -t DIST_ROWS <<<"${DIST_ROWS// /|}"
HOST_SUITE=$(. /etc/os-release && echo "${VERSION_CODENAME-}")

# in_suite ARCH CMD [ARG...]: CMD where ARCH's cross toolchain is: here, or in a root of its suite
# (packaging/suite_root.sh, the roots kept in WIREPEEK_ROOT_CACHE) with the source tree and the work
# directory bound (E2E_TMP's, which holds the dist preset's clone too).
in_suite() {
  local arch=$1 row
  shift
  for row in "${DIST_ROWS[@]}"; do
    [[ ${row%%|*} == "$arch" ]] || continue
    if [[ ${row##*|} == "$HOST_SUITE" ]]; then
      "$@"
    else
      bash "$(dirname -- "${BASH_SOURCE[0]}")/../../packaging/suite_root.sh" "$arch" \
        "${WIREPEEK_ROOT_CACHE:-/var/cache/wirepeek-roots}" --bind "$(dirname -- "${BASH_SOURCE[0]}")/../.." \
        --bind "${E2E_TMP%/*}" -- "$@"
    fi
    return
  done
  echo "in_suite: no row for $arch" >&2
  return 2
}

# release_set_names VERSION: the names of the release set's files, one a line, sorted.
release_set_names() {
  local row
  {
    printf '%s\n' SHA256SUMS "wirepeek-$1-oci.tar" "wirepeek-$1.tar.gz"
    for row in "${DIST_ROWS[@]}"; do
      printf '%s\n' "wirepeek-$1-linux-${row%%|*}.tar.gz" "wirepeek_$1-1_${row%%|*}.deb"
      row=${row#*|}
      [[ ${row%%|*} == - ]] || printf '%s\n' "wirepeek-$1-1.${row%%|*}.rpm"
    done
  } | LC_ALL=C sort
}

dist_setup() {
  SET=${1:?} VERSION=${3:?}
  [[ -f $SET/SHA256SUMS ]] || { fail "no release set in $SET (the dist.set test makes it)"; finish; }
  mkdir -p -- "$2"
  E2E_TMP=$(mktemp -d -p "$2")
  chmod 755 -- "$E2E_TMP"
  trap 'rm -rf -- "$E2E_TMP"' EXIT
  EPOCH=$(tar -xzOf "$SET/wirepeek-$VERSION.tar.gz" "wirepeek-$VERSION/packaging/source-date-epoch")
  [[ $EPOCH =~ ^[0-9]+$ ]] || { fail "the source tarball's packaging/source-date-epoch holds \"$EPOCH\""; finish; }
}

# set_artefact NAME: ARTEFACT is NAME's path in the set, which must be there.
set_artefact() {
  ARTEFACT=$SET/$1
  [[ -f $ARTEFACT ]] || { fail "the set has no $1"; finish; }
}

# deb_tree ARCH DIR: the set's .deb for ARCH (Debian's name) unpacked into DIR, installing nothing. Its
# command is the Debian source package's build (Debian's flags), whose report the other artefacts'
# commands must give; its manual page and README (compressed, as Debian keeps documents) are theirs.
deb_tree() {
  set_artefact "wirepeek_$VERSION-1_$1.deb"
  dpkg-deb -x "$ARTEFACT" "$2"
}

# tarball_tree ARCH DIR: the set's binary tarball for ARCH unpacked into DIR as under a prefix: its
# command is the one build (the release preset's for amd64, the ports lane's for the others) that the
# RPM and the image hold too.
tarball_tree() {
  set_artefact "wirepeek-$VERSION-linux-$1.tar.gz"
  mkdir -p -- "$2"
  tar -xzf "$ARTEFACT" -C "$2" --strip-components=1
}

# gzip_header_clean FILE: a gzip member with no file name and no time in its header (gzip -n), so
# that it holds nothing of the machine or the moment it was made.
gzip_header_clean() {
  local header
  header=$(od -An -tx1 -N8 -- "$1" | tr -d ' \n')
  [[ ${header:0:6} == 1f8b08 ]] || { fail "${1##*/}: not a gzip file"; return; }
  (((16#${header:6:2} & 8) == 0)) || fail "${1##*/}: its gzip header holds a file name"
  [[ ${header:8:8} == 00000000 ]] || fail "${1##*/}: its gzip header holds a time (bytes 4-7: ${header:8:8})"
}

# deb_arch_of RPM_ARCH: the Debian architecture of the row whose RPM is RPM_ARCH; nothing for none.
deb_arch_of() {
  local row
  for row in "${DIST_ROWS[@]}"; do
    [[ $row != *"|$1|"* ]] || { echo "${row%%|*}"; return; }
  done
}

# reports_here ARCH: whether a command of ARCH (uname -m's name or Debian's) runs on this machine's
# kernel: natively, or arm64's under E2E_EMULATOR, without which the test skips. The other ports run
# in Debian 12's kernel (dist.architectures): qemu-user misreads a big-endian port's link records on
# newer kernels.
reports_here() {
  case $1 in
    "$(uname -m)" | "$(dpkg --print-architecture)") ;;
    arm64 | aarch64) [[ -n $E2E_EMULATOR && -x $E2E_EMULATOR ]] || skip "no emulator (E2E_EMULATOR) for the $1 command" ;;
    *)
      echo "the $1 command's report: dist.architectures, in Debian 12's kernel"
      return 1
      ;;
  esac
}
