// The course object framework: the spawn's copy of the object rows, the
// list end (by itself and through the task list), the set-up, the sight
// steps' registers, the turned draw and the player's lap.
#include "game/course/course_objects.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/course_builder.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::car_record;
using kt_test::object_row;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::scene_call;

constexpr uint32_t k_player = 0x200000;
constexpr uint32_t k_group = 0x300000;  // the object group's first record
constexpr uint32_t k_record_bytes = 0x80;
constexpr uint32_t k_start_a = 0x70000;
constexpr uint32_t k_start_b = 0x70100;

uint32_t record(uint32_t n) { return k_group + k_record_bytes * n; }
uint32_t bits(float v) { return kt_float_bits(v); }

// Task routines of the test that note which record they ran for.
std::vector<uint32_t> g_ran;
void note_abi() { g_ran.push_back(kt_ctx.r[12]); }

class CourseObjects : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    g_ran.clear();
    plant32(k_player_car, k_player);
  }
  // A group of n records of k_record_bytes, every word but the size 0x5A5A5A5A.
  static void plant_group(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
      for (uint32_t b = 0; b < k_record_bytes; b += 4) plant32(record(i) + b, 0x5A5A5A5A);
      plant32(record(i) + k_cobj_size, k_record_bytes);
    }
    plant32(k_slot_course_objects, record(0));
    plant32(k_slot_course_objects_last, record(n - 1));
  }
};

// ---- the spawn -------------------------------------------------------------------------

TEST_F(CourseObjects, AnEmptyTableMakesTheFirstRecordTheListEnd) {
  plant_group(3);
  plant32(record(0) + k_cobj_flags, 0);
  kt_test::plant_object_rows({});
  EXPECT_EQ(course_objects_spawn(), 0u);
  EXPECT_EQ(peek32(record(0) + k_cobj_flags), 1u);
  EXPECT_EQ(peek32(record(0) + k_cobj_routine), k_fn_course_objects_end);
  EXPECT_EQ(peek32(record(1) + k_cobj_routine), 0x5A5A5A5Au);
}

TEST_F(CourseObjects, RowsWithAndWithoutAnglesFillTheirRecords) {
  plant_group(4);
  const uint32_t table = kt_test::plant_object_rows({
      {.flags = 0, .kind = 7, .yaw = 0x1234, .parameter = 0xCAFEF00D,
       .position = {1.5f, -2.0f, 300.0f}, .start = k_start_a, .object = 0x42,
       .sight = 0xB70010},
      {.flags = 0x81, .kind = 2, .yaw = 0xFEDC, .parameter = 0x0102F0F0,
       .position = {4, 5, 6}, .start = k_start_b, .object = 0x43, .sight = 9},
  });
  EXPECT_EQ(course_objects_spawn(), table + 32);

  const struct {
    uint32_t n, routine, object, sight, parameter;
    uint8_t kind;
    uint16_t x, yaw, z;
    float position[3];
  } cases[] = {
      {0, k_start_a, 0x42, 0xB70010, 0xCAFEF00D, 7, 0, 0x1234, 0, {1.5f, -2.0f, 300.0f}},
      // Flag bit 0: the angles, and the record's old +52 stays.
      {1, k_start_b, 0x43, 9, 0x5A5A5A5A, 2, 0x0102, 0xFEDC, 0xF0F0, {4, 5, 6}},
  };
  for (const auto& c : cases) {
    const uint32_t r = record(c.n);
    EXPECT_EQ(peek32(r + k_cobj_flags), 0x5A5A5A5Bu) << c.n;
    EXPECT_EQ(peek32(r + k_cobj_routine), c.routine) << c.n;
    EXPECT_EQ(peek32(r + k_cobj_object), c.object) << c.n;
    EXPECT_EQ(peek32(r + k_object_sight_row), c.sight) << c.n;
    EXPECT_EQ(peek32(r + k_cobj_parameter), c.parameter) << c.n;
    EXPECT_EQ(peek8(r + k_cobj_kind), c.kind) << c.n;
    EXPECT_EQ(peek16(r + k_cobj_angle_x), c.x) << c.n;
    EXPECT_EQ(peek16(r + k_cobj_yaw), c.yaw) << c.n;
    EXPECT_EQ(peek16(r + k_cobj_angle_z), c.z) << c.n;
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(peek32(r + k_cobj_position + 4 * i), bits(c.position[i])) << c.n;
    }
    // What the spawn does not write stays.
    EXPECT_EQ(peek32(r + 48), 0x5A5A5A5Au) << c.n;
  }
  EXPECT_EQ(peek32(record(2) + k_cobj_routine), k_fn_course_objects_end);
  EXPECT_EQ(peek32(record(3) + k_cobj_routine), 0x5A5A5A5Au);
}

// A table longer than the group leaves room for the list end: 111 rows
// spawn, the 112th record ends the list, and one line says so.
TEST_F(CourseObjects, MoreRowsThanTheGroupHoldsStopAtTheLastRecord) {
  plant_group(k_course_object_records);
  std::vector<object_row> rows(k_course_object_records + 5, object_row{.start = k_start_a});
  const uint32_t table = kt_test::plant_object_rows(rows);
  testing::internal::CaptureStderr();
  EXPECT_EQ(course_objects_spawn(), table + 32 * (k_cobj_rows_max - 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cobj] the object table holds more than 111 rows; only the first 111 are spawned\n");
  EXPECT_EQ(peek32(record(k_cobj_rows_max - 1) + k_cobj_routine), k_start_a);
  EXPECT_EQ(peek32(record(k_cobj_rows_max) + k_cobj_routine), k_fn_course_objects_end);
}

TEST_F(CourseObjects, TheSetUpEmptiesThePoolsSpawnsAndMovesOn) {
  constexpr uint32_t k_task = 0x2F0000;
  plant_group(2);
  kt_test::plant_object_rows({{.start = k_start_a}});
  plant32(k_prop_count, 17);
  plant32(kt_test::course_map::k_round_slots, 0x80000001);
  plant32(kt_test::course_map::k_round_slots + 8, 0x80000001);
  course_objects_init(k_task);
  EXPECT_EQ(peek32(k_prop_count), 0u);
  EXPECT_EQ(peek32(kt_test::course_map::k_round_slots), 0u);
  EXPECT_EQ(peek32(kt_test::course_map::k_round_slots + 8), 0u);
  EXPECT_EQ(peek32(record(0) + k_cobj_routine), k_start_a);
  EXPECT_EQ(peek32(record(1) + k_cobj_routine), k_fn_course_objects_end);
  EXPECT_EQ(peek32(k_task + k_cobj_routine), k_fn_course_objects_step);
}

// ---- the list end ----------------------------------------------------------------------

TEST_F(CourseObjects, TheListEndLowersTheCountAndLeavesTheLastRecord) {
  plant_group(8);
  const struct {
    uint32_t end, size, count_after;
  } cases[] = {
      {2, k_record_bytes, 100 - 5},  // records 3..7 skipped
      {7, k_record_bytes, 100},      // the last record itself
      {2, 0, 100},                   // no size: no change
  };
  for (const auto& c : cases) {
    plant32(record(c.end) + k_cobj_size, c.size);
    plant32(k_task_countdown, 100);
    kt_ctx.r[12] = record(c.end);
    kt_call(k_fn_course_objects_end);
    EXPECT_EQ(peek32(k_task_countdown), c.count_after) << c.end << " " << c.size;
    EXPECT_EQ(kt_ctx.r[12], record(7)) << c.end << " " << c.size;
    plant32(record(c.end) + k_cobj_size, k_record_bytes);
  }
}

// Through the task list itself: the records between the list end and the
// group's last one never run, active or not; the record after the group does.
TEST_F(CourseObjects, TheTaskListSkipsTheRecordsPastTheListEnd) {
  ASSERT_NE(kt_test::add_routine(k_start_a, note_abi, "note"), 0);
  kt_test::freeze_registry();
  // Descriptors: the object group of 5 records, then one more task.
  constexpr uint32_t k_group_slot = 0x106000, k_after_slot = 0x106004;
  const uint32_t rows[][5] = {
      {1, 0, k_record_bytes, k_start_a, k_group_slot},
      {1, 0, k_record_bytes, k_start_a, 0x106008},
      {1, 0, k_record_bytes, k_start_a, 0x10600C},
      {1, 0, k_record_bytes, k_start_a, 0x106010},
      {1, 0, k_record_bytes, k_start_a, 0x106014},
      {1, 0, k_record_bytes, k_start_a, k_after_slot},
  };
  plant32(k_task_count, 6);
  for (uint32_t i = 0; i < 6; i++) {
    for (uint32_t w = 0; w < 5; w++) plant32(k_task_descriptors + 20 * i + 4 * w, rows[i][w]);
  }
  tasks_init();
  plant32(k_slot_course_objects, peek32(k_group_slot));
  plant32(k_slot_course_objects_last, peek32(0x106014));
  kt_test::plant_object_rows({{.start = k_start_a}});
  static_cast<void>(course_objects_spawn());
  tasks_run_all();
  const uint32_t first = peek32(k_group_slot);
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{first, peek32(k_after_slot)}));
}

// ---- sight ---------------------------------------------------------------------------

TEST_F(CourseObjects, SightStepsLeaveTheirRegisters) {
  constexpr uint32_t k_table = 0x240000, k_object = 0x241000, k_base = 0x242000;
  constexpr uint32_t k_base_word = 0x243000;
  plant32(k_sight_table_word, k_table);
  plant32(k_table, 64);  // rows of 12 bytes
  plant32(k_base_word, k_base);
  kt_test::plant8(k_object + k_object_sight_kind, 3);
  plant32(k_object + k_object_sight_row, k_base_word + k_sight_word_bias);
  kt_ctx.r[12] = k_object;
  kt_call(k_fn_object_sight_table);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_base);
  kt_ctx.r[3] = k_object;
  kt_call(k_fn_object_sight_row);
  EXPECT_EQ(kt_ctx.r[3], k_base + 36);
  EXPECT_EQ(peek32(k_object + k_object_sight_row), k_base + 36);

  // Zone 5 has bit 33: word 1 of the row, bit 1.
  car_record().u32(k_car_ground_polygon, 5).plant(k_player);
  kt_test::plant16(k_table + 4 + 2 * 5, 33);
  for (uint32_t word1 : {0x00000002u, ~0x00000002u}) {
    plant32(k_base + 36 + 4, word1);
    kt_ctx.r[3] = k_object;
    kt_call(k_fn_object_in_sight);
    const uint32_t seen = word1 == 2 ? 1 : 0;
    EXPECT_EQ(kt_ctx.r[3], seen);
    EXPECT_EQ(kt_ctx.cr >> 28, seen ? 0x4u : 0x2u);  // gt, else eq (so is clear)
  }
}

// ---- drawing ------------------------------------------------------------------------

// The turned draw puts the object at its position turned by its yaw and
// leaves the current matrix as it was.
TEST_F(CourseObjects, TheTurnedDrawKeepsTheCurrentMatrix) {
  constexpr uint32_t k_object = 0x241000;
  for (uint32_t id = 0; id < 16; id++) plant32(k_object_models + 4 * id, 0x100000 + 0x40 * id);
  r3d_lists_init();
  r3d_frame_begin();
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = float(i + 1);
  const mtx_saved before = mtx_save();
  plant32(k_object + k_cobj_object, 5);
  plant32(k_object + k_cobj_position, bits(10));
  plant32(k_object + k_cobj_position + 4, bits(20));
  plant32(k_object + k_cobj_position + 8, bits(30));
  kt_test::plant16(k_object + k_cobj_yaw, 0x4000);
  rec->clear();
  kt_ctx.r[12] = k_object;
  kt_call(k_fn_object_draw);
  ASSERT_EQ(rec->count(scene_call::node), 1u);
  // The expected matrix: the same steps by hand.
  object_place(k_object);
  mtx_rotate_y_neg(0x4000);
  const mtx_saved expected = mtx_save();
  const std::vector<uint32_t> words = rec->last(scene_call::mtx_slot).words;
  ASSERT_EQ(words.size(), 12u);
  // The slot holds the translation first, then the rotation row by row.
  for (int i = 0; i < 3; i++) EXPECT_EQ(words[i], bits(expected.values[9 + i])) << i;
  EXPECT_EQ(words[3], bits(expected.values[0]));
  mtx_restore(before);
  kt_call(k_fn_object_draw);
  for (int i = 0; i < 12; i++) EXPECT_EQ(float(kt_ctx.f[k_mtx_first_reg + i]), float(i + 1)) << i;
}

// ---- the player's lap --------------------------------------------------------------------

TEST_F(CourseObjects, PlayerLapCountsTheHalfWayBonusOnACountedLap) {
  plant32(k_course_length, 100);
  const struct {
    uint16_t checkpoint;
    uint8_t lap_byte, laps;
    uint32_t flag, lap;
  } cases[] = {
      {50, 0, 2, 1, 3},     // half way
      {49, 0, 2, 0, 2},     // just short of it
      {90, 0xFF, 0, 0, 0},  // before the first crossing of the line
  };
  for (const auto& c : cases) {
    car_record()
        .u16(k_car_checkpoint_node, c.checkpoint)
        .u8(k_car_lap, c.lap_byte)
        .u8(k_car_lap_shown, c.laps)
        .plant(k_player);
    uint32_t flag = 7;
    EXPECT_EQ(player_lap(&flag), c.lap) << c.checkpoint;
    EXPECT_EQ(flag, c.flag) << c.checkpoint;
  }
}

}  // namespace
