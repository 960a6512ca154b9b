# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM Linux, hard-float, the way a Raspberry Pi 1 or
# Zero runs it: our own code is ARMv6 with VFPv2, linked against Debian's
# armhf packages installed through multiarch (dpkg --add-architecture armhf).
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# Debian's armhf libraries are ARMv7 code; that is fine for qemu-arm, which
# runs the test programs here, and on the board they come from the board's own
# distribution anyway.

set(CMAKE_SYSTEM_PROCESSOR arm)
set(TARSELALSA_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARSELALSA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)

# Debian's cross compiler defaults to ARMv7-A in Thumb-2 mode with VFPv3-D16.
# ARMv6 has no Thumb-2, and Thumb-1 cannot use the hard-float ABI, hence -marm;
# -mfpu=vfp keeps the compiler from emitting VFPv3-only instructions.
set(TARSELALSA_ARM_FLAGS "-marm -march=armv6+fp -mfpu=vfp -mfloat-abi=hard")
# GCC notes at every std::vector that ARM argument passing changed in GCC 7.1;
# everything linked here comes from one newer compiler, so it says nothing.
set(TARSELALSA_ARM_WARNINGS "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${TARSELALSA_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TARSELALSA_ARM_FLAGS} ${TARSELALSA_ARM_WARNINGS}")

# The cross toolchain's start files (crti.o, crtbeginS.o, ...) are ARMv7
# Thumb-2 code. A plug-in needs none of them (ld.so runs .init_array and
# .fini_array itself), so shared objects leave them out and the plug-in is
# ARMv6 code throughout; a program cannot do without crt1.o, so the client
# built here runs on ARMv7 and later only.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-nostartfiles")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-nostartfiles")

# ARMv6 has no 64-bit (nor byte or halfword) exclusive loads, so some atomics
# become calls into libatomic. Linked at the end of every link line and only
# where something calls it.
set(CMAKE_C_STANDARD_LIBRARIES
    "-Wl,--push-state,--as-needed,-latomic,--pop-state" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-Wl,--push-state,--as-needed,-latomic,--pop-state" CACHE STRING "")
