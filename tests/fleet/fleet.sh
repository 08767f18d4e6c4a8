#!/usr/bin/env bash
# The fleet's answers through Ansible, over SSH, on eight hosts this test makes: each a network namespace
# with links of its own (one with 2000, one with names a terminal would act on), its own sshd on the
# test's bridge, and its own mount namespace, in which two of them have wirepeek installed at
# /usr/local/bin. The controller runs in a namespace of its own too; no address leaves what the test made.
# The README's one-liner and the playbook (as root, and as a user of the test's own through become) must
# give each host's report, byte for byte, for the links made there, and the table must hold those
# reports; a host whose sshd was stopped is a row that says so and fails nothing else.
#   bash fleet.sh WIREPEEK PLAYBOOK VERSION
# WIREPEEK is the static command, laid out as the release tarball's bin/wirepeek; PLAYBOOK the
# configured fleet.yml. Needs root, ansible-core, openssh-server, iproute2, jq and useradd.
# Everything it makes (namespaces, sshd processes, the user, keys) is recorded as it is made and
# removed by that record when it ends.
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"
PLAYBOOK=$(realpath -- "${2:?usage: fleet.sh WIREPEEK PLAYBOOK VERSION}")
VERSION=${3:?usage: fleet.sh WIREPEEK PLAYBOOK VERSION}
require_root
require_tools ansible ansible-playbook ssh ssh-keygen /usr/sbin/sshd ip unshare jq useradd userdel
[[ -x /usr/lib/openssh/sftp-server ]] || skip "needs /usr/lib/openssh/sftp-server (openssh-sftp-server)"
[[ -x $WIREPEEK && -f $WIREPEEK && -f $PLAYBOOK ]] || { echo "FAIL: no wirepeek at $WIREPEEK or playbook at $PLAYBOOK"; exit 1; }
# The hosts share this machine's files: one installed here would be every host's.
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [[ ! -e $dir/wirepeek ]] || skip "$dir/wirepeek is installed on this machine, so no host would run the copy"
done
close_inherited_fds

# The copy's name: the playbook's uname -m map is packaging/architectures' uname_m names to their rows'
# Debian names, every one and no other (the build writes it; a hand-made map drifts from the set).
have_map=$(python3 -c 'import sys, yaml
for play in yaml.safe_load(open(sys.argv[1])):
    for task in play.get("tasks", []):
        for inner in task.get("block", [task]):
            for name, deb in inner.get("vars", {}).get("wirepeek_arch", {}).items():
                print(name, deb)' "$PLAYBOOK" | LC_ALL=C sort)
source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/architectures.sh"
rows=$(architecture_rows deb uname_m) || { fail "cannot read packaging/architectures (above)"; finish; }
want_map=$(awk '{ n = split($2, m, ","); for (i = 1; i <= n; i++) print m[i], $1 }' <<<"$rows" | LC_ALL=C sort)
[[ -n $have_map && $have_map == "$want_map" ]] ||
  fail "the playbook maps uname -m as \"$(tr '\n' ';' <<<"$have_map")\", not as packaging/architectures: \"$(tr '\n' ';' <<<"$want_map")\""

E2E_TMP=$(mktemp -d)
tag=wpf$$
namespaces=() pidfiles=() user=
cleanup() {
  local pidfile pid ns
  for pidfile in "${pidfiles[@]}"; do
    [[ -s $pidfile ]] || continue
    pid=$(<"$pidfile")
    kill -- "$pid" 2>/dev/null || true
    for _ in {1..50}; do [[ -e /proc/$pid ]] || break; sleep 0.1; done
  done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || echo "could not delete namespace $ns"; done
  [[ -z $user ]] || userdel -- "$user" || echo "could not remove the user $user"
  rm -rf -- "$E2E_TMP"
}
trap cleanup EXIT

new_ns() {
  ip netns add "$1"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}
bridge=$tag-br
new_ns "$bridge"
ip -n "$bridge" link add br0 type bridge
ip -n "$bridge" link set br0 up
# join NS NAME ADDRESS: a veth from NS, named NAME there, to the bridge, with ADDRESS on it.
port=0
join() {
  port=$((port + 1))
  ip -n "$bridge" link add "p$port" type veth peer name "$2" netns "$1"
  ip -n "$bridge" link set "p$port" master br0 up
  ip -n "$1" addr add "$3/24" dev "$2"
  ip -n "$1" link set "$2" up
}
controller=$tag-ctl
new_ns "$controller"
join "$controller" eth0 10.77.0.2

# name | uplink | links made there | wirepeek installed | sshd
hosts=(
  'plain|eth0|-|no|up'
  'ifbs|ens3|3 ifb|no|up'
  'many|enp1s0|2000 links of mixed kinds|no|up'
  'hostile|wan0|hostile names|no|up'
  'stored|eno1|2 ifb|yes|up'
  'stored2|net0|-|yes|up'
  'macvlans|uplink|4 macvlans|no|up'
  'down|eth1|1 ifb|no|stopped'
)
ssh-keygen -q -t ed25519 -N '' -C "$tag" -f "$E2E_TMP/controller_key"
mkdir -m 755 -- "$E2E_TMP/installed"
cp -- "$WIREPEEK" "$E2E_TMP/installed/wirepeek"
: >"$E2E_TMP/known_hosts"
declare -A address=() netns_of=()
i=10
for row in "${hosts[@]}"; do
  IFS='|' read -r name uplink links inst _ <<<"$row"
  i=$((i + 1))
  ns=$tag-$name
  new_ns "$ns"
  netns_of[$name]=$ns address[$name]=10.77.0.$i
  join "$ns" "$uplink" "${address[$name]}"
  case $links in
    -) ;;
    '3 ifb')
      for n in 1 2 3; do ip -n "$ns" link add "ifb$n" address "02:00:5e:10:00:0$n" type ifb; done ;;
    '2000 links of mixed kinds')
      # 2000 with loopback and the uplink.
      ip netns exec "$ns" bash -c 'source "$1" "$2"; E2E_TMP=$3; make_mixed_links 1999' _ \
        "$E2E_DIR/lib.sh" "$WIREPEEK" "$(mktemp -d -p "$E2E_TMP")" ;;
    'hostile names') ;;
    '2 ifb')
      ip -n "$ns" link add "ifb-a" address 02:00:5e:20:00:01 type ifb
      ip -n "$ns" link add "ifb-b" type ifb ;;
    '4 macvlans')
      for n in 1 2 3 4; do ip -n "$ns" link add "mv$n" link "$uplink" address "02:00:5e:30:00:0$n" type macvlan; done ;;
    '1 ifb') ip -n "$ns" link add "gone0" type ifb ;;
  esac
  ip netns exec "$ns" bash -c 'source "$1" "$2"; { echo "Got fd 3"; expected_from_ip; }' _ "$E2E_DIR/lib.sh" "$WIREPEEK" \
    >"$E2E_TMP/$name.want"

  # Its sshd: key login only, keys of this test, in a mount namespace of its own whose /run (a tmpfs)
  # holds the privilege separation directory and the authorized key; an installed host's
  # /usr/local/bin is a directory holding wirepeek alone. Root's home is an empty one of the host's
  # own: this machine's start-up files (bash reads ~/.bashrc under sshd) would print into the
  # pseudo-terminal, and so into the report.
  mkdir -m 700 -- "$E2E_TMP/$name"
  ssh-keygen -q -t ed25519 -N '' -C "$tag-$name" -f "$E2E_TMP/$name/host_key"
  printf '%s %s\n' "${address[$name]}" "$(cut -d' ' -f1-2 "$E2E_TMP/$name/host_key.pub")" >>"$E2E_TMP/known_hosts"
  cat >"$E2E_TMP/$name/sshd_config" <<EOF
ListenAddress ${address[$name]}
HostKey $E2E_TMP/$name/host_key
PidFile $E2E_TMP/$name/sshd.pid
AuthorizedKeysFile /run/$tag/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
  mount_installed=
  [[ $inst == no ]] || mount_installed="mount --bind $E2E_TMP/installed /usr/local/bin &&"
  pidfiles+=("$E2E_TMP/$name/sshd.pid")
  ip netns exec "$ns" unshare -m --propagation private sh -ec "
    mount -t tmpfs -o mode=755 $tag /run
    mount -t tmpfs -o mode=700 $tag /root
    mkdir -m 755 /run/sshd /run/$tag
    cp $E2E_TMP/controller_key.pub /run/$tag/authorized_keys
    $mount_installed exec /usr/sbin/sshd -f $E2E_TMP/$name/sshd_config -E $E2E_TMP/$name/sshd.log"
done
# The hostile names of e2e.hostile_names, and one holding U+2028 and U+2029, line separators to Python's
# splitlines and so to Ansible's stdout_lines.
ns=${netns_of[hostile]}
names=("${HOSTILE_LINK_NAMES[@]}" $'ls\xe2\x80\xa8ps\xe2\x80\xa9|ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9')
declare -A shown=()
while read -r index name_shown; do shown[$index]=$name_shown; done < <(
  ip -n "$ns" -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $1, $2 }')
n=0
for row in "${names[@]}"; do
  made=${row%%|*} show=${row#*|}
  n=$((n + 1))
  printf -v mac '02:00:5e:40:00:%02x' "$n"
  ip -n "$ns" link add name "$made" address "$mac" type ifb || fail "fixture: cannot make a link named $(printf %q "$made")"
  index=$(ip -n "$ns" -o link show dev "$made" | cut -d: -f1)
  shown[$index]="$show $mac"
done
uplink_mac=$(ip -n "$ns" -o link show dev wan0 | sed 's/.*link\/ether \([0-9a-f:]*\) .*/\1/')
for index in "${!shown[@]}"; do
  case ${shown[$index]} in lo) shown[$index]='lo ' ;; wan0) shown[$index]="wan0 $uplink_mac" ;; esac
done
{
  echo "Got fd 3"
  for index in $(printf '%s\n' "${!shown[@]}" | sort -n); do printf 'Interface: %s\n' "${shown[$index]}"; done
} >"$E2E_TMP/hostile.want"

# Every sshd listening, then the one host stopped; the fixture's reports all differ, so that a report
# shown for the wrong host cannot pass.
for row in "${hosts[@]}"; do
  IFS='|' read -r name _ <<<"$row"
  for _ in {1..50}; do [[ -s $E2E_TMP/$name/sshd.pid ]] && break; sleep 0.1; done
  [[ -s $E2E_TMP/$name/sshd.pid ]] || fail "fixture: the sshd of $name did not start: $(cat "$E2E_TMP/$name/sshd.log")"
done
pid=$(<"$E2E_TMP/down/sshd.pid")
kill -- "$pid"
for _ in {1..50}; do [[ -e /proc/$pid ]] || break; sleep 0.1; done
[[ $(wc -l <"$E2E_TMP/many.want") -eq 2001 ]] || fail "fixture: the host many has $(($(wc -l <"$E2E_TMP/many.want") - 1)) links, not 2000"
[[ $(sort "$E2E_TMP"/*.want | uniq -d | grep -cv '^\(Got fd 3\|Interface: lo \)$') -eq 0 ]] ||
  fail "fixture: two hosts share a link line"
echo "hosts made: $(for row in "${hosts[@]}"; do IFS='|' read -r name _ <<<"$row"; printf '%s (%d links) ' "$name" $(($(wc -l <"$E2E_TMP/$name.want") - 1)); done)"

# The test's user, whom become reaches with su: the hosts have no sudo.
user=$tag
useradd -M -N -g nogroup -s /bin/sh -- "$user" || { user=; fail "fixture: cannot add the user $tag"; finish; }

# The controller: its own home, configuration and known hosts; an inventory of the eight hosts; the
# release tarball's layout in its working directory.
work=$E2E_TMP/work
mkdir -p -- "$E2E_TMP/home" "$work/wirepeek-$VERSION-linux-amd64/bin" "$E2E_TMP/remote"
cp -- "$WIREPEEK" "$work/wirepeek-$VERSION-linux-amd64/bin/wirepeek"
cp -- "$WIREPEEK" "$E2E_TMP/named-copy"
cat >"$E2E_TMP/ansible.cfg" <<EOF
[defaults]
remote_user = root
private_key_file = $E2E_TMP/controller_key
remote_tmp = $E2E_TMP/remote
local_tmp = $E2E_TMP/home/local
forks = 8
[privilege_escalation]
become_method = su
[ssh_connection]
ssh_args = -F /dev/null -o UserKnownHostsFile=$E2E_TMP/known_hosts -o StrictHostKeyChecking=yes -o ControlMaster=no -o ConnectTimeout=10
EOF
for row in "${hosts[@]}"; do
  IFS='|' read -r name _ <<<"$row"
  echo "$name ansible_host=${address[$name]}"
done >"$E2E_TMP/inventory"
# The same with the controller itself, which asks by no connection at all.
{ cat -- "$E2E_TMP/inventory"; echo 'localhost ansible_connection=local'; } >"$E2E_TMP/inventory+local"
controller() {
  (cd -- "$work" && ip netns exec "$controller" env HOME="$E2E_TMP/home" ANSIBLE_CONFIG="$E2E_TMP/ansible.cfg" \
    ANSIBLE_HOME="$E2E_TMP/home/ansible" ANSIBLE_NOCOLOR=1 LC_ALL=C.UTF-8 "$@")
}
controller ansible --version >"$E2E_TMP/ansible.version"
head -n 1 -- "$E2E_TMP/ansible.version"

# The report as the module gave it: each line ends \r\n under the pseudo-terminal, which is taken off.
# check_report CASE HOST FILE WANT
check_report() {
  local case=$1 host=$2 got=$3 want=$4
  same_bytes "$case: $host's report" "$want" "$got" && echo "$case: $host: the report of its $(($(wc -l <"$want") - 1)) links"
}
from_pty() {
  local crlf lines
  crlf=$(grep -c $'\r$' -- "$1" || true) lines=$(wc -l <"$1")
  ((crlf == lines)) || fail "$2: $crlf of $lines lines end in \\r\\n: not the pseudo-terminal's output"
  sed 's/\r$//' -- "$1"
}

# case | how it runs | as | its exit status. Each names its inventory, as the README's commands do: the
# configuration names none. The last asks the controller too, with a binary that is not there: every
# host that has no wirepeek fails, and each, the controller included, must still have its row.
cases=(
  'one-liner|ansible all -i INVENTORY -m ansible.builtin.script -a BINARY|root|4'
  'playbook as root|ansible-playbook -i INVENTORY fleet.yml|root|0'
  'playbook as the user|ansible-playbook -i INVENTORY fleet.yml -e wirepeek_user=USER -e wirepeek_binary=PATH|user|0'
  'playbook without the binary|ansible-playbook -i INVENTORY+localhost fleet.yml -e wirepeek_binary=MISSING|root|2'
)
for row in "${cases[@]}"; do
  IFS='|' read -r case how as status <<<"$row"
  rm -rf -- "$work/wirepeek-reports"
  start=$SECONDS
  RUN_OUT=$E2E_TMP/${case// /_}.out RUN_ERR=$E2E_TMP/${case// /_}.err
  case $how in
    ansible\ all*)
      RUN_STATUS=0
      # --tree keeps each host's result as JSON beside the output the operator reads.
      rm -rf -- "$E2E_TMP/tree"
      controller ansible all -i "$E2E_TMP/inventory" -m ansible.builtin.script -a "wirepeek-$VERSION-linux-amd64/bin/wirepeek" \
        --tree "$E2E_TMP/tree" </dev/null >"$RUN_OUT" 2>"$RUN_ERR" || RUN_STATUS=$? ;;
    *)
      extra=(-i "$E2E_TMP/inventory")
      [[ $as == root ]] || extra+=(-e "wirepeek_user=$user" -e "wirepeek_binary=$E2E_TMP/named-copy")
      [[ $how != *MISSING ]] || extra=(-i "$E2E_TMP/inventory+local" -e "wirepeek_binary=$E2E_TMP/missing")
      RUN_STATUS=0
      controller ansible-playbook "${extra[@]}" "$PLAYBOOK" </dev/null >"$RUN_OUT" 2>"$RUN_ERR" || RUN_STATUS=$? ;;
  esac
  echo "$case: status $RUN_STATUS in $((SECONDS - start)) s"
  if [[ $how == ansible\ all* ]]; then
    echo "$case: what it printed for plain, stored and down:"
    awk '/^(plain|stored|down) \| / { on = 1 } on { print "    " $0 } /^}/ { on = 0 }' "$RUN_OUT"
  fi
  if ((RUN_STATUS != status)); then
    fail "$case: exit status $RUN_STATUS, not $status"
    sed 's/^/    /' -- "$RUN_OUT" "$RUN_ERR" | tail -n 40
  fi
  for host_row in "${hosts[@]}"; do
    IFS='|' read -r host _ _ inst sshd <<<"$host_row"
    want=$E2E_TMP/$host.want
    if [[ $as == user ]]; then
      want=$E2E_TMP/refused.want
      echo 'Error: operation not permitted' >"$want"
    fi
    got=$E2E_TMP/${case// /_}.$host.got
    if [[ $how == ansible\ all* ]]; then
      result=$(jq -c . -- "$E2E_TMP/tree/$host" 2>/dev/null) || result=null
      if [[ $sshd == stopped ]]; then
        [[ $(jq -r .unreachable <<<"$result") == true ]] || fail "$case: $host is not unreachable: $result"
        continue
      fi
      jq -j .stdout <<<"$result" >"$got.pty"
      from_pty "$got.pty" "$case: $host" >"$got"
      check_report "$case" "$host" "$got" "$want" || true
      continue
    fi
    # The playbook: the host's row, and the report file it names.
    row_got=$(awk -F'\t' -v h="$host" '$1 == h' "$work/wirepeek-reports/table.tsv" 2>/dev/null) || true
    if [[ $sshd == stopped ]]; then
      [[ $row_got == "$host"$'\tunreachable: '*$'\t-\t-\t-' ]] || fail "$case: $host's row does not say it is unreachable: $row_got"
      continue
    fi
    ran=copy
    [[ $inst == no ]] || ran=/usr/local/bin/wirepeek
    if [[ $how == *MISSING && $inst == no ]]; then
      [[ $row_got == "$host"$'\tfailed: Run a copy of the static binary: Could not find or access \''"$E2E_TMP/missing"\'*$'\t-\t-\t-' ]] ||
        fail "$case: $host's row does not name the missing binary: $(printf %q "$row_got")"
      continue
    fi
    printf -v row_want '%s\t%s\t%d\t%s\t%s' "$host" "$(head -n 1 -- "$want")" "$(grep -c '^Interface: ' -- "$want" || true)" \
      "$ran" "$work/wirepeek-reports/$host.txt"
    [[ $row_got == "$row_want" ]] || fail "$case: $host's row is $(printf %q "$row_got"), not $(printf %q "$row_want")"
    if [[ -f $work/wirepeek-reports/$host.txt ]]; then
      check_report "$case" "$host" "$work/wirepeek-reports/$host.txt" "$want" || true
    else
      fail "$case: no report file for $host"
    fi
  done
  if [[ $how != ansible\ all* && ! -f $work/wirepeek-reports/table.tsv ]]; then
    fail "$case: no table"
  elif [[ $how != ansible\ all* ]]; then
    rows=${#hosts[@]}
    if [[ $how == *MISSING ]]; then
      rows=$((rows + 1))
      row_got=$(awk -F'\t' '$1 == "localhost"' "$work/wirepeek-reports/table.tsv")
      [[ $row_got == localhost$'\tfailed: Run a copy of the static binary: Could not find or access '*$'\t-\t-\t-' ]] ||
        fail "$case: the controller's row does not name the missing binary: $(printf %q "$row_got")"
    fi
    [[ $(wc -l <"$work/wirepeek-reports/table.tsv") -eq $rows ]] || fail "$case: the table has not one row per host"
    grep -q 'changed=[1-9]' -- "$RUN_OUT" && fail "$case: the play reports a change: $(grep 'changed=' -- "$RUN_OUT")"
    echo "$case: the table:"
    sed 's/^/    /' -- "$work/wirepeek-reports/table.tsv"
  fi
done

# Nothing of the runs is left on the hosts: Ansible's temporary files as root and as the user.
leftover=$(find "$E2E_TMP/remote" -mindepth 1; find /tmp /var/tmp -mindepth 1 -maxdepth 1 -user "$user")
[[ -z $leftover ]] || fail "the runs left files behind: $leftover"
finish
