// Note on and note off: the handlers the queue dispatch continues at for a
// 0x9n and a 0x8n entry, which run the note code once for every part
// listening on the entry's channel with that part's chip selected, and the
// scan and release that key a note's voices off.
//
// A note is known by its key word: the entry's key byte (byte 3) in the
// high byte and the note number in the low one (k_ram_note_key).
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_NOTES_ROWS(X)                               \
  X(h_midi_9n, 0x600838, verified, standard, 0)         \
  X(h_midi_8n, 0x601142, verified, standard, 0)         \
  X(h_voice_release, 0x6011C2, verified, standard, 0)   \
  X(h_note_off_part, 0x601184, verified, standard, 0)

SND_NOTES_ROWS(SND_ROUTINE_NAMES)

// Where the note-on body continues when the velocity is 0.
constexpr uint32_t k_pc_note_off_scan = 0x60118A;
// The return addresses of the per-part calls.
constexpr uint32_t k_pc_note_on_return = 0x600878;
constexpr uint32_t k_pc_note_off_return = 0x601172;

// a3 = the key byte, d3.b = the note (bits 8-15 clear), d5.b = channel,
// a0 = the part, the chip base set: keys off (or holds, while the part's
// sustain is down) every voice of the chip sounding the key on the
// channel. Charges its rts and returns 0; d3.w the key, d7.w 0xFFFF, a4
// the chip base + 0x800.
uint32_t snd_note_off_scan(snd_cpu* cpu);
// The voice at a4 of the part at a0 released: held while the part's
// sustain is down, else keyed off with its release countdown started.
// Charges up to its rts, not the rts; a5 the slot and d0.w the release
// time when it keyed off.
void voice_release(snd_cpu* cpu, uint32_t part, uint32_t voice);
