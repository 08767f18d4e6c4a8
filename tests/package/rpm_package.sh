#!/usr/bin/env bash
# The release set's RPM for ARCH, as a Fedora or RHEL user gets it: its header (name, version, group,
# licence, no dependency, no scriptlet), its files with their modes and documentation flags, its
# changelog, rpmlint's verdict with the project's settings (no error, no warning), then installed with
# rpm into a root of its own (rpm --root DIR --initdb, rpm --root DIR -i), verified, its command run
# in a network namespace beside the .deb's (the same report; the binary tarball's command, byte for
# byte), and removed again
# (rpm --root DIR -e), which must leave that root as it was. Nothing is installed on this machine.
# Another architecture's package goes in with --ignorearch (rpm will not install it otherwise); the
# aarch64 command runs under E2E_EMULATOR, and the others' are run in Debian 12's kernel by
# dist.architectures.
#   bash rpm_package.sh SET WORK VERSION RPM_ARCH MAN_PAGE RPMLINT_CONFIG RPM_CHANGELOG
usage="usage: rpm_package.sh SET WORK VERSION RPM_ARCH MAN_PAGE RPMLINT_CONFIG RPM_CHANGELOG"
(($# == 7)) || { echo "$usage" >&2; exit 2; }
args=("$@")
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh" /nonexistent
source "$(dirname -- "${BASH_SOURCE[0]}")/dist_lib.sh"
arch=${args[3]} man_page=${args[4]} rpmlint_config=${args[5]} changelog=${args[6]}
require_root
require_tools rpm rpmlint dpkg-deb gzip cmp
deb_arch=$(deb_arch_of "$arch")
[[ -n $deb_arch ]] || { echo "$usage: $arch is no RPM architecture of the set" >&2; exit 2; }
run_here=1
reports_here "$arch" || run_here=0
dist_setup "${args[0]}" "${args[1]}" "${args[2]}"
set_artefact "wirepeek-$VERSION-1.$arch.rpm"
rpm_file=$ARTEFACT
echo "package: ${rpm_file##*/}, $(stat -c %s -- "$rpm_file") bytes"

# The header.
header=$(rpm -qp --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{GROUP}|%{LICENSE}|%{SUMMARY}|%{BUILDTIME}' -- "$rpm_file")
echo "header: $header"
want="wirepeek|$VERSION|1|$arch|Applications/System|MIT|Tell whether a process may open packet sockets; list the links|$EPOCH"
[[ $header == "$want" ]] || fail "header is \"$header\", expected \"$want\""
requires=$(rpm -qpR -- "$rpm_file" | grep -v '^rpmlib(' || true)
[[ -z $requires ]] || fail "the package requires more than rpm's own features: $requires"
scripts=$(rpm -qp --scripts -- "$rpm_file")
[[ -z $scripts ]] || fail "the package has scriptlets: $scripts"

# The files, with modes, owners and flags (d: documentation, l: licence), and the changelog as written.
rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]' \
  -- "$rpm_file" >"$E2E_TMP/files"
cat >"$E2E_TMP/files.want" <<'EOF_FILES'
-rwxr-xr-x root/root  /usr/bin/wirepeek
drwxr-xr-x root/root  /usr/share/doc/wirepeek
-rw-r--r-- root/root d /usr/share/doc/wirepeek/README.md
drwxr-xr-x root/root  /usr/share/doc/wirepeek/examples
-rw-r--r-- root/root d /usr/share/doc/wirepeek/examples/fleet.yml
-rw-r--r-- root/root d /usr/share/doc/wirepeek/examples/wirepeek-job.yaml
drwxr-xr-x root/root  /usr/share/licenses/wirepeek
-rw-r--r-- root/root l /usr/share/licenses/wirepeek/LICENSE
-rw-r--r-- root/root d /usr/share/man/man8/wirepeek.8.gz
EOF_FILES
same_bytes "the package's files" "$E2E_TMP/files.want" "$E2E_TMP/files" || true
rpm -qp --changelog -- "$rpm_file" | sed '/^$/d' >"$E2E_TMP/changelog"
same_bytes "the package's changelog" "$changelog" "$E2E_TMP/changelog" || true

echo "rpmlint:"
if ! rpmlint -c "$rpmlint_config" -- "$rpm_file" >"$E2E_TMP/rpmlint" 2>&1; then
  fail "rpmlint found errors or warnings in the package"
fi
sed 's/^/    /' -- "$E2E_TMP/rpmlint"
grep -q ' 0 errors, 0 warnings' -- "$E2E_TMP/rpmlint" || fail "rpmlint did not report 0 errors and 0 warnings"

# A root with the directories a system has before the package comes (the filesystem package's).
root=$E2E_TMP/root
mkdir -p -- "$root"/usr/{bin,share/doc,share/licenses,share/man/man8}
chmod -R 755 -- "$root"
rpm_root=(rpm --root "$root" --dbpath /var/lib/rpm)
"${rpm_root[@]}" --initdb || { fail "rpm --initdb failed"; finish; }
tree() { (cd -- "$root" && find . -path ./var -prune -o -printf '%M %u/%g %p\n' | sort -k3); }
tree >"$E2E_TMP/tree.before"

foreign=()
[[ $arch == "$(uname -m)" ]] || foreign=(--ignorearch)
if ! "${rpm_root[@]}" -i "${foreign[@]}" -- "$rpm_file" >"$E2E_TMP/rpm-i.log" 2>&1; then
  cat -- "$E2E_TMP/rpm-i.log"
  fail "rpm -i failed"
  finish
fi
echo "installed: $("${rpm_root[@]}" -q wirepeek)"
"${rpm_root[@]}" -V wirepeek || fail "rpm -V finds the installed files changed"
gzip -dc -- "$root/usr/share/man/man8/wirepeek.8.gz" | cmp -s - "$man_page" ||
  fail "the installed manual page is not $man_page"
deb_tree "$deb_arch" "$E2E_TMP/deb"
tarball_tree "$deb_arch" "$E2E_TMP/tarball"
cmp -- "$E2E_TMP/tarball/bin/wirepeek" "$root/usr/bin/wirepeek" || fail "the RPM's command is not the binary tarball's"
if ((run_here)); then
  bash "$(dirname -- "${BASH_SOURCE[0]}")/veth_report.sh" rpm "$root/usr/bin/wirepeek" \
    deb "$E2E_TMP/deb/usr/bin/wirepeek" || fail "the commands' reports (above)"
fi

if ! "${rpm_root[@]}" -e wirepeek >"$E2E_TMP/rpm-e.log" 2>&1; then
  cat -- "$E2E_TMP/rpm-e.log"
  fail "rpm -e failed"
fi
! "${rpm_root[@]}" -q wirepeek >/dev/null 2>&1 || fail "rpm still has wirepeek after rpm -e"
tree >"$E2E_TMP/tree.after"
same_bytes "the root after rpm -e (against before rpm -i)" "$E2E_TMP/tree.before" "$E2E_TMP/tree.after" || true
finish
