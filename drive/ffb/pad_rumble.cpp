// Force feedback outside the wheel: the pad's rumble (its route, the board's
// fit for it, the four levels of a field and their sends), and the record of
// what the module reads of the game. The wheel and its settings keys are
// drive/ffb/wheel_force.cpp, the haptic thread drive/ffb/force_thread.cpp.
#include "drive/ffb/pad_rumble.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/ffb/force_thread.h"
#include "drive/ffb/pad_branch.h"
#include "drive/ffb/wheel_force.h"
#include "drive/ffb/pad_worker.h"
#include "runtime/core/host_services.h"

namespace {

// Zero-initialised as a global until ffb_set_steer_source stores a source; the getter hands back
// what was last stored.
ffb_steer_source g_steer_source;

// The game's defaults, as its records start.
void default_input(int32_t out[k_ffb_input_words]) {
  // The order must follow the k_ffb_in_* indices, since readers such as ffb_pad_field_with index
  // this array directly.
  const int32_t k_defaults[k_ffb_input_words] = {3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100};
  std::memcpy(out, k_defaults, sizeof k_defaults);
}
void default_ffb2(int32_t out[k_ffb2_setting_words]) {
  const int32_t k_defaults[k_ffb2_setting_words] = {0, 100, 100, 100, 50, 1, 100, 1};
  std::memcpy(out, k_defaults, sizeof k_defaults);
}
int32_t no_request() { return 0; }
uint64_t field_zero() { return 0; }
// The array is static so that the returned pointer outlives the call. A blank RUMBLE byte decodes
// to 100 percent, so these defaults don't switch the pad off.
const uint8_t* blank_eeprom() {
  static const uint8_t k_blank[k_ffb_eeprom_bytes] = {};
  return k_blank;
}

// Returning 0 means nothing has been published yet. The record is cleared as well, so a caller
// that ignores the count reads zeros.
uint32_t no_telemetry(kaltorrecomp_ffb_telemetry* out) {
  if (out) *out = kaltorrecomp_ffb_telemetry{};
  return 0;
}

const ffb_port_inputs k_defaults = {default_input, default_ffb2, no_request, field_zero,
                                    blank_eeprom, no_telemetry};
// Never null: it starts at the defaults and ffb_port_install falls back to them, so ffb_port() can
// dereference it unchecked.
const ffb_port_inputs* g_port = &k_defaults;

}  // namespace

// Keeps the pointer and not a copy, so the caller's table must stay alive while installed. Null
// brings the defaults back.
void ffb_port_install(const ffb_port_inputs* inputs) { g_port = inputs ? inputs : &k_defaults; }
const ffb_port_inputs& ffb_port() { return *g_port; }

void ffb_set_steer_source(ffb_steer_source source) { g_steer_source = source; }
ffb_steer_source ffb_steer_source_get() { return g_steer_source; }

// ---- the pad ------------------------------------------------------------------------------

namespace {

// The board is fitted for a pad only in the first fields, before the game's
// hand-shake with the board has begun.
constexpr uint64_t k_pad_fit_fields = 200;
// The settings EEPROM byte of the game's RUMBLE option.
constexpr int k_eeprom_rumble = 57;
// Each SDL send lasts this long and is renewed this often while non-zero,
// so the motors stop by themselves soon after fields stop.
constexpr uint32_t k_pad_send_ms = 120;
// Has to stay below k_pad_send_ms: renewing at 80 ms leaves 40 ms for a late field before a 120 ms
// send runs out and the motors drop.
constexpr uint64_t k_pad_renew_ms = 80;
// A spring falling to 0 is a hit: both triggers at least this, this long.
constexpr uint64_t k_pad_hit_ms = 120;
constexpr float k_pad_hit_level = 0.8f;

const kt_host_services& host() { return *kt_host(); }

int32_t g_pad_dev = k_ffb_no_joystick;
int g_pad_rumble, g_pad_trig, g_pad_wgi_out, g_pad_err;
// -1 means no earlier field to compare with. Only a value above 0 can fall to 0 as a hit, so a
// fresh pad or a mode change doesn't set one off.
int32_t g_pad_prev_spring = -1;
uint64_t g_pad_hit_until;
// The levels last sent: heavy, light, left, right. Real levels are 0..65535, so -1 matches none of
// them and forces the next send, even of zeros.
int32_t g_pw[4] = {-1, -1, -1, -1};
int32_t g_pw_wgi = -1;
uint64_t g_pw_m, g_pw_t;
int g_di_only;

void cache_clear() {
  for (int32_t& level : g_pw) level = -1;
}

// The RUMBLE option's percentage as the EEPROM holds it (stored 0 is the
// default 100), -1 for on without a percentage.
int eeprom_rumble_percent(uint8_t stored) {
  // Otherwise 1 is off and 2, 3, 4 are 25, 50, 75: stored 1 gives index (1 + 4) % 5 = 0, and
  // stored 0 gives index 4, which is 100.
  if (stored > 4) return -1;
  static const int k_percent[5] = {0, 25, 50, 75, 100};
  return k_percent[(stored + 4) % 5];
}

// Fits the board at most once. Only an exact 0 percent refuses it; the -1 for an unknown byte
// counts as on. Field 200 itself is still early enough.
void pad_fit(const char* name) {
  if (drive_board_fitted()) return;
  const uint8_t* eeprom = ffb_port().eeprom();
  if (eeprom_rumble_percent(eeprom[k_eeprom_rumble]) == 0) {
    std::fprintf(stderr, "pad: RUMBLE is OFF: no drive board fitted for the pad\n");
    return;
  }
  if (ffb_port().frame_count() > k_pad_fit_fields) {
    std::fprintf(stderr,
                 "pad: %s appeared after field %d: the drive board hand-shake "
                 "has started, "
                 "restart the game with the pad plugged in for rumble\n",
                 name, int(k_pad_fit_fields));
    return;
  }
  drive_board_fit_pad(1);
  std::fprintf(stderr,
               "pad: drive board fitted for the pad (the game shows "
               "DRIVE BOARD INITIALIZING)\n");
}

// The route has trigger motors: a WGI gamepad seen, or SDL trigger rumble.
int pad_has_trigger_motors() { return (g_pad_wgi_out && pad_wgi_count() > 0) || g_pad_trig; }

// Clamps before scaling, so an overdriven level ends at the player's percentage r and not above
// it. There is no lower bound here; ffb_pad_level16 turns negatives and NaN into 0.
float clamp01_scaled(float v, float r) { return v > 1.0f ? r : v * r; }

// The LEGACY levels of a field, in single precision.
void legacy_levels(const drive_board_out& out, int steer, float r, uint64_t now, float lv[4]) {
  const ffb_keys& keys = ffb_keys_get();
  const int flip = keys.rumble_trigger_flip ? 1 : 0;
  float heavy, light, left = 0.0f, right = 0.0f;
  // The limit matters at the negative end: a torque of -128 would otherwise give 128 / 127,
  // slightly over 1.
  float a = std::fmin(float(std::abs(int(out.torque))) / 127.0f, 1.0f);
  light = 0.35f * a;
  heavy = a;
  if (out.torque != 0) {
    // With flip 0, positive torque goes to the right trigger and negative to the left; flip 1
    // swaps them.
    if (int(out.torque > 0) != flip) {
      right += a;
    } else {
      left += a;
    }
  }
  float vib = (float(out.vibration) / 255.0f) * keys.rumble_k_vib;
  light += vib;
  heavy += 0.25f * vib;
  int d = steer - 128;
  if (d != 0) {
    // The spring load grows with the distance from centre 128 and is full from 80 steps on: steer
    // 168 is 40 away and gives half.
    float sc = (float(out.spring) / 255.0f) * keys.rumble_k_spring *
               std::fmin(float(std::abs(d)) / 80.0f, 1.0f);
    // The test is the reverse of the torque one: with flip 0 a steer above 128 loads the left
    // trigger, as the spring pushes against the deflection.
    if (int(d > 0) == flip) {
      right += sc;
    } else {
      left += sc;
    }
  }
  // Must run before g_pad_prev_spring is overwritten below, or the fall from non-zero to 0 could
  // not be seen.
  if (g_pad_prev_spring > 0 && out.spring == 0) g_pad_hit_until = now + k_pad_hit_ms;
  if (now < g_pad_hit_until) {
    left = std::fmax(left, k_pad_hit_level);
    right = std::fmax(right, k_pad_hit_level);
  }
  g_pad_prev_spring = out.spring;
  lv[0] = clamp01_scaled(heavy, r);
  lv[1] = clamp01_scaled(light, r);
  lv[2] = clamp01_scaled(left, r);
  lv[3] = clamp01_scaled(right, r);
}

void pad_send_failed(const char* what) {
  // Counts every failure but prints only the first, so a pad that fails on each send doesn't flood
  // the log. Opening a pad starts the count again.
  if (g_pad_err++ == 0) std::fprintf(stderr, "pad: %s failed: %s\n", what, host().haptic_error());
}

// Sends the four levels by one route: WGI while it has a gamepad, SDL otherwise. The choice is
// made anew on each call, so a gamepad that appears or goes away moves the output.
void pad_send(const int32_t level[4], int trigger_activity, uint64_t now) {
  const int wgi = g_pad_wgi_out && pad_wgi_count() > 0 ? 1 : 0;
  // The other route has not received the cached levels, so the cache is dropped and everything is
  // sent again.
  if (wgi != g_pw_wgi) {
    cache_clear();
    g_pw_wgi = wgi;
  }
  if (wgi) {
    // This route posts on change only, with no timed renewal like the SDL sends below.
    if (std::memcmp(level, g_pw, sizeof g_pw) != 0) {
      pad_wgi_post(level[0] / 65535.0, level[1] / 65535.0, level[2] / 65535.0, level[3] / 65535.0);
      std::memcpy(g_pw, level, sizeof g_pw);
      g_pw_m = g_pw_t = now;
    }
    return;
  }
  // Zeros are sent once, on the change, and not renewed; non-zero levels are repeated because each
  // send expires.
  if (level[0] != g_pw[0] || level[1] != g_pw[1] ||
      ((level[0] != 0 || level[1] != 0) && now - g_pw_m >= k_pad_renew_ms)) {
    if (g_pad_rumble &&
        host().pad_rumble(g_pad_dev, uint16_t(level[0]), uint16_t(level[1]), k_pad_send_ms) != 0) {
      pad_send_failed("rumble");
    }
    // Cached even when the send failed, so an unchanged level is tried again at the next renewal
    // and not on every field.
    g_pw[0] = level[0];
    g_pw[1] = level[1];
    g_pw_m = now;
  }
  if (level[2] != g_pw[2] || level[3] != g_pw[3] ||
      (trigger_activity != 0 && now - g_pw_t >= k_pad_renew_ms)) {
    if (g_pad_trig && host().pad_rumble_triggers(g_pad_dev, uint16_t(level[2]), uint16_t(level[3]),
                                                 k_pad_send_ms) != 0) {
      pad_send_failed("trigger rumble");
    }
    g_pw[2] = level[2];
    g_pw[3] = level[3];
    g_pw_t = now;
  }
}

}  // namespace

int ffb_pad_backend_hints(const char* settings_path) {
  int pad_wgi = 1, pad_sdl_wgi = 0;
  ffb_pad_keys_read(settings_path, &pad_wgi, &pad_sdl_wgi);
  return pad_sdl_wgi ? 1 : 0;
}

void ffb_set_di_only(int flag) { g_di_only = flag ? 1 : 0; }

// The tests run from specific to general: a pad with bus 3 in its GUID whose path contains HID# is
// named by its path.
const char* ffb_pad_route_name(const uint8_t guid[16], const char* path) {
  if (std::memcmp(guid, "xinp", 4) == 0) return "xinput";
  if (path && std::strstr(path, "wgi/nrid")) return "wgi";
  if (path && (std::strstr(path, "HID#") || std::strstr(path, "hid#"))) {
    return "hid(rawinput or dinput)";
  }
  if (uint16_t(guid[0] | guid[1] << 8) == 3) return "hidapi-or-unclassified(bus usb)";
  return "unclassified";
}

// Forgets the previous pad's hit, cache and error count first, so nothing carries over to the new
// one. A WGI output that is already running is kept and not started twice.
void ffb_pad_open(int32_t pad) {
  if (pad == k_ffb_no_joystick) return;
  g_pad_prev_spring = -1;
  cache_clear();
  g_pad_hit_until = 0;
  g_pad_err = 0;
  g_pad_dev = pad;
  const kt_host_services& h = host();
  g_pad_rumble = h.pad_has_rumble(pad) == 1 ? 1 : 0;
  g_pad_trig = h.pad_has_triggers(pad) == 1 ? 1 : 0;
  const ffb_keys& keys = ffb_keys_get();
  uint8_t guid[16];
  char guid_text[40];
  h.pad_guid(pad, guid);
  h.pad_guid_text(pad, guid_text, int(sizeof guid_text));
  const char* name = h.pad_name(pad);
  std::fprintf(stderr,
               "pad: %s rumble=%s triggers=%s (SDL) driver=%s guid=%s "
               "(pad_wgi=%d pad_sdl_wgi=%d)\n",
               name ? name : "?", g_pad_rumble ? "yes" : "no", g_pad_trig ? "yes" : "no",
               ffb_pad_route_name(guid, h.pad_path(pad)), guid_text, keys.pad_wgi,
               keys.pad_sdl_wgi);
  if (keys.pad_wgi && !keys.pad_sdl_wgi && !g_pad_wgi_out && (g_pad_rumble || g_di_only)) {
    int n = pad_wgi_start();
    // The result is one more than the number of gamepads seen: below 1 is a failure, 1 is running
    // with none seen yet, 3 is two gamepads.
    if (n < 1) {
      std::fprintf(stderr,
                   "pad: WGI output unavailable (activation failed or not "
                   "Windows): SDL rumble%s\n",
                   g_pad_trig ? "" : ", triggers folded");
    } else {
      int seen = n - 1;
      if (!g_pad_rumble) {
        g_pad_rumble = 1;
        std::fprintf(stderr,
                     "pad: DirectInput-only: SDL has no rumble on this pad; "
                     "the direct WGI route "
                     "drives it (%d gamepad%s seen so far)\n",
                     seen, seen == 1 ? "" : "s");
      }
      // Set even when no gamepad has been seen; pad_send stays on SDL until pad_wgi_count() rises
      // above 0.
      g_pad_wgi_out = 1;
      std::fprintf(stderr, "pad: WGI output: %d gamepad%s triggers=%s\n", seen,
                   seen == 1 ? "" : "s",
                   seen > 0 ? "yes" : "no (none seen yet, SDL rumble until one appears)");
    }
  } else if (!g_pad_rumble) {
    std::fprintf(stderr, "pad: no rumble: no drive board is fitted for this pad\n");
    return;
  }
  if (!pad_has_trigger_motors()) {
    std::fprintf(stderr,
                 "pad: no trigger motors on this route: the trigger channels (kick "
                 "push, spring "
                 "load, hit) are FOLDED into the heavy/light motors (ffb_pad_fold)\n");
  }
  if (g_pad_rumble) pad_fit("the pad");
}

void ffb_pad_close() {
  // The stops go out while the device handle is still known; the handle is cleared only
  // afterwards.
  if (g_pad_dev != k_ffb_no_joystick) {
    host().pad_rumble(g_pad_dev, 0, 0, 0);
    host().pad_rumble_triggers(g_pad_dev, 0, 0, 0);
  }
  if (g_pad_wgi_out) {
    // The zero levels are posted before the stop, while the WGI output still runs.
    pad_wgi_post(0, 0, 0, 0);
    pad_wgi_stop();
    g_pad_wgi_out = 0;
  }
  g_pad_dev = k_ffb_no_joystick;
  g_pad_rumble = 0;
  g_pad_trig = 0;
  g_pw_wgi = -1;
  g_pad_prev_spring = -1;
  cache_clear();
}

void ffb_pad_fold(int32_t heavy, int32_t light, int32_t left, int32_t right, int has_triggers,
                  int32_t* out_heavy, int32_t* out_light) {
  if (has_triggers) {
    *out_heavy = heavy;
    *out_light = light;
    return;
  }
  // Summed in 64 bits so that large inputs can't overflow before the limit. Heavy 60000 with left
  // 4000 and right 6000 makes 70000, cut to 65535; light 10000 becomes 15000.
  int64_t h = int64_t(heavy) + left + right;
  int64_t l = int64_t(light) + (int64_t(left) + right) / 2;
  *out_heavy = int32_t(h > 65535 ? 65535 : h);
  *out_light = int32_t(l > 65535 ? 65535 : l);
}

void ffb2_pad_mix(float out[4], const ffb2_out& b, int flip) {
  float sum = b.sat + b.drift + b.centre;
  float c = 0.0f;
  if (!std::isfinite(sum)) {
    sum = 0.0f;
  } else {
    // The steering share is full at a sum of 0.5 already. A sum that is not finite drops the
    // steering part and leaves the other terms working.
    c = std::fmin(2.0f * std::fabs(sum), 1.0f);
  }
  float e = 1.5f * std::fabs(b.impact) + 3.0f * std::fabs(b.scrape) + std::fabs(b.spin);
  // NaN needs its own test, as it compares false with 1 and would pass through the limit.
  e = std::isnan(e) ? 0.0f : e > 1.0f ? 1.0f : e;
  float light = 5.0f * (std::fabs(b.road_l) + std::fabs(b.road_r)) + 0.35f * e;
  light = std::isnan(light) ? 0.0f : std::fmin(light, 1.0f);
  float t = 0.8f * e;
  out[0] = e;
  out[1] = light;
  out[2] = t;
  out[3] = t;
  if (sum != 0.0f) {
    // With flip 0 a positive sum picks index 3, the right trigger. With sum 0.2 and e 0.5, c and t
    // are both 0.4: right gets 0.8 and left stays at 0.4.
    int side = int(sum > 0.0f) != (flip ? 1 : 0) ? 3 : 2;
    out[side] = std::fmin(c + t, 1.0f);
  }
}

int32_t ffb_pad_level16(float v) {
  // Written as a negated comparison so that NaN lands here along with zero and negatives. Infinity
  // gives silence, not full power.
  if (!(v > 0.0f) || std::isinf(v)) return 0;
  if (v >= 1.0f) return 65535;
  return int32_t(v * 65535.0f + 0.5f);
}

int ffb_pad_rumble_active(const int32_t in[k_ffb_input_words]) {
  if (g_pad_dev == k_ffb_no_joystick || !g_pad_rumble) return 0;
  return !ffb_has_haptic() || in[k_ffb_in_device] == k_ffb_device_pad;
}

void ffb_pad_field(int32_t pad) {
  // A field without a pad does not close the open one; that takes ffb_pad_close.
  if (pad != k_ffb_no_joystick && pad != g_pad_dev) ffb_pad_open(pad);
}

void ffb_pad_field_with(const drive_board_out& out, int steer, const int32_t in[k_ffb_input_words],
                        const int32_t ffb2[k_ffb2_setting_words]) {
  if (g_pad_dev == k_ffb_no_joystick || !g_pad_rumble) return;
  const uint64_t now = host().ticks_ms();
  float lv[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const int active = ffb_pad_rumble_active(in);
  int32_t pct = in[k_ffb_in_rumble];
  const float r = float(pct < 0 ? 0 : pct > 100 ? 100 : pct) / 100.0f;
  // The levels stay 0 and still go through pad_send, which silences motors left running when the
  // wheel takes over.
  if (!active) {
    g_pad_prev_spring = -1;
  } else if (ffb2[k_ffb2_mode] == k_ffb_mode_modern) {
    g_pad_prev_spring = -1;
    // The haptic thread's record is large: one copy kept for the main thread.
    static ffb2_rt rt;
    // Without a running thread or a first record the levels stay 0, so the pad is quiet.
    if (ffb2_thread_snapshot(&rt) && rt.has_record) {
      ffb2_pad_mix(lv, rt.out, ffb_keys_get().rumble_trigger_flip);
      for (float& v : lv) v *= r;
    }
  } else {
    legacy_levels(out, steer, r, now, lv);
  }
  int32_t level[4];
  for (int i = 0; i < 4; i++) level[i] = ffb_pad_level16(lv[i]);
  // Folding comes before the triggers are zeroed, since it needs their levels. The arguments are
  // passed by value, so writing back into the same array is fine.
  ffb_pad_fold(level[0], level[1], level[2], level[3], pad_has_trigger_motors(), &level[0],
               &level[1]);
  if (!pad_has_trigger_motors()) level[2] = level[3] = 0;
  pad_send(level, level[2] | level[3], now);
}

ffb_pad_view ffb_pad_view_get() {
  ffb_pad_view v{};
  v.pad = g_pad_dev;
  v.rumble = g_pad_rumble;
  v.trig = g_pad_trig;
  v.wgi_out = g_pad_wgi_out;
  v.err = g_pad_err;
  v.prev_spring = g_pad_prev_spring;
  v.hit_until = g_pad_hit_until;
  std::memcpy(v.pw, g_pw, sizeof g_pw);
  v.pw_wgi = g_pw_wgi;
  v.pw_m = g_pw_m;
  v.pw_t = g_pw_t;
  v.di_only = g_di_only;
  return v;
}

void ffb_pad_reset() {
  // Closing comes first, as it needs the device and route state to stop the motors; the lines
  // after it clear what closing leaves alone.
  ffb_pad_close();
  g_pad_hit_until = 0;
  g_pad_err = 0;
  g_pw_m = g_pw_t = 0;
  g_di_only = 0;
}
