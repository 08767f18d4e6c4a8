# Cross build for arm64 with Debian's g++-aarch64-linux-gnu and libc6-dev-arm64-cross (linux-gnu-cross.cmake
# says how); the arm64 presets name this file.
set(WIREPEEK_TARGET_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
