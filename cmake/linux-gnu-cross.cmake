# Cross build with one of Debian's cross toolchains, named by its GNU triplet:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-gnu-cross.cmake -DWIREPEEK_TARGET_TRIPLET=s390x-linux-gnu
# (the presets armel ... s390x say it for each Debian architecture). The compiler is TRIPLET-g++ from
# g++-TRIPLET, the C library that of libc6-dev-ARCH-cross under /usr/TRIPLET. The tests run on this machine
# under qemu-user (qemu-user-static or qemu-user), which ctest puts in front of every test program of the
# build; -L lets the dynamically linked ones (the unit tests) find the target's loader and libraries.
# Building and packing run nothing of the target's, so they do without it.
if(NOT WIREPEEK_TARGET_TRIPLET)
  message(FATAL_ERROR "linux-gnu-cross.cmake needs the target's triplet: -DWIREPEEK_TARGET_TRIPLET=s390x-linux-gnu")
endif()
# try_compile reads this file again, in a project of its own that sees only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIREPEEK_TARGET_TRIPLET)
string(REGEX MATCH "^[^-]+" processor "${WIREPEEK_TARGET_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_CXX_COMPILER ${WIREPEEK_TARGET_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${WIREPEEK_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu names two of the processors otherwise than the GNU triplet does.
set(qemu_target ${processor})
if(processor MATCHES "^i.86$")
  set(qemu_target i386)
elseif(processor STREQUAL "powerpc64le")
  set(qemu_target ppc64le)
endif()
find_program(WIREPEEK_QEMU_USER NAMES qemu-${qemu_target}-static qemu-${qemu_target})
if(WIREPEEK_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIREPEEK_QEMU_USER} -L ${CMAKE_FIND_ROOT_PATH})
endif()
