# Cross build for arm64 with Debian's g++-aarch64-linux-gnu and libc6-dev-arm64-cross. The tests run on
# this machine under qemu-aarch64 (qemu-user-static or qemu-user), which ctest puts in front of every test
# program of the build; -L lets the dynamically linked ones (the unit tests) find the target's loader and
# libraries. Building and packing run nothing of the target's, so they do without it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(WIREPEEK_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(WIREPEEK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIREPEEK_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
endif()
