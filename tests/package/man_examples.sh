#!/usr/bin/env bash
# The manual page's examples, as a reader copies them (page_examples in lib.sh: the page's example
# blocks as its text reads): each example command is run in the order the page gives, in a network
# namespace of this test's own, root's lines (`# `) as root and the user's (`$ `) as nobody, with the
# built command first on PATH. What each prints must be the lines the page shows under it, byte for
# byte, trailing spaces and `cat -e`'s line ends included. Every command of the page runs here but the
# container engines', which the engines lane runs (tests/engines); one that is neither fails.
#   bash man_examples.sh WIREPEEK PAGE
page=${2:?usage: man_examples.sh WIREPEEK PAGE}
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" "$1"
is_dynamic "$WIREPEEK" &&
  skip_by_design "the page shows the static command, which a used-up descriptor limit cannot stop from starting"
require_root
require_user_nobody
require_tools mandoc setpriv unshare ip
enter_netns "$1" "$page"
chmod 755 "$E2E_TMP"
mkdir -m 755 "$E2E_TMP/bin"
install -m 755 -- "$WIREPEEK" "$E2E_TMP/bin/wirepeek"  # nobody cannot reach a build tree under /root

page_examples "$page" "$E2E_TMP/examples"
[[ -s $E2E_TMP/examples ]] || { fail "no example blocks in the EXAMPLES section of $page"; finish; }

n=0
# run_example: runs the command collected in cmd, as its prompt says, and checks what it printed.
run_example() {
  [[ -n ${cmd-} ]] || return 0
  n=$((n + 1))
  local as=() label
  label=$(head -n 1 <<<"$cmd")
  [[ $prompt == '$' ]] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  printf '%s' "$want" >"$E2E_TMP/$n.want"
  run "example-$n" env PATH="$E2E_TMP/bin:$PATH" "${as[@]}" bash -c "cd / && $cmd"
  [[ ! -s $RUN_ERR ]] || fail "$prompt $label: wrote to standard error: $(head -n 3 "$RUN_ERR")"
  same_bytes "$prompt $label" "$E2E_TMP/$n.want" "$RUN_OUT" && echo "as the page shows: $prompt $label"
  cmd=''
}

cmd='' want='' prompt='' engines=0
while IFS= read -r line; do
  if [[ $line == '      '* && -n $cmd && -z $want ]]; then
    cmd+=$'\n'$line
  elif [[ $line == '# '* || $line == '$ '* ]]; then
    run_example
    prompt=${line%% *} cmd=${line#? } want=''
    if [[ ${cmd%% *} =~ ^(podman|docker|skopeo)$ ]]; then
      echo "the engines lane's: $line"
      engines=$((engines + 1)) cmd=''
    fi
  elif [[ -n $cmd ]]; then
    want+=$line$'\n'
  fi
done <"$E2E_TMP/examples"
run_example
((n > 0)) || fail "no example command of $page runs here"
echo "$n example commands ran as the page shows them; $engines are the engines lane's"
finish
