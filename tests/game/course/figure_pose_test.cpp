// The figure pose builder: an arm straight past its reach and bent within
// it, the head's turn rates and the snap, the steering's drive of the arm
// channels, the aim at a point it cannot turn toward; and the driver
// through 300 fields of a steering sweep, whose matrices stay orthonormal
// and finite and whose bytes two runs repeat.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "game/course/figures.h"
#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/figure_rig.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::cubic;
using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;

constexpr uint32_t k_limbs = 0x270000;  // the limb table of the tests

class FigurePose : public kt_test::FigureRig {
 protected:
  void SetUp() override {
    FigureRig::SetUp();
    mtx_identity();
  }
  static void limbs_plant(float upper, float fore) {
    plant32(k_limb_tables, k_limbs);
    for (uint32_t b = 0; b < 80; b += 4) plant_f32(k_limbs + b, 0.0f);
    for (uint32_t arm : {4u, 24u}) {
      plant_f32(k_limbs + arm + 12, upper);
      plant_f32(k_limbs + arm + 16, fore);
    }
  }
  static void point_plant(uint32_t k, float x, float y, float z) {
    plant_f32(k_fig + k_fig_points + 12 * k, x);
    plant_f32(k_fig + k_fig_points + 12 * k + 4, y);
    plant_f32(k_fig + k_fig_points + 12 * k + 8, z);
  }
  static std::array<uint32_t, 9> rotation(uint32_t at) {
    std::array<uint32_t, 9> r{};
    for (uint32_t i = 0; i < 9; i++) r[i] = peek32(at + 4 * i);
    return r;
  }
};

// The arm's upper part (part 3) and forearm (part 4) share the aim's
// rotation when the hand is out of reach; within reach they bend apart.
TEST_F(FigurePose, AnArmBeyondItsReachStaysStraightAlongTheAim) {
  for (float reach : {10.0f, 2.0f, 1.5f}) {
    plant_figure({});
    limbs_plant(1.0f, 1.0f);
    point_plant(3, reach, 0.5f, 0.25f);
    mtx_identity();
    driver_arm_left(k_fig);
    const uint32_t upper = k_fig + k_fig_parts + 48 * 3, fore = k_fig + k_fig_parts + 48 * 4;
    if (reach >= 2.0f) {
      EXPECT_EQ(rotation(upper), rotation(fore)) << reach;
    } else {
      EXPECT_NE(rotation(upper), rotation(fore)) << reach;
    }
  }
}

// A target at (10, 0, 10) of the head's frame: the snap turns the head
// there at once (yaw -0x4000, pitch 0x2000); otherwise 2,048 and 1,024 a
// field.
TEST_F(FigurePose, TheHeadTurnsAtItsRateUnlessSnapped) {
  const struct {
    bool snap;
    std::vector<std::array<int32_t, 2>> fields;
  } cases[] = {
      {true, {{-0x4000, 0x2000}, {-0x4000, 0x2000}}},
      {false, {{-2048, 1024}, {-4096, 2048}, {-6144, 3072}}},
  };
  for (const auto& c : cases) {
    plant_figure({.record_flags = c.snap ? k_fig_snap_head : 0});
    point_plant(2, 10, 0, 10);
    for (size_t i = 0; i < c.fields.size(); i++) {
      mtx_identity();
      driver_head_pose(k_fig, k_limbs);
      EXPECT_EQ(int32_t(peek32(k_fig + k_fig_head_yaw)), c.fields[i][0]) << c.snap << " " << i;
      EXPECT_EQ(int32_t(peek32(k_fig + k_fig_head_pitch)), c.fields[i][1]) << c.snap << " " << i;
    }
    EXPECT_EQ(peek32(k_fig + k_fig_flags) & k_fig_snap_head, 0u);
  }
}

// Steering fully left drives the left arm's channel by -127 x 160 and
// the right's by -80 x 160; a figure that does not steer leaves them.
TEST_F(FigurePose, SteeringDrivesTheArmChannels) {
  const struct {
    uint8_t mode;
    int32_t steering;
    int32_t left, right;
  } cases[] = {
      {2, -128, -127 * 160, -80 * 160},
      {2, 127, 80 * 160, 127 * 160},
      {0, -128, 0, 0},
  };
  for (const auto& c : cases) {
    plant_figure({.mode = c.mode});
    limbs_plant(1.0f, 1.0f);
    plant32(k_car + k_car_steering, uint32_t(c.steering * 256));
    plant32(k_fig + k_fig_channels + 4 * 35, 1000);
    plant32(k_fig + k_fig_channels + 4 * 44, 1000);
    mtx_identity();
    driver_arm_left(k_fig);
    mtx_identity();
    driver_arm_right(k_fig);
    EXPECT_EQ(int32_t(peek32(k_fig + k_fig_channels + 4 * 35)), 1000 + c.left) << c.steering;
    EXPECT_EQ(int32_t(peek32(k_fig + k_fig_channels + 4 * 44)), 1000 + c.right) << c.steering;
  }
}

// A target straight along the local Z axis cannot be turned toward: the
// matrix stays as it was, and the distance is still given.
TEST_F(FigurePose, TheAimAtAPointOnItsAxisLeavesTheMatrixUnaimed) {
  mtx_identity();
  EXPECT_FLOAT_EQ(float(driver_mtx_aim(0, 0, 4)), 4.0f);
  for (int i = 0; i < 12; i++) EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], i % 4 == 0 && i < 9 ? 1.0 : 0.0) << i;
  EXPECT_EQ(driver_mtx_aim(0, 0, 0), 0.0);
}

// ---- the driver in the car over 300 fields --------------------------------------------------

// Two motions of 60 and 90 frames: every point and angle channel cubic
// over keys 15 frames apart, the points around the seat.
void driver_motions() {
  for (uint32_t id = 0; id < 2; id++) {
    const uint16_t frames = id == 0 ? 60 : 90;
    std::vector<kt_test::fig_channel> ch;
    for (uint32_t i = 0; i < 63; i++) {
      std::vector<uint16_t> keys;
      for (uint16_t k = 15; k < frames; k += 15) keys.push_back(k);
      std::vector<float> values;
      for (size_t s = 0; s <= keys.size(); s++) {
        const float base = i < 21 ? 0.3f * float(i % 7) - 0.5f + 0.05f * float(s % 3)
                                  : float((int(i) * 997 + int(s) * 1500) % 8000 - 4000);
        values.insert(values.end(), {base, i < 21 ? 0.01f : 20.0f, i < 21 ? -0.01f : -20.0f});
      }
      values.push_back(i < 21 ? 0.1f : 300.0f);
      ch.push_back(cubic(keys, values));
    }
    kt_test::FigureRig::plant_motion(id, frames | (id == 1 ? k_motion_limb_bit : 0), ch);
  }
}

std::vector<uint32_t> drive_300_fields() {
  kt_test::FigureRig::plant_figure({.mode = 2, .list_index = 1, .motions = {0, 1},
                                    .flags = {k_fig_loop, k_fig_origin}});
  constexpr uint32_t k_fig = kt_test::FigureRig::k_fig;
  constexpr uint32_t k_car = kt_test::FigureRig::k_car;
  plant_f32(k_fig + k_fig_x, 0.4f);
  plant_f32(k_fig + k_fig_y, 0.3f);
  plant_f32(k_fig + k_fig_z, -0.2f);
  kt_test::plant16(k_fig + k_fig_yaw, 0x0800);
  for (uint32_t w : {0u, 16u}) plant32(k_limb_tables + w, k_limbs);
  const float limbs[19] = {0.1f, 0.2f, 0.05f, 0.02f, 0.3f, 0.28f, -0.2f, 0.05f, 0.02f, 0.3f,
                           0.28f, 0.1f, 0.02f, 0.45f, 0.42f, -0.1f, 0.02f, 0.45f, 0.42f};
  for (uint32_t i = 0; i < 19; i++) plant_f32(k_limbs + 4 * i, limbs[i]);
  for (uint32_t i = 0; i < 51; i++) plant_f32(k_fig + k_fig_offsets + 4 * i, 0.05f * float(i % 4));
  const float constants[7] = {0.001f, 0.5f, 0.18f, 0.12f, 0.0004f, 0.3f, 0.002f};
  for (uint32_t i = 0; i < 7; i++) plant_f32(k_steer_torso_k + 4 * i, constants[i]);
  for (int field = 0; field < 300; field++) {
    const int32_t steering = (field * 218) % 65536 - 32768;
    plant32(k_car + k_car_steering, uint32_t(steering));
    plant32(k_car + k_car_gear, uint32_t(field / 70));
    kt_test::plant16(k_view_shake_value, uint16_t(field * 37));
    kt_test::FigureRig::run(peek32(k_fig + k_fig_routine));
    for (uint32_t m = 0; m < 18; m++) {
      double r[9];
      for (uint32_t i = 0; i < 9; i++) r[i] = kt_test::peek_f32(k_fig + k_fig_root + 48 * m + 4 * i);
      for (uint32_t a = 0; a < 3; a++) {
        for (uint32_t b = 0; b < 3; b++) {
          const double dot = r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2];
          EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-4) << "field " << field << " matrix " << m;
        }
      }
    }
    for (uint32_t b = k_fig_root; b < k_fig_head_target + 12; b += 4) {
      if (b == k_fig_selector || (b >= k_fig_channels + 84 && b < k_fig_points)) continue;
      EXPECT_TRUE(std::isfinite(kt_test::peek_f32(k_fig + b))) << "field " << field << " +" << b;
    }
  }
  std::vector<uint32_t> bytes;
  for (uint32_t b = 0; b < k_fig_record_bytes; b += 4) bytes.push_back(peek32(k_fig + b));
  return bytes;
}

TEST_F(FigurePose, TheDriverThroughASteeringSweepStaysOrthonormalAndRepeats) {
  ASSERT_EQ(kt_test::peek_f32(k_image_half), 0.5f);
  driver_motions();
  const std::vector<uint32_t> first = drive_300_fields();
  const std::vector<uint32_t> second = drive_300_fields();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[k_fig_routine / 4], k_fn_figure_task);
}

}  // namespace
