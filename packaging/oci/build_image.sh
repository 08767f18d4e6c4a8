#!/usr/bin/env bash
# The OCI image of wirepeek: the static binary alone (no shell, no libraries) as /wirepeek, its entry
# point, one image for each Debian architecture given, under one image index whose entries carry each
# its OCI platform (which podman and docker pick the host's image by), written as an OCI archive that
# `podman load` takes.
#   bash build_image.sh VERSION OUT.tar ARCH=BINARY...      (ARCH Debian's name: amd64, armhf, ...)
# buildah makes each image in a storage of its own under a scratch directory, removed on exit, and
# every time stamp (the images' creation, their history, the layer's file) is SOURCE_DATE_EPOCH, or the
# last commit's time when that is unset: the same binaries give the same archive, byte for byte. The
# index lists the images in the order given. The archive's index.json names the index wirepeek:VERSION.
# Needs buildah, and root for its storage.
#
# buildah keeps caches and locks of its own under /var/lib/containers, /var/cache/containers and
# /etc/cni/net.d whatever storage it is given: it runs in a mount namespace of its own, where empty
# file systems lie over /var/lib and /var/cache, and its network configuration is in the scratch
# directory. Nothing of it stays on the machine.
set -euo pipefail
usage="usage: build_image.sh VERSION OUT.tar ARCH=BINARY..."
version=${1:?$usage}
out=${2:?$usage}
(($# > 2)) || { echo "$usage" >&2; exit 2; }
[[ $version =~ ^[0-9A-Za-z][0-9A-Za-z._-]*$ ]] || { echo "build_image.sh: not a tag: $version" >&2; exit 2; }
# Each Debian architecture's OCI platform, packaging/architectures' oci column: Go's name for the
# processor, and for 32-bit ARM the variant, the instruction set that Debian's port is built for (armel
# ARMv5, armhf ARMv7).
declare -A platform=()
source "$(dirname -- "${BASH_SOURCE[0]}")/../../tests/lib/architectures.sh"
rows=$(architecture_rows deb oci) || exit 2
while read -r arch oci; do
  platform[$arch]=${oci#linux/}
done <<<"$rows"
arches=()
declare -A binary=()
for given in "${@:3}"; do
  arch=${given%%=*}
  [[ $given == *=* && -n ${platform[$arch]-} ]] || { echo "build_image.sh: not ARCH=BINARY of a known architecture: $given" >&2; exit 2; }
  [[ -z ${binary[$arch]-} ]] || { echo "build_image.sh: $arch given twice" >&2; exit 2; }
  binary[$arch]=${given#*=}
  [[ -f ${binary[$arch]} ]] || { echo "build_image.sh: no binary at ${binary[$arch]}" >&2; exit 2; }
  arches+=("$arch")
done
if [[ -z ${SOURCE_DATE_EPOCH-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname -- "${BASH_SOURCE[0]}")" log -1 --format=%ct)
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || { echo "build_image.sh: SOURCE_DATE_EPOCH is not a number" >&2; exit 2; }
export SOURCE_DATE_EPOCH
command -v buildah >/dev/null || { echo "build_image.sh: needs buildah (Debian's buildah package)" >&2; exit 2; }
if [[ -z ${WIREPEEK_IMAGE_MOUNTS-} ]]; then
  WIREPEEK_IMAGE_MOUNTS=1 exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
fi
mount -t tmpfs -o mode=0755 wirepeek-image /var/lib
mount -t tmpfs -o mode=0755 wirepeek-image /var/cache

work=$(mktemp -d)
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  buildah "${store[@]}" rm --all >/dev/null 2>&1 || true
  buildah "${store[@]}" rmi --all --force >/dev/null 2>&1 || true
  rm -rf -- "$work"
}
store=(--root "$work/storage" --runroot "$work/run" --storage-driver vfs)
trap cleanup EXIT
# No registries, no signature policy of the host's: the image comes from scratch and goes to a file.
printf '{"default":[{"type":"insecureAcceptAnything"}]}\n' >"$work/policy.json"
printf 'unqualified-search-registries = []\n' >"$work/registries.conf"
mkdir "$work/cni"
printf '[network]\nnetwork_config_dir = "%s"\n' "$work/cni" >"$work/containers.conf"
export CONTAINERS_REGISTRIES_CONF=$work/registries.conf CONTAINERS_CONF=$work/containers.conf
export BUILDAH_ISOLATION=chroot TMPDIR=$work

# The layer's one file, owned by root, mode 0755, whatever the copy given had.
list=wirepeek:$version
buildah "${store[@]}" manifest create "$list" >/dev/null
for arch in "${arches[@]}"; do
  mkdir -p "$work/$arch"
  install -m 0755 -- "${binary[$arch]}" "$work/$arch/wirepeek"
  goarch=${platform[$arch]%%/*}
  variant=()
  [[ ${platform[$arch]} != */* ]] || variant=(--variant "${platform[$arch]#*/}")
  ctr=$(buildah "${store[@]}" from --arch "$goarch" "${variant[@]}" --os linux --signature-policy "$work/policy.json" scratch)
  buildah "${store[@]}" copy --chown 0:0 --chmod 0755 "$ctr" "$work/$arch/wirepeek" /wirepeek >/dev/null
  buildah "${store[@]}" config --arch "$goarch" "${variant[@]}" --os linux --entrypoint '["/wirepeek"]' --cmd '' \
    --workingdir / --label org.opencontainers.image.version="$version" \
    --created-by "wirepeek $version: the static binary as /wirepeek" "$ctr"
  id=$(buildah "${store[@]}" commit --quiet --format oci --timestamp "$SOURCE_DATE_EPOCH" --rm \
    --identity-label=false \
    --signature-policy "$work/policy.json" "$ctr" "wirepeek-$arch:$version")
  buildah "${store[@]}" manifest add --arch "$goarch" "${variant[@]}" --os linux "$list" "$id" >/dev/null
done
# buildah writes the layout; the archive around it gets fixed names, owners, modes and times too, which
# its own oci-archive writer takes from the clock.
buildah "${store[@]}" manifest push --all --format oci --signature-policy "$work/policy.json" --quiet \
  "$list" "oci:$work/layout:$list"
tar -C "$work/layout" --format=ustar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner --mode=u=rwX,go=rX -cf "$work/image.tar" oci-layout index.json blobs
mv -f -- "$work/image.tar" "$out"
