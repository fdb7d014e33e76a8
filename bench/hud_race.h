// The race HUD's field as its bench and the instruction counts set it up: a
// single-cabinet race of six cars with rivals in its fourth lap, the player
// car third in third gear of a manual transmission with the gear's
// animation running, a minute on the clock and the HUD started on the HUD
// program image of the tests. bench_hud_field runs one field of the
// driver's 17 parts from an empty command list, as each field begins after
// the vblank has run the list and the sound board has taken the sound
// commands and the scene build state where a frame starts it
// (bench_hud_field_end ends the scene model's field after it); the scenes draw nothing of their own, and
// the rivals stand near the player, some on the radar. Each bench is its own program: the functions are inline here.
#pragma once
#include <cstdint>

#include "game/race/hud.h"
#include "game/course/course_map.h"
#include "game/race/hud_map.h"
#include "game/race/race_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/hud_image.h"

constexpr uint32_t k_bench_hud_record = 0x180000;
constexpr uint32_t k_bench_hud_car = 0x190000;
// The scene slots, every draw word 0, and the five rivals' records.
constexpr uint32_t k_bench_hud_scenes = 0x1C0000;
constexpr uint32_t k_bench_hud_rivals = 0x1A0000;
// The scene build state (node and slot counters, list levels) a frame
// starts from.
constexpr uint32_t k_bench_scene_words = (k_float_scratch - k_frame_parity) / 4;
inline uint32_t g_bench_scene_state[k_bench_scene_words] = {};

inline void bench_hud_race() {
  kt_test::reset_board();
  kt_test::freeze_registry();
  kt_test::hud_program_image().install();
  kt_ctx.r[1] = k_initial_stack;
  kt_test::command_list_reset();
  const uint32_t car = k_bench_hud_car;
  kt_w32(k_player_car, car);
  kt_w32(k_hud_record, k_bench_hud_record);
  kt_w32(k_race_cars, 6);
  kt_w8(k_race_laps, 5);
  kt_w8(k_transmission, 1);
  kt_w32(k_race_clock, 57 * 60);
  kt_w32(k_race_fields, 4000);
  for (uint32_t lap = 1; lap <= 3; lap++) kt_w32(k_lap_times + 4 * lap, 1000 + lap);
  kt_w8(car + k_car_lap_shown, 3);
  kt_w16(car + k_car_best_lap, 1002);
  kt_w32(car + k_car_lap_start, 3003);
  kt_w8(car + k_car_place, 2);
  kt_w32(car + k_car_speed, 180);
  kt_w32(car + k_car_pace, kt_float_bits(3.0f));
  kt_w32(car + k_car_gear, 2);
  kt_w32(k_scene_slot_table_word, k_bench_hud_scenes);
  kt_w32(k_bench_hud_scenes + 8, 0x100);
  for (uint32_t i = 0; i < 6; i++) {
    const uint32_t rival = k_bench_hud_rivals + k_car_record_bytes * i;
    kt_w32(k_race_order + 4 * i, i == 2 ? car : rival);
    kt_w32(rival + k_car_flags, k_car_flag_active);
    kt_w16(rival + k_car_path_node, uint16_t(100 + 4 * i));
  }
  kt_w16(car + k_car_path_node, 108);
  kt_w32(k_course_length, 400);
  for (uint32_t i = 0; i < k_bench_scene_words; i++) {
    g_bench_scene_state[i] = kt_r32(k_frame_parity + 4 * i);
  }
  hud_start(k_bench_hud_record);
  kt_w32(k_bench_hud_record + k_hud_flags, k_hud_active);
  kt_w32(car + k_car_gear, 3);
  kt_test::command_list_reset();
}

// One field of the driver from an empty command list and an empty sound
// queue, as the vblank and the sound board leave them.
inline void bench_hud_field() {
  kt_test::command_list_reset();
  kt_w8(k_queue_count, 0);
  kt_w8(k_queue_read, kt_r8(k_queue_write));
  kt_w32(k_race_fields, kt_r32(k_race_fields) + 1);
  for (uint32_t i = 0; i < k_bench_scene_words; i++) {
    kt_w32(k_frame_parity + 4 * i, g_bench_scene_state[i]);
  }
  hud_update(k_bench_hud_record);
}

// The scene model's field ended and the next begun, as the frame end does
// after the HUD.
inline void bench_hud_field_end() {
  world_scene().frame_end();
  r3d_frame_begin();
}
