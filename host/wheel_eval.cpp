// Wheel binding evaluation: one action's value over the binding devices,
// the per-field mapping of the bindings into the sampling's records, the
// presence messages, and the wheel's menu buttons. The cores work on a
// device table and samples handed to them; the functions the platform calls
// take those from SDL and the clock and pass them on.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/platform_internal.h"
#include "host/wheel_internal.h"
#include "runtime/devices/input.h"

namespace {

constexpr int k_lock_default = 900;  // a layout without a usable lock turns 900 degrees
constexpr int k_centre = 128;
constexpr int k_axis_pressed = 16384;  // an axis used as a button is pressed beyond this
// A locked steering turned past the game's lock stops at these bytes.
constexpr int k_locked_right = 208, k_locked_left = 48;
constexpr int k_locked_span = 80;
// The pedal direction is decided once more than this has passed since the
// pedal was first seen; it rests at the top when it reads above the limit.
constexpr int32_t k_pedal_settle_ms = 499;
constexpr int k_pedal_rest_top = 23999;
constexpr double k_pedal_dead = 0.02;  // the first 2 % of the travel reads 0

enum presence : uint8_t { k_pres_unknown, k_pres_absent, k_pres_present };

// Per action and source: whether its device was there when last looked at,
// so the player is told once per change.
uint8_t g_bprev[k_bind_actions][k_bind_sources];
// Per gear (gear1..gear7, gear_r): pressed in the previous field.
uint8_t g_gprev[8];

// The actions the mapping evaluates, in this order.
constexpr int ov_act[] = {
    k_ba_steer, k_ba_gas,     k_ba_brake,     k_ba_shift_up,  k_ba_shift_down,
    k_ba_start, k_ba_coin,    k_ba_view1,     k_ba_view2,     k_ba_view3,
    k_ba_view4, k_ba_dpad_up, k_ba_dpad_down, k_ba_dpad_left, k_ba_dpad_right,
};

// The input record's bit for each button action the mapping writes.
struct button_bit {
  int action;
  uint32_t bit;
};
constexpr button_bit k_button_bits[] = {
    {k_ba_start, k_btn_start},      {k_ba_coin, k_btn_coin1},
    {k_ba_view1, k_btn_view1},      {k_ba_dpad_up, k_btn_view1},
    {k_ba_view2, k_btn_view1 << 1}, {k_ba_dpad_down, k_btn_view1 << 1},
    {k_ba_view3, k_btn_view1 << 2}, {k_ba_dpad_right, k_btn_view1 << 2},
    {k_ba_view4, k_btn_view1 << 3}, {k_ba_dpad_left, k_btn_view1 << 3},
};

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
int device_count(int n, const bind_dev* devs, const wheel_raw* raws) {
  return devs && raws ? clamp_int(n, 0, k_bind_devs) : 0;
}
int source_count(const bind_set& b) { return clamp_int(b.count, 0, k_bind_sources); }
// Whether a binding takes effect in the mapping: set and with sources.
bool bound(int action) {
  const bind_set& b = wheel_shared().bset.act[action];
  return b.set && b.count > 0;
}
bool is_pedal(int action) { return action == k_ba_gas || action == k_ba_brake; }

void forget_pedal(bind_src* s) { s->pedal_decided = s->pedal_inverted = s->first_seen = 0; }

// The axis a source names; false when the device has no such axis.
bool read_axis(const bind_src& s, const wheel_raw& r, int* a) {
  int axes = clamp_int(r.axes, 0, k_raw_axes);
  if (s.number < 0 || s.number >= axes) return false;
  *a = r.axis[s.number];
  return true;
}

bool read_button(const wheel_raw& r, int number) {
  return number >= 0 && number < k_raw_buttons && r.button[number] != 0;
}

int negate_axis(int a) { return a == -32768 ? 32767 : -a; }

// The steering byte of an axis value; wheel_lock is at least 1.
int steer_byte(int a, int wheel_lock, int game_lock) {
  double x = a / 32767.0;
  if (game_lock < 0) return clamp_int(int(std::floor(x * 128 + 0.5)) + k_centre, 0, 255);
  if (x > 1) x = 1;
  if (x < -1) x = -1;
  int lock = game_lock > 0 ? game_lock : wheel_lock;
  double t = (wheel_lock / 2.0 * x) / (lock / 2.0);
  if (t > 1) return k_locked_right;
  if (t < -1) return k_locked_left;
  return int(std::floor(t * k_locked_span + 0.5)) + k_centre;
}

// The first-seen stamp is the clock plus one, kept in 32 bits and never 0
// (0 = not seen yet); differences from it stay right across the wrap.
int32_t seen_stamp(uint64_t now_ms) {
  uint32_t stamp = uint32_t(now_ms + 1);
  return int32_t(stamp ? stamp : 1);
}
int32_t since_seen(uint64_t now_ms, int32_t first_seen) {
  return int32_t(uint32_t(now_ms) - uint32_t(first_seen));
}

// A pedal axis, 0..255, with its direction found from where it rests.
int pedal_value(bind_src* s, const wheel_raw& r, uint64_t now_ms) {
  if (!s->first_seen) {
    s->first_seen = seen_stamp(now_ms);
    return 0;
  }
  int a;
  // A pedal bound to an axis its device lacks is released, not half pressed.
  if (!read_axis(*s, r, &a)) return 0;
  if (s->invert) {
    s->pedal_decided = s->pedal_inverted = 1;
  } else if (!s->pedal_decided) {
    if (since_seen(now_ms, s->first_seen) <= k_pedal_settle_ms) return 0;
    s->pedal_decided = 1;
    s->pedal_inverted = a > k_pedal_rest_top;
  }
  double f = (a + 32768.0) / 65535.0;
  if (s->pedal_inverted) f = 1 - f;
  if (f > 1) return 255;
  if (f <= k_pedal_dead) return 0;
  return clamp_int(int((f - k_pedal_dead) / (1 - k_pedal_dead) * 255), 0, 255);
}

// Whether a source reads as pressed: an axis beyond its threshold in the
// source's direction, a button, or a hat direction.
bool source_pressed(const bind_src& s, const wheel_raw& r) {
  switch (s.kind) {
    case k_src_axis: {
      int a = 0;
      read_axis(s, r, &a);
      return s.invert ? (a == -32768 || a < -k_axis_pressed) : a > k_axis_pressed;
    }
    case k_src_button:
      return read_button(r, s.number);
    case k_src_hat:
      return (r.hat0 & s.hat_dir) != 0;
    default:
      return false;
  }
}

// One source's value on one device; its deflection (how far it stands from
// rest) into *deflection.
int source_value(int action, bind_src* s, const wheel_raw& r, uint64_t now_ms, int wheel_lock,
                 int game_lock, int* deflection) {
  int value;
  if (action == k_ba_steer) {
    value = k_centre;
    int a = 0;
    if (s->kind == k_src_axis) {
      read_axis(*s, r, &a);
      if (s->invert) a = negate_axis(a);
      value = steer_byte(a, wheel_lock, game_lock);
    }
    *deflection = value > k_centre ? value - k_centre : k_centre - value;
    return value;
  }
  if (is_pedal(action)) {
    value = s->kind == k_src_axis ? pedal_value(s, r, now_ms) : source_pressed(*s, r) ? 255 : 0;
  } else {
    value = source_pressed(*s, r) ? 1 : 0;
  }
  *deflection = value;
  return value;
}

void say_presence(int action, int source, const bind_src& s, const char* what) {
  char who[24];
  if (s.occurrence < 0) {
    std::snprintf(who, sizeof who, "%04X:%04X", unsigned(s.vendor), unsigned(s.product));
  } else {
    std::snprintf(who, sizeof who, "%04X:%04X#%d", unsigned(s.vendor), unsigned(s.product),
                  int(s.occurrence));
  }
  say(0, "bind_%s[%d] %s: device %s", bind_name[action], source, who, what);
}

// Tells the player when a source's device comes or goes.
void presence_step(const bind_dev* devs, int n) {
  for (int a = 0; a < k_bind_actions; a++) {
    bind_set& b = wheel_shared().bset.act[a];
    int count = source_count(b);
    for (int i = 0; i < count; i++) {
      bind_src& s = b.src[i];
      int hits[k_bind_devs];
      int found = n > 0 ? bind_match(&s, devs, n, hits, k_bind_devs) : 0;
      uint8_t& state = g_bprev[a][i];
      if (found) {
        if (state != k_pres_present) say_presence(a, i, s, "attached: the binding is live");
        state = k_pres_present;
      } else if (state == k_pres_present) {
        say_presence(a, i, s, "gone: the binding reads 0 until it is back");
        state = k_pres_absent;
      } else {
        state = k_pres_absent;
      }
    }
  }
}

// The gear a pressed gear action stands for: gear1..gear4 their number, the
// gears above 4 as fourth or neutral by shifter_high, reverse neutral.
int gear_of(int gear_index) {
  if (gear_index < 4) return gear_index + 1;
  if (gear_index < 7) return wheel_shared().bset.shifter_neutral ? 0 : 4;
  return 0;
}

// The layout's buttons read from the open wheel's sample.
struct layout_buttons {
  bool start, coin, view[4];
  bool up, down, left, right;
  bool menu_a, menu_b;
};

layout_buttons read_layout(const whl_row& l, const wheel_raw& r) {
  layout_buttons out{};
  out.start = read_button(r, l.start);
  out.coin = read_button(r, l.coin);
  const int32_t views[4] = {l.view1, l.view2, l.view3, l.view4};
  for (int v = 0; v < 4; v++) out.view[v] = read_button(r, views[v]);
  if (l.dpad_hat == 1) {
    out.up = (r.hat0 & 1) != 0;
    out.right = (r.hat0 & 2) != 0;
    out.down = (r.hat0 & 4) != 0;
    out.left = (r.hat0 & 8) != 0;
  } else {
    out.up = read_button(r, l.dpad_up);
    out.down = read_button(r, l.dpad_down);
    out.left = read_button(r, l.dpad_left);
    out.right = read_button(r, l.dpad_right);
  }
  // The menu buttons are numbered from 1; 0 is none.
  out.menu_a = l.menu_a > 0 && read_button(r, l.menu_a - 1);
  out.menu_b = l.menu_b > 0 && read_button(r, l.menu_b - 1);
  return out;
}

void clear_info(wheel_bind_info* info) {
  std::memset(info, 0, sizeof *info);
  info->gear = -1;
  info->gear_event = -1;
}

}  // namespace

// ---- one action ---------------------------------------------------------------------

void bind_eval_on(int action, const bind_dev* devs, const wheel_raw* raws, int n, uint64_t now_ms,
                  int wheel_lock, int game_lock, bind_result* result) {
  bind_result spare;
  if (!result) result = &spare;
  *result = {action == k_ba_steer ? k_centre : 0, -1, 0};
  if (action < 0 || action >= k_bind_actions) return;
  n = device_count(n, devs, raws);
  if (wheel_lock < 1) wheel_lock = k_lock_default;
  bind_set& b = wheel_shared().bset.act[action];
  int count = source_count(b);
  bool have = false;
  int best = 0;
  for (int i = 0; i < count; i++) {
    bind_src& s = b.src[i];
    int hits[k_bind_devs];
    int found = n > 0 ? bind_match(&s, devs, n, hits, k_bind_devs) : 0;
    if (!found) {
      // Detected afresh when the device comes back: it may be another pedal.
      forget_pedal(&s);
      continue;
    }
    result->live = 1;
    for (int h = 0; h < found; h++) {
      int deflection = 0;
      int value =
          source_value(action, &s, raws[hits[h]], now_ms, wheel_lock, game_lock, &deflection);
      if (!have || deflection > best) {
        have = true;
        best = deflection;
        result->value = value;
        result->device = hits[h];
      }
    }
  }
}

void bind_eval(int action, int n, uint64_t now_ms, int wheel_lock, int game_lock,
               bind_result* result) {
  if (n > bd_count()) n = bd_count();
  bind_eval_on(action, bd_table(), wheel_shared().braw, n, now_ms, wheel_lock, game_lock, result);
}

// ---- notes of the other devices -----------------------------------------------------

void bind_note_on(wheel_bind_info* info, const char* action, const bind_dev* devs, int n,
                  int open_wheel, int device) {
  if (!info || !action || !devs) return;
  n = clamp_int(n, 0, k_bind_devs);
  if (device < 0 || device >= n || device == open_wheel) return;
  size_t len = strnlen(info->note, sizeof info->note);
  // Room for one more entry of any action and device, or none is added.
  if (len + 40 >= sizeof info->note) return;
  const bind_dev& d = devs[device];
  std::snprintf(info->note + len, sizeof info->note - len, "%s%s=%04X:%04X#%d", len ? " " : "",
                action, unsigned(d.vendor), unsigned(d.product), int(d.occurrence));
}

void bind_note(wheel_bind_info* info, const char* action, int device) {
  bind_note_on(info, action, bd_table(), bd_count(), bd_open_wheel(), device);
}

// ---- the per-field mapping ----------------------------------------------------------

int wheel_bind_apply_on(const bind_dev* devs, const wheel_raw* raws, int n, int open_wheel,
                        uint64_t now_ms, const whl_row* layout, int game_lock,
                        const wheel_raw* wheel, wheel_bound* bound_out, wheel_bind_info* info) {
  wheel_bound spare_bound{};
  wheel_bind_info spare_info;
  if (!bound_out) bound_out = &spare_bound;
  if (!info) info = &spare_info;
  clear_info(info);
  n = device_count(n, devs, raws);
  int lock = layout && layout->lock >= 1 ? layout->lock : k_lock_default;
  auto eval = [&](int action, bind_result* r) {
    bind_eval_on(action, devs, raws, n, now_ms, lock, game_lock, r);
  };
  auto note = [&](int action, int device) {
    bind_note_on(info, bind_name[action], devs, n, open_wheel, device);
  };
  int applied = 0;

  presence_step(devs, n);

  // The gears of an H-pattern shifter.
  bool gear_live = false;
  uint8_t pressed[8] = {};
  for (int g = 0; g < 8; g++) {
    int action = k_ba_gear1 + g;
    if (wheel_shared().bset.act[action].count <= 0) continue;
    bind_result r;
    eval(action, &r);
    gear_live = gear_live || r.live;
    pressed[g] = r.value != 0;
    if (pressed[g]) note(action, r.device);
  }
  if (gear_live) {
    applied = 1;
    info->gear = 0;
    for (int g = 0; g < 7; g++) {
      if (pressed[g]) {
        info->gear = gear_of(g);
        break;
      }
    }
    for (int g = 0; g < 8; g++) {
      if (pressed[g] && !g_gprev[g]) {
        info->gear_event = gear_of(g);
        break;
      }
    }
    std::memcpy(g_gprev, pressed, sizeof g_gprev);
  } else {
    // Unplugged: a gear held when it comes back is a new one.
    std::memset(g_gprev, 0, sizeof g_gprev);
  }

  // The button actions start from the layout's buttons on the open wheel.
  int value[k_bind_actions] = {};
  if (wheel && layout) {
    layout_buttons lb = read_layout(*layout, *wheel);
    value[k_ba_start] = lb.start;
    value[k_ba_coin] = lb.coin;
    for (int v = 0; v < 4; v++) value[k_ba_view1 + v] = lb.view[v];
    value[k_ba_dpad_up] = lb.up;
    value[k_ba_dpad_down] = lb.down;
    value[k_ba_dpad_left] = lb.left;
    value[k_ba_dpad_right] = lb.right;
  }

  bool buttons_bound = false;
  for (int action : ov_act) {
    if (!bound(action)) continue;
    applied = 1;
    bind_result r;
    eval(action, &r);
    if (action == k_ba_steer ? r.value != k_centre : r.value != 0) note(action, r.device);
    switch (action) {
      case k_ba_steer:
        bound_out->steer = r.value;
        info->steer_live = r.live;
        break;
      case k_ba_gas:
        bound_out->gas = r.value;
        break;
      case k_ba_brake:
        bound_out->brake = r.value;
        break;
      case k_ba_shift_up:
        bound_out->shift_up = r.value;
        break;
      case k_ba_shift_down:
        bound_out->shift_down = r.value;
        break;
      default:
        value[action] = r.value != 0;
        buttons_bound = true;
        break;
    }
  }
  // A bound button replaces the layout's in the word; the rest of the
  // layout's buttons stay in it.
  if (buttons_bound) {
    uint32_t word = 0;
    for (const button_bit& b : k_button_bits) {
      if (value[b.action]) word |= b.bit;
    }
    bound_out->buttons = word;
  }

  if (wheel_shared().bset.act[k_ba_view].count > 0) {
    applied = 1;
    bind_result r;
    eval(k_ba_view, &r);
    info->view = r.value != 0;
    if (info->view) note(k_ba_view, r.device);
  }
  return applied;
}

int wheel_bind_apply(uint32_t field, int game_lock, const wheel_raw* wheel, wheel_bound* bound,
                     wheel_bind_info* info) {
  if (info) clear_info(info);
  wheel_state& w = wheel_shared();
  if (!w.inited || w.sim_on) return 0;
  wheel_virt_script_run(field);
  bd_refresh();
  uint64_t now = platform_now_ms();
  bd_sample_all();
  return wheel_bind_apply_on(bd_table(), w.braw, bd_count(), bd_open_wheel(), now, wheel_layout(),
                             game_lock, wheel_present() ? wheel : nullptr, bound, info);
}

// ---- the wheel's menu buttons -------------------------------------------------------

int wheel_has_menu_a() {
  const bind_set& a = wheel_shared().bset.act[k_ba_ui_a];
  return (a.set && a.count > 0) || (wheel_present() && wheel_shared().lay.menu_a > 0);
}

int wheel_ui_buttons_on(const bind_dev* devs, const wheel_raw* raws, int n, int open_wheel,
                        uint64_t now_ms, const whl_row* layout, int* hold) {
  n = device_count(n, devs, raws);
  if (n == 0) return 0;
  int spare_hold = 0;
  if (!hold) hold = &spare_hold;
  layout_buttons lb{};
  if (layout && open_wheel >= 0 && open_wheel < n) lb = read_layout(*layout, raws[open_wheel]);
  // The first bound of the actions decides; without one, the layout's button.
  auto pressed = [&](int first, int second, bool from_layout) {
    for (int action : {first, second}) {
      if (action < 0 || !bound(action)) continue;
      bind_result r;
      bind_eval_on(action, devs, raws, n, now_ms, k_lock_default, -1, &r);
      return r.value != 0;
    }
    return from_layout;
  };
  int bits = 0;
  if (pressed(k_ba_ui_up, k_ba_dpad_up, lb.up)) bits |= k_wui_up;
  if (pressed(k_ba_ui_down, k_ba_dpad_down, lb.down)) bits |= k_wui_down;
  if (pressed(k_ba_ui_left, k_ba_dpad_left, lb.left)) bits |= k_wui_left;
  if (pressed(k_ba_ui_right, k_ba_dpad_right, lb.right)) bits |= k_wui_right;
  if (pressed(k_ba_ui_a, -1, lb.menu_a)) bits |= k_wui_a;
  if (pressed(k_ba_ui_b, -1, lb.menu_b)) bits |= k_wui_b;
  bool start = pressed(k_ba_ui_start, k_ba_start, lb.start);
  bool has_a = bound(k_ba_ui_a) || (layout && layout->menu_a > 0);
  if (start) {
    if (has_a) {
      if (*hold == 1) return k_wui_start;
      if (*hold == 2) return 0;
      return bits | k_wui_start;
    }
    if (*hold == 1 || *hold == 2) return 0;
    // Without an A button START has to select as well.
    return bits | k_wui_start | k_wui_a | k_wui_wheel_start;
  }
  if (*hold == 1) return 0;
  if (*hold == 2) {
    if (bits == 0) *hold = 0;
    return 0;
  }
  return bits;
}

int wheel_ui_buttons() {
  wheel_state& w = wheel_shared();
  if (!w.inited || w.sim_on) return 0;
  bd_refresh();
  if (bd_count() == 0) return 0;
  bd_sample_all();
  return wheel_ui_buttons_on(bd_table(), w.braw, bd_count(), bd_open_wheel(), platform_now_ms(),
                             wheel_present() ? wheel_layout() : nullptr, &w.ui_hold);
}

// ---- forgetting ---------------------------------------------------------------------

void bind_presence_reset(int action, int source) {
  if (action < 0 || action >= k_bind_actions || source < 0 || source >= k_bind_sources) return;
  g_bprev[action][source] = k_pres_unknown;
}

void bind_presence_clear() { std::memset(g_bprev, 0, sizeof g_bprev); }

void bind_eval_reset() {
  bind_presence_clear();
  std::memset(g_gprev, 0, sizeof g_gprev);
  wheel_shared().ui_hold = 0;
}
