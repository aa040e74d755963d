/* Counts the guest instructions that qemu-user executes, and prints the
 * running count whenever the guest makes the marker call
 * prctl(0x4E425830, tag): "insns <tag> <count>" on stderr. With the
 * argument profile=on it also prints, at exit, the instructions executed
 * per translated block start address ("block <address> <count>"), for
 * finding where they go (addr2line on the guest binary).
 *
 * qemu's plugin header is not packaged, so the few functions used here are
 * declared by hand after qemu's plugin C API (version 1, qemu 7.2). */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                             uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8);
typedef void (*udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, udata_cb_t cb, void *userdata);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);

#define EXPORT __attribute__((visibility("default")))

EXPORT int qemu_plugin_version = 1;

#define MARKER 0x4E425830u /* "NBX0" */

/* One thread is measured; a block's instructions are added as it starts. */
static uint64_t insns;

/* Profile: one record per translation, its executions counted inline.
 * Records live in arrays that are never moved (the counters point into
 * them); a full array is kept in the list and a new one started. */
struct block {
    uint64_t vaddr, insns, runs;
};
#define BLOCKS_PER_ARRAY 65536
static int profile;
static struct block **arrays;
static size_t narrays, nlast = BLOCKS_PER_ARRAY;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insns, n);
    if (!profile) return;
    if (nlast == BLOCKS_PER_ARRAY) {
        arrays = realloc(arrays, (narrays + 1) * sizeof *arrays);
        if (arrays == NULL || (arrays[narrays] = calloc(BLOCKS_PER_ARRAY, sizeof **arrays)) == NULL) abort();
        ++narrays;
        nlast = 0;
    }
    struct block *b = &arrays[narrays - 1][nlast++];
    b->vaddr = qemu_plugin_tb_vaddr(tb);
    b->insns = n;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                       uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
    (void)id; (void)vcpu; (void)num; (void)a3; (void)a4; (void)a5; (void)a6; (void)a7; (void)a8;
    if ((uint32_t)a1 == MARKER) {
        fprintf(stderr, "insns %llu %llu\n", (unsigned long long)a2, (unsigned long long)insns);
        fflush(stderr);
    }
}

static void at_exit(qemu_plugin_id_t id, void *userdata) {
    (void)id; (void)userdata;
    fprintf(stderr, "insns total %llu\n", (unsigned long long)insns);
    for (size_t i = 0; i < narrays; ++i) {
        const size_t n = i + 1 == narrays ? nlast : BLOCKS_PER_ARRAY;
        for (size_t k = 0; k < n; ++k) {
            const struct block *b = &arrays[i][k];
            if (b->runs != 0) {
                fprintf(stderr, "block %llx %llu\n", (unsigned long long)b->vaddr,
                        (unsigned long long)(b->runs * b->insns));
            }
        }
    }
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info, int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "profile=on") == 0) profile = 1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
