// The software rasterizer: depth layering by viewport priority, near
// clipping, the edge rule, contour holes, translucency and depth writes,
// scaling to the canvas, the colour clamp, the forms and the bands that draw
// the same picture, and whole pictures against golden files
// (tests/render/golden; VORN_REWRITE_GOLDEN=1 rewrites them, see
// tests/support/render/golden_picture.h).
#include "render/r3d_soft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "r3d/base/r3d_types.h"
#include "r3d/walk/r3d_tex.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/soft_scene.h"

namespace {

using namespace kt_test::soft;

constexpr int k_w = k_canvas_width, k_h = k_canvas_height;  // s = 1/8

// ---- depth and layering -------------------------------------------------------------------

TEST(R3dSoftDepth, PriorityChangeClearsDepthAndNothingElseDoes) {
  scene s;
  s.vps = {viewport(0), viewport(1)};
  s.rect(0, 0, 0, 0, 64, 48, 0.9f, k_red);    // near
  s.rect(0, 0, 0, 0, 64, 48, 0.5f, k_green);  // behind it, same priority: hidden
  s.rect(0, 1, 0, 0, 32, 48, 0.1f, k_blue);   // behind both, higher priority: drawn
  canvas c;
  c.draw(s);
  for (int y = 0; y < k_h; y++) {
    for (int x = 0; x < k_w; x++) {
      ASSERT_EQ(c(x, y), x < 32 ? 0x0000FFu : 0xFF0000u) << x << "," << y;
    }
  }
}

// Opaque green far away, then a half-transparent red polygon near (0x30)
// over the left half, then (or not) opaque blue between them.
TEST(R3dSoftDepth, PolygonTranslucencyBlendsAndWritesNoDepth) {
  struct row {
    bool blue_after;
    uint32_t left, right;
  };
  for (row r : {row{false, 0x808000, 0x00FF00}, row{true, 0x0000FF, 0x0000FF}}) {
    scene s;
    s.vps = {viewport(0)};
    s.rect(0, 0, 0, 0, 64, 48, 0.2f, k_green);
    s.rect(k_batch_translucent | k_batch_poly_alpha, 0, 0, 0, 32, 48, 0.9f, {1, 0, 0, 0.5f});
    if (r.blue_after) s.rect(0, 0, 0, 0, 64, 48, 0.5f, k_blue);
    canvas c;
    c.draw(s);
    EXPECT_EQ(c(10, 20), r.left) << r.blue_after;
    EXPECT_EQ(c(50, 20), r.right) << r.blue_after;
  }
}

// ---- coverage -----------------------------------------------------------------------------

// A 12 x 12 square split along its diagonal, whose pixel centres lie on it:
// both triangles cover them, and at equal depth the first keeps them.
TEST(R3dSoftCoverage, SharedEdgePixelsBelongToBothTriangles) {
  struct row {
    float second_z;
    uint32_t diagonal;
  };
  for (row r : {row{0.5f, 0xFF0000}, row{0.6f, 0x00FF00}}) {
    scene s;
    s.vps = {viewport(0)};
    s.batch(0, 0, {at(0, 0, 0.5f, k_red), at(12, 0, 0.5f, k_red), at(12, 12, 0.5f, k_red)});
    s.batch(0, 0, {at(0, 0, r.second_z, k_green), at(12, 12, r.second_z, k_green),
                   at(0, 12, r.second_z, k_green)});
    canvas c;
    c.draw(s);
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 12; x++) {
        uint32_t want = x > y ? 0xFF0000u : x < y ? 0x00FF00u : r.diagonal;
        ASSERT_EQ(c(x, y), want) << x << "," << y << " second z " << r.second_z;
      }
      ASSERT_EQ(c(12, y), 0u) << y;
    }
  }
}

// Small triangles of either winding, most of them slivers between pixel
// centres, each in a cell of its own: every form draws exactly the centres
// each covers, and none where it covers none (a small box's coverage is
// tested before its triangle is set up). Centres near an edge, where a
// float rounding decides, are not asked about.
TEST(R3dSoftCoverage, SmallTrianglesDrawExactlyTheCentresTheyCover) {
  constexpr int k_cell_w = 21, k_cell_h = 6;
  std::mt19937 rng(7);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int covered_none = 0, covered_some = 0;
  for (int round = 0; round < 60; round++) {
    scene s;
    s.vps = {viewport(0)};
    std::vector<uint8_t> want(size_t(k_w) * k_h, 0);
    std::vector<r3d_vertex_t> verts;
    for (int cy = 0; cy + k_cell_h <= k_h; cy += k_cell_h) {
      for (int cx = 0; cx + k_cell_w <= k_w; cx += k_cell_w) {
        // Boxes from one pixel to past those tested before the set-up.
        const double w = uniform(0.3, round % 2 ? 4.0 : k_cell_w - 1.2), h = uniform(0.3, k_cell_h - 1.2);
        double x[3], y[3];
        for (int i = 0; i < 3; i++) {
          x[i] = cx + 0.1 + uniform(0, w);
          y[i] = cy + 0.1 + uniform(0, h);
        }
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (std::fabs(area) < 0.05) continue;
        bool near_edge = false;
        int inside_count = 0;
        for (int py = cy; py < cy + k_cell_h; py++) {
          for (int px = cx; px < cx + k_cell_w; px++) {
            bool inside = true;
            for (int i = 0; i < 3; i++) {
              const int j = (i + 1) % 3;
              const double ex = x[j] - x[i], ey = y[j] - y[i];
              const double side = (ex * (py + 0.5 - y[i]) - ey * (px + 0.5 - x[i])) / std::hypot(ex, ey);
              if (std::fabs(side) < 1e-3) near_edge = true;
              inside = inside && (area > 0 ? side > 0 : side < 0);
            }
            want[size_t(py) * k_w + px] = inside;
            inside_count += inside;
          }
        }
        if (near_edge) {
          for (int py = cy; py < cy + k_cell_h; py++) std::fill_n(want.begin() + py * k_w + cx, k_cell_w, 2);
          continue;
        }
        (inside_count ? covered_some : covered_none)++;
        for (int i = 0; i < 3; i++) verts.push_back(at(float(x[i]), float(y[i]), 0.5f, k_white));
      }
    }
    if (verts.empty()) continue;
    s.batch(0, 0, verts);
    for (int lanes : {1, 4, 8}) {
      if (!r3d_soft_set_lanes(lanes)) continue;
      canvas c;
      c.draw(s);
      for (int py = 0; py < k_h; py++) {
        for (int px = 0; px < k_w; px++) {
          const uint8_t expected = want[size_t(py) * k_w + px];
          if (expected == 2) continue;
          ASSERT_EQ(c(px, py) != 0, expected == 1) << "round " << round << ", " << lanes << " lanes, pixel " << px
                                                   << "," << py;
        }
      }
    }
  }
  r3d_soft_set_lanes(0);
  EXPECT_GT(covered_none, 100);
  EXPECT_GT(covered_some, 100);
}

// One vertex behind the eye: the rest of the triangle is a wedge opening
// upwards from the edge y = -0.5 (normalised), with sides of slope 1; both
// triangles of the clipped quadrilateral must fill it.
TEST(R3dSoftCoverage, TriangleThroughTheEyeIsClippedToAQuadrilateral) {
  scene s;
  s.vps = {viewport(0)};
  auto clip = [](float x, float y, float w) {
    r3d_vertex_t v = at(0, 0, 0.5f);
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = 0.5f * w;
    v.position[3] = w;
    return v;
  };
  s.batch(0, 0, {clip(-0.5f, -0.5f, 1), clip(0.5f, -0.5f, 1), clip(0, 1, -1)});
  canvas c;
  c.draw(s);
  int drawn = 0, checked = 0;
  for (int y = 0; y < k_h; y++) {
    for (int x = 0; x < k_w; x++) {
      float nx = (x + 0.5f) / 32.0f - 1.0f, ny = 1.0f - (y + 0.5f) / 24.0f;
      float rise = ny + 0.5f, side = rise + 0.5f - std::fabs(nx);
      if (std::fabs(rise) < 0.01f || std::fabs(side) < 0.01f) continue;  // on an edge
      bool inside = rise > 0 && side > 0;
      checked++;
      drawn += inside;
      ASSERT_EQ(c(x, y), inside ? 0xFFFFFFu : 0u) << x << "," << y;
    }
  }
  EXPECT_GT(drawn, 500);
  EXPECT_GT(checked - drawn, 500);
}

// A viewport of 200 x 100 at (100, 50) of the board's picture, with a quad
// reaching past it: the viewport's edges bound what is drawn, scaled by
// canvas height / 384.
TEST(R3dSoftCoverage, ViewportScalesWithTheCanvas) {
  struct row {
    int w, h, x0, y0, x1, y1;
  };
  for (row r : {row{496, 384, 100, 50, 299, 149}, row{992, 768, 200, 100, 599, 299}}) {
    scene s;
    s.vps = {viewport(0, 100, 50, 200, 100)};
    r3d_vertex_t v[4];
    const float corner[4][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
    for (int i = 0; i < 4; i++) {
      v[i] = at(0, 0, 0.5f);
      v[i].position[0] = corner[i][0];
      v[i].position[1] = corner[i][1];
    }
    s.batch(0, 0, {v[0], v[1], v[2], v[0], v[2], v[3]});
    canvas c(r.w, r.h);
    c.draw(s);
    int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
    long n = 0;
    for (int y = 0; y < r.h; y++) {
      for (int x = 0; x < r.w; x++) {
        if (!c(x, y)) continue;
        n++;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    EXPECT_EQ(x0, r.x0);
    EXPECT_EQ(y0, r.y0);
    EXPECT_EQ(x1, r.x1);
    EXPECT_EQ(y1, r.y1);
    EXPECT_EQ(n, long(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1));
  }
}

// ---- texels -------------------------------------------------------------------------------

// A 32 x 32 texture of format 0 whose column 0 is transparent black and the
// rest opaque white. Sampled a fraction f past column 0's centre, the
// bilinear alpha is 255 f: 31.875 at f = 0.125 (a hole), 32.37 at
// f = 0.126953125 (drawn, and white: the transparent tap borrows the
// opaque tap's colour).
TEST(R3dSoftTexture, ContourAlphaBelow32IsAHole) {
  struct row {
    float fraction;
    uint32_t pixel;
  };
  for (row r : {row{0.125f, 0x000000}, row{0.126953125f, 0xFFFFFF}}) {
    scene s;
    s.vps = {viewport(0)};
    s.make_sheet(32);
    for (uint32_t y = 0; y < 32; y++) {
      for (uint32_t x = 0; x < 32; x++) s.texel(x, y) = x == 0 ? 0x8000 : 0x7FFF;
    }
    r3d_batch_t& b = s.rect(k_batch_textured | k_batch_contour, 0, 0, 0, 64, 48, 0.5f, k_white);
    b.tex_size = 32u | 32u << 16;
    for (uint32_t i = 0; i < 6; i++) {
      s.verts[i].uv[0] = 0.5f + r.fraction;
      s.verts[i].uv[1] = 4.5f;
    }
    canvas c;
    c.draw(s);
    EXPECT_EQ(c(20, 20), r.pixel) << r.fraction;
  }
}

TEST(R3dSoftTexture, Texel4WrapsMirrorsAndPlacesMipLevels) {
  std::vector<uint16_t> sheet(size_t(2048) * k_r3d_sheet_width, 0);
  auto put = [&](uint32_t x, uint32_t y, uint16_t t) { sheet[size_t(y) * k_r3d_sheet_width + x] = t; };
  // A 64 x 32 texture at (128, 96) of page 1, format 7 (red in the top nibble).
  const uint32_t origin = 128u | 96u << 16 | 1u << 26;
  put(128 + 5, 1024 + 96 + 3, 0x1FFF);                            // level 0 (5, 3)
  put(128 + 58, 1024 + 96 + 3, 0x2FFF);                           // level 0 (58, 3): mirrored 69
  put(1024 + 64 + 2, 1024 + 512 + 48 + 1, 0x3FFF);                // level 1 (2, 1)
  put(k_mip_x[3] + 16 + 7, 1024 + k_mip_y[3] + 12 + 3, 0x4FFF);   // level 3 (7, 3): wraps 15, -5
  struct row {
    uint32_t flags;
    int level, u, v;
    float red;
  };
  const row rows[] = {
      {0, 0, 5, 3, 17},   {0, 0, 5 + 64, 3 - 32, 17}, {k_batch_mirror_u, 0, 69, 3, 34},
      {0, 1, 2, 1, 51},   {0, 3, 15, -5, 68},         {k_batch_mirror_v, 3, 7, 4, 68},
      {k_batch_mirror_v, 3, 7, 7, 0},
  };
  for (const row& r : rows) {
    float out[4];
    r3d_soft_texel4(sheet.data(), 2048, r.flags, origin, 64, 32, 7, r.level, r.u, r.v, out);
    EXPECT_EQ(out[0], r.red) << r.level << " " << r.u << "," << r.v;
  }
  float out[4];
  r3d_soft_texel4(sheet.data(), 1024, 0, origin, 64, 32, 7, 0, 5, 3, out);  // rows it lacks
  EXPECT_EQ(out[0], 0.0f);
}

// ---- the colour clamp ---------------------------------------------------------------------

// A channel past 1 (the spot's fog term doubles red here) or below 0 is held
// to 0..255 instead of spilling into its neighbour.
TEST(R3dSoftColour, ChannelsAreClampedToABytesRange) {
  struct row {
    bool spot_fog;
    rgba colour;
    uint32_t pixel;
  };
  for (row r : {row{true, {0, 0, 0, 1}, 0xFF0000}, row{false, {0.5f, -0.5f, 2.0f, 1}, 0x8000FF}}) {
    scene s;
    s.vps = {viewport(0)};
    r3d_vp_t& vp = s.vps[0];
    if (r.spot_fog) {
      vp.spot_on = 1;
      vp.spot_centre_x = 256;
      vp.spot_centre_y = 192;
      vp.spot_extent_x = vp.spot_extent_y = 10000;
      vp.spot_fog_level = 1;
      vp.fog_scaled[0] = vp.spot_fog_colour[0] = vp.fog_colour[0] = 1;
    }
    s.rect(0, 0, 0, 0, 64, 48, 0.5f, r.colour);
    for (auto& v : s.verts) v.fog = r.spot_fog ? 1.0f : 0.0f;
    canvas c;
    c.draw(s);
    for (int y = 0; y < k_h; y++) {
      for (int x = 0; x < k_w; x++) ASSERT_EQ(c(x, y), r.pixel) << x << "," << y;
    }
  }
}

// ---- whole pictures -----------------------------------------------------------------------

TEST(R3dSoftPicture, FloorSpriteAndInsetMatchTheirGoldenPicture) {
  scene s = golden_scene();
  canvas c(k_w, k_h, k_golden_background);
  c.draw(s);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/r3d_soft_scene.ppm",
                                              c.px.data(), c.w, c.h));
}


// ---- pixels side by side against one at a time -------------------------------------------

// A random field exercising every render flag, texel format, wrap and
// mirror, spot-light and fog setting, near clipping and odd floats.
struct random_field {
  std::mt19937 rng;
  explicit random_field(uint32_t seed) : rng(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
  bool chance(int percent) { return below(100) < uint32_t(percent); }

  float odd_or(float v) {
    if (!chance(3)) return v;
    const float odd[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e-30f, 1e30f};
    return odd[below(7)];
  }

  r3d_vp_t viewport() {
    r3d_vp_t vp{};
    vp.x = uniform(-40, 300);
    vp.y = uniform(-40, 250);
    vp.width = uniform(16, 520);
    vp.height = uniform(16, 400);
    vp.priority = int32_t(below(4));
    for (float& f : vp.fog_scaled) f = uniform(0, 1);
    for (float& f : vp.fog_colour) f = uniform(0, 1);
    vp.spot_on = chance(50);
    vp.light_clamp = chance(50);
    vp.spot_centre_x = uniform(0, 496);
    vp.spot_centre_y = uniform(0, 384);
    vp.spot_extent_x = uniform(10, 300);
    vp.spot_extent_y = uniform(10, 300);
    vp.spot_depth_limit = uniform(0, 3);
    vp.spot_attenuation = chance(30) ? 0.0f : uniform(-2, 2);
    for (float& f : vp.spot_colour) f = uniform(0, 2);
    for (float& f : vp.spot_fog_colour) f = uniform(0, 1);
    vp.spot_fog_level = uniform(0, 1);
    return vp;
  }

  r3d_vertex_t vertex() {
    r3d_vertex_t v{};
    float w = odd_or(uniform(-0.5f, 4.0f));
    v.position[0] = odd_or(uniform(-1.3f, 1.3f) * w);
    v.position[1] = uniform(-1.3f, 1.3f) * w;
    v.position[2] = uniform(0, 1) * w;
    v.position[3] = w;
    v.uv[0] = odd_or(uniform(-3000, 3000));
    v.uv[1] = uniform(-3000, 3000);
    for (float& c : v.colour) c = uniform(0, 1.2f);
    v.fog = uniform(-0.3f, 1);
    v.specular = uniform(0, 0.4f);
    for (float& c : v.light_colour) c = uniform(0, 1.5f);
    v.light_term = uniform(-1, 1);
    return v;
  }

  r3d_batch_t batch(uint32_t first, uint32_t count, uint32_t viewports) {
    r3d_batch_t b{};
    b.flags = below(128);
    b.viewport = uint8_t(chance(5) ? viewports : below(viewports));
    b.format = uint8_t(below(16));
    b.tex_origin = below(2048) | below(1024) << 16 | below(4) << 26;
    b.tex_size = (1u << below(11)) | (1u << below(11)) << 16;
    if (chance(5)) b.tex_size = 0;
    b.first_vertex = first;
    b.vertex_count = count;
    return b;
  }
};

// A random field of up to three viewports, a sheet of 1, 300 or 1100 rows
// and up to six batches.
scene random_scene(random_field& r) {
  scene s;
  int vps = 1 + int(r.below(3));
  for (int i = 0; i < vps; i++) s.vps.push_back(r.viewport());
  const int rows[] = {1, 300, 1100};
  s.make_sheet(rows[r.below(3)]);
  for (uint16_t& t : s.sheet) t = uint16_t(r.rng());
  int batches = 1 + int(r.below(6));
  for (int i = 0; i < batches; i++) {
    uint32_t first = uint32_t(s.verts.size()), count = 3 * (1 + r.below(10));
    for (uint32_t k = 0; k < count; k++) s.verts.push_back(r.vertex());
    s.batches.push_back(r.batch(first, count, uint32_t(vps)));
  }
  return s;
}

// The first pixel where two pictures differ, or "none".
std::string first_difference(const canvas& a, const canvas& b) {
  for (size_t i = 0; i < a.px.size(); i++) {
    if (a.px[i] == b.px[i]) continue;
    char text[96];
    std::snprintf(text, sizeof text, "(%zu, %zu): %06X against %06X", i % size_t(a.w), i / size_t(a.w),
                  a.px[i], b.px[i]);
    return text;
  }
  return "none";
}

TEST(R3dSoftLanes, PixelsSideBySideDrawWhatOnePixelAtATimeDraws) {
  const int sizes[][2] = {{64, 48}, {67, 41}, {130, 97}};
  for (uint32_t seed = 1; seed <= 48; seed++) {
    random_field r(seed);
    scene s = random_scene(r);
    const int* size = sizes[seed % 3];
    canvas one(size[0], size[1]);
    for (uint32_t& px : one.px) px = uint32_t(r.rng()) & 0xFFFFFF;
    canvas under = one;
    ASSERT_TRUE(r3d_soft_set_lanes(1));
    one.draw(s);
    for (int lanes : {4, 8}) {
      // Eight lanes only where this processor has them.
      if (!r3d_soft_set_lanes(lanes)) continue;
      canvas side_by_side = under;
      side_by_side.draw(s);
      size_t differ = 0, first = 0;
      for (size_t i = 0; i < one.px.size(); i++) {
        if (one.px[i] != side_by_side.px[i] && differ++ == 0) first = i;
      }
      EXPECT_EQ(differ, 0u) << "seed " << seed << ", " << lanes << " lanes: first at (" << first % size_t(one.w)
                            << ", " << first / size_t(one.w) << "): " << std::hex << one.px[first]
                            << " against " << side_by_side.px[first];
    }
    ASSERT_TRUE(r3d_soft_set_lanes(0));
  }
}

// Boxes a few columns wide are tested two rows at a time: small triangles
// of one to six columns and odd and even row counts, piled on each other so
// that the depth test decides, every flag and format; lanes and bands held
// to one pixel at a time.
scene narrow_scene(random_field& r) {
  scene s;
  r3d_vp_t vp = r.viewport();
  vp.x = 0;
  vp.y = 0;
  vp.width = float(k_picture_width);
  vp.height = float(k_picture_height);
  s.vps.push_back(vp);
  s.make_sheet(300);
  for (uint16_t& t : s.sheet) t = uint16_t(r.rng());
  for (int b = 0; b < 6; b++) {
    uint32_t first = uint32_t(s.verts.size()), count = 3 * 40;
    for (uint32_t k = 0; k < count; k += 3) {
      const float x = r.uniform(-3, float(k_w) + 1), y = r.uniform(-3, float(k_h) + 1);
      const float wide = r.uniform(0.2f, 6.0f), tall = r.uniform(0.5f, 9.0f);
      const float corners[3][2] = {{x, y}, {x + wide, y + r.uniform(0, tall)}, {x + r.uniform(0, wide), y + tall}};
      for (const auto& corner : corners) {
        r3d_vertex_t v = r.vertex();
        const float w = r.uniform(0.2f, 4.0f);
        const r3d_vertex_t place = at(corner[0], corner[1], r.uniform(0, 1), k_white, w);
        std::copy(std::begin(place.position), std::end(place.position), std::begin(v.position));
        s.verts.push_back(v);
      }
    }
    s.batches.push_back(r.batch(first, count, 1));
  }
  return s;
}

// The scene drawn over random pixels one pixel at a time, then with four
// and eight lanes in each number of bands: the first form and pixel that
// differ, or "none". Leaves the forms to the processor again.
std::string lanes_against_one_pixel(const scene& s, random_field& r, std::initializer_list<int> band_counts) {
  canvas under;
  for (uint32_t& px : under.px) px = uint32_t(r.rng()) & 0xFFFFFF;
  r3d_soft_set_lanes(1);
  canvas one = under;
  one.draw(s);
  std::string found = "none";
  for (int lanes : {4, 8}) {
    if (!r3d_soft_set_lanes(lanes)) continue;  // eight lanes only where the processor has them
    for (int bands : band_counts) {
      r3d_soft_set_bands(bands);
      canvas side_by_side = under;
      side_by_side.draw(s);
      std::string difference = first_difference(one, side_by_side);
      if (difference != "none" && found == "none") {
        found = std::to_string(lanes) + " lanes, " + std::to_string(bands) + " bands: " + difference;
      }
    }
  }
  r3d_soft_set_lanes(0);
  r3d_soft_set_bands(0);
  return found;
}

TEST(R3dSoftLanes, NarrowTrianglesDrawWhatOnePixelAtATimeDraws) {
  for (uint32_t seed = 1; seed <= 24; seed++) {
    random_field r(seed);
    scene s = narrow_scene(r);
    EXPECT_EQ(lanes_against_one_pixel(s, r, {1, 3}), "none") << "seed " << seed;
  }
  r3d_soft_shutdown();
}

// Textures stepped about one texel a pixel, where the level of detail
// turns from magnified (level 0 alone) to minified: triangles of either
// orientation under perspective, each batch at its own texel step, every
// flag; lanes held to one pixel at a time.
TEST(R3dSoftLanes, TexelStepsAboutOneTexelAPixelDrawWhatOnePixelAtATimeDraws) {
  const float steps[] = {0.3f, 0.7f, 0.95f, 1.0f, 1.05f, 1.5f, 3.0f};
  for (uint32_t seed = 1; seed <= 12; seed++) {
    random_field r(seed);
    scene s;
    s.vps.push_back(viewport(0));
    s.make_sheet(300);
    for (uint16_t& t : s.sheet) t = uint16_t(r.rng());
    for (float step : steps) {
      uint32_t first = uint32_t(s.verts.size()), count = 3 * 12;
      const float u0 = r.uniform(-100, 100), v0 = r.uniform(-100, 100), skew = r.uniform(0.8f, 1.25f);
      for (uint32_t k = 0; k < count; k++) {
        r3d_vertex_t v = r.vertex();
        const float x = r.uniform(-4, float(k_w) + 4), y = r.uniform(-4, float(k_h) + 4);
        const r3d_vertex_t place = at(x, y, r.uniform(0, 1), k_white, r.uniform(0.5f, 2.0f));
        std::copy(std::begin(place.position), std::end(place.position), std::begin(v.position));
        v.uv[0] = u0 + x * step;
        v.uv[1] = v0 + y * step * skew;
        s.verts.push_back(v);
      }
      r3d_batch_t b = r.batch(first, count, 1);
      b.flags |= k_batch_textured;
      b.tex_size = 32u << r.below(3) | (32u << r.below(3)) << 16;
      s.batches.push_back(b);
    }
    EXPECT_EQ(lanes_against_one_pixel(s, r, {1}), "none") << "seed " << seed;
  }
}

// ---- bands on worker threads against one band ---------------------------------------------

// Each pixel lies in one band and sees every batch in order, so the bands
// draw what one band draws: over and under band edges, through depth clears
// at priority changes, blending with what is beneath, in every form.
TEST(R3dSoftBands, BandsDrawWhatOneBandDraws) {
  const int sizes[][2] = {{248, 192}, {67, 41}, {130, 97}};
  for (uint32_t seed = 1; seed <= 12; seed++) {
    random_field r(seed);
    scene s = random_scene(r);
    const int* size = sizes[seed % 3];
    canvas under(size[0], size[1]);
    for (uint32_t& px : under.px) px = uint32_t(r.rng()) & 0xFFFFFF;
    for (int lanes : {0, 4, 1}) {
      ASSERT_TRUE(r3d_soft_set_lanes(lanes));
      ASSERT_TRUE(r3d_soft_set_bands(1));
      canvas one = under;
      one.draw(s);
      for (int bands : {2, 3, 4}) {
        ASSERT_TRUE(r3d_soft_set_bands(bands));
        canvas banded = under;
        banded.draw(s);
        EXPECT_EQ(first_difference(one, banded), "none") << "seed " << seed << ", lanes " << lanes << ", "
                                                          << bands << " bands";
      }
    }
  }
  ASSERT_TRUE(r3d_soft_set_lanes(0));
  ASSERT_TRUE(r3d_soft_set_bands(0));
  r3d_soft_shutdown();
}

// A picture whose work lies in its last rows, blended over what is beneath:
// after the first banded draw the bands are cut where that draw's work
// splits evenly, which gives narrow bands at the bottom and a wide one
// above; every cut draws what one band draws.
TEST(R3dSoftBands, BandsCutByTheLastDrawsWorkDrawWhatOneBandDraws) {
  scene s;
  s.vps = {viewport(0)};
  for (int i = 0; i < 12; i++) {
    float x = float(i * 5), z = 0.2f + 0.05f * float(i);
    s.rect(i % 3 ? 0 : k_batch_translucent, 0, x, 36.0f + float(i % 4), x + 9.0f, 48.0f, z,
           {0.08f * float(i), 0.5f, 1.0f, 0.6f});
  }
  s.rect(0, 0, 0, 0, 64, 2, 0.9f, k_red);  // a little work at the top too
  canvas under;
  for (size_t i = 0; i < under.px.size(); i++) under.px[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  ASSERT_TRUE(r3d_soft_set_bands(1));
  canvas one = under;
  one.draw(s);
  ASSERT_TRUE(r3d_soft_set_bands(4));
  for (int draw = 0; draw < 3; draw++) {
    canvas banded = under;
    banded.draw(s);
    EXPECT_EQ(first_difference(one, banded), "none") << "draw " << draw;
  }
  ASSERT_TRUE(r3d_soft_set_bands(0));
  r3d_soft_shutdown();
}

// Each draw in bands places every triangle once and lists it for the bands
// its rows reach: the golden scene drawn in bands is still the golden
// picture, in every form and however many bands.
TEST(R3dSoftBands, GoldenSceneInBandsIsTheGoldenPicture) {
  scene s = golden_scene();
  const std::string golden = kt_test::golden_dir(__FILE__) + "/r3d_soft_scene.ppm";
  for (int lanes : {0, 4, 1}) {
    ASSERT_TRUE(r3d_soft_set_lanes(lanes));
    for (int bands : {2, 3, 4}) {
      ASSERT_TRUE(r3d_soft_set_bands(bands));
      // The second draw cuts the bands where the first one's work split.
      for (int draw = 0; draw < 2; draw++) {
        canvas c(k_w, k_h, k_golden_background);
        c.draw(s);
        EXPECT_TRUE(kt_test::golden_picture_matches(golden, c.px.data(), c.w, c.h))
            << "lanes " << lanes << ", " << bands << " bands, draw " << draw;
      }
    }
  }
  ASSERT_TRUE(r3d_soft_set_lanes(0));
  ASSERT_TRUE(r3d_soft_set_bands(0));
  r3d_soft_shutdown();
}

// Triangles across every row boundary, so across every band edge whatever
// the cut; tall triangles through all the bands; and a batch of a higher
// priority with triangles in the top rows only, between two at the first
// priority: every band clears its depth at both changes, so the last batch
// is drawn over the first although it lies behind it.
TEST(R3dSoftBands, TrianglesAcrossEveryBandEdgeDrawWhatOneBandDraws) {
  scene s;
  s.vps = {viewport(0), viewport(1)};
  s.rect(0, 0, 0, 0, 64, 48, 0.6f, k_blue);
  std::vector<r3d_vertex_t> thin;
  for (int y = 1; y < k_h; y++) {
    const float top = float(y) - 0.7f, bottom = float(y) + 0.6f, x = float((y * 7) % 40);
    const rgba c{float(y) / 48.0f, 0.5f, 1.0f - float(y) / 48.0f, 1.0f};
    for (const r3d_vertex_t& v : {at(x, top, 0.7f, c), at(x + 24.5f, top + 0.3f, 0.8f, c), at(x + 3, bottom, 0.75f, c)}) {
      thin.push_back(v);
    }
  }
  s.batch(0, 0, thin);
  s.batch(k_batch_translucent | k_batch_poly_alpha, 0,
          {at(2, 0, 0.9f, {1, 1, 0, 0.5f}), at(20, 48, 0.9f, {1, 0, 1, 0.5f}), at(9, 48, 0.9f, {0, 1, 1, 0.5f})});
  s.rect(0, 1, 40, 0, 64, 3, 0.1f, k_green);
  s.rect(0, 0, 30, 0, 64, 48, 0.2f, k_red);
  canvas under;
  for (size_t i = 0; i < under.px.size(); i++) under.px[i] = uint32_t(i * 2246822519u) & 0xFFFFFF;
  for (int lanes : {0, 4, 1}) {
    ASSERT_TRUE(r3d_soft_set_lanes(lanes));
    ASSERT_TRUE(r3d_soft_set_bands(1));
    canvas one = under;
    one.draw(s);
    ASSERT_EQ(one(50, 40), 0xFF0000u) << "the last batch is drawn after both depth clears";
    for (int bands : {2, 3, 4}) {
      ASSERT_TRUE(r3d_soft_set_bands(bands));
      for (int draw = 0; draw < 2; draw++) {
        canvas banded = under;
        banded.draw(s);
        EXPECT_EQ(first_difference(one, banded), "none")
            << "lanes " << lanes << ", " << bands << " bands, draw " << draw;
      }
    }
  }
  ASSERT_TRUE(r3d_soft_set_lanes(0));
  ASSERT_TRUE(r3d_soft_set_bands(0));
  r3d_soft_shutdown();
}

// The workers stop and are joined at the shut-down; a later draw that wants
// bands starts them again and draws the same picture.
TEST(R3dSoftBands, DrawAfterShutDownStartsTheWorkersAgain) {
  random_field r(7);
  scene s = random_scene(r);
  ASSERT_TRUE(r3d_soft_set_bands(4));
  canvas before(130, 97);
  before.draw(s);
  r3d_soft_shutdown();
  r3d_soft_shutdown();  // nothing left to join
  canvas after(130, 97);
  after.draw(s);
  EXPECT_EQ(first_difference(before, after), "none");
  ASSERT_TRUE(r3d_soft_set_bands(1));
  canvas one(130, 97);
  one.draw(s);
  EXPECT_EQ(first_difference(before, one), "none");
  ASSERT_TRUE(r3d_soft_set_bands(0));
  r3d_soft_shutdown();
}

}  // namespace
