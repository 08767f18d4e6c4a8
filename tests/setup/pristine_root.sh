#!/usr/bin/env bash
# A newcomer's machine: a minimal root of a Debian release the README is written for (mmdebstrap
# --variant=minbase SUITE: bookworm for Debian 12, trixie for 13), made, kept and entered by
# tools/debian_root.sh as container runtimes enter theirs (user namespaces and runc work inside, as on
# a real machine), with the clone of HEAD where root puts one, /root/wirepeek (mode 700, as on every
# Debian), and a copy in an ordinary user's home.
#   readme  the README's own code blocks, found by the marks before them, run as a user pastes them,
#           one after the other: the build tools, the build-and-run line as root and as an ordinary
#           user, the install from the source tree and its removal, the package build and its install,
#           the command from PATH, the report's sample with the installed command, the purge, and the
#           packager's page's arm64 package. Each block is printed with its status and time; any that
#           fails fails the lane.
#   ci      `bash .ci/run` there: the whole test command on a machine that has nothing (once a release).
#           It takes about a quarter of an hour with 8 build jobs (CMAKE_BUILD_PARALLEL_LEVEL, which the
#           root inherits). Run it alone: its engines lane sees the machine's cgroups, as any other run
#           of that lane does.
# The root's archive is kept in CACHE_DIR and made again when it is a week old; the root itself is
# unpacked afresh for each run and removed after it. It shares the host's network, for apt.
#   bash pristine_root.sh readme|ci SUITE SOURCE_DIR CACHE_DIR
usage="usage: pristine_root.sh readme|ci SUITE SOURCE_DIR CACHE_DIR"

# In the root (the entered process runs this same file): the clones put in place, then CMD.
if [[ ${1-} == enter ]]; then
  work=$2
  shift 2
  [[ $(stat -c %a /root) == 700 ]] || { echo "FAIL: fixture: the root's /root is mode $(stat -c %a /root), not 700"; exit 1; }
  [[ ! -e /root/wirepeek ]] || { echo "FAIL: fixture: the root has a /root/wirepeek before the clone is put there"; exit 1; }
  cp -a -- "$work/wirepeek" /root/wirepeek
  mkdir -p /home/alice
  cp -a -- "$work/wirepeek" /home/alice/wirepeek
  exec "$@"
fi

# In the root: run the steps in LANE.
if [[ ${1-} == inside ]]; then
  set -uo pipefail
  lane=$2
  release="Debian $(cut -d. -f1 /etc/debian_version)"
  failed=()
  summary=()
  for meta in "$lane"/*.meta; do
    read -r name user dir check <"$meta"
    cmd=${meta%.meta}.cmd
    printf '\n== %s (as %s, in %s)\n' "$name" "$user" "$dir"
    sed 's/^/    $ /' "$cmd"
    out=$lane/$name.out
    as=()
    [[ $user == root ]] || as=(setpriv --reuid="$user" --regid="$user" --init-groups env HOME="/home/$user" USER="$user")
    start=$(date +%s.%N)
    (cd "$dir" && exec "${as[@]}" bash -e -o pipefail "$cmd") </dev/null >"$out" 2>&1
    status=$?
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    why=
    if ((status != 0)); then
      why="status $status"
    else
      case $check in
        got-fd) grep -qx 'Got fd 3' "$out" && grep -qx 'Interface: lo ' "$out" || why="no 'Got fd 3' and lo in its report" ;;
        refused) [[ $(tail -n 1 "$out") == 'Error: operation not permitted' ]] || why="its last line is not the refusal" ;;
        same) [[ $(tail -n "$(wc -l <"$lane/$name.want")" "$out") == "$(cat "$lane/$name.want")" ]] ||
          why="its report is not the README's: $(diff <(cat -A "$lane/$name.want") <(tail -n "$(wc -l <"$lane/$name.want")" "$out" | cat -A) | tr '\n' ' ')" ;;
        file=*) compgen -G "${check#file=}" >/dev/null || why="it made no ${check#file=}" ;;
        purged) ! command -v wirepeek >/dev/null && [[ ! -e /usr/share/doc/wirepeek ]] || why="wirepeek is still installed" ;;
        removed) left=$(find /usr/local -name '*wirepeek*') && [[ -z $left ]] || why="it left $left" ;;
        none) ;;
      esac
    fi
    if [[ -n $why ]]; then
      tail -n 25 "$out" | sed 's/^/    | /'
      printf '%s: FAILED (%s), %s s\n' "$name" "$why" "$seconds"
      failed+=("$name")
      summary+=("$(printf '%-14s FAILED  %6s s  (%s)' "$name" "$seconds" "$why")")
    else
      tail -n 4 "$out" | sed 's/^/    | /'
      printf '%s: ok, %s s\n' "$name" "$seconds"
      summary+=("$(printf '%-14s ok      %6s s' "$name" "$seconds")")
    fi
  done
  tools=$(command -v g++ >/dev/null && g++ --version | head -n 1; command -v cmake >/dev/null && cmake --version | head -n 1)
  printf '\nThe README in a pristine %s root (%s):\n' "$release" "${tools//$'\n'/, }"
  printf '  %s\n' "${summary[@]}"
  ((${#failed[@]} == 0)) || { printf 'failed: %s\n' "${failed[*]}"; exit 1; }
  exit 0
fi

source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
mode=${1:?$usage}
suite=${2:?$usage}
src=$(realpath -m -- "${3:?$usage}")
cache=$(realpath -m -- "${4:?$usage}")
[[ $mode == readme || $mode == ci ]] || { echo "$usage" >&2; exit 2; }
require_root
require_tools git
git -C "$src" rev-parse --verify -q HEAD >/dev/null || skip "$src is not a git checkout with a commit"
close_inherited_fds

source "$(dirname -- "${BASH_SOURCE[0]}")/../lib/roots.sh"
# The lane's clone and commands, bound at /mnt/lane in the root: where the root keeps nothing, and
# where its ordinary user reads the commands.
work=$(root_work_dir "pristine-$suite") || { fail "no work folder for the root (above)"; finish; }
trap 'rm -rf --one-file-system -- "$work"' EXIT
inside=/mnt/lane
git clone -q --no-hardlinks -- "$src" "$work/wirepeek"
lane=$work/lane
mkdir -- "$lane"
cp -- "${BASH_SOURCE[0]}" "$lane/pristine_root.sh"

# enter CMD...: CMD in a fresh root of SUITE (its archive made by tools/debian_root.sh, kept a week),
# with the clone put where root puts one, /root/wirepeek, and an ordinary user's copy in their home.
enter() {
  local status=0
  bash "$(dirname -- "${BASH_SOURCE[0]}")/../../tools/debian_root.sh" --bind-to "$work" "$inside" "$cache" "$suite" -- \
    bash "$inside/lane/pristine_root.sh" enter "$inside" "$@" </dev/null || status=$?
  ((status != 77)) || skip "no pristine $suite root here (above)"
  return "$status"
}

if [[ $mode == ci ]]; then
  echo "bash .ci/run in a pristine $suite root, in /root/wirepeek"
  status=0
  enter bash -c 'cd /root/wirepeek && exec bash .ci/run' || status=$?
  echo "bash .ci/run in the pristine root: status $status"
  exit "$status"
fi

# The documents' commands, found by the marks before their blocks (marked_block), so that their
# sentences may change; the packager's page gives the arm64 build.
readme=$work/wirepeek/README.md
packaging=$work/wirepeek/doc/packaging.md
# span STARTING: the first code span of the README that starts with STARTING (a table's cell).
span() {
  awk -v RS= '{ gsub(/\n */, " "); print }' "$readme" | grep -o '`[^`]*`' | tr -d '`' |
    awk -v start="$1" 'index($0, start) == 1 { print; exit }'
}

steps=0
# step NAME USER DIR CHECK TEXT: one README command for the lane; an empty TEXT is a README that lost it.
step() {
  local name=$1 user=$2 dir=$3 check=$4 text=$5
  if [[ -z $text ]]; then
    fail "README.md: no command found for $name"
    return
  fi
  steps=$((steps + 1))
  local base
  base=$lane/$(printf '%02d' "$steps")-$name
  printf '%s\n' "$text" >"$base.cmd"
  chmod 644 "$base.cmd"
  printf '%s %s %s %s\n' "$name" "$user" "$dir" "$check" >"$base.meta"
}
# want NAME TEXT: the report that NAME's command must end with.
want() {
  [[ -n $2 ]] || fail "README.md: no report shown for $1"
  printf '%s\n' "$2" >"$lane/$1.want"
}

# An ordinary user, with a clone of their own (/root is closed to them).
step add-user root / none 'useradd --home-dir /home/alice --shell /bin/bash alice && chown -R alice:alice /home/alice'

quick_start=$(marked_block "$readme" 'run: build-tools')
[[ $quick_start == *apt-get\ install* ]] || fail "README.md: its build tools' block installs nothing: $quick_start"
step quick-start root / none "$quick_start"
run_command=$(marked_block "$readme" 'run: build-and-run')
step run-root root /root/wirepeek got-fd "$run_command"
step run-user alice /home/alice/wirepeek refused "$run_command"

# The install into /usr/local and its removal, which must leave nothing there for the package's command
# to be found behind.
step source-install root /root/wirepeek file=/usr/local/bin/wirepeek "$(marked_block "$readme" 'run: source-install')"
step source-remove root /root/wirepeek removed "$(marked_block "$readme" 'run: source-remove')"
step package root /root/wirepeek file=/usr/bin/wirepeek "$(marked_block "$readme" 'run: package')"
step path-root root / got-fd wirepeek
step path-user root / refused "$(span 'setpriv --reuid=alice')"
# The report's sample, made as the README says with the command it installed, must be the report it shows.
step report-tools root / none "$(span 'apt-get install -y --no-install-recommends iproute2')"
step report root / same "$(marked_block "$readme" 'run: report')"
want report "$(marked_block "$readme" 'prints: report')"
# The README's "$ unshare -rn wirepeek": the command, then what it prints.
userns=$(marked_block "$readme" 'run: userns')
step path-userns alice /home/alice same "$(sed -n 's/^\$ //p' <<<"$userns")"
want path-userns "$(grep -v '^\$ ' <<<"$userns")"
step purge root / purged "$(marked_block "$readme" 'run: package-remove')"

step arm64-tools root / none "$(marked_block "$packaging" 'run: arm64-tools')"
step package-arm64 root /root/wirepeek 'file=/root/wirepeek_*_arm64.deb' "$(marked_block "$packaging" 'run: package-arm64')"

((FAILURES == 0)) || finish
status=0
enter bash "$inside/lane/pristine_root.sh" inside "$inside/lane" || status=$?
((status == 0)) || fail "the README's commands did not all work in a pristine root (above)"
finish
