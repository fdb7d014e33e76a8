// The CPU model decode: polygon words in a test's own polygon RAM (and a
// VROM image) decoded into clip-space vertices and batches. Expected values
// are worked out by hand from the word format: positions are 2^-11 units,
// normals 2^-22, and the frustum and lighting values are chosen so that the
// arithmetic is exact. One test decodes a model through a whole build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_work.h"
#include "render/r3d_soft.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

constexpr uint32_t k_never_drawn = 0x300;
constexpr r3d_node_state_t k_root{1.0f, 1.0f, 0, 0, 0, 0};
// Model-view: the model 10 units in front of the camera.
constexpr float k_ahead[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1};

const std::vector<vertex_words> k_triangle = {vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 0)};

// Growth fails for the call numbered g_refuse_at (counting from 1).
int g_grow_calls, g_refuse_at;
void* refusing_realloc(void* old, size_t bytes) {
  return ++g_grow_calls == g_refuse_at ? nullptr : std::realloc(old, bytes);
}

class R3dModel : public kt_test::GuestTest {
 protected:
  static constexpr uint32_t k_at = 0x10;  // where fixtures put their model

  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_scene_reset();
    poly_.assign(4096, 0);
    w_ = r3d_work();
    w_->mem.poly = poly_.data();
    w_->mem.poly_bytes = poly_.size() * 4;
    w_->viewport_count = 1;
    w_->current_viewport = 0;
    r3d_lighting_t& l = w_->light;
    l = r3d_lighting_t{};
    l.left = -1, l.right = 1, l.bottom = -1, l.top = 1;
    l.sun[2] = 1;
    l.sun_level = 0.5f;
    l.ambient = 0.25f;
  }
  void TearDown() override {
    r3d_alloc_reset();
    r3d_scene_reset();
  }

  void place(const model_words& m, uint32_t at = k_at) {
    std::copy(m.words.begin(), m.words.end(), poly_.begin() + at);
  }
  void decode(uint32_t address = k_at, const float* matrix = k_ahead, r3d_node_state_t node = k_root,
              int step = 21) {
    r3d_model_decode(w_, address, matrix, node, {step, 1});
  }
  void restart() {
    w_->vertex_count = 0;
    w_->opaque[0].count = 0;
    w_->translucent[0].count = 0;
    w_->polygon_count = 0;
  }
  const r3d_vertex_t& vert(uint32_t i) const { return w_->vertices[i]; }

  std::vector<uint32_t> poly_;
  r3d_work_t* w_ = nullptr;
};

void expect_xy(const r3d_vertex_t& v, float x, float y) {
  EXPECT_EQ(v.position[0], x);
  EXPECT_EQ(v.position[1], y);
}

// ---- vertices and batches ----

TEST_F(R3dModel, ATriangleBecomesThreeLitClipSpaceVerticesAndOneBatch) {
  w_->light.left = -0.5f, w_->light.right = 1.5f;  // clip x = p.x + p.z / 2
  w_->light.fog_density = 0.0625f;
  w_->light.fog_offset = 0.25f;
  header_t h = header(0, k_last, k_opaque | 8u << 11);
  h[4] = 0xFF804000;
  const std::vector<vertex_words> vs = {vertex(1, 0, 0, 16, 8), vertex(0, 1, 0, 32, 0),
                                        vertex(0, 0, 0, 0, 24)};
  // The polygon after the last one is never read.
  place(model_words().add(h, vs).add(header(), k_triangle));
  decode();

  ASSERT_EQ(w_->vertex_count, 3u);
  const float xy[3][2] = {{-4, 0}, {-5, 1}, {-5, 0}};
  const float uv[3][2] = {{2, 1}, {4, 0}, {0, 3}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const r3d_vertex_t& v = vert(i);
    expect_xy(v, xy[i][0], xy[i][1]);
    EXPECT_EQ(v.position[2], 0.001f);
    EXPECT_EQ(v.position[3], 10.0f);
    EXPECT_EQ(v.uv[0], uv[i][0]);
    EXPECT_EQ(v.uv[1], uv[i][1]);
    // Sun straight on: light 1 x 0.5 + ambient 0.25.
    EXPECT_EQ(v.colour[0], 0.75f);
    EXPECT_EQ(v.colour[1], 128 / 255.0f * 0.75f);
    EXPECT_EQ(v.colour[2], 64 / 255.0f * 0.75f);
    EXPECT_EQ(v.colour[3], 1.0f);
    EXPECT_EQ(v.fog, 0.4375f);  // (10 x 1/16 + 1/4) x 8/16
    EXPECT_EQ(v.specular, 0.0f);
    EXPECT_EQ(v.light_term, -1.0f);
  }
  ASSERT_EQ(w_->opaque[0].count, 1u);
  EXPECT_EQ(w_->translucent[0].count, 0u);
  const r3d_batch_t& b = w_->opaque[0].batches[0];
  EXPECT_EQ(b.flags, 0u);
  EXPECT_EQ(b.tex_origin, 0u);
  EXPECT_EQ(b.tex_size, 0u);
  EXPECT_EQ(b.format, 0u);
  EXPECT_EQ(b.first_vertex, 0u);
  EXPECT_EQ(b.vertex_count, 3u);
  EXPECT_EQ(b.model, k_at);
  EXPECT_EQ(w_->model_count, 1u);
  EXPECT_EQ(w_->polygon_count, 1u);
}

// A quad is two triangles, slots 0 1 2 and 0 2 3; the texture words follow
// the header and the node.
TEST_F(R3dModel, TexturedQuadsPlaceTheirTextureAndPickTheirFormat) {
  struct Case {
    const char* what;
    uint32_t w2, w3, w4, w5, w6;
    r3d_node_state_t node;
    uint32_t flags, origin, size, format;
  } cases[] = {
      {"format 3 with the contour bit is 10", 3, 1u << 3 | 2, 3 | 0x40, 2 | 0x80, 3u << 7 | k_contour_bit,
       {1, 1, 10, 5, 0, 0}, 0x0F, 234u | (69u + 1024) << 16, 64u | 128u << 16, 10},
      {"format 7 is never contour; codes 6 and 7 are 32; the private page", 0, 6u << 3 | 7, 31, 31 | 0x80,
       7u << 7 | k_contour_bit, {1, 1, 100, 100, 2, 0}, 0x01, 68u | (68u + 2048) << 16, 32u | 32u << 16, 7},
      {"format 0 contour with texture alpha; page bits cancel", 0, 0, 0x40, 0, k_contour_bit | 1,
       {1, 1, 0, 0, 1, 0}, 0x59, 0, 32u | 32u << 16, 0},
      {"format 2 at half translucency", 0, 0, 0, 0, 2u << 7, k_root, 0x31, 0, 32u | 32u << 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    header_t h = header(k_quad, k_last | k_whole_texels, k_opaque | k_textured | c.w6);
    if (c.flags & k_batch_poly_alpha) h[6] = (h[6] & ~k_opaque) | 16u << 18;  // alpha 0.5
    h[2] = c.w2, h[3] |= c.w3, h[4] = k_white | c.w4, h[5] = c.w5;
    place(model_words().add(
        h, {vertex(0, 0, 0, 1, 2), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0, 3, 4)}));
    decode(k_at, k_ahead, c.node);
    ASSERT_EQ(w_->vertex_count, 6u);
    const float xy[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; i++) expect_xy(vert(i), xy[i][0], xy[i][1]);
    EXPECT_EQ(vert(3).uv[0], 1.0f);
    EXPECT_EQ(vert(5).uv[1], 4.0f);
    const r3d_batch_list_t& list = (c.flags & 0x10) ? w_->translucent[0] : w_->opaque[0];
    ASSERT_EQ(list.count, 1u);
    const r3d_batch_t& b = list.batches[0];
    EXPECT_EQ(b.flags, c.flags);
    EXPECT_EQ(b.tex_origin, c.origin);
    EXPECT_EQ(b.tex_size, c.size);
    EXPECT_EQ(b.format, c.format);
    EXPECT_EQ(b.vertex_count, 6u);
  }
}

// Each side is tested alone; the second side's normal is negated, which the
// lighting shows.
TEST_F(R3dModel, DoubleSidedPolygonsDrawEachSideThatFacesTheViewer) {
  struct Case {
    const char* what;
    float nx, nz;
    uint32_t vertices;
  } cases[] = {
      {"facing away: the second side only, lit from the front", 0, -1, 3},
      {"facing the viewer: the first side only", 0, 1, 3},
      // Edge-on, both products are zero: both sides draw, the second lit
      // from behind (-0.5 + 0.25).
      {"edge-on: both sides", 1, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    header_t h = header(0, k_last | k_double_sided, k_opaque, c.nz);
    h[1] |= normal(c.nx);
    w_->light.sun[0] = c.nx, w_->light.sun[2] = c.nz == 0 ? 0 : 1;
    place(model_words().add(h, {vertex(0, 0, 0), vertex(0, 1, 0), vertex(0, 0, 1)}));
    decode();
    ASSERT_EQ(w_->vertex_count, c.vertices);
    EXPECT_EQ(vert(0).colour[0], 0.75f);
    EXPECT_EQ(vert(c.vertices - 1).colour[0], c.vertices == 6 ? -0.25f : 0.75f);
    EXPECT_EQ(w_->polygon_count, c.vertices / 3);
    ASSERT_EQ(w_->opaque[0].count, 1u);
    EXPECT_EQ(w_->opaque[0].batches[0].vertex_count, c.vertices);
  }
}

// A quad, a triangle of three reused vertices (7 words), a triangle that
// takes the quad's fourth vertex, a never-drawn triangle whose vertices are
// still remembered, and a triangle that reuses one of those.
TEST_F(R3dModel, RememberedVerticesCarryOverIncludingFromSkippedPolygons) {
  place(model_words()
            .add(header(k_quad), {vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0)})
            .add(header(0x7))
            .add(header(0x8), {vertex(2, 0, 0), vertex(2, 1, 0)})
            .add(header(k_never_drawn), {vertex(3, 0, 0), vertex(3, 1, 0), vertex(3, 2, 0)})
            .add(header(0x2, k_last), {vertex(4, 0, 0), vertex(4, 1, 0)}));
  decode();
  const float xy[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1},  // the quad
                         {0, 0}, {1, 0}, {1, 1},                          // all reused
                         {0, 1}, {2, 0}, {2, 1},                          // the quad's fourth
                         {3, 1}, {4, 0}, {4, 1}};                         // from the skipped one
  ASSERT_EQ(w_->vertex_count, 15u);
  for (uint32_t i = 0; i < 15; i++) {
    SCOPED_TRACE(i);
    expect_xy(vert(i), xy[i][0], xy[i][1]);
  }
  EXPECT_EQ(w_->polygon_count, 4u);
}

// The flat triangle's vertex bytes say -z; it hands on its own normal +z,
// which the smooth triangle reusing all three is lit with.
TEST_F(R3dModel, FlatPolygonsHandOnTheirNormalToTheVerticesTheyRemember) {
  const uint32_t minus_z = 0x81u << 16;  // -127 / 127
  place(model_words()
            .add(header(), {vertex(1, 0, 0, 0, 0, minus_z), vertex(0, 1, 0, 0, 0, minus_z),
                            vertex(0, 0, 0, 0, 0, minus_z)})
            .add(header(0x7, k_last | k_smooth)));
  decode();
  ASSERT_EQ(w_->vertex_count, 6u);
  for (uint32_t i = 3; i < 6; i++) EXPECT_EQ(vert(i).colour[0], 0.75f) << i;
}

TEST_F(R3dModel, AlphaComesFromTheTranslucencyLevelTheNodeAndTheHalvingBits) {
  struct Case {
    const char* what;
    uint32_t w0, w6;
    float opacity;
    float alpha;  // 0: skipped
  } cases[] = {
      {"node opacity 0", 0, k_opaque, 0, 0},
      {"level 0 without the opaque bit", 0, 0x1, 1, 0},
      {"level 8 of 32 at node opacity 0.5", 0, 8u << 18, 0.5f, 0.125f},
      {"opaque, halved", k_half_alpha, k_opaque, 1, 0.5f},
      {"never drawn", k_never_drawn, k_opaque, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    place(model_words().add(header(c.w0, k_last, c.w6), k_triangle));
    r3d_node_state_t node = k_root;
    node.opacity = c.opacity;
    decode(k_at, k_ahead, node);
    if (c.alpha == 0) {
      EXPECT_EQ(w_->vertex_count, 0u);
      continue;
    }
    ASSERT_EQ(w_->vertex_count, 3u);
    EXPECT_EQ(vert(0).colour[3], c.alpha);
    ASSERT_EQ(w_->translucent[0].count, 1u);
    EXPECT_EQ(w_->translucent[0].batches[0].flags, 0x30u);
  }
}

// Lighting of one vertex, flat normal +z, white, sun level 0.5, ambient 0.25.
TEST_F(R3dModel, LightingFollowsTheShadingModeTheSunAndTheBoardStep) {
  struct Case {
    const char* what;
    uint32_t w0, w1, w6;
    uint32_t bytes;  // the vertex's normal and shade bytes
    int step;
    float sun_z, ambient;
    int no_negative, spot;
    float colour, alpha, specular, light_term;
  } cases[] = {
      {"luminous at step 2.1", 0, 0, k_opaque | k_luminous, 0, 21, 1, 0.25f, 0, 0, 1.5f, 1, 0, -1},
      {"luminous at other steps", 0, 0, k_opaque | k_luminous, 0, 20, 1, 0.25f, 0, 0, 1, 1, 0, -1},
      {"luminous fixed shade", 0, k_fixed, k_opaque | k_luminous, 0x40, 21, 1, 0.25f, 0, 0,
       1 + 64 / 127.0f + 0.25f, 1, 0, -1},
      {"fixed shade lit", 0, k_fixed, k_opaque, 0x40, 21, 0, 0.25f, 0, 0, 64 / 127.0f * 0.5f + 0.25f, 1, 0,
       -1},
      {"light from behind", 0, 0, k_opaque, 0, 21, -1, 0.25f, 0, 0, -0.25f, 1, 0, -1},
      {"light from behind, no negative light", 0, 0, k_opaque, 0, 21, -1, 0.25f, 1, 0, 0.25f, 1, 0, -1},
      {"step 1.6 leaves a light above 1 unscaled", 0, 0, k_opaque, 0, 16, 1, 1, 0, 0, 1, 1, 0, -1},
      {"spot light keeps the colour and the light term", 0, 0, k_opaque, 0, 21, 1, 0.25f, 0, 1, 0.75f, 1, 0,
       0.75f},
      // e = 1^8 x 1.6, level 63/63 x 0.5.
      {"smooth specular", k_specular | 63u << 26, k_smooth, k_opaque, 127u << 16, 21, 1, 0.25f, 0, 0, 0.75f,
       1,
       0.5f * 1.6f, -1},
      // e = 2 (sun . n) n.z - sun.z = 1; the add lifts alpha 0.25 to 0.5.
      {"flat specular lifts alpha", k_specular | 63u << 26, 0, 8u << 18, 0, 21, 1, 0.25f, 0, 0, 0.75f, 0.5f,
       0.5f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    w_->light.sun[2] = c.sun_z;
    w_->light.ambient = c.ambient;
    w_->light.no_negative_light = c.no_negative;
    w_->viewports[0].spot_on = c.spot;
    place(model_words().add(header(c.w0, k_last | c.w1, c.w6),
                            {vertex(1, 0, 0, 0, 0, c.bytes), vertex(0, 1, 0), vertex(0, 0, 0)}));
    decode(k_at, k_ahead, k_root, c.step);
    ASSERT_EQ(w_->vertex_count, 3u);
    const r3d_vertex_t& v = vert(0);
    EXPECT_EQ(v.colour[0], c.colour);
    EXPECT_EQ(v.colour[2], c.colour);
    EXPECT_EQ(v.colour[3], c.alpha);
    EXPECT_EQ(v.specular, c.specular);
    EXPECT_EQ(v.light_term, c.light_term);
    EXPECT_EQ(v.light_colour[0], c.spot ? 1.0f : 0.0f);
  }
}

TEST_F(R3dModel, TableColoursComeFromTheColourTableOfTheWorkState) {
  w_->ctab = 100;
  poly_[105] = 0x00336699;
  header_t h = header(0, k_last, k_opaque | k_luminous);
  h[1] &= ~k_direct_colour;
  h[4] = 5u << 8;
  place(model_words().add(h, k_triangle));
  decode(k_at, k_ahead, k_root, 20);
  ASSERT_EQ(w_->vertex_count, 3u);
  EXPECT_EQ(vert(0).colour[0], 0x33 / 255.0f);
  EXPECT_EQ(vert(0).colour[1], 0x66 / 255.0f);
  EXPECT_EQ(vert(0).colour[2], 0x99 / 255.0f);
}

// ---- batches ----

TEST_F(R3dModel, PolygonsOfEqualStateThatFollowOnShareABatch) {
  const header_t plain = header();
  header_t other_texture = header(0, 0, k_opaque | k_textured);
  header_t translucent = header(0, 0, 16u << 18);
  struct Case {
    const char* what;
    header_t second;
    const char* nomerge;
    std::vector<uint32_t> opaque_counts;
    uint32_t translucent_count;
  } cases[] = {
      {"like polygons merge", plain, nullptr, {9}, 0},
      {"unlike polygons do not", other_texture, nullptr, {3, 3, 3}, 0},
      {"a translucent polygon between breaks the run", translucent, nullptr, {3, 3}, 1},
      {"R3D_NOMERGE keeps them apart", plain, "1", {3, 3, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::scoped_switch nomerge("R3D_NOMERGE", c.nomerge);
    restart();
    header_t last = plain;
    last[1] |= k_last;
    place(model_words().add(plain, k_triangle).add(c.second, k_triangle).add(last, k_triangle));
    draw_model_impl(k_at, k_ahead, k_root);
    ASSERT_EQ(w_->opaque[0].count, c.opaque_counts.size());
    uint32_t first = 0;
    for (size_t i = 0; i < c.opaque_counts.size(); i++) {
      const r3d_batch_t& b = w_->opaque[0].batches[i];
      if (i == 1 && c.translucent_count) first += 3;
      EXPECT_EQ(b.first_vertex, first);
      EXPECT_EQ(b.vertex_count, c.opaque_counts[i]);
      first += b.vertex_count;
    }
    EXPECT_EQ(w_->translucent[0].count, c.translucent_count);
  }
}

// A vertex array that cannot grow ends the model emptied; a batch list that
// cannot grow is emptied and the next polygon starts it again. The model is
// decoded and kept first, so that only the work state's arrays grow.
TEST_F(R3dModel, ArraysThatCannotGrowAreEmptied) {
  place(model_words().add(header(), k_triangle).add(header(0, k_last), k_triangle));
  decode();
  std::free(w_->vertices);
  std::free(w_->opaque[0].batches);
  w_->vertices = nullptr, w_->vertex_count = w_->vertex_capacity = 0;
  w_->opaque[0] = r3d_batch_list_t{};
  r3d_alloc_install({.grow = refusing_realloc, .modules = k_r3d_alloc_drawlist});
  g_grow_calls = 0, g_refuse_at = 1;
  decode();
  EXPECT_EQ(w_->vertex_count, 0u);
  EXPECT_EQ(w_->vertex_capacity, 0u);
  EXPECT_EQ(w_->vertices, nullptr);
  EXPECT_EQ(w_->opaque[0].count, 0u);

  g_grow_calls = 0, g_refuse_at = 2;
  decode();
  EXPECT_EQ(w_->vertex_count, 6u);
  ASSERT_EQ(w_->opaque[0].count, 1u);
  EXPECT_EQ(w_->opaque[0].batches[0].first_vertex, 3u);
}

// Kept models whose arrays cannot grow are all dropped and the model is not
// drawn; the next use decodes it again.
TEST_F(R3dModel, KeptModelsThatCannotGrowDrawNothingUntilTheyCan) {
  place(model_words().add(header(0, k_last), k_triangle));
  r3d_alloc_install({.grow = refusing_realloc, .modules = k_r3d_alloc_drawlist});
  for (int refused = 1; refused <= 8; refused++) {
    SCOPED_TRACE(refused);
    r3d_model_cache_free(w_);
    restart();
    g_grow_calls = 0, g_refuse_at = refused;
    decode();
    const uint32_t drawn = w_->vertex_count;
    g_refuse_at = 0;
    restart();
    decode();
    EXPECT_EQ(w_->vertex_count, 3u);
    if (drawn) EXPECT_EQ(drawn, 3u);
  }
}

// ---- kept models ----

// The work state's vertices and batches, to compare a decode from a kept
// model with a fresh one bit for bit.
struct decoded_output {
  std::vector<r3d_vertex_t> vertices;
  std::vector<r3d_batch_t> opaque, translucent;
};

bool operator==(const decoded_output& a, const decoded_output& b) {
  const auto same = [](const auto& x, const auto& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof x[0]) == 0);
  };
  return same(a.vertices, b.vertices) && same(a.opaque, b.opaque) && same(a.translucent, b.translucent);
}

class R3dKeptModel : public R3dModel {
 protected:
  // The model at k_at decoded for the node at the given depth, from a kept
  // model (or a fresh decode when fresh).
  decoded_output draw(float depth, bool fresh) {
    if (fresh) r3d_model_cache_drop(w_);
    restart();
    float matrix[16];
    std::copy(std::begin(k_ahead), std::end(k_ahead), matrix);
    matrix[11] = -depth;
    decode(k_at, matrix);
    const r3d_batch_list_t& o = w_->opaque[0];
    const r3d_batch_list_t& t = w_->translucent[0];
    return {{w_->vertices, w_->vertices + w_->vertex_count},
            {o.batches, o.batches + o.count},
            {t.batches, t.batches + t.count}};
  }
};

// Changed in place, a model draws as a fresh decode of its new words: a
// moved vertex, a quad become a triangle, a last polygon that is no longer
// last, a model ended early by a zero word 6.
TEST_F(R3dKeptModel, AChangedModelDrawsAsAFreshDecodeOfItsNewWords) {
  const header_t textured = header(k_quad | k_half_alpha, 0, k_opaque | k_textured | 5u << 11);
  const std::vector<vertex_words> quad = {vertex(0, 0, 0, 1, 2), vertex(1, 0, 0, 3, 4), vertex(1, 1, 0),
                                          vertex(0, 1, 0, 5, 6)};
  model_words m;
  m.add(textured, quad).add(header(0x5), {vertex(2, 0, 0)}).add(header(0, k_last), k_triangle);
  const uint32_t second_header = 7 + 4 * 4;
  struct Case {
    const char* what;
    uint32_t word;  // of the model
    uint32_t value;
  } cases[] = {
      {"a moved vertex", 7 + 4 + 1, coord(3)},
      {"a quad become a triangle", 0, textured[0] & ~k_quad},
      {"the last polygon no longer last", second_header + 7 + 4 + 1, k_direct_colour},
      {"ended early", second_header + 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(m);
    place(model_words().add(header(0, k_last), k_triangle), k_at + uint32_t(m.words.size()));
    (void)draw(10, true);
    const r3d_model_cache_stats_t before = r3d_model_cache_stats(w_);
    const decoded_output kept = draw(12, false);
    EXPECT_EQ(r3d_model_cache_stats(w_).decodes, before.decodes);
    EXPECT_EQ(r3d_model_cache_stats(w_).reuses, before.reuses + 1);
    EXPECT_TRUE(kept == draw(12, true));

    poly_[k_at + c.word] = c.value;
    const uint64_t decodes = r3d_model_cache_stats(w_).decodes;
    const decoded_output changed = draw(12, false);
    EXPECT_EQ(r3d_model_cache_stats(w_).decodes, decodes + 1);
    EXPECT_FALSE(changed == kept);
    EXPECT_TRUE(changed == draw(12, true));
  }
}

// Inside a check round a kept model's words are compared once: a change
// in the round is not seen, the first use after it sees it.
TEST_F(R3dKeptModel, ACheckRoundComparesAModelsWordsOnce) {
  place(model_words().add(header(0, k_last), k_triangle));
  const decoded_output before = draw(10, false);
  r3d_model_round_begin(w_);
  EXPECT_TRUE(draw(10, false) == before);
  poly_[k_at + 7] = coord(5);
  EXPECT_TRUE(draw(10, false) == before);
  r3d_model_round_end(w_);
  const decoded_output after = draw(10, false);
  EXPECT_FALSE(after == before);
  EXPECT_TRUE(after == draw(10, true));
}

// ---- memories ----

TEST_F(R3dModel, VromModelsWrapAtTheImageSizeAndReadBigEndian) {
  std::vector<uint32_t> vrom(32, 0);
  model_words m;
  m.add(header(0, k_last), {vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 0, 5, 6)});
  for (size_t i = 0; i < m.words.size(); i++) vrom[1 + i] = __builtin_bswap32(m.words[i]);
  w_->mem.vrom = vrom.data();
  w_->mem.vrom_bytes = vrom.size() * 4;
  // Bits 24-31 are ignored; (0x100021 x 4) mod 128 is byte 4, word 1.
  decode(0xAB100021);
  ASSERT_EQ(w_->vertex_count, 3u);
  expect_xy(vert(0), 1, 0);
  expect_xy(vert(1), 0, 1);
  EXPECT_EQ(vert(2).uv[0], 5 * 0.125f);
  EXPECT_EQ(vert(2).uv[1], 6 * 0.125f);
  EXPECT_EQ(w_->opaque[0].batches[0].model, 0xAB100021u);

  r3d_model_mem_t mem;
  ASSERT_EQ(r3d_model_mem(&w_->mem, 0x100021, &mem), 1);
  EXPECT_EQ(mem.swap, 1);
  EXPECT_EQ(mem.start, 4u);
  EXPECT_EQ(mem.bytes, 128u);
}

// Each memory is exactly as long as given, so the sanitizer sees any read
// past it.
TEST_F(R3dModel, ModelsCutShortReadZerosAndNeverPastTheirMemory) {
  model_words tri;
  tri.add(header(), {vertex(1, 1, 0), vertex(2, 3, 5), vertex(4, 4, 0)});
  struct Case {
    const char* what;
    uint32_t words;  // of the triangle that are in memory
    uint32_t address;
    uint32_t w6;
    uint32_t vertices;
  } cases[] = {
      {"cut in the second vertex: its z and the third read 0", 13, 0, k_opaque, 3},
      {"fewer than 7 words", 6, 0, k_opaque, 0},
      {"the start past the memory", 13, 0xFFFFF, k_opaque, 0},
      {"word 6 zero ends the model", 19, 0, 0, 0},
      {"no VROM", 19, 0x100000, k_opaque, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    std::vector<uint32_t> memory(tri.words.begin(), tri.words.begin() + c.words);
    if (c.words > 6) memory[6] = c.w6;
    w_->mem.poly = memory.data();
    w_->mem.poly_bytes = memory.size() * 4;
    decode(c.address);
    ASSERT_EQ(w_->vertex_count, c.vertices);
    if (c.vertices == 0) continue;
    expect_xy(vert(0), 1, 1);
    expect_xy(vert(1), 2, 3);
    EXPECT_EQ(vert(1).position[3], 10.0f);  // z read 0
    expect_xy(vert(2), 0, 0);
    EXPECT_EQ(w_->polygon_count, 1u);
  }
}

TEST_F(R3dModel, ANanMatrixStillDrawsItsPolygons) {
  float nan_matrix[16];
  for (float& f : nan_matrix) f = std::nanf("");
  place(model_words().add(header(0, k_last), k_triangle));
  decode(k_at, nan_matrix);
  ASSERT_EQ(w_->vertex_count, 3u);
  EXPECT_TRUE(std::isnan(vert(0).position[0]));
  EXPECT_TRUE(std::isnan(vert(2).position[3]));
  EXPECT_EQ(w_->polygon_count, 1u);
}

// ---- through a build ----

// One field's scene through the recording calls: the model at the address
// 10 units ahead under full ambient light, so a white model is drawn white.
void send_scene_at(uint32_t model) {
  const kt_test::viewport_words vp = kt_test::canvas_viewport(kt_test::pool_node(0), 0xFF);
  kt_test::scene_writer()
      .begin()
      .matrix(0, kt_test::identity_matrix())
      .lod_words(0, {0, kt_test::float_word(1), 0, kt_test::float_word(1), 0, kt_test::float_word(1), 0,
                   kt_test::float_word(1)})
      .node(kt_test::translated_node(0, model, 10, 0, 0))
      .viewport(k_cull_viewports, vp)
      .end()
      .dma_all()
      .flush();
}

// The CPU road end to end: a model written to the polygon mirror and a
// scene through the recording calls give a frame, and the software
// rasterizer draws it.
TEST_F(R3dModel, AModelInPolygonRamReachesTheFrameOfABuild) {
  r3d_api_prealloc();
  r3d_scene_reset();
  // The camera turns model x into depth: the quad lies in x = 0 and faces
  // along -x, towards the viewer.
  header_t h = header(k_quad, k_last, k_opaque, 0);
  h[1] |= normal(-1);
  model_words m;
  m.add(h, {vertex(0, 0, 0), vertex(0, 1, 0), vertex(0, 1, 1), vertex(0, 0, 1)});
  const uint32_t count = uint32_t(m.words.size());
  ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, 0x40, m.words.data(), count), 0u);

  send_scene_at(0x40);
  const r3d_frame_t* f = r3d_build();
  ASSERT_EQ(f->viewport_count, 1u);
  EXPECT_EQ(f->vertex_count, 6u);
  ASSERT_EQ(f->batch_count, 1u);
  EXPECT_EQ(f->batches[0].model, 0x40u);
  EXPECT_EQ(f->batches[0].vertex_count, 6u);
  EXPECT_EQ(f->vertices[0].position[3], 10.0f);

  // The software rasterizer draws it: at 10 units the quad spans a tenth of
  // the frustum's width and height from its top-left corner, about 49.6 x
  // 38.4 pixels of the 496 x 384 canvas, and nothing else is drawn.
  std::vector<uint32_t> canvas(496 * 384, 0);
  r3d_soft_draw(f, canvas.data(), 496, 384);
  uint32_t inside = 0, outside = 0;
  for (int y = 0; y < 384; y++) {
    for (int x = 0; x < 496; x++) {
      if ((canvas[size_t(y) * 496 + x] & 0xFFFFFF) == 0) continue;
      (x < 50 && y < 39 ? inside : outside) += 1;
    }
  }
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(canvas[20 * 496 + 20] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_GT(inside, 49u * 38u * 9 / 10);
  EXPECT_LE(inside, 50u * 39u);
}

// A model rewritten in the polygon mirror between two fields: the second
// field's build from the kept models equals one made after they were all
// dropped, and differs from the first.
TEST_F(R3dModel, ABuildAfterAModelWriteEqualsAFreshBuild) {
  r3d_api_prealloc();
  r3d_scene_reset();
  header_t h = header(k_quad, 0, k_opaque, 0);
  h[1] |= normal(-1);
  model_words m;
  m.add(h, {vertex(0, 0, 0), vertex(0, 1, 0), vertex(0, 1, 1), vertex(0, 0, 1)})
      .add(header(0x3, k_last), {vertex(0, 2, 2)});
  ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, 0x40, m.words.data(),
                                uint32_t(m.words.size())),
            0u);
  send_scene_at(0x40);
  const uint64_t first = r3d_frame_hash(r3d_build());

  const uint32_t moved = coord(-1) | 0x7F;
  ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, 0x40 + 7 + 4 * 2, &moved, 1), 0u);
  send_scene_at(0x40);
  const uint64_t kept = r3d_frame_hash(r3d_build());
  r3d_model_cache_drop(r3d_work());
  send_scene_at(0x40);
  const uint64_t fresh = r3d_frame_hash(r3d_build());
  EXPECT_NE(kept, first);
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(r3d_model_cache_stats(r3d_work()).decodes, 3u);
}

// ---- a list drawn in runs ----

// What a draw of a list leaves in the work state.
struct drawn_list {
  std::vector<r3d_vertex_t> vertices;
  std::vector<std::vector<r3d_batch_t>> opaque, translucent;
  uint32_t models = 0, polygons = 0;
};

drawn_list drawn_of(const r3d_work_t* w) {
  drawn_list d;
  d.vertices.assign(w->vertices, w->vertices + w->vertex_count);
  for (uint32_t v = 0; v < w->viewport_count; v++) {
    d.opaque.emplace_back(w->opaque[v].batches, w->opaque[v].batches + w->opaque[v].count);
    d.translucent.emplace_back(w->translucent[v].batches, w->translucent[v].batches + w->translucent[v].count);
  }
  d.models = w->model_count;
  d.polygons = w->polygon_count;
  return d;
}

void expect_batches(const std::vector<std::vector<r3d_batch_t>>& got,
                    const std::vector<std::vector<r3d_batch_t>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t v = 0; v < want.size(); v++) {
    ASSERT_EQ(got[v].size(), want[v].size()) << "viewport " << v;
    for (size_t i = 0; i < want[v].size(); i++) {
      const r3d_batch_t &a = got[v][i], &b = want[v][i];
      EXPECT_TRUE(a.flags == b.flags && a.tex_origin == b.tex_origin && a.tex_size == b.tex_size &&
                  a.format == b.format && a.first_vertex == b.first_vertex && a.vertex_count == b.vertex_count &&
                  a.model == b.model)
          << "viewport " << v << " batch " << i;
    }
  }
}

void expect_same(const drawn_list& got, const drawn_list& want) {
  ASSERT_EQ(got.vertices.size(), want.vertices.size());
  EXPECT_EQ(std::memcmp(got.vertices.data(), want.vertices.data(), want.vertices.size() * sizeof(r3d_vertex_t)),
            0);
  expect_batches(got.opaque, want.opaque);
  expect_batches(got.translucent, want.translucent);
  EXPECT_EQ(got.models, want.models);
  EXPECT_EQ(got.polygons, want.polygons);
}

// A runner on threads of the test's own: the parts taken in turn by the
// caller and g_helpers others.
int g_helpers;
std::atomic<int> g_runner_calls;
void threads_runner(r3d_dl_job_fn job, void* context, int parts) {
  g_runner_calls++;
  std::atomic<int> next{0};
  const auto take = [&] {
    for (int part; (part = next.fetch_add(1)) < parts;) job(context, part);
  };
  std::vector<std::thread> helpers;
  for (int i = 0; i < g_helpers; i++) helpers.emplace_back(take);
  take();
  for (std::thread& t : helpers) t.join();
}

// Three models: plain triangles that share a batch, a textured quad, a
// translucent triangle; and a list of 700 leaves over three viewports (and
// one past them), in long stretches of one model and viewport, so that the
// runs' cuts fall inside batches, and in short ones that change them.
class R3dListInRuns : public R3dModel {
 protected:
  static constexpr uint32_t k_plain = 0x10, k_quad_at = 0x100, k_clear = 0x200;
  void SetUp() override {
    R3dModel::SetUp();
    header_t last = header(0, k_last);
    place(model_words().add(header(), k_triangle).add(header(), k_triangle).add(last, k_triangle), k_plain);
    header_t quad = header(k_quad, k_last, k_opaque | k_textured);
    quad[4] |= 0x25;
    place(model_words().add(quad, {vertex(0, 0, 0, 0, 0), vertex(1, 0, 0, 64, 0), vertex(1, 1, 0, 64, 64),
                                   vertex(0, 1, 0, 0, 64)}),
          k_quad_at);
    place(model_words().add(header(0, k_last, 16u << 18), k_triangle), k_clear);
    for (uint32_t v = 0; v < 3; v++) {
      items_[v].light = w_->light;
      items_[v].light.sun_level = 0.25f * float(v + 1);
    }
    const uint32_t models[3] = {k_plain, k_quad_at, k_clear};
    for (uint32_t i = 0; i < 700; i++) {
      r3d_dl_leaf_t leaf{};
      const bool stretch = (i / 90) % 2 == 0;
      leaf.viewport = stretch ? (i / 180) % 3 : i % 4;  // viewport 3 has no item
      leaf.model = stretch ? k_plain : models[(i * 7) % 3];
      leaf.ctab = 0x400;
      std::copy(std::begin(k_ahead), std::end(k_ahead), leaf.matrix);
      leaf.matrix[3] = 0.01f * float(i % 37);  // each leaf's vertices its own
      leaf.matrix[11] = -10.0f - 0.03f * float(i % 11);
      leaf.state = k_root;
      leaves_.push_back(leaf);
    }
    list_ = r3d_drawlist_t{items_, 3, leaves_.data(), uint32_t(leaves_.size()), nullptr, 0, 0x400};
  }
  void TearDown() override {
    r3d_dl_set_runner(nullptr, 0);
    R3dModel::TearDown();
  }

  drawn_list draw() {
    w_->vertex_count = 0;
    w_->model_count = 0;
    w_->polygon_count = 0;
    render_drawlist(&list_);
    return drawn_of(w_);
  }

  r3d_dl_vp_t items_[3] = {};
  std::vector<r3d_dl_leaf_t> leaves_;
  r3d_drawlist_t list_{};
};

// The runs' vertices and batches are the leaves' drawn one after the other,
// for any number of threads, merging on or off, and the build keeps the
// runs' work apart from field to field; a build on a thread the runner does
// not serve draws the list alone.
TEST_F(R3dListInRuns, RunsOnThreadsDrawWhatTheLeavesDrawOneAfterTheOther) {
  for (const char* nomerge : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(nomerge ? "R3D_NOMERGE" : "merging");
    kt_test::scoped_switch merging("R3D_NOMERGE", nomerge);
    r3d_dl_set_runner(nullptr, 0);
    const drawn_list alone = draw();
    ASSERT_GT(alone.vertices.size(), 2000u);
    ASSERT_GT(alone.translucent[0].size() + alone.translucent[1].size() + alone.translucent[2].size(), 0u);
    for (int threads : {2, 4, 8}) {
      SCOPED_TRACE(threads);
      g_helpers = threads - 1;
      r3d_dl_set_runner(threads_runner, threads);
      const int calls = g_runner_calls.load();
      for (int field = 0; field < 2; field++) expect_same(draw(), alone);
      EXPECT_EQ(g_runner_calls.load(), calls + 4);  // the runs drawn, then their vertices copied
    }
    const int calls = g_runner_calls.load();
    drawn_list elsewhere;
    std::thread([&] { elsewhere = draw(); }).join();
    expect_same(elsewhere, alone);
    EXPECT_EQ(g_runner_calls.load(), calls);
  }
}

// The band workers draw the list's runs between their draws in bands;
// once they stop, the list is drawn alone. The build's own kept models
// serve only its own run's leaves while the list is drawn in runs.
TEST_F(R3dListInRuns, TheBandWorkersDrawTheRunsBetweenTheirDraws) {
  r3d_api_prealloc();
  const r3d_frame_t* empty = r3d_build();
  w_->mem = r3d_mem_view_t{};
  w_->mem.poly = poly_.data();
  w_->mem.poly_bytes = poly_.size() * 4;
  r3d_dl_set_runner(nullptr, 0);
  const drawn_list alone = draw();
  const auto reuses = [&] { return r3d_model_cache_stats(w_).reuses; };
  const uint64_t leaves = uint64_t(std::count_if(leaves_.begin(), leaves_.end(),
                                                 [](const r3d_dl_leaf_t& l) { return l.viewport < 3; }));
  std::vector<uint32_t> canvas(496 * 384);
  ASSERT_TRUE(r3d_soft_set_bands(4));
  for (int field = 0; field < 40 && !HasFatalFailure(); field++) {
    r3d_soft_draw(empty, canvas.data(), 496, 384);
    const uint64_t before = reuses();
    expect_same(draw(), alone);
    EXPECT_LT(reuses() - before, leaves / 2);
  }
  r3d_soft_shutdown();
  r3d_soft_set_bands(0);
  const uint64_t before = reuses();
  expect_same(draw(), alone);
  EXPECT_EQ(reuses() - before, leaves);
}

}  // namespace
