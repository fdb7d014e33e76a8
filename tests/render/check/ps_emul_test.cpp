// The texel side of the D9 pixel program on the CPU: the formats against
// the atlas's own decoding, wrapping and mirroring, the levels' sizes and
// places, the alpha-tested bleed, and the atlas path against the sheet
// path on a texture the atlas holds with its border.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/check/ps_emul.h"
#include "render/d9/texel.h"

namespace {

uint32_t byte_of(float f) { return uint32_t(std::lround(f * 255.0f)); }

TEST(D9PsEmul, FormatsDecodeAsTheAtlasDecodesThemToTheByte) {
  struct row {
    uint32_t format;
    uint16_t value;
    r3d_d9_rgba_t want;
  };
  const row rows[] = {{0, 0x8000, {0, 0, 0, 0}},
                      {0, 0x7FFF, {1, 1, 1, 1}},
                      {9, 0x00F0, {1, 1, 1, 0}},
                      {7, 0x1234, {1 / 15.0f, 2 / 15.0f, 3 / 15.0f, 4 / 15.0f}},
                      {5, 0x12FF, {1, 1, 1, 0}},
                      {6, 0x8012, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}}};
  for (const row& r : rows) {
    const r3d_d9_rgba_t got = r3d_d9_ps_decode(r.format, r.value);
    EXPECT_FLOAT_EQ(got.r, r.want.r) << r.format << " " << r.value;
    EXPECT_FLOAT_EQ(got.g, r.want.g);
    EXPECT_FLOAT_EQ(got.b, r.want.b);
    EXPECT_FLOAT_EQ(got.a, r.want.a);
  }
  // Every format, every value: the program's floats round to the bytes the
  // atlas holds, so the two paths start from the same texels.
  for (uint32_t format = 0; format < k_d9_tc_formats; ++format)
    for (uint32_t v = 0; v < 65536; v += 7) {
      const r3d_d9_rgba_t c = r3d_d9_ps_decode(format, uint16_t(v));
      const uint32_t bytes = byte_of(c.a) << 24 | byte_of(c.r) << 16 | byte_of(c.g) << 8 | byte_of(c.b);
      ASSERT_EQ(bytes, r3d_d9_tc_texel(format, uint16_t(v))) << "format " << format << " value " << v;
    }
}

TEST(D9PsEmul, CoordinatesWrapByFloorAndMirrorOnOddPeriods) {
  struct row {
    int32_t i;
    uint32_t n;
    int mirror;
    int32_t want;
  };
  const row rows[] = {{-1, 8, 1, 0},  {-1, 8, 0, 7},  {8, 8, 1, 7}, {8, 8, 0, 0},
                      {-9, 8, 1, 7},  {-9, 8, 0, 7},  {17, 8, 1, 1}, {5, 1, 1, 0}};
  for (const row& r : rows) EXPECT_EQ(r3d_d9_ps_wrap(r.i, r.n, r.mirror), r.want) << r.i << " " << r.mirror;
}

TEST(D9PsEmul, LevelsHalveDownToOneTexel) {
  EXPECT_EQ(r3d_d9_ps_level_size(16, 3), 2u);
  EXPECT_EQ(r3d_d9_ps_level_size(8, 3), 1u);
  EXPECT_EQ(r3d_d9_ps_level_size(16, 4), 1u);
  EXPECT_EQ(r3d_d9_ps_level_size(8, 4), 1u);
}

// A sheet with one 16 x 8 texture of format 0 at (64, 32) of page 1 and
// its levels where the program looks for them.
struct sheet_fixture {
  std::vector<uint16_t> sheet = std::vector<uint16_t>(size_t(2048) * 2048, 0);
  r3d_d9_ps_tex_t tex{64, 32, 1024, 16, 8, 0, 0, 0, 0};
  void put(uint32_t level, uint32_t i, uint32_t j, uint16_t v) {
    const uint32_t x = 2048 - (2048 >> level) + (tex.x >> level) + i;
    const uint32_t y = tex.page_row + 1024 - (1024 >> level) + (tex.y >> level) + j;
    sheet[size_t(y) * 2048 + x] = v;
  }
};

TEST(D9PsEmul, ASheetLevelIsFoundAtItsPlaceAndBlendedBilinearly) {
  sheet_fixture f;
  f.put(3, 0, 0, 0x7C00);  // level 3 is 2 x 1: red, blue
  f.put(3, 1, 0, 0x001F);
  // At the texel centres the texels themselves; half-way the blend.
  r3d_d9_rgba_t c = r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, 4, 4, 3);
  EXPECT_FLOAT_EQ(c.r, 1);
  EXPECT_FLOAT_EQ(c.b, 0);
  c = r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, 8, 4, 3);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.5f);
  // Past the level's right edge it wraps to its first texel.
  c = r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, 16, 4, 3);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
}

TEST(D9PsEmul, AlphaTestLendsTheMostOpaqueColourToTheOthers) {
  sheet_fixture f;
  f.tex.alpha_test = 1;
  f.put(0, 0, 0, 0x7C00);           // opaque red
  f.put(0, 1, 0, 0x8000 | 0x001F);  // transparent blue
  const r3d_d9_rgba_t c = r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, 1, 0.5f, 0);
  EXPECT_FLOAT_EQ(c.r, 1) << "no blue bleeds into the edge";
  EXPECT_FLOAT_EQ(c.b, 0);
  EXPECT_FLOAT_EQ(c.a, 0.5f);
  f.tex.alpha_test = 0;
  EXPECT_FLOAT_EQ(r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, 1, 0.5f, 0).b, 0.5f);
}

// The atlas holds each channel in 8 bits, the sheet path's five-bit
// values exactly: they differ by at most half a byte's step.
constexpr double k_byte_step = 0.5 / 255 + 1e-6;

TEST(D9PsEmul, TheAtlasPathMatchesTheSheetPathInsideItsBorder) {
  // A 32 x 32 texture and its level 1, laid out as the atlas lays them:
  // level 0 inside a one-texel border at (0, 0), level 1 below it inside
  // its own from (ox, oy + h + 2).
  sheet_fixture f;
  f.tex = r3d_d9_ps_tex_t{0, 0, 0, 32, 32, 0, 0, 0, 0};
  uint32_t x = 12345;
  for (uint32_t level = 0; level < 2; ++level)
    for (uint32_t j = 0; j < (32u >> level); ++j)
      for (uint32_t i = 0; i < (32u >> level); ++i) {
        x = x * 1103515245u + 12345u;
        f.put(level, i, j, uint16_t(x >> 16) & 0x7FFF);
      }
  const uint32_t aw = 64, ah = 64;
  std::vector<uint32_t> atlas(size_t(aw) * ah, 0);
  for (uint32_t level = 0; level < 2; ++level) {
    const uint32_t n = 32u >> level;
    const uint32_t bx = 0, by = level ? 32 + 2 : 0;  // the block's border corner
    for (int32_t j = -1; j <= int32_t(n); ++j)
      for (int32_t i = -1; i <= int32_t(n); ++i) {
        const int32_t si = r3d_d9_ps_wrap(i, n, 0), sj = r3d_d9_ps_wrap(j, n, 0);
        const uint32_t sx = 2048 - (2048 >> level) + uint32_t(si), sy = 1024 - (1024 >> level) + uint32_t(sj);
        atlas[size_t(by + uint32_t(j + 1)) * aw + bx + uint32_t(i + 1)] =
            r3d_d9_tc_texel(0, f.sheet[size_t(sy) * 2048 + sx]);
      }
  }
  uint32_t lit = 0;
  for (uint32_t level = 0; level < 2; ++level)
    for (float u = 0.25f; u < 32; u += 3.7f)
      for (float v = 0.6f; v < 32; v += 2.9f) {
        const r3d_d9_rgba_t s = r3d_d9_ps_sheet_level(f.sheet.data(), 2048, f.tex, u, v, level);
        const r3d_d9_rgba_t a = r3d_d9_ps_atlas_level(atlas.data(), aw, ah, 0, 0, f.tex, u, v, level);
        ASSERT_NEAR(a.r, s.r, k_byte_step) << "level " << level << " at " << u << ", " << v;
        ASSERT_NEAR(a.g, s.g, k_byte_step);
        ASSERT_NEAR(a.b, s.b, k_byte_step);
        lit += s.r + s.g + s.b > 0;
      }
  EXPECT_GT(lit, 100u) << "the samples found the texture";
}

}  // namespace
