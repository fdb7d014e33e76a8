// Ground under a point on synthetic courses: the retries round a hole and
// off the course, the link layer's probe (no ground, points that are not
// finite, its trail left alone), the ground plane on flat ground, the body
// being placed, the wheels against the ground with their one field of flag
// history, the lift-off with its floor value, the box against the ground,
// and the guest entries' registers.
#include "game/cars/ground_under.h"

#include <array>
#include <cmath>
#include <limits>

#include "game/cars/car_map.h"
#include "game/cars/contacts.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using vec = std::array<double, 3>;

// The planted records sit at fixed, separate guest addresses, so a write to one can be read back
// without touching its neighbours.
constexpr uint32_t k_body = 0x20000;
constexpr uint32_t k_car = 0x24000;
constexpr uint32_t k_spec = 0x26000;
constexpr uint32_t k_vector = 0x27000;
constexpr uint32_t k_stack = 0x30000;

constexpr float k_ground_y = 2.5f;
constexpr float k_default_height = -777.0f;  // K(0x62F08)
constexpr float k_step = 1.0f;               // K(0x6346C)
constexpr float k_reset_lift = 0.75f;        // K(0x63464)
constexpr float k_car_lift = 1.25f;          // K(0x63468)
constexpr float k_restitution2 = 0.25f;      // K(0x63478)
constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// Guest floats are singles, so the value is rounded here. Expected values must be rounded the same
// way before an exact comparison.
void plant_f(uint32_t address, double v) { plant32(address, kt_float_bits(float(v))); }
double peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_vec(uint32_t address, const vec& v) {
  for (uint32_t i = 0; i < 3; i++) plant_f(address + 4 * i, v[i]);
}
vec peek_vec(uint32_t address) {
  return {peek_f(address), peek_f(address + 4), peek_f(address + 8)};
}
// Rounds to single and widens again. Expected values apply it after each arithmetic step, because
// rounding just once at the end can differ in the last bit and break the exact comparisons.
double single(double v) { return double(float(v)); }

// What the curved probe itself finds at a point.
ground_probe_result fine(double x, double y, double z, int32_t polygon, int32_t road) {
  // Expected heights, polygons and masks come from this probe and not from literals, since the
  // curved height may differ slightly from the planted one. The last two arguments are the values
  // handed back when nothing is found.
  ground_probe_result r{};
  ground_probe_fine(&r, x, y, z, polygon, road);
  return r;
}

class CarsGroundUnder : public kt_test::GuestTest {
 protected:
  // The constants are planted after the base SetUp and the two resets, so each test begins with
  // the same pool and no search or trail state from the test before it.
  void SetUp() override {
    GuestTest::SetUp();
    ground_search_reset();
    ground_under_reset();
    // The guest entries find their stack through r1, so it must point at free guest memory before
    // one is called.
    kt_ctx.r[1] = k_stack;
    kt_test::plant_ground_constants(k_default_height, 1.0e6f);
    plant_f(0x6346C, k_step);
    plant_f(0x63464, k_reset_lift);
    plant_f(0x63468, k_car_lift);
    // These values differ from one another and from the 0.75 and 0.875 that the box tests plant in
    // the body, so a coefficient read from the wrong place changes the resulting push.
    plant_f(0x63470, 0.125f);
    plant_f(0x63474, 0.375f);
    plant_f(0x63478, k_restitution2);
  }
};

// ---- ground under a point ----------------------------------------------------------------

TEST_F(CarsGroundUnder, TheProbesStopAtTheFirstGroundAndGiveUpAfterFour) {
  // The cell of x = -0.75 (column 63) lists nothing; +d in x lies in column 64.
  ASSERT_TRUE(course_builder::hole_cell(64, 16, k_ground_y, -0.75f, 5.0f).plant());
  // The probed coordinates are those of the last point tried, which the call also leaves in p.
  struct row {
    double x, z;
    int count;
    double probed_x, probed_z;
  };
  // With a step of 1, the hole row moves from -0.75 to 0.25 in x and stops at its second probe.
  // The last row ends with both coordinates stepped, 200 to 201, after four probes.
  const row rows[] = {
      {5.0, 5.0, 1, 5.0, 5.0},        // on the ground
      {-0.75, 5.0, 2, 0.25, 5.0},     // a hole: its neighbour at +d in x
      {200.0, 200.0, 4, 201.0, 201.0},  // off the course: the fourth point
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.x);
    // The defaults 7 and 9 match those given to the call below, so the comparison also holds for
    // the row where no polygon is found.
    const ground_probe_result want = fine(r.probed_x, k_ground_y, r.probed_z, 7, 9);
    int32_t polygon = 7, road = 9;
    double p[3] = {r.x, k_ground_y, r.z};
    int count = 0;
    const uint32_t mask = ground_under_point(&polygon, &road, p, &count);
    // The point is updated in place: x and z become those of the last probe and y becomes the
    // height found there, so p has to be planted afresh for each row.
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(p[0], r.probed_x);
    EXPECT_EQ(p[2], r.probed_z);
    EXPECT_EQ(p[1], double(want.height));
    EXPECT_EQ(polygon, want.polygon);
    EXPECT_EQ(road, want.road_polygon);
    EXPECT_EQ(mask, want.kind_mask);
    // In these rows four probes mean that the last one missed as well, so the no-ground bit goes
    // with a count of 4.
    EXPECT_EQ((mask & k_ground_none) != 0, r.count == 4);
  }
  // Nothing anywhere: the default height and the caller's defaults.
  int32_t polygon = 7, road = 9;
  double p[3] = {200.0, 0.0, 200.0};
  // The count pointer may be null. The mask of 1 is bit 0, the no-ground bit, and the starting
  // height of 0 is replaced by the default.
  EXPECT_EQ(ground_under_point(&polygon, &road, p, nullptr), 1u);
  EXPECT_EQ(p[1], double(k_default_height));
  EXPECT_EQ(polygon, 7);
  EXPECT_EQ(road, 9);
}

TEST_F(CarsGroundUnder, TheLinkProbeFindsAnyGroundAndLeavesItsOutputAndTrailOtherwise) {
  course_builder b = course_builder::flat_square(32, 16, k_ground_y);
  ASSERT_TRUE(b.plant());
  // Polygon 0 made a surface of kind 3: ground, but no road.
  kt_w8(b.attributes(), 3);
  // The trail is planted switched on and with values that the found rows would not produce: found
  // is 0, and mask 0x40 is neither kind 1 nor kind 3. A probe that left its own notes behind would
  // therefore show.
  const ground_under_trail kept = {1, 0, 0x40, 7.0};
  ground_under_trail_set(kept);

  struct row {
    double x, y, z;
    int found;
  };
  // NaN is tried in each coordinate and infinity in x and y. The 1e300 rows are finite as doubles
  // but too large for a single, and must be refused too.
  const row rows[] = {
      {5.0, 2.0, 5.0, 1},          {-20.0, 2.0, -20.0, 1},  // road, and kind 3
      {200.0, 2.0, 200.0, 0},      {k_nan, 2.0, 5.0, 0},    {5.0, k_nan, 5.0, 0},
      {5.0, 2.0, k_nan, 0},        {k_inf, 2.0, 5.0, 0},    {5.0, -k_inf, 5.0, 0},
      {5.0, 2.0, 1e300, 0},        {-1e300, 2.0, 5.0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.x + r.z);
    // 123 is a marker: a refused or missed probe must leave the caller's height as it was.
    double height = 123.0;
    EXPECT_EQ(port_link_ground(r.x, r.y, r.z, &height), r.found);
    // The reference probe runs just for the found rows, so it is not handed the NaN and infinite
    // points.
    EXPECT_EQ(height, r.found ? double(fine(r.x, r.y, r.z, 0, 0).height) : 123.0);
    const ground_under_trail t = ground_under_trail_get();
    EXPECT_EQ(t.enabled, kept.enabled);
    EXPECT_EQ(t.found, kept.found);
    EXPECT_EQ(t.kind_mask, kept.kind_mask);
    EXPECT_EQ(t.normal_length_sq, kept.normal_length_sq);
  }
  // Confirms that the second row really stood on the altered polygon: kind 3 gives mask 8, without
  // the road kind's bit 1.
  EXPECT_EQ(fine(-20.0, 2.0, -20.0, 0, 0).kind_mask, 1u << 3);
}

// ---- ground planes -----------------------------------------------------------------------

TEST_F(CarsGroundUnder, FlatGroundGivesAnUprightNormalAndARaisedPointAboveTheGround) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  // Polygons 41 and 42 are markers. The call is given -1 and -1 instead, and the checks at the end
  // show that it writes neither field of the car.
  kt_test::car_record()
      .f32(k_car_x, 5.0f)
      .f32(k_car_y, 3.0f)
      .f32(k_car_z, -6.0f)
      .s32(k_car_ground_polygon, 41)
      .s32(k_car_road_polygon, 42)
      .plant(k_car);
  car_find_ground_plane(k_car, -1, -1);
  const vec n = peek_vec(k_car_ground_plane);
  EXPECT_NEAR(n[0], 0.0, 1e-6);
  EXPECT_NEAR(n[1], 1.0, 1e-6);
  EXPECT_NEAR(n[2], 0.0, 1e-6);
  const vec ground = peek_vec(k_car_ground_plane + k_ground_plane_point);
  // The plane's point keeps the car's x and z exactly, and its height is the probe's at that spot,
  // not the car's own 3.
  EXPECT_EQ(ground, (vec{5.0, double(fine(5.0, 3.0, -6.0, -1, -1).height), -6.0}));
  const vec raised = peek_vec(k_car_ground_plane + k_ground_plane_raised);
  // The raised point is the ground point plus the lift along the normal, with the product and the
  // sum each rounded to single. Here y is about 2.5 + 1.25 = 3.75.
  for (int i = 0; i < 3; i++) EXPECT_EQ(raised[i], single(ground[i] + single(k_car_lift * n[i])));
  // The car's own polygons are not the probe's.
  EXPECT_EQ(peek32(k_car + k_car_ground_polygon), 41u);
  EXPECT_EQ(peek32(k_car + k_car_road_polygon), 42u);
}

TEST_F(CarsGroundUnder, ABodyBeingPlacedTakesThePolygonsThePlaneAndTheRoadDirection) {
  course_builder b = course_builder::flat_square(64, 16, k_ground_y);
  ASSERT_TRUE(b.plant());
  const ground_probe_result at = fine(-9.0, 3.0, 12.0, -1, -1);
  // The polygon index is used to address a quad just below, so a miss has to end the test here.
  ASSERT_TRUE(at.found);
  // The halfword at offset 62 of the quad is the road direction. 0x9000 has its top bit set, so
  // the register shows sign extension while the car's field keeps the plain 16 bits.
  plant16(b.quad(uint32_t(at.polygon)) + 62, 0x9000);
  kt_test::car_record().s32(k_car_ground_polygon, -1).s32(k_car_road_polygon, -1).plant(k_car);
  plant_vec(k_body + k_body_position, {-9.0, 3.0, 12.0});

  // This entry takes the car in r12 and the body in r31, not in the usual argument registers.
  kt_ctx.r[12] = k_car;
  kt_ctx.r[31] = k_body;
  // A missed probe clears r6, so a marker that survives shows that the last probe hit.
  kt_ctx.r[6] = 0x66;
  body_find_ground_reset_abi();
  EXPECT_EQ(kt_ctx.r[3], 0xFFFF9000u);  // sign-extended
  EXPECT_EQ(peek16(k_car + k_car_road_dir), 0x9000);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_ground_polygon)), at.polygon);
  EXPECT_EQ(int32_t(peek32(k_car + k_car_road_polygon)), at.polygon);  // a road polygon
  EXPECT_EQ(kt_ctx.r[4], uint32_t(at.polygon));
  EXPECT_EQ(kt_ctx.r[2], b.quad(uint32_t(at.polygon)));
  EXPECT_EQ(kt_ctx.r[10], 0x200000u);
  EXPECT_EQ(kt_ctx.r[5], 2u);      // the last probe's kind mask
  EXPECT_EQ(kt_ctx.r[6], 0x66u);   // it found something
  EXPECT_EQ(peek_vec(k_body + k_body_ground_point), (vec{-9.0, double(at.height), 12.0}));
  const vec n = peek_vec(k_body + k_body_ground_plane);
  EXPECT_NEAR(n[1], 1.0, 1e-6);
  const vec raised = peek_vec(k_body + k_body_ground_raised);
  // Placing a body uses the reset lift of 0.75, not the car lift of 1.25, which puts the raised
  // point at about 3.25. The same point is also returned in f1 to f3.
  EXPECT_EQ(raised[1], single(double(at.height) + single(k_reset_lift * n[1])));
  EXPECT_EQ((vec{kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]}), raised);
  EXPECT_EQ(ground_under_trail_get().enabled, 0);  // the notes are off again
}

// ---- wheels and lift-off -----------------------------------------------------------------

constexpr float k_front_ride = 0.25f;  // spec +416
// Front and rear differ so that a wheel using the other axle's value gives a wrong height.
constexpr float k_rear_ride = 0.5f;    // spec +432

void plant_wheel_body(bool upside_down, double y) {
  const double s = upside_down ? -1.0 : 1.0;
  // Upside down is a half turn about x: y and z both change sign, which keeps the matrix a proper
  // rotation. Being diagonal, it reads the same by rows or by columns.
  const double rotation[9] = {1, 0, 0, 0, s, 0, 0, 0, s};
  for (uint32_t k = 0; k < 9; k++) plant_f(k_body + k_body_matrix + 4 * k, rotation[k]);
  plant_vec(k_body + k_body_position, {0.0, y, 0.0});
  plant_vec(k_body + k_body_ground_plane, {0.0, 1.0, 0.0});
}

TEST_F(CarsGroundUnder, WheelFlagsKeepOneFieldOfHistoryAndUpsideDownCountsAsOff) {
  ASSERT_TRUE(course_builder::flat_square(64, 16, k_ground_y).plant());
  plant_f(k_spec + k_spec_front_wheel_radius, k_front_ride);
  plant_f(k_spec + k_spec_rear_wheel_radius, k_rear_ride);
  // Wheels 0 and 1 are the front pair at z -1.5, wheels 2 and 3 the rear pair at 1.5, and odd
  // wheels lie at x +1. The wheel flags are not planted, so the first field starts with no wheel
  // marked as off.
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t w = body_wheel(k_body, i);
    plant_vec(w + k_wheel_point, {i & 1 ? 1.0 : -1.0, 0.0, i < 2 ? -1.5 : 1.5});
    plant_f(w + k_wheel_height, -1.0);
    plant32(w + k_wheel_polygon, 0xFFFFFFFF);
  }
  // The box bit in the body flags and 0x100 in the contact word belong to other code paths here:
  // the wheel pass must carry both through each field.
  plant32(k_body + k_body_car_flags, k_body_box_touches);
  plant32(k_car + k_car_contact, 0x00000100);

  // Every wheel point lies below the ground on every field.
  struct field {
    bool upside_down;
    double y;
    uint32_t wheel, body, contact;
  };
  // The fields run in order, and each depends on the flags of the one before. Leaving the ground
  // sets the left and took-off bits for one field, the second field keeps just the off bits,
  // landing sets its bit once, and the fourth field has no wheel flag.
  const field fields[] = {
      {true, 0.0, k_wheel_off | k_wheel_left, k_body_all_wheels_off | k_body_took_off, 0x8000011F},
      {true, 0.0, k_wheel_off, k_body_all_wheels_off, 0x8000011F},
      {false, 3.0, k_wheel_landed, k_body_all_wheels_down, 0x80000100},
      {false, 2.75, 0, k_body_all_wheels_down, 0x80000100},
  };
  int n = 0;
  for (const field& f : fields) {
    SCOPED_TRACE(n++);
    // Just the pose is planted again. Wheel heights and flags and the car's contact word carry
    // over, which is the history under test.
    plant_wheel_body(f.upside_down, f.y);
    double before[4];
    // The call overwrites the wheel heights, so the old ones are saved first to work out the
    // contact points.
    for (uint32_t i = 0; i < 4; i++) before[i] = peek_f(body_wheel(k_body, i) + k_wheel_height);
    EXPECT_EQ(body_wheels_on_ground(k_car, k_body, k_spec, -1), f.contact);
    EXPECT_EQ(peek32(k_car + k_car_contact), f.contact);
    EXPECT_EQ(peek32(k_body + k_body_car_flags), f.body | k_body_box_touches);
    for (uint32_t i = 0; i < 4; i++) {
      const uint32_t w = body_wheel(k_body, i);
      const double ride = i < 2 ? k_front_ride : k_rear_ride;
      EXPECT_EQ(peek32(w + k_wheel_flags), f.wheel) << i;
      // The contact point in the world and the ground under it.
      const double y = f.upside_down ? single(f.y - single(before[i] - ride))
                                     : single(f.y + single(before[i] - ride));
      // The half turn also flips z, so a front wheel at -1.5 is probed at +1.5 when the body is
      // upside down.
      const double x = i & 1 ? 1.0 : -1.0, z = (i < 2 ? -1.5 : 1.5) * (f.upside_down ? -1 : 1);
      const ground_probe_result g = fine(x, y, z, -1, -1);
      EXPECT_EQ(int32_t(peek32(w + k_wheel_polygon)), g.polygon) << i;
      EXPECT_EQ(peek16(w + k_wheel_kind_mask), g.kind_mask) << i;
      // Upside down, the height stays as it was. Upright, it grows by the depth below ground: in
      // the third field a front contact lies at 3 + (-1 - 0.25) = 1.75, about 0.75 deep, so the
      // height goes from -1 to about -0.25.
      const double height = f.upside_down ? before[i] : single(before[i] + single(g.height - y));
      EXPECT_EQ(peek_f(w + k_wheel_height), height) << i;
      EXPECT_EQ(peek_f(w + k_wheel_ride_height), single(height - ride)) << i;
      EXPECT_EQ(peek_vec(w + k_wheel_ground_normal), (vec{0.0, 1.0, 0.0})) << i;
    }
  }
}

TEST_F(CarsGroundUnder, TheLiftOffTakesTheDeepestWheelOrTheFloorValue) {
  // Front reach 1 + 0.25, rear 1.5 + 0.5; the plane y = 0.
  plant_f(k_spec + k_spec_bump_stop, 1.0f);
  // The reach below the wheel point is the bump stop plus the wheel radius; the rear pair reads
  // both from the same fields moved on by k_spec_rear.
  plant_f(k_spec + k_spec_front_wheel_radius, 0.25f);
  plant_f(k_spec + k_spec_bump_stop + k_spec_rear, 1.5f);
  plant_f(k_spec + k_spec_rear_wheel_radius, 0.5f);
  for (uint32_t i = 0; i < 4; i++) {
    plant_vec(body_wheel(k_body, i) + k_wheel_point, {i & 1 ? 1.0 : -1.0, 0.0, i < 2 ? -1.5 : 1.5});
  }
  struct row {
    double y, floor, moved_y;
  };
  // At y 1.5 the front wheels end at 1.5 - 1.25 = 0.25, clear of the plane, and the rear ones at
  // 1.5 - 2 = -0.5. The lift is the larger of that depth and the floor: 0.5 against 0.25 gives 2,
  // and 0.5 against 1 gives 2.5.
  const row rows[] = {
      {10.0, -1.0, 10.0},  // every wheel above: a floor of 0 or less leaves it
      {10.0, 0.0, 10.0},
      {10.0, 2.0, 12.0},   // a floor above 0 lifts by the floor
      {1.5, 0.25, 2.0},    // the rear wheels 0.5 deep outdo the floor
      {1.5, 1.0, 2.5},     // and the floor outdoes them
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.y + r.floor);
    plant_wheel_body(false, r.y);
    // The plane's point is away from the body in x and z. With an upright normal this must not
    // alter the depth or shift the body sideways.
    plant_vec(k_body + k_body_ground_point, {3.0, 0.0, -4.0});
    body_lift_off_stops(k_body, k_spec, r.floor);
    EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{0.0, r.moved_y, 0.0}));
  }
}

// ---- the box against the ground ----------------------------------------------------------

void plant_box_body(double y) {
  plant32(k_body + k_body_flags, k_body_awake);
  plant_f(k_body + k_body_inv_mass, 1.0);
  // With no angular response and an inverse mass of 1, a push changes just the linear velocity,
  // one for one, so the expected push can be worked out by hand.
  plant_vec(k_body + k_body_ang_response, {0.0, 0.0, 0.0});
  plant_wheel_body(false, y);
  plant_vec(k_body + k_body_ground_point, {0.0, 0.0, 0.0});
  plant_vec(k_body + k_body_ground_raised, {0.0, 0.0, 0.0});
  plant_vec(k_body + k_body_velocity, {0.0, -1.0, 0.0});
  plant_f(k_body + k_body_restitution, 0.75f);
  plant_f(k_body + k_body_friction, 0.875f);
  plant32(k_body + k_body_box, 8);
  // Bit 0 of the corner number selects x, bit 1 z and bit 2 y, so corners 0 to 3 form the lower
  // face.
  for (uint32_t k = 0; k < 8; k++) {
    plant_vec(k_body + k_body_box_corners + 12 * k,
              {k & 1 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0, k & 2 ? 2.0 : -2.0});
  }
  // The 9s, 8s and 7s are markers that tell a field cleared or written by the call from one left
  // alone.
  plant_vec(k_body + k_body_box_push, {9.0, 9.0, 9.0});
  plant_vec(k_body + k_body_box_push2, {8.0, 8.0, 8.0});
  plant_vec(k_body + k_body_box_contact, {7.0, 7.0, 7.0});
  // The touch bit starts set so that the test above the ground can see it cleared, while the wheel
  // bit must survive both tests.
  plant32(k_body + k_body_car_flags, k_body_box_touches | k_body_all_wheels_down);
  plant_vec(k_vector, {0.0, 1.0, 0.0});
}

TEST_F(CarsGroundUnder, ABoxAboveTheGroundClearsItsFirstPushAndKeepsTheRest) {
  plant_box_body(10.0);
  EXPECT_EQ(box_on_ground(k_body, k_vector), 0);
  EXPECT_EQ(peek_vec(k_body + k_body_box_push), (vec{0.0, 0.0, 0.0}));
  EXPECT_EQ(peek_vec(k_body + k_body_box_push2), (vec{8.0, 8.0, 8.0}));
  EXPECT_EQ(peek_vec(k_body + k_body_box_contact), (vec{7.0, 7.0, 7.0}));
  EXPECT_EQ(peek32(k_body + k_body_car_flags), k_body_all_wheels_down);
  EXPECT_EQ(peek32(k_body + k_body_box_lift_mask), 0u);
  EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{0.0, 10.0, 0.0}));
}

TEST_F(CarsGroundUnder, ABoxInTheGroundIsLiftedAndPushedWithTheGroundsCoefficients) {
  plant_box_body(0.5);  // the lower face 0.5 deep
  EXPECT_EQ(box_on_ground(k_body, k_vector), 1);
  // The lower face is at 0.5 - 1 = -0.5, so the body rises by 0.5, which brings that face level
  // with the plane.
  EXPECT_EQ(peek_vec(k_body + k_body_position), (vec{0.0, 1.0, 0.0}));
  EXPECT_EQ(peek32(k_body + k_body_box_lift_mask), 0xF0000000u);  // corners 0-3
  // Corners 0 to 3, at x 1 or -1, y -1 and z 2 or -2, average to this point. It is relative to the
  // body: in the world the lifted face is at y 0.
  EXPECT_EQ(peek_vec(k_body + k_body_box_contact), (vec{0.0, -1.0, 0.0}));
  EXPECT_EQ(peek32(k_body + k_body_car_flags), k_body_box_touches | k_body_all_wheels_down);
  // The first push times the pool's zero.
  EXPECT_EQ(peek_vec(k_body + k_body_box_push), (vec{0.0, 0.0, 0.0}));
  // A point falling at 1 with unit response: the push stops it and bounces
  // it by the second restitution, along the vector.
  EXPECT_EQ(peek_vec(k_body + k_body_box_push2), (vec{0.0, single(k_restitution2 + 1.0), 0.0}));
  // The push was 0.25 + 1 = 1.25; the body's own restitution would have made it 1.75. Both of the
  // body's own coefficients must still read as planted afterwards.
  EXPECT_EQ(peek_f(k_body + k_body_restitution), 0.75);
  EXPECT_EQ(peek_f(k_body + k_body_friction), 0.875);
}

// ---- the guest entries -------------------------------------------------------------------

TEST_F(CarsGroundUnder, TheGroundUnderEntryLeavesPolygonMaskAndPointButNotTheRoad) {
  ASSERT_TRUE(course_builder::hole_cell(64, 16, k_ground_y, -0.75f, 5.0f).plant());
  kt_ctx.r[3] = 5;
  kt_ctx.r[4] = 6;
  kt_ctx.f[1] = -0.75;
  kt_ctx.f[2] = 3.0;
  kt_ctx.f[3] = 5.0;
  // 0.1 has no exact single, so the last check can tell that f12 comes back rounded.
  kt_ctx.f[12] = 0.1;
  ground_under_abi();
  // The start lies in the hole, so the reference is probed one step along x, at -0.75 + 1 = 0.25,
  // with the same height and defaults as the entry was given.
  const ground_probe_result want = fine(0.25, 3.0, 5.0, 5, 6);
  EXPECT_EQ(kt_ctx.r[3], uint32_t(want.polygon));
  EXPECT_EQ(kt_ctx.r[4], 6u);
  EXPECT_EQ(kt_ctx.r[5], want.kind_mask);
  EXPECT_EQ(kt_ctx.f[1], 0.25);
  EXPECT_EQ(kt_ctx.f[2], double(want.height));
  EXPECT_EQ(kt_ctx.f[3], 5.0);
  EXPECT_EQ(kt_ctx.f[12], single(0.1));
}

}  // namespace
