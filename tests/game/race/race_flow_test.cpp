#include "game/race/race_flow.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/race/race_services.h"
#include "game/system/system_map.h"
#include "game/system/backup.h"
#include "game/system/coins.h"
#include "game/system/link.h"
#include "game/system/system_routines.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant32;

// ---- the state timer -------------------------------------------------------------------------

using StateTimer = kt_test::GuestTest;

// A wait after T fields advances on the field whose decremented timer is 0
// or less, a wait after T + 1 on the field whose timer goes negative: 0
// and 1 both take one field under the first, 1 takes two under the second.
TEST_F(StateTimer, WaitsAfterTAndAfterTPlusOneFields) {
  struct Case {
    int32_t timer;
    bool plus_one;
    int fields;
  } cases[] = {
      {0, false, 1}, {1, false, 1}, {2, false, 2}, {285, false, 285},
      {0, true, 1},  {1, true, 2},  {2, true, 3},  {248, true, 249},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.timer) + (c.plus_one ? " after T + 1" : " after T"));
    plant32(k_state_timer, uint32_t(c.timer));
    int fields = 0;
    bool done = false;
    while (!done && fields < 1000) {
      fields++;
      done = c.plus_one ? state_timer_tick() == 1 : timer_tick() <= 0;
    }
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), c.timer - c.fields);
  }
}

// ---- starts ------------------------------------------------------------------------------------

using Starts = kt_test::GuestTest;

// Both starts write state 16 and sub-state 0 as one halfword: whatever the
// sub-state was, course select begins at 0. The credit is taken with the
// interrupts off, and they are on again afterwards.
TEST_F(Starts, AStartEntersCourseSelectAtSubStateZero) {
  plant8(k_game_state, 3);
  plant8(k_sub_state, 5);
  plant8(k_game_state + 2, 0x77);
  attract_game_start();
  EXPECT_EQ(kt_test::peek16(k_game_state), 0x1000u);
  EXPECT_EQ(peek8(k_game_state + 2), 0x77u);

  plant8(k_game_state, 11);
  plant8(k_sub_state, 4);
  kt_ctx.msr &= ~k_msr_ee;
  take_coin_and_start();
  EXPECT_EQ(kt_test::peek16(k_game_state), 0x1000u);
  EXPECT_NE(kt_ctx.msr & k_msr_ee, 0u);
}

// The registered start routine does the same from a guest call.
TEST_F(Starts, TheAttractStartIsARegisteredRoutine) {
  kt_decomp_init();
  plant8(k_game_state, 7);
  plant8(k_sub_state, 2);
  kt_call(k_fn_attract_game_start);
  EXPECT_EQ(kt_test::peek16(k_game_state), 0x1000u);
}

// ---- the finish --------------------------------------------------------------------------------

using FinishDecide = kt_test::GuestTest;

// The ending follows only a race that counts: not a linked finish, not a
// race without rivals, and a place of third or better unless the lap watch
// holds its 1. Otherwise the game over, with the HUD stopped.
TEST_F(FinishDecide, EndingOrGameOverByTheFinishWords) {
  struct Case {
    const char* name;
    uint8_t linked;
    uint32_t select;
    uint32_t lap_watch;
    uint8_t place;
    uint8_t state;
  } cases[] = {
      {"first place", 0, 0, 0, 0, 24},
      {"third place", 0, 0, 0, 2, 24},
      {"fourth place", 0, 0, 0, 3, 26},
      {"fourth place with the lap watch's 1", 0, 0, 1, 3, 24},
      {"fourth place with another lap-watch value", 0, 0, 2, 3, 26},
      {"a linked finish, first place", 1, 0, 1, 0, 26},
      {"a race without rivals, first place", 0, 1, 1, 0, 26},
      {"a select word other than 1", 0, 2, 0, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    constexpr uint32_t k_hud = 0x180000;
    plant32(k_hud_record, k_hud);
    plant32(k_hud, 0x00000011);
    plant8(k_linked_finish, c.linked);
    plant32(k_word_1051A0, c.select);
    plant32(k_race_start_cleared, c.lap_watch);
    plant8(k_final_place, c.place);
    plant8(k_game_state, 23);
    finish_decide();
    EXPECT_EQ(peek8(k_game_state), c.state);
    EXPECT_EQ(peek32(k_hud), c.state == 26 ? 0x10u : 0x11u);
  }
}

// ---- sub-states and transitions --------------------------------------------------------------

// What the test routines saw when they ran.
struct seen_call {
  uint32_t routine;
  uint32_t r3;
};
std::vector<seen_call> g_seen;

template <uint32_t A>
void seen_abi() {
  g_seen.push_back({A, kt_ctx.r[3]});
}

constexpr uint32_t k_test_sub_a = 0x70000;
constexpr uint32_t k_test_sub_b = 0x70100;

class GameStates : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    add_sub_routines();
    g_seen.clear();
    plant_state_table();
    plant8(k_setting_prices, 1);
  }

  static void add_sub_routines() {
    kt_test::add_routine(k_test_sub_a, seen_abi<k_test_sub_a>, "sub_a");
    kt_test::add_routine(k_test_sub_b, seen_abi<k_test_sub_b>, "sub_b");
  }

  // A sub-state table whose every row is the routine.
  static void plant_rows(uint32_t table, uint32_t rows, uint32_t routine) {
    for (uint32_t i = 0; i < rows; i++) plant32(table + 4 * i, routine);
  }
};

// The run states find their sub-state's routine in their table by the
// sub-state byte: 3, 5, 17 and 19 through the resolver (a task's restricted row is
// refused and the routine runs from the registry), 15 and 25 through the
// run loop with the guest registers as they stand.
TEST_F(GameStates, RunStatesDispatchTheirSubStateRoutine) {
  struct Case {
    uint8_t state;
    uint32_t table;
  } cases[] = {
      {3, k_opening_substates},
      {5, k_demo_substates},
      {17, k_course_select_substates},
      {19, k_race_start_substates},
      {15, k_link_join_substates},
      {25, k_ending_substates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.state));
    g_seen.clear();
    plant_rows(c.table, 4, k_test_sub_a);
    plant32(c.table + 4 * 2, k_test_sub_b);
    plant8(k_game_state, c.state);
    plant8(k_sub_state, 2);
    game_state_run();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].routine, k_test_sub_b);
    EXPECT_EQ(peek8(k_game_state), c.state);
    EXPECT_EQ(peek8(k_state_running), c.state);
  }
  // A task routine's row answers only the task list: the state's call runs
  // it from the registry all the same.
  g_seen.clear();
  ASSERT_EQ(dq_handler(k_fn_overlay_race_task_0, 0), nullptr);
  constexpr uint32_t k_record = 0x180000;
  plant32(k_record + 8, 0x40);
  plant32(k_race_start_substates, k_fn_overlay_race_task_0);
  plant8(k_game_state, 19);
  plant8(k_sub_state, 0);
  kt_ctx.r[12] = k_record;
  game_state_run();
  EXPECT_EQ(peek32(k_record + 12), k_fn_overlay_race_task_run);
}

// States 15 and 25 are reached only through the registry; 3, 5, 17 and 19
// have open rows in the resolver.
TEST_F(GameStates, TheRunStatesKeepTheirReach) {
  EXPECT_EQ(dq_handler(k_fn_attract_link_join_run, 0), nullptr);
  EXPECT_EQ(dq_handler(k_fn_ending_run, 0), nullptr);
  EXPECT_EQ(dq_handler(k_fn_finish_decide, 1), nullptr);
  EXPECT_EQ(dq_handler(k_fn_attract_game_start, 1), nullptr);
  EXPECT_NE(dq_handler(k_fn_course_select_run, 0), nullptr);
  EXPECT_NE(dq_handler(k_fn_race_start_run, 0), nullptr);
  EXPECT_NE(dq_handler(k_fn_attract_opening, 0), nullptr);
  EXPECT_NE(dq_handler(k_fn_demo_run, 0), nullptr);
}

// State 15 draws the credit line before its sub-state runs.
TEST_F(GameStates, TheLinkJoinDrawsTheCreditLineFirst) {
  plant_rows(k_link_join_substates, 3, k_test_sub_a);
  plant8(k_game_state, 15);
  plant8(k_sub_state, 1);
  game_state_run();
  ASSERT_EQ(g_seen.size(), 1u);
  std::vector<kt_test::printed_text> texts = kt_test::printed();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].routine, k_fn_big_text_draw_2x3);
}

// The transitions of the game states, one field each: the state, sub-state
// and words before, the state, sub-state, timer, drive-board bytes and
// sound commands after, and whether the sub-state routine ran. The states
// whose set-up loads a course (0 and 4) have their own tests.
TEST_F(GameStates, TransitionTable) {
  using cells = std::vector<std::pair<uint32_t, uint32_t>>;
  // Free play with the start switch held: a game can start.
  const cells start = {{k_free_play, 1}};
  const cells start_switch = {{k_switch_record, 0x00000010}};
  // A linked cabinet (unit 1 of 2) whose neighbour counts down to an entry.
  const cells linked = {{k_link_setting, 1}, {k_link_count, 2}, {k_link_own, 1}};
  const cells counting = {{k_link_records + 8, 0x00050000}};
  // The sound reset: every channel off, then the reset.
  const std::vector<uint32_t> sound_reset_commands = {0xA07000, 0xA67000, 0xA47000,
                                                      0xA77000, 0xA37000, 0xA17000,
                                                      0xA27000, 0xA57000, 0xA0110A};
  struct Row {
    const char* name;
    uint8_t state, sub_state;
    int32_t timer;
    uint8_t credits;
    cells bytes, words;  // u8 and u32 cells before the field
    uint8_t next_state, next_sub_state, next_credits;
    int32_t next_timer;
    bool sub_state_ran;
    std::vector<uint8_t> drive;
    std::vector<uint32_t> sound;
  };
  const std::vector<Row> rows = {
      {"1: the notice's wait ends, state 2", 1, 0, 1, 0, {}, {}, 2, 0, 0, 0, false, {}, {}},
      {"2: the attract's reset, state 3 at sub-state 0", 2, 4, 9, 0, {}, {}, 3, 0, 0, 9, false,
       {}, {}},
      {"6: the best-times page for 627 fields", 6, 2, 3, 0, {}, {}, 7, 2, 0, 627, false, {}, {}},
      {"7: the best-times page ends, state 8", 7, 2, 1, 0, {}, {}, 8, 2, 0, 0, false, {}, {}},
      {"8: the attract scene for 1,024 fields", 8, 2, 3, 0, {}, {}, 9, 2, 0, 1024, false, {},
       {}},
      {"9: the scene ends, state 10", 9, 2, 1, 0, {}, {}, 10, 2, 0, 0, false, {}, {}},
      {"10: the title page for 285 fields", 10, 2, 3, 0, {}, {}, 11, 2, 0, 285, false, {},
       {0xA00340}},
      {"10: with the attract sound its music", 10, 2, 3, 0, {{k_attract_sound, 1}}, {}, 11, 2, 0,
       285, false, {}, {0xA00340, 0xA01154}},
      {"11: the title ends, state 2", 11, 2, 1, 0, {}, {}, 2, 2, 0, 0, false, {}, {}},
      {"11: a start in the title's 17th field", 11, 0, 269, 1, {}, {}, 16, 0, 0, 269, false, {},
       {}},
      {"12: the watched race for 1,710 fields", 12, 2, 3, 0, {}, {}, 13, 0, 0, 1710, false, {193},
       [&] {
         std::vector<uint32_t> v = {0xAF6F00};
         v.insert(v.end(), sound_reset_commands.begin(), sound_reset_commands.end());
         return v;
       }()},
      {"14: the link join, state 15 at sub-state 0", 14, 3, 5, 0, {}, {}, 15, 0, 0, 5, false, {},
       {}},
      {"16: course select runs its first row at once", 16, 3, 5, 0, {}, {}, 17, 0, 0, 5, true,
       {194}, {0xA00002}},
      {"3: no start, the opening's sub-state runs", 3, 2, 57, 0, {}, {}, 3, 2, 0, 57, true, {}, {}},
      {"3: a credit starts a game, one credit spent", 3, 2, 57, 3, {}, {}, 16, 0, 2, 57, false,
       {}, {}},
      {"3: free play starts on the switch", 3, 2, 57, 0, start, start_switch, 16, 0, 0, 57, false,
       {}, {}},
      {"5: no start, the demo's sub-state runs", 5, 1, 1710, 0, {}, {}, 5, 1, 0, 1710, true, {},
       {}},
      {"5: a start after the demo's sub-state", 5, 1, 1710, 1, {}, {}, 16, 0, 0, 1710, true, {},
       {}},
      {"5: a unit counting down wins over the start", 5, 1, 1710, 1, linked, counting, 14, 1, 1,
       1710, false, {}, {}},
      {"15: the link entry's sub-state runs", 15, 0, 99, 0, {}, {}, 15, 0, 0, 99, true, {}, {}},
      {"17: course select's sub-state runs", 17, 1, 40, 0, {}, {}, 17, 1, 0, 40, true, {}, {}},
      {"19: race start's sub-state runs", 19, 2, 285, 0, {}, {}, 19, 2, 0, 285, true, {}, {}},
      {"20: the race begins, state 21", 20, 0, 3, 0, {}, {}, 21, 0, 0, 3, false, {}, {}},
      {"21: the single race's clock runs out, state 26", 21, 0, 3, 0, {},
       {{k_player_car, 0x200000}, {k_race_clock, 0}}, 26, 0, 0, 3, false, {201}, {0xAF0318}},
      {"21: our last lap, state 22", 21, 0, 3, 0, {},
       {{k_player_car, 0x200000}, {k_race_clock, 100}, {k_race_over, 0xFFFFFFFF}}, 22, 0, 0, 3,
       false, {201}, {}},
      {"21: the race goes on", 21, 0, 3, 0, {}, {{k_player_car, 0x200000}, {k_race_clock, 100}},
       21, 0, 0, 3, false, {}, {}},
      {"22: our finish, the wait of 249 fields", 22, 0, 3, 0, {}, {}, 23, 0, 0, 248, false, {},
       {}},
      {"23: the finish wait goes on", 23, 0, 5, 0, {}, {}, 23, 0, 0, 4, false, {}, {}},
      {"23: the finish wait ends in the ending", 23, 0, 0, 0, {}, {}, 24, 0, 0, -1, false, {},
       {}},
      {"23: after a linked finish the game over", 23, 0, 0, 0, {{k_linked_finish, 1}}, {}, 26,
       0, 0, -1, false, {}, {}},
      {"25: the ending's sub-state runs", 25, 3, 5088, 0, {}, {}, 25, 3, 0, 5088, true, {}, {}},
      {"26: the game over, the results for 400 fields", 26, 2, 3, 0, {}, {}, 27, 0, 0, 399,
       false, {}, {}},
      {"27: the results end, the teardown", 27, 0, 0, 0, {}, {}, 28, 0, 0, -1, false, {}, {}},
      {"28: no name entry, back to the attract title", 28, 0, 3, 0, {}, {}, 10, 0, 0, 3, false,
       {200}, {0xAF0318}},
      {"28: a name entry due, its wait of 1,711 fields", 28, 0, 3, 0, {},
       {{k_best_times_rank, 1}}, 29, 0, 0, 1710, false, {200}, {}},
      {"29: the name entry's wait ends", 29, 0, 0, 0, {}, {}, 10, 0, 0, -1, false, {},
       {0xAF0318}},
      {"30: a linked race ended by another unit, the sound reset", 30, 0, 3, 0, {}, {}, 31, 0, 0,
       248, false, {}, sound_reset_commands},
      {"31: its wait ends in the game over", 31, 0, 0, 0, {{k_linked_finish, 1}}, {}, 26, 0, 0,
       -1, false, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kt_test::reset_board();
    kt_test::program_window().install();
    flow_ready();
    add_sub_routines();
    g_seen.clear();
    plant_state_table();
    // A start costs one credit; the rows give the credits.
    plant8(k_setting_prices, 1);
    bkup_write8(bkup_logical(k_backup_credits), r.credits);
    plant_rows(k_opening_substates, 6, k_test_sub_a);
    plant_rows(k_demo_substates, 3, k_test_sub_a);
    plant_rows(k_course_select_substates, 8, k_test_sub_a);
    plant_rows(k_race_start_substates, 3, k_test_sub_a);
    plant_rows(k_link_join_substates, 3, k_test_sub_a);
    plant_rows(k_ending_substates, 6, k_test_sub_a);
    plant8(k_game_state, r.state);
    plant8(k_sub_state, r.sub_state);
    plant32(k_state_timer, uint32_t(r.timer));
    for (const auto& [cell, value] : r.bytes) plant8(cell, uint8_t(value));
    for (const auto& [cell, value] : r.words) plant32(cell, value);
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), r.next_state);
    EXPECT_EQ(peek8(k_sub_state), r.next_sub_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), r.next_timer);
    EXPECT_EQ(!g_seen.empty(), r.sub_state_ran);
    EXPECT_EQ(credits_of(0), r.next_credits);
    EXPECT_EQ(kt_test::drive_commands(), r.drive);
    EXPECT_EQ(kt_test::sound_commands(), r.sound);
  }
}

}  // namespace
