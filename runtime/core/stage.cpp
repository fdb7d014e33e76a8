// Host clock and stage timing. Owns the stage totals, the fine level's tick
// totals and guest sub-stage stack, the per-field and per-report snapshots,
// the spike records and the sound module's callback slots.
//
// Everything is written by the main thread except the fine and device
// sub-stage totals, which the sound board's threads add to as well; those
// are atomics.
#include "runtime/core/stage.h"

#include <x86intrin.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "os/os_clock.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// ---- clock -----------------------------------------------------------------

uint64_t kt_stage_counts_to_us(uint64_t count, uint64_t frequency) {
  // A clock without a frequency reads as 0 instead of dividing by zero.
  if (frequency == 0) return 0;
  // Whole seconds first, then the remainder scaled; the remainder's product
  // is widened so that no counter frequency can overflow it.
  uint64_t whole = count / frequency;
  uint64_t rest = count % frequency;
  // The result is rounded down. With count 25,000,007 and frequency 10,000,000, whole is 2 and
  // rest is 5,000,007, which scales to 500,000, so the result is 2,500,000.
  return whole * 1000000u + uint64_t((unsigned __int128)rest * 1000000u / frequency);
}

uint64_t kt_stage_now_us() {
  // The frequency is asked for once, at the first call, and kept for the life of the process.
  static const uint64_t frequency = os_counter_frequency();
  return kt_stage_counts_to_us(os_counter(), frequency);
}

// ---- state -----------------------------------------------------------------

static const char* const k_stage_names[k_stage_count] = {
    "guest", "render", "hash_build", "hash", "hook", "sound", "poll", "draw",
};
// The names stand in kt_fine_id order, since the slot number is the index; a new slot needs its
// name at the same place.
static const char* const k_fine_names[k_fine_count] = {
    "code", "dev", "r3d", "isr", "vwait", "drv", "voices", "dsp", "efx", "dmb", "mix",
};

static uint64_t stage_rdtsc() { return __rdtsc(); }

static std::atomic<int> g_stage_on{0};
std::atomic<int> kt_fine_switch{0};
// Both readings go through pointers so that kt_stage_test_clocks can swap in clocks with known
// values.
static kt_stage_clock_fn g_clock_us = kt_stage_now_us;
static kt_stage_clock_fn g_stamp = stage_rdtsc;
static double g_spike_ms = k_stage_spike_ms;
static int g_spike_guest = 0;  // hold guest time, not wall time, against the threshold

// Running totals that only kt_stage_init clears. A field's or a report window's share is the
// difference between two stage_mark readings, so both can be taken from one set of totals.
static uint64_t g_stage_us[k_stage_count];
// Relaxed atomics are enough here: each total stands alone, and no other data is published through
// it.
static std::atomic<uint64_t> g_fine_t[k_fine_count];
static std::atomic<uint64_t> g_dsub_t[k_dsub_count];
static std::atomic<uint64_t> g_dsub_bytes[k_dsub_count];

// Entries are kt_fine_id values below k_fine_guest_count, checked by kt_gsub_push, so they fit a
// byte and index g_fine_t directly.
static uint8_t g_gsub_stk[k_gsub_depth];
static int g_gsub_sp;          // entries on the stack
static uint64_t g_gsub_t;      // stamp of the last switch
static uint32_t g_gsub_lost;   // pushes dropped on a full stack
static uint32_t g_gsub_over;   // dropped pushes whose pops are still to come
static int g_gsub_paused;

// Readings at one moment, for differences over a field or a report window.
struct stage_mark {
  uint64_t us;
  uint64_t stamp;
  uint64_t stage[k_stage_count];
  uint64_t fine[k_fine_count];
};
static stage_mark g_field_mark;
static stage_mark g_report_mark;
// The last field reported. It starts at 0, so the first window begins at field 1.
static uint64_t g_report_field;

struct stage_snap_mark {
  uint64_t busy_us;
  uint64_t fields;
};
static kt_stage_snap_fn g_sound_snap;
static kt_stage_snap_fn g_mx_snap;
static stage_snap_mark g_sound_mark;
static stage_snap_mark g_mx_mark;

struct stage_spike {
  uint64_t field;
  uint64_t total_us;
  uint64_t stage_us[k_stage_count];
  uint64_t guest_ticks[k_fine_guest_count];
};
// Filled from the front; the first g_spike_count records are valid until kt_stage_report prints
// them and sets the count back to 0.
static stage_spike g_spikes[k_stage_spikes_kept];
static uint32_t g_spike_count;
static uint32_t g_spikes_dropped;

// ---- helpers ---------------------------------------------------------------

static uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// The readings are taken one after another, so a sound thread's ticks may land in between; they
// then count in this interval or the next, and are not lost.
static stage_mark stage_take_mark() {
  stage_mark m{};
  m.us = g_clock_us();
  // With fine timing off the stamp stays 0 and the time-stamp counter is not read.
  if (kt_fine_switch.load(std::memory_order_relaxed)) m.stamp = g_stamp();
  for (int i = 0; i < k_stage_count; ++i) m.stage[i] = g_stage_us[i];
  for (int i = 0; i < k_fine_count; ++i) m.fine[i] = g_fine_t[i].load(std::memory_order_relaxed);
  return m;
}

static double spike_threshold_from_env() {
  const char* value = kt_switch_value(kt_sw::KT_STAGE_SPIKE_MS);
  if (value == nullptr) return k_stage_spike_ms;
  char* end = nullptr;
  double ms = std::strtod(value, &end);
  // The whole value must be a number: "24ms" stops at the m and is refused. strtod also accepts
  // "inf" and "nan", which isfinite turns away, as a NaN threshold would compare false with every
  // field.
  if (end == value || *end != '\0' || !std::isfinite(ms) || ms <= 0) {
    kt_log_write("[stage] KT_STAGE_SPIKE_MS=\"%s\" is not a positive number of ms; spikes stay at %.0f ms\n",
                 value, k_stage_spike_ms);
    return k_stage_spike_ms;
  }
  return ms;
}

// Appends formatted text to a report line, never past its end.
static void line_add(char* line, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
static void line_add(char* line, size_t size, size_t* used, const char* format, ...) {
  // size must be at least 1. At size - 1 only the terminator's place is left, so further text is
  // dropped.
  if (*used >= size - 1) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line + *used, size - *used, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it wrote. With size 1024,
  // 1000 used and n 50, the sum 1050 is past the end, so used becomes 1023 and later calls do
  // nothing.
  if (n > 0) *used = *used + size_t(n) < size ? *used + size_t(n) : size - 1;
}

// ---- switches and totals ---------------------------------------------------

int kt_stage_on() { return g_stage_on.load(std::memory_order_relaxed); }
const char* kt_stage_name(int stage) {
  return stage >= 0 && stage < k_stage_count ? k_stage_names[stage] : "?";
}

void kt_stage_add(int stage, uint64_t us) {
  if (!kt_stage_on() || stage < 0 || stage >= k_stage_count) return;
  g_stage_us[stage] += us;
}

uint64_t kt_stage_us(int stage) {
  return stage >= 0 && stage < k_stage_count ? g_stage_us[stage] : 0;
}

const char* kt_fine_name(int slot) {
  return slot >= 0 && slot < k_fine_count ? k_fine_names[slot] : "?";
}

uint64_t kt_fine_stamp() { return g_stamp(); }

void kt_fine_add(int slot, uint64_t ticks) {
  if (!kt_fine_on() || slot < 0 || slot >= k_fine_count) return;
  g_fine_t[slot].fetch_add(ticks, std::memory_order_relaxed);
}

uint64_t kt_fine_ticks(int slot) {
  return slot >= 0 && slot < k_fine_count ? g_fine_t[slot].load(std::memory_order_relaxed) : 0;
}

void kt_dsub_add(int slot, uint64_t ticks, uint64_t bytes) {
  if (!kt_fine_on() || slot < 0 || slot >= k_dsub_count) return;
  // Ticks and bytes are two separate adds, so a reader on another thread may see one before the
  // other.
  g_dsub_t[slot].fetch_add(ticks, std::memory_order_relaxed);
  g_dsub_bytes[slot].fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t kt_dsub_ticks(int slot) {
  return slot >= 0 && slot < k_dsub_count ? g_dsub_t[slot].load(std::memory_order_relaxed) : 0;
}

uint64_t kt_dsub_bytes(int slot) {
  return slot >= 0 && slot < k_dsub_count ? g_dsub_bytes[slot].load(std::memory_order_relaxed) : 0;
}

// ---- guest sub-stages ------------------------------------------------------

// Charges the time since the last switch to the sub-stage on top.
static void gsub_charge() {
  // While paused g_gsub_t is left stale; kt_gsub_resume stamps it afresh before charging starts
  // again.
  if (g_gsub_paused) return;
  uint64_t now = g_stamp();
  int top = g_gsub_sp > 0 ? int(g_gsub_stk[g_gsub_sp - 1]) : int(k_fine_code);
  g_fine_t[top].fetch_add(since(now, g_gsub_t), std::memory_order_relaxed);
  g_gsub_t = now;
}

// A push charges the time so far to the entry it covers, then puts the new one on top. Nested time
// thus counts only for the innermost sub-stage.
void kt_gsub_push(int sub) {
  if (!kt_fine_on() || sub < 0 || sub >= k_fine_guest_count) return;
  // A dropped push makes no switch, so time keeps going to the entry on top. After 18 pushes on
  // the 16-entry stack, lost and over are both 2; the next two pops only bring over back to 0, and
  // the third removes the sixteenth entry.
  if (g_gsub_sp == k_gsub_depth) {
    g_gsub_lost += 1;
    g_gsub_over += 1;
    return;
  }
  gsub_charge();
  g_gsub_stk[g_gsub_sp++] = uint8_t(sub);
}

void kt_gsub_pop() {
  if (!kt_fine_on()) return;
  // The pop of a dropped push: the entry below it was never left.
  if (g_gsub_over > 0) {
    // This relies on pops pairing with pushes innermost first: the dropped pushes are the latest,
    // so their pops come before those of the kept entries.
    g_gsub_over -= 1;
    return;
  }
  // A pop with nothing pushed is ignored, which keeps the index from going below 0.
  if (g_gsub_sp == 0) return;
  // The charge comes before the entry is removed, so the time goes to the sub-stage being left.
  gsub_charge();
  g_gsub_sp -= 1;
}

void kt_gsub_pause() {
  // Pauses do not nest: a second one does nothing, and a single resume ends the pause.
  if (!kt_fine_on() || g_gsub_paused) return;
  // Charge first, then set the flag, because gsub_charge returns at once when paused. A mark taken
  // during the pause therefore holds all sub-stage time up to it.
  gsub_charge();
  g_gsub_paused = 1;
}

void kt_gsub_resume() {
  if (!kt_fine_on()) return;
  // Moving the stamp to now leaves the paused time uncharged. Pushes and pops made meanwhile still
  // changed the stack, so time goes on to whatever is on top now.
  g_gsub_t = g_stamp();
  g_gsub_paused = 0;
}

uint32_t kt_gsub_lost() { return g_gsub_lost; }

// ---- sound figures ---------------------------------------------------------

void kt_stage_set_sound_snap(kt_stage_snap_fn snap) {
  g_sound_snap = snap;
  // With a zero mark, the first report after this counts the thread's totals from their start.
  g_sound_mark = {};
}

void kt_stage_set_mx_snap(kt_stage_snap_fn snap) {
  g_mx_snap = snap;
  g_mx_mark = {};
}

// The change of a thread's totals since the previous report.
static stage_snap_mark snap_take(kt_stage_snap_fn snap, stage_snap_mark* mark) {
  stage_snap_mark now{};
  snap(&now.busy_us, &now.fields);
  // A total lower than at the last report, as when the thread's counts restart, gives 0 instead of
  // a huge wrapped difference.
  stage_snap_mark delta{since(now.busy_us, mark->busy_us), since(now.fields, mark->fields)};
  *mark = now;
  return delta;
}

// ---- per field -------------------------------------------------------------

void kt_stage_init() {
  int on = kt_switch_not_zero(kt_sw::KT_STAGE);
  const char* fine = kt_switch_value(kt_sw::KT_STAGE_FINE);
  // Fine timing can't run alone: without KT_STAGE it stays off whatever KT_STAGE_FINE says.
  int fine_on = on && !(fine != nullptr && fine[0] == '0');

  // Everything is reset before the switches take effect, so a second init with KT_STAGE off leaves
  // zero totals and idle entry points. The snapshot callbacks and the test clocks are kept.
  g_stage_on.store(0, std::memory_order_relaxed);
  kt_fine_switch.store(0, std::memory_order_relaxed);
  for (uint64_t& t : g_stage_us) t = 0;
  for (auto& t : g_fine_t) t.store(0, std::memory_order_relaxed);
  for (auto& t : g_dsub_t) t.store(0, std::memory_order_relaxed);
  for (auto& t : g_dsub_bytes) t.store(0, std::memory_order_relaxed);
  g_gsub_sp = 0;
  g_gsub_t = 0;
  g_gsub_lost = 0;
  g_gsub_over = 0;
  g_gsub_paused = 0;
  g_field_mark = {};
  g_report_mark = {};
  g_report_field = 0;
  g_sound_mark = {};
  g_mx_mark = {};
  g_spike_count = 0;
  g_spikes_dropped = 0;
  g_spike_ms = k_stage_spike_ms;
  g_spike_guest = 0;
  if (!on) return;

  g_spike_ms = spike_threshold_from_env();
  g_spike_guest = kt_switch_not_zero(kt_sw::KT_STAGE_SPIKE_GUEST);
  g_stage_on.store(1, std::memory_order_relaxed);
  // This must come before stage_take_mark, which reads the stamp only when the fine switch is on.
  // A zero stamp in g_gsub_t would charge the counter's entire value to the first sub-stage.
  kt_fine_switch.store(fine_on, std::memory_order_relaxed);
  g_field_mark = stage_take_mark();
  g_report_mark = g_field_mark;
  g_gsub_t = g_field_mark.stamp;
  kt_log_write("[stage] stage timing on%s; spikes are fields over %.1f ms of %s time\n",
               fine_on ? " with fine timing" : "", g_spike_ms, g_spike_guest ? "guest" : "wall");
}

void kt_stage_field(uint64_t field) {
  if (!kt_stage_on()) return;
  // One reading ends this field and starts the next, so no time falls between fields.
  stage_mark now = stage_take_mark();
  uint64_t total_us = since(now.us, g_field_mark.us);
  uint64_t guest_us = since(now.stage[k_stage_guest], g_field_mark.stage[k_stage_guest]);
  // With a 24 ms threshold, a field of 30 ms wall and 20 ms guest time is a spike by wall time but
  // not when KT_STAGE_SPIKE_GUEST is on.
  uint64_t measured_us = g_spike_guest ? guest_us : total_us;
  // Strictly over: at 24 ms a field of exactly 24,000 microseconds is not recorded.
  if (double(measured_us) > g_spike_ms * 1000.0) {
    // The first k_stage_spikes_kept spikes of a window are kept in full, and later ones are only
    // counted.
    if (g_spike_count < uint32_t(k_stage_spikes_kept)) {
      stage_spike& s = g_spikes[g_spike_count++];
      s.field = field;
      s.total_us = total_us;
      for (int i = 0; i < k_stage_count; ++i) s.stage_us[i] = since(now.stage[i], g_field_mark.stage[i]);
      for (int i = 0; i < k_fine_guest_count; ++i) s.guest_ticks[i] = since(now.fine[i], g_field_mark.fine[i]);
    } else {
      g_spikes_dropped += 1;
    }
  }
  g_field_mark = now;
}

// Ticks become milliseconds at the average rate of the report window. At 3,000 ticks per
// microsecond, 6,000,000 ticks are 2.0 ms; with fine timing off the rate is 0 and the guest split
// prints as zeros.
static void report_spikes(double ticks_per_us) {
  for (uint32_t k = 0; k < g_spike_count; ++k) {
    const stage_spike& s = g_spikes[k];
    double ms[k_stage_count];
    double covered = 0;
    for (int i = 0; i < k_stage_count; ++i) {
      ms[i] = double(s.stage_us[i]) / 1000.0;
      covered += ms[i];
    }
    double sub[k_fine_guest_count];
    for (int i = 0; i < k_fine_guest_count; ++i)
      sub[i] = ticks_per_us > 0 ? double(s.guest_ticks[i]) / ticks_per_us / 1000.0 : 0.0;
    double total = double(s.total_us) / 1000.0;
    kt_log_write("[spike] field %llu: %.1f ms = guest %.1f (code %.1f dev %.1f r3d %.1f isr %.1f vwait %.1f) "
                 "render %.1f hook %.1f sound %.1f poll %.1f draw %.1f (the hand-over and the pacing wait) "
                 "other %.1f\n",
                 (unsigned long long)s.field, total, ms[k_stage_guest], sub[k_fine_code], sub[k_fine_dev],
                 sub[k_fine_r3d], sub[k_fine_isr], sub[k_fine_vwait], ms[k_stage_render], ms[k_stage_hook],
                 ms[k_stage_sound], ms[k_stage_poll], ms[k_stage_draw], total - covered);
  }
  if (g_spikes_dropped > 0)
    kt_log_write("[spike] ... and %u more fields over %.0f ms in this window\n", g_spikes_dropped, g_spike_ms);
}

void kt_stage_report(uint64_t field) {
  // A field already reported is refused, which also keeps the field count that is divided by below
  // at 1 or more.
  if (!kt_stage_on() || field <= g_report_field) return;
  stage_mark now = stage_take_mark();
  uint64_t first = g_report_field + 1;
  double fields = double(field - g_report_field);
  double wall_us = double(since(now.us, g_report_mark.us));
  // For 500 fields in 8,000,000 microseconds this factor is 0.000002, giving 16.00 ms a field, and
  // the line shows 62.5 fields a second.
  double per_field = 1.0 / (fields * 1000.0);  // microseconds in the window -> ms a field

  char line[1024];
  size_t used = 0;
  line[0] = '\0';
  line_add(line, sizeof line, &used, "[stage] fields %llu-%llu: %.2f ms/field (%.1f fields/s):",
           (unsigned long long)first, (unsigned long long)field, wall_us * per_field,
           wall_us > 0 ? fields * 1e6 / wall_us : 0.0);
  double stage_us[k_stage_count];
  double covered_us = 0;
  for (int i = 0; i < k_stage_count; ++i) {
    stage_us[i] = double(since(now.stage[i], g_report_mark.stage[i]));
    covered_us += stage_us[i];
    line_add(line, sizeof line, &used, " %s %.2f", k_stage_names[i], stage_us[i] * per_field);
  }
  line_add(line, sizeof line, &used, " other %.2f", (wall_us - covered_us) * per_field);
  // snap_take moves the mark, so it is called once a report. The ms figure divides by the fields
  // the thread itself made, while the busy share is held against the window's wall time.
  if (g_sound_snap != nullptr) {
    stage_snap_mark d = snap_take(g_sound_snap, &g_sound_mark);
    line_add(line, sizeof line, &used, " | board thread %.2f ms/field (%llu fields, %.0f %% busy)",
             d.fields > 0 ? double(d.busy_us) / double(d.fields) / 1000.0 : 0.0, (unsigned long long)d.fields,
             wall_us > 0 ? double(d.busy_us) * 100.0 / wall_us : 0.0);
  }
  if (g_mx_snap != nullptr) {
    stage_snap_mark d = snap_take(g_mx_snap, &g_mx_mark);
    line_add(line, sizeof line, &used, " | dmb thread %.2f ms/field (%.0f %% busy)",
             d.fields > 0 ? double(d.busy_us) / double(d.fields) / 1000.0 : 0.0,
             wall_us > 0 ? double(d.busy_us) * 100.0 / wall_us : 0.0);
  }
  kt_sum_write("%s\n", line);

  // The counter's rate is measured, not assumed: its ticks over the window divided by the wall
  // microseconds of the same window.
  double ticks_per_us = kt_fine_on() && wall_us > 0 ? double(since(now.stamp, g_report_mark.stamp)) / wall_us : 0.0;
  // The spikes wait until here because their tick counts need this rate, and they must be printed
  // before the count is cleared below.
  report_spikes(ticks_per_us);

  if (kt_fine_on()) {
    double ms[k_fine_count];
    double sound_ms = 0;
    for (int i = 0; i < k_fine_count; ++i) {
      double ticks = double(since(now.fine[i], g_report_mark.fine[i]));
      ms[i] = ticks_per_us > 0 ? ticks / ticks_per_us * per_field : 0.0;
      // Slots after the guest ones add up to the sound figure.
      if (i >= k_fine_guest_count) sound_ms += ms[i];
    }
    const char* const* n = k_fine_names;
    // The slots are written out by index, 0 to 10, so a slot added to kt_fine_id needs its place
    // in this format and argument list too.
    kt_log_write("[stage+] fields %llu-%llu: guest %.2f = %s %.2f %s %.2f %s %.2f %s %.2f %s %.2f"
                 " | sound ~%.2f: %s %.2f %s %.2f %s %.2f %s %.2f %s %.2f %s %.2f | %.1f ticks/us\n",
                 (unsigned long long)first, (unsigned long long)field, stage_us[k_stage_guest] * per_field,
                 n[0], ms[0], n[1], ms[1], n[2], ms[2], n[3], ms[3], n[4], ms[4], sound_ms, n[5], ms[5], n[6],
                 ms[6], n[7], ms[7], n[8], ms[8], n[9], ms[9], n[10], ms[10], ticks_per_us);
  }

  // The window ends at the reading taken on entry, so the time spent writing this report counts in
  // the next one.
  g_report_mark = now;
  g_report_field = field;
  g_spike_count = 0;
  g_spikes_dropped = 0;
}

// Meant to be called before kt_stage_init: marks already taken with the former clock would
// otherwise be subtracted from readings of the new one.
void kt_stage_test_clocks(kt_stage_clock_fn now_us, kt_stage_clock_fn stamp) {
  g_clock_us = now_us != nullptr ? now_us : kt_stage_now_us;
  g_stamp = stamp != nullptr ? stamp : stage_rdtsc;
}
