// The guest memory map of the race flow: the cells only its routines use,
// named once. The shared cells are in runtime/devices/guest_map.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "runtime/devices/guest_map.h"

// Pedal calibration, four bytes a pedal: accelerator, then brake.
constexpr uint32_t k_accelerator_calibration = 0x1044A0;
constexpr uint32_t k_brake_calibration = 0x1044A4;

// ---- a car's race bookkeeping (race_cars.cpp) ---------------------------------------------

// Course words: the address of the quad-to-node table (u16 node, u16 side
// a road quad) and of the checkpoint list (u32 count, then the nodes).
constexpr uint32_t k_section_nodes_word = 0x104F30;
constexpr uint32_t k_checkpoint_list_word = 0x104F38;
// The race's checkpoint words: the passed mask, the all mask (bit 31 the
// line, then one bit a checkpoint) and the two lap bytes as one u16.
constexpr uint32_t k_checkpoints_passed = 0x1051C4;
constexpr uint32_t k_checkpoints_all = 0x1051C8;
constexpr uint32_t k_race_lap_bytes = 0x1051CC;

// u8 each: the lap counter +153 of the player car at its last counted lap,
// and the laps it has completed (the two lap bytes).
constexpr uint32_t k_last_lap_counter = k_race_lap_bytes;
constexpr uint32_t k_laps_completed = k_race_lap_bytes + 1;
// u32 a lap: the lap times by lap number.
constexpr uint32_t k_lap_times = 0x105280;
// The program image's checkpoint bonus: two s16 a course, by the select word.
constexpr uint32_t k_checkpoint_bonus = 0x40DC4;

// Program-image tables of the driven cars' speed step: u32 a gear, the
// address of that gear's f32 acceleration by integer speed; and the f32
// drag by integer speed.
constexpr uint32_t k_gear_acceleration_tables = 0x79C48;
constexpr uint32_t k_speed_drag_table = 0x7B95C;
// K: the acceleration scale and the greatest decrease of a step.
constexpr uint32_t k_speed_step_scale_k = 0x77B9C;
constexpr uint32_t k_speed_step_decrease_k = 0x77C04;
// K: a rival's pace at its start.
constexpr uint32_t k_rival_start_pace_k = 0x6393C;

// ---- the game state machine (race_flow.cpp) ----------------------------------------------
//
// The flow fields that other maps name already: the state mask
// k_state_mask, the state run this field k_state_running, the state byte
// k_game_state, the state timer k_state_timer (s32), the race field
// counter k_race_fields, the race clock k_race_clock, the laps to run
// k_race_laps, the cars on the grid k_race_cars, the start kind
// k_rolling_start_flag, the select word k_word_1051A0 (1: a race without
// rival cars), the lap-watch word k_race_start_cleared, the course
// k_course and the car k_chosen_car.

// u8: the sub-state, an index into the current phase's sub-state table. It
// is the byte the test mode keeps its page in: one cell.
constexpr uint32_t k_sub_state = k_test_page;
// u32: the number of rival cars.
constexpr uint32_t k_rival_count = 0x10401C;
// u32: 0 while racing, -1 once the player car has completed its last lap.
constexpr uint32_t k_race_over = 0x105254;
// u8: the player's final place, 0 = first.
constexpr uint32_t k_final_place = 0x10525C;
// u8: 1 after a finish in a linked race.
constexpr uint32_t k_linked_finish = 0x10525F;
// u8: the course last seen on the link.
constexpr uint32_t k_course_seen = 0x104F45;
// u8: the attract sound setting (nonzero on).
constexpr uint32_t k_attract_sound = 0x100122;
// u8: the region byte of the settings; the coins read it as the credit
// limit's switch, one cell.
constexpr uint32_t k_region = k_setting_high_credit_max;

// The sub-state tables of the program image: a routine's guest address a
// sub-state.
constexpr uint32_t k_opening_substates = 0x5F6C0;
constexpr uint32_t k_demo_substates = 0x5F6F8;
constexpr uint32_t k_link_join_substates = 0x5F724;
constexpr uint32_t k_course_select_substates = 0x5F730;
constexpr uint32_t k_race_start_substates = 0x5F750;
constexpr uint32_t k_ending_substates = 0x5F8D0;

// The task slots: words that hold the guest address of a task record (or of
// the first record of a group). The ones other maps name already: the
// player car k_player_car, the rival group k_other_cars, the HUD
// k_hud_record, the scenery k_course_objects_word, the driver figures
// k_crew_group_slot, the camera k_camera_task_slot, the camera director
// k_camera_director_word, the car drawing k_drive_friction_task, the
// polygon animation k_model_work, the scene slots k_scene_slot_table_word
// and the sun flare k_sun_task_slot.
constexpr uint32_t k_slot_race_order = 0x104588;
constexpr uint32_t k_slot_demo_overlay = 0x10458C;
constexpr uint32_t k_slot_logo_page = 0x104590;
constexpr uint32_t k_slot_best_times = 0x104594;
constexpr uint32_t k_slot_select = 0x104598;
constexpr uint32_t k_slot_overlay = 0x10459C;
constexpr uint32_t k_slot_ranking = 0x1045A8;
constexpr uint32_t k_slot_finish_banner = 0x1045AC;
constexpr uint32_t k_slot_name_entry = 0x1045B0;
constexpr uint32_t k_slot_link_entry = 0x1045B4;
constexpr uint32_t k_slot_countdown = 0x1045B8;
constexpr uint32_t k_slot_object_spawner = 0x1045C0;
constexpr uint32_t k_slot_course_objects = 0x1045C4;
constexpr uint32_t k_slot_skid_marks = 0x1045D8;
constexpr uint32_t k_slot_parked = 0x1045E0;
constexpr uint32_t k_slot_staff_roll = 0x1045F4;
constexpr uint32_t k_slot_results = 0x1045FC;
constexpr uint32_t k_slot_polyanim_wait = 0x104620;
constexpr uint32_t k_slot_cameo = 0x104630;
// The groups' sizes in records.
constexpr uint32_t k_rival_group_records = 39;
constexpr uint32_t k_course_object_records = 112;
constexpr uint32_t k_figure_records = 10;
constexpr uint32_t k_scene_slot_records = 10;

// ---- course select with link votes (course_select.cpp) ----------------------------------------

// u8: the voters mask (bit u - 1 once unit u's vote is counted) and the
// votes counted; u16 x 5: the course tallies, course 0 first (a vote adds
// 256, the low byte is the start value), from the program image's start
// values.
constexpr uint32_t k_voters_mask = 0x104F48;
constexpr uint32_t k_votes_counted = 0x104F49;
constexpr uint32_t k_course_tallies = 0x104F4A;
constexpr uint32_t k_tally_start_values = 0x6099C;

// ---- power-on and the attract sequence (attract.cpp) -------------------------------------------

// The program image's bytes that the reset-kept bytes (k_keep_r16) match
// after a warm restart, the notice's format and its cell.
constexpr uint32_t k_reset_kept_image = 0x8E206;
constexpr uint32_t k_notice_format = 0x8CD60;
constexpr uint32_t k_notice_cell = 0xF10F851A;
// u16: cleared by the attract's reset.
constexpr uint32_t k_attract_word_105252 = 0x105252;
// The button code: u32 masks of the VIEW buttons that the next press must
// hit, ended by 0xFFFFFFFF.
constexpr uint32_t k_button_code = 0x5F6D8;
// u8 by course and by car: the next demo's; the course 4 is replaced by
// the byte after the table's four.
constexpr uint32_t k_next_demo_course = 0x5F704;
constexpr uint32_t k_next_course_of_4 = 0x5F708;
constexpr uint32_t k_next_demo_car = 0x5F70C;

// ---- the linked attract and the link polls (attract_link.cpp) --------------------------------

// u8 each: the settings' cabinet bytes that let a cabinet watch a
// neighbour's race (both 1); the first is the drive board's index too.
constexpr uint32_t k_watch_cabinet_a = k_setting_drive_index;
constexpr uint32_t k_watch_cabinet_b = 0x100127;
// u32 a camera script number (0 to 3): the routine a watching cabinet's
// camera runs.
constexpr uint32_t k_camera_script_routines = 0x5F714;
constexpr uint32_t k_camera_scripts = 4;

// ---- the attract logo page and the credit line (logo_page.cpp) ------------------------------

// u8: the start lamp, bit 0x04 of the lamp byte k_lamp_shadow, is lit with
// the credit line. The credit state reads the coin fraction's high byte
// k_coin_fractions and the coin setting k_coins_per_credit; the prompt
// blinks with the link layer's frame copy k_link_master_frame.

// The program image's texts: the logo page's optional line and the
// formats of the frame, the coin states, free play and the prompt.
constexpr uint32_t k_logo_page_text = 0x8D204;
constexpr uint32_t k_credit_frame_format = 0x8D1D0;
constexpr uint32_t k_credit_coins_format = 0x8D1D8;
constexpr uint32_t k_credit_coins_of_format = 0x8D1E4;
constexpr uint32_t k_free_play_format = 0x8D1F4;
constexpr uint32_t k_prompt_format = 0x8D200;
// u32 a credit state (0 to 3): the prompt's argument.
constexpr uint32_t k_prompt_words = 0x77494;

// ---- the best-times tables and their screen (best_times.cpp) ---------------------------------

// The RAM copies of the current setting's tables: the one of the races with
// rivals and the one of the races without, five course blocks each.
constexpr uint32_t k_best_times_rivals = 0x1059E8;
constexpr uint32_t k_best_times_alone = 0x105B78;
// u32: the current course's block in each of them.
constexpr uint32_t k_best_block_rivals = 0x1059A0;
constexpr uint32_t k_best_block_alone = 0x1059A4;
// u32: the player's rank after an entry, 0 when the time did not enter; a
// name entry is due when it is nonzero.
constexpr uint32_t k_best_times_rank = 0x1059A8;
// 4 bytes: the name a new entry takes before the sort.
constexpr uint32_t k_best_times_name = 0x1059AC;

// The logical backup keys of the two banks' first tables; a setting's table
// lies 400 bytes on.
constexpr uint32_t k_best_keys_rivals = 0x70002000;
constexpr uint32_t k_best_keys_alone = 0x700024B0;
// The program image's lists of each bank's three table keys (u32 a
// setting), and of the banks' default tables.
constexpr uint32_t k_best_key_list_rivals = 0x86FFC;
constexpr uint32_t k_best_key_list_alone = 0x87008;
constexpr uint32_t k_best_defaults_rivals = 0x87014;
constexpr uint32_t k_best_defaults_alone = 0x871A4;

// The course rows of the program image, 128 bytes a course: w0 the address
// of the car-count byte, w1 the address of three bytes a game mode (the
// laps to run, also the multiplier of the default times), then the course's
// other tables.
constexpr uint32_t k_course_rows = 0x3E560;
constexpr uint32_t k_course_row_bytes = 128;

// The best-times screen's tilesets by course, by rank number and by car,
// u16 each, the fraction's scale (f32), the row format and the wipe text.
constexpr uint32_t k_best_title_tilesets = 0x86FF2;
constexpr uint32_t k_best_rank_tilesets = 0x86FD6;
constexpr uint32_t k_best_car_tilesets = 0x86FE2;
constexpr uint32_t k_best_fraction_scale = 0x86FD4;
constexpr uint32_t k_best_row_format = 0x8D2DC;
constexpr uint32_t k_best_wipe_text = 0x8D2C4;
// The tile cells of the screen's title, the course's title and the title of
// the races without rivals.
constexpr uint32_t k_best_title_cell = 0xF10FA096;
constexpr uint32_t k_best_course_title_cell = 0xF10FA426;
constexpr uint32_t k_best_alone_title_cell = 0xF10FA45A;

// ---- the name entry (name_entry.cpp) -----------------------------------------------------------

// u32: the letters entered (0 to 3); u8: the character under the cursor.
constexpr uint32_t k_name_letters = 0x1059B8;
constexpr uint32_t k_name_cursor_char = 0x1059C0;
// u8: the newly pressed switches of the main loop's read (its pressed
// word's low byte); bit 0x10 is the START button.
constexpr uint32_t k_main_pressed_low = k_switch_record_main + 7;

// The letter strip (31 characters) and the name filter (pairs {u32 name,
// u32 address of four replacement names}, ending with a name of -1).
constexpr uint32_t k_name_strip = 0x8733C;
constexpr uint32_t k_name_filter = 0x8735C;
// The program image ends where the system block begins: a filter without
// its end mark stops there.
constexpr uint32_t k_program_image_end = k_frame_counter;
// The scales of the race time's and the best lap's fractions (f32).
constexpr uint32_t k_name_time_scale = 0x87334;
constexpr uint32_t k_name_lap_scale = 0x87338;

// The formats and texts of the screen.
constexpr uint32_t k_name_rank_format = 0x8D2F4;
constexpr uint32_t k_name_time_format = 0x8D2F8;
constexpr uint32_t k_name_lap_format = 0x8D308;
constexpr uint32_t k_name_strip_format = 0x8D318;
constexpr uint32_t k_name_shown_formats = 0x8D31C;  // three, 4 bytes apart
constexpr uint32_t k_name_seconds_format = 0x8D328;
constexpr uint32_t k_name_full_text = 0x8D32C;
constexpr uint32_t k_name_full_strip_text = 0x8D34C;
constexpr uint32_t k_name_was_format = 0x8D36C;
constexpr uint32_t k_name_under_format = 0x8D370;
constexpr uint32_t k_name_marker_line_text = 0x8D374;
constexpr uint32_t k_name_marker_text = 0x8D394;
constexpr uint32_t k_name_clear_text = 0x8D398;
constexpr uint32_t k_name_letter_formats = 0x8D3A4;  // three, 12 bytes apart

// The screen's tile cells: its frame, the course marks, the title of the
// races without rivals, the rank, the race time, the best lap, the clock,
// the strip's line, the marker's line and the name's three letters.
constexpr uint32_t k_name_frame_cell = 0xF10FC080;
constexpr uint32_t k_name_course_1_cell = 0xF10FCC98;
constexpr uint32_t k_name_course_3_cell = 0xF10FCC9A;
constexpr uint32_t k_name_course_cell = 0xF10FCC94;
constexpr uint32_t k_name_alone_cell = 0xF10FA892;
constexpr uint32_t k_name_rank_cell = 0xF10FC8B0;
constexpr uint32_t k_name_time_cell = 0xF10F8F24;
constexpr uint32_t k_name_lap_cell = 0xF10F8F5E;
constexpr uint32_t k_name_seconds_cell = 0xF10F82E0;
constexpr uint32_t k_name_strip_cell = 0xF10F9480;
constexpr uint32_t k_name_full_strip_cell = 0xF10F9484;
constexpr uint32_t k_name_marker_cell = 0xF10F9600;
constexpr uint32_t k_name_letter_cells[3] = {0xF10F9230, 0xF10F923A, 0xF10F9244};

// ---- the race start and the course set-up (race_start.cpp) ---------------------------------------

// The course words the set-up writes that no other map names: the time
// table's address (its first word the starting time), the course object
// rows, the scenery grid's cells, extent and rows.
constexpr uint32_t k_course_time_table_word = 0x104F3C;
constexpr uint32_t k_course_object_rows_word = 0x104F40;
constexpr uint32_t k_scenery_cells_word = 0x104F08;
constexpr uint32_t k_scenery_extent_word = 0x104F00;
constexpr uint32_t k_scenery_rows_word = 0x104F04;
// u8 each: cleared by the set-up.
constexpr uint32_t k_byte_10401A = 0x10401A;
constexpr uint32_t k_byte_10404D = 0x10404D;
// u32 each: the HUD's display counts of 114 fields.
constexpr uint32_t k_display_count_a = 0x1051E0;
constexpr uint32_t k_display_count_b = 0x1051E4;
// u8: the course this unit publishes on the link.
constexpr uint32_t k_link_course_published = 0x10FAA7;

// The program image's grid rows (44 bytes, a grid slot a car from the
// player's), the walls' words by course, the course tileset rows ({s16
// kind, u16 tileset} a course) and the palette block tileset 190 copies.
constexpr uint32_t k_grid_rows = 0x5F75C;
constexpr uint32_t k_grid_row_bytes = 44;
constexpr uint32_t k_course_walls = 0x5F8BC;
constexpr uint32_t k_course_tileset_rows = 0x5F8E8;
constexpr uint32_t k_course_palette_block = 0x6097A;
// The walls' table of the model ROM (its first word nonzero when present),
// whose words lie 0x280000 above the walls' guest addresses; the course's
// extra model blocks, read by course from the model ROM's directory
// k_reflect_code_directory, lie 0xA00000 above theirs.
constexpr uint32_t k_rom_walls = 0xFFD80000;
constexpr uint32_t k_rom_walls_bias = 0x280000;
constexpr uint32_t k_rom_models_bias = 0xA00000;
// u16: the tile base of the palette copy's destination.
constexpr uint32_t k_palette_copy_base = 0x1007BC;

// ---- the race run and the online race records (race_run.cpp) -----------------------------------

// The program image's finish lines: f32 p, f32 q a course (8 bytes), the
// line z = p x + q.
constexpr uint32_t k_finish_lines = 0x6B638;
constexpr uint32_t k_finish_line_bytes = 8;
// f32 a lap: the line-fraction difference of the lap's counting.
constexpr uint32_t k_line_fraction_by_lap = 0x1053C0;

// ---- the race order and the car ring (race_order.cpp) ------------------------------------------

// u32 x 40 each: the car records in race order (the leader first) and round
// the track (the car furthest along the lap first); 16 u32 of scratch for
// the ring turn. The three are cleared together at the task's start.
constexpr uint32_t k_race_order = 0x1056A0;
constexpr uint32_t k_race_ring = 0x105740;
constexpr uint32_t k_ring_turn_scratch = 0x1057E0;
constexpr uint32_t k_order_tables_words = 96;
constexpr uint32_t k_order_table_entries = 40;
// u16: the path node of the ring's last car, stored by every ring link.
constexpr uint32_t k_ring_tail_node = 0x1051CE;

// ---- the select screens (select_screen.cpp, select_task.cpp, select_steps.cpp) ----------------
//
// The cells other maps name already: the decided course k_course, the
// course choice k_course_seen (one halfword with the course), the
// transmission k_transmission, the car k_chosen_car, the rivals-off option
// k_word_1051A0, the catch-up-off option k_catch_up_off, the steering
// k_wheel_word, the accelerator's press k_control_accelerator_edge, the held
// switches k_switch_record_main, the byte whose bit 7 marks the wheel
// touched k_service_record, the linked byte k_link_setting, the racers
// k_link_racers, the player car's unit byte's setting k_car_number and the
// tile generator's brightness register k_tilegen_reg17.

// u8: the own link record's course vote.
constexpr uint32_t k_select_course_vote = 0x10FAA4;
// u8: the setting added to the drive command of the decided course.
constexpr uint32_t k_select_drive_setting = 0x100126;
// u8: the held switches' low byte (bit 0x10 the START button).
constexpr uint32_t k_main_held_low = k_switch_record_main + 3;

// The step rows, 32 bytes a step.
constexpr uint32_t k_select_steps = 0x63F10;
constexpr uint32_t k_select_step_bytes = 32;

// The course steps' tables (u32 by course): picture screens, picture
// tilesets, marker x (f32), announcements; the names' layouts by region
// (0, others) and the highlighted names' layouts; the sliding marker's
// base x and spacing and the y and z of steps 0, 1 and 2 (f32).
constexpr uint32_t k_course_picture_screens = 0x64164;
constexpr uint32_t k_course_pictures = 0x64178;
constexpr uint32_t k_course_marker_x = 0x64490;
constexpr uint32_t k_course_announcements = 0x64524;
constexpr uint32_t k_course_names_region_0 = 0x64050;
constexpr uint32_t k_course_names_other = 0x640E0;
constexpr uint32_t k_course_chosen_region_0 = 0x64098;
constexpr uint32_t k_course_chosen_other = 0x64128;
constexpr uint32_t k_course_slide_base = 0x63EA8;
constexpr uint32_t k_course_slide_spacing = 0x63EAC;
constexpr uint32_t k_course_marker_yz[3] = {0x63EB0, 0x63EB8, 0x63EC0};

// The car names' highlighted layout (its rows' tilesets the summary's car
// names too).
constexpr uint32_t k_car_chosen_layout = 0x6423C;
// The car steps' tables (u32 by car unless said): the name screens, the
// announcements, the marker x (f32); the names' layouts by region (0,
// others); the sliding marker's base x, spacing, y and z and the stand's y
// and z (f32; its x is k_image_zero); two u16 colour words a car (h0, h1).
constexpr uint32_t k_car_name_screens = 0x6418C;
constexpr uint32_t k_car_announcements = 0x64538;
constexpr uint32_t k_car_marker_x = 0x64470;
constexpr uint32_t k_car_names_region_0 = 0x641AC;
constexpr uint32_t k_car_names_other = 0x641F4;
constexpr uint32_t k_car_slide_base = 0x63EC8;
constexpr uint32_t k_car_slide_spacing = 0x63ECC;
constexpr uint32_t k_car_marker_y = 0x63ED0;
constexpr uint32_t k_car_marker_z = 0x63ED4;
constexpr uint32_t k_car_stand_y = 0x63ED8;
constexpr uint32_t k_car_stand_z = 0x63EDC;
constexpr uint32_t k_car_colour_words = 0x64310;

// The transmission steps: the names' layouts by region (0, others), the
// highlighted names, the marker x by transmission (f32); step 5's base,
// spacing, y, z and region 1's speed divisor, step 6's, step 7's y and z;
// the speed formats of steps 5 and 6 (manual second) and the transmissions'
// sounds.
constexpr uint32_t k_trans_names_region_0 = 0x644AC;
constexpr uint32_t k_trans_names_other = 0x644DC;
constexpr uint32_t k_trans_chosen_layout = 0x6450C;
constexpr uint32_t k_trans_marker_x = 0x644A4;
constexpr uint32_t k_trans_choice_base = 0x63EE4;
constexpr uint32_t k_trans_choice_spacing = 0x63EE8;
constexpr uint32_t k_trans_choice_y = 0x63EEC;
constexpr uint32_t k_trans_choice_z = 0x63EF0;
constexpr uint32_t k_trans_choice_divisor = 0x63EE0;
constexpr uint32_t k_trans_wait_base = 0x63EF8;
constexpr uint32_t k_trans_wait_spacing = 0x63EFC;
constexpr uint32_t k_trans_wait_y = 0x63F00;
constexpr uint32_t k_trans_wait_z = 0x63F04;
constexpr uint32_t k_trans_wait_divisor = 0x63EF4;
constexpr uint32_t k_trans_hold_y = 0x63F08;
constexpr uint32_t k_trans_hold_z = 0x63F0C;
constexpr uint32_t k_trans_choice_formats[2] = {0x8CED0, 0x8CED8};
constexpr uint32_t k_trans_wait_formats[2] = {0x8CEE0, 0x8CEE8};
constexpr uint32_t k_trans_sounds = 0x64558;

// The summary: the course titles (u32, by region and course), the
// transmissions' texts, and the backdrops (32 u32 screens by transmission,
// car and course).
constexpr uint32_t k_course_titles = 0x64600;
constexpr uint32_t k_trans_texts[2] = {0x8CEF0, 0x8CEFC};
constexpr uint32_t k_select_backdrops = 0x64580;

// The countdown's format.
constexpr uint32_t k_select_countdown_format = 0x8CF08;

// The select screens' tile cells: {tileset, cell} where a cell always shows
// one tileset. Indexes: [region other than 0][linked] unless said.
struct select_tile {
  uint32_t tileset, cell;
};
// The countdown's cell, and the no-rivals message's, linked and single.
constexpr uint32_t k_select_countdown_cell = 0xF10F92B0;
constexpr uint32_t k_select_no_rivals_linked_cell = 0xF10F8DA0;
constexpr uint32_t k_select_no_rivals_single_cell = 0xF10F8E30;
// The course wait's message, two tilesets by region.
constexpr select_tile k_select_waiting_message[2][2] = {{{343, 0xF10FB086}, {345, 0xF10FB41C}},
                                                        {{344, 0xF10FB09A}, {346, 0xF10FB406}}};
// The decided course's linked mark by region.
constexpr select_tile k_select_linked_decided[2] = {{409, 0xF10FB208}, {382, 0xF10FB104}};
// The transmission choice's hint, region 0's linked one, and the rivals
// hint.
constexpr select_tile k_select_trans_hint = {368, 0xF10F9204};
constexpr select_tile k_select_trans_hint_region_0_linked = {407, 0xF10F9204};
constexpr select_tile k_select_trans_rivals_hint[2][2] = {{{395, 0xF10FAD8C}, {373, 0xF10FAD04}},
                                                          {{396, 0xF10FAD84}, {374, 0xF10FAD84}}};
// The top-speed panel: titles, unit labels' cells, values' cells
// (automatic, manual).
constexpr select_tile k_select_speed_titles[2] = {{370, 0xF10F8B84}, {375, 0xF10F8BC0}};
constexpr uint32_t k_select_speed_label_cells[2] = {0xF10F8BB0, 0xF10F8BEC};
constexpr uint32_t k_select_speed_cells[2] = {0xF10F8BA2, 0xF10F8BDE};
// The transmission wait's rival-option texts: [region other][0 with the option
// on, 1 off].
constexpr select_tile k_select_option_texts[2][2][2] = {
    {{{401, 0xF10FB214}, {402, 0xF10FB486}}, {{401, 0xF10FAF14}, {402, 0xF10FB186}}},
    {{{403, 0xF10FB282}, {404, 0xF10FB4A6}}, {{403, 0xF10FAF02}, {404, 0xF10FB1A6}}}};
// The decided transmission's frame and the texts it blanks by region.
constexpr select_tile k_select_trans_decided[2] = {{87, 0xF10F8404}, {91, 0xF10F8440}};
constexpr select_tile k_select_trans_blanks_region_0[] = {{378, 0xF10F8D20}, {378, 0xF10F8DA0},
                                                          {401, 0xF10FB214}, {402, 0xF10FB486},
                                                          {401, 0xF10FAF14}, {402, 0xF10FB186}};
constexpr select_tile k_select_trans_blanks_other[] = {{403, 0xF10FB282}, {404, 0xF10FB4A6},
                                                       {403, 0xF10FAF02}, {404, 0xF10FB1A6},
                                                       {381, 0xF10F8DA0}};
// The summary: the course title's and the car name's cells, the
// transmission text's (automatic, manual); the rivals line by [region
// other][option] (the line mask's first line and two texts) and the
// no-rivals mark.
constexpr uint32_t k_select_course_title_cell = 0xF10F8198;
constexpr uint32_t k_select_car_name_cell = 0xF10F824A;
constexpr uint32_t k_select_trans_text_cells[2] = {0xF10FABC6, 0xF10FABC8};
struct select_rivals_line {
  uint32_t mask_first;
  select_tile texts[2];
};
constexpr select_rivals_line k_select_rivals_lines[2][2] = {
    {{248, {{379, 0xF10FAF88}, {380, 0xF10FB310}}}, {272, {{379, 0xF10FB108}, {380, 0xF10FB490}}}},
    {{256, {{383, 0xF10FB008}, {384, 0xF10FB31C}}}, {288, {{383, 0xF10FB208}, {384, 0xF10FB51C}}}}};
constexpr select_tile k_select_no_rivals_mark[2][2] = {{{103, 0xF10F8E30}, {378, 0xF10F8DA0}},
                                                       {{148, 0xF10F8EB0}, {381, 0xF10F8DA0}}};

// ---- the finish, the ending, the game over and the teardown (race_finish.cpp) --------------------

// u32 a car number: the address of the car's placement row of the driver
// figure (16 bytes: words 0 to 2, then two halfwords).
constexpr uint32_t k_figure_placements = 0x6AB54;
// The driver figure start record's fields (the first record of the figure
// group k_crew_group_slot).
constexpr uint32_t k_figure_flags = 0;
constexpr uint32_t k_figure_routine = 12;
constexpr uint32_t k_figure_x = 28;
constexpr uint32_t k_figure_y = 32;
constexpr uint32_t k_figure_z = 36;
constexpr uint32_t k_figure_heading = 42;
constexpr uint32_t k_figure_half_66 = 66;
constexpr uint32_t k_figure_pose = 84;
constexpr uint32_t k_figure_byte_85 = 85;
constexpr uint32_t k_figure_byte_96 = 96;
constexpr uint32_t k_figure_word_1332 = 1332;
// u8: the link byte this unit publishes; the finishes and the game over
// clear it on a linked cabinet.
constexpr uint32_t k_link_published = 0x10FAA9;
// The camera script number (u8), as the race start names it.
constexpr uint32_t k_camera_script_number = k_byte_104050;
// The attract cameo's record word the return to the attract clears.
constexpr uint32_t k_cameo_word_76 = 76;

// ---- the race flow screens (race_screens.cpp) --------------------------------------------------

// s16 and u16: the vertical scrolls of layers A and B, in the scroll words'
// low halves.
constexpr uint32_t k_layer_a_scroll_y = k_scroll_words + 2;
constexpr uint32_t k_layer_b_scroll_y = k_scroll_words + 6;
// The tile generator's line table of layer B: u16 a line, two lines a
// byte-reversed word.
constexpr uint32_t k_layer_b_lines = k_tilegen_tables + 0x400;
// u8: the newly pressed switches of this field; bit 0x10 is START.
constexpr uint32_t k_pressed_now = k_main_pressed_low;
// The task record's s16 band position of a rolling start.
constexpr uint32_t k_task_band = 52;
// The ranking's text over the player's entry.
constexpr uint32_t k_ranking_cover_text = 0x8D21C;
// The link-entry grid's program-image floats (its depth offset and shift
// factor are the shared constants k_image_zero and k_image_half): the
// scroll factor, the object table of the extras (u16 A, u16 B a row) and their
// offsets (f32 x, y, z of A at +0, of B at +16, 32 bytes a row).
constexpr uint32_t k_link_grid_scroll = 0x771A4;
constexpr uint32_t k_link_grid_extras = 0x77298;
constexpr uint32_t k_link_grid_offsets = 0x772B8;

// ---- the results, the staff roll and the link caption (results_screen.cpp) -----------------------

// u16 a place from 1: the place pictures; u32 a second left (0 to 5): the
// time-left sounds; the scales of the race time's and the best lap's
// hundredths (f32); the formats of the place, the race time and the best
// lap.
constexpr uint32_t k_place_tilesets = 0x77430;
constexpr uint32_t k_time_left_sounds = 0x77900;
constexpr uint32_t k_results_time_scale = 0x7740C;
constexpr uint32_t k_results_lap_scale = 0x77410;
constexpr uint32_t k_results_place_format = 0x8D234;
constexpr uint32_t k_results_time_format = 0x8D238;
constexpr uint32_t k_results_lap_format = 0x8D254;
// u32: the staff roll's length word; its entries of 8 bytes (u16 tileset,
// u8 column, u8 line, s16 position, -1 the end).
constexpr uint32_t k_staff_roll_length = 0x776D8;
constexpr uint32_t k_staff_roll_entries = 0x774F0;
// The staff roll task's u8 indexes of the next entry to draw and to blank.
constexpr uint32_t k_roll_draw_index = 52;
constexpr uint32_t k_roll_blank_index = 53;
// The link caption's rows by region (s16 tileset, -1 the end, u8 column,
// u8 line) and the unit count's format.
constexpr uint32_t k_caption_rows_region_0 = 0x77414;
constexpr uint32_t k_caption_rows_other = 0x77420;
constexpr uint32_t k_caption_count_format = 0x8D270;
