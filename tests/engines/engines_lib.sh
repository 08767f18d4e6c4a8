# shellcheck shell=bash
# Sourced by the engine tests, which ctest runs as
#   bash SCRIPT.sh WIREPEEK IMAGE_TAR VERSION STATE_DIR
# WIREPEEK is the amd64 command (the bind-mount case mounts it into another image), IMAGE_TAR the OCI
# archive that packaging/oci/build_image.sh wrote from it, STATE_DIR a directory under the build tree for
# the engines' storage, made afresh and removed at the end.
#
# engine_sandbox runs the script twice over. The outer run stays in the host's namespaces: it notes what
# an engine could leave behind (mounts, processes, iptables rules, forwarding, users and their
# subordinate ids, cgroups, the engines' default directories), re-runs the script in a network and a
# mount namespace of its own, and afterwards fails the test for anything that changed. The inner run
# puts empty file systems over /run, /var/lib and /var/cache, where the engines keep sockets, locks and
# caches whatever storage they are given, so that none of those reach the host, and runs the cases.

engine_args=("$@")
ENGINE_IMAGE=${2:?usage: SCRIPT.sh WIREPEEK IMAGE_TAR VERSION STATE_DIR}
ENGINE_VERSION=${3:?usage: SCRIPT.sh WIREPEEK IMAGE_TAR VERSION STATE_DIR}
ENGINE_STATE=${4:?usage: SCRIPT.sh WIREPEEK IMAGE_TAR VERSION STATE_DIR}
set -- "$1"  # lib.sh's command under test; no seccomp helper, no dynamic build
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
ENGINE_TAG=wirepeek:$ENGINE_VERSION
ENGINE_CGROUP=wirepeek-e2e-engines  # docker's --cgroup-parent
ENGINE_USER=wpengine  # the rootless user, made for the test and removed after it

# The paths an engine makes on first use when nothing points it elsewhere.
engine_default_paths=(/var/lib/docker /var/lib/containerd /run/docker /run/docker.sock /run/containerd
  /var/lib/containers /var/cache/containers /run/containers /run/libpod /run/crun /run/runc /var/lib/cni
  /run/cni /etc/cni/net.d/cni.lock /run/user/0/libpod /root/.docker /root/.local/share/containers
  /root/.config/containers)

# Prints what the host holds that an engine could leave behind, in a form to compare as text.
host_state() {
  echo "ip_forward $(cat /proc/sys/net/ipv4/ip_forward) $(cat /proc/sys/net/ipv6/conf/all/forwarding)"
  local tool
  for tool in iptables-save ip6tables-save; do
    command -v "$tool" >/dev/null || continue
    # Without the packet counters, which other traffic moves.
    "$tool" 2>&1 | sed -e '/^#/d' -e 's/\[[0-9]*:[0-9]*\]//'
  done
  local path
  for path in "${engine_default_paths[@]}"; do
    [[ ! -e $path && ! -L $path ]] || echo "exists $path"
  done
  # Mounts in the state directory, the engines' overlays and shm, and the inner run's own file systems.
  awk -v s="$ENGINE_STATE" '{
      for (i = 7; i < NF; i++) if ($i == "-") { type = $(i + 1); source = $(i + 2); break }
      if (index($5, s) == 1 || type == "overlay" || source ~ /^(wirepeek-engine|shm$)/) print "mount " $5, type, source
    }' /proc/self/mountinfo
  find /sys/fs/cgroup -maxdepth 2 -type d \( -name "$ENGINE_CGROUP" -o -name docker \) -printf 'cgroup %p\n' 2>/dev/null
  engine_podman_cgroups | sed 's/^/cgroup /'
  grep -h "^$ENGINE_USER:" /etc/passwd /etc/group /etc/subuid /etc/subgid 2>/dev/null | sed 's/^/user /'
  sha256sum /etc/subuid /etc/subgid 2>/dev/null | sed 's/^/ids /'
  host_processes
}

# Processes whose command line names the state directory or the inner run's /run/wirepeek-*, whose
# working directory lies in the state directory, or that run as the rootless user: the engines' and
# nobody else's.
host_processes() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    if tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | grep -qF -e "$ENGINE_STATE" -e /run/wirepeek- ||
      [[ $(readlink "$dir/cwd" 2>/dev/null) == "$ENGINE_STATE"* ]] ||
      { [[ -n ${ENGINE_UID-} ]] && [[ $(stat -c %u "$dir" 2>/dev/null) == "$ENGINE_UID" ]]; }; then
      [[ $pid != "$$" && $pid != "$BASHPID" && $pid != "$PPID" ]] || continue
      echo "process $pid $(tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | cut -c1-120)"
    fi
  done
}

# podman's cgroupfs parent and everything under it, parents before children. podman leaves the parent
# and its conmon cgroup when its containers are gone; another podman on the machine may have left them
# before this test.
engine_podman_cgroups() {
  find /sys/fs/cgroup -mindepth 2 -type d \( -name libpod_parent -o -path '*/libpod_parent/*' \) 2>/dev/null | sort
}

# engine_sandbox: see the top. Returns only in the inner run, with E2E_TMP made (enter_netns).
engine_sandbox() {
  if [[ -n ${ENGINE_INNER-} ]]; then
    mount -t tmpfs -o mode=0755 wirepeek-engine-run /run
    mount -t tmpfs -o mode=0755 wirepeek-engine-lib /var/lib
    mount -t tmpfs -o mode=0755 wirepeek-engine-cache /var/cache
    enter_netns "${engine_args[@]}"
    mkdir -p -m 0755 /run/user
    return
  fi
  require_root
  require_tools unshare ip jq findmnt
  [[ -f $ENGINE_IMAGE ]] || { echo "FAIL: no image archive at $ENGINE_IMAGE"; exit 1; }
  unshare --net --mount --propagation private true 2>/dev/null ||
    skip "cannot make network and mount namespaces (unshare --net --mount refused)"
  rm -rf -- "$ENGINE_STATE"
  mkdir -p -m 0755 -- "$ENGINE_STATE"
  local before status=0
  before=$(host_state)
  E2E_HOST_NETNS=$(readlink /proc/self/ns/net) ENGINE_INNER=1 \
    unshare --net --mount --propagation private -- "$BASH" "$0" "${engine_args[@]}" || status=$?
  # The inner run's own clean-up ran; what is still here is the engines'.
  local uid
  uid=$(id -u "$ENGINE_USER" 2>/dev/null) && ENGINE_UID=$uid
  local after
  after=$(host_state)
  if [[ $before != "$after" ]]; then
    fail "the host is not as it was before the test (- before, + after):"
    diff -u --label before --label after <(echo "$before") <(echo "$after") | sed 's/^/    /' || true
    engine_end_leftovers "$before" "$after"
  else
    echo "host: as it was before (mounts, processes, iptables, forwarding, users, subordinate ids, cgroups)"
  fi
  engine_remove_user
  rm -rf -- "$ENGINE_STATE"
  ((status == 0 || FAILURES == 0)) || status=1
  ((FAILURES == 0)) || status=1
  exit "$status"
}

# engine_end_leftovers BEFORE AFTER: ends the processes and removes the cgroups that AFTER (host_state's
# text) has and BEFORE had not, so that a failed run leaves nothing either.
engine_end_leftovers() {
  local pid dir
  for pid in $(comm -13 <(awk '$1 == "process" { print $2 }' <<<"$1" | sort) \
    <(awk '$1 == "process" { print $2 }' <<<"$2" | sort)); do
    kill "$pid" 2>/dev/null || true
  done
  for dir in $(comm -13 <(awk '$1 == "cgroup" { print $2 }' <<<"$1" | sort) \
    <(awk '$1 == "cgroup" { print $2 }' <<<"$2" | sort)); do
    sleep 1
    find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
}

# The rootless user and its subordinate ids (useradd gives them from /etc/login.defs; userdel takes them
# back). Sets ENGINE_UID and ENGINE_GID.
engine_make_user() {
  require_tools useradd userdel newuidmap newgidmap
  if id -u "$ENGINE_USER" >/dev/null 2>&1; then
    echo "FAIL: the user $ENGINE_USER exists already (a test left it?)"
    exit 1
  fi
  useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$ENGINE_USER"
  ENGINE_UID=$(id -u "$ENGINE_USER") ENGINE_GID=$(id -g "$ENGINE_USER")
  grep -q "^$ENGINE_USER:" /etc/subuid && grep -q "^$ENGINE_USER:" /etc/subgid ||
    skip "useradd gave $ENGINE_USER no /etc/subuid and /etc/subgid lines (SUB_UID_COUNT in /etc/login.defs?)"
}

engine_remove_user() {
  id -u "$ENGINE_USER" >/dev/null 2>&1 || return 0
  userdel "$ENGINE_USER" >/dev/null 2>&1 || true
}

# Ends every process left in this network namespace but this shell: daemons, shims, rootless podman's
# pause process. They are all the test's own, as nothing else runs here.
engine_end_processes() {
  local here dir pid round
  here=$(readlink /proc/self/ns/net)
  for round in TERM TERM TERM KILL; do
    local -a left=()
    for dir in /proc/[0-9]*; do
      pid=${dir#/proc/}
      [[ $pid != "$$" && $pid != "$BASHPID" ]] || continue
      [[ $(readlink "$dir/ns/net" 2>/dev/null) == "$here" ]] || continue
      left+=("$pid")
    done
    ((${#left[@]} > 0)) || return 0
    kill -"$round" "${left[@]}" 2>/dev/null || true
    sleep 0.5
  done
}

# The test's own links, which no container on a network of its own may see.
engine_host_links() {
  ip link add wp-host address 52:54:00:00:00:01 type veth peer name wp-host-peer address 52:54:00:00:00:02
  ip link set lo up
}

# seccomp profiles that allow everything but socket(AF_PACKET, ...), refused with errno N: written to
# $ENGINE_STATE/seccomp-N.json.
engine_seccomp_profile() {
  local errno=$1
  jq -n --argjson e "$errno" '{defaultAction: "SCMP_ACT_ALLOW",
    syscalls: [{names: ["socket"], action: "SCMP_ACT_ERRNO", errnoRet: $e,
                args: [{index: 0, value: 17, op: "SCMP_CMP_EQ"}]}]}' >"$ENGINE_STATE/seccomp-$errno.json"
  chmod 644 "$ENGINE_STATE/seccomp-$errno.json"
}

# The other image of the bind-mount case: busybox alone (a shell and its tools), imported from a tarball
# as users import a base image of their own. Writes $ENGINE_STATE/other.tar.
engine_other_rootfs() {
  [[ -x /bin/busybox ]] || skip "needs /bin/busybox (busybox-static) for the image the command is mounted into"
  mkdir -p "$E2E_TMP/other/bin"
  cp /bin/busybox "$E2E_TMP/other/bin/busybox"
  ln -s busybox "$E2E_TMP/other/bin/sh"
  tar -C "$E2E_TMP/other" --owner=0 --group=0 --numeric-owner -cf "$ENGINE_STATE/other.tar" bin
  chmod 644 "$ENGINE_STATE/other.tar"
}

# The cases every engine runs, one a row: name | the run's options | what docker, podman as root and
# rootless podman print. The options go before the image; "@bind" runs the other image with the command
# mounted in, as the README shows. The reports:
#   eth0     Got fd 3, lo and the container's eth0 (its own network namespace on the engine's bridge)
#   lo       Got fd 3 and lo (a network namespace with nothing else in it)
#   refused  Error: operation not permitted
#   nofamily Error: address family not supported by protocol
# Rootless podman runs every case with --network none (its bridge needs slirp4netns and /dev/net/tun),
# so its listing is lo alone.
engine_cases=(
  "default               |                                                        | eth0    | refused | refused"
  "cap-add-net-raw       | --cap-add NET_RAW                                      | eth0    | eth0    | lo"
  "cap-drop-net-raw      | --cap-drop NET_RAW                                     | refused | refused | refused"
  "user                  | --user 1000:1000                                       | refused | refused | refused"
  "user-cap-add-net-raw  | --user 1000:1000 --cap-add NET_RAW                     | refused | eth0    | lo"
  "read-only-nnp         | --cap-add NET_RAW --read-only --security-opt no-new-privileges | eth0 | eth0 | lo"
  "network-none          | --cap-add NET_RAW --network none                       | lo      | lo      | lo"
  "seccomp-eperm         | --cap-add NET_RAW --security-opt seccomp=@seccomp-1     | refused | refused | refused"
  "seccomp-eafnosupport  | --cap-add NET_RAW --security-opt seccomp=@seccomp-97    | nofamily | nofamily | nofamily"
  "bind-mount            | --cap-add NET_RAW @bind                                | eth0    | eth0    | lo"
)

# engine_expected KEY MAC: the report KEY stands for, as printf %b text, with eth0's address MAC.
engine_expected() {
  case $1 in
    eth0) printf 'Got fd 3\\nInterface: lo \\nInterface: eth0 %s\\n' "$2" ;;
    lo) printf 'Got fd 3\\nInterface: lo \\n' ;;
    refused) printf 'Error: operation not permitted\\n' ;;
    nofamily) printf 'Error: address family not supported by protocol\\n' ;;
    *) fail "a case with no such report: $1" ;;
  esac
}

# engine_case ENGINE CASE KEY MAC CMD...: runs CMD (the engine's run of CASE) and checks its report,
# exit status 0 and an empty standard error; prints the report on one line.
engine_case() {
  local engine=$1 case=$2 key=$3 mac=$4
  shift 4
  run "$engine-$case" "$@"
  printf '%-8s %-22s %s\n' "$engine" "$case" "$(paste -sd'|' "$RUN_OUT" | sed 's/|/ | /g')"
  expect_clean_exit "$engine-$case"
  want_file "$engine-$case" "$(engine_expected "$key" "$mac")"
  same_bytes "$engine-$case: standard output" "$WANT" "$RUN_OUT" || true
}

# engine_ambient ENGINE WANT CMD...: CMD runs `grep CapAmb /proc/self/status` in the other image as
# --user 1000:1000 with --cap-add NET_RAW: an engine that gives such a user the socket gives it
# through the ambient set (CAP_NET_RAW is bit 13), one that does not leaves that set empty.
engine_ambient() {
  local engine=$1 want=$2
  shift 2
  run "$engine-ambient" "$@"
  printf '%-8s %-22s %s\n' "$engine" "user-cap-add: CapAmb" "$(cut -f2 "$RUN_OUT")"
  expect_clean_exit "$engine-ambient"
  want_file "$engine-ambient" "CapAmb:\t$want\n"
  same_bytes "$engine-ambient: the ambient set" "$WANT" "$RUN_OUT" || true
}

# engine_options OPTIONS: the case's options as words in OPTS, the profiles' paths filled in; sets
# BIND when the case mounts the command into the other image.
engine_options() {
  local word
  OPTS=() BIND=0
  for word in $1; do
    case $word in
      @bind) BIND=1 ;;
      seccomp=@*) OPTS+=("seccomp=$ENGINE_STATE/${word#seccomp=@}.json") ;;
      *) OPTS+=("$word") ;;
    esac
  done
}

# engine_page_examples PATTERN: the manual page's container examples, as a reader copies them: each
# command of its EXAMPLES (page_examples: as its text reads) whose first word matches PATTERN runs, in
# the page's order, as `page_command WORD...` (which the engine's script defines, to reach its own
# daemon or storage), the release's archive name standing for the test's image. What each prints on
# either stream must be the lines the page shows under it, but for the address of eth0, which is the
# engine's own choice: any address stands for any other.
engine_page_examples() {
  local pattern=$1 page=$E2E_DIR/../../doc/wirepeek.8 line cmd='' want='' n=0 examples
  examples=$E2E_TMP/page-examples
  page_examples "$page" "$examples"
  # page_terminal WORD...: both streams into one, in the order they were written, as on a terminal;
  # through cat -e where the page pipes the command into it.
  # shellcheck disable=SC2317  # called by run
  page_terminal() {
    if ((cat_e)); then page_command "$@" 2>&1 | cat -e; else page_command "$@" 2>&1; fi
  }
  # page_example_run: runs the command collected in cmd and checks it against want.
  page_example_run() {
    [[ -n $cmd ]] || return 0
    local words cat_e=0 mask='s/^(Interface: eth0) ([0-9a-f]{2}:){5}[0-9a-f]{2}(\$?)$/\1 ADDRESS\3/'
    n=$((n + 1))
    [[ $cmd != *' | cat -e' ]] || cat_e=1
    read -ra words <<<"${cmd% | cat -e}"
    words=("${words[@]//wirepeek-$ENGINE_VERSION-oci.tar/$ENGINE_IMAGE}")
    run "page-$n" page_terminal "${words[@]}"
    printf '%s' "$want" | sed -E "$mask" >"$E2E_TMP/page-$n.want"
    sed -E "$mask" -- "$RUN_OUT" >"$E2E_TMP/page-$n.got"
    echo "the page's # $cmd:"
    sed 's/^/    /' -- "$RUN_OUT"
    ((RUN_STATUS == 0)) || fail "the page's # $cmd: exit status $RUN_STATUS"
    same_bytes "the page's # $cmd" "$E2E_TMP/page-$n.want" "$E2E_TMP/page-$n.got" || true
    cmd=''
  }
  while IFS= read -r line; do
    if [[ $line == '      '* && -n $cmd && -z $want ]]; then
      cmd=${cmd% \\}' '${line#"${line%%[! ]*}"}
    elif [[ $line == '# '* || $line == '$ '* ]]; then
      page_example_run
      want=''
      [[ $line =~ ^#\ ($pattern)\  ]] && cmd=${line#\# }
    elif [[ -n $cmd ]]; then
      want+=$line$'\n'
    fi
  done <"$examples"
  page_example_run
  ((n > 0)) || fail "no example of $pattern in the EXAMPLES of $page"
}
