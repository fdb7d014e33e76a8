// The program's cycle table: for each halfword of the program's code from
// snd_cyc_base, the total base cost in 68000 cycles of all halfwords below
// it. An instruction's base cost sits on its first halfword; extension
// words and data cost 0. For instructions whose time depends on the
// operands or the outcome the table holds a fixed part, and the routine
// charges the rest (charge.h):
//
//   Bcc 10 (taken), dbcc 12, shifts 6 (byte, word) or 8 (long) for a count
//   of 0, movem 12 loading and 8 storing, mulu and muls 38 plus the
//   effective address, divu 140.
//
// The table is not kept in the source: it is made at start-up from the
// loaded program ROM by walking the code from the routines' pcs, the
// foreground loop and the vectors, with the program's data areas left out.
#pragma once
#include <cstdint>
#include <span>

constexpr uint32_t snd_cyc_base = 0x600000;
// 0x600000-0x60370F: the program's code, its last instruction the rts at
// 0x60370C.
constexpr uint32_t k_cyc_entries = 7048;
constexpr uint32_t k_cyc_end = snd_cyc_base + 2 * (k_cyc_entries - 1);
// What the whole program's code costs.
constexpr int32_t k_cyc_total = 52186;

// The table in use: k_cyc_entries counts, all 0 until one is made or set.
extern const int32_t* snd_cyc_cum;

// The base cost and length in bytes of the instruction whose words begin at
// words[0] (as many as the span holds; a missing extension word reads 0);
// length 0 for a word that is no instruction.
struct snd_insn_cost {
  uint32_t bytes;
  int32_t cycles;
};
snd_insn_cost snd_insn_decode(std::span<const uint16_t> words);

// Makes the table from the program ROM image (big-endian words from
// 0x600000): walks from every pc in entries and from the vectors, leaves
// the data areas out, and sets the table. A total other than k_cyc_total
// is logged, and the table is used all the same. Returns the total.
int32_t snd_cyc_make(const uint8_t* program, uint64_t size, std::span<const uint32_t> entries);

// Sets a table of k_cyc_entries counts (tests inject their own); null goes
// back to the one made from the ROM.
void snd_cyc_set(const int32_t* table);
// Whether a table was set: the start-up then makes none.
bool snd_cyc_injected();
