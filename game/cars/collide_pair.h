// The contact of one close pair of cars and its knock.
//
// Once a field the collision pass (collide_pass.h) hands over the close
// pairs of cars around the player. For a pair this module places each
// car's collision box (its four corners in the world, once a field),
// tests each box outline against the other car's corners, keeps one of
// the two contacts, pushes the cars apart in proportion to their collision
// weights and applies the knock: an exchange of speed when one car runs
// into the other's front or rear, knocked marks, the hard-knock bit and
// the hardest knock the local player's car took this field.
//
// The pass's record (the race-order task's record at T, big-endian) holds
// the window of cars, the pair flags and the two pair records; its layout
// is named here, since both modules use it.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below. Constants
// are read from guest memory at run time (car_map.h). Routines that borrow
// the current matrix (f20-f31) put it back rounded to single precision.
//
// Routine rows (CARS_COLLIDE_PAIR_ROUTINES in car_routines.h); the native
// routines carry the rows' names, except the row pair_overlap, which is
// collide_pair_overlap.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"

// ---- the collision window (the race-order task's record) ------------------------------------

constexpr uint32_t k_collide_pair_flags = 52;     // u8: the two bits below
constexpr uint8_t k_collide_flag_first = 0x80;    // pair record 1 holds a contact
constexpr uint8_t k_collide_flag_second = 0x40;   // pair record 2 holds a contact
constexpr uint32_t k_collide_cleared_half = 53;   // u16: cleared by the pair test
constexpr uint32_t k_collide_cleared_byte = 55;   // u8: cleared by the pair test
constexpr uint32_t k_collide_window_cars = 56;    // u32 x 16: cars in gathering order
constexpr uint32_t k_collide_window_slots = 16;
constexpr uint32_t k_collide_pair_order = 120;    // u32: the pair-order table's address - 2
constexpr uint32_t k_collide_window_count = 124;  // u32: n, cars in the window
constexpr uint32_t k_collide_minus_before = 128;  // u32: -b
constexpr uint32_t k_collide_before = 132;        // u32: b, the player's index in the window
constexpr uint32_t k_collide_pair_first = 144;    // pair record 1 {first car, second car}
constexpr uint32_t k_collide_pair_second = 176;   // pair record 2 {second car, first car}
constexpr uint32_t k_collide_window_end = 208;    // the bytes of the record that the pass uses

// ---- a pair record (32 bytes) ------------------------------------------------------------------

constexpr uint32_t k_pair_owner = 0;          // u32: the car whose box outline is tested
constexpr uint32_t k_pair_other = 4;          // u32: the other car
constexpr uint32_t k_pair_cleared_half = 12;  // u16: cleared by the side step; the push
                                              // takes its high byte as the other's wall side
constexpr uint32_t k_pair_cleared_byte = 14;  // u8: cleared by the side step
constexpr uint32_t k_pair_other_side = 15;    // u8: the other car's side code from the owner
constexpr uint32_t k_pair_push_x = 24;        // f32: push
constexpr uint32_t k_pair_push_z = 28;
constexpr uint32_t k_pair_record_bytes = 32;

static_assert(k_collide_cleared_half == k_collide_pair_flags + 1);
static_assert(k_collide_cleared_byte == k_collide_cleared_half + 2);
static_assert(k_collide_window_cars == k_collide_cleared_byte + 1);
static_assert(k_collide_window_cars + 4 * k_collide_window_slots == k_collide_pair_order);
static_assert(k_collide_pair_second == k_collide_pair_first + k_pair_record_bytes);
static_assert(k_collide_window_end == k_collide_pair_second + k_pair_record_bytes);
static_assert(k_pair_push_z + 4 == k_pair_record_bytes);

// ---- side codes and limits -------------------------------------------------------------------
//
// A side code says where one car lies seen from another's box: 0 and 2 to
// either side, 1 behind, 3 ahead. A box corner's side: corner 0 side 0,
// corner 2 side 1, corner 3 side 2, corner 1 side 3.
constexpr uint32_t k_collide_sides = 4;
constexpr uint8_t k_collide_side_none = 255;
constexpr uint32_t k_collide_box_corners = 4;
constexpr uint32_t k_collide_corner_bytes = 12;
// The side step's bounds on |angle to the other car - box heading|: up to
// the first it lies ahead (3), beyond the second behind (1).
constexpr uint32_t k_collide_ahead_angle = 0xDB4;
constexpr uint32_t k_collide_behind_angle = 0x724B;
// Travel directions agree when ((B - A) + this) & k_collide_dir_mask is 0.
constexpr uint32_t k_collide_dir_slack = 0x1000;
constexpr uint32_t k_collide_dir_mask = 0xE000;
// Collision weights: 0 light, 255 immovable.
constexpr uint8_t k_collide_weight_light = 0;
constexpr uint8_t k_collide_weight_fixed = 255;
// A speed difference above this marks a car knocked (it needs a place byte
// above k_collide_knock_place); one of at least k_collide_hard_speed sets
// the hard-knock bit; the knock countdown starts at k_collide_knock_fields.
constexpr int32_t k_collide_knock_speed = 60;
constexpr uint8_t k_collide_knock_place = 2;
constexpr int32_t k_collide_hard_speed = 31;
constexpr uint8_t k_collide_knock_fields = 24;
constexpr uint8_t k_collide_hard_knock_bit = 0x40;  // in k_race_cue_flags

// ---- module state ------------------------------------------------------------------------------

// Forgets the once-logged knock of a standing player-field car (for tests).
void collide_pair_reset();

// ---- the routines ------------------------------------------------------------------------------

// Pair record 1 = {a, b}, record 2 = {b, a}; both boxes placed (once a
// field); the pair flags = 0x80 for a corner of b inside a's outline, 0x40
// for the other way round; the cleared bytes at T+53..T+55 = 0. True when
// either holds.
bool collide_pair_test(uint32_t task, uint32_t a, uint32_t b);

// car_box_place unless the box was placed this field (flag box placed),
// then that flag is set.
void car_box_ensure(uint32_t car);
// The car's box corners (+268, 4 x f32 x 3) and box heading (+46) from its
// rotation, shell angles and model corner table. The current matrix is
// the car's box frame afterwards.
void car_box_place(uint32_t car);

// Whether the owner's box outline holds a corner of the other car; when
// it does, the side codes and the push of the record are written.
bool collide_pair_overlap(uint32_t record);

// The first edge (0-3) of the outline (x, z pairs in outline order) that
// has the point outside by more than bound, 4 when the point is inside.
// An edge from outline point i to j = i + 1 (mod 4) tests
// (x_i - x_j)(z - z_j) - (z_i - z_j)(x - x_j); edge (may be null) gets
// those four differences at the edge where the test stopped.
uint32_t outline_edge_outside(const double outline[8], double x, double z, double bound,
                              double edge[4]);
// outline_edge_outside over the car's box outline (corners 0, 1, 3, 2)
// with the bound K(k_image_zero).
uint32_t collide_outline_edge_outside(uint32_t car, double x, double z);

// The other car's side code from the owner (fallback: the angle when the
// two lie at one point); the owner's +503 = it; the record's +12..+14 = 0
// and +15 = the owner's side code from the other's box.
uint32_t collide_side(uint32_t record, uint32_t owner, uint32_t other, uint32_t fallback);

// With both pair flags set, keeps the one whose push fits the cars'
// relative velocity better (record 2 on a tie).
void collide_pick_contact(uint32_t task);
// Moves the kept record's cars apart along its push, in shares of 2 x
// share by their collision weights; the wall sides and the other car's
// side code.
void collide_push_apart(uint32_t task, double share);
// The knock of the kept record's cars; local_slot is the local player's
// grid slot.
void collide_knock(uint32_t task, uint32_t local_slot);

// A car's speed for the knock: a player-field car's |velocity| with its
// unit direction in direction (0 and no direction when it stands still),
// another car's pace; at least 0.
double knock_speed(uint32_t car, bool player_field, double direction[3]);
// Stores the knock's speed: nothing for the local car unless it is a
// player-field car; else +52 = speed and, for a player-field car, the
// velocity = direction x speed.
void knock_set_speed(uint32_t car, bool local, bool player_field, double speed,
                     const double direction[3]);
// max(pace, 0), negated when flags has k_car_flag_backwards.
double signed_speed(uint32_t car, uint32_t flags);
