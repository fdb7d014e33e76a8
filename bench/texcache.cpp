// The texture cache's plan per picture (tc_plan) on a synthetic GPU frame:
// 300 draws of meshes of 20 to 60 triangles over 36 textures of 32 x 32 to
// 256 x 128, every format and addressing flag, half the instances on
// page 1. Every texture is in the atlas before timing starts (made once
// with the budget lifted), so a picture's plan is the walk of its draws'
// texture lists and the control words' look-up; the budget is 0.2 ms a
// picture.
//
// BM_PlanWarm: the mirror does not change between pictures, so every draw
// finds its list in the memo. BM_PlanMirrorMoved: one index of the mirror
// is written before every picture, as a field with dirty ranges does,
// which makes every list stale: each draw's indices are walked again.
//
// The device is a stand-in that answers every creation and does nothing
// else: a warm plan asks it for nothing but the scissor state, so what is
// timed is the cache's own work, not a device's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/arena.h"
#include "render/core/filters.h"
#include "render/core/packets.h"
#include "render/core/setup.h"
#include "render/core/texcache.h"

namespace {

constexpr int k_canvas_w = 496, k_canvas_h = 384;
constexpr uint32_t k_textures = 36, k_draws = 300, k_textures_a_draw = 3;

// ---- a device that makes everything and draws nothing ----

uint32_t g_next_handle = 1;

render_device_ops answering_device() {
  render_device_ops d = *render_device_null();
  d.back_buffer_size = [](int* w, int* h) {
    *w = 800;
    *h = 600;
    return 1;
  };
  d.create_target = [](int, int, int) { return rd_target{g_next_handle++}; };
  d.create_buffer = [](rd_buffer_kind, uint64_t, const uint8_t*, uint64_t) { return rd_buffer{g_next_handle++}; };
  d.fill_dynamic = [](rd_buffer, const uint8_t*, uint64_t) { return 1; };
  d.create_texture = [](rd_texture_format, int, int, rd_texture_use) { return rd_texture{g_next_handle++}; };
  d.write_texture = [](rd_texture, int, int, int, int, const uint8_t*, uint32_t) { return 1; };
  d.read_texture = [](rd_texture, int, int, int w, int h, uint8_t* to, uint32_t pitch) {
    for (int r = 0; r < h; ++r)
      for (int b = 0; b < w * 2; ++b) to[size_t(r) * pitch + size_t(b)] = 0;
    return 1;
  };
  d.create_program = [](rd_stage, const char*) { return rd_program{g_next_handle++}; };
  d.check_layout = [](rd_program, rd_layout) { return 1; };
  d.set_programs = [](rd_program, rd_program, rd_layout) { return 1; };
  return d;
}

const render_device_ops g_device = answering_device();

// ---- the synthetic frame ----

struct synthetic_frame {
  std::vector<gm_vertex_t> vertices;
  std::vector<uint32_t> indices;
  std::vector<r3d_gpu_inst_t> instances;
  std::vector<r3d_gpu_draw_t> draws;
  r3d_gpu_frame_t frame{};
};

uint32_t texture_word(uint32_t k) {
  const uint32_t sizes[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}};
  const uint32_t x = (k % 6) * 256, y = (k / 6) * 128;
  return x | y << k_gm_tex_y_shift | (k % 12) << k_gm_tex_format_shift | sizes[k % 6][0] << k_gm_tex_width_shift |
         sizes[k % 6][1] << k_gm_tex_height_shift;
}

// Draw d is a fan of 20 to 60 triangles whose vertices use textures d,
// d + 1 and d + 2 (of 36) in turn, with mirror and contour flags by the
// texture; meshes of different sizes lie one after the other, as the
// arenas hold them.
synthetic_frame make_frame() {
  synthetic_frame s;
  for (uint32_t d = 0; d < k_draws; ++d) {
    const uint32_t triangles = 20 + d * 37 % 41;
    const uint32_t base = uint32_t(s.vertices.size()), first = uint32_t(s.indices.size());
    for (uint32_t n = 0; n < triangles + 2; ++n) {
      const uint32_t k = (d + n % k_textures_a_draw) % k_textures;
      gm_vertex_t v{};
      v.state = k_gm_textured | ((k & 1) ? k_gm_mirror_u : 0) | ((k & 2) ? k_gm_mirror_v : 0) |
                ((k & 4) ? k_gm_contour : 0);
      v.texture = texture_word(k);
      s.vertices.push_back(v);
    }
    for (uint32_t t = 0; t < triangles; ++t)
      for (uint32_t corner : {0u, t + 1, t + 2}) s.indices.push_back(corner);
    r3d_gpu_inst_t instance{};
    instance.iu[3] = d & 1;
    s.instances.push_back(instance);
    s.draws.push_back(r3d_gpu_draw_t{first, triangles * 3, base, d, 0, 0, 0, 0});
  }
  s.frame.inst = s.instances.data();
  s.frame.ninst = uint32_t(s.instances.size());
  s.frame.draws = s.draws.data();
  s.frame.ndraws = uint32_t(s.draws.size());
  return s;
}

// The picture core on the stand-in, the frame in the mirror and every
// texture in the atlas.
bool warm_up(benchmark::State& state, const synthetic_frame& s) {
  if (!rc_setup(&g_device, k_canvas_w, k_canvas_h, k_pk_thread_off)) {
    state.SkipWithError("the picture core's set-up failed");
    return false;
  }
  tc_use(&g_device, rc_objects_made().sheet);
  if (!tc_want(1)) {
    state.SkipWithError("the texture cache's set-up failed");
    rc_teardown();
    return false;
  }
  arena_apply_whole_items(s.vertices.data(), uint32_t(s.vertices.size()), s.indices.data(),
                          uint32_t(s.indices.size()), k_arena_growth_direct);
  fx_lift_texel_budget(1);
  tc_plan(&s.frame);
  fx_lift_texel_budget(0);
  tc_plan(&s.frame);
  return true;
}

void report(benchmark::State& state, const tc_stats& before) {
  tc_stats after{};
  tc_stats_get(&after);
  const double pictures = double(state.iterations());
  state.counters["draws"] = double(k_draws);
  state.counters["resident"] = double(tc_resident_count());
  state.counters["uses_a_picture"] = double(after.uses_examined - before.uses_examined) / pictures;
  state.counters["made_while_timed"] = double(after.regions_decoded - before.regions_decoded);
  state.counters["budget_ms"] = 0.2;
  rc_teardown();
}

void BM_PlanWarm(benchmark::State& state) {
  const synthetic_frame s = make_frame();
  if (!warm_up(state, s)) return;
  tc_stats before{};
  tc_stats_get(&before);
  for (auto _ : state) {
    tc_plan(&s.frame);
    benchmark::ClobberMemory();
  }
  report(state, before);
}

void BM_PlanMirrorMoved(benchmark::State& state) {
  const synthetic_frame s = make_frame();
  if (!warm_up(state, s)) return;
  tc_stats before{};
  tc_stats_get(&before);
  for (auto _ : state) {
    arena_m_idx(0, s.indices.data(), 1);
    tc_plan(&s.frame);
    benchmark::ClobberMemory();
  }
  report(state, before);
}

BENCHMARK(BM_PlanWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanMirrorMoved)->Unit(benchmark::kMicrosecond);

}  // namespace
