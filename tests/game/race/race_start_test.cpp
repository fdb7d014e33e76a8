#include "game/race/race_start.h"

#include <string>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/cars/ground_map.h"
#include "game/course/course_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "game/system/tilegen.h"
#include "game/testmode/routine_tables.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/transfers_ready.h"

namespace {

using kt_test::peek8;
using kt_test::peek32;
using kt_test::plant8;
using kt_test::plant16;
using kt_test::plant32;

constexpr uint32_t k_cars = 0x200000;
constexpr uint32_t k_tasks = 0x1C0000;
constexpr uint32_t k_scene_slots = 0x1D0000;
constexpr uint32_t k_scene_slot_stride = 0x40;
constexpr uint32_t k_pointers = 0x70000;

// n car records chained by their size word, the first the player's.
void plant_cars(uint32_t n) {
  plant32(k_player_car, k_cars);
  plant32(k_other_cars, k_cars + k_car_record_bytes);
  for (uint32_t i = 0; i < n; i++) plant32(k_cars + k_car_record_bytes * i + 8, k_car_record_bytes);
}

class RaceStart : public kt_test::FlowTest {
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

  static void install() {
    kt_test::program_window window;
    course_load_ready(window);
    plant_cars(41);
    plant_slots();
  }

  // Every task slot the start uses holds a record of its own; the scene
  // slots' table lies at k_scene_slots.
  static void plant_slots() {
    const uint32_t slots[] = {k_camera_task_slot, k_camera_director_word, k_slot_countdown,
                              k_slot_object_spawner, k_slot_parked, k_course_objects_word,
                              k_slot_overlay, k_hud_record, k_slot_skid_marks,
                              k_drive_friction_task, k_model_work, k_slot_polyanim_wait,
                              k_sun_task_slot, k_slot_race_order};
    for (uint32_t i = 0; i < std::size(slots); i++) plant32(slots[i], k_tasks + 0x100 * i);
    plant32(k_scene_slot_table_word, k_scene_slots);
    plant32(k_scene_slots + 8, k_scene_slot_stride);
  }

  static uint32_t routine_of(uint32_t slot) { return peek32(peek32(slot) + 12); }

  // A course row for course c whose every word leads to values that tell
  // which word they came from: w0 the car count (9), w1 the laps by mode,
  // w2 the time tables by mode and difficulty, w3 and w4 plain, and w5 to
  // w18 the addresses of words 0xD0000000 + i (d5 a block whose first word
  // is the course length, d6 and d8 words of their own).
  static void plant_course_row(uint32_t c) {
    const uint32_t row = k_course_rows + 128 * c;
    plant32(row, k_pointers);
    plant8(k_pointers, 9);
    plant32(row + 4, k_pointers + 0x10);
    for (uint8_t m = 0; m < 3; m++) plant8(k_pointers + 0x10 + m, uint8_t(3 + m));
    plant32(row + 8, k_pointers + 0x20);
    for (uint32_t m = 0; m < 3; m++) plant32(k_pointers + 0x20 + 4 * m, k_pointers + 0x40 + 16 * m);
    for (uint32_t m = 0; m < 3; m++) {
      for (uint32_t d = 0; d < 4; d++) {
        plant32(k_pointers + 0x40 + 16 * m + 4 * d, k_pointers + 0x100 + 0x10 * (4 * m + d));
      }
    }
    plant32(row + 12, 0xC3C3C3C3);
    plant32(row + 16, 0xC4C4C4C4);
    for (uint32_t w = 5; w < 19; w++) {
      plant32(row + 4 * w, k_pointers + 0x400 + 4 * w);
      plant32(k_pointers + 0x400 + 4 * w, k_pointers + 0x800 + 0x10 * w);
      plant32(k_pointers + 0x800 + 0x10 * w, 0xE0000000 + w);
    }
    plant32(k_course_walls + 4 * c, 0xDADA0000 + c);
  }
};

// ---- the course set-up -----------------------------------------------------------------------

// One synthetic course row: every target word from its word or the word it
// points to, the mode's laps and time table, the walls of the program
// image's table, and the course's best-times blocks.
TEST_F(RaceStart, OneCourseRowSetsEveryTargetWord) {
  plant_course_row(2);
  plant8(k_course, 2);
  plant8(k_game_mode, 1);
  plant8(k_difficulty, 2);
  plant8(k_byte_10401A, 0x55);
  plant8(k_byte_10404D, 0x66);
  course_setup();
  const auto d = [](uint32_t w) { return k_pointers + 0x800 + 0x10 * w; };
  const std::vector<std::pair<uint32_t, uint32_t>> words = {
      {k_race_cars, 9},
      {k_rival_count, 8},
      {k_course_time_table_word, k_pointers + 0x100 + 0x10 * (4 * 1 + 2)},
      {k_checkpoint_list_word, 0xC3C3C3C3},
      {k_course_object_rows_word, 0xC4C4C4C4},
      {k_course_length, 0xE0000005},
      {k_section_nodes_word, d(5) + 8},
      {k_lane_list_word, d(6)},
      {k_centre_rows_word, 0xE0000006},
      {k_scenery_cells_word, d(7)},
      {k_scenery_extent_word, 0xE0000008},
      {k_scenery_rows_word, d(9)},
      {k_ground_cell_table_word, d(10)},
      {k_ground_attributes_word, d(11)},
      {k_ground_lists_word, d(12)},
      {k_heading_table, d(13)},
      {k_ground_patches_word, d(14)},
      {k_sight_table_word, d(15)},
      {k_node_rows_word, d(16)},
      {k_road_sections_word, d(17)},
      {k_lane_points_word, d(18)},
      {k_ground_walls_word, 0xDADA0002},
      {k_best_block_rivals, k_best_times_rivals + 160},
      {k_best_block_alone, k_best_times_alone + 160},
  };
  for (const auto& [cell, value] : words) {
    SCOPED_TRACE(std::to_string(cell));
    EXPECT_EQ(peek32(cell), value);
  }
  EXPECT_EQ(peek8(k_race_laps), 4u);
  EXPECT_EQ(peek8(k_byte_10401A), 0u);
  EXPECT_EQ(peek8(k_byte_10404D), 0u);

  // A car-count byte of 0 leaves 0xFFFFFFFF rivals.
  plant8(k_pointers, 0);
  course_setup();
  EXPECT_EQ(peek32(k_race_cars), 0u);
  EXPECT_EQ(peek32(k_rival_count), 0xFFFFFFFFu);
}

// State 18: the course published and seen, the race words cleared, the
// start kind and its timer by the course's start byte, the race clock from
// the time table, then state 19 at sub-state 0.
TEST_F(RaceStart, TheStartStateSetsTheStartKindAndTheClock) {
  for (uint8_t rolling : {0, 3}) {
    SCOPED_TRACE(int(rolling));
    plant_course_row(1);
    plant8(k_course, 1);
    plant8(k_start_bytes + 8, rolling);
    plant32(k_pointers + 0x100, 5700);
    plant32(k_race_over, 0xFFFFFFFF);
    plant32(k_race_fields, 99);
    plant32(k_display_count_a, 7);
    plant8(k_game_state, 18);
    plant8(k_sub_state, 4);
    race_start_init();
    EXPECT_EQ(peek8(k_link_course_published), 1u);
    EXPECT_EQ(peek8(k_course_seen), 1u);
    EXPECT_EQ(peek32(k_race_over), 0u);
    EXPECT_EQ(peek32(k_race_fields), 0u);
    EXPECT_EQ(peek8(k_byte_104050), 0xFFu);
    EXPECT_EQ(peek8(k_rolling_start_flag), rolling ? 1u : 0u);
    EXPECT_EQ(int32_t(peek32(k_state_timer)), rolling ? 684 : 285);
    EXPECT_EQ(peek32(k_race_clock), 5700u);
    EXPECT_EQ(peek8(k_game_state), 19u);
    EXPECT_EQ(peek8(k_sub_state), 0u);
    EXPECT_EQ(peek32(k_display_count_a), 0u);
  }
}

// ---- the grid and the rivals ----------------------------------------------------------------

// The grid row by the link: row 0 alone, the racer index on a racing link,
// the car number on a link without racers.
TEST_F(RaceStart, TheGridRowFollowsTheLink) {
  for (uint32_t r = 0; r < 4; r++) {
    for (uint32_t i = 0; i < 44; i++) plant8(k_grid_rows + 44 * r + i, uint8_t(16 * r + i));
  }
  plant32(k_race_cars, 3);
  plant8(k_racer_index, 2);
  plant8(k_car_number, 3);
  struct Case {
    uint8_t link, racers;
    uint32_t row;
  } cases[] = {{0, 4, 0}, {1, 2, 2}, {2, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    plant8(k_link_setting, c.link);
    plant8(k_link_racers, c.racers);
    plant8(k_cars + 3 * k_car_record_bytes + 4, 0x77);
    grid_assign();
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(peek8(k_cars + k_car_record_bytes * i + 4), 16 * c.row + i);
    }
    EXPECT_EQ(peek8(k_cars + 3 * k_car_record_bytes + 4), 0x77u);
  }
}

// The rivals get their active bit and the start kind's routine; the count
// is held to 0..39, so 0xFFFFFFFF rivals start none and 50 start the 39 of
// the group. Without rivals a single cabinet races alone, a linked one with
// a car a racing unit and the select word cleared.
TEST_F(RaceStart, TheRivalsStartWithinTheirGroup) {
  struct Case {
    const char* name;
    uint32_t rivals, select;
    uint8_t racers, rolling;
    uint32_t started, cars, rivals_after, select_after, routine;
  } cases[] = {
      {"five rivals, standing", 5, 0, 0, 0, 5, 6, 5, 0, k_fn_rival_car_start},
      {"five rivals, rolling", 5, 0, 0, 1, 5, 6, 5, 0, k_fn_path_car_lane_start},
      {"no car on the grid", 0xFFFFFFFF, 0, 0, 0, 0, 6, 0xFFFFFFFF, 0, 0},
      {"more rivals than the group", 50, 0, 0, 0, 39, 6, 50, 0, k_fn_rival_car_start},
      {"without rivals, single", 5, 1, 1, 0, 0, 1, 0, 1, 0},
      {"without rivals, linked", 5, 1, 3, 0, 2, 3, 2, 0, k_fn_rival_car_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 41; i++) {
      plant32(k_cars + k_car_record_bytes * i, 0);
      plant32(k_cars + k_car_record_bytes * i + 12, 0);
    }
    plant32(k_race_cars, 6);
    plant32(k_rival_count, c.rivals);
    plant32(k_word_1051A0, c.select);
    plant8(k_link_racers, c.racers);
    plant8(k_rolling_start_flag, c.rolling);
    race_start_rivals();
    uint32_t started = 0;
    for (uint32_t i = 1; i < 41; i++) {
      const uint32_t car = k_cars + k_car_record_bytes * i;
      if (peek32(car) & 1) {
        started++;
        EXPECT_EQ(peek32(car + 12), c.routine);
      }
    }
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(peek32(k_race_cars), c.cars);
    EXPECT_EQ(peek32(k_rival_count), c.rivals_after);
    EXPECT_EQ(peek32(k_word_1051A0), c.select_after);
    EXPECT_EQ(peek32(k_cars) & 1, 0u);
  }
}

// ---- the start's tasks and countdown --------------------------------------------------------

// By the start kind: the player car's routine, the drive command and the
// sounds; the race order by the select word; every task and scene slot
// started; then the next sub-state.
TEST_F(RaceStart, TheTasksStartByTheStartKind) {
  struct Case {
    uint8_t rolling;
    uint32_t select;
    uint32_t player_routine;
    std::vector<uint8_t> drive;
    std::vector<uint32_t> sound;
    uint32_t order;
  } cases[] = {
      {0, 0, k_fn_car_race_start, {198}, {0xA00379, 0xA01100}, k_fn_race_order_task_start},
      {1, 0, k_fn_player_car_lane_start, {199}, {0xA00379}, k_fn_race_order_task_start},
      {0, 1, k_fn_car_race_start, {198}, {0xA00379, 0xA01100}, k_fn_race_order_task_players_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rolling) + " " + std::to_string(c.select));
    kt_test::reset_board();
    install();
    plant32(k_rival_count, 2);
    plant8(k_link_racers, 1);
    plant8(k_rolling_start_flag, c.rolling);
    plant32(k_word_1051A0, c.select);
    plant8(k_sub_state, 1);
    race_start_tasks();
    EXPECT_EQ(peek32(k_cars + 12), c.player_routine);
    EXPECT_EQ(peek32(k_cars) & 1, 1u);
    EXPECT_EQ(kt_test::drive_commands(), c.drive);
    EXPECT_EQ(kt_test::sound_commands(), c.sound);
    EXPECT_EQ(routine_of(k_slot_race_order), c.order);
    EXPECT_EQ(peek8(k_sub_state), 2u);
    const std::vector<std::pair<uint32_t, uint32_t>> tasks = {
        {k_camera_task_slot, k_fn_camera_demo_script},
        {k_camera_director_word, k_fn_camera_director_start},
        {k_slot_countdown, k_fn_countdown_init},
        {k_slot_object_spawner, k_fn_course_objects_init},
        {k_slot_parked, k_fn_task_park},
        {k_course_objects_word, k_fn_scenery_init},
        {k_slot_overlay, k_fn_overlay_race_task_0},
        {k_hud_record, k_fn_hud_start},
        {k_slot_skid_marks, k_fn_skid_marks_init},
        {k_drive_friction_task, k_fn_player_car_draw_init},
        {k_model_work, k_fn_polyanim_start},
        {k_slot_polyanim_wait, k_fn_polyanim_dma_wait},
        {k_sun_task_slot, k_fn_sun_flare_task_init},
    };
    for (const auto& [slot, routine] : tasks) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(routine_of(slot), routine);
      EXPECT_EQ(peek32(peek32(slot)) & 1, 1u);
    }
    const uint32_t scenes[9] = {k_fn_scene_keyed_init,   k_fn_scene_b_init,
                                k_fn_scene_c_init,       k_fn_scene_sweep_init,
                                k_fn_scene_fixed_1_init, k_fn_scene_fixed_3_init,
                                k_fn_scene_flat_init,    k_fn_scene_fixed_4a_init,
                                k_fn_scene_fixed_4b_init};
    for (uint32_t n = 0; n < 9; n++) {
      SCOPED_TRACE(n);
      EXPECT_EQ(peek32(k_scene_slots + k_scene_slot_stride * n + 12), scenes[n]);
    }
  }
}

// The countdown ends in state 20 after T + 1 fields of each start kind's
// timer; race_start_done sets state 20 at once.
TEST_F(RaceStart, TheCountdownEndsAfterTheTimerAndOneField) {
  for (int32_t timer : {k_standing_start_timer, k_rolling_start_timer}) {
    SCOPED_TRACE(timer);
    plant32(k_state_timer, uint32_t(timer));
    plant8(k_game_state, 19);
    int fields = 0;
    while (peek8(k_game_state) == 19 && fields < 1000) {
      race_start_countdown();
      fields++;
    }
    EXPECT_EQ(fields, timer + 1);
    EXPECT_EQ(peek8(k_game_state), 20u);
  }
  plant8(k_game_state, 19);
  kt_call(k_fn_race_start_done);
  EXPECT_EQ(peek8(k_game_state), 20u);
}

// ---- the course tileset ----------------------------------------------------------------------

// Kind -1 draws nothing and leaves the layer control; kind 0 and the others
// set their layer control and draw the tileset on page C; tileset 190 also
// queues its palette copy.
TEST_F(RaceStart, TheCourseTilesetByItsKind) {
  struct Case {
    int16_t kind;
    uint16_t tileset;
    uint32_t layers;
    bool drawn;
  } cases[] = {{-1, 12, 0x1234, false}, {0, 12, 0x5300, true}, {2, 190, 0x1300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    kt_test::command_list_reset();
    static_cast<void>(layer_ctrl_set(0x1234));
    plant8(k_course, 4);
    plant16(k_course_tileset_rows + 16, uint16_t(c.kind));
    plant16(k_course_tileset_rows + 18, c.tileset);
    plant16(k_palette_copy_base, 0x0123);
    plant16(k_course_palette_block, 0);
    const uint32_t queued = peek32(k_palette_queue_write);
    plant8(k_game_state, 20);
    race_begin();
    EXPECT_EQ(peek8(k_game_state), 21u);
    EXPECT_EQ(layer_ctrl_set(k_layer_ctrl_read), c.layers);
    std::vector<std::pair<uint32_t, uint32_t>> drawn;
    for (const kt_test::vblank_command& v : kt_test::vblank_commands()) {
      if (v.routine == k_fn_tileset_draw) drawn.push_back({v.r3, v.r11});
    }
    if (c.drawn) {
      EXPECT_EQ(drawn, (std::vector<std::pair<uint32_t, uint32_t>>{{c.tileset, 0xF10FC000}}));
    } else {
      EXPECT_TRUE(drawn.empty());
    }
    EXPECT_EQ(peek32(k_palette_queue_write) != queued, c.tileset == 190);
  }
}

}  // namespace
