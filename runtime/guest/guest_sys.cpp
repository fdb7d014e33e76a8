// The runtime's guest system routines.
#include "runtime/guest/guest_sys.h"

#include <cstdlib>

#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint32_t k_crom_charge = 400;

}  // namespace

int32_t crom_set_bank(uint32_t bank, uint32_t* old_bank, uint32_t* word) {
  if (old_bank) *old_bank = kt_r8(k_crom_bank);
  uint32_t number = bank & 7;
  uint32_t selected = number;
  if (bus_read32(k_rom_identity) == kt_r32(k_identity_copy)) {
    // This board wires the bank lines rotated by one.
    selected = ((number << 1) | (number >> 2)) & 7;
  } else if (number & 4) {
    return -1;
  }
  kt_w8(k_crom_bank, uint8_t(number));
  kt_w8(k_sysctl_bank, uint8_t(~selected));
  kt_cyc += k_crom_charge;
  if (word) *word = 0;
  return 0;
}

void crom_set_bank_abi() {
  uint32_t bank = kt_ctx.r[3];
  uint32_t old = 0, word = 0;
  if (crom_set_bank(bank, &old, &word) == 0) {
    kt_ctx.r[4] = 0;
    kt_ctx.xer |= k_xer_ca;
    kt_set_cr0(0);
  } else {
    kt_ctx.r[4] = bank;
    kt_set_cr0(1);
  }
}

void wait_vblank() {
  uint8_t seen = kt_r8(k_vblank_counter);
  uint8_t now;
  while ((now = kt_r8(k_vblank_counter)) == seen) kt_idle_to_tick(3);
  kt_w8(k_vblank_counter, 0);
  kt_w32(k_tilegen_reg3, 0x03000000);
  kt_ctx.r[3] = 3;
  kt_ctx.r[4] = k_tilegen_reg3;
  // The guest compares the counter's new value with the old one.
  kt_set_cr0(int32_t(now) - int32_t(seen));
}

namespace {
void (*g_hang_stop)();
}  // namespace

void hang_set_for_test(void (*stop)()) { g_hang_stop = stop; }

void hang() {
  if (g_hang_stop) {
    g_hang_stop();
    kt_log_write("[guest] the test's stop for hang returned\n");
    std::abort();
  }
  for (;;) kt_idle(1);
}

RUNTIME_SYSTEM_ROUTINES(KT_ROUTINE_FORMS)
