#!/usr/bin/env bash
# Two builds of the same commit give the same bytes. The source tree's HEAD is cloned twice, into
# directories of different path lengths, and each clone is built under a different umask, time zone
# and time (a few seconds apart). On a difference it says which file and where (diffoscope when it is
# installed, cmp -l and the archive's listing otherwise) and fails.
#   bash reproducible.sh CMAKE SOURCE_DIR PRESET [CONFIGURE_ARG...]
#   bash reproducible.sh --dist CMAKE SOURCE_DIR FIRST_SET WORK
# The first form configures each clone with PRESET (tests off), builds, and compares the command and
# its manual page. PRESET "-" configures with the CONFIGURE_ARGs alone (say -G Ninja
# -DCMAKE_TOOLCHAIN_FILE=...). The second compares the whole release set: FIRST_SET is the set that the
# dist.set test made (umask 022, UTC); a clone in WORK makes it again with the dist preset, and the two
# SHA256SUMS must be the same, then every artefact.
# Needs git (and, for the set, dpkg-deb, rpm and jq). It takes the commit, not the working tree: commit
# what it is to check.
mode=one
if [[ ${1-} == --dist ]]; then
  mode=dist
  usage="usage: reproducible.sh --dist CMAKE SOURCE_DIR FIRST_SET WORK"
  cmake=${2:?$usage}
  source_dir=${3:?$usage}
  first_set=${4:?$usage}
  work=${5:?$usage}
  set --
else
  usage="usage: reproducible.sh CMAKE SOURCE_DIR PRESET [CONFIGURE_ARG...]"
  cmake=${1:?$usage}
  source_dir=${2:?$usage}
  preset=${3:?$usage}
  shift 3
  configure_args=("$@")
  preset_arg=(--preset "$preset")
  [[ $preset != - ]] || preset_arg=()  # "-": the configure arguments alone
fi
set -- /nonexistent  # lib.sh's command under test; this script runs none
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"

require_tools git sha256sum cmp
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || skip "$source_dir is not a git checkout"
if [[ $mode == dist ]]; then
  require_tools dpkg-deb rpm rpmbuild tar gzip jq
  mkdir -p -- "$work"
  tmp=$(mktemp -d -p "$work")
else
  tmp=$(mktemp -d)
fi
trap 'rm -rf -- "$tmp"' EXIT

# build TAG CLONE UMASK TZ: clones, configures, builds the command and its page; the two files end up
# in $tmp/TAG.
build() {
  local tag=$1 clone=$2 mask=$3 zone=$4
  local log=$tmp/$tag.log
  mkdir -p -- "$tmp/$tag"
  if ! (
    umask "$mask"
    export TZ=$zone
    git clone -q --no-hardlinks -- "$source_dir" "$clone" &&
      git -C "$clone" checkout -q --detach "$commit" &&
      "$cmake" -S "$clone" -B "$clone/out" "${preset_arg[@]}" \
        -DWIREPEEK_TESTS=OFF -DWIREPEEK_REPRODUCIBLE_TEST=OFF "${configure_args[@]}" &&
      "$cmake" --build "$clone/out"
  ) >"$log" 2>&1; then
    cat -- "$log"
    fail "$tag: the build failed"
    finish
  fi
  cp -- "$clone/out/cmd/wirepeek/wirepeek" "$clone/out/doc/wirepeek.8.gz" "$tmp/$tag/"
}

# dist_build CLONE UMASK TZ: the release set, made by the dist preset in a clone; it ends up in
# $tmp/two.
dist_build() {
  local clone=$1 mask=$2 zone=$3 log=$tmp/two.log
  if ! (
    umask "$mask"
    export TZ=$zone
    git clone -q --no-hardlinks -- "$source_dir" "$clone" &&
      git -C "$clone" checkout -q --detach "$commit" &&
      cd -- "$clone" && "$cmake" --workflow --preset dist
  ) >"$log" 2>&1; then
    cat -- "$log"
    fail "two: the dist preset failed"
    finish
  fi
  cp -r -- "$clone/build/dist/release" "$tmp/two"
}

# The control and data members with their modes, owners and times to the second, and the control file.
deb_listing() {
  dpkg-deb -f "$1"
  dpkg-deb --ctrl-tarfile "$1" | tar -tv --full-time --numeric-owner
  dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner
}

# The header's tags and every file with its size, time, digest, mode and owner.
rpm_listing() {
  rpm -qpi -- "$1"
  rpm -qp --dump -- "$1"
}

# The gzip header (its time and name, if any) and the members with their modes, owners and times.
tar_gz_listing() {
  od -An -tx1 -N10 -- "$1"
  TZ=UTC tar -tvzf "$1" --full-time --numeric-owner
}

# Each platform of the image index with its manifest's digest.
oci_listing() {
  local index
  index=$(tar -xOf "$1" index.json | jq -r '.manifests[0].digest')
  tar -xOf "$1" "blobs/sha256/${index#sha256:}" |
    jq -r '.manifests[] | "\(.platform.os)/\(.platform.architecture)/\(.platform.variant // "") \(.digest)"'
}

if [[ $mode == dist ]]; then
  [[ -f $first_set/SHA256SUMS ]] || { fail "no release set in $first_set (the dist.set test makes it)"; finish; }
  cp -r -- "$first_set" "$tmp/one"
  dist_build "$tmp/a-much-longer-directory/b" 077 Pacific/Kiritimati
  if diff -u --label "first SHA256SUMS" --label "second SHA256SUMS" "$tmp/one/SHA256SUMS" "$tmp/two/SHA256SUMS"; then
    echo "the same SHA256SUMS from both builds:"
    sed 's/^/    /' -- "$tmp/one/SHA256SUMS"
  else
    fail "the two builds' SHA256SUMS differ (above)"
  fi
else
  build one "$tmp/a" 022 UTC
  sleep 2  # so that anything taken from the clock differs
  build two "$tmp/a-much-longer-directory/b" 077 Pacific/Kiritimati
fi

for one in "$tmp"/one/*; do
  name=${one##*/}
  two=$tmp/two/$name
  if [[ ! -f $two ]]; then
    fail "$name: only the first build made it"
    continue
  fi
  [[ $mode != dist || $name != SHA256SUMS ]] || continue  # its difference is shown above
  if cmp -s -- "$one" "$two"; then
    [[ $mode == dist ]] || printf '%s  %s\n' "$(sha256sum <"$one" | cut -d' ' -f1)" "$name"
    continue
  fi
  fail "$name differs between the two builds; first differing bytes (offset, octal values):"
  cmp -l -- "$one" "$two" | head -n 10 | sed 's/^/    /' || true  # cmp stops on the closed pipe
  if command -v diffoscope >/dev/null; then
    diffoscope --text - -- "$one" "$two" | head -n 80 | sed 's/^/    /' || true
  elif [[ $name == *.deb ]]; then
    echo "    (no diffoscope here: Debian's diffoscope-minimal shows more) the packages' members:"
    diff <(deb_listing "$one") <(deb_listing "$two") | head -n 40 | sed 's/^/    /' || true
  elif [[ $name == *.rpm ]]; then
    echo "    (no diffoscope here) the packages' headers and files:"
    diff <(rpm_listing "$one") <(rpm_listing "$two") | head -n 40 | sed 's/^/    /' || true
  elif [[ $name == *.tar.gz ]]; then
    echo "    (no diffoscope here) the gzip headers and the tarballs' members:"
    diff <(tar_gz_listing "$one") <(tar_gz_listing "$two") | head -n 40 | sed 's/^/    /' || true
  elif [[ $name == *-oci.tar ]]; then
    echo "    (no diffoscope here) the archives' members, and which platforms' images differ:"
    diff <(tar -tvf "$one" --full-time --numeric-owner) <(tar -tvf "$two" --full-time --numeric-owner) |
      head -n 20 | sed 's/^/    /' || true
    diff <(oci_listing "$one") <(oci_listing "$two") | head -n 20 | sed 's/^/    /' || true
  else
    # Printable strings that only one of the two holds, such as a path or a date.
    diff <(strings -n 6 -- "$one" | sort -u) <(strings -n 6 -- "$two" | sort -u) | head -n 20 | sed 's/^/    /' || true
  fi
done
for two in "$tmp"/two/*; do
  [[ -e $tmp/one/${two##*/} ]] || fail "${two##*/}: only the second build made it"
done
finish
