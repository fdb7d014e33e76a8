// The GL row of the Direct3D 9 back end: the back end's operations over GL
// with its own program text converted for GL, fed by the D9 core as a
// Direct3D 9 device would be (a field submitted, its packet taken,
// applied and drawn). The GPU test scene and the texture cache's field are
// held to the GL back end's golden pictures of them within stated
// tolerances and to golden files of their own (tests/render/gl/golden;
// VORN_REWRITE_GOLDEN=1 rewrites them), and each is drawn to the bit the
// same a second time. The 2D layers' pixel program draws the start-up
// verdict's states as the CPU tile generator does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/check/ps_emul.h"
#include "render/d3d9/backend.h"
#include "render/d3d9/tg2d.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/queue.h"
#include "render/tilegen.h"
#include "runtime/devices/bus.h"
#include "tests/render/d3d9/flat_quad.h"
#include "tests/render/d3d9/instance_quads.h"
#include "tests/render/d3d9/sheet_quad.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/render/gl/d9_gl_row.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/render/gl/texcache_field.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// ---- tolerances ----------------------------------------------------------------------------
//
// Measured on llvmpipe (Mesa 22.3) against the GL back end's golden
// pictures of the same fields; each bound is set a little above what was
// seen, for the reason given.

// The GPU scene: the same geometry, light and fog through another vertex
// program, and the floor's texels fetched and filtered by the program's own
// bilinear step where the GL back end samples its sheet by texel fetches of
// its own: 11% of the pixels differ, none by more than 1 in a channel.
constexpr kt_test::picture_tolerance k_gpu_scene_against_gl{1, 0.01, 2};
// The texture cache's field: the GL back end's golden draws the atlas's
// MMPX 2X copy, the D9 atlas the texels as they are. As the GL back end's
// own test says of its sheet against that copy, a block's edge is filtered
// over a whole texel here and over half of one there (14% of the checker,
// by up to 102), and MMPX turned the staircase's steps into a diagonal (8%
// of its quarter, by up to 147); the floor differs by at most 2 but on its
// checker's edges (4%). Of the whole picture 6.6% differ by more than 8.
constexpr kt_test::picture_tolerance k_texcache_against_gl{8, 0.075, 160};
// The row's pictures against golden files of their own, as the GL back
// end's pictures are held to theirs.
constexpr kt_test::picture_tolerance k_row_against_its_golden{1, 0.005, 16};

constexpr uint32_t k_gpu_background = 0x182030;
constexpr uint32_t k_texcache_background = 0x203040;

class D9GlRow : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    if (open_) {
      r3d_gpu_set_vert_limit(vert_limit_);  // start-up's half told the scene model its own
      d3d9_ops_release();
      kt_test::d9_gl_row_close();
      window_->make_current(window_->user, 0);
    }
    d3d9_ops_setup(nullptr, nullptr);
    kt_test::d9_core_fresh();
    r3d_d9_set_scene(nullptr);
    GuestTest::TearDown();
  }
  // The row on the test context with the back end set up over it, its
  // programs made from the converted text and a target of w x h.
  void open(uint32_t w, uint32_t h, uint32_t background) {
    VORN_GL_WINDOW(window);
    ASSERT_TRUE(window->make_current(window->user, 1));
    window_ = window;
    open_ = true;
    kt_test::d9_core_fresh();
    vert_limit_ = gm_vert_limit();
    ASSERT_TRUE(kt_test::d9_gl_row_setup(&ops_, w, h, background));
  }
  std::vector<uint32_t> draw(const r3d_frame_t* build, uint64_t field) {
    return kt_test::d9_gl_row_field(&ops_, build, field);
  }
  void hold(const char* name, const std::vector<uint32_t>& picture, const kt_test::picture_tolerance& tolerance) {
    std::vector<uint32_t> golden;
    int w = 0, h = 0;
    ASSERT_TRUE(kt_test::read_ppm(kt_test::gl_golden(name), &golden, &w, &h)) << name;
    ASSERT_EQ(uint32_t(w), g_d3d9.rt_w);
    ASSERT_EQ(uint32_t(h), g_d3d9.rt_h);
    EXPECT_TRUE(kt_test::pictures_within(std::string("d9_gl_row.") + name, picture.data(), golden.data(), w, h,
                                         tolerance));
  }

  render_native_window* window_ = nullptr;
  bool open_ = false;
  uint32_t vert_limit_ = 0;
  r3d_d9_ops_t ops_{};
};

// The pass over a target of side x side pixels with clip x and y as the
// view's (w 1), opaque; the instance the identity with this alpha scale.
r3d_d9_inst_consts_t flat_pass(r3d_d9_ops_t* ops, uint32_t side, float alpha_scale) {
  r3d_d9_vp_consts_a_t a{};
  r3d_d9_vp_consts_b_t b{};
  a.f[0] = a.f[2] = 1;
  a.f[14] = 0.125f;
  be_viewport(ops->ctx, nullptr, 0, 0, float(side), float(side), &a, &b);
  be_state(ops->ctx, 0);
  r3d_d9_inst_consts_t instance{};
  instance.f[0] = instance.f[5] = instance.f[10] = 1;
  instance.f[12] = alpha_scale;
  instance.f[13] = 1;
  return instance;
}

TEST_F(D9GlRow, TheGpuSceneIsTheGlBackEndsPictureOfIt) {
  ASSERT_NO_FATAL_FAILURE(open(124, 96, k_gpu_background));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(kt_test::write_gpu_scene());
  r3d_d9_set_scene(nullptr);
  r3d_gpu_enable(1);
  const r3d_frame_t* f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  const std::vector<uint32_t> picture = draw(f, 1);
  EXPECT_GT(g_d3d9.n.draws, 0u);
  EXPECT_EQ(g_d3d9.n.skip_vertex + g_d3d9.n.skip_index, 0u);
  hold("gl_gpu_scene.ppm", picture, k_gpu_scene_against_gl);
  EXPECT_TRUE(kt_test::golden_picture_within(kt_test::gl_golden("d9_gl_gpu_scene.ppm"), picture.data(), 124, 96,
                                             k_row_against_its_golden));
  // The same field again: nothing of the arena goes up, the same picture.
  f = r3d_build();
  const std::vector<uint32_t> again = draw(f, 2);
  EXPECT_TRUE(kt_test::pictures_within("d9_gl_row.gpu_scene_again", again.data(), picture.data(), 124, 96,
                                       kt_test::k_exact_picture));
}

TEST_F(D9GlRow, TheTextureCacheFieldIsTheGlBackEndsPictureOfItThroughTheAtlas) {
  ASSERT_NO_FATAL_FAILURE(open(248, 192, k_texcache_background));
  if (IsSkipped()) return;
  kt_test::texcache_field field;
  // The core's stand-in of the scene model: the build's own sheet, the
  // field's meshes (a quad each).
  r3d_d9_set_scene(&kt_test::k_d9_fake_scene);
  for (const r3d_gpu_draw_t& d : field.b.draws)
    kt_test::g_d9_scene.meshes.push_back(gm_mesh_range_t{d.base_vertex, 4, d.first_index, d.index_count});
  (void)draw(field.frame, 1);
  r3d_d9_tc_stats_t stats{};
  r3d_d9_tc_stats(&stats);
  EXPECT_EQ(stats.made, 3u) << "the checker, mirrored and not, and the staircase";
  const std::vector<uint32_t> picture = draw(field.frame, 2);  // every texture from the atlas
  hold("gl_texcache_scene.ppm", picture, k_texcache_against_gl);
  EXPECT_TRUE(kt_test::golden_picture_within(kt_test::gl_golden("d9_gl_texcache_scene.ppm"), picture.data(), 248,
                                             192, k_row_against_its_golden));
  const std::vector<uint32_t> again = draw(field.frame, 3);
  EXPECT_TRUE(kt_test::pictures_within("d9_gl_row.texcache_again", again.data(), picture.data(), 248, 192,
                                       kt_test::k_exact_picture));
}

// A fixture of the Direct3D 9 back end's Windows test read back from a
// side x side target: every pixel the colour want(x, y) gives, and the
// picture kept as the golden file that test holds its assembled forms'
// picture to (GL cannot run assembly, and wine's compiler cannot build the
// real programs).
template <class Want>
void hold_fixture(uint32_t side, Want want, const char* golden) {
  const std::vector<uint32_t> picture = kt_test::d9_gl_row_read();
  ASSERT_EQ(picture.size(), size_t(side) * side);
  int wrong = 0;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) wrong += (picture[size_t(y) * side + x] & 0xFFFFFF) != want(x, y);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::gl_golden(golden), picture.data(), int(side), int(side)));
}

// The flat quad of the Direct3D 9 back end's Windows test, drawn with the
// real programs: white on exactly its pixels, the background elsewhere, and
// kept as that test's golden picture of it.
TEST_F(D9GlRow, TheFlatQuadIsWhiteOnItsPixelsAndKeptAsTheWindowsTestsGolden) {
  constexpr uint32_t k_side = kt_test::k_flat_quad_side;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, kt_test::k_flat_quad_background));
  if (IsSkipped()) return;
  kt_test::flat_quad_upload(ops_.ctx);
  kt_test::d9_gl_row_3d_begin(ops_.ctx, nullptr);
  kt_test::flat_quad_draw(&ops_);
  hold_fixture(
      k_side,
      [](uint32_t x, uint32_t y) {
        const bool inside = x >= 16 && x < 40 && y >= 16 && y < 56;
        return inside ? 0xFFFFFFu : kt_test::k_flat_quad_background;
      },
      kt_test::k_flat_quad_golden);
}

// The instance quads of the same test, drawn with the real programs as one
// merged run through the instance table: each mesh's colour on exactly its
// instance's placement, the background elsewhere, kept as that test's
// golden picture of them.
TEST_F(D9GlRow, TheInstanceQuadsLieWhereTheirSlotsRowsPlaceThemAndAreKeptAsTheWindowsTestsGolden) {
  constexpr uint32_t k_side = kt_test::k_instance_quads_side;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, kt_test::k_instance_quads_background));
  if (IsSkipped()) return;
  kt_test::instance_quads_upload(ops_.ctx);
  kt_test::d9_gl_row_3d_begin(ops_.ctx, nullptr);
  ASSERT_TRUE(kt_test::instance_quads_draw(&ops_)) << "every mesh has a slot of the four";
  r3d_d9_slots_reset();
  EXPECT_EQ(g_d3d9.n.draws, kt_test::k_instance_quads);
  hold_fixture(
      k_side,
      [](uint32_t x, uint32_t y) {
        const int k = kt_test::instance_quad_at(x, y);
        return k < 0 ? kt_test::k_instance_quads_background : kt_test::k_instance_quad[k].colour;
      },
      kt_test::k_instance_quads_golden);
}

// The sheet quad of the same test, drawn with the real programs: every
// pixel centre inside on a texel's centre, so the bilinear fetch gives
// that texel alone, exactly its colour; the background elsewhere. Kept as
// that test's golden picture of it.
TEST_F(D9GlRow, TheSheetQuadShowsItsTexelsOnePerPixelAndIsKeptAsTheWindowsTestsGolden) {
  constexpr uint32_t k_side = kt_test::k_sheet_quad_side;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, kt_test::k_sheet_quad_background));
  if (IsSkipped()) return;
  g_d3d9.sheet_rows = k_d3d9_sheet_rows;
  kt_test::sheet_quad_upload(ops_.ctx);
  kt_test::d9_gl_row_3d_begin(ops_.ctx, nullptr);
  kt_test::sheet_quad_draw(&ops_);
  hold_fixture(
      k_side,
      [](uint32_t x, uint32_t y) {
        const uint32_t i = x - kt_test::k_sheet_quad_left, j = y - kt_test::k_sheet_quad_top;
        const bool inside = i < kt_test::k_sheet_quad_texels && j < kt_test::k_sheet_quad_texels;
        return inside ? kt_test::sheet_quad_colour(kt_test::sheet_quad_texel(i, j)) : kt_test::k_sheet_quad_background;
      },
      kt_test::k_sheet_quad_golden);
}

// The pixel program's sheet path against the CPU reference: one quad over
// the whole target, unlit and white, magnified so that level 0 is taken,
// its texture coordinates running past the texture's edges so that it
// wraps, mirrored in u. At every pixel centre the picture is the
// reference's bilinear sample of the texture there, within a byte's
// rounding (the GPU interpolates the coordinates in its own float steps).
TEST_F(D9GlRow, TheSheetPathSamplesAsTheCpuReferenceDoes) {
  constexpr uint32_t k_side = 64;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, 0));
  if (IsSkipped()) return;
  g_d3d9.sheet_rows = k_d3d9_sheet_rows;
  std::vector<uint16_t> sheet(size_t(2048) * 2048, 0);
  const r3d_d9_ps_tex_t tex{64, 32, 0, 32, 32, 0, 1, 0, 0};
  uint32_t x = 99;
  for (uint32_t j = 0; j < 32; ++j)
    for (uint32_t i = 0; i < 32; ++i) {
      x = x * 1103515245u + 12345u;
      sheet[size_t(tex.y + j) * 2048 + tex.x + i] = uint16_t(x >> 16) & 0x7FFF;
    }
  be_sheet(ops_.ctx, sheet.data());
  // The quad: clip x and y are the position (w 1), u from -8 to 40 across
  // and v from 40 down to -8.
  constexpr float u0 = -8, u1 = 40, v0 = -8, v1 = 40;
  const float corners[4][4] = {{-1, 1, u0, v0}, {1, 1, u1, v0}, {1, -1, u1, v1}, {-1, -1, u0, v1}};
  std::vector<gm_vertex_t> v(4);
  for (int k = 0; k < 4; ++k) {
    v[k] = kt_test::flat_vertex(corners[k][0], corners[k][1]);
    v[k].uv[0] = corners[k][2];
    v[k].uv[1] = corners[k][3];
    v[k].state = k_gm_textured | k_gm_mirror_u;
    v[k].texture = tex.x | tex.y << k_gm_tex_y_shift;  // 32 x 32: both size codes 0
  }
  const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3};
  be_reset(ops_.ctx, v.data(), 4, idx.data(), 6, nullptr, 0);
  kt_test::d9_gl_row_3d_begin(ops_.ctx, nullptr);
  const r3d_d9_inst_consts_t instance = flat_pass(&ops_, k_side, 1);
  const r3d_gpu_draw_t draw{0, 6, 0, 0, 0, 0, 0, 0};
  be_draw(ops_.ctx, &draw, &instance);
  const std::vector<uint32_t> picture = kt_test::d9_gl_row_read();

  int off_by_more = 0, largest = 0, lit = 0;
  for (uint32_t py = 0; py < k_side; ++py)
    for (uint32_t px = 0; px < k_side; ++px) {
      const float u = u0 + (u1 - u0) * (float(px) + 0.5f) / float(k_side);
      const float vv = v0 + (v1 - v0) * (float(py) + 0.5f) / float(k_side);
      const r3d_d9_rgba_t want = r3d_d9_ps_sheet_level(sheet.data(), 2048, tex, u, vv, 0);
      const uint32_t got = picture[size_t(py) * k_side + px];
      lit += (got & 0xFFFFFF) != 0;
      const int channels[3] = {int(got >> 16 & 255) - int(std::lround(want.r * 255)),
                               int(got >> 8 & 255) - int(std::lround(want.g * 255)),
                               int(got & 255) - int(std::lround(want.b * 255))};
      for (int d : channels) {
        largest = std::max(largest, std::abs(d));
        off_by_more += std::abs(d) > 1;
      }
    }
  // Measured: at most 1 anywhere; a wrong texel or weight differs by far more.
  EXPECT_LE(largest, 2);
  EXPECT_LE(off_by_more, int(k_side * k_side * 3) / 100);
  EXPECT_GT(lit, int(k_side * k_side) / 2) << "the quad is drawn";
}

// The vertex program's pose blend and its cull by alpha, through the row:
// a small white quad whose current rows place it left of the middle and
// whose previous rows place it right of it lands left at u = 0, right at
// u = 1 and half-way at 0.5; with the instance's alpha scale at 0 it is
// culled even though it faces the viewer.
TEST_F(D9GlRow, TheVertexProgramBlendsTowardThePreviousPoseAndCullsAPolygonOfNoAlpha) {
  constexpr uint32_t k_side = 64;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, 0));
  if (IsSkipped()) return;
  const float corners[4][2] = {{-0.1f, 0.1f}, {0.1f, 0.1f}, {0.1f, -0.1f}, {-0.1f, -0.1f}};
  std::vector<gm_vertex_t> v(4);
  for (int k = 0; k < 4; ++k) v[k] = kt_test::flat_vertex(corners[k][0], corners[k][1]);
  const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3};
  be_reset(ops_.ctx, v.data(), 4, idx.data(), 6, nullptr, 0);
  const float previous[12] = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
  struct row {
    const char* what;
    float u, alpha_scale;
    int lit_column;  // -1: nothing drawn
  };
  const row rows[] = {{"the current pose", 0, 1, 16},
                      {"the previous pose", 1, 1, 48},
                      {"half-way", 0.5f, 1, 32},
                      {"no alpha", 0, 0, -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ops_.blend_u.value = r.u;
    kt_test::d9_gl_row_3d_begin(ops_.ctx, nullptr);
    r3d_d9_inst_consts_t instance = flat_pass(&ops_, k_side, r.alpha_scale);
    instance.f[3] = -0.5f;
    ops_.prev_row = previous;
    const r3d_gpu_draw_t draw{0, 6, 0, 0, 0, 0, 0, 0};
    be_draw(ops_.ctx, &draw, &instance);
    ops_.prev_row = nullptr;
    const std::vector<uint32_t> picture = kt_test::d9_gl_row_read();
    const size_t middle_row = size_t(k_side / 2) * k_side;
    int lit = 0;
    for (uint32_t px = 0; px < k_side; ++px) lit += picture[middle_row + px] == 0xFFFFFF;
    if (r.lit_column < 0) {
      EXPECT_EQ(lit, 0);
      continue;
    }
    EXPECT_EQ(picture[middle_row + size_t(r.lit_column)], 0xFFFFFFu);
    EXPECT_EQ(lit, 6) << "0.2 of the clip square's 2 across 64 pixels";
  }
  ops_.blend_u.value = 0;
}

// The shot variant "ids": the pass set up with the draw-number program and
// the pass-through pixel program, each draw drawn in its place in the
// picture's draws as a colour.
TEST_F(D9GlRow, TheIdsVariantDrawsEachDrawInItsNumber) {
  constexpr uint32_t k_side = 64;
  ASSERT_NO_FATAL_FAILURE(open(k_side, k_side, 0));
  if (IsSkipped()) return;
  ASSERT_NE(g_d3d9.vs[k_row_vsid].id, 0u);
  ASSERT_NE(g_d3d9.ps[k_row_pspass].id, 0u);
  std::vector<gm_vertex_t> v(8);
  for (int k = 0; k < 8; ++k) {
    const float x0 = k < 4 ? -0.9f : 0.1f;
    v[k] = kt_test::flat_vertex((k & 3) == 1 || (k & 3) == 2 ? x0 + 0.8f : x0, (k & 3) < 2 ? 0.5f : -0.5f);
  }
  const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  be_reset(ops_.ctx, v.data(), 8, idx.data(), 12, nullptr, 0);
  const std::vector<r3d_gpu_draw_t> draws = {{0, 6, 0, 0, 0, 0, 0, 0}, {6, 6, 0, 0, 0, 0, 0, 0}};
  r3d_gpu_frame_t gpu{};
  gpu.draws = draws.data();
  gpu.ndraws = 2;
  r3d_d9_packet_t packet{};
  packet.frame.gpu = &gpu;
  g_d3d9.shot_var = 2;
  kt_test::d9_gl_row_3d_begin(ops_.ctx, &packet);
  const r3d_d9_inst_consts_t instance = flat_pass(&ops_, k_side, 1);
  for (const r3d_gpu_draw_t& d : draws) be_draw(ops_.ctx, &d, &instance);
  g_d3d9.shot_var = 0;
  const std::vector<uint32_t> picture = kt_test::d9_gl_row_read();
  const size_t middle_row = size_t(k_side / 2) * k_side;
  EXPECT_EQ(picture[middle_row + 16], 0x000001u);
  EXPECT_EQ(picture[middle_row + 48], 0x000002u);
  EXPECT_EQ(picture[middle_row + 32], 0x000000u);
}

// One pass through ps2d over the whole target, the quad's texture
// coordinates on the pixel centres (GL has no half-pixel offset), blended
// over the background; the picture read back.
std::vector<uint32_t> draw_pass(const tg2d_consts_t& k, d3d9_tex tiles, uint32_t width, uint32_t background) {
  const d3d9_dev_ops* dev = g_d3d9.dev;
  kt_test::d9_gl_row_begin(background);
  dev->set_viewport(0, 0, width, 384);
  dev->set_decl(k_d3d9_decl_quad);
  dev->set_shader(k_d3d9_vertex, g_d3d9.vs[k_row_vsquad]);
  dev->set_shader(k_d3d9_pixel, g_d3d9.ps[k_row_ps2d]);
  dev->set_state(k_d3d9_rs_depth_test, 0);
  dev->set_state(k_d3d9_rs_depth_write, 0);
  dev->set_state(k_d3d9_rs_blend, 1);
  dev->set_consts(k_d3d9_pixel, 0, &k.c[0][0], 10);
  dev->set_texture(0, tiles);
  dev->set_sampler(0, 0);
  const float v[24] = {-1, -1, 0, 1, 0, 1, 1, -1, 0, 1, 1, 1, -1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0};
  dev->draw_strip_up(v, 4, 24);
  dev->set_texture(0, d3d9_tex{0});
  return kt_test::d9_gl_row_read();
}

// ps2d from its converted text: every state of the start-up verdict, both
// passes, pixel for pixel the CPU tile generator's picture of it.
TEST_F(D9GlRow, Ps2dDrawsTheVerdictsStatesAsTheTileGenerator) {
  std::vector<uint8_t> vram(k_vram_size);
  tgs_snap_t snap{};
  snap.vram_copy = vram.data();
  tg2d_lcg_t lcg{k_tg2d_lcg_seed};
  for (int t = 0; t < k_tg2d_cases; t++) {
    const uint32_t width = uint32_t(k_tg2d_probe_widths[t % 3]);
    tg2d_case_state(t, int(width), &lcg, &snap);
    // A target of the case's width.
    if (open_) {
      d3d9_ops_release();
      kt_test::d9_gl_row_close();
    }
    open(width, 384, 0);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NE(g_d3d9.ps[k_row_ps2d].id, 0u);
    d3d9_tex tiles = mk_tex_(1024, 512, k_d3d9_argb8, "the 2D layers' tile textures");
    ASSERT_NE(tiles.id, 0u);
    d3d9_locked locked{};
    ASSERT_EQ(g_d3d9.dev->lock_texture(tiles, nullptr, &locked), 1);
    tg2d_tile_tex_t tex;
    tg2d_tile_tex_reset(&tex);
    tg2d_tile_tex_update(&tex, &snap, int(width), locked.bits, locked.pitch);
    g_d3d9.dev->unlock_texture(tiles);
    std::vector<uint32_t> want(size_t(width) * 384);
    for (int pass = 0; pass < 2; pass++) {
      tg2d_plan_t plan;
      tg2d_plan_make(&snap, pass, int(width), 384, 0, &plan);
      tg2d_consts_t k;
      tg2d_consts(&plan, 0, &k);
      // Over black and over white: a pixel that stays is opaque.
      const std::vector<uint32_t> dark = draw_pass(k, tiles, width, 0x000000);
      const std::vector<uint32_t> light = draw_pass(k, tiles, width, 0xFFFFFF);
      tilegen_render_layer_state(pass, want.data(), int(width), 384, &snap);
      int differ = 0, first = -1;
      for (size_t i = 0; i < want.size(); i++) {
        const uint32_t got = dark[i] == light[i] ? 0xFF000000u | dark[i] : 0;
        if (got != want[i] && differ++ == 0) first = int(i);
      }
      EXPECT_EQ(differ, 0) << "case " << t << " pass " << pass << ": first at (" << first % int(width) << ", "
                           << first / int(width) << ")";
    }
    d3d9_release_tex(&tiles);
  }
}

}  // namespace
