# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux (Raspberry Pi OS 64-bit, most single-board
# computers sold today), linked against Debian's arm64 packages installed
# through multiarch (dpkg --add-architecture arm64).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/arm64-toolchain.cmake
#
# ARMv8-A is the compiler's default and every 64-bit ARM board has it, so
# unlike armhf nothing here narrows the instruction set.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(TARSELALSA_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TARSELALSA_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARSELALSA_ARM64_TRIPLE}-g++)

# Multiarch puts the arm64 packages in the host's own tree, so the root path
# is "/" and the arm64 parts are told apart by their library directory.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the arm64 .pc files (plus the arch-independent
# ones), never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${TARSELALSA_ARM64_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Test programs run under qemu-user; "-L /" makes it load the multiarch
# arm64 libraries, as for armhf.
find_program(TARSELALSA_QEMU_AARCH64 qemu-aarch64)
if(TARSELALSA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSELALSA_QEMU_AARCH64} -L /)
endif()
