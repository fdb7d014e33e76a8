// The system-layer routines the interrupt services and the field cycle call:
// the interrupt latency stamps, the lamps and the switch reads at their
// guest addresses. Each follows its routine's guest behaviour for the effects
// the services and the field cycle rely on.
#include "game/system/system_services.h"

#include "game/system/system_map.h"
#include "runtime/core/routine.h"
#include "runtime/devices/guest_mem.h"

namespace {

// ---- interrupt latency ------------------------------------------------------------

uint32_t stamp(uint32_t word) {
  uint32_t now = kt_timebase(k_spr_tbl_read);
  kt_w32(word, now);
  return now;
}

uint32_t latency_end(uint32_t stamp_word, uint32_t latency_word) {
  uint32_t then = kt_r32(stamp_word);
  kt_w32(stamp_word, 0);
  uint32_t latency = then != 0 ? kt_timebase(k_spr_tbl_read) - then : 0;
  kt_w32(latency_word, latency);
  return latency;
}

// ---- I/O board ------------------------------------------------------------------------

// Four words at base: current, pressed, released, toggle (1 = closed).
uint32_t switch_read(uint32_t base) {
  kt_w8(k_io_control, 0);
  uint32_t bank0 = kt_r8(k_io_switches);
  kt_w8(k_io_control, 1);
  uint32_t bank1 = kt_r8(k_io_switches);
  uint32_t in08 = kt_r8(k_io_view_shifter);
  uint32_t in0c = kt_r8(k_io_drive_status);
  uint32_t open = bank1 << 24 | in0c << 16 | in08 << 8 | bank0;  // 0 = closed

  uint32_t old = kt_r32(base);
  uint32_t pressed = ~(old | open);
  kt_w32(base, ~open);
  kt_w32(base + 4, pressed);
  kt_w32(base + 8, open & old);
  kt_w32(base + 12, kt_r32(base + 12) ^ pressed);
  return ~open;
}

}  // namespace

uint32_t irq08_stamp() { return stamp(k_irq08_stamp); }
uint32_t irq04_stamp() { return stamp(k_irq04_stamp); }
uint32_t irq08_latency_end() { return latency_end(k_irq08_stamp, k_irq08_latency); }
uint32_t irq04_latency_end() { return latency_end(k_irq04_stamp, k_irq04_latency); }

void lamps_update() { kt_w8(k_io_lamps, kt_r8(k_lamp_shadow)); }

void switches_read_main() { switch_read(k_switch_record_main); }
uint32_t switches_read_vbl() { return switch_read(k_switch_record); }
void switches_read_vbl_abi() { kt_ctx.r[7] = switches_read_vbl(); }

SYSTEM_SERVICE_ROUTINES(KT_ROUTINE_FORMS)
