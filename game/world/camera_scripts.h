// Camera scripts: runs of 60-byte waypoints in the program image that move
// the race camera through a shot sequence (the attract demo, the course
// introduction, the goal, the link shots, the pit). While a script runs the
// camera task's routine is the script step: each field the eye follows a
// cubic Hermite curve through the waypoints, the look angles and the lens
// values are blended between waypoints, and the shot is written into the
// director record, which camera_apply turns into the view.
//
// Linked cabinets standing side by side each show their own slice of one
// wide picture: every waypoint carries a mask of the screen slots it applies
// to and a horizontal frustum shift per slot. A script ends by handing the
// camera back to the driver view with a 31-field blend.
#pragma once
#include <cstdint>

#include "game/world/camera_views.h"
#include "game/world/world_routines.h"

// ---- the waypoint ------------------------------------------------------------------------

constexpr uint32_t k_wp_bytes = 60;
constexpr uint32_t k_wp_time = 0;         // s32: fields from the start; 0 = a cut, -1 = a terminator
constexpr uint32_t k_wp_eye_ref = 4;      // s32: eye reference; a terminator's jump target (-1 = end)
constexpr uint32_t k_wp_eye = 8;          // 3 x f32: eye offset in the reference's frame
constexpr uint32_t k_wp_look_ref = 20;    // s32: look-target reference
constexpr uint32_t k_wp_look = 24;        // 3 x f32: look-target offset
constexpr uint32_t k_wp_roll = 36;        // f32: roll added to the z angle
constexpr uint32_t k_wp_view_angle = 40;  // f32: view angle (16-bit units)
constexpr uint32_t k_wp_shift_x = 44;     // f32: horizontal frustum shift
constexpr uint32_t k_wp_shift_y = 48;     // f32: vertical frustum shift
constexpr uint32_t k_wp_centre = 52;      // f32: screen centre of the slot shift (slot units)
constexpr uint32_t k_wp_corner = 56;      // u8: 1 = a corner
constexpr uint32_t k_wp_slot_switch = 57; // u8: copied into the task's slot-shift switch
constexpr uint32_t k_wp_mask = 58;        // u8: bit (7 - s) = applies to screen slot s
static_assert(k_wp_mask + 2 == k_wp_bytes);

// Waypoint references (eye and look target).
constexpr int32_t k_ref_world = -1;           // the offset is a world point
constexpr int32_t k_ref_camera = -2;          // the current camera eye
constexpr int32_t k_ref_view_0 = 256;         // driver view 0
constexpr int32_t k_ref_chosen_view = 512;    // the chosen car's view
constexpr int32_t k_ref_frame_b = 1280;       // the player car's frame B with the offset
constexpr int32_t k_ref_views = 768;          // 768 and above: view (ref >> 8) - 1
// Reference kinds, ORed to choose the step's frames.
constexpr uint32_t k_ref_kind_car = 1;
constexpr uint32_t k_ref_kind_frame_a = 2;
constexpr uint32_t k_ref_kind_frame_b = 4;
constexpr uint32_t k_ref_kind_world = 8;

// ---- the script state in the camera task record ------------------------------------------

constexpr uint32_t k_cs_routine = 12;       // u32: the task's routine
constexpr uint32_t k_cs_counter = 52;       // s32: field counter
constexpr uint32_t k_cs_current = 56;       // u32: current waypoint
constexpr uint32_t k_cs_next = 60;          // s32: next waypoint; negative = none
constexpr uint32_t k_cs_param = 80;         // f32: path parameter
constexpr uint32_t k_cs_length = 84;        // s32: the view blend's length
constexpr uint32_t k_cs_cleared = 88;       // u8: cleared at start and join
constexpr uint32_t k_cs_slot = 89;          // u8: screen slot 0..7
constexpr uint32_t k_cs_previous = 92;      // s32: applicable waypoint before the current, or -1
constexpr uint32_t k_cs_after = 96;         // s32: applicable waypoint after the next, or -1
constexpr uint32_t k_cs_shift = 104;        // f32: this field's slot shift
constexpr uint32_t k_cs_shift_current = 108;
constexpr uint32_t k_cs_shift_next = 112;
constexpr uint32_t k_cs_slot_switch = 116;  // u32: the current waypoint's slot-shift switch
// The end of a script: the view blend's length in fields.
constexpr int32_t k_cs_end_blend = 31;

// ---- the routines ------------------------------------------------------------------------

// The screen slot of this cabinet (0 on a single screen); stored in the
// task's +89 by camera_screen_slot.
uint32_t screen_slot_of_cabinet();
uint32_t camera_screen_slot(uint32_t task);
// The kind of a reference (k_ref_kind_*).
uint32_t camera_ref_kind(int32_t ref);

// The seek from a waypoint: the current and the next waypoint (an address,
// -1 = the script ends, -2 = a cut follows); also stores the previous,
// after-next, slot shifts and switch in the task.
struct cs_seek_result {
  uint32_t current;
  int32_t next;
};
cs_seek_result camera_script_seek(uint32_t task, uint32_t from);

// Start and join (two fields in) a script; both run one step.
void camera_script_start(uint32_t task, uint32_t script);
void camera_script_join(uint32_t task, uint32_t script);

// The frames of a step: position frame, its inverse, look-target frame.
void camera_build_frames(uint32_t task, uint32_t current, int32_t next);
// The eye point of a waypoint in the position frame.
void camera_wp_position(uint32_t director, uint32_t wp, float out[3]);
// The look angles of a waypoint (x, y, z in 16-bit units, as the floats the
// guest routine leaves in f1..f3: the z angle carries the waypoint's roll).
void shot_angles(uint32_t wp, float out[3]);
// The curve point at the path parameter; p holds P0..P3 (P0 and P3 read only
// where previous / after are waypoints).
void camera_path_point(uint32_t current, int32_t next, int32_t previous, int32_t after,
                       float param, const float p[4][3], float out[3]);
// VIEW presses while a script plays choose the view to return to.
void camera_view_buttons(uint32_t wp);
// 16-bit angle blend with the half-turn wrap: a + d t with d = b - a.
float cs_angle_blend(float a, float b, float t, float half_turn);

// The step itself without the register leftovers of its entries.
void camera_script_step_run(uint32_t task);
// The scripts the demo and goal entries choose from their tables.
uint32_t camera_demo_script_of();
uint32_t camera_goal_script_of();

// The tasks' start with a fixed script (the native forms of the entries).
void camera_course_script_a(uint32_t task);
void camera_course_script_b(uint32_t task);
void camera_link_script(uint32_t task);
void camera_goal_script(uint32_t task);
void camera_link_winner_script(uint32_t task);
void camera_link_loser_script(uint32_t task);
void camera_pit_in_script(uint32_t task);
void camera_pit_script(uint32_t task);

// The number of script ends forced by malformed data (a walk that met no
// end within its bound, a step without a next waypoint, as after a next
// word of 0), and its reset with the log-once state; for the tests.
uint32_t camera_scripts_mended();
void camera_scripts_reset();
