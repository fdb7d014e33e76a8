// The slow half of the routines' contract: the halfword walk of a charge
// with its trace, the instructions whose effects need more than a line,
// the calls through the step loop, and the chips' register paths.
#include "sound/driver/cpu/charge.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"

// Holds the paths too long for the header: charging a run that may reach the slice limit, divide
// and return from exception, and access to the chips' registers. The first snd_trace_on latches
// the trace switches, and a set snd_cyr_tr then sends every charge of a run through snd_cyr_walk,
// since the fast path tests it. The dev_ functions pick the chip from the address; outside the
// windows the slot, monitor and DSP writes are dropped, while the general reads and writes go on
// to the bus.
int snd_cyr_tr;

namespace {

// The trace window, field:sample to field:sample inclusive; read once.
struct trace_window {
  // Set at the first look whatever the switches hold, whereas open needs a window text that parsed
  // in full.
  bool read;
  bool open;
  uint64_t from_field, to_field;
  uint32_t from_sample, to_sample;
};
trace_window g_window;

void trace_latch() {
  if (g_window.read) return;
  g_window.read = true;
  snd_cyr_tr = kt_switch_set(kt_sw::KT_SND_CYTR) ? 1 : 0;
  const char* text = kt_switch_value(kt_sw::KT_SND_TW);
  unsigned long f0 = 0, f1 = 0;
  unsigned s0 = 0, s1 = 0;
  // All four numbers are needed; a shorter or malformed text leaves the window closed, and it is
  // not parsed again.
  if (text && std::sscanf(text, "%lu:%u-%lu:%u", &f0, &s0, &f1, &s1) == 4) {
    g_window = {true, true, f0, f1, s0, s1};
  }
}

bool monitor_said;

}  // namespace

int snd_trace_on() {
  trace_latch();
  if (!g_window.open) return 0;
  uint64_t field = 0;
  uint32_t sample = 0;
  snd_bus_where(&field, &sample);
  // Samples count only in the boundary fields: with 3:100-5:20, field 3 is inside from sample 100,
  // field 4 at any sample, and field 5 up to sample 20.
  const bool after_start =
      field > g_window.from_field || (field == g_window.from_field && sample >= g_window.from_sample);
  const bool before_end = field < g_window.to_field || (field == g_window.to_field && sample <= g_window.to_sample);
  return after_start && before_end;
}

void snd_cyr_walk(snd_cpu* cpu, uint32_t pc1, uint32_t pc2) {
  for (uint32_t p = pc1 & ~1u; p < pc2; p += 2) {
    const int32_t cost = snd_cyc_below(p + 2) - snd_cyc_below(p);
    if (snd_cyr_tr && snd_trace_on()) {
      kt_log_write("[cy] %06X %u cyc %d slice %lu\n", p, unsigned(cost), cpu->cycles,
                   static_cast<unsigned long>(snd_slice_no));
    }
    // Extension words cost 0 in the table snd_cyc_make builds; skipping them keeps the event test
    // off the middle of an instruction.
    if (cost == 0) continue;
    cpu->cycles += cost;
    // With 90 cycles on the count, a limit of 100 and costs of 8, 4 and 4, the event comes at 102,
    // after the second; the third is charged once snd2_event returns.
    if (cpu->event_pending || cpu->cycles >= cpu->slice_limit) snd2_event(cpu);
  }
}

void snd_divu(snd_cpu* cpu, uint32_t pc, uint32_t next, int r, uint32_t divisor) {
  const uint32_t d = uint32_t(cpu->d[r]);
  const uint32_t by = divisor & 0xFFFF;
  if (by == 0) {
    snd_trap(cpu, 5);
  } else if (d / by <= 0xFFFF) {
    // 100007 divided by 10 leaves 0x00072710: remainder 7 above quotient 10000. No flags are set
    // here.
    cpu->d[r] = int32_t((d % by) << 16 | d / by);
  }
  snd_cy(cpu, snd_cyc_cost(pc, next));
}

uint32_t snd_rte(snd_cpu* cpu) {
  const uint32_t a7 = uint32_t(cpu->a[7]);
  const uint32_t status = snd_bus_rd16(a7);
  const uint32_t pc = snd_bus_rd32(a7 + 2);
  // Both reads use the old a7; it moves past the 6-byte frame before snd2_event, which may take an
  // interrupt that needs the stack.
  cpu->a[7] += 6;
  snd_sr_write(cpu, status);
  // Added directly instead of through snd_cy, so that snd2_event runs exactly once and whatever
  // the limit says.
  cpu->cycles += 20;
  snd2_event(cpu);
  return pc;
}

void snd_bsr_call(snd_cpu* cpu, uint32_t call_pc, uint32_t return_pc, uint32_t target) {
  if (snd_bsr(cpu, return_pc, target) != return_pc) kt_log_write("[snd] %06X: unexpected return\n", call_pc);
}

// ---- the chips' registers ----

void dev_put(uint32_t address, uint32_t code, uint32_t value) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return;
  // A slot spans 0x20 bytes, so 0x300060 means slot 3 of chip 1.
  snd_voice_put(chip, int((address >> 5) & 31), code, value);
}

void dev_put32(uint32_t address, uint32_t code, uint32_t value) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return;
  const int slot = int((address >> 5) & 31);
  snd_voice_put(chip, slot, code, value >> 16);
  snd_voice_put(chip, slot, code + 2, value & 0xFFFF);
}

void dev_monitor_select(uint32_t base, uint32_t byte) {
  const int chip = snd_chip_of(base);
  if (chip < 0) return;
  byte &= 0xFF;
  // The message does not stop the selection: byte 0x2B is reported once and still selects slot 5.
  if ((byte & 7) && !monitor_said) {
    monitor_said = true;
    kt_log_write("[snd] monitor select byte %02X is not slot * 8\n", byte);
  }
  snd_monitor_select(chip, int(byte / 8));
}

void dev_dsp_put(uint32_t address, uint32_t value) {
  const int chip = snd_chip_of(address);
  if (chip < 0) {
    kt_log_write("[snd] DSP write at %06X: not a chip window\n", address & 0xFFFFFF);
    return;
  }
  // Drops the window and the odd bit. The areas are indexed by word, hence the halving: 0x100704
  // is coefficient 2 and 0x100786 is address entry 3.
  const uint32_t r = address & 0xFFE;
  value &= 0xFFFF;
  if (r >= 0x800 && r <= 0xBFE) {
    snd_dsp_mpro(chip, int((r - 0x800) / 2), value);
  } else if (r >= 0x780) {
    snd_dsp_madrs(chip, int((r - 0x780) / 2), value);
  } else if (r >= 0x700) {
    snd_dsp_coef(chip, int((r - 0x700) / 2), value);
  } else if (r >= 0x600) {
    snd_dsp_ring(chip, int((r - 0x600) / 2), value);
  } else {
    snd_reg_write(chip, r, value, 0xFFFF);
  }
}

void dev_wr8(uint32_t address, uint32_t value) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return snd_bus_wr8(address, value);
  value &= 0xFF;
  // The last argument names the half being written, and the byte must sit in that half: 0x12 at an
  // even address goes out as 0x1200 with 0xFF00.
  if (address & 1) {
    snd_reg_write(chip, address & 0xFFE, value, 0x00FF);
  } else {
    snd_reg_write(chip, address & 0xFFE, value << 8, 0xFF00);
  }
}

void dev_wr16(uint32_t address, uint32_t value) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return snd_bus_wr16(address, value);
  snd_reg_write(chip, address & 0xFFE, value & 0xFFFF, 0xFFFF);
}

void dev_wr32(uint32_t address, uint32_t value) {
  // Each half is routed by its own address, so a long at 0x100FFE puts its high word in the chip
  // and its low word on the bus.
  dev_wr16(address, value >> 16);
  dev_wr16(address + 2, value & 0xFFFF);
}

uint32_t dev_rd8(uint32_t address) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return snd_bus_rd8(address);
  const uint32_t word = snd_reg_read(chip, address & 0xFFE);
  return (address & 1) ? word & 0xFF : (word >> 8) & 0xFF;
}

uint32_t dev_rd16(uint32_t address) {
  const int chip = snd_chip_of(address);
  if (chip < 0) return snd_bus_rd16(address);
  return snd_reg_read(chip, address & 0xFFE) & 0xFFFF;
}

void snd_charge_reset() {
  // Clearing g_window also clears its read mark, so the next snd_trace_on takes the switches
  // afresh.
  monitor_said = false;
  g_window = {};
  snd_cyr_tr = 0;
}
