// The rigid bodies of the player car and the loose props: the body record
// in guest RAM, its push list, the once-a-field step that turns the pushes
// into a velocity and spin change and moves the body, the velocity of a body
// point, the turn of the current matrix about an axis, saving a body's
// motion on the guest stack, and drawing an object in a body's frame.
//
// All record values are big-endian in guest RAM; vectors are three floats
// x, y, z. World axes are the course's (y up), body axes those of the body's
// rotation. Native vectors are three doubles, each holding a single-precision
// value; every product and sum is rounded to single precision in the order
// the routines below give.
//
// Routine rows (CARS_BODY_ROUTINES in car_routines.h) and their native
// routines where the names differ:
//   body_gather_pushes       gather_pushes
//   body_step                body_step
//   car_body_step            car_body_step
//   body_point_velocity      body_point_velocity
//   body_draw_object_at      body_draw_object_at
//   body_draw_object_at_saved body_draw_object_at_saved
//   body_clear_velocity      body_clear_velocity
//   body_clear_spin          body_clear_spin
//   mtx_rotate_axis_rad      mtx_rotate_axis_rad
//   body_nothing             body_nothing
//   body_state_push          body_state_push
//   body_state_pop           body_state_pop
#pragma once
#include <cstdint>

#include "game/cars/body_map.h"
#include "game/cars/car_routines.h"

// ---- the body record (common part, every body) -------------------------------------------

// u32 flags as the guest sees the word.
constexpr uint32_t k_body_flags = 0;
constexpr uint32_t k_body_awake = 0x00000001;      // the body is stepped
constexpr uint32_t k_body_constants = 0x00000002;  // add +112 and +124 every step
// f32 inverse mass: scales the summed pushes into a velocity change.
constexpr uint32_t k_body_inv_mass = 4;
// f32 x 3 angular response per body axis.
constexpr uint32_t k_body_ang_response = 8;
// f32 x 12: the body's matrix in the current matrix's layout: X axis, Y
// axis, Z axis (the rotation, 9 floats), then the position (world axes).
constexpr uint32_t k_body_matrix = 20;
constexpr uint32_t k_body_axis_x = 20;
constexpr uint32_t k_body_axis_y = 32;
constexpr uint32_t k_body_axis_z = 44;
constexpr uint32_t k_body_position = 56;
// f32 x 3 spin, body axes, radians per step.
constexpr uint32_t k_body_spin = 68;
// f32 x 3 velocity, world axes, distance per step.
constexpr uint32_t k_body_velocity = 80;
// f32 x 3 gravity increment added every step, world axes.
constexpr uint32_t k_body_gravity = 92;
// f32 restitution and friction of contacts (their absolute values count).
constexpr uint32_t k_body_restitution = 104;
constexpr uint32_t k_body_friction = 108;
// f32 x 3 constant velocity increment (world axes) and spin increment (body
// axes), added while k_body_constants is set.
constexpr uint32_t k_body_const_velocity = 112;
constexpr uint32_t k_body_const_spin = 124;
// The size of the common part.
constexpr uint32_t k_body_common_bytes = 136;

// The motion that body_state_push saves: matrix, spin and velocity.
constexpr uint32_t k_body_motion = k_body_matrix;
constexpr uint32_t k_body_motion_words = 18;
constexpr uint32_t k_body_motion_bytes = 4 * k_body_motion_words;
// The guest stack block of body_state_push: the motion, then 8 bytes that
// are not written.
constexpr uint32_t k_body_state_block = 80;

static_assert(k_body_axis_x == k_body_matrix && k_body_axis_y == k_body_matrix + 12 &&
              k_body_axis_z == k_body_matrix + 24 && k_body_position == k_body_matrix + 36);
static_assert(k_body_spin == k_body_matrix + 48 && k_body_velocity == k_body_spin + 12);
static_assert(k_body_motion + k_body_motion_bytes == k_body_velocity + 12);
static_assert(k_body_motion_bytes + 8 == k_body_state_block);
static_assert(k_body_const_spin + 12 == k_body_common_bytes);

// ---- the car-only fields (the player car's body) -----------------------------------------

// f32 x 3 centre-of-gravity offset.
constexpr uint32_t k_body_cog_offset = 216;
// Four wheel records of 264 bytes (front 0, 1; rear 2, 3).
constexpr uint32_t k_body_wheels = 228;
constexpr uint32_t k_body_wheel_bytes = 264;
// s16 copies of the front and rear slip angles.
constexpr uint32_t k_body_front_slip = 1284;
constexpr uint32_t k_body_rear_slip = 1286;
// f32 preset front and rear axle forces. Nothing in the car code writes
// them; they hold what the body's RAM held (zero after the RAM clear).
constexpr uint32_t k_body_front_axle_preset = 1288;
constexpr uint32_t k_body_rear_axle_preset = 1292;
// f32 solved front and rear side forces.
constexpr uint32_t k_body_front_side_force = 1296;
constexpr uint32_t k_body_rear_side_force = 1300;
// f32 x 3 velocity rate and spin rate.
constexpr uint32_t k_body_velocity_rate = 1304;
constexpr uint32_t k_body_spin_rate = 1316;
// u32 car body flags; its low byte (+1343) holds the turn-scale bit.
constexpr uint32_t k_body_car_flags = 1340;
constexpr uint32_t k_body_car_flag_byte = 1343;
constexpr uint8_t k_body_turn_scaled = 0x04;
// f32 x 3 the ground axis (road normal, world axes).
constexpr uint32_t k_body_ground_axis = 1344;
// The sway word.
constexpr uint32_t k_body_sway = 1800;

static_assert(k_body_wheels + 4 * k_body_wheel_bytes <= k_body_front_slip);
static_assert(k_body_rear_axle_preset == k_body_front_axle_preset + 4);
static_assert(k_body_car_flag_byte == k_body_car_flags + 3);
static_assert(k_body_spin_rate == k_body_velocity_rate + 12);

// ---- the push list ---------------------------------------------------------------------

// u8 number of entries, then entries of 32 bytes from +4.
constexpr uint32_t k_push_count = 0;
constexpr uint32_t k_push_entries = 4;
constexpr uint32_t k_push_entry_bytes = 32;
// Inside an entry: u32 kind bits, 4 bytes not used, the push vector (body
// axes), the point where it acts (body axes, from the body's origin).
constexpr uint32_t k_push_kind = 0;
constexpr uint32_t k_push_vector = 8;
constexpr uint32_t k_push_point = 20;
constexpr uint32_t k_push_moves = 0x00000001;  // the push changes the velocity
constexpr uint32_t k_push_turns = 0x00000002;  // the push turns the body about its point

// The room of the lists: 33 entries in the player car's, 6 in a prop's.
constexpr uint32_t k_player_push_capacity = 33;
constexpr uint32_t k_prop_push_capacity = 6;
// A prop record holds its body at +4 and its push list at +292.
constexpr uint32_t k_prop_body = 4;
constexpr uint32_t k_prop_push_list = 292;

static_assert(k_push_point + 12 == k_push_entry_bytes);
static_assert(k_player_push_entries == k_player_push_list + k_push_entries);
static_assert(k_player_push_entries + k_player_push_capacity * k_push_entry_bytes ==
              k_player_push_list_end);
static_assert(k_prop_body + k_body_common_bytes <= k_prop_push_list);

// ---- the push list's users -------------------------------------------------------------

// The number of entries a list has room for: 33 for the player car's list,
// 6 for any other (a prop's).
[[nodiscard]] uint32_t push_list_capacity(uint32_t list);
// Appends an entry (kind bits, push vector, point; body axes) and counts it.
// A list already full keeps its entries and its count: the entry is
// dropped (it would overwrite the words behind the list), which is logged
// once. Returns 1 when the entry was added, else 0.
int push_list_add(uint32_t list, uint32_t kind, const double push[3], const double point[3]);
// Forgets the once-logged drop (for tests).
void push_list_reset();

// ---- the routines ----------------------------------------------------------------------

// Sums a body's pushes: dv = velocity change (world axes, gravity
// included), dw = spin change (body axes). When the list is not empty the
// current matrix's rotation holds the body's afterwards.
void gather_pushes(uint32_t list, uint32_t body, double dv[3], double dw[3]);
// Steps a body by one field: car_flag 1 moves the position by time_factor
// times the new velocity (the velocity, spin and turn are not scaled) and
// lets the turn-scale bit of +1343 scale the turn. An asleep body is left
// as it is. The current matrix is kept (rounded to single precision).
void body_step_any(uint32_t list, uint32_t body, int car_flag, double time_factor);
// A prop's step: body_step_any (list, body, 0, 0).
void body_step(uint32_t list, uint32_t body);
// The player car's step with the car record's time factor (+460).
void car_body_step(uint32_t list, uint32_t body, uint32_t car);

// The velocity of a body point r (body axes): world axes, and body axes.
// Both keep the current matrix.
void body_point_velocity(uint32_t body, const double r[3], double out[3]);
void body_point_velocity_own(double out[3], uint32_t body, const double r[3]);

// Turns the current matrix about the axis (x, y, z), taken as a unit
// vector, by angle radians, in the matrix's own axes; the translation is
// rounded to single precision.
void mtx_rotate_axis_rad(double x, double y, double z, double angle);

// Copies the body's motion (+20..+91) to sp - 80 and returns sp - 80; pop
// copies it back from sp and returns sp + 80.
uint32_t body_state_push(uint32_t body, uint32_t sp);
uint32_t body_state_pop(uint32_t body, uint32_t sp);

// Zero the velocity (+80..+91) and the spin (+68..+79).
// Three big-endian floats at a guest address to doubles, and back rounded
// to single precision.
void vec_load(uint32_t address, double v[3]);
void vec_store(uint32_t address, const double v[3]);
void body_clear_velocity(uint32_t body);
void body_clear_spin(uint32_t body);

// Adds an object node for id with the body's matrix moved along its own
// axes by (x, y, z); returns the node id. The current matrix holds the
// moved matrix afterwards.
uint32_t body_draw_object_at(uint32_t body, uint32_t id, double x, double y, double z);
uint32_t body_draw_object_at_saved(uint32_t body, uint32_t id, double x, double y, double z);

// Does nothing to any body (its guest entry rounds f12-f19 to single).
void body_nothing();
