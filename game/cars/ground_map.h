// The guest memory map of the course ground: the five grid words of the
// game variables that point at the current course's ground tables, and the
// program image's constants that the grid, the probes and the ground search
// read. Every cell is named once, here (the constant pool's zero, one and
// one half are system_map.h's k_image_zero, k_image_one and k_image_half;
// the quads word is system_map.h's k_heading_table). The layout of a quad
// and of a list entry (offsets and bits inside them) is in ground.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"

// ---- the ground grid (grid, probes and search) --------------------------------------------

// u32: the cell table, a u16 list index per cell (128 x 128 cells, cell n at +2n).
constexpr uint32_t k_ground_cell_table_word = 0x104F10;
// u32: the polygon attributes, a u8 per polygon (surface kind in bits 0-4).
constexpr uint32_t k_ground_attributes_word = 0x104F14;
// u32: the polygon lists, u32 words: a count, then that many entries.
constexpr uint32_t k_ground_lists_word = 0x104F18;
// u32: the ground quads, 64 bytes per polygon. The same word the path code
// reads as its node table.
constexpr uint32_t k_ground_quads_word = k_heading_table;
// u32: the patch records, 48 bytes per polygon.
constexpr uint32_t k_ground_patches_word = 0x104F24;

// ---- program-image constants (K(address)) -------------------------------------------------

// The height a probe reports where no polygon was found.
constexpr uint32_t k_ground_default_height_k = 0x62F08;
// The search's starting best height: a polygon is chosen only when its
// height lies nearer the point's own height than this.
constexpr uint32_t k_ground_best_height_k = 0x62F2C;

// ---- guest code addresses -----------------------------------------------------------------

// Where the guest probe's call of the search returns: the adapters leave it
// in the registers that the charged call left holding the host return address.
constexpr uint32_t k_ground_probe_search_return = 0x215D4;

// ---- curved patches and the polygon at a point (ground_patch) -----------------------------

// Location thresholds of quad_locate: |a| above the first takes the
// quadratic branch; its t is refused below the second or above the third;
// the linear branch's t must lie strictly between the fourth and the fifth.
constexpr uint32_t k_patch_quadratic_min_k = 0x62F0C;
constexpr uint32_t k_patch_root_low_k = 0x62F10;
constexpr uint32_t k_patch_root_high_k = 0x62F14;
constexpr uint32_t k_patch_linear_low_k = 0x62F18;
constexpr uint32_t k_patch_linear_high_k = 0x62F1C;
// The edge tangents' length factor.
constexpr uint32_t k_patch_tangent_k = 0x62F20;
// The word the guest tangent and patch routines leave in r3 (the address
// the tangent routine's caller returns to), and the small-data base they
// leave in r2.
constexpr uint32_t k_patch_tangent_return = 0x22488;
constexpr uint32_t k_patch_r2_base = 0x60000;

// ---- ground under a point and box on ground (ground_under) --------------------------------

// The ground plane record under a car that car_find_ground_plane writes
// (36 bytes: unit normal, raised point, ground point); the road frame reads
// its normal.
constexpr uint32_t k_car_ground_plane = 0x10DCE4;
// The step of the retries round a point that falls into a hole.
constexpr uint32_t k_ground_retry_step_k = 0x6346C;
// The lift of the raised point above the ground: a body being placed, and
// a car's ground plane.
constexpr uint32_t k_ground_reset_lift_k = 0x63464;
constexpr uint32_t k_ground_car_lift_k = 0x63468;
// The contact coefficients (+108, then +104) of the box's two pushes
// against the ground; the first push's +104 is the pool's half.
constexpr uint32_t k_box_ground_friction_k = 0x63470;
constexpr uint32_t k_box_ground_friction2_k = 0x63474;
constexpr uint32_t k_box_ground_restitution2_k = 0x63478;
