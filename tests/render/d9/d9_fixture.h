// The D9 core in tests: a stand-in for the scene model's calls (the native
// sheet, its changed-rows map, the private page's generation, the live
// meshes and the acks), a builder of synthetic fields with a GPU frame over
// arenas of their own, and a fixture that starts every case from a fresh
// queue, producer, slot table, shadow sheet, atlas and merge tables.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/packet.h"
#include "render/d9/queue.h"
#include "render/d9/slots.h"
#include "tests/support/render/d9_ops_fake.h"

namespace kt_test {

// ---- the scene model's side ----

struct d9_scene_fake {
  const uint16_t* native = nullptr;
  int take_result = 0;
  uint32_t map[64] = {};  // handed over (and cleared) by rows_take
  int32_t private_gen = 0;
  std::vector<gm_mesh_range_t> meshes;
  int acks = 0;
  int takes = 0;

  void mark_rows(uint32_t first, uint32_t count) {
    for (uint32_t r = first; r < first + count; ++r) map[(r % 2048) >> 5] |= 1u << (r & 31);
  }
};
inline d9_scene_fake g_d9_scene;

inline const uint16_t* d9_fake_sheet() { return g_d9_scene.native; }
inline int d9_fake_rows_take(uint32_t out[64]) {
  g_d9_scene.takes++;
  if (!g_d9_scene.take_result) return 0;
  std::memcpy(out, g_d9_scene.map, sizeof g_d9_scene.map);
  std::memset(g_d9_scene.map, 0, sizeof g_d9_scene.map);
  return 1;
}
inline int32_t d9_fake_private_gen() { return g_d9_scene.private_gen; }
inline uint32_t d9_fake_meshes(const gm_mesh_range_t** out) {
  *out = g_d9_scene.meshes.data();
  return uint32_t(g_d9_scene.meshes.size());
}
inline void d9_fake_ack() { g_d9_scene.acks++; }
inline const r3d_d9_scene_t k_d9_fake_scene{d9_fake_sheet, d9_fake_rows_take, d9_fake_private_gen, d9_fake_meshes,
                                            d9_fake_ack};

// ---- a synthetic field ----

inline gm_vertex_t d9_vertex(uint32_t tag) {
  gm_vertex_t v{};
  v.position[0] = float(tag);
  v.position[1] = float(tag) * 0.5f;
  v.texture = tag;
  v.direct_colour = tag * 7;
  return v;
}

// A build with its own arrays; frame() points the records at them.
struct d9_field {
  std::vector<r3d_vp_t> viewports;
  std::vector<gm_vertex_t> arena_v;
  std::vector<uint32_t> arena_i;
  std::vector<gm_dirty_t> dirty;
  std::vector<uint8_t> dirty_uv;
  std::vector<r3d_gpu_vp_t> gpu_vp = std::vector<r3d_gpu_vp_t>(k_r3d_max_viewports);
  std::vector<r3d_gpu_inst_t> inst;
  std::vector<r3d_gpu_meta_t> meta;
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab;
  std::vector<float> pmv, pproj;
  std::vector<uint16_t> sheet;  // 3,072 rows when present
  int32_t ndirty = 0;           // -1: the whole arena
  uint32_t arena_gen = 1;
  int32_t sheet_generation = 1;
  int32_t sheet_rows = 2048;
  r3d_gpu_frame_t gpu{};
  r3d_frame_t build{};

  explicit d9_field(uint32_t vertices = 64, uint32_t indices = 96, uint32_t instances = 3, uint32_t viewports_n = 2) {
    for (uint32_t k = 0; k < vertices; ++k) arena_v.push_back(d9_vertex(k));
    for (uint32_t k = 0; k < indices; ++k) arena_i.push_back(k % 3);
    viewports.resize(viewports_n);
    for (uint32_t k = 0; k < viewports_n; ++k) viewports[k].width = float(100 + k);
    inst.resize(instances);
    for (uint32_t k = 0; k < instances; ++k) inst[k].r0[3] = float(k);
    meta.resize(instances);
    ctab.assign(k_gd_ctab_words, 5);
    draws.push_back(r3d_gpu_draw_t{0, 3, 0, 0, 0, 0, 0, 0});
    draws.push_back(r3d_gpu_draw_t{3, 3, 0, 1, 1, 1, 0, 0});
  }
  void add_range(uint32_t first_vertex, uint32_t vertex_count, uint32_t first_index, uint32_t index_count,
                 uint8_t uv = 0) {
    dirty.push_back(gm_dirty_t{first_vertex, vertex_count, first_index, index_count});
    dirty_uv.push_back(uv);
    ndirty = int32_t(dirty.size());
  }
  void with_sheet() {
    sheet.resize(size_t(2048) * 3072);
    for (size_t k = 0; k < sheet.size(); ++k) sheet[k] = uint16_t(k * 31 + (k >> 11));
  }
  void with_poses() {
    pmv.assign(inst.size() * 12, 0.25f);
    pproj.assign(size_t(k_r3d_max_viewports) * 4, 0.5f);
  }
  const r3d_frame_t* frame() {
    gpu = r3d_gpu_frame_t{};
    gpu.verts = arena_v.data();
    gpu.nverts = uint32_t(arena_v.size());
    gpu.idx = arena_i.data();
    gpu.nidx = uint32_t(arena_i.size());
    gpu.arena_gen = arena_gen;
    gpu.dirty = dirty.data();
    gpu.ndirty = ndirty;
    gpu.dirty_uv = dirty_uv.empty() ? nullptr : dirty_uv.data();
    gpu.vp = gpu_vp.data();
    gpu.inst = inst.data();
    gpu.ninst = uint32_t(inst.size());
    gpu.meta = meta.empty() ? nullptr : meta.data();
    gpu.draws = draws.data();
    gpu.ndraws = uint32_t(draws.size());
    gpu.ctab = ctab.data();
    gpu.nctab = uint32_t(ctab.size() / k_gd_ctab_words);
    gpu.step = 7;
    gpu.pmv = pmv.empty() ? nullptr : pmv.data();
    gpu.pproj = pproj.empty() ? nullptr : pproj.data();
    gpu.field = 11;
    gpu.prev_field = 10;
    gpu.nnewest = 1;
    build = r3d_frame_t{};
    build.viewports = viewports.data();
    build.viewport_count = uint32_t(viewports.size());
    build.sheet = sheet.empty() ? nullptr : sheet.data();
    build.sheet_generation = sheet_generation;
    build.sheet_rows = sheet_rows;
    build.gpu = &gpu;
    return &build;
  }
};

// ---- a packet made by hand ----

// A taken packet whose one upload entry the test fills: sheet chunks with
// rows it gives, ranges staged or by reference. Nothing of it is in the
// state pool, so an apply frees nothing of it.
struct d9_hand_packet {
  r3d_d9_staging_t staging{};
  r3d_d9_packet_t packet{};
  std::vector<uint64_t> chunks;
  std::vector<uint16_t> rows;  // the chunks' rows back to back
  std::vector<gm_dirty_t> ranges;
  std::vector<uint8_t> uv;

  explicit d9_hand_packet(uint64_t field = 1) {
    packet.field = field;
    packet.serial = field;
    packet.staging = &staging;
    staging.status = k_d9_taken;
  }
  // count rows from first, texel (row, column) = fill(row, column).
  template <class F>
  d9_hand_packet& chunk(uint32_t first, uint32_t count, F fill) {
    chunks.push_back(uint64_t(first) | uint64_t(count) << 32);
    for (uint32_t r = first; r < first + count; ++r)
      for (uint32_t c = 0; c < 2048; ++c) rows.push_back(uint16_t(fill(r, c)));
    return *this;
  }
  d9_hand_packet& range(uint32_t first_vertex, uint32_t count, uint32_t first_index, uint32_t indices, int uv_only) {
    ranges.push_back(gm_dirty_t{first_vertex, count, first_index, indices});
    uv.push_back(uint8_t(uv_only));
    return *this;
  }
  // The entry made from what was given; staged ranges read their vertices
  // and indices back to back from the arrays given, ranges by reference
  // from the arenas.
  r3d_d9_packet_t* sheet_packet() {
    r3d_d9_upload_t& u = entry();
    staging.has_sheet = 1;
    u.chunks = chunks.data();
    u.n_chunks = int32_t(chunks.size());
    u.rows = rows.data();
    return &packet;
  }
  r3d_d9_packet_t* staged_ranges(const gm_vertex_t* vertices, const uint32_t* indices) {
    r3d_d9_upload_t& u = entry();
    for (size_t k = 0; k < ranges.size(); ++k)
      if (uv[k]) ranges[k].vertex_count |= k_d9_uv_only;
    u.ranges = ranges.data();
    u.n_ranges = int32_t(ranges.size());
    u.vertices = vertices;
    u.indices = indices;
    return &packet;
  }
  r3d_d9_packet_t* ranges_by_ref(const std::vector<gm_vertex_t>& arena, const std::vector<uint32_t>& index_arena) {
    r3d_d9_upload_t& u = entry();
    u.by_ref = u.ranges_ref = 1;
    u.ranges = ranges.data();
    u.n_ranges = int32_t(ranges.size());
    u.uv_only = uv.data();
    u.vertices = arena.data();
    u.n_vertices = uint32_t(arena.size());
    u.indices = index_arena.data();
    u.n_indices = uint32_t(index_arena.size());
    return &packet;
  }
  r3d_d9_upload_t& entry() {
    staging.n_uploads = 1;
    return staging.uploads[0];
  }
};

// ---- the fixture ----

// Every module of the core as before its first use, the scene model's
// side the stand-in.
inline void d9_core_fresh() {
  r3d_d9_queue_reset();
  r3d_d9_producer_reset();
  r3d_d9_mesh_reset();
  r3d_d9_apply_reset();
  r3d_d9_tc_reset();
  r3d_d9_draw_reset();
  g_d9_scene = d9_scene_fake{};
  r3d_d9_set_scene(&k_d9_fake_scene);
}

class D9Core : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { fresh(); }
  static void fresh() { d9_core_fresh(); }
  // A submit of the build (or none) with the sizes every case uses.
  static void submit(const r3d_frame_t* build, uint64_t field, int shot = 0, const uint32_t* canvas = nullptr,
                     const uint32_t* overlay = nullptr, int canvas_w = 8, int canvas_h = 4) {
    r3d_d9_submit(build, canvas, overlay, canvas_w, canvas_h, 0, 0, 640, 480, 1, 496, 384, 640, 480, 4.0 / 3.0,
                  field, shot);
  }
  // The oldest queued packet, taken (null when none).
  static r3d_d9_packet_t* take() {
    r3d_d9_packet_t* p = nullptr;
    return r3d_d9_take(&p, 1, 0) == 1 ? p : nullptr;
  }
  // Takes every queued packet, marks it applied and releases it.
  static int drain() {
    int n = 0;
    while (r3d_d9_packet_t* p = take()) {
      r3d_d9_uploads_done(p);
      r3d_d9_release(p);
      ++n;
    }
    return n;
  }
  static r3d_d9_pool_stats_t pool() {
    r3d_d9_pool_stats_t s;
    r3d_d9_pool_stats(&s);
    return s;
  }
};

}  // namespace kt_test

namespace kt_test {

// What a consumer would hand a back end from the packet's staged uploads,
// in order, through the recording row: each chunk's rows, each whole
// arena, each range (its record without the texture-coordinate bit).
inline void d9_replay(const r3d_d9_packet_t* p, r3d_d9_ops_t* ops) {
  const r3d_d9_staging_t* s = p->staging;
  for (int e = 0; e < s->n_uploads; ++e) {
    const r3d_d9_upload_t& u = s->uploads[e];
    const uint16_t* rows = u.rows;
    for (int c = 0; c < u.n_chunks; ++c) {
      const uint32_t first = uint32_t(u.chunks[c]), count = uint32_t(u.chunks[c] >> 32);
      ops->sheet_private(ops->ctx, rows, first, count);
      rows += size_t(count) * 2048;
    }
    if (u.whole) ops->reset(ops->ctx, u.arena, u.n_vertices, u.index_arena, u.n_indices, u.meshes, uint32_t(u.n_meshes));
    const gm_vertex_t* v = u.vertices;
    const uint32_t* i = u.indices;
    for (int r = 0; r < u.n_ranges; ++r) {
      gm_dirty_t record = u.ranges[r];
      ops->rows_compact_range_kept.second = u.ranges_ref ? (u.uv_only && u.uv_only[r]) : record.vertex_count >> 31;
      record.vertex_count &= ~k_d9_uv_only;
      if (u.ranges_ref) {
        ops->range(ops->ctx, &record, u.vertices + record.first_vertex, u.indices + record.first_index);
      } else {
        ops->range(ops->ctx, &record, v, i);
        v += record.vertex_count;
        i += record.index_count;
      }
      ops->rows_compact_range_kept.second = 0;
    }
  }
}

}  // namespace kt_test
