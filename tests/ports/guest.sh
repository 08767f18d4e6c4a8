#!/usr/bin/env bash
# Run in a guest by boot.sh (tests/kernels), on Debian 12's 6.1 kernel: the command built for each Debian
# release architecture against the amd64 build, on the kernels lane's link set.
#   bash guest.sh WIREPEEK    (with links.sh, seccomp-fail, the ports' binaries wirepeek-ARCH and the
#                              qemu-user binaries they run under among the guest's files, and ports.conf:
#                              one "ARCH RUNNER EMULATOR" line each: RUNNER "-" for one that runs
#                              natively, EMULATOR its qemu-user binary all the same, "-" for an
#                              x86-64 one, which the filter takes as it is)
# - links.sh runs once, with a stand-in for the command that runs the amd64 binary and every port on the
#   same links, one after the other, and passes on the amd64 binary's report and status only when every
#   port gave the same bytes and status; otherwise it adds a line naming each port that did not, so that
#   links.sh's own comparison fails and shows it. Its refusal case runs the stand-in as nobody: each port
#   must print the refusal too.
# - Each port with socket(AF_PACKET) failing with EAFNOSUPPORT under seccomp-fail, whose filter is
#   written for x86-64's calls: it sits under qemu-user, which maps the host's error number to the
#   target's, so a port whose table is keyed by x86-64's numbers prints another error's text. i386 runs
#   under qemu-i386 for this case alone, as the filter refuses other system-call ABIs.
source /t/lib.sh "$@"
# shellcheck disable=SC2034
E2E_TMP=$(mktemp -d)  # lib.sh's checks keep their files there

ports=()
declare -A runner=() emulator=()
while read -r arch run emulated; do
  ports+=("$arch")
  runner[$arch]=$run
  emulator[$arch]=$emulated
  [[ -x /t/wirepeek-$arch ]] || fail "no binary for $arch"
done </t/ports.conf
((${#ports[@]} > 0)) || fail "no ports in ports.conf"

# The stand-in, run as root and as nobody: its scratch files are its own, its findings go to a log
# everyone may append to.
log=/tmp/ports.log
: >"$log"
chmod 666 "$log"
{
  echo '#!/bin/bash'
  echo 'set -u'
  printf 'ports=(%s)\n' "${ports[*]}"
  declare -p runner | sed 's/^declare -A/declare -A/'
  cat <<'STANDIN'
tmp=$(mktemp -d)
/t/wirepeek "$@" >"$tmp/amd64.out" 2>"$tmp/amd64.err" </dev/null
want=$?
who=$(id -un)
for arch in "${ports[@]}"; do
  run=${runner[$arch]}
  if [[ $run == - ]]; then
    /t/wirepeek-"$arch" "$@" >"$tmp/$arch.out" 2>"$tmp/$arch.err" </dev/null
  else
    "/t/$run" /t/wirepeek-"$arch" "$@" >"$tmp/$arch.out" 2>"$tmp/$arch.err" </dev/null
  fi
  status=$?
  if ((status == want)) && cmp -s "$tmp/amd64.out" "$tmp/$arch.out" && cmp -s "$tmp/amd64.err" "$tmp/$arch.err"; then
    echo "$arch $who same $(wc -l <"$tmp/$arch.out") $(head -n 1 "$tmp/$arch.out")" >>/tmp/ports.log
  else
    echo "$arch $who differs (status $status, amd64's $want)" >>/tmp/ports.log
    printf 'port %s differs from amd64: status %s, %s lines\n' "$arch" "$status" "$(wc -l <"$tmp/$arch.out")" >>"$tmp/differs"
  fi
done
cat "$tmp/amd64.out"
cat "$tmp/amd64.err" >&2
[[ ! -e $tmp/differs ]] || cat "$tmp/differs"
rm -rf -- "$tmp"
exit "$want"
STANDIN
} >/tmp/wirepeek-ports
chmod 755 /tmp/wirepeek-ports

bash /t/links.sh /tmp/wirepeek-ports || fail "links.sh with every port beside the amd64 binary"

# What each port did in links.sh's runs: every run the same as amd64's, root's and nobody's.
for arch in "${ports[@]}"; do
  same=$(awk -v a="$arch" '$1 == a && $3 == "same"' "$log" | wc -l)
  differs=$(awk -v a="$arch" '$1 == a && $3 == "differs"' "$log" | wc -l)
  as_nobody=$(awk -v a="$arch" '$1 == a && $2 == "nobody" && $3 == "same"' "$log" | wc -l)
  largest=$(awk -v a="$arch" '$1 == a && $3 == "same" && $4 > n { n = $4 } END { print n + 0 }' "$log")
  nobody_line=$(awk -v a="$arch" '$1 == a && $2 == "nobody" && $3 == "same" { $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print; exit }' "$log")
  ((same > 0 && differs == 0 && as_nobody > 0)) ||
    fail "$arch: $same runs the same as amd64's, $differs different, $as_nobody as nobody"
  echo "$arch: $same reports the same bytes as amd64's (the largest $largest lines); as nobody: $nobody_line"
done

afnosupport=97  # x86-64's number, which the filter sets
for arch in "${ports[@]}"; do
  run=("/t/${emulator[$arch]}")
  [[ ${emulator[$arch]} != - ]] || run=()
  expect_report "eafnosupport-$arch" 'Error: address family not supported by protocol\n' \
    /t/seccomp-fail socket 17 "$afnosupport" -- "${run[@]}" "/t/wirepeek-$arch" ||
    true
  [[ $(cat "$RUN_OUT") != Error:* ]] || echo "$arch under seccomp: $(cat "$RUN_OUT")"
done
finish
