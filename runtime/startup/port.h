// Port settings: the port's own options that the game's routines hand to the
// host (display, HUD layout, input tuning, force feedback, frame rate and
// vsync, transmission), the game's two screen announcements, the player
// car's telemetry for the force models, and the game's link queries, which
// are forwarded to the link through the boards' record the program
// installs.
//
// The runtime owns these records for the whole run. They are plain values
// with no history: each `_get` answers the latest declaration. Every call
// runs on the main thread, except that other threads may read the settings
// words (each a relaxed atomic word, so a reader sees some recent value) and
// kaltorrecomp_port_ffb_telemetry_get, which any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/port_records.h"

// ---- Records ----

// The game's video option. Until the game declares one, `declared` is 0
// and the getter answers a 496-wide canvas, 4:3 and no resolution lines.
struct kaltorrecomp_video_settings {
  int32_t declared;
  int32_t canvas_width;  // 64..2048
  int32_t aspect_width;  // both aspect parts at least 1
  int32_t aspect_height;
  int32_t lines;  // 0..4320; 0 leaves the resolution to the presenter
};

// One HUD rectangle of the 496-wide 2D layer and the tile-generator layers
// it applies to. The tile generator keeps it at a screen edge when widened.
struct kaltorrecomp_hud_item {
  uint16_t x0, y0, x1, y1;
  uint8_t anchor;      // k_hud_anchor_left or k_hud_anchor_right
  uint8_t layer_mask;  // bit n: the rectangle applies to layer n
};
static_assert(sizeof(kaltorrecomp_hud_item) == 10);
static_assert(offsetof(kaltorrecomp_hud_item, anchor) == 8);
static_assert(offsetof(kaltorrecomp_hud_item, layer_mask) == 9);

constexpr uint8_t k_hud_anchor_left = 1;
constexpr uint8_t k_hud_anchor_right = 2;
constexpr int k_hud_rows_max = 16;

// The game's input tuning, in the order of its input page. The sampler
// reads the stick, trigger and steering values and the device; the
// force-feedback layer reads the device and the force and rumble values.
struct kaltorrecomp_input_settings {
  int32_t stick_deadzone;     // default 3000
  int32_t stick_linearity;    // 0
  int32_t trigger_deadzone;   // 12
  int32_t trigger_linearity;  // 0
  int32_t steer_rate;         // 10
  int32_t steer_lock;         // 270
  int32_t device;             // 0 auto, 1 pad, 2 wheel; default 0
  int32_t ffb_kicks;          // 100
  int32_t ffb_invert;         // 0
  int32_t ffb_centre;         // 100
  int32_t ffb_vibration;      // 100
  int32_t rumble;             // 100
};
static_assert(sizeof(kaltorrecomp_input_settings) == 12 * 4);

// The game's settings of the modern force model (kaltorrecomp_ffb2_settings)
// and the player car's telemetry record (kaltorrecomp_ffb_telemetry) are the
// port's records of runtime/core/port_records.h.

constexpr int k_select_table_bytes = 16;

// ---- Video and presentation ----

void kaltorrecomp_port_video(int32_t canvas_width, int32_t aspect_width, int32_t aspect_height,
                             int32_t lines);
// Each pointer may be null. Returns whether the game has declared a value.
int kaltorrecomp_port_video_get(int32_t* canvas_width, int32_t* aspect_width,
                                int32_t* aspect_height, int32_t* lines);

// The presenter's own output lines (negative counts as 0).
void kaltorrecomp_present_native_lines(int32_t lines);
int32_t kaltorrecomp_present_native_lines_get();

// The presenter's measured pictures per second.
void kaltorrecomp_present_rate_set(double rate);
double kaltorrecomp_present_rate();

// Nonzero: the frame rate is unlocked.
void kaltorrecomp_port_framerate(int32_t unlocked);
int kaltorrecomp_port_framerate_get();

// Nonzero: vsync on (on until the game turns it off).
void kaltorrecomp_port_vsync(int32_t on);
int kaltorrecomp_port_vsync_get();

// A null table or a negative count empties the HUD table; otherwise the
// first min(count, 16) rows are kept.
void kaltorrecomp_port_hud(const kaltorrecomp_hud_item* rows, int32_t count);
// The row count; the table's address through `table` when not null.
int kaltorrecomp_port_hud_get(const kaltorrecomp_hud_item** table);

// ---- Input and force feedback ----

// A null record is ignored.
void kaltorrecomp_port_input(const kaltorrecomp_input_settings* values);
void kaltorrecomp_port_input_get(kaltorrecomp_input_settings* out);

// The game's transmission flag: the sampler's default shifting mode.
void kaltorrecomp_port_trans(int32_t flag);
int kaltorrecomp_port_trans_get();

// A null record is ignored.
void kaltorrecomp_port_ffb2(const kaltorrecomp_ffb2_settings* values);
void kaltorrecomp_port_ffb2_get(kaltorrecomp_ffb2_settings* out);

// The test page's force request: the sign of the direction (-1 left,
// 1 right, 0 none), held for the field of the call and the 2 after it.
void kaltorrecomp_port_ffb_test(int32_t direction);
int32_t kaltorrecomp_port_ffb_test_get();

// Publishes the game's record (null is ignored), its last four words filled
// from the drive board's output when the board is fitted.
void kaltorrecomp_port_ffb_telemetry(const kaltorrecomp_ffb_telemetry* record);
// Any thread: copies the latest whole record into `out` (may be null) and
// returns the number of records published so far.
uint32_t kaltorrecomp_port_ffb_telemetry_get(kaltorrecomp_ffb_telemetry* out);

// ---- Announcements ----
// Each holds for the field of the game's call and the 2 after it.

void kaltorrecomp_port_name_entry(int32_t letters, int32_t cursor);
// 1 and the non-null outputs filled while the announcement holds, else 0.
int kaltorrecomp_name_entry_get(int32_t* letters, int32_t* cursor);

// `table`: the selection's 16-byte wheel map, one choice per sixteenth of
// the steering range (null stores zeros).
void kaltorrecomp_port_select(int32_t item, int32_t last, int32_t shown, const int8_t* table);
// As the name entry's; `table` receives the 16 bytes when not null.
int kaltorrecomp_select_get(int32_t* item, int32_t* last, int32_t* shown, int8_t* table);

// The name-entry knob from the settings file: letter rate and dead zone.
void kaltorrecomp_name_stick_set(int32_t rate, int32_t deadzone);
// out[0] = rate (1..32), out[1] = dead zone (0..16000) when `out` is not
// null; returns the dead zone.
int32_t kaltorrecomp_name_stick_get(int32_t out[2]);

// ---- Link queries, answered by the link ----

void kaltorrecomp_port_link_state(int32_t game_state, int32_t link_status, int32_t racers);
void kaltorrecomp_link_set_probes(link_ground_probe ground, link_car_probe car);
int kaltorrecomp_link_contact_off();
int kaltorrecomp_link_catchup_off();
int kaltorrecomp_link_rivals_off();
int kaltorrecomp_link_online_race();
uint32_t kaltorrecomp_link_field();
void kaltorrecomp_link_result(const link_race_result* record);
void kaltorrecomp_link_contact_skipped();
int kaltorrecomp_link_unit_parked(int unit);
const char* kaltorrecomp_link_session_name();
int kaltorrecomp_link_backend();
int kaltorrecomp_link_backend_set(int flag);
const char* kaltorrecomp_link_backend_name();
const char* kaltorrecomp_link_status();
int kaltorrecomp_link_idle();

// ---- The boards behind the port ----
//
// The link's answers to the queries above, the drive board's output for the
// telemetry's board columns, and the force model's log of every published
// record (the diagnostic switch KT_FFB2_LOG). The program installs the
// boards' row before the run; the null row plays alone with no drive board
// fitted: no session (contact, catch-up and rivals on, nothing parked, no
// back-end choice kept), the board columns left as the game wrote them, no
// log.
struct kaltorrecomp_port_boards {
  void (*link_port_state)(int32_t game_state, int32_t link_status, int32_t racers);
  void (*link_set_probes)(link_ground_probe ground, link_car_probe car);
  int (*link_contact_off)();
  int (*link_catchup_off)();
  int (*link_rivals_off)();
  int (*link_online_race)();
  uint32_t (*link_field)();
  void (*link_result)(const link_race_result* record);
  void (*link_contact_skipped)();
  int (*link_unit_parked)(int unit);
  const char* (*link_session_name)();
  int (*link_backend)();
  int (*link_backend_set)(int flag);
  const char* (*link_backend_name)();
  const char* (*link_status)();
  int (*link_idle)();
  // 1 and out = {torque, spring, vibration} while a drive board is fitted.
  int (*drive_output)(int32_t out[3]);
  // Every published record, its board columns filled; and the record's
  // reset, which closes what it opened.
  void (*telemetry_published)(const kaltorrecomp_ffb_telemetry* record);
  void (*telemetry_log_close)();
};

extern const kaltorrecomp_port_boards k_port_boards_null;
// Installs the boards' row (null: the null row); answers the row replaced.
// Not touched by kaltorrecomp_port_reset.
const kaltorrecomp_port_boards* kaltorrecomp_port_boards_install(const kaltorrecomp_port_boards* boards);

// ---- The game's hook record ----
//
// The port and link hooks that the game's routines call, as one record: the
// functions above by default; a test swaps in scripted answers and
// recorders of the calls.
struct kaltorrecomp_game_hooks {
  int (*link_online_race)();
  uint32_t (*link_field)();
  // The 36-byte race-result record.
  void (*link_result)(const link_race_result* record);
  int (*link_rivals_off)();
  int (*link_catchup_off)();
  int (*link_contact_off)();
  void (*link_contact_skipped)();
  int (*link_unit_parked)(int unit);
  void (*port_select)(int32_t item, int32_t last, int32_t shown, const int8_t* table);
  void (*port_name_entry)(int32_t letters, int32_t cursor);
  void (*port_hud)(const kaltorrecomp_hud_item* rows, int32_t count);
};

// The runtime's own hooks.
extern const kaltorrecomp_game_hooks k_port_game_hooks;
// The hooks in use.
const kaltorrecomp_game_hooks& kaltorrecomp_hooks();
// Tests only: routes the hooks to a record of their own (every entry
// filled); null puts the runtime's own back. Answers the record replaced.
const kaltorrecomp_game_hooks* kaltorrecomp_hooks_use(const kaltorrecomp_game_hooks* hooks);

// Tests and start-up only: every record back to its default, no telemetry
// published, and the diagnostic switches read afresh on next use.
void kaltorrecomp_port_reset();
// Tests only: the field clock the holds and traces read (null: the
// runtime's field count).
void kaltorrecomp_port_set_clock(uint64_t (*field_clock)());
