// The fixture of the select task's tests: the race flow's, with a program
// image that holds the select screens' tables. Every table is told apart
// by its contents:
//   step rows      steps 0 to 9 with the real step routines, their times
//                  k_step_times, step 0 choosing the course (5 choices),
//                  3 the car (6), 5 the transmission through a value table
//                  {0, 1}; the wheel maps turn the steering's sixteenths
//                  into choices left to right
//   layouts        row i of a layout at x 8 (i + 1), y 16 (i + 1), its
//                  tileset the layout's base + i (k_tiles_*)
//   screens        screen s loads from tile position k_screen_mark + s and
//                  nothing else, so the tile position tells the last screen
//   courses        picture screen 60 + c, picture tileset 600 + c, marker
//                  x 10 c, announcement 0xA05000 + c, title 700 + word
//   backdrops      entry i is screen 100 + i
//   sounds         transmission t's sound 0xA06000 + t
//   floats         marker bases 100, spacings 50, y and z per step
//   texts          "%d" countdown, "%.1f" speeds, the transmissions' names
//   car model      every car's body list empty, its parts and wheels no object
// The task record lies at k_task, the first record of a task list of one;
// every tick of the interrupt controller is a field.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "game/cars/car_map.h"
#include "game/course/cardraw_map.h"
#include "game/course/course_map.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/transfers_ready.h"

namespace kt_test {

class SelectTest : public FlowTest {
 protected:
  static constexpr uint32_t k_task = 0x180000;
  static constexpr uint32_t k_task_bytes = 0x80;
  static constexpr uint32_t k_screen_mark = 0x7000;
  static constexpr uint32_t k_scene_slots = 0x181000;
  static constexpr uint16_t k_step_times[10] = {600, 300, 120, 500, 100, 400, 300, 100, 200, 50};
  // The layouts' tileset bases.
  static constexpr uint32_t k_tiles_course_names = 500;
  static constexpr uint32_t k_tiles_course_names_other = 510;
  static constexpr uint32_t k_tiles_course_chosen = 520;
  static constexpr uint32_t k_tiles_course_chosen_other = 530;
  static constexpr uint32_t k_tiles_car_chosen = 540;
  static constexpr uint32_t k_tiles_trans_names = 550;
  static constexpr uint32_t k_tiles_trans_names_other = 560;
  static constexpr uint32_t k_tiles_trans_chosen = 570;
  // The wheel maps and the transmission's value table.
  static constexpr uint32_t k_maps = 0x7A000;
  static constexpr uint32_t k_trans_values = 0x7A400;
  // The car steps' model parts.
  static constexpr uint32_t k_car_parts = 0x7A800;

  void SetUp() override {
    FlowTest::SetUp();
    program_window window;
    steps_plant(window);
    layouts_plant(window);
    tables_plant(window);
    window.install();
    flow_ready();
    plant32(k_advance_handlers, k_advance_end);
    plant32(k_task_count, 1);
    plant32(k_task, 1);
    plant32(k_task + 8, k_task_bytes);
    plant32(k_task + 12, k_fn_select_task_start);
    // Scene slot 0 draws nothing.
    plant32(k_scene_slot_table_word, k_scene_slots);
    // The decided course waits for its textures' upload, a block a field.
    transfers_ready();
    irq_set_tick_for_test(every_tick_a_field);
  }
  void TearDown() override {
    irq_set_tick_for_test(nullptr);
    FlowTest::TearDown();
  }

  // Each tick of the interrupt controller a field, the decrementer reloaded
  // as the vblank does, so that the field waits end at the next tick.
  static void every_tick_a_field() {
    kt_ctx.spr[k_spr_dec] = 0;
    tick_a_field();
  }

  // The wheel map of a step: 16 words from k_maps + 64 step.
  static uint32_t wheel_map(uint32_t step) { return k_maps + 64 * step; }

  // A step row's words, for a test that changes one.
  static uint32_t step_row(uint32_t step) { return k_select_steps + k_select_step_bytes * step; }

  // A field as the vblank leaves the lists: the command list and the sound
  // ring emptied, the steering and the accelerator's press as given.
  static void inputs(int32_t steering = 0, bool press = false) {
    command_list_reset();
    plant8(k_queue_write, 0);
    plant8(k_queue_read, 0);
    plant8(k_queue_count, 0);
    plant32(k_wheel_word, static_cast<uint32_t>(steering));
    plant32(k_control_accelerator_edge, press ? 1 : 0);
  }

  // The task at a step with the step's time, as its previous step's end
  // leaves it.
  static void at_step(uint32_t step, int32_t timer = -1) {
    plant32(k_task + 12, k_fn_select_task_field);
    plant32(k_task + k_sel_step, step);
    plant32(k_state_timer, timer >= 0 ? static_cast<uint32_t>(timer) : k_step_times[step]);
  }

  // {tileset, cell} of each tileset drawn, and the cells blanked.
  static std::vector<std::pair<uint32_t, uint32_t>> drawn() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const vblank_command& c : vblank_commands()) {
      if (c.routine == k_fn_tileset_draw) out.push_back({c.r3, c.r11});
    }
    return out;
  }
  static std::vector<uint32_t> blanked() {
    std::vector<uint32_t> out;
    for (const vblank_command& c : vblank_commands()) {
      if (c.routine == k_fn_tilemap_fill_blank) out.push_back(c.r11);
    }
    return out;
  }
  static bool was_drawn(uint32_t tileset, uint32_t cell) {
    for (const auto& d : drawn()) {
      if (d.first == tileset && d.second == cell) return true;
    }
    return false;
  }
  static bool was_blanked(uint32_t cell) {
    for (uint32_t b : blanked()) {
      if (b == cell) return true;
    }
    return false;
  }
  static bool sounded(uint32_t command) {
    for (uint32_t s : sound_commands()) {
      if (s == command) return true;
    }
    return false;
  }
  // Every step's routine the registry's empty one, for the tests of the
  // step machine alone.
  static void idle_steps() {
    for (uint32_t s = 0; s < 10; s++) plant32(step_row(s) + k_row_routine, k_fn_task_idle);
  }
  // The screen whose tiles loaded last.
  static uint32_t last_screen() { return peek32(k_tile_next) - k_screen_mark; }

 private:
  static void steps_plant(program_window& window) {
    struct row {
      uint32_t target, last, routine, values, no_choice;
    };
    const uint32_t none = k_row_none;
    const row rows[10] = {
        {k_course_seen, 4, k_fn_select_course_field, none, 0},
        {none, 0, k_fn_select_course_wait_field, none, 1},
        {none, 0, k_fn_select_course_done_field, none, 1},
        {k_chosen_car, 5, k_fn_select_car_field, none, 0},
        {none, 0, k_fn_select_car_field, none, 1},
        {k_transmission, 1, k_fn_select_trans_field, k_trans_values, 0},
        {none, 0, k_fn_select_trans_wait_field, none, 1},
        {none, 0, k_fn_select_trans_hold_field, none, 1},
        {none, 0, k_fn_select_summary_screen, none, 1},
        {none, 0, k_fn_select_end, none, 1},
    };
    for (uint32_t s = 0; s < 10; s++) {
      const row& r = rows[s];
      window.table(step_row(s), {r.target, r.last << 16 | k_step_times[s],
                                 k_fn_select_screen_flag_clear, r.routine, r.values, 0, r.no_choice,
                                 wheel_map(s)});
      std::vector<uint32_t> map;
      for (uint32_t i = 0; i < 16; i++) map.push_back(i * (r.last + 1) / 16);
      window.table(wheel_map(s), map);
    }
    window.table(k_trans_values, {0, 1});
  }

  static void layout_plant(program_window& window, uint32_t table, uint32_t rows, uint32_t base) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < rows; i++) {
      words.push_back(8 * (i + 1));
      words.push_back(16 * (i + 1));
      words.push_back(base + i);
    }
    window.table(table, words);
  }

  static void layouts_plant(program_window& window) {
    layout_plant(window, k_course_names_region_0, 6, k_tiles_course_names);
    layout_plant(window, k_course_names_other, 6, k_tiles_course_names_other);
    layout_plant(window, k_course_chosen_region_0, 5, k_tiles_course_chosen);
    layout_plant(window, k_course_chosen_other, 5, k_tiles_course_chosen_other);
    layout_plant(window, k_car_chosen_layout, 8, k_tiles_car_chosen);
    layout_plant(window, k_trans_names_region_0, 4, k_tiles_trans_names);
    layout_plant(window, k_trans_names_other, 4, k_tiles_trans_names_other);
    layout_plant(window, k_trans_chosen_layout, 2, k_tiles_trans_chosen);
  }

  static std::vector<uint32_t> numbered(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; i++) out.push_back(first + i);
    return out;
  }

  static void tables_plant(program_window& window) {
    std::vector<uint32_t> screens;
    for (uint32_t s = 0; s < 140; s++) {
      screens.push_back(k_screen_mark + s);
      screens.push_back(0);
    }
    window.table(k_screen_rows, screens);
    window.table(k_course_picture_screens, numbered(60, 5));
    window.table(k_course_pictures, numbered(600, 5));
    window.table(k_course_announcements, numbered(0xA05000, 5));
    window.table(k_course_titles, numbered(700, 8));
    window.table(k_select_backdrops, numbered(100, 32));
    window.table(k_trans_sounds, numbered(0xA06000, 2));
    std::vector<uint32_t> course_x;
    for (uint32_t c = 0; c < 5; c++) course_x.push_back(kt_float_bits(10.0f * c));
    window.table(k_course_marker_x, course_x);
    window.table(k_trans_marker_x, {kt_float_bits(20.0f), kt_float_bits(40.0f)});
    window.table(k_course_slide_base, {kt_float_bits(100.0f), kt_float_bits(50.0f),
                                       kt_float_bits(1.0f), kt_float_bits(2.0f),
                                       kt_float_bits(3.0f), kt_float_bits(4.0f),
                                       kt_float_bits(5.0f), kt_float_bits(6.0f)});
    window.table(k_trans_choice_divisor,
                 {kt_float_bits(2.0f), kt_float_bits(100.0f), kt_float_bits(50.0f),
                  kt_float_bits(7.0f), kt_float_bits(8.0f), kt_float_bits(4.0f),
                  kt_float_bits(100.0f), kt_float_bits(50.0f), kt_float_bits(9.0f),
                  kt_float_bits(10.0f), kt_float_bits(11.0f), kt_float_bits(12.0f)});
    // The car steps' model for every car: an empty body list, and parts and
    // wheels of no object.
    window.table(k_car_body_lists, {k_car_parts});
    for (uint32_t table : {k_car_body_rows, k_car_lamp_rows, k_model_wheel_rows}) {
      window.table(table, {k_car_parts + 4});
    }
    std::vector<uint32_t> parts(21, 0xFFFFFFFF);
    parts[0] = 0xFFFE0000;
    window.table(k_car_parts, parts);
    window.text(k_select_countdown_format, "%d");
    for (uint32_t f : k_trans_choice_formats) window.text(f, "%.1f");
    for (uint32_t f : k_trans_wait_formats) window.text(f, "%.1f");
    window.text(k_trans_texts[0], "AUTO");
    window.text(k_trans_texts[1], "MANUAL");
  }
};

}  // namespace kt_test
