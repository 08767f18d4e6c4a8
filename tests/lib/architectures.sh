# shellcheck shell=bash
# The release architectures' table, packaging/architectures, read by the names of its header (the
# comment line just above its first row), never by a column's place. In bash alone: .ci/run reads it
# on a machine that has nothing else installed yet. cmake/architectures.cmake, its CMake reader, knows
# the same names; both refuse a header that lacks one of them or has another.
ARCHITECTURE_COLUMNS=(deb triplet qemu_user qemu_seccomp rpm oci uname_m debian_releases toolchain_suite kernel)
ARCHITECTURE_TABLE=${ARCHITECTURE_TABLE:-$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../.." && pwd)/packaging/architectures}

architecture_table_error() {
  printf 'packaging/architectures: %s\n' "$*" >&2
  return 1
}

# architecture_rows COLUMN...: each row's COLUMNs in the order asked, a space between, one row a line.
# Call it as rows=$(architecture_rows ...) || exit: it fails, saying why, on a header that lacks a known
# column, holds an unknown or doubled one, on a COLUMN it does not know, on a row whose fields are not
# as many as the header's names, or on a table with no row.
architecture_rows() {
  local IFS=$' \t' line comment='' col i rows=0
  local -a header=() fields=() picks=() picked=()
  local -A at=()
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == '#'* ]]; then
      comment=${line#\#}
      continue
    fi
    [[ -n ${line//[[:space:]]/} ]] || continue
    if ((${#header[@]} == 0)); then
      read -ra header <<<"$comment"
      for i in "${!header[@]}"; do
        col=${header[i]}
        [[ " ${ARCHITECTURE_COLUMNS[*]} " == *" $col "* ]] ||
          architecture_table_error "its header names a column \"$col\", which is not one of: ${ARCHITECTURE_COLUMNS[*]}" || return
        [[ -z ${at[$col]+set} ]] || architecture_table_error "its header names the column $col twice" || return
        at[$col]=$i
      done
      for col in "${ARCHITECTURE_COLUMNS[@]}"; do
        [[ -n ${at[$col]+set} ]] || architecture_table_error "its header has no column $col" || return
      done
      for col in "$@"; do
        [[ -n ${at[$col]+set} ]] || architecture_table_error "a reader asks for a column $col, which it has not" || return
        picks+=("${at[$col]}")
      done
    fi
    read -ra fields <<<"$line"
    ((${#fields[@]} == ${#header[@]})) ||
      architecture_table_error "${#fields[@]} fields, where its header names ${#header[@]}: $line" || return
    picked=()
    for i in "${picks[@]}"; do picked+=("${fields[i]}"); done
    IFS=' '
    printf '%s\n' "${picked[*]}"
    IFS=$' \t'
    rows=$((rows + 1))
  done <"$ARCHITECTURE_TABLE"
  ((rows > 0)) || architecture_table_error "no rows"
}

# architecture_row DEB COLUMN...: that row's COLUMNs, as architecture_rows gives them; fails on no row.
architecture_row() {
  local deb=$1 rows line
  shift
  rows=$(architecture_rows deb "$@") || return
  while IFS= read -r line; do
    [[ ${line%% *} != "$deb" ]] || { printf '%s\n' "${line#* }"; return 0; }
  done <<<"$rows"
  architecture_table_error "no row for $deb"
}
