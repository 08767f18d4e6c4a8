#!/usr/bin/env bash
# What a newcomer meets, from a fresh clone of the source tree's HEAD (so only what is committed counts):
#   run-root  the README's run command as root: it builds, and the command lists the links
#   run-user  the same as an ordinary user (nobody): it builds, and the command reports the refusal
#   plain     a plain configure and build where GoogleTest cannot be found gives the command and says in
#             one line that the tests are off; asking for the tests there fails, naming the package
#   package   the README's dpkg-buildpackage line builds the .deb beside the clone without running a
#             test, installs nothing, leaves the clone's git status clean, and leaves beside the clone
#             the one file that the block's `apt-get install ../FILE` names and nothing else
# Each run is in a network namespace of its own, so the report is known to the byte: lo only.
#   bash fresh_clone.sh MODE SOURCE_DIR
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
mode=${1:?usage: fresh_clone.sh run-root|run-user|plain|package SOURCE_DIR}
src=${2:?usage: fresh_clone.sh run-root|run-user|plain|package SOURCE_DIR}
require_root
require_tools git cmake ninja unshare setpriv
require_user_nobody
git -C "$src" rev-parse --verify -q HEAD >/dev/null || skip "$src is not a git checkout with a commit"

close_inherited_fds
E2E_TMP=$(mktemp -d)
trap 'rm -rf -- "$E2E_TMP"' EXIT
chmod 755 "$E2E_TMP"
clone=$E2E_TMP/wirepeek
git clone -q --no-hardlinks -- "$src" "$clone"

# readme_command MARK [PATTERN]: the first line matching PATTERN (any, by default) of the README's block
# marked MARK.
readme_command() {
  marked_block "$clone/README.md" "$1" | awk -v pattern="${2-}" '$0 ~ pattern { print; exit }'
}

# in_netns CMD...: CMD in a new network namespace, with standard input from /dev/null.
in_netns() {
  unshare --net -- "$@" </dev/null
}

# expect_tail CASE EXPECTED: the run's standard output ends with EXPECTED (printf %b text), after the
# build's own output.
expect_tail() {
  local case=$1
  want_file "$case" "$2"
  local lines
  lines=$(wc -l <"$WANT")
  tail -n "$lines" -- "$RUN_OUT" >"$E2E_TMP/$case.tail"
  same_bytes "$case: the end of standard output" "$WANT" "$E2E_TMP/$case.tail" || tail -n 20 -- "$RUN_OUT"
}

case $mode in
  run-root | run-user)
    cmd=$(readme_command "run: build-and-run")
    [[ $cmd == *wirepeek* ]] || { fail "no run command found in README.md (got: $cmd)"; finish; }
    echo "README's run command: $cmd"
    if [[ $mode == run-root ]]; then
      run "$mode" in_netns bash -c "cd \"\$1\" && $cmd" bash "$clone"
      expect_tail "$mode" 'Got fd 3\nInterface: lo \n'
    else
      chown -R nobody: -- "$clone"
      run "$mode" in_netns setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
        env HOME="$clone" bash -c "cd \"\$1\" && $cmd" bash "$clone"
      expect_tail "$mode" 'Error: operation not permitted\n'
    fi
    ((RUN_STATUS == 0)) || fail "$mode: the run command ended with status $RUN_STATUS"
    ;;
  plain)
    run plain cmake -S "$clone" -B "$clone/build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    ((RUN_STATUS == 0)) || fail "plain: configure without GoogleTest failed: $(tail -n 5 "$RUN_ERR")"
    notes=$(grep -c 'tests off' "$RUN_OUT" || true)
    ((notes == 1)) || fail "plain: configure said $notes times that the tests are off, not once"
    grep 'tests off' "$RUN_OUT" || true
    run plain-build cmake --build "$clone/build"
    ((RUN_STATUS == 0)) || fail "plain: the build failed: $(tail -n 5 "$RUN_OUT")"
    [[ ! -e $clone/build/tests ]] || fail "plain: the tests were built without GoogleTest"
    expect_report plain-wirepeek 'Got fd 3\nInterface: lo \n' in_netns "$clone/build/cmd/wirepeek/wirepeek"

    run asked cmake -S "$clone" -B "$clone/build-asked" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DWIREPEEK_TESTS=ON
    ((RUN_STATUS != 0)) || fail "asked: configure with -DWIREPEEK_TESTS=ON and no GoogleTest succeeded"
    # cmake folds a long message over lines
    tr -s ' \n' '  ' <"$RUN_ERR" | grep -q 'apt-get install libgtest-dev' ||
      fail "asked: configure did not name the package to install: $(cat "$RUN_ERR")"
    ;;
  package)
    require_tools dpkg-buildpackage
    cmd=$(readme_command "run: package" dpkg-buildpackage)
    [[ -n $cmd ]] || { fail "no dpkg-buildpackage line in README.md's package block"; finish; }
    echo "README's package build: $cmd"
    before=$(dpkg-query -W -f '${Status} ${Version}' wirepeek 2>/dev/null || true)
    run package bash -c "cd \"\$1\" && $cmd" bash "$clone"
    ((RUN_STATUS == 0)) || fail "package: the package build failed: $(tail -n 20 "$RUN_OUT")"
    debs=("$E2E_TMP"/wirepeek_*_"$(dpkg --print-architecture)".deb)
    [[ -f ${debs[0]} ]] || fail "package: no .deb beside the clone"
    echo "packed: ${debs[*]##*/}"
    named=$(readme_command "run: package" 'apt(-get)? install .*\.\./' | sed 's|.*\.\./||')
    # shellcheck disable=SC2016 # the README's text, expanded here as the shell would
    arch_of='$(dpkg --print-architecture)'
    named=${named//"$arch_of"/$(dpkg --print-architecture)}
    [[ -n $named ]] || fail "package: the README's package block installs no ../FILE"
    beside=$(cd -- "$E2E_TMP" && ls -A | grep -vxF -e wirepeek -e package.out -e package.err | tr '\n' ' ')
    [[ $beside == "$named " ]] ||
      fail "package: beside the clone the build left '${beside% }', where the README names '$named'"
    ! grep -qiE 'test (project|#)' "$RUN_OUT" || fail "package: the package build ran tests"
    status=$(git -C "$clone" status --porcelain --ignore-submodules)
    [[ -z $status ]] || fail "package: the build left the clone's git status unclean: $(head -n 5 <<<"$status" | tr '\n' ' ')"
    after=$(dpkg-query -W -f '${Status} ${Version}' wirepeek 2>/dev/null || true)
    [[ $before == "$after" ]] || fail "package: the package state changed from '$before' to '$after'"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
finish
