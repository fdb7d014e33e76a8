// The software rasterizer over a synthetic field: a 40 x 25 grid of quads
// (2,000 textured, fogged triangles with perspective-varying w, sampled
// trilinearly from a 64 x 64 texture with its mip chain) covering the
// 496 x 384 picture once; the same with a second, nearer grid over it
// (overdraw 2); and the single grid on a 992 x 768 canvas. Reports the time
// per field and the time per pixel drawn, for the widest form this processor
// has and, beside it, four lanes and one pixel at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "r3d/r3d_tex.h"
#include "r3d/r3d_types.h"
#include "render/r3d_soft.h"

namespace {

constexpr int k_cols = 40, k_rows = 25;
constexpr uint32_t k_tex_side = 64;

struct field {
  std::vector<r3d_vp_t> vps;
  std::vector<r3d_vertex_t> verts;
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet;
};

void fill_sheet(field* f) {
  f->sheet.assign(size_t(1024) * k_r3d_sheet_width, 0);
  for (int level = 0; level < 7; level++) {
    uint32_t side = k_tex_side >> level;
    for (uint32_t y = 0; y < side; y++) {
      for (uint32_t x = 0; x < side; x++) {
        f->sheet[size_t(k_mip_y[level] + y) * k_r3d_sheet_width + k_mip_x[level] + x] =
            uint16_t(((x ^ y) & 4 ? 0x7C00 : 0x03E0) | (level << 1));
      }
    }
  }
}

// A grid vertex at normalised (nx, ny) with clip w rising towards the top
// of the picture, as a floor's would.
r3d_vertex_t grid_vertex(float nx, float ny, float z) {
  r3d_vertex_t v{};
  float w = 1.0f + (ny + 1.0f) * 1.5f;
  v.position[0] = nx * w;
  v.position[1] = ny * w;
  v.position[2] = z * w;
  v.position[3] = w;
  v.uv[0] = (nx + 1.0f) * 300.0f;
  v.uv[1] = (ny + 1.0f) * 300.0f;
  for (float& c : v.colour) c = 0.9f;
  v.fog = 0.25f + 0.25f * ny;
  v.specular = 0.05f;
  v.light_term = -1.0f;
  return v;
}

void add_grid(field* f, float z) {
  r3d_batch_t b{};
  b.flags = k_batch_textured;
  b.tex_size = k_tex_side | k_tex_side << 16;
  b.first_vertex = uint32_t(f->verts.size());
  for (int r = 0; r < k_rows; r++) {
    for (int c = 0; c < k_cols; c++) {
      float x0 = -1.0f + 2.0f * c / k_cols, x1 = -1.0f + 2.0f * (c + 1) / k_cols;
      float y0 = -1.0f + 2.0f * r / k_rows, y1 = -1.0f + 2.0f * (r + 1) / k_rows;
      r3d_vertex_t a = grid_vertex(x0, y0, z), p = grid_vertex(x1, y0, z);
      r3d_vertex_t q = grid_vertex(x1, y1, z), d = grid_vertex(x0, y1, z);
      for (const r3d_vertex_t& v : {a, p, q, a, q, d}) f->verts.push_back(v);
    }
  }
  b.vertex_count = uint32_t(f->verts.size()) - b.first_vertex;
  f->batches.push_back(b);
}

field make_field(int layers) {
  field f;
  r3d_vp_t vp{};
  vp.width = 496;
  vp.height = 384;
  vp.fog_colour[0] = 0.5f, vp.fog_colour[1] = 0.6f, vp.fog_colour[2] = 0.7f;
  for (int i = 0; i < 3; i++) vp.fog_scaled[i] = vp.fog_colour[i];
  f.vps.push_back(vp);
  fill_sheet(&f);
  // Each later grid lies nearer, so every layer draws every pixel again.
  for (int i = 0; i < layers; i++) add_grid(&f, 0.2f + 0.1f * i);
  return f;
}

r3d_frame_t frame_of(const field& f) {
  r3d_frame_t r{};
  r.viewports = f.vps.data();
  r.viewport_count = uint32_t(f.vps.size());
  r.vertices = f.verts.data();
  r.vertex_count = uint32_t(f.verts.size());
  r.batches = f.batches.data();
  r.batch_count = uint32_t(f.batches.size());
  r.sheet = f.sheet.data();
  r.sheet_rows = 1024;
  return r;
}

// Args: canvas width, height, layers, lanes (0: the widest this processor
// has).
void BM_SoftDraw(benchmark::State& state) {
  int w = int(state.range(0)), h = int(state.range(1)), layers = int(state.range(2));
  if (!r3d_soft_set_lanes(int(state.range(3)))) {
    state.SkipWithError("this processor lacks that form");
    return;
  }
  field f = make_field(layers);
  r3d_frame_t frame = frame_of(f);
  std::vector<uint32_t> canvas(size_t(w) * h);
  r3d_soft_draw(&frame, canvas.data(), w, h);  // the depth buffer grows once
  for (auto _ : state) {
    r3d_soft_draw(&frame, canvas.data(), w, h);
    benchmark::ClobberMemory();
  }
  r3d_soft_set_lanes(0);
  double pixels = double(w) * h * layers;
  state.counters["triangles"] = double(f.verts.size() / 3);
  state.counters["ms_per_field"] =
      benchmark::Counter(1e-3 * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                benchmark::Counter::kInvert);
  state.counters["ns_per_pixel"] = benchmark::Counter(
      1e-9 * double(state.iterations()) * pixels,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SoftDraw)
    ->Args({496, 384, 1, 0})
    ->Args({496, 384, 2, 0})
    ->Args({992, 768, 1, 0})
    ->Args({496, 384, 1, 4})
    ->Args({496, 384, 1, 1})
    ->ArgNames({"w", "h", "layers", "lanes"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
