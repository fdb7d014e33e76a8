// The D9 oracle: its shot list, its depth rules on frames made by hand,
// and its owner plane of the GPU test scene against the GL back end's
// golden picture of that scene, with its dumps kept as goldens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "r3d/base/r3d_build.h"
#include "tests/render/check/check_fixture.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::chk_case;

class D9Oracle : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::chk_fresh();
    ASSERT_FALSE(dir_.path().empty());
    r3d_d9_oracle_folder(dir_.path().c_str());
  }
  void TearDown() override { kt_test::chk_fresh(); }

  // The owner plane of d9ids_<field>.bin, after its header is checked.
  std::vector<uint16_t> owners(uint64_t field, int width) {
    char name[64];
    std::snprintf(name, sizeof name, "d9ids_%06llu.bin", (unsigned long long)field);
    const std::string bytes = kt_test::file_bytes(dir_ / name);
    const size_t pixels = size_t(width) * k_d9_oracle_rows;
    EXPECT_EQ(bytes.size(), 12 + pixels * 3);
    if (bytes.size() != 12 + pixels * 3) return {};
    EXPECT_EQ(bytes.substr(0, 4), "D9ID");
    uint32_t w = 0, h = 0;
    std::memcpy(&w, bytes.data() + 4, 4);
    std::memcpy(&h, bytes.data() + 8, 4);
    EXPECT_EQ(w, uint32_t(width));
    EXPECT_EQ(h, 384u);
    std::vector<uint16_t> out(pixels);
    std::memcpy(out.data(), bytes.data() + 12, pixels * 2);
    return out;
  }
  std::string draws_file(uint64_t field) {
    char name[64];
    std::snprintf(name, sizeof name, "d9draws_%06llu.txt", (unsigned long long)field);
    return kt_test::file_bytes(dir_ / name);
  }

  kt_test::scratch_dir dir_{"d9oracle"};
};

TEST_F(D9Oracle, ShotListParsesNumbersUntilOneIsNotFollowedByAComma) {
  const struct {
    const char* text;
    std::vector<uint64_t> fields;
  } rows[] = {{"100,250", {100, 250}}, {"12,x", {12, 0}}, {"", {}}, {"7 8", {7}}, {"1,2,", {1, 2}}};
  for (const auto& r : rows) {
    uint64_t out[k_d9_shot_most];
    const int n = r3d_d9_shot_parse(r.text, out);
    EXPECT_EQ(std::vector<uint64_t>(out, out + n), r.fields) << r.text;
  }
  std::string many;
  for (int k = 1; k <= 70; ++k) many += std::to_string(k) + ",";
  uint64_t out[k_d9_shot_most];
  EXPECT_EQ(r3d_d9_shot_parse(many.c_str(), out), k_d9_shot_most);

  kt_test::scoped_switch shots("KT_D9_SHOT", "100,250");
  r3d_d9_oracle_reset();
  r3d_d9_oracle_install();
  EXPECT_EQ(r3d_d9_shot_wanted(100), 1);
  EXPECT_EQ(r3d_d9_shot_wanted(250), 1);
  EXPECT_EQ(r3d_d9_shot_wanted(101), 0);
  r3d_d9_set_oracle(nullptr);
}

// ---- frames made by hand ----

// Draws of one triangle facing the eye over the canvas's middle, each at
// a depth of its own.
struct tri_frame {
  kt_test::d9_field field{0, 0, 1, 1};

  tri_frame() {
    field.viewports[0] = r3d_vp_t{};
    field.viewports[0].width = 496;
    field.viewports[0].height = 384;
    field.gpu_vp[0] = chk_case().gvp;
    field.inst[0] = chk_case().inst;
    field.ctab.clear();
    field.draws.clear();
  }
  void add(float z, uint8_t state) {
    const uint32_t base = uint32_t(field.arena_v.size());
    const float corners[3][2] = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {0, 1.5f}};
    for (const auto& xy : corners) {
      gm_vertex_t v = chk_case().v;
      v.position[0] = xy[0] * -z / 2;
      v.position[1] = xy[1] * -z / 2;
      v.position[2] = z;
      v.position_sum[2] = 3 * z;
      field.arena_v.push_back(v);
    }
    const uint32_t first = uint32_t(field.arena_i.size());
    for (uint32_t k = 0; k < 3; ++k) field.arena_i.push_back(k);
    field.draws.push_back(r3d_gpu_draw_t{first, 3, base, 0, 0, state, 0, 0});
  }
};

TEST_F(D9Oracle, EqualDepthKeepsTheFirstDrawAndStateTwoWritesNoDepth) {
  const size_t centre = size_t(192) * 496 + 248;
  // The owner of the canvas's centre and of its corner after the frame.
  auto owners_after = [&](tri_frame& t, uint64_t field) {
    r3d_d9_oracle(t.field.frame(), field, 0, 0, 0, 0, k_d9_oracle_near);
    const std::vector<uint16_t> o = owners(field, 496);
    return o.empty() ? std::vector<uint16_t>{0xFFFF, 0xFFFF} : std::vector<uint16_t>{o[centre], o[0]};
  };
  tri_frame equal;
  equal.add(-2, 0);
  equal.add(-2, 0);
  EXPECT_EQ(owners_after(equal, 1), (std::vector<uint16_t>{1, 0}));
  // A blended draw without depth write in front, then one behind it: the
  // one behind still passes and owns the pixels.
  tri_frame blended;
  blended.add(-2, 2);
  blended.add(-4, 0);
  EXPECT_EQ(owners_after(blended, 2), (std::vector<uint16_t>{2, 0}));
  const std::string draws = draws_file(2);
  EXPECT_NE(draws.find("\n0 0 0 2 0 000000 0 0 1 0 0 0 2 2 "), std::string::npos) << draws;
}

TEST_F(D9Oracle, TriangleBehindTheNearPlaneLeavesNoPixel) {
  tri_frame behind;
  behind.add(-0.1f, 0);  // w 0.1, below the near 0.125
  testing::internal::CaptureStderr();
  r3d_d9_oracle(behind.field.frame(), 3, 0, 0, 0, 0, k_d9_oracle_near);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("1 triangles: 0 culled, 1 behind the near plane (w < 0.125)"), std::string::npos) << lines;
  for (uint16_t o : owners(3, 496)) ASSERT_EQ(o, 0);
}

TEST_F(D9Oracle, NoDrawsWriteAHeaderOnlyTableAndAnEmptyOwnerPlane) {
  tri_frame none;
  r3d_d9_oracle(none.field.frame(), 4, 0, 0, 0, 0, k_d9_oracle_near);
  const std::string draws = draws_file(4);
  EXPECT_EQ(draws.rfind("# field 4 canvas 496x384 depth_k 0.125: draw vp", 0), 0u) << draws;
  EXPECT_EQ(draws.find('\n'), draws.size() - 1);
  const std::vector<uint16_t> o = owners(4, 496);
  ASSERT_EQ(o.size(), size_t(496) * 384);
  for (uint16_t v : o) ASSERT_EQ(v, 0);
}

// ---- the GPU test scene ----

// The GL back end's golden picture of the scene is the 496 x 384 canvas
// drawn at 124 x 96 over this background.
constexpr uint32_t k_gl_background = 0x182030;
constexpr int k_scale = 4, k_small_w = 124, k_small_h = 96;
// The share of the small picture's pixels on which the oracle's owner
// plane (sampled at each pixel's centre) and the GL picture agree about
// whether a draw covered them; the rest lie on edges, where the two
// samplings fall on either side.
constexpr double k_agreeing_share = 0.99;  // 11,899 of the 11,904 today

TEST_F(D9Oracle, OwnerPlaneOfTheGpuSceneMatchesTheGlPictureAndItsDumpsAreTheGoldenOnes) {
  ASSERT_NO_FATAL_FAILURE(kt_test::write_gpu_scene());
  r3d_gpu_enable(1);
  const r3d_frame_t* f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  r3d_d9_oracle(f, 1, 496, 0, 0, 0, k_d9_oracle_near);
  const std::vector<uint16_t> owner = owners(1, 496);
  ASSERT_FALSE(owner.empty());

  std::vector<uint32_t> gl;
  int w = 0, h = 0;
  ASSERT_TRUE(kt_test::read_ppm(kt_test::golden_dir(__FILE__) + "/../../gl/golden/gl_gpu_scene.ppm", &gl, &w, &h));
  ASSERT_EQ(w, k_small_w);
  ASSERT_EQ(h, k_small_h);
  int agree = 0, drawn = 0;
  std::vector<uint32_t> small(size_t(w) * size_t(h));  // the owner plane at the golden's scale, a colour a draw
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint16_t o = owner[size_t(y * k_scale + k_scale / 2) * 496 + size_t(x * k_scale + k_scale / 2)];
      small[size_t(y) * size_t(w) + size_t(x)] = o ? (uint32_t(o) * 0x9E3779B1u) & 0xFFFFFF : 0;
      const bool owned = o != 0;
      const bool painted = (gl[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) != k_gl_background;
      agree += owned == painted;
      drawn += owned;
    }
  }
  EXPECT_GT(drawn, w * h / 4);
  EXPECT_GE(double(agree) / double(w * h), k_agreeing_share) << agree << " of " << w * h;

  // The dumps as goldens: the table as text, the owner plane at the GL
  // picture's scale as a picture.
  const std::string golden = kt_test::golden_dir(__FILE__);
  EXPECT_TRUE(kt_test::golden_text_matches(golden + "/gpu_scene_d9draws.txt", draws_file(1)));
  EXPECT_TRUE(kt_test::golden_picture_matches(golden + "/gpu_scene_owners.ppm", small.data(), w, h));

  // Run to run the files are the same bytes.
  char name[] = "d9ids_000001.bin";
  const std::string first_ids = kt_test::file_bytes(dir_ / name);
  const std::string first_draws = draws_file(1);
  r3d_d9_oracle(f, 1, 496, 0, 0, 0, k_d9_oracle_near);
  EXPECT_EQ(kt_test::file_bytes(dir_ / name), first_ids);
  EXPECT_EQ(draws_file(1), first_draws);
}

TEST_F(D9Oracle, TrianglePlaneTraceAndVertexColourPictureAreWrittenWhenAsked) {
  kt_test::scoped_switch tris("KT_D9_ORA_TRIS", "1");
  kt_test::scoped_switch vcol("KT_D9_ORA_VCOL", "0");
  tri_frame one;
  one.add(-2, 0);
  r3d_d9_oracle(one.field.frame(), 5, 0, 0, 0, 0, k_d9_oracle_near);
  const std::string tripx = kt_test::file_bytes(dir_ / "d9tripx_000005.bin");
  ASSERT_EQ(tripx.size(), size_t(496) * 384 * 4);
  uint32_t centre = 0;
  std::memcpy(&centre, tripx.data() + (size_t(192) * 496 + 248) * 4, 4);
  EXPECT_EQ(centre, 1u << 16);
  const std::string trace = kt_test::file_bytes(dir_ / "d9tris_000005.txt");
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
  EXPECT_EQ(trace.rfind("0 0 0 vv ", 0), 0u) << trace;
  std::vector<uint32_t> picture;
  int w = 0, h = 0;
  ASSERT_TRUE(kt_test::read_ppm(dir_ / "d9oravcol0_000005.ppm", &picture, &w, &h));
  EXPECT_EQ(w, 496);
  EXPECT_NE(picture[size_t(192) * 496 + 248] & 0xFFFFFF, 0u);
}

}  // namespace
