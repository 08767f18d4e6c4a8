#!/usr/bin/env bash
# Runs a command in a Debian root of any suite: a minimal root (mmdebstrap --variant=minbase SUITE, with
# the packages asked for), entered the way container runtimes enter theirs: mount and pid namespaces of
# its own, its own /proc, /sys, /dev and /run, then pivot_root. Under a plain chroot the kernel refuses
# user namespaces and runc cannot mount its root; here both work.
#   bash tools/debian_root.sh [--include PKG[,PKG...]]... [--bind DIR]... [--bind-to DIR PATH]... [--env NAME]...
#     CACHE_DIR SUITE -- CMD [ARG...]
# The root's archive is kept in CACHE_DIR, one for each suite and package set, and made again when it
# is a week old (point releases move it); the root is unpacked afresh for each call and removed after
# it. Each DIR is bound read-write at its own path, or at PATH (an absolute path) with --bind-to. The
# root shares the host's network, for apt. CMD
# runs as root with a clean environment: HOME, PATH, TERM=dumb, and CI, CMAKE_BUILD_PARALLEL_LEVEL and
# each --env NAME where they are set. Exits with CMD's status, or 77 with one line when the root cannot
# be made or entered.
set -euo pipefail
usage="usage: debian_root.sh [--include PKGS]... [--bind DIR]... [--bind-to DIR PATH]... [--env NAME]... CACHE_DIR SUITE -- CMD [ARG...]"
cannot() {
  printf 'debian_root: %s\n' "$*" >&2
  exit 77
}

includes=()
binds=()
envs=(CI CMAKE_BUILD_PARALLEL_LEVEL)
while (($# > 0)); do
  case $1 in
    --include) IFS=, read -ra more <<<"${2:?$usage}" && includes+=("${more[@]}") && shift 2 ;;
    --bind) dir=$(realpath -e -- "${2:?$usage}") && binds+=("$dir" "$dir") && shift 2 ;;
    --bind-to) [[ ${3-} == /* ]] || { echo "$usage" >&2; exit 2; }
      binds+=("$(realpath -e -- "$2")" "$(realpath -m -- "$3")") && shift 3 ;;
    --env) [[ ${2-} =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || { echo "$usage" >&2; exit 2; }; envs+=("$2") && shift 2 ;;
    *) break ;;
  esac
done
(($# >= 4)) && [[ $3 == -- ]] || { echo "$usage" >&2; exit 2; }
cache=$(realpath -m -- "$1")
suite=$2
shift 3
[[ $suite =~ ^[a-z][a-z0-9-]*$ ]] || { echo "debian_root: not a suite: $suite" >&2; exit 2; }
[[ $(id -u) == 0 ]] || cannot "needs root, for mmdebstrap and the namespaces"
for tool in mmdebstrap unshare pivot_root tar flock; do
  command -v "$tool" >/dev/null || cannot "needs $tool, which is not installed"
done

# One archive per package set, named by the set's sorted list; none asked keeps the plain name.
name=$suite-minbase
if ((${#includes[@]} > 0)); then
  name+=-$(printf '%s\n' "${includes[@]}" | LC_ALL=C sort -u | sha256sum | cut -c1-12)
fi
mkdir -p -- "$cache"
tarball=$cache/$name.tar
exec {lock}>"$cache/.lock"
flock "$lock"
if [[ ! -s $tarball ]] || [[ -n $(find "$tarball" -mtime +6) ]]; then
  echo "debian_root: making $name (mmdebstrap --variant=minbase $suite)" >&2
  options=()
  ((${#includes[@]} == 0)) || options=("--include=$(IFS=,; echo "${includes[*]}")")
  # The root trusts the archive as this machine's apt does: a snapshot mirror's Release files expire.
  eval "$(apt-config shell valid_until Acquire::Check-Valid-Until/b)"
  [[ ${valid_until-} != false ]] || options+=(--aptopt='Acquire::Check-Valid-Until "false"')
  if ! mmdebstrap --quiet --variant=minbase --mode=root "${options[@]}" "$suite" "$cache/$name.new.tar" \
    >"$cache/$name.log" 2>&1; then
    cat -- "$cache/$name.log" >&2
    rm -f -- "$cache/$name.new.tar"
    cannot "mmdebstrap could not make a $suite root (no network or no mirror?)"
  fi
  mv -- "$cache/$name.new.tar" "$tarball"
fi
# An archive in use is made again weekly: one a fortnight old is a package set nobody asks for now.
find "$cache" -maxdepth 1 -name '*-minbase*.tar' -mtime +13 -delete
exec {lock}>&-

unshare --mount --pid --fork true 2>/dev/null || cannot "cannot make mount and pid namespaces here"
run=$(mktemp -d -p "$cache" run.XXXXXX)
# The binds live in the namespace alone, so no removal here can reach through one.
trap 'rm -rf --one-file-system -- "$run"' EXIT
root=$run/root
mkdir -- "$root"
tar -C "$root" --numeric-owner -xpf "$tarball"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

environment=(HOME=/root USER=root LOGNAME=root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for var in "${envs[@]}"; do
  [[ -z ${!var+set} ]] || environment+=("$var=${!var}")
done

status=0
unshare --mount --pid --fork --propagation private -- bash -c '
  set -e
  root=$1 nbinds=$2
  shift 2
  binds=("${@:1:nbinds}")
  shift "$nbinds"
  mount --bind "$root" "$root"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
  # The machine'"'"'s cgroups, as a privileged container sees them: runtimes inside need the controllers
  # where the machine has them (a fresh cgroup2 mount has none on a hybrid host).
  mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup" 2>/dev/null ||
    mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup" 2>/dev/null || true
  mount -t tmpfs -o nosuid,mode=755 tmpfs "$root/dev"
  for node in null zero full random urandom tty net/tun kvm; do
    [[ -e /dev/$node ]] || continue
    mkdir -p "$(dirname "$root/dev/$node")"
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  # Tools that bind the root'"'"'s /dev/console into their own (autopkgtest'"'"'s unshare testbed) need one;
  # /dev/null stands in, so nothing inside reaches the machine'"'"'s console.
  touch "$root/dev/console"
  mount --bind /dev/null "$root/dev/console"
  mkdir "$root/dev/pts" "$root/dev/shm" "$root/dev/mqueue"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
  mount -t mqueue mqueue "$root/dev/mqueue" 2>/dev/null || true
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o nosuid,nodev,mode=755 tmpfs "$root/run"
  for ((i = 0; i < ${#binds[@]}; i += 2)); do
    mkdir -p "$root${binds[i + 1]}"
    mount --rbind "${binds[i]}" "$root${binds[i + 1]}"
  done
  cd "$root"
  mkdir .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
  exec env -i "$@"
' bash "$root" "${#binds[@]}" "${binds[@]}" "${environment[@]}" "$@" || status=$?
exit "$status"
