// Quick setup: binding a cabinet control by moving it. A capture listens to
// every binding device, decides which axis, button or hat direction the
// player meant, describes it, and turns it into a bind_<action> value that
// is live at once and rewritten in place in the settings file. It owns the
// capture state, the axes captured since the last reset, and the masking of
// START while the player uses it in the menu.
//
// The decisions are a pure core over the snapshot and the present samples
// (cap_start, cap_step, cap_describe, cap_value, cap_mask); the wheel_cap_*
// calls around it only refresh the device table and sample it.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "os/os_file.h"

namespace {

// An axis falls or rises far enough when it moves more than a quarter of
// its range from rest, or by a clear step into the last stretch before its
// end (an axis resting near that end has no quarter of its range to move).
constexpr int k_big_move = 16383;
constexpr int k_near_end = 31999;
constexpr int k_end_step = 1023;
// A steering axis must sweep more than half its range, a pedal more than a
// quarter.
constexpr int k_steer_range = 32767;
constexpr int k_pedal_range = 16384;
constexpr int k_name_max = 95;

cap_state g_cap;
int32_t g_cap_iid[k_bind_devs];
int g_cap_on;
cap_axis g_cap_taken[k_cap_taken];
int g_cap_ntaken;

int clamp_count(int n, int max) { return n < 0 ? 0 : n > max ? max : n; }

const char* hat_word(int dir) {
  switch (dir) {
    case 1:
      return "UP";
    case 2:
      return "RIGHT";
    case 4:
      return "DOWN";
    case 8:
      return "LEFT";
    default:
      return "";
  }
}

char hat_letter(int dir) { return dir == 1 ? 'u' : dir == 2 ? 'r' : dir == 4 ? 'd' : 'l'; }

// The direction a hat mask off centre names: up before right, down, left.
int hat_dir_of(int mask) { return mask & 1 ? 1 : mask & 2 ? 2 : mask & 4 ? 4 : 8; }

bool is_taken(const bind_dev& dev, int axis, const cap_axis* taken, int ntaken) {
  for (int k = 0; taken && k < ntaken; k++) {
    const cap_axis& t = taken[k];
    if (t.vendor == dev.vendor && t.product == dev.product && t.occurrence == dev.occurrence &&
        t.axis == axis) {
      return true;
    }
  }
  return false;
}

void step_axes(cap_state* cap, int d, const bind_dev* devs, const wheel_raw& now,
               const cap_axis* taken, int ntaken, cap_found* best, int* best_range) {
  const wheel_raw& snap = cap->snap[d];
  int axes = std::min(clamp_count(snap.axes, k_raw_axes), clamp_count(now.axes, k_raw_axes));
  for (int a = 0; a < axes; a++) {
    int rest = snap.axis[a], v = now.axis[a];
    int32_t& low = cap->low[d][a];
    int32_t& high = cap->high[d][a];
    low = std::min(low, v);
    high = std::max(high, v);
    int32_t& fall = cap->fall_poll[d][a];
    int32_t& rise = cap->rise_poll[d][a];
    if (!fall && (rest - v > k_big_move || (v < -k_near_end && rest - v > k_end_step))) {
      fall = cap->poll;
    }
    if (!rise && (v - rest > k_big_move || (v > k_near_end && v - rest > k_end_step))) {
      rise = cap->poll;
    }
    if (devs && is_taken(devs[d], a, taken, ntaken)) continue;
    int range = high - low;
    bool qualifies = false;
    int inverted = 0;
    if (cap->kind == k_cap_steer) {
      qualifies = range > k_steer_range;
      // The player turns left first: an axis that rose first is reversed.
      inverted = rise && (!fall || rise < fall);
    } else {
      int up = high - rest, down = rest - low;
      qualifies = std::max(up, down) > k_pedal_range || range > k_pedal_range;
      inverted = down > up;
    }
    if (!qualifies || (best->device >= 0 && range <= *best_range)) continue;
    *best = cap_found{d, k_src_axis, a, 0, inverted, rest, v};
    *best_range = range;
  }
}

void step_buttons(cap_state* cap, int d, const wheel_raw& now, cap_found* best) {
  int buttons = clamp_count(now.buttons, k_raw_buttons);
  for (int b = 0; b < buttons; b++) {
    if (!now.button[b]) {
      cap->button_armed[d][b] = 1;
    } else if (cap->button_armed[d][b] && best->device < 0) {
      *best = cap_found{d, k_src_button, b, 0, 0, 0, 1};
    }
  }
  int hat = now.hat0 & 0x0F;
  if (!hat) {
    cap->hat_armed[d] = 1;
  } else if (cap->hat_armed[d] && best->device < 0) {
    *best = cap_found{d, k_src_hat, 0, hat_dir_of(hat), 0, 0, hat};
  }
}

// The fresh samples of every binding device, START masked while the player
// can use it as the menu's START.
void sample_devices() {
  bd_refresh();
  bd_sample_all();
  if (wheel_has_menu_a()) cap_mask_start();
}

void start_listening(int kind) {
  cap_start(&g_cap, kind, wheel_shared().braw, bd_count());
  for (int i = 0; i < k_bind_devs; i++) g_cap_iid[i] = i < g_cap.devices ? bd_instance(i) : -1;
  g_cap_on = 1;
  wheel_shared().ui_hold = 1;
}

bool same_devices() {
  if (clamp_count(bd_count(), k_bind_devs) != g_cap.devices) return false;
  for (int i = 0; i < g_cap.devices; i++) {
    if (bd_instance(i) != g_cap_iid[i]) return false;
  }
  return true;
}

// The binding device the detection was made on, where the table has it
// now; -1 when nothing was detected or the device has gone.
int detected_device() {
  if (!g_cap.done || g_cap.found.device < 0 || g_cap.found.device >= g_cap.devices) return -1;
  bd_refresh();
  int32_t id = g_cap_iid[g_cap.found.device];
  for (int i = 0; i < bd_count(); i++) {
    if (bd_instance(i) == id) return i;
  }
  return -1;
}

}  // namespace

// ---- the pure core ----------------------------------------------------------------

void cap_start(cap_state* cap, int kind, const wheel_raw* raws, int n) {
  std::memset(cap, 0, sizeof *cap);
  cap->kind = kind;
  cap->devices = raws ? clamp_count(n, k_bind_devs) : 0;
  cap->found.device = -1;
  for (int d = 0; d < cap->devices; d++) {
    const wheel_raw& snap = raws[d];
    cap->snap[d] = snap;
    for (int a = 0; a < k_raw_axes; a++) cap->low[d][a] = cap->high[d][a] = snap.axis[a];
    for (int b = 0; b < k_raw_buttons; b++) cap->button_armed[d][b] = !snap.button[b];
    cap->hat_armed[d] = (snap.hat0 & 0x0F) == 0;
  }
}

int cap_step(cap_state* cap, const bind_dev* devs, const wheel_raw* raws, const cap_axis* taken,
             int ntaken) {
  if (cap->done) return 1;
  if (!raws) return 0;
  cap->poll++;
  cap_found best{-1, 0, 0, 0, 0, 0, 0};
  int best_range = 0;
  for (int d = 0; d < cap->devices; d++) {
    if (cap->kind == k_cap_button) {
      step_buttons(cap, d, raws[d], &best);
    } else {
      step_axes(cap, d, devs, raws[d], taken, ntaken, &best, &best_range);
    }
  }
  if (best.device < 0) return 0;
  cap->found = best;
  cap->done = 1;
  return 1;
}

void cap_describe(const cap_state* cap, const bind_dev* dev, const char* sdl_name, char* text,
                  size_t size) {
  char name[k_name_max + 1];
  size_t n = 0;
  for (const char* p = sdl_name; p && *p && n < k_name_max; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    name[n++] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c < 32 || c > 126 ? ' ' : char(c);
  }
  name[n] = '\0';
  if (!n) std::snprintf(name, sizeof name, "UNKNOWN DEVICE");
  const cap_found& f = cap->found;
  char input[64];
  if (f.what == k_src_axis) {
    const char* how = !f.inverted                ? ""
                      : cap->kind == k_cap_pedal ? " (FALLS WHEN PRESSED)"
                      : cap->kind == k_cap_steer ? " (REVERSED)"
                                                 : "";
    std::snprintf(input, sizeof input, "AXIS %d%s", int(f.number), how);
  } else if (f.what == k_src_button) {
    std::snprintf(input, sizeof input, "BUTTON %d", int(f.number));
  } else {
    std::snprintf(input, sizeof input, "HAT %d %s", int(f.number), hat_word(f.hat_dir));
  }
  char out[256];
  if (dev && dev->occurrence >= 1) {
    std::snprintf(out, sizeof out, "%s #%d: %s", name, int(dev->occurrence) + 1, input);
  } else {
    std::snprintf(out, sizeof out, "%s: %s", name, input);
  }
  wheel_copy(text, size, out);
}

void cap_value(const cap_found* found, const bind_dev* dev, char* text, size_t size) {
  char device[24], source[24], out[48];
  if (dev->occurrence == 0) {
    std::snprintf(device, sizeof device, "%04X:%04X", unsigned(dev->vendor & 0xFFFF),
                  unsigned(dev->product & 0xFFFF));
  } else {
    std::snprintf(device, sizeof device, "%04X:%04X#%d", unsigned(dev->vendor & 0xFFFF),
                  unsigned(dev->product & 0xFFFF), int(dev->occurrence));
  }
  if (found->what == k_src_axis) {
    std::snprintf(source, sizeof source, "a%d%s", int(found->number), found->inverted ? "i" : "");
  } else if (found->what == k_src_button) {
    std::snprintf(source, sizeof source, "b%d", int(found->number));
  } else {
    std::snprintf(source, sizeof source, "h%d%c", int(found->number), hat_letter(found->hat_dir));
  }
  std::snprintf(out, sizeof out, "%s %s", device, source);
  wheel_copy(text, size, out);
}

int cap_mask(wheel_raw* raws, const bind_dev* devs, int n, int wheel_index) {
  n = clamp_count(n, k_bind_devs);
  int cleared = 0;
  for (int action : {k_ba_ui_start, k_ba_start}) {
    bind_set& b = wheel_shared().bset.act[action];
    if (!b.set || b.count <= 0) continue;
    for (int s = 0; s < std::min(int(b.count), k_bind_sources); s++) {
      bind_src& src = b.src[s];
      if (src.kind != k_src_button || src.number < 0 || src.number >= k_raw_buttons) continue;
      int hits[k_bind_devs];
      int m = bind_match(&src, devs, n, hits, k_bind_devs);
      for (int h = 0; h < m; h++) raws[hits[h]].button[src.number] = 0, cleared++;
    }
    if (cleared) return cleared;
  }
  const int32_t start = wheel_shared().lay.start;
  if (wheel_index >= 0 && wheel_index < n && start >= 0 && start < k_raw_buttons) {
    raws[wheel_index].button[start] = 0;
    cleared++;
  }
  return cleared;
}

void cap_mask_start() { cap_mask(wheel_shared().braw, bd_table(), bd_count(), bd_open_wheel()); }

// ---- binding and the settings file ------------------------------------------------

int cap_ini_write(const char* path, const char* key, const char* value) {
  if (!path || !*path || !key || !value) return 0;
  // The settings module's own write would report "changes are not kept"
  // on a failure; here the binding stays live, and the capture says so.
  const settings_key_value line{key, value};
  return settings_rewrite_keys(path, &line, 1) == 0;
}

int cap_bind(int action, const char* value, const cap_axis* axis) {
  if (action < 0 || action >= k_bind_actions || !value) return 0;
  bind_set& b = wheel_shared().bset.act[action];
  char err[120];
  bind_parse_list(value, &b, err, sizeof err);
  if (b.count <= 0) {
    std::memset(&b, 0, sizeof b);
    say(0, "quick setup: bind_%s = %s did not parse: %s", bind_name[action], value, err);
    return 0;
  }
  b.set = 1;
  wheel_copy(b.text, sizeof b.text, value);
  bind_presence_reset(action, 0);
  if (axis && g_cap_ntaken < k_cap_taken) g_cap_taken[g_cap_ntaken++] = *axis;
  std::string key = std::string("bind_") + bind_name[action];
  const char* ini_path = wheel_shared().ini_path;
  if (ini_path[0] && cap_ini_write(ini_path, key.c_str(), value)) {
    say(0, "quick setup: %s = %s (written to %s, live)", key.c_str(), value, ini_path);
  } else {
    say(0, "quick setup: %s = %s (live; vornrace.ini could not be written: %s)", key.c_str(), value,
        ini_path[0] ? ini_path : "no path");
  }
  return 1;
}

void cap_forget_taken() {
  std::memset(g_cap_taken, 0, sizeof g_cap_taken);
  g_cap_ntaken = 0;
}

// ---- the calls of the menus -------------------------------------------------------

void wheel_cap_reset() {
  cap_forget_taken();
  std::memset(&g_cap, 0, sizeof g_cap);
  g_cap.found.device = -1;
  for (int32_t& id : g_cap_iid) id = -1;
  g_cap_on = 0;
  wheel_shared().ui_hold = 0;
}

int wheel_cap_begin(int kind) {
  if (kind < k_cap_steer || kind > k_cap_button) return 0;
  sample_devices();
  start_listening(kind);
  static const char* const what[] = {"the steering axis", "a pedal axis", "a button"};
  say(0, "quick setup: listening on %d device(s) for %s", int(g_cap.devices), what[kind]);
  return 1;
}

int wheel_cap_poll(char* text, size_t size) {
  if (!g_cap_on) return g_cap.done;
  sample_devices();
  if (!same_devices()) {
    // A device came or went: its rest values are unknown, so listen afresh.
    start_listening(g_cap.kind);
    return 0;
  }
  if (!cap_step(&g_cap, bd_table(), wheel_shared().braw, g_cap_taken, g_cap_ntaken)) return 0;
  const cap_found& f = g_cap.found;
  const bind_dev& dev = bd_table()[f.device];
  SDL_Joystick* joy = bd_handle(f.device);
  const char* name = wheel_joy_alive(joy, bd_instance(f.device)) ? SDL_JoystickName(joy) : nullptr;
  char desc[256];
  cap_describe(&g_cap, &dev, name, desc, sizeof desc);
  wheel_copy(text, size, desc);
  g_cap_on = 0;
  wheel_shared().ui_hold = 2;
  static const char* const what[] = {"axis", "button", "hat"};
  say(0, "quick setup: detected %s (device %04X:%04X#%d, %s %d%s)", desc,
      unsigned(dev.vendor & 0xFFFF), unsigned(dev.product & 0xFFFF), int(dev.occurrence),
      what[f.what], int(f.number), f.inverted ? ", inverted" : "");
  return 1;
}

void wheel_cap_stop() {
  if (!g_cap_on) return;
  g_cap_on = 0;
  wheel_shared().ui_hold = 2;
}

int wheel_cap_spec(char* text, size_t size) {
  wheel_copy(text, size, "");
  int i = detected_device();
  if (i < 0) return 0;
  cap_value(&g_cap.found, &bd_table()[i], text, size);
  return 1;
}

int wheel_cap_apply(const char* action, char* text, size_t size) {
  int a = action ? bind_action_of(action) : -1;
  if (a < 0) return 0;
  int i = detected_device();
  if (i < 0) return 0;
  const bind_dev& dev = bd_table()[i];
  char value[48];
  cap_value(&g_cap.found, &dev, value, sizeof value);
  wheel_copy(text, size, value);
  cap_axis axis{dev.vendor, dev.product, dev.occurrence, g_cap.found.number};
  int bound = cap_bind(a, value, g_cap.found.what == k_src_axis ? &axis : nullptr);
  live_publish();  // a new steering binding reaches the live sampler at once
  return bound;
}

int wheel_cap_now(const char* action, char* text, size_t size) {
  int a = action ? bind_action_of(action) : -1;
  if (a < 0 || !text || size == 0) return 0;
  text[0] = '\0';
  const bind_set& b = wheel_shared().bset.act[a];
  if (b.set && b.count > 0) {
    const bind_src& s = b.src[0];
    if (s.kind == k_src_button) {
      std::snprintf(text, size, "BUTTON %d", int(s.number));
    } else if (s.kind == k_src_axis) {
      std::snprintf(text, size, "AXIS %d", int(s.number));
    } else {
      std::snprintf(text, size, "HAT %d %s", int(s.number), hat_word(s.hat_dir));
    }
    return 1;
  }
  if (!wheel_present()) return 0;
  // Unbound on an open wheel: the layout's own button, where it names one.
  const whl_row& lay = wheel_shared().lay;
  int button = -1;
  if (a == k_ba_start || a == k_ba_ui_start) {
    button = lay.start;
  } else if (a == k_ba_ui_a) {
    button = lay.menu_a > 0 ? lay.menu_a - 1 : -1;
  } else if (a == k_ba_ui_b) {
    button = lay.menu_b > 0 ? lay.menu_b - 1 : -1;
  }
  if (button >= 0) std::snprintf(text, size, "BUTTON %d", button);
  return 1;
}
