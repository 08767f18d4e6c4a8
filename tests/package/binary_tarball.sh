#!/usr/bin/env bash
# The release set's binary tarball for ARCH, as a user of any Linux gets it: exactly the command, its
# manual page, the README, LICENSE and the Job example under one top directory, laid out as under a
# prefix, owned by root, 0755 or 0644, every time stamp the commit's and none in the gzip header;
# unpacked the way the README says (into a prefix, the top directory stripped), its manual page, README
# and Job example are the .deb's and its LICENSE the source tree's, and its command gives the .deb's
# report byte for byte in a network namespace with a veth pair (the arm64 one under E2E_EMULATOR; the
# other architectures' in Debian 12's kernel, dist.architectures).
#   bash binary_tarball.sh SET WORK VERSION ARCH MAN_PAGE LICENSE
usage="usage: binary_tarball.sh SET WORK VERSION ARCH MAN_PAGE LICENSE"
(($# == 6)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
arch=${args[3]} man_page=${args[4]} licence=${args[5]}
require_root
require_tools tar gzip dpkg-deb cmp
run_here=1
reports_here "$arch" || run_here=0
dist_setup "${args[0]}" "${args[1]}" "${args[2]}"
top=wirepeek-$VERSION-linux-$arch
set_artefact "$top.tar.gz"
tarball=$ARTEFACT
echo "tarball: ${tarball##*/}, $(stat -c %s -- "$tarball") bytes"
gzip_header_clean "$tarball"

time=$(TZ=UTC date -d "@$EPOCH" '+%Y-%m-%d %H:%M:%S')
TZ=UTC tar -tvzf "$tarball" --full-time --numeric-owner | awk '{ print $1, $2, $4, $5, $6 }' >"$E2E_TMP/listing"
cat >"$E2E_TMP/listing.want" <<EOF_LIST
-rwxr-xr-x 0/0 $time $top/bin/wirepeek
-rw-r--r-- 0/0 $time $top/share/doc/wirepeek/LICENSE
-rw-r--r-- 0/0 $time $top/share/doc/wirepeek/README.md
-rw-r--r-- 0/0 $time $top/share/doc/wirepeek/examples/fleet.yml
-rw-r--r-- 0/0 $time $top/share/doc/wirepeek/examples/wirepeek-job.yaml
-rw-r--r-- 0/0 $time $top/share/man/man8/wirepeek.8.gz
EOF_LIST
same_bytes "the tarball's members" "$E2E_TMP/listing.want" "$E2E_TMP/listing" || true

prefix=$E2E_TMP/prefix
mkdir -m 755 -- "$prefix"
tar -xzf "$tarball" -C "$prefix" --strip-components=1 || { fail "tar could not unpack ${tarball##*/}"; finish; }
deb_tree "$arch" "$E2E_TMP/deb"
cmp -- "$E2E_TMP/deb/usr/share/man/man8/wirepeek.8.gz" "$prefix/share/man/man8/wirepeek.8.gz" ||
  fail "the tarball's manual page is not the .deb's"
gzip -dc -- "$prefix/share/man/man8/wirepeek.8.gz" | cmp -s - "$man_page" || fail "the manual page is not $man_page"
gzip -dc -- "$E2E_TMP/deb/usr/share/doc/wirepeek/README.md.gz" | cmp -s - "$prefix/share/doc/wirepeek/README.md" ||
  fail "the tarball's README is not the .deb's"
cmp -- "$licence" "$prefix/share/doc/wirepeek/LICENSE" || fail "the tarball's LICENSE is not $licence"
for example in wirepeek-job.yaml fleet.yml; do
  cmp -- "$E2E_TMP/deb/usr/share/doc/wirepeek/examples/$example" "$prefix/share/doc/wirepeek/examples/$example" ||
    fail "the tarball's example $example is not the .deb's"
done
if ((run_here)); then
  bash "$(dirname -- "${BASH_SOURCE[0]}")/veth_report.sh" tarball "$prefix/bin/wirepeek" \
    deb "$E2E_TMP/deb/usr/bin/wirepeek" || fail "the commands' reports (above)"
fi
finish
