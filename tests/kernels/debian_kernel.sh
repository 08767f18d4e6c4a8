# shellcheck shell=bash
# Sourced by boot.sh and tests/ports/native_boot.sh: which of Debian's packages make up a kernel, and
# where its image and modules lie once they are unpacked, for every packaging Debian has used.
# - Up to Debian 13 the image package (linux-image-VERSION-FLAVOUR) holds the kernel at
#   boot/vmlinuz-VERSION (vmlinux on some architectures) and its modules at lib/modules/VERSION.
# - From Debian 14 it holds none of them and depends on the packages that do: linux-binary-* (the image,
#   at usr/lib/modules/VERSION/vmlinuz), linux-modules-* and linux-base-* (modules.builtin, System.map).
# A meta-package (linux-image-amd64) depends on the image package, or on another meta-package that does.
# The packages are told apart by what their Depends name, not by their version.

# debian_kernel PACKAGE [APT_OPTION...]: resolves PACKAGE through apt's lists (read with the options
# given) and sets KERNEL_IMAGE and KERNEL_VERSION (the image package and its candidate version) and
# KERNEL_DEBS, the packages to fetch as NAME=VERSION, the image package's first. Returns 1, with those
# empty, when apt knows no such kernel.
debian_kernel() {
  local package=$1 i next dep
  shift
  local -a options=("$@") depends=()
  # candidate_field PACKAGE FIELD: FIELD of PACKAGE's candidate version, empty when there is none.
  candidate_field() {
    apt-cache "${options[@]}" show --no-all-versions -- "$1" 2>/dev/null |
      awk -v field="$2:" '$1 == field { sub(/^[^:]*: */, ""); print; exit } /^$/ { exit }'
  }
  # Depends' plain entries (an alternative names no package of the kernel's), without their versions.
  plain_depends() {
    candidate_field "$1" Depends | tr ',' '\n' | awk '!/\|/ { print $1 }'
  }
  # shellcheck disable=SC2034 # KERNEL_IMAGE is for the calling script
  KERNEL_IMAGE='' KERNEL_VERSION='' KERNEL_DEBS=()
  for ((i = 0; i < 4; i++)); do
    [[ -n $(candidate_field "$package" Version) ]] || return 1
    mapfile -t depends < <(plain_depends "$package")
    next=''
    for dep in "${depends[@]}"; do
      [[ $dep == linux-image-* ]] && { next=$dep; break; }
    done
    [[ -n $next ]] || break
    package=$next
  done
  [[ -z $next ]] || return 1
  # shellcheck disable=SC2034
  KERNEL_IMAGE=$package KERNEL_VERSION=$(candidate_field "$package" Version)
  KERNEL_DEBS=("$package=$KERNEL_VERSION")
  for dep in "${depends[@]}"; do
    [[ $dep == linux-binary-* || $dep == linux-modules-* || $dep == linux-base-* ]] || continue
    KERNEL_DEBS+=("$dep=$(candidate_field "$dep" Version)")
  done
  unset -f candidate_field plain_depends
}

# locate_kernel TREE WHAT: sets KERNEL_FILE and MODULES_DIR to the kernel image and the modules'
# directory in TREE, where a kernel's packages were unpacked together; fails naming WHAT when either is
# missing.
locate_kernel() {
  local tree=$1 what=$2
  KERNEL_FILE=$(compgen -G "$tree/boot/vmlinu[xz]-*" || compgen -G "$tree/usr/lib/modules/*/vmlinu[xz]" ||
    compgen -G "$tree/lib/modules/*/vmlinu[xz]") || true
  KERNEL_FILE=${KERNEL_FILE%%$'\n'*}
  [[ -n $KERNEL_FILE ]] || { echo "FAIL: $what holds no boot/vmlinuz-* nor usr/lib/modules/*/vmlinuz"; exit 1; }
  MODULES_DIR=$(compgen -G "$tree/lib/modules/*/kernel" || compgen -G "$tree/usr/lib/modules/*/kernel") || true
  MODULES_DIR=${MODULES_DIR%%$'\n'*}
  MODULES_DIR=${MODULES_DIR%/kernel}
  [[ -n $MODULES_DIR ]] || { echo "FAIL: $what holds no lib/modules/*/kernel"; exit 1; }
}

# suite_lists LISTS SUITE [ARCH]: sets SUITE_APT to the options that make apt-get and apt-cache read
# SUITE's main lists for ARCH (by default this machine's architecture), kept in LISTS: a source list
# naming the mirror this machine's own release comes from, lists, cache and an empty dpkg status of
# their own, so that the machine's apt setup and dpkg architectures stay as they are. The lists are
# renewed once a day; where that fails the ones there serve, and with none the run skips. A run beside
# this one waits for the renewal.
suite_lists() {
  local lists=$1 suite=$2 arch=${3-} mirror lock
  # shellcheck disable=SC2016 # apt's own format
  # As the sources name them: a fresh root has no Release files yet.
  mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
    awk '$2 !~ /-/ { print $1; exit }')
  [[ -n $mirror ]] || skip "no Debian mirror in this machine's apt sources to fetch $suite's lists from"
  SUITE_APT=(-o "Dir::Etc::SourceList=$lists/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State=$lists/state" -o "Dir::State::status=$lists/state/status" -o "Dir::Cache=$lists/cache"
    -o APT::Sandbox::User=root -o Acquire::Languages=none)
  [[ -z $arch ]] || SUITE_APT+=(-o "APT::Architecture=$arch" -o "APT::Architectures=$arch")
  mkdir -p -- "$lists/state/lists/partial" "$lists/cache/archives/partial"
  exec {lock}>"$lists/.lock"
  flock -w 600 "$lock" || { echo "FAIL: another run held $lists/.lock for ten minutes"; exit 1; }
  touch -- "$lists/state/status"
  if [[ -z $(find "$lists/updated" -mmin -1440 2>/dev/null) ]] ||
    ! compgen -G "$lists/state/lists/*_Packages*" >/dev/null; then
    echo "deb $mirror $suite main" >"$lists/sources.list"
    if timeout 300 apt-get "${SUITE_APT[@]}" -q update >"$lists/update.log" 2>&1; then
      touch -- "$lists/updated"
    elif compgen -G "$lists/state/lists/*_Packages*" >/dev/null; then
      echo "note: cannot renew $suite's lists from $mirror; the ones from $(date -r "$lists/state/lists" +%F) serve"
    else
      sed 's/^/    /' "$lists/update.log"
      skip "cannot fetch $suite's lists for ${arch:-this machine} from $mirror"
    fi
  fi
  exec {lock}>&-
}
