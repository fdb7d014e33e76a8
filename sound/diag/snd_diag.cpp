// The sound board's hashes and logs, its timing report and its where-report.
#include "sound/diag/snd_diag.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "runtime/core/coro.h"
#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"
#include "sound/board/sound.h"
#include "sound/diag/snd_diag_io.h"
#include "sound/mix/mixer.h"
#include "sound/ssp/chip.h"
#include "sound/ssp/front.h"

namespace {

// The start and prime of the 64-bit FNV-1a hash that fnv_u64 computes. Changing either changes the
// hash values, so new logs and saved states no longer agree with older ones.
constexpr uint64_t k_fnv_start = 0xCBF29CE484222325ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;
// The multiplier that closes a field and weights one half of the combined hash. It is odd, so
// multiplying by it modulo 2^64 never maps two different values to one.
constexpr uint64_t k_golden = 0x9E3779B97F4A7C15ull;
// hev_do compares with bit 0 cleared, so 0x408 and 0x409 both count as this register.
constexpr uint32_t k_monitor_address = 0x408;
constexpr uint8_t k_port_diag = 0xE8;
// Before any write to the diagnostic port: no byte repeats it.
constexpr int64_t k_e8_none = -1;
// The board's DSP block report, while stage timing is on.
constexpr uint64_t k_dsp_report_fields = 1000;
// The level split of "KT_SND_SPLIT".
constexpr uint64_t k_split_fields = 500;
// The coroutine benchmark's round trips, and the driver's per field in
// per-sample mode: a resume and a yield for each sample.
constexpr uint32_t k_coro_trips = 100000;
constexpr double k_coro_trips_per_field = 767.0 * 2.0;

// ---- the hash words: the mixer's thread's; the main thread reads them
// only with both threads idle ----

std::atomic<bool> g_hash_on{false};
// Takes in each recorded event and each music board port write, repeats and monitor register
// included, in the order the mixer meets them. Each field's number is folded in at its end.
uint64_t g_ev = k_fnv_start;
uint64_t g_audio = k_fnv_start;
// The filtered sequences. g_ordered takes the sound board's events without the monitor register
// (unless g_log408 is set), and g_ordered_dmb takes the music board's port writes without repeats
// on the diagnostic port. Kept apart, they do not depend on how the two boards' events interleave.
uint64_t g_ordered = k_fnv_start;
uint64_t g_ordered_dmb = k_fnv_start;
int64_t g_last_e8 = k_e8_none;
// The fields the board has begun and the mixer has mixed, on the hashes'
// numbering (a load sets both).
uint64_t g_board_field;
// Advances at the end of a mixed field, and only while hashing is on. Both logs print it as their
// field number.
uint64_t g_mx_field;
// The mixer's current sample, for the music board's port writes (and the
// where-report on another thread).
std::atomic<uint32_t> g_mx_sample{0};
bool g_log408;

// The record the board fills, while it is inside a field.
snd_field_record* g_fill;

FILE* g_ev_log;
FILE* g_dmb_log;
// Set at the first attempt to open the port log, so a path that fails is tried and reported once,
// not at each port write.
bool g_dmb_log_looked;
kt_switch_kept g_dmb_log_kept;

// ---- the where-report ----
std::atomic<uint64_t> g_where_fields{0};
std::atomic<uint64_t> g_where_mixed{0};
std::atomic<int> g_guest_waits{0};
std::atomic<int> g_board_waits{0};
std::atomic<int> g_mixing{0};
// A hash of the board thread's id; 0 means that no threaded field has begun yet.
std::atomic<uint64_t> g_board_thread_id{0};

// ---- timing ----
bool g_time_looked;
bool g_time_on;
uint64_t g_time_fields;
uint64_t g_time_total_ns;
uint64_t g_time_worst_ns;
uint64_t g_time_worst_field;
uint64_t g_field_start_ns;
// Running nanoseconds per part. They are atomics because the board's hooks and the mixer's both
// add to them.
std::atomic<uint64_t> g_prof_ns[k_prof_parts];
// The chips' part already taken out of the driver's at the last field.
uint64_t g_chips_before_ns;
uint64_t g_dsp_report_fields;

// ---- the level split: the sums of squares of the three sources since
// the last line, and the values they hold (the mixer's thread's) ----
bool g_split_looked;
// In the order SSP 1, SSP 2, music, which split_report's line relies on.
double g_split_sq[3];
uint64_t g_split_values;
uint64_t g_split_fields;

// FNV-1a over the low `bytes` bytes of v, least significant first, so the result is the same on a
// host of either byte order. With bytes 2, 0x1234 goes in as 0x34, then 0x12, and higher bits are
// ignored.
uint64_t fnv_u64(uint64_t h, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) {
    h ^= uint8_t(v >> (8 * i));
    h *= k_fnv_prime;
  }
  return h;
}

// An event's bytes in a fixed order: its three values, its sample, its kind.
uint64_t fold_event(uint64_t h, uint32_t first, uint32_t second, uint32_t third, uint32_t sample, uint32_t kind) {
  // Eleven bytes in all: 4 + 2 + 2 + 2 + 1. The second and third values and the sample count by
  // their low 16 bits, the widths add_event stores, so a recorded event and a direct port write
  // fold alike.
  h = fnv_u64(h, first, 4);
  h = fnv_u64(h, second, 2);
  h = fnv_u64(h, third, 2);
  h = fnv_u64(h, sample, 2);
  return fnv_u64(h, kind, 1);
}

// One text line: field, sample and kind in decimal, then the three values in hex. Events are
// replayed while their field is mixed, so g_mx_field is the right number here.
void log_event(uint32_t sample, uint32_t kind, uint32_t first, uint32_t second, uint32_t third) {
  if (!g_ev_log) return;
  std::fprintf(g_ev_log, "%llu %u %u %x %x %x\n", (unsigned long long)g_mx_field, sample, kind, first, second, third);
}

// hev_do: one recorded event hashed at its sample.
void hev_do(const snd_hash_event& e) {
  // Folded before the monitor test below, so g_ev covers even the events that the log and
  // g_ordered leave out.
  g_ev = fold_event(g_ev, e.first, e.second, e.third, e.sample, e.kind);
  // The kind is tested first because only a register event's first value is an address; a bank
  // event carries the bank there. This relies on the register kinds being numbered no higher than
  // k_hev_reg_ssp2.
  const bool monitor = e.kind <= k_hev_reg_ssp2 && (e.first & ~1u) == k_monitor_address;
  if (monitor && !g_log408) return;
  log_event(e.sample, e.kind, e.first, e.second, e.third);
  g_ordered = fold_event(g_ordered, e.first, e.second, e.third, e.sample, e.kind);
}

// Appends an event to the record of the field being made. Nothing is hashed here: the hash words
// belong to the mixer's thread, which replays the list in hev_do. Outside a field g_fill is null
// and the event is dropped.
void add_event(uint32_t kind, uint32_t first, uint32_t second, uint32_t third) {
  snd_field_record* rec = g_fill;
  if (!rec) return;
  snd_hash_events* v = &rec->hash;
  if (v->count >= v->capacity) {
    const uint64_t want = v->capacity ? v->capacity * 2 : k_hash_events_first;
    void* grown = std::realloc(v->entries, size_t(want) * sizeof(snd_hash_event));
    // A failed realloc leaves the old block valid and still owned by the record. The event is
    // lost, the earlier ones stay, and the next event tries to grow the list again.
    if (!grown) {
      kt_log_write("[sound] out of memory for the hash events: the snd column is wrong from here\n");
      return;
    }
    v->entries = static_cast<snd_hash_event*>(grown);
    v->capacity = want;
  }
  // Only the sample is stored with the event; the field number comes from g_mx_field when the
  // mixer replays it.
  uint64_t field = 0;
  uint32_t sample = 0;
  sound_board_position(&field, &sample);
  v->entries[v->count++] = {first, uint16_t(second), uint16_t(third), uint16_t(sample), uint8_t(kind), 0};
}

// Only a null value counts as off; an empty one still counts as on.
int dmb_log_meaning(const char* value) { return value ? 1 : 0; }

// The flag is set before the open, so a failure is not retried. Mode "w" empties an existing file.
void open_dmb_log() {
  g_dmb_log_looked = true;
  if (const char* path = kt_switch_text(kt_sw::KT_DMB_LOG)) {
    g_dmb_log = std::fopen(path, "w");
    if (!g_dmb_log) kt_log_write("[sound] KT_DMB_LOG: cannot open %s\n", path);
  }
}

// The pointer is cleared, so closing twice does nothing and the writers, which test it, stop
// writing.
void close_file(FILE** f) {
  if (*f) std::fclose(*f);
  *f = nullptr;
}

// A KT_SND_TIME value turns field timing on; one starting with '2' also turns on the split by
// parts, here and in the chips. Thus "1" gives the totals only. The split never runs without field
// timing, which snd_diag_board_end needs to work out the driver's part.
void look_time() {
  g_time_looked = true;
  const char* v = kt_switch_value(kt_sw::KT_SND_TIME);
  g_time_on = v != nullptr;
  snd_prof_on = v && v[0] == '2';
  snd_chip_prof_on(snd_prof_on);
}

// Nanoseconds to mean microseconds a field, 0 when no field was timed: 3,000,000 ns over 2 fields
// gives 1,500.
double per_field_us(uint64_t ns, uint64_t fields) { return fields ? double(ns) / 1000.0 / double(fields) : 0.0; }

double ratio(uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0.0; }

// Each chip's own breakdown of its part: the slots it played, its voices'
// time and its DSP passes' on the board's thread and on the DSP's.
void chips_report() {
  static const char* const k_chip_names[2] = {"SSP 1", "SSP 2"};
  for (int chip = 0; chip < 2; chip++) {
    // A chip without counts is left out of the report.
    const sn_prof_counts* p = snd_chip_prof(chip);
    if (!p) continue;
    kt_log_write("[snd-prof]   %s: %.1f slots playing, voices %.1f us/field, DSP %.1f us/field (%.0f passes a field), "
                 "on the DSP's thread %.1f us/field (%.0f passes a field)\n",
                 k_chip_names[chip], ratio(p->slots, p->samples), per_field_us(p->voices_ns, g_time_fields),
                 per_field_us(p->dsp_ns, g_time_fields), ratio(p->dsp_passes, g_time_fields),
                 per_field_us(p->thread_ns, g_time_fields), ratio(p->thread_passes, g_time_fields));
  }
}

// Every k_dsp_report_fields board fields with stage timing on: why the
// DSP blocks were flushed and, with the DSP's thread, what it did.
void dsp_block_report() {
  uint64_t flushes = 0;
  for (uint64_t n : sn_dsp_fl) flushes += n;
  kt_log_write("[dsp-block] blocks of %d: %llu flushes, %.1f passes each; why: field end %llu, full %llu, voice %llu, "
               "68000 %llu, register %llu, other %llu\n",
               snd_dsp_block_get(), (unsigned long long)flushes, ratio(sn_dsp_fl_passes, flushes),
               (unsigned long long)sn_dsp_fl[0], (unsigned long long)sn_dsp_fl[1], (unsigned long long)sn_dsp_fl[2],
               (unsigned long long)sn_dsp_fl[3], (unsigned long long)sn_dsp_fl[4], (unsigned long long)sn_dsp_fl[5]);
  // The second line has meaning only when the DSP has a thread of its own.
  if (!sn_dsp_async_on()) return;
  const uint64_t blocks = sn_dsp_async_blocks.load(std::memory_order_relaxed);
  kt_log_write("[dsp-stage] %llu blocks on the DSP's thread, %.1f passes and %.0f ticks each; the board waited for it "
               "%llu times, %.0f ticks each\n",
               (unsigned long long)blocks, ratio(sn_dsp_async_passes.load(std::memory_order_relaxed), blocks),
               ratio(sn_dsp_async_ticks.load(std::memory_order_relaxed), blocks),
               (unsigned long long)sn_dsp_async_waits, ratio(sn_dsp_async_wait_ticks, sn_dsp_async_waits));
}

// The root mean square of each source, left and right counted as separate values. One sample of 3
// and 4 gives a sum of 25 over 2 values, about 3.5, printed as 4. No values give 0.
void split_report() {
  double rms[3];
  for (int i = 0; i < 3; i++) rms[i] = g_split_values ? std::sqrt(g_split_sq[i] / double(g_split_values)) : 0.0;
  kt_log_write("[snd-split] fields %lu: rms SSP 1 (front) %.0f, SSP 2 (rear) %.0f, music (rear) %.0f\n",
               (unsigned long)g_split_fields, rms[0], rms[1], rms[2]);
  // The sums restart so that the next line covers its own fields alone. g_split_fields is left
  // running, so the line shows the total so far.
  for (double& sq : g_split_sq) sq = 0;
  g_split_values = 0;
}

void time_report() {
  if (!g_time_on || g_time_fields == 0) return;
  kt_log_write("[snd-time] %llu fields, board %.1f ms total, %.1f us/field mean, %llu us worst (field %llu)\n",
               (unsigned long long)g_time_fields, double(g_time_total_ns) / 1e6,
               per_field_us(g_time_total_ns, g_time_fields), (unsigned long long)(g_time_worst_ns / 1000),
               (unsigned long long)g_time_worst_field);
  if (!snd_prof_on) return;
  static const char* const k_names[k_prof_parts] = {"68000 driver", "SSP 1", "SSP 2", "DMB", "mixer/clip"};
  uint64_t parts[k_prof_parts];
  uint64_t sum = 0;
  // Works on a copy, so the subtraction below leaves the running totals as they are. With 900 for
  // the mixer and 600 for the music board, the mixer's own share becomes 300.
  for (int p = 0; p < k_prof_parts; p++) parts[p] = g_prof_ns[p].load(std::memory_order_relaxed);
  // The mixer's time holds the music board's steps.
  parts[k_prof_mixer] -= parts[k_prof_mixer] > parts[k_prof_dmb] ? parts[k_prof_dmb] : parts[k_prof_mixer];
  // Summed after the subtraction, so the music board's time is not counted twice and the
  // percentages add up to 100, apart from rounding.
  for (uint64_t p : parts) sum += p;
  for (int p = 0; p < k_prof_parts; p++) {
    kt_log_write("[snd-prof] %-12s %7.1f us/field %5.1f %%\n", k_names[p], per_field_us(parts[p], g_time_fields),
                 sum ? 100.0 * double(parts[p]) / double(sum) : 0.0);
  }
  chips_report();
}

}  // namespace

bool snd_prof_on;
bool snd_split_on;
bool snd_diag_sample_watch;
// Where the board's thread is: the stage in bits 16 to 18, the sample in the low 16 bits.
// sound_board_where reads 0x2000C as stage 2, "SSP 1", at sample 12.
std::atomic<uint32_t> snd_where_word{0};

// ---- the hashes ----

void sound_hash_enable() {
  // The hash words are not restarted here: hashing goes on from the values they hold, which are
  // the start values after snd_diag_reset.
  g_hash_on.store(true, std::memory_order_release);
  g_log408 = kt_switch_set(kt_sw::KT_SND_LOG408) != 0;
  // A log already open is kept, so a second call does not empty it.
  if (!g_ev_log) {
    if (const char* path = kt_switch_text(kt_sw::KT_SND_LOG)) {
      g_ev_log = std::fopen(path, "w");
      if (!g_ev_log) kt_log_write("[sound] KT_SND_LOG: cannot open %s\n", path);
    }
  }
}

int snd_hash_on() { return g_hash_on.load(std::memory_order_relaxed) ? 1 : 0; }

// Records a chip's register write. Chip numbers other than 0 and 1 are ignored, and value and mask
// are kept to 16 bits.
void snd_trace(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  if (!g_hash_on.load(std::memory_order_relaxed) || chip < 0 || chip > 1) return;
  add_event(chip == 0 ? k_hev_reg_ssp1 : k_hev_reg_ssp2, address, value, mask);
}

void snd_hash_bank(uint32_t bank, uint32_t byte) {
  if (g_hash_on.load(std::memory_order_relaxed)) add_event(k_hev_bank, bank, byte, 0);
}

void snd_hash_midi_out(uint8_t byte) {
  if (g_hash_on.load(std::memory_order_relaxed)) add_event(k_hev_midi_out, byte, 0, 0);
}

// Only the port writes of a field being mixed count: a state load's
// replay of the music board's program writes its ports again, and those
// were hashed when they were first made.
void sound_hash_dmb(uint16_t port, uint8_t byte) {
  // Unlike the board's events, port writes are hashed at once and not recorded: they are made
  // while the mixer runs the music board, on the thread that owns the hash words.
  if (!g_mixing.load(std::memory_order_relaxed)) return;
  const uint32_t sample = g_mx_sample.load(std::memory_order_relaxed);
  const bool hashing = g_hash_on.load(std::memory_order_relaxed);
  // The port log works without hashing, so the write is dropped only when neither is wanted. The
  // switch's answer is kept because this runs at each port write.
  if (!hashing && !kt_switch_keep(&g_dmb_log_kept, kt_sw::KT_DMB_LOG, dmb_log_meaning)) return;
  const uint32_t p = port & 0xFF;
  if (!g_dmb_log_looked) open_dmb_log();
  if (g_dmb_log) {
    std::fprintf(g_dmb_log, "%llu %u %02X %02X\n", (unsigned long long)g_mx_field, sample, p, unsigned(byte));
  }
  if (!hashing) return;
  // Folded before the repeat test below: 5, 5, 6 written to the diagnostic port reach g_ev three
  // times, but g_ordered_dmb and the event log only twice.
  g_ev = fold_event(g_ev, p, byte, 0, sample, k_hev_dmb_port);
  if (p == k_port_diag) {
    if (g_last_e8 == int64_t(byte)) return;
    g_last_e8 = byte;
  }
  log_event(sample, k_hev_dmb_port, p, byte, 0);
  g_ordered_dmb = fold_event(g_ordered_dmb, p, byte, 0, sample, k_hev_dmb_port);
}

void sound_hash(uint64_t* event_hash, uint64_t* audio_hash, uint64_t* combined) {
  // The hash words are plain variables of the mixer's thread, so both threads must be idle before
  // they are read.
  sound_idle();
  const bool on = g_hash_on.load(std::memory_order_acquire);
  if (event_hash) *event_hash = on ? g_ev : 0;
  if (audio_hash) *audio_hash = on ? g_audio : 0;
  // One side is multiplied before the XOR because both words start from k_fnv_start: without it,
  // equal halves would cancel to 0.
  if (combined) *combined = on ? (g_ordered_dmb * k_golden) ^ g_ordered : 0;
}

void snd_hash_block_save(uint8_t out[k_hash_block_bytes]) {
  // The order of these words is the saved block's layout, and snd_hash_block_load reads them by
  // index. The last diagnostic byte is saved so that a repeat just after a load is still seen as
  // one; its "none", -1, survives the casts both ways. Both threads must be idle, as nothing waits
  // here.
  const uint64_t words[7] = {g_ev,       g_audio, g_ordered, g_ordered_dmb, uint64_t(g_last_e8),
                             g_mx_field, snd_inject_count()};
  std::memcpy(out, words, k_hash_block_bytes);
}

void snd_hash_block_load(const uint8_t in[k_hash_block_bytes]) {
  uint64_t words[7];
  // Copied out first, since a byte buffer need not be aligned for 64-bit reads.
  std::memcpy(words, in, k_hash_block_bytes);
  // With hashing off, the running words stay as they are and the block's are ignored.
  if (g_hash_on.load(std::memory_order_relaxed)) {
    g_ev = words[0];
    g_audio = words[1];
    g_ordered = words[2];
    g_ordered_dmb = words[3];
    g_last_e8 = int64_t(words[4]);
    // Only the mixer's count is saved. With the threads idle, both counts go on from it.
    g_board_field = g_mx_field = words[5];
  }
  // The injection count follows its own switch, whether or not hashing is on.
  if (kt_switch_set(kt_sw::KT_SND_INJECT)) snd_inject_count_set(words[6]);
}

void snd_hash_events_free(snd_hash_events* events) {
  // Frees the list and zeroes its pointer, count and capacity, so the record can be used again:
  // add_event then starts from k_hash_events_first.
  std::free(events->entries);
  *events = {};
}

// ---- the board's hooks ----

void snd_diag_board_begin(snd_field_record* rec, uint64_t field) {
  // The switch is read at the first field, before the timing flag is used below.
  if (!g_time_looked) look_time();
  if (g_board_thread_id.load(std::memory_order_relaxed) == 0 && sound_board_threaded()) {
    // Noted from inside the hook because it runs on the board's thread. The OR with 1 keeps the
    // value from being 0, which means "not known yet".
    g_board_thread_id.store(uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1,
                            std::memory_order_relaxed);
  }
  if (g_time_on) g_field_start_ns = snd_prof_ns();
  // From here until snd_diag_board_end, add_event writes into this record.
  g_fill = rec;
  g_board_field++;
  snd_diag_field_switches(field);
  snd_where(k_stage_driver, 0);
}

void snd_diag_board_end() {
  // Closes the record first, so nothing later is added to a list the mixer is about to read.
  g_fill = nullptr;
  g_where_fields.fetch_add(1, std::memory_order_relaxed);
  snd_where(k_stage_mixer, 0);
  // Fields count towards the report only while stage timing is on.
  if (kt_stage_on() && ++g_dsp_report_fields % k_dsp_report_fields == 0) dsp_block_report();
  if (!g_time_on) return;
  const uint64_t took = snd_prof_ns() - g_field_start_ns;
  g_time_total_ns += took;
  if (took > g_time_worst_ns) {
    g_time_worst_ns = took;
    // Taken before the count goes up, so the worst field is numbered from 0. Of equal times the
    // first is kept.
    g_time_worst_field = g_time_fields;
  }
  g_time_fields++;
  if (snd_prof_on) {
    // The driver's part is the field less the chips' samples.
    const uint64_t chips = g_prof_ns[k_prof_ssp1].load(std::memory_order_relaxed) +
                           g_prof_ns[k_prof_ssp2].load(std::memory_order_relaxed);
    // The chips' totals only grow, so this field's share is the difference from the last field. A
    // total of 12,000 ns after 9,000 gives 3,000; of a field that took 5,000, the driver gets
    // 2,000.
    const uint64_t chips_now = chips - g_chips_before_ns;
    g_chips_before_ns = chips;
    // The values are unsigned, so a chip share larger than the field must give 0 instead of
    // wrapping to a huge time.
    g_prof_ns[k_prof_driver].fetch_add(took > chips_now ? took - chips_now : 0, std::memory_order_relaxed);
  }
}

// ---- the mixer's hooks ----

namespace {

mix_diag_field mix_row_begin() {
  // Must run before the return below, since the first call sets snd_split_on from its switch.
  snd_diag_mix_begin();
  return {snd_split_on, snd_prof_on};
}

// The mixer's row passes only a start time; these two supply the part it is charged to.
void mix_row_music_timed(uint64_t since) { snd_prof_add(k_prof_dmb, since); }
void mix_row_mix_timed(uint64_t since) { snd_prof_add(k_prof_mixer, since); }

}  // namespace

void snd_diag_mix_install() {
  // Static because the mixer is given its address and uses it after this call returns.
  static const mix_diag_row row = {mix_row_begin, snd_diag_mix_sample, snd_split_sample, snd_diag_mix_end,
                                   snd_prof_ns,   mix_row_music_timed, mix_row_mix_timed};
  mix_set_diag(&row);
}

void snd_diag_mix_begin() {
  if (!g_split_looked) {
    g_split_looked = true;
    snd_split_on = kt_switch_set(kt_sw::KT_SND_SPLIT) != 0;
  }
  // Opens the gate in sound_hash_dmb; snd_diag_mix_end shuts it.
  g_mixing.store(1, std::memory_order_relaxed);
  g_mx_sample.store(0, std::memory_order_relaxed);
}

void snd_diag_mix_sample(const snd_field_record* rec, uint64_t* next, uint32_t i) {
  // Set with hashing off too, as the port log and the where-report also use it.
  g_mx_sample.store(i, std::memory_order_relaxed);
  if (!g_hash_on.load(std::memory_order_relaxed)) return;
  const snd_hash_events& v = rec->hash;
  // Replays the events stamped up to sample i; the caller keeps the cursor between samples. With
  // events at samples 0, 3 and 3, the call for 0 takes one, those for 1 and 2 none, and the call
  // for 3 both.
  for (; *next < v.count && v.entries[*next].sample <= i; ++*next) hev_do(v.entries[*next]);
}

void snd_diag_mix_end(const snd_field_record* rec, uint64_t next, const int16_t* stereo, uint32_t n) {
  if (g_hash_on.load(std::memory_order_relaxed)) {
    const snd_hash_events& v = rec->hash;
    // Events stamped past the last mixed sample are hashed here, so none is lost with the record.
    for (; next < v.count; next++) hev_do(v.entries[next]);
    // n counts stereo pairs, so 2 * n values go in, low byte first. n itself follows, so the
    // field's length counts as well.
    for (uint32_t i = 0; i < 2 * n; i++) g_audio = fnv_u64(g_audio, uint16_t(stereo[i]), 2);
    g_audio = fnv_u64(g_audio, n, 4);
    // The field's closing: its number folded into both hashes.
    g_audio = (g_audio ^ g_mx_field) * k_golden;
    g_ev = (g_ev ^ g_mx_field) * k_golden;
    // Advanced only after both closings above have used this field's number.
    g_mx_field++;
    // Flushed at each field, so the logs are readable up to here even if the program ends
    // abruptly.
    if (g_ev_log) std::fflush(g_ev_log);
    if (g_dmb_log) std::fflush(g_dmb_log);
  }
  if (snd_split_on && ++g_split_fields % k_split_fields == 0) split_report();
  g_where_mixed.fetch_add(1, std::memory_order_relaxed);
  g_mixing.store(0, std::memory_order_relaxed);
}

void snd_split_sample(const int32_t ssp1[2], const int32_t ssp2[2], int32_t music_left, int32_t music_right) {
  // Squared as double because the product can pass 32 bits: 100,000 squared is 10,000,000,000.
  const auto sq = [](int32_t v) { return double(v) * double(v); };
  g_split_sq[0] += sq(ssp1[0]) + sq(ssp1[1]);
  g_split_sq[1] += sq(ssp2[0]) + sq(ssp2[1]);
  g_split_sq[2] += sq(music_left) + sq(music_right);
  // Each source adds a left and a right value, so one count serves all three.
  g_split_values += 2;
}

// ---- profiling ----

uint64_t snd_prof_ns() { return sn_prof_ns(); }

// Charges the time since `since`, a stamp from snd_prof_ns, to a part. A part out of range is
// ignored.
void snd_prof_add(int part, uint64_t since) {
  if (part < 0 || part >= k_prof_parts) return;
  g_prof_ns[part].fetch_add(snd_prof_ns() - since, std::memory_order_relaxed);
}

// ---- shut-down ----

void snd_diag_shutdown() {
  snd_dsp_dump();
  time_report();
  // Cleared after the report, so a second shut-down does not print the timing again.
  g_time_fields = 0;
  snd_log_close();
  dmb_log_close();
}

void snd_log_close() { close_file(&g_ev_log); }
void dmb_log_close() { close_file(&g_dmb_log); }

// ---- the where-report ----

void snd_where_guest_waits(int waits) { g_guest_waits.store(waits, std::memory_order_relaxed); }
void snd_where_board_waits(int waits) { g_board_waits.store(waits, std::memory_order_relaxed); }

int sound_board_where(char* buffer, size_t size, uint64_t* thread_id) {
  // Both outputs are emptied first, so a return of 0 leaves an id of 0 and, given room, an empty
  // string.
  if (thread_id) *thread_id = 0;
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!sound_board_threaded()) return 0;
  // The index is masked to 3 bits below, so these eight entries cover whatever stage the word
  // holds.
  static const char* const k_stage_text[8] = {"waiting for a field", "68000 driver", "SSP 1",     "SSP 2",
                                              "DMB",                 "mixer",        "audio out", "between fields"};
  const uint32_t word = snd_where_word.load(std::memory_order_relaxed);
  int n = std::snprintf(buffer, size, "board thread: %u fields made, now %s (sample %u)%s",
                        unsigned(g_where_fields.load(std::memory_order_relaxed)), k_stage_text[(word >> 16) & 7],
                        word & 0xFFFF,
                        g_guest_waits.load(std::memory_order_relaxed) ? "; the guest thread is waiting for it" : "");
  // snprintf returns the length it wanted, not what it wrote. If that reaches size, the text was
  // cut, and appending at buffer + n would write past the end.
  if (sound_mixer_threaded() && n >= 0 && size_t(n) < size) {
    const bool mixing = g_mixing.load(std::memory_order_relaxed) != 0;
    std::snprintf(buffer + n, size - size_t(n), "; DMB thread: %u fields mixed, %s (sample %u)%s",
                  unsigned(g_where_mixed.load(std::memory_order_relaxed)), mixing ? "mixing" : "waiting for a field",
                  mixing ? g_mx_sample.load(std::memory_order_relaxed) : 0u,
                  g_board_waits.load(std::memory_order_relaxed) ? ", the board waits for it" : "");
  }
  if (thread_id) *thread_id = g_board_thread_id.load(std::memory_order_relaxed);
  return 1;
}

int sound_dsp_thread_hw() { return -1; }

// ---- the coroutine benchmark ----

void snd_coro_bench() {
  const uint64_t start_ns = snd_prof_ns();
  const uint64_t start_ticks = kt_fine_stamp();
  const uint64_t trips = kt_coro_bench(k_coro_trips);
  const uint64_t ticks = kt_fine_stamp() - start_ticks;
  const uint64_t ns = snd_prof_ns() - start_ns;
  // No round trips made means nothing to report, and the divisions below would be by zero.
  if (trips == 0) return;
  const double each_ns = double(ns) / double(trips);
  // At 100 ns a round trip, the 1,534 of a field come to about 0.15 ms.
  kt_log_write("[coro] %u resume + yield round trips: %.0f ns each (%.0f ticks); x 767 x 2 per field = %.2f ms\n",
               unsigned(trips), each_ns, double(ticks) / double(trips), each_ns * k_coro_trips_per_field / 1e6);
}

void snd_diag_reset() {
  // Puts the state back to power-on. The words below include plain variables of the board's and
  // the mixer's threads, so neither may be running.
  g_hash_on.store(false, std::memory_order_relaxed);
  g_ev = g_audio = g_ordered = g_ordered_dmb = k_fnv_start;
  g_last_e8 = k_e8_none;
  g_board_field = g_mx_field = 0;
  g_mx_sample.store(0, std::memory_order_relaxed);
  g_log408 = false;
  g_fill = nullptr;
  close_file(&g_ev_log);
  close_file(&g_dmb_log);
  // Lets the next port write look for the log's path again.
  g_dmb_log_looked = false;
  g_where_fields.store(0, std::memory_order_relaxed);
  g_where_mixed.store(0, std::memory_order_relaxed);
  g_guest_waits.store(0, std::memory_order_relaxed);
  g_board_waits.store(0, std::memory_order_relaxed);
  g_mixing.store(0, std::memory_order_relaxed);
  g_board_thread_id.store(0, std::memory_order_relaxed);
  snd_where_word.store(0, std::memory_order_relaxed);
  // Clearing the "looked" flag makes the next field read KT_SND_TIME afresh.
  g_time_looked = g_time_on = snd_prof_on = false;
  g_time_fields = g_time_total_ns = g_time_worst_ns = g_time_worst_field = 0;
  for (auto& p : g_prof_ns) p.store(0, std::memory_order_relaxed);
  g_chips_before_ns = 0;
  g_dsp_report_fields = 0;
  // The chips keep a profiling setting of their own, so clearing snd_prof_on alone would leave
  // them timing.
  snd_chip_prof_on(0);
  g_split_looked = snd_split_on = false;
  for (double& sq : g_split_sq) sq = 0;
  g_split_values = g_split_fields = 0;
  snd_diag_switches_reset();
}
