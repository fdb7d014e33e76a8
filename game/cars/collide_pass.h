// The car collision pass: once a field the race-order task gathers a
// window of up to 16 cars around the player in race order, numbers how many
// following cars lie close along the course path, and hands each close
// pair to the pair contact (collide_pair.h: box test, contact pick, push
// apart, knock). In a linked race the link layer can switch contact
// between link-side cars off, or park the cars of units that have left;
// the pass then skips those pairs and tells the link each time.
//
// The window lives in the race-order task's record (collide_pair.h has its
// layout); the car words the pass reads and writes are car_map.h's.
// Arithmetic is single precision, each product and sum rounded in the
// order given; the distance limit and the push share are read from guest
// memory at run time.
//
// Routine rows (CARS_COLLIDE_PASS_ROUTINES in car_routines.h); the row
// cars_collide is the pass: its adapter runs cars_collide and leaves f12-f15
// and f20-f31 rounded to single precision, r16-r31 as they were. The
// scratch registers of the guest pass's last steps (r0-r10, f0-f3, the
// first condition field and the FPSCR class) are not rebuilt.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/collide_pair.h"

// Car counts from this many on take the second pair-order table (the
// window holds k_collide_window_slots cars).
constexpr uint32_t k_collide_large_field = 16;
// The player car's follower-test byte (+236) as every pass sets it.
constexpr uint8_t k_collide_player_follower_tests = 5;
// The window offset (+215) of a car outside the window (a car without a
// contact has side code k_collide_side_none).
constexpr uint8_t k_collide_outside_window = 127;
// The flag bits every pass clears first: collision pass, knocked, knocked
// hard, box placed and bit 5.
constexpr uint32_t k_collide_cleared_flags = 0x38100020u;

// Fills the window's table word, car count, -b and b (T+120..T+135) from
// the window row the car count picks.
void collide_window_init(uint32_t task);

// The player car's follower-test byte = 5; then for every car from the
// player car on (the car count of them, stepping by the player car's
// record stride): window offset 127, side code 255, and the pass's flags
// cleared.
void collide_clear_cars();

// Walks b cars back along the +200 links from the player car, then takes
// n cars along the +196 links into the window, writing each car's window
// offset and its path node unwrapped round the player's.
void collide_gather_window(uint32_t task);

// The follower counts (+498): from the last window car back along the +200
// links, runs of cars on the same unwrapped node and on consecutive ones;
// at most 2n cars are visited.
void collide_count_near(uint32_t task);

// The pass: resets the hardest-knock record and the cleared word; with two
// or more cars clears the marks, gathers the window, counts the followers
// and resolves every close pair that the link lets collide.
void cars_collide_pass(uint32_t task);

// The pass keeping the guest's f20-f31 (rounded to single precision).
void cars_collide(uint32_t task);

// What the last pass did, for the benches and tests: pairs closer than the
// distance limit, pairs skipped for the link, and pairs whose boxes met.
struct collide_pass_counts {
  uint32_t close_pairs;
  uint32_t skipped;
  uint32_t contacts;
};
const collide_pass_counts& collide_pass_last();

// The link layer's answers the pass asks (the port's hooks unless a test
// sets others).
struct collide_link_calls {
  int (*contact_off)();
  int (*unit_parked)(int unit);
  void (*contact_skipped)();
};
// Tests only: null puts the port's hooks back.
void collide_pass_set_link_for_test(const collide_link_calls* calls);

// Tests only: called for each pair whose boxes met, once after the contact
// pick (pushed false) and once after the push and knock (pushed true), with
// the task and the pair's two cars in pass order.
typedef void (*collide_contact_watch)(uint32_t task, uint32_t first, uint32_t second, bool pushed);
void collide_pass_set_watch_for_test(collide_contact_watch watch);

// Tests and start-up: the port's hooks back, no watch, the counts cleared.
void collide_pass_reset();
