#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/drive.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/select_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

class SelectTask : public kt_test::SelectTest {
 protected:
  // One field of the task list with the inputs given.
  static void field(int32_t steering = 0, bool press = false) {
    inputs(steering, press);
    tasks_run_all();
  }
  static int32_t marker() { return static_cast<int32_t>(peek32(k_task + k_sel_marker)); }
};

// The start clears the record and the choices, puts the car on 4, the
// course shown on none and the ramp at its end, hands over to the step
// machine and greets the player by the link.
TEST_F(SelectTask, TheStartPreparesTheRecordAndGreetsByTheLink) {
  struct start_case {
    const char* name;
    uint8_t link, racers, service;
    std::vector<uint32_t> sounds;
    uint8_t touched;
  };
  const start_case cases[] = {
      {"a single cabinet", 0, 1, 0, {0xAF6F06}, 0},
      {"a linked cabinet alone", 1, 1, 0, {0xA01001}, 0},
      {"a linked cabinet with rivals", 2, 3, 0, {}, 0},
      {"the wheel marked touched", 0, 1, 0x80, {0xAF6F06}, 1},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_link_setting, c.link);
    plant8(k_link_racers, c.racers);
    plant8(k_service_record, c.service);
    plant32(k_task + 12, k_fn_select_task_start);
    plant32(k_course, 0x03020105);
    plant32(k_word_1051A0, 1);
    plant32(k_catch_up_off, 1);
    plant16(k_task + k_sel_fields, 0xFFFF);
    for (uint32_t at = k_sel_step; at < 100; at += 2) plant16(k_task + at, 0xFFFF);
    drive_queue_reset();
    field();
    EXPECT_EQ(peek32(k_task + 12), k_fn_select_task_field);
    EXPECT_EQ(peek32(k_course), 0x00000004u);  // course, choice, transmission 0; car 4
    EXPECT_EQ(peek32(k_word_1051A0), 0u);
    EXPECT_EQ(peek32(k_catch_up_off), 0u);
    EXPECT_EQ(peek8(k_task + k_sel_course_shown), 9u);
    EXPECT_EQ(peek8(k_task + k_sel_ramp), 0xFFu);
    EXPECT_EQ(peek8(k_task + k_sel_touched), c.touched);
    for (uint32_t at : {k_sel_step, k_sel_countdown, k_sel_marker, k_sel_moving, k_sel_car_fields,
                        k_sel_course_fields, k_sel_trans_fields, k_sel_course_drawn}) {
      EXPECT_EQ(peek32(k_task + at), 0u) << "+" << at;
    }
    for (uint32_t at : {k_sel_fields, k_sel_travel, k_sel_course_left, k_sel_car_left,
                        k_sel_trans_left, k_sel_course_start}) {
      EXPECT_EQ(peek16(k_task + at), 0u) << "+" << at;
    }
    EXPECT_EQ(kt_test::sound_commands(), c.sounds);
    EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{196}));
    EXPECT_EQ(peek16(k_layer_ctrl_shadow), 0x2300u);
    EXPECT_EQ(last_screen(), 13u);
  }
}

// Turning from choice 0 to choice 3 takes 15 fields; the choice changes as
// the marker arrives on each one and the arrival sounds a field later.
// Turning back, the choice drops at the first fifth below the one left.
TEST_F(SelectTask, TheMarkerSlidesAFifthAFieldAndTheChoiceFollowsIt) {
  idle_steps();
  at_step(0);
  plant8(k_course_seen, 0);
  struct seen {
    int32_t marker;
    uint32_t choice, moving;
    bool arrival_sound;
    bool operator==(const seen&) const = default;
  };
  std::vector<seen> up, down;
  for (int i = 0; i < 16; i++) {
    field(40);  // the map's sixteenth 10: choice 3
    up.push_back({marker(), peek8(k_course_seen), peek32(k_task + k_sel_moving), sounded(0xA0112B)});
  }
  for (int i = 0; i < 6; i++) {
    field(-15);  // sixteenth 7: choice 2
    down.push_back(
        {marker(), peek8(k_course_seen), peek32(k_task + k_sel_moving), sounded(0xA0112B)});
  }
  std::vector<seen> want_up;
  for (int f = 1; f <= 15; f++) {
    want_up.push_back({f, static_cast<uint32_t>(f / 5), 1, f == 6 || f == 11});
  }
  want_up.push_back({15, 3, 0, true});
  EXPECT_EQ(up, want_up);
  const std::vector<seen> want_down = {{14, 2, 1, false}, {13, 2, 1, false}, {12, 2, 1, false},
                                       {11, 2, 1, false}, {10, 2, 1, false}, {10, 2, 0, true}};
  EXPECT_EQ(down, want_down);
  EXPECT_EQ(peek8(k_task + k_sel_touched), 1u);
}

// The steering word is held to -127..127 before it picks a sixteenth of
// the map, and a map word past the last choice is the last choice.
TEST_F(SelectTask, TheSteeringAndTheMapStayInTheirRanges) {
  struct steer_case {
    const char* name;
    uint32_t steering;
    uint32_t last_word;  // the map's sixteenth 15
    int32_t before, after;
  };
  const steer_case cases[] = {
      {"the greatest s32 turns right", 0x7FFFFFFF, 4, 10, 11},
      {"the least s32 turns left", 0x80000000, 4, 10, 9},
      {"full right on the last choice rests", 127, 4, 20, 20},
      {"a word past the last choice is the last", 127, 9, 20, 20},
      {"centre once touched points at choice 2", 0, 4, 14, 13},
  };
  idle_steps();
  for (const steer_case& c : cases) {
    SCOPED_TRACE(c.name);
    at_step(0);
    plant32(wheel_map(0) + 60, c.last_word);
    plant32(k_task + k_sel_marker, static_cast<uint32_t>(c.before));
    plant8(k_task + k_sel_touched, 1);
    field(static_cast<int32_t>(c.steering));
    EXPECT_EQ(marker(), c.after);
    EXPECT_LE(peek8(k_course_seen), 4u);
  }
}

// A press of the accelerator in a step's first nine fields is ignored;
// from the tenth it runs the confirm routine, whose timer of 0 ends the
// step in the next field.
TEST_F(SelectTask, APressConfirmsOnlyFromTheTenthField) {
  struct press_case {
    int press_field;
    bool confirms;
  };
  idle_steps();
  for (const press_case& c : {press_case{9, false}, press_case{10, true}}) {
    SCOPED_TRACE(c.press_field);
    at_step(0);
    plant16(k_task + k_sel_fields, 0);
    for (int f = 1; f <= c.press_field; f++) field(0, f == c.press_field);
    EXPECT_EQ(static_cast<int32_t>(peek32(k_state_timer)),
              c.confirms ? 0 : 600 - c.press_field);
    field();
    EXPECT_EQ(peek32(k_task + k_sel_step), c.confirms ? 2u : 0u);
  }
}

// Whatever the player does, a timer run out from outside ends the step in
// the task's next field: the next step by the link, its time, the marker
// on choice 0, the counts cleared and the step's sound; step 9 ends into
// step 9 again.
TEST_F(SelectTask, AnEndedTimerEndsTheStepIntoTheNextByTheLink) {
  struct end_case {
    uint32_t step;
    uint8_t link;
    uint32_t next;
  };
  const end_case cases[] = {{0, 0, 2}, {0, 1, 1}, {1, 1, 2}, {3, 0, 4}, {5, 0, 7},
                            {5, 2, 6}, {6, 2, 7}, {8, 0, 9}, {9, 0, 9}};
  idle_steps();
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.step);
    plant8(k_link_setting, c.link);
    at_step(c.step, 1);
    for (uint32_t at : {k_sel_marker, k_sel_car_fields, k_sel_course_fields, k_sel_trans_fields}) {
      plant32(k_task + at, 7);
    }
    plant16(k_task + k_sel_fields, 7);
    field(127, true);
    EXPECT_EQ(peek32(k_task + k_sel_step), c.next);
    EXPECT_EQ(peek32(k_state_timer), k_step_times[c.next]);
    for (uint32_t at : {k_sel_marker, k_sel_car_fields, k_sel_course_fields, k_sel_trans_fields}) {
      EXPECT_EQ(peek32(k_task + at), 0u) << "+" << at;
    }
    EXPECT_EQ(peek16(k_task + k_sel_fields), 0u);
    EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA01150}));
    EXPECT_TRUE(port->selects.empty());
  }
}

// The end of the course, car and transmission steps keeps the time each
// left: the course's from its first field's timer, held to 0..912.
TEST_F(SelectTask, AStepsEndKeepsTheTimeItLeft) {
  struct left_case {
    const char* name;
    uint32_t step;
    uint32_t start, fields;
    uint32_t offset;
    uint32_t left;
  };
  const left_case cases[] = {
      {"course", 0, 600, 100, k_sel_course_left, 500},
      {"course past its start", 0, 100, 300, k_sel_course_left, 0},
      {"course longer than 912", 0, 2000, 5, k_sel_course_left, 912},
      {"car", 3, 0, 120, k_sel_car_left, 380},
      {"transmission", 5, 0, 50, k_sel_trans_left, 350},
  };
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant32(k_task + k_sel_step, c.step);
    plant16(k_task + k_sel_course_start, static_cast<uint16_t>(c.start));
    plant32(k_task + k_sel_course_fields, c.fields);
    plant32(k_task + k_sel_car_fields, c.fields);
    plant32(k_task + k_sel_trans_fields, c.fields);
    select_step_end(k_task);
    EXPECT_EQ(peek16(k_task + c.offset), c.left);
  }
}

// The host hears of the interactive steps only, while their time lasts:
// the step, its last choice, the choice the marker shows and the low bytes
// of the step's wheel map.
TEST_F(SelectTask, OnlyInteractiveStepsReportWhileTheirTimeLasts) {
  idle_steps();
  for (uint32_t i = 0; i < 16; i++) plant32(wheel_map(5) + 4 * i, 0xABCD0000 | (3 * i));
  for (uint32_t step = 0; step < 10; step++) {
    at_step(step);
    plant32(k_task + k_sel_marker, 7);
    field();
  }
  at_step(0, 1);
  field();
  ASSERT_EQ(port->selects.size(), 3u);
  EXPECT_EQ(port->selects[0].item, 0);
  EXPECT_EQ(port->selects[1].item, 3);
  const kt_test::port_script::select_call& trans = port->selects[2];
  EXPECT_EQ(trans.item, 5);
  EXPECT_EQ(trans.last, 1);
  EXPECT_EQ(trans.shown, 1);
  for (int i = 0; i < 16; i++) EXPECT_EQ(trans.table[i], 3 * i) << i;
}

// The field selects bank 4 for its screens and gives the caller's bank back;
// the course vote follows the choice in steps 0 and 1 only.
TEST_F(SelectTask, TheFieldRestoresTheBankAndVotesInTheCourseSteps) {
  idle_steps();
  for (uint32_t step : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(step);
    static_cast<void>(crom_set_bank(2, nullptr, nullptr));
    at_step(step);
    plant8(k_course_seen, 3);
    plant8(k_select_course_vote, 0);
    field();
    EXPECT_EQ(peek8(k_crom_bank), 2u);
    EXPECT_EQ(peek8(k_select_course_vote), step <= 1 ? 3u : 0u);
  }
}

// A single cabinet's select from the start to the end through the real
// task list and the real steps: course 3 by the wheel and an early press,
// car 0 and the manual transmission by the wheel, the summary and the end,
// with a report every interactive field.
TEST_F(SelectTask, ASingleCabinetSelectsFromStartToEnd) {
  plant8(k_link_setting, 0);
  plant8(k_region, 0);
  plant32(kt_test::SelectTest::k_task + k_sel_step, 0);
  field();  // the start
  plant32(k_state_timer, k_step_times[0]);
  int fields = 0;
  std::vector<uint32_t> steps_seen;
  while (fields < 3000 && !(peek32(k_task + k_sel_step) == 9 && peek32(k_state_timer) == 0)) {
    const uint32_t step = peek32(k_task + k_sel_step);
    if (steps_seen.empty() || steps_seen.back() != step) steps_seen.push_back(step);
    const bool press = step == 0 && peek32(k_task + k_sel_course_fields) == 30;
    field(step == 0 ? 40 : step == 3 ? -127 : 127, press);
    fields++;
  }
  EXPECT_EQ(steps_seen, (std::vector<uint32_t>{0, 2, 3, 4, 5, 7, 8, 9}));
  EXPECT_EQ(peek8(k_course), 3u);
  EXPECT_EQ(peek8(k_course_seen), 3u);
  EXPECT_EQ(peek8(k_transmission), 1u);
  EXPECT_EQ(peek8(k_chosen_car), 0u);
  // The course step reported until its press, the car step its whole time
  // but its last field, the transmission step likewise.
  uint32_t reports[10] = {};
  for (const auto& s : port->selects) reports[s.item]++;
  EXPECT_EQ(reports[0], 31u);
  EXPECT_EQ(reports[3], k_step_times[3] - 1u);
  EXPECT_EQ(reports[5], k_step_times[5] - 1u);
  EXPECT_EQ(port->selects.back().shown, 1);
  EXPECT_EQ(port->selects.back().last, 1);
  EXPECT_EQ(peek8(k_select_course_vote), 3u);
}

}  // namespace
