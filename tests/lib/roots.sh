# Sourced by the lanes that run wirepeek in a root or a container of their own.

# root_work_dir NAME: makes and prints a new folder, mode 755, for what a root or a container works on
# (its clones, its commands, an unpacked root file system). It lies where every user may enter: not in
# the source or build tree, which may be a clone in root's home (mode 700, closed to an ordinary user
# and to a container's mapped root). Inside a root it is bound where the root keeps nothing (/mnt), not
# at its own path, which may be one the root itself uses (/root/wirepeek). The caller removes it.
root_work_dir() {
  local dir up
  dir=$(mktemp -d -p /var/tmp "wirepeek-$1.XXXXXX") || return 1
  chmod 755 -- "$dir"
  up=$dir
  while [[ $up != / ]]; do
    up=$(dirname -- "$up")
    [[ -n $(find "$up" -maxdepth 0 -perm -o=x) ]] && continue
    printf 'root_work_dir: %s is closed to other users (mode %s)\n' "$up" "$(stat -c %a -- "$up")" >&2
    rmdir -- "$dir"
    return 1
  done
  printf '%s\n' "$dir"
}
