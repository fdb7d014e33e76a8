// What the game program hands the R3D scene model while it builds its
// scene: the recording calls that mirror every node, list word, matrix, LOD
// slot and viewport it writes for the board; who is building (owners) and
// how its instances are keyed; the gamma tables, the texture uploads and the
// static scene blocks. Each recording call returns an integer that callers
// ignore unless it says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_records.h"
#include "r3d/base/r3d_tex_send.h"
#include "r3d/walk/r3d_native_tex.h"

// ---- the game's records ---------------------------------------------------------------

// One node as the game adds it, 22 words.
struct r3d_api_node_t {
  uint32_t kind;            // r3d_node_kind
  uint32_t address;         // culling word address, in the node pool
  uint32_t object;          // the identity's object id; not used for a group
  uint32_t words1_3[3];     // node words 1-3 (word 3 bits 0-11: matrix slot)
  uint32_t link;            // node word 7: model address, or child list | bit 26
  uint32_t translation[3];  // kind 1: node words 4-6 (floats)
  uint32_t matrix[12];      // other kinds: the matrix words in table order
};
static_assert(sizeof(r3d_api_node_t) == 22 * 4);
static_assert(offsetof(r3d_api_node_t, link) == 6 * 4);
static_assert(offsetof(r3d_api_node_t, matrix) == 10 * 4);

// The viewport flags, each field already taken out of the game's words.
struct r3d_api_vp_flags_t {
  uint32_t priority;  // bits 0-1 -> bits 3-4
  uint32_t bits8_9;   // bits 0-1 -> bits 8-9
  uint32_t bit2;      // bit 0 -> bit 2
  uint32_t not_walked;  // bit 0 -> bit 5
  uint32_t bit7;      // bit 0 -> bit 7
};
static_assert(sizeof(r3d_api_vp_flags_t) == 5 * 4);

// The fog and spotlight fields of a viewport, each placed into the shadow
// without changing the other bits of its word.
struct r3d_api_fog_spot_t {
  uint32_t los_y;             // word 28 bits 16-29
  uint32_t los_x;             // word 28 bits 0-13
  uint32_t spot_y;            // word 29 bits 0-15
  uint32_t spot_x;            // word 30 bits 0-15
  uint32_t spot_extent_y;     // word 29 bits 16-23
  uint32_t spot_extent_x;     // word 30 bits 16-23
  uint32_t spot_attenuation;  // word 31 (float)
  uint32_t spot_colour;       // word 32 bits 11-13
  uint32_t spot_fog_colour;   // word 32 bits 8-10
  uint32_t word32_low;        // word 32 bits 0-7
  uint32_t spot_depth;        // word 33 (float)
  uint32_t fog_red;           // word 34 bits 16-23
  uint32_t fog_green;         // word 34 bits 8-15
  uint32_t fog_blue;          // word 34 bits 0-7
  uint32_t fog_density;       // word 35 (float)
  uint32_t spot_fog_level;    // word 36 bits 16-23
  uint32_t ambient_level;     // word 36 bits 8-15
  uint32_t word36_low;        // word 36 bits 0-7
  uint32_t fog_colour_level;  // word 37 bits 16-23
  uint32_t fog_offset;        // word 37 bits 0-15
  uint32_t lod_base;          // word 23 bits 0-23
};
static_assert(sizeof(r3d_api_fog_spot_t) == 21 * 4);

// The game's record of a viewport's header node (32 words; only the words
// named are read).
struct r3d_api_root_t {
  uint32_t word0;
  uint32_t address;     // culling word address of the header node
  uint32_t unused[20];
  uint32_t node[k_cull_node_words];  // the header node's words (node[3] bits 0-11: slot)
};
static_assert(sizeof(r3d_api_root_t) == 32 * 4);
static_assert(offsetof(r3d_api_root_t, node) == 22 * 4);

// ---- recording calls --------------------------------------------------------------------

// 1 when recording is on, else 0.
int r3d_api_game_frame_begin();
int r3d_api_game_frame_end();
int r3d_api_game_node(const r3d_api_node_t* node);
int r3d_api_game_group_end();
// Mirrors one word appended to a display list, at its culling word address.
int r3d_api_game_list_word(uint32_t address, uint32_t word);
// A run of n list words at consecutive culling word addresses from first,
// each mirrored as r3d_api_game_list_word mirrors it, in order.
void r3d_api_game_list_words(uint32_t first, const uint32_t* words, uint32_t n);
int r3d_api_game_mtx_slot(uint32_t slot, const uint32_t words[k_cull_matrix_words]);
int r3d_api_game_lod_set(uint32_t slot, const float starts[4], const float scales[4]);
int r3d_api_game_lod_reset();
int r3d_api_game_lod_dma(uint32_t slot, const uint32_t words[k_cull_lod_slot_words]);
int r3d_api_game_pool_init(const uint32_t words[k_cull_node_words]);
int r3d_api_game_chain_end(uint32_t address, uint32_t word);
int r3d_api_game_viewport_words(uint32_t address, const uint32_t words[k_vp_words]);
// The recording test, 1 or 0.
int r3d_api_game_enabled();
// Forces recording on (flag not 0) or off; 1 or 0 accordingly.
int r3d_api_game_enable(int flag);

// ---- the viewport shadow --------------------------------------------------------------

// 1 once the shadow has been seeded.
int r3d_api_game_vp_seeded();
int r3d_api_game_vp_seed(const uint32_t words[k_vp_words]);
int r3d_api_game_vp_flags(const r3d_api_vp_flags_t* flags);
int r3d_api_game_vp_rect(uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4);
int r3d_api_game_vp_projection(float a, float b, float c, float d);
int r3d_api_game_vp_sun_level(float level);
int r3d_api_game_vp_sun_dir(float x, float y, float z);
int r3d_api_game_vp_fog_spot(const r3d_api_fog_spot_t* fields);
// The game's finished image of the viewport node.
int r3d_api_game_vp_verify(const uint32_t image[k_vp_words]);
// Commits the viewport at a culling word address, with its header node's
// record or none (null).
int r3d_api_game_viewport_commit(uint32_t address, const r3d_api_root_t* root);

// ---- owners and instance keys -------------------------------------------------------------

// Names who adds the next nodes: the running task's record and routine (0, 0
// after the task loop).
void r3d_api_game_owner(uint32_t owner, uint32_t routine);
// Swaps the owner for a drawing routine's nodes; answers the previous one.
uint32_t r3d_api_game_owner_swap(uint32_t owner);
// The next object node is a frame of a flipbook.
void r3d_api_game_id_flipbook();
// The next node or static reference is keyed by key; 1 when sub-keys are off.
int r3d_api_game_id_subkey(uint32_t key);
// A static object's reference: its identity (0 when identities are off).
uint64_t r3d_api_game_static_ref(uint32_t object);
// The references of n static objects, each taken as r3d_api_game_static_ref
// takes it, in order.
void r3d_api_game_static_refs(const uint32_t* objects, uint32_t n);

// ---- textures and the static scene ----------------------------------------------------------

// Non-zero when textures go to the native texture sheet.
int r3d_api_tex_active();
// A gamma table of the game: count words in host byte order (at most 256
// are used; the low byte of each is the value).
void r3d_api_tex_gamma(uint32_t table, const uint32_t* words, uint32_t count);
// A static scene block (kind 0 culling RAM lo, 1 culling RAM hi) at a byte
// offset, in host byte order; the callee copies what it keeps.
void r3d_api_scene_block(uint32_t kind, uint32_t position, const uint32_t* words, uint32_t count);
