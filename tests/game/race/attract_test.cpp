#include "game/race/attract.h"

#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/backup.h"
#include "game/system/coins.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_cameo = 0x180000;

// A cabinet without a link, the opening's and the demo's sub-state tables
// in the program image as the game's routines need them.
class Attract : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    install();
    irq_set_tick_for_test(every_tick_a_field);
  }
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    kt_test::FlowTest::TearDown();
  }
  static void again() {
    kt_test::reset_board();
    kt_test::freeze_registry();
    install();
  }
  static void install() {
    kt_test::program_window window;
    course_load_ready(window);
    plant_state_table();
    const uint32_t opening[] = {k_fn_opening_title, k_fn_opening_hold, k_fn_opening_logo,
                                k_fn_opening_hold, k_fn_opening_link_sync, k_fn_opening_done};
    for (uint32_t i = 0; i < 6; i++) plant32(k_opening_substates + 4 * i, opening[i]);
    const uint32_t demo[] = {k_fn_demo_start_tasks, k_fn_demo_drive, k_fn_demo_done};
    for (uint32_t i = 0; i < 3; i++) plant32(k_demo_substates + 4 * i, demo[i]);
    plant32(k_slot_cameo, k_cameo);
    plant32(k_cameo + 8, 0x100);
    plant8(k_setting_prices, 1);
  }
  static void credits(uint8_t n) { bkup_write8(bkup_logical(k_backup_credits), n); }
};

// The loop from state 2 without a start: (state, sub-state, fields) runs,
// region 1's title page first, then back to 2.
TEST_F(Attract, TheLoopWithoutALink) {
  plant8(k_region, 1);
  plant8(k_game_state, 2);
  using run = std::pair<std::pair<int, int>, int>;
  std::vector<run> runs;
  for (int field = 0; field < 4000; field++) {
    const int state = peek8(k_game_state);
    const int sub = state == 3 || state == 5 ? peek8(k_sub_state) : 0;
    if (!runs.empty() && runs.back().first == std::make_pair(state, sub)) {
      runs.back().second++;
    } else {
      if (state == 2 && !runs.empty()) break;
      runs.push_back({{state, sub}, 1});
    }
    game_state_run();
  }
  const std::vector<run> expected = {
      {{2, 0}, 1},  {{3, 0}, 1},    {{3, 1}, 171}, {{3, 2}, 1}, {{3, 3}, 57},
      {{3, 4}, 1},  {{3, 5}, 1},    {{4, 0}, 1},   {{5, 0}, 1}, {{5, 1}, 1710},
      {{5, 2}, 1},  {{6, 0}, 1},    {{7, 0}, 627}, {{8, 0}, 1}, {{9, 0}, 1024},
      {{10, 0}, 1}, {{11, 0}, 285},
  };
  EXPECT_EQ(runs, expected);
}

// Power-on: a warm restart goes to state 2 at once, a cold one copies the
// kept bytes and waits 285 fields with the notice in region 0 (none in
// region 1); both run the services, which pick the next demo course.
TEST_F(Attract, PowerOnWarmAndCold) {
  struct Case {
    const char* name;
    bool warm;
    uint8_t region;
    uint8_t next_state;
    int32_t timer;
  } cases[] = {
      {"warm restart", true, 0, 2, 7},
      {"cold, region 0: the notice", false, 0, 1, 285},
      {"cold, region 1", false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    plant32(k_reset_kept_image, 0x12345678);
    plant32(k_keep_r16, c.warm ? 0x12345678 : 0);
    plant8(k_region, c.region);
    plant32(k_state_timer, 7);
    plant8(k_course, 1);
    plant8(k_next_demo_course + 1, 2);
    plant8(k_game_state, 0);
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), c.next_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), c.timer);
    EXPECT_EQ(peek32(k_keep_r16), 0x12345678u);
    EXPECT_EQ(peek8(k_course), 2);
  }
}

// The starts: refused in the title's first 16 fields; in state 3 the
// sub-state's routine does not run, in 5 it runs first.
TEST_F(Attract, StartsByState) {
  struct Case {
    const char* name;
    uint8_t state, sub_state;
    int32_t timer;
    uint8_t next_state, next_sub_state;
    int32_t next_timer;
  } cases[] = {
      {"title, first field: refused", 11, 0, 285, 11, 0, 284},
      {"title, 16th field: refused", 11, 0, 270, 11, 0, 269},
      {"title, 17th field: taken", 11, 0, 269, 16, 0, 269},
      {"opening: the sub-state does not run", 3, 1, 5, 16, 0, 5},
      {"demo: its sub-state runs first", 5, 1, 5, 16, 0, 4},
      {"best times", 7, 0, 5, 16, 0, 5},
      {"scene", 9, 0, 5, 16, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    credits(1);
    plant8(k_game_state, c.state);
    plant8(k_sub_state, c.sub_state);
    plant32(k_state_timer, uint32_t(c.timer));
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), c.next_state);
    EXPECT_EQ(peek8(k_sub_state), c.next_sub_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), c.next_timer);
  }
}

// The button code: a press that meets the position's mask steps on, the
// last sets the entered flag; a wrong button resets it, no press leaves it.
TEST_F(Attract, TheButtonCode) {
  plant32(k_button_code, 0x0100);
  plant32(k_button_code + 4, 0x0400);
  plant32(k_button_code + 8, 0xFFFFFFFF);
  struct Press {
    uint32_t buttons;
    uint8_t position, entered;
  } presses[] = {
      {0x0100, 4, 0}, {0, 4, 0}, {0x0200, 0, 0}, {0x0100, 4, 0}, {0x0400, 8, 1},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.buttons);
    plant32(k_switch_record_main + 4, p.buttons);
    button_code_poll_abi();
    EXPECT_EQ(peek8(k_cameo + 84), p.position);
    EXPECT_EQ(peek8(k_cameo + 85), p.entered);
  }
  button_code_reset_abi();
  EXPECT_EQ(peek16(k_cameo + 84), 0);
}

// The demo's set-up replaces course 4 by the table's byte before the
// course set-up, and takes the car from the course.
TEST_F(Attract, CourseFourIsReplacedBeforeTheDemo) {
  plant8(k_next_course_of_4, 1);
  plant8(k_course, 4);
  plant8(k_game_state, 4);
  game_state_run();
  EXPECT_EQ(peek8(k_course), 1);
  EXPECT_EQ(peek8(k_chosen_car), 5);
  EXPECT_EQ(peek8(k_game_state), 5);
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{193}));
}

}  // namespace
