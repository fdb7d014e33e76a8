#include <cstdint>
#include <string>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/view_shake.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/drive.h"
#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/game/car_model_row.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/select_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_pictures = k_tilemaps + 2 * k_tilemap_size;
constexpr uint32_t k_manual = 1;

class SelectSteps : public kt_test::SelectTest {
 protected:
  // One field of a step routine at the time left t, its field count at n - 1
  // before.
  template <class Step>
  static void step_field(Step step, int32_t t) {
    inputs();
    plant32(k_state_timer, static_cast<uint32_t>(t));
    step(k_task);
  }
  static uint32_t brightness() { return dev_tilegen_regs()[(k_tilegen_reg17 - k_tilegen_regs_base) / 4]; }
};

// ---- the course steps -------------------------------------------------------------------------

// A single cabinet's course 0 becomes the hidden course 4 with a VIEW
// button held in the decided step's first field, and stays 4; a linked
// cabinet races the course the host decided. The screen keeps the choice's
// picture while the decided course is announced at field 19.
TEST_F(SelectSteps, TheDecidedCourseTakesTheHiddenCourseOnlyInItsFirstField) {
  struct hidden_case {
    const char* name;
    uint8_t link, choice, course_before;
    uint32_t view_from;  // the first field a VIEW button is held, 0 never
    uint32_t decided, shown;
  };
  const hidden_case cases[] = {
      {"VIEW held in the first field", 0, 0, 0, 1, 4, 0},
      {"VIEW held from the second field", 0, 0, 0, 2, 0, 0},
      {"once 4, 4 stays", 0, 0, 4, 0, 4, 0},
      {"another course keeps its number", 0, 2, 0, 1, 2, 2},
      {"a linked cabinet draws the host's course", 1, 0, 3, 1, 3, 3},
  };
  for (const hidden_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_link_setting, c.link);
    plant8(k_link_racers, 1);
    plant8(k_course_seen, c.choice);
    plant8(k_course, c.course_before);
    plant8(k_select_drive_setting, 3);
    plant32(k_task + k_sel_course_fields, 0);
    plant32(k_task + k_sel_step, 2);
    drive_queue_reset();
    for (uint32_t n = 1; n <= 19; n++) {
      inputs();
      plant32(k_switch_record_main, c.view_from != 0 && n >= c.view_from ? 0x100 : 0);
      plant32(k_state_timer, 120 - n);
      select_course_done_field(k_task);
      if (n == 1) {
        EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xA0112C}));
        EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{0x73}));
        EXPECT_TRUE(drawn().empty());
      }
    }
    EXPECT_EQ(peek8(k_course), c.decided);
    EXPECT_TRUE(sounded(0xA05000 + c.decided));
    EXPECT_TRUE(was_drawn(600 + c.shown, k_pictures));
  }
}

// The picture loads only when the wheel brings a new course; each new
// course restarts the brightness ramp: 158, 188, 218, 248, then 0.
TEST_F(SelectSteps, TheCoursePictureLoadsOnceACourseAndRampsItsBrightness) {
  struct ramp_field {
    uint8_t choice;
    uint32_t loaded;  // the screen loaded, 0 none
    uint32_t level;
  };
  const ramp_field fields[] = {{1, 61, 158}, {1, 0, 188}, {2, 62, 158}, {1, 61, 158},
                               {1, 0, 188},  {1, 0, 218}, {1, 0, 248},  {1, 0, 0},
                               {1, 0, 0}};
  plant32(k_task + k_sel_step, 0);
  plant8(k_task + k_sel_course_shown, 9);
  int i = 0;
  for (const ramp_field& f : fields) {
    SCOPED_TRACE(i++);
    plant8(k_course_seen, f.choice);
    plant32(k_tile_next, 0);
    step_field(select_course_field, 500);
    EXPECT_EQ(peek32(k_tile_next), f.loaded ? k_screen_mark + f.loaded : 0u);
    EXPECT_EQ(brightness(), f.level * 0x01010100u);
    EXPECT_TRUE(was_drawn(600 + f.choice, k_pictures));
    EXPECT_EQ(peek32(k_task + k_sel_course_drawn), f.choice);
  }
}

// The waiting message blinks 16 fields on, 16 off, shows at field 57 with
// its sound, and stays blank at 2 fields or less even then.
TEST_F(SelectSteps, TheWaitingMessageBlinksAndIsBlankAtTheEnd) {
  struct wait_case {
    uint32_t n;
    int32_t t;
    bool sound, shown;
  };
  const wait_case cases[] = {{57, 2, true, false}, {57, 3, true, true}, {58, 3, false, true},
                             {64, 3, false, false}, {58, 2, false, false}};
  plant32(k_task + k_sel_step, 1);
  plant32(k_task + k_sel_course_drawn, 2);
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.n);
    plant32(k_task + k_sel_course_fields, c.n - 1);
    step_field(select_course_wait_field, c.t);
    EXPECT_EQ(sounded(0xA01175), c.sound);
    EXPECT_EQ(was_drawn(343, 0xF10FB086), c.shown);
    EXPECT_EQ(was_drawn(345, 0xF10FB41C), c.shown);
    EXPECT_EQ(was_blanked(0xF10FB086), !c.shown);
    EXPECT_TRUE(was_drawn(602, k_pictures));
  }
}

// ---- the transmission steps -----------------------------------------------------------------

// START held in the transmission choice sets the rivals-off option every
// field, and its release gives the host's answer back; the wait takes the
// option once, in its first field.
TEST_F(SelectSteps, TheRivalsOptionFollowsStartOrTheHost) {
  struct option_field {
    bool start;
    int host;
    uint32_t option;
  };
  struct option_case {
    const char* name;
    uint32_t step;
    std::vector<option_field> fields;
  };
  const option_case cases[] = {
      {"the choice", 5, {{true, 0, 1}, {true, 0, 1}, {false, 0, 0}, {false, 1, 1}, {false, 0, 0}}},
      {"the wait", 6, {{true, 0, 1}, {false, 0, 1}, {false, 1, 1}}},
      {"the wait from the host", 6, {{false, 1, 1}, {true, 0, 1}, {false, 0, 1}}},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant32(k_task + k_sel_step, c.step);
    plant32(k_task + k_sel_trans_fields, 0);
    for (const option_field& f : c.fields) {
      plant8(k_main_held_low, f.start ? 0x10 : 0);
      port->rivals_off = f.host;
      step_field(c.step == 5 ? select_trans_field : select_trans_wait_field, 300);
      EXPECT_EQ(peek32(k_word_1051A0), f.option);
    }
  }
}

// The chosen transmission sounds when its wait begins on a linked race,
// else when the decided step begins, a linked cabinet alone among them.
TEST_F(SelectSteps, TheTransmissionsSoundComesOnceByTheLink) {
  struct sound_case {
    const char* name;
    uint8_t link, racers;
    uint32_t step;  // the step whose first field sounds it
  };
  const sound_case cases[] = {{"a single cabinet", 0, 1, 7},
                              {"a linked race", 1, 3, 6},
                              {"a linked cabinet alone", 2, 1, 7}};
  plant8(k_transmission, k_manual);
  for (const sound_case& c : cases) {
    SCOPED_TRACE(c.name);
    plant8(k_link_setting, c.link);
    plant8(k_link_racers, c.racers);
    for (uint32_t step : {6u, 7u}) {
      plant32(k_task + k_sel_step, step);
      plant32(k_task + k_sel_trans_fields, 0);
      step_field(step == 6 ? select_trans_wait_field : select_trans_hold_field, 90);
      const std::vector<uint32_t> sounds = kt_test::sound_commands();
      const bool chosen = sounds == std::vector<uint32_t>{0xA0112C, 0xA06001};
      EXPECT_EQ(chosen, step == c.step) << step;
      step_field(step == 6 ? select_trans_wait_field : select_trans_hold_field, 89);
      EXPECT_FALSE(sounded(0xA06001)) << step;
    }
  }
}

// The top-speed panel shows both transmissions' speeds of the chosen car:
// region 1 divides by its own factor and shows its own unit labels, every
// other region takes the model's speeds with the other labels. The car's
// model has no drag, so that its top speed is its engine's limit, 247.
TEST_F(SelectSteps, RegionOneShowsItsOwnSpeedsAndLabels) {
  kt_test::car_spec()
      .f32(k_spec_rear_wheel_radius, 1)
      .f32(k_spec_final_drive2, 1)
      .f32(k_spec_final_drive, 1)
      .f32(k_spec_top_gear_ratio, 1)
      .f32(k_spec_mass, 1)
      .f32(k_spec_throttle_cut, 247)
      .plant(2);
  for (uint32_t k : {k_top_speed_rate_k, k_top_speed_divisor_k, k_top_speed_scale_k}) {
    plant32(k, kt_float_bits(1.0f));
  }
  plant8(k_chosen_car, 2);
  struct region_case {
    uint8_t region;
    uint32_t labels[2];
    const char* speed;
  };
  const region_case cases[] = {
      {0, {371, 376}, "247.0"}, {1, {372, 377}, "123.5"}, {2, {371, 376}, "247.0"}};
  for (const region_case& c : cases) {
    SCOPED_TRACE(int(c.region));
    plant8(k_region, c.region);
    plant32(k_task + k_sel_step, 5);
    plant32(k_task + k_sel_trans_fields, 5);
    step_field(select_trans_field, 300);
    EXPECT_TRUE(was_drawn(c.labels[0], 0xF10F8BB0));
    EXPECT_TRUE(was_drawn(c.labels[1], 0xF10F8BEC));
    std::vector<kt_test::printed_text> speeds;
    for (const kt_test::printed_text& p : kt_test::printed()) {
      if (p.routine == k_fn_big_text_draw_2x2) speeds.push_back(p);
    }
    EXPECT_EQ(speeds, (std::vector<kt_test::printed_text>{
                          {k_fn_big_text_draw_2x2, 0xF10F8BA2, c.speed, 20},
                          {k_fn_big_text_draw_2x2, 0xF10F8BDE, c.speed, 20}}));
  }
}

// ---- the summary and the end ------------------------------------------------------------------

// The summary shows the decided course's picture with the title of its
// number folded to 0 to 3, the car's name and the transmission's text; its
// closing sounds come in its last two fields and once more from the end.
TEST_F(SelectSteps, TheSummaryShowsTheSelectionAndTheEndClosesIt) {
  struct title_case {
    uint8_t region, course;
    uint32_t title, backdrop;
  };
  // The backdrop's entry: 8 a course, 2 a car, 1 a transmission.
  const title_case cases[] = {{0, 4, 700, 100 + 2 + 1}, {1, 4, 701, 100 + 2 + 1},
                              {0, 2, 704, 100 + 16 + 2 + 1}, {2, 3, 707, 100 + 24 + 2 + 1}};
  plant8(k_chosen_car, 1);
  plant8(k_transmission, k_manual);
  for (const title_case& c : cases) {
    SCOPED_TRACE(int(c.course));
    plant8(k_region, c.region);
    plant8(k_course, c.course);
    plant32(k_task + k_sel_trans_fields, 0);
    step_field(select_summary_screen, 199);
    EXPECT_TRUE(was_drawn(600 + c.course, k_pictures));
    EXPECT_TRUE(was_drawn(c.title, k_select_course_title_cell));
    EXPECT_TRUE(was_drawn(k_tiles_car_chosen + 1, k_select_car_name_cell));
    EXPECT_EQ(last_screen(), c.backdrop);
    const std::vector<kt_test::printed_text> texts = kt_test::printed();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], (kt_test::printed_text{k_fn_big_text_draw_2x3, 0xF10FABC8, "MANUAL", 2}));
  }
  for (int32_t t : {3, 2, 1}) {
    step_field(select_summary_screen, t);
    EXPECT_EQ(sounded(0xA01179) && sounded(0xA0117B), t <= 2) << t;
  }
  step_field(select_end, 50);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xAF0318, 0xA01179, 0xA0117B}));
  EXPECT_EQ(peek32(k_state_timer), 0u);
}

}  // namespace
