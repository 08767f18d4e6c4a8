# Sourced by sbuild.sh and cross_arm64.sh: sbuild_run ARCH WORK CACHE SUITE builds the source package
# that debian.build made, as Debian's build daemons build it: sbuild in unshare mode on SUITE's chroot
# tarball, as an ordinary user of the test's own, the build itself without network (sbuild's unshare
# mode cuts it off once the dependencies are in); its .changes names the changelog's distribution, as
# an upload's does, whichever suite the chroot is. ARCH is the host architecture (arm64: a cross build,
# --host=arm64). The results go to WORK/sbuild/SUITE/ARCH; sbuild's summary is shown. SCRATCH is the
# test's scratch directory, readable by that user; the EXIT trap removes it and the user.
sbuild_run() {
  local arch=$1 work=$2 cache=$3 suite=$4 host=() dist
  require_root
  require_tools sbuild mmdebstrap useradd userdel runuser newuidmap flock
  local dsc=("$work"/build/wirepeek_*.dsc)
  [[ -f ${dsc[0]} ]] || { fail "no .dsc in $work/build: debian.build made none"; finish; }
  dist=$(dpkg-parsechangelog -l "$work/build/wirepeek/debian/changelog" -S Distribution)
  chroot_tarball "$cache" "$suite"
  # Outside the build tree, which may lie where the user cannot reach (a clone in root's home).
  SCRATCH=$(mktemp -d /tmp/wirepeek-sbuild.XXXXXX)
  trap 'drop_user; rm -rf -- "$SCRATCH"' EXIT
  chmod 755 -- "$SCRATCH"
  make_user "$SCRATCH/home"
  local dir=$SCRATCH/home/$arch
  mkdir -p -- "$dir"
  (cd -- "$work/build" && cp -- wirepeek_*.dsc wirepeek_*.orig.tar.gz wirepeek_*.debian.tar.xz "$dir/")
  chown -R -- "$USER_NAME:" "$dir"
  [[ $arch == "$(dpkg --print-architecture)" ]] || host=(--host="$arch")
  echo "sbuild --chroot-mode=unshare --dist=$dist ${host[*]:+${host[*]} }${dsc[0]##*/} on $suite, as $USER_NAME"
  if ! as_user sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" \
    sbuild --chroot-mode=unshare --chroot="$CHROOT" --dist="$dist" "${host[@]}" --nolog \
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest --no-apt-upgrade --no-apt-distupgrade \
    "${dsc[0]##*/}" >"$SCRATCH/sbuild.log" 2>&1; then
    tail -n 80 -- "$SCRATCH/sbuild.log"
    fail "sbuild failed for $arch on $suite"
    finish
  fi
  echo "sbuild's summary:"
  sed -n '/^| Summary/,/^Version:/p' "$SCRATCH/sbuild.log" | sed 's/^/    /'
  grep -qx 'Status: successful' "$SCRATCH/sbuild.log" || fail "sbuild's status is not successful"
  local out=$work/sbuild/$suite/$arch
  rm -rf -- "$out"
  mkdir -p -- "$out"
  cp -- "$dir"/*.deb "$dir"/*.changes "$dir"/*.buildinfo "$SCRATCH/sbuild.log" "$out/"
  SBUILD_DEB=$out/$(cd -- "$dir" && ls wirepeek_*_"$arch".deb)
  [[ $(dpkg-deb -f "$SBUILD_DEB" Architecture) == "$arch" ]] || fail "sbuild made a package for another architecture"
}
