// The 68000 driver's replay log and checkpoints.
//
// At slice ends where the program idles at a resumable point of its
// foreground loop the runtime takes a checkpoint (its registers as a
// 256-byte blob) and starts a new log; from then on every value the program
// reads from outside itself (sound RAM, SSP registers, the interrupt level)
// is appended. A load restarts the program at the checkpoint and reruns the
// slices since it with every read answered from the log and every write
// dropped, so the program arrives where it was saved with its native call
// stack rebuilt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound/board/driver_ops.h"

enum snd_rl_mode_t : int {
  k_rl_live = 0,
  k_rl_logging = 1,
  k_rl_replaying = 2,
};

// Reads the log's switch at the board's start-up: the log is on unless
// "KT_SND_RLOG" begins with '0' while "KT_SND_REPLAY" is off; says so when
// it turns the log off.
void snd_rl_init();
// "KT_SND_RLTRACE", read by snd_rl_init: the bus prints every read it logs
// or replays.
extern bool snd_rl_trace;
int snd_rl_enabled();
// The mode the driver's reads are taken in: the board sets logging (when
// the log is on) around each run and live after it.
void snd_rl_set_mode(int mode);
// Read at every byte the driver reads, so inline; written only by the
// replay log itself (snd_rl_set_mode, the replay's run, the reset).
extern int snd_rl_current_mode;
inline int snd_rl_mode() { return snd_rl_current_mode; }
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

// The interrupt level the program sees: live the argument; logging the
// argument, appended (kind 5); replaying the next logged level.
int snd_rl_level(int level);

// A checkpoint whose blob the maker builds when a save or a replay first
// needs it; or one copied at once. Either starts a new log (empty, no
// overflow, no miss) and notes the sample bank; taken while logging it is
// fresh (the slice now ending restarts the count), else the count is 0.
using snd_ck_maker = void (*)(snd_checkpoint_blob* out);
void snd_rl_checkpoint_lazy(snd_ck_maker maker);
void snd_rl_checkpoint(const snd_checkpoint_blob* blob);
// The checkpoint's blob, made now when its maker is pending; null when
// there is no checkpoint.
const snd_checkpoint_blob* snd_rl_blob();
// The sample bank offset at the checkpoint.
uint32_t snd_rl_checkpoint_bank();
// The log since the checkpoint: its entries' values and kinds.
size_t snd_rl_log_count();
const int32_t* snd_rl_log_values();
const uint8_t* snd_rl_log_kinds();
// Replaces the checkpoint and log by a saved one (the blob, its bank, the
// slices since it and n entries): 0 when the log cannot be had.
int snd_rl_restore(const snd_checkpoint_blob* blob, uint32_t bank, uint64_t slices, const int32_t* values,
                   const uint8_t* kinds, size_t n);
// The most entries the log holds since a checkpoint.
constexpr size_t k_rl_max_entries = 16777216;

// Restarts the driver at the checkpoint and reruns the slices since it from
// the log, the board idle: nonzero when it used the whole log with no miss
// and came out with the same sample bank. With selftest the registers are
// compared with the live ones as well.
int replay68(int selftest);

// The replay self-test of "KT_SND_REPLAY", once a field: the 68000's, then
// the music board's; nothing by default.
void replay_selftest();

// Tests and start-up only: the log on, live, no checkpoint, no entries.
void snd_rl_reset();

// Tests only: a fresh log (as a checkpoint starts one), its entries, one
// appended, and its replay position back at the start.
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
