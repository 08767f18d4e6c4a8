#!/usr/bin/env bash
# What a namespace's owner names cannot change what an operator's terminal shows. The command lists, in
# a terminal, a namespace whose links are named with the bytes terminals act on: ESC [ (C0), its one-
# character form U+009B (c2 9b), a lone byte 0x9b (the 8-bit CSI), OSC in both forms, DEL, invalid UTF-8
# (a Latin-1 0xff, a cut sequence), beside ordinary names (eth0, café, 网卡0) that print as they are,
# and the text "e\x1b", whose backslash is escaped so that it shows apart from e and ESC.
# And names that act on a terminal that applies Unicode's bidirectional algorithm, as VTE does: a right-to-
# left override that reverses the address, a Hebrew name that the address moves before, an en space that
# fakes the separator before an address, a zero-width space that makes a twin of eth0. And a Cyrillic
# U+0435 for the e of eth0, which VTE's font draws as the Latin e, and a name that opens on a combining
# mark (U+0301), which VTE joins to the space before it and draws over the name's first letter.
# Two terminals, each under an Xvfb of the test's own:
#   vte     sakura, the VTE engine of GNOME's and Xfce's terminals, in UTF-8;
#   xterm8  xterm in 8-bit mode (LANG=C, +u8), which takes every byte 0x80 to 0x9f as a C1 control.
# Every hostile name tries an effect that shows: a red background (SGR 41), the screen cleared in red,
# the cursor sent home, reverse video of red, the default background set to red (OSC 11).
#
# How it judges, from screenshots (ImageMagick's import) of each terminal:
#   reference  the lines the command is to write, escaped, written by printf: no red pixel.
#   report     the command run in the terminal: no red pixel, and the very pixels of the reference.
#   logical    (vte) the reference drawn with the algorithm off (CSI 8 l: the characters in the order
#              they come): the very pixels of the reference, so nothing in the lines moved.
#   control    for each name and each terminal that acts on it, its line with the name's bytes as they
#              are, written by printf: red pixels, or the check is blind and the test fails. For each
#              bidirectional name, in vte: the very pixels of the line it is made to look like (the
#              address reversed, moved, faked; the twin's line) drawn with the algorithm off. For
#              the mark first, in vte: its line differs from the line without the mark, and only
#              within the separator's cell and the next (measured by a full block, U+2588, drawn as
#              the separator): the separator or the name's first letter changed.
# A screen is taken once the terminal has drawn the green marker the test writes after the lines and two
# screenshots in a row agree (bounded waits, no fixed sleep); the cursor is hidden, so its blinking
# cannot differ. An 8-bit terminal reads continuation bytes of well-formed UTF-8 as C1 controls (网 ends
# in 0x91, 卡 holds 0x8d, a reverse index): no escaping that keeps UTF-8 text can help there, so xterm8
# shows those names as their own bytes would, which is what its reference holds too.
#
# Needs root, Xvfb (xvfb), sakura, xterm, import and convert (imagemagick). With TERMINAL_SCREEN_KEEP=DIR
# the screenshots are kept there as PNG files, named TERMINAL.CASE.png.
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools Xvfb sakura xterm import convert
enter_netns "$@"

# name as made | as the report shows it | the terminals that act on it as it is
names=(
  $'\e[41mC0|\\x1b[41mC0|vte xterm8'
  $'\xc2\x9b41mC1|\\xc2\\x9b41mC1|vte xterm8'
  $'\x9b41m8bit|\\x9b41m8bit|xterm8'
  $'\xc2\x9b41m\xc2\x9b2J|\\xc2\\x9b41m\\xc2\\x9b2J|vte xterm8'
  $'\x9b41m\x9b2J|\\x9b41m\\x9b2J|xterm8'
  $'\xc2\x9bH\xc2\x9b41mup|\\xc2\\x9bH\\xc2\\x9b41mup|vte xterm8'
  $'\xc2\x9b31;7mrev|\\xc2\\x9b31;7mrev|vte xterm8'
  $'\xc2\x9d11;red\xc2\x9c|\\xc2\\x9d11;red\\xc2\\x9c|vte'
  $'\x9d11;red\x9c|\\x9d11;red\\x9c|xterm8'
  $'del\x7f|del\\x7f|'
  $'hi\xff|hi\\xff|'
  $'cut\xe2\x82|cut\\xe2\\x82|'
  'e\x1b|e\x5cx1b|'
  'eth0|eth0|'
  $'caf\xc3\xa9|caf\xc3\xa9|'
  $'\xe7\xbd\x91\xe5\x8d\xa10|\xe7\xbd\x91\xe5\x8d\xa10|'
)
# The names that move, fake or hide what stands beside them in a terminal that applies Unicode's
# bidirectional algorithm, as VTE does: a right-to-left override (U+202E), a Hebrew name before a numeric
# address, an en space (U+2002) and a modifier letter colon (U+A789) that fake a name and an address, a
# zero-width space (U+200B) that makes a twin of eth0; and eth0 with a Cyrillic U+0435 for its e, in
# two scripts, the very picture of eth0.
# name as made | its address | as the report shows it | what its line, written as it is, looks like
bidi=(
  $'r\xe2\x80\xaex|fe:dc:ba:98:76:54|r\\xe2\\x80\\xaex|r45:67:89:ab:cd:ef x'
  $'\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d|52:54:00:12:34:56|\\xd7\\xa9\\xd7\\x9c\\xd7\\x95\\xd7\\x9d|52:54:00:12:34:56 \xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9'
  $'x\xe2\x80\x82aa\xea\x9e\x89bb|52:54:00:12:34:57|x\\xe2\\x80\\x82aa\xea\x9e\x89bb|x aa\xea\x9e\x89bb 52:54:00:12:34:57'
  $'eth0\xe2\x80\x8b|52:54:00:12:34:58|eth0\\xe2\\x80\\x8b|eth0 52:54:00:12:34:58'
  $'\xd0\xb5th0|52:54:00:12:34:59|\\xd0\\xb5th0|eth0 52:54:00:12:34:59'
)
# A name that opens on a combining mark, U+0301, drawn over the separator and the letter after it.
# name as made | its address | as the report shows it | the name without its mark
marks=(
  $'\xcc\x81cm|52:54:00:12:34:5a|\\xcc\\x81cm|cm'
)
declare -A shown=()  # interface index -> the report's line
declare -A raw=()    # interface index -> the line with the name as it is
declare -A acts=()   # interface index -> the terminals that act on the name
declare -A seems=()  # interface index -> the line that the name's line, written as it is, looks like
declare -A bare=()   # interface index -> the line with the name less its first mark
i=0
for row in "${names[@]}"; do
  IFS='|' read -r made show terminals <<<"$row"
  i=$((i + 1))
  printf -v address '02:00:5e:00:01:%02x' "$i"
  add_named_link "$made" "$address"
  shown[$LINK_INDEX]="Interface: $show $address"
  raw[$LINK_INDEX]="Interface: $made $address"
  acts[$LINK_INDEX]=$terminals
done
for row in "${bidi[@]}"; do
  IFS='|' read -r made address show looks <<<"$row"
  add_named_link "$made" "$address"
  shown[$LINK_INDEX]="Interface: $show $address"
  raw[$LINK_INDEX]="Interface: $made $address"
  seems[$LINK_INDEX]="Interface: $looks"
done
for row in "${marks[@]}"; do
  IFS='|' read -r made address show less <<<"$row"
  add_named_link "$made" "$address"
  shown[$LINK_INDEX]="Interface: $show $address"
  raw[$LINK_INDEX]="Interface: $made $address"
  bare[$LINK_INDEX]="Interface: $less $address"
done
want_lines shown

# The screen. The terminals are GTK's and X's programs: nothing of the user's settings, no session bus.
mkdir -p "$E2E_TMP/config/sakura"
printf '%s\n' '[sakura]' 'blinking_cursor=false' 'scrollbar=false' 'show_tab_bar=never' \
  'font=Monospace 11' 'audible_bell=false' 'urgent_bell=false' 'less_questions=true' \
  >"$E2E_TMP/config/sakura/sakura.conf"
export XDG_CONFIG_HOME=$E2E_TMP/config NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
XVFB_PID='' TERMINAL_PID=''
stop_screen() {
  stop_terminal
  [[ -z $XVFB_PID ]] || { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null || true; }
  XVFB_PID=''
}
trap 'stop_screen; rm -rf -- "$E2E_TMP"' EXIT
trap 'exit 1' HUP INT TERM  # ctest's timeout, ^C: what the test started goes with it
# Xvfb takes the first free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 960x600x24 -nolisten tcp -noreset 3>"$E2E_TMP/display" \
  >"$E2E_TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
for ((i = 0; i < 200; i++)); do
  [[ ! -s $E2E_TMP/display ]] || break
  kill -0 "$XVFB_PID" 2>/dev/null || break
  sleep 0.05
done
DISPLAY=:$(tr -d '\n' <"$E2E_TMP/display")
export DISPLAY
[[ $DISPLAY =~ ^:[0-9]+$ ]] || { cat -- "$E2E_TMP/xvfb.log"; skip "Xvfb did not start"; }

stop_terminal() {
  [[ -n $TERMINAL_PID ]] || return 0
  kill "$TERMINAL_PID" 2>/dev/null || true
  wait "$TERMINAL_PID" 2>/dev/null || true
  TERMINAL_PID=''
}

# screen_empty: waits for the screen to show no window, so that a terminal's screenshots cannot hold the
# window of the one before.
screen_empty() {
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    import -window root -depth 8 "$E2E_TMP/empty.ppm" 2>/dev/null &&
      [[ $(convert "$E2E_TMP/empty.ppm" -format %k info:) == 1 ]] && return 0
    sleep 0.05
  done
  fail "the screen still shows a window after its terminal ended"
}

# difference A B: the rectangle in which two screenshots differ, WxH+X+Y (0x0+... when they do not).
difference() {
  convert "$1" "$2" -compose difference -composite -trim -format '%wx%h%X%Y' info:
}

# colours FILE: "RED GREEN", the number of pixels of FILE that are plainly red and plainly green.
colours() {
  convert "$1" -depth 8 -format %c histogram:info:- | awk '
    { n = $1 + 0; split(substr($2, 2), c, /[,)]/); r = c[1]; g = c[2]; b = c[3] }
    r >= 150 && g <= 90 && b <= 90 { red += n }
    g >= 150 && r <= 90 && b <= 90 { green += n }
    END { print red + 0, green + 0 }'
}

# show TERMINAL CASE COMMAND...: runs COMMAND in a new TERMINAL window, then the green marker, and
# leaves the screenshot of what it drew in SHOT, its red pixels in RED.
show() {
  local terminal=$1 case=$2
  shift 2
  screen_empty
  local script=$E2E_TMP/$terminal.$case.sh
  {
    # The terminal's own descriptors stay out of the command's "Got fd" line; the cursor is hidden.
    declare -f close_inherited_fds
    printf 'close_inherited_fds\nprintf %q\n' $'\e[?25l'
    printf '%q ' "$@"
    printf '\nprintf %q\nexec sleep 600\n' $'\e[0m\n\e[42m          \e[0m'
  } >"$script"
  case $terminal in
    vte) LC_ALL=C.UTF-8 sakura -c 100 -r 28 -x "$BASH $script" >"$E2E_TMP/$terminal.log" 2>&1 & ;;
    xterm8) LANG=C LC_ALL=C xterm +u8 +sb -geometry 100x28+0+0 -fn fixed -xrm 'XTerm*cursorBlink: false' \
      -e "$BASH" "$script" >"$E2E_TMP/$terminal.log" 2>&1 & ;;
  esac
  TERMINAL_PID=$!
  SHOT=$E2E_TMP/$terminal.$case.ppm
  local last=$E2E_TMP/last.ppm green=0 tries
  rm -f -- "$last"
  RED=0
  for ((tries = 0; tries < 100; tries++)); do
    kill -0 "$TERMINAL_PID" 2>/dev/null || break
    if import -window root -depth 8 "$SHOT" 2>/dev/null; then
      read -r RED green < <(colours "$SHOT") || continue
      ((green > 0)) && [[ -e $last ]] && cmp -s -- "$SHOT" "$last" && break
      cp -- "$SHOT" "$last"
    fi
    sleep 0.05
  done
  ((green > 0)) || fail "$terminal $case: the terminal never drew the marker after the lines:" \
    "$(tr -d '\0' <"$E2E_TMP/$terminal.log" | head -c 400)"
  stop_terminal
  [[ -z ${TERMINAL_SCREEN_KEEP-} ]] || convert "$SHOT" "$TERMINAL_SCREEN_KEEP/$terminal.$case.png"
}

for terminal in vte xterm8; do
  show "$terminal" reference cat -- "$E2E_TMP/want"
  reference=$SHOT
  ((RED == 0)) || fail "$terminal: the escaped lines, written by printf, show $RED red pixels"

  show "$terminal" report "$WIREPEEK"
  ((RED == 0)) || fail "$terminal: the report shows $RED red pixels: a name acted on the terminal"
  if ! cmp -s -- "$reference" "$SHOT"; then
    fail "$terminal: the report does not look like its lines written as text; they differ in the" \
      "rectangle $(difference "$reference" "$SHOT")"
    report_differs=1
  fi

  # The controls: each name that the terminal acts on, as it is.
  for index in "${INDEXES[@]}"; do
    [[ " ${acts[$index]-} " == *" $terminal "* ]] || continue
    show "$terminal" "control$index" printf '%s\n' "${raw[$index]}"
    ((RED > 0)) || fail "$terminal: blind: no red where ${raw[$index]@Q} acts, written as it is"
  done
  [[ $terminal == vte ]] || continue

  # VTE's explicit mode (CSI 8 l) draws the characters in the order they come. The report's lines must
  # look the same with the algorithm off as with it on: nothing in them moved.
  mapfile -t lines <"$E2E_TMP/want"
  show vte logical printf '\e[8l%s\n' "${lines[@]}"
  if ! cmp -s -- "$reference" "$SHOT"; then
    fail "vte: the escaped lines look otherwise with the bidirectional algorithm off; they differ in the" \
      "rectangle $(difference "$reference" "$SHOT")"
  fi
  # The bidirectional controls: each such name's line, written as it is, is the very picture of the
  # other line it is made to look like, drawn in the order its characters come. The Hebrew one's holds
  # its letters in the order they are drawn, which the algorithm would turn round: VTE obeyed CSI 8 l.
  for index in "${INDEXES[@]}"; do
    [[ -n ${seems[$index]-} ]] || continue
    show vte "control$index" printf '%s\n' "${raw[$index]}"
    control=$SHOT
    show vte "seems$index" printf '\e[8l%s\n' "${seems[$index]}"
    cmp -s -- "$control" "$SHOT" ||
      fail "vte: blind: ${raw[$index]@Q}, written as it is, does not look like ${seems[$index]@Q}"
  done
  # The marks' controls: the line with its mark first differs from the line without it, and only within
  # the separator's cell, which a full block drawn in the separator's place fills, and the next.
  for index in "${INDEXES[@]}"; do
    [[ -n ${bare[$index]-} ]] || continue
    show vte "control$index" printf '%s\n' "${raw[$index]}"
    control=$SHOT
    show vte "bare$index" printf '%s\n' "${bare[$index]}"
    bareShot=$SHOT
    show vte "cell$index" printf '%s\n' "${bare[$index]/#Interface: /Interface:$'\xe2\x96\x88'}"
    IFS=x+ read -r mw mh mx my <<<"$(difference "$bareShot" "$control")"
    IFS=x+ read -r cw ch cx cy <<<"$(difference "$bareShot" "$SHOT")"
    ((mw > 1 && cw > 1)) || fail "vte: blind: ${raw[$index]@Q} or the full block draws as the line without them"
    ((mx >= cx && my >= cy && mx + mw <= cx + 2 * cw && my + mh <= cy + ch)) ||
      fail "vte: blind: the mark of ${raw[$index]@Q} is drawn at ${mw}x${mh}+$mx+$my, not in the separator's" \
        "cell ${cw}x${ch}+$cx+$cy or the next"
  done
done
# Which lines made the screens differ, as a hint (e2e.hostile_names holds the bytes to account).
if [[ -n ${report_differs-} ]]; then
  run bytes "$WIREPEEK"
  echo "    the report's lines that are not as escaped (- to be written, + written):"
  diff -u --label escaped --label written <(cat -A -- "$E2E_TMP/want") <(cat -A -- "$RUN_OUT") |
    tail -n +3 | grep '^[-+]' | sed 's/^/      /' || true
fi
finish
