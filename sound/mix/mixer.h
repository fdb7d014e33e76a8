// The mixer: one field record of the sound board into 16-bit frames for the
// host's audio queue, with the music board and the custom soundtrack mixed
// in, and the thread it runs on a field behind the board.
#pragma once
#include <cstdint>

#include "sound/board/board_records.h"

// The gains kaltorrecomp_sound_gains stores (sound.h), percent.
int mix_gain_music();
int mix_gain_effects();

// Mixes one field and queues it to the host; empties the record's events.
void mix_field(snd_field_record* record);
// What a field record goes to: mix_field, or a test's consumer in its place.
void mix_consume(snd_field_record* record);
// Tests only: the consumer of the field records on the mixer's thread (null:
// mix_field again). It may call mix_field itself.
using mix_consumer_fn = void (*)(snd_field_record* record);
void mix_set_consumer_for_test(mix_consumer_fn consumer);

// ---- the mixer's thread ----
// Started and stopped by the board (sound.cpp); the hand-off belongs to the
// board's thread, the waits to the main thread.

// 1 when the thread started.
int mix_thread_start();
int mix_thread_runs();
// Waits until the mixer is idle, hands it the record and wakes it.
void mix_hand(snd_field_record* record);
// Waits until the mixer is idle; at once without its thread.
void mix_wait_idle();
// Stops and joins the thread after the field it mixes.
void mix_thread_stop();
// The thread's running totals: microseconds mixing and fields mixed.
void sound_stage_mx_snap(uint64_t* busy_us, uint64_t* fields);

// ---- the diagnostics' row ----

// What a field's mixing is asked for, told at its start.
struct mix_diag_field {
  bool split;  // each sample's three sources go to the row's split
  bool timed;  // the music board's steps and the whole field are timed
};

// The mixer's calls into the sound board's diagnostics (the hashes, the
// level split, the per-part timing and the where-report, in sound/diag),
// on the thread that mixes. begin and end run once a field and are always
// filled; sample runs before each sample's music-board step and is null in
// the null row, where it costs the mixer one branch a sample; split and
// the timing entries run only when the field's begin asks for them.
struct mix_diag_row {
  mix_diag_field (*begin)();
  // The record's hash events from *next stamped up to sample i; *next
  // moves past those it took.
  void (*sample)(const snd_field_record* rec, uint64_t* next, uint32_t i);
  // One sample of the three sources as the board and the music board made
  // them: SSP 1's pair, SSP 2's, the music's.
  void (*split)(const int32_t ssp1[2], const int32_t ssp2[2], int32_t music_left, int32_t music_right);
  // The field's n stereo frames are mixed; next as the last sample left it.
  void (*end)(const snd_field_record* rec, uint64_t next, const int16_t* stereo, uint32_t n);
  // The timing's clock, and the time since `since` added to the music
  // board's part and to the mixer's.
  uint64_t (*now_ns)();
  void (*music_timed)(uint64_t since);
  void (*mix_timed)(uint64_t since);
};
// No hashes, no split, no timing: what the mixer runs with until the
// board's start-up installs the diagnostics' row.
extern const mix_diag_row mix_diag_null;
// Installs the row (null: the null row) before the mixer's thread runs; the
// row is the caller's. mix_reset puts the null row back.
void mix_set_diag(const mix_diag_row* row);

// Closes the WAV dump (the board's shut-down); nothing more is written to it.
void mix_wav_close();

// Tests and start-up only: gains at 100, no WAV dump open, no consumer,
// the null diagnostics' row.
// The thread must be stopped.
void mix_reset();
