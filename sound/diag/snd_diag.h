// The sound board's diagnostics, all off unless their switches ask: the
// per-field hashes of what the sound program did and of the audio it made,
// the event and music-board logs, byte injection, memory and register
// dumps, the DSP capture, board timing, and the where-report.
//
// The hashes follow one order whatever the threads do: the board thread
// only stamps its events (register writes, bank writes, SSP 1's MIDI-out
// bytes) with their sample into the field record it fills, and the mixer
// replays them by stamp, before each sample's music-board step, between the
// music board's own port writes, which it hashes as they come.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sound/board/board_records.h"

// A hash event, as the board stamps it into the field record.
struct snd_hash_event {
  uint32_t first;
  uint16_t second;
  uint16_t third;
  uint16_t sample;
  uint8_t kind;  // snd_hash_kind
  uint8_t unused;
};
static_assert(sizeof(snd_hash_event) == 12);

enum snd_hash_kind : uint8_t {
  k_hev_reg_ssp1 = 0,  // register write to SSP 1: address, value, mask
  k_hev_reg_ssp2 = 1,  // the same to SSP 2
  k_hev_bank = 2,      // a sample-bank write: the bank, the byte written
  k_hev_midi_out = 3,  // a byte out of SSP 1's MIDI output
  k_hev_dmb_port = 4,  // a music-board port write: port, byte (hashed, never stored)
};

// The record's hash-event vector starts at this many entries and doubles.
constexpr uint64_t k_hash_events_first = 1024;
// The save-state's hash block: seven u64.
constexpr uint32_t k_hash_block_bytes = 56;

// ---- the hashes ----

// Turns hashing on and opens the event log "KT_SND_LOG" names.
void sound_hash_enable();
int snd_hash_on();
// The SSP front end's write hook, installed by the board's start-up.
void snd_trace(int chip, uint32_t address, uint32_t value, uint32_t mask);
// The sample-bank register written (not while replaying): the bank it
// selects and the byte.
void snd_hash_bank(uint32_t bank, uint32_t byte);
// A byte out of SSP 1's MIDI output.
void snd_hash_midi_out(uint8_t byte);
// The music board's port-write hook, on the thread that mixes: hashed at
// once, and logged to "KT_DMB_LOG" (opened at its first write).
void sound_hash_dmb(uint16_t port, uint8_t byte);
// The hash words for the save-state's block and back: a load restores them
// only while hashing is on, the injection's field count only while
// "KT_SND_INJECT" is set.
void snd_hash_block_save(uint8_t out[k_hash_block_bytes]);
void snd_hash_block_load(const uint8_t in[k_hash_block_bytes]);
// Frees a record's hash-event vector.
void snd_hash_events_free(snd_hash_events* events);

// ---- the board's hooks (board thread) ----

// The board begins field `field` (fields made before it) into rec.
void snd_diag_board_begin(snd_field_record* rec, uint64_t field);
// Its samples are made (before the record goes to the mixer).
void snd_diag_board_end();
// Set while a dump waits for a sample of a field: the board then calls
// snd_diag_board_sample before each sample.
extern bool snd_diag_sample_watch;
void snd_diag_board_sample(uint32_t sample);

// ---- the mixer's hooks (the thread that mixes) ----

// The mixer's row of these hooks installed (sound/mix/mixer.h): by the
// board's start-up, whatever the switches say, since the where-report
// follows the mixer's sample and the music board's log its port writes
// with none set; the hooks look at their switches themselves.
void snd_diag_mix_install();

void snd_diag_mix_begin();
// Before the music-board step of sample i: the record's hash events from
// *next stamped up to i are hashed; *next moves past them.
void snd_diag_mix_sample(const snd_field_record* rec, uint64_t* next, uint32_t i);
// The field's stereo frames are mixed: the rest of the record's events,
// the audio hash and the per-field closing.
void snd_diag_mix_end(const snd_field_record* rec, uint64_t next, const int16_t* stereo, uint32_t n);

// ---- per-part profiling ("KT_SND_TIME=2") ----

enum snd_prof_part : int {
  k_prof_driver = 0,
  k_prof_ssp1,
  k_prof_ssp2,
  k_prof_dmb,
  k_prof_mixer,
  k_prof_parts,
};
extern bool snd_prof_on;
uint64_t snd_prof_ns();
// Adds the time since `since` (snd_prof_ns) to the part.
void snd_prof_add(int part, uint64_t since);

// ---- the level split ("KT_SND_SPLIT", read at the first mix) ----

extern bool snd_split_on;
// One sample of the three sources as the board and the music board made
// them: SSP 1's pair, SSP 2's, the music's.
void snd_split_sample(const int32_t ssp1[2], const int32_t ssp2[2], int32_t music_left, int32_t music_right);

// ---- stage timing's first field ----

// The coroutine round trip timed and logged.
void snd_coro_bench();

// ---- the main thread's hooks ----

// At the end of guest field N (counted by the board's field step from 0):
// the "KT_SND_INJECT" bytes of N put into the command ring as far as it has
// room. The bytes added.
uint32_t snd_inject_field(snd_board_side* board);
// The board's shut-down: the DSP register dump, the timing report, the
// logs closed.
void snd_diag_shutdown();
// The event log and the music board's log closed (later lines are lost).
void snd_log_close();
void dmb_log_close();

// ---- the where-report ----

enum snd_stage : uint32_t {
  k_stage_waiting = 0,
  k_stage_driver = 1,
  k_stage_ssp1 = 2,
  k_stage_ssp2 = 3,
  k_stage_dmb = 4,
  k_stage_mixer = 5,
  k_stage_audio = 6,
  k_stage_between = 7,
};
// The board's stage and sample, one word for the report on another thread.
extern std::atomic<uint32_t> snd_where_word;
inline void snd_where(uint32_t stage, uint32_t sample) {
  snd_where_word.store(stage << 16 | (sample & 0xFFFF), std::memory_order_relaxed);
}
// The main thread waits for the board (guest) or the board for the mixer.
void snd_where_guest_waits(int waits);
void snd_where_board_waits(int waits);
// Where the board's thread and the mixer's stand: 1 with the text, or 0
// and an empty text without the board's thread. thread_id: the board
// thread's id (0 when not known).
int sound_board_where(char* buffer, size_t size, uint64_t* thread_id);
// The DSP stage's hardware thread: not recorded.
int sound_dsp_thread_hw();

// ---- switches, read at the first use after a reset ----

struct snd_inject_entry {
  uint32_t field;
  uint32_t count;
  uint8_t bytes[64];
};
constexpr uint32_t k_inject_entries_max = 4096;
constexpr uint32_t k_inject_bytes_max = 64;
// The entries "KT_SND_INJECT" gave (null and 0 when unset or none is valid).
const snd_inject_entry* snd_inject_entries(uint32_t* count);

struct snd_ramdump_at {
  int armed;
  int field;
  int sample;
  char prefix[200];
};
const snd_ramdump_at* snd_ramdump_setting();

// Tests and start-up only: hashing off, the words at their start, logs
// closed, switches to be read again.
void snd_diag_reset();
