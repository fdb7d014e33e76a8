// Port settings: owns the records the game declares to the host and the
// telemetry it publishes, and forwards the game's link queries to the board
// record the program installs.
//
// Settings words are written by the main thread and may be read by the
// presenter and force-feedback threads one word at a time, so each word is
// accessed as a relaxed atomic (std::atomic_ref on the plain record). The
// telemetry is the one record read whole off the main thread: it travels
// under a sequence counter that is odd while the record is written.
#include "runtime/startup/port.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/startup/kaltorrecomp.h"

namespace {

constexpr int32_t k_canvas_default = 496;
constexpr int32_t k_canvas_min = 64;
constexpr int32_t k_canvas_max = 2048;
constexpr uint32_t k_lines_max = 4320;

// An announcement or test request holds for the field of its call and
// this many fields after it.
constexpr uint64_t k_hold_fields = 2;

constexpr int32_t k_stick_rate_default = 3;
constexpr int32_t k_stick_dz_default = 8000;
constexpr int32_t k_stick_rate_max = 32;
constexpr int32_t k_stick_dz_max = 16000;

constexpr kaltorrecomp_input_settings k_input_defaults = {
    .stick_deadzone = 3000,
    .stick_linearity = 0,
    .trigger_deadzone = 12,
    .trigger_linearity = 0,
    .steer_rate = 10,
    .steer_lock = 270,
    .device = 0,
    .ffb_kicks = 100,
    .ffb_invert = 0,
    .ffb_centre = 100,
    .ffb_vibration = 100,
    .rumble = 100,
};
constexpr kaltorrecomp_ffb2_settings k_ffb2_defaults = {
    .mode = 0,
    .load = 100,
    .road = 100,
    .impact = 100,
    .damping = 50,
    .road_mode = 1,
    .maximum = 100,
    .slew = 1,
};

// The words of each record, for word-by-word atomic copies.
constexpr int32_t kaltorrecomp_input_settings::*k_input_words[] = {
    &kaltorrecomp_input_settings::stick_deadzone,   &kaltorrecomp_input_settings::stick_linearity,
    &kaltorrecomp_input_settings::trigger_deadzone, &kaltorrecomp_input_settings::trigger_linearity,
    &kaltorrecomp_input_settings::steer_rate,       &kaltorrecomp_input_settings::steer_lock,
    &kaltorrecomp_input_settings::device,           &kaltorrecomp_input_settings::ffb_kicks,
    &kaltorrecomp_input_settings::ffb_invert,       &kaltorrecomp_input_settings::ffb_centre,
    &kaltorrecomp_input_settings::ffb_vibration,    &kaltorrecomp_input_settings::rumble};
static_assert(std::size(k_input_words) * 4 == sizeof(kaltorrecomp_input_settings));

constexpr int32_t kaltorrecomp_ffb2_settings::*k_ffb2_words[] = {
    &kaltorrecomp_ffb2_settings::mode,    &kaltorrecomp_ffb2_settings::load,
    &kaltorrecomp_ffb2_settings::road,    &kaltorrecomp_ffb2_settings::impact,
    &kaltorrecomp_ffb2_settings::damping, &kaltorrecomp_ffb2_settings::road_mode,
    &kaltorrecomp_ffb2_settings::maximum, &kaltorrecomp_ffb2_settings::slew};
static_assert(std::size(k_ffb2_words) * 4 == sizeof(kaltorrecomp_ffb2_settings));

// ---- State ----

kaltorrecomp_video_settings g_port_video;
kaltorrecomp_input_settings g_port_in = k_input_defaults;
kaltorrecomp_ffb2_settings g_port_ffb2 = k_ffb2_defaults;

kaltorrecomp_hud_item g_hud[k_hud_rows_max];
int g_hud_n;

std::atomic<int32_t> g_port_unlocked;
std::atomic<int32_t> g_port_vsync_off;
std::atomic<int32_t> g_port_trans;
std::atomic<int32_t> g_native_lines;
std::atomic<double> g_present_rate;
std::atomic<int32_t> g_ffb_test;
std::atomic<uint64_t> g_ffb_test_field;

// Telemetry: the counter is odd while the record is written; counter / 2
// records have been published.
kaltorrecomp_ffb_telemetry g_ffb_tel;
std::atomic<uint32_t> g_ffb_seq;

struct name_entry_announcement {
  int announced;
  uint64_t field;
  int32_t letters;
  int32_t cursor;
};
name_entry_announcement g_name;

struct select_announcement {
  int announced;
  uint64_t field;
  int32_t item;
  int32_t last;
  int32_t shown;
  int8_t table[k_select_table_bytes];
};
select_announcement g_sel;

int32_t g_stick_rate = k_stick_rate_default;
int32_t g_stick_dz = k_stick_dz_default;

// Whether each trace has printed its first line since the reset.
int g_pad_traced;
int g_ffb2_traced;

// The field clock; tests stand in their own.
uint64_t (*g_field_clock)() = kaltorrecomp_frame_count;

// ---- Diagnostic switches ----
// Read once on first use; start-up removes them, so they are off in play.
// Kept by the switches' generation, so their reset reaches them.

struct port_switches {
  uint32_t read_at;      // the switches' generation these were read at
  int video_trace;       // KT_VIDEO_TRACE or KT_UI_TRACE
  int pad_trace;         // KT_PAD_TRACE_LOG
  int ffb_log;           // KT_FFB_LOG
  int name_wheel_off;    // KT_NAME_WHEEL = "0": no announcement reaches the host
  int select_wheel_off;  // KT_SELECT_WHEEL = "0": no selection reaches the host
  int stick_rate_set;    // KT_NAME_STICK_RATE
  int32_t stick_rate;
  int stick_dz_set;  // KT_NAME_STICK_DZ
  int32_t stick_dz;
};
port_switches g_switches;

const port_switches& switches() {
  if (kt_switches_stale(&g_switches.read_at)) {
    g_switches.video_trace = kt_switch_on(kt_sw::KT_VIDEO_TRACE) || kt_switch_on(kt_sw::KT_UI_TRACE);
    g_switches.pad_trace = kt_switch_on(kt_sw::KT_PAD_TRACE_LOG);
    g_switches.ffb_log = kt_switch_on(kt_sw::KT_FFB_LOG);
    g_switches.name_wheel_off = kt_switch_is(kt_sw::KT_NAME_WHEEL, "0");
    g_switches.select_wheel_off = kt_switch_is(kt_sw::KT_SELECT_WHEEL, "0");
    g_switches.stick_rate_set = kt_switch_number(kt_sw::KT_NAME_STICK_RATE, &g_switches.stick_rate);
    g_switches.stick_dz_set = kt_switch_number(kt_sw::KT_NAME_STICK_DZ, &g_switches.stick_dz);
  }
  return g_switches;
}

// ---- Helpers ----

int32_t load_word(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_relaxed);
}

void store_word(int32_t& word, int32_t value) {
  std::atomic_ref<int32_t>(word).store(value, std::memory_order_relaxed);
}

template <typename Record, size_t N>
void store_record(Record& to, const Record& from, int32_t Record::*const (&words)[N]) {
  for (auto word : words) store_word(to.*word, from.*word);
}

template <typename Record, size_t N>
void load_record(Record& to, const Record& from, int32_t Record::*const (&words)[N]) {
  for (auto word : words) to.*word = load_word(from.*word);
}

uint64_t field_now() { return g_field_clock(); }

// Unsigned distance, so a clock that went back past the stamp (a reset or
// an earlier save state) ends the hold instead of stretching it.
int holds(uint64_t stamped) { return field_now() - stamped <= k_hold_fields; }

int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

const char* ffb_direction_name(int32_t direction) {
  return direction < 0 ? "LEFT" : direction > 0 ? "RIGHT" : "none";
}

}  // namespace

// ---- Video and presentation ----

void kaltorrecomp_port_video(int32_t canvas_width, int32_t aspect_width, int32_t aspect_height,
                             int32_t lines) {
  kaltorrecomp_video_settings v{};
  v.canvas_width = std::clamp(canvas_width, k_canvas_min, k_canvas_max);
  if (aspect_width < 1 || aspect_height < 1) {
    aspect_width = 4;
    aspect_height = 3;
  }
  v.aspect_width = aspect_width;
  v.aspect_height = aspect_height;
  v.lines = uint32_t(lines) > k_lines_max ? 0 : lines;

  if (switches().video_trace &&
      (!g_port_video.declared || v.canvas_width != g_port_video.canvas_width ||
       v.aspect_width != g_port_video.aspect_width ||
       v.aspect_height != g_port_video.aspect_height || v.lines != g_port_video.lines)) {
    kt_log_write("[video] f%llu the game declares canvas %d, aspect %d:%d, resolution %d lines\n",
                 (unsigned long long)field_now(), v.canvas_width, v.aspect_width, v.aspect_height,
                 v.lines);
  }
  // The flag last, with release: a reader that sees it set never sees the
  // zeroes from before the first declaration.
  store_word(g_port_video.canvas_width, v.canvas_width);
  store_word(g_port_video.aspect_width, v.aspect_width);
  store_word(g_port_video.aspect_height, v.aspect_height);
  store_word(g_port_video.lines, v.lines);
  std::atomic_ref<int32_t>(g_port_video.declared).store(1, std::memory_order_release);
}

int kaltorrecomp_port_video_get(int32_t* canvas_width, int32_t* aspect_width,
                                int32_t* aspect_height, int32_t* lines) {
  kaltorrecomp_video_settings v;
  v.declared = std::atomic_ref<int32_t>(g_port_video.declared).load(std::memory_order_acquire);
  if (v.declared) {
    v.canvas_width = load_word(g_port_video.canvas_width);
    v.aspect_width = load_word(g_port_video.aspect_width);
    v.aspect_height = load_word(g_port_video.aspect_height);
    v.lines = load_word(g_port_video.lines);
  } else {
    v = {0, k_canvas_default, 4, 3, 0};
  }
  if (canvas_width) *canvas_width = v.canvas_width;
  if (aspect_width) *aspect_width = v.aspect_width;
  if (aspect_height) *aspect_height = v.aspect_height;
  if (lines) *lines = v.lines;
  return v.declared;
}

void kaltorrecomp_present_native_lines(int32_t lines) {
  g_native_lines.store(std::max(lines, 0), std::memory_order_relaxed);
}

int32_t kaltorrecomp_present_native_lines_get() {
  return g_native_lines.load(std::memory_order_relaxed);
}

void kaltorrecomp_present_rate_set(double rate) {
  g_present_rate.store(rate, std::memory_order_relaxed);
}

double kaltorrecomp_present_rate() { return g_present_rate.load(std::memory_order_relaxed); }

void kaltorrecomp_port_framerate(int32_t unlocked) {
  g_port_unlocked.store(unlocked != 0, std::memory_order_relaxed);
}

int kaltorrecomp_port_framerate_get() { return g_port_unlocked.load(std::memory_order_relaxed); }

void kaltorrecomp_port_vsync(int32_t on) {
  g_port_vsync_off.store(on == 0, std::memory_order_relaxed);
}

int kaltorrecomp_port_vsync_get() { return !g_port_vsync_off.load(std::memory_order_relaxed); }

void kaltorrecomp_port_hud(const kaltorrecomp_hud_item* rows, int32_t count) {
  if (!rows || count < 0) count = 0;
  g_hud_n = std::min(count, int32_t(k_hud_rows_max));
  // memmove: a caller may declare again the table it read back.
  if (g_hud_n) std::memmove(g_hud, rows, size_t(g_hud_n) * sizeof g_hud[0]);
}

int kaltorrecomp_port_hud_get(const kaltorrecomp_hud_item** table) {
  if (table) *table = g_hud;
  return g_hud_n;
}

// ---- Input and force feedback ----

void kaltorrecomp_port_input(const kaltorrecomp_input_settings* values) {
  if (!values) return;
  const kaltorrecomp_input_settings& v = *values;
  const kaltorrecomp_input_settings& was = g_port_in;
  if (switches().pad_trace &&
      (!g_pad_traced || v.stick_deadzone != was.stick_deadzone ||
       v.stick_linearity != was.stick_linearity || v.trigger_deadzone != was.trigger_deadzone ||
       v.trigger_linearity != was.trigger_linearity || v.steer_rate != was.steer_rate ||
       v.steer_lock != was.steer_lock || v.device != was.device)) {
    g_pad_traced = 1;
    kt_log_write(
        "PADSETTINGS field %llu stick dz %d lin %d, trigger dz %d lin %d, steer rate %d, "
        "steer lock %d, device %d\n",
        (unsigned long long)field_now(), v.stick_deadzone, v.stick_linearity, v.trigger_deadzone,
        v.trigger_linearity, v.steer_rate, v.steer_lock, v.device);
  }
  store_record(g_port_in, v, k_input_words);
}

void kaltorrecomp_port_input_get(kaltorrecomp_input_settings* out) {
  if (out) load_record(*out, g_port_in, k_input_words);
}

void kaltorrecomp_port_trans(int32_t flag) {
  g_port_trans.store(flag != 0, std::memory_order_relaxed);
}

int kaltorrecomp_port_trans_get() { return g_port_trans.load(std::memory_order_relaxed); }

void kaltorrecomp_port_ffb2(const kaltorrecomp_ffb2_settings* values) {
  if (!values) return;
  const kaltorrecomp_ffb2_settings& v = *values;
  if (switches().ffb_log && (!g_ffb2_traced || std::memcmp(&v, &g_port_ffb2, sizeof v) != 0)) {
    g_ffb2_traced = 1;
    kt_log_write(
        "FFB2SETTINGS field %llu mode %s load %d road %d impact %d damping %d road_mode %s "
        "max %d slew %d\n",
        (unsigned long long)field_now(), v.mode ? "MODERN" : "LEGACY", v.load, v.road, v.impact,
        v.damping, v.road_mode ? "ENHANCED" : "CLASSIC", v.maximum, v.slew);
  }
  store_record(g_port_ffb2, v, k_ffb2_words);
}

void kaltorrecomp_port_ffb2_get(kaltorrecomp_ffb2_settings* out) {
  if (out) load_record(*out, g_port_ffb2, k_ffb2_words);
}

void kaltorrecomp_port_ffb_test(int32_t direction) {
  int32_t request = sign_of(direction);
  if (switches().ffb_log && request != kaltorrecomp_port_ffb_test_get()) {
    kt_log_write("FFBTEST field %llu request %s\n", (unsigned long long)field_now(),
                 ffb_direction_name(request));
  }
  g_ffb_test.store(request, std::memory_order_relaxed);
  g_ffb_test_field.store(field_now(), std::memory_order_relaxed);
}

int32_t kaltorrecomp_port_ffb_test_get() {
  if (!holds(g_ffb_test_field.load(std::memory_order_relaxed))) return 0;
  return g_ffb_test.load(std::memory_order_relaxed);
}

// Only the main thread writes, so the counter needs no read-modify-write.
// Each word is stored with release ordering, so a reader that sees any word
// of this copy also sees the odd counter before it; the final release store
// puts every word ahead of the even value. (Release stores and acquire loads
// cost nothing extra on x86-64, and unlike fences the race checker models
// them.)
namespace {

// The boards behind the port: the null row until the program installs its
// own.
const kaltorrecomp_port_boards* g_port_boards = &k_port_boards_null;

}  // namespace

void kaltorrecomp_port_ffb_telemetry(const kaltorrecomp_ffb_telemetry* record) {
  if (!record) return;
  kaltorrecomp_ffb_telemetry local = *record;
  int32_t board[3];
  if (g_port_boards->drive_output(board)) {
    local.words[k_ffb_tel_board_on] = 1;
    local.words[k_ffb_tel_board_torque] = board[0];
    local.words[k_ffb_tel_board_spring] = board[1];
    local.words[k_ffb_tel_board_vib] = board[2];
  }

  uint32_t seq = g_ffb_seq.load(std::memory_order_relaxed);
  g_ffb_seq.store(seq + 1, std::memory_order_relaxed);
  for (int i = 0; i < k_ffb_tel_words; i++) {
    std::atomic_ref<int32_t>(g_ffb_tel.words[i]).store(local.words[i], std::memory_order_release);
  }
  g_ffb_seq.store(seq + 2, std::memory_order_release);
  g_port_boards->telemetry_published(&local);
}

// Retries while a write is under way or one began during the copy. The
// words are loaded with acquire ordering, so the second counter load cannot
// move ahead of them, and a word from a later write makes the counter read
// differ.
uint32_t kaltorrecomp_port_ffb_telemetry_get(kaltorrecomp_ffb_telemetry* out) {
  kaltorrecomp_ffb_telemetry copy;
  for (;;) {
    uint32_t before = g_ffb_seq.load(std::memory_order_acquire);
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    for (int i = 0; i < k_ffb_tel_words; i++) {
      copy.words[i] = std::atomic_ref<int32_t>(g_ffb_tel.words[i]).load(std::memory_order_acquire);
    }
    if (g_ffb_seq.load(std::memory_order_acquire) == before) {
      if (out) *out = copy;
      return before / 2;
    }
  }
}

// ---- Announcements ----

void kaltorrecomp_port_name_entry(int32_t letters, int32_t cursor) {
  g_name = {1, field_now(), letters, cursor};
}

int kaltorrecomp_name_entry_get(int32_t* letters, int32_t* cursor) {
  if (!g_name.announced || !holds(g_name.field) || switches().name_wheel_off) return 0;
  if (letters) *letters = g_name.letters;
  if (cursor) *cursor = g_name.cursor;
  return 1;
}

void kaltorrecomp_port_select(int32_t item, int32_t last, int32_t shown, const int8_t* table) {
  g_sel.announced = 1;
  g_sel.field = field_now();
  g_sel.item = item;
  g_sel.last = last;
  g_sel.shown = shown;
  if (table) {
    std::memcpy(g_sel.table, table, sizeof g_sel.table);
  } else {
    std::memset(g_sel.table, 0, sizeof g_sel.table);
  }
}

int kaltorrecomp_select_get(int32_t* item, int32_t* last, int32_t* shown, int8_t* table) {
  const port_switches& sw = switches();
  if (!g_sel.announced || !holds(g_sel.field) || sw.select_wheel_off || sw.name_wheel_off) {
    return 0;
  }
  if (item) *item = g_sel.item;
  if (last) *last = g_sel.last;
  if (shown) *shown = g_sel.shown;
  if (table) std::memcpy(table, g_sel.table, sizeof g_sel.table);
  return 1;
}

void kaltorrecomp_name_stick_set(int32_t rate, int32_t deadzone) {
  g_stick_rate = rate;
  g_stick_dz = deadzone;
}

int32_t kaltorrecomp_name_stick_get(int32_t out[2]) {
  const port_switches& sw = switches();
  int32_t rate = std::clamp(sw.stick_rate_set ? sw.stick_rate : g_stick_rate, 1, k_stick_rate_max);
  int32_t dz = std::clamp(sw.stick_dz_set ? sw.stick_dz : g_stick_dz, 0, k_stick_dz_max);
  if (out) {
    out[0] = rate;
    out[1] = dz;
  }
  return dz;
}

// ---- Link queries ----

void kaltorrecomp_port_link_state(int32_t game_state, int32_t link_status, int32_t racers) {
  g_port_boards->link_port_state(game_state, link_status, racers);
}

void kaltorrecomp_link_set_probes(link_ground_probe ground, link_car_probe car) {
  g_port_boards->link_set_probes(ground, car);
}

int kaltorrecomp_link_contact_off() { return g_port_boards->link_contact_off(); }
int kaltorrecomp_link_catchup_off() { return g_port_boards->link_catchup_off(); }
int kaltorrecomp_link_rivals_off() { return g_port_boards->link_rivals_off(); }
int kaltorrecomp_link_online_race() { return g_port_boards->link_online_race(); }
uint32_t kaltorrecomp_link_field() { return g_port_boards->link_field(); }
void kaltorrecomp_link_result(const link_race_result* record) { g_port_boards->link_result(record); }
void kaltorrecomp_link_contact_skipped() { g_port_boards->link_contact_skipped(); }
int kaltorrecomp_link_unit_parked(int unit) { return g_port_boards->link_unit_parked(unit); }
const char* kaltorrecomp_link_session_name() { return g_port_boards->link_session_name(); }
int kaltorrecomp_link_backend() { return g_port_boards->link_backend(); }
int kaltorrecomp_link_backend_set(int flag) { return g_port_boards->link_backend_set(flag); }
const char* kaltorrecomp_link_backend_name() { return g_port_boards->link_backend_name(); }
const char* kaltorrecomp_link_status() { return g_port_boards->link_status(); }
int kaltorrecomp_link_idle() { return g_port_boards->link_idle(); }

// ---- The boards' record ----

namespace {

// Playing alone: no session, so contact, catch-up and the computer rivals
// stay on and no unit is parked; no back-end choice is kept.
void null_port_state(int32_t, int32_t, int32_t) {}
void null_set_probes(link_ground_probe, link_car_probe) {}
int null_off() { return 0; }
uint32_t null_field() { return 0; }
void null_result(const link_race_result*) {}
void null_skipped() {}
int null_parked(int) { return 0; }
const char* null_session_name() { return "VORN RACE"; }
int null_backend_set(int) { return 0; }
const char* null_backend_name() { return "lockstep"; }
const char* null_status() { return ""; }
// No drive board fitted: the telemetry's board columns stay as the game
// left them.
int null_drive_output(int32_t[3]) { return 0; }
void null_published(const kaltorrecomp_ffb_telemetry*) {}
void null_log_close() {}

}  // namespace

const kaltorrecomp_port_boards k_port_boards_null = {
    .link_port_state = null_port_state,
    .link_set_probes = null_set_probes,
    .link_contact_off = null_off,
    .link_catchup_off = null_off,
    .link_rivals_off = null_off,
    .link_online_race = null_off,
    .link_field = null_field,
    .link_result = null_result,
    .link_contact_skipped = null_skipped,
    .link_unit_parked = null_parked,
    .link_session_name = null_session_name,
    .link_backend = null_off,
    .link_backend_set = null_backend_set,
    .link_backend_name = null_backend_name,
    .link_status = null_status,
    .link_idle = null_off,
    .drive_output = null_drive_output,
    .telemetry_published = null_published,
    .telemetry_log_close = null_log_close,
};

const kaltorrecomp_port_boards* kaltorrecomp_port_boards_install(const kaltorrecomp_port_boards* boards) {
  const kaltorrecomp_port_boards* replaced = g_port_boards;
  g_port_boards = boards ? boards : &k_port_boards_null;
  return replaced;
}

// ---- The game's hook record ----

const kaltorrecomp_game_hooks k_port_game_hooks = {
    .link_online_race = kaltorrecomp_link_online_race,
    .link_field = kaltorrecomp_link_field,
    .link_result = kaltorrecomp_link_result,
    .link_rivals_off = kaltorrecomp_link_rivals_off,
    .link_catchup_off = kaltorrecomp_link_catchup_off,
    .link_contact_off = kaltorrecomp_link_contact_off,
    .link_contact_skipped = kaltorrecomp_link_contact_skipped,
    .link_unit_parked = kaltorrecomp_link_unit_parked,
    .port_select = kaltorrecomp_port_select,
    .port_name_entry = kaltorrecomp_port_name_entry,
    .port_hud = kaltorrecomp_port_hud,
};

namespace {
const kaltorrecomp_game_hooks* g_game_hooks = &k_port_game_hooks;
}  // namespace

const kaltorrecomp_game_hooks& kaltorrecomp_hooks() { return *g_game_hooks; }

const kaltorrecomp_game_hooks* kaltorrecomp_hooks_use(const kaltorrecomp_game_hooks* hooks) {
  const kaltorrecomp_game_hooks* replaced = g_game_hooks;
  g_game_hooks = hooks ? hooks : &k_port_game_hooks;
  return replaced;
}

// ---- Reset ----

void kaltorrecomp_port_reset() {
  g_port_video = {};
  g_port_in = k_input_defaults;
  g_port_ffb2 = k_ffb2_defaults;
  std::memset(g_hud, 0, sizeof g_hud);
  g_hud_n = 0;
  g_port_unlocked.store(0);
  g_port_vsync_off.store(0);
  g_port_trans.store(0);
  g_native_lines.store(0);
  g_present_rate.store(0.0);
  g_ffb_test.store(0);
  g_ffb_test_field.store(0);
  g_ffb_tel = {};
  g_ffb_seq.store(0);
  g_port_boards->telemetry_log_close();
  g_name = {};
  g_sel = {};
  g_stick_rate = k_stick_rate_default;
  g_stick_dz = k_stick_dz_default;
  g_pad_traced = 0;
  g_ffb2_traced = 0;
  g_switches = {};
  g_field_clock = kaltorrecomp_frame_count;
}

void kaltorrecomp_port_set_clock(uint64_t (*field_clock)()) {
  g_field_clock = field_clock ? field_clock : kaltorrecomp_frame_count;
}
