// The note path's voice services: the search for a free voice record and
// the steal when none is free or the budget is spent, the tone lookup, the
// pitch of a voice's slot, and a voice's level and pan.
//
// Each routine is a body that the program's other routines call natively
// (after charging their bsr) and a row of the handler table for the calls
// that come through the step loop. A body charges everything up to and
// including its rts and returns 0 there; a body that ends its caller too
// returns k_body_abandon, and a native caller then ends at once, its own
// rts already performed.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_VOICE_ROWS(X)                                \
  X(h_tone_lookup, 0x600A96, verified, standard, 0)      \
  X(h_pan_level, 0x601046, verified, standard, 0)        \
  X(h_find_free_voice, 0x601082, verified, standard, 0)  \
  X(h_steal_voice, 0x6010DC, verified, standard, 0)      \
  X(h_compute_pitch, 0x6012C4, verified, standard, 0)

SND_VOICE_ROWS(SND_ROUTINE_NAMES)
// These rows and the note path's least forms (drv_later.h).
extern const snd_hand_entry snd_hand_voice[];

// What a body returns when it left through an abandoning return: the
// return address it was called with and its caller's were both taken.
constexpr uint32_t k_body_abandon = 0x601042;

// Charges the abandoning return at 0x601042 (addq.l #4,a7; rts).
uint32_t snd_abandon(snd_cpu* cpu);

// The handler entry of a body that may abandon: pops one return address
// when it returns normally, two when it abandons.
template <uint32_t (*Body)(snd_cpu*)>
uint32_t snd_abandoning_entry(snd_cpu* cpu) {
  const uint32_t next = Body(cpu);
  if (next == k_body_abandon) {
    (void)snd_pop32(cpu);
    return snd_pop32(cpu);
  }
  return next ? next : snd_pop32(cpu);
}

// a3 = the chip base. A free record: a4 on it, d0 its address with 32
// added to the low word (the next search's start), d7.w the count left.
// After 32 busy records: d7.w 0xFFFF and a4 on the record after the last
// one tried. With the budget spent or 32 voices active it goes on into
// steal_voice.
uint32_t find_free_voice(snd_cpu* cpu);
// Kills the oldest released voice of the chip at the chip base, else the
// oldest stealable one: a4 on it, or 0 when none may be taken; a1 the
// oldest stealable or 0, d1 its age or 32, d6 the oldest released age or
// 32 and a3 that voice, d7.w 0xFFFF or a1's low word.
uint32_t steal_voice(snd_cpu* cpu);
// d1.w = tone number (bit 15: the program ROM's table, number in bits
// 9-0; else the chip's RAM bank): a1 and the tone pointer on the record,
// d1 = 12 x its index, the budget byte stored. Abandons for a number past
// the bank's last, and for a tone under the budget when the budget is 0.
uint32_t tone_lookup(snd_cpu* cpu);
// a4 = voice, d2.b = note code, d5.w = bend word: slot word 0x10 gets the
// octave and frequency number; d0.w the word, d3.w the table word, d4 the
// octave adjustment (whole), d5.w the table index, d6.w the adjustment, a1
// the table, a5 the slot.
uint32_t compute_pitch(snd_cpu* cpu);
// d0.b = level and pan byte, a5 = slot: slot byte 0x16 gets the level
// moved by the offset and clamped to 0-7, with the pan centred in mono
// mode; d0.b the byte written, d3.b the pan bits.
uint32_t pan_level(snd_cpu* cpu);

// The clamp of a level moved by the offset at 0x0C04, as the level and pan
// code has it twice: with d0.b = the moved level and its sign branch next,
// a negative level gives d0 = 0 and one above 7 gives d0 = 7 (both whole
// registers, by moveq), the 0 path branching to join.
struct snd_level_clamp_code {
  uint32_t zero, zero_bra, high, high_branch, seven, join;
};
void snd_level_clamp(snd_cpu* cpu, const snd_level_clamp_code& code, uint8_t level);

// Tests only: the search's message may print again.
void snd_voices_reset();
