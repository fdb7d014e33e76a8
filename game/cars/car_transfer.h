// The player car's two records kept in step: the car record (what the race,
// the drawing and the link read) and its rigid body (what the physics
// integrates). body_from_car starts a field by copying the car's place,
// rotation and velocity into the body; car_from_body ends it by copying the
// integrated body back (rotation, position on the ground, velocity, pace,
// speed, travel direction, drawn suspension, wheel points and surfaces) and
// building the view frames the race camera uses. Beside them: the racing
// note on the body, the forced stop at time-up, the angles of a rotation
// and the body's sway (the side tyre forces' turning effect, kept as a
// filtered 16-bit word).
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants are
// read from guest memory at run time (car_map.h). The routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_TRANSFER_ROUTINES in car_routines.h); the native
// routines carry the rows' names. The vector helpers vec_load and
// vec_store are rigid_body.h's.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/suspension.h"

// ---- the body fields used here (offsets from the body) ------------------------------------

// f32 x 3: the sway torque (body axes), then the s16 sway word.
constexpr uint32_t k_body_sway_torque = 1788;
static_assert(k_body_sway_torque + 12 == k_body_sway);
// The wheel record's fields read here are ground_under.h's, suspension.h's
// and road.h's k_wheel_ names; the point's z lies at +12.
constexpr uint32_t k_wheel_point_z = k_wheel_point + 8;

// The sway word's bounds.
constexpr int32_t k_sway_limit = 512;
// |spin amount| above which the view follows the previous view frame.
constexpr int32_t k_view_spin_follow = 14335;

// ---- module state --------------------------------------------------------------------------

// The squared length of the view direction of the last car_view_frames
// (the adapter of car_from_body rebuilds its leftovers from it).
[[nodiscard]] double view_dir_len2_get();
// Module state reset for tests.
void car_transfer_reset();

// ---- the routines --------------------------------------------------------------------------

// The car's place, rotation and velocity into the body; the current matrix
// is kept.
void body_from_car(uint32_t car, uint32_t body);
// The body's awake bit from the game state (awake while it is above 19).
void body_note_racing(uint32_t body);
// Brake 255 and accelerator 0 once the race clock shows 56 fields or fewer
// (or flag 0x100 says stop); the stopping counter rises while the speed is
// 64 or more, up to 255.
void car_stop_at_time_up(uint32_t car);
// The integrated body back into the car record and the view frames; returns
// the speed word (+24). The current matrix is kept.
int32_t car_from_body(uint32_t car, uint32_t body);
// The road-aligned frame (slot 15) and the car's view frame (slot 3), the
// smoothed up vector, the view yaw offset and the view angles +132..+137.
// The current matrix is kept.
void car_view_frames(uint32_t car, uint32_t body);
// The sway torque (+1788) and the filtered sway word (+1800).
void body_tyre_sway(uint32_t car, uint32_t body);

// The yaw, pitch and roll of the current rotation: yaw from the Z row
// (fallback the given angle), roll from the Y components of X and Y, pitch
// from Z's y against the scaled up component. Each a signed 16-bit angle.
void mtx_to_angles(uint32_t fallback, int32_t* yaw, int32_t* pitch, int32_t* roll);

// The steps the view frames of a car with a body and of one without share,
// on the current matrix.
// The road-aligned frame from the ground normal n and the car's forward
// row f, its translation 0, stored in the road frame slot (slot 15); its
// forward axis into road_z.
void view_road_frame(const double n[3], const double f[3], double road_z[3]);
// The reference direction of a spinning car's view: the previous view
// frame's forward axis in a hard spin, the road's forward axis road_z in a
// gentle one.
void view_spin_reference(uint32_t car, const double road_z[3], double a[3]);
// The up vector n smoothed with the last one (k_view_up) by the weight,
// stored there and into q.
void view_up_smoothed(const double n[3], double weight, double q[3]);
// The view frame about the up vector q: the reference a across q,
// lengthened along f across q up to the look-ahead length, its translation
// 0. Answers the direction's squared length before it was made unit.
double view_direction_frame(const double a[3], const double q[3], const double f[3],
                            double look_ahead);
// The view yaw offset eased for the forward row f (k_view_yaw_offset) and
// the frame turned by it.
void view_yaw_turn(const double f[3]);
// A spinning car's view (spins fields of spin left) turned a share of the
// way to the spin target, then by the steering.
void view_spin_and_steer(uint32_t car, uint32_t spins);
// The current rotation's angles into the car's view angles (+132..+137).
void view_angles_store(uint32_t car);

// The view yaw offset eased toward 0: by 1/32 when the car's forward
// direction cannot be measured or points far from the view, up to all the
// way when it lies within 0x3000 of straight ahead.
int32_t view_yaw_offset_eased(int32_t o, double fx, double fz);
