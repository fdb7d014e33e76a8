// The pages with procedures of their own, on the fake front end: the quick
// setup over a fake wheel capture, the pad and key captures and their
// countdown, the reset's message and the records' asking and polls.
#include "menus/ui_setup.h"

#include <string>
#include <utility>
#include <vector>

#include "host/ui_input.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "tests/menus/front_fixture.h"

namespace {

using kt_test::fake;
using kt_test::FrontEnd;

using heard_list = std::vector<std::pair<std::string, std::string>>;

class QuickSetup : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    open_menu();
  }
  // The capture hears one control in the next field.
  void hear(const char* text, const char* binding) {
    fake().heard = heard_list{{text, binding}};
    field();
  }
};

TEST_F(QuickSetup, PressTwiceStepsWantTheSameControlTwiceAndBRefusesAsButton) {
  fake().bound_now["ui_a"] = "BUTTON 0";
  qs_open();
  ASSERT_EQ(page_top(), k_pg_qs);
  EXPECT_STREQ(g_setup.qs_now, "BUTTON 0");
  EXPECT_EQ(fake().cap_resets, 1);
  EXPECT_EQ(fake().cap_begins, std::vector<int>{k_qs_button});

  hear("PAD: BUTTON 3", "b3");
  EXPECT_EQ(g_setup.qs_state, k_qs_first_seen);
  // A different control as the second press becomes the first press.
  hear("PAD: BUTTON 4", "b4");
  EXPECT_EQ(g_setup.qs_state, k_qs_first_seen);
  EXPECT_STREQ(g_setup.qs_first, "b4");
  EXPECT_TRUE(fake().applied.empty());
  hear("PAD: BUTTON 4", "b4");
  ASSERT_EQ(fake().applied, (heard_list{{"ui_a", "b4"}}));
  EXPECT_STREQ(g_setup.qs_res[0], "PAD: BUTTON 4");
  EXPECT_STREQ(g_setup.qs_note, "SAVED");
  EXPECT_EQ(g_setup.qs_step, 1);
  EXPECT_STREQ(g_setup.qs_now, "");  // B is bound to nothing yet

  // A's button twice on the B step is refused each time.
  for (int i = 0; i < 2; ++i) {
    hear("PAD: BUTTON 4", "b4");
    EXPECT_EQ(g_setup.qs_dup, 1);
    EXPECT_EQ(g_setup.qs_state, k_qs_listening);
  }
  hear("PAD: BUTTON 5", "b5");
  hear("PAD: BUTTON 5", "b5");
  EXPECT_EQ(fake().applied, (heard_list{{"ui_a", "b4"}, {"ui_b", "b5"}}));
  EXPECT_EQ(g_setup.qs_step, 2);
  EXPECT_EQ(g_setup.qs_saved, 2);
  EXPECT_EQ(fake().cap_begins.back(), k_qs_steer_axis);
  // The note goes after its 58 fields.
  fields(58);
  EXPECT_STREQ(g_setup.qs_note, "");
}

TEST_F(QuickSetup, StartKeepsAnExistingStartAndSkipsEveryOtherStep) {
  fake().bound_now["start"] = "BUTTON 9";
  page_push(k_pg_wheel);
  g_fe.sel[k_pg_wheel] = 9;  // QUICK SETUP
  press(k_ui_a);
  ASSERT_EQ(page_top(), k_pg_qs);
  for (int step = 0; step < k_qs_steps; ++step) press(k_ui_start);
  ASSERT_EQ(g_setup.qs_done, 1);
  EXPECT_EQ(setup_state_holds("QSDONE"), 1);
  EXPECT_TRUE(fake().applied.empty());
  for (int step = 0; step < k_qs_steps; ++step) {
    SCOPED_TRACE(step);
    EXPECT_STREQ(g_setup.qs_res[step], step == 11 ? "KEPT: BUTTON 9" : "SKIPPED");
  }
  EXPECT_EQ(qs_ab_unset(), 1);

  // B in the results returns to step 20; A there leaves the page.
  press(k_ui_b);
  EXPECT_EQ(g_setup.qs_done, 0);
  EXPECT_EQ(g_setup.qs_step, k_qs_steps - 1);
  press(k_ui_start);
  ASSERT_EQ(g_setup.qs_done, 1);
  press(k_ui_a);
  EXPECT_EQ(page_top(), k_pg_wheel);
}

TEST_F(QuickSetup, NothingMovedFailedWritesRetriesAndBack) {
  qs_open();
  hear("PAD: BUTTON 1", "b1");
  hear("PAD: BUTTON 1", "b1");
  hear("PAD: BUTTON 2", "b2");
  hear("PAD: BUTTON 2", "b2");
  ASSERT_EQ(g_setup.qs_step, 2);

  // 344 fields of silence give up; A listens again.
  fields(k_qs_listen_fields - 1);
  EXPECT_EQ(g_setup.qs_state, k_qs_listening);
  const int stops = fake().cap_stops;
  field();
  EXPECT_EQ(g_setup.qs_state, k_qs_nothing_moved);
  EXPECT_EQ(fake().cap_stops, stops + 1);
  fields(10);
  EXPECT_EQ(g_setup.qs_state, k_qs_nothing_moved);
  press(k_ui_a);
  EXPECT_EQ(g_setup.qs_state, k_qs_listening);

  // A detected axis the settings file will not take: NOT SET.
  fake().apply_ok = 0;
  hear("WHEEL: AXIS 0", "a0");
  ASSERT_EQ(g_setup.qs_state, k_qs_detected);
  EXPECT_EQ(setup_state_holds("QSDET"), 1);
  press(k_ui_a);
  EXPECT_STREQ(g_setup.qs_res[2], "NOT SET");
  EXPECT_STREQ(g_setup.qs_note, "SKIPPED: NOTHING SAVED FOR THIS");
  EXPECT_EQ(g_setup.qs_saved, 2);
  EXPECT_EQ(g_setup.qs_step, 3);

  // LEFT listens again on the same step; B goes back step by step, and
  // from step 1 leaves the page.
  const size_t begins = fake().cap_begins.size();
  press(k_ui_left);
  EXPECT_EQ(g_setup.qs_step, 3);
  EXPECT_EQ(fake().cap_begins.size(), begins + 1);
  for (int step = 3; step > 0; --step) press(k_ui_b);
  EXPECT_EQ(g_setup.qs_step, 0);
  EXPECT_EQ(page_top(), k_pg_qs);
  press(k_ui_b);
  EXPECT_EQ(page_top(), k_pg_main);
}

// ---- the mapping captures ------------------------------------------------------------

TEST_F(FrontEnd, APadCaptureCountsFiveToOneAndEndsAt287FieldsWithNothingChanged) {
  open_menu();
  page_push(k_pg_padmap);
  g_fe.sel[k_pg_padmap] = 2;
  const int stops = fake().padcap_stops;
  fake().buttons = k_ui_a;
  const uint64_t at = fake().field;
  field();
  fake().buttons = 0;
  ASSERT_EQ(g_fe.padcap_index, 2);
  EXPECT_EQ(fake().padcap_begins, 1);
  char text[48];
  map_value_text(k_pg_padmap, 2, text, sizeof text);
  EXPECT_STREQ(text, "PRESS A BUTTON... 5");

  std::vector<int> shown{g_setup.pm_left};
  fake().us += 200000;
  while (g_fe.padcap_index >= 0 && fake().field < at + 400) {
    if (fake().field == at + 100) fake().buttons = k_ui_x;  // taken by nobody
    field();
    fake().buttons = 0;
    if (g_setup.pm_left != shown.back()) shown.push_back(g_setup.pm_left);
  }
  EXPECT_EQ(fake().field - 1 - at, 287u);  // the field that ended it
  EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(fake().padcap_stops, stops + 1);
  EXPECT_TRUE(fake().padmap_sets.empty());
  EXPECT_EQ(fake().padmap_resets, 0);
  EXPECT_EQ(page_top(), k_pg_padmap);

  // A source heard is stored; one above 13 is not a source.
  press(k_ui_a);
  fake().padcap_answer = 14;
  field();
  EXPECT_EQ(g_fe.padcap_index, 2);
  fake().padcap_answer = 7;
  field();
  EXPECT_EQ(g_fe.padcap_index, -1);
  EXPECT_EQ(fake().padmap_sets, (std::vector<std::pair<int, int>>{{2, 7}}));

  fake().padmap[0] = 13;
  fake().padmap[1] = 255;
  map_value_text(k_pg_padmap, 0, text, sizeof text);
  EXPECT_STREQ(text, "RIGHT STICK CLICK");
  map_value_text(k_pg_padmap, 1, text, sizeof text);
  EXPECT_STREQ(text, "NONE");
}

TEST_F(FrontEnd, AKeyCaptureTakesAKeyEscapeCancelsAndADialogEndsIt) {
  open_menu();
  page_push(k_pg_kbmap);
  g_fe.sel[k_pg_kbmap] = 4;
  const int stops = fake().kbcap_stops;
  press(k_ui_a);
  ASSERT_EQ(g_fe.kbcap_index, 4);
  fake().kbcap_answer = -2;
  field();
  EXPECT_EQ(g_fe.kbcap_index, -1);
  EXPECT_TRUE(fake().kbmap_sets.empty());

  fake().kbcap_answer = -1;
  press(k_ui_a);
  ASSERT_EQ(g_fe.kbcap_index, 4);
  quit_set(1);
  fake().kbcap_answer = 42;
  field();
  EXPECT_EQ(g_fe.kbcap_index, -1);
  EXPECT_TRUE(fake().kbmap_sets.empty());
  quit_set(0);

  press(k_ui_a);
  field();
  EXPECT_EQ(fake().kbmap_sets, (std::vector<std::pair<int, int>>{{4, 42}}));
  EXPECT_EQ(fake().kbcap_stops, stops + 3);
  char text[48];
  map_value_text(k_pg_kbmap, 4, text, sizeof text);
  EXPECT_STREQ(text, "KEY 4");
}

// ---- the reset ------------------------------------------------------------------------

TEST_F(FrontEnd, TheResetWordsHowManyBindLinesWentAndClosesOnAnyButton) {
  const struct {
    int answer;
    const char* message;
  } cases[] = {
      {1, "1 BIND_ LINE REMOVED"},
      {0, "0 BIND_ LINES REMOVED"},
      {12, "12 BIND_ LINES REMOVED"},
      {-1, "VORNRACE.INI COULD NOT BE WRITTEN"},
  };
  open_menu();
  page_push(k_pg_wheel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fake().reset_binds = c.answer;
    g_fe.sel[k_pg_wheel] = 10;
    press(k_ui_a);
    ASSERT_EQ(page_top(), k_pg_reset);
    EXPECT_EQ(g_fe.reset_done, 0);
    press(k_ui_down);
    press(k_ui_start);
    EXPECT_EQ(g_fe.reset_done, 1);
    EXPECT_STREQ(g_setup.reset_msg, c.message);
    press(k_ui_b);
    EXPECT_EQ(page_top(), k_pg_wheel);
  }
}

// ---- the records ------------------------------------------------------------------------

link_records_page answered_page(int boards) {
  static const char* const k_labels[] = {"EU", "US", "ASIA"};
  link_records_page page{};
  page.rows_filled = 1;
  page.rows[0].place = 1;
  page.rows[0].car = 5;
  std::snprintf(page.rows[0].name, sizeof page.rows[0].name, "DRIVER");
  page.label_count = boards;
  for (int i = 0; i < boards; ++i) std::snprintf(page.labels[i], sizeof page.labels[i], "%s", k_labels[i]);
  return page;
}

TEST_F(FrontEnd, RecordsAskByCourseModeAndBoardAndFallBackToGlobal) {
  open_menu();
  g_fe.sel[k_pg_main] = 3;
  press(k_ui_a);
  ASSERT_EQ(page_top(), k_pg_records);
  ASSERT_EQ(fake().fetches, (std::vector<std::vector<int>>{{0, 0, 8, 0}}));
  EXPECT_EQ(g_setup.rec_state, 0);
  EXPECT_EQ(setup_state_holds("RECGOT"), 0);

  fake().page = answered_page(3);
  fake().poll_rc = 1;
  field();
  ASSERT_EQ(g_setup.rec_state, 1);
  EXPECT_EQ(setup_state_holds("RECGOT"), 1);
  EXPECT_EQ(g_setup.rec_nboards, 3);
  EXPECT_STREQ(g_setup.rec_boards[2], "ASIA");
  EXPECT_STREQ(g_setup.rec.rows[0].name, "DRIVER");
  const int polls = fake().polls;
  field();
  EXPECT_EQ(fake().polls, polls);  // ready: no more polls

  // RIGHT walks the courses in their shown order, LEFT wraps back.
  std::vector<int> courses;
  for (int i = 0; i < 5; ++i) {
    press(k_ui_right);
    courses.push_back(fake().fetches.back()[0]);
  }
  EXPECT_EQ(courses, (std::vector<int>{2, 1, 3, 4, 0}));
  press(k_ui_left);
  EXPECT_EQ(fake().fetches.back()[0], 4);
  press(k_ui_up);
  EXPECT_EQ(fake().fetches.back()[1], 2);

  // X walks GLOBAL and the three boards; the answer to a board names one
  // board only, so asking again falls back to GLOBAL.
  fake().page = answered_page(3);
  std::vector<int> boards;
  for (int i = 0; i < 4; ++i) {
    press(k_ui_x);
    boards.push_back(fake().fetches.back()[3]);
  }
  EXPECT_EQ(boards, (std::vector<int>{1, 2, 3, 0}));
  press(k_ui_x);
  press(k_ui_x);
  fake().page = answered_page(1);
  press(k_ui_x);
  EXPECT_EQ(fake().fetches.back()[3], 3);
  EXPECT_EQ(g_setup.rec_nboards, 1);
  press(k_ui_a);
  EXPECT_EQ(fake().fetches.back()[3], 0);
  EXPECT_STREQ(records_car_name(g_setup.rec.rows[0].car), "");
  EXPECT_STREQ(records_mode_label(2), "ENDURANCE");

  // A refused request shows the service's own message, or the default.
  fake().fetch_rc = -1;
  fake().poll_rc = -1;
  std::snprintf(fake().page.message, sizeof fake().page.message, "ONLINE PLAY IS NOT SET UP");
  press(k_ui_a);
  EXPECT_EQ(g_setup.rec_state, -1);
  EXPECT_STREQ(g_setup.rec.message, "ONLINE PLAY IS NOT SET UP");
  fake().page = link_records_page{};
  press(k_ui_a);
  EXPECT_STREQ(g_setup.rec.message, "CANNOT REACH THE ONLINE SERVICE");
  press(k_ui_b);
  EXPECT_EQ(page_top(), k_pg_main);
}

}  // namespace
