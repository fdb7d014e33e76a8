// The operator test mode's routines in their least forms: the frame hook
// and the test switch work as the test-mode loop and the vblank routine
// expect; the memory test, the bookkeeping and the backup clear do nothing
// yet.
#include "game/testmode/testmode_services.h"

#include "runtime/func_table.h"
#include "runtime/guest_mem.h"
#include "runtime/routine.h"

namespace {

constexpr uint32_t k_frame_hook_word = 0x106A14;
constexpr uint32_t k_switch_edges = 0x100094;        // switches that went down this field
constexpr uint32_t k_test_switch_bits = 0x80000004;
constexpr uint32_t k_test_request = 0x104007;

// Start-up steps whose effects nothing relies on yet: each returns to its
// caller.
#define TESTMODE_EMPTY_STEPS(X)         \
  X(settings_draw_summary, 0x51618)     \
  X(bookkeep_init_masks, 0x5299C)

TESTMODE_EMPTY_STEPS(KT_EMPTY_VERIFIED)

}  // namespace

// No memory is tested yet: every region passes.
int32_t ram_test_region(uint8_t*) { return 1; }

// The guest branches through CTR, which ignores the address's low two bits.
int frame_hook_run() {
  uint32_t hook = kt_r32(k_frame_hook_word);
  if (hook == 0) return 0;
  kt_ctx.ctr = hook;
  kt_call(hook & ~3u);
  return 1;
}

// With no hook, condition field 0 holds the word's comparison with 0
// ("equal"); otherwise what the hooked routine left there.
void frame_hook_run_abi() {
  if (!frame_hook_run()) kt_set_cr0(0);
}
KT_REGISTER(frame_hook_run, 0x502CC, kt_kind::verified)

void test_switch_poll() {
  if (kt_r32(k_switch_edges) & k_test_switch_bits) kt_w8(k_test_request, 1);
}

void bookkeep_field() {}
void backup_clear_all() {}
void port_mp_poll() {}
void bookkeep_call_1107() {}
void bookkeep_call_1109() {}
void bookkeep_rival_call() {}
