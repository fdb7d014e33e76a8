// The D9 core's steady field. See d9_field.h.
#include "bench/support/d9_field.h"

#include <vector>

#include "render/d9/packet.h"
#include "render/d9/queue.h"

namespace {

constexpr uint32_t k_range_vertices = 12, k_range_indices = 18;
constexpr uint32_t k_arena_vertices = k_bench_d9_ranges * k_range_vertices * 2;
constexpr uint32_t k_arena_indices = k_bench_d9_ranges * k_range_indices * 2;

struct field_t {
  std::vector<gm_vertex_t> vertices;
  std::vector<uint32_t> indices;
  std::vector<gm_dirty_t> ranges;
  std::vector<uint8_t> uv_only;
  std::vector<uint16_t> sheet;
  std::vector<r3d_vp_t> viewports;
  std::vector<r3d_gpu_vp_t> gpu_vp;
  std::vector<r3d_gpu_inst_t> inst;
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab;
  r3d_gpu_frame_t gpu{};
  r3d_frame_t build{};
  uint32_t map[64] = {};
  uint64_t field = 0;
  uint32_t next_row = 0;
};
field_t* g_field = nullptr;

const uint16_t* field_sheet() { return g_field->sheet.data(); }
int field_rows(uint32_t out[64]) {
  for (int k = 0; k < 64; ++k) {
    out[k] = g_field->map[k];
    g_field->map[k] = 0;
  }
  return 1;
}
int32_t no_private() { return 0; }
uint32_t no_meshes(const gm_mesh_range_t** out) {
  *out = nullptr;
  return 0;
}
void no_ack() {}
const r3d_d9_scene_t k_scene{field_sheet, field_rows, no_private, no_meshes, no_ack};

void make_field(field_t* f) {
  f->vertices.resize(k_arena_vertices);
  for (uint32_t k = 0; k < k_arena_vertices; ++k) f->vertices[k].position[0] = float(k);
  f->indices.assign(k_arena_indices, 1);
  for (uint32_t k = 0; k < k_bench_d9_ranges; ++k)
    f->ranges.push_back({2 * k * k_range_vertices, k_range_vertices, 2 * k * k_range_indices, k_range_indices});
  f->uv_only.assign(k_bench_d9_ranges, 0);
  f->sheet.assign(size_t(2048) * 2048, 7);
  f->viewports.resize(4);
  f->gpu_vp.resize(k_r3d_max_viewports);
  f->inst.resize(300);
  for (uint32_t k = 0; k < 600; ++k) f->draws.push_back({0, 18, 0, k / 2, uint8_t(k % 4), 0, 0, 0});
  f->ctab.assign(size_t(2) * k_gd_ctab_words, 3);
  r3d_gpu_frame_t& g = f->gpu;
  g.verts = f->vertices.data();
  g.nverts = k_arena_vertices;
  g.idx = f->indices.data();
  g.nidx = k_arena_indices;
  g.arena_gen = 1;
  g.dirty = f->ranges.data();
  g.ndirty = -1;  // the first field: the whole arena
  g.dirty_uv = f->uv_only.data();
  g.vp = f->gpu_vp.data();
  g.inst = f->inst.data();
  g.ninst = uint32_t(f->inst.size());
  g.draws = f->draws.data();
  g.ndraws = uint32_t(f->draws.size());
  g.ctab = f->ctab.data();
  g.nctab = 2;
  r3d_frame_t& b = f->build;
  b.viewports = f->viewports.data();
  b.viewport_count = 4;
  b.sheet = f->sheet.data();
  b.sheet_generation = 1;
  b.sheet_rows = 2048;
  b.gpu = &g;
}

void submit_and_consume() {
  field_t* f = g_field;
  for (uint32_t r = 0; r < k_bench_d9_sheet_rows; ++r, ++f->next_row)
    f->map[(f->next_row % 2048) >> 5] |= 1u << (f->next_row & 31);
  r3d_d9_submit(&f->build, nullptr, nullptr, 496, 384, 0, 0, 640, 480, 1, 496, 384, 640, 480, 4.0 / 3.0, ++f->field,
                0);
  r3d_d9_packet_t* p = nullptr;
  if (r3d_d9_take(&p, 1, 0) != 1) return;
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
}

}  // namespace

void bench_d9_up() {
  r3d_d9_queue_reset();
  r3d_d9_producer_reset();
  if (!g_field) {
    g_field = new field_t;
    make_field(g_field);
  }
  g_field->gpu.ndirty = -1;
  r3d_d9_set_scene(&k_scene);
  r3d_d9_inline(1);
  submit_and_consume();
  g_field->gpu.ndirty = int32_t(k_bench_d9_ranges);
}

void bench_d9_field() { submit_and_consume(); }

void bench_d9_slots_up() {
  r3d_d9_mesh_reset();
  for (uint32_t k = 0; k < k_bench_d9_meshes; ++k)
    r3d_d9_slot_range(k * k_bench_d9_mesh_vertices, k_bench_d9_mesh_vertices);
  // One picture's lookups fill the memo.
  for (uint32_t k = 0; k < k_bench_d9_meshes; ++k) (void)r3d_d9_slot_of_mesh(k * k_bench_d9_mesh_vertices);
}

const gm_vertex_t* bench_d9_vertices(uint32_t* count) {
  if (!g_field) {
    g_field = new field_t;
    make_field(g_field);
  }
  *count = k_arena_vertices;
  return g_field->vertices.data();
}
