#!/usr/bin/env bash
# Two builds of the same commit give the same bytes: the command, its manual page and the .deb. The
# source tree's HEAD is cloned twice, into directories of different path lengths, and each clone is
# configured with the same preset (tests off) and built under a different umask, time zone and time
# (a few seconds apart). On a difference it says which file and where (diffoscope when it is
# installed, cmp -l and the package listings otherwise) and fails.
#   bash reproducible.sh CMAKE CPACK SOURCE_DIR PRESET DEB_ARCH [CONFIGURE_ARG...]
# PRESET "-" configures with the CONFIGURE_ARGs alone (say -G Ninja -DCMAKE_TOOLCHAIN_FILE=...).
# Needs git and dpkg-deb. It takes the commit, not the working tree: commit what it is to check.
usage="usage: reproducible.sh CMAKE CPACK SOURCE_DIR PRESET DEB_ARCH [CONFIGURE_ARG...]"
cmake=${1:?$usage}
cpack=${2:?$usage}
source_dir=${3:?$usage}
preset=${4:?$usage}
arch=${5:?$usage}
shift 5
configure_args=("$@")
preset_arg=(--preset "$preset")
[[ $preset != - ]] || preset_arg=()  # "-": the configure arguments alone
set -- /nonexistent  # lib.sh's command under test; this script runs none
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"

require_tools git dpkg-deb sha256sum cmp
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || skip "$source_dir is not a git checkout"
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# build TAG CLONE UMASK TZ: clones, configures, builds the command and its page, packs; the three files
# end up in $tmp/TAG.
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
      "$cmake" --build "$clone/out" &&
      (cd -- "$clone/out" && "$cpack" -G DEB)
  ) >"$log" 2>&1; then
    cat -- "$log"
    fail "$tag: the build failed"
    finish
  fi
  local debs=("$clone"/out/wirepeek_*_"$arch".deb)
  [[ -f ${debs[0]} ]] || { fail "$tag: no wirepeek_*_$arch.deb in $clone/out"; finish; }
  cp -- "$clone/out/cmd/wirepeek/wirepeek" "$clone/out/doc/wirepeek.8.gz" "${debs[0]}" "$tmp/$tag/"
}

# The control and data members with their modes, owners and times to the second, and the control file.
deb_listing() {
  dpkg-deb -f "$1"
  dpkg-deb --ctrl-tarfile "$1" | tar -tv --full-time --numeric-owner
  dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner
}

build one "$tmp/a" 022 UTC
sleep 2  # so that anything taken from the clock differs
build two "$tmp/a-much-longer-directory/b" 077 Pacific/Kiritimati

for one in "$tmp"/one/*; do
  name=${one##*/}
  two=$tmp/two/$name
  if [[ ! -f $two ]]; then
    fail "$name: only the first build made it"
    continue
  fi
  if cmp -s -- "$one" "$two"; then
    printf '%s  %s\n' "$(sha256sum <"$one" | cut -d' ' -f1)" "$name"
    continue
  fi
  fail "$name differs between the two builds; first differing bytes (offset, octal values):"
  cmp -l -- "$one" "$two" | head -n 10 | sed 's/^/    /' || true  # cmp stops on the closed pipe
  if command -v diffoscope >/dev/null; then
    diffoscope --text - -- "$one" "$two" | head -n 80 | sed 's/^/    /' || true
  elif [[ $name == *.deb ]]; then
    echo "    (no diffoscope here: Debian's diffoscope-minimal shows more) the packages' members:"
    diff <(deb_listing "$one") <(deb_listing "$two") | head -n 40 | sed 's/^/    /' || true
  else
    # Printable strings that only one of the two holds, such as a path or a date.
    diff <(strings -n 6 -- "$one" | sort -u) <(strings -n 6 -- "$two" | sort -u) | head -n 20 | sed 's/^/    /' || true
  fi
done
finish
