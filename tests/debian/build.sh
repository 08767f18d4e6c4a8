#!/usr/bin/env bash
# debian.build: the source package as a maintainer builds it. HEAD is cloned into WORK/build/wirepeek,
# its .orig.tar.gz made as doc/packaging.md says (packaging/source_tarball.sh, which must refuse a
# working tree that differs from HEAD) and `dpkg-buildpackage -us -uc` run there. Then, of what it made:
#   - the .deb's fields (package, section, priority, architecture, no dependency, Built-Using naming the
#     glibc that the static command carries) and its exact files, modes and owners;
#   - Debian's build flags (dpkg-buildflags) and the project's own hardening flags, both on the compile
#     line of the command's main.cpp and Debian's on its link line, which links it static-pie; the
#     built binary passes tests/package/elf_hardening.sh, and the packaged one is it, stripped;
#   - the unit tests ran (ctest -L unit, every one of them) and nothing else did;
#   - DEB_BUILD_OPTIONS=nocheck builds without running a test, and gives the same .deb to the byte.
# The other tests of the lane (lintian, sbuild, reprotest) take the source package from WORK/build.
#   bash build.sh SOURCE_DIR WORK
usage="usage: build.sh SOURCE_DIR WORK"
source_dir=${1:?$usage}
work=${2:?$usage}
source "$(dirname -- "${BASH_SOURCE[0]}")/lib.sh"
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)

require_tools git dpkg-buildpackage dpkg-buildflags dh dpkg-deb cmake ninja readelf objdump
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null || skip "$source_dir is not a git checkout with a commit"
dpkg-checkbuilddeps "$source_dir/debian/control" 2>/dev/null ||
  skip "the package's build dependencies are not installed: $(dpkg-checkbuilddeps "$source_dir/debian/control" 2>&1)"

out=$work/build
rm -rf -- "$out"
mkdir -p -- "$out"
git clone -q --no-hardlinks -- "$source_dir" "$out/wirepeek"
git -C "$out/wirepeek" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
version=$(cd -- "$out/wirepeek" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)

# build LOG ARG...: dpkg-buildpackage ARG... in the clone, its output in LOG.
build() {
  local log=$1
  shift
  if ! (cd -- "$out/wirepeek" && dpkg-buildpackage "$@") >"$log" 2>&1; then
    tail -n 60 -- "$log"
    fail "dpkg-buildpackage $* failed (the whole log: $log)"
    finish
  fi
}
echo "the .orig.tar.gz, then dpkg-buildpackage -us -uc, in a fresh clone of HEAD ($version)"
orig=wirepeek_$upstream.orig.tar.gz
echo >>"$out/wirepeek/README.md"
(cd -- "$out/wirepeek" && bash packaging/source_tarball.sh . "$upstream" "../$orig") 2>"$out/dirty.err" &&
  fail "packaging/source_tarball.sh packed HEAD for a working tree that differs from it"
[[ ! -e $out/$orig ]] || fail "packaging/source_tarball.sh left $orig for a working tree that differs from HEAD"
git -C "$out/wirepeek" checkout -q -- README.md
(cd -- "$out/wirepeek" && bash packaging/source_tarball.sh . "$upstream" "../$orig") ||
  { fail "packaging/source_tarball.sh made no $orig in a clean clone"; finish; }
build "$out/build.log" -us -uc
for file in wirepeek_"$upstream".orig.tar.gz wirepeek_"$version".debian.tar.xz wirepeek_"$version".dsc \
  wirepeek_"$version"_"$arch".deb wirepeek_"$version"_"$arch".changes; do
  [[ -f $out/$file ]] || fail "dpkg-buildpackage made no $file"
done
deb=$out/wirepeek_${version}_$arch.deb
[[ -f $deb ]] || finish

# (From the clone: HEAD of SOURCE_DIR may have moved on since.)
bash "$source_dir/packaging/source_tarball.sh" "$out/wirepeek" "$upstream" "$work/release-source.tar.gz"
cmp -- "$work/release-source.tar.gz" "$out/wirepeek_$upstream.orig.tar.gz" ||
  fail "the .orig.tar.gz is not the release set's source tarball of HEAD"

# The control fields.
dpkg-deb -f "$deb" Package Version Architecture Section Priority Depends Built-Using >"$out/fields"
sed 's/^/    /' -- "$out/fields"
glibc=$(dpkg-query -f '${source:Package} (= ${source:Version})' -W "libc6-dev:$arch")
cat >"$out/fields.want" <<EOF2
Package: wirepeek
Version: $version
Architecture: $arch
Section: net
Priority: optional
Built-Using: $glibc
EOF2
same_bytes "the package's fields" "$out/fields.want" "$out/fields" || true

# The files, with their modes and owners.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$out/files"
grep -v '^#' -- "$here/../package/deb_contents.txt" >"$out/files.want"
same_bytes "the package's files" "$out/files.want" "$out/files" || true
dpkg-deb -x "$deb" "$out/root"
gzip -dc "$out/root/usr/share/man/man8/wirepeek.8.gz" | cmp -s - "$source_dir/doc/wirepeek.8" ||
  fail "the packaged manual page is not doc/wirepeek.8"
gzip -dc "$out/root/usr/share/doc/wirepeek/changelog.gz" | cmp -s - "$source_dir/CHANGELOG.md" ||
  fail "the packaged changelog.gz is not CHANGELOG.md"
cmp -s -- "$out/root/usr/share/doc/wirepeek/copyright" "$source_dir/debian/copyright" ||
  fail "the packaged copyright is not debian/copyright"

# The flags: every word of Debian's, and the project's own, on the command's compile line (ninja's
# verbose lines, which dh asks for); Debian's link flags and -static-pie on its link line.
flags=$(cd -- "$out/wirepeek" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS &&
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
ldflags=$(cd -- "$out/wirepeek" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
compile=$(grep -E -- ' -o cmd/wirepeek/CMakeFiles/wirepeek\.dir/main\.cpp\.o -c ' "$out/build.log" || true)
link=$(grep -E -- ' -o cmd/wirepeek/wirepeek ' "$out/build.log" || true)
[[ -n $compile ]] || fail "no compile line of cmd/wirepeek/main.cpp in the build log"
[[ -n $link ]] || fail "no link line of cmd/wirepeek/wirepeek in the build log"
# shellcheck disable=SC2086 # word splitting: the flags, one by one
for flag in $flags -fPIE -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=3; do
  [[ " $compile " == *" $flag "* ]] || fail "the compile line of main.cpp lacks $flag"
done
[[ $(uname -m) != x86_64 || " $compile " == *" -fcf-protection "* ]] || fail "the compile line of main.cpp lacks -fcf-protection"
# The link mode the build found (static-pie where the C library can link it), as the project's own builds.
objdir=$out/wirepeek/obj-$(dpkg-architecture -q DEB_HOST_GNU_TYPE)
linkage=$(<"$objdir/linkage")
# shellcheck disable=SC2086
for flag in $ldflags -$linkage; do
  [[ " $link " == *" $flag "* ]] || fail "the link line of the command lacks $flag"
done
echo "the compile line of main.cpp, as the build log has it:"
printf '    %s\n' "$compile"
# The packaged command is the built one stripped (the same build ID), whose symbols the check needs.
built=$objdir/cmd/wirepeek/wirepeek
bash "$here/../package/elf_hardening.sh" readelf objdump "$built" "$linkage" "$(<"$objdir/relocations")" ||
  fail "the built command lacks some hardening (above)"
build_id() { readelf -n "$1" | awk '$1 == "Build" && $2 == "ID:" { print $3 }'; }
[[ -n $(build_id "$built") && $(build_id "$built") == "$(build_id "$out/root/usr/bin/wirepeek")" ]] ||
  fail "the packaged command is not the one built (build IDs $(build_id "$built") and $(build_id "$out/root/usr/bin/wirepeek"))"

# The unit tests, all of them, and no other.
units=$(cd -- "$objdir" && ctest -N -L '^unit$' |
  sed -n 's/^Total Tests: //p')
ran=$(sed -n 's/^100% tests passed, 0 tests failed out of //p' "$out/build.log")
echo "the build ran ${ran:-no} tests; the unit tests are ${units:-none}"
[[ -n $units && $units -gt 0 && $ran == "$units" ]] || fail "the build ran ${ran:-no} tests, not the ${units:-?} unit tests"
grep -nE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: (e2e|package|doc|fuzz|elf)\.' "$out/build.log" &&
  fail "the build ran more than the unit tests (above)"

# Without the tests: none runs, the package is the same.
# (The binary-only build's .changes and .buildinfo would replace the full build's, which the lane uses.)
cp -- "$deb" "$out/with-tests.deb"
mkdir -- "$out/full"
cp -- "$out"/*.changes "$out"/*.buildinfo "$out/full/"
DEB_BUILD_OPTIONS=nocheck build "$out/nocheck.log" -us -uc -b
cp -- "$out"/full/* "$out/"
if grep -n 'tests passed\|Test #' "$out/nocheck.log"; then
  fail "DEB_BUILD_OPTIONS=nocheck still ran tests (above)"
fi
cmp -- "$out/with-tests.deb" "$deb" || fail "the .deb built with nocheck differs from the one built with the tests"
rm -rf -- "$out/root"
finish
