// The Direct3D 9 back end's operations in tests: every case starts from a
// fresh D9 core, a fresh memory-backed device and the back end's state set
// up over it with a 496 x 384 target, and releases what it made at its end.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/d3d9/backend.h"
#include "tests/render/d3d9/d3d9_fake.h"
#include "tests/render/d9/d9_fixture.h"

namespace kt_test {

class D3d9Test : public ::testing::Test {
 protected:
  void SetUp() override {
    d9_core_fresh();
    fake_ = &d3d9_fake_reset();
    setup();
  }
  void TearDown() override {
    d3d9_ops_release();
    d3d9_ops_setup(nullptr, nullptr);
    d9_core_fresh();
  }
  // The back end set up again (the switches read anew).
  void setup() {
    ops_ = r3d_d9_ops_null();
    d3d9_ops_setup(d3d9_fake_ops(), &ops_);
    g_d3d9.target_w = 496;
    g_d3d9.target_h = 384;
  }
  // An arena of n vertices and m indices (0, 1, 2, ...) uploaded whole, no
  // meshes.
  void arena(uint32_t n, uint32_t m) {
    vertices_.assign(n, gm_vertex_t{});
    for (uint32_t k = 0; k < n; ++k) vertices_[k].uv[0] = float(k);
    indices_.resize(m);
    for (uint32_t k = 0; k < m; ++k) indices_[k] = k % 3;
    be_reset(ops_.ctx, vertices_.data(), n, indices_.data(), m, nullptr, 0);
  }
  d3d9_fake::buffer& index_buffer() { return *fake_->buf(g_d3d9.ib); }
  uint32_t index_at(uint32_t k) {
    uint32_t v = 0;
    std::memcpy(&v, index_buffer().bytes.data() + 4 * size_t(k), 4);
    return v;
  }

  d3d9_fake* fake_ = nullptr;
  r3d_d9_ops_t ops_{};
  std::vector<gm_vertex_t> vertices_;
  std::vector<uint32_t> indices_;
};

}  // namespace kt_test
