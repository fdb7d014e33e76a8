// The scene build state and the frame cycle of the 3D world: set-up at
// board start, the render-state defaults, the frame begin, the render-state
// flush that opens each viewport, and the frame end's entry.
//
// A field goes: r3d_frame_begin; for each viewport the render state in the
// state block with its dirty bits, then r3d_render_state_flush (or
// viewport_begin), then nodes, groups and list words; then r3d_frame_end
// (or r3d_frame_end_framed). The flush closes the previous viewport before
// it uploads the next one; the frame end closes the last and sends the
// frame. The render state lasts from field to field; a frame begin resets
// only the counters, pointers and list positions.
#pragma once
#include <cstdint>

#include "game/world/world_routines.h"
#include "r3d/base/r3d_records.h"

// Culling memory high as the game lays it out (the scene model's records
// name its areas): 32 viewports of a 48-word viewport node and its 10-word
// root node, 128 LOD slots, the pool of 800 nodes, 750 matrix slots (the
// views' before k_first_node_slot), and 4,096 list words.
constexpr uint32_t k_viewport_words = 58;
constexpr uint32_t k_viewports = 32;
constexpr uint32_t k_matrix_slots = 750;
constexpr uint32_t k_list_words = 4096;
static_assert(k_cull_viewports + k_viewports * k_viewport_words == k_cull_lod_table);
static_assert(k_cull_lod_table + k_cull_lod_slots * k_cull_lod_slot_words == k_cull_node_pool);
static_assert(k_cull_node_pool + k_cull_nodes * k_cull_node_words == k_cull_matrix_table);
static_assert(k_cull_matrix_table + k_matrix_slots * k_cull_matrix_words == k_cull_lists);

// The list start id of each of the 16 levels: levels 0-6 have room for
// 2,816, 768, 256 and four times 64 words; levels 7-15 start at the end of
// the list area and hold nothing.
constexpr uint32_t k_list_area_end = 0x805DA8;
inline constexpr uint32_t k_list_level_starts[16] = {
    0x804DA8, 0x8058A8, 0x805BA8, 0x805CA8, 0x805CE8, 0x805D28, 0x805D68, k_list_area_end,
    k_list_area_end, k_list_area_end, k_list_area_end, k_list_area_end, k_list_area_end,
    k_list_area_end, k_list_area_end, k_list_area_end};
static_assert(k_list_level_starts[0] == k_cull_lists);
static_assert(k_cull_lists + k_list_words == k_list_area_end);

// Board start: parity 0, the culling copy's address, matrix slot 0, the LOD
// table, the node pool, the level starts, the viewport node image and the
// render-state defaults.
void r3d_lists_init();
void r3d_render_state_defaults();
void r3d_frame_begin();
// Closes the open viewport (or marks one open) and uploads the next.
void r3d_render_state_flush();
// The sun and flare code's copy of the flush.
void viewport_begin();
// The frame end; both answer the list position of level 15. The framed
// form lowers r1 by 16 around its work and runs the upload as a charged
// guest call, as the registered entry does (the test pages use it).
uint32_t r3d_frame_end();
uint32_t r3d_frame_end_framed();
// ORs bits into the render flags word.
void render_dirty(uint32_t bits);

// What a viewport close leaves in the guest registers: f1, f2 and f3 the
// screen-space terms u3, u1 and u2, and FPSCR's result class from the
// single-precision product of u3 and the inverse view's y.z.
void viewport_close_leave();
