// The Direct3D 9 back end's start-up self-test drawn through the GL row
// with the back end's own programs: every check but those that measure
// the Direct3D 9 device alone (the Lock probe, the build bench and
// multisampling) runs, every one passes, the four outcomes stay at their
// defaults, and the log is a golden text (tests/render/gl/golden;
// VORN_REWRITE_GOLDEN=1 rewrites it) that a second run repeats to the
// letter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/d3d9/backend.h"
#include "render/d3d9/selftest.h"
#include "render/d9/draw.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/render/gl/d9_gl_row.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// The self-test's own lines of a log.
std::string selftest_lines(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("[d9-selftest]", 0) == 0) out += line + "\n";
  return out;
}

class D9SelftestGl : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    if (open_) {
      r3d_gpu_set_vert_limit(vert_limit_);
      d3d9_ops_release();
      kt_test::d9_gl_row_close();
      window_->make_current(window_->user, 0);
    }
    d3d9_ops_setup(nullptr, nullptr);
    kt_test::d9_core_fresh();
    GuestTest::TearDown();
  }
  // The row set up afresh, the self-test run over it: its lines.
  std::string run() {
    if (open_) {
      d3d9_ops_release();
      kt_test::d9_gl_row_close();
    }
    kt_test::d9_core_fresh();
    EXPECT_TRUE(kt_test::d9_gl_row_setup(&ops_, k_st_w, k_st_h, 0));
    open_ = true;
    kt_test::capture_log_begin();
    d3d9_selftest_run(kt_test::d9_gl_row_selftest_seam());
    return selftest_lines(kt_test::capture_log_end());
  }

  render_native_window* window_ = nullptr;
  bool open_ = false;
  uint32_t vert_limit_ = 0;
  r3d_d9_ops_t ops_{};
};

TEST_F(D9SelftestGl, EveryCheckPassesOnTheRowAndTheOutcomesStayAtTheirDefaults) {
  VORN_GL_WINDOW(window);
  ASSERT_TRUE(window->make_current(window->user, 1));
  window_ = window;
  vert_limit_ = gm_vert_limit();
  const std::string log = run();
  EXPECT_TRUE(kt_test::golden_text_matches(kt_test::gl_golden("d9_selftest.log"), log));
  EXPECT_EQ(log.find("FAIL"), std::string::npos) << log;
  const d3d9_st_outcomes_t o = d3d9_st_outcomes();
  EXPECT_EQ(o.runs_off, 0);
  EXPECT_EQ(o.tc_off, 0);
  EXPECT_EQ(o.blend_off, 0);
  EXPECT_STREQ(o.vs, "flat");
  EXPECT_EQ(r3d_d9_merge_on(), 1);
  EXPECT_EQ(g_d3d9.st_on, 0);
  EXPECT_EQ(g_d3d9.vb.id, 0u);  // the arena buffers dropped
  EXPECT_EQ(run(), log) << "a second run gives another log";
}

}  // namespace
