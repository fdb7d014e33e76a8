// The older renderer's rasterizer on tiny scenes, checked as pictures (the
// goldens beside this file) and at the pixels where a rule decides: the
// back-face cull, the near clip's fan, the strict depth test, the order of
// opaque and translucent triangles, the alpha test and the light.
#include "render/soft_old/raster.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/soft_old/texmem.h"
#include "tests/support/render/golden_picture.h"

namespace {

constexpr int k_side = 16;

struct point {
  double X, Y, z;  // screen position and view depth
};

// A triangle at the screen positions given (at depth z each), facing the
// eye, in the colour given; opaque and untextured unless changed.
r3dref_tri_t tri(point a, point b, point c, uint32_t rgb) {
  r3dref_tri_t t{};
  const point p[3] = {a, b, c};
  for (int i = 0; i < 3; i++) {
    // The inverse of the test projection: X = x / z x 8 + 8, Y = y / z x -8 + 8.
    t.pos[i][0] = float((p[i].X - 8) / 8 * p[i].z);
    t.pos[i][1] = float((p[i].Y - 8) / -8 * p[i].z);
    t.pos[i][2] = float(p[i].z);
  }
  t.normal[2] = -1;
  t.red = uint8_t(rgb >> 16), t.green = uint8_t(rgb >> 8), t.blue = uint8_t(rgb);
  t.alpha = 255;
  t.width = t.height = 32;
  return t;
}

class Rasterizer : public ::testing::Test {
 protected:
  void SetUp() override {
    r3dref_texmem_reset();
    view_.proj = {8, 8, -8, 8, 0, 0, k_side - 1, k_side - 1};
    view_.ambient = 0.2;
    view_.light[2] = -1;  // straight onto a surface facing the eye
    view_.intensity = 1;
    zbuf_.assign(k_side * k_side, 1e30f);
    canvas_.assign(k_side * k_side, 0xFF000000u);
  }
  void TearDown() override { r3dref_texmem_reset(); }

  void draw() {
    view_.tris = tris_.data();
    view_.ntris = uint32_t(tris_.size());
    view_.zbuf = zbuf_.data();
    stats_ = {};
    raster(view_, canvas_.data(), k_side, k_side, 0, k_side - 1, &stats_);
  }
  uint32_t px(int x, int y) const { return canvas_[y * k_side + x] & 0xFFFFFF; }
  float depth(int x, int y) const { return zbuf_[y * k_side + x]; }
  ::testing::AssertionResult golden(const char* name) {
    return kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/" + name, canvas_.data(), k_side,
                                           k_side);
  }

  r3dref_view view_{};
  std::vector<r3dref_tri_t> tris_;
  std::vector<float> zbuf_;
  std::vector<uint32_t> canvas_;
  r3dref_raster_stats stats_{};
};

TEST_F(Rasterizer, BackFacesAndTheNearPlane) {
  // Facing away: culled, unless two-sided.
  r3dref_tri_t away = tri({1, 1, 4}, {7, 1, 4}, {1, 7, 4}, 0xFF0000);
  away.normal[2] = 1;
  r3dref_tri_t two_sided = tri({9, 1, 4}, {15, 1, 4}, {9, 7, 4}, 0x00FF00);
  two_sided.normal[2] = 1;
  two_sided.two_sided = 1;
  // One corner behind the near plane: a quadrilateral, drawn as a fan of
  // two; and one wholly behind it.
  r3dref_tri_t crossing = tri({2, 9, 1}, {14, 9, 1}, {8, 15, 1}, 0x0000FF);
  crossing.pos[2][2] = -1;
  r3dref_tri_t behind = tri({2, 9, 0.01}, {14, 9, 0.01}, {8, 15, 0.01}, 0xFFFFFF);
  tris_ = {away, two_sided, crossing, behind};
  draw();
  EXPECT_EQ(stats_.back, 1u);
  EXPECT_EQ(stats_.near, 1u);
  EXPECT_EQ(px(3, 2), 0u);
  EXPECT_NE(px(10, 2), 0u);
  EXPECT_NE(px(8, 10), 0u);
  EXPECT_TRUE(golden("cull_and_clip.ppm"));
}

TEST_F(Rasterizer, AnEdgePixelBelongsToBothAndTheFirstKeepsIt) {
  // Two triangles sharing the diagonal through pixels (k, k), at one depth.
  const r3dref_tri_t upper = tri({0, 0, 2}, {15, 0, 2}, {15, 15, 2}, 0xFF0000);
  const r3dref_tri_t lower = tri({0, 0, 2}, {15, 15, 2}, {0, 15, 2}, 0x00FF00);
  tris_ = {lower};
  draw();
  EXPECT_EQ(px(5, 5) >> 8 & 0xFF, px(3, 10) >> 8 & 0xFF);  // inside the lower one
  std::fill(canvas_.begin(), canvas_.end(), 0xFF000000u);
  std::fill(zbuf_.begin(), zbuf_.end(), 1e30f);
  tris_ = {upper, lower};
  draw();
  EXPECT_EQ(px(5, 5), px(10, 3));  // the upper one's, drawn first
  EXPECT_NE(px(5, 5), px(3, 10));
  EXPECT_EQ(depth(5, 5), 2.0f);
}

TEST_F(Rasterizer, OpaqueFirstThenTranslucentBlendsKeepingTheDepth) {
  r3dref_tri_t glass = tri({0, 0, 1}, {15, 0, 1}, {0, 15, 1}, 0x0000FF);
  glass.alpha = 127;
  const r3dref_tri_t wall = tri({0, 0, 3}, {15, 0, 3}, {0, 15, 3}, 0xFF0000);
  tris_ = {glass, wall};
  view_.light[2] = 0;  // ambient only: the wall's red is 255 x 0.2
  view_.ambient = 1;
  draw();
  // (255 x 128 + 0 x 127) / 255 red, (0 x 128 + 255 x 127) / 255 blue.
  EXPECT_EQ(px(2, 2), 0x80007Fu);
  EXPECT_EQ(depth(2, 2), 3.0f);
}

TEST_F(Rasterizer, DepthAndTheAlphaTest) {
  // Far then near: the near one wins where they overlap, whatever the order.
  tris_ = {tri({0, 0, 6}, {10, 0, 6}, {0, 10, 6}, 0xFF0000), tri({3, 3, 2}, {15, 3, 2}, {3, 15, 2}, 0x00FF00)};
  // A textured triangle in format 0 over an 8 x 8 checker of transparent
  // texels: those are never drawn.
  ASSERT_TRUE(r3dref_texmem_ensure());
  for (uint32_t r = 0; r < 32; r++) {
    for (uint32_t c = 0; c < 32; c++) {
      r3dref_sheet()[r * k_sheet_side + c] = ((r / 8 + c / 8) & 1) ? 0x8000 : 0x7FFF;
      r3dref_sheet_set()[r * k_sheet_side + c] = 1;
    }
  }
  r3dref_tri_t checker = tri({8, 8, 1}, {16, 8, 1}, {8, 16, 1}, 0xFFFFFF);
  checker.textured = 1;
  checker.uv[1][0] = 32;
  checker.uv[2][1] = 32;
  tris_.push_back(checker);
  view_.no_mips = 1;
  draw();
  EXPECT_EQ(px(5, 5), px(4, 12));  // green over red
  EXPECT_GT(stats_.transparent, 0u);
  EXPECT_EQ(stats_.missing, 0u);
  EXPECT_TRUE(golden("depth_and_alpha.ppm"));
}

TEST_F(Rasterizer, LightSaturatesAtFullChannels) {
  r3dref_tri_t t = tri({0, 0, 2}, {15, 0, 2}, {0, 15, 2}, 0xC86432);  // 200, 100, 50
  for (auto& n : t.vnormal) n[2] = -1;
  tris_ = {t};
  view_.intensity = 2;
  draw();
  EXPECT_EQ(px(2, 2), 0xFFC864u);
  // A texel missing from the texture memory: the flat colour stands in.
  std::fill(zbuf_.begin(), zbuf_.end(), 1e30f);
  ASSERT_TRUE(r3dref_texmem_ensure());
  tris_[0].textured = 1;
  draw();
  EXPECT_EQ(px(2, 2), 0xFFFFC8u);  // the lit flat colour, lit again
  EXPECT_GT(stats_.missing, 0u);
}

}  // namespace
