// The menus' input services: the menu button word from the keyboard, the
// pad and the wheel; the raw controls, as the game's sampling hands them
// over; the input and picture settings the menus change; the pad and
// keyboard maps with their one-key rewrites of the settings file; the key
// and pad captures, which the sampling reads; and the wheel's quick setup,
// passed through to the wheel module. The sampling (host/sample.cpp)
// depends on this module, never the other way.
//
// The captures remember, per key or pad source, whether it has been seen
// released since the capture began, so that the key or button the player
// used to open the capture page is not taken as the answer.
#include "host/ui_input.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/input_held.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "link/link_session.h"
#include "os/os_file.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// A stick counts as pushed beyond this.
constexpr int k_stick_push = 16000;
constexpr int k_scancode_grave = 53;
constexpr int k_volume_max = 100;
constexpr size_t k_online_name_max = 16;
constexpr size_t k_dir_max = 1024;
// Room bind_ini_replace needs beyond the old text, the key and the value:
// the " = ", the line endings and the terminator.
constexpr size_t k_rewrite_slack = 16;
constexpr const char* k_default_settings = "kaltorrecomp.ini";

// Key capture: 1 once the key was seen released since the capture began.
uint8_t g_kcap[k_scancode_max + 1];
// Pad capture: the same per pad source, and whether it runs.
uint8_t g_pcap[k_pad_sources];
int g_pcap_on;
// The pointer the menus want shown.
int g_mshow;
// The raw control sample the game's sampling last handed over.
int32_t g_live_raw[4];
int32_t g_live_dev;
char g_ui_dir[k_dir_max];
ui_gpu_probe g_gpu = platform_gpu3d;

bool scancode_ok(int code) {
  return code >= 1 && code <= k_scancode_max && code < SDL_NUM_SCANCODES;
}

int trace_on() { return kt_switch_on(kt_sw::KT_UI_TRACE); }

// ---- settings -----------------------------------------------------------------------

enum setting_kind : uint8_t {
  k_set_range,       // 0..hi, else only read
  k_set_flag,        // stored as 0 or 1
  k_set_smooth,      // a flag that also switches the canvas texture's scaling
  k_set_picture,     // stored as given, then handed to the GPU presenter
  k_set_brightness,  // in steps of 50 thousandths from 500
  k_set_volume,      // capped at 100, then handed to the sound module
};

struct setting_row {
  const char* name;
  int32_t opt_record::*field;
  setting_kind kind;
  int32_t hi;
};

const setting_row k_settings[] = {
    {"kb_steer_speed", &opt_record::kb_steer_speed, k_set_range, 10},
    {"wheel_gear_mode", &opt_record::wheel_gear_mode, k_set_range, 1},
    {"wheel_shift", &opt_record::wheel_shift, k_set_range, 1},
    {"pad_gear_mode", &opt_record::pad_gear_mode, k_set_range, 1},
    {"pad_shift", &opt_record::pad_shift, k_set_range, 1},
    {"surround", &opt_record::surround, k_set_flag, 1},
    {"smooth", &opt_record::smooth, k_set_smooth, 1},
    {"filter2d", &opt_record::filter2d, k_set_picture, 0},
    {"filter3d", &opt_record::filter3d, k_set_picture, 0},
    {"textures", &opt_record::textures, k_set_picture, 0},
    {"crt", &opt_record::crt, k_set_picture, 0},
    {"curve", &opt_record::curve, k_set_picture, 0},
    {"brightness", &opt_record::brightness_milli, k_set_brightness, 0},
    {"music_volume", &opt_record::music_volume, k_set_volume, k_volume_max},
    {"sfx_volume", &opt_record::sfx_volume, k_set_volume, k_volume_max},
};

const setting_row* setting_of(const char* name) {
  if (!name) return nullptr;
  for (const setting_row& row : k_settings) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

// The value to store for a value given (not negative).
int32_t setting_wanted(const setting_row& row, int value) {
  switch (row.kind) {
    case k_set_flag:
    case k_set_smooth:
      return value != 0;
    case k_set_brightness: {
      int64_t milli = int64_t(value) * 50 + 500;
      return milli > INT32_MAX ? INT32_MAX : int32_t(milli);
    }
    case k_set_volume:
      return value > row.hi ? row.hi : value;
    case k_set_range:
    case k_set_picture:
      break;
  }
  return value;
}

void setting_effect(const setting_row& row) {
  const opt_record* o = opt();
  switch (row.kind) {
    case k_set_smooth:
      present_apply_smooth();
      break;
    case k_set_picture:
    case k_set_brightness:
      fx_apply();
      break;
    case k_set_volume:
      platform_sound().gains(o->music_volume, o->sfx_volume);
      break;
    case k_set_range:
    case k_set_flag:
      break;
  }
}

int setting_report(const setting_row& row) {
  int32_t v = opt()->*row.field;
  // The brightness steps, truncated toward zero: 1000 thousandths read 10.
  if (row.kind == k_set_brightness) return int((int64_t(v) - 475) / 50);
  return v;
}

// ---- map rewrites -------------------------------------------------------------------

const char* map_file() {
  const char* path = settings_path();
  return path && *path ? path : k_default_settings;
}

// One key of a map and the value text it is written with.
struct map_line {
  const char* key;
  std::string value;
};

std::string key_value_text(int32_t code) {
  const char* name = scancode_ok(code) ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  return name && *name ? name : "NONE";
}

// Applies the keys in turn to the file's text, each as its own one-key
// rewrite would, and replaces the file once. False with the file as it was.
bool rewrite_map_keys(const map_line* lines, int count) {
  settings_key_value
      keys[int(k_key_actions) > int(k_pad_actions) ? int(k_key_actions) : int(k_pad_actions)];
  if (count < 0 || count > int(sizeof keys / sizeof keys[0])) return false;
  for (int i = 0; i < count; i++) keys[i] = {lines[i].key, lines[i].value.c_str()};
  return settings_rewrite_keys(map_file(), keys, count) == 0;
}

void rewrite_or_trace(const map_line* lines, int count, const char* what) {
  if (rewrite_map_keys(lines, count) || !trace_on()) return;
  for (int i = 0; i < count; i++) {
    kt_log_write("[ui] %s mapping: %s could not be written to %s\n", what, lines[i].key,
                 map_file());
  }
}

void rewrite_pad_keys(int first, int count) {
  map_line lines[k_pad_actions];
  const uint8_t* pm = settings_pad_map();
  for (int i = 0; i < count; i++) {
    lines[i] = {pad_action_key(first + i), pad_source_name(pm[first + i])};
  }
  rewrite_or_trace(lines, count, "pad");
}

void rewrite_key_keys(int first, int count) {
  map_line lines[k_key_actions];
  const int32_t* km = settings_key_map();
  for (int i = 0; i < count; i++) {
    lines[i] = {key_action_key(first + i), key_value_text(km[first + i])};
  }
  rewrite_or_trace(lines, count, "key");
}

// ---- the pad --------------------------------------------------------------------------

void pad_read(SDL_GameController* pad, ui_pad_read* r) {
  auto button = [pad](SDL_GameControllerButton b) -> uint8_t {
    return SDL_GameControllerGetButton(pad, b) ? 1 : 0;
  };
  r->a = button(SDL_CONTROLLER_BUTTON_A);
  r->b = button(SDL_CONTROLLER_BUTTON_B);
  r->x = button(SDL_CONTROLLER_BUTTON_X);
  r->y = button(SDL_CONTROLLER_BUTTON_Y);
  r->start = button(SDL_CONTROLLER_BUTTON_START);
  r->up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
  r->down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  r->left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  r->right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  r->stick_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  r->stick_y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
}

const uint8_t* keyboard_state(int* count) {
  *count = 0;
  const uint8_t* keys = SDL_GetKeyboardState(count);
  if (*count <= 0) return nullptr;
  return keys;
}

}  // namespace

// ---- buttons ------------------------------------------------------------------------------

ui_button_bits ui_key_buttons(const uint8_t* keys, int count, int text_mode) {
  if (!keys) return 0;
  auto down = [&](int code) { return key_down(keys, count, code); };
  ui_button_bits bits = 0;
  if (down(SDL_SCANCODE_LEFT)) bits |= k_ui_left;
  if (down(SDL_SCANCODE_RIGHT)) bits |= k_ui_right;
  if (down(SDL_SCANCODE_UP)) bits |= k_ui_up;
  if (down(SDL_SCANCODE_DOWN)) bits |= k_ui_down;
  if (text_mode) return bits;  // the typed characters are the text's, not the menu's
  if (down(SDL_SCANCODE_RETURN) || down(SDL_SCANCODE_KP_ENTER) || down(SDL_SCANCODE_SPACE)) {
    bits |= k_ui_a;
  }
  if (down(SDL_SCANCODE_BACKSPACE)) bits |= k_ui_b;
  int start = settings_key_map()[k_ka_start];
  if (scancode_ok(start) && down(start)) bits |= k_ui_start;
  if (down(SDL_SCANCODE_R)) bits |= k_ui_x;
  if (down(SDL_SCANCODE_ESCAPE)) bits |= k_ui_escape;
  if (down(SDL_SCANCODE_DELETE)) bits |= k_ui_y;
  return bits;
}

ui_button_bits ui_pad_buttons(const ui_pad_read* pad) {
  if (!pad) return 0;
  ui_button_bits bits = 0;
  if (pad->a) bits |= k_ui_a;
  if (pad->b) bits |= k_ui_b;
  if (pad->x) bits |= k_ui_x;
  if (pad->y) bits |= k_ui_y;
  if (pad->start) bits |= k_ui_start;
  if (pad->left || pad->stick_x < -k_stick_push) bits |= k_ui_left;
  if (pad->right || pad->stick_x > k_stick_push) bits |= k_ui_right;
  if (pad->up || pad->stick_y < -k_stick_push) bits |= k_ui_up;
  if (pad->down || pad->stick_y > k_stick_push) bits |= k_ui_down;
  return bits;
}

ui_button_bits ui_wheel_buttons(int wheel_bits) {
  static const struct {
    int wheel;
    ui_button_bits menu;
  } k_map[] = {
      {k_wui_up, k_ui_up},       {k_wui_down, k_ui_down},
      {k_wui_left, k_ui_left},   {k_wui_right, k_ui_right},
      {k_wui_a, k_ui_a},         {k_wui_b, k_ui_b},
      {k_wui_start, k_ui_start}, {k_wui_wheel_start, k_ui_wheel_start},
  };
  ui_button_bits bits = 0;
  for (const auto& m : k_map) {
    if (wheel_bits & m.wheel) bits |= m.menu;
  }
  return bits;
}

ui_button_bits platform_ui_buttons() {
  int count = 0;
  const uint8_t* keys = keyboard_state(&count);
  ui_button_bits bits = ui_key_buttons(keys, count, events_text_on());
  if (SDL_GameController* pad = platform_pad()) {
    ui_pad_read r{};
    pad_read(pad, &r);
    bits |= ui_pad_buttons(&r);
  }
  return bits | ui_wheel_buttons(wheel_ui_buttons());
}

int platform_ui_input(int32_t out[4]) {
  if (out) std::memcpy(out, g_live_raw, sizeof g_live_raw);
  return g_live_dev;
}

void ui_input_set_live(const int32_t raw[4], int32_t device) {
  std::memcpy(g_live_raw, raw, sizeof g_live_raw);
  g_live_dev = device;
}

// ---- settings -----------------------------------------------------------------------------

int platform_ui_setting(const char* name, int value) {
  const setting_row* row = setting_of(name);
  if (!row) return -1;
  bool picture = row->kind == k_set_picture || row->kind == k_set_brightness;
  if (picture && !g_gpu()) return -1;
  bool reads = value < 0 || (row->kind == k_set_range && value > row->hi);
  if (!reads) {
    int32_t& field = opt()->*row->field;
    int32_t wanted = setting_wanted(*row, value);
    if (wanted != field) {
      field = wanted;
      setting_effect(*row);
      (void)settings_save();
    }
  }
  return setting_report(*row);
}

const char* platform_ui_name(const char* name) {
  opt_record* o = opt();
  if (name) {
    // A line break would end the settings line early and start a line of
    // its own in the file, so the name ends there.
    size_t n = std::strcspn(name, "\r\n");
    if (n > k_online_name_max) n = k_online_name_max;
    bool changed = std::strncmp(o->online_name, name, n) != 0 || o->online_name[n] != '\0';
    std::memcpy(o->online_name, name, n);
    o->online_name[n] = '\0';
    kaltorrecomp_online_name_set(o->online_name);
    if (changed) (void)settings_save();
  }
  return o->online_name;
}

int platform_ui_fullscreen(int on) {
  if (!platform_window()) return -1;
  opt_record* o = opt();
  if (on >= 0) {
    int wanted = on != 0;
    if (wanted != o->live_fullscreen || wanted != o->fullscreen) {
      o->live_fullscreen = o->fullscreen = wanted;
      (void)settings_save();
      apply_video();
    }
  }
  return o->live_fullscreen != 0;
}

int platform_ui_default() { return opt()->ui; }

const char* platform_ui_dir() {
  if (!g_ui_dir[0]) {
    char* base = SDL_GetBasePath();
    int n = std::snprintf(g_ui_dir, sizeof g_ui_dir, "%sui", base ? base : "");
    // A folder path cut short would name some other folder.
    if (n < 0 || size_t(n) >= sizeof g_ui_dir) std::snprintf(g_ui_dir, sizeof g_ui_dir, "ui");
    SDL_free(base);
  }
  return g_ui_dir;
}

void platform_ui_mouse_pointer(int show) {
  show = show != 0;
  if (show == g_mshow) return;
  g_mshow = show;
  SDL_ShowCursor(show || opt()->cursor == 2 ? SDL_ENABLE : SDL_DISABLE);
}

int platform_ui_mouse(int* x, int* y, int* w, int* h, int* wheel) {
  int steps = 0;
  int clicks = events_take_mouse(&steps);
  if (wheel) *wheel = steps;
  int out_x = 0, out_y = 0, out_w = 0, out_h = 0, bits = 0;
  SDL_Window* window = platform_window();
  int win_w = 0, win_h = 0;
  if (window) SDL_GetWindowSize(window, &win_w, &win_h);
  if (win_w > 0 && win_h > 0) {
    out_w = win_w;
    out_h = win_h;
    int ren_w = 0, ren_h = 0;
    if (!platform_gpu3d() && present_output_size(&ren_w, &ren_h)) {
      out_w = ren_w;
      out_h = ren_h;
    }
    int mx = 0, my = 0;
    uint32_t held = SDL_GetMouseState(&mx, &my);
    out_x = int(int64_t(mx) * out_w / win_w);
    out_y = int(int64_t(my) * out_h / win_h);
    bits = 0x100;
    if (held & SDL_BUTTON_LMASK) bits |= 0x1;
    if (held & SDL_BUTTON_RMASK) bits |= 0x2;
    if (clicks & 1) bits |= 0x4;
    if (clicks & 2) bits |= 0x8;
  }
  if (x) *x = out_x;
  if (y) *y = out_y;
  if (w) *w = out_w;
  if (h) *h = out_h;
  return bits;
}

// ---- the maps ------------------------------------------------------------------------------

int platform_ui_padmap_get(int action) {
  return action >= 0 && action < k_pad_actions ? settings_pad_map()[action] : 0;
}

void platform_ui_padmap_set(int action, int source) {
  if (action < 0 || action >= k_pad_actions) return;
  if ((source < 0 || source >= k_pad_sources) && source != k_pad_none) return;
  settings_pad_map_set(action, uint8_t(source));
  rewrite_pad_keys(action, 1);
}

void platform_ui_padmap_reset() {
  settings_pad_map_default();
  rewrite_pad_keys(0, k_pad_actions);
}

int platform_ui_kbmap_get(int action) {
  return action >= 0 && action < k_key_actions ? settings_key_map()[action] : 0;
}

void platform_ui_kbmap_set(int action, int scancode) {
  if (action < 0 || action >= k_key_actions) return;
  if (scancode != 0 && !scancode_ok(scancode)) return;
  settings_key_map_set(action, scancode);
  rewrite_key_keys(action, 1);
}

void platform_ui_kbmap_reset() {
  settings_key_map_default();
  rewrite_key_keys(0, k_key_actions);
}

void ui_key_label(int scancode, const char* name, char* buf, int size) {
  if (!buf || size <= 0) return;
  if (scancode < 1 || scancode > k_scancode_max || !name || !*name) name = "NONE";
  bool plain = true;
  for (const char* c = name; *c; c++) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 32 || u > 126 || u == '`') plain = false;
  }
  if (!plain) {
    if (scancode == k_scancode_grave) {
      std::snprintf(buf, size_t(size), "GRAVE");
    } else {
      std::snprintf(buf, size_t(size), "KEY %d", scancode);
    }
    return;
  }
  int n = 0;
  for (; name[n] && n < size - 1; n++) {
    char c = name[n];
    buf[n] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  buf[n] = '\0';
}

void platform_ui_kbmap_label(int action, char* buf, int size) {
  int code = platform_ui_kbmap_get(action);
  const char* name = scancode_ok(code) ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  ui_key_label(code, name, buf, size);
}

// ---- the key capture ----------------------------------------------------------------------

void ui_kbcap_begin_on(const uint8_t* keys, int count) {
  for (int code = 0; code <= k_scancode_max; code++) {
    g_kcap[code] = !keys || !key_down(keys, count, code);
  }
  events_set_kbcap(1);
}

int ui_kbcap_poll_on(const uint8_t* keys, int count) {
  if (!platform_ui_kbcap_on() || !keys) return -1;
  int found = -1;
  for (int code = 1; code <= k_scancode_max; code++) {
    bool held = key_down(keys, count, code);
    if (held && g_kcap[code] && found < 0) found = code;
    if (!held) g_kcap[code] = 1;
  }
  return found == SDL_SCANCODE_ESCAPE ? -2 : found;
}

void platform_ui_kbcap_begin() {
  int count = 0;
  const uint8_t* keys = keyboard_state(&count);
  ui_kbcap_begin_on(keys, count);
}

int platform_ui_kbcap_poll() {
  int count = 0;
  const uint8_t* keys = keyboard_state(&count);
  return ui_kbcap_poll_on(keys, count);
}

void platform_ui_kbcap_stop() { events_set_kbcap(0); }

// ---- the pad capture -----------------------------------------------------------------------

void ui_padcap_begin_on(const pad_snap_record* snap) {
  pad_snap_record none{};
  if (!snap) snap = &none;
  for (int s = 0; s < k_pad_sources; s++) g_pcap[s] = !pad_source_down(snap, s);
  g_pcap_on = 1;
}

int ui_padcap_poll_on(const pad_snap_record* snap) {
  if (!g_pcap_on || !snap) return -1;
  int found = -1;
  for (int s = 0; s < k_pad_sources; s++) {
    bool pressed = pad_source_down(snap, s);
    if (pressed && g_pcap[s] && found < 0) found = s;
    if (!pressed) g_pcap[s] = 1;
  }
  return found;
}

void platform_ui_padcap_begin() {
  pad_snap_record snap;
  pad_snap(&snap);
  ui_padcap_begin_on(&snap);
}

int platform_ui_padcap_poll() {
  // Without a pad the snapshot is all released, and the poll still marks so.
  pad_snap_record snap;
  pad_snap(&snap);
  int source = ui_padcap_poll_on(&snap);
  return platform_pad() ? source : -1;
}

void platform_ui_padcap_stop() { g_pcap_on = 0; }

int platform_ui_padcap_on() { return g_pcap_on; }

// ---- the wheel's quick setup ---------------------------------------------------------------

void platform_ui_cap_reset() { wheel_cap_reset(); }
int platform_ui_cap_begin(int kind) { return wheel_cap_begin(kind); }
int platform_ui_cap_poll(char* text, size_t size) { return wheel_cap_poll(text, size); }
void platform_ui_cap_stop() { wheel_cap_stop(); }
int platform_ui_cap_spec(char* out, size_t size) { return wheel_cap_spec(out, size); }
int platform_ui_cap_apply(const char* key, char* value, size_t size) {
  return wheel_cap_apply(key, value, size);
}
int platform_ui_cap_now(const char* key, char* out, size_t size) {
  return wheel_cap_now(key, out, size);
}
int platform_ui_reset_binds() { return wheel_reset_binds(); }

// ---- tests ---------------------------------------------------------------------------------

void ui_input_set_gpu_probe(ui_gpu_probe probe) { g_gpu = probe ? probe : platform_gpu3d; }

void ui_input_reset() {
  events_set_kbcap(0);
  g_pcap_on = 0;
  std::memset(g_kcap, 0, sizeof g_kcap);
  std::memset(g_pcap, 0, sizeof g_pcap);
  g_mshow = 0;
  g_gpu = platform_gpu3d;
}
