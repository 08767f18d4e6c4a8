# The release architectures' table, packaging/architectures, read once: WIREPEEK_ARCHITECTURES lists
# Debian's names in the table's order, and WIREPEEK_ARCH_<deb>_<column> holds each row's columns
# (triplet, qemu_user, qemu_seccomp, rpm, oci, uname_m, debian_releases, toolchain_suite, kernel).
# WIREPEEK_FLEET_ARCH_MAP is the fleet playbook's uname -m map, written from it. A row whose
# toolchain_suite is not this machine's (WIREPEEK_HOST_SUITE) is built in a root of that suite
# (packaging/suite_root.sh), kept in WIREPEEK_ROOT_CACHE.
set(WIREPEEK_ROOT_CACHE /var/cache/wirepeek-roots CACHE PATH "Where the Debian roots of other suites' cross toolchains are kept")
set(WIREPEEK_HOST_SUITE "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release WIREPEEK_HOST_SUITE REGEX "^VERSION_CODENAME=")
  string(REGEX REPLACE "^VERSION_CODENAME=" "" WIREPEEK_HOST_SUITE "${WIREPEEK_HOST_SUITE}")
endif()
set(wirepeek_arch_table ${PROJECT_SOURCE_DIR}/packaging/architectures)
include(${CMAKE_CURRENT_LIST_DIR}/architecture_table.cmake)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wirepeek_arch_table})
wirepeek_read_architectures(${wirepeek_arch_table})
set(WIREPEEK_FLEET_ARCH_MAP "")
foreach(deb IN LISTS WIREPEEK_ARCHITECTURES)
  string(REPLACE "," ";" names "${WIREPEEK_ARCH_${deb}_uname_m}")
  # A YAML flow mapping, a row's names to a line, under the playbook's indentation.
  list(TRANSFORM names APPEND ": ${deb}")
  list(JOIN names ", " names)
  if(WIREPEEK_FLEET_ARCH_MAP)
    string(APPEND WIREPEEK_FLEET_ARCH_MAP ",\n              ")
  endif()
  string(APPEND WIREPEEK_FLEET_ARCH_MAP "${names}")
endforeach()
