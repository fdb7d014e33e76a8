// The replay log, the checkpoints and the replay (replay.h).
#include "sound/board/replay.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "sound/board/board_records.h"
#include "sound/dmb/dmb.h"
#include "sound/board/sound.h"

namespace {

int g_enabled = 1;

// The log since the checkpoint: both arrays grow together.
struct snd_replay_log {
  int32_t* values;
  uint8_t* kinds;
  uint64_t count;
  uint64_t capacity;
  // The entry the next replayed read takes; appending uses count and never moves it.
  uint64_t position;
  // Set when a value could not be stored. It stays set even if later values fit again, since the
  // log then has a gap; only a new or restored log or the reset clears it.
  uint32_t overflow;
  uint32_t miss;
};
snd_replay_log g_rl;
bool g_miss_said;

// The checkpoint: its blob (or the maker still to build it), whether one
// exists, the sample bank at it, the slices completed since, and whether it
// was taken in the slice now ending.
snd_checkpoint_blob g_ck_blob;
snd_ck_maker g_ck_make;
int g_ck_valid;
uint32_t g_ck_bank;
uint64_t g_ck_k;
int g_ck_fresh;

constexpr uint64_t k_first_capacity = 4096;

// Doubles both arrays. From 4,096 entries, twelve doublings reach 16,777,216, exactly
// k_rl_max_entries, and the next is refused.
bool grow() {
  const uint64_t capacity = g_rl.capacity ? 2 * g_rl.capacity : k_first_capacity;
  if (capacity > k_rl_max_entries) return false;
  auto* values = static_cast<int32_t*>(std::realloc(g_rl.values, capacity * sizeof(int32_t)));
  if (!values) return false;
  // Stored at once, because realloc has already released the old block. If the kinds then cannot
  // grow, capacity keeps its old value, which both arrays still cover, and a later call can try
  // again.
  g_rl.values = values;
  auto* kinds = static_cast<uint8_t*>(std::realloc(g_rl.kinds, capacity));
  if (!kinds) return false;
  g_rl.kinds = kinds;
  g_rl.capacity = capacity;
  return true;
}

void log_value(uint8_t kind, int32_t value) {
  if (g_rl.count == g_rl.capacity && !grow()) {
    g_rl.overflow = 1;
    return;
  }
  g_rl.values[g_rl.count] = value;
  g_rl.kinds[g_rl.count] = kind;
  g_rl.count++;
}

// The next entry when it has the kind, else a miss and 0.
int32_t replay_value(uint8_t kind) {
  // A mismatch leaves the position where it is, but the miss it sets lasts, so a later read that
  // happens to match cannot hide it.
  if (g_rl.position < g_rl.count && g_rl.kinds[g_rl.position] == kind) return g_rl.values[g_rl.position++];
  if (!g_rl.miss && !g_miss_said && kt_switch_set(kt_sw::KT_SND_REPLAYDBG)) {
    g_miss_said = true;
    kt_log_write("[rlog] read of kind %u at %zu of %zu finds %d\n", unsigned(kind), size_t(g_rl.position),
                 size_t(g_rl.count), g_rl.position < g_rl.count ? int(g_rl.kinds[g_rl.position]) : -1);
  }
  g_rl.miss = 1;
  return 0;
}

void empty_log() {
  g_rl.count = 0;
  g_rl.position = 0;
  g_rl.overflow = 0;
  g_rl.miss = 0;
}

uint32_t& bank() {
  static uint32_t none;
  const snd_board_memory* m = sound_board_memory();
  return m && m->board ? m->board->sample_bank : none;
}

bool driver_stopped(const snd_driver_ops* d) { return d && d->fault && d->fault(); }

// Bit n of the lines stands for level n: 0x14 has bits 2 and 4 set and gives 4. Bit 0 is ignored.
int highest_level(uint32_t lines) {
  for (int level = 7; level >= 1; level--) {
    if (lines & (1u << level)) return level;
  }
  return 0;
}

void start_log() {
  empty_log();
  g_ck_valid = 1;
  g_ck_bank = bank();
  // While logging, the slice that takes the checkpoint has still to end, so the count is left for
  // snd_rl_slice_done to zero. Outside a run there is no such slice and the count is zeroed here.
  if (snd_rl_current_mode == k_rl_logging) {
    g_ck_fresh = 1;
  } else {
    g_ck_fresh = 0;
    g_ck_k = 0;
  }
}

// ---- the self-test's statistics ----

struct rp_stats {
  unsigned long replays, skipped;
  uint64_t slices, max_slices;
  size_t longest_log;
};
rp_stats g_stats;
bool g_stats_said_at_exit;
bool g_skip_said;

void print_stats() {
  const double mean = g_stats.replays ? double(g_stats.slices) / double(g_stats.replays) : 0.0;
  kt_log_write("[replay] %lu replays of the 68000 (%lu skipped), slices replayed: mean %.1f max %llu, longest log %zu entries\n",
               g_stats.replays, g_stats.skipped, mean, static_cast<unsigned long long>(g_stats.max_slices),
               g_stats.longest_log);
}

}  // namespace

bool snd_rl_trace;

void snd_rl_init() {
  snd_rl_trace = kt_switch_set(kt_sw::KT_SND_RLTRACE) != 0;
  const char* rlog = kt_switch_value(kt_sw::KT_SND_RLOG);
  // The self-test replays from the log, so switching it on overrides a '0' that would turn the log
  // off.
  g_enabled = rlog && rlog[0] == '0' && !kt_switch_on(kt_sw::KT_SND_REPLAY) ? 0 : 1;
  if (!g_enabled) {
    kt_log_write(
        "[sound] no replay log (save states resume the sound from its registers; KT_SND_RLOG=1 keeps "
        "it)\n");
  }
}

int snd_rl_enabled() { return g_enabled; }
int snd_rl_current_mode = k_rl_live;

void snd_rl_set_mode(int mode) { snd_rl_current_mode = mode; }

// A checkpoint taken in slice 10 gives 0 at that slice's end, then 1 after slice 11 and 2 after
// slice 12. Counting slice 10 too would make replay68 run one slice too many.
void snd_rl_slice_done() {
  if (g_ck_fresh) {
    g_ck_fresh = 0;
    g_ck_k = 0;
  } else {
    g_ck_k++;
  }
}

uint64_t snd_rl_slices_since_checkpoint() { return g_ck_k; }
int snd_rl_checkpoint_usable() { return g_ck_valid && !g_rl.overflow; }
int snd_rl_overflowed() { return int(g_rl.overflow); }

int snd_rl_level(int level) {
  if (snd_rl_current_mode == k_rl_replaying) return int(replay_value(k_rl_level));
  if (snd_rl_current_mode == k_rl_logging) log_value(k_rl_level, level);
  return level;
}

void snd_rl_reg_log(uint32_t value) {
  // Only the low 16 bits are kept: 0x12345 is logged, and later replayed, as 0x2345.
  if (snd_rl_current_mode == k_rl_logging) log_value(k_rl_register, int32_t(value & 0xFFFF));
}

int snd_rl_reg_read(uint32_t* value) {
  if (snd_rl_current_mode != k_rl_replaying) return 0;
  *value = uint32_t(replay_value(k_rl_register));
  return 1;
}

void snd_rl_read_log(uint8_t kind, uint32_t value) {
  if (snd_rl_current_mode == k_rl_logging) log_value(kind, int32_t(value));
}

uint32_t snd_rl_read_replay(uint8_t kind) { return uint32_t(replay_value(kind)); }

// The maker runs later, from snd_rl_blob, so what it reads must still describe the moment of this
// checkpoint then. A newer checkpoint replaces a maker that has not run.
void snd_rl_checkpoint_lazy(snd_ck_maker maker) {
  g_ck_make = maker;
  if (snd_rl_trace) kt_log_write("CK\n");
  start_log();
}

void snd_rl_checkpoint(const snd_checkpoint_blob* blob) {
  g_ck_blob = *blob;
  g_ck_make = nullptr;
  start_log();
}

const snd_checkpoint_blob* snd_rl_blob() {
  if (!g_ck_valid) return nullptr;
  // The maker is dropped after its one call, so later callers get the same blob and not one built
  // from newer state.
  if (g_ck_make) {
    g_ck_make(&g_ck_blob);
    g_ck_make = nullptr;
  }
  return &g_ck_blob;
}

uint32_t snd_rl_checkpoint_bank() { return g_ck_bank; }
size_t snd_rl_log_count() { return size_t(g_rl.count); }
// The pointer belongs to the log and lasts only until the arrays grow or are freed by the reset.
const int32_t* snd_rl_log_values() { return g_rl.values; }
const uint8_t* snd_rl_log_kinds() { return g_rl.kinds; }

int snd_rl_restore(const snd_checkpoint_blob* blob, uint32_t bank_offset, uint64_t slices, const int32_t* values,
                   const uint8_t* kinds, size_t n) {
  if (n > k_rl_max_entries) return 0;
  empty_log();
  // Starting with no arrays, 5,000 entries take two steps, to 4,096 and then 8,192. The check
  // above keeps n within what doubling can reach.
  while (g_rl.capacity < n) {
    if (!grow()) return 0;
  }
  // With no entries the arrays may still be null, so nothing is copied.
  if (n) {
    std::memcpy(g_rl.values, values, n * sizeof(int32_t));
    std::memcpy(g_rl.kinds, kinds, n);
  }
  g_rl.count = n;
  g_ck_blob = *blob;
  g_ck_make = nullptr;
  g_ck_valid = 1;
  g_ck_bank = bank_offset;
  g_ck_k = slices;
  g_ck_fresh = 0;
  return 1;
}

// Notes the live registers, bank and slice number, reruns the slices in replaying mode, judges the
// result, then puts the bank, slice number and interrupt level back. The registers are not put
// back: the driver stays where the replay left it, which is what a load relies on.
int replay68(int selftest) {
  const snd_driver_ops* d = sound_driver();
  const uint32_t bank_before = bank();
  const uint64_t slice_no = snd_slice_no;
  int32_t live[16];
  uint16_t live_sr = 0;
  uint32_t live_pc = 0;
  d->get_cpu(live, &live_sr, &live_pc);
  // Fetched before anything is switched, so without a checkpoint the function returns with the
  // board as it was.
  const snd_checkpoint_blob* blob = snd_rl_blob();
  if (!blob) return 0;
  if (kt_switch_set(kt_sw::KT_SND_RLTRACE)) {
    kt_log_write("REPLAY k %llu pc %02X%02X%02X%02X\n", static_cast<unsigned long long>(g_ck_k), blob->bytes[75],
                 blob->bytes[74], blob->bytes[73], blob->bytes[72]);
  }
  bank() = g_ck_bank;
  snd_rl_current_mode = k_rl_replaying;
  g_rl.position = 0;
  g_rl.miss = 0;
  // With the board's slice hook in place, slice ends in the rerun would make samples, leave
  // replaying mode and raise g_ck_k, the bound of the loop below.
  const snd_slice_end_fn hook = snd_slice_hook;
  snd_slice_hook = nullptr;
  d->ck_start(blob);
  // The first read the log cannot answer (of another kind, or past its
  // end) ends the replay: from there the program runs on zeros, not on
  // what it read, so the slices still to come could only take time (a
  // state may claim millions). A program that stops on a fault ends it too.
  for (uint64_t i = 0; i < g_ck_k && !g_rl.miss && !driver_stopped(d); i++) d->run();
  snd_slice_hook = hook;
  snd_slice_no = slice_no;
  snd_rl_current_mode = k_rl_live;
  // Entries left over fail the replay as a miss does: a program that used 10 of 12 entries took
  // another path. The bank is compared here, before it is put back below.
  int ok = !g_rl.miss && !driver_stopped(d) && g_rl.position == g_rl.count && bank() == bank_before;
  if (selftest) {
    int32_t replayed[16];
    uint16_t sr = 0;
    uint32_t pc = 0;
    d->get_cpu(replayed, &sr, &pc);
    if (std::memcmp(live, replayed, sizeof live) != 0 || sr != live_sr || pc != live_pc) {
      // The pc is stored low byte first: bytes 10 20 01 00 from offset 72 give 012010.
      const uint32_t ck_pc = uint32_t(blob->bytes[72]) | uint32_t(blob->bytes[73]) << 8 |
                             uint32_t(blob->bytes[74]) << 16 | uint32_t(blob->bytes[75]) << 24;
      kt_log_write("[snd] replay: registers differ (checkpoint pc %06X, %llu slices, log %zu used %zu bad %d): live pc "
                   "%06X sr %04X, replayed pc %06X sr %04X\n",
                   ck_pc, static_cast<unsigned long long>(g_ck_k), size_t(g_rl.count), size_t(g_rl.position),
                   int(g_rl.miss), live_pc, unsigned(live_sr), pc, unsigned(sr));
      // Registers 0 to 7 are d0 to d7 and 8 to 15 are a0 to a7, so index 10 prints as a2.
      for (int r = 0; r < 16; r++) {
        if (live[r] == replayed[r]) continue;
        kt_log_write("    %c%d live %08X replayed %08X\n", r < 8 ? 'd' : 'a', r & 7, uint32_t(live[r]),
                     uint32_t(replayed[r]));
      }
      ok = 0;
    }
  }
  // Rewound but not emptied: the log still belongs to the checkpoint, so live slices append to it
  // and a later replay can start from its first entry.
  g_rl.position = 0;
  g_rl.miss = 0;
  bank() = bank_before;
  const snd_board_memory* m = sound_board_memory();
  // The replay took its interrupt levels from the log, so the driver is given the level of the
  // lines raised now.
  d->set_irq(m && m->board ? highest_level(m->board->irq_lines) : 0);
  return ok;
}

namespace {

void selftest_68000(const char* value) {
  // A program stopped on a fault is not run again, not even to check it.
  if (driver_stopped(sound_driver())) return;
  const bool every_slice = std::strcmp(value, "3") == 0;
  if (!every_slice && !g_stats_said_at_exit) {
    g_stats_said_at_exit = true;
    std::atexit(print_stats);
  }
  if (!g_ck_valid || g_rl.overflow) {
    g_stats.skipped++;
    if (!g_skip_said) {
      g_skip_said = true;
      kt_log_write("[snd] KT_SND_REPLAY: no checkpoint (%s)\n", g_ck_valid ? "log full" : "none");
    }
    return;
  }
  // Replaying after every slice costs as many reruns as slices since the checkpoint: 1 + 2 + ... +
  // 200 is already 20,100. Past 200 this mode waits for the next checkpoint.
  if (every_slice && g_ck_k > 200) return;
  g_stats.replays++;
  g_stats.slices += g_ck_k;
  if (g_ck_k > g_stats.max_slices) g_stats.max_slices = g_ck_k;
  if (g_rl.count > g_stats.longest_log) g_stats.longest_log = size_t(g_rl.count);
  if (std::strcmp(value, "2") == 0) {
    const snd_checkpoint_blob* blob = snd_rl_blob();
    const auto u32_at = [&](int o) {
      return uint32_t(blob->bytes[o]) | uint32_t(blob->bytes[o + 1]) << 8 | uint32_t(blob->bytes[o + 2]) << 16 |
             uint32_t(blob->bytes[o + 3]) << 24;
    };
    kt_log_write("[replay] 68000 k %llu log %zu pc %06X sr %04X a7 %X\n", static_cast<unsigned long long>(g_ck_k),
                 size_t(g_rl.count), u32_at(72), u32_at(64), u32_at(60));
  }
  // The replay leaves the driver in its own outcome, so the game can only go on when that equals
  // the live state; a difference is fatal.
  if (!replay68(1)) {
    uint64_t field = 0;
    uint32_t sample = 0;
    sound_board_position(&field, &sample);
    kt_fatal(3, "[snd] KT_SND_REPLAY: the 68000's replay diverged at field %llu\n",
             static_cast<unsigned long long>(field));
  }
}

}  // namespace

// The 68000's check, then the music board's.
void replay_selftest() {
  const char* value = kt_switch_value(kt_sw::KT_SND_REPLAY);
  // Unset, empty and "0" switch both checks off.
  if (!value || !value[0] || std::strcmp(value, "0") == 0) return;
  selftest_68000(value);
  sound_dmb_ops()->replay_selftest();
}

void snd_rl_reset() {
  g_enabled = 1;
  snd_rl_current_mode = k_rl_live;
  g_ck_valid = 0;
  g_ck_fresh = 0;
  g_ck_k = 0;
  g_ck_make = nullptr;
  g_ck_bank = 0;
  g_ck_blob = {};
  std::free(g_rl.values);
  std::free(g_rl.kinds);
  // Clears the freed pointers and the capacity together, so the next grow allocates afresh from
  // the first size.
  g_rl = {};
  g_miss_said = false;
}

void snd_rl_open_for_test() { empty_log(); }

uint64_t snd_rl_count_for_test() { return g_rl.count; }
snd_rl_entry snd_rl_entry_for_test(uint64_t i) {
  // Past the end the kind is 0, which no kind of the enum uses.
  return i < g_rl.count ? snd_rl_entry{g_rl.values[i], g_rl.kinds[i]} : snd_rl_entry{0, 0};
}
void snd_rl_push_for_test(uint8_t kind, int32_t value) { log_value(kind, value); }
void snd_rl_rewind_for_test() { g_rl.position = 0; }
int snd_rl_missed() { return int(g_rl.miss); }
