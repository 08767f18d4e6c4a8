#!/usr/bin/env bash
# The answers a podman container gets, from Debian's podman: run as root (ENGINE_MODE=rootful) or by an
# ordinary user made for the test, with subordinate ids of its own (ENGINE_MODE=rootless). The image is
# the OCI archive that build_image.sh made, taken with podman load; each case of engines_lib.sh is
# compared byte for byte, and then the Kubernetes YAML: the Job manifest that the source tree ships,
# its pod template played with `podman kube play` (which takes no Job), and pods with each
# securityContext setting. podman is podman's reading of that YAML, not a kubelet's.
#
# podman's own settings here, beside the storage under the build tree (for rootless, under this test's
# own /run): runc, as crun 1.8 refuses a machine with cgroups v1 and v2 mounted side by side; limits of
# 20000 open files and 32768 processes, which the podman default (1048576 files) exceeds where root
# lacks CAP_SYS_RESOURCE; events to a file (no journal). They go in /etc/containers/containers.conf,
# which only the test's mount namespace sees; Debian's /usr/share/containers/containers.conf, with its
# default capabilities, is read as on any machine.
source "$(dirname -- "${BASH_SOURCE[0]}")/engines_lib.sh"
mode=${ENGINE_MODE:?ENGINE_MODE is rootful or rootless}
require_tools podman runc conmon tar mandoc
[[ -d /etc/containers ]] || skip "no /etc/containers (golang-github-containers-common)"
engine_sandbox

if [[ $mode == rootless ]]; then
  # The user's podman opens its storage, the image, the profiles and the mounted command as that user,
  # and goes back to its working directory when it re-executes itself: all of them go where it can reach
  # them, in this test's own /run, as a build tree in root's home is closed to it.
  ENGINE_STATE=/run/wirepeek-state
  mkdir -m 0755 "$ENGINE_STATE"
  install -m 0755 -- "$WIREPEEK" "$ENGINE_STATE/wirepeek"
  WIREPEEK=$ENGINE_STATE/wirepeek
fi
state=$ENGINE_STATE/podman
mkdir -p -m 0755 "$state"
job=$E2E_DIR/../../packaging/kubernetes/wirepeek-job.yaml
mac=52:54:00:12:34:56  # rootful cases on podman's bridge; its own addresses are random
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ -n ${pm-} ]]; then
    "${pm[@]}" pod rm --all --force >/dev/null 2>&1 || true
    "${pm[@]}" rm --all --force >/dev/null 2>&1 || true
  fi
  engine_end_processes
  engine_remove_user
  # cgroupfs: podman's parent cgroup for conmon and the containers stays when they are gone. Only
  # those this run made go, children first; those that were here before stay.
  if [[ -n ${cgroups_before+set} ]]; then
    comm -13 <(echo "$cgroups_before") <(engine_podman_cgroups) | sort -r | xargs -r rmdir -- 2>/dev/null || true
  fi
  rm -rf -- "$E2E_TMP"
}
cgroups_before=$(engine_podman_cgroups)
trap cleanup EXIT

cp -a /etc/containers/. "$state/etc"
cat >"$state/etc/containers.conf" <<'EOF'
[containers]
default_ulimits = ["nofile=20000:20000", "nproc=32768:32768"]
log_driver = "k8s-file"

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
mount --bind "$state/etc" /etc/containers

if [[ $mode == rootless ]]; then
  engine_make_user
  home=$state/home
  mkdir -m 0700 "$home"
  chown "$ENGINE_UID:$ENGINE_GID" "$home"
  mkdir -m 0700 "/run/user/$ENGINE_UID"
  chown "$ENGINE_UID:$ENGINE_GID" "/run/user/$ENGINE_UID"
  pm=(setpriv --reuid="$ENGINE_UID" --regid="$ENGINE_GID" --init-groups
    env -i --chdir="$home" PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" XDG_RUNTIME_DIR="/run/user/$ENGINE_UID"
    TMPDIR="$home" podman --root "$home/storage" --runroot "/run/user/$ENGINE_UID/containers"
    --tmpdir "/run/user/$ENGINE_UID/libpod" --network-config-dir "$home/cni")
  net=(--network none)  # the bridge is slirp4netns, which needs /dev/net/tun
else
  pm=(podman --root "$state/storage" --runroot /run/wirepeek-podman --tmpdir /run/wirepeek-libpod
    --network-config-dir "$state/cni")
  net=()
fi

engine_host_links
run podman-info "${pm[@]}" info --format '{{.Version.Version}}'
((RUN_STATUS == 0)) || skip "podman ($mode) does not start here: $(tail -n 1 "$RUN_ERR")"
echo "podman $mode: $(head -n 1 "$RUN_OUT"), $(runc --version | head -n 1), $(conmon --version | head -n 1)"

cp -- "$ENGINE_IMAGE" "$state/image.tar"
chmod 644 "$state/image.tar"
run podman-load "${pm[@]}" load -q -i "$state/image.tar"
((RUN_STATUS == 0)) || { fail "podman load: $(cat "$RUN_ERR")"; finish; }
echo "podman load: $(cat "$RUN_OUT")"
engine_other_rootfs
"${pm[@]}" import -q "$ENGINE_STATE/other.tar" wirepeek-e2e-other:1 >/dev/null
engine_seccomp_profile 1
engine_seccomp_profile 97

for row in "${engine_cases[@]}"; do
  read_case "$row" case options want_docker want_podman want_rootless
  engine_options "$options"
  want=$want_podman
  extra=("${net[@]}")
  if [[ $mode == rootless ]]; then
    want=$want_rootless
    [[ " ${OPTS[*]} " != *" --network "* ]] || extra=()
  elif [[ " ${OPTS[*]} " != *" --network "* ]]; then
    extra=(--mac-address "$mac")
  fi
  if ((BIND)); then
    engine_case "$mode" "$case" "$want" "$mac" "${pm[@]}" run --rm "${extra[@]}" "${OPTS[@]}" \
      -v "$WIREPEEK:/wirepeek:ro" wirepeek-e2e-other:1 /wirepeek
  else
    engine_case "$mode" "$case" "$want" "$mac" "${pm[@]}" run --rm "${extra[@]}" "${OPTS[@]}" "$ENGINE_TAG"
  fi
done
engine_ambient "$mode" 0000000000002000 "${pm[@]}" run --rm "${net[@]}" --user 1000:1000 --cap-add NET_RAW \
  wirepeek-e2e-other:1 /bin/busybox grep CapAmb /proc/self/status
# The manual page's podman examples, as root: on podman's bridge, as a reader's podman runs them.
if [[ $mode == rootful ]]; then
  page_command() {
    shift
    "${pm[@]}" "$@"
  }
  engine_page_examples podman
fi

# kube_case CASE KEY YAML [PLAY_OPTION...]: plays the pod of YAML (one container, named wirepeek), waits
# for it and checks the container's log as a case's report; KEY as engine_case's, or "host" for the
# links of the test's own network namespace.
kube_case() {
  local case=$1 key=$2 yaml=$3 pod
  shift 3
  pod=$(sed -n 's/^  name: //p' "$yaml" | head -n 1)
  chmod 644 "$yaml"
  run "kube-$case-play" "${pm[@]}" kube play "$@" "$yaml"
  if ((RUN_STATUS != 0)); then
    fail "kube-$case: podman kube play failed: $(cat "$RUN_ERR")"
    return
  fi
  "${pm[@]}" wait "$pod-wirepeek" >/dev/null 2>&1 || true
  run "kube-$case" "${pm[@]}" logs "$pod-wirepeek"
  printf '%-8s %-22s %s\n' "$mode" "kube-$case" "$(paste -sd'|' "$RUN_OUT" | sed 's/|/ | /g')"
  expect_clean_exit "kube-$case"
  if [[ $key == host ]]; then
    WANT=$E2E_TMP/kube-$case.want
    { echo 'Got fd 3'; expected_from_ip; } >"$WANT"
  else
    want_file "kube-$case" "$(engine_expected "$key" "")"
  fi
  same_bytes "kube-$case: the container's log" "$WANT" "$RUN_OUT" || true
  "${pm[@]}" pod rm --force "$pod" >/dev/null 2>&1 || true
}

# Every pod starts with an infra container running catatonit, which podman looks for in its helper
# directories and on PATH (Debian's package catatonit). Without it no pod starts, whatever wirepeek does:
# podman's own error says so, and the Kubernetes cases are left out.
run pod-probe "${pm[@]}" pod create --name wirepeek-probe
if ((RUN_STATUS != 0)) && grep -q catatonit "$RUN_ERR"; then
  partial_skip "podman ($mode) starts no pod here ($(tail -n 1 "$RUN_ERR")): the Kubernetes cases"
  finish
  exit
fi
"${pm[@]}" pod rm --force wirepeek-probe >/dev/null 2>&1 || true

# The Job's pod template as a pod: podman kube play takes Pods and Deployments, not Jobs.
run kube-job-as-job "${pm[@]}" kube play "$job"
echo "podman kube play of the Job itself: status $RUN_STATUS, $(paste -sd' ' "$RUN_ERR")"
{
  printf 'apiVersion: v1\nkind: Pod\n'
  awk 'on && /^    / { print substr($0, 5); next } on { exit } /^  template:$/ { on = 1 }' "$job"
} >"$state/job-pod.yaml"
grep -q '^  hostNetwork: true$' "$state/job-pod.yaml" || fail "fixture: no pod template with hostNetwork in $job"
sed -i "s|^\( *image:\).*|\1 localhost/$ENGINE_TAG|" "$state/job-pod.yaml"
# On the node's network namespace (here the test's), with NET_RAW: as root, the node's links; rootless,
# that namespace belongs to the host's user namespace, where the container's capabilities count for
# nothing.
if [[ $mode == rootless ]]; then
  kube_case job refused "$state/job-pod.yaml"
else
  kube_case job host "$state/job-pod.yaml"
fi

# pod_yaml NAME SECURITY_CONTEXT: a pod of the image, on no network, with the securityContext given
# (YAML flow text).
pod_yaml() {
  cat >"$state/$1.yaml" <<EOF
apiVersion: v1
kind: Pod
metadata:
  name: $1
spec:
  restartPolicy: Never
  containers:
    - name: wirepeek
      image: localhost/$ENGINE_TAG
      securityContext: $2
EOF
}
pod_yaml default '{}'
pod_yaml add-net-raw '{capabilities: {add: ["NET_RAW"]}}'
pod_yaml drop-net-raw '{capabilities: {drop: ["NET_RAW"]}}'
pod_yaml user '{runAsUser: 1000}'
pod_yaml user-add-net-raw '{runAsUser: 1000, capabilities: {add: ["NET_RAW"]}}'
kube_case default refused "$state/default.yaml" --network none
kube_case add-net-raw lo "$state/add-net-raw.yaml" --network none
kube_case drop-net-raw refused "$state/drop-net-raw.yaml" --network none
kube_case user refused "$state/user.yaml" --network none
kube_case user-add-net-raw lo "$state/user-add-net-raw.yaml" --network none

finish
