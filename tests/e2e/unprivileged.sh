#!/usr/bin/env bash
# Without CAP_NET_RAW the kernel refuses the packet socket; the command must say so in exactly one line
# and still exit 0, whether the capability is missing because the user is not root or because root has
# had it taken away from every set. A plain user given just that capability, as a file capability on a
# copy of the binary or as an ambient one, gets the full report: it is the capability the kernel checks,
# not the user id, and the command must not second-guess it. In a user namespace of its own with a
# network namespace of its own, a plain user holds the capability there: it gets the socket and sees
# only that namespace's loopback. Both builds.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools setpriv setcap
require_user_nobody
enter_netns "$@"
builds_under_test

# nobody may not be able to reach the build tree; it runs copies from a directory anyone can read, and
# writes sanitizer reports where it may.
bin_dir=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP" "$bin_dir"' EXIT
chmod 755 "$bin_dir"
chmod 711 "$E2E_TMP"
[[ -z ${E2E_SANITIZED-} ]] || chmod 1777 "$E2E_TMP/sanitizer"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${as_nobody[@]}" --inh-caps=-all test -x "$bin_dir" || skip "user nobody cannot reach $bin_dir"

ip link add vz address 52:54:00:12:34:56 type veth peer name va address 52:54:00:65:43:21
{ echo "Got fd 3"; expected_from_ip; } >"$E2E_TMP/want"
refused='Error: operation not permitted\n'

# Root without CAP_NET_RAW in any of its sets. The fixture: a program run the same way has the
# capability (bit 13) in none of them.
no_net_raw=(setpriv --bounding-set=-net_raw --inh-caps=-net_raw --ambient-caps=-net_raw)
while read -r set mask; do
  ((((0x$mask >> 13) & 1) == 0)) || fail "fixture: root still has CAP_NET_RAW in $set ($mask)"
  seen+=" $set"
done < <("${no_net_raw[@]}" cat /proc/self/status | awk '/^Cap(Inh|Prm|Eff|Bnd|Amb):/ { print $1, $2 }')
[[ ${seen-} == " CapInh: CapPrm: CapEff: CapBnd: CapAmb:" ]] || fail "fixture: capability sets seen:${seen-}"

# A file capability takes effect only where the file system is not mounted nosuid: a copy of cat
# given the capability tells whether it does in $bin_dir, and else that case is left out.
probe=$bin_dir/cap-probe
cp -- "$(command -v cat)" "$probe"
chmod 755 "$probe"
file_cap_note=""
if ! setcap cap_net_raw+ep "$probe" 2>/dev/null; then
  file_cap_note="setcap does not work in $bin_dir"
else
  eff=$("${as_nobody[@]}" --inh-caps=-all "$probe" /proc/self/status | awk '/^CapEff:/ { print $2 }') || true
  if ((((0x${eff:-0} >> 13) & 1) == 0)); then
    file_cap_note="file capabilities take no effect in $bin_dir (CapEff ${eff:-unknown} with cap_net_raw+ep"
    file_cap_note+="; mount options: $(findmnt -no OPTIONS -T "$bin_dir" 2>/dev/null || echo unknown))"
  fi
fi
[[ -z $file_cap_note ]] || partial_skip "$file_cap_note: the file-capability case"

userns_note=""
"${as_nobody[@]}" --inh-caps=-all unshare -rn true 2>/dev/null ||
  userns_note="user nobody cannot make a user namespace here; the unshare -rn case runs as root only"
[[ -z $userns_note ]] || partial_skip "$userns_note"

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  copy=$bin_dir/$label
  cp -- "$binary" "$copy"
  chmod 755 "$copy"
  expect_report "$label-nobody" "$refused" "${as_nobody[@]}" --inh-caps=-all "$copy"
  if [[ -z $file_cap_note ]]; then
    with_cap=$bin_dir/$label-net-raw
    cp -- "$copy" "$with_cap"
    if setcap cap_net_raw+ep "$with_cap"; then
      expect_report_file "$label-nobody-file-cap" "$E2E_TMP/want" "${as_nobody[@]}" --inh-caps=-all "$with_cap"
    else
      fail "setcap failed on $with_cap"
    fi
  fi
  expect_report_file "$label-nobody-ambient" "$E2E_TMP/want" \
    "${as_nobody[@]}" --inh-caps=-all,+net_raw --ambient-caps=+net_raw "$copy"
  expect_report "$label-root-without-net-raw" "$refused" "${no_net_raw[@]}" "$copy"
  if command -v capsh >/dev/null; then
    # capsh hands the words after -- to bash.
    expect_report "$label-capsh-drop-net-raw" "$refused" capsh --drop=cap_net_raw -- -c 'exec "$0"' "$copy"
  fi

  expect_report "$label-root-own-userns" 'Got fd 3\nInterface: lo \n' unshare -rn "$copy"
  if [[ -z $userns_note ]]; then
    expect_report "$label-nobody-own-userns" 'Got fd 3\nInterface: lo \n' \
      "${as_nobody[@]}" --inh-caps=-all unshare -rn "$copy"
  fi
done
command -v capsh >/dev/null || partial_skip "capsh is not installed, so dropping the capability with it"
finish
