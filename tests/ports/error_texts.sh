#!/usr/bin/env bash
# The error texts of one architecture's build against that architecture's kernel headers: every error
# named in its asm/errno.h (and the asm-generic files it includes) must read, at its number there, the
# text that the same name reads at its number on this machine (x86-64), or none where it has none here;
# and no number may have a text that no name gives it.
#   bash error_texts.sh HOST_INCLUDE HOST_TOOL TARGET_INCLUDE EMULATOR|- TARGET_TOOL
# HOST_INCLUDE and TARGET_INCLUDE are the include directories holding asm/errno.h (/usr/include/x86_64-
# linux-gnu with /usr/include for asm-generic; /usr/TRIPLET/include, from linux-libc-dev-ARCH-cross);
# the tools are the error-texts programs of both builds, the target's run under EMULATOR.
usage="usage: error_texts.sh HOST_INCLUDE HOST_TOOL TARGET_INCLUDE EMULATOR|- TARGET_TOOL"
host_include=${1:?$usage}
host_tool=${2:?$usage}
target_include=${3:?$usage}
emulator=${4:?$usage}
target_tool=${5:?$usage}
set -- "$target_tool"
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT

# errno_names INCLUDE_DIR...: "NAME NUMBER" for every error the header and its includes define, an alias
# (#define EWOULDBLOCK EAGAIN) given its target's number. Definitions are read in the order the
# preprocessor reads them, includes in place, and the last one of a name counts: POWER's header includes
# asm-generic's (EDEADLOCK is EDEADLK there) and then defines EDEADLOCK anew. The first directory that
# holds a file wins.
errno_names() {
  local -a dirs=("$@")
  header_defines asm/errno.h | awk '{ if (!($1 in v)) order[++n] = $1; v[$1] = $2 }
    END { for (i = 1; i <= n; i++) { k = order[i]; x = v[k]; while (x !~ /^[0-9]+$/ && x in v) x = v[x];
          if (x ~ /^[0-9]+$/) print k, x } }'
}
# header_defines HEADER: its error definitions, and those of the headers it includes where it includes
# them (dirs from errno_names).
header_defines() {
  local header=$1 dir file line
  for dir in "${dirs[@]}"; do
    [[ -f $dir/$header ]] && { file=$dir/$header; break; }
  done
  [[ -n ${file-} ]] || { echo "FAIL: no $header under ${dirs[*]}" >&2; return 1; }
  while IFS= read -r line; do
    if [[ $line =~ ^#[[:space:]]*include[[:space:]]*\<([^>]*)\> ]]; then
      header_defines "${BASH_REMATCH[1]}" || return 1
    elif [[ $line =~ ^#[[:space:]]*define[[:space:]]+(E[A-Z0-9]+)[[:space:]]+([0-9A-Z]+) ]]; then
      echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    fi
  done <"$file"
}

require_tools awk sed
[[ -x $host_tool && -x $target_tool ]] || { fail "the error-texts tools are not both executable"; finish; }
errno_names "$host_include" "${host_include%/*}" >"$E2E_TMP/host.names" || { fail "cannot read the host's asm/errno.h"; finish; }
errno_names "$target_include" "${target_include%/*}" >"$E2E_TMP/target.names" || { fail "cannot read the target's asm/errno.h"; finish; }
"$host_tool" >"$E2E_TMP/host.texts" || fail "the host's error-texts failed"
if [[ $emulator == - ]]; then
  "$target_tool" >"$E2E_TMP/target.texts" || fail "the target's error-texts failed"
else
  "$emulator" "$target_tool" >"$E2E_TMP/target.texts" || fail "the target's error-texts failed under $emulator"
fi
(($(wc -l <"$E2E_TMP/target.names") >= 100)) || fail "fixture: only $(wc -l <"$E2E_TMP/target.names") names in the target's asm/errno.h"

# Each line of the verdict: a mismatch, or a text at a number no name has.
awk 'FILENAME == ARGV[1] { host[$1] = $2; next }
     FILENAME == ARGV[2] { n = $1; sub(/^[0-9]+ /, ""); htext[n] = $0; next }
     FILENAME == ARGV[3] { n = $1; sub(/^[0-9]+ /, ""); ttext[n] = $0; next }
     { names++; named[$2] = 1; want = ($1 in host && host[$1] in htext) ? htext[host[$1]] : ""
       got = ($2 in ttext) ? ttext[$2] : ""
       if ($1 in host && host[$1] != $2) renumbered++
       if (got != want) printf "FAIL: %s is %d here: reads \"%s\", not \"%s\"\n", $1, $2, got, want }
     END { for (n in ttext) if (!(n in named)) printf "FAIL: %d reads \"%s\", and no error has that number here\n", n, ttext[n]
           printf "summary: %d names compared, %d numbered otherwise than on x86-64\n", names, renumbered }' \
  "$E2E_TMP/host.names" "$E2E_TMP/host.texts" "$E2E_TMP/target.texts" "$E2E_TMP/target.names" >"$E2E_TMP/verdict"
grep -v '^FAIL: ' "$E2E_TMP/verdict"
while IFS= read -r line; do fail "${line#FAIL: }"; done < <(grep '^FAIL: ' "$E2E_TMP/verdict")
finish
