#include "game/race/race_finish.h"

#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using kt_test::peek8;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant16;
using kt_test::plant32;

// Every task slot holds a record of its own; the groups hold records a
// size word apart: the rivals (three of them race), the course objects, the
// figures and the scene slots.
constexpr uint32_t k_slot_first = 0x104588;
constexpr uint32_t k_slot_last = 0x104630;
constexpr uint32_t k_records = 0x180000;
constexpr uint32_t k_record_bytes = 0x40;
constexpr uint32_t k_player = 0x1A0000;
constexpr uint32_t k_rivals = 0x1B0000;
constexpr uint32_t k_rival_stride = 0x400;
constexpr uint32_t k_rivals_racing = 3;
constexpr uint32_t k_figures = 0x1C0000;
constexpr uint32_t k_figure_stride = 2048;
constexpr uint32_t k_objects = 0x1D0000;
constexpr uint32_t k_scenes = 0x1E0000;
constexpr uint32_t k_group_stride = 0x40;
// The placement rows by car, and car 3's row.
constexpr uint32_t k_placements = 0x1F0000;
constexpr uint8_t k_car = 3;

constexpr uint32_t k_untouched = 0x00ABCDEF;

uint32_t record_of(uint32_t slot) { return peek32(slot); }
bool active(uint32_t slot) { return (peek32(record_of(slot)) & 1) != 0; }
uint32_t routine_of(uint32_t slot) { return peek32(record_of(slot) + 12); }

// A run of fields in one state and sub-state.
struct span {
  uint8_t state, sub_state;
  int fields;
  bool operator==(const span&) const = default;
};

class RaceFinish : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    kt_test::FlowTest::SetUp();
    plant_state_table();
    const uint32_t ending[] = {k_fn_ending_open, k_fn_ending_open_wait, k_fn_ending_show,
                               k_fn_ending_show_wait, k_fn_ending_close, k_fn_ending_close_wait};
    for (uint32_t i = 0; i < 6; i++) plant32(k_ending_substates + 4 * i, ending[i]);
    for (uint32_t slot = k_slot_first; slot <= k_slot_last; slot += 4) {
      const uint32_t record = k_records + k_record_bytes * ((slot - k_slot_first) / 4);
      plant32(slot, record);
      plant32(record, 1);
      plant32(record + 12, k_untouched);
    }
    group(k_player_car, k_player, 1, 0);
    group(k_other_cars, k_rivals, k_rival_group_records, k_rival_stride);
    group(k_crew_group_slot, k_figures, k_figure_records, k_figure_stride);
    group(k_slot_course_objects, k_objects, k_course_object_records, k_group_stride);
    group(k_scene_slot_table_word, k_scenes, k_scene_slot_records, k_group_stride);
    // The screens that set the timer run only once started.
    plant32(peek32(k_slot_staff_roll), 0);
    plant32(peek32(k_slot_results), 0);
    plant32(k_rival_count, k_rivals_racing);
    plant8(k_chosen_car, k_car);
    plant32(k_figure_placements + 4 * k_car, k_placements);
    // Our time does not enter the best times (the block's entries are 0).
    plant32(k_race_fields, 3000);
    plant32(k_race_over, 0xFFFFFFFF);
    plant8(k_player + k_car_place, 1);
    plant8(k_player + k_car_link_place, 2);
    plant32(k_staff_roll_length, 2);
    plant16(k_staff_roll_entries + 4, 0xFFFF);
  }

  // The board as a new test finds it.
  void again() {
    TearDown();
    SetUp();
  }

  // count records from base, each its size word apart, active, their
  // routine words untouched.
  static void group(uint32_t slot, uint32_t base, uint32_t count, uint32_t stride) {
    plant32(slot, base);
    for (uint32_t i = 0; i < count; i++) {
      const uint32_t record = base + stride * i;
      plant32(record, 1);
      plant32(record + 8, stride);
      plant32(record + 12, k_untouched);
    }
  }

  // One field: the state, then the screen tasks that set the state timer
  // (the staff roll and the results), as the task list runs them after it.
  static void field() {
    game_state_run();
    for (uint32_t slot : {k_slot_staff_roll, k_slot_results}) {
      if (!active(slot)) continue;
      kt_ctx.r[12] = record_of(slot);
      kt_call(routine_of(slot));
    }
  }

  // The states and sub-states run until the attract title (state 10), at
  // most `limit` fields.
  static std::vector<span> run_to_title(int limit) {
    std::vector<span> spans;
    for (int f = 0; f < limit && peek8(k_game_state) != k_state_attract_title; f++) {
      const uint8_t state = peek8(k_game_state), sub = peek8(k_sub_state);
      if (spans.empty() || spans.back().state != state || spans.back().sub_state != sub) {
        spans.push_back({state, sub, 0});
      }
      spans.back().fields++;
      field();
      kt_test::command_list_reset();
    }
    return spans;
  }
};

std::string spans_text(const std::vector<span>& spans) {
  std::string s;
  for (const auto& sp : spans) {
    s += std::to_string(sp.state) + "." + std::to_string(sp.sub_state) + " x" +
         std::to_string(sp.fields) + "  ";
  }
  return s;
}

// ---- paths -------------------------------------------------------------------------------------

// From the end of the race to the attract title, state by state: the
// fields each state (and the ending's sub-states) lasts, and the place.
TEST_F(RaceFinish, PathsToTheAttractTitle) {
  using cells = std::vector<std::pair<uint32_t, uint32_t>>;
  const cells linked = {{k_link_racers, 2}, {k_link_setting, 1}};
  const cells linked_winner = {{k_link_racers, 2}, {k_player + k_car_link_place, 0}};
  const cells alone = {{k_word_1051A0, 1}};
  const cells on_time = {{k_race_over, 0}};
  const cells rank_3 = {{k_best_times_rank, 3}};
  struct Row {
    const char* name;
    uint8_t state;
    cells bytes, words;
    std::vector<span> path;
    uint8_t place;
  } rows[] = {
      {"a single win through the ending (a roll of length 2)", 22, {}, {},
       {{22, 0, 1}, {23, 0, 249}, {24, 0, 1}, {25, 0, 1}, {25, 1, 26}, {25, 2, 1},
        {25, 3, 8 * 2 + 401}, {25, 4, 1}, {25, 5, 16}, {26, 5, 1}, {27, 0, 400}, {28, 0, 1}},
       1},
      {"a single race lost on time", 26, {}, on_time, {{26, 0, 1}, {27, 0, 400}, {28, 0, 1}}, 1},
      {"a race without rivals lost on time: the results cut the wait", 26, {},
       {{k_race_over, 0}, {k_word_1051A0, 1}}, {{26, 0, 1}, {27, 0, 172}, {28, 0, 1}}, 1},
      {"a race without rivals finished", 22, {}, alone,
       {{22, 0, 1}, {23, 0, 249}, {26, 0, 1}, {27, 0, 400}, {28, 0, 1}}, 1},
      {"a linked winner", 22, linked_winner, {},
       {{22, 0, 1}, {23, 0, 249}, {26, 0, 1}, {27, 0, 400}, {28, 0, 1}}, 0},
      {"a linked loser", 22, linked, {},
       {{22, 0, 1}, {23, 0, 249}, {26, 0, 1}, {27, 0, 400}, {28, 0, 1}}, 2},
      {"a race ended by another unit", 30, linked, on_time,
       {{30, 0, 1}, {31, 0, 249}, {26, 0, 1}, {27, 0, 400}, {28, 0, 1}}, 2},
      {"a name entry due", 28, {}, rank_3, {{28, 0, 1}, {29, 0, 1711}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& [cell, value] : r.bytes) plant8(cell, uint8_t(value));
    for (const auto& [cell, value] : r.words) plant32(cell, value);
    plant8(k_final_place, 0);
    plant8(k_game_state, r.state);
    plant8(k_sub_state, 0);
    const std::vector<span> path = run_to_title(10000);
    EXPECT_EQ(path, r.path) << spans_text(path);
    EXPECT_EQ(peek8(k_game_state), k_state_attract_title);
    EXPECT_EQ(peek8(k_final_place), r.place);
    EXPECT_EQ(peek8(k_linked_finish), 0u);
    again();
  }
}

// ---- the finishes ------------------------------------------------------------------------------

// What the field of state 22 or 30 starts: the camera's script, the player
// car's routine, the clock stop, the place, the linked-finish flag and the
// figure record.
TEST_F(RaceFinish, TheFinishesStartTheCameraAndTheCar) {
  struct Row {
    const char* name;
    uint8_t state, racers, link_place;
    uint32_t camera, car_routine, flags;
    uint8_t place, linked, next_state;
    bool figure;
  } rows[] = {
      {"single: the goal run and the goal camera", 22, 1, 2, k_fn_camera_goal_script,
       k_fn_car_goal_start, 0x00400001, 1, 0, 23, false},
      {"linked winner: the goal run and the winner camera", 22, 2, 0,
       k_fn_camera_link_winner_script, k_fn_car_goal_start, 0x00400001, 0, 1, 23, true},
      {"linked loser: the clock stopped and the loser camera", 22, 2, 2,
       k_fn_camera_link_loser_script, k_untouched, 0x00400101, 2, 1, 23, true},
      {"ended by another unit: the clock stopped, the view bit cleared", 30, 2, 1,
       k_fn_camera_link_loser_script, k_untouched, 0x00000101, 1, 1, 31, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plant8(k_link_racers, r.racers);
    plant8(k_link_setting, 1);
    plant8(k_link_published, 0x5A);
    plant8(k_lamp_shadow, 0xFF);
    plant8(k_camera_script_number, 7);
    plant8(k_player + k_car_link_place, r.link_place);
    plant32(k_player + k_car_flags, 0x00400001);
    plant8(k_game_state, r.state);
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), r.next_state);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), 248);
    EXPECT_EQ(routine_of(k_camera_task_slot), r.camera);
    EXPECT_EQ(routine_of(k_player_car), r.car_routine);
    EXPECT_EQ(peek32(k_player + k_car_flags), r.flags);
    EXPECT_EQ(peek8(k_final_place), r.place);
    EXPECT_EQ(peek8(k_linked_finish), r.linked);
    EXPECT_EQ(peek8(k_link_published), 0u);
    EXPECT_EQ(peek8(k_lamp_shadow), 0x87u);
    EXPECT_EQ(peek32(k_figures + 12) == k_fn_figure_init, r.figure);
    if (r.state == 22) {
      EXPECT_EQ(routine_of(k_slot_finish_banner), k_fn_finish_banner_init);
      EXPECT_EQ(peek8(k_camera_script_number), 0u);
    }
    again();
  }
}

// The figure's start record takes the car's placement row; its pose kind
// is 1 for the linked winner, else the place mod 3 plus 2.
TEST_F(RaceFinish, TheFigureStartRecordForLinkedPlaces) {
  const uint32_t row[4] = {0x41200000, 0xC1A00000, 0x3F800000, 0x12345678};
  for (uint32_t i = 0; i < 4; i++) plant32(k_placements + 4 * i, row[i]);
  struct Row {
    uint8_t place, pose;
  } rows[] = {{0, 1}, {1, 3}, {4, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.place));
    for (uint32_t b = 0; b < k_figure_stride; b += 4) plant32(k_figures + b, 0xEEEEEEEE);
    plant8(k_player + k_car_link_place, r.place);
    figure_start_fill();
    const std::vector<std::pair<uint32_t, uint32_t>> words = {
        {0, 0x00040001}, {12, 0x00045574}, {28, 0x41200000}, {32, 0xC1A00000},
        {36, 0xBF800000}, {1332, 0x5678}};
    for (const auto& [at, value] : words) EXPECT_EQ(peek32(k_figures + at), value) << at;
    EXPECT_EQ(peek16(k_figures + 42), 0x1234u);
    EXPECT_EQ(peek16(k_figures + 66), 0u);
    EXPECT_EQ(peek8(k_figures + 84), r.pose);
    EXPECT_EQ(peek8(k_figures + 85), 2u);
    EXPECT_EQ(peek8(k_figures + 96), 10u);
    // Nothing else of the record moves.
    EXPECT_EQ(peek32(k_figures + 4), 0xEEEEEEEEu);
    EXPECT_EQ(peek8(k_figures + 86), 0xEEu);
  }
}

// ---- the game over and the teardown --------------------------------------------------------------

// A race that ended without our finish parks the rivals where they are and
// stops the race's own tasks, the place taken as it stood; after our
// finish (the race-over bit, or the clock stop of a linked unit) they run.
TEST_F(RaceFinish, TheGameOverParksTheCarsOfAnUnfinishedRace) {
  struct Row {
    const char* name;
    uint32_t race_over, flags;
    uint8_t linked;
    bool parked;
    uint8_t place;
  } rows[] = {
      {"our finish", 0xFFFFFFFF, 0, 0, false, 9},
      {"the clock stopped by a linked end", 0, 0x100, 1, false, 9},
      {"a single race lost on time: the place from +212", 0, 0, 0, true, 1},
      {"a linked race ended otherwise: the place from +213", 0, 0, 1, true, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plant32(k_race_over, r.race_over);
    plant32(k_player + k_car_flags, r.flags | 1);
    plant8(k_linked_finish, r.linked);
    plant8(k_final_place, 9);
    plant8(k_lamp_shadow, 0xFF);
    plant8(k_game_state, 26);
    plant8(k_sub_state, 4);
    game_state_run();
    EXPECT_EQ(peek8(k_game_state), 27u);
    EXPECT_EQ(peek8(k_sub_state), 0u);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), 399);
    EXPECT_EQ(peek8(k_final_place), r.place);
    EXPECT_EQ(peek8(k_lamp_shadow), 0x87u);
    for (uint32_t i = 0; i < k_rival_group_records; i++) {
      const uint32_t rival = k_rivals + k_rival_stride * i;
      const bool parked = r.parked && i < k_rivals_racing;
      EXPECT_EQ(peek32(rival + 12), parked ? k_fn_car_parked_field : k_untouched) << i;
    }
    for (uint32_t slot : {k_player_car, k_slot_overlay, k_slot_cameo, k_slot_parked,
                          k_camera_task_slot}) {
      EXPECT_EQ(active(slot), !r.parked) << std::hex << slot;
    }
    EXPECT_FALSE(active(k_slot_finish_banner));
    EXPECT_FALSE(active(k_hud_record));
    EXPECT_EQ(routine_of(k_slot_ranking), k_fn_ranking_screen_init);
    EXPECT_EQ(routine_of(k_slot_results), k_fn_results_screen_init);
    EXPECT_EQ(peek32(k_scenes + k_group_stride + 12), k_fn_scene_b_init);
    again();
  }
}

// The teardown stops every task of the race, groups whole, queues drive
// 200; without a name entry due the return to the attract runs in the
// same field: the cars shown and parked, state 10.
TEST_F(RaceFinish, TheTeardownStopsTheRaceAndReturnsToTheAttract) {
  plant8(k_linked_finish, 1);
  plant32(record_of(k_slot_cameo) + k_cameo_word_76, 0x11111111);
  plant8(k_game_state, 28);
  game_state_run();
  EXPECT_EQ(peek8(k_game_state), k_state_attract_title);
  EXPECT_EQ(kt_test::drive_commands(), (std::vector<uint8_t>{200}));
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xAF0318}));
  EXPECT_EQ(peek32(record_of(k_slot_cameo) + k_cameo_word_76), 0u);
  EXPECT_EQ(peek8(k_linked_finish), 0u);
  EXPECT_FALSE(active(k_slot_name_entry));
  // The stopped slots; the player car and the rivals are started again.
  const uint32_t stopped[] = {k_course_objects_word, k_slot_ranking, k_slot_results,
                              k_slot_object_spawner, k_slot_skid_marks, k_camera_task_slot,
                              k_camera_director_word, k_drive_friction_task, k_slot_race_order,
                              k_hud_record, k_model_work, k_slot_polyanim_wait,
                              k_sun_task_slot, k_slot_cameo};
  for (uint32_t slot : stopped) EXPECT_FALSE(active(slot)) << std::hex << slot;
  for (uint32_t i = 0; i < k_figure_records; i++) EXPECT_EQ(peek32(k_figures + k_figure_stride * i) & 1, 0u);
  for (uint32_t i = 0; i < k_course_object_records; i++) EXPECT_EQ(peek32(k_objects + k_group_stride * i) & 1, 0u);
  for (uint32_t i = 0; i < k_scene_slot_records; i++) EXPECT_EQ(peek32(k_scenes + k_group_stride * i) & 1, 0u);
  EXPECT_TRUE(active(k_player_car));
  EXPECT_EQ(routine_of(k_player_car), k_fn_car_show_start);
  for (uint32_t i = 0; i < k_rival_group_records; i++) {
    const uint32_t rival = k_rivals + k_rival_stride * i;
    EXPECT_EQ(peek32(rival) & 1, i < k_rivals_racing ? 1u : 0u) << i;
    EXPECT_EQ(peek32(rival + 12), i < k_rivals_racing ? k_fn_car_park_start : k_untouched) << i;
  }
  // A name entry due: state 29 and the name entry started instead.
  again();
  plant32(k_best_times_rank, 2);
  plant8(k_game_state, 28);
  game_state_run();
  EXPECT_EQ(peek8(k_game_state), k_state_name_entry_wait);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 1710);
  EXPECT_EQ(routine_of(k_slot_name_entry), k_fn_name_entry_start);
  EXPECT_EQ(routine_of(k_player_car), k_untouched);
}

// The ending's first field stops the race's screens and the HUD and sets
// the staff roll's timer before the roll's own.
TEST_F(RaceFinish, TheEndingStopsTheScreensAndStartsItsSubStates) {
  plant8(k_lamp_shadow, 0xFF);
  plant8(k_game_state, 24);
  plant8(k_sub_state, 3);
  game_state_run();
  EXPECT_EQ(peek8(k_game_state), k_state_ending_run);
  EXPECT_EQ(peek8(k_sub_state), 0u);
  EXPECT_EQ(int32_t(peek32(k_state_timer)), 5088);
  EXPECT_EQ(kt_test::sound_commands(), (std::vector<uint32_t>{0xAF6F09}));
  EXPECT_EQ(peek8(k_lamp_shadow), 0x87u);
  for (uint32_t slot : {k_slot_finish_banner, k_hud_record, k_slot_ranking, k_slot_results,
                        k_slot_skid_marks, k_slot_cameo}) {
    EXPECT_FALSE(active(slot)) << std::hex << slot;
  }
  // The roll's sub-state starts it and draws the title.
  plant8(k_sub_state, 2);
  kt_test::command_list_reset();
  game_state_run();
  EXPECT_EQ(routine_of(k_slot_staff_roll), k_fn_staff_roll_init);
  const std::vector<kt_test::vblank_command> list = kt_test::vblank_commands();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].r11, 0xF10FC03Eu);
  EXPECT_EQ(peek8(k_sub_state), 3u);
}

}  // namespace
