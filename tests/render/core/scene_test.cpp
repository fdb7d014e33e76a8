// The scene pass through the recording device: viewport mapping, the
// constant block as the device received it, the GPU frame's draw sequence,
// the CPU batches and their vertex buffer, and the direct path's uploads.
#include "render/core/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/arena.h"
#include "render/core/packets.h"
#include "tests/render/core/core_fixture.h"

namespace {

using kt_test::fake_device;
using kt_test::scene_build;

// A view twice the canvas each way: sx = 992 / 496 = 2, sy = 768 / 384 = 2.
constexpr sc_target k_twice{0.0f, 0.0f, 992.0f, 768.0f, kt_test::k_core_canvas_w};

std::string id(uint32_t value) { return std::to_string(value); }
std::string constants_fill() { return "fill_dynamic " + id(rc_objects_made().constants.id) + " bytes 192"; }

void expect_row(const float* got, float a, float b, float c, float d, const char* row) {
  EXPECT_EQ(got[0], a) << row;
  EXPECT_EQ(got[1], b) << row;
  EXPECT_EQ(got[2], c) << row;
  EXPECT_EQ(got[3], d) << row;
}

// The last block the device received for the constant buffer.
rc_cb_t last_block() {
  rc_cb_t cb{};
  const std::vector<std::vector<uint8_t>>& fills = fake_device().constant_fills;
  EXPECT_FALSE(fills.empty());
  if (!fills.empty() && fills.back().size() == sizeof cb) std::memcpy(&cb, fills.back().data(), sizeof cb);
  return cb;
}

// A viewport record whose every value is told apart.
r3d_vp_t lit_viewport(int spot_on) {
  r3d_vp_t v{};
  v.x = 8;
  v.y = 16;
  v.width = 100;
  v.height = 48;
  v.fog_scaled[0] = 0.125f, v.fog_scaled[1] = 0.25f, v.fog_scaled[2] = 0.375f;
  v.spot_on = spot_on;
  v.light_clamp = 1;
  v.spot_centre_x = 50, v.spot_centre_y = 40;
  v.spot_extent_x = 20, v.spot_extent_y = 10;
  v.spot_depth_limit = 0.5f;
  v.spot_attenuation = 0.0625f;
  v.spot_colour[0] = 0.7f, v.spot_colour[1] = 0.8f, v.spot_colour[2] = 0.9f;
  v.spot_fog_colour[0] = 0.4f, v.spot_fog_colour[1] = 0.5f, v.spot_fog_colour[2] = 0.6f;
  v.spot_fog_level = 0.75f;
  v.fog_colour[0] = 0.11f, v.fog_colour[1] = 0.22f, v.fog_colour[2] = 0.33f;
  return v;
}

class Scene : public kt_test::CoreOnFake {};

// ---- viewports and constants ----

TEST(SceneViewports, RecordsMapByTheCanvasWidthAnd384LinesWhateverTheCanvasHeight) {
  struct Case {
    sc_target target;
    sc_rect in, out;
  } cases[] = {
      {{10, 20, 992, 768, 496}, {8, 16, 100, 48}, {26, 52, 200, 96}},
      {{0, 0, 1280, 960, 640}, {64, 96, 320, 192}, {128, 240, 640, 480}},
      {{0, 0, 496, 384, 496}, {3, 5, 7, 11}, {3, 5, 7, 11}},
  };
  for (const Case& c : cases) {
    sc_rect r = sc_map_rect(c.target, c.in.x, c.in.y, c.in.width, c.in.height);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
}

// What the device received for a viewport of a GPU frame: fog always, the
// spot rows only while the spot is on, the GPU record's rows and the step.
TEST_F(Scene, TheGpuConstantBlockCarriesTheViewportWithAndWithoutTheSpot) {
  for (int spot : {1, 0}) {
    SCOPED_TRACE(spot ? "spot on" : "spot off");
    scene_build b;
    b.viewports.push_back(lit_viewport(spot));
    r3d_gpu_vp_t& g = b.gpu_vp[0];
    g.proj[0] = 1, g.proj[1] = 2, g.proj[2] = 3, g.proj[3] = 4;
    g.sun[0] = 0.5f, g.sun[1] = 0.625f, g.sun[2] = 0.75f;
    g.sun_level = 0.875f;
    g.ambient = 0.3f;
    g.no_negative_light = spot;
    g.fog_density = 0.01f;
    g.fog_offset = 0.02f;
    b.draw(0, 0);
    sc_scene_pass(b.gpu_frame(), sc_target{10, 20, 992, 768, 496}, 1, 1, nullptr);
    rc_cb_t cb = last_block();
    expect_row(cb.fogc, 0.125f, 0.25f, 0.375f, 1.0f, "fogc");
    if (spot) {
      expect_row(cb.spe, 110, 100, 40, 20, "spe");
      expect_row(cb.spr, 0.5f, 0.0625f, 0.75f, 1.0f, "spr");
      expect_row(cb.spc, 0.7f, 0.8f, 0.9f, 1.0f, "spc");
      expect_row(cb.spf, 0.4f, 0.5f, 0.6f, 0.0f, "spf");
      expect_row(cb.fgr, 0.11f, 0.22f, 0.33f, 0.0f, "fgr");
    } else {
      const float zeros[20] = {};
      EXPECT_EQ(std::memcmp(cb.spe, zeros, sizeof zeros), 0) << "spe to fgr stay 0";
    }
    expect_row(cb.gproj, 1, 2, 3, 4, "gproj");
    expect_row(cb.gsun, 0.5f, 0.625f, 0.75f, 0.875f, "gsun");
    expect_row(cb.gamb, 0.3f, spot ? 1.0f : 0.0f, 0.01f, 0.02f, "gamb");
    expect_row(cb.gmisc, 21.0f, spot ? 1.0f : 0.0f, 0.0f, 0.0f, "gmisc");
    EXPECT_EQ(cb.fmt, 0);
  }
}

TEST(SceneConstants, ABatchsTextureFormatAndFlags) {
  struct Case {
    uint32_t flags;
    int32_t block_flags;
  } cases[] = {
      {0x7F, 0x3F},  // bits 0-4 kept, texture alpha moved to bit 5, bit 5 dropped
      {0x20, 0x00},
      {0x40, 0x20},
      {0x11, 0x11},
  };
  r3d_vp_t vp = lit_viewport(1);
  for (const Case& c : cases) {
    // Page 1, row 200 in it; width stored 0, height 16.
    r3d_batch_t batch{c.flags, 100u | ((200u + (1u << 10)) << 16), 16u << 16, 7, 0, {0, 0}, 0, 3, 0};
    rc_cb_t cb = sc_constants_cpu(vp, batch, k_twice);
    EXPECT_EQ(cb.flags, c.block_flags) << c.flags;
    EXPECT_EQ(cb.texinfo[0], 100);
    EXPECT_EQ(cb.texinfo[1], 1224);
    EXPECT_EQ(cb.texinfo[2], 32) << "a stored width of 0 reads as 32";
    EXPECT_EQ(cb.texinfo[3], 16);
    EXPECT_EQ(cb.fmt, 7);
    expect_row(cb.spe, 100, 80, 40, 20, "spe");
    expect_row(cb.gmisc, 0, 0, 0, 0, "gmisc");
  }
  r3d_batch_t square{0, 0, 0, 0, 0, {0, 0}, 0, 3, 0};
  EXPECT_EQ(sc_constants_cpu(vp, square, k_twice).texinfo[3], 32);
}

// ---- the GPU frame ----

// Depth is cleared at the first draw and at each change of priority (not
// between two viewports of one priority); viewport and constants change
// with the viewport; blending and depth writes follow the state byte; the
// draw's offsets pass through.
TEST_F(Scene, TheGpuFrameClearsDepthByPriorityAndSetsStateAtItsBoundaries) {
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).viewport(0, 0, 248, 192, 0).viewport(248, 192, 248, 192, 1);
  b.draw(0, 0, 0, 3, 0, 0).draw(0, 1, 3, 3, 0, 1).draw(1, 1, 6, 6, 4, 2).draw(2, 2, 12, 6, 7, 3);
  size_t at = mark();
  sc_scene_pass(b.gpu_frame(), k_twice, 1, 1, nullptr);
  const std::string cb = constants_fill();
  std::vector<std::string> want = {
      "clear_depth 0.00",
      "set_viewport 0.0 0.0 992.0 768.0 0.0 1.0",
      cb,
      "set_blend 0",
      "set_depth 0",
      "draw_indexed_instanced 3 1 0 0 0",
      "set_blend 1",
      "set_depth 0",
      "draw_indexed_instanced 3 1 3 0 1",
      "set_viewport 0.0 0.0 496.0 384.0 0.0 1.0",
      cb,
      "draw_indexed_instanced 6 1 6 4 2",
      "clear_depth 0.00",
      "set_viewport 496.0 384.0 496.0 384.0 0.0 1.0",
      cb,
      "set_blend 1",
      "set_depth 1",
      "draw_indexed_instanced 6 1 12 7 3",
  };
  std::vector<std::string> got = since(
      at, {"clear_depth", "set_viewport", cb, "set_blend", "set_depth", "draw_indexed_instanced"});
  EXPECT_EQ(got, want);
  // The bindings of the GPU path, and the colour tables unbound after.
  arena_gpu_view gpu;
  arena_gpu(&gpu);
  const rc_programs& p = rc_program_set();
  std::vector<std::string> binds =
      since(at, {"set_programs", "bind_vertices", "bind_indices", "bind_texture", "bind_constants"});
  std::vector<std::string> want_binds = {
      "set_programs " + id(p.vs3dg.id) + " " + id(p.ps3dg.id) + " layout 1",
      "bind_vertices " + id(gpu.vertices.id) + "/88 " + id(gpu.instances.id) + "/80",
      "bind_indices " + id(gpu.indices.id),
      "bind_texture 1 0 " + id(rc_objects_made().sheet.id),
      "bind_texture 0 2 " + id(gpu.colour_tables.id),
      "bind_constants 0 0 " + id(rc_objects_made().constants.id),
      "bind_constants 1 0 " + id(rc_objects_made().constants.id),
      "bind_texture 0 2 0",
  };
  EXPECT_EQ(binds, want_binds);
  sc_stats s;
  sc_stats_get(&s);
  EXPECT_EQ(s.draws, 4u);
  EXPECT_EQ(s.triangles, 6u);
}

// A draw that points past the viewports, the indices or the instances of
// its frame is dropped (a viewport past the count is counted with the
// packets' drops); the others still draw.
TEST_F(Scene, DrawsPastTheirFramesRecordsAreSkippedAndCounted) {
  scene_build b;  // 60 indices, 4 instances
  b.viewport(0, 0, 496, 384, 0);
  b.draw(5, 0).draw(0, 0, 58, 6).draw(0, 0, 0, 3, 0, 9).draw(0, 0, 3, 3, 0, 1);
  b.batch(3, 0, 0, 3);
  pk_stats before;
  pk_stats_get(&before);
  size_t at = mark();
  sc_scene_pass(b.gpu_frame(), k_twice, 1, 1, nullptr);
  EXPECT_EQ(since(at, {"draw_indexed_instanced"}), std::vector<std::string>{"draw_indexed_instanced 3 1 3 0 1"});
  b.vertices(3);
  sc_scene_pass(b.cpu_frame(), k_twice, 1, 1, nullptr);
  EXPECT_TRUE(since(at, {"draw "}).empty());
  pk_stats after;
  pk_stats_get(&after);
  EXPECT_EQ(after.bad_viewport_items - before.bad_viewport_items, 2u);
  sc_stats s;
  sc_stats_get(&s);
  EXPECT_EQ(s.skipped, 4u);
}

// A GPU frame without draws draws nothing, and one that comes with CPU
// batches beside it is drawn from the GPU frame only.
TEST_F(Scene, AGpuFrameIsDrawnAloneAndOnlyForItsDraws) {
  struct Case {
    const char* what;
    int draws;
  } cases[] = {{"no draws", 0}, {"two draws", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene_build b;
    b.viewport(0, 0, 496, 384, 0).vertices(6).batch(0, 0, 0, 3).batch(0, 0, 3, 3);
    for (int k = 0; k < c.draws; ++k) b.draw(0, 0);
    r3d_frame_t both = *b.gpu_frame();
    both.vertices = b.cpu_v.data();
    both.vertex_count = 6;
    both.batches = b.batches.data();
    both.batch_count = 2;
    size_t at = mark();
    sc_scene_pass(&both, k_twice, 1, 1, nullptr);
    EXPECT_EQ(int(since(at, {"draw_indexed_instanced"}).size()), c.draws);
    EXPECT_EQ(since(at, {"clear_depth"}).size(), size_t(c.draws ? 1 : 0));
    EXPECT_TRUE(since(at, {"draw "}).empty());
  }
}

// ---- the CPU batches ----

TEST_F(Scene, CpuBatchesGrowTheirBufferAndRefillItOnlyForNewPictures) {
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).vertices(100);
  b.batch(0, k_batch_translucent, 0, 3).batch(0, k_batch_poly_alpha, 3, 3).batch(0, 0x30, 6, 3);
  size_t at = mark();
  sc_draw_batches(b.cpu_frame(), k_twice, 1);
  sc_vertex_view v;
  sc_vertices(&v);
  const std::string vb = id(v.buffer.id);
  EXPECT_EQ(since(at, {"create_buffer dynamic", "fill_dynamic " + vb + " "}),
            (std::vector<std::string>{"create_buffer dynamic " + id((100 + 50 + 1024) * 64) + " init 0 -> " + vb,
                                      "fill_dynamic " + vb + " bytes 6400"}));
  // Translucent blends; flag 0x20 stops depth writes; one clear for one
  // priority.
  EXPECT_EQ(since(at, {"set_blend", "set_depth", "draw ", "clear_depth"}),
            (std::vector<std::string>{"clear_depth 0.00", "set_blend 1", "set_depth 0", "draw 3 0", "set_blend 0",
                                      "set_depth 1", "draw 3 3", "set_blend 1", "set_depth 1", "draw 3 6"}));
  // A repeated picture draws the same vertices without copying them.
  at = mark();
  sc_draw_batches(b.cpu_frame(), k_twice, 0);
  EXPECT_TRUE(since(at, {"create_buffer", "fill_dynamic " + vb + " "}).empty());
  EXPECT_EQ(since(at, {"draw "}).size(), 3u);
  // Room for 1,174 vertices; one more grows it by half again and 1,024.
  b.vertices(1174);
  at = mark();
  sc_draw_batches(b.cpu_frame(), k_twice, 1);
  EXPECT_TRUE(since(at, {"create_buffer"}).empty());
  b.vertices(1175).batch(0, 0, 1170, 9);
  at = mark();
  sc_draw_batches(b.cpu_frame(), k_twice, 1);
  sc_vertices(&v);
  EXPECT_EQ(since(at, {"release_buffer", "create_buffer"}),
            (std::vector<std::string>{"release_buffer " + vb, "create_buffer dynamic " +
                                                                  id((1175 + 587 + 1024) * 64) + " init 0 -> " +
                                                                  id(v.buffer.id)}));
  EXPECT_EQ(v.capacity, 1175u + 587u + 1024u);
  EXPECT_EQ(since(at, {"draw "}).size(), 3u) << "the batch past the vertices is not drawn";
}

// ---- the direct path's uploads ----

// The arenas go whole for the first frame, when the frame says so, when the
// arena generation moves and when they outgrow the buffers (made anew at
// half again plus 65,536 and 262,144); else only the dirty ranges go. The
// sheet goes when its generation moves. Every upload tells the scene model
// its ranges were taken.
TEST_F(Scene, TheDirectPathUploadsWholeOrByRangesAndTheSheetByGeneration) {
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).draw(0, 0).with_sheet(5);
  b.range(2, 3, 0, 3, 200);
  arena_gpu_view gpu;
  auto upload = [&](const r3d_frame_t* frame) {
    gm_dirty()->all = 1;
    size_t at = mark();
    sc_direct_upload(frame);
    EXPECT_EQ(gm_dirty()->all, 0) << "the scene model is told";
    arena_gpu(&gpu);
    return since(at, {"create_buffer vertex", "create_buffer index", "release_buffer", "write_buffer",
                      "wait_idle", "write_texture " + id(rc_objects_made().sheet.id) + " "});
  };
  const std::string sheet = "write_texture " + id(rc_objects_made().sheet.id) + " at 0,0 2048x";
  // First: whole, although ranges are listed; the buffers are made from it.
  std::vector<std::string> first = upload(b.gpu_frame(1, 0));
  EXPECT_EQ(first, (std::vector<std::string>{sheet + "2048 pitch 4096",
                                             "create_buffer vertex " + id((40 + 20 + 65536) * 88) + " init 3520 -> " +
                                                 id(gpu.vertices.id),
                                             "create_buffer index " + id((60 + 30 + 262144) * 4) + " init 240 -> " +
                                                 id(gpu.indices.id)}));
  const std::string v = id(gpu.vertices.id), i = id(gpu.indices.id);
  struct Step {
    const char* what;
    uint32_t arena_gen;
    int whole;
    int32_t sheet_gen, sheet_rows;
    std::vector<std::string> want;
  } steps[] = {
      {"ranges of the same generation", 1, 0, 5, 2048,
       {"write_buffer " + v + " at 176 bytes 264", "write_buffer " + i + " at 0 bytes 12"}},
      {"the frame says whole", 1, 1, 6, 3072,
       {sheet + "3072 pitch 4096", "write_buffer " + v + " at 0 bytes 3520", "write_buffer " + i + " at 0 bytes 240"}},
      {"a new arena generation", 2, 0, 6, 3072,
       {"write_buffer " + v + " at 0 bytes 3520", "write_buffer " + i + " at 0 bytes 240"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.sheet_gen != b.sheet_gen) b.with_sheet(s.sheet_gen, s.sheet_rows);
    EXPECT_EQ(upload(b.gpu_frame(s.arena_gen, s.whole)), s.want);
  }
  arena_mirror_view m;
  arena_mirror(&m);
  EXPECT_EQ(m.vertex_count, 40u);
  EXPECT_EQ(m.texture_words[3], 201u);
  // Outgrowing the vertex buffer remakes it from the whole arenas, ranges
  // or not; the index buffer still fits and is written whole.
  b.arena(70000, 60, 1000).range(5, 1, 0, 0, 77);
  std::vector<std::string> grown = upload(b.gpu_frame(2, 0));
  EXPECT_EQ(grown, (std::vector<std::string>{"create_buffer vertex " + id((70000 + 35000 + 65536) * 88) +
                                                 " init " + id(70000 * 88) + " -> " + id(gpu.vertices.id),
                                             "release_buffer " + v, "write_buffer " + i + " at 0 bytes 240"}));
  arena_mirror(&m);
  EXPECT_EQ(m.vertex_count, 70000u);
  EXPECT_EQ(m.texture_words[5], 77u);
  EXPECT_EQ(m.texture_words[6], 1006u);
}

// A range that lies outside the frame's arenas would read past them: the
// upload goes whole instead.
TEST_F(Scene, ARangeOutsideTheArenasMakesTheUploadWhole) {
  scene_build b;
  b.viewport(0, 0, 496, 384, 0).draw(0, 0);
  sc_direct_upload(b.gpu_frame(1, 1));
  arena_gpu_view gpu;
  arena_gpu(&gpu);
  b.dirty.push_back(gm_dirty_t{38, 5, 0, 3});
  size_t at = mark();
  sc_direct_upload(b.gpu_frame(1, 0));
  EXPECT_EQ(since(at, {"write_buffer"}),
            (std::vector<std::string>{"write_buffer " + id(gpu.vertices.id) + " at 0 bytes 3520",
                                      "write_buffer " + id(gpu.indices.id) + " at 0 bytes 240"}));
}

}  // namespace
