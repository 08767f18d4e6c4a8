#!/usr/bin/env bash
# cmake --install puts exactly the command, its manual page, the README, the licence and the Job
# example where GNUInstallDirs says, with modes 0755 and 0644 even under a umask of 000, and nothing
# of the tests; the README without links to files that are not installed.
#   bash install_tree.sh CMAKE BUILD_DIR MAN_PAGE
set -euo pipefail
export LC_ALL=C
usage="usage: install_tree.sh CMAKE BUILD_DIR MAN_PAGE"
cmake=${1:?$usage}
build=${2:?$usage}
man_page=${3:?$usage}

dest=$(mktemp -d)
trap 'rm -rf -- "$dest"' EXIT
umask 000
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr --strip >"$dest.log" 2>&1 || {
  cat -- "$dest.log"
  rm -f -- "$dest.log"
  echo "FAIL: cmake --install failed"
  exit 1
}
rm -f -- "$dest.log"

failed=0
diff -u --label expected --label installed - <(cd "$dest" && find . -mindepth 1 -printf '%M %P\n' | sort -k2) <<'EOF_LIST' || failed=1
drwxr-xr-x usr
drwxr-xr-x usr/bin
-rwxr-xr-x usr/bin/wirepeek
drwxr-xr-x usr/share
drwxr-xr-x usr/share/doc
drwxr-xr-x usr/share/doc/wirepeek
-rw-r--r-- usr/share/doc/wirepeek/LICENSE
-rw-r--r-- usr/share/doc/wirepeek/README.md
drwxr-xr-x usr/share/doc/wirepeek/examples
-rw-r--r-- usr/share/doc/wirepeek/examples/fleet.yml
-rw-r--r-- usr/share/doc/wirepeek/examples/wirepeek-job.yaml
drwxr-xr-x usr/share/man
drwxr-xr-x usr/share/man/man8
-rw-r--r-- usr/share/man/man8/wirepeek.8.gz
EOF_LIST
((failed == 0)) || echo "FAIL: the installed tree differs from the list above"
if ! gzip -dc -- "$dest/usr/share/man/man8/wirepeek.8.gz" | cmp -s - "$man_page"; then
  echo "FAIL: the installed manual page is not $man_page compressed"
  failed=1
fi
# The installed README is read where nothing of the source tree lies beside it: a relative link there
# leads nowhere. Links within the page (#...) and to the web are fine.
readme=$dest/usr/share/doc/wirepeek/README.md
if dead=$(grep -noE '\]\([^)#][^)]*\)' -- "$readme" | grep -vE '\]\((https?|mailto):'); then
  printf 'FAIL: the installed README links files that are not installed:\n%s\n' "$dead"
  failed=1
fi
# It is the operator's part alone: what the source tree adds for its contributors (the test command,
# the guide) stays out of it.
if grep -nE '\.ci/run|^## Working on' -- "$readme"; then
  echo "FAIL: the installed README holds the contributors' part (above)"
  failed=1
fi
((failed == 0)) && echo "the installed tree is as expected"
exit "$failed"
