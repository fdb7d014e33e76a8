// The picture benchmarks' synthetic field. See grid_field.h.
#include "bench/support/grid_field.h"

#include "r3d/walk/r3d_tex.h"

namespace {

constexpr int k_cols = 40, k_rows = 25;
constexpr uint32_t k_tex_side = 64;
constexpr int k_mip_levels = 7;  // 64 x 64 down to 1 x 1

// A checker of two colours at every level, the level in the low bits, so
// that a wrong level shows.
void fill_sheet(bench_grid_field* f) {
  f->sheet.assign(size_t(k_r3d_sheet_rows) * k_r3d_sheet_width, 0);
  for (int level = 0; level < k_mip_levels; level++) {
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

void add_grid(bench_grid_field* f, float z) {
  r3d_batch_t b{};
  b.flags = k_batch_textured;
  b.tex_size = k_tex_side | k_tex_side << 16;
  b.first_vertex = uint32_t(f->vertices.size());
  for (int r = 0; r < k_rows; r++) {
    for (int c = 0; c < k_cols; c++) {
      float x0 = -1.0f + 2.0f * c / k_cols, x1 = -1.0f + 2.0f * (c + 1) / k_cols;
      float y0 = -1.0f + 2.0f * r / k_rows, y1 = -1.0f + 2.0f * (r + 1) / k_rows;
      r3d_vertex_t a = grid_vertex(x0, y0, z), p = grid_vertex(x1, y0, z);
      r3d_vertex_t q = grid_vertex(x1, y1, z), d = grid_vertex(x0, y1, z);
      for (const r3d_vertex_t& v : {a, p, q, a, q, d}) f->vertices.push_back(v);
    }
  }
  b.vertex_count = uint32_t(f->vertices.size()) - b.first_vertex;
  f->batches.push_back(b);
}

}  // namespace

bench_grid_field bench_grid_field_make(int layers) {
  bench_grid_field f;
  r3d_vp_t vp{};
  vp.width = k_bench_grid_width;
  vp.height = k_bench_grid_height;
  vp.fog_colour[0] = 0.5f, vp.fog_colour[1] = 0.6f, vp.fog_colour[2] = 0.7f;
  for (int i = 0; i < 3; i++) vp.fog_scaled[i] = vp.fog_colour[i];
  f.viewports.push_back(vp);
  fill_sheet(&f);
  // Each later grid lies nearer, so every layer draws every pixel again.
  for (int i = 0; i < layers; i++) add_grid(&f, 0.2f + 0.1f * i);
  return f;
}

r3d_frame_t bench_grid_frame(const bench_grid_field& f) {
  r3d_frame_t r{};
  r.viewports = f.viewports.data();
  r.viewport_count = uint32_t(f.viewports.size());
  r.vertices = f.vertices.data();
  r.vertex_count = uint32_t(f.vertices.size());
  r.batches = f.batches.data();
  r.batch_count = uint32_t(f.batches.size());
  r.sheet = f.sheet.data();
  r.sheet_rows = k_r3d_sheet_rows;
  return r;
}
