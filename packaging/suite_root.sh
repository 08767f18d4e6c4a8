#!/usr/bin/env bash
# Runs a command for ARCH where its cross toolchain is: a Debian root of the row's toolchain_suite in
# packaging/architectures (tools/debian_root.sh), with that toolchain, CMake, Ninja, what
# dpkg-buildpackage needs and that suite's qemu-user (static binaries, whose emulator runs what the
# toolchain builds: Debian 12's QEMU 7.2 has no LoongArch vector instructions, which Debian 13's
# glibc uses), each DIR bound at its own path, SOURCE_DATE_EPOCH and DEB_BUILD_OPTIONS passed
# through. The root's archive is kept in CACHE_DIR (a week), one for each architecture's package set,
# so that every build of a commit (the release set's two, the ports lane's) uses the same root.
#   bash suite_root.sh ARCH CACHE_DIR [--bind DIR]... -- CMD [ARG...]
# Exits with CMD's status, 77 with one line when the root cannot be made or entered.
set -euo pipefail
usage="usage: suite_root.sh ARCH CACHE_DIR [--bind DIR]... -- CMD [ARG...]"
arch=${1:?$usage}
cache=${2:?$usage}
shift 2
here=$(dirname -- "${BASH_SOURCE[0]}")
source "$here/../tests/lib/architectures.sh"
row=$(architecture_row "$arch" triplet toolchain_suite) || exit 2
read -r triplet suite <<<"$row"
args=(--include "cmake,ninja-build,build-essential,debhelper,dpkg-dev,g++-$triplet,libc6-dev-$arch-cross,linux-libc-dev-$arch-cross,qemu-user"
  --env SOURCE_DATE_EPOCH --env DEB_BUILD_OPTIONS)
while [[ ${1-} == --bind ]]; do
  args+=(--bind "${2:?$usage}")
  shift 2
done
[[ ${1-} == -- ]] || { echo "$usage" >&2; exit 2; }
shift
exec bash "$here/../tools/debian_root.sh" "${args[@]}" "$cache" "$suite" -- "$@"
