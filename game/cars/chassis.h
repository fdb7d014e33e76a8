// The player car's chassis: setting up its rigid body from the car's model
// row (car_spec, car_map.h) before the body runs. The reset puts the body
// on the ground under the player car with the car's orientation and takes
// every mass, box, centre-of-gravity and wheel value from the row; the
// ride-height routine redoes only the wheels' ride values.
//
// Arithmetic is single precision: each sum, difference, product and
// quotient is rounded to a float as it is formed (guest_single), in the order
// given below. Constants are read from guest memory at run time. H is the
// program image's one half (k_image_half), O its one (k_image_one), Z its
// zero (k_image_zero).
//
// Routine rows (CARS_CHASSIS_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   chassis_reset            chassis_reset
//   chassis_load_spec        chassis_load_spec
//   chassis_set_cg           chassis_set_cg
//   chassis_place_wheels     chassis_place_wheels
//   chassis_set_ride_height  chassis_set_ride_height
//   chassis_clear_708        chassis_clear_708 (the player body's sway word)
//   car_update_stub          car_update_stub
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"

// ---- the body's fields the chassis writes (offsets from the body) -------------------------

// u32 x 6, the collision box words from the row's k_spec_box_extents: the
// first with bit 0x80000000 set, the same word with it clear, then the
// row's other four words.
constexpr uint32_t k_body_box_extents = 1616;
constexpr uint32_t k_body_box_extent_words = 6;
constexpr uint32_t k_body_box_extent_sign = 0x80000000;
// u32: the knock word (nonzero: a knock is pending); the reset clears it.
constexpr uint32_t k_body_knock = 1468;
// f32 x 3 that the reset writes (Z, O, Z). They lie inside the player
// car's push list (k_player_push_list from the body's +2208), over its
// third and fourth entries: the list is rebuilt every field from its count
// byte, which the reset clears too, so these words are only seen until the
// first push.
constexpr uint32_t k_body_reset_words = 2300;

static_assert(k_body_box_extents + 4 * k_body_box_extent_words == k_body_box);
static_assert(k_player_body + k_body_reset_words > k_player_push_list &&
              k_player_body + k_body_reset_words + 12 <= k_player_push_list_end);

// ---- the wheel record's fields the chassis writes (body_wheel(body, i)) -------------------

// f32: the wheel point's height less the ride length above the centre of
// gravity (wheel +8 - (ride - gy)).
constexpr uint32_t k_wheel_ride_base = 24;
// f32: the row's per-wheel value (front k_spec_front_wheel_value, rear
// k_spec_rear_wheel_value).
constexpr uint32_t k_wheel_spec_value = 184;

// ---- the routines --------------------------------------------------------------------------

// The axle centre of the chosen car's model: with wa, wb, wc, wd the floats
// at +8, +24, +40, +56 of the model's wheel row (car_map.h,
// k_model_wheel_rows), ((wd + wc) + (wa + wb)) x (H x H).
[[nodiscard]] double car_model_axle_centre();

// The centre-of-gravity offset (+216, +220, +224) from the row at spec:
// x = H - H, y = centre - (L x H - L / ((H + H) + b)) with L the
// wheelbase and b the load ratio, z = the row's ride-height word.
void chassis_set_cg(uint32_t body, uint32_t spec);
// The four wheel points (+4, +8, +12 of each wheel) from the row at spec
// and the body's centre-of-gravity offset.
void chassis_place_wheels(uint32_t body, uint32_t spec);
// The wheels' ride values +24, +52 and +56 from the car's row (+656) and
// the body's centre-of-gravity height; nothing else moves.
void chassis_set_ride_height(uint32_t body, uint32_t car);
// Inverse masses, centre of gravity, wheel points, the wheels' row values
// and the box words from the car's row.
void chassis_load_spec(uint32_t body, uint32_t car);
// The whole reset at a race start or restart: the body's constants and
// motion, the body on the ground under the player car (word k_player_car)
// with the player car's orientation, then chassis_load_spec. The probe and
// the orientation are always the player car's; `car` only picks the row.
// The current matrix (f20-f31) is borrowed and put back rounded.
void chassis_reset(uint32_t body, uint32_t car);
// Clears the player body's sway word (k_player_body + k_body_sway).
void chassis_clear_708();
// An empty routine.
void car_update_stub();
