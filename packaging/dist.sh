#!/usr/bin/env bash
# The release set, into one folder: the source tarball (git archive of HEAD), and for each release
# architecture (the rows of packaging/architectures) the binary tarball, built as the ports lane builds
# its port (the release preset for amd64, this machine; the others with Debian's cross compiler of the
# row's toolchain suite, this machine's or in a root of that suite, loong64's Debian 13's, named by the
# triplet dpkg-architecture gives, through cmake/linux-gnu-cross.cmake), and the .deb, built from the
# source tarball as the Debian source package (debian/) builds it, by dpkg-buildpackage (-a ARCH with
# Debian's cross toolchain, in the same place); the RPM of each row that names one, from the tarball's
# build; the container image of all of them under one index; SHA256SUMS over all of it.
# Builds and packs, runs no test, installs nothing. Every file is the same to the byte from any build
# of the same commit: times come from SOURCE_DATE_EPOCH (the commit's), owners and modes are fixed,
# and gzip leaves out names and times.
#   bash dist.sh CMAKE CPACK SOURCE_DIR WORK_DIR VERSION
# The set goes to WORK_DIR/release, each architecture's build to WORK_DIR/ARCH.
set -euo pipefail
export LC_ALL=C
usage="usage: dist.sh CMAKE CPACK SOURCE_DIR WORK_DIR VERSION"
cmake=${1:?$usage}
cpack=${2:?$usage}
source_dir=${3:?$usage}
work=${4:?$usage}
version=${5:?$usage}

die() {
  printf 'dist: %s\n' "$*" >&2
  exit 1
}

# The source tarball is HEAD; the binaries are built from the working tree. They must be the same.
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null || die "$source_dir is not a git checkout with a commit"
if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
  die "the working tree differs from HEAD, whose source the set would claim to be: commit first"
fi
# The source tarball carries the commit's time, and a build from it takes that: so does every build here.
epoch=$(git -C "$source_dir" log -1 --format=%ct)
[[ -z ${SOURCE_DATE_EPOCH-} || $SOURCE_DATE_EPOCH == "$epoch" ]] ||
  die "SOURCE_DATE_EPOCH is $SOURCE_DATE_EPOCH, not HEAD's commit time $epoch, which the source tarball carries"
export SOURCE_DATE_EPOCH=$epoch

out=$work/release
rm -rf -- "$out" "$work/stage"
mkdir -p -- "$out" "$work/stage"

# tar_gz ARCHIVE DIR NAME: DIR/NAME's files (no directory entries, so that unpacking over /usr/local
# leaves its directories' owners and modes alone) as a gzip'd tar, sorted by name, owned by root, time
# stamped SOURCE_DATE_EPOCH, 0644 or (executables) 0755 whatever the umask made them.
tar_gz() {
  local archive=$1 dir=$2 name=$3
  (cd -- "$dir" && find "$name" -type f -print0 | sort -z |
    tar --create --no-recursion --null --files-from=- --format=ustar --owner=0 --group=0 --numeric-owner \
      --mtime="@$epoch" --mode=u=rwX,go=rX) | gzip -9n >"$archive"
}

bash "$source_dir/packaging/source_tarball.sh" "$source_dir" "$version" "$out/wirepeek-$version.tar.gz"

# in_suite ARCH CMD [ARG...]: CMD where ARCH's cross toolchain is: here, or in a root of its row's
# suite (suite_root.sh; the roots kept in WIREPEEK_ROOT_CACHE, the same for every build) with the source
# and work directories bound.
in_suite() {
  local arch=$1
  shift
  if [[ ${suite[$arch]} == "$host_suite" ]]; then
    "$@"
  else
    # The root's own CMake works its build trees.
    case $1 in
      "$cmake") set -- cmake "${@:2}" ;;
      "$cpack") set -- cpack "${@:2}" ;;
    esac
    bash "$source_dir/packaging/suite_root.sh" "$arch" "${WIREPEEK_ROOT_CACHE:-/var/cache/wirepeek-roots}" \
      --bind "$source_dir" --bind "$work" -- "$@"
  fi
}

# deb ARCH: the .deb of ARCH from the source tarball, which holds debian/: what the source package
# builds, without its tests (the set runs none), as the README builds it.
deb() {
  local arch=$1 dir=$work/deb/$1 flags=(-Pnocheck)
  rm -rf -- "$dir"
  mkdir -p -- "$dir"
  tar -xzf "$out/wirepeek-$version.tar.gz" -C "$dir"
  [[ $arch == "$host" ]] || flags=(-a "$arch" -Pcross,nocheck)
  DEB_BUILD_OPTIONS=nocheck in_suite "$arch" bash -c 'cd -- "$1" && shift && exec dpkg-buildpackage -b -us -uc "$@"' \
    bash "$dir/wirepeek-$version" "${flags[@]}" >"$work/$arch.deb.log" 2>&1 ||
    { cat -- "$work/$arch.deb.log"; die "$arch: dpkg-buildpackage failed"; }
  cp -- "$dir"/wirepeek_*_"$arch".deb "$out/"
}

# The release architectures, packaging/architectures' rows, this machine's first; the RPMs where the
# row names one (those of Fedora and RHEL).
host=$(dpkg --print-architecture)
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME-}")
arches=("$host")
declare -A rpm=() suite=()
source "$source_dir/tests/lib/architectures.sh"
rows=$(architecture_rows deb triplet rpm toolchain_suite) || die "cannot read packaging/architectures (above)"
while read -r arch triplet rpm_arch toolchain_suite; do
  [[ $arch == "$host" ]] || arches+=("$arch")
  [[ $rpm_arch == - ]] || rpm[$arch]=$rpm_arch
  suite[$arch]=$toolchain_suite
  [[ $triplet == "$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)" ]] ||
    die "packaging/architectures gives $arch the triplet $triplet, which dpkg-architecture does not"
done <<<"$rows"
[[ -n ${suite[$host]-} ]] || die "packaging/architectures has no row for this machine's $host"
images=()
for arch in "${arches[@]}"; do
  build=$work/$arch
  if [[ $arch == "$host" ]]; then
    configure=(--preset release)
    echo "dist: $arch, with the release preset, in $build"
  else
    triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
    [[ ${suite[$arch]} != "$host_suite" ]] || command -v "$triplet-g++" >/dev/null ||
      die "$arch: no $triplet-g++ (g++-$triplet)"
    configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/linux-gnu-cross.cmake"
      -DWIREPEEK_TARGET_TRIPLET="$triplet" -DCMAKE_BUILD_TYPE=Release -DWIREPEEK_TESTS=OFF)
    echo "dist: $arch, with $triplet-g++ (${suite[$arch]}'s), in $build"
  fi
  (cd -- "$source_dir" && in_suite "$arch" "$cmake" -S "$source_dir" -B "$build" "${configure[@]}") >"$work/$arch.configure.log" 2>&1 ||
    { cat -- "$work/$arch.configure.log"; die "$arch: configure failed"; }
  in_suite "$arch" "$cmake" --build "$build"
  if [[ -n ${rpm[$arch]-} ]]; then
    in_suite "$arch" "$cpack" --config "$build/CPackConfig.cmake" -G RPM -B "$build/packages" >"$work/$arch.cpack.log" 2>&1 ||
      { cat -- "$work/$arch.cpack.log"; die "$arch: cpack failed"; }
    cp -- "$build"/packages/*.rpm "$out/"
  fi
  deb "$arch"

  name=wirepeek-$version-linux-$arch
  in_suite "$arch" "$cmake" --install "$build" --prefix "$work/stage/$name" --strip >/dev/null
  tar_gz "$out/$name.tar.gz" "$work/stage" "$name"
  images+=("$arch=$work/stage/$name/bin/wirepeek")
done

# The container image of every stripped binary, as the tarballs hold them.
bash "$source_dir/packaging/oci/build_image.sh" "$version" "$out/wirepeek-$version-oci.tar" "${images[@]}"

(cd -- "$out" && sha256sum -- wirepeek* >SHA256SUMS)
chmod 644 -- "$out"/*  # for whoever serves the folder, whatever the umask was
echo "dist: the release set, in $out:"
(cd -- "$out" && ls -l -- * | sed 's/^/    /')
