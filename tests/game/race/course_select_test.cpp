#include "game/race/course_select.h"

#include <vector>

#include "game/cars/car_map.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_select_record = 0x180000;
constexpr uint32_t k_own = k_link_send_record;
// Unit record offsets of the votes: course vote, gathering flag.
constexpr uint32_t k_vote_at = 0x14;

// A linked cabinet (or a single one) in course select, the select task's
// step scripted by the test: peer records are planted field by field at
// their slots, and each field runs the state dispatch only.
class CourseSelect : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant_select();
  }
  // A clean board for the next case.
  static void again() {
    kt_test::reset_board();
    kt_test::program_window().install();
    kt_test::freeze_registry();
    flow_ready();
    plant_select();
  }
  static void plant_select() {
    plant_state_table();
    const uint32_t rows[8] = {k_fn_cs_begin,         k_fn_cs_choose,    k_fn_cs_gather_votes,
                              k_fn_cs_pick_course,   k_fn_cs_course_decided,
                              k_fn_cs_wait_select,   k_fn_cs_wait_cars, k_fn_cs_finish};
    for (uint32_t i = 0; i < 8; i++) plant32(k_course_select_substates + 4 * i, rows[i]);
    plant32(k_slot_select, k_select_record);
    plant32(k_select_record + 8, 0x80);
    plant8(k_game_state, 17);
    plant8(k_sub_state, 0);
  }
  // Unit own of count, the link up; the own record the followed one.
  static void link(uint8_t own, uint8_t count) {
    plant8(k_link_setting, 1);
    plant8(k_link_count, count);
    plant8(k_link_own, own);
    plant32(k_link_own_record, k_own);
    plant32(k_link_lineup, k_own);
  }
  static uint32_t rec(uint8_t unit) { return link_record(link_slot(unit)); }
  // A unit's record as the others see it.
  static void unit(uint8_t u, uint8_t host, uint8_t sub_state, uint8_t vote,
                   int16_t countdown = 0, uint8_t gathering = 1) {
    plant16(rec(u) + k_rec_countdown, uint16_t(countdown));
    plant8(rec(u) + k_rec_chosen_host, host);
    plant8(rec(u) + k_rec_flow, gathering);
    plant8(rec(u) + k_rec_running, 17);
    plant8(rec(u) + k_rec_sub_state, sub_state);
    plant8(rec(u) + k_vote_at, vote);
  }
  static void step(uint32_t s) { plant32(k_select_record + k_sel_step, s); }
  static void field() { game_state_run(); }
  static void tally_starts(std::vector<uint16_t> starts) {
    for (uint32_t c = 0; c < 5; c++) plant16(k_tally_start_values + 2 * c, starts[c]);
  }
  static std::vector<uint16_t> tallies() {
    std::vector<uint16_t> t;
    for (uint32_t c = 0; c < 5; c++) t.push_back(peek16(k_course_tallies + 2 * c));
    return t;
  }
};

// Two cabinets count down at once: the lower number stays host, the other
// follows it and its countdown drops to 0.
TEST_F(CourseSelect, TheLowerNumberStaysHost) {
  struct Case {
    uint8_t own, peer;
    bool host;
  } cases[] = {{1, 2, true}, {2, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.own));
    again();
    link(c.own, 2);
    unit(c.own, c.own, 1, 0, 900);
    unit(c.peer, c.peer, 1, 0, 900);
    field();  // cs_begin: both host themselves
    EXPECT_EQ(int16_t(peek16(k_entry_countdown)), 912);
    field();  // cs_choose
    EXPECT_EQ(peek8(k_sub_state), 1);
    if (c.host) {
      EXPECT_EQ(peek32(k_link_lineup), k_own);
      EXPECT_EQ(int16_t(peek16(k_entry_countdown)), 911);
      EXPECT_EQ(peek8(k_own + k_rec_chosen_host), c.own);
    } else {
      EXPECT_EQ(peek32(k_link_lineup), rec(c.peer));
      EXPECT_EQ(int16_t(peek16(k_entry_countdown)), 0);
      EXPECT_EQ(peek8(k_own + k_rec_chosen_host), c.peer);
    }
  }
}

// A host with one member, each voting once: the tallies' start values
// decide a 1 : 1, equal ones give the lower course.
TEST_F(CourseSelect, OneToOneVotesGoByTheStartValues) {
  struct Case {
    std::vector<uint16_t> starts;
    uint8_t course;
  } cases[] = {
      {{0, 0, 3, 5, 0}, 3},
      {{0, 0, 5, 3, 0}, 2},
      {{0, 0, 4, 4, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.course));
    again();
    tally_starts(c.starts);
    link(1, 2);
    unit(1, 1, 2, 2);
    unit(2, 1, 2, 3);
    step(1);
    for (int f = 0; f < 4; f++) field();  // begin, choose, gather, pick
    std::vector<uint16_t> expected = c.starts;
    expected[2] += 256;
    expected[3] += 256;
    EXPECT_EQ(tallies(), expected);
    EXPECT_EQ(peek8(k_voters_mask), 3);
    EXPECT_EQ(peek8(k_votes_counted), 2);
    EXPECT_EQ(peek8(k_course), c.course);
    EXPECT_EQ(peek8(k_sub_state), 4);
    EXPECT_EQ(int16_t(peek16(k_entry_countdown)), 0);
  }
}

// A member still below sub-state 2 has no vote counted: the host waits in
// sub-state 2 until it comes; a later change of a counted vote is not seen.
TEST_F(CourseSelect, AMemberBelowSubStateTwoIsNotCounted) {
  link(1, 2);
  unit(1, 1, 2, 4);
  unit(2, 1, 1, 4);
  step(1);
  for (int f = 0; f < 5; f++) field();
  EXPECT_EQ(peek8(k_sub_state), 2);
  EXPECT_EQ(peek8(k_voters_mask), 1);
  EXPECT_EQ(peek16(k_course_tallies + 2 * 4), 256);
  unit(2, 1, 2, 4);
  field();
  EXPECT_EQ(peek8(k_voters_mask), 3);
  EXPECT_EQ(peek8(k_sub_state), 3);
  unit(2, 1, 2, 1);
  course_vote_tally_abi();
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(peek16(k_course_tallies + 2 * 1), 0);
  field();
  EXPECT_EQ(peek8(k_course), 4);
}

// A member follows its host until the host has picked (sub-state 3), holding
// the select task's step with the timer of 10.
TEST_F(CourseSelect, AMemberWaitsForTheHostsPick) {
  link(2, 2);
  plant32(k_link_lineup, rec(1));
  plant8(k_sub_state, 2);
  unit(1, 1, 2, 0);
  field();
  EXPECT_EQ(peek8(k_sub_state), 2);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 10);
  EXPECT_EQ(peek8(k_own + k_rec_flow), 1);
  unit(1, 1, 3, 0);
  field();
  EXPECT_EQ(peek8(k_sub_state), 4);
}

// The racers' majority on an option: the host writes it, a member once the
// host's record shows it; the result is 0 once all show 1 or none does.
TEST_F(CourseSelect, RacersAgreeByMajority) {
  struct Case {
    const char* name;
    bool linked;
    uint8_t own;
    std::vector<uint8_t> values;  // by racer, unit 1 first (the host)
    uint32_t word, r3;
  } cases[] = {
      {"host of 1, 1, 0", true, 1, {1, 1, 0}, 1, 2},
      {"the third adopts the host's 1", true, 3, {1, 1, 0}, 1, 2},
      {"all three on 1", true, 2, {1, 1, 1}, 1, 0},
      {"host of 1, 0: a tie gives 0", true, 1, {1, 0}, 0, 1},
      {"a member waits for the host to show the majority", true, 2, {1, 0}, 7, 1},
      {"none on 1", true, 2, {0, 0}, 0, 0},
      {"one racer", true, 1, {1}, 7, 0},
      {"no link", false, 1, {1, 0}, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    const uint8_t n = uint8_t(c.values.size());
    link(c.own, n < 2 ? 2 : n);
    plant8(k_link_setting, c.linked ? 1 : 0);
    if (c.own != 1) plant32(k_link_lineup, rec(1));
    plant8(k_link_racers, n);
    for (uint8_t i = 0; i < n; i++) {
      plant8(k_link_racer_units + i, i + 1);
      plant8(rec(i + 1) + k_rec_byte_1e, c.values[i]);
    }
    plant32(k_word_1051A0, 7);
    racer_vote_a_abi();
    EXPECT_EQ(kt_ctx.r[3], c.r3);
    EXPECT_EQ(peek32(k_word_1051A0), c.word);
  }
}

// A link that goes down takes the single cabinet's path from sub-state 2
// and 6; a link that stays up with a host record listing no members keeps
// sub-state 6 waiting.
TEST_F(CourseSelect, LinkDownInSubStatesTwoAndSix) {
  struct Case {
    const char* name;
    uint8_t sub_state;
    int8_t link_state;
    uint8_t next_sub_state;
    int32_t next_timer;
  } cases[] = {
      {"down in 2", 2, -1, 4, 10},
      {"down in 6", 6, -1, 7, 0},
      {"up in 6, no members listed", 6, 1, 6, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    link(2, 2);
    plant32(k_link_lineup, rec(1));
    unit(1, 1, 2, 0);
    plant8(rec(1) + k_rec_lineup_count, 0);
    plant8(k_link_state, uint8_t(c.link_state));
    plant8(k_sub_state, c.sub_state);
    field();
    EXPECT_EQ(peek8(k_sub_state), c.next_sub_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), c.next_timer);
  }
}

// A single cabinet goes 0, 1, 4, 7 and waits in 7 for the select task's
// step 9 and the timer's 0; then the task stops and the race starts.
TEST_F(CourseSelect, ASingleCabinetWaitsForStepNineAndTimerZero) {
  plant32(k_select_record, 0);
  field();
  EXPECT_EQ(peek8(k_sub_state), 1);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 912);
  EXPECT_EQ(peek32(k_select_record + 12), k_fn_select_task_start);
  field();
  EXPECT_EQ(peek8(k_sub_state), 4);
  field();
  EXPECT_EQ(peek8(k_sub_state), 7);
  struct Wait {
    uint32_t step;
    int32_t timer;
    uint8_t state;
  } waits[] = {{8, 0, 17}, {9, 5, 17}, {9, 0, 18}};
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.step);
    step(w.step);
    plant32(k_state_timer, uint32_t(w.timer));
    field();
    EXPECT_EQ(peek8(k_game_state), w.state);
  }
  EXPECT_EQ(peek8(k_sub_state), 0);
  EXPECT_EQ(peek32(k_select_record) & 1, 0u);
}

// Peers whose numbers point outside the tallies or the ring change no
// tally, mask bit or followed record.
TEST_F(CourseSelect, MalformedPeersChangeNothing) {
  struct Case {
    const char* name;
    uint8_t vote;
    std::vector<uint8_t> members;
    uint32_t r3;
  } cases[] = {
      {"vote 5", 5, {1, 2}, 2},
      {"vote 255", 255, {1, 2}, 2},
      {"member 0", 0, {0}, 1},
      {"member 9", 0, {9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    again();
    link(1, 2);
    unit(1, 1, 2, 5);
    unit(2, 1, 2, c.vote);
    plant8(rec(1) + k_vote_at, c.vote);
    plant8(k_own + k_rec_lineup_count, uint8_t(c.members.size()));
    for (size_t i = 0; i < c.members.size(); i++) {
      plant8(k_own + k_rec_host_unit + uint32_t(i), c.members[i]);
    }
    course_vote_tally_abi();
    EXPECT_EQ(kt_ctx.r[3], c.r3);
    EXPECT_EQ(peek8(k_voters_mask), 0);
    EXPECT_EQ(peek8(k_votes_counted), 0);
    EXPECT_EQ(tallies(), (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  }
  // A host number beyond the ring: the member keeps its followed record.
  again();
  link(2, 2);
  plant32(k_link_lineup, rec(1));
  unit(1, 9, 2, 0);
  plant8(k_own + k_rec_chosen_host, 1);
  plant8(k_sub_state, 1);
  field();
  EXPECT_EQ(peek32(k_link_lineup), rec(1));
  EXPECT_EQ(peek8(k_own + k_rec_chosen_host), 1);
}

// State 16 sets the screen up and runs cs_begin in the same field.
TEST_F(CourseSelect, StateSixteenRunsTheFirstRowAtOnce) {
  plant8(k_game_state, 16);
  field();
  EXPECT_EQ(peek8(k_game_state), 17);
  EXPECT_EQ(peek8(k_sub_state), 1);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA00002}));
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{194}));
  EXPECT_EQ(peek32(k_select_record + 12), k_fn_select_task_start);
}

}  // namespace
