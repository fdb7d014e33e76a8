// The operator test mode's services: the frame hook and the test switch
// work as the test-mode loop and the vblank routine expect, and the boot
// ROM's entry runs the RAM region test. The system layer calls its share of
// them, of the bookkeeping counters and of the backup clear through its
// record, which this module fills at start-up.
#include "game/testmode/testmode_services.h"

#include "game/system/system_services.h"
#include "game/testmode/pages/ram_rom_test.h"
#include "game/testmode/testmode_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/routine.h"

namespace {

// The region record the boot ROM's entry hands on.
constexpr uint32_t k_region_record_bytes = 20;

}  // namespace

// The guest branches through CTR, which ignores the address's low two bits.
int frame_hook_run() {
  uint32_t hook = kt_r32(k_frame_hook_word);
  if (hook == 0) return 0;
  kt_ctx.ctr = hook;
  kt_call(hook & ~3u);
  return 1;
}

void frame_hook_clear() { kt_w32(k_frame_hook_word, 0); }

// With no hook, condition field 0 holds the word's comparison with 0
// ("equal"); otherwise what the hooked routine left there.
void frame_hook_run_abi() {
  if (!frame_hook_run()) kt_set_cr0(0);
}

// The boot ROM's memory test runs the region test on the record at r3. The
// record is guest data: one that does not lie in RAM is not run.
void ram_test_region_rom_abi() {
  uint32_t record = kt_ctx.r[3];
  if (record >= k_ram_size || k_ram_size - record < k_region_record_bytes) {
    kt_log_write("[boot] memory test record %08X does not lie in guest RAM: not run\n", record);
    return;
  }
  // This entry leaves no result registers.
  static_cast<void>(ram_test_region(record));
}

void test_switch_poll() {
  if (kt_r32(k_switch_pressed) & k_sw_test) kt_w8(k_test_request, 1);
}

void port_mp_poll() {}

// ---- the system layer's record --------------------------------------------------------

namespace {

constexpr system_testmode_calls k_system_calls = {
    .port_mp_poll = port_mp_poll,
    .bookkeep_field = bookkeep_field,
    .bookkeep_call_1107 = bookkeep_call_1107,
    .bookkeep_call_1109 = bookkeep_call_1109,
    .bookkeep_rival_call = bookkeep_rival_call,
    .test_switch_poll = test_switch_poll,
    .backup_clear_all = backup_clear_all,
};

__attribute__((constructor)) void system_calls_reg() { system_set_testmode(&k_system_calls); }

}  // namespace

TESTMODE_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
