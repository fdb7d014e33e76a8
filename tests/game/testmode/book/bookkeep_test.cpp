// The operator counters: their cells' byte order through the device map,
// the state masks, the field and view counts, the event counters and the
// record of a game.
#include "game/testmode/book/bookkeep.h"

#include <cstdint>
#include <vector>

#include "game/system/backup.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_car = 0x180000;

class Bookkeep : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    plant32(k_player_car, k_car);
  }
  // A clean board between the cases of a table.
  static void fresh() {
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant32(k_player_car, k_car);
  }
  // Calls a routine by its guest address, as the game does.
  static uint32_t call(uint32_t address, uint32_t r3 = 0) {
    kt_ctx.r[3] = r3;
    kt_call(address);
    return kt_ctx.r[3];
  }
};

TEST_F(Bookkeep, ACellHoldsItsValueInTwoHalves) {
  bk_put32(0x70000004, 0x12345678);
  const std::vector<uint8_t> want = {0x34, 0x12, 0x78, 0x56, 0x78, 0x56, 0x34, 0x12};
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(bus_read8(0xF00C0008 + i), want[i]) << i;
  EXPECT_EQ(bk_get32(0x70000004), 0x12345678u);
  // The journal's logical address names the same cell.
  EXPECT_EQ(bkup_read32(bookkeep_cell(0x70000004)), 0x12345678u);
  // A key's high bits fall away: the cell stays in the backup RAM.
  EXPECT_EQ(bk_cell(0x7001F09C), 0xF00DE138u);
  EXPECT_EQ(bk_cell(0xFFFFFFFC), 0xF00DFFF8u);
}

// A field carries from the low half into the high one; the start stamp
// follows the count only in game state 16.
TEST_F(Bookkeep, AFieldCountsAndStampsTheGameStart) {
  bk_put32(k_bookkeep_power_on, 0x0000FFFF);
  plant32(k_state_mask, 0x00008000);
  call(k_fn_bookkeep_field);
  EXPECT_EQ(bk_get32(k_bookkeep_power_on), 0x00010000u);
  EXPECT_EQ(peek32(k_game_start_stamp), 0x00010000u);
  plant32(k_state_mask, 0x00004000);
  call(k_fn_bookkeep_field);
  EXPECT_EQ(bk_get32(k_bookkeep_power_on), 0x00010001u);
  EXPECT_EQ(peek32(k_game_start_stamp), 0x00010000u);
}

TEST_F(Bookkeep, AViewFieldCountsOnlyInARaceStateWithAView) {
  struct Case {
    uint32_t state;
    uint8_t view;
    uint32_t counted, slot;
  } cases[] = {{0x00000100, 255, 0, 0}, {0x00000100, 5, 1, 1}, {0x00000100, 2, 1, 2},
               {0x00000200, 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.view));
    fresh();
    plant32(k_race_states, 0x00000100);
    plant32(k_state_mask, c.state);
    plant8(k_bookkeep_view, c.view);
    EXPECT_EQ(call(k_fn_bookkeep_view_field), c.counted);
    for (uint32_t s = 0; s < 4; s++) {
      EXPECT_EQ(bk_get32(k_bookkeep_by_view + 4 * s), c.counted && s == c.slot ? 1u : 0u) << s;
    }
  }
}

TEST_F(Bookkeep, TheMasksAreTheOrOfTheirLists) {
  const uint32_t play[] = {0x80000000, 0x00010000, 0x00000400, 0};
  const uint32_t race[] = {0x00000100, 0};
  for (uint32_t i = 0; i < 4; i++) plant32(k_play_state_list + 4 * i, play[i]);
  for (uint32_t i = 0; i < 2; i++) plant32(k_race_state_list + 4 * i, race[i]);
  call(k_fn_bookkeep_init_masks);
  EXPECT_EQ(peek32(k_play_states), 0x80010400u);
  EXPECT_EQ(peek32(k_race_states), 0x00000100u);
}

// Each event counter counts in its own table's slot of the course.
TEST_F(Bookkeep, TheEventCountersCountByCourse) {
  struct Case {
    uint32_t routine, table;
  } cases[] = {{k_fn_bookkeep_crash, k_bookkeep_crashes},
               {k_fn_bookkeep_big_crash, k_bookkeep_big_crashes},
               {k_fn_bookkeep_call_1107, k_bookkeep_calls_1107},
               {k_fn_bookkeep_call_1109, k_bookkeep_calls_1109},
               {k_fn_bookkeep_rival_call, k_bookkeep_rival_calls}};
  plant8(k_course, 3);
  for (const Case& c : cases) {
    call(c.routine);
    call(c.routine);
  }
  for (const Case& c : cases) {
    for (uint32_t course = 0; course < 6; course++) {
      EXPECT_EQ(bk_get32(c.table + 4 * course), course == 3 ? 2u : 0u) << std::hex << c.table;
    }
  }
}

TEST_F(Bookkeep, APlayTimeFallsInItsBin) {
  struct Case {
    int32_t t;
    uint32_t bin;
  } cases[] = {{-1, 0}, {5129, 0}, {5130, 1}, {11969, 8}, {11970, 9}, {100000, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    fresh();
    plant8(k_course, 2);
    EXPECT_EQ(bookkeep_bin(c.t), c.bin);
    call(k_fn_bookkeep_game, uint32_t(c.t));
    for (uint32_t bin = 0; bin < 10; bin++) {
      EXPECT_EQ(bk_get32(0x70000014 + 4 * (2 + 6 * bin)), bin == c.bin ? 1u : 0u) << bin;
    }
  }
  EXPECT_EQ(bk_get32(0x70000034), 0u);
  fresh();
  plant8(k_course, 2);
  call(k_fn_bookkeep_game, 5130);
  EXPECT_EQ(bk_get32(0x70000034), 1u) << "course 2's bin 1";
}

// The game's other counters, and the flagged end: the car's flag without
// the finish bit of the race-over word.
TEST_F(Bookkeep, AGameCountsItsCarTransmissionCourseAndPlace) {
  struct Case {
    uint32_t flags, race_over, flagged;
  } cases[] = {{0x8, 0, 1}, {0x8, 0x40000000, 0}, {0x0, 0, 0}, {0xFFFFFFF7, 0, 0},
               {0x8, 0xBFFFFFFF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    fresh();
    plant32(k_car + k_car_flags, c.flags);
    plant8(k_car + k_car_place, 4);
    plant32(k_race_over, c.race_over);
    plant8(k_course, 1);
    plant8(k_chosen_car, 6);
    plant8(k_transmission, 1);
    EXPECT_EQ(call(k_fn_bookkeep_game, 700), c.flagged);
    EXPECT_EQ(bk_get32(k_bookkeep_by_car + 4 * 6), 1u);
    EXPECT_EQ(bk_get32(k_bookkeep_by_transmission + 4), 1u);
    EXPECT_EQ(bk_get32(k_bookkeep_by_course + 4), 1u);
    EXPECT_EQ(bk_get32(k_bookkeep_places + 4), 5u);
    EXPECT_EQ(bk_get32(k_bookkeep_play_by_course + 4), 700u);
    EXPECT_EQ(bk_get32(k_bookkeep_flagged_ends + 4), c.flagged);
  }
}

// The first game after a clear sets the longest and the shortest time; a
// shorter second game only the shortest.
TEST_F(Bookkeep, TheGameEndRecordsThePlayTimes) {
  bk_put32(k_bookkeep_power_on, 10000);
  plant32(k_game_start_stamp, 4000);
  EXPECT_EQ(call(k_fn_bookkeep_game_end), 6000u);
  bk_put32(k_bookkeep_power_on, 15000);
  plant32(k_game_start_stamp, 11000);
  EXPECT_EQ(bookkeep_game_end(), 4000);
  EXPECT_EQ(bk_get32(k_bookkeep_games), 2u);
  EXPECT_EQ(bk_get32(k_bookkeep_play_longest), 6000u);
  EXPECT_EQ(bk_get32(k_bookkeep_play_shortest), 4000u);
  EXPECT_EQ(bk_get32(k_bookkeep_play_total), 10000u);
  EXPECT_EQ(bk_get32(k_bookkeep_histogram + 4 * 6 * 2), 1u) << "6,000 fields: bin 2";
  EXPECT_EQ(bk_get32(k_bookkeep_histogram), 1u) << "4,000 fields: bin 0";
}

}  // namespace
