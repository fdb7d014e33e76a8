// The D9 core's operations table: the one record through which the core
// drives a back end. A back end (the Direct3D 9 one, the checker, a test's
// recording row) fills it and hands it to the core's consumer calls; the
// core calls the required operations without a check and skips the work
// of an optional one that is null. Beside the operations the record
// carries a few plain numbers both ways: what the back end sets (its
// capabilities, the target's size) and side values the core writes just
// before some calls. Every slot is 8 bytes, so the layout is pinned slot
// by slot below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_mesh.h"

// The back end's own state; the core passes it back and never reads it.
struct r3d_d9_ctx_t;
struct r3d_d9_packet_t;

// ---- the records the operations receive ----

// A viewport's vertex constants (five registers of four floats) and its
// pixel constants (seven registers).
struct r3d_d9_vp_consts_a_t {
  float f[20];
};
struct r3d_d9_vp_consts_b_t {
  float f[28];
};
static_assert(sizeof(r3d_d9_vp_consts_a_t) == 80);
static_assert(sizeof(r3d_d9_vp_consts_b_t) == 112);

// One draw's instance constants (five registers).
struct r3d_d9_inst_consts_t {
  float f[20];
};
static_assert(sizeof(r3d_d9_inst_consts_t) == 80);

// A run of consecutive draws that one call draws.
struct r3d_d9_run_t {
  uint32_t first_draw;
  uint32_t draws;
  uint32_t indices;  // the run's total index count
  uint32_t merged;   // its instances come from the rows given to prep
};
static_assert(sizeof(r3d_d9_run_t) == 16);

// Two 32-bit values in one slot.
struct r3d_d9_pair_t {
  uint32_t first, second;
};
struct r3d_d9_float_pair_t {
  float first, second;
};
struct r3d_d9_float_slot_t {
  float value;
  uint32_t unused;
};

// ---- the table ----

// Texel rows of the sheet are 2,048 16-bit texels; the shadow sheet has
// 2,048 of them, the private page 1,024 more.
struct r3d_d9_ops_t {
  r3d_d9_ctx_t* ctx;
  // (shadow sheet): the whole 2,048 x 2,048 shadow sheet; optional.
  void (*sheet)(r3d_d9_ctx_t* ctx, const uint16_t* shadow);
  // (shadow sheet, first row, row count); optional.
  void (*sheet_rows)(r3d_d9_ctx_t* ctx, const uint16_t* shadow, uint32_t first_row, uint32_t rows);
  // The same with one 64-bit mask a row (bit k: texels 32k to 32k + 31
  // changed); preferred over sheet_rows; a call never passes row 2,047.
  void (*sheet_tiles)(r3d_d9_ctx_t* ctx, const uint16_t* shadow, uint32_t first_row, uint32_t rows,
                      const uint64_t* masks);
  void (*sheet_done)(r3d_d9_ctx_t* ctx, const uint16_t* shadow);
  // (consecutive rows, first row within the private page, row count).
  void (*sheet_private)(r3d_d9_ctx_t* ctx, const uint16_t* rows, uint32_t first_row, uint32_t count);
  // The whole arenas replace the back end's copies; the mesh list holds the
  // live meshes.
  void (*reset)(r3d_d9_ctx_t* ctx, const gm_vertex_t* vertices, uint32_t vertex_count, const uint32_t* indices,
                uint32_t index_count, const gm_mesh_range_t* meshes, uint32_t mesh_count);
  // One changed range, its vertices from its first and its indices.
  void (*range)(r3d_d9_ctx_t* ctx, const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices);
  // Required: a picture starts; sets merge_ok, tc_ok and the target size.
  void (*begin)(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
  // Colour tables of 4,096 entries; the table texture's rows go out.
  void (*ctab)(r3d_d9_ctx_t* ctx, const uint32_t* tables, uint32_t count, uint32_t* rows);
  // Required: the depth buffer cleared before a new depth group.
  void (*clear_depth)(r3d_d9_ctx_t* ctx, int32_t viewport);
  // Required: a viewport in target pixels with its constants.
  void (*viewport)(r3d_d9_ctx_t* ctx, const r3d_vp_t* record, float x, float y, float width, float height,
                   const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b);
  // Required: the render state a draw's state byte names.
  void (*state)(r3d_d9_ctx_t* ctx, uint8_t state);
  // Required: one draw with its instance constants.
  void (*draw)(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance);
  // Set by begin: this picture's draws may be merged into runs.
  r3d_d9_pair_t merge_ok;
  // Before the runs: the instance rows and their slot list.
  void (*prep)(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet, const r3d_d9_run_t* runs, uint32_t run_count,
               const r3d_d9_inst_consts_t* rows, const uint32_t* row_slots, uint32_t row_count);
  // first: the back end wants compact instance rows; second, the core's: 1
  // during a range call that keeps its mesh slot.
  r3d_d9_pair_t rows_compact_range_kept;
  // One run; null constants: a merged run.
  void (*run)(r3d_d9_ctx_t* ctx, uint32_t index, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
              const r3d_d9_inst_consts_t* instance);
  // first, set by begin: the atlas may be used; second: its texel budget a
  // picture (0: none).
  r3d_d9_pair_t tc_ok_budget;
  // Non-zero: many stale atlas textures empty the atlas before the next
  // picture.
  r3d_d9_pair_t tc_load_drop;
  void (*tc_write)(r3d_d9_ctx_t* ctx, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   const uint32_t* pixels);
  // Pages of 4,096 control words from the first page's first word.
  void (*tc_ctl)(r3d_d9_ctx_t* ctx, const uint32_t* words, uint32_t first_page, uint32_t pages);
  void (*tc_drop)(r3d_d9_ctx_t* ctx);
  // Required: the picture is complete.
  void (*end)(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
  // Written by the core: the previous pose's weight (0: the current alone).
  r3d_d9_float_slot_t blend_u;
  // Written by the core: the previous-pose rows (48 bytes each) of a merged
  // picture, and of the draw or unmerged run being made.
  const float* prev_rows;
  const float* prev_row;
  // Set by begin: the 3D target in pixels.
  r3d_d9_pair_t target_size;
  // first > 0: viewports get the half-pixel offsets; second: the depth
  // constant copied into constants A.
  r3d_d9_float_pair_t half_pixel_depth_k;
};

#define R3D_D9_SLOT(member, slot) static_assert(offsetof(r3d_d9_ops_t, member) == 8 * (slot));
R3D_D9_SLOT(ctx, 0)
R3D_D9_SLOT(sheet, 1)
R3D_D9_SLOT(sheet_rows, 2)
R3D_D9_SLOT(sheet_tiles, 3)
R3D_D9_SLOT(sheet_done, 4)
R3D_D9_SLOT(sheet_private, 5)
R3D_D9_SLOT(reset, 6)
R3D_D9_SLOT(range, 7)
R3D_D9_SLOT(begin, 8)
R3D_D9_SLOT(ctab, 9)
R3D_D9_SLOT(clear_depth, 10)
R3D_D9_SLOT(viewport, 11)
R3D_D9_SLOT(state, 12)
R3D_D9_SLOT(draw, 13)
R3D_D9_SLOT(merge_ok, 14)
R3D_D9_SLOT(prep, 15)
R3D_D9_SLOT(rows_compact_range_kept, 16)
R3D_D9_SLOT(run, 17)
R3D_D9_SLOT(tc_ok_budget, 18)
R3D_D9_SLOT(tc_load_drop, 19)
R3D_D9_SLOT(tc_write, 20)
R3D_D9_SLOT(tc_ctl, 21)
R3D_D9_SLOT(tc_drop, 22)
R3D_D9_SLOT(end, 23)
R3D_D9_SLOT(blend_u, 24)
R3D_D9_SLOT(prev_rows, 25)
R3D_D9_SLOT(prev_row, 26)
R3D_D9_SLOT(target_size, 27)
R3D_D9_SLOT(half_pixel_depth_k, 28)
#undef R3D_D9_SLOT
constexpr int k_d9_ops_slots = 29;
static_assert(sizeof(r3d_d9_ops_t) == 8 * k_d9_ops_slots);

// The slots the core calls without a check.
constexpr int k_d9_required_slots[] = {8, 10, 11, 12, 13, 23};

// The null row: the required operations do nothing, the optional ones are
// null, every number 0. A picture through it uploads nothing and goes
// draw by draw without the atlas.
[[nodiscard]] r3d_d9_ops_t r3d_d9_ops_null();
