// The GL row of the Direct3D 9 back end: the back end's operations over GL
// with its own program text converted for GL, fed by the D9 core as a
// Direct3D 9 device would be (a field submitted, its packet taken,
// applied and drawn). The GPU test scene and the texture cache's field are
// held to the GL back end's golden pictures of them within stated
// tolerances and to golden files of their own (tests/render/gl/golden;
// VORN_REWRITE_GOLDEN=1 rewrites them), and each is drawn to the bit the
// same a second time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/queue.h"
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
    background_ = background;
    kt_test::d9_gl_row_open();
    kt_test::d9_core_fresh();
    r3d_d9_queue_init();
    r3d_d9_inline(1);
    ops_ = r3d_d9_ops_null();
    d3d9_ops_setup(kt_test::d9_gl_row_ops(), &ops_);
    ASSERT_EQ(make_shaders(kt_test::d9_gl_row_compiler()), 0);
    ASSERT_EQ(make_target(w, h), 0);
    ASSERT_EQ(ring_make(), 0);
    ASSERT_EQ(tc_make_tex(), 0);
    ops_.begin = begin;
    ops_.end = [](r3d_d9_ctx_t*, const r3d_d9_packet_t*) {};
    // GL has no half-pixel offset; the depth constant as the back end's.
    ops_.half_pixel_depth_k = r3d_d9_float_pair_t{0.0f, 0.125f};
    g_row_test = this;
  }
  // What the back end's begin does for the 3D pass: the target cleared,
  // the picture's state reset, merging and the atlas as they may be.
  static void begin(r3d_d9_ctx_t*, const r3d_d9_packet_t* packet) {
    D9GlRow* t = g_row_test;
    kt_test::d9_gl_row_begin(t->background_);
    d3d9_picture_reset(packet);
    g_d3d9.target_w = g_d3d9.rt_w;
    g_d3d9.target_h = g_d3d9.rt_h;
    g_d3d9.tc_ok = g_d3d9.tc_pic = r3d_d9_tc_on() && g_d3d9.atlas.id ? 1 : 0;
    t->ops_.tc_ok_budget.first = uint32_t(g_d3d9.tc_ok);
    t->ops_.merge_ok.first = !g_d3d9.ring_failed && !g_d3d9.draw_limit && g_d3d9.idx_mode == 0 ? 1 : 0;
    t->ops_.target_size = r3d_d9_pair_t{g_d3d9.rt_w, g_d3d9.rt_h};
    set3d();
  }
  // One field through the core: submitted, taken, applied, drawn.
  std::vector<uint32_t> draw(const r3d_frame_t* build, uint64_t field) {
    r3d_d9_submit(build, nullptr, nullptr, 496, 384, 0, 0, 0, 0, 1, 0, 0, 0, 0, 496.0 / 384.0, field, 0);
    r3d_d9_packet_t* batch[k_d9_packets];
    const int n = r3d_d9_take(batch, k_d9_packets, 0);
    EXPECT_GE(n, 1);
    for (int i = 0; i < n; ++i) {
      r3d_d9_apply(batch[i], &ops_);
      if (i == n - 1) r3d_d9_draw(batch[i], &ops_);
      r3d_d9_release(batch[i]);
    }
    return kt_test::d9_gl_row_read();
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

  static inline D9GlRow* g_row_test = nullptr;
  render_native_window* window_ = nullptr;
  bool open_ = false;
  uint32_t background_ = 0;
  r3d_d9_ops_t ops_{};
};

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

}  // namespace
