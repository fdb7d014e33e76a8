// The older renderer's scene walk and model decode over synthetic board
// memories: the bounds of every walk, the pointer kinds, the culling
// address rule and what a polygon's header words make of its triangles.
#include "render/soft_old/walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/render/soft_old/board_words.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::board_words;
using kt_test::polygon_words;

constexpr uint32_t k_model = 0x1000;       // polygon RAM word address
constexpr uint32_t k_model_ptr = 0x01000000 | k_model;
constexpr uint32_t k_matbase = 0x810000;   // in culling RAM high
constexpr uint32_t k_no_sibling = 6;       // node word 0 bits 0-2

polygon_words one_triangle(uint32_t rgb = 0xFF0000) {
  polygon_words p = polygon_words::facing(rgb);
  p.verts = {{0, 0, 10}, {1, 0, 10}, {0, 1, 10}};
  return p;
}

class SceneWalk : public ::testing::Test {
 protected:
  SceneWalk() : tris_(new r3dref_tri_t[k_ref_max_tris]) { r3dref_walk_reset(); }

  // The walk of a root pointer; answers the triangle count.
  uint32_t walk(uint32_t root, const r3dref_matrix& m = r3dref_identity(), uint64_t field = 0) {
    mem_ = board_.view();
    ntris_ = 0;
    r3dref_walk w{&mem_, {}, k_matbase, tris_.get(), &ntris_, {}, field, 0};
    follow(&w, root, m, 0);
    stats_ = w.stats;
    return ntris_;
  }
  const r3dref_tri_t& tri(uint32_t i) const { return tris_[i]; }

  board_words board_;
  r3dref_mem mem_;
  std::unique_ptr<r3dref_tri_t[]> tris_;
  uint32_t ntris_ = 0;
  r3dref_walk_stats stats_{};
};

// Each node of a chain draws the one-triangle model, so the triangles count
// the nodes visited.
TEST_F(SceneWalk, ChainsAndListsStopAtTheirBounds) {
  board_.model(k_model, {one_triangle()});
  // A node whose sibling is itself.
  board_.node(0x100, 0, k_model_ptr, 0x100);
  EXPECT_EQ(walk(0x100), 1u);
  // 4,097 nodes in one chain: the 4,096th's sibling is not visited.
  for (uint32_t i = 0; i < 4097; i++) board_.node(0x2000 + 10 * i, 0, k_model_ptr, 0x2000 + 10 * (i + 1));
  board_.node(0x2000 + 10 * 4097, k_no_sibling, k_model_ptr, 0);
  EXPECT_EQ(walk(0x2000), 4096u);
  // A list of 256 entries without the end bit; word 257 names a node too,
  // and is never read.
  board_.node(0x200, k_no_sibling, k_model_ptr, 0);
  for (uint32_t i = 0; i < 257; i++) board_.cull(0x300 + i, 0x200);
  EXPECT_EQ(walk(0x04000000 | 0x300), 256u);
  // The end bit keeps its entry and ends the list; a word with a top byte
  // and no end bit ends it before itself.
  board_.cull_words(0x500, {0x200, 0x02000200, 0x200});
  EXPECT_EQ(walk(0x04000500), 2u);
  board_.cull_words(0x600, {0x200, 0x01000200, 0x200});
  EXPECT_EQ(walk(0x04000600), 1u);
}

TEST_F(SceneWalk, PointerKindsAndTheCullingAddressRule) {
  board_.model(k_model, {one_triangle()});
  board_.node(0x100, k_no_sibling, k_model_ptr, 0);
  board_.node(0x800100, k_no_sibling, k_model_ptr, 0);
  board_.cull(0x400, 0x02000100);  // a one-entry list
  struct row {
    uint32_t pointer;
    uint32_t tris;
  };
  const row rows[] = {
      {0x00000100, 1},  // a node
      {0x00800100, 1},  // a node in culling RAM high
      {0x00840100, 0},  // past culling RAM high: bits 20-23 set, invalid
      {0x00100100, 0},  // bit 20: invalid
      {k_model_ptr, 1},
      {0x03000000 | k_model, 1},
      {0x04000400, 1},  // a list
      {0x02000100, 0},  // another kind
      {0x01000000, 0},  // ignored: nothing but the top byte's bit 24
      {0x0FFFFFFF, 0},
      {0x00800800, 0},
  };
  for (const row& r : rows) EXPECT_EQ(walk(r.pointer), r.tris) << std::hex << r.pointer;
  // A node whose last word lies past the end of culling RAM low is skipped.
  board_.cull(0xFFFFF, 0);
  EXPECT_EQ(walk(0xFFFFA), 0u);
}

TEST_F(SceneWalk, DepthStopsAtTwentyThreeLevels) {
  board_.model(k_model, {one_triangle()});
  // Node i's child is node i + 1, and node 30 draws the model: from depth 0
  // nodes 0 to 22 are entered at depths 1 to 23 and the next is ignored.
  for (uint32_t i = 0; i < 30; i++) board_.node(0x4000 + 16 * i, k_no_sibling, 0x4000 + 16 * (i + 1), 0);
  board_.node(0x4000 + 16 * 30, k_no_sibling, k_model_ptr, 0);
  EXPECT_EQ(walk(0x4000), 0u);
  EXPECT_EQ(stats_.nodes, 23u);
  // A node with the level-of-detail bit draws the model its word names.
  board_.node(0x1000, k_no_sibling | 8, 0x8000, 0);
  board_.cull(0x8000, 0xFF000000u | k_model);
  EXPECT_EQ(walk(0x1000), 1u);
}

TEST_F(SceneWalk, NodeMatricesAndTheTextureOffsetsScope) {
  polygon_words p = one_triangle();
  p.h[4] |= 0x1;       // texture X index bits 1-5: 1 -> 64 texels
  p.h[5] = 0x80 | 2;   // X index bit 0 set, Y index 2
  board_.model(k_model, {p});
  const float t[3] = {100, 200, 300};
  const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // (x, y) -> (-y, x)
  board_.matrix(k_matbase, 5, t, r);
  // A parent with the texture offset (X 3 x 32, Y 4 x 32, page 1) whose
  // child uses matrix 5, and whose sibling draws the model plain.
  const uint32_t w2 = 0x8000 | 1u << 14 | 3u << 7 | 4u;
  board_.node(0x100, 0, 0x200, 0x300, w2);
  board_.node(0x200, k_no_sibling, k_model_ptr, 0, 0, 5);
  board_.node(0x300, k_no_sibling | 0x10, k_model_ptr, 0);
  board_.cull_words(0x300 + 4, {kt_test::f32_word(1), kt_test::f32_word(2), kt_test::f32_word(3)});
  ASSERT_EQ(walk(0x100), 2u);
  // Vertex 1 (1, 0, 10) turned to (0, 1, 10) and moved by the translation.
  EXPECT_FLOAT_EQ(tri(0).pos[1][0], 100.0f);
  EXPECT_FLOAT_EQ(tri(0).pos[1][1], 201.0f);
  EXPECT_FLOAT_EQ(tri(0).pos[1][2], 310.0f);
  EXPECT_EQ(tri(0).tex_x, 96 + 3 * 32);
  EXPECT_EQ(tri(0).tex_y, 64 + 4 * 32);
  EXPECT_EQ(tri(0).page, 1);
  // The sibling: no offset, the node's own translation.
  EXPECT_EQ(tri(1).tex_x, 96);
  EXPECT_EQ(tri(1).tex_y, 64);
  EXPECT_EQ(tri(1).page, 0);
  EXPECT_FLOAT_EQ(tri(1).pos[1][0], 2.0f);
  EXPECT_FLOAT_EQ(tri(1).pos[1][2], 13.0f);
  EXPECT_EQ(stats_.nodes_matrix, 1u);
  EXPECT_EQ(stats_.nodes_translated, 1u);
}

TEST_F(SceneWalk, ModelDecodeEnds) {
  // The first normal of squared length 0.9: nothing.
  polygon_words short_normal = one_triangle();
  short_normal.h[3] = kt_test::normal_word(-0.9486833f);
  board_.model(k_model, {short_normal, one_triangle()});
  EXPECT_EQ(walk(k_model_ptr), 0u);
  // A triangle sharing four vertices after a quad ends the model.
  polygon_words quad = polygon_words::facing(0x00FF00, true);
  quad.verts = {{0, 0, 10}, {1, 0, 10}, {1, 1, 10}, {0, 1, 10}};
  polygon_words greedy = one_triangle();
  greedy.h[0] |= 0xF;
  greedy.verts.clear();
  board_.model(k_model, {quad, greedy, one_triangle()});
  EXPECT_EQ(walk(k_model_ptr), 2u);
  // A model with no last-polygon bit ends at the first header that is no
  // polygon (zeros have no unit normal).
  board_.model(k_model, {one_triangle(), one_triangle()}, false);
  for (uint32_t i = 0; i < 7; i++) board_.poly_word(k_model + 2 * 19 + i, 0);
  EXPECT_EQ(walk(k_model_ptr), 2u);
}

TEST_F(SceneWalk, HiddenPolygonsStillLendTheirVertices) {
  polygon_words hidden = one_triangle();
  hidden.h[0] |= 0x300;
  hidden.verts = {{5, 6, 10}, {7, 8, 10}, {9, 9, 10}};
  polygon_words shares = one_triangle(0x0000FF);
  shares.h[0] |= 0x3;  // vertices 0 and 1 of the hidden polygon
  shares.verts = {{1, 1, 20}};
  board_.model(k_model, {hidden, shares});
  ASSERT_EQ(walk(k_model_ptr), 1u);
  EXPECT_FLOAT_EQ(tri(0).pos[0][0], 5.0f);
  EXPECT_FLOAT_EQ(tri(0).pos[1][0], 7.0f);
  EXPECT_FLOAT_EQ(tri(0).pos[2][2], 20.0f);
  EXPECT_EQ(tri(0).blue, 0xFF);
}

TEST_F(SceneWalk, TheTriangleListHoldsFortyThousand) {
  polygon_words quad = polygon_words::facing(0x00FF00, true);
  quad.verts = {{0, 0, 10}, {1, 0, 10}, {1, 1, 10}, {0, 1, 10}};
  board_.model(k_model, {quad});
  mem_ = board_.view();
  ntris_ = k_ref_max_tris - 1;
  r3dref_walk w{&mem_, {}, k_matbase, tris_.get(), &ntris_, {}, 0, 0};
  draw_model(&w, k_model, r3dref_identity());
  EXPECT_EQ(ntris_, k_ref_max_tris);
  draw_model(&w, k_model, r3dref_identity());
  EXPECT_EQ(ntris_, k_ref_max_tris);
}

TEST_F(SceneWalk, HeaderFieldsOfTheTriangle) {
  struct row {
    uint32_t w3_low;
    uint16_t width, height;
  };
  for (const row& r : {row{0x08, 64, 32}, row{0x3F, 32, 32}, row{0x2D, 1024, 1024}}) {
    polygon_words p = one_triangle();
    p.h[3] = (p.h[3] & ~0xFFu) | r.w3_low;
    board_.model(k_model, {p});
    ASSERT_EQ(walk(k_model_ptr), 1u);
    EXPECT_EQ(tri(0).width, r.width) << r.w3_low;
    EXPECT_EQ(tri(0).height, r.height) << r.w3_low;
  }
  // A translucent, textured, fogged polygon coloured from the colour table
  // (loaded by the node), with its texture coordinates in eighths.
  polygon_words p = one_triangle();
  p.h[1] &= ~0x02u;
  p.h[4] = 0x005 << 8;
  p.h[6] = 0x400 | 5u << 7 | 0x80000000u | 1 | 7u << 11 | 16u << 18;
  p.verts[1].uv = 80u << 16 | 16;
  board_.model(k_model, {p});
  board_.poly_word(0x800 + 5, 0xAB123456);
  // Colour-table base 0x800: bits 0-12 from word 3 bits 19-31.
  board_.node(0x100, k_no_sibling | 4, k_model_ptr, 0, 0, 0x800u << 19);
  ASSERT_EQ(walk(0x100), 1u);
  const r3dref_tri_t& t = tri(0);
  EXPECT_EQ(t.red, 0x12);
  EXPECT_EQ(t.green, 0x34);
  EXPECT_EQ(t.blue, 0x56);
  EXPECT_EQ(t.textured, 1);
  EXPECT_EQ(t.format, 5);
  EXPECT_EQ(t.alpha_test, 1);
  EXPECT_EQ(t.tex_alpha, 1);
  EXPECT_EQ(t.fog, 7);
  EXPECT_EQ(t.alpha, (16 * 255) >> 5);
  EXPECT_FLOAT_EQ(t.uv[1][0], 10.0f);
  EXPECT_FLOAT_EQ(t.uv[1][1], 2.0f);
}

TEST_F(SceneWalk, NodeAndModelDumpsFromTheirField) {
  board_.model(k_model, {one_triangle()});
  const float t[3] = {1, 2, 3};
  const float r[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  board_.matrix(k_matbase, 5, t, r);
  board_.node(0x200, k_no_sibling, k_model_ptr, 0, 0, 5);
  kt_test::scoped_switch nodes("KT_NODE_DUMP", "1");
  kt_test::scoped_switch models("KT_MODEL_DUMP", "1");
  kt_test::scoped_switch from("KT_NODE_FROM", "3");
  r3dref_walk_reset();
  kt_test::capture_log_begin();
  (void)walk(0x200, r3dref_identity(), 2);  // before the field: nothing
  (void)walk(0x200, r3dref_identity(), 3);
  (void)walk(0x200, r3dref_identity(), 4);  // each dump's one is used up
  const std::string log = kt_test::capture_log_end();
  r3dref_walk_reset();
  EXPECT_NE(log.find("[node] @000200 w0=00000006 w1=00000000 w2=00000000 w3=00000005 w9=00000000 mo=5  |rows| 2 1 1  t 1 2 3"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[model] @001000    1 polys  biggest raw    20480  (10.00 units at 1/2048)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("          placed at 1.0 2.0 3.0"), std::string::npos) << log;
  EXPECT_EQ(log.find("[node]", log.find("[node]") + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("[model]", log.find("[model]") + 1), std::string::npos) << log;
}

TEST_F(SceneWalk, VromModelsReadBigEndian) {
  board_.vrom_model(0x40, {one_triangle(0x123456)});
  EXPECT_EQ(walk(0x01000000 | 0x800040), 1u);
  EXPECT_EQ(tri(0).green, 0x34);
  // A model past the end of VROM reads nothing.
  EXPECT_EQ(walk(0x01000000 | 0x800FFF), 0u);
}

}  // namespace
