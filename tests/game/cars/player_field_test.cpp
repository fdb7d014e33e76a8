// The player car's field on a synthetic car, body and flat course: the
// trial step undone but for its rates, the wheel forces pushed again when
// no grip target was made, the restart (at rest, view up vector upright,
// the whole tail run), the grid path taken, and the path cars' release.
#include "game/cars/player_field.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/cars/body_forces.h"
#include "game/cars/chassis.h"
#include "game/cars/gears.h"
#include "game/cars/ground_map.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/grip.h"
#include "game/cars/rigid_body.h"
#include "game/cars/tyres.h"
#include "game/system/system_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_rig.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "game/testmode/testmode_map.h"
#include "game/testmode/testmode_services.h"
#include "game/system/backup.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_stack = 0x230000;
constexpr uint32_t k_body = 0x10D000;
constexpr uint32_t k_list = 0x10D8A0;
constexpr uint32_t k_body_span = 1360;  // the body's fields up to the ground axis
constexpr float k_rate_scale = 2.0f;    // K(0x77CE8)
constexpr float k_one = 1.0f;           // K(0x1504)

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return kt_bits_float(peek32(address)); }

std::vector<uint8_t> snapshot(uint32_t address, uint32_t n) {
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; i++) out[i] = peek8(address + i);
  return out;
}
void restore(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (uint32_t i = 0; i < bytes.size(); i++) plant8(address + i, bytes[i]);
}

// The stand-ins of the race flow's routines, reached by guest address.
struct calls {
  int rival_start, lie, watch, pit;
};
calls g_calls{};
uint32_t g_watch_r18 = 0;

void rival_start_stand_in() { g_calls.rival_start++; }
void lie_stand_in() { g_calls.lie++; }
void watch_stand_in() {
  g_calls.watch++;
  g_watch_r18 = kt_ctx.r[18];
}
void pit_stand_in() { g_calls.pit++; }

class PlayerField : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::add_routine(0x26198, rival_start_stand_in, "rival_start_stand_in");
    kt_test::add_routine(0x2780C, lie_stand_in, "lie_stand_in");
    kt_test::add_routine(0x27C7C, watch_stand_in, "watch_stand_in");
    kt_test::add_routine(0x1AB34, pit_stand_in, "pit_stand_in");
    kt_test::freeze_registry();
    g_calls = {};
    g_watch_r18 = 0;
    player_field_reset();
    grip_reset();
    plant_f(0x1504, k_one);
    plant_f(0x77CE8, k_rate_scale);
    kt_ctx.r[1] = k_stack;
  }

  // A moving, awake body with a unit rotation, every wheel on the ground.
  static void plant_moving_body() {
    plant32(k_body + k_body_flags, k_body_awake);
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (uint32_t i = 0; i < 9; i++) plant_f(k_body + k_body_matrix + 4 * i, axes[i]);
    const float pos[3] = {1.5f, 2.5f, -3.0f}, spin[3] = {0.01f, -0.02f, 0.03f},
                vel[3] = {0.25f, -0.5f, 0.75f};
    for (uint32_t i = 0; i < 3; i++) {
      plant_f(k_body + k_body_position + 4 * i, pos[i]);
      plant_f(k_body + k_body_spin + 4 * i, spin[i]);
      plant_f(k_body + k_body_velocity + 4 * i, vel[i]);
      plant_f(k_body + k_body_const_velocity + 4 * i, 0.125f);
      plant_f(k_body + k_body_const_spin + 4 * i, -0.125f);
    }
    plant_f(k_body + k_body_inv_mass, 1.0f);
    plant8(k_list, 0);
  }
};

TEST_F(PlayerField, TrialStepLeavesOnlyItsRates) {
  kt_test::car_record().f32(k_car_time_factor, 1.0f).plant(k_car);
  plant_moving_body();
  const std::vector<uint8_t> before = snapshot(k_body, k_body_span);
  const float v1 = peek_f(k_body + k_body_velocity + 4);
  const float w2 = peek_f(k_body + k_body_spin + 8);
  player_car_trial(k_car);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  for (uint32_t i = 0; i < k_body_span; i++) {
    const bool rates = i >= k_body_velocity_rate && i < k_body_spin_rate + 12;
    const bool constants = i >= k_body_const_velocity && i < k_body_const_spin + 12;
    if (rates) continue;
    SCOPED_TRACE("body +" + std::to_string(i));
    EXPECT_EQ(peek8(k_body + i), constants ? 0 : before[i]);
  }
  // The rates are the trial step's velocity and spin: the stepped velocity
  // is the planted one (no pushes, no constants), scaled.
  EXPECT_EQ(peek_f(k_body + k_body_velocity_rate + 4), v1 * k_rate_scale);
  EXPECT_EQ(peek_f(k_body + k_body_spin_rate + 8), w2 * k_rate_scale);
}

TEST_F(PlayerField, NoGripTargetPushesTheWheelForcesTwice) {
  kt_test::car_record().f32(k_car_time_factor, 1.0f).plant(k_car);
  plant_moving_body();
  plant_f(0x77CFC, 1.0f);  // gravity
  const std::vector<uint8_t> body = snapshot(k_body, 0x900);
  const std::vector<uint8_t> car = snapshot(k_car, k_car_record_bytes);

  // The wheel forces alone, on an empty list.
  body_add_wheel_forces(k_body, k_list);
  const uint32_t wheel_count = peek8(k_list);
  const std::vector<uint8_t> wheel_entries = snapshot(k_list + 4, 32 * wheel_count);
  ASSERT_GT(wheel_count, 0u);

  uint32_t counts[2];
  for (uint32_t no_target = 0; no_target < 2; no_target++) {
    restore(k_body, body);
    restore(k_car, car);
    plant32(k_body + k_body_car_flags, no_target ? k_body_no_grip_target : 0);
    plant8(k_list, 0xEE);  // the gather starts the list afresh
    player_car_gather(k_car);
    counts[no_target] = peek8(k_list);
  }
  EXPECT_EQ(counts[1], counts[0] + wheel_count);
  // They follow the push loads (one a wheel on the ground).
  restore(k_body, body);
  restore(k_car, car);
  plant8(k_list, 0);
  wheels_push_load(k_body, k_list);
  const uint32_t loads = peek8(k_list);
  restore(k_body, body);
  restore(k_car, car);
  plant32(k_body + k_body_car_flags, k_body_no_grip_target);
  player_car_gather(k_car);
  EXPECT_EQ(snapshot(k_list + 4 + 32 * loads, 32 * wheel_count), wheel_entries);
}

// A flat square course under the car, which sits on it.
void plant_course() {
  EXPECT_TRUE(kt_test::course_builder::flat_square(64, 16, 2.5f).plant());
}

TEST_F(PlayerField, RestartIsAtRestAndRunsTheWholeTail) {
  plant_course();
  kt_test::car_record()
      .u32(k_car_flags, 0x00001001)
      .f32(k_car_time_factor, 1.0f)
      .f32(k_car_x, 4.0f)
      .f32(k_car_y, 2.5f)
      .f32(k_car_z, -4.0f)
      .f32(k_car_vx, 3.0f)
      .f32(k_car_vy, -1.0f)
      .f32(k_car_vz, 2.0f)
      .u8(k_car_stop_count, 9)
      .s32(k_car_speed, 77)
      .u16(k_car_path_node, 5)
      .u16(k_car_prev_path_node, 4)
      .u8(k_car_lap, 2)
      .plant(k_car);
  plant32(k_player_car, k_car);
  plant32(k_course_length, 123);
  plant_f(k_body + k_body_velocity, 9.0f);
  plant_f(k_body + k_body_spin, 9.0f);
  plant_f(0x1042CC, 0.5f);
  plant_f(0x1042D4, 0.5f);
  player_car_restart(k_car);

  EXPECT_EQ(peek32(k_car + k_car_state_routine), 0x1DEBCu);
  EXPECT_EQ(peek32(k_car + k_car_flags) & 0x00001000, 0u);
  EXPECT_EQ(peek32(k_car + k_car_flags) & 1, 1u);
  EXPECT_EQ(peek8(k_car + k_car_stop_count), 0);
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peek_f(k_body + k_body_velocity + 4 * i), 0.0f);
    EXPECT_EQ(peek_f(k_body + k_body_spin + 4 * i), 0.0f);
  }
  EXPECT_EQ(peek32(0x1042CC), 0u);
  EXPECT_EQ(peek_f(0x1042D0), k_one);
  EXPECT_EQ(peek32(0x1042D4), 0u);
  // The tail: the body copied back into the car, the path watch with the
  // course length in r18 because the node moved, the race distance (lap x
  // N + node), the pit entry test, and the note.
  EXPECT_EQ(peek_f(k_car + k_car_x), peek_f(k_body + k_body_position));
  EXPECT_EQ(peek_f(k_car + k_car_z), peek_f(k_body + k_body_position + 8));
  EXPECT_EQ(g_calls.watch, 1);
  EXPECT_EQ(g_watch_r18, 123u);
  EXPECT_EQ(peek32(k_car + k_car_race_distance), 2u * 123u + 5u);
  EXPECT_EQ(g_calls.pit, 1);
  const tail_note_record note = tail_note_get();
  EXPECT_EQ(note.short_shake_clear, 1);
  EXPECT_EQ(note.speed, static_cast<int32_t>(peek32(k_car + k_car_speed)));
}

TEST_F(PlayerField, GridPathTaken) {
  const uint32_t grid_table = 0x240000, lanes = 0x241000;
  kt_test::car_record().u8(k_car_grid_slot, 1).plant(k_car);
  plant32(0x3CC40, grid_table);  // course 0's grid table
  plant8(0x104F44, 0);
  plant32(grid_table + 36 + 12, 2);
  plant_f(grid_table + 36 + 20, 3.0f);
  plant_f(0x77BEC, 7.0f);
  plant32(0x104F2C, lanes);
  plant32(lanes + 16, 0xABCD0);
  car_take_grid_path(k_car);
  EXPECT_EQ(peek32(k_car + k_car_lane_table), 0xABCD0u);
  EXPECT_EQ(peek32(k_car + k_car_lane_word), 0xABCD0u);
  EXPECT_EQ(peek_f(k_car + k_car_speed_factor), 3.0f / 7.0f);
}

struct release_row {
  uint8_t state;
  uint8_t unit_state;
  uint32_t released;
};

TEST_F(PlayerField, PathCarReleasedAtStateTwentyOrLinkedUnitTwenty) {
  const release_row rows[] = {
      {20, 0, 1}, {13, 20, 1}, {13, 19, 0}, {21, 20, 0}, {0, 0, 0},
  };
  const uint32_t unit = 0x250000;
  for (const release_row& r : rows) {
    SCOPED_TRACE(std::to_string(r.state) + " / " + std::to_string(r.unit_state));
    plant_course();
    kt_test::car_record().plant(k_car);
    g_calls = {};
    plant8(0x104004, r.state);
    plant32(0x10F008, unit);
    plant8(unit + 29, r.unit_state);
    EXPECT_EQ(path_car_field_run(k_car), r.released);
    EXPECT_EQ(g_calls.lie, 1);
    // A released car's next state is chosen (the rival drive here).
    EXPECT_EQ(peek32(k_car + k_car_state_routine), r.released ? 0x26260u : 0u);
    // The adapter leaves the watched unit and its state byte in state 13.
    kt_ctx.r[10] = 0;
    path_car_field(k_car);
    EXPECT_EQ(kt_ctx.r[3], r.released);
    EXPECT_EQ(kt_ctx.r[1], k_stack);
    if (r.state == 13) {
      EXPECT_EQ(kt_ctx.r[10], unit);
    }
  }
}

// ---- the soak: 600 fields under scripted controls ------------------------------------------

constexpr float k_road_half = 96.0f;   // the road square inside the wall ring
constexpr float k_ring_outer = 112.0f;
constexpr float k_knock_speed2 = 0.25f;  // K(0x634BC)

uint32_t crashes() {
  return bkup_read32(bookkeep_cell(k_bookkeep_crashes + 4 * peek8(k_course)));
}

// A flat road square ringed by four wall strips, each strip's faces its
// two long edges, its corners wound as the road quads are.
void soak_course() {
  kt_test::course_builder b = kt_test::course_builder::flat_square(k_road_half, 16, 0.0f);
  const float h = k_road_half, o = k_ring_outer;
  auto strip = [&](float x0, float z0, float x1, float z1, bool along_x) {
    const kt_test::course_point a{x0, 0, z0}, bq{x0, 0, z1}, c{x1, 0, z1}, d{x1, 0, z0};
    b.polygon(along_x ? kt_test::wall_polygon(a, bq, c, d) : kt_test::wall_polygon(d, a, bq, c));
  };
  strip(-o, -o, o, -h, true);   // north
  strip(-o, h, o, o, true);     // south
  strip(-o, -h, -h, h, false);  // west
  strip(h, -h, o, h, false);    // east
  ASSERT_TRUE(b.plant());
  kt_test::plant_wall_codes({});
  // The wall pass's raises, crash threshold and glance turn; the knock speed.
  plant_f(0x634C0, 1.0f);
  plant_f(0x6347C, 2.0f);
  plant_f(0x63484, 0.75f);
  plant_f(0x63488, 0.5f);
  plant_f(0x6348C, 4096.0f);
  plant_f(0x634BC, k_knock_speed2);
}

// The player car in gear 1 in the ring, its body on the ground.
void soak_up() {
  kt_test::car_rig_constants();
  soak_course();
  const uint32_t row = kt_test::car_rig_spec();
  kt_test::car_record().f32(k_car_time_factor, 1.0f).u32(k_car_spec, row).u32(k_car_gear, 1)
      .f32(k_car_front_grip, 1.0f).f32(k_car_rear_grip, 1.0f).u8(k_car_engage_ramp, 255)
      .f32(k_car_vz, -0.5f)  // rolling forward
      .plant(k_car);
  plant32(k_player_car, k_car);
  plant32(k_race_clock, 100000);  // the race time is not up
  chassis_reset(k_player_body, k_car);
  chassis_set_ride_height(k_player_body, k_car);
  car_gear_speeds(k_car);
  plant32(k_body + k_body_flags, k_body_awake | k_body_constants);  // as the race reset leaves it
  plant8(k_state_running, 20);  // racing: the body stays awake
}

float speed2(uint32_t car) {
  float s = 0;
  for (uint32_t i = 0; i < 3; i++) {
    const float v = peek_f(car + k_car_vx + 4 * i);
    s = float(s + float(v * v));
  }
  return s;
}

// The car record's floats.
struct car_floats {
  uint32_t offset, count;
};
constexpr car_floats k_car_floats[] = {
    {k_car_x, 3}, {k_car_pace, 1}, {k_car_acceleration, 1}, {k_car_target_speed, 1},
    {k_car_rotation, 9}, {k_car_stored_height, 1}, {k_car_vx, 3}, {k_car_shell_height, 1},
    {k_car_offroad_drag, 1}, {k_car_stop_force, 1}, {k_car_torque, 1},
    {k_car_front_side_force, 2}, {k_car_front_brake_force, 2}, {k_car_front_grip_limit, 2},
    {k_car_air_factor, 1}, {k_car_road_measure, 7}, {k_car_time_factor, 1},
    {k_car_speed_factor, 1}, {k_car_prev_x, 2}, {k_car_front_corner_force, 2},
    {k_car_engine_speed, 1}, {k_car_front_wheel_speed, 2}, {k_car_front_long_force, 2},
    {k_car_engagement, 1}, {k_car_front_slip_ratio, 2}, {k_car_front_axle_speed, 2},
    {k_car_front_drive_force, 2}, {k_car_front_side_share, 2}, {k_car_prev_pace, 1},
    {k_car_recovery_pace, 1}, {k_car_lane_offsets, 4}, {k_car_slowness, 1},
    {k_car_front_grip, 2},
};

struct soak_result {
  std::vector<uint8_t> ram;
  uint32_t knocks = 0, slow_pushes = 0;
};

// 600 fields: a straight run into the north wall, then steering sweeps
// under full throttle with a brake between them.
soak_result soak_run() {
  soak_result out;
  soak_up();
  const uint32_t crashes_before = crashes();
  for (uint32_t field = 0; field < 600; field++) {
    SCOPED_TRACE("field " + std::to_string(field));
    const uint32_t phase = field / 150;
    plant32(k_control_accelerator, phase == 2 ? 0 : 255);
    plant32(k_control_brake, phase == 2 ? 255 : 0);
    const uint32_t sweep = field % 64 < 32 ? 0x40 : 0xC0;
    plant32(k_control_steering, phase == 0 ? 0x80 : sweep);
    const float v2 = speed2(k_car);
    player_car_field(k_car);
    // A hard knock: a wall pushed the body out without a glance, faster
    // than the knock speed.
    const uint32_t wall = peek32(k_body + k_body_car_flags) & (k_body_wall_pushed_out | k_body_wall_glance);
    if (wall == k_body_wall_pushed_out) (v2 > k_knock_speed2 ? out.knocks : out.slow_pushes)++;
    // The body's motion and increments (the solved side forces may be
    // infinite for this car's symmetric axles, as the guest's solve is).
    for (uint32_t off = k_body_matrix; off < k_body_common_bytes; off += 4) {
      if (!std::isfinite(peek_f(k_body + off))) {
        ADD_FAILURE() << "body +" << off << " not finite";
        return {};
      }
    }
    for (const car_floats& f : k_car_floats) {
      for (uint32_t i = 0; i < f.count; i++) {
        if (!std::isfinite(peek_f(k_car + f.offset + 4 * i))) {
          ADD_FAILURE() << "car +" << f.offset + 4 * i << " not finite";
          return {};
        }
      }
    }
    const float x = peek_f(k_car + k_car_x), y = peek_f(k_car + k_car_y), z = peek_f(k_car + k_car_z);
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) || y < -0.001f ||
        std::fabs(x) > k_ring_outer || std::fabs(z) > k_ring_outer) {
      ADD_FAILURE() << "car at " << x << ", " << y << ", " << z;
      return {};
    }
  }
  EXPECT_EQ(crashes() - crashes_before, out.knocks);
  out.ram = snapshot(0x100000, 0x10000);
  const std::vector<uint8_t> car = snapshot(k_car, k_car_record_bytes);
  out.ram.insert(out.ram.end(), car.begin(), car.end());
  return out;
}

TEST_F(PlayerField, SoakStaysFiniteOnTheGroundCountsItsKnocksAndRepeats) {
  const soak_result first = soak_run();
  ASSERT_FALSE(first.ram.empty());
  // The run met the walls both faster and slower than the knock speed.
  EXPECT_GT(first.knocks, 0u);
  EXPECT_GT(first.slow_pushes, 0u);
  kt_test::reset_board();
  SetUp();
  const soak_result second = soak_run();
  EXPECT_TRUE(first.ram == second.ram);
}

}  // namespace
