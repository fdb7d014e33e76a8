// The contract every routine of the 68000 driver program keeps: how it
// charges its cycles, performs the instructions whose time varies, calls
// and returns, and reaches the SSP chips' registers.
//
// A routine performs an instruction's effects (or a straight run's), then
// charges their cost, so a slice end inside a charge sees them made. A
// charge that leaves cycles at or above the slice limit, or finds event
// pending set, calls snd2_event, which ends the slice or takes interrupts
// and returns into the routine with its registers intact.
#pragma once
#include <bit>
#include <cstdint>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/cpu/cycles.h"
#include "sound/driver/cpu/bus.h"

// Set once from "KT_SND_CYTR": a "[cy]" line for every halfword charged
// from the table while the trace window is open.
extern int snd_cyr_tr;
// Whether the board's position lies inside the "KT_SND_TW" window; latches
// "KT_SND_CYTR" into snd_cyr_tr.
int snd_trace_on();

// ---- charging ----

// Charges n cycles.
inline void snd_cy(snd_cpu* cpu, int32_t n) {
  cpu->cycles += n;
  if (cpu->event_pending || cpu->cycles >= cpu->slice_limit) snd2_event(cpu);
}

// The table's count below the halfword at pc; the total outside the table
// (below it too, where the index wraps), so a run outside costs nothing.
inline int32_t snd_cyc_below(uint32_t pc) {
  const uint32_t i = (pc - snd_cyc_base) / 2;
  return snd_cyc_cum[i < k_cyc_entries ? i : k_cyc_entries - 1];
}
// The table cost of the halfwords [pc1, pc2).
inline int32_t snd_cyc_cost(uint32_t pc1, uint32_t pc2) {
  return pc2 > pc1 ? snd_cyc_below(pc2) - snd_cyc_below(pc1) : 0;
}

// The run [pc1, pc2) halfword by halfword: the slow path of snd_cyr.
void snd_cyr_walk(snd_cpu* cpu, uint32_t pc1, uint32_t pc2);

// Charges the instructions [pc1, pc2) from the table; nothing when pc2 is
// not above pc1. The slice ends after the instruction whose cost reaches
// the limit, and the rest of the run counts into the next slice.
inline void snd_cyr(snd_cpu* cpu, uint32_t pc1, uint32_t pc2) {
  if (pc2 <= pc1) return;
  const int32_t cost = snd_cyc_below(pc2) - snd_cyc_below(pc1);
  if (!(cpu->event_pending | snd_cyr_tr) && cpu->cycles + cost < cpu->slice_limit) {
    cpu->cycles += cost;
    return;
  }
  snd_cyr_walk(cpu, pc1, pc2);
}

// ---- the instructions of varying time ----

// A conditional branch: 10 taken; not taken 8 with a byte displacement and
// 12 with a word one. Returns taken.
inline bool snd_bcc(snd_cpu* cpu, bool taken, bool word_form) {
  snd_cy(cpu, taken ? 10 : word_form ? 12 : 8);
  return taken;
}

// dbra on d[r]: at a low word of 0 charges 14, leaves it 0xFFFF and
// returns 0 (the loop ends); else charges 10, counts it down and returns 1.
// The charge comes before the register changes.
inline int snd_dbra(snd_cpu* cpu, int r) {
  const uint32_t d = uint32_t(cpu->d[r]);
  if ((d & 0xFFFF) == 0) {
    snd_cy(cpu, 14);
    cpu->d[r] = int32_t((d & 0xFFFF0000u) | 0xFFFF);
    return 0;
  }
  snd_cy(cpu, 10);
  cpu->d[r] = int32_t((d & 0xFFFF0000u) | ((d - 1) & 0xFFFF));
  return 1;
}

// A shift or rotate at [pc, next): its table cost and 2 a bit shifted.
inline void snd_cy_shift(snd_cpu* cpu, uint32_t pc, uint32_t next, uint32_t count) {
  snd_cy(cpu, snd_cyc_cost(pc, next) + int32_t(2 * count));
}
// movem: its table cost (12 loading, 8 storing) and 8 a long register.
inline void snd_cy_movem(snd_cpu* cpu, uint32_t pc, uint32_t next, uint32_t registers) {
  snd_cy(cpu, snd_cyc_cost(pc, next) + int32_t(8 * registers));
}
// The data-dependent part of a multiply: mulu 2 a one bit of the source
// word; muls 2 a bit that differs from the one below it, over the source
// sign-extended, with a 0 below bit 0.
constexpr int32_t snd_mulu_extra(uint32_t source) { return 2 * std::popcount(source & 0xFFFF); }
constexpr int32_t snd_muls_extra(uint32_t source) {
  const uint32_t s = uint32_t(int32_t(int16_t(uint16_t(source))));
  return 2 * std::popcount(s ^ (s << 1));
}
inline void snd_cy_mulu(snd_cpu* cpu, uint32_t pc, uint32_t next, uint32_t source) {
  snd_cy(cpu, snd_cyc_cost(pc, next) + snd_mulu_extra(source));
}
inline void snd_cy_muls(snd_cpu* cpu, uint32_t pc, uint32_t next, uint32_t source) {
  snd_cy(cpu, snd_cyc_cost(pc, next) + snd_muls_extra(source));
}
// divu.w of d[r] by the divisor, charged from the table (140): the
// quotient in the low word and the remainder in the high one. A zero
// divisor reports trap 5 and a quotient above 0xFFFF leaves d[r] as it
// was.
void snd_divu(snd_cpu* cpu, uint32_t pc, uint32_t next, int r, uint32_t divisor);

// ---- operand sizes ----

// A byte or word result into a data register: the bits above it stay.
inline void snd_set_byte(int32_t& r, uint32_t value) { r = int32_t((uint32_t(r) & 0xFFFFFF00u) | (value & 0xFF)); }
inline void snd_set_word(int32_t& r, uint32_t value) { r = int32_t((uint32_t(r) & 0xFFFF0000u) | (value & 0xFFFF)); }

// ---- the status register, returns ----

// A write of the status register: its system half and the five flags, and
// event pending, so that the write's own charge takes what the new mask
// lets in.
inline void snd_sr_write(snd_cpu* cpu, uint32_t value) {
  cpu->sr = int32_t(value & 0xA700);
  cpu->x = (value >> 4) & 1;
  cpu->n = (value >> 3) & 1;
  cpu->z = (value >> 2) & 1;
  cpu->v = (value >> 1) & 1;
  cpu->c = value & 1;
  cpu->event_pending = 1;
}
// The status word as the program sees it.
inline uint32_t snd_sr_word(const snd_cpu* cpu) {
  return uint32_t(cpu->sr) | uint32_t(cpu->x) << 4 | uint32_t(cpu->n) << 3 | uint32_t(cpu->z) << 2 |
         uint32_t(cpu->v) << 1 | cpu->c;
}

// Pops the long at a7.
inline uint32_t snd_pop32(snd_cpu* cpu) {
  const uint32_t value = snd_bus_rd32(uint32_t(cpu->a[7]));
  cpu->a[7] += 4;
  return value;
}
inline void snd_push32(snd_cpu* cpu, uint32_t value) {
  cpu->a[7] -= 4;
  snd_bus_wr32(uint32_t(cpu->a[7]), value);
}

// rts: pops the return address, charges 16 and returns it as the next pc.
inline uint32_t snd_rts(snd_cpu* cpu) {
  const uint32_t pc = snd_pop32(cpu);
  snd_cy(cpu, 16);
  return pc;
}
// rte: the status word at a7 and the pc after it; charges 20 and always
// looks for an interrupt.
uint32_t snd_rte(snd_cpu* cpu);

// ---- calls ----

// A call into code only the step loop runs, after the caller charged its
// bsr or jsr: an unexpected return prints "[snd] %06X: unexpected return"
// with call_pc; the program goes on at return_pc either way.
void snd_bsr_call(snd_cpu* cpu, uint32_t call_pc, uint32_t return_pc, uint32_t target);

// A body called natively (after the caller's bsr charge) neither pushes nor
// pops a return address: it returns 0 at its rts, a pc where it jumps
// elsewhere, or k_pc_untranslated. Its handler entry serves the calls that
// come through the step loop, where the caller pushed the return address:
// the body, then the pop.
template <uint32_t (*Body)(snd_cpu*)>
uint32_t snd_popping_entry(snd_cpu* cpu) {
  const uint32_t next = Body(cpu);
  return next ? next : snd_pop32(cpu);
}

// ---- the chips' registers ----

// The chip whose register window holds the address: 0 (0x100000-0x100FFF),
// 1 (0x300000-0x300FFF) or -1.
constexpr int snd_chip_of(uint32_t address) {
  const uint32_t window = address & 0xFFF000;
  return window == 0x100000 ? 0 : window == 0x300000 ? 1 : -1;
}

// A slot-register write: the chip from the address's window, the slot from
// its bits 5-9, code 0x200 + offset for a word or 0x100 + offset for a
// byte. dev_put32 writes a long as two words, the high one at code.
// Addresses outside the windows are dropped.
void dev_put(uint32_t address, uint32_t code, uint32_t value);
void dev_put32(uint32_t address, uint32_t code, uint32_t value);
// Selects the slot the monitor register reports (byte / 8) on the chip of
// the window base; a byte that is not a multiple of 8 prints once for the
// whole program.
void dev_monitor_select(uint32_t base, uint32_t byte);
// A word into a chip's DSP areas (program, addresses, coefficients, ring),
// else an ordinary register; outside the windows it prints and is dropped.
void dev_dsp_put(uint32_t address, uint32_t value);

// The general path for an address a routine computes: a chip register
// (word at address & 0xFFE; a byte write to an even address the high byte,
// to an odd one the low byte; a long two words, high first), or the bus
// outside the windows.
void dev_wr8(uint32_t address, uint32_t value);
void dev_wr16(uint32_t address, uint32_t value);
void dev_wr32(uint32_t address, uint32_t value);
uint32_t dev_rd8(uint32_t address);
uint32_t dev_rd16(uint32_t address);

// Tests only: the monitor message may print again.
void snd_charge_reset();
