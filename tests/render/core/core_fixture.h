// The render core on the recording device, for the tests of its set-up,
// scene pass, filters and composition: a fixture that runs the set-up over
// a fresh fake (drawing on the test's thread unless a test asks for a
// render loop), platform answers the test controls, and a builder of
// synthetic builds with their viewports, GPU frame and CPU batches.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "render/core/filters.h"
#include "render/core/pacing.h"
#include "render/core/setup.h"
#include "tests/support/render/device_fake.h"
#include "tests/support/r3d/frame_records.h"

namespace kt_test {

constexpr int k_core_canvas_w = 496, k_core_canvas_h = 384;

// ---- the platform's answers ----

inline int g_core_vsync = 1;
inline std::vector<double> g_core_rates;
inline int core_vsync() { return g_core_vsync; }
inline void core_rate(double rate) { g_core_rates.push_back(rate); }

class CoreOnFake : public ::testing::Test {
 protected:
  void SetUp() override { start(k_pk_thread_off); }
  // The set-up on a fresh fake, which refuses the programs named.
  void start(pk_threading threading, std::initializer_list<const char*> refused = {}) {
    g_core_vsync = 1;
    g_core_rates.clear();
    fx_settings_reset();
    const rc_platform platform{core_vsync, nullptr, core_rate, nullptr};
    rc_set_platform(&platform);
    const render_device_ops* device = fresh_fake_device();
    for (const char* name : refused) fake_device().failing_programs.insert(name);
    ASSERT_EQ(rc_setup(device, k_core_canvas_w, k_core_canvas_h, threading), 1);
  }
  // The set-up again, on a fake that refuses the programs named.
  void restart(std::initializer_list<const char*> refused, pk_threading threading = k_pk_thread_off) {
    rc_teardown();
    start(threading, refused);
  }
  void TearDown() override {
    rc_teardown();
    rc_set_platform(nullptr);
    rc_set_clock(nullptr);
    fx_settings_reset();
    EXPECT_EQ(fake_device().faults, 0) << "a write fell outside its buffer";
    EXPECT_EQ(fake_live_objects(), 0) << "the teardown left device objects";
  }
  static size_t mark() { return fake_device().calls.size(); }
  // The calls since the mark that begin with one of the texts, in order.
  static std::vector<std::string> since(size_t at, std::initializer_list<std::string> prefixes) {
    std::vector<std::string> out;
    const std::vector<std::string>& calls = fake_device().calls;
    for (size_t k = at; k < calls.size(); ++k)
      for (const std::string& prefix : prefixes)
        if (calls[k].rfind(prefix, 0) == 0) {
          out.push_back(calls[k]);
          break;
        }
    return out;
  }
  // The handle the fake gave the program of that name ("0" when refused).
  static std::string program(const std::string& name) {
    for (const std::string& call : fake_device().calls) {
      const std::string made = "create_program ";
      size_t named = call.find(" " + name + " -> ");
      if (call.rfind(made, 0) == 0 && named != std::string::npos) return call.substr(call.rfind(' ') + 1);
    }
    return "0";
  }
  // The presenter blocks written since the mark, as floats.
  static std::vector<std::vector<float>> presenter_blocks(size_t since_fill = 0) {
    std::vector<std::vector<float>> out;
    const std::vector<std::vector<uint8_t>>& fills = fake_device().constant_fills;
    for (size_t k = since_fill; k < fills.size(); ++k) {
      if (fills[k].size() != k_fx_block_bytes) continue;
      std::vector<float> block(k_fx_block_floats);
      std::memcpy(block.data(), fills[k].data(), k_fx_block_bytes);
      out.push_back(block);
    }
    return out;
  }
  static size_t fill_mark() { return fake_device().constant_fills.size(); }
};

// ---- synthetic builds ----

struct scene_build {
  std::vector<r3d_vp_t> viewports;
  std::vector<r3d_gpu_vp_t> gpu_vp = std::vector<r3d_gpu_vp_t>(k_r3d_max_viewports);
  std::vector<gm_vertex_t> arena_v;
  std::vector<uint32_t> arena_i;
  std::vector<gm_dirty_t> dirty;
  std::vector<r3d_gpu_inst_t> inst = std::vector<r3d_gpu_inst_t>(4);
  std::vector<r3d_gpu_draw_t> draws;
  std::vector<uint32_t> ctab = std::vector<uint32_t>(k_gd_ctab_words, 9);
  std::vector<r3d_vertex_t> cpu_v;
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet;
  int32_t sheet_gen = 0, sheet_rows = k_r3d_sheet_rows;
  r3d_gpu_frame_t gpu{};
  r3d_frame_t frame{};

  explicit scene_build(uint32_t arena_vertices = 40, uint32_t arena_indices = 60) {
    arena(arena_vertices, arena_indices, 0);
  }
  // Arenas whose vertex k carries texture word tag + k.
  scene_build& arena(uint32_t vertices, uint32_t indices, uint32_t tag) {
    arena_v.assign(vertices, gm_vertex_t{});
    for (uint32_t k = 0; k < vertices; ++k) arena_v[k].texture = tag + k;
    arena_i.resize(indices);
    for (uint32_t k = 0; k < indices; ++k) arena_i[k] = k;
    return *this;
  }
  scene_build& viewport(float x, float y, float width, float height, int32_t priority) {
    r3d_vp_t v{};
    v.x = x;
    v.y = y;
    v.width = width;
    v.height = height;
    v.priority = priority;
    viewports.push_back(v);
    return *this;
  }
  scene_build& draw(uint8_t viewport, uint8_t state, uint32_t first_index = 0, uint32_t index_count = 3,
                    uint32_t base_vertex = 0, uint32_t instance = 0) {
    draws.push_back(r3d_gpu_draw_t{first_index, index_count, base_vertex, instance, viewport, state, 0, 0});
    return *this;
  }
  scene_build& vertices(uint32_t count) {
    cpu_v.assign(count, r3d_vertex_t{});
    for (uint32_t k = 0; k < count; ++k) cpu_v[k].position[0] = float(k);
    return *this;
  }
  scene_build& batch(uint8_t viewport, uint32_t flags, uint32_t first_vertex, uint32_t vertex_count) {
    batches.push_back(r3d_batch_t{flags, 0, 0, 0, viewport, {0, 0}, first_vertex, vertex_count, 0});
    return *this;
  }
  // The range's vertices change to carry tag + k.
  scene_build& range(uint32_t first_vertex, uint32_t count, uint32_t first_index, uint32_t index_count,
                     uint32_t tag) {
    for (uint32_t k = 0; k < count; ++k) arena_v[first_vertex + k].texture = tag + k;
    dirty.push_back(gm_dirty_t{first_vertex, count, first_index, index_count});
    return *this;
  }
  scene_build& with_sheet(int32_t generation, int32_t rows = k_r3d_sheet_rows) {
    sheet.assign(size_t(k_r3d_sheet_width) * size_t(rows), uint16_t(generation));
    sheet_gen = generation;
    sheet_rows = rows;
    return *this;
  }
  // A GPU frame over the arenas: whole (ndirty -1) unless ranges are
  // listed and whole is 0.
  const r3d_frame_t* gpu_frame(uint32_t arena_gen = 1, int whole = 1) {
    gpu = gpu_frame_over(*this, arena_gen, whole, 21);
    frame = common();
    frame.gpu = &gpu;
    return &frame;
  }
  const r3d_frame_t* cpu_frame() {
    frame = common();
    frame.vertices = cpu_v.data();
    frame.vertex_count = uint32_t(cpu_v.size());
    frame.batches = batches.data();
    frame.batch_count = uint32_t(batches.size());
    return &frame;
  }
  r3d_frame_t common() const {
    r3d_frame_t f{};
    f.viewports = viewports.data();
    f.viewport_count = uint32_t(viewports.size());
    f.sheet = sheet.empty() ? nullptr : sheet.data();
    f.sheet_generation = sheet_gen;
    f.sheet_rows = sheet_rows;
    return f;
  }
};

}  // namespace kt_test
