// Per-field sampling of the controls: the keyboard through its map, the
// mouse, the pad through its map and a steering wheel with its layout and
// bindings become one field's input record. The work is a pure core over
// the device state of one call (sample_core) and a thin shell that reads
// SDL, the pad and the wheel module and keeps the state between calls.
// The shell reads the menus' captures from host/ui_input and hands it the
// raw sample for the controller pages; ui_input knows nothing of this file.
#include "host/sample.h"

#include <SDL.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/input_held.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/ui_input.h"
#include "menus/ui.h"
#include "runtime/devices/input.h"
#include "runtime/startup/kaltorrecomp.h"

const int kb_speed_units[k_kb_speeds] = {2, 3, 4, 6, 8, 10, 13, 16, 20, 24, 0};

namespace {

constexpr int k_device_pad = 1;
constexpr int32_t k_axis_full = 32767;
constexpr int k_gun_canvas_w = 496;
// The pad's aiming point moves at most this many canvas pixels a field.
constexpr float k_aim_pixels = 6.0f;
constexpr float k_aim_dead = 0.15f;
// A reload burst lasts eight fields; the third to sixth also pull the trigger.
constexpr int k_burst_after_start = 7;

int held(const wheel_raw* raw, int button) {
  return button >= 0 && button < k_raw_buttons && raw->button[button] ? 1 : 0;
}

int axis_or(const wheel_raw* raw, int axis, int missing, int* value) {
  if (axis < 0 || axis >= raw->axes) return missing;
  *value = raw->axis[axis];
  return -1;
}

int steer_byte(const wheel_raw* raw, const whl_row* lay, int steer_lock) {
  int a = 0;
  if (axis_or(raw, lay->steer_axis, 128, &a) >= 0) return 128;
  double v = a / 32767.0;
  if (steer_lock < 0) {
    if (v > 1.0) return 255;
    if (v < -1.0) return 0;
    int s = int(std::floor(v * 128.0 + 0.5)) + 128;
    return s < 0 ? 0 : s > 255 ? 255 : s;
  }
  int rot = lay->lock < 1 ? 1 : lay->lock;
  int lock = steer_lock == 0 ? rot : steer_lock;
  if (lock < 1) lock = 1;
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  double t = v * (rot * 0.5) / (lock * 0.5);
  if (t > 1.0) return 208;
  if (t < -1.0) return 48;
  return int(std::floor(t * 80.0 + 0.5)) + 128;
}

int pedal_byte(const wheel_raw* raw, int axis, int invert) {
  int a = 0;
  if (axis_or(raw, axis, 0, &a) >= 0) return 0;
  double p = (a + 32768.0) / 65535.0;
  if (invert) p = 1.0 - p;
  if (p > 1.0) return 255;
  if (p <= 0.02) return 0;
  int v = int((p - 0.02) / 0.98 * 255.0);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A gear number from another module: 0 to 4, anything else none (-1).
int gear_or_none(int v) { return v >= 0 && v <= 4 ? v : -1; }

// ---- keyboard ---------------------------------------------------------------------

bool key_held(const sample_in* in, int32_t code) { return key_down(in->keys, in->key_count, code); }

bool keyboard_on(const sample_in* in) { return in->keys && !in->kbcap; }

// START, START 2 and the trigger keys, the same on both boards.
uint32_t keyboard_cabinet(const sample_in* in) {
  uint32_t b = 0;
  if (key_held(in, in->key_map[k_ka_start])) b |= k_btn_start;
  if (key_held(in, SDL_SCANCODE_2)) b |= k_btn_start2;
  if (key_held(in, SDL_SCANCODE_SPACE) || key_held(in, SDL_SCANCODE_LCTRL)) {
    b |= k_btn_gun1_trigger;
  }
  if (key_held(in, SDL_SCANCODE_RCTRL)) b |= k_btn_gun2_trigger;
  return b;
}

// What the keyboard gives the driving board this call.
struct keyboard_part {
  uint32_t buttons = 0;
  int steer = 128;  // the steering target: 0, 128 or 255
  int accel = 0, brake = 0;
  int up = 0, dn = 0, cycle = 0;
  unsigned view_bits = 0;  // bit k: view k + 1 held
  int direct_view = -1;    // 0 to 3, or none
  int gear_key = -1;       // 0 to 4, or none
};

keyboard_part keyboard_driving(const sample_in* in, sample_state* st) {
  keyboard_part k;
  if (!keyboard_on(in)) {
    std::memset(st->km_prev, 0, sizeof st->km_prev);
    return k;
  }
  uint8_t now[k_key_actions];
  for (int a = 0; a < k_key_actions; a++) now[a] = key_held(in, in->key_map[a]) ? 1 : 0;
  auto fresh = [&](int a) { return now[a] && !st->km_prev[a]; };

  k.buttons = keyboard_cabinet(in);
  bool left = now[k_ka_steer_left], right = now[k_ka_steer_right];
  if (left) {
    k.steer = right ? 128 : 0;
  } else if (right) {
    k.steer = 255;
  }
  if (left || right) st->kb_steering = 1;
  if (now[k_ka_gas]) k.accel = 255;
  if (now[k_ka_brake]) k.brake = 255;
  k.up = now[k_ka_shift_up];
  k.dn = now[k_ka_shift_down];
  k.cycle = now[k_ka_view];
  for (int v = 0; v < 4; v++) {
    if (now[k_ka_view1 + v]) k.view_bits |= 1u << v;
    if (fresh(k_ka_view1 + v)) k.direct_view = v;
  }
  for (int g = 0; g <= 4; g++) {
    if (fresh(k_ka_neutral + g)) k.gear_key = g;
  }
  std::memcpy(st->km_prev, now, sizeof now);
  return k;
}

// ---- pad --------------------------------------------------------------------------

// A pad source as a pedal: a trigger's travel, a button's full travel.
int32_t pad_analogue(const pad_snap_record* snap, int source) {
  if (source == k_pad_lt) return clamp_int(snap->left_trigger, 0, k_axis_full);
  if (source == k_pad_rt) return clamp_int(snap->right_trigger, 0, k_axis_full);
  return pad_source_down(snap, source) ? k_axis_full : 0;
}

struct pad_part {
  int up = 0, dn = 0, cycle = 0;
  unsigned view_bits = 0;
  int direct_view = -1;
  int gear_event = -1;
  int gear_held = -1;
};

pad_part pad_map_driving(const sample_in* in, sample_state* st) {
  pad_part p;
  uint8_t now[k_pad_actions];
  for (int a = 0; a < k_pad_actions; a++) {
    now[a] = pad_source_down(&in->snap, in->pad_map[a]) ? 1 : 0;
  }
  if (!in->padcap) {
    auto fresh = [&](int a) { return now[a] && !st->pm_prev[a]; };
    p.up = now[k_pm_shift_up];
    p.dn = now[k_pm_shift_down];
    p.cycle = now[k_pm_view];
    for (int v = 0; v < 4; v++) {
      if (now[k_pm_view1 + v]) p.view_bits |= 1u << v;
      if (fresh(k_pm_view1 + v)) p.direct_view = v;
    }
    bool any_mapped = false;
    for (int g = 0; g <= 4; g++) {
      if (fresh(k_pm_neutral + g)) p.gear_event = g;
      if (in->pad_map[k_pm_neutral + g] < k_pad_sources) any_mapped = true;
    }
    if (now[k_pm_neutral]) {
      p.gear_held = 0;
    } else {
      for (int g = 1; g <= 4 && p.gear_held < 0; g++) {
        if (now[k_pm_neutral + g]) p.gear_held = g;
      }
      if (p.gear_held < 0 && any_mapped) p.gear_held = 0;
    }
    std::memcpy(st->pm_prev, now, sizeof now);
  }
  return p;
}

// The shaped deflection of a stick value past its dead zone, -1 to 1.
double stick_shaped(int32_t value, int32_t dead_zone) {
  double x = value / double(k_axis_full);
  double d = dead_zone / double(k_axis_full);
  if (d <= 0.0) return x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
  double m = std::fabs(x);
  if (m <= d) return 0.0;
  double n = (m - d) / (1.0 - d);
  if (n > 1.0) n = 1.0;
  return x < 0 ? -n : n;
}

// The response curve: linearity 0 keeps the value, 100 cubes it.
double curve(double n, int32_t linearity) {
  if (linearity <= 0) return n;
  double cube = n * n * n;
  if (linearity > 100) return cube;
  double l = linearity / 100.0;
  return n * (1.0 - l) + l * cube;
}

// The pad's steering byte: just past the game's dead band of 5 for the
// smallest movement, the game's limit of 75 at full deflection.
int pad_steer_byte(double f) {
  if (f > 0) return 133 + int(75.0 * f);
  if (f < 0) return 123 - int(75.0 * -f);
  return 128;
}

int trigger_byte(int32_t value, const kaltorrecomp_input_settings* s) {
  double t = value / double(k_axis_full);
  double d = s->trigger_deadzone / 255.0;
  double shaped;
  if (d >= 1.0 || t <= d || t <= 0.0) {
    shaped = 0.0;
  } else if (d <= 0.0) {
    shaped = t;
  } else {
    shaped = (t - d) / (1.0 - d);
    if (shaped > 1.0) shaped = 1.0;
  }
  return int(curve(shaped, s->trigger_linearity) * 255.0);
}

// ---- light gun --------------------------------------------------------------------

// One call of a reload burst: the bits it sets for the gun.
uint32_t burst_step(reload_burst* b, bool control, uint32_t reload, uint32_t trigger) {
  uint32_t bits = 0;
  if (control && b->age == 0) {
    b->age = 1;
    b->left = k_burst_after_start;
    bits = reload;
  } else if (b->age > 0 && (b->left > 0 || control)) {
    if (b->left > 0) b->left--;
    int was = b->age;
    if (b->age < INT_MAX) b->age++;
    bits = reload;
    if (was >= 2 && was <= 5) bits |= trigger;
  }
  if (!control && b->left == 0) b->age = 0;
  return bits;
}

// A canvas column as the gun's, whose picture is 496 wide in the middle.
int gun_column(int x, int canvas_w) {
  return clamp_int(x - (canvas_w - k_gun_canvas_w) / 2, 0, k_gun_canvas_w - 1);
}

// A scaled screen position kept well inside int, so that the offsets that
// follow cannot overflow; the gun conversion clamps it to the picture.
int screen_int(int64_t v) {
  constexpr int64_t k_far = int64_t{1} << 24;
  return int(v < -k_far ? -k_far : v > k_far ? k_far : v);
}

void sample_light_gun(const sample_in* in, sample_state* st, kt_input_record* rec) {
  uint32_t b = 0;
  bool kb = keyboard_on(in);
  if (kb) b |= keyboard_cabinet(in);
  bool canvas = in->canvas_w > 0 && in->canvas_h > 0;

  if (in->mouse && canvas) {
    int64_t px = int64_t{in->mouse_x} - in->rect_x;
    if (in->rect_w > 0) px = px * in->canvas_w / in->rect_w;
    int64_t py = int64_t{in->mouse_y} - in->rect_y;
    if (in->rect_h > 0) py = py * in->canvas_h / in->rect_h;
    kt_gun_from_screen(gun_column(screen_int(px), in->canvas_w), screen_int(py), k_gun_canvas_w,
                       in->canvas_h, &rec->gun1_x, &rec->gun1_y);
  }
  if (in->mouse && in->mouse_left) b |= k_btn_gun1_trigger;

  // Left Shift reloads also while the menus capture a key.
  bool reload[2] = {(in->mouse && in->mouse_right) || key_held(in, SDL_SCANCODE_LSHIFT), false};
  if (in->pad_open && (in->pad == 1 || in->pad == 2)) {
    int gun = in->pad - 1;
    if (canvas) {
      if (st->g_pad_x < 0 || st->g_pad_y < 0) {
        st->g_pad_x = in->canvas_w / 2.0f;
        st->g_pad_y = in->canvas_h / 2.0f;
      }
      float vx = in->stick_x / float(k_axis_full), vy = in->stick_y / float(k_axis_full);
      if (std::fabs(vx) < k_aim_dead) vx = 0;
      if (std::fabs(vy) < k_aim_dead) vy = 0;
      st->g_pad_x =
          std::fmin(std::fmax(st->g_pad_x + k_aim_pixels * vx, 0.0f), float(in->canvas_w - 1));
      st->g_pad_y =
          std::fmin(std::fmax(st->g_pad_y + k_aim_pixels * vy, 0.0f), float(in->canvas_h - 1));
      uint16_t* gx = gun ? &rec->gun2_x : &rec->gun1_x;
      uint16_t* gy = gun ? &rec->gun2_y : &rec->gun1_y;
      kt_gun_from_screen(gun_column(int(st->g_pad_x), in->canvas_w), int(st->g_pad_y),
                         k_gun_canvas_w, in->canvas_h, gx, gy);
    }
    const pad_snap_record& s = in->snap;
    if (s.buttons[k_pad_a] || s.right_trigger / double(k_axis_full) > 0.5) {
      b |= gun ? k_btn_gun2_trigger : k_btn_gun1_trigger;
    }
    if (in->pad_start) b |= gun ? k_btn_start2 : k_btn_start;
    if (in->pad_back) b |= gun ? k_btn_coin2 : k_btn_coin1;
    if (s.buttons[k_pad_b] || s.left_trigger / double(k_axis_full) > 0.5) reload[gun] = true;
  }
  b |= burst_step(&st->burst[0], reload[0], k_btn_gun1_reload, k_btn_gun1_trigger);
  b |= burst_step(&st->burst[1], reload[1], k_btn_gun2_reload, k_btn_gun2_trigger);
  rec->buttons |= b;
}

// ---- driving board ----------------------------------------------------------------

// The new gear after a press-mode gear event: pressing the engaged gear
// again returns to neutral.
int press_gear(int gear, int event) { return event == gear ? 0 : event; }

// The controls of one driving call as its steps gather them, before they
// become the record.
struct driving_mix {
  keyboard_part kb;  // kept whole: later steps fall back on the keys' steering and gear key
  int steer = 128, accel = 0, brake = 0;
  int up = 0, dn = 0, cycle = 0;  // the shifts and the view cycle, held
  uint32_t buttons = 0;
  unsigned view_bits = 0;               // bit k: view k + 1 held
  int direct_view = -1;                 // 0 to 3, or none
  bool wheel_drives = false;            // the wheel (or a live binding) steers
  bool exempt = false;                  // the wheel's own steering, which the ramp leaves alone
  int bind_gear = -1, bind_event = -1;  // the bindings' held gear and gear event, or none
  pad_part pad;
  int32_t stick_x = 0;                 // the stick's X while the wheel does not steer
  int32_t pad_gas = 0, pad_brake = 0;  // the mapped pedals' travel
  bool stick_deflected = false;        // the stick steers past its dead zone
};

// The keyboard's part is where every call starts.
driving_mix mix_keyboard(const sample_in* in, sample_state* st) {
  driving_mix m;
  m.kb = keyboard_driving(in, st);
  m.steer = m.kb.steer;
  m.accel = m.kb.accel;
  m.brake = m.kb.brake;
  m.up = m.kb.up;
  m.dn = m.kb.dn;
  m.cycle = m.kb.cycle;
  m.buttons = m.kb.buttons;
  m.view_bits = m.kb.view_bits;
  m.direct_view = m.kb.direct_view;
  return m;
}

// The wheel, its layout values amended by the bindings. A centred wheel
// leaves the keys' steering in place; its own steering skips the ramp.
// While the front end owns the controls, the wheel's shifts, buttons and
// view are not the game's.
void mix_wheel(const sample_in* in, driving_mix* m) {
  if (in->input.device == k_device_pad) return;
  const wheel_bound& w = in->wheel;
  m->wheel_drives = in->wheel_read || in->bind.steer_live;
  if (m->wheel_drives) {
    if (w.steer == 128 && m->kb.steer != 128) {
      m->steer = m->kb.steer;
    } else {
      m->steer = w.steer;
      m->exempt = true;
    }
  }
  if (!m->wheel_drives && !in->binds) return;
  if (w.gas > 0) m->accel = w.gas;
  if (w.brake > 0) m->brake = w.brake;
  if (in->binds) {
    m->bind_gear = gear_or_none(in->bind.gear);
    m->bind_event = gear_or_none(in->bind.gear_event);
  }
  if (!in->ui_owns) {
    m->up |= w.shift_up;
    m->dn |= w.shift_down;
    m->buttons |= w.buttons;
    m->cycle |= in->bind.view;
  }
}

// The pad's map, START and BACK; its stick and pedals count only while the
// wheel does not steer.
void mix_pad(const sample_in* in, sample_state* st, driving_mix* m) {
  if (!in->pad_open) return;
  if (!m->wheel_drives) m->stick_x = in->stick_x;
  m->pad = pad_map_driving(in, st);
  m->up |= m->pad.up;
  m->dn |= m->pad.dn;
  m->cycle |= m->pad.cycle;
  m->view_bits |= m->pad.view_bits;
  if (m->pad.direct_view >= 0) m->direct_view = m->pad.direct_view;
  if (!m->wheel_drives) {
    m->pad_gas = pad_analogue(&in->snap, in->pad_map[k_pm_gas]);
    m->pad_brake = pad_analogue(&in->snap, in->pad_map[k_pm_brake]);
  }
  if (in->pad_start) m->buttons |= k_btn_start;
  if (in->pad_back) m->buttons |= k_btn_coin1;
}

// The raw sample the menus' controller pages show: the steering as the wheel
// left it (before the ramp), else the pad's stick X; the stick's Y; and the
// triggers while the wheel does not steer.
void report_live_raw(const sample_in* in, const driving_mix& m, sample_out* out) {
  out->live_raw[0] = m.wheel_drives ? (m.steer - 128) * 256 : m.stick_x;
  out->live_raw[1] = in->pad_open ? in->stick_y : 0;
  out->live_raw[2] = in->pad_open && !m.wheel_drives ? in->snap.right_trigger : 0;
  out->live_raw[3] = in->pad_open && !m.wheel_drives ? in->snap.left_trigger : 0;
  out->live_dev = m.wheel_drives ? 2 : in->pad_open ? 1 : 0;
}

// The pad's stick and triggers under the input settings. A steering wheel
// or a deflected stick ends the keys' steering, and with it their speed.
void mix_pad_shaping(const sample_in* in, sample_state* st, driving_mix* m) {
  if (m->wheel_drives) st->kb_steering = 0;
  if (!in->pad_open || m->wheel_drives) return;
  int byte = pad_stick_steer(m->stick_x, &in->input);
  if (byte != 128) {
    m->stick_deflected = true;
    st->kb_steering = 0;
    m->steer = byte;
  }
  int g = pad_trigger_pedal(m->pad_gas, &in->input);
  if (g > 0) m->accel = g > 255 ? 255 : g;
  int b = pad_trigger_pedal(m->pad_brake, &in->input);
  if (b > 0) m->brake = b > 255 ? 255 : b;
}

// The steering ramp from the last byte sent, at the keys' speed while they
// steer, then every value into a byte's range.
void ramp_and_clamp(const sample_in* in, sample_state* st, driving_mix* m) {
  int rate = in->input.steer_rate;
  if (st->kb_steering && !m->stick_deflected) {
    rate = kb_speed_units[clamp_int(in->kb_steer_speed, 0, k_kb_speeds - 1)];
  }
  if (!m->exempt) m->steer = steer_ramp(st->steer_st, m->steer, rate);
  st->steer_st = m->steer;
  m->accel = clamp_int(m->accel, 0, 255);
  m->brake = clamp_int(m->brake, 0, 255);
  m->steer = clamp_int(m->steer, 0, 255);
}

// The name-entry and selection screens walk their choices like a wheel.
void assist_steering(const sample_in* in, driving_mix* m) {
  if (m->wheel_drives) return;
  assist_in a = in->assist;
  a.stick_x = in->pad_open ? in->stick_x : 0;
  a.kb_target = m->kb.steer;
  m->steer = clamp_int(assist_steer(&a, m->steer), 0, 255);
}

// The manual gearbox's gears: the pad's mapped gears, held or pressed, and
// the wheel's bound gears, held (a hold shifter) or pressed. Releasing a
// hold shifter's gear returns to neutral.
void manual_gears(const sample_in* in, sample_state* st, const driving_mix& m) {
  if (in->pad_gear_mode == 1) {
    if (in->pad_shift != 0) {
      if (m.pad.gear_event >= 0) st->gear = press_gear(st->gear, m.pad.gear_event);
    } else if (m.pad.gear_held >= 0) {
      st->gear = m.pad.gear_held;
    }
  }
  int hold = 0;
  if (m.bind_gear < 0) {
    if (st->sh_was) st->gear = 0;
  } else if (in->wheel_gear_mode == 1) {
    if (in->wheel_shift == 1) {
      if (m.bind_event >= 0) st->gear = press_gear(st->gear, m.bind_event);
    } else {
      st->gear = m.bind_gear;
      hold = 1;
    }
  }
  st->sh_was = hold;
}

// Gears: the sequential shifts step once per press between neutral and
// fourth, a gear key sets its gear, and the manual gearbox (the game's or
// the forcing switch's) adds the mapped and bound gears.
void step_gears(const sample_in* in, sample_state* st, const driving_mix& m) {
  if (m.up && !st->prev_up && st->gear <= 3) st->gear++;
  if (m.dn && !st->prev_dn && st->gear > 0) st->gear--;
  st->prev_up = m.up;
  st->prev_dn = m.dn;
  if (m.kb.gear_key >= 0) st->gear = m.kb.gear_key;
  if (in->trans || in->trans_forced) {
    manual_gears(in, st, m);
  } else {
    if (st->sh_was && m.bind_gear < 0) st->gear = 0;
    st->sh_was = 0;
  }
}

// Views: the cycle advances once per press and shows its view while held;
// a direct view sets the cycle's place, and a held view key shows its view.
void step_views(sample_state* st, driving_mix* m) {
  if (m->cycle && !st->prev_view) st->view = (st->view + 1) % 4;
  if (m->cycle) m->buttons |= k_btn_view1 << st->view;
  if (m->direct_view >= 0) st->view = m->direct_view;
  for (int v = 0; v < 4; v++) {
    if (m->view_bits & (1u << v)) m->buttons |= k_btn_view1 << v;
  }
  st->prev_view = m->cycle;
}

// The call's values into the record, its buttons added to the defaults'.
void write_record(const sample_state* st, const driving_mix& m, kt_input_record* rec) {
  rec->steer = uint8_t(m.steer);
  rec->gear = uint8_t(st->gear);
  rec->buttons |= m.buttons;
  rec->accel = uint8_t(m.accel);
  rec->brake = uint8_t(m.brake);
}

// With the diagnostic switch on, an INPUT line whenever a value of the
// record differs from the last line's.
void log_input(const sample_in* in, sample_state* st, const kt_input_record* rec,
               sample_out* out) {
  if (!in->input_log) return;
  bool changed = !st->logged || st->log_steer != rec->steer || st->log_accel != rec->accel ||
                 st->log_brake != rec->brake || st->log_gear != rec->gear ||
                 st->log_buttons != rec->buttons;
  if (!changed) return;
  st->logged = 1;
  st->log_steer = rec->steer;
  st->log_accel = rec->accel;
  st->log_brake = rec->brake;
  st->log_gear = rec->gear;
  st->log_buttons = rec->buttons;
  std::snprintf(out->log_line, sizeof out->log_line,
                "INPUT f=%llu steer=%d accel=%d brake=%d gear=%d buttons=0x%X\n",
                static_cast<unsigned long long>(in->field), rec->steer, rec->accel, rec->brake,
                rec->gear, rec->buttons);
  out->log_due = 1;
}

// One call on the driving board: the devices' parts mixed in a fixed order
// (each may override the one before), then the steering's shaping, the
// gears and the views, the record and its log line.
void sample_driving(const sample_in* in, sample_state* st, kt_input_record* rec, sample_out* out) {
  driving_mix m = mix_keyboard(in, st);
  mix_wheel(in, &m);
  mix_pad(in, st, &m);
  report_live_raw(in, m, out);
  mix_pad_shaping(in, st, &m);
  ramp_and_clamp(in, st, &m);
  assist_steering(in, &m);
  step_gears(in, st, m);
  step_views(st, &m);
  write_record(st, m, rec);
  log_input(in, st, rec, out);
}

// ---- the shell --------------------------------------------------------------------

sample_state g_state;

// The diagnostic switches, read once.
int g_switches_read;
int g_trans_mt;
int g_input_log;

void read_switches() {
  if (g_switches_read) return;
  g_switches_read = 1;
  g_trans_mt = wheel_env(kt_sw::KT_TRANS_MT) != nullptr;
  g_input_log = wheel_env(kt_sw::KT_INPUT_LOG) != nullptr;
}

void gather_settings(sample_in* in) {
  const opt_record* o = opt();
  std::memcpy(in->key_map, settings_key_map(), sizeof in->key_map);
  std::memcpy(in->pad_map, settings_pad_map(), sizeof in->pad_map);
  in->kb_steer_speed = o->kb_steer_speed;
  in->wheel_gear_mode = o->wheel_gear_mode;
  in->wheel_shift = o->wheel_shift;
  in->pad_gear_mode = o->pad_gear_mode;
  in->pad_shift = o->pad_shift;
  in->mouse = o->mouse;
  in->pad = o->pad;
}

void gather_pad(sample_in* in) {
  SDL_GameController* pad = platform_pad();
  pad_snap(&in->snap);
  in->pad_open = pad != nullptr;
  if (!pad) return;
  in->stick_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  in->stick_y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
  in->pad_start = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
  in->pad_back = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) ? 1 : 0;
}

}  // namespace

void wheel_map_layout(const wheel_raw* raw, const whl_row* lay, int steer_lock,
                      wheel_bound* mapped) {
  mapped->steer = steer_byte(raw, lay, steer_lock);
  mapped->gas = pedal_byte(raw, lay->gas_axis, lay->gas_invert);
  mapped->brake = pedal_byte(raw, lay->brake_axis, lay->brake_invert);
  mapped->shift_up = held(raw, lay->shift_up);
  mapped->shift_down = held(raw, lay->shift_down);
  uint32_t b = 0;
  if (held(raw, lay->start)) b |= k_btn_start;
  if (held(raw, lay->coin)) b |= k_btn_coin1;
  const int view[4] = {lay->view1, lay->view2, lay->view3, lay->view4};
  for (int k = 0; k < 4; k++) {
    if (held(raw, view[k])) b |= k_btn_view1 << k;
  }
  // The d-pad gives the four view bits: up, down, right, left.
  if (lay->dpad_hat) {
    const int dir[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_RIGHT, SDL_HAT_LEFT};
    for (int k = 0; k < 4; k++) {
      if (raw->hat0 & dir[k]) b |= k_btn_view1 << k;
    }
  } else {
    const int pad[4] = {lay->dpad_up, lay->dpad_down, lay->dpad_right, lay->dpad_left};
    for (int k = 0; k < 4; k++) {
      if (held(raw, pad[k])) b |= k_btn_view1 << k;
    }
  }
  mapped->buttons = b;
}

int pad_stick_steer(int32_t stick_x, const kaltorrecomp_input_settings* set) {
  return pad_steer_byte(curve(stick_shaped(stick_x, set->stick_deadzone), set->stick_linearity));
}

int pad_trigger_pedal(int32_t travel, const kaltorrecomp_input_settings* set) {
  return trigger_byte(travel, set);
}

int steer_ramp(int from, int to, int rate) {
  return rate > 0 ? from + clamp_int(to - from, -rate, rate) : to;
}

void sample_core(const sample_in* in, sample_state* st, kt_input_record* record, sample_out* out) {
  std::memset(out, 0, sizeof *out);
  if (in->board == k_board_driving) {
    sample_driving(in, st, record, out);
  } else {
    sample_light_gun(in, st, record);
  }
}

void platform_sample(kt_input_record* record) {
  read_switches();
  sample_in in{};
  in.board = kt_input_board();
  in.field = kaltorrecomp_frame_count();
  in.keys = SDL_GetKeyboardState(&in.key_count);
  in.kbcap = platform_ui_kbcap_on();
  uint32_t mouse = SDL_GetMouseState(&in.mouse_x, &in.mouse_y);
  in.mouse_left = (mouse & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  in.mouse_right = (mouse & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0;
  gather_pad(&in);
  gather_settings(&in);
  sample_out out;

  if (in.board != k_board_driving) {
    platform_framebuffer(&in.canvas_w, &in.canvas_h);
    view_rect_t rect{};
    view_rect(&rect);
    in.rect_x = rect.x, in.rect_y = rect.y, in.rect_w = rect.w, in.rect_h = rect.h;
    sample_core(&in, &g_state, record, &out);
    return;
  }

  kaltorrecomp_port_input_get(&in.input);
  in.padcap = platform_ui_padcap_on();
  in.trans = kaltorrecomp_port_trans_get();
  in.trans_forced = g_trans_mt;
  in.ui_owns = ui_owns_input();
  in.input_log = g_input_log;
  in.bind.gear = in.bind.gear_event = -1;
  uint32_t field = uint32_t(in.field);
  wheel_raw raw{};
  if (in.input.device != k_device_pad) {
    in.wheel = wheel_bound{128, 0, 0, 0, 0, 0};
    in.wheel_read = wheel_read(field, &raw);
    if (in.wheel_read) wheel_map_layout(&raw, wheel_layout(), in.input.steer_lock, &in.wheel);
    in.binds = wheel_bind_apply(field, in.input.steer_lock, in.wheel_read ? &raw : nullptr,
                                &in.wheel, &in.bind);
  }
  assist_read_port(&in.assist);

  sample_core(&in, &g_state, record, &out);
  ui_input_set_live(out.live_raw, out.live_dev);
  if (in.wheel_read) {
    wheel_log_mapped(field, in.input.steer_lock, &in.wheel, record->gear, record->buttons,
                     in.bind.note);
  }
  if (out.log_due) std::fputs(out.log_line, stderr);
}
