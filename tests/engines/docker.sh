#!/usr/bin/env bash
# The answers a docker container gets, from Debian's docker.io: a dockerd of the test's own, in the
# test's network and mount namespaces with its storage under the build tree, runs the image that
# build_image.sh made, and each case's report is compared byte for byte (engines_lib.sh has the cases).
# The client is Debian's /usr/bin/docker, which speaks its own daemon's API version: another client
# earlier on PATH (a newer docker-ce one in /usr/local/bin, say) is not what docker.io users run.
source "$(dirname -- "${BASH_SOURCE[0]}")/engines_lib.sh"
docker=/usr/bin/docker
[[ -x $docker ]] || skip "needs Debian's docker client at $docker (docker.io)"
require_tools dockerd containerd runc tar skopeo mandoc
engine_sandbox

state=$ENGINE_STATE/docker
mkdir -p "$state/data" "$state/client"
export DOCKER_CONFIG=$state/client
sock=/run/wirepeek-docker.sock
dk=("$docker" -H "unix://$sock")
daemon=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ -n $daemon ]]; then
    local -a left
    mapfile -t left < <("${dk[@]}" ps -aq 2>/dev/null)
    ((${#left[@]} == 0)) || "${dk[@]}" rm --force "${left[@]}" >/dev/null 2>&1 || true
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  engine_end_processes
  # Its containers' cgroups are gone with them; the parent it made for them is not.
  find /sys/fs/cgroup -mindepth 2 -maxdepth 2 -type d -name "$ENGINE_CGROUP" -exec rmdir {} + 2>/dev/null || true
  rm -rf -- "$E2E_TMP"
}
trap cleanup EXIT

engine_host_links
# Its runtime state (sockets, containerd's state, the shims') in the mount namespace's own /run.
dockerd --data-root "$state/data" --exec-root /run/wirepeek-docker --pidfile /run/wirepeek-docker.pid \
  -H "unix://$sock" --cgroup-parent "$ENGINE_CGROUP" --log-level warn >"$state/dockerd.log" 2>&1 &
daemon=$!
for ((i = 0; i < 150; i++)); do
  "${dk[@]}" version >/dev/null 2>&1 && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
if ! "${dk[@]}" version >/dev/null 2>&1; then
  why=$(sed -n 's/.*level=\(error\|fatal\).*msg="\(\([^"\\]\|\\.\)*\)".*/\2/p' "$state/dockerd.log" | tail -n 1)
  [[ -n $why ]] || why=$(tail -n 1 "$state/dockerd.log")
  skip "dockerd does not start here: $why"
fi
echo "docker: client $("${dk[@]}" version -f '{{.Client.Version}} (API {{.Client.APIVersion}})'), daemon $("${dk[@]}" version -f '{{.Server.Version}} (API {{.Server.APIVersion}})'), $(runc --version | head -n 1)"

# docker 20.10 loads only its own archive format (manifest.json); the OCI archive is refused. The
# image's amd64 layer goes in with docker import instead, with the image's entry point.
run docker-load "${dk[@]}" load -i "$ENGINE_IMAGE"
if ((RUN_STATUS == 0)); then
  echo "docker load: took the OCI archive: $(paste -sd' ' "$RUN_OUT")"
  "${dk[@]}" tag "localhost/$ENGINE_TAG" "$ENGINE_TAG" 2>/dev/null || true
else
  echo "docker load: refuses the OCI archive: $(paste -sd' ' "$RUN_ERR")"
  mkdir "$E2E_TMP/oci"
  tar -C "$E2E_TMP/oci" -xf "$ENGINE_IMAGE"
  blob() { printf '%s/blobs/sha256/%s' "$E2E_TMP/oci" "${1#sha256:}"; }
  list=$(jq -r '.manifests[0].digest' "$E2E_TMP/oci/index.json")
  manifest=$(jq -r '.manifests[] | select(.platform.architecture == "amd64") | .digest' "$(blob "$list")")
  layer=$(jq -r '.layers[0].digest' "$(blob "$manifest")")
  entrypoint=$(jq -c '.config.Entrypoint' "$(blob "$(jq -r .config.digest "$(blob "$manifest")")")")
  "${dk[@]}" import --change "ENTRYPOINT $entrypoint" "$(blob "$layer")" "$ENGINE_TAG" >/dev/null
  echo "docker import: the amd64 layer $layer as $ENGINE_TAG, ENTRYPOINT $entrypoint"
fi
"${dk[@]}" image inspect "$ENGINE_TAG" >/dev/null 2>&1 || { fail "no image $ENGINE_TAG in docker"; finish; }
# The same archive through skopeo, which hands docker the image for docker's platform with its own
# config: the cases run on that one, and the imported one must answer as it does.
{
  "${dk[@]}" tag "$ENGINE_TAG" wirepeek-e2e-imported:1
  "${dk[@]}" rmi "$ENGINE_TAG" >/dev/null
  run skopeo-copy skopeo copy --quiet --dest-daemon-host "unix://$sock" "oci-archive:$ENGINE_IMAGE" "docker-daemon:$ENGINE_TAG"
  ((RUN_STATUS == 0)) || { fail "skopeo copy to docker: $(cat "$RUN_ERR")"; finish; }
  echo "skopeo copy: $("${dk[@]}" image inspect -f '{{.Architecture}} {{json .Config.Entrypoint}} {{.Created}}' "$ENGINE_TAG")"
  engine_case docker imported eth0 02:42:ac:11:00:02 "${dk[@]}" run --rm wirepeek-e2e-imported:1
}
engine_other_rootfs
"${dk[@]}" import "$ENGINE_STATE/other.tar" wirepeek-e2e-other:1 >/dev/null

engine_seccomp_profile 1
engine_seccomp_profile 97
# docker 20.10 makes eth0's address from the container's IPv4 address: 172.17.0.2, the first of the
# default bridge's pool, which each case gets as they run one at a time.
mac=02:42:ac:11:00:02
for row in "${engine_cases[@]}"; do
  read_case "$row" case options want_docker want_podman want_rootless
  engine_options "$options"
  if ((BIND)); then
    engine_case docker "$case" "$want_docker" "$mac" "${dk[@]}" run --rm "${OPTS[@]}" \
      -v "$WIREPEEK:/wirepeek:ro" wirepeek-e2e-other:1 /wirepeek
  else
    engine_case docker "$case" "$want_docker" "$mac" "${dk[@]}" run --rm "${OPTS[@]}" "$ENGINE_TAG"
  fi
done
engine_ambient docker 0000000000000000 "${dk[@]}" run --rm --user 1000:1000 --cap-add NET_RAW \
  wirepeek-e2e-other:1 /bin/busybox grep CapAmb /proc/self/status
# The manual page's docker examples: skopeo hands the image to this daemon, and docker runs it.
page_command() {
  case $1 in
    docker) shift && "${dk[@]}" "$@" ;;
    skopeo) shift 2 && skopeo copy --dest-daemon-host "unix://$sock" "$@" ;;
  esac
}
engine_page_examples 'skopeo|docker'

finish
