// The car draw task and the player's car: the node log by closeness, the
// driver seat's rules, the lamps between the scene slots, the view
// editor's markers, the steering wheel's turn, the steps that run for a car
// not drawn, the shadow step and closeness, the wheels; and the imported
// car's parts, wheels, steering-wheel raise and hooks.
#include "game/course/car_draw.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "game/course/cardraw_map.h"
#include "game/course/course_services.h"
#include "game/course/draw_order.h"
#include "game/course/rival_cars.h"
#include "game/system/matrix.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_map.h"
#include "game/race/race_map.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/node_log.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::scene_call;

constexpr uint32_t k_car = 0x200000;
constexpr uint32_t k_task = 0x201000;
constexpr uint32_t k_figure = 0x202000;
constexpr uint32_t k_camera = 0x203000;
// The planted rows share one block and are spaced by hand: a seat row takes 16 bytes of its 0x40,
// a steering row 12 of its 0x10, the four wheel rows 80 of their 0x100. A longer row would run
// into its neighbour, so new tables belong past the last one; the rivals' test starts its own at
// +0x800.
constexpr uint32_t k_tables = 0x230000;
constexpr uint32_t k_body_list = k_tables;
constexpr uint32_t k_body_row = k_tables + 0x100;
constexpr uint32_t k_lamp_row = k_tables + 0x200;
constexpr uint32_t k_shadow_row = k_tables + 0x300;
constexpr uint32_t k_one_wheel = k_tables + 0x400;
constexpr uint32_t k_wheel_rows = k_tables + 0x500;
constexpr uint32_t k_seat_a = k_tables + 0x600;
constexpr uint32_t k_seat_b = k_tables + 0x640;
constexpr uint32_t k_steer_a = k_tables + 0x700;
constexpr uint32_t k_steer_b = k_tables + 0x710;
constexpr uint32_t k_steer_over = k_tables + 0x720;
constexpr uint32_t k_slots = 0x240000;
constexpr uint32_t k_slot_size = 0x200;
// These must stay constant expressions, because they are used as template arguments of note() as
// well as being planted as the slots' draw addresses.
constexpr uint32_t k_slot_draws[2] = {0x7F000, 0x7F010};  // scene slots 0 and 6
constexpr uint32_t k_car_n = 2;
// A byte offset, not an index: the model table gives 4 for the car, which picks the second word of
// each table of row addresses.
constexpr uint32_t k_offset_m = 4;

uint32_t bits(float v) { return kt_float_bits(v); }
void plant_f32(uint32_t address, float v) { plant32(address, bits(v)); }

// A matrix in register order (X axis, Y axis, Z axis, translation) as the
// node log holds it (the scene model's table order).
using mat12 = std::array<float, 12>;
// The result starts with the translation, then the X components of the three axes, then the Y and
// the Z components. So element 0 of a logged matrix is its X position, which the wheel test reads
// directly.
mat12 table_order(const mat12& m) {
  constexpr int order[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};
  mat12 out{};
  for (int i = 0; i < 12; i++) out[i] = m[order[i]];
  return out;
}
mat12 at(float x, float y, float z) { return table_order({1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}); }
// Narrows the matrix registers to single precision, since the node log's matrices are compared as
// floats with exact equality.
mat12 current() {
  mat12 m{};
  for (int i = 0; i < 12; i++) m[i] = float(kt_ctx.f[k_mtx_first_reg + i]);
  return table_order(m);
}
// Takes register order, unlike at() and table_order(), whose results are meant for comparing with
// the log. Planting one of those here would scramble the axes.
void plant_matrix(uint32_t address, const mat12& registers) {
  for (int i = 0; i < 12; i++) plant_f32(address + 4 * i, registers[i]);
}

// What the callees by address and the scene slots' draws saw: the address
// and how many nodes had been added by then.
struct call_note {
  // Pairing the address with the node count fixes where a call falls among the nodes, which the
  // order of the calls alone would not show.
  uint32_t address;
  size_t nodes;
  bool operator==(const call_note&) const = default;
};
// The registered routines take no arguments, so they reach the test through these globals: the
// list they append to and the recorder they count nodes in.
std::vector<call_note> g_calls;
kt_test::scene_recorder* g_rec = nullptr;
// The address is a template parameter so that each routine is a plain function of its own that
// knows which address it stands at.
template <uint32_t A>
void note() {
  g_calls.push_back({A, g_rec->count(scene_call::node)});
}

class CarDraw : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    // The list is global and outlives a test, so it is emptied before the routines can append to
    // it.
    g_calls.clear();
    g_rec = rec.get();
    callees_note();
    plant32(k_player_car, k_car);
    plant8(k_chosen_car, k_car_n);
    plant8(k_model_table + k_car_n, k_offset_m);
    tables_plant();
    plant32(k_crew_group_slot, k_figure);
    plant32(k_camera_director_word, k_camera);
    plant8(k_camera_mode, 2);  // closeness 0
    // The view equals the car's number and the stored seat view already matches it, so a plain
    // step finds no change of view and leaves the seat, the figure and the steering wheel's id as
    // planted.
    plant8(k_byte_1042C0, k_car_n);  // the driver's view: seat B, no roll
    plant8(k_seat_view, k_car_n);
    plant16(k_steering_wheel_id, k_wheel_seat_b);
    plant8(k_state_running, 20);
    // The body frame's slot: no turn, at (10, 20, 30); the shadow's and the
    // camera frame's apart from it.
    plant_matrix(k_slot_seat_view, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30});
    plant_matrix(k_slot_shadow, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
    plant_matrix(k_camera_facing_matrix, {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6});
    // The live wheel positions.
    for (uint32_t k = 0; k < 4; k++) {
      // Wheel k stands at (k + 1, 0.5, -(k + 1)) from the body. With the body at (10, 20, 30),
      // wheel 0 is expected at (11, 20.5, 29) and wheel 3 at (14, 20.5, 26).
      plant_f32(k_car + k_car_wheel_centres + 12 * k, float(k + 1));
      plant_f32(k_car + k_car_wheel_centres + 12 * k + 4, 0.5f);
      plant_f32(k_car + k_car_wheel_centres + 12 * k + 8, -float(k + 1));
    }
  }
  void TearDown() override {
    // Dropped before the base class tears down, so that the raw pointer does not outlast the
    // recorder it was taken from.
    g_rec = nullptr;
    FlowTest::TearDown();
  }

  // Every callee by address and scene slots 0 and 6 note their calls.
  static void callees_note() {
    kt_test::add_routine(k_fn_player_car_effects_start, note<k_fn_player_car_effects_start>);
    kt_test::add_routine(k_fn_player_car_effects_draw, note<k_fn_player_car_effects_draw>);
    kt_test::add_routine(k_fn_car_draw_trail, note<k_fn_car_draw_trail>);
    kt_test::add_routine(k_fn_player_sight_zone, note<k_fn_player_sight_zone>);
    kt_test::add_routine(k_fn_draw_order_update, note<k_fn_draw_order_update>);
    kt_test::add_routine(k_fn_detail_fit_budget, note<k_fn_detail_fit_budget>);
    kt_test::add_routine(k_fn_draw_order_init, note<k_fn_draw_order_init>);
    kt_test::add_routine(k_slot_draws[0], note<k_slot_draws[0]>);
    kt_test::add_routine(k_slot_draws[1], note<k_slot_draws[1]>);
    plant32(k_scene_slot_table_word, k_slots);
    plant32(k_slots + k_slot_stride, k_slot_size);
    plant32(k_slots + k_slot_draw, k_slot_draws[0]);
    // Slot 6 begins six strides in, at +0xC00. Its own draw address is what lets the brake lamp's
    // test tell the two slots apart.
    plant32(k_slots + 6 * k_slot_size + k_slot_draw, k_slot_draws[1]);
  }

  // The tables tell their entries apart: body row id 0x200 + offset, lamp
  // 0x300 + offset, shadow 0x400 + step, one-wheel 0x500, wheel k's ids
  // 0x610 + k, 0x620 + k and 0x630 + k by detail.
  static void tables_plant() {
    plant32(k_car_body_lists + k_offset_m, k_body_list);
    plant32(k_car_body_rows + k_offset_m, k_body_row);
    plant32(k_car_lamp_rows + k_offset_m, k_lamp_row);
    plant32(k_car_shadow_rows + k_offset_m, k_shadow_row);
    plant32(k_car_wheels_one + k_offset_m, k_one_wheel);
    plant32(k_model_wheel_rows + k_offset_m, k_wheel_rows);
    const uint16_t list[] = {0x100, 0xFFFF, 0x101, 0xFFFE, 0x102};
    for (uint32_t i = 0; i < 5; i++) plant16(k_body_list + 2 * i, list[i]);
    // The offset counts bytes and goes up by 2, so an id shows directly which halfword was read:
    // 0x206 comes from byte 6, the fourth entry.
    for (uint32_t o = 0; o < 32; o += 2) {
      plant16(k_body_row + o, uint16_t(0x200 + o));
      plant16(k_lamp_row + o, uint16_t(0x300 + o));
    }
    // Nine ids for the steps 0 to 8, the range the shadow step is clamped to.
    for (uint32_t s = 0; s < 9; s++) plant16(k_shadow_row + 2 * s, uint16_t(0x400 + s));
    plant16(k_one_wheel, 0x500);
    for (uint32_t k = 0; k < 4; k++) {
      for (uint32_t d = 0; d < 3; d++) {
        // A wheel row is 20 bytes: the centre as three floats, then from +12 one id for each of
        // the three details. Wheel 2 at detail 1 gets 0x622.
        plant16(k_wheel_rows + 20 * k + 12 + 2 * d, uint16_t(0x610 + 0x10 * d + k));
      }
    }
    plant32(k_seat_a_rows + 4 * k_car_n, k_seat_a);
    plant32(k_seat_b_rows + 4 * k_car_n, k_seat_b);
    const float seats[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (uint32_t s = 0; s < 2; s++) {
      const uint32_t row = s ? k_seat_b : k_seat_a;
      for (uint32_t i = 0; i < 3; i++) plant_f32(row + 4 * i, seats[s][i]);
      plant16(row + 12, uint16_t(0x1200 + s));
      // The last two halfwords of a seat row become the figure's heading and extra word; their low
      // digit tells seat A (0) from seat B (1).
      plant16(row + 14, uint16_t(0x5500 + s));
    }
    plant32(k_steering_rows_a + 4 * k_car_n, k_steer_a);
    plant32(k_steering_rows_b + 4 * k_car_n, k_steer_b);
    plant32(k_steering_rows_over + 4 * k_car_n, k_steer_over);
    const float steer[3][3] = {{0.5f, 0.25f, 1}, {0.25f, 0.5f, 2}, {1, 1, 1}};
    const uint32_t rows[3] = {k_steer_a, k_steer_b, k_steer_over};
    for (uint32_t r = 0; r < 3; r++) {
      for (uint32_t i = 0; i < 3; i++) plant_f32(rows[r] + 4 * i, steer[r][i]);
    }
  }

  std::vector<uint32_t> objects() const { return kt_test::node_log(*rec).objects(); }
  std::vector<kt_test::node_row> rows() const { return kt_test::node_log(*rec).rows(); }
  void step() { cars_draw_step(k_task); }
};

// The steering wheel's node for a row position from the body frame at
// (10, 20, 30): the tilt, then the steering's turn.
mat12 steering_at(float x, float y, float z, uint32_t turn) {
  // Building an expected matrix uses the same registers as the code under test, so the current
  // matrix is saved first and put back at the end.
  const mtx_saved saved = mtx_save();
  mtx_load_translation(x, y, z);
  // The tilt has to come before the turn: the two rotations do not commute, and the result is
  // compared exactly.
  mtx_rotate_x_neg(k_steering_tilt);
  mtx_rotate_y_neg(turn);
  const mat12 m = current();
  mtx_restore(saved);
  return m;
}

// ---- the player's car by closeness --------------------------------------------------------

TEST_F(CarDraw, NodeLogByCloseness) {
  const mat12 body = at(10, 20, 30);
  const mat12 wheel = steering_at(10.25f, 20.5f, 32, 0);
  // One case for each closeness. At 0 the shadow, body, lamp, four wheels and steering wheel give
  // 11 nodes. At 1 and 2 the shadow, lamp and wheels are gone and other body entries are read, but
  // the steering wheel stays.
  const struct {
    uint8_t camera_mode;
    float distance;
    std::vector<kt_test::node_row> rows;
  } cases[] = {
      {2, 0,
       {{0x400, at(1, 2, 3), 0, 0},
        {0xFFFF, body, 0, 0x20000000},
        {0x206, body, 0, 0x20000000},
        {0x20E, body, 0, 0x20000000},
        {0x200, body, 0, 0x20000000},
        {0x300, body, 0, 0x20000000},
        {0x610, at(11, 20.5f, 29), 0, 0x20000000},
        {0x611, at(12, 20.5f, 28), 0, 0x20000000},
        {0x612, at(13, 20.5f, 27), 0, 0x20000000},
        {0x613, at(14, 20.5f, 26), 0, 0x20000000},
        {k_wheel_seat_b, wheel, 0, 0x20000000}}},
      {0, 0,
       {{0xFFFF, body, 0, 0x20000000},
        {0x206, body, 0, 0x20000000},
        {0x20E, body, 0, 0x20000000},
        {0x202, body, 0, 0x20000000},
        {0x204, body, 0, 0x20000000},
        {k_wheel_seat_b, wheel, 0, 0x20000000}}},
      {1, 1,
       {{0xFFFF, body, 0, 0x20000000},
        {0x216, body, 0, 0x20000000},
        {0x202, body, 0, 0x20000000},
        {k_wheel_seat_b, wheel, 0, 0x20000000}}},
  };
  plant_f32(k_closeness_far_k, 10);
  plant_f32(k_closeness_near_k, 1);
  // This raises the near limit from 1 to 1.5, so the last case's distance of 1 counts as closeness
  // 2. Camera mode 0 gives 1 and mode 2 gives 0 without regard to the distance.
  plant_f32(k_camera_rows_a + 36 * k_car_n, 0.5f);
  for (const auto& c : cases) {
    rec->clear();
    plant8(k_camera_mode, c.camera_mode);
    plant_f32(k_camera + k_camera_distance, c.distance);
    step();
    EXPECT_EQ(rows(), c.rows) << int(c.camera_mode);
  }
  // The recorder is cleared for each case, so this counts the last one alone.
  EXPECT_EQ(rec->count(scene_call::group_end), 1u);
}

TEST_F(CarDraw, VariantsAreScaledOnlyNear) {
  // Each selector moves its part 4 bytes along the body row: 0x206 becomes 0x20A and 0x20E becomes
  // 0x212.
  plant32(k_car + k_car_contact, 0x040 | 0x100);  // sel 4, sel2 4
  plant_f32(k_variant_a_y_scales + 4 * k_car_n, 0.5f);
  plant_f32(k_variant_b_y_scales + 4 * k_car_n, 2);
  step();
  const auto log = rows();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[2].object, 0x20Au);
  // The scale acts on the body's Y axis alone, and the position stays at (10, 20, 30).
  EXPECT_EQ(log[2].matrix, table_order({1, 0, 0, 0, 0.5f, 0, 0, 0, 1, 10, 20, 30}));
  EXPECT_EQ(log[3].object, 0x212u);
  EXPECT_EQ(log[3].matrix, table_order({1, 0, 0, 0, 2, 0, 0, 0, 1, 10, 20, 30}));
  EXPECT_EQ(log[4].matrix, at(10, 20, 30));  // the scale undone
  EXPECT_EQ(log[5].object, 0x308u);         // the lamp row's variant
}

// ---- the driver seat ---------------------------------------------------------------------

TEST_F(CarDraw, DriverSeat) {
  // A changed view picks seat B for view 0, the car's own number or that number plus 4, and seat A
  // otherwise. Right after a script, view 0 gives seat A instead. The same view changes nothing, a
  // running script holds everything back, and a held figure lets the wheel and the stored view
  // change without being restarted itself.
  const struct {
    const char* name;
    uint8_t prev, view;
    uint32_t script, figure_flags;
    uint16_t wheel_before;
    uint16_t wheel_after;
    uint8_t seat_view_after;
    bool restarted;
  } cases[] = {
      {"first field", k_seat_view_start, 5, 0, 0, 77, 76, 5, true},
      {"own view", 3, k_car_n, 0, 0, 76, 77, k_car_n, true},
      {"own view + 4", 3, k_car_n + 4, 0, 0, 76, 77, k_car_n + 4, true},
      {"view 0", 3, 0, 0, 0, 76, 77, 0, true},
      {"other view", 0, 3, 0, 0, 77, 76, 3, true},
      {"same view", 3, 3, 0, 0, 77, 77, 3, false},
      {"after a script, view 0", k_seat_view_script, 0, 0, 0, 77, 76, 0, true},
      {"after a script, own view", k_seat_view_script, k_car_n, 0, 0, 76, 77, k_car_n, true},
      {"script running", 3, k_car_n, 1, 0, 76, 76, 3, false},
      {"figure held", 3, k_car_n, 0, k_driver_held, 76, 77, k_car_n, false},
  };
  for (const auto& c : cases) {
    plant8(k_seat_view, c.prev);
    plant8(k_byte_1042C0, c.view);
    plant32(k_camera_script_word, c.script);
    plant32(k_figure + k_driver_flags, c.figure_flags);
    // Cleared so that the init routine found here after the step can only come from a restart in
    // this case.
    plant32(k_figure + k_driver_routine, 0);
    plant16(k_steering_wheel_id, c.wheel_before);
    step();
    EXPECT_EQ(peek16(k_steering_wheel_id), c.wheel_after) << c.name;
    EXPECT_EQ(peek8(k_seat_view), c.seat_view_after) << c.name;
    EXPECT_EQ(peek32(k_figure + k_driver_routine), c.restarted ? k_fn_figure_init : 0u) << c.name;
    if (!c.restarted) continue;
    const bool b = c.wheel_after == k_wheel_seat_b;
    // The row's Z is negated on its way into the figure: 3 becomes -3 for seat A and 6 becomes -6
    // for seat B. X keeps its sign, as the start's test shows.
    EXPECT_EQ(kt_bits_float(peek32(k_figure + k_driver_x + 8)), b ? -6.0f : -3.0f) << c.name;
    EXPECT_EQ(peek8(k_figure + k_driver_kind), b ? 3 : 0) << c.name;
    EXPECT_EQ(peek16(k_figure + k_driver_heading), b ? 0x1201 : 0x1200) << c.name;
    EXPECT_EQ(peek16(k_figure + k_driver_extra), b ? 0x5501 : 0x5500) << c.name;
    EXPECT_EQ(peek32(k_figure + k_driver_flags), k_driver_started) << c.name;
  }
}

// Outside the driver's views the body frame carries the chassis roll.
TEST_F(CarDraw, RollOnlyOutsideTheDriversViews) {
  plant16(k_chassis_roll, 0x4000);
  const struct {
    uint8_t view;
    bool rolled;
  } cases[] = {{0, false}, {k_car_n, false}, {k_car_n + 4, false}, {1, true}, {3, true}};
  for (const auto& c : cases) {
    rec->clear();
    plant8(k_byte_1042C0, c.view);
    // The stored view is set along with the new one, so that the step sees no change of view and
    // the roll is the only thing that differs.
    plant8(k_seat_view, c.view);
    step();
    // Row 1 is the first node in the body frame. Row 0 is the shadow, which has a slot of its own
    // and would not show the roll.
    EXPECT_EQ(rows()[1].matrix != at(10, 20, 30), c.rolled) << int(c.view);
  }
}

// ---- lamps, markers, the steering wheel -----------------------------------------------------

TEST_F(CarDraw, BrakeLampBetweenSlotsSixAndZero) {
  plant32(k_car + k_car_brake, 4);
  step();
  const auto objects = this->objects();
  // The brake moves the lamp from entry 0 of its row to byte 2, hence 0x302 where the other tests
  // see 0x300.
  ASSERT_EQ(objects[5], 0x302u);
  // Slot 0 at the start, slot 6 before the lamp (node 5), slot 0 after it.
  std::vector<call_note> slots;
  for (const auto& c : g_calls) {
    if (c.address == k_slot_draws[0] || c.address == k_slot_draws[1]) slots.push_back(c);
  }
  // The counts are taken before the next node is added: 5 means that nodes 0 to 4 exist and the
  // lamp comes next, 6 that the lamp is in.
  const std::vector<call_note> want = {{k_slot_draws[0], 0}, {k_slot_draws[1], 5}, {k_slot_draws[0], 6}};
  EXPECT_EQ(slots, want);
}

TEST_F(CarDraw, ViewEditorMarkers) {
  plant32(k_view_editor_flags, k_editor_markers | k_editor_eye);
  // Registered so that a call would leave a note; the loop at the end then proves that the markers
  // flag wins when both flags are set.
  kt_test::add_routine(k_fn_eye_marker_draw, note<k_fn_eye_marker_draw>);
  step();
  const auto log = rows();
  // The two markers take the place of the body's nodes and the lamp, while the shadow, the wheels
  // and the steering wheel are drawn as usual.
  const std::vector<uint32_t> want = {0x400, k_body_marker, k_camera_marker, 0x610, 0x611,
                                      0x612, 0x613,         k_wheel_seat_b};
  EXPECT_EQ(objects(), want);
  EXPECT_EQ(log[1].matrix, at(10, 20, 30));
  EXPECT_EQ(log[2].matrix, at(4, 5, 6));
  EXPECT_EQ(rec->count(scene_call::group_end), 0u);
  for (const auto& c : g_calls) EXPECT_NE(c.address, k_fn_eye_marker_draw);
}

TEST_F(CarDraw, EyeMarkerAlongTheCameraFrame) {
  plant32(k_view_editor_flags, k_editor_eye);
  plant_f32(k_eye_marker_distance_k, 7);
  step();
  const auto log = rows();
  ASSERT_EQ(log[5].object, k_eye_marker);
  // The camera frame is planted without a turn at (4, 5, 6), so the distance of 7 goes straight
  // onto Z: 6 + 7 = 13.
  EXPECT_EQ(log[5].matrix, at(4, 5, 13));
}

TEST_F(CarDraw, SteeringWheelTurnsWithTheControl) {
  // The control's value is 127 * 258 = 32766, and the expected turn is -170 * 127 = -21590, cut to
  // 16 bits as an angle.
  plant32(k_car + k_car_steering, 127 * 258);
  step();
  const auto log = rows();
  EXPECT_EQ(log.back().matrix, steering_at(10.25f, 20.5f, 32, uint16_t(-21590)));
  // The race's end and seat A take their own rows.
  rec->clear();
  // The mask's bits count from the top, so bit 22 is 0x200. With it set the third steering row (1,
  // 1, 1) is used although the wheel's id is still seat B's, giving (11, 21, 31).
  plant32(k_state_mask, 0x80000000u >> 22);
  plant32(k_car + k_car_steering, 0);
  step();
  EXPECT_EQ(rows().back().matrix, steering_at(11, 21, 31, 0));
}

TEST_F(CarDraw, OneWheelObjectUnderTheTasksFlag) {
  plant32(k_task, k_draw_task_one_wheel);
  step();
  // A single 0x500 stands where the four wheel nodes would be; the rest of the list is unchanged.
  const std::vector<uint32_t> want = {0x400, 0xFFFF, 0x206, 0x20E, 0x200, 0x300, 0x500, k_wheel_seat_b};
  EXPECT_EQ(objects(), want);
}

// ---- the steps every field runs --------------------------------------------------------------

TEST_F(CarDraw, CalleesInOrderAndACarNotDrawn) {
  step();
  // The numbers place each call: the trail follows the shadow and the first body node, slot 0
  // comes back after the lamp, and the last four calls wait until all 11 nodes are in.
  const std::vector<call_note> drawn = {
      {k_slot_draws[0], 0},          {k_fn_player_car_effects_start, 0}, {k_fn_car_draw_trail, 2},
      {k_slot_draws[0], 6},          {k_fn_player_car_effects_draw, 11}, {k_fn_player_sight_zone, 11},
      {k_fn_draw_order_update, 11},  {k_fn_detail_fit_budget, 11}};
  EXPECT_EQ(g_calls, drawn);
  EXPECT_EQ(rec->count(scene_call::owner_swap), 2u);
  // The first swap hands the ownership to the player's car. There are two swaps even when the car
  // is not drawn, as checked below.
  EXPECT_EQ(rec->of(scene_call::owner_swap)[0].a, k_car);

  g_calls.clear();
  rec->clear();
  plant32(k_car + k_car_flags, k_car_flag_not_drawn);
  step();
  // Without the car the trail and the slot change after the lamp drop out, but the effects, the
  // sight zone, the draw order and the detail budget still run, in the same order.
  const std::vector<call_note> hidden = {
      {k_slot_draws[0], 0},         {k_fn_player_car_effects_start, 0}, {k_fn_player_car_effects_draw, 0},
      {k_fn_player_sight_zone, 0},  {k_fn_draw_order_update, 0},        {k_fn_detail_fit_budget, 0}};
  EXPECT_EQ(g_calls, hidden);
  EXPECT_EQ(rec->count(scene_call::node), 0u);
  EXPECT_EQ(rec->count(scene_call::owner_swap), 2u);
  // In the pit the car is drawn whatever the flag.
  rec->clear();
  plant32(k_car + k_car_flags, k_car_flag_not_drawn | k_car_flag_in_pit);
  step();
  EXPECT_EQ(objects().size(), 11u);
}

TEST_F(CarDraw, TrailOutsideItsStatesAndTheEntryMatrixBack) {
  // Values that a float cannot hold exactly: after the step they come back rounded to single
  // precision, which shows that the entry matrix is kept as floats and not as doubles.
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = 0.1 * (i + 1);
  plant8(k_trail_counter, 9);
  plant8(k_state_running, k_state_no_trail_b);
  step();
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], double(float(0.1 * (i + 1)))) << i;
  }
  EXPECT_EQ(peek8(k_trail_counter), 9);
  for (const auto& c : g_calls) EXPECT_NE(c.address, k_fn_car_draw_trail);
  plant8(k_state_running, 5);
  step();
  // In state 5 the step clears the counter, which it left at 9 in the state before.
  EXPECT_EQ(peek8(k_trail_counter), 0);
}

// The player car's trail takes level 2; the rivals' lamp tables follow the
// view editor's selector flag only when the player car is drawn.
std::vector<uint32_t> g_trail_levels;
// Reads the level from r23, the register in which the trail's routine receives it.
void trail_level_note() { g_trail_levels.push_back(kt_ctx.r[23]); }

TEST_F(CarDraw, PlayerTrailLevelAndTheRivalsSelector) {
  kt_test::add_routine(k_fn_car_draw_trail, trail_level_note);
  constexpr uint32_t k_rival = 0x204000;
  constexpr uint32_t k_lamps = k_tables + 0x800, k_lamps_alt = k_tables + 0x840;
  plant32(k_rival_count, 1);
  plant32(k_draw_order, k_rival);
  plant8(k_rival + k_car_draw_tier, 1);
  plant32(k_rival_shadows, k_tables + 0x880);  // no shadow, body or marker
  plant32(k_rival_bodies, k_tables + 0x880);
  // All eight ids are 0xFFFF, so the rival adds no shadow, body or marker and the lamp is the last
  // static reference recorded.
  for (uint32_t o = 0; o < 16; o += 2) plant16(k_tables + 0x880 + o, 0xFFFF);
  plant32(k_rival_wheel_rows, k_wheel_rows);
  plant32(k_rival_lamps, k_lamps);
  plant32(k_rival_lamps_alt, k_lamps_alt);
  plant16(k_lamps + 4, 0x777);
  plant16(k_lamps_alt + 4, 0x778);
  plant32(k_view_editor_flags, k_editor_lamp_selector);
  const struct {
    uint32_t flags;
    uint32_t lamp;
  } cases[] = {{0, 0x778}, {k_car_flag_not_drawn, 0x777}};
  for (const auto& c : cases) {
    rec->clear();
    plant32(k_car + k_car_flags, c.flags);
    step();
    EXPECT_EQ(rec->last(scene_call::static_ref).a, c.lamp) << c.flags;
  }
  // The cases above have already filled the list, so it is emptied to hold one step: the player's
  // level first, then the rival's.
  g_trail_levels.clear();
  plant32(k_car + k_car_flags, 0);
  step();
  EXPECT_EQ(g_trail_levels, (std::vector<uint32_t>{k_player_trail_level, 1}));
}

TEST_F(CarDraw, LinkColourOfTheUnit) {
  const struct {
    uint8_t unit;
    uint32_t word;
  } cases[] = {{0, 0x20000000}, {3, 0x20780000}, {7, 0x21180000}, {0x0B, 0x20780000}};
  for (const auto& c : cases) {
    rec->clear();
    plant8(k_car + k_car_unit_byte, c.unit);
    step();
    EXPECT_EQ(rows()[1].or_word, c.word) << int(c.unit);
  }
}

// ---- the start -------------------------------------------------------------------------------

TEST_F(CarDraw, StartPreparesTheSeatAndTheTask) {
  // Linked racers: the rivals keep their models and the word comes from
  // the racer count + 4.
  plant8(k_link_racers, 2);
  // The word is read at 2 + 4 = 6, which is not on a word boundary, so it is planted as two
  // halves: 0xC0FF and 0xEE01 make 0xC0FFEE01.
  plant16(6, 0xC0FF);
  plant16(8, 0xEE01);
  // The extra 1 here and the 2 in the car's flags are bystanders: they must survive while the
  // start clears the named flags.
  plant32(k_task, k_draw_task_one_wheel | k_draw_task_cleared | 1);
  plant32(k_car + k_car_flags, k_car_flag_not_drawn | 2);
  plant32(k_figure + k_driver_flags, k_driver_held);
  plant16(k_steering_wheel_id, 77);
  plant16(k_figure + k_driver_frame, 9);
  plant16(k_figure + k_driver_pose, 9);
  player_car_draw_init(k_task);
  EXPECT_EQ(peek32(k_task + k_draw_task_copied), 0xC0FFEE01u);
  EXPECT_EQ(peek32(k_task + k_draw_task_routine), k_fn_cars_draw_step);
  EXPECT_EQ(peek32(k_task), 1u);
  EXPECT_EQ(peek32(k_car + k_car_flags), 2u);
  EXPECT_EQ(peek16(k_steering_wheel_id), k_wheel_seat_a);
  // The stored view is set to the start mark, so the first field counts as a change of view and
  // places the seat again.
  EXPECT_EQ(peek8(k_seat_view), k_seat_view_start);
  // The figure starts in seat A even while held.
  EXPECT_EQ(peek32(k_figure + k_driver_flags), k_driver_started);
  EXPECT_EQ(peek32(k_figure + k_driver_routine), k_fn_figure_init);
  EXPECT_EQ(peek16(k_figure + k_driver_frame), 0);
  EXPECT_EQ(peek16(k_figure + k_driver_pose), 0);
  EXPECT_EQ(peek8(k_figure + k_driver_step_a), 1);
  EXPECT_EQ(peek8(k_figure + k_driver_step_b), 2);
  EXPECT_EQ(kt_bits_float(peek32(k_figure + k_driver_x)), 1.0f);
  EXPECT_EQ(kt_bits_float(peek32(k_figure + k_driver_x + 8)), -3.0f);
  // The model's wheel centres went into the car; the order list was built.
  EXPECT_EQ(peek32(k_car + k_car_wheel_centres), 0u);
  const std::vector<call_note> want = {{k_fn_draw_order_init, 0}};
  // The start calls just this one routine and adds no nodes.
  EXPECT_EQ(g_calls, want);
}

// ---- closeness and the shadow ----------------------------------------------------------------

TEST_F(CarDraw, Closeness) {
  plant_f32(k_closeness_far_k, 10);
  plant_f32(k_closeness_near_k, 1);
  const struct {
    uint32_t script;
    uint8_t mode;
    float distance, a, b;
    uint32_t seen;
  } cases[] = {
      {1, 1, 0, 0, 0, 0},    {0, 2, 0, 0, 0, 0},      {0, 0, 20, 0, 0, 1},
      {0, 1, 10.5f, 0, 0, 0}, {0, 1, 10, 0, 0, 1},    {0, 1, 1.5f, 0.5f, 0.25f, 2},
      {0, 1, 1.6f, 0.5f, 0.25f, 1}, {0, 1, 1.6f, 0.25f, 0.75f, 2}, {0, 1, 1.0f, 0, 0, 2},
  };
  for (const auto& c : cases) {
    plant32(k_camera_script_word, c.script);
    plant8(k_camera_mode, c.mode);
    plant_f32(k_camera + k_camera_distance, c.distance);
    plant_f32(k_camera_rows_a + 36 * k_car_n, c.a);
    plant_f32(k_camera_rows_b + 36 * k_car_n, c.b);
    EXPECT_EQ(player_car_seen(k_car_n), c.seen) << c.mode << " " << c.distance;
  }
}

TEST_F(CarDraw, ShadowStep) {
  plant_f32(k_shadow_height_factor_k, 2);
  const struct {
    float height, stored, y;
    uint32_t bits;
    uint32_t step;
  } cases[] = {
      {1.25f, 0, 0, 0, 2},          // 2.5 to the even step
      {1.75f, 0, 0, 0, 4},          // 3.5 to the even step
      {-1, 0, 0, 0, 0},             // clamped below
      {9, 0, 0, 0, 8},              // clamped above
      {0.5f, 5, 2, 0, 1},           // the ground's height needs the bits
      {0.5f, 5, 2, 0x008, 6},       // raised to +116 - +32
      {4, 5, 2, 0x010, 8},          // not lowered
      {std::bit_cast<float>(0x7FC00000u), 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    plant_f32(k_car + k_car_shell_height, c.height);
    plant_f32(k_car + k_car_stored_height, c.stored);
    plant_f32(k_car + k_car_y, c.y);
    plant32(k_car + k_car_contact, c.bits);
    EXPECT_EQ(player_shadow_step(k_car), c.step) << c.height;
  }
  // The shadow's node takes the step's id, and the register only then.
  kt_ctx.r[18] = k_car;
  kt_ctx.r[15] = k_car_body_lists + k_offset_m;
  kt_ctx.r[3] = 0xAAAA;
  plant_f32(k_car + k_car_shell_height, 9);
  // A height of 9 clamps to step 8, so the blank id goes into the last entry: no node is added and
  // r3 keeps its mark.
  plant16(k_shadow_row + 2 * 8, 0xFFFF);
  player_car_draw_shadow_abi();
  EXPECT_EQ(kt_ctx.r[3], 0xAAAAu);
  EXPECT_EQ(rec->count(scene_call::node), 0u);
  plant_f32(k_car + k_car_shell_height, 0);
  plant32(k_car + k_car_contact, 0);
  player_car_draw_shadow_abi();
  EXPECT_EQ(objects(), std::vector<uint32_t>{0x400});
  EXPECT_NE(kt_ctx.r[3], 0xAAAAu);
}

// ---- the wheels ------------------------------------------------------------------------------

TEST_F(CarDraw, WheelsByDetailRowsAndTurns) {
  // The rows' centres differ from the car's live ones, so the position tells the source: wheel 0
  // lands at X = 11 from the car and at X = 10 from its row.
  for (uint32_t k = 0; k < 4; k++) plant_f32(k_wheel_rows + 20 * k, -float(k));
  mtx_load_translation(10, 20, 30);
  const struct {
    uint32_t detail, use_rows, first;
    float x0;
  } cases[] = {{0, 0, 0x610, 11}, {1, 0, 0x620, 11}, {2, 1, 0x630, 10}, {3, 1, 0x630, 10}};
  for (const auto& c : cases) {
    rec->clear();
    car_draw_wheels(k_wheel_rows, k_car, c.detail, c.use_rows);
    const auto log = rows();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].object, c.first) << c.detail;
    EXPECT_EQ(log[3].object, c.first + 3) << c.detail;
    EXPECT_EQ(log[0].matrix[0], c.x0) << c.detail;
  }
  // The wheels are placed from the current matrix, and it must be unchanged afterwards, since
  // callers go on drawing in the same frame.
  EXPECT_EQ(current(), at(10, 20, 30));
  // The front wheels steer, every wheel rolls.
  plant16(k_car + k_car_steer_angle, 0x4000);
  rec->clear();
  car_draw_wheels(k_wheel_rows, k_car, 0, 1);
  auto log = rows();
  EXPECT_NE(log[0].matrix, at(10, 20, 30));
  // Wheel 2 is not steered, so it stays unturned at its row's X of -2: 10 - 2 = 8.
  EXPECT_EQ(log[2].matrix, at(8, 20, 30));
  plant16(k_car + k_car_steer_angle, 0);
  // The rolls are halfwords, one for each wheel, so +6 is wheel 3; wheel 2 beside it must not
  // turn.
  plant16(k_car + k_car_wheel_roll + 6, 0x2000);
  rec->clear();
  car_draw_wheels(k_wheel_rows, k_car, 0, 1);
  log = rows();
  EXPECT_EQ(log[2].matrix, at(8, 20, 30));
  EXPECT_NE(log[3].matrix, at(7, 20, 30));
}

// ---- the imported car ------------------------------------------------------------------------

class ImportedCar : public CarDraw {
 protected:
  void SetUp() override {
    CarDraw::SetUp();
    plant8(k_chosen_car, 7);
    plant8(k_model_table + 7, k_offset_m);
    // The tables hold a word for each car, so car 7's entries lie at 4 * 7 = 28. The model offset
    // is the one used before, which lets the rows planted by the base class serve again.
    plant32(k_seat_a_rows + 28, k_seat_a);
    plant32(k_seat_b_rows + 28, k_seat_b);
    plant32(k_steering_rows_a + 28, k_steer_a);
    plant32(k_steering_rows_b + 28, k_steer_b);
    plant32(k_steering_rows_over + 28, k_steer_over);
    plant8(k_byte_1042C0, 7);
    plant8(k_seat_view, 7);
    // The recorder answers both hooks with yes, so the imported parts are drawn unless a test
    // changes an answer.
    rec->set_halvex_latched(1);
    rec->set_halvex_resident(1);
  }
};

// Works out a part's matrix the way the draw does, from a base position and the part's own
// placement, and leaves the current matrix as it was.
mat12 placed(const halvex_placement& p, float x, float y, float z) {
  const mtx_saved saved = mtx_save();
  mtx_load_translation(x, y, z);
  concat_local(p);
  const mat12 m = current();
  mtx_restore(saved);
  return m;
}

TEST_F(ImportedCar, PartsByCloseness) {
  plant32(k_node_word2, 0x12345678);
  // The sum is kept in a float before use, because the matrices are compared exactly and another
  // order of adding could round differently.
  const float z = 30 + 0.2586f;  // the body frame aligned
  const mat12 aligned = at(10, 20, z);
  const mat12 bonnet = placed(halvex_bonnet, 10, 20, z);
  step();
  const auto log = rows();
  // The wheels are entries 9 to 12 and alternate between two ids, 0xE007 and 0xE008; the steering
  // wheel still comes last.
  const std::vector<uint32_t> near = {0x400,  0xFFFF, 0xE000, 0xE001, 0xE004, 0xE003, 0xE005,
                                      0xE006, 0xE002, 0xE007, 0xE008, 0xE007, 0xE008, 77};
  ASSERT_EQ(objects(), near);
  EXPECT_EQ(log[0].matrix, placed(halvex_shadow, 1, 2, 3));
  for (uint32_t i : {2, 3, 4, 5, 8}) EXPECT_EQ(log[i].matrix, aligned) << i;
  EXPECT_EQ(log[6].matrix, bonnet);
  EXPECT_EQ(log[7].matrix, placed(halvex_spoiler, 10, 20, z));
  // For the parts, nodes 2 to 12, the lower half of the word changes from 0x5678 to 0xA078 and the
  // upper half stays. The nodes before them carry the old word, and it is back in place after the
  // step.
  for (uint32_t i = 2; i < 13; i++) EXPECT_EQ(log[i].attribute_template, 0x1234A078u) << i;
  EXPECT_EQ(log[0].attribute_template, 0x12345678u);
  EXPECT_EQ(log[1].attribute_template, 0x12345678u);
  EXPECT_EQ(peek32(k_node_word2), 0x12345678u);
  EXPECT_EQ(rec->count(scene_call::group_end), 1u);
  EXPECT_EQ(rec->last(scene_call::halvex_drawn_in).a, peek8(k_game_state));

  rec->clear();
  plant8(k_camera_mode, 1);
  plant_f32(k_closeness_far_k, 10);
  plant_f32(k_camera + k_camera_distance, 0);
  step();
  // In the closest view the parts are also shifted by the seat's offset, on top of the lift
  // already in z. Y is not moved.
  const float seat_x = 10 + 0.362f;
  const float seat_z = z + -0.6607f;
  const auto far = rows();
  const std::vector<uint32_t> seat = {0xFFFF, 0xE001, 0xE005, 0xE002, 77};
  ASSERT_EQ(objects(), seat);
  EXPECT_EQ(far[1].matrix, at(seat_x, 20, seat_z));
  EXPECT_EQ(far[2].matrix, placed(halvex_bonnet, seat_x, 20, seat_z));
}

TEST_F(ImportedCar, WheelsAtItsOwnCentres) {
  const float lift = 0.2586f;
  plant32(k_task, k_draw_task_one_wheel);
  // A steering angle of a quarter turn would show in the front wheels' matrices if it were
  // applied; in this mode the expected ones are plain positions.
  plant16(k_car + k_car_steer_angle, 0x4000);  // no steering from the rows
  step();
  const auto log = rows();
  for (uint32_t k = 0; k < 4; k++) {
    const float* w = halvex_wheel_at[k];
    // Even under the one-wheel flag four wheels are drawn, each at its own centre. The lift is
    // added to the wheel's Z before the body's 30, to round as the draw does.
    EXPECT_EQ(log[9 + k].matrix, at(10 + w[0], 20 + w[1], 30 + (w[2] + lift))) << k;
  }
  // Live: the suspension's travel from the row's centre moves the wheel.
  rec->clear();
  plant32(k_task, 0);
  plant16(k_car + k_car_steer_angle, 0);
  step();
  const auto live = rows();
  // The model row's centre is zero here, so the travel is the whole live centre of wheel 2, (3,
  // 0.5, -3), added to the wheel's own place.
  EXPECT_EQ(live[11].matrix, at(10 + (3 + halvex_wheel_at[2][0]), 20 + (0.5f + halvex_wheel_at[2][1]),
                                30 + (-3 + (halvex_wheel_at[2][2] + lift))));
}

TEST_F(ImportedCar, SteeringWheelRaise) {
  const struct {
    float distance;
    float raise;
  } cases[] = {{0, 0.2182f}, {0.75f, 0.1091f}, {1.5f, 0}, {3, 0}};
  for (const auto& c : cases) {
    rec->clear();
    plant_f32(k_camera + k_camera_distance, c.distance);
    step();
    EXPECT_EQ(rows().back().matrix, steering_at(10.25f, 20 + (0.5f + c.raise), 32, 0)) << c.distance;
  }
  // A camera script keeps it down; seat A takes the seat's offset.
  rec->clear();
  plant32(k_camera_script_word, 1);
  step();
  EXPECT_EQ(rows().back().matrix, steering_at(10.25f, 20.5f, 32, 0));
  rec->clear();
  // The script still runs, so the step leaves this id alone. The distance is still 3 as well, so
  // the 0.2182 expected here is part of seat A's fixed offset and not the raise by distance.
  plant16(k_steering_wheel_id, k_wheel_seat_a);
  step();
  EXPECT_EQ(rows().back().matrix,
            steering_at(10 + (0.5f - 0.362f), 20 + (0.25f + 0.2182f), 30 + (1 + 0.6607f), 0));
}

// The second hook is asked after the first has said yes and the car and link setting allow the
// imported car; a needless question would show up in the list.
TEST_F(ImportedCar, HooksAskedInOrderAndOnlyWhenTheyCount) {
  const struct {
    const char* name;
    int32_t latched;
    uint8_t car, linked;
    int resident;
    std::vector<scene_call> asked;
    bool parts;
  } cases[] = {
      {"imported", 1, 7, 0, 1, {scene_call::halvex_latched, scene_call::halvex_resident}, true},
      {"not latched", 0, 7, 0, 1, {scene_call::halvex_latched}, false},
      {"another car", 1, 6, 0, 1, {scene_call::halvex_latched}, false},
      {"linked", 1, 7, 1, 1, {scene_call::halvex_latched}, false},
      {"not resident", 1, 7, 0, 0, {scene_call::halvex_latched, scene_call::halvex_resident}, false},
  };
  plant8(k_model_table + 6, k_offset_m);
  // Car 6 needs just seat B's rows at 4 * 6 = 24, because the running script keeps the wheel's id
  // at seat B.
  plant32(k_seat_b_rows + 24, k_seat_b);
  plant32(k_steering_rows_b + 24, k_steer_b);
  for (const auto& c : cases) {
    rec->clear();
    rec->set_halvex_latched(c.latched);
    rec->set_halvex_resident(c.resident);
    plant8(k_chosen_car, c.car);
    plant8(k_link_setting, c.linked);
    plant32(k_camera_script_word, 1);  // the steering wheel asks nothing more
    step();
    std::vector<scene_call> asked;
    for (const auto& e : rec->events()) {
      if (e.call == scene_call::halvex_latched || e.call == scene_call::halvex_resident) {
        asked.push_back(e.call);
      }
    }
    EXPECT_EQ(asked, c.asked) << c.name;
    bool parts = false;
    for (uint32_t o : objects()) parts = parts || (o >= 0xE000 && o <= 0xE008);
    EXPECT_EQ(parts, c.parts) << c.name;
    // The drawn-in report goes out once in a field that shows the parts and not at all otherwise.
    EXPECT_EQ(rec->count(scene_call::halvex_drawn_in), c.parts ? 1u : 0u) << c.name;
  }
}

}  // namespace
