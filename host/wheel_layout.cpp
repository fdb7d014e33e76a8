// Wheel layouts: which axis steers, which are the pedals and which buttons
// do what on each known wheel, the override keys of the settings file, the
// raw joystick sample, and the watch of the first two seconds after a wheel
// opens (pedal rest values, pedals resting mid-range, wheels that never move).
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "host/wheel_internal.h"
#include "os/os_file.h"

// name, vendor, product, steer gas brake, gas/brake invert, lock, shift up/down,
// start, coin, views 1-4, d-pad up/down/left/right, d-pad hat, rig verified, menu A/B.
// clang-format off
const whl_row whl_table[k_whl_rows] = {
    {"MOZA R3", 0x346E, 0x0005, 0, 2, 5, 0, 0, 900,
        13, 12, 36, -1, 0, 2, 1, 3, 4, 6, 7, 5, 0, 1, 1, 2},
    {"FANATEC CSL DD", 0x0EB7, 0x0020, 0, 1, 4, 1, 1, 900,
        4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"FANATEC", 0x0EB7, -1, 0, 1, 4, 1, 1, 900,
        4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"MOZA", 0x346E, -1, 0, 2, 5, 0, 0, 900,
        13, 12, 36, -1, 0, 2, 1, 3, 4, 6, 7, 5, 0, 0, 0, 0},
    {"LOGITECH G29", 0x046D, 0xC24F, 0, 1, 2, 1, 1, 900,
        4, 5, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"LOGITECH G29", 0x046D, 0xC260, 0, 1, 2, 1, 1, 900,
        4, 5, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"LOGITECH PRO", 0x046D, 0xC272, 0, 3, 4, 0, 0, 900,
        4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"LOGITECH", 0x046D, -1, 0, 1, 2, 1, 1, 900,
        4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
    {"THRUSTMASTER", 0x044F, -1, 0, 2, 1, 1, 1, 900,
        0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0},
};
// Its product is -1 and it stands outside the table, so no lookup loop can match it; whl_row_for
// returns it only when both passes fail.
const whl_row whl_generic =
    {"generic", 0, -1, 0, 1, 2, 0, 0, 900,
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0};
// clang-format on

const char* const whl_ini_keys[k_whl_ovr] = {
    "wheel_steer_axis",    "wheel_gas_axis",       "wheel_brake_axis",   "wheel_gas_invert",
    "wheel_brake_invert",  "wheel_lock",           "wheel_btn_shift_up", "wheel_btn_shift_down",
    "wheel_btn_start",     "wheel_btn_coin",       "wheel_btn_view1",    "wheel_btn_view2",
    "wheel_btn_view3",     "wheel_btn_view4",      "wheel_btn_dpad_up",  "wheel_btn_dpad_down",
    "wheel_btn_dpad_left", "wheel_btn_dpad_right", "wheel_dpad_hat",
};

namespace {

// The layout field each override key replaces, in key order.
int32_t whl_row::*const k_ovr_field[k_whl_ovr] = {
    &whl_row::steer_axis,   &whl_row::gas_axis,   &whl_row::brake_axis, &whl_row::gas_invert,
    &whl_row::brake_invert, &whl_row::lock,       &whl_row::shift_up,   &whl_row::shift_down,
    &whl_row::start,        &whl_row::coin,       &whl_row::view1,      &whl_row::view2,
    &whl_row::view3,        &whl_row::view4,      &whl_row::dpad_up,    &whl_row::dpad_down,
    &whl_row::dpad_left,    &whl_row::dpad_right, &whl_row::dpad_hat,
};
// Positions in the override array, which must agree with the order of both k_ovr_field and
// whl_ini_keys; a shifted list would make the pedal checks consult the wrong key.
constexpr int k_ovr_gas_axis = 1, k_ovr_brake_axis = 2, k_ovr_gas_invert = 3,
              k_ovr_brake_invert = 4;

constexpr size_t k_ovr_piece = 255;  // characters of a line the override reader keeps
constexpr int k_watch_rest_ms = 500;
constexpr int k_watch_ms = 2000;
// Time alone does not end the watch: at 20 reads a second, two seconds give 40 reads, so it goes
// on to the third second.
constexpr int k_watch_reads = 60;
constexpr int k_mid_band = 16383;
// A resting value must lie beyond this, on either side of zero, to settle a pedal's invert flag.
constexpr int k_rest_top = 23999;

// Layout axes can be -1 or any number from the settings file, so they pass through here before
// they index a sample.
bool axis_ok(int axis, const wheel_raw* raw) { return axis >= 0 && axis < raw->axes; }

}  // namespace

// ---- choosing the layout ----------------------------------------------------------

const whl_row* whl_row_for(uint32_t vendor, uint32_t product, const char** origin) {
  // Exact products are tried over the whole table before any vendor-wide row, so their relative
  // order does not matter: 346E:0005 gives MOZA R3 as "row", while 346E:0004 falls to MOZA as
  // "vendor".
  for (const whl_row& r : whl_table) {
    if (r.product >= 0 && r.vendor == vendor && uint32_t(r.product) == product) {
      if (origin) *origin = "row";
      return &r;
    }
  }
  for (const whl_row& r : whl_table) {
    if (r.product < 0 && r.vendor == vendor) {
      if (origin) *origin = "vendor";
      return &r;
    }
  }
  if (origin) *origin = "generic";
  return &whl_generic;
}

// A vendor-wide match does not count here: 046D:C24F gives 1, but a Logitech product without its
// own row gives 0.
int whl_known_product(uint32_t vendor, uint32_t product) {
  for (const whl_row& r : whl_table) {
    if (r.product >= 0 && r.vendor == vendor && uint32_t(r.product) == product) return 1;
  }
  return 0;
}

// Writes each set key through its member pointer, without a range check. The result counts keys
// that were set, even where the value equals the one already in the row.
int whl_apply_ovr(whl_row* lay, const int32_t ovr[k_whl_ovr]) {
  int n = 0;
  for (int k = 0; k < k_whl_ovr; k++) {
    if (ovr[k] == k_ovr_unset) continue;
    lay->*k_ovr_field[k] = ovr[k];
    n++;
  }
  return n;
}

void set_layout(uint32_t vendor, uint32_t product) {
  const char* origin = "generic";
  const whl_row* row = whl_row_for(vendor, product, &origin);
  wheel_state& w = wheel_shared();
  // A copy, so that overrides and the pedal rest check alter only this wheel's layout; taking it
  // afresh also drops any invert flag corrected for the wheel before.
  w.lay = *row;
  int n = whl_apply_ovr(&w.lay, w.ovr);
  // Two keys over the vendor-wide Moza row read "ini (2 keys) over MOZA [vendor]".
  if (n > 0) {
    std::snprintf(w.lay_desc, sizeof w.lay_desc, "ini (%d key%s) over %s [%s]", n,
                  n == 1 ? "" : "s", row->name, origin);
  } else if (row == &whl_generic) {
    wheel_copy(w.lay_desc, sizeof w.lay_desc, "generic");
  } else {
    std::snprintf(w.lay_desc, sizeof w.lay_desc, "%s [%s]", row->name, origin);
  }
}

// ---- the override keys ------------------------------------------------------------

void whl_ovr_parse(const char* text, size_t len) {
  whl_ovr_parse_into(text, len, wheel_shared().ovr);
}

// Changes only the keys it finds, so the caller must set the array up first. The text needs no
// terminator, and when a key occurs twice the later line wins.
void whl_ovr_parse_into(const char* text, size_t len, int32_t ovr[k_whl_ovr]) {
  // A byte-order mark some editors write hides no key on the first line.
  if (len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3, len -= 3;
  size_t at = 0;
  while (at < len) {
    const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', len - at));
    size_t end = nl ? size_t(nl - text) : len;
    // Only the kept piece is cut; the next line still starts after the real newline, so the tail
    // of a long line is never taken for a key.
    size_t n = end - at < k_ovr_piece ? end - at : k_ovr_piece;
    std::string line(text + at, n);
    at = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key is compared exactly, with no blanks trimmed: "wheel_lock=900" matches, "wheel_lock
    // =900" does not. A matching key with no number after the sign reads as 0, which counts as
    // set.
    std::string key = line.substr(0, eq);
    for (int k = 0; k < k_whl_ovr; k++) {
      if (key != whl_ini_keys[k]) continue;
      // Read as atoi reads, but a number beyond 32 bits is held at the edge
      // rather than left undefined.
      long long v = std::strtoll(line.c_str() + eq + 1, nullptr, 10);
      if (v > INT32_MAX) v = INT32_MAX;
      // INT32_MIN itself is never stored: -2147483648 becomes -2147483647.
      if (v <= INT32_MIN) v = INT32_MIN + 1;
      ovr[k] = int32_t(v);
    }
  }
}

void whl_ovr_load(const char* path) { whl_ovr_load_into(path, wheel_shared().ovr); }

void whl_ovr_load_into(const char* path, int32_t ovr[k_whl_ovr]) {
  // Cleared before the file is tried, so a missing or refused file leaves no overrides, and a key
  // deleted since the last load does not linger.
  for (int k = 0; k < k_whl_ovr; k++) ovr[k] = k_ovr_unset;
  if (!path || !*path) return;
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  if (os_file_read(path, k_settings_file_max, &bytes, &size, nullptr) != k_os_read_ok) return;
  whl_ovr_parse_into(reinterpret_cast<const char*>(bytes.data()), bytes.size(), ovr);
}

// ---- the raw sample ---------------------------------------------------------------

void sample(SDL_Joystick* joy, wheel_raw* raw) {
  // Entries beyond the device's own counts must read as zero, since watch_step scans the whole
  // button array. A null joystick yields a sample with no axes.
  std::memset(raw, 0, sizeof *raw);
  if (!joy) return;
  int axes = SDL_JoystickNumAxes(joy);
  // SDL reports an error as a negative count, and a device may have more axes than the array
  // holds; both are clamped before the loop.
  raw->axes = axes < 0 ? 0 : axes > k_raw_axes ? k_raw_axes : axes;
  for (int a = 0; a < raw->axes; a++) raw->axis[a] = SDL_JoystickGetAxis(joy, a);
  int buttons = SDL_JoystickNumButtons(joy);
  raw->buttons = buttons < 0 ? 0 : buttons > k_raw_buttons ? k_raw_buttons : buttons;
  for (int b = 0; b < raw->buttons; b++) raw->button[b] = SDL_JoystickGetButton(joy, b) ? 1 : 0;
  int hats = SDL_JoystickNumHats(joy);
  raw->hats = hats < 0 ? 0 : hats;
  if (raw->hats > 0) raw->hat0 = SDL_JoystickGetHat(joy, 0);
}

// ---- the start-up watch -----------------------------------------------------------

void watch_start(uint64_t now_ms) {
  whl_watch& w = wheel_shared().watch;
  w = whl_watch{};
  w.open_ms = now_ms;
  // Stillness is assumed until a reading disproves it.
  w.all_still = 1;
  // The bounds start crossed, so the first reading of a pedal sets both of them.
  w.mid_lo[0] = w.mid_lo[1] = 32767;
  w.mid_hi[0] = w.mid_hi[1] = -32768;
  w.warm = 1;
}

// A pedal resting near the top of its range must be inverted, one resting near the bottom must
// not. With invert at 0, a gas axis 2 resting at 32767 turns it to 1 and notes "gas axis 2 rests
// at 32767: invert ON". Returns the number of flags changed; a size of 0 leaves the note
// untouched.
int whl_rest_fix(whl_row* lay, const int32_t ovr[k_whl_ovr], const wheel_raw* raw, char* note,
                 size_t size) {
  if (size > 0) note[0] = '\0';
  if (lay->rig_verified) return 0;
  int changes = 0;
  auto check = [&](int key, int axis, int32_t* invert, const char* what) {
    // An invert flag given in the settings file outranks what the pedal shows.
    if (ovr[key] != k_ovr_unset || !axis_ok(axis, raw)) return;
    int v = raw->axis[axis];
    // Between the two limits the reading proves nothing, so the flag stays.
    int want = v > k_rest_top ? 1 : v < -k_rest_top ? 0 : *invert;
    if (want == *invert) return;
    *invert = want;
    changes++;
    size_t used = size > 0 ? std::strlen(note) : 0;
    // With no room left the text is dropped, but the change is already made and counted.
    if (used + 1 >= size) return;
    std::snprintf(note + used, size - used, "%s%s axis %d rests at %d: invert %s", used ? "; " : "",
                  what, axis, v, want ? "ON" : "OFF");
  };
  check(k_ovr_gas_invert, lay->gas_axis, &lay->gas_invert, "gas");
  check(k_ovr_brake_invert, lay->brake_axis, &lay->brake_invert, "brake");
  return changes;
}

void rest_check(const wheel_raw* raw) {
  char note[300];
  wheel_state& w = wheel_shared();
  if (whl_rest_fix(&w.lay, w.ovr, raw, note, sizeof note) == 0) return;
  say(0, "pedal rest check (layout %s is not rig-verified): %s", w.lay_desc, note);
}

// Fed one sample per call, it gives its verdict once; before and after that it returns
// k_watch_running. The time must not precede open_ms, because the unsigned difference would wrap.
int watch_step(const wheel_raw* raw, uint64_t now_ms, int has_haptic) {
  wheel_state& shared = wheel_shared();
  whl_watch& w = shared.watch;
  const whl_row& lay = shared.lay;
  if (!w.warm) return k_watch_running;
  uint64_t elapsed = now_ms - w.open_ms;
  if (raw->axes <= 0) {
    // Without axes there is nothing to judge as still, so such a device is never declared dead.
    w.all_still = 0;
  } else {
    // Every axis is compared with the first value of axis 0, not with its own past. Axes steady at
    // 0, 0 and -32768 therefore count as alive; only one identical value on all of them throughout
    // counts as still.
    if (w.reads == 0) w.reference = raw->axis[0];
    for (int a = 0; a < raw->axes; a++) {
      if (raw->axis[a] != w.reference) w.all_still = 0;
    }
  }
  for (int b = 0; b < k_raw_buttons; b++) {
    if (raw->button[b]) w.button_seen = 1;
  }
  w.reads++;
  const int pedal_axis[2] = {lay.gas_axis, lay.brake_axis};
  for (int p = 0; p < 2; p++) {
    if (!axis_ok(pedal_axis[p], raw)) continue;
    int v = raw->axis[pedal_axis[p]];
    if (v < w.mid_lo[p]) w.mid_lo[p] = v;
    if (v > w.mid_hi[p]) w.mid_hi[p] = v;
  }
  if (!w.rest_done && elapsed >= k_watch_rest_ms) {
    // Marked before the check, so it runs on a single sample even if it changes nothing.
    w.rest_done = 1;
    rest_check(raw);
  }
  if (elapsed < k_watch_ms || w.reads < k_watch_reads) return k_watch_running;
  w.warm = 0;
  // A button press also skips the mid-range test, as do a wheel that stayed still and a
  // rig-verified layout.
  if (!w.all_still && !w.button_seen && !lay.rig_verified) {
    const int ovr_axis[2] = {k_ovr_gas_axis, k_ovr_brake_axis};
    const char* what[2] = {"gas", "brake"};
    for (int p = 0; p < 2; p++) {
      if (shared.ovr[ovr_axis[p]] != k_ovr_unset || !axis_ok(pedal_axis[p], raw)) continue;
      // The pedal must have stayed inside the band for the whole watch: one that moved between 0
      // and 200 is flagged, one that once reached -32768 is not.
      if (w.mid_lo[p] < -k_mid_band || w.mid_hi[p] > k_mid_band) continue;
      w.mid[p] = 1;
      say(0,
          "wheel: %s axis %d rests mid-range (%d): looks like the wrong axis -- run WHEEL SETUP > "
          "QUICK SETUP",
          what[p], pedal_axis[p], int(raw->axis[pedal_axis[p]]));
    }
  }
  // A silent wheel is kept when it has haptics.
  if (w.all_still && !w.button_seen) return has_haptic ? k_watch_kept_ffb : k_watch_dead;
  return k_watch_ok;
}

// For pedals flagged by watch_step, replaces a mid-range reading with the released end so it does
// not act as a half-pressed pedal. Without invert, 0 becomes -32768 while 20000 passes unchanged;
// with invert, 0 becomes 32767. The flags last until watch_start clears them.
void mid_correct(wheel_raw* raw) {
  const wheel_state& w = wheel_shared();
  const int pedal_axis[2] = {w.lay.gas_axis, w.lay.brake_axis};
  const int invert[2] = {w.lay.gas_invert, w.lay.brake_invert};
  for (int p = 0; p < 2; p++) {
    if (!w.watch.mid[p] || !axis_ok(pedal_axis[p], raw)) continue;
    int16_t& v = raw->axis[pedal_axis[p]];
    if (v >= -k_mid_band && v <= k_mid_band) v = invert[p] ? 32767 : -32768;
  }
}
