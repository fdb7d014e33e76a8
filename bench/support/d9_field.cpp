// The D9 core's steady field. See d9_field.h.
#include "bench/support/d9_field.h"

#include <vector>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"

namespace {

constexpr uint32_t k_range_vertices = 12, k_range_indices = 18;
// Twice the room the ranges need, because make_field leaves a gap of one range after each. Range 1
// covers vertices 24 to 35, and 12 to 23 are never listed as changed.
constexpr uint32_t k_arena_vertices = k_bench_d9_ranges * k_range_vertices * 2;
constexpr uint32_t k_arena_indices = k_bench_d9_ranges * k_range_indices * 2;

// gpu and build hold pointers into the vectors here, so the vectors keep their size once
// make_field has run.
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
// Hands over the map of changed sheet rows, one bit a row, and clears it in the same pass, so a
// row is reported once for each time it is marked.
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
  // 600 draws share 300 instances, two in a row to each: draws 10 and 11 both use instance 5.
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
  // The next 64 rows are marked, going round the 2,048-row sheet in 32 fields. Row 70 sets bit 6
  // of word 2. The counter may wrap, as 2^32 is a multiple of 2,048.
  for (uint32_t r = 0; r < k_bench_d9_sheet_rows; ++r, ++f->next_row)
    f->map[(f->next_row % 2048) >> 5] |= 1u << (f->next_row & 31);
  r3d_d9_submit(&f->build, nullptr, nullptr, 496, 384, 0, 0, 640, 480, 1, 496, 384, 640, 480, 4.0 / 3.0, ++f->field,
                0);
  r3d_d9_packet_t* p = nullptr;
  // The packet is touched only when one was taken. Its uploads are marked done before it is
  // released, because after the release it is no longer ours.
  if (r3d_d9_take(&p, 1, 0) != 1) return;
  r3d_d9_uploads_done(p);
  r3d_d9_release(p);
}

// ---- the consumer's picture ----

constexpr uint32_t k_mesh_vertices = 8, k_mesh_indices = 12;
constexpr uint32_t k_apply_first_row = 1024;  // page 1: no texture lies there

struct picture_t {
  std::vector<gm_vertex_t> vertices;
  std::vector<r3d_vp_t> viewports;
  std::vector<r3d_gpu_vp_t> gpu_vp;
  std::vector<r3d_gpu_inst_t> inst;
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab;
  std::vector<uint16_t> rows[2];  // the staged rows, in turn
  uint64_t chunk;
  int next_rows;
  r3d_d9_staging_t staging;
  r3d_d9_packet_t packet;
  r3d_d9_staging_t sheet_staging;
  r3d_d9_packet_t sheet_packet;
  r3d_d9_ops_t ops;
};
picture_t* g_pic = nullptr;

// These operations do nothing, so what the picture's benchmarks time is the core's own work and
// not a device's.
void no_prep(r3d_d9_ctx_t*, const r3d_d9_packet_t*, const r3d_d9_run_t*, uint32_t, const r3d_d9_inst_consts_t*,
             const uint32_t*, uint32_t) {}
void no_run(r3d_d9_ctx_t*, uint32_t, const r3d_d9_run_t*, const r3d_gpu_draw_t*, const r3d_d9_inst_consts_t*) {}
void no_tiles(r3d_d9_ctx_t*, const uint16_t*, uint32_t, uint32_t, const uint64_t*) {}
void no_write(r3d_d9_ctx_t*, uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*) {}
void no_ctl(r3d_d9_ctx_t*, const uint32_t*, uint32_t, uint32_t) {}

void make_picture(picture_t* p) {
  const uint32_t n = k_bench_d9_draws;
  p->vertices.resize(size_t(n) * k_mesh_vertices);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t t = k % k_bench_d9_textures;  // 32 x 32, format 0, on page 0
    for (uint32_t v = 0; v < k_mesh_vertices; ++v) {
      gm_vertex_t& vertex = p->vertices[size_t(k) * k_mesh_vertices + v];
      vertex.state = k_gm_textured;
      // Textures lie 64 to a line in 32-texel steps: t = 70 gives x = 192 and y = 32. The shift
      // binds tighter than the |, so it moves only y. With 1,024 textures the last line ends at
      // row 511, well short of the rows that the applies rewrite.
      vertex.texture = (t % 64) * 32 | ((t / 64) * 32) << k_gm_tex_y_shift;
    }
  }
  p->viewports.resize(1);
  p->viewports[0].width = 496;
  p->viewports[0].height = 384;
  p->gpu_vp.resize(k_r3d_max_viewports);
  p->inst.resize(n);
  for (uint32_t k = 0; k < n; ++k) p->inst[k].r0[0] = p->inst[k].r1[1] = p->inst[k].r2[2] = 1.0f;
  for (uint32_t k = 0; k < n; ++k)
    p->draws.push_back({k * k_mesh_indices, k_mesh_indices, k * k_mesh_vertices, k, 0, 0, 0, 0});
  p->ctab.assign(k_gd_ctab_words, 1);
  for (int v = 0; v < 2; ++v) {
    // Both sets hold 5 everywhere but in four texels, at rows 0, 16, 32 and 48, which hold the
    // set's own number. Applying the sets in turn therefore changes those four places on each
    // apply.
    p->rows[v].assign(size_t(k_bench_d9_apply_rows) * 2048, 5);
    // Tiles in four rows differ between the two sets.
    for (uint32_t t = 0; t < k_bench_d9_apply_tiles; ++t) p->rows[v][size_t(t * 16) * 2048 + t * 32] = uint16_t(v);
  }
  // The first row is in the low 32 bits and the number of rows in the high 32: 64 rows from row
  // 1,024.
  p->chunk = uint64_t(k_apply_first_row) | uint64_t(k_bench_d9_apply_rows) << 32;
  p->next_rows = 0;

  p->staging = r3d_d9_staging_t{};
  // The packets are built by hand and never pass through the queue, so their staging is given the
  // taken state here.
  p->staging.status = k_d9_taken;
  p->packet = r3d_d9_packet_t{};
  p->packet.staging = &p->staging;
  p->packet.canvas_w = 496;
  p->packet.canvas_h = 384;
  p->packet.frame.viewports = p->viewports.data();
  p->packet.frame.viewport_count = 1;
  r3d_gpu_frame_t& g = p->packet.gframe;
  g.vp = p->gpu_vp.data();
  g.inst = p->inst.data();
  g.ninst = n;
  g.draws = p->draws.data();
  g.ndraws = n;
  g.ctab = p->ctab.data();
  g.nctab = 1;
  p->packet.frame.gpu = &g;
  p->sheet_staging = r3d_d9_staging_t{};
  p->sheet_staging.status = k_d9_taken;
  p->sheet_packet = r3d_d9_packet_t{};
  p->sheet_packet.staging = &p->sheet_staging;

  p->ops = r3d_d9_ops_null();
  p->ops.prep = no_prep;
  p->ops.run = no_run;
  p->ops.sheet_tiles = no_tiles;
  p->ops.tc_write = no_write;
  p->ops.tc_ctl = no_ctl;
  p->ops.target_size = r3d_d9_pair_t{496, 384};
}

}  // namespace

// The core's tables are reset on every call, but the picture is built once and kept. The slots
// must exist before the draw, which looks up the meshes by their first vertex.
void bench_d9_picture_up() {
  r3d_d9_queue_reset();
  r3d_d9_mesh_reset();
  r3d_d9_apply_reset();
  r3d_d9_tc_reset();
  r3d_d9_draw_reset();
  if (!g_pic) {
    g_pic = new picture_t;
    make_picture(g_pic);
  }
  (void)r3d_d9_prealloc(k_bench_d9_draws * k_mesh_vertices);
  for (uint32_t k = 0; k < k_bench_d9_draws; ++k)
    r3d_d9_slot_range_with(k * k_mesh_vertices, k_mesh_vertices, g_pic->vertices.data() + size_t(k) * k_mesh_vertices);
  g_pic->ops.merge_ok.first = 1;
  g_pic->ops.tc_ok_budget = r3d_d9_pair_t{1, 0};
  r3d_d9_draw(&g_pic->packet, &g_pic->ops);
  // The atlas was allowed for the one draw above. With the allowance back at 0, the draws timed by
  // bench_d9_draw leave it alone.
  g_pic->ops.tc_ok_budget.first = 0;
}

void bench_d9_apply_rows() {
  picture_t* p = g_pic;
  r3d_d9_staging_t& s = p->sheet_staging;
  // The same staging serves every call, so its applied mark and its upload entry are set afresh
  // each time.
  s.applied = 0;
  s.has_sheet = 1;
  s.n_uploads = 1;
  s.uploads[0] = r3d_d9_upload_t{};
  s.uploads[0].chunks = &p->chunk;
  s.uploads[0].n_chunks = 1;
  s.uploads[0].rows = p->rows[p->next_rows].data();
  p->next_rows ^= 1;
  r3d_d9_apply(&p->sheet_packet, &p->ops);
}

void bench_d9_draw(int merged) {
  g_pic->ops.merge_ok.first = uint32_t(merged);
  r3d_d9_draw(&g_pic->packet, &g_pic->ops);
}

void bench_d9_atlas_step() {
  r3d_d9_memo_advance();
  r3d_d9_tc_picture(&g_pic->ops, &g_pic->packet);
}

// The queue and producer start anew, while the field's data, its number and its place in the sheet
// carry on from any earlier call.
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
  // From here on a field lists its 200 ranges. Left at -1, each field would send the whole arena
  // and the steady case would not be measured.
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

// Makes the field's data if need be without touching the queue or the producer. The pointer stays
// good, as the field is never freed or resized.
const gm_vertex_t* bench_d9_vertices(uint32_t* count) {
  if (!g_field) {
    g_field = new field_t;
    make_field(g_field);
  }
  *count = k_arena_vertices;
  return g_field->vertices.data();
}
