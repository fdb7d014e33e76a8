// The race start (states 18 to 20 with the race start's sub-states) and the
// course set-up with the grid.
#include "game/race/race_start.h"

#include "game/cars/car_map.h"
#include "game/cars/car_routines.h"
#include "game/cars/ground_map.h"
#include "game/course/course_map.h"
#include "game/course/course_routines.h"
#include "game/race/best_times.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/console.h"
#include "game/system/drive.h"
#include "game/system/field_time.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/textures.h"
#include "game/system/tilegen.h"
#include "game/world/bringup.h"
#include "game/world/camera_views.h"
#include "game/world/lod.h"
#include "game/world/scene_send.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"

namespace {

constexpr uint8_t k_state_race_start_run = 19;
constexpr uint8_t k_state_race_begin = 20;

// The courses the diagnostic course switch may choose.
constexpr int32_t k_courses = 5;
// The camera script number of no script.
constexpr uint8_t k_no_camera_script = 0xFF;
// The CROM bank of the course's extra models.
constexpr uint32_t k_models_bank = 0;

// The sounds of the start, of a standing start, and its drive commands.
constexpr uint32_t k_sound_race_start = 0xA00379;
constexpr uint32_t k_sound_standing_start = 0xA01100;
constexpr uint32_t k_drive_standing_start = 198;
constexpr uint32_t k_drive_rolling_start = 199;
// The screen whose tilesets the start loads.
constexpr uint32_t k_race_screen = 0;

// The course tileset row's kind of none, the tileset that copies its
// palette, and the layer controls of kind 0 and the others.
constexpr int32_t k_tileset_none = -1;
constexpr uint32_t k_palette_tileset = 190;
constexpr uint32_t k_layers_kind_0 = 0x5300;
constexpr uint32_t k_layers_other = 0x1300;
constexpr uint32_t k_course_tileset_cell = k_tilemaps + 2 * k_tilemap_size;

// The scene slots the race starts, with their routines.
struct scene_row {
  uint32_t slot, routine;
};
constexpr scene_row k_race_scene_slots[] = {
    {0, k_fn_scene_keyed_init},     {6, k_fn_scene_flat_init},     {1, k_fn_scene_b_init},
    {2, k_fn_scene_c_init},         {3, k_fn_scene_sweep_init},    {4, k_fn_scene_fixed_1_init},
    {5, k_fn_scene_fixed_3_init},   {7, k_fn_scene_fixed_4a_init}, {8, k_fn_scene_fixed_4b_init},
};

// The tasks the race starts before and after the cars, by slot.
struct task_row {
  uint32_t slot, routine;
};
constexpr task_row k_race_tasks_first[] = {
    {k_camera_task_slot, k_fn_camera_demo_script},
    {k_camera_director_word, k_fn_camera_director_start},
    {k_slot_countdown, k_fn_countdown_init},
    {k_slot_object_spawner, k_fn_course_objects_init},
    {k_slot_parked, k_fn_task_park},
};
constexpr task_row k_race_tasks_last[] = {
    {k_course_objects_word, k_fn_scenery_init},
    {k_slot_overlay, k_fn_overlay_race_task_0},
    {k_hud_record, k_fn_hud_start},
    {k_slot_skid_marks, k_fn_skid_marks_init},
    {k_drive_friction_task, k_fn_player_car_draw_init},
    {k_model_work, k_fn_polyanim_start},
    {k_slot_polyanim_wait, k_fn_polyanim_dma_wait},
    {k_sun_task_slot, k_fn_sun_flare_task_init},
};

bool rolling_start() { return kt_r8(k_rolling_start_flag) == 1; }

// The cars of the grid from the player's, stepping by each record's size
// word; the walk stays in guest RAM.
template <class Each>
void cars_walk(uint32_t first, uint32_t count, Each each) {
  if (count > k_cars_most) count = k_cars_most;
  uint32_t car = first;
  for (uint32_t i = 0; i < count && car + k_car_record_bytes <= k_ram_size; i++) {
    each(i, car);
    car += kt_r32(car + k_car_stride);
  }
}

}  // namespace

// ---- the course set-up -----------------------------------------------------------------------

void course_pointers(uint32_t course, uint32_t out[k_course_row_words]) {
  const uint32_t row = k_course_rows + k_course_row_bytes * course;
  for (uint32_t w = 0; w < k_course_row_words; w++) {
    const uint32_t word = kt_r32(row + 4 * w);
    out[w] = w < 5 ? word : kt_r32(word);
  }
}

namespace {

void course_words_write(const uint32_t* w) {
  const uint32_t cars = kt_r8(w[0]);
  kt_w32(k_race_cars, cars);
  kt_w32(k_rival_count, cars - 1);
  kt_w8(k_byte_10401A, 0);
  kt_w8(k_byte_10404D, 0);
  const uint32_t mode = kt_r8(k_game_mode);
  kt_w8(k_race_laps, kt_r8(w[1] + mode));
  kt_w32(k_course_time_table_word, kt_r32(kt_r32(w[2] + 4 * mode) + 4 * kt_r8(k_difficulty)));
  kt_w32(k_checkpoint_list_word, w[3]);
  kt_w32(k_course_object_rows_word, w[4]);
  kt_w32(k_course_length, kt_r32(w[5]));
  kt_w32(k_section_nodes_word, w[5] + 8);
  kt_w32(k_lane_list_word, w[6]);
  kt_w32(k_centre_rows_word, kt_r32(w[6]));
  kt_w32(k_scenery_cells_word, w[7]);
  kt_w32(k_scenery_extent_word, kt_r32(w[8]));
  kt_w32(k_scenery_rows_word, w[9]);
  kt_w32(k_ground_cell_table_word, w[10]);
  kt_w32(k_ground_attributes_word, w[11]);
  kt_w32(k_ground_lists_word, w[12]);
  kt_w32(k_heading_table, w[13]);
  kt_w32(k_ground_patches_word, w[14]);
  kt_w32(k_sight_table_word, w[15]);
  kt_w32(k_node_rows_word, w[16]);
  kt_w32(k_road_sections_word, w[17]);
  kt_w32(k_lane_points_word, w[18]);
}

// The walls' word: the model ROM's table when it has one, else the
// program image's.
void course_walls_write(uint32_t course) {
  const uint32_t walls = kt_r32(k_rom_walls) != 0
                             ? kt_r32(k_rom_walls + 4 * course) - k_rom_walls_bias
                             : kt_r32(k_course_walls + 4 * course);
  kt_w32(k_ground_walls_word, walls);
}

}  // namespace

void course_setup() {
  const uint32_t course = kt_r8(k_course);
  uint32_t w[k_course_row_words];
  course_pointers(course, w);
  course_words_write(w);
  course_walls_write(course);
  course_load_models();
  tex_queue_reset();
  tex_queue_course();
  tex_queue_chosen_car();
  tex_queue_flush();
  lod_set_course_far();
  cam_views_load();
  best_times_course_select();
}

void course_setup_body() { course_setup(); }

void course_load_models() {
  gfx_upload_begin();
  uint32_t old_bank = 0;
  uint32_t word = 0;
  static_cast<void>(crom_set_bank(k_models_bank, &old_bank, &word));
  const uint32_t block = kt_r32(k_reflect_code_directory + 4 * kt_r8(k_course)) - k_rom_models_bias;
  static_cast<void>(scene_load_extension(block, kt_r32(k_word_104030)));
  gfx_upload_end();
}

// ---- the grid --------------------------------------------------------------------------------

void grid_assign_order(uint32_t row) {
  const uint32_t slots = k_grid_rows + k_grid_row_bytes * row;
  cars_walk(kt_r32(k_player_car), kt_r32(k_race_cars), [slots](uint32_t i, uint32_t car) {
    kt_w8(car + k_car_grid_slot, kt_r8(slots + i));
  });
}

void grid_assign_default() { grid_assign_order(0); }

void grid_assign() {
  if (kt_r8(k_link_setting) == 0) {
    grid_assign_order(0);
  } else if (kt_r8(k_link_racers) != 0) {
    grid_assign_order(kt_r8(k_racer_index));
  } else {
    grid_assign_order(kt_r8(k_car_number));
  }
}

// ---- the race's cars and tasks ---------------------------------------------------------------

// A course whose car-count byte is 0 leaves 0xFFFFFFFF rivals: the walk
// over the rival records takes the count as signed and holds it to the
// rival group's 39 records.
void race_start_rivals() {
  const uint32_t racers = kt_r8(k_link_racers);
  if (kt_r32(k_word_1051A0) == k_rivals_off) {
    if (racers <= 1) {
      kt_w32(k_race_cars, 1);
      kt_w32(k_rival_count, 0);
      kt_w8(k_byte_10404D, 0);
      return;
    }
    kt_w32(k_race_cars, racers);
    kt_w32(k_rival_count, racers - 1);
    kt_w32(k_word_1051A0, 0);
  }
  rivals_start_with(kt_r8(k_rolling_start_flag) == 1 ? k_fn_path_car_lane_start
                                                     : k_fn_rival_car_start);
}

void rivals_start_with(uint32_t routine) {
  int32_t count = static_cast<int32_t>(kt_r32(k_rival_count));
  if (count < 0) count = 0;
  if (count > int32_t(k_rival_group_records)) count = k_rival_group_records;
  cars_walk(kt_r32(k_other_cars), uint32_t(count), [routine](uint32_t, uint32_t car) {
    kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) | k_car_flag_active);
    kt_w32(car + k_car_state_routine, routine);
  });
}

void race_start_task_3A78() {
  task_start(k_slot_race_order, kt_r32(k_word_1051A0) == k_rivals_off
                                    ? k_fn_race_order_task_players_only
                                    : k_fn_race_order_task_start);
}

void course_tileset_draw() {
  const uint32_t row = k_course_tileset_rows + 4 * kt_r8(k_course);
  const int32_t kind = kt_rs16(row);
  const uint32_t tileset = kt_r16(row + 2);
  if (kind == k_tileset_none) return;
  static_cast<void>(layer_ctrl_set(kind == 0 ? k_layers_kind_0 : k_layers_other));
  cmd_tileset_draw(tileset, k_course_tileset_cell);
  if (tileset == k_palette_tileset) {
    static_cast<void>(palette_queue_push(
        k_course_palette_block, k_palette_ram | ((kt_r16(k_palette_copy_base) * 4) & 0x1FFC0),
        kt_r16(k_course_palette_block) * 16));
  }
}

// ---- states 18 to 20 -------------------------------------------------------------------------

// A diagnostic course outside the five courses is not taken.
void race_start_init() {
  const int32_t debug = debug_course();
  if (debug >= 0 && debug < k_courses) kt_w8(k_course, uint32_t(debug));
  const uint32_t course = kt_r8(k_course);
  kt_w8(k_link_course_published, course);
  kt_w8(k_course_seen, course);
  kt_w32(k_race_over, 0);
  kt_w32(k_race_fields, 0);
  kt_w8(k_byte_104050, k_no_camera_script);
  course_setup();
  grid_assign();
  screen_reset();
  const bool rolling = kt_r8(k_start_bytes + 8 * course) != 0;
  kt_w8(k_rolling_start_flag, rolling ? 1 : 0);
  kt_w32(k_state_timer, uint32_t(rolling ? k_rolling_start_timer : k_standing_start_timer));
  kt_w32(k_race_clock, kt_r32(kt_r32(k_course_time_table_word)));
  kt_w8(k_game_state, k_state_race_start_run);
  kt_w32(k_display_count_a, 0);
  kt_w32(k_display_count_b, 0);
  kt_w8(k_sub_state, 0);
}

void race_start_next() { kt_w8(k_sub_state, kt_r8(k_sub_state) + 1); }

void race_start_tasks() {
  race_sound(k_sound_race_start);
  static_cast<void>(screen_tiles_load(k_race_screen));
  palettes_reload_listed();
  for (const task_row& t : k_race_tasks_first) task_start(t.slot, t.routine);
  if (rolling_start()) {
    task_start(k_player_car, k_fn_player_car_lane_start);
    static_cast<void>(drive_cmd(k_drive_rolling_start));
  } else {
    task_start(k_player_car, k_fn_car_race_start);
    static_cast<void>(drive_cmd(k_drive_standing_start));
    race_sound(k_sound_standing_start);
  }
  race_start_rivals();
  race_start_task_3A78();
  for (const scene_row& s : k_race_scene_slots) scene_task_start(s.slot, s.routine);
  for (const task_row& t : k_race_tasks_last) task_start(t.slot, t.routine);
  race_start_next();
}

// The countdown ends after T + 1 fields: 286 for a standing start, 685 for
// a rolling one.
void race_start_countdown() {
  if (state_timer_tick() == 1) race_start_done();
}

void race_start_done() { kt_w8(k_game_state, k_state_race_begin); }

void race_begin() {
  course_tileset_draw();
  kt_w8(k_game_state, k_state_race);
}
