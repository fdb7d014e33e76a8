// The D9 checker's recording operations and its per-draw comparison on
// small frames made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/d9/apply.h"
#include "tests/render/check/check_fixture.h"

namespace {

using kt_test::chk_case;

class D9Check : public ::testing::Test {
 protected:
  void SetUp() override {
    kt_test::chk_fresh();
    chk_table_fill();
  }
  void TearDown() override { kt_test::chk_fresh(); }
  static r3d_d9_ctx_t* ctx() { return chk_table()->ctx; }
};

// ---- the rules ----

TEST_F(D9Check, ToleranceOfOneValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float e, r;
    chk_verdict v;
  } rows[] = {
      {0.5f, 0.500015f, k_chk_within}, {100.0f, 100.001f, k_chk_within}, {100.0f, 100.003f, k_chk_differs},
      {nan, nan, k_chk_exact},         {nan, 1.0f, k_chk_differs},       {-1.0f, -1.0f, k_chk_exact},
      {0.0f, 2.1e-5f, k_chk_differs},
  };
  for (const auto& r : rows) EXPECT_EQ(chk_value(r.e, r.r), r.v) << r.e << " against " << r.r;
}

// ---- the recording operations ----

TEST_F(D9Check, RangeIndicesAreRebasedInIndexModeZeroAndTheCopiesGrow) {
  std::vector<gm_vertex_t> v(3, chk_case().v);
  const uint32_t idx[] = {0, 1, 2};
  const gm_dirty_t range{1000, 3, 5000, 3};
  chk_range(ctx(), &range, v.data(), idx);
  const chk_ctx_t* c = chk_context();
  ASSERT_GE(c->index_capacity, 5003u);
  EXPECT_EQ(c->indices[5000], 1000u);
  EXPECT_EQ(c->indices[5002], 1002u);
  EXPECT_EQ(c->vertex_high, 1003u);
  EXPECT_EQ(c->index_high, 5003u);
  const gm_dirty_t lower{0, 1, 0, 1};
  chk_range(ctx(), &lower, v.data(), idx);
  EXPECT_EQ(c->vertex_high, 1003u);  // never lowered
}

TEST_F(D9Check, ResetRebasesOnlyMeshesWithinTheIndices) {
  std::vector<gm_vertex_t> v(8, chk_case().v);
  const uint32_t idx[] = {0, 1, 2, 0, 1, 2};
  const gm_mesh_range_t meshes[] = {{4, 3, 3, 3}, {2, 3, 4, 3}};  // the second ends past the indices
  chk_reset(ctx(), v.data(), 8, idx, 6, meshes, 2);
  const chk_ctx_t* c = chk_context();
  EXPECT_EQ(c->indices[3], 4u);
  EXPECT_EQ(c->indices[5], 6u);
  EXPECT_EQ(c->indices[0], 0u);
  EXPECT_EQ(c->vertex_high, 8u);
}

TEST_F(D9Check, ColourTablesAnswerTheirCountAndEightRows) {
  std::vector<uint32_t> tables(3 * k_gd_ctab_words, 1);
  uint32_t rows = 0;
  chk_ctab(ctx(), tables.data(), 3, &rows);
  EXPECT_EQ(rows, 11u);
  EXPECT_EQ(chk_context()->ctab_held, 3u);
  chk_ctab(ctx(), nullptr, 0, &rows);
  EXPECT_EQ(rows, 8u);
  EXPECT_EQ(chk_context()->ctab_held, 0u);
}

TEST_F(D9Check, AtlasWritePastTheEdgeIsRefusedAndCounted) {
  std::vector<uint32_t> block(64 * 2, 0xFF00FF00u);
  chk_tc_write(ctx(), 0, 0, 64, 2, block.data());
  chk_tc_write(ctx(), 4064, 0, 64, 2, block.data());
  chk_counts_t n;
  chk_counts(&n);
  EXPECT_EQ(n.atlas_bad, 1u);
  uint32_t w = 0, h = 0;
  const uint32_t* atlas = chk_atlas(&w, &h);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(w, 4096u);
  EXPECT_EQ(atlas[w + 63], 0xFF00FF00u);
  EXPECT_EQ(atlas[4064], 0u);
}

// ---- the comparison on a frame made by hand ----

// Three vertices of one mesh at arena vertex 4, one draw of them.
struct hand_frame {
  chk_case c;
  kt_test::d9_field field{8, 3, 1, 1};
  r3d_d9_inst_consts_t given{};
  r3d_gpu_draw_t draw{0, 3, 4, 0, 0, 0, 0, 0};

  hand_frame() {
    for (int k = 0; k < 8; ++k) {
      field.arena_v[k] = c.v;
      field.arena_v[k].position[0] = 0.1f * float(k);
    }
    field.arena_i = {0, 1, 2};
    field.inst[0] = c.inst;
    field.gpu_vp[0] = c.gvp;
    field.ctab.clear();
    field.draws = {draw};
  }
  // The checker given the arena, the tables and the viewport as the core
  // would give them.
  const r3d_frame_t* load() {
    const r3d_frame_t* f = field.frame();
    field.gpu.step = c.step;
    const gm_mesh_range_t mesh{4, 4, 0, 3};
    r3d_d9_ctx_t* ctx = chk_table()->ctx;
    chk_reset(ctx, field.arena_v.data(), 8, field.arena_i.data(), 3, &mesh, 1);
    uint32_t rows = 0;
    chk_ctab(ctx, nullptr, 0, &rows);
    r3d_d9_vp_consts_a_t a;
    r3d_d9_vp_consts_b_t b;
    r3d_d9_vp_consts(&field.viewports[0], &field.gpu_vp[0], c.step, 1, 1, 0, 0, 0, 0, 0.125f, &a, &b);
    chk_viewport(ctx, &field.viewports[0], 0, 0, 496, 384, &a, &b);
    r3d_d9_inst_consts(&field.inst[0], rows, &given);
    chk_context()->build = f;
    return f;
  }
};

TEST_F(D9Check, UnlitVerticesWithNoLightColourOnBothSidesAreExact) {
  hand_frame h;
  h.load();
  chk_one(chk_table()->ctx, &h.draw, &h.given);
  const chk_ctx_t* c = chk_context();
  EXPECT_EQ(c->draws, 1u);
  EXPECT_EQ(c->vertices, 3u);
  EXPECT_EQ(c->exact, 3u);
  EXPECT_EQ(c->arena_differs, 0u);
}

TEST_F(D9Check, AChangedArenaVertexIsAnArenaDifference) {
  hand_frame h;
  h.load();
  h.field.arena_v[5].uv[0] = 9;  // the producer's vertex moved on, the copy did not
  chk_one(chk_table()->ctx, &h.draw, &h.given);
  EXPECT_EQ(chk_context()->arena_differs, 1u);
  EXPECT_EQ(chk_context()->vertices, 2u);
}

TEST_F(D9Check, MergedVertexWithASlotOutOfRangeIsOneDifferenceAndOneFault) {
  for (float slot : {16384.0f, -1.0f}) {
    kt_test::chk_fresh();
    chk_table_fill();
    r3d_d9_slot_range(4, 4);  // before the reset packs the slot into each vertex
    hand_frame h;
    h.load();
    std::vector<r3d_d9_inst_consts_t> rows(k_d9_slots, h.given);
    chk_context()->rows = rows.data();
    chk_context()->packed[5].f[31] = slot;
    chk_one(chk_table()->ctx, &h.draw, nullptr);
    chk_counts_t n;
    chk_counts(&n);
    EXPECT_EQ(chk_context()->differing, 1u) << slot;
    EXPECT_EQ(n.slot_faults, 1u) << slot;
    EXPECT_EQ(chk_context()->exact, 2u) << slot;  // the other two found their row by the mesh's slot
    chk_context()->rows = nullptr;
  }
}

TEST_F(D9Check, RunWhoseDrawsSumShortOfItsTotalIsOneFault) {
  hand_frame h;
  h.load();
  const r3d_d9_run_t run{0, 1, 6, 0};
  chk_run(chk_table()->ctx, 0, &run, &h.draw, &h.given);
  chk_counts_t n;
  chk_counts(&n);
  EXPECT_EQ(n.slot_faults, 1u);
  EXPECT_EQ(n.runs, 1u);
  EXPECT_EQ(chk_context()->vertices, 3u);
}

TEST_F(D9Check, TexturesOffTheGridOrOnThePrivatePageAreNeverSampled) {
  // The sample needs the control-table copy, the atlas copy and the shadow
  // sheet, so all three exist.
  std::vector<uint32_t> zero(k_d9_tc_page_words, 0);
  std::vector<uint32_t> block(4, 0);
  for (uint32_t texture : {40u, 1u << 21}) {  // x 40; y 0 of page 1 made private by the instance
    kt_test::chk_fresh();
    ASSERT_EQ(d9_apply_prealloc(), 1);
    chk_table_fill();
    ASSERT_NE(chk_tc_ctl_copy(chk_table()->ctx, zero.data(), 0, 1), nullptr);
    chk_tc_write(chk_table()->ctx, 0, 0, 2, 2, block.data());
    hand_frame h;
    for (gm_vertex_t& v : h.field.arena_v) {
      v.state = k_gm_textured;
      v.texture = texture;
    }
    h.field.inst[0].iu[3] = texture == 40u ? 0 : 2;
    h.load();
    chk_one(chk_table()->ctx, &h.draw, &h.given);
    chk_counts_t n;
    chk_counts(&n);
    EXPECT_EQ(n.sampled, 1u) << texture;  // the first textured vertex is the one in 16
    EXPECT_EQ(n.in_atlas, 0u) << texture;
    EXPECT_EQ(n.texels, 0u) << texture;
    EXPECT_EQ(chk_context()->state_differs, 0u) << texture;
  }
}

}  // namespace
