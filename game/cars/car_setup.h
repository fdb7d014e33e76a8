// Car set-up and placement: filling a car record for its start.
//
// car_setup clears the task record's body, gives the car the player's
// model row and its grid record's model, lane and start node, sets it on
// the road section of its start row with the surface's pitch and roll
// (car_place_on_road), lets the road contact settle it (car_sit_on_road,
// by guest call) and points it at its row of the course's sight bits
// (car_node_record). car_snap_to_path puts a demo or autopilot car on its
// lane row; rivals_pick_models gives the rivals their models by course and
// player car. The show and parked states are the two trivial states a
// set-up car can be left in.
//
// Arithmetic is single precision: each difference, product and sum is
// rounded to a float as it is formed, in the order given below; native
// vectors are three doubles holding single-precision values. Constants and
// course pointers are read from guest memory at run time (car_map.h's
// set-up section). The placement borrows the current matrix (f20-f31) and
// puts it back rounded to single precision.
//
// Routine rows (CARS_SETUP_ROUTINES in car_routines.h); the native routines
// carry the rows' names.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground.h"
#include "game/cars/road.h"

// ---- layouts --------------------------------------------------------------------------------

// A grid record: 36 bytes a grid slot, from the course's grid table.
constexpr uint32_t k_grid_record_bytes = 36;
constexpr uint32_t k_grid_model = 0;        // u8: the car's model
constexpr uint32_t k_grid_lane = 12;        // u32: lane-list entry
constexpr uint32_t k_grid_start_node = 16;  // s32: start node; 0 or less counts back from row N
constexpr uint32_t k_grid_speed = 20;       // f32: the slot's speed

// A lane-list entry (course word k_lane_list_word): its first word is the
// address of a lane row table. A course without a demo lane table has
// k_no_demo_lanes in its demo lane word.
constexpr uint32_t k_no_demo_lanes = ~0u;
constexpr uint32_t k_lane_entry_bytes = 8;

// A lane row: 28 bytes a path node (the centre rows' layout).
constexpr uint32_t k_lane_row_bytes = 28;
constexpr uint32_t k_lane_row_x = 0;        // f32 x 3: position
constexpr uint32_t k_lane_row_y = 4;
constexpr uint32_t k_lane_row_z = 8;
constexpr uint32_t k_lane_row_pitch = 16;   // u16
constexpr uint32_t k_lane_row_heading = 18; // u16: heading in units of four
constexpr uint32_t k_lane_row_roll = 20;    // u16 (s16 where read as a leftover)
constexpr uint32_t k_lane_row_heading_scale = 4;

// A road section (road.h's k_road_section_bytes a path node): corners
// P0..P3 of three f32 first. A ground quad's road heading is ground.h's
// k_quad_direction.
constexpr uint32_t k_road_section_corners = 4;
constexpr uint32_t k_setup_quad_bytes = k_quad_bytes;
constexpr uint32_t k_setup_quad_heading = k_quad_direction;

// The rivals whose models are set: three car indices by course.
constexpr uint32_t k_rival_models = 3;
constexpr uint32_t k_rival_none = 0xFF;

// The lap byte of a car that starts behind the line.
constexpr uint8_t k_setup_lap_behind = 0xFF;
// The contact side byte after set-up: none.
constexpr uint8_t k_setup_no_contact_side = 0xFF;

// The flags set-up keeps: it clears against-path, backwards, 0x40, stop,
// rotation valid, stored height, 0x4000 and in pit.
constexpr uint32_t k_setup_flag_keep = 0xFFFEA6B3u;
static_assert((~k_setup_flag_keep & (k_car_flag_against_path | k_car_flag_backwards |
                                     k_car_flag_stop | k_car_flag_rotation_valid |
                                     k_car_flag_stored_height | k_car_flag_in_pit)) ==
              (k_car_flag_against_path | k_car_flag_backwards | k_car_flag_stop |
               k_car_flag_rotation_valid | k_car_flag_stored_height | k_car_flag_in_pit));

// The words cleared at k_setup_cleared_words by every set-up.
constexpr uint32_t k_setup_cleared_word_count = 128;

// The show state clears this flag.
constexpr uint32_t k_setup_show_flag_clear = k_car_flag_view0_driver;

// The rolling start: slot s starts on ((2s + 2) with its low two bits
// cleared) less the course's node offset.
constexpr uint32_t k_rolling_slot_mask = ~3u;

// ---- the routines --------------------------------------------------------------------------

// Zeroes every word of the task record from +16 to (+8's size) - 4; the
// flags, slot and model bytes, size and routine word stay. The comparison
// against the end is signed, so a size below 20 clears nothing. A size
// that runs past guest RAM clears up to its top only (logged once).
void task_clear(uint32_t record);

// The grid record of the car's slot: [grid table of the course] + 36 x slot.
uint32_t car_grid_record(uint32_t car);

// The full set-up for a start (see the top comment).
void car_setup(uint32_t car);

// Position, height, road polygon, headings and pitch and roll on the start
// row's road section; `normal` (may be null) gets the surface normal in the
// road frame. The current matrix is kept.
void car_place_on_road(uint32_t car, double normal[3]);

// Puts the car on its row of its lane table (the course's demo lane table
// when it has one); returns the row's address.
uint32_t car_snap_to_path(uint32_t car);

// The rivals' models by course and player car; nothing when more than one
// unit is linked.
void rivals_pick_models();

// Refreshes +16, the node's row of sight bits; returns its address.
uint32_t car_node_record(uint32_t car);

// Set-up, then the show state (routine word car_show_field).
void car_show_start(uint32_t car);
// The show state each field: ground plane (default polygons polygon and
// road_polygon, the r3 and r4 its caller left) and view frame.
void car_show_field(uint32_t car, int32_t polygon, int32_t road_polygon);
// Set-up, then the parked state (routine word car_parked_field).
void car_park_start(uint32_t car);
// The parked state: nothing.
void car_parked_field();

// Module state reset for tests (the task clear's one log line).
void car_setup_reset();
