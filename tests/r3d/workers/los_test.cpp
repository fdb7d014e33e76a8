// Line of sight: the result words of scenes written as the game writes
// them (slots claimed from viewport words 0 and 28, one walk per flush,
// the nearest hit over every viewport of a slot), the triangle test on
// clip-space vertices (near clipping, ties, alpha-tested texels), the pool,
// and the model-bounds cache of the decode pass, whose answers must match
// the uncached decode on random scenes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_tex.h"
#include "r3d/walk/r3d_work.h"
#include "r3d/workers/r3d_los.h"
#include "r3d/workers/r3d_los_decode.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

constexpr r3d_node_state_t k_root{1.0f, 1.0f, 0, 0, 0, 0};
constexpr uint32_t k_nothing_hit = 1;
constexpr uint32_t k_hit_flag = 0x1;  // header word 1 bit 0
constexpr uint32_t k_translucency = 0x1;  // header word 6 bits 0-2

float hit_depth(uint32_t word) { return std::bit_cast<float>(word & ~1u); }

// A hit at 1/w depth: the word is the float's bits with bit 0 as given.
void expect_hit(uint32_t word, float depth, uint32_t bit0 = 1) {
  EXPECT_EQ(word & 1, bit0);
  EXPECT_FLOAT_EQ(hit_depth(word), depth);
}

// ---- scenes as the game writes them ----

// A triangle in the model's x = 0 plane facing -x, which the camera of an
// identity view matrix turns towards the viewer; view x = model y and view
// y = -model z. It spans view (-2, 2), (2, 2), (0, -2): at depth 10 it
// covers the centre of the 496 x 384 viewport.
model_words facing_triangle(uint32_t w1 = 0) {
  header_t h = header(0, k_last | w1, k_opaque, 0);
  h[1] |= normal(-1);
  return model_words().add(h, {vertex(0, -2, -2), vertex(0, 2, -2), vertex(0, 0, 2)});
}

// A viewport of the whole 496 x 384 canvas with frustum edges +-0.5, its
// slot in word 0 bits 3-4 and its query pixel (whole pixels) in word 28.
viewport_words los_viewport(uint32_t slot, uint32_t px, uint32_t py, uint32_t root, uint32_t next) {
  viewport_words vp{};
  vp[0] = slot << 3;
  vp[1] = next;
  vp[2] = root;
  vp[8] = vp[9] = float_word(1.0f);
  vp[10] = vp[11] = float_word(0.5f);
  vp[20] = (384u * 4) << 16 | 496u * 4;
  vp[22] = k_cull_matrix_table;
  vp[23] = k_cull_lod_table;
  vp[28] = (py * 16) << 16 | (px * 16);
  return vp;
}

constexpr uint32_t k_vp_stride = 64;
constexpr uint32_t k_model_a = 0x40, k_model_b = 0x200;

class R3dLosScene : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_los_reset();
    r3d_api_prealloc();
    r3d_scene_reset();
  }
  void TearDown() override {
    r3d_los_reset();
    r3d_scene_reset();
  }

  static void put_model(uint32_t at, const model_words& m) {
    ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, at, m.words.data(),
                                  uint32_t(m.words.size())),
              0u);
  }
  // Node 0 places model a at depth 10, node 1 model b at depth 5; the
  // viewports are chained in order.
  static void write_scene(const std::vector<viewport_words>& viewports) {
    scene_writer s;
    s.begin()
        .matrix(0, identity_matrix())
        .lod_words(0, {0, float_word(1), 0, float_word(1), 0, float_word(1), 0, float_word(1)})
        .node(translated_node(0, k_model_a, 10, 0, 0))
        .node(translated_node(1, k_model_b, 5, 0, 0));
    for (uint32_t i = 0; i < viewports.size(); i++) s.viewport(k_cull_viewports + k_vp_stride * i, viewports[i]);
    s.end().dma_all().flush();
  }
  static uint32_t next_of(uint32_t i, uint32_t count) {
    return i + 1 < count ? k_cull_viewports + k_vp_stride * (i + 1) : 0x01000000;
  }
};

TEST_F(R3dLosScene, SlotWordsGiveTheNearestHitItsFlagOrNothing) {
  struct row {
    const char* name;
    uint32_t px, py, w1;
    float depth;  // 0: nothing hit
    uint32_t bit0;
    bool claimed;
  };
  const row rows[] = {
      {"inside", 248, 192, 0, 0.1f, 1, true},
      {"inside, hit flag", 248, 192, k_hit_flag, 0.1f, 0, true},
      {"beside the triangle", 10, 10, 0, 0, 1, true},
      {"outside the viewport", 600, 100, 0, 0, 1, true},
      {"pixel (0, 0): none", 0, 0, 0, 0, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    put_model(k_model_a, facing_triangle(r.w1));
    write_scene({los_viewport(2, r.px, r.py, pool_node(0), 0x01000000)});
    const uint32_t word = r3d_los_reg(2);
    if (!r.claimed) {
      EXPECT_EQ(word, 0u);
    } else {
      EXPECT_EQ(word & 1, r.bit0);
      EXPECT_NEAR(hit_depth(word), r.depth, 1e-6);
    }
    for (uint32_t other : {0u, 1u, 3u}) EXPECT_EQ(r3d_los_reg(other), 0u);
  }
}

// The first viewport of a slot gives its pixel; every viewport of the slot
// is walked and the nearest hit over them counts. The second viewport's
// own pixel lies beside the triangle, so only the first's finds model b.
TEST_F(R3dLosScene, EveryViewportOfASlotIsWalkedThroughTheFirstOnesPixel) {
  put_model(k_model_a, facing_triangle());
  put_model(k_model_b, facing_triangle());
  write_scene({los_viewport(1, 248, 192, pool_node(0), next_of(0, 2)),
               los_viewport(1, 10, 10, pool_node(1), next_of(1, 2))});
  const uint32_t word = r3d_los_reg(1);
  EXPECT_EQ(word & 1, 1u);
  EXPECT_NEAR(hit_depth(word), 0.2f, 1e-6);
}

TEST_F(R3dLosScene, OneWalkPerFlushOnTheFirstReadAndNoneForOtherIndices) {
  put_model(k_model_a, facing_triangle());
  write_scene({los_viewport(0, 248, 192, pool_node(0), 0x01000000)});
  EXPECT_EQ(r3d_los_reg(4), 0u);
  EXPECT_EQ(r3d_los_counts().walks, 0u);
  const uint32_t first = r3d_los_reg(0);
  EXPECT_EQ(r3d_los_reg(0), first);
  EXPECT_EQ(r3d_los_reg(3), 0u);
  EXPECT_EQ(r3d_los_counts().walks, 1u);
  EXPECT_NEAR(hit_depth(first), 0.1f, 1e-6);

  // The next flush: a new walk at the first read, which sees the nearer model.
  put_model(k_model_b, facing_triangle());
  write_scene({los_viewport(0, 248, 192, pool_node(1), 0x01000000)});
  EXPECT_EQ(r3d_los_counts().walks, 1u);
  EXPECT_NEAR(hit_depth(r3d_los_reg(0)), 0.2f, 1e-6);
  EXPECT_EQ(r3d_los_counts().walks, 2u);

  scoped_switch off("KT_NO_LOS", "1");
  write_scene({los_viewport(0, 248, 192, pool_node(0), 0x01000000)});
  EXPECT_EQ(r3d_los_reg(0), 0u);
  EXPECT_EQ(r3d_los_counts().walks, 2u);
}

int g_cancel_answer;
int cancel_with_answer() { return g_cancel_answer; }

TEST_F(R3dLosScene, WalksReportCancellationAndRestoreTheThreadsWorkState) {
  put_model(k_model_a, facing_triangle());
  write_scene({los_viewport(0, 248, 192, pool_node(0), 0x01000000)});
  uint32_t words[4] = {9, 9, 9, 9};
  EXPECT_EQ(r3d_los_walk(nullptr, words), 1);
  EXPECT_NEAR(hit_depth(words[0]), 0.1f, 1e-6);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(r3d_work(), r3d_work_main());
  EXPECT_EQ(r3d_work_los()->los_mode, 0);

  g_cancel_answer = 0;
  EXPECT_EQ(r3d_los_walk_cw(640, cancel_with_answer, words), 1);
  EXPECT_EQ(r3d_work_los()->canvas_override, 641);
  g_cancel_answer = 1;
  EXPECT_EQ(r3d_los_walk_cw(640, cancel_with_answer, words), 0);
  EXPECT_EQ(r3d_work(), r3d_work_main());
  EXPECT_EQ(r3d_work_los()->los_mode, 0);
}

// ---- the triangle test and the decode pass on a work state of their own ----

constexpr float k_vp_size = 100;
constexpr float k_centre = 50.5f;

r3d_vertex_t clip_vertex(float x, float y, float w, float u = 0, float v = 0) {
  r3d_vertex_t out{};
  out.position[0] = x;
  out.position[1] = y;
  out.position[2] = 0.001f;
  out.position[3] = w;
  out.uv[0] = u;
  out.uv[1] = v;
  return out;
}

class R3dLosDirect : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_scene_reset();
    r3d_los_reset();
    poly_.assign(1u << 16, 0);
    w_ = r3d_work_los();
    r3d_work_use(w_);
    w_->mem.poly = poly_.data();
    w_->mem.poly_bytes = poly_.size() * 4;
    w_->viewport_count = 1;
    w_->current_viewport = 0;
    w_->viewports[0] = r3d_vp_t{};
    w_->viewports[0].width = w_->viewports[0].height = k_vp_size;
    w_->light.left = w_->light.bottom = -0.5f;
    w_->light.right = w_->light.top = 0.5f;
    aim(k_centre, k_centre);
  }
  void TearDown() override {
    r3d_work_use(nullptr);
    r3d_los_reset();
    r3d_scene_reset();
  }

  // The slot claimed afresh with its pixel, and the ray aimed through it as
  // the walk aims it.
  void aim(float px, float py, const uint16_t* sheet = nullptr) {
    r3d_los_test_claim(0, px, py, sheet);
    const r3d_lighting_t& l = w_->light;
    w_->ray[0] = l.left + px / k_vp_size * (l.right - l.left);
    w_->ray[1] = l.top - py / k_vp_size * (l.top - l.bottom);
    w_->ray[2] = -1;
  }
  void tri(const r3d_vertex_t& a, const r3d_vertex_t& b, const r3d_vertex_t& c, int hit = 0,
           const r3d_los_tex_t* tex = nullptr) {
    los_tri(w_->viewports[0], a, b, c, hit, tex);
  }
  static uint32_t word() { return r3d_los_test_word(0); }
  void place(uint32_t at, const model_words& m) { std::copy(m.words.begin(), m.words.end(), poly_.begin() + at); }
  void decode(uint32_t at, const float* matrix) { r3d_model_decode(w_, at, matrix, k_root, {21, 1}); }

  std::vector<uint32_t> poly_;
  r3d_work_t* w_ = nullptr;
};

// A triangle of clip-space vertices at w = 4 around the centre pixel.
void around_centre(r3d_vertex_t out[3], float w, float dx = 0) {
  out[0] = clip_vertex(-w + dx, -w, w);
  out[1] = clip_vertex(w + dx, -w, w);
  out[2] = clip_vertex(dx, w, w);
}

TEST_F(R3dLosDirect, TrianglesHitWhereThePixelLiesAndTheNearerOrLaterWins) {
  r3d_vertex_t near[3], far[3], aside[3];
  around_centre(near, 2);
  around_centre(far, 4);
  around_centre(aside, 4, 12);
  struct row {
    const char* name;
    const r3d_vertex_t* first;
    int first_hit;
    const r3d_vertex_t* second;
    int second_hit;
    float depth;
    uint32_t bit0;
  };
  const row rows[] = {
      {"one triangle", far, 0, nullptr, 0, 0.25f, 1},
      {"beside the pixel", aside, 1, nullptr, 0, 0, 1},
      {"nearer second", far, 0, near, 1, 0.5f, 0},
      {"nearer first", near, 1, far, 0, 0.5f, 0},
      {"tie: the later", far, 0, far, 1, 0.25f, 0},
      {"tie: the later, reversed", far, 1, far, 0, 0.25f, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    aim(k_centre, k_centre);
    tri(r.first[0], r.first[1], r.first[2], r.first_hit);
    if (r.second) tri(r.second[0], r.second[1], r.second[2], r.second_hit);
    EXPECT_EQ(word() & 1, r.bit0);
    EXPECT_FLOAT_EQ(hit_depth(word()), r.depth);
  }
}

// View (-1, -1, -2), (1, -1, -2) and (0, 3, 2), the last behind the eye:
// the ray down -z meets the triangle's plane at depth 1, in its visible
// part.
TEST_F(R3dLosDirect, ATriangleCrossingTheEyePlaneIsHitInItsVisiblePart) {
  tri(clip_vertex(-2, -2, 2), clip_vertex(2, -2, 2), clip_vertex(0, 6, -2));
  EXPECT_NEAR(hit_depth(word()), 1.0f, 0.03f);
  aim(k_centre, k_centre);
  tri(clip_vertex(-2, -2, -2), clip_vertex(2, -2, -2), clip_vertex(0, 6, -2));
  EXPECT_EQ(word(), k_nothing_hit);
}

// A screen-filling triangle at w = 1 whose texel coordinates are the
// screen's pixels times scale, so one pixel covers scale x scale texels.
void textured_screen(r3d_vertex_t out[3], float scale) {
  out[0] = clip_vertex(-1, 1, 1, 0, 0);
  out[1] = clip_vertex(3, 1, 1, 200 * scale, 0);
  out[2] = clip_vertex(-1, -3, 1, 0, 200 * scale);
}

// Format 7 keeps its alpha in the low nibble (x 17): 17 lets the ray
// through and 34 blocks it (the threshold is 32), and with texture
// translucency only 255 blocks. The formats have no alpha of 31 or 32.
TEST_F(R3dLosDirect, AlphaTestedTexelsLetTheRayThroughBelowTheThreshold) {
  std::vector<uint16_t> sheet(k_tex_texels, 0);
  r3d_vertex_t v[3];
  textured_screen(v, 1);
  struct row {
    uint32_t flags;
    uint16_t nibble;
    bool blocks;
  };
  const row rows[] = {
      {0x09, 1, false}, {0x09, 2, true}, {0x49, 14, false}, {0x49, 15, true},
  };
  for (const row& r : rows) {
    sheet[18 * k_tex_width + 18] = r.nibble;  // texel coordinate 50.5 wrapped to 32
    aim(k_centre, k_centre, sheet.data());
    const r3d_los_tex_t tex{r.flags, 0, 32u | 32u << 16, 7};
    tri(v[0], v[1], v[2], 0, &tex);
    SCOPED_TRACE(testing::Message() << std::hex << r.flags << " " << r.nibble);
    if (r.blocks) {
      expect_hit(word(), 1.0f);
    } else {
      EXPECT_EQ(word(), k_nothing_hit);
    }
  }
  // Without a sheet the texel test is skipped: the hit stands.
  aim(k_centre, k_centre, nullptr);
  const r3d_los_tex_t tex{0x09, 0, 32u | 32u << 16, 7};
  tri(v[0], v[1], v[2], 0, &tex);
  EXPECT_FLOAT_EQ(hit_depth(word()), 1.0f);
}

// The texel under the ray: the pixel's texel coordinate 50.5 wraps to 18
// on a 32-texel axis (mirrored: the odd period turns it to 13), at the
// texture's origin; four texels a pixel choose mip level 2 of its chain.
TEST_F(R3dLosDirect, TheTexelTestedIsWrappedMirroredAndTakenFromItsMipLevel) {
  struct row {
    float scale;
    uint32_t flags;
    uint32_t column, row;
  };
  const uint32_t ox = 64, oy = 32;
  const row rows[] = {
      {1, 0x09, ox + 18, oy + 18},
      {1, 0x09 | k_batch_mirror_u, ox + 13, oy + 18},
      {1, 0x09 | k_batch_mirror_v, ox + 18, oy + 13},
      {4, 0x09, k_mip_x[2] + ox / 4 + 2, k_mip_y[2] + oy / 4 + 2},
  };
  for (const row& r : rows) {
    std::vector<uint16_t> sheet(k_tex_texels, 0);  // alpha 0 everywhere
    sheet[size_t(1024 + r.row) * k_tex_width + r.column] = 0xF;
    r3d_vertex_t v[3];
    textured_screen(v, r.scale);
    aim(k_centre, k_centre, sheet.data());
    const r3d_los_tex_t tex{r.flags, ox | (oy + 1024) << 16, 32u | 32u << 16, 7};
    tri(v[0], v[1], v[2], 0, &tex);
    EXPECT_FLOAT_EQ(hit_depth(word()), 1.0f) << r.scale << " " << r.flags;
  }
}

// ---- the decode pass ----

constexpr float k_depth_10[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -10, 0, 0, 0, 1};

// A triangle facing the viewer around (x, y) of its plane z = 0.
void add_triangle(model_words& m, float x, float y, uint32_t w1 = 0, uint32_t w6 = k_opaque) {
  m.add(header(0, w1, w6), {vertex(x - 2, y - 2, 0), vertex(x + 2, y - 2, 0), vertex(x, y + 2, 0)});
}

TEST_F(R3dLosDirect, PassSkipsTranslucentPolygonsAndTestsBothSidesOfDoubleSidedOnes) {
  struct row {
    const char* name;
    uint32_t w0, w1, w6;
    float nz;
    bool hit;
  };
  const row rows[] = {
      {"opaque", 0, 0, k_opaque, 1, true},
      {"translucent", 0, 0, 16u << 18, 1, false},
      {"textured, texture translucency", 0, 0, k_opaque | k_textured | k_translucency, 1, false},
      {"facing away", 0, 0, k_opaque, -1, false},
      {"facing away, double-sided", 0, k_double_sided, k_opaque, -1, true},
      {"never drawn", 0x300, 0, k_opaque, 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    header_t h = header(r.w0, k_last | r.w1, r.w6, r.nz);
    place(0x10, model_words().add(h, {vertex(-2, -2, 0), vertex(2, -2, 0), vertex(0, 2, 0)}));
    w_->los_mode = 1;
    decode(0x10, k_depth_10);
    if (r.hit) {
      expect_hit(word(), 0.1f);
    } else {
      EXPECT_EQ(word(), k_nothing_hit);
    }
  }
}

TEST_F(R3dLosDirect, AModelWhoseBoundsTheRayMissesIsRejectedBeforeAnyPolygon) {
  model_words m;
  for (int i = 0; i < 5; i++) add_triangle(m, 20, float(i), i == 4 ? k_last : 0);
  place(0x10, m);
  w_->los_mode = 1;
  decode(0x10, k_depth_10);
  EXPECT_EQ(r3d_mb_counts().model_rejects, 1u);
  EXPECT_EQ(r3d_mb_counts().polygons, 0u);
  EXPECT_EQ(r3d_los_counts().triangles, 0u);
  EXPECT_EQ(word(), k_nothing_hit);
}

// Eight polygons far off the ray, then a sliver under the pixel that
// reuses two vertices of the eighth, (28, 5) and (32, 5), and adds
// (-30, -5): the first group is jumped over and the sliver still gets its
// remembered vertices.
TEST_F(R3dLosDirect, GroupsTheRayMissesAreJumpedOver) {
  model_words m;
  for (int i = 0; i < 8; i++) add_triangle(m, 30, float(i));
  m.add(header(0x3, k_last), {vertex(-30, -5, 0)});
  place(0x10, m);
  w_->los_mode = 1;
  decode(0x10, k_depth_10);
  EXPECT_EQ(r3d_mb_counts().group_skips, 1u);
  EXPECT_EQ(r3d_mb_counts().polygons, 1u);
  expect_hit(word(), 0.1f);
}

// The first triangle lies under the pixel; each change moves it (as an
// animation would), so every test after the first mismatches the copy.
TEST_F(R3dLosDirect, ChangedModelsAreRebuiltOnTheFirstAnd32ndMismatches) {
  model_words m;
  add_triangle(m, 0, 0, k_last);
  place(0x10, m);
  w_->los_mode = 1;
  decode(0x10, k_depth_10);
  EXPECT_EQ(r3d_mb_counts().builds, 1u);
  for (uint32_t change = 1; change <= 64; change++) {
    // The triangle slides along x by whole 1/2048 steps, still under the pixel.
    poly_[0x10 + 7] += 1u << 8;
    aim(k_centre, k_centre);
    decode(0x10, k_depth_10);
    const uint64_t expected = 1 + (change >= 1) + (change >= 32) + (change >= 64);
    ASSERT_EQ(r3d_mb_counts().builds, expected) << change;
    ASSERT_NEAR(hit_depth(word()), 0.1f, 1e-6) << change;
  }
  // Unchanged words match again: no rebuild.
  decode(0x10, k_depth_10);
  EXPECT_EQ(r3d_mb_counts().builds, 4u);
}

// An edit that moves the model away from the ray is seen at once.
TEST_F(R3dLosDirect, AModelEditedBetweenTestsIsRebuiltAtTheSecond) {
  model_words m;
  add_triangle(m, 0, 0, k_last);
  place(0x10, m);
  w_->los_mode = 1;
  decode(0x10, k_depth_10);
  expect_hit(word(), 0.1f);
  model_words moved;
  add_triangle(moved, 30, 0, k_last);
  place(0x10, moved);
  aim(k_centre, k_centre);
  decode(0x10, k_depth_10);
  EXPECT_EQ(r3d_mb_counts().builds, 2u);
  EXPECT_EQ(r3d_mb_counts().model_rejects, 1u);
  EXPECT_EQ(word(), k_nothing_hit);
}

// With the pool handed out, the group array finds no block: the model is
// marked not cacheable and decoded in full, now and later.
TEST_F(R3dLosDirect, AModelWithoutRoomForItsBoundsIsDecodedInFull) {
  r3d_los_pool_init();
  std::vector<void*> taken;
  while (void* block = lp_get((size_t(1) << 20) - 16)) taken.push_back(block);
  model_words m;
  add_triangle(m, 0, 0, k_last);
  place(0x10, m);
  w_->los_mode = 1;
  for (uint64_t test = 1; test <= 2; test++) {
    aim(k_centre, k_centre);
    decode(0x10, k_depth_10);
    expect_hit(word(), 0.1f);
    EXPECT_EQ(r3d_mb_counts().builds, 1u);
    EXPECT_EQ(r3d_mb_counts().uncached, test);
  }
  for (void* block : taken) lp_put(block);
}

// ---- the cache against the uncached decode ----

struct random_scene {
  std::mt19937 rng;
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

  // Polygons scattered around the origin, some reusing vertices, some quads,
  // double-sided, hit-flagged or translucent, the last one marked.
  model_words model() {
    model_words m;
    const uint32_t polygons = 1 + below(40);
    const float spread = uniform(0.5f, 8);
    for (uint32_t p = 0; p < polygons; p++) {
      const bool quad = below(3) == 0;
      const uint32_t reuse = p && below(2) ? 0x3 : 0;
      uint32_t w1 = (below(3) == 0 ? k_double_sided : 0) | (below(2) ? k_hit_flag : 0);
      if (p + 1 == polygons) w1 |= k_last;
      const uint32_t w6 = below(6) == 0 ? 12u << 18 : k_opaque;
      const float nx = uniform(-1, 1), ny = uniform(-1, 1), nz = uniform(-1, 1);
      header_t h = header((quad ? k_quad : 0) | reuse, w1, w6, nz);
      h[1] |= normal(nx * 0.5f);
      h[2] = normal(ny * 0.5f);
      std::vector<vertex_words> vs;
      const uint32_t fresh = (quad ? 4 : 3) - (reuse ? 2 : 0);
      const float cx = uniform(-spread, spread), cy = uniform(-spread, spread), cz = uniform(-spread, spread);
      for (uint32_t i = 0; i < fresh; i++) {
        vs.push_back(vertex(cx + uniform(-1.5f, 1.5f), cy + uniform(-1.5f, 1.5f), cz + uniform(-1.5f, 1.5f)));
      }
      m.add(h, vs);
    }
    return m;
  }
  // A turn about z and y with a translation in front of the eye.
  void matrix(float m[16]) {
    const float a = uniform(0, 6.283f), b = uniform(0, 6.283f), s = uniform(0.5f, 2);
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const float r[16] = {s * ca * cb, -s * sa, s * ca * sb, uniform(-6, 6),
                         s * sa * cb, s * ca,  s * sa * sb, uniform(-6, 6),
                         -s * sb,     0,       s * cb,      uniform(-40, -2),
                         0,           0,       0,           1};
    std::memcpy(m, r, sizeof r);
  }
};

TEST_F(R3dLosDirect, TheCacheAnswersAsTheUncachedDecodeOnRandomScenes) {
  uint32_t hits = 0;
  for (int with_pool = 0; with_pool < 2; with_pool++) {
    if (with_pool) r3d_los_pool_init();
    for (uint32_t seed = 1; seed <= 60; seed++) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (with_pool ? " with the pool" : ""));
      random_scene r{std::mt19937(seed)};
      constexpr uint32_t k_models = 6;
      uint32_t at[k_models];
      float matrices[k_models][16];
      uint32_t next = 0x10;
      for (uint32_t i = 0; i < k_models; i++) {
        const model_words m = r.model();
        at[i] = next;
        place(next, m);
        next += uint32_t(m.words.size()) + 7 + r.below(4);
        r.matrix(matrices[i]);
      }
      w_->los_mode = 1;
      for (int ray = 0; ray < 12; ray++) {
        const float px = r.uniform(0, k_vp_size), py = r.uniform(0, k_vp_size);
        uint32_t words[2];
        for (int cached = 0; cached < 2; cached++) {
          r3d_mb_set_enabled(cached);
          aim(px, py);
          for (uint32_t i = 0; i < k_models; i++) decode(at[i], matrices[i]);
          words[cached] = word();
        }
        ASSERT_EQ(words[1], words[0]) << "ray " << ray << " at " << px << ", " << py;
        hits += words[0] != k_nothing_hit;
        // Now and then a model moves between rays, as an animation does.
        if (r.below(4) == 0) poly_[at[r.below(k_models)] + 7] += 5u << 8;
      }
      r3d_mb_reset();
    }
  }
  // Enough rays meet something for the comparison to mean something.
  EXPECT_GT(hits, 100u);
}

// ---- the pool ----

class R3dLosPool : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_los_reset();
  }
  void TearDown() override { r3d_los_reset(); }
  static double used() {
    double mib = 0;
    r3d_los_pool_stats(nullptr, &mib, nullptr, nullptr);
    return mib;
  }
  static uint64_t refusals() {
    uint64_t n = 0;
    r3d_los_pool_stats(nullptr, nullptr, nullptr, &n);
    return n;
  }
};

constexpr size_t k_mib = size_t(1) << 20;

TEST_F(R3dLosPool, ClassesReachOneMibWithTheHeaderAndNoFurther) {
  r3d_api_prealloc();
  double total = 0;
  r3d_los_pool_stats(&total, nullptr, nullptr, nullptr);
  EXPECT_EQ(total, 4.0);
  void* biggest = lp_get(k_mib - 16);
  EXPECT_NE(biggest, nullptr);
  EXPECT_EQ(used(), 1.0);
  EXPECT_EQ(lp_get(k_mib - 15), nullptr);
  EXPECT_EQ(refusals(), 1u);
  void* smallest = lp_get(1);
  EXPECT_EQ(used(), 1.0 + 64.0 / double(k_mib));
  lp_put(biggest);
  lp_put(smallest);
  EXPECT_EQ(used(), 0.0);
  double peak = 0;
  r3d_los_pool_stats(nullptr, nullptr, &peak, nullptr);
  EXPECT_EQ(peak, 1.0 + 64.0 / double(k_mib));
}

TEST_F(R3dLosPool, FreedBlocksServeTheirClassAndTheFourMibRunOut) {
  r3d_los_pool_init();
  void* block = lp_get(400);  // class 3: 512 bytes with the header
  lp_put(block);
  EXPECT_EQ(lp_get(300), block);

  void* big[4];
  big[0] = lp_get(k_mib - 16);
  big[1] = lp_get(k_mib - 16);
  big[2] = lp_get(k_mib - 16);
  EXPECT_NE(big[2], nullptr);
  EXPECT_EQ(lp_get(k_mib - 16), nullptr);  // 512 bytes already taken
  lp_put(big[1]);
  big[3] = lp_get(k_mib - 16);
  EXPECT_EQ(big[3], big[1]);
  EXPECT_EQ(refusals(), 1u);
}

TEST_F(R3dLosPool, WithoutThePoolBlocksComeFromTheHeap) {
  double total = 1;
  r3d_los_pool_stats(&total, nullptr, nullptr, nullptr);
  EXPECT_EQ(total, 0.0);
  void* block = lp_get(2 * k_mib);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 2 * k_mib);
  lp_put(block);
  EXPECT_EQ(used(), 0.0);
}

}  // namespace
