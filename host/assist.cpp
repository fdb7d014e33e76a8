// Steering assistance on the name-entry and selection screens. The stick or
// the steering keys move a remembered position in the game's steering units
// (or in choices), and the steering byte is computed from that position, so
// the letter or choice under it stays put when the control is released.
//
// Keeps the live sampling's state of the two screens; a caller that drives
// the screens from elsewhere brings a state record of its own. The
// announcements come from the port each field, the stick and the keyboard
// target from the caller.
#include "host/assist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/startup/port.h"

namespace {

constexpr int k_centre_byte = 128;
constexpr float k_stick_full = 32767.0f;

// The letter wheel: 29 positions 8 units apart from -124 to 100.
constexpr float k_letter_first = -124.0f;
constexpr float k_letter_last = 100.0f;
constexpr int k_letter_step = 8;
constexpr int k_letter_slots = 28;  // the last position's index

// After the letters the game offers two choices, left and right of -16.
constexpr int k_letters_full = 3;
constexpr float k_after_split = -16.0f;
constexpr float k_after_right = 64.0f;
constexpr float k_after_left = -64.0f;
constexpr float k_steer_limit = 127.0f;

constexpr int k_zones = k_select_table_bytes;
constexpr int k_entries_max = k_assist_entries;
// A full deflection moves the selection rate / 24 choices a field.
constexpr float k_select_slowdown = 24.0f;

constexpr int32_t k_rate_min = 1, k_rate_max = 32;
constexpr int32_t k_deadzone_max = 16000;

using name_state = assist_name;
using select_state = assist_select;

assist_state g_live;

// The deflection that drives both screens, -1..1: the stick outside its dead
// zone, else the keyboard's steering target. No curve is applied, so the
// pace over the letters and choices is even.
float deflection(const assist_in& in) {
  float x = float(in.stick_x) / k_stick_full;
  float d = float(std::clamp(in.deadzone, 0, k_deadzone_max)) / k_stick_full;
  float v;
  if (d <= 0.0f) {
    v = std::clamp(x, -1.0f, 1.0f);
  } else if (std::fabs(x) <= d) {
    v = 0.0f;
  } else {
    v = std::min((std::fabs(x) - d) / (1.0f - d), 1.0f);
    if (x < 0.0f) v = -v;
  }
  if (v == 0.0f && in.kb_target != k_centre_byte) {
    v = std::clamp((float(in.kb_target) - k_centre_byte) / 127.0f, -1.0f, 1.0f);
  }
  return v;
}

// The steering byte for a position already rounded to whole units.
int conv_rounded(float p) { return conv(int(std::floor(p + 0.5f))); }

// Returns the byte the name entry wants, or -1 when it does not apply.
int name_step(name_state& nm, const assist_in& in, float rate, float v) {
  if (!in.name_on) {
    nm.active = 0;
    return -1;
  }
  if (!nm.active) {
    nm.active = 1;
    nm.letters = in.letters;
    nm.position = in.letters < k_letters_full ? k_letter_first : k_after_right;
  } else if (in.letters != nm.letters) {
    nm.letters = in.letters;
    nm.position = in.letters >= k_letters_full ? k_after_right : snap(nm.position);
  }

  if (in.letters < k_letters_full) {  // a letter is being chosen
    if (v == 0.0f) {
      nm.position = snap(nm.position);
      return conv_rounded(nm.position);
    }
    float p = nm.position + rate * v;
    if (p < k_letter_first) {
      nm.position = k_letter_first;
    } else if (p > k_letter_last) {
      nm.position = k_letter_last;
    } else {
      nm.position = p;
    }
    return conv_rounded(nm.position);
  }

  // The choice after the letters: at rest the position falls to one side.
  if (v == 0.0f) {
    nm.position = nm.position >= k_after_split ? k_after_right : k_after_left;
    return conv_rounded(nm.position);
  }
  nm.position = std::clamp(nm.position + rate * v, -k_steer_limit, k_steer_limit);
  return conv_rounded(nm.position);
}

// One steering value per choice, from the zones each choice covers; stops at
// the first choice that no zone holds.
void build_entries(select_state& sl, const assist_in& in) {
  sl.count = 0;
  if (in.last < 0) return;
  int n = std::min(in.last, int32_t(k_entries_max - 1));
  for (int k = 0; k <= n; k++) {
    int lo = -1, hi = -1;
    for (int z = 0; z < k_zones; z++) {
      if (in.zones[z] != k) continue;
      if (lo < 0) lo = z;
      hi = z;
    }
    if (lo < 0) break;
    int end = hi == k_zones - 1 ? 127 : 16 * (hi + 1) - 128;
    int entry = (16 * lo - 127 + end) / 2;
    // 0 would give the centre byte, which stands for no movement yet.
    sl.entries[k] = entry == 0 ? 1 : entry;
    sl.count = k + 1;
  }
}

// Returns the byte the selection wants, or -1 when it does not apply.
int select_step(select_state& sl, const assist_in& in, float rate, float v) {
  if (!in.select_on) {
    sl.active = 0;
    return -1;
  }
  if (!sl.active || in.step != sl.step) {
    sl.active = 1;
    sl.step = in.step;
    sl.moved = 0;
    build_entries(sl, in);
    sl.position = in.shown < 0 ? 0.0f : float(in.shown);
  }
  if (sl.count == 0) return -1;
  float top = float(sl.count - 1);
  sl.position = std::min(sl.position, top);

  if (!sl.moved && v == 0.0f) return k_centre_byte;
  if (v != 0.0f) {
    sl.moved = 1;
    sl.position = std::clamp(sl.position + rate * v / k_select_slowdown, 0.0f, top);
    int choice = std::clamp(int(std::floor(sl.position + 0.5f)), 0, sl.count - 1);
    return conv(sl.entries[choice]);
  }
  sl.position = std::floor(sl.position + 0.5f);
  int choice = std::clamp(int(sl.position), 0, sl.count - 1);
  return conv(sl.entries[choice]);
}

}  // namespace

int conv(int s) {
  if (s == 0) return k_centre_byte;
  int64_t c = std::llabs(int64_t(s)) * 150;
  c = c > 19125 ? 75 : (c + 254) / 255;
  return s > 0 ? 133 + int(c) : 123 - int(c);
}

float snap(float p) {
  float slot = std::floor((p - k_letter_first) * 0.125f + 0.5f);
  // Clamped as a float first, so that a far-off position converts safely.
  slot = std::clamp(slot, 0.0f, float(k_letter_slots));
  return float(int(slot) * k_letter_step) + k_letter_first;
}

void assist_read_port(assist_in* in) {
  in->name_on = kaltorrecomp_name_entry_get(&in->letters, &in->cursor);
  if (!in->name_on) in->letters = in->cursor = 0;
  in->select_on = kaltorrecomp_select_get(&in->step, &in->last, &in->shown, in->zones);
  if (!in->select_on) {
    in->step = in->last = in->shown = 0;
    std::memset(in->zones, 0, sizeof in->zones);
  }
  int32_t knob[2];
  kaltorrecomp_name_stick_get(knob);
  in->rate = knob[0];
  in->deadzone = knob[1];
}

int assist_steer_on(assist_state* st, const assist_in* in, int steer) {
  float v = deflection(*in);
  float rate = float(std::clamp(in->rate, k_rate_min, k_rate_max));
  int name_byte = name_step(st->nm, *in, rate, v);
  int select_byte = select_step(st->sl, *in, rate, v);
  if (select_byte >= 0) return select_byte;
  if (name_byte >= 0) return name_byte;
  return steer;
}

int assist_steer(const assist_in* in, int steer) { return assist_steer_on(&g_live, in, steer); }

void assist_reset() { g_live = {}; }
