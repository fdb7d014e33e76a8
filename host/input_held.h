// When a key of SDL's keyboard array and a source of the pad snapshot count
// as held: one rule for the game's sampling and the menus alike, so that a
// key or pad button the menus capture is one the sampling then reads.
#pragma once
#include <cstdint>

#include "host/settings.h"

// The highest scancode a key map or a key capture takes.
constexpr int k_scancode_max = 511;
// A trigger mapped as a button is pressed from half its travel on.
constexpr int32_t k_pad_trigger_pressed = 16384;

// A scancode counts when it is a real key (1 to 511, within the array of
// count entries) held down; without an array no key is held.
inline bool key_down(const uint8_t* keys, int count, int32_t code) {
  return keys && code >= 1 && code <= k_scancode_max && code < count && keys[code];
}

// A pad source as a button: a button flag, or a trigger from half its
// travel; none and numbers outside the table never count.
inline bool pad_source_down(const pad_snap_record* snap, int source) {
  if (source == k_pad_lt) return snap->left_trigger >= k_pad_trigger_pressed;
  if (source == k_pad_rt) return snap->right_trigger >= k_pad_trigger_pressed;
  if (source < 0 || source >= k_pad_sources) return false;
  return snap->buttons[source] != 0;
}
