// The cycle table, made at start-up from the loaded program ROM: a decoder
// of the 68000's instruction lengths and base times (the documented
// execution times, effective-address times included, without the parts
// that depend on operands or outcomes), and a walk over the program's code
// that follows its control flow from the routines' entries.
#include "sound/driver/cpu/cycles.h"

#include <algorithm>
#include <vector>

#include "runtime/core/log.h"

namespace {

// Gives 68000 instructions their length and base time and sums the times over the program ROM into
// a running table, where the cost of a run is the difference of two entries. snd_cyc_make follows
// the code with a work list seeded from the given entries and the vectors: snd_insn_decode sizes
// an instruction and flow_of names where control may go next. Halfwords the walk does not reach
// cost 0. snd_cyc_cum is what the charging code reads; it points at the table made here unless
// snd_cyc_set has supplied another, which stays in force even if the table is made again.
int32_t g_made[k_cyc_entries];
// Null while the made table is in use. Only the pointer is kept, so a supplied table must outlive
// its use and hold k_cyc_entries counts.
const int32_t* g_injected;

// ---- the decoder ----

enum class size_kind { byte_word, long_word };

// An effective address's extension bytes and calculation time, or valid
// false for a mode the instruction cannot take.
struct ea_cost {
  bool valid;
  uint32_t bytes;
  int32_t cycles;
};

// Modes 0 to 6 are settled by the mode alone; mode 7 uses the register number to pick its form.
// Byte and word share a time, and a long adds 4 for its second word in every memory or immediate
// form.
ea_cost ea(uint32_t mode, uint32_t reg, size_kind size) {
  const bool l = size == size_kind::long_word;
  switch (mode) {
    case 0:
    case 1:
      return {true, 0, 0};
    case 2:
    case 3:
      return {true, 0, l ? 8 : 4};
    case 4:
      return {true, 0, l ? 10 : 6};
    case 5:
      return {true, 2, l ? 12 : 8};
    case 6:
      return {true, 2, l ? 14 : 10};
    default:
      break;
  }
  switch (reg) {
    case 0:  // abs.w
    case 2:  // d16(pc)
      return {true, 2, l ? 12 : 8};
    case 1:  // abs.l
      return {true, 4, l ? 16 : 12};
    case 3:  // d8(pc,xn)
      return {true, 2, l ? 14 : 10};
    case 4:  // #imm
      // A byte immediate still takes a whole extension word, hence 2 bytes for both small sizes.
      return {true, l ? 4u : 2u, l ? 8 : 4};
    default:
      return {false, 0, 0};
  }
}

// The time a move's destination takes to write (-(An) as (An)).
ea_cost move_dest(uint32_t mode, uint32_t reg, size_kind size) {
  // Mode 7 can be written only in its two absolute forms; pc-relative and immediate operands are
  // sources alone.
  if (mode == 7 && reg > 1) return {false, 0, 0};
  if (mode == 4) return {true, 0, size == size_kind::long_word ? 8 : 4};
  return ea(mode, reg, size);
}

// The size field of the common encoding (bits 7-6): 0 byte, 1 word, 2 long.
bool size_field(uint32_t op, size_kind* size) {
  const uint32_t s = (op >> 6) & 3;
  // The size is left unset here. group5 and alu ignore the result because they have already
  // returned for the opcodes with 3 in these bits.
  if (s == 3) return false;
  *size = s == 2 ? size_kind::long_word : size_kind::byte_word;
  return true;
}

// A length of 0 marks an opcode that does not decode; snd_cyc_make ends its path there.
constexpr snd_insn_cost k_none = {0, 0};

// extra_bytes counts an immediate that sits between the opcode and the address extension. For
// addi.w to d16(a0), 2 + 2 + 2 gives 6 bytes, and 12 + 8 gives 20 cycles.
snd_insn_cost with_ea(uint32_t op, size_kind size, uint32_t extra_bytes, int32_t base, int32_t ea_factor = 1) {
  const ea_cost e = ea((op >> 3) & 7, op & 7, size);
  if (!e.valid) return k_none;
  return {2 + extra_bytes + e.bytes, base + ea_factor * e.cycles};
}

bool is_reg_direct(uint32_t op) { return ((op >> 3) & 7) < 2; }
// 0x3C is mode 7 with register 4, the immediate form. Long arithmetic charges a higher base for
// these sources than for memory.
bool is_reg_or_imm(uint32_t op) { return is_reg_direct(op) || (op & 0x3F) == 0x3C; }

// Control addressing (lea, pea, jmp, jsr, movem): the times by mode.
int control_index(uint32_t op) {
  const uint32_t mode = (op >> 3) & 7, reg = op & 7;
  if (mode == 2) return 0;
  if (mode == 5) return 1;
  if (mode == 6) return 2;
  if (mode == 7 && reg == 0) return 3;
  if (mode == 7 && reg == 1) return 4;
  // The pc-relative forms share the times of their address-register counterparts, so five entries
  // serve seven modes.
  if (mode == 7 && reg == 2) return 1;
  if (mode == 7 && reg == 3) return 2;
  return -1;
}
// The times already contain the address calculation, so only the extension length is taken from
// ea: jsr to an abs.l address is 2 + 4 bytes and 20 cycles.
snd_insn_cost control(uint32_t op, const int32_t (&times)[5]) {
  const int i = control_index(op);
  if (i < 0) return k_none;
  const ea_cost e = ea((op >> 3) & 7, op & 7, size_kind::byte_word);
  return {2 + e.bytes, times[i]};
}

snd_insn_cost group0(uint32_t op) {
  // Must come first: the general path below would take the 0x3C as an operand with an immediate of
  // its own and make the instruction 6 bytes long, putting the walk out of step. The mask ignores
  // bit 6, which tells ccr from sr.
  if ((op & 0xFFBF) == 0x003C || (op & 0xFFBF) == 0x023C || (op & 0xFFBF) == 0x0A3C) return {4, 20};  // to ccr/sr
  if (op & 0x0100) {  // dynamic bit operations, movep
    // Bit operations cannot work on an address register, so mode 1 here means movep.
    if (((op >> 3) & 7) == 1) return {4, (op & 0x40) ? 24 : 16};
    const uint32_t kind = (op >> 6) & 3;
    if (is_reg_direct(op)) return {2, kind == 0 ? 6 : kind == 2 ? 10 : 8};
    // Kind 0 is btst, which only reads; the other three write the byte back and cost 4 more.
    return with_ea(op, size_kind::byte_word, 0, kind == 0 ? 4 : 8);
  }
  const uint32_t which = (op >> 9) & 7;
  if (which == 4) {  // static bit operations
    const uint32_t kind = (op >> 6) & 3;
    if (is_reg_direct(op)) return {4, kind == 0 ? 10 : kind == 2 ? 14 : 12};
    return with_ea(op, size_kind::byte_word, 2, kind == 0 ? 8 : 12);
  }
  size_kind size;
  if (!size_field(op, &size) || which == 7) return k_none;
  const bool l = size == size_kind::long_word;
  const uint32_t imm = l ? 4 : 2;
  if (which == 6) {  // cmpi
    if (is_reg_direct(op)) return {2 + imm, l ? 14 : 8};
    // Cheaper than the forms below because a compare stores no result.
    return with_ea(op, size, imm, l ? 12 : 8);
  }
  if (is_reg_direct(op)) return {2 + imm, l ? 16 : 8};
  return with_ea(op, size, imm, l ? 20 : 12);
}

snd_insn_cost move(uint32_t op) {
  const uint32_t s = (op >> 12) & 3;
  const size_kind size = s == 2 ? size_kind::long_word : size_kind::byte_word;
  const ea_cost src = ea((op >> 3) & 7, op & 7, size);
  // The destination has its register above its mode, the reverse of the source field: 0x3140 is
  // move.w d0 to d16(a0), which comes to 4 bytes and 4 + 8 cycles.
  const uint32_t dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
  const ea_cost dst = dmode < 2 ? ea_cost{true, 0, 0} : move_dest(dmode, dreg, size);
  if (!src.valid || !dst.valid) return k_none;
  return {2 + src.bytes + dst.bytes, 4 + src.cycles + dst.cycles};
}

snd_insn_cost group4(uint32_t op) {
  switch (op) {
    case 0x4E71: return {2, 4};    // nop
    case 0x4E75: return {2, 16};   // rts
    case 0x4E73: return {2, 20};   // rte
    case 0x4E77: return {2, 20};   // rtr
    case 0x4E72: return {4, 4};    // stop
    case 0x4E70: return {2, 132};  // reset
    case 0x4E76: return {2, 4};    // trapv
    default: break;
  }
  if ((op & 0xFFF0) == 0x4E40) return {2, 34};  // trap
  if ((op & 0xFFF8) == 0x4E50) return {4, 16};  // link
  if ((op & 0xFFF8) == 0x4E58) return {2, 12};  // unlk
  if ((op & 0xFFF0) == 0x4E60) return {2, 4};   // move usp
  if ((op & 0xFFC0) == 0x4E80) return control(op, {16, 18, 22, 18, 20});  // jsr
  if ((op & 0xFFC0) == 0x4EC0) return control(op, {8, 10, 14, 10, 12});   // jmp
  if ((op & 0xF1C0) == 0x41C0) return control(op, {4, 8, 12, 8, 12});     // lea
  if ((op & 0xFFC0) == 0x4840) {
    if (is_reg_direct(op)) return {2, 4};  // swap
    return control(op, {12, 16, 20, 16, 20});  // pea
  }
  // Must stay ahead of movem: ext has the pattern of a movem store with mode 0, which that test
  // would reject, ending the walk's path.
  if ((op & 0xFFB8) == 0x4880) return {2, 4};  // ext
  if ((op & 0xFB80) == 0x4880) {               // movem: the base, 8 a long register to come
    const bool load = op & 0x0400;
    const uint32_t mode = (op >> 3) & 7;
    const ea_cost e = ea(mode, op & 7, size_kind::byte_word);
    if (!e.valid || mode < 2 || (load && mode == 4) || (!load && mode == 3)) return k_none;
    // 0x4CDF, a load from (a7)+, gives 8 + 4 = 12, and 0x48E7, a store to -(a7), gives 8;
    // snd_cy_movem adds the registers. The 4 bytes below are the opcode and the register list.
    const int32_t base = load ? 8 + e.cycles : mode == 4 ? 8 : 4 + e.cycles;
    return {4 + e.bytes, base};
  }
  if ((op & 0xF1C0) == 0x4180) return with_ea(op, size_kind::byte_word, 0, 10);  // chk
  // Status register moves and tas have 3 in the size bits, so they have to be taken before
  // size_field turns them away.
  if ((op & 0xFFC0) == 0x40C0) return is_reg_direct(op) ? snd_insn_cost{2, 6} : with_ea(op, size_kind::byte_word, 0, 8);
  if ((op & 0xFFC0) == 0x44C0 || (op & 0xFFC0) == 0x46C0) return with_ea(op, size_kind::byte_word, 0, 12);  // to ccr, sr
  if ((op & 0xFFC0) == 0x4800) return is_reg_direct(op) ? snd_insn_cost{2, 6} : with_ea(op, size_kind::byte_word, 0, 8);
  if ((op & 0xFFC0) == 0x4AC0) return is_reg_direct(op) ? snd_insn_cost{2, 4} : with_ea(op, size_kind::byte_word, 0, 14);
  size_kind size;
  if (!size_field(op, &size)) return k_none;
  const bool l = size == size_kind::long_word;
  const uint32_t which = (op >> 8) & 0xF;
  if (which == 0xA) return with_ea(op, size, 0, 4);  // tst
  if (which == 0x0 || which == 0x2 || which == 0x4 || which == 0x6) {  // negx, clr, neg, not
    if (is_reg_direct(op)) return {2, l ? 6 : 4};
    return with_ea(op, size, 0, l ? 12 : 8);
  }
  return k_none;
}

snd_insn_cost group5(uint32_t op) {
  if ((op & 0xC0) == 0xC0) {
    // With 3 in the size bits, mode 1 is a dbcc and its displacement word; the other modes are
    // scc.
    if (((op >> 3) & 7) == 1) return {4, 12};  // dbcc: the base
    return is_reg_direct(op) ? snd_insn_cost{2, 4} : with_ea(op, size_kind::byte_word, 0, 8);  // scc
  }
  size_kind size;
  size_field(op, &size);
  const bool l = size == size_kind::long_word;
  // addq and subq to an address register work on all 32 bits, so the time is the same for word and
  // long.
  if (((op >> 3) & 7) == 1) return {2, 8};
  if (is_reg_direct(op)) return {2, l ? 8 : 4};
  return with_ea(op, size, 0, l ? 12 : 8);
}

snd_insn_cost branch(uint32_t op) {
  // A zero displacement byte means that a displacement word follows.
  const uint32_t bytes = (op & 0xFF) == 0 ? 4 : 2;
  const uint32_t cond = (op >> 8) & 0xF;
  if (cond == 1) return {bytes, 18};  // bsr
  return {bytes, 10};                 // bra, and bcc taken
}

// or, sub, cmp/eor, and, add (groups 8, 9, B, C, D), with their special rows.
snd_insn_cost alu(uint32_t op) {
  const uint32_t group = op >> 12;
  const uint32_t opmode = (op >> 6) & 7;
  if (group == 0x8 || group == 0xC) {
    // Only the fixed part for a multiply: snd_cy_mulu adds 2 for each one bit, so a source of 5
    // costs 38 + 4 = 42 with a register operand.
    if (opmode == 3 || opmode == 7) return with_ea(op, size_kind::byte_word, 0, group == 0xC ? 38 : opmode == 3 ? 140 : 158);
    if ((op & 0x1F0) == 0x100) return {2, (op & 8) ? 18 : 6};  // abcd, sbcd
    if (group == 0xC && ((op & 0x1F8) == 0x140 || (op & 0x1F8) == 0x148 || (op & 0x1F8) == 0x188)) return {2, 6};  // exg
  }
  if ((group == 0x9 || group == 0xD) && (opmode == 3 || opmode == 7)) {  // adda, suba
    const bool l = opmode == 7;
    // adda.l from d0 costs 8, and from (a0) 6 + 8 = 14.
    return with_ea(op, l ? size_kind::long_word : size_kind::byte_word, 0, l ? (is_reg_or_imm(op) ? 8 : 6) : 8);
  }
  if (group == 0xB && (opmode == 3 || opmode == 7)) {  // cmpa
    return with_ea(op, opmode == 7 ? size_kind::long_word : size_kind::byte_word, 0, 6);
  }
  size_kind size;
  size_field(op, &size);
  const bool l = size == size_kind::long_word;
  // addx and subx use the register modes that add and sub to memory cannot have. The adda and suba
  // test has to come first, because their long form from a register fits this mask too.
  if ((group == 0x9 || group == 0xD) && (op & 0x130) == 0x100) return {2, (op & 8) ? (l ? 30 : 18) : (l ? 8 : 4)};
  if (group == 0xB && (op & 0x138) == 0x108) return {2, l ? 20 : 12};  // cmpm
  if (opmode < 3) {  // <ea>,Dn
    // A long compare has a base of 6 for every source, without the higher base that the other
    // operations have for registers and immediates.
    if (group == 0xB) return with_ea(op, size, 0, l ? 6 : 4);
    return with_ea(op, size, 0, l ? (is_reg_or_imm(op) ? 8 : 6) : 4);
  }
  // Dn,<ea> (eor on a register too)
  if (is_reg_direct(op)) return {2, l ? 8 : 4};
  return with_ea(op, size, 0, l ? 12 : 8);
}

snd_insn_cost shift(uint32_t op) {
  if ((op & 0xC0) == 0xC0) return with_ea(op, size_kind::byte_word, 0, 8);  // memory, by one
  // The base without the count; snd_cy_shift adds 2 a bit, so a word shifted by 4 costs 6 + 8 =
  // 14.
  return {2, ((op >> 6) & 3) == 2 ? 8 : 6};
}

// The branch targets an instruction names and whether control goes on
// after it.
struct flow {
  // Whether the next instruction can be reached, which includes coming back from a call.
  bool falls;
  uint32_t targets[1];
  // 0 when no target can be told from the words, and targets then means nothing.
  int count;
};

flow flow_of(uint32_t pc, std::span<const uint16_t> w) {
  const uint32_t op = w[0];
  auto word_at = [&](size_t i) -> uint32_t { return i < w.size() ? w[i] : 0; };
  if (op == 0x4E75 || op == 0x4E73 || op == 0x4E77) return {false, {}, 0};
  if ((op & 0xF000) == 0x6000) {
    const uint32_t d8 = op & 0xFF;
    // Displacements are signed and count from pc + 2: 0x60FE at 0x600100 branches to itself, and a
    // word of 0x0010 at 0x600200 leads to 0x600212.
    const uint32_t target = d8 ? pc + 2 + uint32_t(int32_t(int8_t(d8))) : pc + 2 + uint32_t(int32_t(int16_t(word_at(1))));
    // Condition 0 is bra, which never falls through; bsr does, as its callee is taken to return.
    return {((op >> 8) & 0xF) != 0, {target}, 1};
  }
  if ((op & 0xF0F8) == 0x50C8) return {true, {pc + 2 + uint32_t(int32_t(int16_t(word_at(1))))}, 1};
  if ((op & 0xFF80) == 0x4E80) {  // jsr, jmp
    const bool is_jmp = op & 0x40;
    const uint32_t ea_bits = op & 0x3F;
    uint32_t target = 0;
    int count = 0;
    // Absolute short, absolute long and d16(pc) name their target in the code. A jump through a
    // register or an index gives none, so what it reaches must be found through the entries, the
    // vectors or another path.
    if (ea_bits == 0x38) target = uint32_t(int32_t(int16_t(word_at(1)))), count = 1;
    if (ea_bits == 0x39) target = word_at(1) << 16 | word_at(2), count = 1;
    if (ea_bits == 0x3A) target = pc + 2 + uint32_t(int32_t(int16_t(word_at(1)))), count = 1;
    return {!is_jmp, {target & 0xFFFFFF}, count};
  }
  return {true, {}, 0};
}

struct data_area {
  uint32_t pc;
  uint32_t bytes;
};
// The program's constant data inside its code: the exception vectors, the
// interrupt-register words, the decoder's frequent words and the
// release-time table.
constexpr data_area k_data_areas[] = {
    {0x600000, 0x100},
    {0x6002C4, 20},
    {0x600386, 32},
    {0x600F7A, 64},
};

bool in_data(uint32_t pc) {
  return std::any_of(std::begin(k_data_areas), std::end(k_data_areas),
                     [pc](const data_area& d) { return pc >= d.pc && pc < d.pc + d.bytes; });
}

}  // namespace

// Before snd_cyc_make has run, the made table is all zero and each run costs nothing.
const int32_t* snd_cyc_cum = g_made;

// Length and time depend on the first word alone; the extension words matter only to flow_of.
snd_insn_cost snd_insn_decode(std::span<const uint16_t> words) {
  if (words.empty()) return k_none;
  const uint32_t op = words[0];
  switch (op >> 12) {
    case 0x0: return group0(op);
    case 0x1:
    case 0x2:
    case 0x3: return move(op);
    case 0x4: return group4(op);
    case 0x5: return group5(op);
    case 0x6: return branch(op);
    case 0x7: return (op & 0x100) ? k_none : snd_insn_cost{2, 4};  // moveq
    case 0x8:
    case 0x9:
    case 0xB:
    case 0xC:
    case 0xD: return alu(op);
    case 0xE: return shift(op);
    default: return k_none;
  }
}

int32_t snd_cyc_make(const uint8_t* program, uint64_t size, std::span<const uint32_t> entries) {
  // The table has one entry more than there are halfwords; the last holds the total, which
  // snd_cyc_below returns for addresses outside.
  constexpr uint32_t halfwords = k_cyc_entries - 1;
  // The spare words let the three-word view of the last halfword stay inside the vector.
  std::vector<uint16_t> words(halfwords + 3, 0);
  for (uint32_t i = 0; i < halfwords; i++) {
    const uint64_t at = uint64_t(i) * 2;
    // Past the image's end the filler 0xFFFF does not decode, so a path that runs off the program
    // stops.
    words[i] = at + 1 < size ? uint16_t(program[at] << 8 | program[at + 1]) : 0xFFFF;
  }
  std::vector<int32_t> cost(halfwords, 0);
  std::vector<uint8_t> seen(halfwords, 0);
  std::vector<uint32_t> work(entries.begin(), entries.end());
  for (uint32_t v = 0; v < 0x100 && v + 3 < size; v += 4) {
    const uint32_t target = uint32_t(program[v]) << 24 | program[v + 1] << 16 | program[v + 2] << 8 | program[v + 3];
    // Vectors are pushed unchecked, as are the entries and branch targets; the loop below drops
    // those that are odd, outside the table's range or in a data area.
    work.push_back(target & 0xFFFFFF);
  }
  while (!work.empty()) {
    uint32_t pc = work.back();
    work.pop_back();
    while (pc >= snd_cyc_base && pc < k_cyc_end && !(pc & 1) && !in_data(pc)) {
      const uint32_t i = (pc - snd_cyc_base) / 2;
      // Ends loops and joined paths. Extension words are marked too, so a target inside an
      // instruction already walked adds nothing.
      if (seen[i]) break;
      const std::span<const uint16_t> at(&words[i], 3);
      const snd_insn_cost insn = snd_insn_decode(at);
      if (insn.bytes == 0) break;
      for (uint32_t k = 0; k < insn.bytes / 2 && i + k < halfwords; k++) seen[i + k] = 1;
      // The whole cost sits on the first halfword: cmpi.w to d0 puts 8 there and leaves 0 on its
      // immediate.
      cost[i] = insn.cycles;
      const flow f = flow_of(pc, at);
      for (int t = 0; t < f.count; t++) work.push_back(f.targets[t]);
      if (!f.falls) break;
      pc += insn.bytes;
    }
  }
  int32_t sum = 0;
  for (uint32_t i = 0; i < halfwords; i++) {
    // Stored before its own cost is added, so an entry counts only what lies below it: costs of 4,
    // 0 and 8 give 0, 4, 4, 12, and the last two halfwords cost 12 - 4 = 8.
    g_made[i] = sum;
    sum += cost[i];
  }
  g_made[halfwords] = sum;
  if (sum != k_cyc_total) {
    kt_log_write("[snd2] the cycle table made from the program totals %d cycles, not %d: it is used all the same\n",
                 sum, k_cyc_total);
  }
  if (!g_injected) snd_cyc_cum = g_made;
  return sum;
}

void snd_cyc_set(const int32_t* table) {
  // Null goes back to the made table.
  g_injected = table;
  snd_cyc_cum = table ? table : g_made;
}

bool snd_cyc_injected() { return g_injected != nullptr; }
