// The synthetic field the picture benchmarks share: one 496 x 384 viewport
// covered by a 40 x 25 grid of quads (2,000 textured, fogged triangles with
// clip w rising towards the top, as a floor's would), sampled trilinearly
// from a 64 x 64 texture with its mip chain in a full texture sheet. Each
// further layer is another such grid lying nearer, so that it draws every
// pixel again.
#pragma once
#include <cstdint>
#include <vector>

#include "r3d/base/r3d_types.h"

// The field's picture: the board's canvas, which viewports are measured in.
constexpr int k_bench_grid_width = 496;
constexpr int k_bench_grid_height = 384;

struct bench_grid_field {
  std::vector<r3d_vp_t> viewports;
  std::vector<r3d_vertex_t> vertices;
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet;  // k_r3d_sheet_rows rows, as a presenter uploads it
};

// The field with `layers` grids, one batch each.
bench_grid_field bench_grid_field_make(int layers);
// The build record over the field's vectors, valid while the field is
// unchanged.
r3d_frame_t bench_grid_frame(const bench_grid_field& field);
