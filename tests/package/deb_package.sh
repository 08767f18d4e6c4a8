#!/usr/bin/env bash
# The Debian package, as a user gets it: dpkg-buildpackage builds it, without its tests, in a clone of
# SOURCE_DIR's HEAD (what is committed), as the README says; lintian finds no error or warning in it,
# dpkg installs it on this machine, the installed command answers "Got fd" for root and "Error:
# operation not permitted" for an ordinary user (each in a network namespace of its own, which has only
# lo), no installed file has a file capability or a set-user-ID bit, and dpkg --purge leaves nothing
# behind. The package is removed on every way out of this script; one that a killed run left installed
# is purged first when it is this very version's. A package for another architecture (ARCH, the target
# of a cross build, built with dpkg-buildpackage -a ARCH) cannot be installed here: it is built and
# linted the same way, its files are taken out of it instead, and its command runs under the emulator
# that E2E_EMULATOR names.
#   bash deb_package.sh SOURCE_DIR MAN_PAGE [ARCH]
usage="usage: deb_package.sh SOURCE_DIR MAN_PAGE [ARCH]"
source_dir=${1:?$usage}
man_page=${2:?$usage}
arch=${3:-$(dpkg --print-architecture)}
foreign=0
[[ $arch == "$(dpkg --print-architecture)" ]] || foreign=1
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)  # the script changes directory below
# The end-to-end helpers (skip, fail, run, same_bytes, finish...), about the installed command.
set -- /usr/bin/wirepeek
source "$here/../e2e/lib.sh"

[[ $(id -u) -eq 0 ]] || skip "needs root to install a package (running as uid $(id -u))"
require_tools git dpkg dpkg-buildpackage dpkg-checkbuilddeps dpkg-deb dpkg-query lintian getcap unshare setpriv gzip readelf
require_user_nobody
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null || skip "$source_dir is not a git checkout with a commit"
unshare --net true 2>/dev/null || skip "cannot make a network namespace (unshare --net refused)"
profiles=nocheck cross=()
((!foreign)) || { profiles=cross,nocheck cross=(-a "$arch"); }
deps=$(dpkg-checkbuilddeps "${cross[@]}" -P "$profiles" "$source_dir/debian/control" 2>&1) ||
  skip "the package's build dependencies for $arch are not installed: $deps"
E2E_TMP=$(mktemp -d)
chmod 755 "$E2E_TMP"  # lintian runs as nobody and reads the package from under here
# The build tree may be where nobody can enter (a clone in root's home, mode 700): so is this script's
# working directory, wherever it runs.
mkdir -m 700 -- "$E2E_TMP/private"
cd -- "$E2E_TMP/private"
installed=0
cleanup() {
  if ((installed)); then dpkg --purge wirepeek >/dev/null 2>&1 || true; fi
  rm -rf -- "$E2E_TMP"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Build, under a umask that would leave directories to root alone if the package kept what it is given.
if ! (
  umask 077
  git clone -q --no-hardlinks -- "$source_dir" "$E2E_TMP/private/wirepeek" &&
    git -C "$E2E_TMP/private/wirepeek" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)" &&
    cd -- "$E2E_TMP/private/wirepeek" &&
    DEB_BUILD_OPTIONS=nocheck exec dpkg-buildpackage -us -uc -b "${cross[@]}" -P"$profiles"
) >"$E2E_TMP/build.log" 2>&1; then
  tail -n 60 -- "$E2E_TMP/build.log"
  fail "dpkg-buildpackage could not build the package"
  finish
fi
debs=("$E2E_TMP"/private/wirepeek_*_"$arch".deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  fail "dpkg-buildpackage made not one wirepeek_*_$arch.deb: ${debs[*]}"
  finish
fi
mkdir -- "$E2E_TMP/out"
cp -- "${debs[0]}" "$E2E_TMP/out/"
deb=$E2E_TMP/out/${debs[0]##*/}
chmod 755 "$E2E_TMP/out" && chmod 644 "$deb"  # for lintian, which runs as nobody
version=$(dpkg-deb -f "$deb" Version)
maintainer=$(dpkg-deb -f "$deb" Maintainer)

# A run killed outright (a ctest timeout) leaves its package installed. One of this very version and
# maintainer is such a leftover and goes; any other wirepeek package is left alone.
if ((!foreign)); then
  IFS=$'\t' read -r status old_version old_maintainer < <(
    dpkg-query -W -f='${db:Status-Status}\t${Version}\t${Maintainer}\n' wirepeek 2>/dev/null ||
      echo not-installed) || true
  if [[ $status != not-installed ]]; then
    if [[ $old_version != "$version" || $old_maintainer != "$maintainer" ]]; then
      skip "a wirepeek package is already on this machine ($status, $old_version by $old_maintainer); leaving it alone"
    fi
    echo "purging wirepeek $old_version ($status), left on this machine by an earlier run of this test"
    if ! dpkg --purge wirepeek >"$E2E_TMP/purge-leftover.log" 2>&1; then
      cat -- "$E2E_TMP/purge-leftover.log"
      fail "dpkg --purge of the leftover package failed"
      finish
    fi
  fi
  [[ ! -e $WIREPEEK ]] || skip "$WIREPEEK exists and belongs to no package; leaving it alone"
fi

[[ ${deb##*/} == "wirepeek_${version}_${arch}.deb" ]] || fail "package file named ${deb##*/}"
echo "package: ${deb##*/}, $(stat -c %s -- "$deb") bytes"
dpkg-deb -f "$deb" Package Version Architecture Section Priority Installed-Size Maintainer
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: ${depends:-(none)}"

[[ $(dpkg-deb -f "$deb" Section) == net ]] || fail "section is not net"
[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "architecture is not $arch"
declare -A elf_machine=([amd64]='Advanced Micro Devices X86-64' [arm64]=AArch64)
dpkg-deb -x "$deb" "$E2E_TMP/root"
machine=$(readelf -h "$E2E_TMP/root/usr/bin/wirepeek" | sed -n 's/^ *Machine: *//p')
if [[ $machine != "${elf_machine[$arch]-unknown}" ]]; then
  fail "the packaged command is built for $machine, not $arch: not installing it"
  finish
fi
# The command is static (debian/rules builds it so): dpkg-shlibdeps finds no library to depend on.
[[ -z $depends ]] || fail "the static command's package depends on: $depends"

# Every member with its mode and owner: root's, directories and the command 0755, everything else 0644.
grep -v '^#' -- "$here/deb_contents.txt" >"$E2E_TMP/contents.want"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$E2E_TMP/contents"
same_bytes "the package's members" "$E2E_TMP/contents.want" "$E2E_TMP/contents" || true

# lintian, as an ordinary user (it warns against running as root): an error or a warning fails, every
# tag it has is shown, and so are the package's overrides, each with its reason. (It counts overridden
# tags as found when asked to show them, hence the second run.) It starts in the scratch directory, not
# in this script's, which is closed to it (above). The first entry of debian/changelog closes no ITP
# until a sponsor files one (doc/packaging.md): that one warning is the uploader's to clear, not the
# package's to override.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env --chdir="$E2E_TMP" HOME="$E2E_TMP")
echo "lintian:"
if ! "${as_nobody[@]}" lintian --fail-on error,warning --pedantic --display-experimental \
  --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1 |
  sed 's/^/    /'; then
  fail "lintian found errors or warnings in the package"
fi
"${as_nobody[@]}" lintian --fail-on none --show-overrides "$deb" 2>&1 | grep -v '^[EWIPX]:' | sed 's/^/    /' || true

# The files the package holds, as dpkg lists them once installed (its root aside).
doc=/usr/share/doc/wirepeek
awk '{ sub(/^\./, "", $3); sub(/\/$/, "", $3); if ($3 != "") print $3 }' "$E2E_TMP/contents.want" |
  sort >"$E2E_TMP/files.want"

# check_command: the command, as root and as nobody, each in a network namespace that has only lo.
check_command() {
  run root unshare --net -- "$WIREPEEK"
  echo "as root:"
  sed 's/^/    /' -- "$RUN_OUT"
  expect_clean_exit root
  # The descriptor number depends on what ctest left open; the rest of the report does not.
  sed '1s/^Got fd [0-9][0-9]*$/Got fd N/' -- "$RUN_OUT" >"$E2E_TMP/root.report"
  printf 'Got fd N\nInterface: lo \n' >"$E2E_TMP/root.want"
  same_bytes "root's report" "$E2E_TMP/root.want" "$E2E_TMP/root.report" || true

  run nobody unshare --net -- setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$WIREPEEK"
  echo "as nobody:"
  sed 's/^/    /' -- "$RUN_OUT"
  expect_clean_exit nobody
  printf 'Error: operation not permitted\n' >"$E2E_TMP/nobody.want"
  same_bytes "nobody's report" "$E2E_TMP/nobody.want" "$RUN_OUT" || true
}

if ((foreign)); then
  # Not installable here: the files as the package holds them, and the command under the emulator.
  gzip -dc "$E2E_TMP/root/usr/share/man/man8/wirepeek.8.gz" | cmp -s - "$man_page" ||
    fail "the packaged manual page is not $man_page"
  find "$E2E_TMP/root" -mindepth 1 -printf '/%P\n' | sort >"$E2E_TMP/files"
  same_bytes "packaged file list" "$E2E_TMP/files.want" "$E2E_TMP/files" || true
  [[ -n $E2E_EMULATOR ]] || { fail "a package for $arch, and no emulator for its command (E2E_EMULATOR)"; finish; }
  emulated_wrapper "$E2E_TMP/root/usr/bin/wirepeek" "$E2E_TMP/emulated/wirepeek"
  WIREPEEK=$E2E_TMP/emulated/wirepeek
  check_command
  finish
  exit 0
fi

# Install.
installed=1  # from here on, also when dpkg -i fails halfway
if ! dpkg -i "$deb" >"$E2E_TMP/dpkg-i.log" 2>&1; then
  cat -- "$E2E_TMP/dpkg-i.log"
  fail "dpkg -i failed"
  finish
fi
echo "installed files (dpkg -L wirepeek):"
dpkg -L wirepeek | sed 's/^/    /'
dpkg -L wirepeek | sort >"$E2E_TMP/files"
# dpkg lists the package's root as "/." too.
{ echo /.; cat -- "$E2E_TMP/files.want"; } | sort >"$E2E_TMP/installed.want"
same_bytes "installed file list" "$E2E_TMP/installed.want" "$E2E_TMP/files" || true

while read -r path; do
  [[ -f $path ]] || continue
  caps=$(getcap "$path")
  [[ -z $caps ]] || fail "file capability on an installed file: $caps"
  [[ ! -u $path && ! -g $path ]] || fail "set-user-ID or set-group-ID bit on $path"
done <"$E2E_TMP/files"
gzip -dc /usr/share/man/man8/wirepeek.8.gz | cmp -s - "$man_page" || fail "the installed manual page is not $man_page"
check_command

# Remove: the package's files and directory go, shared directories stay, dpkg forgets it.
if dpkg --purge wirepeek >"$E2E_TMP/purge.log" 2>&1; then
  installed=0
else
  cat -- "$E2E_TMP/purge.log"
  fail "dpkg --purge failed"
fi
status=$(dpkg-query -W -f='${db:Status-Status}' wirepeek 2>/dev/null) || status=not-installed
[[ $status == not-installed ]] || fail "after dpkg --purge the package is $status"
for path in "$WIREPEEK" "$doc" /usr/share/man/man8/wirepeek.8.gz /usr/share/lintian/overrides/wirepeek; do
  [[ ! -e $path ]] || fail "$path is still there after dpkg --purge"
done
! compgen -G '/var/lib/dpkg/info/wirepeek.*' >/dev/null || fail "dpkg still keeps files of wirepeek in /var/lib/dpkg/info"
finish
