// Experiment 3's CPU transform: a triangle is drawn only when all three
// vertices pass the CPU vertex program and lie in the kept copies, its
// vertices carry the program's clip position moved by c4 times w, and the
// batch goes out whenever it holds 1,020 vertices.
#include "render/d3d9/cpu_transform.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/render/check/check_fixture.h"

namespace {

std::vector<uint32_t> g_flushes;
std::vector<float> g_first;

void noted(const float* vertices, uint32_t count) {
  if (g_flushes.empty()) g_first.assign(vertices, vertices + 8);
  g_flushes.push_back(count);
}

class D3d9CpuTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    x_forget();
    g_flushes.clear();
    r3d_d9_vp_consts(&drawn_.vp, &drawn_.gvp, drawn_.step, 1, 1, 0, 0, 0, 0, 0.125f, &a_, &b_);
    a_.f[16] = 0.25f;  // c4: the half-pixel move
    a_.f[17] = -0.5f;
    r3d_d9_inst_consts(&drawn_.inst, 8, &ic_);
    culled_.v.face_normal[2] = -1;  // facing away
    r3d_d9_tex_state_t tex;
    float out[16];
    ASSERT_EQ(culled_.emulate(out, &tex), 0);
    ASSERT_EQ(drawn_.emulate(o_, &tex), 1);
    const gm_vertex_t vertices[4] = {drawn_.v, drawn_.v, drawn_.v, culled_.v};
    x_keep_v(0, vertices, 4);
    x_keep_viewport(&a_);
    x_keep_ctab(nullptr, 0, 8);
  }
  void TearDown() override { x_forget(); }
  void draw(uint32_t count) {
    const r3d_gpu_draw_t d{0, count, 0, 0, 0, 0, 0, 0};
    x_draw(&d, &ic_, 0, noted);
  }

  kt_test::chk_case drawn_, culled_;
  r3d_d9_vp_consts_a_t a_{};
  r3d_d9_vp_consts_b_t b_{};
  r3d_d9_inst_consts_t ic_{};
  float o_[16] = {};
};

TEST_F(D3d9CpuTransform, ATriangleWithACulledOrMissingVertexIsNotDrawn) {
  const uint32_t indices[9] = {0, 1, 2, 0, 1, 3, 0, 1, 9};
  x_keep_i(0, indices, 9, 0);
  draw(9);
  EXPECT_EQ(g_flushes, std::vector<uint32_t>{3});
  const d3d9_xform_counts_t n = x_counts();
  EXPECT_EQ(n.drawn, 1u);
  EXPECT_EQ(n.culled, 1u);
  EXPECT_EQ(n.bad, 1u);
  ASSERT_EQ(g_first.size(), 8u);
  EXPECT_EQ(g_first[0], o_[0] + 0.25f * o_[3]);
  EXPECT_EQ(g_first[1], o_[1] - 0.5f * o_[3]);
  EXPECT_EQ(g_first[2], o_[2]);
  EXPECT_EQ(g_first[3], o_[3]);
  EXPECT_EQ(g_first[4], o_[6]);  // red, then green, blue, alpha
  EXPECT_EQ(g_first[7], o_[9]);
  // Indices past the kept ones are dropped too.
  draw(12);
  EXPECT_EQ(x_counts().bad, 3u);
}

TEST_F(D3d9CpuTransform, TheBatchGoesOutAt1020VerticesAndTheRestAtTheEnd) {
  std::vector<uint32_t> indices(341 * 3);
  for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint32_t(k % 3);
  x_keep_i(0, indices.data(), uint32_t(indices.size()), 0);
  draw(uint32_t(indices.size()));
  EXPECT_EQ(g_flushes, (std::vector<uint32_t>{1020, 3}));
  EXPECT_EQ(x_counts().drawn, 341u);
}

}  // namespace
