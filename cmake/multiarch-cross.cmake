# SPDX-License-Identifier: MIT
# The part every cross toolchain file here shares: Debian's packages for the
# target installed through multiarch, and the tests run under qemu-user.
# Set TARSELALSA_CROSS_TRIPLE (the GNU triplet) and TARSELALSA_CROSS_QEMU
# (the qemu-user program) before including it.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TARSELALSA_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${TARSELALSA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARSELALSA_CROSS_TRIPLE}-g++)

# Multiarch puts the target's packages in the host's own tree, so the root
# path is "/" and the target's parts are told apart by their library
# directory.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the target's .pc files (plus the
# arch-independent ones), never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/${TARSELALSA_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Test programs run under qemu-user. "-L /" makes it load the multiarch
# libraries; the cross toolchain's own copy (/usr/arm-linux-gnueabihf, for
# armhf) crashes as soon as alsa-lib's meter thread starts.
find_program(TARSELALSA_CROSS_EMULATOR ${TARSELALSA_CROSS_QEMU})
if(TARSELALSA_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSELALSA_CROSS_EMULATOR} -L /)
endif()
