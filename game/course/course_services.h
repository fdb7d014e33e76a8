// Services of the game's course objects and effects that the rest of the
// program calls: the task routines that draw the cars, the scenery, the
// course objects and the car effects (reached through the indirect-call
// resolver), and what the car simulation and the camera need of this
// subsystem: the player car's frame matrices and wheels, the sight tests,
// the scene flash, the car motions and the crash throw.
//
// The course object framework and the sight tests are course_objects.h's;
// the object kinds' and drawing routines are rows of course_routines.h
// still in their least forms (course_services.cpp); the car services are
// in course_least.cpp. car_motion_check and car_motion_update only note their
// calls so far.
#pragma once
#include <cstdint>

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

// ---- car motions and the crash throw -------------------------------------------------

// The crash throw's results.
constexpr uint32_t k_throw_none = 0;     // the player car was below the lowest band
constexpr uint32_t k_throw_blocked = 1;  // a voice but no motion: motions are held
constexpr uint32_t k_throw_started = 2;  // a voice and the throw motion

// Reacts to a crash by the player car's speed (not the argument's): from
// 280 on a voice and its band's cue offset (player car +469); unless car
// motions are held (the crash hold countdown), the argument's crash
// strength (+335) is raised to at least 63 and the player car starts the
// band's throw motion and plays its first frame.
uint32_t car_crash_throw_player(uint32_t car);

// Starts a motion from a motion table on a car: the motion counts (+142,
// +238, +334) and the frame pointer (+504).
void car_motion_start(uint32_t car, uint32_t table);
// Plays the car's next motion frame (two in every fourth step); with no
// frames left it clears the motion's height and angles.
void car_motion_play(uint32_t car);

// The car's motion cues and their play each field: so far they only note
// their calls.
void car_motion_check(uint32_t car);
void car_motion_update(uint32_t car);

// What car_motion_check and car_motion_update have been asked so far; a
// test reads it and resets it.
struct car_motion_calls {
  uint32_t checks;        // car_motion_check calls
  uint32_t updates;       // car_motion_update calls
  uint32_t checked_car;   // the last car checked (0 before the first)
  uint32_t updated_car;   // the last car updated
};
[[nodiscard]] const car_motion_calls& car_motion_record();
void car_motion_record_reset();

// The same two as charged guest calls (their guest addresses' call
// bracket), as the car states make them.
void car_motion_check_call(uint32_t car);
void car_motion_update_call(uint32_t car);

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
