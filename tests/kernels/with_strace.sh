#!/usr/bin/env bash
# boot.sh with this machine's strace and the shared libraries it loads among the guest's files, for a
# guest script that traces the command: there it runs as
#   /t/ld-linux-x86-64.so.2 --library-path /t /t/strace ...
#
#   bash tests/kernels/with_strace.sh KERNEL_PACKAGE WIREPEEK GUEST_SCRIPT [FILE...]
set -euo pipefail
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh" "$2"
require_tools strace ldd
strace=$(command -v strace)
mapfile -t libs < <(ldd -- "$strace" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
[[ " ${libs[*]} " == */ld-linux-x86-64.so.2\ * ]] || skip "strace at $strace is not a dynamic x86-64 program"
exec bash "$here/boot.sh" "$@" "$strace" "${libs[@]}"
