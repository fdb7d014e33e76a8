// The D9 checker: a back end of the D9 core that draws nothing. Its
// operations keep, in plain memory, what the core hands a back end (the
// arena raw and packed, the indices rebased to arena vertices, the colour
// tables, the vertex constants of the current viewport, copies of the
// atlas and its control tables), and its draw and run operations compare
// every vertex the core would draw with what the scene model built: the
// copies against the producer's GPU frame, the emulated D9 vertex program
// against the scene model's own, and a sample of textured vertices'
// atlas texels against the sheet. This module owns the context, the
// table, the copies and the comparison's counters; it runs on whichever
// thread applies packets, one in a run, so it takes no lock.
#pragma once
#include <cstdint>

#include "render/check/vs_emul.h"
#include "render/d9/ops.h"

constexpr uint32_t k_chk_ctab_extra_rows = 8;
constexpr int k_chk_messages = 8;
constexpr uint32_t k_chk_sample_every = 16;

// The checker's context: the table's context word points at it.
struct chk_ctx_t {
  r3d_d9_vertex_t* packed;
  gm_vertex_t* raw;
  uint32_t vertex_high, vertex_capacity;
  uint32_t* indices;
  uint32_t index_high, index_capacity;
  uint32_t* ctab;
  uint32_t ctab_rows;  // the copied count + 8, as the table texture answers
  uint32_t ctab_held;  // tables the copy holds
  const r3d_frame_t* build;
  r3d_d9_vp_consts_a_t vc;
  // The instance rows by slot the core handed the runs' preparation.
  const r3d_d9_inst_consts_t* rows;
  uint64_t frames;
  uint64_t draws, vertices, exact, within, differing, culled, cull_differs, state_differs, arena_differs;
  uint32_t messages;
  uint32_t packed_hash, consts_hash, output_hash;
  int grow_failed;  // an arena copy could not grow: the draws are not compared
};

// The module's counters beside the context.
struct chk_counts_t {
  uint64_t slot_faults, runs, merged_runs, blend_draws;
  uint64_t textured, sampled, in_atlas, texels, atlas_bad;
};

[[nodiscard]] chk_ctx_t* chk_context();
[[nodiscard]] r3d_d9_ops_t* chk_table();
// The table filled as the checker runs it; target 496 x 384.
void chk_table_fill();
void chk_counts(chk_counts_t* out);
// An atlas write outside the copy: one texture-cache difference.
void chk_atlas_refused();
void chk_counts_reset();

// ---- the operations ----

void chk_begin(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet);
void chk_reset(r3d_d9_ctx_t* ctx, const gm_vertex_t* vertices, uint32_t vertex_count, const uint32_t* indices,
               uint32_t index_count, const gm_mesh_range_t* meshes, uint32_t mesh_count);
void chk_range(r3d_d9_ctx_t* ctx, const gm_dirty_t* range, const gm_vertex_t* vertices, const uint32_t* indices);
void chk_ctab(r3d_d9_ctx_t* ctx, const uint32_t* tables, uint32_t count, uint32_t* rows);
void chk_viewport(r3d_d9_ctx_t* ctx, const r3d_vp_t* record, float x, float y, float width, float height,
                  const r3d_d9_vp_consts_a_t* a, const r3d_d9_vp_consts_b_t* b);
void chk_prep(r3d_d9_ctx_t* ctx, const r3d_d9_packet_t* packet, const r3d_d9_run_t* runs, uint32_t run_count,
              const r3d_d9_inst_consts_t* rows, const uint32_t* row_slots, uint32_t row_count);
// The copy of the control pages, or null when it cannot be made.
uint32_t* chk_tc_ctl_copy(r3d_d9_ctx_t* ctx, const uint32_t* words, uint32_t first_page, uint32_t pages);
void chk_tc_ctl(r3d_d9_ctx_t* ctx, const uint32_t* words, uint32_t first_page, uint32_t pages);
void chk_tc_write(r3d_d9_ctx_t* ctx, uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint32_t* pixels);
// The per-draw comparison.
void chk_draw(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance);
void chk_run(r3d_d9_ctx_t* ctx, uint32_t index, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
             const r3d_d9_inst_consts_t* instance);
void chk_one(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance);

// ---- the comparison's rules ----

enum chk_verdict : int { k_chk_exact = 0, k_chk_within = 1, k_chk_differs = 2 };
// One value: equal or both NaN exact; within 2e-5 of the larger magnitude
// above 1, 2e-5 at or below it.
[[nodiscard]] chk_verdict chk_value(float emulated, float reference);
// The running hash step: (hash xor word) x 0x01000193.
[[nodiscard]] constexpr uint32_t chk_hash(uint32_t hash, uint32_t word) { return (hash ^ word) * 0x01000193u; }

// The copies of the atlas and its control table (null before first use).
[[nodiscard]] const uint32_t* chk_atlas(uint32_t* width, uint32_t* height);
[[nodiscard]] const uint32_t* chk_control();

// ---- tests ----

// Everything freed and zeroed: the context, the counters, the copies, the
// table.
void chk_reset_all();
