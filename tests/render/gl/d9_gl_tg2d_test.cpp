// The GPU 2D layers' pixel program, ps2d, drawn by the GL row of the
// Direct3D 9 back end from its own converted text: every synthetic state of
// the start-up verdict, both passes, held pixel for pixel to the CPU tile
// generator's picture of the same snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/d3d9/backend.h"
#include "render/d3d9/tg2d.h"
#include "render/tilegen.h"
#include "runtime/devices/bus.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/render/gl/d9_gl_row.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

class D9GlTg2d : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    if (open_) {
      d3d9_ops_release();
      kt_test::d9_gl_row_close();
      window_->make_current(window_->user, 0);
    }
    d3d9_ops_setup(nullptr, nullptr);
    kt_test::d9_core_fresh();
    GuestTest::TearDown();
  }
  render_native_window* window_ = nullptr;
  bool open_ = false;
  r3d_d9_ops_t ops_{};
};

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

TEST_F(D9GlTg2d, Ps2dDrawsTheVerdictsStatesAsTheTileGenerator) {
  std::vector<uint8_t> vram(k_vram_size);
  tgs_snap_t snap{};
  snap.vram_copy = vram.data();
  tg2d_lcg_t lcg{k_tg2d_lcg_seed};
  for (int t = 0; t < k_tg2d_cases; t++) {
    const uint32_t width = uint32_t(k_tg2d_probe_widths[t % 3]);
    tg2d_case_state(t, int(width), &lcg, &snap);
    // A target of the case's width.
    {
      if (open_) {
        d3d9_ops_release();
        kt_test::d9_gl_row_close();
      }
      VORN_GL_WINDOW(window);
      ASSERT_TRUE(window->make_current(window->user, 1));
      window_ = window;
      open_ = true;
      kt_test::d9_core_fresh();
      ASSERT_TRUE(kt_test::d9_gl_row_setup(&ops_, width, 384, 0));
      ASSERT_NE(g_d3d9.ps[k_row_ps2d].id, 0u);
    }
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
