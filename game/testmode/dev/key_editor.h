// The key editor, the overlay's pages 3 and 4: the world runs its page with
// the slot whose lighting keys it edits while the overlay is open on them.
// A cursor walks thirteen rows: the file item (load, save, delete or back
// up the keys, the selected key moved with the steering), the twelve
// lighting values edited with the steering, three of them the sun's turns
// about x, y and z; the sun is drawn as an arrow from the player car.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// A parameter row: the slot offset of its value, whether its step is the
// square of the step constant, whether it is clamped, a byte not read, and
// the guest addresses of its limits. Row 0 is the file item; rows 4-6 turn
// the sun by half the steering about x, y and z (their offsets the turns').
struct keyedit_param {
  uint8_t offset;
  uint8_t squared;
  uint8_t clamped;
  uint8_t unused;
  uint32_t least;
  uint32_t most;
};
constexpr uint32_t k_keyedit_rows = 13;
constexpr uint32_t k_keyedit_row_file = 0;
constexpr uint32_t k_keyedit_row_turns = 4;  // rows 4, 5 and 6
extern const keyedit_param KEYEDIT_PARAMS[k_keyedit_rows];

// What keyedit_draw_sun did.
enum keyedit_sun_outcome : uint32_t {
  k_keyedit_closed = 0,
  k_keyedit_not_keys = 1,
  k_keyedit_sun_short = 3,
  k_keyedit_sun_drawn = 4,
};

// ---- routines (rows TESTMODE_KEY_EDITOR_ROUTINES) --------------------------------------------

void keyedit_page(uint32_t slot);
void keyedit_draw(uint32_t slot);
void keyedit_file_item(uint32_t slot);
void keyedit_turn_sun(uint32_t slot);
uint32_t keyedit_draw_sun();
