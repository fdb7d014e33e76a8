// Guest CPU context and guest time: the register context, the instruction
// and microsecond counters, the computed time base and the processor's
// save-state block.
#include "runtime/ppc/ppc.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/tick.h"

kt_ctx_t kt_ctx;
uint8_t* kt_ram_base;

uint32_t kt_cyc;
uint32_t kt_cyc_per_us = k_insns_per_us;
uint64_t kt_work;
uint32_t kt_loop_n;
uint32_t kt_cyc_fold_at;

namespace {

// The time base reads as value + (kt_work - origin) * 16; it is never stored
// per tick.
uint64_t g_tb_origin;
uint64_t g_tb_value;

constexpr int k_unimpl_remember = 64;
uint32_t g_unimpl_seen[k_unimpl_remember];
int g_unimpl_count;

uint64_t timebase_now() { return g_tb_value + (kt_work - g_tb_origin) * k_tb_per_us; }

}  // namespace

void ppc_reset() {
  std::memset(&kt_ctx, 0, sizeof kt_ctx);
  kt_ctx.msr = k_msr_reset;
  // DEC is 0 as of now: the time it had run down since its last value goes.
  irq_dec_write(0);
}

void kt_cyc_rate_init() {
  const char* mips = kt_switch_value(kt_sw::KT_MIPS);
  long rate = mips ? std::strtol(mips, nullptr, 0) : 0;
  kt_cyc_per_us = rate > 0 && rate <= 0x7FFFFFFF ? static_cast<uint32_t>(rate) : k_insns_per_us;
  kt_cyc_fold_at = kt_cyc_per_us;
}

void kt_loop_tick() {
  if (kt_cyc == 0) {
    kt_work += 64;
  } else {
    kt_cyc_settle();
  }
  irq_tick();
}

void kt_loop_passes(uint32_t per_pass, uint64_t count) {
  while (count > 0) {
    uint64_t to_tick = k_loop_tick_every - kt_loop_n % k_loop_tick_every;
    uint64_t bulk = count < to_tick ? count : to_tick - 1;
    if (uint64_t{kt_cyc} + bulk * per_pass > 0xFFFFFFFFull) bulk = 0;
    kt_cyc += uint32_t(bulk * per_pass);
    kt_loop_n += uint32_t(bulk);
    count -= bulk;
    if (count == 0) break;
    // The pass that reaches the tick (or one that would overflow the count).
    kt_cyc += per_pass;
    kt_loop_edge();
    count--;
  }
}

uint32_t kt_timebase(int spr) {
  uint64_t tb = timebase_now();
  return spr == k_spr_tbu_read ? static_cast<uint32_t>(tb >> 32) : static_cast<uint32_t>(tb);
}

uint64_t kt_timebase_set(int spr, uint32_t value) {
  uint64_t old = timebase_now();
  uint64_t tb = spr == k_spr_tbu_write ? (old & 0xFFFFFFFFull) | (uint64_t{value} << 32)
                                       : (old & 0xFFFFFFFF00000000ull) | value;
  g_tb_value = tb;
  g_tb_origin = kt_work;
  return old;
}

void kt_unimplemented(uint32_t pc, uint32_t word, const char* name) {
  for (int i = 0; i < g_unimpl_count; i++) {
    if (g_unimpl_seen[i] == pc) return;
  }
  if (g_unimpl_count < k_unimpl_remember) g_unimpl_seen[g_unimpl_count++] = pc;
  kt_log_write("[kaltorrecomp] unimplemented %s at %08X (%08X)\n", name ? name : "?", pc, word);
}

void ppc_state(kt_state_stream* s) {
  // kt_ctx goes whole, with DEC as the guest reads it; a load replaces a
  // value that has nothing left to fold.
  irq_dec_fold();
  kt_state_io(s, &kt_ctx, sizeof kt_ctx);
  kt_state_io(s, &kt_work, sizeof kt_work);
  kt_state_io(s, &g_tb_origin, sizeof g_tb_origin);
  kt_state_io(s, &g_tb_value, sizeof g_tb_value);
}

void kt_time_reset() {
  kt_cyc = 0;
  kt_work = 0;
  kt_loop_n = 0;
  kt_cyc_fold_at = 0;
  kt_cyc_per_us = k_insns_per_us;
  g_tb_origin = 0;
  g_tb_value = 0;
  g_unimpl_count = 0;
  irq_time_reset();
}
