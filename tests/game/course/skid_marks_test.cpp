// The skid marks with the car body frame at the origin: laying points one
// segment apart, a one-field lift, the lifts of view 0 and of a stretch
// that is not finite, the ring's worth a field when the segment length is
// 0 or less, the rear wheels' spin level and the clamped tables.
#include "game/course/skid_marks.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "game/system/matrix.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/object_rig.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

using vec = std::array<double, 3>;

constexpr uint32_t k_task = 0x330000;
constexpr uint32_t k_id_tables = 0x334000;  // level l's 16 ids: 100 l + age

void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}

class CourseSkidMarks : public kt_test::ObjectRig {
 protected:
  void SetUp() override {
    ObjectRig::SetUp();
    skid_marks_reset();
    plant_f(k_image_zero, 0.0);
    plant_f(k_image_one, 1.0);
    plant_f(k_image_half, 0.5);
    for (uint32_t b = 0; b < 48; b += 4) plant32(k_slot_car_tilted + b, 0);
    for (uint32_t a = 0; a < 3; a++) plant_f(k_slot_car_tilted + 16 * a, 1.0);
    for (uint32_t s = 0; s < 4; s++) wheel_at(s, 0, 0);
    plant_f(k_skid_front_factor_k, 20.0);
    plant_f(k_skid_rear_factor_k, 30.0);
    plant_f(k_skid_pitch_factor_k, 1.0);
    plant_f(k_skid_lift_k, 0.125);
    plant_f(k_skid_length_factor_k, 2.0);
    for (uint32_t l = 0; l < 10; l++) {
      plant32(k_skid_tables + 4 * l, k_id_tables + 0x40 * l);
      for (uint32_t a = 0; a < 16; a++) plant32(k_id_tables + 0x40 * l + 4 * a, 100 * l + a);
    }
    kt_test::car_record().s32(k_car_speed, 0).plant(k_player);
    plant8(k_byte_1042C0, 1);
    run(k_fn_skid_marks_init, k_task);
  }

  static void wheel_at(uint32_t s, float x, float z) {
    plant_f(k_skid_wheel_points_k - 8 * s, x);
    plant_f(k_skid_wheel_points_k + 4 - 8 * s, z);
  }
  static void spin(int8_t fields) { plant8(k_player + k_car_wheelspin_timer, uint8_t(fields)); }
  static uint32_t strip(uint32_t s) { return skid_strip(k_task, s); }
  static uint32_t end(uint32_t s) { return peek16(strip(s) + k_skid_end); }
  static uint32_t point(uint32_t s, uint32_t k) { return skid_point(strip(s), k); }

  // The mark ids one field draws.
  std::vector<uint32_t> field() {
    rec->clear();
    run(k_fn_skid_marks_update, k_task);
    std::vector<uint32_t> ids;
    for (const kt_test::scene_event& e : rec->events()) {
      if (e.call == kt_test::scene_call::node) ids.push_back(e.node.object);
    }
    return ids;
  }
};

TEST_F(CourseSkidMarks, StartPutsEveryPointAtTheStartPoint) {
  EXPECT_EQ(peek32(k_task + k_cobj_routine), k_fn_skid_marks_update);
  for (uint32_t s = 0; s < 4; s++) {
    EXPECT_EQ(peek16(strip(s) + k_skid_state), k_skid_laying);
    EXPECT_EQ(end(s), 0u);
    EXPECT_EQ(peek32(point(s, 15) + k_skid_level), 7u);
  }
}

// A rear wheel 3.5 segments from the end point: three points laid one
// segment apart, the last stretched by the half segment left; the spin
// lays level 7 at speed 0.
TEST_F(CourseSkidMarks, AMoveOfThreeAndAHalfSegmentsLaysThreePoints) {
  spin(2);
  wheel_at(0, 3.5f, 0);
  field();
  EXPECT_EQ(end(0), 3u);
  for (uint32_t k = 1; k <= 3; k++) {
    EXPECT_EQ(peek_vec(point(0, k)), (vec{double(k), 0, 0})) << k;
    EXPECT_EQ(peek32(point(0, k) + k_skid_level), 7u);
  }
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(peek_f(point(0, k) + k_skid_length), 1.0) << k;
  EXPECT_EQ(peek_f(point(0, 3) + k_skid_length), 0.5);
  // The front strips lift at speed 0.
  EXPECT_EQ(peek16(strip(2) + k_skid_state), k_skid_lifted);
}

// One field without a slide moves the end on; the next slide stretches from
// that ring point, which still holds its old place.
TEST_F(CourseSkidMarks, AOneFieldLiftStretchesFromTheNextRingPoint) {
  spin(2);
  wheel_at(0, 3.5f, 0);
  field();
  spin(0);
  field();
  EXPECT_EQ(peek16(strip(0) + k_skid_state), k_skid_lifted);
  EXPECT_EQ(end(0), 4u);
  EXPECT_EQ(peek_f(point(0, 3) + k_skid_length), 0.5);
  spin(2);
  wheel_at(0, 0.75f, 0);
  field();
  EXPECT_EQ(peek16(strip(0) + k_skid_state), k_skid_laying);
  EXPECT_EQ(end(0), 4u);
  EXPECT_EQ(peek_vec(point(0, 4)), (vec{0, 0, 0}));
  EXPECT_EQ(peek_f(point(0, 4) + k_skid_length), 0.75);
}

// View 0 lifts every strip, and a wheel point that is not finite lifts its
// strip rather than laying without end; every mark is still drawn.
TEST_F(CourseSkidMarks, ViewZeroAndAnEndlessStretchLift) {
  spin(2);
  plant8(k_byte_1042C0, 0);
  EXPECT_EQ(field().size(), 64u);
  for (uint32_t s = 0; s < 4; s++) EXPECT_EQ(peek16(strip(s) + k_skid_state), k_skid_lifted);
  plant8(k_byte_1042C0, 1);
  field();
  wheel_at(0, std::numeric_limits<float>::infinity(), 0);
  EXPECT_EQ(field().size(), 64u);
  EXPECT_EQ(peek16(strip(0) + k_skid_state), k_skid_lifted);
}

// A segment length of 0 or less from the program image would lay points
// for ever: a strip lays 16 a field (the ring's worth, so the end comes
// back to where it was), each w further along the line to the wheel, and
// says so once; the field still draws every mark.
TEST_F(CourseSkidMarks, ASegmentOfZeroOrLessLaysSixteenPointsAField) {
  const float lengths[] = {0.0f, -1.0f};
  for (float w : lengths) {
    SCOPED_TRACE(w);
    skid_marks_reset();
    run(k_fn_skid_marks_init, k_task);
    plant_f(k_image_one, w);
    spin(2);
    wheel_at(0, 3.5f, 0);
    kt_test::capture_log_begin();
    EXPECT_EQ(field().size(), 64u);
    EXPECT_EQ(kt_test::capture_log_end(),
              "[skid] a strip lays no more than 16 points a field; the rest of its stretch is "
              "left\n");
    EXPECT_EQ(end(0), 0u);
    for (uint32_t j = 1; j <= 16; j++) {
      const vec p = peek_vec(point(0, j % 16));
      EXPECT_NEAR(p[0], w * double(j), 1e-4) << j;
      EXPECT_EQ(p[1], 0.0);
      EXPECT_EQ(p[2], 0.0);
    }
  }
}

// Levels above 9 draw with table 9, below 0 with table 0; the age counts
// back from the end point.
TEST_F(CourseSkidMarks, LevelsOutsideTheTablesAreClamped) {
  plant8(k_byte_1042C0, 0);
  plant32(point(0, 0) + k_skid_level, 12);
  plant32(point(0, 1) + k_skid_level, uint32_t(-3));
  const std::vector<uint32_t> ids = field();  // the lift moves the end to 1
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids[0], 900u + 1);  // age 1
  EXPECT_EQ(ids[1], 0u);        // age 0
  EXPECT_EQ(ids[2], 700u + 15);
}

// The rear strips' slide level has no upper limit; the front ones' stops at 7.
TEST_F(CourseSkidMarks, SlideLevelsFromTheAxleYaw) {
  kt_test::car_record()
      .s32(k_car_speed, 11)
      .u16(k_car_front_slip, 0x4000)
      .u16(k_car_rear_slip, 0x4000)
      .plant(k_player);
  EXPECT_EQ(skid_level(k_player, 0), 30 - 7);
  EXPECT_EQ(skid_level(k_player, 2), 7);
  plant32(k_player + k_car_speed, 10);
  EXPECT_EQ(skid_level(k_player, 0), -1);
  spin(2);
  EXPECT_EQ(skid_level(k_player, 1), 7);
  plant32(k_player + k_car_contact, 0x08);  // wheel 2 in the air
  EXPECT_EQ(skid_level(k_player, 1), -1);
}

}  // namespace
