// The 68000 driver's replay log and checkpoints, as far as the board uses
// them: whether the log is on, the mode the driver's reads are taken in,
// and the count of slices run since the last checkpoint.
//
// Until the driver's runtime keeps the log, no checkpoint is ever taken, so
// every save resumes the driver from its registers; the log holds entries
// only between a test's opening it and the next reset.
#pragma once
#include <cstdint>

enum snd_rl_mode_t : int {
  k_rl_live = 0,
  k_rl_logging = 1,
  k_rl_replaying = 2,
};

// Reads the log's switch at the board's start-up: the log is on unless
// "KT_SND_RLOG" begins with '0' while "KT_SND_REPLAY" is off; says so when
// it turns the log off.
void snd_rl_init();
int snd_rl_enabled();
// The mode the driver's reads are taken in: the board sets logging (when
// the log is on) around each run and live after it.
void snd_rl_set_mode(int mode);
int snd_rl_mode();
// The mode of a run: logging when the log is on, else live.
inline int snd_rl_run_mode() { return snd_rl_enabled() ? k_rl_logging : k_rl_live; }

// At the end of every slice the driver runs: the count restarts at 0 after
// the slice that took a checkpoint, else it goes up by one.
void snd_rl_slice_done();
uint64_t snd_rl_slices_since_checkpoint();
// A checkpoint exists and the log since it is whole: a save can carry it.
int snd_rl_checkpoint_usable();
// The log outgrew its limit since the checkpoint.
int snd_rl_overflowed();

// The kinds of value a log entry holds.
enum snd_rl_kind : uint8_t {
  k_rl_byte = 1,
  k_rl_word = 2,
  k_rl_long = 3,
  k_rl_register = 4,
  k_rl_level = 5,
};

// An SSP register word the driver read: appended (kind 4) while logging.
void snd_rl_reg_log(uint32_t value);
// While replaying: the next logged register word (0 when the log has none
// of that kind there) and 1, and the caller must not touch the chip;
// otherwise 0.
int snd_rl_reg_read(uint32_t* value);

// A sound-RAM value the driver read (kind k_rl_byte, k_rl_word or
// k_rl_long): appended while logging.
void snd_rl_read_log(uint8_t kind, uint32_t value);
// While replaying: the next logged value of the kind (0, and a miss, when
// the log has none of that kind there).
uint32_t snd_rl_read_replay(uint8_t kind);

// The replay self-test of "KT_SND_REPLAY", once a field; nothing while the
// log is not kept.
void replay_selftest();

// Tests and start-up only: the log on, live, no checkpoint, no entries.
void snd_rl_reset();

// Tests only: a fresh log that takes entries (as a checkpoint will start),
// its entries, one appended, and its replay position back at the start.
struct snd_rl_entry {
  int32_t value;
  uint8_t kind;
};
void snd_rl_open_for_test();
uint64_t snd_rl_count_for_test();
snd_rl_entry snd_rl_entry_for_test(uint64_t i);
void snd_rl_push_for_test(uint8_t kind, int32_t value);
void snd_rl_rewind_for_test();
// 1 once a replayed read found no entry of its kind.
int snd_rl_missed();
