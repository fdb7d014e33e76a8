// The software rasterizer: depth layering by viewport priority, near
// clipping, the edge rule, contour holes, translucency and depth writes,
// scaling to the canvas, the colour clamp, and whole pictures against golden
// files (tests/render/golden; VORN_REWRITE_GOLDEN=1 rewrites them, see
// tests/support/golden_picture.h).
#include "render/r3d_soft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "r3d/r3d_tex.h"
#include "r3d/r3d_types.h"
#include "tests/support/golden_picture.h"

namespace {

constexpr int k_w = 64, k_h = 48;  // s = 1/8: a full viewport of 512 x 384 covers it

struct rgba {
  float r, g, b, a;
};
constexpr rgba k_red{1, 0, 0, 1}, k_green{0, 1, 0, 1}, k_blue{0, 0, 1, 1}, k_white{1, 1, 1, 1};

// A vertex at canvas pixel (sx, sy) of a 64 x 48 canvas whose viewport is
// the whole 512 x 384 picture, at depth z/w = z, with clip w.
r3d_vertex_t at(float sx, float sy, float z, rgba c = k_white, float w = 1.0f) {
  r3d_vertex_t v{};
  float nx = sx / 32.0f - 1.0f, ny = 1.0f - sy / 24.0f;
  v.position[0] = nx * w;
  v.position[1] = ny * w;
  v.position[2] = z * w;
  v.position[3] = w;
  v.colour[0] = c.r;
  v.colour[1] = c.g;
  v.colour[2] = c.b;
  v.colour[3] = c.a;
  v.light_term = -1.0f;
  return v;
}

r3d_vp_t viewport(int32_t priority, float x = 0, float y = 0, float w = 512, float h = 384) {
  r3d_vp_t vp{};
  vp.x = x;
  vp.y = y;
  vp.width = w;
  vp.height = h;
  vp.priority = priority;
  return vp;
}

// A field built by hand: viewports, vertices, batches and a small sheet.
struct scene {
  std::vector<r3d_vp_t> vps;
  std::vector<r3d_vertex_t> verts;
  std::vector<r3d_batch_t> batches;
  std::vector<uint16_t> sheet;
  int32_t sheet_rows = 0;

  r3d_batch_t& batch(uint32_t flags, uint8_t vp, std::vector<r3d_vertex_t> v) {
    r3d_batch_t b{};
    b.flags = flags;
    b.viewport = vp;
    b.first_vertex = uint32_t(verts.size());
    b.vertex_count = uint32_t(v.size());
    verts.insert(verts.end(), v.begin(), v.end());
    batches.push_back(b);
    return batches.back();
  }
  // A rectangle of two triangles between canvas corners (x0, y0), (x1, y1).
  r3d_batch_t& rect(uint32_t flags, uint8_t vp, float x0, float y0, float x1, float y1, float z, rgba c) {
    return batch(flags, vp, {at(x0, y0, z, c), at(x1, y0, z, c), at(x1, y1, z, c), at(x0, y0, z, c),
                             at(x1, y1, z, c), at(x0, y1, z, c)});
  }
  void make_sheet(int rows) {
    sheet.assign(size_t(rows) * k_r3d_sheet_width, 0);
    sheet_rows = rows;
  }
  uint16_t& texel(uint32_t x, uint32_t y) { return sheet[size_t(y) * k_r3d_sheet_width + x]; }

  r3d_frame_t frame() const {
    r3d_frame_t f{};
    f.viewports = vps.data();
    f.viewport_count = uint32_t(vps.size());
    f.vertices = verts.data();
    f.vertex_count = uint32_t(verts.size());
    f.batches = batches.data();
    f.batch_count = uint32_t(batches.size());
    f.sheet = sheet.empty() ? nullptr : sheet.data();
    f.sheet_rows = sheet_rows;
    return f;
  }
};

struct canvas {
  int w, h;
  std::vector<uint32_t> px;
  canvas(int width = k_w, int height = k_h, uint32_t fill = 0)
      : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t operator()(int x, int y) const { return px[size_t(y) * w + x]; }
  void draw(const scene& s) {
    r3d_frame_t f = s.frame();
    r3d_soft_draw(&f, px.data(), w, h);
  }
};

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

// A 32 x 32 texture of format 0 at (0, 0) with its whole mip chain, each
// level a checker of its own tint, so the picture shows where each level
// and the blend between two are used.
void checker_with_mips(scene* s) {
  s->make_sheet(1024);
  const uint16_t tints[6] = {0x7C00, 0x03E0, 0x001F, 0x7FE0, 0x7C1F, 0x03FF};
  for (int level = 0; level < 6; level++) {
    uint32_t side = 32u >> level;
    for (uint32_t y = 0; y < side; y++) {
      for (uint32_t x = 0; x < side; x++) {
        bool dark = ((x >> 1) ^ (y >> 1)) & 1;
        s->texel(k_mip_x[level] + x, k_mip_y[level] + y) = dark ? 0x0421 : tints[level];
      }
    }
  }
}

// A floor running into the distance (trilinear mips, fog rising with
// distance, the spot light), a contour sprite with a round hole, and a
// translucent triangle over them, in two viewports of different priority.
scene golden_scene() {
  scene s;
  s.vps = {viewport(0), viewport(1, 256, 0, 256, 192)};
  r3d_vp_t& vp = s.vps[0];
  vp.spot_on = 1;
  vp.spot_centre_x = 256;
  vp.spot_centre_y = 300;
  vp.spot_extent_x = 160;
  vp.spot_extent_y = 90;
  vp.spot_depth_limit = 0.1f;
  vp.spot_attenuation = 0.5f;
  vp.spot_colour[0] = vp.spot_colour[1] = 1;
  vp.spot_fog_colour[0] = 1;
  vp.spot_fog_level = 0.5f;
  vp.fog_colour[0] = 0.3f, vp.fog_colour[1] = 0.4f, vp.fog_colour[2] = 0.6f;
  for (int i = 0; i < 3; i++) vp.fog_scaled[i] = vp.fog_colour[i] * 0.8f;
  checker_with_mips(&s);
  // Row 40 of the sheet: a 32 x 32 sprite of format 8, transparent (15)
  // inside a circle, a grey ramp elsewhere.
  for (uint32_t y = 0; y < 32; y++) {
    for (uint32_t x = 0; x < 32; x++) {
      int dx = int(x) - 16, dy = int(y) - 16;
      s.texel(64 + x, y) = dx * dx + dy * dy < 80 ? 15 : uint16_t((x + y) / 5);
    }
  }
  // The floor: near edge at w = 1, far edge at w = 8, three texture repeats
  // each way.
  auto floor_vertex = [](float x, float w, float u, float v) {
    r3d_vertex_t p{};
    p.position[0] = x;
    p.position[1] = -0.9f + (w - 1) * 0.13f;
    p.position[2] = 0.1f * w;
    p.position[3] = w;
    p.uv[0] = u;
    p.uv[1] = v;
    p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 1;
    p.fog = (w - 1) / 8;
    p.specular = 0.02f;
    p.light_colour[0] = p.light_colour[1] = p.light_colour[2] = 0.9f;
    p.light_term = 0.4f;
    return p;
  };
  r3d_vertex_t a = floor_vertex(-1.2f, 1, 0, 0), b = floor_vertex(1.2f, 1, 96, 0);
  r3d_vertex_t c = floor_vertex(8 * 1.2f, 8, 96, 96), d = floor_vertex(-8 * 1.2f, 8, 0, 96);
  r3d_batch_t& floor = s.batch(k_batch_textured, 0, {a, b, c, a, c, d});
  floor.tex_size = 32u | 32u << 16;
  // The sprite, upright and near, a texel a pixel (level 0 only).
  rgba tint{1, 0.9f, 0.7f, 1};
  r3d_batch_t& sprite =
      s.batch(k_batch_textured | k_batch_contour, 0,
              {at(2, 2, 0.8f, tint), at(34, 2, 0.8f, tint), at(34, 34, 0.8f, tint), at(2, 2, 0.8f, tint),
               at(34, 34, 0.8f, tint), at(2, 34, 0.8f, tint)});
  sprite.tex_origin = 64;
  sprite.tex_size = 32u | 32u << 16;
  sprite.format = 8;
  const float uv[6][2] = {{0, 0}, {32, 0}, {32, 32}, {0, 0}, {32, 32}, {0, 32}};
  for (int i = 0; i < 6; i++) {
    s.verts[s.verts.size() - 6 + i].uv[0] = uv[i][0];
    s.verts[s.verts.size() - 6 + i].uv[1] = uv[i][1];
  }
  // Translucent, over the sprite and the floor.
  s.batch(k_batch_translucent | k_batch_poly_alpha, 0,
          {at(2, 40, 0.9f, {0.2f, 0.3f, 1, 0.6f}), at(40, 12, 0.9f, {1, 1, 0.2f, 0.3f}),
           at(44, 44, 0.9f, {0.2f, 1, 0.3f, 0.5f})});
  // The inset viewport (top right quarter), drawn over everything at the
  // next priority: a triangle reaching past its edges.
  s.batch(0, 1, {at(-40, -20, 0.05f, k_red), at(60, 0, 0.05f, k_green), at(0, 60, 0.05f, k_blue)});
  return s;
}

TEST(R3dSoftPicture, FloorSpriteAndInsetMatchTheirGoldenPicture) {
  scene s = golden_scene();
  canvas c(k_w, k_h, 0x202020);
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

TEST(R3dSoftLanes, PixelsSideBySideDrawWhatOnePixelAtATimeDraws) {
  const int sizes[][2] = {{64, 48}, {67, 41}, {130, 97}};
  for (uint32_t seed = 1; seed <= 48; seed++) {
    random_field r(seed);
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

}  // namespace
