// SPDX-License-Identifier: MIT
/* A TCG plug-in for qemu-user that counts the guest instructions each
 * thread (each vCPU) executes, and those it executes between two marker
 * system calls of the guest program (see instruction_sections.h).
 *
 *   qemu-arm -plugin ./libqemu_insn_count.so -d plugin -D counts.txt PROGRAM
 *
 * Debian's qemu-user supports plug-ins but ships no header for them, so
 * the few declarations of version 1 of the plug-in API used here are
 * written out below, as that version defines them. At exit it writes
 *   vcpu N INSTRUCTIONS
 *   section ID INSTRUCTIONS CALLS
 * through qemu's log. Counting is per translation block as it runs, which
 * is exact as long as no block is left half-way (a fault; none happen in
 * the programs measured). */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* ---- version 1 of qemu's plug-in API, the parts used here ---- */
typedef uint64_t qemu_plugin_id_t;
typedef struct {
    const char *target_name;
    struct { int min; int cur; } version;
    bool system_emulation;
    union { struct { int smp_vcpus; int max_vcpus; } system; };
} qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index,
                                              int64_t num, uint64_t a1, uint64_t a2,
                                              uint64_t a3, uint64_t a4, uint64_t a5,
                                              uint64_t a6, uint64_t a7, uint64_t a8);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
void qemu_plugin_outs(const char *string);
#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))
QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;
/* ---- end of the API ---- */

#include "marker_syscalls.h"

#define MAX_VCPUS 64
#define MAX_SECTIONS 64

/* Each slot is written by its own vCPU thread only; read at exit. */
static uint64_t executed[MAX_VCPUS];
static uint64_t section_start[MAX_VCPUS];
static uint64_t section_total[MAX_SECTIONS];
static uint64_t section_calls[MAX_SECTIONS];

static void on_tb_exec(unsigned int vcpu, void *insns)
{
    if (vcpu < MAX_VCPUS)
        executed[vcpu] += (uint64_t)(uintptr_t)insns;
}

static void on_tb_trans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_tb_exec, QEMU_PLUGIN_CB_NO_REGS,
                                         (void *)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
                       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                       uint64_t a7, uint64_t a8)
{
    (void)id; (void)a2; (void)a3; (void)a4; (void)a5; (void)a6; (void)a7; (void)a8;
    if (vcpu >= MAX_VCPUS || a1 >= MAX_SECTIONS)
        return;
    if (num == MARKER_SECTION_BEGIN) {
        section_start[vcpu] = executed[vcpu];
    } else if (num == MARKER_SECTION_END) {
        section_total[a1] += executed[vcpu] - section_start[vcpu];
        section_calls[a1] += 1;
    }
}

static void on_exit(qemu_plugin_id_t id, void *p)
{
    (void)id; (void)p;
    char line[128];
    for (int v = 0; v < MAX_VCPUS; ++v)
        if (executed[v]) {
            snprintf(line, sizeof line, "vcpu %d %" PRIu64 "\n", v, executed[v]);
            qemu_plugin_outs(line);
        }
    for (int s = 0; s < MAX_SECTIONS; ++s)
        if (section_calls[s]) {
            snprintf(line, sizeof line, "section %d %" PRIu64 " %" PRIu64 "\n", s,
                     section_total[s], section_calls[s]);
            qemu_plugin_outs(line);
        }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                           int argc, char **argv)
{
    (void)info; (void)argc; (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_tb_trans);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, on_exit, NULL);
    return 0;
}
