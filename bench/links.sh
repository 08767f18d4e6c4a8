# Sourced by the bench scripts: fills the current network namespace with ifb links, which are cheap to make
# and to remove (a bridge's removal waits a grace period each). Names and addresses are like a container
# host's veths: distinct, unsorted, and no two alike.

# add_links FROM TO: adds the links numbered FROM to TO - 1, with one `ip -batch`.
add_links() {
  local from=$1 to=$2 i batch
  ((to > from)) || return 0
  batch=$(mktemp)
  for ((i = from; i < to; i++)); do
    printf 'link add name veth%07x address 02:%02x:%02x:%02x:%02x:01 type ifb\n' \
      $((i * 2654435761 & 0xfffffff)) $((i >> 16 & 255)) $((i >> 8 & 255)) $((i & 255)) $((i * 7 & 255))
  done >"$batch"
  ip -batch "$batch"
  rm -f -- "$batch"
}
