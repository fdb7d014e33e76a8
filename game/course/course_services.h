// Services of the game's course objects and effects that the rest of the
// program calls: the task routines that draw the cars, the scenery, the
// course objects and the car effects (reached through the indirect-call
// resolver), and what the car simulation and the camera need of this
// subsystem: the player car's frame matrices and wheels, the sight tests,
// the scene flash, the car motions and the crash throw.
//
// The course object framework and the sight tests are course_objects.h's;
// the object kinds' and drawing routines are rows of course_routines.h,
// each made in the module of its kinds; the car services are in
// course_least.cpp, the car motions in car_motions.cpp.
#pragma once
#include <cstdint>

#include "game/course/car_motions.h"
#include "game/course/course_objects.h"
#include "game/course/course_routines.h"

// ---- the player car's frames ---------------------------------------------------------

// Rebuilds the player car's matrix slots from its record (body tilt, seat
// offset, rotation, frame with the chassis roll, the frame with the tilt,
// the frame at its position, the shadow frame) and the raised height word;
// the current matrix is as it was on return.
void player_car_matrices();
// Copies the four wheel centres of the player's car model (12 bytes each,
// from the model's wheel rows) into the player car record at +600.
void player_car_set_wheels();

// ---- the scene flash -----------------------------------------------------------------

// Ends any scene flash: word +228 of scene tasks 0 and 1 becomes 0
// (sparks.cpp, beside the flash's other routines).
void scene_flash_off();

// ---- the turn of the figure and prop drawing -----------------------------------------

// What mtx_rotate_neg leaves for an adapter to rebuild: the turn's sine
// and cosine and the result class (FPSCR) it left.
struct mtx_rotate_left {
  double sine;
  double cosine;
  uint32_t fprf;
};

// Turns the current matrix the opposite way about its axis row (0 x, 1 y,
// 2 z) by a 16-bit angle, charging the guest's 30 to 33 instructions; with
// a record, notes what the turn leaves. Another row turns nothing and
// charges nothing.
void mtx_rotate_neg(mtx_rotate_left* left, uint32_t row, uint32_t angle);
// The charge for an angle: 30 + bit 15 + (bit 15 xor bit 14) + 2 x bit 14.
[[nodiscard]] constexpr uint32_t mtx_rotate_neg_charge(uint32_t angle) {
  uint32_t b15 = (angle >> 15) & 1;
  uint32_t b14 = (angle >> 14) & 1;
  return 30 + b15 + (b15 ^ b14) + 2 * b14;
}
