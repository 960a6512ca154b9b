# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux (Raspberry Pi OS 64-bit, most single-board
# computers sold today), linked against Debian's arm64 packages installed
# through multiarch (dpkg --add-architecture arm64).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64-toolchain.cmake
#
# ARMv8-A is the compiler's default and every 64-bit ARM board has it, so
# unlike armhf nothing here narrows the instruction set.

set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARSELALSA_CROSS_TRIPLE aarch64-linux-gnu)
set(TARSELALSA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)
