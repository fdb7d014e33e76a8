// The decoder of the effect programs' register images: the compact byte
// code the program ROM keeps its DSP programs in, expanded word by word
// into consecutive registers of a chip from a0 on (coefficients from
// 0x700, ring addresses from 0x780, program steps from 0x800).
//
// Each item is one byte b and what follows it:
//
//   0x00-0x7F  a literal word: b, then the next byte
//   0x80-0x8E  (b AND 15) + 1 zero words; 0x8F: (next byte) + 1 of them
//   0x90-0x9F  the word b AND 15
//   0xA0-0xAF  the word 0x1000 + 256 x (b AND 15)
//   0xB0-0xBF  the word 0x2000 + (b AND 15)
//   0xC0-0xCF  0x2000, then s (1, 2, 0x11 or 0x12 by b AND 3, also left in
//              d2), then with bit 3 of b clear (next byte) x 256
//   0xD0-0xDF  one of the sixteen frequent words at k_rom_frequent_words
//   0xE0-0xEF  a literal word: the next two bytes
//   0xF0-0xFF  the end: the chip's effect parameters are written next
//
// There is no length check: only the end code stops the decoder.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_DECODE_ROWS(X)                     \
  X(h_decode_entry, 0x6002D8, verified, standard, 0) \
  X(dec_loop, 0x6002DC, verified, standard, 0)

SND_HAND_DECODE_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_decode[];

// The code's jump table of the item kinds 0x8_-0xE_ and the end code after
// it, which a1 is left on.
constexpr uint32_t k_pc_dec_kinds = 0x6002FA;
constexpr uint32_t k_pc_dec_end = 0x600308;
