# The end-to-end tests of a cross build (the arm64 preset): the target's command runs on this machine
# under the emulator (qemu-aarch64), against this machine's kernel, in a network namespace of its own.
# The host's command, the seccomp helper and the dump-capture tool are built for this machine in a tree of
# their own under this one, so that the target's report can be compared with the host's for the same
# links, and so that the seccomp filter, which is written for this machine's system-call numbers, sits
# under the emulator and acts on the calls it makes for the program. injected_failures' strace part
# injects its failures into those calls too, one for one with the program's; it observes nothing.
#
# Left out by design, because under emulation they would watch qemu, not the command:
#   syscall_trace, syscall_budget, churn and closed_std_fds count and follow system calls with strace,
#   which sees qemu's own calls (its loader, its memory map, its signal set-up) among the program's;
#   valgrind would check qemu's memory, and needs the dynamic build, which is not made here;
#   fd_limit runs the command with no descriptor to spare, and qemu needs descriptors of its own to
#   load the program before the program starts;
#   unprivileged gives copies of the binary a file capability, which under emulation would have to be
#   qemu's, and runs them as nobody, who cannot reach the build tree qemu loads them from;
#   runc_bundle puts the binary alone into a container, where no emulator is.
# cross_report runs the refused report and the interrupted dumps under qemu instead.

include(ExternalProject)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wirepeek_emulator)
set(host_dir ${CMAKE_CURRENT_BINARY_DIR}/host)
set(host_command ${host_dir}/cmd/wirepeek/wirepeek)
set(host_seccomp_fail ${host_dir}/tests/e2e/seccomp-fail)
set(host_capture_dump ${host_dir}/tools/capture_dump)
ExternalProject_Add(wirepeek_host
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${host_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DWIREPEEK_WERROR=${WIREPEEK_WERROR} -DWIREPEEK_TESTS=ON
             -DWIREPEEK_MAX_DUMP_REQUESTS=${WIREPEEK_MAX_DUMP_REQUESTS}
             -DWIREPEEK_DUMP_RETRY_BUDGET_MS=${WIREPEEK_DUMP_RETRY_BUDGET_MS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target wirepeek seccomp-fail capture_dump
  BUILD_BYPRODUCTS ${host_command} ${host_seccomp_fail} ${host_capture_dump}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL OFF)

# name, then its timeout in seconds
set(wirepeek_e2e_tests
  links_report 30
  many_links 60
  injected_failures 30
  unwritable_stdout 30
  arguments 30
)
while(wirepeek_e2e_tests)
  list(POP_FRONT wirepeek_e2e_tests name timeout)
  wirepeek_add_e2e(${name} ${timeout} $<TARGET_FILE:wirepeek> ${host_seccomp_fail})
  set_tests_properties(e2e.${name} PROPERTIES ENVIRONMENT E2E_EMULATOR=${wirepeek_emulator})
endwhile()

# The target's capture tool is linked dynamically: QEMU_LD_PREFIX shows qemu the target's loader.
wirepeek_add_e2e(cross_report 120 $<TARGET_FILE:wirepeek>)
set_tests_properties(e2e.cross_report PROPERTIES ENVIRONMENT
  "E2E_EMULATOR=${wirepeek_emulator};QEMU_LD_PREFIX=${CMAKE_FIND_ROOT_PATH};E2E_HOST_WIREPEEK=${host_command};E2E_CAPTURE_DUMP=$<TARGET_FILE:capture_dump>;E2E_HOST_CAPTURE_DUMP=${host_capture_dump}")
