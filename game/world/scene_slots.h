// The scene slots: one viewport of the picture each, with everything the
// board needs to light it (rectangle and frustum, lighting, spotlight, the
// viewport's node flags and LOD slot). A slot is a game task record: while
// it is active the task pass runs its routine word once a field (an init
// after scene_start, then the kind's step), and scene_draw runs its draw
// word, which sends the slot's parameters into the render state and
// uploads them as the frame's next viewport.
//
// Every kind has an init that fills the parameters from program-image
// blocks and installs the kind's step and draw; the fixed kinds stop their
// own task in the init and stay drawable with what it gave them.
//
// Routine rows (WORLD_SCENE_SLOT_ROUTINES in world_routines.h). The rows of
// the inits and steps that the game reaches through a routine pointer
// (form task) are the dispatch entries: the row routine (scene_b_init, ...)
// is the adapter's work, leaving the guest's registers, and the native
// routine carries _run (scene_b_init_run, ...). Every other row's native
// routine has the row's name and its hand-written adapter name_abi.
#pragma once
#include <cstdint>

#include "game/world/world_map.h"
#include "game/world/world_routines.h"

// The key cursors, key records and the blocks' word names are
// scene_keys.h's and scene_params.h's.

// ---- the slot record ------------------------------------------------------------------

constexpr uint32_t k_slot_flags = 0;        // u32: task flags
constexpr uint32_t k_slot_active = 0x00000001;  // the task pass runs the routine word
constexpr uint32_t k_slot_number = 4;       // u8: the slot's number
constexpr uint32_t k_slot_stride = 8;       // u32: the record's size
constexpr uint32_t k_slot_routine = 12;     // u32: the routine the task pass runs
constexpr uint32_t k_slot_draw = 52;        // u32: the draw routine, 0 draws nothing
constexpr uint32_t k_slot_key_table = 56;   // u32: the course key table (backup half-offset)
constexpr uint32_t k_slot_key_buffer = 60;  // u32: where the course's keys are copied to
constexpr uint32_t k_slot_key_pack = 64;    // u32: the key editor's packing area
constexpr uint32_t k_slot_keys = 68;        // key_cursor over the course keys
constexpr uint32_t k_slot_view_script = 88;   // key_cursor of the view script
constexpr uint32_t k_slot_spot_script = 108;  // key_cursor of the spot script
constexpr uint32_t k_slot_state_script = 128; // key_cursor of the state script
constexpr uint32_t k_slot_lighting = 148;   // 12 x 32: L0..L11
constexpr uint32_t k_slot_viewport = 196;   // 8 x 32: V0..V7
constexpr uint32_t k_slot_spot = 228;       // 8 x 32: SP0..SP7
constexpr uint32_t k_slot_state = 260;      // 9 x 32: T0..T8
constexpr uint32_t k_slot_fog_cut = 296;    // f32
constexpr uint32_t k_slot_bytes = 300;      // the slot words up to the fog cut's end
constexpr uint32_t k_slot_cursor_bytes = 20;
constexpr uint32_t k_slot_lighting_words = 12;
constexpr uint32_t k_slot_viewport_words = 8;
constexpr uint32_t k_slot_spot_words = 8;
constexpr uint32_t k_slot_state_words = 9;
static_assert(k_slot_view_script == k_slot_keys + k_slot_cursor_bytes);
static_assert(k_slot_state_script + k_slot_cursor_bytes == k_slot_lighting);
static_assert(k_slot_lighting + 4 * k_slot_lighting_words == k_slot_viewport);
static_assert(k_slot_viewport + 4 * k_slot_viewport_words == k_slot_spot);
static_assert(k_slot_spot + 4 * k_slot_spot_words == k_slot_state);
static_assert(k_slot_state + 4 * k_slot_state_words == k_slot_fog_cut);

// Words of the blocks by index: L0 ambient, L9 fog density, L11 fog start;
// V5 = -1 means the symmetric field of view (V4) instead of the explicit
// frustum V4..V7.
constexpr uint32_t k_slot_ambient = k_slot_lighting + 4 * 0;
constexpr uint32_t k_slot_fog_density = k_slot_lighting + 4 * 9;
constexpr uint32_t k_slot_fog_start = k_slot_lighting + 4 * 11;
constexpr uint32_t k_slot_v5 = k_slot_viewport + 4 * 5;

// ---- slot operations ----------------------------------------------------------------

// The guest address of slot n: the table word plus n strides, in 32 bits.
uint32_t scene_task(uint32_t n);
// The slot's routine word = routine, its active bit set.
void scene_start(uint32_t n, uint32_t routine);
// Clears the slot's active bit; the routine and draw words stay.
void scene_stop(uint32_t n);
// Runs the slot's draw routine by guest address with r12 = the slot; a
// draw word of 0 draws nothing.
void scene_draw(uint32_t n);

// What a submit saw before its upload: the render flags word and the id
// of the next viewport. The upload leftovers are built from it.
struct scene_submit_note {
  uint32_t dirty;
  uint32_t next_viewport;
};
// Closes the frame's previous viewport (or marks the first one), then
// uploads the dirty render state as the next viewport; answers the note.
scene_submit_note scene_submit();
// The same, keeping the note for the adapters (scene_submit_left).
void scene_submit_keep();
const scene_submit_note& scene_submit_left();

// The identity becomes the render state's view matrix (view matrix and sun
// direction marked dirty); the current matrix is left the identity.
void view_identity();

// ---- the kinds ---------------------------------------------------------------------
// Every routine takes the slot's guest address. The draws answer their
// submit's note.

void scene_a_init(uint32_t slot);
void scene_a_step(uint32_t slot);
scene_submit_note scene_a_draw_parts(uint32_t slot);
scene_submit_note scene_a_draw(uint32_t slot);

void scene_b_init_run(uint32_t slot);
void scene_b_start_anim_1(uint32_t slot);
void scene_b_start_anim_2(uint32_t slot);
void scene_b_step_run(uint32_t slot);
void scene_b_step_anim(uint32_t slot);
scene_submit_note scene_b_draw_parts(uint32_t slot);
scene_submit_note scene_b_draw(uint32_t slot);

void scene_c_init_run(uint32_t slot);
void scene_c_step_run(uint32_t slot);
scene_submit_note scene_c_draw(uint32_t slot);

void scene_sweep_init_run(uint32_t slot);
void scene_sweep_step_run(uint32_t slot);
scene_submit_note scene_sweep_draw(uint32_t slot);

void scene_keyed_init_run(uint32_t slot);
void scene_keyed_step_run(uint32_t slot);
scene_submit_note scene_keyed_draw(uint32_t slot);

void scene_flat_init_run(uint32_t slot);
void scene_flat_step_run(uint32_t slot);
scene_submit_note scene_flat_draw(uint32_t slot);

void scene_fixed_1_init_run(uint32_t slot);
scene_submit_note scene_fixed_1_draw(uint32_t slot);
void scene_fixed_2_init(uint32_t slot);
scene_submit_note scene_fixed_2_draw(uint32_t slot);
void scene_fixed_3_init_run(uint32_t slot);
scene_submit_note scene_fixed_3_draw(uint32_t slot);
void scene_fixed_4a_init_run(uint32_t slot);
void scene_fixed_4b_init_run(uint32_t slot);
void scene_fixed_4c_init(uint32_t slot);
scene_submit_note scene_fixed_4_draw(uint32_t slot);
void scene_fixed_5_init_run(uint32_t slot);
scene_submit_note scene_fixed_5_draw(uint32_t slot);
void scene_fixed_6_init(uint32_t slot);
scene_submit_note scene_fixed_6_draw(uint32_t slot);

// Tests only: forgets the kept submit note.
void scene_slots_reset();
