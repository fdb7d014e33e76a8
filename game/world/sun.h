// The sun and its lens flare. On the courses with a visible sun a task
// finds the sun on the screen each field (in scene slot 1's rectangle),
// asks the board whether that pixel is unobstructed through the
// line-of-sight pixel of the next viewport, and when the board's answer
// says so draws a flare of camera-facing pieces on the line from the sun
// towards the screen centre, each piece in a viewport of its own. The scene
// keys then let the slots' lighting glare for 100 fields after the sun was
// last seen.
//
// The sun task record is a task record (its address also kept in the word
// k_sun_task_slot), big-endian; the fields below are its own.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// ---- the sun task record -----------------------------------------------------------------

constexpr uint32_t k_sun_task_flags = 0;         // u32: bit 0x00000001 keeps the task running
constexpr uint32_t k_sun_task_routine = 12;      // u32: the field step's guest address
constexpr uint32_t k_sun_task_visible = 16;      // u32: 1 when the board saw the sun this field
constexpr uint32_t k_sun_task_countdown = 20;    // u32: glare fields left
constexpr uint32_t k_sun_task_direction = 24;    // 3 x f32: the course's sun direction
constexpr uint32_t k_sun_task_running = 0x00000001;
// The glare lasts this many fields after the sun was last seen.
constexpr uint32_t k_sun_glare_fields = 100;

// ---- scene slot words the sun reads and writes -------------------------------------------

// The glare changes the slot's ambient level (k_slot_ambient) and fog start
// (k_slot_fog_start) of game/world/scene_slots.h; the visibility test reads
// scene slot 1's rectangle and three frustum angles.
constexpr uint32_t k_sun_slot_rect = 196;    // 4 x f32: x0, y0, x1, y1
constexpr uint32_t k_sun_slot_angles = 212;  // 3 x f32: a0, a1, a2 (16-bit angle units)
// The scene slot whose rectangle the sun is looked for in.
constexpr uint32_t k_sun_scene_slot = 1;

// ---- the flare table ----------------------------------------------------------------------

// u32 n (1 or more), then n pieces.
constexpr uint32_t k_flare_piece_bytes = 12;
constexpr uint32_t k_flare_piece_object = 0;  // u32
constexpr uint32_t k_flare_piece_factor = 4;  // f32: 0 at the sun, towards the centre above
constexpr uint32_t k_flare_piece_scale = 8;   // f32
// The pieces drawn at most. Each is a viewport of its own and a flare has
// a handful; the count word is program-image RAM a save state restores, so
// a wild one would otherwise draw for minutes a field.
constexpr uint32_t k_flare_pieces_most = 256;
// The object ids come in four groups, each ending on the id its pieces
// become when the sun lies far off the view axis.
inline constexpr uint32_t k_flare_group_ends[4] = {789, 820, 851, 882};
uint32_t flare_group_end(uint32_t object);

// ---- the visibility test ------------------------------------------------------------------

struct sun_look_result {
  float x;           // the screen position
  float y;
  float rect[4];     // x0, y0, x1, y1
  int32_t av;        // the vertical angle
  int32_t a2;
  int32_t a1;
  uint32_t slot;     // scene slot 1's address
  bool on_screen;
  bool distinct;     // 0 only when the test's compares all coincide
};

// The sun's world position: the camera position plus the sun direction
// times the float at distance_address (the current matrix kept).
void sun_world_position(float out[3], uint32_t record, uint32_t distance_address);
// The visibility test for the record at the sun task slot; stores visible.
void sun_look(sun_look_result* out);
// 1 when |a| and |b| differ after rounding to single precision; 0 when
// they are equal or either is infinite or not a number.
bool atan2_sets_ca(double a, double b);
// The angle between the view axis and the sun, 0 to 0x4000.
int32_t sun_off_axis(uint32_t record);

// ---- the routines -------------------------------------------------------------------------

// The task's start and field step (task forms: the record from r12). The
// start answers 1 on a sun course, 0 when it stopped the task.
uint32_t sun_flare_task_start(uint32_t record);
void sun_look_for();
void flare_draw_piece(uint32_t record, uint32_t object, float factor, float scale);
void camera_facing_model(uint32_t object, float x, float y, float z, float scale);
void flare_draw(uint32_t record, uint32_t table);
void sun_glare(uint32_t slot);
void sun_course_glare(uint32_t slot);
// Whether a course has a visible sun.
bool sun_course(uint32_t course);
