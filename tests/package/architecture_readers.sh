#!/usr/bin/env bash
# The two readers of packaging/architectures, tests/lib/architectures.sh (the scripts') and
# cmake/architecture_table.cmake (the build's), on copies of it changed as a maintainer might: each
# reads a column by its header's name, so with two columns moved, names and all, both read what they
# read from the table itself; a column renamed or gone stops both, and each names it.
#   bash architecture_readers.sh SOURCE_DIR CMAKE
usage="usage: architecture_readers.sh SOURCE_DIR CMAKE"
src=${1:?$usage}
cmake=${2:?$usage}
set -- /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
source "$src/tests/lib/architectures.sh"
require_tools awk
table=$ARCHITECTURE_TABLE
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

# The changes: name | what is done to the table's header and rows (awk, below) | the name that both
# readers' refusal must hold, or - where both must read as from the table itself.
cases=(
  "moved | swap rpm oci | -"
  "moved_far | swap deb kernel | -"
  "renamed | rename uname_m machine | machine"
  "dropped | drop toolchain_suite | toolchain_suite"
)

# change TABLE OP A [B]: TABLE with its header (the comment line just above the first row) and every
# row changed: columns A and B swapped, A renamed B, or A dropped.
change() {
  awk -v op="$2" -v a="$3" -v b="${4-}" '
    { line[NR] = $0 } !/^#/ && NF && !first { first = NR }
    END {
      split(line[first - 1], h, " ")
      for (i = 2; i in h; i++) { if (h[i] == a) ia = i - 1; if (h[i] == b) ib = i - 1 }
      if (!ia || (op == "swap" && !ib)) { print "fixture: no column " a " or " b > "/dev/stderr"; exit 1 }
      for (n = 1; n <= NR; n++) {
        if (n < first - 1 || (n >= first && (line[n] ~ /^#/ || line[n] !~ /[^ \t]/))) { print line[n]; continue }
        $0 = line[n]; off = (n == first - 1)
        if (op == "swap") { t = $(ia + off); $(ia + off) = $(ib + off); $(ib + off) = t }
        else if (op == "rename" && off) $(ia + off) = b
        else if (op == "drop") { for (i = ia + off; i < NF; i++) $i = $(i + 1); NF-- }
        print
      }
    }' "$1"
}

# read_with READER TABLE NAME: READER's rows of TABLE into NAME.out, its complaint into NAME.err;
# returns its status.
read_with() {
  case $1 in
    shell) (ARCHITECTURE_TABLE=$2 && architecture_rows "${ARCHITECTURE_COLUMNS[@]}") >"$3.out" 2>"$3.err" ;;
    cmake) "$cmake" -DSOURCE_DIR="$src" -DTABLE="$2" -DOUT="$3.out" -P "$src/tests/package/architecture_readers.cmake" \
      >"$3.err" 2>&1 ;;
  esac
}

for reader in shell cmake; do
  read_with "$reader" "$table" "$E2E_TMP/table.$reader" || { sed 's/^/    /' "$E2E_TMP/table.$reader.err"; fail "$reader: cannot read the table itself"; }
  [[ -s $E2E_TMP/table.$reader.out ]] || fail "$reader: no rows from the table itself"
done
same_bytes "the shell reader against the CMake reader" "$E2E_TMP/table.cmake.out" "$E2E_TMP/table.shell.out" || true

name='' op='' named=''
for row in "${cases[@]}"; do
  read_case "$row" name op named
  read -ra args <<<"$op"
  change "$table" "${args[@]}" >"$E2E_TMP/$name.table" || { fail "$name: fixture"; continue; }
  cmp -s "$table" "$E2E_TMP/$name.table" && { fail "$name: fixture: the table is unchanged"; continue; }
  for reader in shell cmake; do
    out=$E2E_TMP/$name.$reader
    if read_with "$reader" "$E2E_TMP/$name.table" "$out"; then
      if [[ $named == - ]]; then
        same_bytes "$name, $reader" "$E2E_TMP/table.$reader.out" "$out.out" || true
      else
        fail "$name, $reader: read a table whose header it should refuse"
      fi
    elif [[ $named == - ]]; then
      sed 's/^/    /' "$out.err"
      fail "$name, $reader: refused a table it should read"
    elif grep -qw -- "$named" "$out.err"; then
      echo "$name, $reader: refused: $(grep -m1 -w -- "$named" "$out.err" | sed 's/^ *//')"
    else
      sed 's/^/    /' "$out.err"
      fail "$name, $reader: its refusal does not name $named"
    fi
  done
done
finish
