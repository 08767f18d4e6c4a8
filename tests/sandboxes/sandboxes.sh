#!/usr/bin/env bash
# The answers in the sandboxes users run a capture tool in: bubblewrap, firejail, LXC, systemd-nspawn
# and systemd services, each default and each setting that grants or refuses the packet socket, run
# for real from Debian's packages and compared byte for byte (the table below; one row a case).
#   bash sandboxes.sh WIREPEEK README CACHE_DIR
# The script re-runs itself in mount and network namespaces of its own, with an empty /run (where
# firejail, lxc and nspawn keep their state, mounts included) and cgroups of its own under the ones it
# started in, so none of it reaches the host; every sandbox sees the one network namespace (lo alone) or
# makes its own. The rows run as root unless they say otherwise, each with the command copied where
# nobody can run it.
# The services and nspawn's own rows run in a booted guest, as this machine's PID 1 need not be
# systemd: a Debian 12 root with systemd and systemd-container (mmdebstrap, its archive kept in
# CACHE_DIR and made again when a week old), unpacked into a work folder and booted by this machine's
# systemd-nspawn with --register=no --keep-unit (no machined, no scope unit to ask for), then asked with
# systemd-run and systemd-nspawn through nsenter; there nspawn registers with the guest's machined as
# it does on any systemd host. The work folder lies outside the build tree, where the unprivileged
# container's mapped root can enter it (tests/lib/roots.sh), and goes at the end, whatever happened.
# The README's systemd-run line runs as the README prints it; every "Error:" line of wirepeek's in the
# table must have its entry in the README's Troubleshooting (doc.troubleshooting holds wirepeek(8)'s
# DIAGNOSTICS to that), and the first line of each sandbox's own refusal its entry there too.
sandbox_args=("$@")
README=${2:?usage: sandboxes.sh WIREPEEK README CACHE_DIR}
CACHE=${3:?usage: sandboxes.sh WIREPEEK README CACHE_DIR}
set -- "$1"
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/roots.sh"

# The cases: name | exit status | the stream compared | its bytes (printf %b) | the command line [| a
# line that standard error must hold]. The stream is out (standard output; nothing may go to standard
# error), out+ (standard output; standard error, where the sandbox itself writes, must hold the line
# given) or err (standard error; nothing on standard output). $WP is the command, $LXC the containers'
# directory; guest runs its arguments in the booted guest, whose machine wirepeek (in /var/lib/machines)
# holds /wirepeek; nobody runs them as the user nobody.
listing='Got fd 3\nInterface: lo \n'
refused='Error: operation not permitted\n'
no_family='Error: address family not supported by protocol\n'
firejail_refusal='Error: the user is not allowed to use Firejail.\nPlease add the user in /etc/firejail/firejail.users file,\neither by running "sudo firecfg", or by editing the file directly.\nSee "man firejail-users" for more details.\n\n'
nspawn='guest systemd-nspawn -q --pipe -M wirepeek'
run_unit='guest systemd-run -q --wait --pipe'
readme_line='systemd-run --wait --pipe -p User=nobody -p AmbientCapabilities=CAP_NET_RAW /usr/bin/wirepeek'
sandbox_cases=(
  "bwrap_root | 0 | out | $listing | bwrap --ro-bind / / --dev /dev --proc /proc --unshare-net \$WP"
  "bwrap_nobody | 0 | out | $refused | nobody bwrap --ro-bind / / --dev /dev --proc /proc --unshare-user --unshare-net \$WP"
  "bwrap_nobody_no_dev | 0 | out | $refused | nobody bwrap --ro-bind / / --proc /proc --unshare-user --unshare-net \$WP"
  "bwrap_nobody_cap_add | 0 | out | $listing | nobody bwrap --ro-bind / / --proc /proc --unshare-user --unshare-net --cap-add CAP_NET_RAW \$WP"
  "bwrap_nobody_cap_add_dev | 0 | out | $refused | nobody bwrap --ro-bind / / --dev /dev --proc /proc --unshare-user --unshare-net --cap-add CAP_NET_RAW \$WP"
  "bwrap_nobody_cap_add_dev_status | 0 | out | CapEff:\t0000000000002000\nSeccomp:\t0\n | nobody bwrap --ro-bind / / --dev /dev --proc /proc --unshare-user --unshare-net --cap-add CAP_NET_RAW grep -e ^CapEff: -e ^Seccomp: /proc/self/status"
  "firejail_default | 0 | out | $listing | firejail --quiet --noprofile --net=none \$WP"
  "firejail_seccomp | 0 | out | $listing | firejail --quiet --noprofile --net=none --seccomp \$WP"
  "firejail_caps_drop | 0 | out | $refused | firejail --quiet --noprofile --net=none --caps.drop=all \$WP"
  "firejail_caps_keep | 0 | out | $listing | firejail --quiet --noprofile --net=none --caps.keep=net_raw \$WP"
  "firejail_nonewprivs | 0 | out | $listing | firejail --quiet --noprofile --net=none --nonewprivs \$WP"
  "firejail_seccomp_drop_socket | 0 | out | $refused | firejail --quiet --noprofile --net=none --seccomp.drop=socket \$WP"
  "firejail_protocol | 0 | out | Error: operation not supported\n | firejail --quiet --noprofile --net=none --protocol=unix,inet \$WP"
  "firejail_protocol_packet | 0 | out | $listing | firejail --quiet --noprofile --net=none --protocol=unix,inet,netlink,packet \$WP"
  "firejail_protocol_no_netlink | 0 | out | Got fd 3\n | firejail --quiet --noprofile --net=none --protocol=unix,inet,packet \$WP"
  "firejail_protocol_no_unix | 0 | out | $listing | firejail --quiet --noprofile --net=none --protocol=inet,netlink,packet \$WP"
  "firejail_nobody | 1 | err | $firejail_refusal | nobody firejail --quiet --noprofile --net=none \$WP"
  "lxc_privileged | 0 | out | $listing | lxc-execute -P \$LXC -n privileged -- /wirepeek"
  "lxc_cap_drop | 0 | out | $refused | lxc-execute -P \$LXC -n privileged -s lxc.cap.drop=net_raw -- /wirepeek"
  "lxc_unprivileged | 0 | out | $listing | lxc-execute -P \$LXC -n unprivileged -- /wirepeek"
  "nspawn_default | 0 | out | $listing | $nspawn /wirepeek"
  "nspawn_drop_net_raw | 0 | out | $refused | $nspawn --drop-capability=CAP_NET_RAW /wirepeek"
  "nspawn_no_socket | 0 | out | $refused | $nspawn --system-call-filter=~socket /wirepeek"
  "nspawn_private_users | 0 | out | $refused | $nspawn --private-users=pick /wirepeek"
  "nspawn_private_users_network | 0 | out | $listing | $nspawn --private-users=pick --private-network /wirepeek"
  "unit_root | 0 | out | $listing | $run_unit /usr/bin/wirepeek"
  "unit_user | 0 | out | $refused | $run_unit -p User=nobody /usr/bin/wirepeek"
  "unit_user_ambient | 0 | out | $listing | $run_unit -p User=nobody -p AmbientCapabilities=CAP_NET_RAW /usr/bin/wirepeek"
  "unit_bounding_set | 0 | out | $refused | $run_unit -p CapabilityBoundingSet=~CAP_NET_RAW /usr/bin/wirepeek"
  "unit_families_packet | 0 | out | $listing | $run_unit -p 'RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_PACKET' /usr/bin/wirepeek"
  "unit_families_no_packet | 0 | out | $no_family | $run_unit -p 'RestrictAddressFamilies=AF_UNIX AF_NETLINK' /usr/bin/wirepeek"
  "unit_families_no_netlink | 0 | out | Got fd 3\n | $run_unit -p 'RestrictAddressFamilies=AF_UNIX AF_PACKET' /usr/bin/wirepeek"
  "unit_no_socket | 255 | out+ | | guest systemd-run --wait --pipe -p SystemCallFilter=~socket /usr/bin/wirepeek | Main processes terminated with: code=killed/status=SYS"
  "unit_no_socket_errno | 0 | out | $refused | $run_unit -p SystemCallFilter=~socket -p SystemCallErrorNumber=EPERM /usr/bin/wirepeek"
  "unit_private_network | 0 | out | $listing | $run_unit -p PrivateNetwork=yes /usr/bin/wirepeek"
  "unit_private_users | 0 | out | $refused | $run_unit -p PrivateUsers=yes /usr/bin/wirepeek"
  "readme_systemd_run | 0 | out+ | $listing | guest $readme_line | Finished with result: success"
)

require_root
require_tools bwrap firejail lxc-create lxc-execute systemd-nspawn nsenter setpriv mmdebstrap tar flock findmnt
require_user_nobody
[[ -r $README ]] || { echo "FAIL: no README at $README"; exit 1; }
CACHE=$(realpath -m -- "$CACHE")
guest_packages=systemd,dbus,systemd-container
guest_archive=$CACHE/bookworm-${guest_packages//,/-}.tar

# The first run, in the host's namespaces: the guest's archive, then the same script in a mount
# namespace of its own (enter_netns adds the network namespace).
if [[ -z ${SANDBOXES_MOUNT_NS-} ]]; then
  unshare --mount --propagation private true 2>/dev/null || skip "cannot make a mount namespace here"
  mkdir -p -- "$CACHE"
  exec 9>"$CACHE/.lock"
  flock 9
  if [[ ! -s $guest_archive ]] || [[ -n $(find "$guest_archive" -mtime +6) ]]; then
    echo "making the guest's root: mmdebstrap --variant=minbase --include=$guest_packages bookworm"
    if ! mmdebstrap --quiet --variant=minbase --include="$guest_packages" --mode=root \
      --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
      --dpkgopt='path-exclude=/usr/share/locale/*' bookworm "$guest_archive.new.tar" >"$CACHE/mmdebstrap.log" 2>&1; then
      cat -- "$CACHE/mmdebstrap.log"
      rm -f -- "$guest_archive.new.tar"
      skip "mmdebstrap could not make a Debian 12 root with systemd (no network or no mirror?)"
    fi
    mv -- "$guest_archive.new.tar" "$guest_archive"
  fi
  exec 9>&-
  SANDBOXES_MOUNT_NS=1 exec unshare --mount --propagation private -- "$BASH" "$0" "${sandbox_args[@]}"
fi
enter_netns "${sandbox_args[@]}"
STATE=$(root_work_dir sandboxes) || { echo "FAIL: no work folder for the containers (above)"; exit 1; }

# The sandboxes' state goes to this namespace's own /run; the rest under STATE (new, empty, mode 755).
mount -t tmpfs -o mode=755 tmpfs /run
guest_nspawn=''
guest_leader=''
cgroup_name=wirepeek-sandboxes-$$
cgroup_dirs=()
new_pivots=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  stop_guest
  leave_cgroups
  rm -rf --one-file-system -- "$STATE" "$E2E_TMP"
}
trap cleanup EXIT

# cgroups of the test's own, one under the cgroup it started in for each hierarchy, so that what the
# sandboxes make there (nspawn's payload, lxc's monitor and payload) goes when they go. lxc also makes
# lxc.pivot at each hierarchy's top; those it made are removed by name.
enter_cgroups() {
  local -a lines
  local line hierarchy path top dir file
  mapfile -t lines </proc/self/cgroup
  for line in "${lines[@]}"; do
    IFS=: read -r _ hierarchy path <<<"$line"
    if [[ -z $hierarchy ]]; then
      top=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
    else
      top=/sys/fs/cgroup/${hierarchy#name=}
    fi
    [[ -n $top && -d $top$path ]] || continue
    [[ -e $top/lxc.pivot ]] || new_pivots+=("$top/lxc.pivot")
    dir=${top}${path%/}/$cgroup_name
    mkdir -- "$dir" || { fail "cannot make the cgroup $dir"; continue; }
    cgroup_dirs+=("$dir")
    for file in cpuset.cpus cpuset.mems; do
      [[ ! -e $dir/$file ]] || cat -- "${dir%/*}/$file" >"$dir/$file"
    done
    echo $$ >"$dir/cgroup.procs" || fail "cannot enter the cgroup $dir"
  done
}

leave_cgroups() {
  local dir pivot
  for dir in "${cgroup_dirs[@]}"; do
    echo $$ >"${dir%/*}/cgroup.procs" 2>/dev/null || true
    find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || fail "left the cgroup $dir behind"
  done
  for pivot in "${new_pivots[@]}"; do
    [[ ! -d $pivot ]] || rmdir -- "$pivot" 2>/dev/null || fail "left $pivot behind"
  done
  cgroup_dirs=()
  new_pivots=()
}

# The guest: systemd booted by nspawn in this network namespace; waits until it has started.
boot_guest() {
  local root=$STATE/guest state=''
  mkdir -- "$root"
  tar -C "$root" --numeric-owner -xpf "$guest_archive"
  install -m 755 -- "$WIREPEEK" "$root/usr/bin/wirepeek"
  mkdir -p -- "$root/var/lib/machines/wirepeek"
  cp -a -- "$LXC/privileged/rootfs/." "$root/var/lib/machines/wirepeek/"
  systemd-nspawn -q --register=no --keep-unit --console=read-only -b -D "$root" >"$STATE/guest.log" 2>&1 &
  guest_nspawn=$!
  for ((i = 0; i < 300; i++)); do
    guest_leader=$(pgrep -P "$guest_nspawn" -x systemd || true)
    [[ -z $guest_leader ]] || break
    kill -0 "$guest_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $guest_leader ]]; then
    for ((i = 0; i < 300; i++)); do
      state=$(nsenter -t "$guest_leader" -a systemctl is-system-running 2>/dev/null) || true
      [[ $state != running && $state != degraded ]] || break
      sleep 0.1
    done
  fi
  if [[ $state != running && $state != degraded ]]; then
    sed 's/^/    /' "$STATE/guest.log" | tail -n 30
    partial_skip "the guest's rows: systemd did not boot in it here (its state: ${state:-none})"
    guest_leader=''
    return 1
  fi
  [[ $state == running ]] || nsenter -t "$guest_leader" -a systemctl --failed --no-legend | sed 's/^/note: failed in the guest: /'
}

# Powers the guest off, or kills it when it does not go within 30 s.
stop_guest() {
  [[ -n $guest_nspawn ]] || return 0
  [[ -z $guest_leader ]] || kill -RTMIN+4 "$guest_leader" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    kill -0 "$guest_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$guest_nspawn" 2>/dev/null; then
    echo "note: the guest did not power off in 30 s; killed"
    kill -KILL "$guest_nspawn" 2>/dev/null || true
  fi
  wait "$guest_nspawn" 2>/dev/null || true
  guest_nspawn=''
}

enter_cgroups

# The command where nobody can run it; the containers, each with its own copy.
chmod 755 -- "$E2E_TMP"
export WP=$E2E_TMP/bin/wirepeek LXC=$STATE/lxc
install -D -m 755 -- "$WIREPEEK" "$WP"
mkdir -p -- "$LXC"
printf 'lxc.net.0.type = empty\n' >"$STATE/privileged.conf"
# An unprivileged container takes its ids from root's lines in /etc/subuid and /etc/subgid, with a
# range past every line of the host's: those of a copy of /etc that this namespace mounts over the
# host's. (A mount on the files alone goes when a useradd elsewhere replaces them.)
first=100000
for file in /etc/subuid /etc/subgid; do
  [[ ! -r $file ]] || first=$(awk -F: -v f="$first" '$2 + $3 > f { f = $2 + $3 } END { print f }' "$file")
done
cp -a /etc "$STATE/etc"
for file in subuid subgid; do
  { [[ ! -r /etc/$file ]] || awk -F: '$1 != "root"' "/etc/$file"; printf 'root:%d:65536\n' "$first"; } >"$STATE/etc/$file"
done
# firejail lets a user other than root in only when /etc/firejail/firejail.users names them; the
# package installs none (firecfg writes it), and the refusal's row is for that.
rm -f -- "$STATE/etc/firejail/firejail.users"
mount --bind "$STATE/etc" /etc
printf 'lxc.net.0.type = empty\nlxc.idmap = u 0 %d 65536\nlxc.idmap = g 0 %d 65536\n' "$first" "$first" >"$STATE/unprivileged.conf"
for name in privileged unprivileged; do
  if ! lxc-create -P "$LXC" -n "$name" -t busybox -f "$STATE/$name.conf" >"$STATE/lxc-create.log" 2>&1; then
    sed 's/^/    /' "$STATE/lxc-create.log"
    fail "lxc-create could not make the $name container"
  fi
  install -m 755 -- "$WIREPEEK" "$LXC/$name/rootfs/wirepeek"
  [[ $name == privileged ]] || chown "$first:$first" "$LXC/$name/rootfs/wirepeek"
done
boot_guest || true

guest() {
  [[ -n $guest_leader ]] || { echo "no guest" >&2; return 125; }
  nsenter -t "$guest_leader" -a "$@"
}
nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
export -f guest nobody
export guest_leader

echo "bubblewrap: $(bwrap --version)"
echo "firejail: $(firejail --version | head -n 1)"
echo "lxc: $(lxc-execute --version)"
echo "systemd-nspawn, which boots the guest: $(systemd-nspawn --version | head -n 1)"
if [[ -n $guest_leader ]]; then
  echo "the guest's systemd: $(guest systemctl --version | head -n 1)"
  echo "the guest's systemd-nspawn: $(guest systemd-nspawn --version | head -n 1)"
fi

# Inside another sandbox (a PID namespace of its own, as a container-based CI runner gives) firejail
# adds none of its own, so its rows would show nothing of firejail's.
firejail_here=yes
if firejail --noprofile --net=none true 2>&1 | grep -q 'an existing sandbox was detected'; then
  firejail_here=''
  partial_skip_by_design "the firejail rows: firejail sees an existing sandbox here (a PID namespace of its own) and adds none"
fi

# The cases, each printed as a row of the table: the command line and what came of it.
errors=()    # wirepeek's error lines
refusals=()  # the first lines of the sandboxes' own refusals
name='' status='' stream='' want='' command='' err_line=''
for row in "${sandbox_cases[@]}"; do
  read_case "$row" name status stream want command err_line
  [[ $command != guest* || -n $guest_leader ]] || continue
  [[ $name != firejail_* || -n $firejail_here ]] || continue
  run "$name" bash -c "$command"
  printf '\n== %s: %s\n' "$name" "$command"
  printf 'status %d; stdout: %s; stderr: %s\n' "$RUN_STATUS" "$(cat -A -- "$RUN_OUT" | paste -sd' ')" \
    "$(cat -A -- "$RUN_ERR" | paste -sd' ' | cut -c1-200)"
  ((RUN_STATUS == status)) || fail "$name: exit status $RUN_STATUS, expected $status"
  want_file "$name" "$want"
  case $stream in
    out | out+)
      same_bytes "$name: standard output" "$WANT" "$RUN_OUT" || true
      if [[ $stream == out ]]; then
        [[ ! -s $RUN_ERR ]] || fail "$name: wrote to standard error"
      else
        grep -qxF -- "$err_line" "$RUN_ERR" || fail "$name: no line \"$err_line\" on standard error"
      fi
      [[ $want != Error:* ]] || errors+=("$(printf '%b' "$want")")
      ;;
    err)
      same_bytes "$name: standard error" "$WANT" "$RUN_ERR" || true
      [[ ! -s $RUN_OUT ]] || fail "$name: wrote to standard output"
      refusals+=("$(head -n 1 -- "$RUN_ERR")")
      ;;
    *) fail "$name: no stream $stream" ;;
  esac
done

# The README prints the systemd-run line the last row ran and explains every error line (doc.troubleshooting
# holds wirepeek(8)'s DIAGNOSTICS to it).
flat_readme=$(awk -v RS= '{ gsub(/\n */, " "); print }' "$README")
grep -qF -- "\`$readme_line\`" <<<"$flat_readme" || fail "README.md: no \`$readme_line\`, which the lane runs"
troubleshooting=$(awk '/^## /{ inside = ($0 == "## Troubleshooting") } inside' "$README" |
  awk -v RS= '{ gsub(/\n */, " "); print }')
while IFS= read -r error; do
  grep -qF -- "\`$error\`" <<<"$troubleshooting" || fail "README.md: no \`$error\` in Troubleshooting"
done < <(printf '%s\n' "${errors[@]}" | sort -u)
for refusal in "${refusals[@]}"; do
  grep -qF -- "\`$refusal\`" <<<"$troubleshooting" || fail "README.md: no \`$refusal\` in Troubleshooting"
done
# What the test made goes before its verdict, so that what it leaves behind fails it.
stop_guest
leave_cgroups
finish
