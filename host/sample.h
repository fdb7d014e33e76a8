// Per-field sampling of the controls: the pure core that turns one call's
// device state into the input record, its state between calls, and the
// functions the tests call with records of their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/assist.h"
#include "host/settings.h"
#include "host/wheel_internal.h"
#include "runtime/startup/port.h"

struct kt_input_record;

// The open wheel's sample mapped with its layout: steering for the game's
// steer lock (negative: the axis as it stands; 0: the wheel's own lock),
// the pedals, the shift and cabinet buttons. Every field of mapped is set.
void wheel_map_layout(const wheel_raw* raw, const whl_row* layout, int steer_lock,
                      wheel_bound* mapped);

// The pad path's shaping under the game's input settings, shared with the
// replay of pad traces: the steering byte of a stick X value (128 inside
// the dead zone), the pedal value 0..255 of a trigger's travel 0..32,767,
// and one step of the steering ramp from the last byte sent towards a new
// one (a rate of 0 or less: no limit).
int pad_stick_steer(int32_t stick_x, const kaltorrecomp_input_settings* set);
int pad_trigger_pedal(int32_t travel, const kaltorrecomp_input_settings* set);
int steer_ramp(int from, int to, int rate);

// The keyboard steering speeds by `kb_steer_speed`: the largest change of
// the steering byte per field while the keys steer (0: no limit).
constexpr int k_kb_speeds = 11;
extern const int kb_speed_units[k_kb_speeds];

// What one call of the sampling reads. The shell fills it from SDL, the pad,
// the wheel module and the settings; the tests fill it with tables.
struct sample_in {
  int board;       // k_board_light_gun or k_board_driving
  uint64_t field;  // for the log line

  // The keyboard: one held flag per scancode (SDL's keyboard state), null
  // when SDL gives none; key_count is the array's length.
  const uint8_t* keys;
  int key_count;
  int kbcap;  // the menus' key capture runs: the keyboard counts for nothing

  // The mouse in window coordinates.
  int mouse_x, mouse_y;
  int mouse_left, mouse_right;

  // The pad: open or not, its left stick, its snapshot, START and BACK.
  int pad_open;
  int32_t stick_x, stick_y;
  pad_snap_record snap;
  int pad_start, pad_back;
  int padcap;  // the menus' pad capture runs: no shift, view or gear action

  // The wheel: whether wheel_read gave a sample, the layout's values as the
  // bindings amended them, the bindings' result and their info.
  int wheel_read;
  wheel_bound wheel;
  int binds;
  wheel_bind_info bind;

  kaltorrecomp_input_settings input;  // the game's input settings
  int trans;                          // the game's transmission flag
  int trans_forced;                   // the diagnostic switch forcing manual shifting
  int ui_owns;                        // the front end takes the controls
  int input_log;                      // the diagnostic switch for the INPUT lines

  // Settings of the settings file.
  int32_t key_map[k_key_actions];
  uint8_t pad_map[k_pad_actions];
  int32_t kb_steer_speed;
  int32_t wheel_gear_mode, wheel_shift;
  int32_t pad_gear_mode, pad_shift;
  int32_t mouse;  // the mouse drives the first gun
  int32_t pad;    // the gun the pad aims: 1 or 2, else none

  // The light gun's picture: the canvas and the rectangle it is shown in.
  int canvas_w, canvas_h;
  int rect_x, rect_y, rect_w, rect_h;

  // The game's name-entry and selection announcements; the stick and the
  // keyboard target are the sampling's own.
  assist_in assist;
};

// One light gun's reload burst.
struct reload_burst {
  int left;  // fields of the burst still to come
  int age;   // fields since it started, 0 when none runs
};

// The state kept between calls; edges compare with the previous call, not
// with the previous field.
struct sample_state {
  int kb_steering = 0;  // the keys steer: their speed table applies
  int steer_st = 128;   // the last steering byte sent
  int gear = 0;         // 0 neutral, 1 to 4
  int prev_up = 0, prev_dn = 0;
  int view = 0;  // the view the cycle stands on, 0 to 3
  int prev_view = 0;
  int sh_was = 0;  // the previous call used the wheel's hold shifting
  uint8_t km_prev[k_key_actions] = {};
  uint8_t pm_prev[k_pad_actions] = {};
  reload_burst burst[2] = {};
  float g_pad_x = -1.0f, g_pad_y = -1.0f;  // the pad's aiming point, -1 not placed
  // The values of the last INPUT line.
  int logged = 0;
  int log_steer = 0, log_accel = 0, log_brake = 0, log_gear = 0;
  uint32_t log_buttons = 0;
};

// What a call gives besides the record.
struct sample_out {
  // The raw control sample for the menus' controller pages (see
  // platform_ui_input): steering (the wheel's as (byte - 128) x 256, or the
  // pad's stick X), stick Y, right and left trigger; and what gave it: 0
  // nothing, 1 the pad, 2 the wheel. Only the driving board sets them.
  int32_t live_raw[4];
  int32_t live_dev;
  int log_due;  // log_line holds an INPUT line to print
  char log_line[128];
};

// One call of the sampling on the record the latch is building (its
// defaults in place). No device, file or clock is touched.
void sample_core(const sample_in* in, sample_state* st, kt_input_record* record, sample_out* out);
