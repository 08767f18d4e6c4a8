#!/usr/bin/env bash
# The release set's SHA256SUMS, as a user checks a download with it: one line for every artefact in
# the set and none for anything else, which sha256sum -c accepts in the set as it is; the README's
# check of a single download (--ignore-missing) accepts it alone; and a copy with any one artefact
# changed by one byte, or missing, fails the check and names that artefact.
#   bash checksums.sh SET WORK VERSION
usage="usage: checksums.sh SET WORK VERSION"
(($# == 3)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
require_tools sha256sum dd
dist_setup "${args[0]}" "${args[1]}" "${args[2]}"

artefacts=()
for path in "$SET"/*; do
  [[ ${path##*/} == SHA256SUMS ]] || artefacts+=("${path##*/}")
done
mapfile -t listed < <(sed -E 's/^[0-9a-f]{64}  //' -- "$SET/SHA256SUMS")
grep -Evq '^[0-9a-f]{64}  [^ /]+$' -- "$SET/SHA256SUMS" && fail "SHA256SUMS has a line that is not HASH, two spaces, NAME"
[[ ${listed[*]} == "${artefacts[*]}" ]] ||
  fail "SHA256SUMS lists \"${listed[*]}\", the set holds \"${artefacts[*]}\""

echo "sha256sum -c SHA256SUMS:"
(cd -- "$SET" && sha256sum -c SHA256SUMS) 2>&1 | sed 's/^/    /'
((PIPESTATUS[0] == 0)) || fail "sha256sum -c fails on the set as it was made"

# One download beside the sums, as the README checks it.
mkdir -- "$E2E_TMP/one"
cp -- "$SET/SHA256SUMS" "$SET/${artefacts[0]}" "$E2E_TMP/one/"
(cd -- "$E2E_TMP/one" && sha256sum --ignore-missing -c SHA256SUMS >/dev/null) ||
  fail "sha256sum --ignore-missing -c fails beside ${artefacts[0]} alone"

copy=$E2E_TMP/copy
for name in "${artefacts[@]}"; do
  for fault in changed missing; do
    rm -rf -- "$copy"
    cp -a -- "$SET" "$copy"
    if [[ $fault == changed ]]; then
      size=$(stat -c %s -- "$copy/$name")
      # The byte in the middle, with its bits flipped.
      byte=$(od -An -tu1 -j $((size / 2)) -N1 -- "$copy/$name" | tr -d ' ')
      printf '%b' "\\$(printf '%03o' $((byte ^ 255)))" | dd of="$copy/$name" bs=1 seek=$((size / 2)) conv=notrunc status=none
    else
      rm -- "$copy/$name"
    fi
    if out=$(cd -- "$copy" && sha256sum -c SHA256SUMS 2>&1); then
      fail "sha256sum -c passes with $name $fault"
    elif ! grep -q "^$name: FAILED" <<<"$out"; then
      fail "sha256sum -c with $name $fault does not name it: $out"
    fi
  done
done
echo "each of the ${#artefacts[@]} artefacts changed by one byte, or missing, fails the check and is named"
finish
