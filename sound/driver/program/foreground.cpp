// The foreground loop (foreground.h), instruction by instruction.
//
// The loop runs as a machine over copy-0 pcs: each case performs one
// instruction of the pass, sets the record's pc to the next instruction's
// address in the copy that runs, and charges the instruction's cycles, so a
// slice end inside a charge sees the next pc and the instruction's effects
// made. A conditional branch that is a resumable point decides on what the
// instruction before it left: the flags after a test of memory, the
// register itself after a load or compare, so that a loop resumed from a
// checkpoint takes the branch the interrupted pass would have.
#include "sound/driver/program/foreground.h"

#include <algorithm>
#include <bit>

#include "runtime/core/log.h"
#include "sound/driver/program/ram_map.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"

const uint16_t g_resume_pcs[65] = {
    0x1BBC, 0x1BC4, 0x1BCA, 0x1BCE, 0x1BD0, 0x1BD4, 0x1BD8, 0x1BDA, 0x1BDE, 0x1BE2, 0x1BE4, 0x1BEA, 0x1BEE,
    0x1BF0, 0x1BF2, 0x1BF4, 0x1BF8, 0x1BFA, 0x1BFE, 0x1C00, 0x1C02, 0x1C04, 0x1C06, 0x1C08, 0x1C0A, 0x1C0C,
    0x1C0E, 0x1C10, 0x1C16, 0x1C18, 0x1C1C, 0x1C1E, 0x1C22, 0x1C24, 0x1C28, 0x1C2A, 0x1C2C, 0x1C2E, 0x1C30,
    0x1C32, 0x1C34, 0x1C36, 0x1C38, 0x1C3A, 0x1C40, 0x1C44, 0x1C48, 0x1C4C, 0x1C50, 0x1C54, 0x1C58, 0x1C5E,
    0x1C62, 0x1C66, 0x1C6A, 0x1C6E, 0x1C76, 0x1D0A, 0x1D0E, 0x1D12, 0x1D16, 0x1D48, 0x1D78, 0x1D94, 0x1DFE,
};

namespace {

constexpr uint32_t k_fg_fg_end = 0x602282;       // past the last pc the step hands the loop
constexpr uint32_t k_partial_copy = 0x601E18;    // 128 x move.l (a1)+,(a2)+
constexpr uint32_t k_partial_clear = 0x601F20;   // 128 x clr.l (a2)+
constexpr uint32_t k_zero_fill = 0x601DCE;       // 11 x movem.l regs,-(a2)
constexpr uint32_t k_zero_fill_end = 0x601DFA;
constexpr uint32_t k_partial_end = 0x602020;
constexpr uint32_t k_dispatch = 0x6007DE;
constexpr uint32_t k_block_bytes = 512;
constexpr uint32_t k_records_end = 0x1400;       // the low word past record 31
constexpr uint32_t k_silence = 0x80000001;
constexpr uint32_t k_slot_loop_code = 0x204;     // slot words 0x04 and 0x06

// The list as a bit a halfword from its first pc to its last, looked up at
// every slice end's checkpoint test.
constexpr uint32_t k_resume_first = 0x601BBC;
constexpr uint32_t k_resume_halfwords = (0x601DFE - k_resume_first) / 2 + 1;
struct resume_bits {
  uint64_t word[(k_resume_halfwords + 63) / 64];
};
const resume_bits g_resume_bits = [] {
  resume_bits b{};
  for (uint16_t low : g_resume_pcs) {
    const uint32_t i = (0x600000 + uint32_t(low) - k_resume_first) / 2;
    b.word[i / 64] |= uint64_t(1) << (i % 64);
  }
  return b;
}();

bool in_resume_list(uint32_t pc) {
  const uint32_t offset = pc - k_resume_first;
  if (offset >= 2 * k_resume_halfwords || (offset & 1)) return false;
  const uint32_t i = offset / 2;
  return (g_resume_bits.word[i / 64] >> (i % 64)) & 1;
}

bool copy0_resumable(uint32_t pc) {
  if (pc >= k_fg_block_copy && pc <= k_fg_block_copy_last) return (pc - k_fg_block_copy) % 4 == 0;
  return in_resume_list(pc);
}

// The registers the block copy moves, in movem order: d0-d7, a0 (only in
// the 11-long steps), a3, a4.
int32_t* copy_register(snd_cpu* cpu, uint32_t i, uint32_t n) {
  if (i < 8) return &cpu->d[i];
  const uint32_t past_a0 = i - 8 - (n == 11 ? 1 : 0);  // -1 for a0
  if (past_a0 > 1) return &cpu->a[0];
  return &cpu->a[3 + past_a0];
}

uint32_t ror32(uint32_t v, uint32_t n) { return std::rotr(v, int(n)); }

struct pass {
  snd_cpu* cpu;
  int copy;  // 0: SSP 1's, 1: SSP 2's
  uint32_t p;  // the copy-0 pc of the next instruction

  uint32_t at(uint32_t pc) const {
    if (copy == 0) return pc;
    return pc + (pc < k_fg_shift_at ? k_fg_shift_low : k_fg_shift_high);
  }
  uint32_t window() const { return copy ? k_window_2 : k_window_1; }
  uint32_t a6() const { return uint32_t(cpu->a[6]); }
  uint32_t rec8(uint32_t off) const { return snd_bus_rd8(a6() + off); }
  uint32_t rec32(uint32_t off) const { return snd_bus_rd32(a6() + off); }

  // The instruction done: on to next, its cycles charged.
  void go(uint32_t next, int32_t cost) {
    p = next;
    cpu->pc = at(next);
    snd_cy(cpu, cost);
  }
  // A byte-displacement branch: 10 taken, 8 not.
  void bcc(bool taken, uint32_t target, uint32_t fall) { go(taken ? target : fall, taken ? 10 : 8); }
  // A word-displacement branch: 10 taken, 12 not.
  void bcc_w(bool taken, uint32_t target, uint32_t fall) { go(taken ? target : fall, taken ? 10 : 12); }

  void flags8(uint32_t v) {
    cpu->n = (v >> 7) & 1;
    cpu->z = (v & 0xFF) == 0;
    cpu->v = cpu->c = 0;
  }
  void flags32(uint32_t v) {
    cpu->n = v >> 31;
    cpu->z = v == 0;
    cpu->v = cpu->c = 0;
  }
  void select_next() { dev_monitor_select(window(), rec8(k_stream_monitor)); }
  uint32_t monitor() {
    const uint32_t v = snd_monitor_read8(copy);
    snd_set_byte(cpu->d[0], v);
    flags8(v);
    return v;
  }
  void ror_d1(uint32_t bits, uint32_t next) {
    const uint32_t v = ror32(uint32_t(cpu->d[1]), bits);
    cpu->d[1] = int32_t(v);
    cpu->n = v >> 31;
    cpu->z = v == 0;
    cpu->c = v >> 31;
    cpu->v = 0;
    go(next, int32_t(8 + 2 * bits));
  }
  void add_phase() { snd_set_byte(cpu->d[2], uint32_t(cpu->d[2]) + 16); }
  void trace() {
    if (!snd_trace_on()) return;
    kt_log_write("[h2] slice %lu pass %06X cyc %d a6 %X busy %X b0 %X b1 %X\n", static_cast<unsigned long>(snd_slice_no),
                 at(0x601BF0), cpu->cycles, a6(), snd_bus_rd8(k_ram_busy), rec8(k_stream_flags), rec8(k_stream_phase));
  }

  void dispatch() {
    snd2_fg_clean = 0;
    cpu->pc = k_dispatch;
    snd_cy(cpu, 18);
    const uint32_t back = snd_bsr(cpu, at(k_fg_dispatch_return), k_dispatch);
    if (back != at(k_fg_dispatch_return)) snd2_fault("the queue dispatch did not return to the foreground loop");
    snd2_fg_clean = 1;
    p = k_fg_dispatch_return;
  }

  // Instruction j (0-35) of the block copy: step j / 3, its load, store or
  // address step.
  void block_copy(uint32_t j) {
    const uint32_t n = j / 3 < 8 ? 11 : 10;
    const uint32_t next = j == 35 ? 0x601D0A : k_fg_block_copy + 4 * (j + 1);
    switch (j % 3) {
      case 0: {
        uint32_t from = uint32_t(cpu->a[1]);
        for (uint32_t i = 0; i < n; i++, from += 4) *copy_register(cpu, i, n) = int32_t(snd_bus_rd32(from));
        cpu->a[1] = int32_t(from);
        go(next, int32_t(12 + 8 * n));
        return;
      }
      case 1: {
        const uint32_t to = uint32_t(cpu->a[2]);
        for (uint32_t i = 0; i < n; i++) snd_bus_wr32(to + 4 * i, uint32_t(*copy_register(cpu, i, n)));
        go(next, int32_t(8 + 8 * n));
        return;
      }
      default:
        cpu->a[2] += int32_t(4 * n);
        go(next, 8);
        return;
    }
  }

  // Store i (0-10) of the zero fill: 12 registers eight times, then 11, 11
  // and 10, each below a2.
  void zero_fill(uint32_t i) {
    const uint32_t n = i < 8 ? 12 : i < 10 ? 11 : 10;
    cpu->a[2] -= int32_t(4 * n);
    const uint32_t to = uint32_t(cpu->a[2]);
    for (uint32_t k = 0; k < n; k++) snd_bus_wr32(to + 4 * k, 0);
    go(i == 10 ? k_zero_fill_end : k_zero_fill + 4 * (i + 1), int32_t(8 + 8 * n));
  }

  void partial_copy(uint32_t i) {
    snd_bus_wr32(uint32_t(cpu->a[2]), snd_bus_rd32(uint32_t(cpu->a[1])));
    cpu->a[1] += 4;
    cpu->a[2] += 4;
    go(i == 127 ? 0x601F18 : k_partial_copy + 2 * (i + 1), 20);
  }

  void partial_clear(uint32_t i) {
    snd_bus_wr32(uint32_t(cpu->a[2]), 0);
    cpu->a[2] += 4;
    go(i == 127 ? k_partial_end : k_partial_clear + 2 * (i + 1), 20);
  }

  [[noreturn]] void run();
  void instruction();
  bool idle_visit();
};

// One visit of a record without a stream, 0x601BBC to 0x601BF2, the loop's
// usual round: the same reads, writes and register moves as its cases make
// one by one, charged at once when no slice end can fall inside it. It
// stops where the record asks for more (a queued command, a stream's flag)
// for the cases to go on; false when it did nothing.
bool pass::idle_visit() {
  snd_cpu* const c = cpu;
  const uint32_t d0w = (uint32_t(c->a[6]) + 32) & 0xFFFF;
  const bool wraps = d0w == k_records_end;
  constexpr int32_t k_to_bce = 24 + 16 + 12;          // 0x601BBC-0x601BCA
  constexpr int32_t k_to_be2 = k_to_bce + 10 + 4 + 8 + 8;  // and the branch taken to 0x601BD8
  const int32_t to_bf0 = k_to_be2 + (wraps ? 8 + (copy ? 8 : 12) + 10 : 10 + 4);
  const int32_t visit = to_bf0 + 8 + 10;
  if (c->event_pending || c->cycles + visit >= c->slice_limit) return false;
  select_next();
  snd_bus_wr8(k_ram_busy, 1);
  flags8(snd_bus_rd8(k_ram_queue_count));
  if (!c->z) {
    c->cycles += k_to_bce;
    p = 0x601BCE;
    c->pc = at(p);
    return true;
  }
  c->d[0] = int32_t((uint32_t(c->a[6]) & 0xFFFF0000u) | d0w);
  c->z = wraps;
  c->n = ((d0w - k_records_end) >> 15) & 1;
  if (wraps) {
    c->a[6] = int32_t(copy ? k_bus_ram1_base + k_ram_streams : k_bus_ram2_base + k_ram_streams);
    copy ^= 1;
  } else {
    c->a[6] = c->d[0];
  }
  trace();
  flags8(rec8(k_stream_flags));
  if (c->n) {
    c->cycles += to_bf0 + 8;
    p = 0x601BF2;
    c->pc = at(p);
    return true;
  }
  c->cycles += visit;
  p = 0x601BBC;
  c->pc = at(p);
  return true;
}

void pass::run() {
  for (;;) {
    if (p == 0x601BBC && idle_visit()) continue;
    if (p >= k_fg_block_copy && p <= k_fg_block_copy_last) {
      block_copy((p - k_fg_block_copy) / 4);
    } else if (p >= k_zero_fill && p < k_zero_fill_end) {
      zero_fill((p - k_zero_fill) / 4);
    } else if (p >= k_partial_copy && p < 0x601F18) {
      partial_copy((p - k_partial_copy) / 2);
    } else if (p >= k_partial_clear && p < k_partial_end) {
      partial_clear((p - k_partial_clear) / 2);
    } else {
      instruction();
    }
  }
}

void pass::instruction() {
  snd_cpu* const c = cpu;
  const uint32_t d0w = uint32_t(c->d[0]) & 0xFFFF;
  const uint32_t d2b = uint32_t(c->d[2]) & 0xFF;
  switch (p) {
    // ---- the dispatch path ----
    case 0x601BBC: select_next(); go(0x601BC4, 24); return;
    case 0x601BC4: snd_bus_wr8(k_ram_busy, 1); go(0x601BCA, 16); return;
    case 0x601BCA: flags8(snd_bus_rd8(k_ram_queue_count)); go(0x601BCE, 12); return;
    case 0x601BCE: bcc(c->z, 0x601BD8, 0x601BD0); return;
    case 0x601BD0: dispatch(); return;
    case 0x601BD4: snd_bus_wr8(k_ram_busy, 0); go(0x601BD8, 16); return;
    // ---- the advance ----
    case 0x601BD8: c->d[0] = c->a[6]; go(0x601BDA, 4); return;
    case 0x601BDA: snd_set_word(c->d[0], d0w + 32); go(0x601BDE, 8); return;
    case 0x601BDE: c->z = d0w == k_records_end; c->n = ((d0w - k_records_end) >> 15) & 1; go(0x601BE2, 8); return;
    case 0x601BE2: bcc(d0w != k_records_end, 0x601BEE, 0x601BE4); return;
    case 0x601BE4:
      c->a[6] = int32_t(copy ? k_bus_ram1_base + k_ram_streams : k_bus_ram2_base + k_ram_streams);
      go(0x601BEA, copy ? 8 : 12);
      return;
    case 0x601BEA: copy ^= 1; go(0x601BF0, 10); return;
    case 0x601BEE: c->a[6] = c->d[0]; go(0x601BF0, 4); return;
    // ---- a record examined ----
    case 0x601BF0: trace(); flags8(rec8(k_stream_flags)); go(0x601BF2, 8); return;
    case 0x601BF2: bcc(!c->n, 0x601BBC, 0x601BF4); return;
    case 0x601BF4: {
      const uint32_t phase = rec8(k_stream_phase);
      snd_set_byte(c->d[2], phase);
      flags8(phase);
      go(0x601BF8, 12);
      return;
    }
    case 0x601BF8: bcc(d2b != 0, 0x601C1E, 0x601BFA); return;
    // ---- phase 0: the first half's refill once bit 7 is set ----
    case 0x601BFA: flags8(snd_bus_rd8(k_ram_busy)); go(0x601BFE, 12); return;
    case 0x601BFE: bcc(c->z, 0x601C10, 0x601C00); return;
    case 0x601C00: ror_d1(8, 0x601C02); return;
    case 0x601C02: ror_d1(8, 0x601C04); return;
    case 0x601C04: ror_d1(8, 0x601C06); return;
    case 0x601C06: ror_d1(8, 0x601C08); return;
    case 0x601C08: ror_d1(4, 0x601C0A); return;
    case 0x601C0A: go(0x601C0C, 4); return;
    case 0x601C0C: go(0x601C0E, 4); return;
    case 0x601C0E: go(0x601C10, 4); return;
    case 0x601C10: monitor(); go(0x601C16, 16); return;
    case 0x601C16: bcc(!c->n, 0x601BBC, 0x601C18); return;
    case 0x601C18: c->a[2] = int32_t(rec32(k_stream_ring)); go(0x601C1C, 16); return;
    case 0x601C1C: go(0x601C50, 10); return;
    // ---- phase 0x80: the second half's, once bit 7 is clear ----
    case 0x601C1E:
      c->z = d2b == 0x80;
      c->n = ((d2b - 0x80) >> 7) & 1;
      go(0x601C22, 8);
      return;
    case 0x601C22: bcc(d2b != 0x80, 0x601C4C, 0x601C24); return;
    case 0x601C24: flags8(snd_bus_rd8(k_ram_busy)); go(0x601C28, 12); return;
    case 0x601C28: bcc(c->z, 0x601C3A, 0x601C2A); return;
    case 0x601C2A: ror_d1(8, 0x601C2C); return;
    case 0x601C2C: ror_d1(8, 0x601C2E); return;
    case 0x601C2E: ror_d1(8, 0x601C30); return;
    case 0x601C30: ror_d1(8, 0x601C32); return;
    case 0x601C32: go(0x601C34, 4); return;
    case 0x601C34: go(0x601C36, 4); return;
    case 0x601C36: go(0x601C38, 4); return;
    case 0x601C38: go(0x601C3A, 4); return;
    case 0x601C3A: monitor(); go(0x601C40, 16); return;
    case 0x601C40: bcc_w(c->n, 0x601BBC, 0x601C44); return;
    case 0x601C44: c->z = !((rec8(k_stream_flags) >> 2) & 1); go(0x601C48, 12); return;
    case 0x601C48: bcc_w(!c->z, 0x601D48, 0x601C4C); return;
    // ---- a full block ----
    case 0x601C4C: c->a[2] = int32_t(rec32(k_stream_write)); go(0x601C50, 16); return;
    case 0x601C50: {
      const uint32_t count = rec32(k_stream_remaining);
      c->d[5] = int32_t(count);
      flags32(count);
      go(0x601C54, 16);
      return;
    }
    case 0x601C54: bcc_w(c->d[5] < 0, 0x601D16, 0x601C58); return;
    case 0x601C58: c->d[5] = int32_t(uint32_t(c->d[5]) - k_block_bytes); go(0x601C5E, 16); return;
    case 0x601C5E: snd_bus_wr32(a6() + k_stream_remaining, uint32_t(c->d[5])); go(0x601C62, 16); return;
    case 0x601C62: c->a[1] = int32_t(rec32(k_stream_source)); go(0x601C66, 16); return;
    case 0x601C66: add_phase(); go(0x601C6A, 8); return;
    case 0x601C6A: snd_bus_wr8(a6() + k_stream_phase, d2b); go(0x601C6E, 12); return;
    case 0x601C6E: select_next(); go(0x601C76, 24); return;
    case 0x601C76: snd_bus_wr8(k_ram_busy, 0); go(k_fg_block_copy, 16); return;
    case 0x601D0A: snd_bus_wr32(a6() + k_stream_source, uint32_t(c->a[1])); go(0x601D0E, 16); return;
    case 0x601D0E: snd_bus_wr32(a6() + k_stream_write, uint32_t(c->a[2])); go(0x601D12, 16); return;
    case 0x601D12: go(0x601BD8, 10); return;
    // ---- the count ran out ----
    case 0x601D16: c->z = !(rec8(k_stream_flags) & 1); go(0x601D1A, 12); return;
    case 0x601D1A: bcc_w(c->z, 0x601D94, 0x601D1E); return;
    case 0x601D1E: {
      const uint32_t loop = rec32(k_stream_loop_count);
      c->d[0] = int32_t(loop);
      flags32(loop);
      go(0x601D22, 16);
      return;
    }
    case 0x601D22: bcc(c->d[0] < 0, 0x601D42, 0x601D24); return;
    case 0x601D24: c->d[5] = int32_t(0u - uint32_t(c->d[5])); go(0x601D26, 6); return;
    case 0x601D26: c->d[0] = int32_t(uint32_t(c->d[0]) - uint32_t(c->d[5])); go(0x601D28, 6); return;
    case 0x601D28: snd_bus_wr32(a6() + k_stream_remaining, uint32_t(c->d[0])); go(0x601D2C, 16); return;
    case 0x601D2C: c->d[5] = int32_t(uint32_t(c->d[5]) + rec32(k_stream_loop_start)); go(0x601D30, 18); return;
    case 0x601D30: snd_bus_wr32(a6() + k_stream_source, uint32_t(c->d[5])); go(0x601D34, 16); return;
    case 0x601D34: c->a[1] = c->d[5]; go(0x601D36, 4); return;
    case 0x601D36: add_phase(); go(0x601D3A, 8); return;
    case 0x601D3A: snd_bus_wr8(a6() + k_stream_phase, d2b); go(0x601D3E, 12); return;
    case 0x601D3E: go(0x601C6E, 10); return;
    case 0x601D42: flags8(rec8(k_stream_loop_start)); go(0x601D46, 12); return;
    case 0x601D46: bcc(c->n, 0x601D78, 0x601D48); return;
    // ---- the stop: the slot loops over the ring ----
    case 0x601D48: select_next(); go(0x601D50, 24); return;
    case 0x601D50: snd_bus_wr8(k_ram_busy, 1); go(0x601D56, 16); return;
    case 0x601D56: c->d[1] = c->a[6]; go(0x601D58, 4); return;
    case 0x601D58: snd_set_word(c->d[1], uint32_t(c->d[1]) & 0x03E0); go(0x601D5C, 8); return;
    case 0x601D5C: c->a[5] = int32_t(k_window_1); go(0x601D62, 12); return;
    case 0x601D62: c->a[5] = int32_t(uint32_t(c->a[5]) + uint32_t(c->d[1])); go(0x601D64, 6); return;
    case 0x601D64: snd_set_word(c->d[0], snd_bus_rd16(a6() + k_stream_loop_start + 2)); go(0x601D68, 12); return;
    case 0x601D68: c->d[0] = int32_t(std::rotl(uint32_t(c->d[0]), 16)); go(0x601D6A, 4); return;
    case 0x601D6A: snd_set_word(c->d[0], snd_bus_rd16(a6() + k_stream_loop_count + 2)); go(0x601D6E, 12); return;
    case 0x601D6E: dev_put32(uint32_t(c->a[5]), k_slot_loop_code, uint32_t(c->d[0])); go(0x601D72, 16); return;
    case 0x601D72: snd_bus_wr16(a6(), 0); go(0x601D74, 12); return;
    case 0x601D74: go(0x601BD8, 10); return;
    // ---- the loop lies in the ring: stop at the next half ----
    case 0x601D78: select_next(); go(0x601D80, 24); return;
    case 0x601D80: snd_bus_wr8(k_ram_busy, 1); go(0x601D86, 16); return;
    case 0x601D86: snd_bus_wr8(a6() + k_stream_flags, rec8(k_stream_flags) | 4); go(0x601D8A, 16); return;
    case 0x601D8A: snd_bus_wr8(a6() + k_stream_phase, 0x80); go(0x601D90, 16); return;
    case 0x601D90: go(0x601BD8, 10); return;
    // ---- the last, partial block, then silence ----
    case 0x601D94: select_next(); go(0x601D9C, 24); return;
    case 0x601D9C: snd_bus_wr8(k_ram_busy, 0); go(0x601DA0, 16); return;
    case 0x601DA0: add_phase(); go(0x601DA4, 8); return;
    case 0x601DA4: snd_bus_wr8(a6() + k_stream_phase, d2b); go(0x601DA8, 12); return;
    case 0x601DA8: snd_set_word(c->d[5], uint32_t(c->d[5]) & 0x01FC); go(0x601DAC, 8); return;
    case 0x601DAC: bcc((uint32_t(c->d[5]) & 0xFFFF) != 0, 0x601DFE, 0x601DAE); return;
    case 0x601DAE: c->a[2] += int32_t(k_block_bytes); go(0x601DB2, 8); return;
    case 0x601DB2: snd_bus_wr32(a6() + k_stream_write, uint32_t(c->a[2])); go(0x601DB6, 16); return;
    case 0x601DB6:
      for (int r = 0; r < 8; r++) c->d[r] = 0;
      c->a[0] = c->a[1] = c->a[3] = c->a[4] = 0;
      go(k_zero_fill, 50);
      return;
    case 0x601DFA: go(0x601BD8, 10); return;
    case 0x601DFE: c->a[1] = int32_t(rec32(k_stream_source)); go(0x601E02, 16); return;
    case 0x601E02: snd_bus_wr32(a6() + k_stream_remaining, k_silence); go(0x601E0A, 24); return;
    case 0x601E0A: snd_set_word(c->d[0], k_block_bytes); go(0x601E0E, 8); return;
    case 0x601E0E: snd_set_word(c->d[0], d0w - uint32_t(c->d[5])); go(0x601E10, 4); return;
    case 0x601E10: snd_set_word(c->d[0], d0w >> 1); go(0x601E12, 8); return;
    case 0x601E12: c->a[0] = int32_t(at(k_partial_copy) + d0w); go(0x601E16, 12); return;
    case 0x601E16: go(k_partial_copy + d0w, 8); return;
    case 0x601F18: snd_set_word(c->d[5], (uint32_t(c->d[5]) & 0xFFFF) >> 1); go(0x601F1A, 8); return;
    case 0x601F1A: c->a[0] = int32_t(at(k_partial_clear) + (uint32_t(c->d[5]) & 0xFFFF)); go(0x601F1E, 12); return;
    case 0x601F1E: go(k_partial_clear + (uint32_t(c->d[5]) & 0xFFFF), 8); return;
    case 0x602020: snd_bus_wr32(a6() + k_stream_write, uint32_t(c->a[2])); go(0x602024, 16); return;
    case 0x602024: go(0x601BD8, 10); return;
    default:
      snd2_fault("the foreground loop cannot go on at %06X", at(p));
  }
}

bool fg_contains(uint32_t pc) { return snd2_is_fg(pc); }

uint32_t fg_run(snd_cpu* cpu, uint32_t pc) { snd2_fg(cpu, pc); }

int fg_can_resume(uint32_t pc) { return snd2_fg_can_resume(pc); }

const snd_fg_loop k_fg = {fg_contains, fg_run, fg_can_resume};

}  // namespace

bool snd2_is_fg(uint32_t pc) {
  return pc >= k_fg_copy0_first && pc < k_fg_fg_end && !(pc >= k_partial_copy && pc < k_partial_clear);
}

bool snd2_fg_can_resume(uint32_t pc) {
  if (pc < k_fg_copy0_end) return copy0_resumable(pc);
  if (pc < k_fg_copy0_end + 0x30) return in_resume_list(pc - k_fg_shift_low);
  return copy0_resumable(pc - k_fg_shift_high);
}

void snd2_fg(snd_cpu* cpu, uint32_t pc) {
  snd2_fg_clean = 1;
  if (!snd2_fg_can_resume(pc)) snd2_fault("the foreground loop cannot go on at %06X", pc);
  pass loop{cpu, 0, pc};
  if (pc >= k_fg_copy0_end) {
    loop.copy = 1;
    loop.p = pc - (pc < k_fg_copy0_end + 0x30 ? k_fg_shift_low : k_fg_shift_high);
  }
  cpu->pc = pc;
  loop.run();
}

const snd_fg_loop* snd_fg_program() { return &k_fg; }
