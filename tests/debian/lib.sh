# Sourced by the Debian lane's scripts (tests/debian/*.sh): the end-to-end helpers (skip, fail, finish,
# require_tools...), and what the lane shares: each suite's chroot tarball, which sbuild and autopkgtest
# both use, and an ordinary user of the test's own to run them, as Debian's build daemons do.
set -- /nonexistent  # lib.sh's command under test; these scripts name their own
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"

# What a suite's build chroot holds beyond mmdebstrap's buildd variant: the package's build
# dependencies (sbuild's fakeroot among them) and what the package's tests need, so that neither a
# build nor a test installs anything, and apt-utils, which autopkgtest needs in its testbed; bookworm's,
# where the arm64 cross build runs, the cross toolchain and C library too. An archive is named after its
# list: a changed list makes a new one.
chroot_include() {
  local list=debhelper,cmake,ninja-build,libgtest-dev,fakeroot
  [[ $1 != bookworm ]] || list+=,crossbuild-essential-arm64,libc6-dev:arm64
  echo "$list,iproute2,apt-utils"
}

# chroot_tarball CACHE SUITE [lintian]: sets CHROOT to SUITE's build chroot tarball (amd64; bookworm's
# with arm64 as a foreign architecture), or with "lintian" to a minimal root holding SUITE's lintian, made
# with mmdebstrap into CACHE when it is not there or older than a week (the suites move on), and readable
# by everyone. A mirror's unstable may be a snapshot whose Release has expired, which apt takes where
# this machine's apt does. Skips when the archive cannot be made (no mirror).
chroot_tarball() {
  local cache=$1 suite=$2 variant=buildd include archs=amd64 name key
  include=$(chroot_include "$suite")
  [[ $suite != bookworm ]] || archs=amd64,arm64
  name=$suite-${archs/,/-}
  if [[ ${3-} == lintian ]]; then
    variant=minbase include=lintian name=$suite-lintian
  fi
  key=$(printf '%s' "$include" | sha256sum | cut -c1-12)
  mkdir -p -m 755 -- "$cache"
  CHROOT=$cache/$name-$key.tar
  exec 8>"$cache/.lock"
  flock 8
  if [[ ! -s $CHROOT ]] || [[ -n $(find "$CHROOT" -mtime +7) ]]; then
    echo "making the chroot: mmdebstrap --variant=$variant $suite, with $include"
    local valid_until aptopt=()
    eval "$(apt-config shell valid_until Acquire::Check-Valid-Until/b)"
    [[ ${valid_until-} != false ]] || aptopt=(--aptopt='Acquire::Check-Valid-Until "false"')
    if ! mmdebstrap --quiet --variant="$variant" --mode=root --format=tar --architectures="$archs" \
      "${aptopt[@]}" --include="$include" "$suite" "$CHROOT.new" \
      >"$cache/mmdebstrap.log" 2>&1; then
      cat -- "$cache/mmdebstrap.log"
      rm -f -- "$CHROOT.new"
      flock -u 8
      skip "mmdebstrap could not make a $suite chroot (no network or no mirror?)"
    fi
    chmod 644 -- "$CHROOT.new"
    mv -- "$CHROOT.new" "$CHROOT"
    # The archives of other lists are this lane's too, and of no more use.
    find "$cache" -maxdepth 1 -name "$name-*.tar" ! -path "$CHROOT" -delete
  fi
  flock -u 8
  echo "chroot: $CHROOT"
}

# make_user DIR: an ordinary user of this test's own (a unique name, with subordinate IDs for the
# user namespaces of sbuild and autopkgtest), whose home is DIR, made readable by everyone; USER_NAME
# names it. drop_user removes it again, with its IDs.
make_user() {
  local home=$1
  USER_NAME=wp-deb-$$-$RANDOM
  useradd --no-create-home --home-dir "$home" --shell /bin/sh "$USER_NAME" ||
    { fail "useradd could not make $USER_NAME"; finish; }
  mkdir -p -- "$home"
  chown -- "$USER_NAME:" "$home"
  chmod 755 -- "$home"
  # useradd gives a new user its own subordinate IDs (SUB_UID_COUNT in /etc/login.defs).
  grep -q "^$USER_NAME:" /etc/subuid && grep -q "^$USER_NAME:" /etc/subgid ||
    { fail "useradd gave $USER_NAME no subordinate IDs in /etc/subuid and /etc/subgid"; finish; }
}
drop_user() {
  [[ -n ${USER_NAME-} ]] || return 0
  userdel "$USER_NAME" 2>/dev/null || true
  sed -i "/^$USER_NAME:/d" /etc/subuid /etc/subgid
  USER_NAME=
}

# as_user CMD...: CMD as that user, in its home, with a clean environment.
as_user() {
  runuser -u "$USER_NAME" -- env -i HOME="$(getent passwd "$USER_NAME" | cut -d: -f6)" \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 sh -c 'cd && exec "$@"' sh "$@"
}
