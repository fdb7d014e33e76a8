// The linked attract and the link polls.
#include "game/race/attract_link.h"

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_start.h"
#include "game/race/results_screen.h"
#include "game/system/car_record_map.h"
#include "game/system/drive.h"
#include "game/system/link.h"
#include "game/system/screen.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/textures.h"
#include "game/system/tilegen.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"

namespace {

// The polls read the other units' link records and turn what they find into changes of this
// cabinet's own state. link_poll keeps k_link_group, the count that link_side_poll requires to be
// exactly 1 before it picks an adjacent cabinet, stores that unit's record in k_link_lineup and
// enters state 12. attract_demo_init and attract_demo_run both follow the race through that stored
// record, so it must be set before either runs. The watch ends on a link countdown, a start press
// or the neighbour's own state, and each of these clears the watched side.
constexpr uint8_t k_state_attract_title = 10;
constexpr uint8_t k_state_watch = 12;
constexpr uint8_t k_state_watching = 13;
constexpr uint8_t k_state_link_join = 15;
// The neighbour's states that the polls look for: course select, the race
// start's set-up and its run, the race, the game over's set-up.
constexpr uint8_t k_peer_selecting = 17;
constexpr uint8_t k_peer_race_start_init = 18;
constexpr uint8_t k_peer_race_start_run = 19;
constexpr uint8_t k_peer_racing = 21;
constexpr uint8_t k_peer_game_over = 26;
// A state's bit in a state mask (none for a number past 31).
constexpr uint32_t state_bit(uint32_t state) { return state < 32 ? 0x80000000u >> state : 0; }
// The watch ends when the neighbour reaches states 10, 11, 24, 25, 28 or
// 29; the side poll takes the course on states 2, 3, 10 and 11.
constexpr uint32_t k_watch_end_states = state_bit(10) | state_bit(11) | state_bit(24) |
                                        state_bit(25) | state_bit(28) | state_bit(29);
constexpr uint32_t k_title_states = state_bit(2) | state_bit(3) | state_bit(10) | state_bit(11);
// State 0 is the top bit. States 2 and 3 give 0x30000000 and 10 and 11 give 0x00300000; 24 and 25
// give 0xC0, and 28 and 29 give 0x0C.
static_assert(k_watch_end_states == 0x003000CC && k_title_states == 0x30300000);
constexpr uint8_t k_watch_units_least = 3;

// The side of the watched neighbour (s8), in the cell the views' shift
// steps share.
constexpr uint32_t k_watched_side = k_view_shift_steps;
// Reads as -1 when the cell is taken as a signed byte; 0 means that no neighbour is watched.
constexpr uint8_t k_side_above = 0xFF;  // its cabinet number is ours + 1
constexpr uint8_t k_side_below = 1;

// Unit record fields of the watch (see link.h for the others).
constexpr uint32_t k_rec_watchable = k_rec_lineup_count;  // u8: 1 may be watched
constexpr uint32_t k_rec_peer_course = 0x14;
constexpr uint32_t k_rec_cabinet = k_rec_game_mode;
constexpr uint32_t k_rec_camera_script = k_rec_byte_38;

constexpr uint32_t k_sound_demo = 0xAF6F00;
constexpr uint32_t k_drive_demo = 193;
constexpr uint32_t k_demo_screen = 1;
constexpr uint32_t k_link_join_screen = 4;
constexpr uint32_t k_link_join_layers = 0x3300;
constexpr int32_t k_watch_fields = 1710;
constexpr int32_t k_watch_reload = 1995;

constexpr task_stop_row k_watch_stops[] = {
    {k_slot_name_entry, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_logo_page, 0},
    {k_slot_demo_overlay, 0},
    {k_slot_best_times, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
};
// The tasks are in two tables because the rivals and one more race task are started between them,
// after the player's car and before the scenery.
constexpr task_start_row k_watch_tasks_first[] = {
    {k_camera_task_slot, k_fn_camera_demo_script},
    {k_camera_director_word, k_fn_camera_director_start},
    {k_slot_object_spawner, k_fn_course_objects_init},
    {k_slot_parked, k_fn_task_park},
    {k_player_car, k_fn_car_autopilot_start},
};
constexpr task_start_row k_watch_tasks_last[] = {
    {k_course_objects_word, k_fn_scenery_init},
    {k_slot_overlay, k_fn_overlay_attract_task_0},
    {k_slot_skid_marks, k_fn_skid_marks_init},
    {k_drive_friction_task, k_fn_player_car_draw_init},
    {k_model_work, k_fn_polyanim_start},
    {k_slot_polyanim_wait, k_fn_polyanim_dma_wait},
    {k_sun_task_slot, k_fn_sun_flare_task_init},
    {k_slot_cameo, k_fn_cameo_init},
};
constexpr task_stop_row k_link_join_stops[] = {
    {k_scene_slot_table_word, k_scene_slot_records},
    {k_slot_demo_overlay, 0},
    {k_slot_logo_page, 0},
    {k_slot_overlay, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
    {k_course_objects_word, 0},
    {k_slot_best_times, 0},
    {k_slot_object_spawner, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_skid_marks, 0},
    {k_slot_race_order, 0},
    {k_camera_task_slot, 0},
    {k_camera_director_word, 0},
    {k_drive_friction_task, 0},
    {k_crew_group_slot, k_figure_records},
    {k_model_work, 0},
    {k_slot_polyanim_wait, 0},
    {k_sun_task_slot, 0},
    {k_slot_cameo, 0},
};

bool linked() { return kt_r8(k_link_setting) != 0; }
}  // namespace

// ---- the polls -------------------------------------------------------------------------------

void link_poll() {
  if (!linked()) {
    // With the link off the count is cleared but the state is left alone, so switching off does
    // not force the title page.
    kt_w8(k_link_group, 0);
    return;
  }
  // Read before the new count is stored, since the test below needs the change from some to none.
  const uint32_t before = kt_r8(k_link_group);
  uint32_t games = 0;
  for (uint32_t slot = 0; slot < link_unit_count(); slot++) {
    const uint32_t record = link_record(slot);
    if (kt_r8(record + k_rec_chosen_host) == 0) continue;
    games++;
    kt_w8(k_course_seen, kt_r8(record + k_rec_course));
  }
  kt_w8(k_link_group, games);
  // True only in the poll where the last game disappears; later polls find 0 before and 0 now and
  // leave the state alone. No record set k_course_seen in this poll, so it still holds the course
  // of the game that ended.
  if (games == 0 && before != 0) {
    kt_w8(k_game_state, k_state_attract_title);
    kt_w8(k_course, kt_r8(k_course_seen));
  }
}

// Answers 0 when all idle units match this cabinet and -1 otherwise: with three idle and two
// matching it is -1. No link, or no idle unit at all, also counts as in step, so a caller does not
// wait for nobody.
int32_t link_all_in_step() {
  if (!linked()) return 0;
  uint32_t idle = 0;
  uint32_t in_step = 0;
  for (uint32_t slot = 0; slot < link_unit_count(); slot++) {
    const uint32_t record = link_record(slot);
    // Units in a game are left out, as they are not running the attract and would hold up the
    // wait.
    if (kt_r8(record + k_rec_chosen_host) != 0) continue;
    idle++;
    if (kt_r8(record + k_rec_running) == kt_r8(k_state_running) &&
        kt_r8(record + k_rec_sub_state) == kt_r8(k_sub_state)) {
      in_step++;
    }
  }
  return idle == in_step ? 0 : -1;
}

void link_side_poll() {
  // Cleared before the conditions, so every early return leaves no neighbour watched.
  kt_w8(k_watched_side, 0);
  if (kt_r8(k_watch_cabinet_b) != 1 || !linked() || kt_r8(k_watch_cabinet_a) != 1 ||
      kt_r8(k_link_group) != 1 || kt_r8(k_link_count) < k_watch_units_least) {
    return;
  }
  const uint32_t ours = kt_r8(k_car_number);
  for (uint32_t slot = 0; slot < link_unit_count(); slot++) {
    const uint32_t record = link_record(slot);
    if (kt_r8(record + k_rec_chosen_host) == 0 || kt_r8(record + k_rec_watchable) != 1) continue;
    const uint32_t cabinet = kt_r8(record + k_rec_cabinet);
    uint8_t side;
    // Only directly adjacent numbers count: for cabinet 2, number 3 is above, 1 is below and 4 is
    // passed over. The first and last cabinets are not treated as neighbours.
    if (cabinet == ours + 1) {
      side = k_side_above;
    } else if (cabinet + 1 == ours) {
      side = k_side_below;
    } else {
      continue;
    }
    // In these states the poll never starts a watch. It only copies the course of a neighbour at
    // course select, so that this cabinet is already on it when the race starts.
    if (kt_r32(k_state_mask) & k_title_states) {
      if (kt_r8(record + k_rec_running) == k_peer_selecting) {
        kt_w8(k_course, kt_r8(record + k_rec_peer_course));
      }
      return;
    }
    // The neighbour's state byte is already 19 while the state it runs is still 18, which marks
    // the hand-over from set-up to run. The watch therefore joins at the start of a race, and only
    // on the course set here.
    if (kt_r8(record + k_rec_game_state) == k_peer_race_start_run &&
        kt_r8(record + k_rec_running) == k_peer_race_start_init &&
        kt_r8(record + k_rec_peer_course) == kt_r8(k_course)) {
      kt_w8(k_watched_side, side);
      kt_w32(k_link_lineup, record);
      kt_w8(k_game_state, k_state_watch);
    }
    // The first suitable neighbour decides, whether or not a watch began; later slots are not
    // looked at.
    return;
  }
}

// ---- the watch of a neighbour's race ---------------------------------------------------------

void attract_demo_init() {
  const uint32_t watched = kt_r32(k_link_lineup);
  kt_w32(k_word_1051A0, kt_r8(watched + k_rec_byte_1e));
  drive_queue_reset();
  static_cast<void>(drive_cmd(k_drive_demo));
  view_lamps_off();
  race_sound(k_sound_demo);
  static_cast<void>(sound_reset());
  grid_assign();
  screen_clear();
  static_cast<void>(screen_tiles_load(k_demo_screen));
  kt_w32(k_race_over, 0);
  kt_w32(k_race_fields, 0);
  // The table has eight bytes for each course and the first is the flag: course 3 reads offset 24.
  kt_w8(k_rolling_start_flag, kt_r8(k_start_bytes + 8 * kt_r8(k_course)));
  // The old cars and pages go before the new tasks start, because the player's car slot is in both
  // this list and the first start table.
  tasks_stop(k_watch_stops);
  demo_scenes_start();
  tasks_start(k_watch_tasks_first);
  race_start_rivals();
  race_start_task_3A78();
  tasks_start(k_watch_tasks_last);
  kt_w8(k_chosen_car, kt_r8(watched + k_rec_car));
  // Goes through the player's car slot, so it has to follow the start of the new car above;
  // earlier it would write to the old record.
  kt_w8(kt_r32(k_player_car) + k_car_link_unit, 0);
  tex_queue_reset();
  tex_chosen_car();
  kt_w8(k_game_state, k_state_watching);
  kt_w32(k_state_timer, uint32_t(k_watch_fields));
  kt_w8(k_sub_state, 0);
}

// One field of the watch. The ways out are tested in order, so a link countdown wins over a start
// press made in the same field.
void attract_demo_run() {
  if (link_find_countdown() != 0) {
    kt_w8(k_watched_side, 0);
    return;
  }
  if (start_pressed()) {
    take_coin_and_start();
    link_leave_group();
    kt_w8(k_watched_side, 0);
    return;
  }
  attract_link_caption();
  // Running out does not end the watch: the timer is loaded again with 1995 and the neighbour's
  // state goes on deciding.
  if (timer_tick() <= 0) kt_w32(k_state_timer, uint32_t(k_watch_reload));
  const uint32_t watched = kt_r32(k_link_lineup);
  // Only the four numbers of the table change the camera: the table's
  // neighbours are other tables.
  const uint32_t script = kt_r8(watched + k_rec_camera_script);
  if (script < k_camera_scripts) {
    task_start(k_camera_task_slot, k_fn_camera_watch_script);
    // The task is started with the common watch routine and its routine word is then replaced from
    // the table, so the start must come first. Number 2 reads the word at offset 8.
    kt_w32(kt_r32(k_camera_task_slot) + k_task_routine_word,
           kt_r32(k_camera_script_routines + 4 * script));
  }
  const uint32_t state = kt_r8(watched + k_rec_game_state);
  if (state == k_peer_racing) {
    // Counted only while the neighbour is racing, so its set-up time does not add to the race's
    // fields here.
    kt_w32(k_race_fields, kt_r32(k_race_fields) + 1);
  } else if (state == k_peer_game_over) {
    rivals_start_with(k_fn_car_parked_field);
  } else if (state_bit(state) & k_watch_end_states) {
    kt_w8(k_game_state, k_state_attract_title);
    link_leave_group();
    kt_w8(k_watched_side, 0);
  }
}

// ---- the link join ---------------------------------------------------------------------------

void attract_link_join_init() {
  screen_clear();
  view_lamps_off();
  static_cast<void>(screen_tiles_load(k_link_join_screen));
  static_cast<void>(layer_ctrl_set(k_link_join_layers));
  // The list includes the scene slots, so it has to run before the scene task below is started, or
  // it could stop that task too.
  tasks_stop(k_link_join_stops);
  scene_task_start(0, k_fn_scene_fixed_6_init);
  kt_w8(k_game_state, k_state_link_join);
  kt_w8(k_sub_state, 0);
}
