#!/usr/bin/env bash
# The manual page's examples, as a reader copies them: the page is rendered as man(1) renders it (groff,
# UTF-8, no overstrike), and each example command is run in the order the page gives, in a network
# namespace of this test's own, root's lines (`# `) as root and the user's (`$ `) as nobody, with the
# built command first on PATH. What each prints must be the lines the page shows under it, byte for
# byte, trailing spaces and `cat -e`'s line ends included; the examples stop at the first command that
# needs more than iproute2 and util-linux (the container engines').
#   bash man_examples.sh WIREPEEK PAGE
page=${2:?usage: man_examples.sh WIREPEEK PAGE}
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" "$1"
is_dynamic "$WIREPEEK" &&
  skip_by_design "the page shows the static command, which a used-up descriptor limit cannot stop from starting"
require_root
require_user_nobody
require_tools groff setpriv unshare ip
enter_netns "$1" "$page"
chmod 755 "$E2E_TMP"
mkdir -m 755 "$E2E_TMP/bin"
install -m 755 -- "$WIREPEEK" "$E2E_TMP/bin/wirepeek"  # nobody cannot reach a build tree under /root

# The EXAMPLES section's example blocks, their indentation taken off: a line that starts with `# ` or
# `$ ` is a command, one indented further continues it, and the others are what it prints.
groff -man -Tutf8 -P-cbou -- "$page" 2>/dev/null | LC_ALL=C.UTF-8 awk '
  /^EXAMPLES/ { on = 1; next } /^[A-Z]/ { on = 0 } on && /^              / { print substr($0, 15) }' \
  >"$E2E_TMP/examples"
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

cmd='' want='' prompt=''
while IFS= read -r line; do
  if [[ $line == '      '* && -n $cmd && -z $want ]]; then
    cmd+=$'\n'$line
  elif [[ $line == '# '* || $line == '$ '* ]]; then
    run_example
    prompt=${line%% *} cmd=${line#? } want=''
    case ${cmd%% *} in
      ip | wirepeek | wirepeek\; | unshare | setpriv | '(ulimit') ;;
      *)
        echo "the examples from here on need more than this test has: $line"
        cmd=''
        break
        ;;
    esac
  elif [[ -n $cmd ]]; then
    want+=$line$'\n'
  fi
done <"$E2E_TMP/examples"
run_example
((n >= 5)) || fail "only $n example commands ran; the page's examples are fewer than this test knows"
finish
