// The Direct3D 9 back end brought up as the platform brings it up, over the
// memory-backed device and a compiler that builds every row (or refuses
// the rows a case names); every case starts from a fresh D9 core and scene
// model switches and shuts the back end down at its end.
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_drawlist.h"
#include "render/d3d9/r3d_d3d9.h"
#include "tests/render/d3d9/d3d9_fake.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace kt_test {

inline std::set<std::string> g_d3d9_refused;
inline int d3d9_up_load() { return 1; }
inline int32_t d3d9_up_compile(const char*, uint32_t, const char*, const char*, const char* entry, const char*,
                               const uint8_t** code, uint32_t* bytes, const char** message) {
  static const uint8_t k_code[4] = {1, 2, 3, 4};
  *message = nullptr;
  if (g_d3d9_refused.count(entry)) return int32_t(0x80004005u);
  *code = k_code;
  *bytes = 4;
  return 0;
}
inline const d3d9_compiler_t k_d3d9_up_compiler{d3d9_up_load, d3d9_up_compile, "a test compiler"};

class D3d9Up : public ::testing::Test {
 protected:
  void SetUp() override {
    d9_core_fresh();
    fake_ = &d3d9_fake_reset();
    g_d3d9_refused.clear();
    limit_ = gm_vert_limit();
    r3d_d3d9_use(d3d9_fake_ops(), &k_d3d9_up_compiler);
    r3d_d3d9_set_msaa(0);
    r3d_d3d9_forget();
  }
  void TearDown() override {
    r3d_d3d9_shutdown();
    r3d_d3d9_use(nullptr, nullptr);
    r3d_d3d9_forget();
    r3d_d3d9_set_video_source(nullptr);
    r3d_gpu_enable(0);
    r3d_gpu_prev(0);
    r3d_gpu_set_vert_limit(limit_);
    d9_core_fresh();
  }
  // Start-up with its log.
  int up(std::string* log = nullptr, int w = 496, int h = 384) {
    capture_log_begin();
    const int r = r3d_d3d9_init(nullptr, w, h);
    const std::string text = capture_log_end();
    if (log) *log = text;
    return r;
  }
  r3d_d9_ops_t& table() { return *g_d3d9.ops; }

  d3d9_fake* fake_ = nullptr;
  uint32_t limit_ = 0;
};

}  // namespace kt_test
