#!/usr/bin/env bash
# A port built where its toolchain is, in a root of its suite (packaging/suite_root.sh runs this there):
# the command, configured with CONFIGURE_ARGs in BUILD_DIR; the error-texts tool; and a copy of the
# cross headers' error numbers in BUILD_DIR/include, which the error texts' test reads on this machine;
# and the suite's qemu-user binary that runs them, under the table's name for it (qemu-ARCH-static).
#   bash suite_port.sh SOURCE_DIR BUILD_DIR TRIPLET OUT_DIR ARCH QEMU [CONFIGURE_ARG...]
# Writes OUT_DIR/wirepeek-ARCH, OUT_DIR/error-texts-ARCH and OUT_DIR/QEMU.
set -euo pipefail
usage="usage: suite_port.sh SOURCE_DIR BUILD_DIR TRIPLET OUT_DIR ARCH QEMU [CONFIGURE_ARG...]"
src=${1:?$usage} build=${2:?$usage} triplet=${3:?$usage} out=${4:?$usage} arch=${5:?$usage} qemu=${6:?$usage}
shift 6
cp -- "/usr/bin/${qemu%-static}" "$out/$qemu"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/linux-gnu-cross.cmake" \
  -DWIREPEEK_TARGET_TRIPLET="$triplet" "$@"
cmake --build "$build" --target wirepeek
cp -- "$build/cmd/wirepeek/wirepeek" "$out/wirepeek-$arch"
"$triplet-g++" -std=c++20 -O2 -static -I"$src" "$src/tests/ports/error_texts.cpp" "$src/platform/error_text.cpp" \
  -o "$out/error-texts-$arch"
rm -rf -- "$build/include"
mkdir -p -- "$build/include"
cp -r -- "/usr/$triplet/include/asm" "/usr/$triplet/include/asm-generic" "$build/include/"
