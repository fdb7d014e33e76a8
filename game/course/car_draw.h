// The car drawing: the car draw task that puts the player's car (shadow,
// body group, body parts, lamps, eye marker, wheels, steering wheel) into
// the field's display lists around the car effects, then the sight zone,
// the draw order, the detail budget and the rivals; the wheel routines the
// draw task and the car select screen share; and the imported car's parts
// that replace the player car's body, shadow placement and wheels when it
// is the car driven.
#pragma once
#include <cstdint>

#include "game/course/course_routines.h"

// The link colour word's upper half for a car: a base and a step a unit.
constexpr uint32_t k_link_colour_base = 0x2000;
constexpr uint32_t k_link_colour_step = 40;

// The object id a row holds for no object, and the end of a body list.
constexpr uint32_t k_no_object = 0xFFFF;
constexpr uint32_t k_body_list_end = 0xFFFE;

// A placement: 12 floats in the current matrix's layout (X, Y, Z axes,
// translation).
struct halvex_placement {
  float v[12];
};

// An object node from the current matrix, unless the id is k_no_object.
void car_object_add(uint32_t object);

// The entries of the body list at list before its end mark. A list with no
// end mark within k_body_list_most entries is cut there (logged once), so
// a damaged table cannot hold a field forever.
constexpr uint32_t k_body_list_most = 1024;
uint32_t car_body_list_length(uint32_t list);

// ---- wheels (car_wheels.cpp) ----------------------------------------------------------------

// Four wheel nodes from the model's wheel rows (20 bytes each at row): each
// placed from the current matrix at the row's centre (use_rows) or the
// car's live wheel position (+600 + 12k), then turned and added by
// wheel_draw. The current matrix is as it was on return.
void car_draw_wheels(uint32_t row, uint32_t car, uint32_t detail, uint32_t use_rows);
// One wheel from the current matrix, which it turns: the front wheels (k
// below 2) about y by the steer angle (+140), every wheel about x by its
// roll (+172 + 2k); the row's object for the detail (3 and above as 2),
// unless 0xFFFF.
void wheel_draw(uint32_t row, uint32_t car, uint32_t k, uint32_t detail);

// ---- the draw task and the player's car (car_draw.cpp) ---------------------------------------

// The draw task's start: the rivals' models, the player car's wheels and
// the draw order; the driver figure from seat A; steering wheel 76, seat
// view 88; the task's routine becomes cars_draw_step.
void player_car_draw_init(uint32_t task);
// The draw task each field.
void cars_draw_step(uint32_t task);
// How close the view is to the player car (n its car number): 0 near (all
// drawn), 1, 2 from the driver's seat (no shadow, lamps or wheels).
uint32_t player_car_seen(uint32_t n);
// The player car's shadow from slot 5 by its height step; base is the draw
// tables' base (k_car_body_lists + m). Answers the node id, or 0xFFFF when
// the row holds no object.
uint32_t player_car_draw_shadow(uint32_t car, uint32_t base);
// The same with the shadow frame first placed by placement (when given).
uint32_t player_car_shadow_add(uint32_t car, uint32_t base, const halvex_placement* placement);
// The shadow's height step, 0..8.
uint32_t player_shadow_step(uint32_t car);
// Chooses the driver seat: nothing while the steering wheel is already
// wheel; restarts the driver figure from the table's seat row unless it is
// held (flag 0x00040000); then the steering wheel is wheel.
void driver_seat(uint32_t table, uint32_t kind, uint32_t wheel);
// The developers' eye marker, along the camera frame.
void eye_marker_draw();

// ---- the imported car (halvex_parts.cpp) ---------------------------------------------------

extern const halvex_placement halvex_align;
extern const halvex_placement halvex_seat;
extern const halvex_placement halvex_shadow;
extern const halvex_placement halvex_bonnet;
extern const halvex_placement halvex_spoiler;
// The four wheel centres.
extern const float halvex_wheel_at[4][3];

// Current = current x placement: the translation moved along the current
// axes, then the rotation as the placement's axes in the current axes.
void concat_local(const halvex_placement& placement);
// One part node (object 0xE000 + part) under the attribute byte 0xA0,
// placed by placement when it is given; the current matrix and the word
// 0x1004F0 are as they were on return.
void halvex_part(uint32_t part, const halvex_placement* placement);

// Whether the imported car is drawn this field: latched, car 7, not
// linked, resident (each asked only when the previous holds).
bool halvex_active();
// Its shadow at closeness 0 (slot 5 with its shadow placement), its parts
// for the closeness from the body frame, and its four wheels from slot 17.
void halvex_draw_shadow(uint32_t car, uint32_t base);
void halvex_draw_parts(uint32_t closeness);
void halvex_draw_wheels(uint32_t task, uint32_t car, uint32_t wheel_rows);
// The steering wheel's move for row (x, y, z) with the imported car's
// seat: 76 or race over takes the seat's offset, else the raise by the
// camera's distance while the car is active.
void halvex_steering_move(double x, double y, double z, bool race_over);
