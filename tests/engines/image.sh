#!/usr/bin/env bash
# The OCI image: build_image.sh run twice on the same two binaries, from copies with other modes and
# times, under another umask, time zone and working directory, a few seconds apart, must write the same
# bytes; and what it wrote must be the image it claims: one index named wirepeek:VERSION over two
# manifests, linux/amd64 and linux/arm64, each of one layer holding exactly /wirepeek (root's, mode
# 0755, the given binary's bytes), the entry point /wirepeek, and SOURCE_DATE_EPOCH for every time,
# every blob's name its digest. The first archive is then OUT.tar, the image the engine tests run.
#   bash image.sh BUILD_IMAGE AMD64_BINARY ARM64_BINARY VERSION SOURCE_DATE_EPOCH OUT.tar
usage="usage: image.sh BUILD_IMAGE AMD64_BINARY ARM64_BINARY VERSION SOURCE_DATE_EPOCH OUT.tar"
build_image=${1:?$usage}
amd64=${2:?$usage}
arm64=${3:?$usage}
version=${4:?$usage}
epoch=${5:?$usage}
out=${6:?$usage}
set -- "$amd64"  # lib.sh's command under test
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
require_root
require_tools buildah jq tar sha256sum unshare
[[ -f $arm64 ]] || skip "no arm64 command at $arm64 (needs g++-aarch64-linux-gnu)"
[[ $epoch =~ ^[0-9]+$ ]] || skip "no SOURCE_DATE_EPOCH (no git history?): the image would carry the time it was made"
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# build TAG UMASK TZ: the image from copies of the binaries that differ from the given ones in all but
# their bytes.
build() {
  local tag=$1 mask=$2 zone=$3
  mkdir -p "$tmp/$tag/in"
  cp -- "$amd64" "$tmp/$tag/in/amd64"
  cp -- "$arm64" "$tmp/$tag/in/arm64"
  chmod 0700 "$tmp/$tag/in/amd64"
  chmod 0555 "$tmp/$tag/in/arm64"
  if ! (cd "$tmp/$tag" && umask "$mask" && TZ=$zone SOURCE_DATE_EPOCH=$epoch \
    bash "$build_image" "$version" "$tmp/$tag/image.tar" amd64=in/amd64 arm64=in/arm64) >"$tmp/$tag.log" 2>&1; then
    cat -- "$tmp/$tag.log"
    fail "$tag: build_image.sh failed"
    finish
  fi
}
build one 022 UTC
sleep 2
build two 077 Pacific/Kiritimati

if cmp -s -- "$tmp/one/image.tar" "$tmp/two/image.tar"; then
  echo "two builds, the same archive: sha256 $(sha256sum <"$tmp/one/image.tar" | cut -d' ' -f1)"
else
  fail "the two builds' archives differ:"
  diff -u <(tar -tvf "$tmp/one/image.tar") <(tar -tvf "$tmp/two/image.tar") | sed 's/^/    /' || true
fi

# What the archive holds.
layout=$tmp/layout
mkdir "$layout"
tar -C "$layout" -xf "$tmp/one/image.tar"
blob() { printf '%s/blobs/sha256/%s' "$layout" "${1#sha256:}"; }
created=$(TZ=UTC date -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

members=$(tar -tvf "$tmp/one/image.tar" --full-time --numeric-owner |
  awk -v t="$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" '$2 != "0/0" || $4 " " $5 != t { print }')
[[ -z $members ]] || fail "archive members not root's or not dated SOURCE_DATE_EPOCH: $members"
[[ $(tar -tf "$tmp/one/image.tar" | grep -vc '^blobs/') == 2 ]] || fail "the archive holds more than oci-layout, index.json and blobs/"
[[ $(jq -c . "$layout/oci-layout") == '{"imageLayoutVersion":"1.0.0"}' ]] || fail "oci-layout: $(cat "$layout/oci-layout")"
for file in "$layout"/blobs/sha256/*; do
  [[ $(sha256sum <"$file" | cut -d' ' -f1) == "${file##*/}" ]] || fail "blob ${file##*/}: its bytes have another digest"
done

index=$(jq -c '.manifests' "$layout/index.json")
[[ $(jq -r 'length' <<<"$index") == 1 ]] || fail "index.json: not one entry: $index"
[[ $(jq -r '.[0].mediaType' <<<"$index") == application/vnd.oci.image.index.v1+json ]] || fail "index.json: its entry is not an image index: $index"
[[ $(jq -r '.[0].annotations["org.opencontainers.image.ref.name"]' <<<"$index") == "wirepeek:$version" ]] ||
  fail "index.json: the index is not named wirepeek:$version: $index"
digest=$(jq -r '.[0].digest' <<<"$index")
list=$(blob "$digest")
[[ $(stat -c %s "$list") == "$(jq -r '.[0].size' <<<"$index")" ]] || fail "the index's size is not the one index.json gives"
platforms=$(jq -r '[.manifests[].platform | "\(.os)/\(.architecture)"] | join(" ")' "$list")
[[ $platforms == "linux/amd64 linux/arm64" ]] || fail "the index's platforms are \"$platforms\", not linux/amd64 linux/arm64"

for arch in amd64 arm64; do
  binary=$amd64
  [[ $arch == amd64 ]] || binary=$arm64
  manifest=$(blob "$(jq -r --arg a "$arch" '.manifests[] | select(.platform.architecture == $a) | .digest' "$list")")
  [[ -f $manifest ]] || { fail "$arch: no manifest"; continue; }
  config=$(blob "$(jq -r .config.digest "$manifest")")
  layers=$(jq -r '.layers | length' "$manifest")
  ((layers == 1)) || fail "$arch: $layers layers, not 1"
  layer=$(blob "$(jq -r '.layers[0].digest' "$manifest")")
  [[ $(jq -r '.layers[0].mediaType' "$manifest") == application/vnd.oci.image.layer.v1.tar+gzip ]] ||
    fail "$arch: the layer is not a gzipped tar"
  listing=$(tar -tvzf "$layer" --full-time --numeric-owner | awk '{ print $1, $2, $4, $5, $6 }')
  want="-rwxr-xr-x 0/0 $(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S') wirepeek"
  [[ $listing == "$want" ]] || fail "$arch: the layer holds \"$listing\", not \"$want\""
  tar -xzOf "$layer" wirepeek | cmp -s -- - "$binary" || fail "$arch: the layer's wirepeek is not the given binary"
  # The config: the platform, the entry point, the time, and nothing else of substance.
  summary=$(jq -c '{architecture, os, created, entrypoint: .config.Entrypoint, cmd: .config.Cmd, env: .config.Env,
    user: .config.User, labels: .config.Labels, history: [.history[].created]}' "$config")
  want=$(jq -nc --arg a "$arch" --arg c "$created" --arg v "$version" '{architecture: $a, os: "linux", created: $c,
    entrypoint: ["/wirepeek"], cmd: null, env: null, user: null,
    labels: {"org.opencontainers.image.version": $v}, history: [$c]}')
  [[ $summary == "$want" ]] || fail "$arch: the config says $summary, not $want"
  diff_id=$(jq -r '.rootfs.diff_ids[0]' "$config")
  [[ $diff_id == "sha256:$(gzip -dc "$layer" | sha256sum | cut -d' ' -f1)" ]] || fail "$arch: the config's diff_id is not the layer's"
  echo "$arch: manifest ${manifest##*/}, layer ${layer##*/}: $listing"
done
echo "image wirepeek:$version: index sha256:${digest#sha256:}"

((FAILURES > 0)) || cp -- "$tmp/one/image.tar" "$out"
finish
