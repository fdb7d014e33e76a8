// The D9 picture draw with pose blending. r3d_d9_draw_blend draws one
// packet's picture through a back end's operations table at any point t
// between its previous poses (t = 0) and its current ones (t = 1), or
// beyond, so that the pacer can place pictures between fields. It builds
// the viewport and instance constants the back end's programs read, runs
// the atlas step, and, when the back end allows it, merges consecutive
// draws of different meshes into runs one call draws, each vertex finding
// its instance row by its mesh slot. This module owns the merge tables,
// the pose-blend switch and the draw statistics. Consumer's thread only.
#pragma once
#include <cstdint>

#include "render/d9/ops.h"
#include "render/d9/packet.h"

constexpr uint32_t k_d9_run_slack = 256;
constexpr uint32_t k_d9_prealloc_runs = 6400;

// ---- drawing ----

void r3d_d9_draw_blend(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops, float t);
// At t = 1.
void r3d_d9_draw(r3d_d9_packet_t* packet, r3d_d9_ops_t* ops);
// Merging allowed: KT_D9_RUNS read once, or KT_D9_MERGE when it is unset;
// on unless the value begins "0"; and only in index mode 0.
[[nodiscard]] int r3d_d9_merge_on();
// The back end's start-up check may switch the runs off for the run: every
// draw alone from then on.
void r3d_d9_runs_off(int off);
// The back end's start-up check may switch the pose blend off for the run.
void r3d_d9_pose_blend_off(int off);
[[nodiscard]] int r3d_d9_pose_blend_is_off();

// ---- constants and the blend rule ----

// A viewport's constants A and B from its record, its GPU record and the
// frame's board step, with the scales and offsets of the target.
void r3d_d9_vp_consts(const r3d_vp_t* vp, const r3d_gpu_vp_t* gvp, int32_t step, float sx, float sy, float x_offset,
                      float y_offset, float half_x, float half_y, float depth_k, r3d_d9_vp_consts_a_t* a,
                      r3d_d9_vp_consts_b_t* b);
// A draw's instance constants; colour-table rows 0: none reported.
void r3d_d9_inst_consts(const r3d_gpu_inst_t* instance, uint32_t ctab_rows, r3d_d9_inst_consts_t* out);
// The pose blend with u the previous pose's weight: three 3 x 4 rows (each
// basis column rescaled to the blended length), and a projection.
void r3d_d9_blend_rows(const float current[12], const float previous[12], float u, float out[12]);
void r3d_d9_blend_proj(const float current[4], const float previous[4], float u, float out[4]);

// ---- statistics ----

void r3d_d9_merge_stats(uint64_t* pictures, uint64_t* draws, uint64_t* runs, uint64_t* duplicates, uint64_t* no_slot,
                        uint32_t* most_live, uint64_t* slot_failures);
// The atlas step's and the merged path's time (microseconds) since the
// last reset, which this call makes.
void r3d_d9_draw_parts(double out[2]);
void r3d_d9_draw_parts_peek(double out[2]);
void r3d_d9_vp_guard_stats(uint64_t* set, uint64_t* outside, double* largest_excess);
// The smallest and largest target widths drawn into (0 before a picture).
void r3d_d9_target_widths(uint32_t* least, uint32_t* most);
// Draws left out because their instance or viewport lies past the
// packet's lists.
[[nodiscard]] uint64_t r3d_d9_bad_draws();

// ---- the tables made at start ----

// The merge tables and this many run records: 1, or 0 when one could not
// be made.
int d9_merge_prealloc(uint32_t runs);

// ---- tests ----

void r3d_d9_draw_reset();
