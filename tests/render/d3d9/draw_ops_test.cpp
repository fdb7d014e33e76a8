// The Direct3D 9 back end's drawing operations over the memory-backed
// device: the colour-table ring, the viewport rule, the skip rules of a
// draw and its program, the instance table and the merged runs' ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/d3d9/backend.h"
#include "render/d9/packet.h"
#include "tests/render/d3d9/d3d9_fixture.h"

namespace {

using kt_test::D3d9Test;
using D3d9Draw = D3d9Test;

// Drives the drawing operations directly and reads back what reached the fake device: its call
// log, its texture and buffer bytes and its constant registers. Draw cases upload an arena first,
// because a draw is checked against the uploaded counts. Cases about instances and runs call
// be_prep first, which fills the instance table and the index ring and leaves each run's offset,
// or -1, for be_run. Steps within a case build on the state left by earlier ones, so their order
// matters.
TEST_F(D3d9Draw, ColourTablesTakeARingOfThreeTexturesEachReusedWhenBigEnough) {
  std::vector<uint32_t> tables(size_t(30) * k_d3d9_ctab_w);
  // An odd multiplier masked to 24 bits gives different values for different k below 2^24, so a
  // row copied to the wrong place shows in the comparison.
  for (size_t k = 0; k < tables.size(); ++k) tables[k] = uint32_t(k * 2654435761u) & 0xFFFFFF;
  struct step {
    uint32_t count, rows;
    bool made;
  };
  // The fourth call meets the first call's 25-row texture again.
  const step steps[] = {{17, 25, true}, {10, 24, true}, {5, 24, true}, {20, 25, false}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.count);
    // The log grows over all steps, so only the difference tells whether this one made a texture.
    const int before = fake_->count("create_texture");
    uint32_t rows = 0;
    be_ctab(ops_.ctx, tables.data(), s.count, &rows);
    EXPECT_EQ(rows, s.rows);
    EXPECT_EQ(fake_->count("create_texture") - before, s.made ? 1 : 0);
    const d3d9_tex t = g_d3d9.ctab[g_d3d9.ctab_i];
    EXPECT_EQ(fake_->calls.back(), "texture 257 " + std::to_string(t.id));
    const auto& bits = fake_->tex(t)->bits;
    // One comparison covers all the rows because the fake pads none. Rows past s.count are left
    // unchecked.
    EXPECT_EQ(std::memcmp(bits.data(), tables.data(), size_t(s.count) * k_d3d9_ctab_w * 4), 0);
  }
  // No tables: the ring texture's rows, or 1 when the entry has none.
  uint32_t rows = 0;
  // The answer is 24, not the 25 of the last step: the ring moves on to its next entry even when
  // no tables are given.
  be_ctab(ops_.ctx, nullptr, 0, &rows);
  EXPECT_EQ(rows, 24u);
  fake_->refuse_texture = [](uint32_t, uint32_t, d3d9_format) { return true; };
  be_ctab(ops_.ctx, tables.data(), 30, &rows);  // the 24-row texture is too small and none can be made
  EXPECT_EQ(rows, 1u);
  // The entry must not go on claiming 24 rows after its replacement failed, or a later small
  // upload would take it as big enough.
  EXPECT_EQ(g_d3d9.ctab_rows[g_d3d9.ctab_i], 0u);
}

TEST(D3d9Viewport, IsRoundedClippedAndOneByOneWhereNothingIsLeft) {
  struct row {
    const char* what;
    float x, y, w, h;
    d3d9_rect want;
    int whole;
  };
  // The ends are rounded, not the size. In the first row y runs from 0.5 to 51, which gives 1 to
  // 51 and so a height of 50, and x ends at 100.8, which gives a width of 101 although 100.4 alone
  // would round to 100. In the second, -20 to 580 is cut to 0 to 496.
  const row rows[] = {
      {"rounded ends", 0.4f, 0.5f, 100.4f, 50.5f, {0, 1, 101, 50}, 1},
      {"clipped to the target", -20, -5, 600, 500, {0, 0, 496, 384}, 1},
      {"zero width: 1 x 1 at the clipped origin", 10.2f, 20.6f, 0, 50, {10, 21, 1, 1}, 0},
      {"left of the target", -50, 10, 20, 20, {0, 10, 1, 1}, 0},
      // The origin stays inside the target, so that the device takes it.
      {"right of the target", 600, 400, 10, 10, {495, 383, 1, 1}, 0},
      {"not a number", NAN, 0, 10, 10, {0, 0, 1, 1}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    d3d9_rect got{};
    EXPECT_EQ(d3d9_viewport_rect(r.x, r.y, r.w, r.h, 496, 384, &got), r.whole);
    EXPECT_EQ(got.x, r.want.x);
    EXPECT_EQ(got.y, r.want.y);
    EXPECT_EQ(got.width, r.want.width);
    EXPECT_EQ(got.height, r.want.height);
  }
}

TEST_F(D3d9Draw, ViewportSetsItsConstantsAndTheNoFogVariantZeroesFogAndSpotlight) {
  r3d_d9_vp_consts_a_t a{};
  r3d_d9_vp_consts_b_t b{};
  for (int k = 0; k < 20; ++k) a.f[k] = float(k + 1);
  for (int k = 0; k < 28; ++k) b.f[k] = float(100 + k);
  // The zero width gives the 1 x 1 viewport and counts a failure, yet the constants are still set.
  // Register 2, component 2 is float 4 * 2 + 2 = 10 of a block, which holds 11.
  be_viewport(ops_.ctx, nullptr, 10, 20, 0, 30, &a, &b);
  EXPECT_EQ(fake_->lines("viewport").back(), "viewport 10 20 1 1");
  EXPECT_EQ(g_d3d9.n.vp_failures, 1u);
  EXPECT_EQ(fake_->vconsts[2][2], 11.0f);
  EXPECT_EQ(fake_->pconsts[6][3], 127.0f);
  // Changed between two calls with the same constants, so the zeroes below can only come from the
  // variant.
  g_d3d9.shot_var = 8;
  be_viewport(ops_.ctx, nullptr, 0, 0, 496, 384, &a, &b);
  EXPECT_EQ(fake_->vconsts[2][2], 0.0f);
  EXPECT_EQ(fake_->pconsts[2][3], 0.0f);
  EXPECT_EQ(fake_->vconsts[2][3], 12.0f) << "the fog offset stays";
  // The depth clear takes the whole target and puts the viewport back.
  be_clear_depth(ops_.ctx, 0);
  // The clear adds its own viewport line and then the one that puts the old viewport back, so the
  // line of interest is the last but one.
  const std::vector<std::string> v = fake_->lines("viewport");
  EXPECT_EQ(v[v.size() - 2], "viewport 0 0 496 384");
  EXPECT_EQ(fake_->lines("clear_depth").size(), 1u);
}

TEST_F(D3d9Draw, DrawsOutsideTheUploadedArenaOrPastTheLimitAreSkippedAndCounted) {
  arena(100, 300);
  const r3d_d9_inst_consts_t c{};
  struct row {
    const char* what;
    r3d_gpu_draw_t draw;
    uint32_t answer;  // the running count, or the skipped draw's index count
    bool drawn;
  };
  // The arena holds 100 vertices and 300 indices. 297 + 6 = 303 runs past the end, and 0xFFFFFFFD
  // + 6 wraps to 3, which a 32-bit sum would take for a valid end. The last row uses vertex 99,
  // the highest one allowed.
  const row rows[] = {
      {"no indices", {0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
      {"first vertex at the uploaded count", {0, 3, 100, 0, 0, 0, 0, 0}, 3, false},
      {"indices past the uploaded ones", {297, 6, 0, 0, 0, 0, 0, 0}, 6, false},
      {"a range that wraps in 32 bits", {0xFFFFFFFDu, 6, 0, 0, 0, 0, 0, 0}, 6, false},
      {"inside", {3, 6, 99, 0, 0, 0, 0, 0}, 1, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = fake_->count("draw");
    EXPECT_EQ(be_draw_counted(&r.draw, &c), r.answer);
    EXPECT_EQ(fake_->count("draw") - before, r.drawn ? 1 : 0);
  }
  // Six indices from index 3 make two triangles. The base vertex is 0 although the draw names
  // vertex 99, because the indices are absolute in this mode.
  EXPECT_EQ(fake_->lines("draw").back(), "draw 0 0 " + std::to_string(g_d3d9.vb_cap) + " 3 2");
  EXPECT_EQ(g_d3d9.n.skip_zero + g_d3d9.n.skip_vertex + g_d3d9.n.skip_index, 4u);

  // KT_D9_DRAWS=1: only the first passing draw of each picture.
  g_d3d9.draw_limit = 1;
  // The "inside" row has already used up this picture's single draw, so the first call is skipped
  // and answers its index count, 3. The reset begins a new picture, and the running count starts
  // again at 1.
  const r3d_gpu_draw_t d{0, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(be_draw_counted(&d, &c), 3u);
  EXPECT_EQ(g_d3d9.n.skip_limit, 1u);
  d3d9_picture_reset(nullptr);
  EXPECT_EQ(be_draw_counted(&d, &c), 1u);
}

TEST_F(D3d9Draw, ADrawTakesItsProgramByItsKillByteAndItsConstantsAndBaseVertexByTheIndexMode) {
  arena(100, 300);
  // Made-up ids are enough here, since the fake only notes the id it is given.
  g_d3d9.ps[k_row_ps3d9] = d3d9_shader{501};
  g_d3d9.ps[k_row_ps3d9o] = d3d9_shader{502};
  r3d_d9_inst_consts_t c{};
  for (int k = 0; k < 20; ++k) c.f[k] = float(k);
  const float prev[12] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
  const r3d_gpu_draw_t kill{0, 3, 10, 0, 0, 0, 1, 0}, keep{0, 3, 10, 0, 0, 0, 0, 0};
  (void)be_draw_counted(&kill, &c);
  (void)be_draw_counted(&kill, &c);
  ops_.prev_row = prev;
  (void)be_draw_counted(&keep, &c);
  EXPECT_EQ(fake_->lines("ps"), (std::vector<std::string>{"ps 501", "ps 502"})) << "a switch only on a change";
  EXPECT_EQ(g_d3d9.n.discarding, 2u);
  EXPECT_EQ(g_d3d9.n.non_discarding, 1u);
  // The instance's 20 floats fill registers 5 to 9, so register 9 begins with float 16. Registers
  // 11 to 13 take the three previous rows, which begin with 9, 8 and 7.
  EXPECT_EQ(fake_->vconsts[9][0], 16.0f);
  EXPECT_EQ(fake_->vconsts[11][0], 9.0f);
  EXPECT_EQ(fake_->vconsts[13][0], 7.0f);
  ops_.prev_row = nullptr;
  (void)be_draw_counted(&keep, &c);
  EXPECT_EQ(fake_->vconsts[11][0], 0.0f) << "the instance's own rows";
  EXPECT_EQ(fake_->vconsts[12][0], 4.0f);
  // Relative indices: the mesh's first vertex is the base vertex.
  g_d3d9.idx_mode = 1;
  (void)be_draw_counted(&keep, &c);
  // With base vertex 10 the vertex range shrinks by 10, so that it still ends at the buffer's
  // capacity.
  EXPECT_EQ(fake_->lines("draw").back(), "draw 10 0 " + std::to_string(g_d3d9.vb_cap - 10) + " 0 1");
}

// The packet of a picture whose draws are given.
struct picture {
  r3d_gpu_frame_t gpu{};
  r3d_d9_packet_t packet{};
  // Only pointers are kept: the draws must outlive the picture, and a copied picture's packet
  // would still point at the first one's frame.
  explicit picture(const std::vector<r3d_gpu_draw_t>& draws) {
    gpu.draws = draws.data();
    gpu.ndraws = uint32_t(draws.size());
    packet.frame.gpu = &gpu;
  }
};

TEST_F(D3d9Draw, InstancesAreWrittenInSlotOrderIntoTheirColumnAndGroup) {
  const uint32_t slots[] = {5, 4100, 3};
  uint32_t order[3], spare[3];
  d3d9_slot_order(slots, 3, order, spare);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 3), (std::vector<uint32_t>{2, 0, 1})) << "slots 3, 5, 4,100";
  // 16384 + 7 has the low 14 bits 7, so the keys are 7, 7, 128, 7. Entries 0, 1 and 3 tie and keep
  // their order, and entry 2 goes last.
  const uint32_t ties[] = {16384 + 7, 7, 128, 7};  // the low 14 bits; ties keep the call's order
  uint32_t o4[4], s4[4];
  d3d9_slot_order(ties, 4, o4, s4);
  EXPECT_EQ(std::vector<uint32_t>(o4, o4 + 4), (std::vector<uint32_t>{0, 1, 3, 2}));

  r3d_d9_inst_consts_t rows[3]{};
  for (int k = 0; k < 3; ++k)
    for (int f = 0; f < 20; ++f) rows[k].f[f] = float(100 * k + f);
  // Twelve floats for each of the three instances, negative so that they cannot be mistaken for
  // the current rows, whose values are 100 times the instance plus the float's index.
  std::vector<float> prev(36);
  for (size_t k = 0; k < prev.size(); ++k) prev[k] = -float(k);
  ops_.prev_rows = prev.data();
  std::vector<r3d_gpu_draw_t> draws(1);
  picture pic(draws);
  be_prep(ops_.ctx, &pic.packet, nullptr, 0, rows, slots, 3);
  const kt_test::d3d9_fake::texture* t = fake_->tex(g_d3d9.ring_it[g_d3d9.ring_i]);
  ASSERT_NE(t, nullptr);
  const auto texel = [&](uint32_t column, uint32_t row) {
    const float* p = reinterpret_cast<const float*>(t->bits.data() + size_t(row) * t->pitch + size_t(column) * 16);
    return std::vector<float>(p, p + 4);
  };
  // 4,100: column 4 of group 1, rows 5-9 and 23-25.
  EXPECT_EQ(texel(4, 5), (std::vector<float>{100, 101, 102, 103}));
  // Slot 4,100 is instance 1, and 4100 = 4096 + 4 puts it in column 4 of group 1. A group takes
  // five rows, so its floats 16 to 19 lie in row 5 + 4 = 9. The previous rows start at row 20,
  // three to a group, so this group's begin at 23 with prev[12].
  EXPECT_EQ(texel(4, 9), (std::vector<float>{116, 117, 118, 119}));
  EXPECT_EQ(texel(4, 23), (std::vector<float>{-12, -13, -14, -15}));
  EXPECT_EQ(texel(4, 25), (std::vector<float>{-20, -21, -22, -23}));
  EXPECT_EQ(texel(3, 4), (std::vector<float>{216, 217, 218, 219}));
  EXPECT_EQ(texel(5, 20), (std::vector<float>{-0.0f, -1, -2, -3}));
  EXPECT_EQ(fake_->calls.back(), "texture 258 " + std::to_string(g_d3d9.ring_it[g_d3d9.ring_i].id));
}

TEST_F(D3d9Draw, ARunThatDoesNotFitTheRingIsDrawnDrawByDrawFromTheArena) {
  arena(8, 400000);
  // Together the draws use 399,999 of the 400,000 indices, so both pass the arena's check and only
  // the ring's room decides.
  const std::vector<r3d_gpu_draw_t> draws = {{0, 300000, 0, 0, 0, 0, 0, 0}, {300000, 99999, 0, 0, 0, 0, 0, 0}};
  picture pic(draws);
  const r3d_d9_run_t runs[] = {{0, 1, 300000, 1}, {1, 1, 99999, 1}};
  r3d_d9_inst_consts_t rows[2]{};
  const uint32_t slots[] = {0, 1};
  be_prep(ops_.ctx, &pic.packet, runs, 2, rows, slots, 2);
  EXPECT_EQ(g_d3d9.run_off[0], 0);
  EXPECT_EQ(g_d3d9.run_off[1], -1);
  EXPECT_EQ(g_d3d9.n.runs_not_fitting, 1u);
  const d3d9_buf ring = g_d3d9.ring_ib[g_d3d9.ring_i];
  uint32_t copied = 0;
  // The last index of the run is read, which shows that the copy reached its end.
  std::memcpy(&copied, fake_->buf(ring)->bytes.data() + 4 * 299999, 4);
  EXPECT_EQ(copied, indices_[299999]) << "the run's indices from the mirror";

  // Drops the lines of the upload and of be_prep, so that only what be_run binds and draws is
  // compared.
  fake_->calls.clear();
  be_run(ops_.ctx, 0, &runs[0], &draws[0], nullptr);
  be_run(ops_.ctx, 1, &runs[1], &draws[1], nullptr);
  const std::string cap = std::to_string(g_d3d9.vb_cap);
  EXPECT_EQ(fake_->lines("indices"), (std::vector<std::string>{"indices " + std::to_string(ring.id),
                                                               "indices " + std::to_string(g_d3d9.ib.id)}));
  // The first run starts at 0 in the ring with 300,000 / 3 = 100,000 triangles. The second keeps
  // its arena position, 300,000, with 99,999 / 3 = 33,333.
  EXPECT_EQ(fake_->lines("draw"),
            (std::vector<std::string>{"draw 0 0 " + cap + " 0 100000", "draw 0 0 " + cap + " 300000 33333"}));
  EXPECT_EQ(fake_->vconsts[10][0], 1.0f) << "instances from the table";
}

}  // namespace
