#!/usr/bin/env bash
# The answers a container gets, from a real OCI runtime: runc runs an OCI bundle whose root file system
# holds the static binary and nothing else, each case in a container of its own with a network namespace
# of its own, and the report is compared byte for byte. The capability sets are written into the bundle
# the way the engines write them, so that each case is what `docker run` (or a kubelet) would hand runc.
#
# config.json comes from `runc spec` (or `runc spec --rootless`) and is changed with jq: the bundle is
# JSON, and a JSON tool changes it without betting on the layout of runc's output the way sed would.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools runc jq setpriv nsenter setcap
enter_netns "$@"

# The bundle's root file system has no loader and no libraries.
if is_dynamic "$WIREPEEK"; then
  echo "FAIL: $WIREPEEK is linked dynamically, and the bundle holds nothing but the binary"
  exit 1
fi

# Docker's default capability set: moby's oci/caps/defaults.go (DefaultCapabilities), the list that
# Docker's "docker run" reference gives under "Runtime privilege and Linux capabilities"; containerd's
# default configuration (oci/spec.go) carries the same fourteen. A kubelet's pod gets its runtime's
# default set with securityContext.capabilities added and dropped, as --cap-add and --cap-drop do.
docker_caps=(CAP_CHOWN CAP_DAC_OVERRIDE CAP_FSETID CAP_FOWNER CAP_MKNOD CAP_NET_RAW CAP_SETGID CAP_SETUID
  CAP_SETFCAP CAP_SETPCAP CAP_NET_BIND_SERVICE CAP_SYS_CHROOT CAP_KILL CAP_AUDIT_WRITE)
user=1000  # --user 1000:1000, and the ordinary user who runs runc rootless

# The bundles live where that user can read them, the rootless runtime's state where it can write.
bundles=$(mktemp -d)
holder=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  local state id
  for state in "$E2E_TMP/runc" "$bundles/runc-rootless"; do
    [[ -d $state ]] || continue
    for id in $(runc --root "$state" list -q 2>/dev/null); do
      runc --root "$state" delete --force "$id" >/dev/null 2>&1 || true
    done
  done
  [[ -z $holder ]] || kill "$holder" 2>/dev/null || true
  rm -rf -- "$E2E_TMP" "$bundles"
}
trap cleanup EXIT
chmod 755 "$bundles"
mkdir -m 700 "$E2E_TMP/runc"
mkdir -m 700 "$bundles/runc-rootless"
chown "$user:$user" "$bundles/runc-rootless"
as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --inh-caps=-all env -u XDG_RUNTIME_DIR)
"${as_user[@]}" test -x "$bundles" || skip "user $user cannot reach $bundles"

# The test's own namespace has links of its own, which no container may see.
ip link add wp-host address 52:54:00:00:00:01 type veth peer name wp-host-peer address 52:54:00:00:00:02

# jq functions for the cases. engine is what `docker run` gives without --read-only and without
# --security-opt no-new-privileges (runc spec's sample has both). engine_sets is how the engines write a
# capability set: into the bounding, effective and permitted sets for root, the inheritable one left
# empty; for any other user current moby writes the bounding set alone (older engines wrote every set:
# user-docker-every-set runs that).
# shellcheck disable=SC2016  # jq's own $variables
jq_defs='
  def caps($b; $e; $p; $i; $a):
    .process.capabilities = {bounding: $b, effective: $e, permitted: $p, inheritable: $i, ambient: $a};
  def engine_sets($set): if .process.user.uid == 0 then caps($set; $set; $set; []; []) else caps($set; []; []; []; []) end;
  def every_set($set): caps($set; $set; $set; $set; $set);
  def user($u): .process.user = {uid: $u, gid: $u};
  def engine: .root.readonly = false | .process.noNewPrivileges = false;
  def docker: engine | engine_sets($docker);
  def docker_without($cap): engine | engine_sets($docker - [$cap]);
  def no_netns: .linux.namespaces -= [{type: "network"}];
  def own_netns: .linux.namespaces = ((.linux.namespaces | map(select(.type != "network"))) + [{type: "network"}]);
  def netns_path($p): .linux.namespaces = ((.linux.namespaces | map(select(.type != "network"))) + [{type: "network", path: $p}]);
  def refuse_packet($errno): .linux.seccomp = {defaultAction: "SCMP_ACT_ALLOW",
    syscalls: [{names: ["socket"], action: "SCMP_ACT_ERRNO", errnoRet: $errno,
                args: [{index: 0, value: 17, op: "SCMP_CMP_EQ"}]}]};
'
docker_json=$(printf '%s\n' "${docker_caps[@]}" | jq -R . | jq -s -c .)

# bundle CASE MODE JQ: makes the bundle of CASE from `runc spec` (MODE root) or from `runc spec --rootless`
# run by the ordinary user (MODE rootless), with JQ applied to its config.json. Sets BUNDLE. With
# file_cap set, the bundle's copy of the binary gets that file capability.
bundle() {
  local case=$1 mode=$2 filter=$3
  BUNDLE=$bundles/$case
  mkdir -p "$BUNDLE/rootfs"
  cp -- "$WIREPEEK" "$BUNDLE/rootfs/wirepeek"
  chmod 755 "$BUNDLE" "$BUNDLE/rootfs" "$BUNDLE/rootfs/wirepeek"
  if [[ $mode == rootless ]]; then
    chown -R "$user:$user" "$BUNDLE"  # its own files, where runc makes the mount points
    (cd "$BUNDLE" && "${as_user[@]}" runc spec --rootless)
  else
    (cd "$BUNDLE" && runc spec)
  fi
  jq --argjson docker "$docker_json" "$jq_defs"'
    .process.args = ["/wirepeek"] | .process.terminal = false | '"$filter" \
    "$BUNDLE/config.json" >"$BUNDLE/config.json.new"
  mv -- "$BUNDLE/config.json.new" "$BUNDLE/config.json"
  chmod 644 "$BUNDLE/config.json"
  [[ -z ${file_cap-} ]] || setcap "$file_cap" "$BUNDLE/rootfs/wirepeek"
}

# container CASE MODE JQ: runs CASE's bundle under runc, as root or as the ordinary user, into RUN_*.
container() {
  local case=$1 mode=$2
  bundle "$@"
  if [[ $mode == rootless ]]; then
    run "$case" "${as_user[@]}" runc --root "$bundles/runc-rootless" run --bundle "$BUNDLE" "wirepeek-e2e-$$-$case"
  else
    run "$case" runc --root "$E2E_TMP/runc" run --bundle "$BUNDLE" "wirepeek-e2e-$$-$case"
  fi
}

# expect_container CASE MODE JQ TEXT: the container's report must be exactly TEXT (printf %b), with
# exit status 0 and nothing on standard error but runc's own warnings (its log's lines, which runc 1.3
# writes where it cannot raise an ambient capability): those are shown, not judged.
expect_container() {
  local case=$1 text=$4 warning='^time="[^"]*" level=warning '
  container "$1" "$2" "$3"
  if grep -q -- "$warning" "$RUN_ERR"; then
    grep -- "$warning" "$RUN_ERR" | sed 's/^/    runc: /'
    sed -i "/$warning/d" -- "$RUN_ERR"
  fi
  printf '%-31s %s\n' "$case" "$(paste -sd'|' "$RUN_OUT" | sed 's/|/ | /g')"
  expect_clean_exit "$case"
  want_file "$case" "$text"
  same_bytes "$case: standard output" "$WANT" "$RUN_OUT" || true
}

# Where runc cannot run a container at all (no cgroups, no user namespaces) its own error is the reason.
probe() {
  container "$@"
  ((RUN_STATUS != 0)) || return 0
  local why
  why=$(sed -n 's/.*level=error msg="\(\([^"\\]\|\\.\)*\)".*/\1/p' "$RUN_ERR" | tail -n 1)
  [[ -n $why ]] || return 0  # not runc's failure: the case itself reports it
  skip "runc cannot run a container here ($2): $why"
}
probe probe-root root docker
probe probe-rootless rootless own_netns

listing='Got fd 3\nInterface: lo \n'
refused='Error: operation not permitted\n'
no_family='Error: address family not supported by protocol\n'

echo "runc: $(runc --version | head -n 1); case and report (lines joined by |):"

# Root with the engines' sets. The sample configuration that `runc spec` writes has no NET_RAW; added to
# each of its sets, as the README's bundle does, it is there.
expect_container docker-default root docker "$listing"
expect_container docker-cap-drop-net-raw root 'docker_without("CAP_NET_RAW")' "$refused"
expect_container runc-sample-default root '.' "$refused"
expect_container runc-sample-add-net-raw root '.process.capabilities |= map_values(. + ["CAP_NET_RAW"])' "$listing"

# --user 1000:1000: the engine puts the set in the bounding set only, and even in every set the kernel
# clears the permitted and effective sets when a non-root user runs a file without file capabilities.
# An ambient capability survives execve, but only one also in the inheritable (and permitted) set:
# without it runc cannot raise the ambient one (and 1.3 warns so).
expect_container user-docker-default root "user($user) | docker" "$refused"
expect_container user-docker-every-set root "user($user) | engine | caps(\$docker; \$docker; \$docker; \$docker; [])" "$refused"
expect_container user-ambient-net-raw root \
  "user($user) | engine | caps(\$docker; \$docker; \$docker; \$docker; [\"CAP_NET_RAW\"])" "$listing"
expect_container user-ambient-not-inheritable root \
  "user($user) | engine | caps(\$docker; \$docker; \$docker; []; [\"CAP_NET_RAW\"])" "$refused"

# Rootless: runc run by the ordinary user, the container's root mapped to that user in a user namespace
# of the container's own. On the test's network namespace, which belongs to the first user namespace, no
# capability in the container's namespace counts; on a network namespace of its own it does, as with
# unshare -rn, up to the bounding set that runc spec --rootless gives (without NET_RAW).
expect_container rootless-host-netns rootless 'no_netns' "$refused"
expect_container rootless-host-netns-net-raw rootless 'no_netns | every_set(["CAP_NET_RAW"])' "$refused"
expect_container rootless-own-netns rootless 'own_netns' "$refused"
expect_container rootless-own-netns-net-raw rootless 'own_netns | every_set(["CAP_NET_RAW"])' "$listing"

# A locked-down container: read-only root, no_new_privileges, and a seccomp filter that runc installs
# refusing socket(AF_PACKET, ...). Without the filter the same container gets the listing.
hardened='docker | .root.readonly = true | .process.noNewPrivileges = true'
expect_container hardened root "$hardened" "$listing"
expect_container seccomp-eperm root "$hardened | refuse_packet(1)" "$refused"
expect_container seccomp-eafnosupport root "$hardened | refuse_packet(97)" "$no_family"

# A copy of the binary with a file capability answers for itself, not for the container: it gets the
# socket where the bounding set allows it whoever runs it, and where the bounding set lacks it the kernel
# refuses to run it at all (runc's own error, and no report). A file capability takes effect only where
# the bundle's file system is not mounted nosuid.
if [[ $(findmnt -no OPTIONS -T "$bundles") == *nosuid* ]]; then
  partial_skip "$bundles is mounted nosuid, where file capabilities take no effect: the file-capability cases"
else
  file_cap=cap_net_raw+ep expect_container file-cap-user-docker-default root "user($user) | docker" "$listing"
  file_cap=cap_net_raw+ep container file-cap-user-cap-drop-net-raw root "user($user) | docker_without(\"CAP_NET_RAW\")"
  printf '%-31s %s\n' file-cap-user-cap-drop-net-raw "status $RUN_STATUS: $(paste -sd'|' "$RUN_ERR")"
  if ((RUN_STATUS == 0)) || [[ -s $RUN_OUT ]] || ! grep -q 'exec /wirepeek: operation not permitted' "$RUN_ERR"; then
    fail "file-cap-user-cap-drop-net-raw: the binary ran; expected runc to fail with exec /wirepeek: operation not permitted"
  fi
fi

# The container's links: a network namespace made here, held open by a process of its own, with one end
# of a veth pair moved into it and named eth0 there, as engines do; the bundle points runc at it.
unshare --net -- sleep 1000 </dev/null >/dev/null 2>&1 &
holder=$!
for ((i = 0; i < 500; i++)); do
  [[ $(readlink "/proc/$holder/ns/net" 2>/dev/null) != "$(readlink /proc/self/ns/net)" ]] && break
  sleep 0.01
done
((i < 500)) || { fail "the holder of the container's network namespace did not unshare"; finish; }
ip link add wp-out address 52:54:00:00:00:03 type veth peer name wp-in address 52:54:00:12:34:56
ip link set wp-in netns "$holder"
nsenter --net="/proc/$holder/ns/net" ip link set wp-in name eth0
expect_container veth-in-netns root "docker | netns_path(\"/proc/$holder/ns/net\")" \
  'Got fd 3\nInterface: lo \nInterface: eth0 52:54:00:12:34:56\n'

finish
