// Layer sets: sounds of up to eight sample layers that follow a control
// value. The game steers one with a system command whose first data byte
// is 0x60 or more; the dispatch picks the record from the channel and one
// of six operations from that byte's low three bits:
//
//   0 start    starts the layers whose value range holds the value,
//              re-tunes those still sounding, releases those that left it;
//   1 pan      the pan of every sounding layer;
//   2 volume   the effect input level of every sounding layer;
//   3 mode     the effect input select of every sounding layer;
//   4 select   which set an idle record plays;
//   5 tempo    the set's volume, every sounding layer re-levelled;
//   6, 7       nothing.
//
// Each operation returns the pc of the program's own closing pair (status
// register 0x2000, rts), which the step loop's tail performs; the dispatch's
// handler and snd_seq_dispatch perform that pair themselves.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/driver_rows.h"
#include "sound/driver/cpu/charge.h"

#define SND_LAYER_ROWS(X)                          \
  X(h_seq_dispatch, 0x603322, draft, standard, 0)  \
  X(h_op_start, 0x60337E, draft, standard, 0)      \
  X(h_tempo, 0x603514, draft, standard, 0)         \
  X(h_tvr, 0x603592, draft, standard, 0)           \
  X(h_op_pan, 0x6035E0, draft, standard, 0)        \
  X(h_op_volume, 0x603624, draft, standard, 0)     \
  X(h_op_mode, 0x60366E, draft, standard, 0)       \
  X(h_op_select, 0x60367C, draft, standard, 0)     \
  X(h_op_tempo, 0x6036B4, draft, standard, 0)

SND_LAYER_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_layers[];

// The layer-set records at k_ram_tracks: eight of 16 bytes; record r serves
// channels r and r + 8 (the latter on SSP 2).
struct set_record {
  static constexpr uint32_t set_active = 0;  // bit n: layer n sounds and its voice is known
  static constexpr uint32_t set_number = 1;  // the set the record plays
  static constexpr uint32_t set_level = 2;   // slot byte 0x16: level bits 7-5, pan bits 4-0
  static constexpr uint32_t set_send = 3;    // slot byte 0x15: select bits 6-3, level bits 2-0
  static constexpr uint32_t set_b4 = 4;
  static constexpr uint32_t set_volume = 5;  // multiplies every layer's level
  static constexpr uint32_t set_slots = 8;   // 8 bytes: the slot of layer n's voice
  static constexpr uint32_t bytes = 16;
};

// A layer entry of a set definition: 30 bytes.
struct layer_entry {
  static constexpr uint32_t tone = 0;      // u16: tone number in bits 11-0
  static constexpr uint32_t low = 2;       // unsigned low end; bit 7: the layer is off
  static constexpr uint32_t high = 3;      // signed high end
  static constexpr uint32_t level = 4;     // slot byte 0x16
  static constexpr uint32_t envelope = 5;  // attack nibble, release nibble
  static constexpr uint32_t pitch_base = 22;   // s16
  static constexpr uint32_t value_scale = 28;  // s16
  static constexpr uint32_t bytes = 30;
};

// The exit pcs: where each operation's closing pair stands.
constexpr uint32_t k_pc_seq_exit = 0x603378;
constexpr uint32_t k_pc_start_tone_exit = 0x6033FA;  // a tone past the bank
constexpr uint32_t k_pc_start_exit = 0x60350E;
constexpr uint32_t k_pc_start_zero_exit = 0x6035DA;  // the value 0's releases
constexpr uint32_t k_pc_pan_exit = 0x60361E;
constexpr uint32_t k_pc_mode_exit = 0x603668;
constexpr uint32_t k_pc_select_exit = 0x6036AE;
constexpr uint32_t k_pc_tempo_exit = 0x603708;
// op_mode_common's three entries.
constexpr uint32_t k_pc_mode_clamped = 0x60362C;
constexpr uint32_t k_pc_mode_volume = 0x60362E;
constexpr uint32_t k_pc_mode_common = 0x603632;

// d5 = channel, d0 = data 1 (zero-extended), a3 on data 2: picks the chip
// and record (a0, chip_base, set_cur) and runs the operation; its exit pc.
// Nothing at all when the program has no layer sets.
uint32_t seq_dispatch(snd_cpu* cpu);
// What the system command's handler runs for data 1 from 0x60: the
// dispatch, then its closing status write; 0, so that the handler performs
// the rts.
uint32_t snd_seq_dispatch(snd_cpu* cpu);

// The operations, each with a0 = record, chip_base set and a3 on the value.
uint32_t op_start(snd_cpu* cpu);
uint32_t op_pan(snd_cpu* cpu);
uint32_t op_volume(snd_cpu* cpu);
uint32_t op_mode(snd_cpu* cpu);
// The shared tail of volume and mode from one of its three entries: d0.b
// the new bits, d7.b the bits of set_send kept.
uint32_t op_mode_common(snd_cpu* cpu, uint32_t entry_pc);
uint32_t op_select(snd_cpu* cpu);
uint32_t op_tempo(snd_cpu* cpu);

// d0.b = value, a0 = record, a2 = layer entry, a4 = voice, a5 = its slot:
// the voice's level-curve value, the slot's total level and pitch, and the
// pitch word at k_note_key. d0 comes back unchanged; d1, d3, a3 change.
// Charges its rts and returns 0.
uint32_t tempo_scale(snd_cpu* cpu);
// a0 = record, d6 = layer, chip_base set: keys the layer's slot off, starts
// its voice's release countdown and clears its bit of set_active. Charges
// its rts and returns 0.
uint32_t track_voice_release(snd_cpu* cpu);
