#!/usr/bin/env bash
# No name can move, hide or fake what its line shows to a reader that applies Unicode's bidirectional
# algorithm, and no two names read alike. Links named with a right-to-left override (U+202E), Hebrew
# before a numeric address, an en space (U+2002) and an ideographic space (U+3000) that fake the
# separator, a zero-width space (U+200B) that makes a twin of eth0, a soft hyphen (U+00AD), a right-to-
# left mark (U+200F), a byte order mark (U+FEFF), the two names that once printed alike, `e` ESC
# and the four characters `e\x1b`, and eth0 with a Cyrillic U+0435 for its e (a name of two scripts),
# come out with those characters' bytes as \xHH, byte for byte.
# Each report line is then read as fribidi (the library VTE uses) reads it:
#   shown  fribidi --ltr --nopad --nobreak: the line exactly as written;
#   read   the same with --clean, which drops what a screen does not draw (explicit and zero-width
#          characters), every space character drawn as U+0020, and the Cyrillic letters that a screen
#          draws as Latin ones (e2e.terminal_screen shows VTE's font doing so) as those: the line exactly
#          as written.
# And no two lines' names read alike. The control: each such name's line, with its bytes as they are,
# reads as the line it is made to look like (the address reversed, moved or faked; the twin's line), or
# the check is blind and the test fails.
#
# Needs root and fribidi (libfribidi-bin).
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
require_root
require_tools fribidi
enter_netns "$@"
builds_under_test

# The characters of General_Category Zs but U+0020: a screen draws each as a blank.
spaces=$'\xc2\xa0|\xe1\x9a\x80|\xe2\x80\x80|\xe2\x80\x81|\xe2\x80\x82|\xe2\x80\x83|\xe2\x80\x84|\xe2\x80\x85'
spaces+=$'|\xe2\x80\x86|\xe2\x80\x87|\xe2\x80\x88|\xe2\x80\x89|\xe2\x80\x8a|\xe2\x80\xaf|\xe2\x81\x9f|\xe3\x80\x80'

# The Cyrillic letters of the names below that a screen draws as Latin ones: U+0435 as e.
lookalikes=$'s/\xd0\xb5/e/g'

# read_lines FILE: FILE's lines as a reader of a screen reads them.
read_lines() {
  fribidi --ltr --nopad --nobreak --clean -- "$1" | sed -E -e "s/$spaces/ /g" -e "$lookalikes"
}

# name as made | its address | as the report shows it | what its line, written as it is, reads as ("" for
# a name that shows as it is)
rows=(
  $'r\xe2\x80\xaex|fe:dc:ba:98:76:54|r\\xe2\\x80\\xaex|r45:67:89:ab:cd:ef x'
  $'\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d|52:54:00:12:34:56|\\xd7\\xa9\\xd7\\x9c\\xd7\\x95\\xd7\\x9d|52:54:00:12:34:56 \xd7\x9d\xd7\x95\xd7\x9c\xd7\xa9'
  $'x\xe2\x80\x82aa\xea\x9e\x89bb|52:54:00:12:34:57|x\\xe2\\x80\\x82aa\xea\x9e\x89bb|x aa\xea\x9e\x89bb 52:54:00:12:34:57'
  $'x\xe3\x80\x80aa\xea\x9e\x89bb|52:54:00:12:34:58|x\\xe3\\x80\\x80aa\xea\x9e\x89bb|x aa\xea\x9e\x89bb 52:54:00:12:34:58'
  'eth0|52:54:00:12:34:59|eth0|'
  $'eth0\xe2\x80\x8b|52:54:00:12:34:5a|eth0\\xe2\\x80\\x8b|eth0 52:54:00:12:34:5a'
  $'soft\xc2\xadhyphen|52:54:00:12:34:5b|soft\\xc2\\xadhyphen|softhyphen 52:54:00:12:34:5b'
  $'rl\xe2\x80\x8fmark|52:54:00:12:34:5c|rl\\xe2\\x80\\x8fmark|rlmark 52:54:00:12:34:5c'
  $'\xef\xbb\xbfbom|52:54:00:12:34:5d|\\xef\\xbb\\xbfbom|bom 52:54:00:12:34:5d'
  $'e\x1b|52:54:00:12:34:5e|e\\x1b|'
  'e\x1b|52:54:00:12:34:5f|e\x5cx1b|'
  $'\xd0\xb5th0|52:54:00:12:34:60|\\xd0\\xb5th0|eth0 52:54:00:12:34:60'
)
declare -A shown=() raw=() reads=()  # interface index -> the report's line, the raw line, what it reads as
for row in "${rows[@]}"; do
  IFS='|' read -r made address show looks <<<"$row"
  add_named_link "$made" "$address"
  shown[$LINK_INDEX]="Interface: $show $address"
  [[ -z $looks ]] || raw[$LINK_INDEX]="Interface: $made $address" reads[$LINK_INDEX]="Interface: $looks"
done
want_lines shown

for build in "${BUILDS[@]}"; do
  read -r label binary <<<"$build"
  expect_report_file "$label" "$E2E_TMP/want" "$binary"
done

# The report as fribidi shows it and as it reads. Every line is checked, whatever the bytes above.
run report "$WIREPEEK"
fribidi --ltr --nopad --nobreak -- "$RUN_OUT" >"$E2E_TMP/shown" || fail "fribidi cannot show the report"
same_bytes "the report as fribidi shows it" "$RUN_OUT" "$E2E_TMP/shown" || true
read_lines "$RUN_OUT" >"$E2E_TMP/read" || fail "fribidi cannot read the report"
same_bytes "the report as it reads" "$RUN_OUT" "$E2E_TMP/read" || true
twins=$(cut -d' ' -f2 "$E2E_TMP/read" | sort | uniq -d)
[[ -z $twins ]] || fail "names that read alike in the report: $(printf '%s\n' "$twins" | cat -A | tr '\n' ' ')"

# The controls, from the same characters as they are.
for index in "${!raw[@]}"; do
  printf '%s\n' "${raw[$index]}" >"$E2E_TMP/raw.$index"
  looks=$(read_lines "$E2E_TMP/raw.$index")
  [[ $looks == "${reads[$index]}" ]] ||
    fail "blind: ${raw[$index]@Q}, as it is, reads as ${looks@Q}, not as ${reads[$index]@Q}"
done
finish
