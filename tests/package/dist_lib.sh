# shellcheck shell=bash
# Sourced by the release set's tests, after lib.sh. They read the set that the dist.set test made
# (SET, the folder) and work in a scratch directory under WORK, in the build tree, which nobody may
# read too (the commands run as nobody as well): E2E_TMP, removed on exit.
#   dist_setup SET WORK VERSION

# release_set_names VERSION: the names of the release set's files, one a line, sorted.
release_set_names() {
  printf '%s\n' SHA256SUMS "wirepeek-$1-1.aarch64.rpm" "wirepeek-$1-1.x86_64.rpm" \
    "wirepeek-$1-linux-amd64.tar.gz" "wirepeek-$1-linux-arm64.tar.gz" "wirepeek-$1-oci.tar" \
    "wirepeek-$1.tar.gz" "wirepeek_$1-1_amd64.deb" "wirepeek_$1-1_arm64.deb" | LC_ALL=C sort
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

# deb_tree ARCH DIR: the set's .deb for ARCH (amd64, arm64) unpacked into DIR, installing nothing. Its
# command is the Debian source package's build (Debian's flags), whose report the other artefacts'
# commands must give; its manual page and README (compressed, as Debian keeps documents) are theirs.
deb_tree() {
  set_artefact "wirepeek_$VERSION-1_$1.deb"
  dpkg-deb -x "$ARTEFACT" "$2"
}

# tarball_tree ARCH DIR: the set's binary tarball for ARCH unpacked into DIR as under a prefix: its
# command is the one build (the release preset's, release-arm64's for arm64) that the RPM holds too.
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

# require_emulator_for ARCH: a command of ARCH (uname -m's name or Debian's) runs here, natively or under
# E2E_EMULATOR.
require_emulator_for() {
  case $1 in
    "$(uname -m)" | "$(dpkg --print-architecture)") ;;
    *) [[ -n $E2E_EMULATOR && -x $E2E_EMULATOR ]] || skip "no emulator (E2E_EMULATOR) for the $1 command" ;;
  esac
}
