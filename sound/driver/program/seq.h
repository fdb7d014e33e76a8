// The driver's own sequencer: the timer A tick that advances the music
// track and the seven effect tracks, the track engine that reads their
// event streams and segment lists, the music fades the tick steps, and the
// two routines every emitted byte passes through.
//
// A track's channel events become four-byte entries of the command queue
// (when its flags ask for the queue) and bytes on SSP 1's MIDI output (when
// they ask for MIDI out), so a sequence drives the sound as the game's own
// commands would. The tick runs with the interrupt mask at 7, a2 the track
// record being played, a3 its stream pointer, a1 the queue's write pointer
// (set once a tick and shared by all tracks), d1.b the byte being emitted,
// d0 scratch and a0 the segment-list pointer.
//
// The bodies are called natively by their callers, which charge the bsr;
// each charges everything through its rts and returns 0 there. Their
// handler entries serve calls through the step loop and pop the return pc.
// A branch that tests a byte of sound RAM reads it for the branch's cost,
// charges the cost and reads it again for the path, so an interrupt taken
// inside the charge can turn the path.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/cpu/driver_rows.h"

#define SND_HAND_SEQ_ROWS(X)                         \
  X(h_timer_a, 0x602F64, draft, standard, 0)         \
  X(h_fade_out, 0x60301C, draft, standard, 0)        \
  X(h_fade_in, 0x603070, draft, standard, 0)         \
  X(h_track_tick, 0x6030BE, draft, standard, 0)      \
  X(h_track_event, 0x6030D4, draft, standard, 0)     \
  X(h_emit_byte, 0x603128, draft, standard, 0)       \
  X(h_ev_note, 0x60314C, draft, standard, 0)         \
  X(h_ev_note_off, 0x603184, draft, standard, 0)     \
  X(h_ev_pressure, 0x6031A0, draft, standard, 0)     \
  X(h_ev_ctrl, 0x6031AA, draft, standard, 0)         \
  X(h_ev_program, 0x6031C6, draft, standard, 0)      \
  X(h_ev_pitch, 0x6031E8, draft, standard, 0)        \
  X(h_ev_meta, 0x60320E, draft, standard, 0)         \
  X(h_emit_midi_out, 0x603232, draft, standard, 0)   \
  X(h_read_vlq, 0x60324C, draft, standard, 0)

SND_HAND_SEQ_ROWS(SND_ROUTINE_NAMES)
extern const snd_hand_entry snd_hand_seq[];

// The tick's exit: the registers popped at timer_exit, and the program's
// own status write and rte from the tail pc on.
constexpr uint32_t k_pc_timer_exit = 0x603012;
constexpr uint32_t k_pc_timer_tail = 0x603016;

// ---- the track table ----

// Eight records of 16 bytes at 0x0300: the music track, then the seven
// effect tracks.
constexpr uint32_t k_track_table = 0x000300;
constexpr uint32_t k_track_table_bytes = 128;
struct track_record {
  static constexpr uint32_t tflags = 0;       // u8, the k_tf_ bits
  static constexpr uint32_t trun_status = 1;  // u8: the status of the last event read
  static constexpr uint32_t twait = 2;        // s16: ticks to the next event group
  static constexpr uint32_t tdata = 4;        // u32: the next event byte, or a list marker
  static constexpr uint32_t tlist = 8;        // u32: the next segment-list entry
  static constexpr uint32_t tseq_id = 15;     // u8: the effect sequence's header byte
  static constexpr uint32_t bytes = 16;
};
constexpr uint32_t k_tf_active = 0x80;
constexpr uint32_t k_tf_queue = 0x40;  // channel events into the command queue
constexpr uint32_t k_tf_midi = 0x20;   // channel events and system exclusive to MIDI out
constexpr uint32_t k_tf_list = 0x08;   // at end of track take the next list entry
constexpr uint32_t k_tf_more = 0x01;   // another event follows at the same tick

// u8: 0x80 while a tick runs.
constexpr uint32_t k_ram_seq_busy = 0x000C01;

// Segment-list markers; an entry whose top byte is 0x80 queues its three
// low bytes with the key byte 0x80.
constexpr uint32_t k_list_stop = 0xFFFFFFFF;
constexpr uint32_t k_list_jump = 0xFFFFFFF1;
constexpr uint32_t k_list_clear = 0xFFFFFFF2;

// ---- the bodies ----

// One tick of the track at a2: nothing while it is inactive; its next
// event group when seq_fast is set or its wait has run out.
uint32_t track_tick(snd_cpu* cpu);
// The track at a2 from the entry pc: its next event group from
// k_pc_h_track_event, or the event handler at one of the seven event
// entries with d1 the status and a3 past it. Another pc prints
// "[snd] seq_event %06X" and reads nothing.
uint32_t seq_event(snd_cpu* cpu, uint32_t entry);
// d0 = the variable-length quantity at a3, minus 1; a3 past it.
uint32_t read_vlq(snd_cpu* cpu);
// A fade's step, due every rate-th tick: a master-level entry queued at a1,
// and at the fade's end its closing entry.
uint32_t fade_out(snd_cpu* cpu);
uint32_t fade_in(snd_cpu* cpu);
// The entry 0xA0, p1, p2, 0 at a1 (a1 += 4), and counted; charges nothing.
void queue4(snd_cpu* cpu, uint32_t p1, uint32_t p2);
// d1.b to MIDI out when the track's flags ask for it, then to (a1)+ when
// they ask for the queue.
uint32_t emit_byte(snd_cpu* cpu);
// d1.b to MIDI out when the track's flags ask for it.
uint32_t emit_midi_out(snd_cpu* cpu);
