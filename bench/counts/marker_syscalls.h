// SPDX-License-Identifier: MIT
/* System call numbers no kernel has, with which a measured program marks
 * where a counted section begins and ends (first argument: the section's
 * number). Under qemu-user they fail with ENOSYS and reach the counting
 * plug-in; natively they just fail. */
#ifndef TARSELALSA_BENCH_MARKER_SYSCALLS_H
#define TARSELALSA_BENCH_MARKER_SYSCALLS_H
#define MARKER_SECTION_BEGIN 0x7a51
#define MARKER_SECTION_END 0x7a52
#endif
