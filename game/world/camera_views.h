// The race camera's driver views and its director. Two game tasks run one
// after the other every field: the camera task decides where the camera is
// (one of sixteen fixed views chosen with the cabinet's four VIEW buttons,
// or a camera script of camera_scripts.h) and writes that "shot" into the
// director's record; the director (camera_apply) turns the shot into the
// view matrix and scene slot 1's frustum.
//
// A change of view blends from the camera as it is towards the new view
// over the transition length: each field covers 1/n of the remaining way
// with n counting down, and the last field copies the view exactly.
//
// The view table lives in backup RAM, each 32-bit word kept as two backup
// words (its halves, each byte-reversed), and is loaded into guest RAM at
// course set-up.
//
// Routine rows: WORLD_CAMERA_VIEW_ROUTINES in world_routines.h. The four
// task rows (camera_view_start, camera_view_update, camera_director_start,
// camera_apply) are the dispatch entries the task list reaches through the
// records' routine words: the row routine is the adapter's work, leaving
// the guest registers, and the native routine carries _run.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// ---- cam_view: sixteen records of 36 bytes at k_cam_views -----------------------------------

constexpr uint32_t k_cam_view_count = 16;
constexpr uint32_t k_cam_view_bytes = 36;
constexpr uint32_t k_cam_view_words = k_cam_view_bytes / 4;
constexpr uint32_t k_cam_view_frame = 0;       // u32: the 48-byte frame matrix the view rides on
constexpr uint32_t k_cam_view_eye = 4;         // 3 x f32: eye x, y, z in that frame
constexpr uint32_t k_cam_view_angles = 16;     // 3 x s16: x (pitch), y (yaw), z (roll)
constexpr uint32_t k_cam_view_angle = 22;      // u16: the frustum's full angle
constexpr uint32_t k_cam_view_shift_x = 24;    // f32: horizontal frustum shift
constexpr uint32_t k_cam_view_shift_y = 28;    // f32: vertical frustum shift
constexpr uint32_t k_cam_view_lamp = 34;       // s8: VIEW lamp 0..3; negative = none
constexpr uint32_t k_cam_view_table_words = k_cam_view_count * k_cam_view_words;
static_assert(k_cam_view_table_words == 144);

constexpr uint32_t cam_view_at(uint32_t view) { return k_cam_views + k_cam_view_bytes * view; }

// ---- the camera task record ------------------------------------------------------------------

constexpr uint32_t k_ct_flags = 0;          // u32: task flags
constexpr uint32_t k_ct_routine = 12;       // u32: view update or script step
constexpr uint32_t k_ct_fields_left = 52;   // s32: -1 settled, 0 the exact copy is due
constexpr uint32_t k_ct_left_frame = 76;    // u32: frame of the view being left
constexpr uint32_t k_ct_length = 84;        // s32: transition length in fields
constexpr uint32_t k_ct_view0_count = 88;   // u8: the view-0 counter, 0..28
constexpr int32_t k_ct_transition = 31;
constexpr uint32_t k_ct_view0_max = 28;

// ---- the director record (the shot) ------------------------------------------------------------

constexpr uint32_t k_dir_routine = 12;      // u32
constexpr uint32_t k_dir_frame = 52;        // s32: the eye's frame matrix; -1 = world
constexpr uint32_t k_dir_eye = 56;          // 3 x f32
constexpr uint32_t k_dir_angles = 68;       // 3 x s16: x, y, z
constexpr uint32_t k_dir_view_angle = 74;   // u16
constexpr uint32_t k_dir_shift_x = 76;      // f32
constexpr uint32_t k_dir_shift_y = 80;      // f32
static_assert(k_director_heading == 84);    // s16: the view matrix's heading
constexpr uint32_t k_dir_world_eye = 88;    // 3 x f32: the eye in world coordinates
constexpr int32_t k_dir_world = -1;

// ---- views ------------------------------------------------------------------------------------

constexpr uint32_t k_view_first = 0;     // VIEW 1
constexpr uint32_t k_view_reset = 2;     // VIEW 3, and after a reset
constexpr uint32_t k_view_far = 3;       // VIEW 4
constexpr uint32_t k_view_car_alt = 4;   // VIEW 2 again: car number + 4
constexpr uint32_t k_view_latched = 13;  // VIEW 2 + 3 while VIEW 4 is held
constexpr uint32_t k_view_special = 14;  // VIEW 3 with the held word's 0x10
constexpr uint32_t k_view_forced = 15;   // the player car's +142 word at 2 or more

// Switch bits of the held and pressed words.
constexpr uint32_t k_sw_view1 = 0x100;
constexpr uint32_t k_sw_view2 = 0x200;
constexpr uint32_t k_sw_view3 = 0x400;
constexpr uint32_t k_sw_view4 = 0x800;
constexpr uint32_t k_sw_special = 0x10;
// The state-mask bits that let the linked unit's view byte rule.
constexpr uint32_t k_state_link_view = 0x000C0000;
// The player car's flag the view update switches off in view 0.
constexpr uint32_t k_car_view0_flag = 0x00400000;
// The lamp byte's four VIEW lamps (VIEW 1 at bit 3).
constexpr uint8_t k_view_lamps_mask = 0x78;
constexpr uint32_t k_view_lamp_first_bit = 3;

// ---- the routines -------------------------------------------------------------------------------

// The view reset: view 2, view mode, the transition counters.
void camera_view_reset(uint32_t task);
// The view update of one field (no register leftovers).
void camera_view_update_run(uint32_t task);
// Reset, then one update.
void camera_view_start_run(uint32_t task);
// The view update keeping the guest registers around it (a script's end).
void camera_view_update_kept(uint32_t task);
// The view wanted this field before the change test (h = the current view).
uint32_t camera_view_choose(uint32_t current);

// The director: start (routine word, then one apply) and the field's apply.
void camera_director_start_run(uint32_t director);
void camera_apply_run(uint32_t director);
// The eye lift of the imported car for an eye at z in its frame (0 when the
// conditions of the lift are not met).
float camera_eye_lift(float z);

// Lamps: the current view's lamp number into its byte (answers the view's
// record address), all four off, the selected one on, the blink.
uint32_t view_lamp_select();
void view_lamps_off();
void view_lamp_on();
void view_lamp_flash();

// The view table in backup RAM.
void cam_views_store_defaults();
void cam_views_load();
void cam_views_save();

// Whether the imported car is latched for the race and resident; by default
// the scene model's answer. Tests put their own (null restores).
void camera_views_use_imported_car(bool (*present)());

// Counts of mended inputs (a linked view byte above 15, a loaded frame
// address outside guest RAM), and the reset of the log-once state; tests.
uint32_t camera_views_mended();
void camera_views_reset();
