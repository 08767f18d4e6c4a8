# Sourced by the bench scripts: fills the current network namespace with ifb links, which are cheap to make
# and to remove (a bridge's removal waits a grace period each). Names and addresses are like a container
# host's veths: distinct, unsorted, and no two alike. And the median that their tables take, and how a
# script gives up.

# add_links FROM TO [INDEXES]: adds the links numbered FROM to TO - 1, with one `ip -batch`. The kernel
# numbers them, or, given the file INDEXES, link i gets the index on its line i (lo's 1 is on none).
add_links() {
  local from=$1 to=$2 indexes=${3-} i batch
  ((to > from)) || return 0
  batch=$(mktemp)
  local -a chosen=()
  [[ -z $indexes ]] || mapfile -t -s $((from - 1)) -n $((to - from)) chosen <"$indexes"
  for ((i = from; i < to; i++)); do
    printf 'link add name veth%07x address 02:%02x:%02x:%02x:%02x:01%s type ifb\n' \
      $((i * 2654435761 & 0xfffffff)) $((i >> 16 & 255)) $((i >> 8 & 255)) $((i & 255)) $((i * 7 & 255)) \
      "${chosen[i - from]:+ index ${chosen[i - from]}}"
  done >"$batch"
  ip -batch "$batch"
  rm -f -- "$batch"
}

# median: the median of the numbers on standard input, one a line (the mean of the middle two for an even
# count).
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# die MESSAGE: the script's name and MESSAGE on standard error, and exit 1.
die() {
  echo "${0##*/}: $*" >&2
  exit 1
}
