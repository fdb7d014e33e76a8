// Car set-up and placement on synthetic courses: the start node and lap
// from the grid record or the rolling start, the lane, the model and the
// model row, the lateral weight on the road section, pitch and roll from
// the section's surface, the snap onto a lane row, the rivals' models, the
// task clear, the sight row, the show and parked states and what the guest
// entries leave in the registers.
#include "game/cars/car_setup.h"

#include <array>
#include <cstdint>
#include <string>

#include "game/cars/car_map.h"
#include "game/cars/road.h"
#include "game/cars/ground.h"
#include "game/cars/ground_under.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::course_builder;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;
namespace cm = kt_test::course_map;

constexpr uint32_t k_car = 0x200000;

// Game cells the tests plant, as the game uses them.
constexpr uint32_t k_chosen_car_byte = 0x104F47;
constexpr uint32_t k_own_slot_byte = 0x104017;
constexpr uint32_t k_rolling_byte = 0x10525D;
constexpr uint32_t k_units_byte = 0x10F027;
constexpr uint32_t k_player_car_word = 0x1045A0;
constexpr uint32_t k_cleared_words = 0x1075E0;
// Program-image cells.
constexpr uint32_t k_grid_speed = 0x77BEC;
constexpr uint32_t k_weights = 0x62DBC;
constexpr uint32_t k_rival_indices = 0x3CD14;
constexpr uint32_t k_rival_models_table = 0x3CD18;

constexpr float k_grid_speed_value = 2.0f;
constexpr uint8_t k_chosen = 13;  // car number 13: model row of car 13 AND 7 = 5

void plant_f(uint32_t address, float v) { plant32(address, kt_float_bits(v)); }
float peek_f(uint32_t address) { return float(kt_bits_float(peek32(address))); }
float f(double v) { return float(v); }

class CarsSetup : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    road_reset();
    ground_search_reset();
    ground_under_reset();
    car_setup_reset();
    kt_test::plant_ground_constants(-777.0f, 1.0e6f);
    // Road contact: wheel offsets, height weight, frame and travel scales,
    // levelling factors.
    const float offsets[4][3] = {{-4, 0, -6}, {4, 0, -6}, {-4, 0, 6}, {4, 0, 6}};
    for (uint32_t k = 0; k < 4; k++)
      for (uint32_t i = 0; i < 3; i++) plant_f(0x60AF8 + 12 * k + 4 * i, offsets[k][i]);
    plant_f(0x60AF0, 0.25f);
    plant_f(0x60A40, 2.0f);
    plant_f(0x77CE8, 0.5f);
    for (uint32_t i = 0; i < 5; i++) plant_f(0x77C64 + 4 * i, 0.5f + float(i));
    plant_f(k_grid_speed, k_grid_speed_value);
    plant_f(k_weights, 0.25f);
    plant_f(k_weights + 4, 0.25f);
    plant8(k_chosen_car_byte, k_chosen);
    plant8(k_own_slot_byte, 200);  // no car's slot unless a test says so
    plant32(k_player_car_word, k_car);
    row_ = kt_test::car_spec().plant(5, 8);
  }

  // A ring of 32 rows at height 3.5 whose last row is 31, with the grid.
  static course_builder ring(const std::vector<kt_test::grid_record>& grid) {
    course_builder c = course_builder::ring(32, 300, 12, 3.5f).length(31).sight_zones({1, 2, 3});
    for (const kt_test::grid_record& g : grid) c.grid(g);
    return c;
  }

  // A record of 0xAB bytes (the size word 768) in the grid slot.
  static void plant_car(uint32_t address, uint8_t slot) {
    kt_test::car_record r;
    for (uint32_t o = 0; o < k_car_record_bytes; o += 4) {
      if (o != k_car_stride) r.u32(o, 0xABABABAB);
    }
    r.u8(k_car_grid_slot, slot).plant(address);
  }

  uint32_t row_ = 0;
};

// ---- start node, lap and lane ----------------------------------------------------------------

TEST_F(CarsSetup, TheGridRecordGivesTheStartNodeCountingBackFromTheLastRow) {
  struct row {
    int32_t start;
    uint32_t node;
    uint8_t lap;
  } rows[] = {{5, 5, 0}, {1, 1, 0}, {0, 31, 0xFF}, {-3, 28, 0xFF}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.start);
    const course_builder c = ring({{.model = 2, .lane = 2, .start_node = r.start, .speed = 3.0f}});
    ASSERT_TRUE(c.plant());
    plant_car(k_car, 0);
    car_setup(k_car);
    EXPECT_EQ(peek16(k_car + k_car_path_node), r.node);
    EXPECT_EQ(peek16(k_car + k_car_prev_path_node), r.node);
    EXPECT_EQ(peek16(k_car + k_car_node_row), r.node * 28);
    EXPECT_EQ(peek8(k_car + k_car_lap), r.lap);
    EXPECT_EQ(peek16(k_car + k_car_checkpoint_node), 0u);
    // Lane entry 2 is both the current and the own lane table.
    EXPECT_EQ(peek32(k_car + k_car_lane_table), c.lane_rows(2));
    EXPECT_EQ(peek32(k_car + k_car_lane_word), c.lane_rows(2));
    // The target speed is the grid speed constant's word, the speed factor
    // the slot's speed over it.
    EXPECT_EQ(peek32(k_car + k_car_target_speed), kt_float_bits(k_grid_speed_value));
    EXPECT_EQ(peek_f(k_car + k_car_speed_factor), 3.0f / k_grid_speed_value);
    EXPECT_EQ(peek_f(k_car + k_car_time_factor), 1.0f);
    EXPECT_EQ(peek8(k_car + k_car_contact_side), 0xFFu);
  }
}

TEST_F(CarsSetup, ARollingStartPlacesSlotsInPairsOnLaneZero) {
  std::vector<kt_test::grid_record> grid;
  for (int i = 0; i < 5; i++) grid.push_back({.model = 1, .lane = 3, .start_node = 9, .speed = 1});
  const course_builder c = ring(grid).start({.rolling = 1, .node_offset = 2});
  ASSERT_TRUE(c.plant());
  plant8(k_rolling_byte, 1);
  // ((2 slot + 2) AND ~3) - 2: slot 0 on -2 (row 29, one lap short), slots
  // 1 and 2 on 2, slots 3 and 4 on 6.
  const struct {
    uint8_t slot;
    uint32_t node;
    uint8_t lap;
  } rows[] = {{0, 29, 0xFF}, {1, 2, 0}, {2, 2, 0}, {3, 6, 0}, {4, 6, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.slot));
    plant_car(k_car, r.slot);
    car_setup(k_car);
    EXPECT_EQ(peek16(k_car + k_car_path_node), r.node);
    EXPECT_EQ(peek8(k_car + k_car_lap), r.lap);
    EXPECT_EQ(peek32(k_car + k_car_lane_table), c.centre_rows());
  }
  // Only a flag of exactly 1 is a rolling start.
  plant8(k_rolling_byte, 2);
  plant_car(k_car, 0);
  car_setup(k_car);
  EXPECT_EQ(peek16(k_car + k_car_path_node), 9u);
  EXPECT_EQ(peek32(k_car + k_car_lane_table), c.lane_rows(3));
}

// ---- model and model row ---------------------------------------------------------------------

TEST_F(CarsSetup, ThePlayersOwnCarTakesThePlayersNumberAndEveryCarThePlayersRow) {
  ASSERT_TRUE(ring({{.model = 2, .start_node = 4}, {.model = 6, .start_node = 4}}).plant());
  kt_test::car_spec().plant(2, 40);  // the grid model's own row, never taken
  plant8(k_own_slot_byte, 1);
  plant_car(k_car, 0);
  plant_car(k_car + k_car_record_bytes, 1);
  car_setup(k_car);
  car_setup(k_car + k_car_record_bytes);
  EXPECT_EQ(peek8(k_car + k_car_model), 2u);
  EXPECT_EQ(peek8(k_car + k_car_record_bytes + k_car_model), k_chosen);
  // The model row follows the player's car number AND 7, for both cars.
  EXPECT_EQ(peek32(k_car + k_car_spec), row_);
  EXPECT_EQ(peek32(k_car + k_car_record_bytes + k_car_spec), row_);
}

// ---- the record after set-up -----------------------------------------------------------------

TEST_F(CarsSetup, SetUpKeepsTheHeaderClearsTheFlagsItOwnsAndTheSharedWords) {
  ASSERT_TRUE(ring({{.start_node = 4}}).plant());
  for (uint32_t i = 0; i < 129; i++) plant32(k_cleared_words + 4 * i, 0x5A5A5A5A);
  plant_car(k_car, 0);
  plant32(k_car + k_car_flags, 0xFFFFFFFF);
  plant32(k_car + k_car_state_routine, 0x00012345);
  car_setup(k_car);
  EXPECT_EQ(peek32(k_car + k_car_flags), 0xFFFEA6B3u);
  EXPECT_EQ(peek32(k_car + k_car_state_routine), 0x00012345u);
  EXPECT_EQ(peek32(k_car + k_car_stride), k_car_record_bytes);
  for (uint32_t i = 0; i < 128; i++) ASSERT_EQ(peek32(k_cleared_words + 4 * i), 0u) << i;
  EXPECT_EQ(peek32(k_cleared_words + 4 * 128), 0x5A5A5A5Au);
}

TEST_F(CarsSetup, TheGuestEntriesLeaveTheSetUpsRegisters) {
  ASSERT_TRUE(ring({{.start_node = 4}}).plant());
  for (const auto& [abi, routine] : {std::pair{&car_setup_abi, 0u},
                                     std::pair{&car_park_start_abi, k_fn_car_parked_field},
                                     std::pair{&car_show_start_abi, k_fn_car_show_field}}) {
    SCOPED_TRACE(routine);
    plant_car(k_car, 0);
    plant32(k_car + k_car_state_routine, 0);
    kt_ctx.r[12] = k_car;
    kt_ctx.r[4] = kt_ctx.r[5] = 7;
    kt_ctx.xer = 0;
    abi();
    EXPECT_EQ(peek32(k_car + k_car_state_routine), routine);
    if (abi == &car_park_start_abi) continue;  // the task form leaves nothing
    EXPECT_EQ(kt_ctx.r[4], 0u);
    EXPECT_EQ(kt_ctx.r[5], 0u);
    EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
    EXPECT_EQ(kt_ctx.f[1], 1.0);
    if (abi == &car_setup_abi) {
      EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_eq);
    }
  }
  // The show state drops the view flag.
  plant_car(k_car, 0);
  car_show_start(k_car);
  EXPECT_EQ(peek32(k_car + k_car_flags) & k_car_flag_view0_driver, 0u);
}

// ---- placement -------------------------------------------------------------------------------

TEST_F(CarsSetup, TheLateralWeightPlacesTheCarAcrossTheSection) {
  const course_builder c = ring({{.start_node = 6}, {.start_node = 6}});
  ASSERT_TRUE(c.plant());
  std::array<std::array<float, 3>, 4> p;
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t i = 0; i < 3; i++) p[k][i] = peek_f(c.section_address(6) + 12 * k + 4 * i);
  // w = 0.25 (half the constant 0.5): the mean of the corners; w = 0.5: the
  // middle of corners 1 and 2; w = 0: the middle of corners 0 and 3.
  const struct {
    float w;
    std::array<float, 4> weight;
  } rows[] = {{0.25f, {0.25f, 0.25f, 0.25f, 0.25f}},
              {0.5f, {0.0f, 0.5f, 0.5f, 0.0f}},
              {0.0f, {0.5f, 0.0f, 0.0f, 0.5f}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.w);
    plant_f(k_weights, r.w);       // even slots
    plant_f(k_weights + 4, 0.3f);  // odd slots: another place
    for (const uint8_t slot : {0, 1}) {
      plant_car(k_car + k_car_record_bytes * slot, slot);
      kt_test::plant16(k_car + k_car_record_bytes * slot + k_car_path_node, 6);
      plant32(k_car + k_car_record_bytes * slot + k_car_ground_polygon, 0);
      plant32(k_car + k_car_record_bytes * slot + k_car_road_polygon, 0);
      car_place_on_road(k_car + k_car_record_bytes * slot, nullptr);
    }
    for (uint32_t i : {0u, 2u}) {
      float want = f(f(f(f(p[0][i] * r.weight[0]) + f(p[1][i] * r.weight[1])) +
                       f(p[2][i] * r.weight[2])) + f(p[3][i] * r.weight[3]));
      EXPECT_EQ(peek_f(k_car + k_car_x + 4 * i), want) << i;
      EXPECT_NE(peek_f(k_car + k_car_record_bytes + k_car_x + 4 * i), want) << i;
    }
    EXPECT_EQ(peek_f(k_car + k_car_prev_x), peek_f(k_car + k_car_x));
    EXPECT_EQ(peek_f(k_car + k_car_prev_z), peek_f(k_car + k_car_z));
  }
  // In the middle of the section: on the ring's road quad of node 6 at its
  // height, facing its road heading.
  EXPECT_EQ(peek_f(k_car + k_car_record_bytes + k_car_y), 3.5f);
  EXPECT_EQ(peek32(k_car + k_car_record_bytes + k_car_road_polygon), 6u);
  EXPECT_EQ(peek32(k_car + k_car_record_bytes + k_car_ground_polygon), 6u);
  const uint32_t t = peek16(c.quad(6) + 62);
  EXPECT_EQ(peek16(k_car + k_car_record_bytes + k_car_road_dir), t);
  EXPECT_EQ(peek16(k_car + k_car_record_bytes + k_car_yaw), t);
  EXPECT_EQ(peek16(k_car + k_car_record_bytes + k_car_travel_dir), t);
}

// A section rising toward its front edge, or toward its left side, under a
// road quad of heading t: the car pitches (or rolls) by an eighth of a turn
// whatever the heading, and the normal comes back in the road frame.
TEST_F(CarsSetup, PitchAndRollFollowTheSectionsSurfaceInTheRoadFrame) {
  using point = kt_test::course_point;
  const struct {
    const char* name;
    uint16_t heading;
    std::array<point, 4> corner;
    uint16_t pitch, roll;
  } rows[] = {
      // Heading 0 runs toward -z; corners 0, 1 the back edge, 2, 3 the front.
      {"climb", 0, {{{-1, 0, 1}, {1, 0, 1}, {1, 2, -1}, {-1, 2, -1}}}, 0x2000, 0},
      {"left high", 0, {{{-1, 2, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 2, -1}}}, 0, 0xE000},
      // Heading 0x4000 runs toward -x.
      {"climb turned", 0x4000, {{{1, 0, 1}, {1, 0, -1}, {-1, 2, -1}, {-1, 2, 1}}}, 0x2000, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    course_builder c = course_builder::flat_square(32, 16, 1.0f);
    kt_test::road_section s{};
    s.corner = r.corner;
    c.section(s).grid({.start_node = 0});
    ASSERT_TRUE(c.plant());
    plant_car(k_car, 0);
    kt_test::plant16(k_car + k_car_path_node, 0);
    // Every quad of the square carries the heading.
    for (uint32_t n = 0; n < c.polygon_count(); n++) kt_test::plant16(c.quad(n) + 62, r.heading);
    double normal[3] = {};
    car_place_on_road(k_car, normal);
    EXPECT_EQ(peek16(k_car + k_car_yaw), r.heading);
    EXPECT_EQ(peek16(k_car + k_car_pitch), r.pitch);
    EXPECT_EQ(peek16(k_car + k_car_roll), r.roll);
    EXPECT_EQ(peek_f(k_car + k_car_y), 1.0f);
    EXPECT_GT(normal[1], 0.0);
  }
}

TEST_F(CarsSetup, SnappingPutsTheCarOnItsLaneRowWithTheHeadingTimesFour) {
  std::vector<kt_test::path_row> lane(32);
  for (uint32_t i = 0; i < 32; i++) {
    lane[i] = {.x = 10.0f + float(i), .y = 2.0f, .z = -5.0f - float(i), .pitch = uint16_t(0x100 + i),
               .heading4 = uint16_t(0x1000 + i), .roll = uint16_t(0xFF00 + i)};
  }
  for (const bool demo : {false, true}) {
    SCOPED_TRACE(demo);
    course_builder c = course_builder::ring(32, 300, 12, 0).lane(1, lane).course(3);
    if (demo) c.demo_lane(1);
    ASSERT_TRUE(c.plant());
    plant_car(k_car, 0);
    plant32(k_car + k_car_lane_table, c.centre_rows());
    kt_test::plant16(k_car + k_car_node_row, 7 * 28);
    kt_ctx.r[12] = k_car;
    car_snap_to_path_abi();
    const uint32_t table = demo ? c.lane_rows(1) : c.centre_rows();
    const uint32_t row = table + 7 * 28;
    EXPECT_EQ(peek32(k_car + k_car_lane_table), table);
    EXPECT_EQ(peek32(k_car + k_car_x), peek32(row));
    EXPECT_EQ(peek32(k_car + k_car_y), peek32(row + 4));
    EXPECT_EQ(peek32(k_car + k_car_z), peek32(row + 8));
    EXPECT_EQ(peek16(k_car + k_car_pitch), peek16(row + 16));
    EXPECT_EQ(peek16(k_car + k_car_yaw), (4 * peek16(row + 18)) & 0xFFFF);
    EXPECT_EQ(peek16(k_car + k_car_yaw), peek16(k_car + k_car_travel_dir));
    EXPECT_EQ(peek16(k_car + k_car_roll), peek16(row + 20));
    EXPECT_EQ(kt_ctx.r[3], uint32_t(int32_t(int16_t(peek16(row + 20)))));
    EXPECT_EQ(kt_ctx.r[4], row);
    EXPECT_EQ(kt_ctx.r[6], 12u);
    EXPECT_EQ(kt_ctx.f[1], double(peek_f(row + 8)));
  }
  EXPECT_EQ(peek16(k_car + k_car_yaw), 4u * (0x1000 + 7));
}

// ---- the rivals' models ----------------------------------------------------------------------

TEST_F(CarsSetup, RivalsTakeTheirModelsByCourseAndPlayerCarUnlessUnitsAreLinked) {
  plant8(cm::k_course_byte, 2);
  plant8(k_chosen_car_byte, 3);
  // Course 2: rivals 1 and 4 set, the third entry none.
  plant32(k_rival_indices + 8, 0x0104FF00);
  plant32(k_rival_models_table + 32 + 12, 0x0A0B0C00);
  for (uint32_t i = 0; i < 5; i++) plant8(k_car + k_car_record_bytes * i + k_car_model, 0x77);
  for (const uint8_t units : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(units));
    plant8(k_units_byte, units);
    rivals_pick_models_abi();
    const bool linked = units > 1;
    EXPECT_EQ(kt_ctx.r[3], linked ? units : k_car);
    EXPECT_EQ(peek8(k_car + k_car_record_bytes + k_car_model), linked ? 0x77u : 0x0Au);
    EXPECT_EQ(peek8(k_car + 4 * k_car_record_bytes + k_car_model), linked ? 0x77u : 0x0Bu);
    for (uint32_t i : {0u, 2u, 3u}) EXPECT_EQ(peek8(k_car + k_car_record_bytes * i + k_car_model), 0x77u);
    if (!linked) {
      for (uint32_t i = 0; i < 5; i++) plant8(k_car + k_car_record_bytes * i + k_car_model, 0x77);
    }
  }
}

// ---- the task clear and the sight row --------------------------------------------------------

TEST_F(CarsSetup, TheTaskClearZeroesTheBodyUpToTheSizeOnly) {
  const struct {
    uint32_t size;
    uint32_t cleared_end;  // one past the last byte cleared
  } rows[] = {{768, 768}, {20, 20}, {19, 16}, {16, 16}, {0, 16}, {0xFFFFFFF0, 16}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    for (uint32_t o = 0; o < 800; o += 4) plant32(k_car + o, 0xC3C3C3C3);
    plant32(k_car + k_car_stride, r.size);
    task_clear(k_car);
    for (uint32_t o = 0; o < 800; o += 4) {
      const uint32_t want = o == k_car_stride ? r.size : (o >= 16 && o < r.cleared_end) ? 0 : 0xC3C3C3C3;
      ASSERT_EQ(peek32(k_car + o), want) << o;
    }
  }
}

TEST_F(CarsSetup, ATaskClearRunningPastRamStopsAtItsTop) {
  constexpr uint32_t record = k_ram_size - 0x100;
  plant32(record + 8, 0x00100000);
  plant32(record + 0xFC, 0x12345678);
  kt_test::capture_log_begin();
  task_clear(record);
  task_clear(record);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(peek32(record + 0xFC), 0u);
  EXPECT_EQ(peek32(record + 8), 0x00100000u);
  // One line, however often.
  EXPECT_EQ(log.find("past guest RAM"), log.rfind("past guest RAM"));
  EXPECT_NE(log.find("past guest RAM"), std::string::npos);
}

TEST_F(CarsSetup, TheNodeRecordIsTheNodesRowOfSightBits) {
  // 40 sight bits: rows of 4 x (40 / 32 + 1) = 8 bytes.
  std::vector<uint16_t> zones(40, 1);
  const course_builder c = course_builder::ring(32, 300, 12, 0).sight_zones(zones);
  ASSERT_TRUE(c.plant());
  plant_car(k_car, 0);
  kt_test::plant16(k_car + k_car_path_node, 5);
  kt_ctx.r[12] = k_car;
  car_node_record_abi();
  EXPECT_EQ(peek32(k_car + k_car_node_record), c.node_rows() + 40);
  EXPECT_EQ(kt_ctx.r[3], c.node_rows() + 40);
  EXPECT_EQ(kt_ctx.r[4], 5u);
  EXPECT_EQ(kt_ctx.r[5], 40u);
}

TEST_F(CarsSetup, TheGridRecordIsTheSlotsRecordOfTheCoursesTable) {
  const course_builder c = ring({{}, {}, {}, {}}).course(1);
  ASSERT_TRUE(c.plant());
  plant_car(k_car, 3);
  kt_ctx.r[12] = k_car;
  car_grid_record_abi();
  EXPECT_EQ(kt_ctx.r[3], c.grid_record_address(3));
}

}  // namespace
