// Blending, the border-preserving index map and area resampling.
#include "menus/art/ui_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(UiBlend, StraightAlphaOver) {
  struct row {
    const char* what;
    uint32_t dst, src, out;
  };
  const row rows[] = {
      {"transparent source", 0xFF112233, 0x00FFFFFF, 0xFF112233},
      {"opaque source", 0x80112233, 0xFF445566, 0xFF445566},
      {"half over opaque", 0xFF0000FF, 0x80FF0000, 0xFF80007F},
      {"half over transparent", 0x00000000, 0x80FF0000, 0x80FF0000},
      {"half over half", 0x800000FF, 0x80FF0000, 0xC0AA0055},
  };
  for (const row& r : rows) EXPECT_EQ(blend(r.dst, r.src), r.out) << r.what;
}

// A 3-pixel source border keeps 1 to 12 canvas pixels; the inside is the
// nearest pixel. Short sources and destinations too small for two borders
// take the plain nearest-pixel map.
TEST(UiEdgeMap, KeepsTheBordersAndStretchesTheInside) {
  EXPECT_EQ(edge_map(0, 100, 50), 0);
  EXPECT_EQ(edge_map(1, 100, 50), 1);
  EXPECT_EQ(edge_map(48, 100, 50), 97);
  EXPECT_EQ(edge_map(49, 100, 50), 98);
  int last = 2;
  for (int i = 2; i < 48; i++) {
    int at = edge_map(i, 100, 50);
    EXPECT_GE(at, 3);
    EXPECT_LE(at, 96);
    EXPECT_GE(at, last) << i;
    EXPECT_EQ(at, int((i - 2 + 0.5) * 94 / 46) + 3);
    last = at;
  }
  // 4 x upscaling of a 10-pixel source: each border pixel takes 4 columns.
  for (int i = 0; i < 12; i++) EXPECT_EQ(edge_map(i, 10, 40), i / 4) << i;
  for (int i = 28; i < 40; i++) EXPECT_EQ(edge_map(i, 10, 40), 7 + (i - 28) / 4) << i;
  for (int n : {1, 6}) {
    for (int i = 0; i < 9; i++) EXPECT_EQ(edge_map(i, n, 9), int((i + 0.5) * n / 9));
  }
  EXPECT_EQ(edge_map(0, 7, 2), 1);  // b = 1, 2b = N
  EXPECT_EQ(edge_map(1, 7, 2), 5);
  // The border width is capped at 12 however large the stretch.
  EXPECT_EQ(edge_map(11, 8, 1000), 2);
  EXPECT_EQ(edge_map(12, 8, 1000), 3);
}

std::vector<uint32_t> resampled(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint32_t> dst(size_t(dw) * size_t(dh), 0xDEADBEEF);
  EXPECT_EQ(resample_area(src.data(), sw, sh, dst.data(), dw, dh), 1);
  return dst;
}

// The same size gives every pixel with alpha above 0 back and turns every
// transparent one into 0; so does twice the size, each pixel a 2 x 2 block.
TEST(UiResample, TheSameSizeKeepsEveryVisiblePixel) {
  const int w = 7, h = 5;
  std::vector<uint32_t> src(w * h);
  for (int i = 0; i < w * h; i++) src[size_t(i)] = uint32_t(i * 37 % 256) << 24 | uint32_t(i * 0x0A1B2C);
  src[3] = 0x00FFFFFF;
  auto kept = [](uint32_t p) { return p >> 24 ? p : 0u; };
  std::vector<uint32_t> out = resampled(src, w, h, w, h);
  for (int i = 0; i < w * h; i++) EXPECT_EQ(out[size_t(i)], kept(src[size_t(i)])) << i;
  std::vector<uint32_t> twice = resampled(src, w, h, 2 * w, 2 * h);
  for (int y = 0; y < 2 * h; y++) {
    for (int x = 0; x < 2 * w; x++) {
      EXPECT_EQ(twice[size_t(y * 2 * w + x)], kept(src[size_t(y / 2 * w + x / 2)])) << x << "," << y;
    }
  }
  EXPECT_EQ(resampled(std::vector<uint32_t>(w * h, 0x00FF00FF), w, h, 3, 2),
            std::vector<uint32_t>(6, 0u));
}

// Transparent pixels add coverage, not colour; a coverage of 0.0005 or less
// gives transparent black.
TEST(UiResample, CoverageWeighsTheColour) {
  EXPECT_EQ(resampled({0xFFFF0000, 0x000000FF}, 2, 1, 1, 1), std::vector<uint32_t>{0x80FF0000});
  std::vector<uint32_t> faint(8, 0);
  faint[0] = 0x01123456;
  EXPECT_EQ(resampled(faint, 8, 1, 1, 1), std::vector<uint32_t>{0u});  // 1/255/8 < 0.0005
  faint.pop_back();
  EXPECT_EQ(resampled(faint, 7, 1, 1, 1), std::vector<uint32_t>{0x00123456});  // 1/255/7 above it
}

TEST(UiResample, UpAndDownKeepAFlatColour) {
  std::vector<uint32_t> flat(size_t(13 * 9), 0xFF336699);
  EXPECT_EQ(resampled(flat, 13, 9, 40, 31), std::vector<uint32_t>(40 * 31, 0xFF336699));
  EXPECT_EQ(resampled(flat, 13, 9, 3, 2), std::vector<uint32_t>(6, 0xFF336699));
  std::vector<uint32_t> dst(4, 7);
  EXPECT_EQ(resample_area(flat.data(), 13, 9, dst.data(), 0, 4), 0);
  EXPECT_EQ(dst, std::vector<uint32_t>(4, 7));
}

}  // namespace
