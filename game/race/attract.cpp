// Power-on and the attract sequence (states 0 to 11). The opening's and
// the demo's run states are in race_flow.cpp.
#include "game/race/attract.h"

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/attract_link.h"
#include "game/race/logo_page.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/race_start.h"
#include "game/race/results_screen.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/link.h"
#include "game/system/screen.h"
#include "game/system/sound_cues.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/textures.h"
#include "game/system/tilegen.h"
#include "game/world/camera_views.h"
#include "game/world/lod.h"
#include "game/world/models.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"

namespace {

// Each handler works directly on guest memory and hands over by writing the state byte, the
// sub-state byte or both; between calls nothing is held in C++ variables. The set-up handlers
// change the screen, sound and tasks and load the one shared countdown, k_state_timer. The handler
// that follows ticks it and moves on once it reaches zero or less, so a set-up must load its
// length before handing over. On the later pages a start press goes to take_coin_and_start and
// returns at once, so that no page change is written after it. The demo's course and car travel
// through the sequence in k_course and k_chosen_car.
enum : uint8_t {
  k_state_notice = 1,
  k_state_attract_reset = 2,
  k_state_opening = 3,
  k_state_demo_init = 4,
  k_state_demo = 5,
  k_state_best_times = 6,
  k_state_best_times_wait = 7,
  k_state_scene = 8,
  k_state_scene_wait = 9,
  k_state_title = 10,
  k_state_title_wait = 11,
};

// The reset-kept bytes and the program image's bytes they are checked
// against: equal after a warm restart.
constexpr uint32_t k_reset_kept = k_keep_r16;
constexpr uint32_t k_reset_kept_bytes = 4;
constexpr int32_t k_notice_fields = 285;

// The opening: region 1's title page, the logo, the link wait.
constexpr uint8_t k_region_title = 1;
constexpr uint32_t k_tiles_title = 154;
constexpr uint32_t k_tiles_logo = 193;
constexpr uint32_t k_tiles_logo_line = 342;
constexpr uint32_t k_logo_line_blank_cell = k_tilemaps + 0x198;
constexpr uint32_t k_logo_line_cell = k_tilemaps + 2 * k_tilemap_size + 0x198;
constexpr int32_t k_title_fields = 171;
constexpr int32_t k_logo_fields = 57;
constexpr int32_t k_link_wait_fields = 342;

// The button code: the VIEW buttons' bits of the main loop's pressed
// switches, and the cameo record's position and entered bytes.
constexpr uint32_t k_pressed_main = k_switch_record_main + 4;
// Bits 8 to 11. Switches outside this mask neither advance the code nor reset it.
constexpr uint32_t k_code_buttons = 0x0F00;
constexpr uint32_t k_code_end = ~uint32_t{0};
constexpr uint32_t k_cameo_word_76 = 76;
// A byte offset into the code table, not a button count: it moves by 4 for each word matched.
constexpr uint32_t k_cameo_code_position = 84;
constexpr uint32_t k_cameo_code_entered = 85;

// The demo race.
constexpr uint8_t k_course_replaced = 4;
constexpr uint32_t k_drive_demo = 193;
constexpr uint32_t k_sound_demo = 0xAF6F00;
constexpr uint32_t k_sound_demo_music = 0xA01000;
constexpr uint32_t k_demo_screen = 1;
constexpr uint8_t k_demo_view = 3;
constexpr uint8_t k_demo_car_of_course = 4;
constexpr int32_t k_demo_fields = 1710;
// The pages after it.
constexpr int32_t k_best_times_fields = 627;
constexpr int32_t k_scene_fields = 1024;
constexpr uint8_t k_scene_units_above = 2;
// The title page: a start is refused in its first 16 fields.
constexpr uint32_t k_title_screen = 3;
constexpr uint32_t k_sound_title = 0xA00340;
constexpr uint32_t k_sound_title_music = 0xA01154;
constexpr int32_t k_title_page_fields = 285;
constexpr int32_t k_title_start_from = 269;
// The lamp byte keeps all but the leader and the start lamps.
constexpr uint8_t k_reset_lamps_kept = 0x7B;

// Includes the logo page and overlay slots, which the title page fills, so state 2 also takes down
// what state 10 started.
constexpr task_stop_row k_reset_stops[] = {
    {k_scene_slot_table_word, k_scene_slot_records},
    {k_slot_logo_page, 0},
    {k_slot_overlay, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
    {k_course_objects_word, 0},
    {k_slot_best_times, 0},
    {k_slot_object_spawner, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_camera_task_slot, 0},
    {k_camera_director_word, 0},
    {k_drive_friction_task, 0},
    {k_crew_group_slot, k_figure_records},
    {k_model_work, 0},
    {k_slot_polyanim_wait, 0},
    {k_sun_task_slot, 0},
    {k_slot_skid_marks, 0},
    {k_slot_cameo, 0},
};
// The car slots are here because demo_start_tasks starts the player's car and the rivals anew
// right after this list is run.
constexpr task_stop_row k_demo_stops[] = {
    {k_slot_name_entry, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_logo_page, 0},
    {k_slot_demo_overlay, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
};
// The overlay and logo page slots are left out: attract_title_init starts its own tasks in both
// straight after the stops.
constexpr task_stop_row k_title_stops[] = {
    {k_scene_slot_table_word, k_scene_slot_records},
    {k_slot_demo_overlay, 0},
    {k_course_objects_word, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
    {k_slot_race_order, 0},
    {k_slot_best_times, 0},
    {k_slot_object_spawner, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_skid_marks, 0},
    {k_camera_task_slot, 0},
    {k_camera_director_word, 0},
    {k_drive_friction_task, 0},
    {k_crew_group_slot, k_figure_records},
    {k_model_work, 0},
    {k_slot_polyanim_wait, 0},
    {k_sun_task_slot, 0},
    {k_slot_cameo, 0},
};
constexpr task_start_row k_demo_tasks[] = {
    {k_slot_object_spawner, k_fn_course_objects_init},
    {k_slot_parked, k_fn_task_park},
    {k_course_objects_word, k_fn_scenery_init},
    {k_slot_overlay, k_fn_overlay_attract_task_0},
    {k_slot_race_order, k_fn_race_order_task_start},
    {k_camera_task_slot, k_fn_camera_course_script},
    {k_camera_director_word, k_fn_camera_director_start},
    {k_drive_friction_task, k_fn_player_car_draw_init},
    {k_model_work, k_fn_polyanim_start},
    {k_slot_polyanim_wait, k_fn_polyanim_dma_wait},
    {k_sun_task_slot, k_fn_sun_flare_task_init},
    {k_slot_cameo, k_fn_cameo_init},
};

bool linked() { return kt_r8(k_link_setting) != 0; }
uint8_t sub_state() { return kt_r8(k_sub_state); }
// Steps by one from the current value, so the opening's and the demo's sub-states have to be
// numbered in the order they run.
void sub_state_next() { kt_w8(k_sub_state, sub_state() + 1); }
void timer_set(int32_t t) { kt_w32(k_state_timer, uint32_t(t)); }
void state_set(uint8_t s) { kt_w8(k_game_state, s); }
uint32_t cameo() { return kt_r32(k_slot_cameo); }
bool region_title() { return kt_r8(k_region) == k_region_title; }
// The attract's music plays with the attract sound on while no linked game
// is seen.
bool attract_music() { return kt_r8(k_attract_sound) == 1 && kt_r8(k_link_group) == 0; }

// One differing byte is enough to make it a cold start. The cold path of power_on_check copies the
// image's bytes over the kept ones, which is what lets this test succeed after a reset that
// preserves memory.
bool warm_restart() {
  for (uint32_t i = 0; i < k_reset_kept_bytes; i++) {
    if (kt_r8(k_reset_kept + i) != kt_r8(k_reset_kept_image + i)) return false;
  }
  return true;
}

// Chooses between state 2 and the notice state. Either way it returns to power_on, so the services
// run on warm and cold starts alike.
void power_on_check() {
  static_cast<void>(cmd_tilemap_clear(k_tilemaps));
  kt_w32(cameo() + k_cameo_word_76, 0);
  view_lamps_off();
  if (linked()) kt_w8(k_link_published, 0);
  if (warm_restart()) {
    state_set(k_state_attract_reset);
    return;
  }
  // Outside region 0 the timer stays at zero, so power_on_wait leaves state 1 on its first call
  // and no notice time is spent.
  timer_set(0);
  if (kt_r8(k_region) == 0) {
    static_cast<void>(con_printf(k_notice_cell, kt_ctx.r[1], k_notice_format));
    timer_set(k_notice_fields);
  }
  // Reached on the cold path only, after the comparison; done any earlier, it would make every
  // start look warm.
  for (uint32_t i = 0; i < k_reset_kept_bytes; i++) {
    kt_w8(k_reset_kept + i, kt_r8(k_reset_kept_image + i));
  }
  state_set(k_state_notice);
}

void power_on_services() {
  poly_ram_upload_image_kept();
  // The queue is emptied, filled with the course and the chosen car, then flushed; this order
  // matters, since a reset after the filling would drop both.
  tex_queue_reset();
  tex_queue_course();
  tex_queue_chosen_car();
  tex_queue_flush();
  tex_load_set_6();
  tex_load_link_set();
  lod_table_setup();
  attract_demo_select_next();
}

}  // namespace

// ---- power-on ----------------------------------------------------------------------------------

void power_on() {
  power_on_check();
  power_on_services();
}

void power_on_wait() {
  if (timer_tick() <= 0) state_set(k_state_attract_reset);
}

void attract_reset() {
  screen_blank();
  screen_reset();
  view_lamps_off();
  static_cast<void>(screen_tiles_load(k_title_screen));
  // 0x7B clears bits 0x80 and 0x04 and leaves the other six lamp bits as they were.
  kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & k_reset_lamps_kept);
  kt_w16(k_attract_word_105252, 0);
  tasks_stop(k_reset_stops);
  state_set(k_state_opening);
  // The demo leaves the sub-state above zero, so without this store the opening would begin
  // partway through its steps.
  kt_w8(k_sub_state, 0);
}

// ---- the opening -------------------------------------------------------------------------------

void opening_title() {
  if (region_title()) {
    screen_reset();
    cmd_tileset_draw(k_tiles_title, k_tilemaps);
    timer_set(k_title_fields);
  } else {
    // Other regions have no title page; a zero count lets the hold end on its first call instead
    // of showing an empty screen.
    timer_set(0);
  }
  sub_state_next();
}

void opening_hold() {
  if (timer_tick() <= 0) {
    sub_state_next();
    // Loaded at every end of the hold. It serves opening_link_sync when that comes next;
    // opening_logo replaces it with its own 57.
    timer_set(k_link_wait_fields);
  }
  button_code_poll();
}

void opening_logo() {
  screen_reset();
  cmd_tileset_draw(k_tiles_logo, k_tilemaps);
  if (region_title()) {
    // The line is moved, not doubled: its place in the first tilemap is blanked and it is drawn at
    // the same offset, 0x198, two tilemaps further on.
    cmd_tileset_blank(k_tiles_logo_line, k_logo_line_blank_cell);
    cmd_tileset_draw(k_tiles_logo_line, k_logo_line_cell);
  }
  sub_state_next();
  timer_set(k_logo_fields);
  // Progress made before the logo is dropped, so the code has to be entered in full from here.
  button_code_reset();
}

void opening_link_sync() {
  if (!linked()) {
    sub_state_next();
    return;
  }
  // The countdown bounds the wait: a neighbour that never falls into step delays the opening by
  // the loaded 342 at most. Without a link the step is passed above without ticking.
  if (timer_tick() <= 0 || link_all_in_step() == 0) sub_state_next();
}

void opening_done() { state_set(k_state_demo_init); }

// The position is the byte at 84 and the entered mark the byte at 85, so this one 16-bit store
// clears both.
void button_code_reset() { kt_w16(cameo() + k_cameo_code_position, 0); }

// Matches one table word per press. With a table of three buttons the position goes 4, 8, 12, and
// the third match finds the end word at offset 12 and sets the entered byte.
void button_code_poll() {
  const uint32_t pressed = kt_r32(k_pressed_main) & k_code_buttons;
  // A field without a VIEW press keeps the position, so there is no time limit between buttons.
  if (pressed == 0) return;
  const uint32_t record = cameo();
  const uint32_t at = kt_r8(record + k_cameo_code_position);
  // One common bit is a match, even if another VIEW button is pressed in the same field.
  if ((pressed & kt_r32(k_button_code + at)) == 0) {
    // A miss clears the position only, not the entered byte. The missed press is not tried again
    // as the first button of the code.
    kt_w8(record + k_cameo_code_position, 0);
    return;
  }
  kt_w8(record + k_cameo_code_position, at + 4);
  if (kt_r32(k_button_code + at + 4) == k_code_end) kt_w8(record + k_cameo_code_entered, 1);
}

// ---- the demo race -----------------------------------------------------------------------------

void demo_init() {
  drive_queue_reset();
  static_cast<void>(drive_cmd(k_drive_demo));
  view_lamps_off();
  // Has to come before course_setup and before the car is worked out from the course below, or
  // both would use the replaced number.
  if (kt_r8(k_course) == k_course_replaced) kt_w8(k_course, kt_r8(k_next_course_of_4));
  world_scene().halvex_set(0);
  course_setup();
  static_cast<void>(cmd_tilemap_clear(k_tilemaps));
  grid_assign_default();
  race_sound(k_sound_demo);
  if (attract_music()) {
    race_sound(k_sound_demo_music);
  } else {
    static_cast<void>(sound_reset());
  }
  static_cast<void>(screen_tiles_load(k_demo_screen));
  state_set(k_state_demo);
  kt_w32(k_race_over, 0);
  kt_w8(k_view_lamp_number, k_demo_view);
  // With view 3 here, smoke_fast_plume in wheel_effects.cpp scales its plume by the speed rather
  // than taking the fixed length of view 2.
  kt_w8(k_byte_1042C0, k_demo_view);
  kt_w8(k_sub_state, 0);
  kt_w8(k_rolling_start_flag, 0);
  // The demo's car follows from the course: course 2 gives car 6. This overwrites the car that
  // attract_demo_select_next stored.
  kt_w8(k_chosen_car, kt_r8(k_course) + k_demo_car_of_course);
}

void demo_start_tasks() {
  tasks_stop(k_demo_stops);
  demo_scenes_start();
  task_start(k_player_car, k_fn_car_demo_start);
  rivals_start_with(k_fn_demo_car_start);
  tasks_start(k_demo_tasks);
  sub_state_next();
  timer_set(k_demo_fields);
}

// Draws the caption and counts down; the start button is not read here.
void demo_drive() {
  attract_link_caption();
  if (timer_tick() <= 0) sub_state_next();
}

void demo_done() { state_set(k_state_best_times); }

// ---- the pages after the demo ------------------------------------------------------------------

void demo_after_init() {
  screen_reset();
  credit_line_clear();
  view_lamps_off();
  task_start(k_slot_best_times, k_fn_best_times_screen_start);
  task_stop(k_slot_cameo);
  state_set(k_state_best_times_wait);
  timer_set(k_best_times_fields);
}

void demo_after_wait() {
  // A nonzero answer ends the field here, with the start not read and the page's time not counted.
  if (attract_link_polls() != 0) return;
  if (start_pressed()) {
    take_coin_and_start();
    return;
  }
  if (timer_tick() <= 0) {
    task_stop(k_slot_best_times);
    state_set(k_state_scene);
  }
}

void attract_scene_init() {
  screen_clear();
  credit_line_clear();
  view_lamps_off();
  // Needs at least three linked units and no linked game seen. The car then takes this cabinet's
  // number before its textures are loaded.
  if (linked() && kt_r8(k_link_count) > k_scene_units_above && kt_r8(k_link_group) == 0) {
    kt_w8(kt_r32(k_player_car) + k_car_link_unit, kt_r8(k_car_number));
    tex_queue_reset();
    tex_chosen_car();
  }
  task_start(k_slot_demo_overlay, k_fn_demo_overlay_init);
  task_start(k_camera_task_slot, k_fn_camera_view_start);
  state_set(k_state_scene_wait);
  timer_set(k_scene_fields);
  // Two reads deep: the word holds the address of a list, and the list's first entry is copied.
  kt_w32(k_centre_rows_word, kt_r32(kt_r32(k_lane_list_word)));
}

void attract_scene_wait() {
  static_cast<void>(attract_link_polls());
  if (start_pressed()) {
    take_coin_and_start();
    return;
  }
  if (timer_tick() <= 0) {
    task_stop(k_slot_demo_overlay);
    // Done once a round and only when the page times out; a start press returns above with the
    // course and car unchanged.
    attract_demo_select_next();
    state_set(k_state_title);
  }
}

// Each table holds, at the index of the current number, the number that follows it, so the order
// is set by the data alone. Car and course step independently, and both bytes must be valid
// indices beforehand.
void attract_demo_select_next() {
  kt_w8(k_chosen_car, kt_r8(k_next_demo_car + kt_r8(k_chosen_car)));
  kt_w8(k_course, kt_r8(k_next_demo_course + kt_r8(k_course)));
}

// ---- the title page ----------------------------------------------------------------------------

void attract_title_init() {
  // Comes first because attract_music reads the link group byte that this poll refreshes. The poll
  // may also write state 10, which the state_set near the end replaces with 11.
  link_poll();
  race_sound(k_sound_title);
  if (attract_music()) race_sound(k_sound_title_music);
  screen_clear();
  view_lamps_off();
  link_leave_group();
  tasks_stop(k_title_stops);
  task_start(k_slot_overlay, k_fn_overlay_attract_task_run);
  task_start(k_slot_logo_page, k_fn_logo_page_init);
  static_cast<void>(screen_tiles_load(k_title_screen));
  state_set(k_state_title_wait);
  timer_set(k_title_page_fields);
}

void attract_title_wait() {
  static_cast<void>(attract_link_polls());
  // The timer is tested before it is ticked: from 285, counting by one, the first 16 calls see 285
  // down to 270 and refuse a start, and the 17th sees 269.
  if (int32_t(kt_r32(k_state_timer)) <= k_title_start_from && start_pressed()) {
    take_coin_and_start();
    return;
  }
  // Closes the loop: with no start, the sequence begins again at the reset.
  if (timer_tick() <= 0) state_set(k_state_attract_reset);
}
