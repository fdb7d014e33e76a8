// The finish, the ending, the game over and the teardown: states 22 to 31,
// the ending's sub-states and the return to the attract title.
#include "game/race/race_finish.h"

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/best_times.h"
#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_screens.h"
#include "game/race/results_screen.h"
#include "game/system/car_record_map.h"
#include "game/system/drive.h"
#include "game/system/screen.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/tilegen.h"
#include "game/system/coins.h"
#include "game/system/console.h"
#include "game/testmode/testmode_services.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

// A task group's start writes the routine word's high half as 1: the
// routines it gives the rivals lie in that half.
static_assert(k_fn_car_parked_field >> 16 == 1 && k_fn_car_park_start >> 16 == 1,
              "the rivals' group routines lie in the task group's half");

namespace {

// The lamp byte's four VIEW lamps and the leader lamp.
constexpr uint8_t k_view_lamps = 0x78;
constexpr uint8_t k_leader_lamp = 0x80;


// The ending: the screen whose tilesets it loads and the one the results
// load again, its layer control and sound, the staff roll's tileset and
// cell, the scene animations' timers.
constexpr uint32_t k_ending_screen = 2;
constexpr uint32_t k_race_screen = 0;
constexpr uint32_t k_ending_layers = 0x7500;
constexpr uint32_t k_sound_ending = 0xAF6F09;
constexpr uint32_t k_roll_title_tileset = 305;
constexpr uint32_t k_roll_title_cell = tile_cell(k_tilemaps + 2 * k_tilemap_size, 31, 0);
constexpr int32_t k_ending_open_fields = 25;
constexpr int32_t k_ending_close_fields = 15;

// The end of a game: the drive command of the teardown and the sound of
// the return to the attract.
constexpr uint32_t k_drive_teardown = 200;
constexpr uint32_t k_sound_attract = 0xAF0318;

// The driver figure start record: its active flags, the placement row's
// size, and the fixed bytes of the start.
constexpr uint32_t k_figure_start_flags = 0x00040001;
constexpr uint32_t k_figure_pose_winner = 1;
constexpr uint32_t k_figure_pose_first_loser = 2;
constexpr uint32_t k_figure_pose_kinds = 3;
constexpr uint8_t k_figure_byte_85_start = 2;
constexpr uint8_t k_figure_byte_96_start = 10;
constexpr uint32_t k_f32_sign = 0x80000000;

// The ending's sub-states.
enum : uint8_t {
  k_ending_opening = 1,
  k_ending_showing = 2,
  k_ending_shown = 3,
  k_ending_closing = 4,
  k_ending_closed = 5,
};

// The tasks the ending stops as it begins, and the teardown's list, groups
// with their record counts.
constexpr uint32_t k_ending_stops[] = {
    k_slot_finish_banner, k_hud_record,      k_slot_ranking,
    k_slot_results,       k_slot_skid_marks, k_slot_cameo,
};
struct stop_row {
  uint32_t slot, records;  // records 0: a single task
};
constexpr stop_row k_teardown_stops[] = {
    {k_scene_slot_table_word, k_scene_slot_records},
    {k_course_objects_word, 0},
    {k_slot_ranking, 0},
    {k_slot_results, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_object_spawner, 0},
    {k_slot_skid_marks, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
    {k_camera_task_slot, 0},
    {k_camera_director_word, 0},
    {k_drive_friction_task, 0},
    {k_crew_group_slot, k_figure_records},
    {k_slot_race_order, 0},
    {k_hud_record, 0},
    {k_model_work, 0},
    {k_slot_polyanim_wait, 0},
    {k_sun_task_slot, 0},
    {k_slot_cameo, 0},
};

uint32_t player_car() { return kt_r32(k_player_car); }
uint8_t linked_place() { return kt_r8(player_car() + k_car_link_place); }
bool linked_race() { return kt_r8(k_link_racers) > 1; }

void view_lamps_off() { kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & ~k_view_lamps); }

// The link byte this unit publishes is cleared on a linked cabinet.
void link_byte_clear() {
  if (kt_r8(k_link_setting) != 0) kt_w8(k_link_published, 0);
}

void rivals_cut_pace_call() {
  kt_dcall(k_fn_rivals_cut_pace, [] { rivals_cut_pace_abi(); });
}

void state_timer_set(int32_t fields) { kt_w32(k_state_timer, static_cast<uint32_t>(fields)); }

void sub_state_set(uint8_t sub_state) { kt_w8(k_sub_state, sub_state); }

// What both finishes begin with.
void finish_common() {
  rivals_cut_pace_call();
  view_lamps_off();
  link_byte_clear();
}

// Every rival record from the rival group's first with a group routine.
void rivals_start(uint32_t routine) {
  task_group_start(k_other_cars, kt_r32(k_rival_count), routine & 0xFFFF);
}

}  // namespace

// ---- the finishes ------------------------------------------------------------------------------

void figure_start_fill() {
  const uint32_t figure = kt_r32(k_crew_group_slot);
  const uint32_t row = kt_r32(k_figure_placements + 4 * kt_r8(k_chosen_car));
  const uint8_t place = linked_place();
  const uint32_t pose =
      place == 0 ? k_figure_pose_winner : place % k_figure_pose_kinds + k_figure_pose_first_loser;
  kt_w32(figure + k_figure_flags, k_figure_start_flags);
  kt_w32(figure + k_figure_routine, k_fn_figure_init);
  kt_w32(figure + k_figure_x, kt_r32(row));
  kt_w32(figure + k_figure_y, kt_r32(row + 4));
  // The negation flips the sign bit alone, as the guest's does.
  kt_w32(figure + k_figure_z, kt_r32(row + 8) ^ k_f32_sign);
  kt_w16(figure + k_figure_heading, kt_r16(row + 12));
  kt_w16(figure + k_figure_half_66, 0);
  kt_w8(figure + k_figure_pose, static_cast<uint8_t>(pose));
  kt_w8(figure + k_figure_byte_85, k_figure_byte_85_start);
  kt_w8(figure + k_figure_byte_96, k_figure_byte_96_start);
  kt_w32(figure + k_figure_word_1332, kt_r16(row + 14));
}

void race_finish_init() {
  finish_common();
  kt_w8(k_linked_finish, 0);
  state_timer_set(k_finish_fields);
  task_start(k_camera_task_slot, k_fn_camera_goal_script);
  task_start(k_slot_finish_banner, k_fn_finish_banner_init);
  kt_w8(k_game_state, k_state_finish_wait);
  kt_w8(k_camera_script_number, 0);
  const uint32_t car = player_car();
  if (!linked_race()) {
    kt_w8(k_final_place, kt_r8(car + k_car_place));
    task_start(k_player_car, k_fn_car_goal_start);
    return;
  }
  // Every linked unit but the winner keeps its car running with the clock
  // stopped; the winner gets the goal run and its own camera.
  task_start(k_camera_task_slot, k_fn_camera_link_loser_script);
  if (linked_place() != 0) {
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | k_car_flag_stop);
  } else {
    task_start(k_player_car, k_fn_car_goal_start);
    task_start(k_camera_task_slot, k_fn_camera_link_winner_script);
  }
  figure_start_fill();
  kt_w8(k_linked_finish, 1);
  kt_w8(k_final_place, linked_place());
}

void race_finish_wait() {
  if (state_timer_tick() == 1) finish_decide();
}

void link_finish_init() {
  finish_common();
  static_cast<void>(sound_reset());
  kt_w8(k_linked_finish, 1);
  const uint32_t car = player_car();
  kt_w32(car + k_car_flags,
         (kt_r32(car + k_car_flags) & ~k_car_flag_view0_driver) | k_car_flag_stop);
  state_timer_set(k_finish_fields);
  task_start(k_camera_task_slot, k_fn_camera_link_loser_script);
  kt_w8(k_game_state, k_state_link_finish_wait);
  kt_w8(k_final_place, linked_place());
  figure_start_fill();
}

void link_finish_wait() {
  if (state_timer_tick() == 1) finish_decide();
}

// ---- the ending ----------------------------------------------------------------------------------

void ending_init() {
  screen_clear();
  static_cast<void>(screen_tiles_load(k_ending_screen));
  static_cast<void>(layer_ctrl_set(k_ending_layers));
  race_sound(k_sound_ending);
  view_lamps_off();
  for (uint32_t slot : k_ending_stops) task_stop(slot);
  kt_w8(k_game_state, k_state_ending_run);
  state_timer_set(k_ending_fields);
  sub_state_set(0);
}

void ending_open() {
  task_start_id(k_fn_scene_b_start_anim_1);
  sub_state_set(k_ending_opening);
  state_timer_set(k_ending_open_fields);
}

void ending_open_wait() {
  if (state_timer_tick() == 1) sub_state_set(k_ending_showing);
}

// The staff roll's first step, in this field's task list, replaces the
// timer with the roll's own length.
void ending_show() {
  sub_state_set(k_ending_shown);
  task_start(k_slot_staff_roll, k_fn_staff_roll_init);
  cmd_tileset_draw(k_roll_title_tileset, k_roll_title_cell);
  state_timer_set(k_ending_fields);
}

void ending_show_wait() {
  if (state_timer_tick() == 1) ending_clear();
}

void ending_clear() {
  screen_clear();
  sub_state_set(k_ending_closing);
}

void ending_close() {
  task_stop(k_slot_staff_roll);
  task_start_id(k_fn_scene_b_start_anim_2);
  sub_state_set(k_ending_closed);
  state_timer_set(k_ending_close_fields);
}

void ending_close_wait() {
  if (state_timer_tick() == 1) ending_done();
}

void ending_done() {
  kt_w8(k_game_state, k_state_game_over);
  static_cast<void>(screen_tiles_load(k_race_screen));
}

// ---- the game over -----------------------------------------------------------------------------

void game_over_init() {
  coin_bonus_clear();
  screen_clear();
  view_lamps_off();
  const uint32_t car = player_car();
  // A race that ended without our finish (the clock ran out, or another
  // unit ended it): the place as it stood, the rivals parked where they
  // are, the race's own tasks stopped.
  if ((kt_r32(k_race_over) & k_race_over_finished) == 0 &&
      (kt_r32(car + k_car_flags) & k_car_flag_stop) == 0) {
    kt_w8(k_final_place, kt_r8(car + (kt_r8(k_linked_finish) != 0 ? k_car_link_place
                                                                   : k_car_place)));
    rivals_start(k_fn_car_parked_field);
    for (const uint32_t slot : {k_player_car, k_slot_overlay, k_slot_cameo, k_slot_parked,
                          k_camera_task_slot}) {
      task_stop(slot);
    }
  }
  task_stop(k_slot_finish_banner);
  task_stop(k_hud_record);
  link_byte_clear();
  best_times_enter();
  task_start_id(k_fn_scene_b_init);
  task_start(k_slot_ranking, k_fn_ranking_screen_init);
  task_start(k_slot_results, k_fn_results_screen_init);
  kt_w8(k_game_state, k_state_game_over_wait);
  state_timer_set(k_game_over_fields);
  sub_state_set(0);
}

void game_over_wait() {
  if (state_timer_tick() == 1) game_over_done();
}

void game_over_done() {
  kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & ~k_leader_lamp);
  kt_w8(k_game_state, k_state_teardown);
}

// ---- the teardown --------------------------------------------------------------------------------

void race_teardown() {
  screen_clear();
  view_lamps_off();
  static_cast<void>(drive_cmd(k_drive_teardown));
  for (const stop_row& row : k_teardown_stops) {
    if (row.records == 0) {
      task_stop(row.slot);
    } else {
      task_group_stop(row.slot, row.records);
    }
  }
  if (kt_r32(k_best_times_rank) == 0) {
    back_to_attract();
    return;
  }
  kt_w8(k_game_state, k_state_name_entry_wait);
  state_timer_set(k_name_entry_fields);
  task_start(k_slot_name_entry, k_fn_name_entry_start);
}

void teardown_wait() {
  if (state_timer_tick() == 1) back_to_attract();
}

void back_to_attract() {
  bookkeep_game_end();
  best_times_save();
  race_sound(k_sound_attract);
  task_stop(k_slot_name_entry);
  task_start(k_player_car, k_fn_car_show_start);
  rivals_start(k_fn_car_park_start);
  kt_w32(kt_r32(k_slot_cameo) + k_cameo_word_76, 0);
  kt_w8(k_game_state, k_state_attract_title);
  kt_w8(k_linked_finish, 0);
}

RACE_FINISH_ROUTINES(KT_ROUTINE_FORMS)
