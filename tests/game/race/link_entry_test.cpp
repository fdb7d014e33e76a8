/*
 * Runs the link-entry wait of game state 15 one field at a time and checks what each field leaves
 * behind: state, sub-state, timer, sounds, credits and the screen task's running bit. The fixture
 * writes the three sub-state routines into the table in guest memory and points the line-up at a
 * followed record, so game_state_run reaches the routines by sub-state number. The peer's
 * countdown is planted in that record before the field runs. Table rows start from a fresh board,
 * while the timer test carries its sub-state from field to field.
 */
#include "game/race/link_entry.h"

#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/system/backup.h"
#include "game/system/coins.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

// Bit 0 of the record's first word tells whether the task runs; the word at offset 12 is its next
// routine.
constexpr uint32_t k_screen_task = 0x180000;
// The followed unit's record (slot 1).
constexpr uint32_t k_followed = k_link_records + k_link_record_size;

class LinkEntry : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant_entry();
  }
  // A clean board for the next row.
  static void fresh() {
    kt_test::reset_board();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    flow_ready();
    plant_entry();
  }
  static void plant_entry() {
    plant_state_table();
    // One word per sub-state, four bytes apart: sub-state 2 finds its routine at offset 8.
    plant32(k_link_join_substates, k_fn_link_entry_begin);
    plant32(k_link_join_substates + 4, k_fn_link_entry_countdown);
    plant32(k_link_join_substates + 8, k_fn_link_entry_wait);
    plant32(k_slot_link_entry, k_screen_task);
    // The task begins as running, so a field that gives up shows by clearing bit 0.
    plant32(k_screen_task, 1);
    plant32(k_screen_task + 8, 0x80);
    plant8(k_setting_prices, 1);
    plant32(k_link_lineup, k_followed);
    plant8(k_game_state, 15);
  }
  // The countdown is stored as 16 bits, so -3 goes in as 0xFFFD and has to be read back signed to
  // reach the timer as -3.
  static void field(uint8_t sub_state, int16_t countdown) {
    plant8(k_sub_state, sub_state);
    plant16(k_followed + k_rec_countdown, uint16_t(countdown));
    game_state_run();
  }
};

// One field of each sub-state: the state, sub-state and timer after it,
// the sounds, whether the screen task still runs and the credits left.
TEST_F(LinkEntry, SubStatesTakeThePlayerInFollowOrGiveUp) {
  // Credits separate the outcomes: 2 or 1 gives state 16 and costs one, 0 stays in 15 or falls to
  // 10. A start in sub-state 1 still copies 900 to the timer; one in sub-state 2 leaves the timer
  // at its planted 0.
  struct Row {
    const char* name;
    uint8_t sub_state;
    int16_t countdown;
    uint8_t credits;
    uint8_t next_state, next_sub_state;
    int32_t next_timer;
    std::vector<uint32_t> sound;
    bool task_runs;
    uint8_t next_credits;
  } rows[] = {
      {"a start in sub-state 1: countdown, sound, then state 16", 1, 900, 2, 16, 2, 900,
       {0xA01001}, true, 1},
      {"the countdown's first field sounds", 1, 912, 0, 15, 2, 912, {0xA01001}, true, 0},
      {"30 fields down still sounds", 1, 882, 0, 15, 2, 882, {0xA01001}, true, 0},
      {"joining late stays silent", 1, 881, 0, 15, 2, 881, {}, true, 0},
      {"a countdown of 0 in sub-state 1: back to the title", 1, 0, 0, 10, 2, 0, {}, false, 0},
      {"a negative countdown in sub-state 1", 1, -3, 0, 10, 2, -3, {}, false, 0},
      {"sub-state 2 follows the countdown", 2, 400, 0, 15, 2, 400, {}, true, 0},
      {"a start in sub-state 2 keeps the sub-state", 2, 400, 1, 16, 2, 0, {}, true, 0},
      {"the countdown ends in sub-state 2", 2, 0, 0, 10, 2, 0, {}, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    bkup_write8(bkup_logical(k_backup_credits), r.credits);
    // Cleared first, so a nonzero timer afterwards was written by this field.
    plant32(k_state_timer, 0);
    field(r.sub_state, r.countdown);
    EXPECT_EQ(peek8(k_game_state), r.next_state);
    EXPECT_EQ(peek8(k_sub_state), r.next_sub_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), r.next_timer);
    EXPECT_EQ(kt_test::sound_commands(), r.sound);
    EXPECT_EQ((peek32(k_screen_task) & 1) != 0, r.task_runs);
    EXPECT_EQ(credits_of(0), r.next_credits);
  }
}

// Sub-state 0 clears the four pages, sounds the entry and starts the
// link-entry screen; the timer then shows the followed countdown field by
// field, and its end stops the screen.
TEST_F(LinkEntry, TheTimerFollowsThePeerEachField) {
  // Not running beforehand, so the bit checked below comes from sub-state 0.
  plant32(k_screen_task, 0);
  field(0, 700);
  EXPECT_EQ(peek8(k_sub_state), 1);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xAF0318}));
  std::vector<kt_test::screen_op> pages;
  for (const kt_test::screen_op& op : kt_test::screen_ops()) {
    if (op.kind == 'K') pages.push_back(op);
  }
  EXPECT_EQ(pages, (std::vector<kt_test::screen_op>{{'K', 0xF10F8000, 0},
                                                     {'K', 0xF10FA000, 0},
                                                     {'K', 0xF10FC000, 0},
                                                     {'K', 0xF10FE000, 0}}));
  EXPECT_EQ(peek32(k_screen_task) & 1, 1u);
  EXPECT_EQ(peek32(k_screen_task + 12), k_fn_link_entry_screen_init);
  const int16_t peer[] = {699, 650, 1, 0};
  for (int16_t left : peer) {
    SCOPED_TRACE(left);
    // The sub-state is read back each time: 699 runs in sub-state 1, which moves on to 2 for the
    // rest.
    field(peek8(k_sub_state), left);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), left);
  }
  EXPECT_EQ(peek8(k_game_state), 10);
  EXPECT_EQ(peek32(k_screen_task) & 1, 0u);
}

// The waiting routines' adapters leave 16 in r3 when they take the player in;
// enter_course_select sets state 16.
TEST_F(LinkEntry, TakenInLeaves16InR3) {
  for (void (*adapter)() : {link_entry_countdown_abi, link_entry_wait_abi}) {
    // The first adapter spends the credit and leaves state 16, so the second needs a new board.
    fresh();
    bkup_write8(bkup_logical(k_backup_credits), 1);
    plant16(k_followed + k_rec_countdown, 500);
    kt_ctx.r[3] = 0;
    adapter();
    EXPECT_EQ(kt_ctx.r[3], 16u);
    EXPECT_EQ(peek8(k_game_state), 16);
  }
  // Back to 15, or the 16 left by the loop would satisfy the last check by itself.
  plant8(k_game_state, 15);
  enter_course_select_abi();
  EXPECT_EQ(peek8(k_game_state), 16);
}

}  // namespace
