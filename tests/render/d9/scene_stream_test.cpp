// The D9 core's whole call stream for the GPU test scene, held to a text
// golden file (tests/render/d9/golden; VORN_REWRITE_GOLDEN=1 rewrites it):
// the scene model builds the field twice, each build is submitted, taken,
// applied and drawn through the recording row, the first with merged runs
// and the atlas, the second draw by draw between its poses. A change of
// the core's uploads, constants, runs or atlas work shows as a diff.
#include <gtest/gtest.h>

#include <string>

#include "r3d/base/r3d_build.h"
#include "r3d/walk/r3d_drawlist.h"
#include "render/d9/apply.h"
#include "render/d9/draw.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

class D9SceneStream : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::d9_core_fresh();
    r3d_d9_set_scene(nullptr);  // the scene model's own sheet, meshes and acks
    r3d_d9_inline(1);
  }
  void TearDown() override { kt_test::d9_core_fresh(); }

  // One build submitted, taken, applied and drawn at t.
  static void picture(kt_test::d9_ops_record* rec, uint64_t field, float t) {
    const r3d_frame_t* f = r3d_build();
    ASSERT_NE(f->gpu, nullptr);
    r3d_d9_submit(f, nullptr, nullptr, 496, 384, 0, 0, 496, 384, 1, 496, 384, 496, 384, 4.0 / 3.0, field, 0);
    r3d_d9_packet_t* p = nullptr;
    ASSERT_EQ(r3d_d9_take(&p, 1, 0), 1);
    rec->calls.push_back("-- field " + std::to_string(field));
    r3d_d9_apply(p, &rec->ops);
    r3d_d9_draw_blend(p, &rec->ops, t);
    r3d_d9_release(p);
  }
};

TEST_F(D9SceneStream, TheGpuTestScenesCallsAreTheGoldenOnes) {
  ASSERT_NO_FATAL_FAILURE(kt_test::write_gpu_scene());
  r3d_gpu_enable(1);
  kt_test::d9_ops_record rec;
  rec.merge_ok = 1;
  rec.tc_ok = 1;
  rec.ops.half_pixel_depth_k = r3d_d9_float_pair_t{1.0f, 0.125f};
  ASSERT_NO_FATAL_FAILURE(picture(&rec, 1, 1.0f));
  rec.merge_ok = 0;
  ASSERT_NO_FATAL_FAILURE(picture(&rec, 2, 0.5f));
  std::string text;
  for (const std::string& call : rec.calls) text += call + "\n";
  EXPECT_TRUE(kt_test::golden_text_matches(kt_test::golden_dir(__FILE__) + "/gpu_scene_calls.txt", text));
  // The stream holds what the test is for.
  EXPECT_GT(rec.count("reset "), 0);
  EXPECT_GT(rec.count("run "), 0);
  EXPECT_GT(rec.count("draw "), 0);
  EXPECT_GT(rec.count("tc_write"), 0);
}

}  // namespace
