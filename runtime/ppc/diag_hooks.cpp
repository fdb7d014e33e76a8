/*
 * Holds the diagnostic flags, zero at start, and keeps kt_diag on a usable record, so callers need
 * no null test.
 */
#include "runtime/ppc/diag_hooks.h"

int32_t kt_diag_steps;
int32_t kt_diag_call;
int32_t kt_diag_probe;
int32_t kt_io_mode;
int32_t kt_dcall_poison;

namespace {

// Filled in the struct's field order; io_read hands its value back, leaving the access unchanged.
const kt_diag_hooks k_idle = {
    [](uint32_t, int) {},
    [](uint32_t) {},
    [](kt_decomp_entry*) { return 0; },
    [](kt_decomp_entry*) {},
    [](kt_decomp_entry*, uint32_t) {},
    [] { return 0; },
    [](int, uint32_t, uint32_t value) { return value; },
    [](int, uint32_t, uint32_t) {},
    [](uint32_t) {},
    [](uint32_t) {},
    [] {},
};

}  // namespace

const kt_diag_hooks* kt_diag = &k_idle;

void kt_diag_hooks_install(const kt_diag_hooks* hooks) { kt_diag = hooks ? hooks : &k_idle; }
