// A scene slot's parameter blocks (lighting, viewport, spot and node state)
// and what is done with them: filling them from the program image's blocks,
// copying them between slots, sending them into the render state of the
// state block with the dirty bits that make the next upload rewrite the
// viewport node, and the per-field adjustments made on top of the key
// blending: the sun turned and levelled by noise, the course's ambient term,
// the glare toward the sun, the fog cut inside fog zones and the sky-fog
// level. Also the explicit frustum that the race camera builds, and the
// registers the guest's upload leaves for the draw routines' adapters.
//
// All records are big-endian guest RAM. Angles are 16-bit units (0x10000 a
// turn); the frustum angles are kept in the slot as floats and sent rounded
// to the nearest integer (ties to even).
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"

// ---- the slot's parameter blocks (byte offsets in a scene slot) ---------------------------

constexpr uint32_t k_params_slot_number = 4;  // u8
constexpr uint32_t k_params_stride = 8;       // u32: the slot record's size
constexpr uint32_t k_params_draw = 52;        // u32: draw routine, kept by the full copy

// Lighting L0..L11.
constexpr uint32_t k_params_lighting = 148;
constexpr uint32_t k_params_lighting_words = 12;
constexpr uint32_t k_params_ambient = 148;      // L0 f32
constexpr uint32_t k_params_level_1 = 152;      // L1 f32
constexpr uint32_t k_params_sun_level = 156;    // L2 f32
constexpr uint32_t k_params_sun_dir = 160;      // L3..L5 3 x f32, world space
constexpr uint32_t k_params_fog_colour = 172;   // L6..L8 3 x f32 (red, green, blue)
constexpr uint32_t k_params_fog_density = 184;  // L9 f32
constexpr uint32_t k_params_level_10 = 188;     // L10 f32
constexpr uint32_t k_params_fog_start = 192;    // L11 f32
// Viewport V0..V7: the rectangle, then the frustum angles.
constexpr uint32_t k_params_viewport = 196;
constexpr uint32_t k_params_viewport_words = 8;
constexpr uint32_t k_params_rect = 196;          // V0..V3 f32: x0, y0, x1, y1
constexpr uint32_t k_params_angle_neg_x = 212;   // V4 f32: view angle, or the -x edge
constexpr uint32_t k_params_angle_pos_x = 216;   // V5 f32, or k_params_symmetric
constexpr uint32_t k_params_angle_neg_y = 220;   // V6 f32
constexpr uint32_t k_params_angle_pos_y = 224;   // V7 f32
constexpr uint32_t k_params_symmetric = ~uint32_t{0};  // V5 of a symmetric frustum (-1)
// Spot SP0..SP7.
constexpr uint32_t k_params_spot = 228;
constexpr uint32_t k_params_spot_words = 8;
// Node state T0..T8.
constexpr uint32_t k_params_state = 260;
constexpr uint32_t k_params_flag_bit5 = 260;   // T0
constexpr uint32_t k_params_priority = 264;    // T1
constexpr uint32_t k_params_copied = 268;      // T2: copied, never sent
constexpr uint32_t k_params_bits8_9 = 272;     // T3
constexpr uint32_t k_params_blended = 276;     // T4, T5: never sent
constexpr uint32_t k_params_level_36 = 284;    // T6 f32
constexpr uint32_t k_params_sky_fog = 288;     // T7 f32, 0..1
constexpr uint32_t k_params_lod_slot = 292;    // T8 u32
constexpr uint32_t k_params_fog_cut = 296;     // f32: fog density taken away by fog zones
constexpr uint32_t k_params_end = 300;

static_assert(k_params_lighting + 4 * k_params_lighting_words == k_params_viewport);
static_assert(k_params_viewport + 4 * k_params_viewport_words == k_params_spot);
static_assert(k_params_spot + 4 * k_params_spot_words == k_params_state);
static_assert(k_params_state + 4 * 9 == k_params_fog_cut);

// Program-image blocks hold their words from +16 (lighting +16..+63,
// viewport +16..+47, state +16..+48); key records the same.
constexpr uint32_t k_params_block_first = 16;

// Fog-zone list entries: {u16 path node, s16 kind}.
constexpr uint32_t k_fog_zone_entry_bytes = 4;
constexpr int32_t k_fog_zone_none = 0;
constexpr int32_t k_fog_zone_along = -1;  // cut when the camera faces along the road
// A course's fog-zone word for no list.
constexpr uint32_t k_fog_zone_no_list = ~uint32_t{0};

// The CROM bank the noise words are read from.
constexpr uint32_t k_noise_crom_bank = 6;

// ---- the routines (native arguments; slot = a slot's guest address) ----------------------

void scene_set_lighting(uint32_t slot, uint32_t block);
void scene_get_lighting(uint32_t slot, uint32_t key);
void scene_set_viewport(uint32_t slot, uint32_t block);
void scene_set_state(uint32_t slot, uint32_t block);
void scene_copy_params(uint32_t destination, uint32_t source);
void scene_copy_viewport(uint32_t destination, uint32_t source);
void scene_copy_lighting(uint32_t destination, uint32_t source);

void scene_send_lighting(uint32_t slot);
void scene_send_viewport(uint32_t slot);
void scene_send_spot(uint32_t slot);
void scene_send_state(uint32_t slot);

// The explicit frustum V4..V7 of slot n from the full view angle and the
// horizontal and vertical shifts.
void scene_set_frustum(uint32_t n, uint32_t angle, float shift_x, float shift_y);

// The per-field adjustments. The level noise answers the new sun level,
// the ambient term the new L0.
void scene_sun_turn(uint32_t slot);
float scene_sun_level_noise(uint32_t slot);
float scene_ambient_add_course(uint32_t slot);
void scene_sun_glare(uint32_t slot);
void scene_fog_cut_clear(uint32_t slot);
void scene_fog_zone_cut(uint32_t slot);
void scene_sky_fog(uint32_t slot);

// ---- the registers the guest's upload leaves ---------------------------------------------
//
// A draw routine's adapter calls one of these after its submit with the
// dirty word (0x100328) and the next viewport id (0x10020C) that the submit
// noted before the upload.
//
// The upload of kinds b, c, sweep, keyed, flat and fixed 1, 3, 4, 5.
void upload_live(uint32_t dirty, uint32_t viewport_id);
// The upload of fixed 2 and 6 and kind a: upload_live's registers and
// f0..f11, r2..r10 and the condition bits of the guest's upload.
void upload_regs(uint32_t dirty, uint32_t viewport_id);
// Helpers of the leftovers, for tests: the argument of the viewport's
// reciprocal square root and the squared length of the view-space sun
// direction. The view inverse's translation terms are invert_terms of
// game/world/camera.h.
double viewport_upload_rsqrt_arg(uint32_t dirty);
double sun_dir_len2();

// Tests only: the fog-zone walk logs its first missing entry again.
void scene_params_reset();

// The rows are WORLD_SCENE_PARAMS_ROUTINES in world_routines.h.
