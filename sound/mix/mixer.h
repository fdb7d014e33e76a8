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

// Closes the WAV dump (the board's shut-down); nothing more is written to it.
void mix_wav_close();

// Tests and start-up only: gains at 100, no WAV dump open, no consumer.
// The thread must be stopped.
void mix_reset();
