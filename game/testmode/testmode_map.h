// The guest memory map of the operator test mode: the cells only its
// routines use, named once. The shared cells are in runtime/devices/guest_map.h and
// the game system layer's in game/system/system_map.h.
#pragma once
#include <cstdint>

#include "game/cars/car_map.h"
#include "game/race/hud_map.h"
#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/world/world_map.h"

constexpr uint32_t k_frame_hook_word = 0x106A14;  // u32: the test-mode loop's frame hook

// ---- the bookkeeping -----------------------------------------------------------------------
//
// The operator counters are 32-bit values in the backup RAM under keys
// (bk_get32, game/system/backup.h). The tables by course take the course
// byte k_course unchecked, 4 a slot; the key's mask keeps every cell in
// the backup RAM whatever the byte.
constexpr uint32_t k_bookkeep_games = 0x70000000;
constexpr uint32_t k_bookkeep_power_on = 0x70000004;  // fields since the last clear
constexpr uint32_t k_bookkeep_play_total = 0x70000008;
constexpr uint32_t k_bookkeep_play_longest = 0x7000000C;
constexpr uint32_t k_bookkeep_play_shortest = 0x70000010;
// The play-time histogram: bin b of course c at + 4 (c + 6b), 10 bins.
constexpr uint32_t k_bookkeep_histogram = 0x70000014;
constexpr uint32_t k_bookkeep_courses = 6;
constexpr uint32_t k_bookkeep_bins = 10;
constexpr uint32_t k_bookkeep_by_car = 0x70000104;           // + 4 x car
constexpr uint32_t k_bookkeep_by_transmission = 0x70000124;  // + 4 x transmission
constexpr uint32_t k_bookkeep_by_course = 0x7000012C;
constexpr uint32_t k_bookkeep_places = 0x70000144;           // sum of place + 1
constexpr uint32_t k_bookkeep_play_by_course = 0x7000015C;
constexpr uint32_t k_bookkeep_by_view = 0x70000174;          // + 4 x (view AND 3)
constexpr uint32_t k_bookkeep_crashes = 0x70000184;
constexpr uint32_t k_bookkeep_big_crashes = 0x7000019C;
constexpr uint32_t k_bookkeep_calls_1107 = 0x700001B4;
constexpr uint32_t k_bookkeep_calls_1109 = 0x700001CC;
constexpr uint32_t k_bookkeep_rival_calls = 0x700001E4;
constexpr uint32_t k_bookkeep_flagged_ends = 0x700001FC;
// The coin counts the coin routines keep, read under the same rule.
constexpr uint32_t k_bookkeep_coins = 0x7001F090;  // four, 4 apart

// The state bits of the states in the program image's first list, and the
// field count of the last field spent in game state 16 (the game's start).
constexpr uint32_t k_play_states = 0x104040;
constexpr uint32_t k_game_start_stamp = 0x104048;
constexpr uint32_t k_state_bit_game_start = 0x00008000;
// The view counted; 255 none.
constexpr uint32_t k_bookkeep_view = k_view_lamp_number;
constexpr uint32_t k_no_view = 255;
// The two zero-ended lists of state bits, OR-ed into k_play_states and
// k_race_states.
constexpr uint32_t k_play_state_list = 0x8ABDC;
constexpr uint32_t k_race_state_list = 0x8AC0C;
// The car flag that, without a finish, counts the game as a flagged end.
constexpr uint32_t k_car_flag_counted_end = 0x00000008;

// ---- switches ---------------------------------------------------------------------------
//
// The test mode reads the held-switch word k_switch_record and the edge word
// k_switch_pressed, bits as the guest sees the word.

constexpr uint32_t k_sw_test = 0x80000004;    // TEST, which also requests the test mode
constexpr uint32_t k_sw_button = 0x40000008;  // the other button of a wait
constexpr uint32_t k_sw_next = 0x40000208;    // a menu's next item
constexpr uint32_t k_sw_previous = 0x00000100;
constexpr uint32_t k_sw_select = 0x80000404;
constexpr uint32_t k_sw_menu = k_sw_next | k_sw_previous | k_sw_select;

// ---- text layers (the tile generator's four tilemaps) -----------------------------------

// Test screens print on layer 0, the developer editors on layer 1.
constexpr uint32_t k_text_layer_0 = k_tilemaps;
constexpr uint32_t k_text_layer_1 = k_tilemaps + k_tilemap_size;
constexpr uint32_t k_text_layer_2 = k_tilemaps + 2 * k_tilemap_size;
constexpr uint32_t k_text_layer_3 = k_tilemaps + 3 * k_tilemap_size;

// ---- the diagnostic console ---------------------------------------------------------------

constexpr uint32_t k_diag_char_text = 0x100068;     // 2 bytes: diag_putc's character and a zero
constexpr uint32_t k_diag_choice_index = 0x10006C;  // u32: the next scripted choice
constexpr uint32_t k_diag_choices = 0x5F5A8;        // u32 each: the scripted choices

// The console routines' formats.
constexpr uint32_t k_diag_putc_format = 0x8CD24;
constexpr uint32_t k_diag_puts_alt_format = 0x8CD28;
constexpr uint32_t k_diag_puts_format = 0x8CD2C;
constexpr uint32_t k_diag_hex_format = 0x8CD30;
constexpr uint32_t k_diag_dec_format = 0x8CD38;
constexpr uint32_t k_diag_sprint_format = 0x8CD3C;
// The report screen: the name's format, the verdict texts of kind 1 and of
// the other kinds, the line that asks for a button, and the line after it.
constexpr uint32_t k_report_name_format = 0x8CCC8;
constexpr uint32_t k_report_kind1_text = 0x8CCCC;
constexpr uint32_t k_report_other_text = 0x8CCD8;
constexpr uint32_t k_report_press_text = 0x8CCEC;
constexpr uint32_t k_report_after_text = 0x8CD0C;

// ---- the list menus ---------------------------------------------------------------------------

// The page numbers the menu engine writes: the list menu's page, the leave
// message's and the return page, from which the main menu is opened again.
constexpr uint8_t k_page_list_menu = 1;
constexpr uint8_t k_page_leave = 3;
constexpr uint8_t k_page_return = 5;

// k_test_cursor is the current menu's cursor (s32).
constexpr uint32_t k_menu_cursor_saved = 0x1069E4;  // s32: the cursor kept while a submenu is open
constexpr uint32_t k_menu_current = 0x1069E8;       // u32: the current menu descriptor
constexpr uint32_t k_menu_selected = 0x106A0C;      // u8, cleared by a selection

// A menu descriptor: +4 the cursor's column, +8 item 0's row (item n on
// row + 2n), +12 the last item's index, +16 the action list (a word an
// item, its low byte the item's page), +20 {position, text} pairs up to a
// position of k_menu_text_end (position = row x 128 + column).
constexpr uint32_t k_menu_column = 4;
constexpr uint32_t k_menu_first_row = 8;
constexpr uint32_t k_menu_last_item = 12;
constexpr uint32_t k_menu_actions = 16;
constexpr uint32_t k_menu_text_end = ~uint32_t{0};

// The menus of the program image.
constexpr uint32_t k_main_menu = 0x89F64;
constexpr uint32_t k_coin_menu = 0x8A000;
constexpr uint32_t k_sound_menu = 0x8A164;
constexpr uint32_t k_gfx_menu = 0x8A1EC;  // the graphics tests'

// The cursor glyph and the texts and formats of the menu drawing.
constexpr uint32_t k_cursor_glyph = 0x8E204;
constexpr uint32_t k_menu_next_erase_text = 0x8DC40;
constexpr uint32_t k_menu_next_cursor_format = 0x8DC44;
constexpr uint32_t k_menu_previous_erase_text = 0x8DC48;
constexpr uint32_t k_menu_previous_cursor_format = 0x8DC4C;
constexpr uint32_t k_menu_cursor_format = 0x8DCCC;
constexpr uint32_t k_menu_text_format = 0x8DCD0;
constexpr uint32_t k_eeprom_count_format = 0x8DCD4;

// The leave message, the continue line and the exit line: each a format
// and the word that holds its text's address.
constexpr uint32_t k_leave_format = 0x8DC50;
constexpr uint32_t k_leave_text_word = 0x8A280;
constexpr uint32_t k_continue_format = 0x8DC54;
constexpr uint32_t k_continue_text_word = 0x8A288;
constexpr uint32_t k_exit_format = 0x8DC58;
constexpr uint32_t k_exit_text_word = 0x8A284;

// ---- the backup clear's page ----------------------------------------------------------------
//
// The page's step (0 set-up, 1 asking, 2 showing the result) is the test
// pages' shared sub-step byte; its answer (0 no, 1 yes) is the byte after
// it, which the bookkeeping pages take as their step. Each page sets both
// at its entry.
constexpr uint32_t k_page_step = k_menu_selected;
constexpr uint32_t k_page_answer = 0x106A0D;
constexpr uint32_t k_result_countdown = 0x106A18;  // s32: fields the result still shows
constexpr uint32_t k_result_fields = 60;
// The step table (three routine addresses) and the answer table: a 12-byte
// row {column, row, text} for no and for yes.
constexpr uint32_t k_clear_steps = 0x8AC20;
constexpr uint32_t k_clear_answers = 0x8AC2C;
constexpr uint32_t k_clear_answer_bytes = 12;
constexpr uint32_t k_clear_result_text = 0x8AC4B;
constexpr uint32_t k_clear_no_format = 0x8EB08;
constexpr uint32_t k_clear_mark_format = 0x8EB0C;
constexpr uint32_t k_clear_yes_format = 0x8EB10;
constexpr uint32_t k_clear_title_format = 0x8EB14;
constexpr uint32_t k_clear_help_formats[2] = {0x8EB28, 0x8EB44};
constexpr uint32_t k_clear_erase_format = 0x8EB5C;
constexpr uint32_t k_clear_move_format = 0x8EB60;
constexpr uint32_t k_clear_result_format = 0x8EB64;

// ---- the settings EEPROM's wear warning ---------------------------------------------------
//
// The wear check goes on to one page, or shows the warning on another and
// waits there for TEST. The warning's title, its three lines (the last
// with the limit), the foot line with the exit text and the line the wait
// leaves with the leave text.
constexpr uint8_t k_page_wear_checked = 2;
constexpr uint8_t k_page_wear_warning = 4;
constexpr uint32_t k_wear_limit = 10000;  // commits of the settings EEPROM
constexpr uint32_t k_wear_title_format = 0x8DCEC;
constexpr uint32_t k_wear_line_formats[3] = {0x8DCF4, 0x8DD18, 0x8DD38};
constexpr uint32_t k_wear_foot_format = 0x8DD44;
constexpr uint32_t k_wear_leave_format = 0x8DD48;

// ---- the automatic sound test's entry ---------------------------------------------------
//
// The sound tests' list index (u16; the entry clears it as a whole word,
// the drive test's countdown after it too) and play timer (s32), and the
// automatic test's title and foot formats.
constexpr uint32_t k_sndtest_entry = 0x106A10;
constexpr uint32_t k_sndtest_timer = k_result_countdown;
constexpr uint32_t k_sndtest_auto_title_format = 0x8ECD0;
constexpr uint32_t k_sndtest_auto_foot_format = 0x8ECF4;

// ---- the sound tests --------------------------------------------------------------------------
//
// A play stores the timer as two halfwords: 0, then the entry's duration.
// The three lists: a u32 count, then 12-byte entries {name, play code,
// stop code, duration, one halfword not read}.
constexpr uint32_t k_sndtest_timer_low = k_sndtest_timer + 2;
constexpr uint32_t k_sndtest_effects = 0x8AC58;
constexpr uint32_t k_sndtest_engines = 0x8B3F8;
constexpr uint32_t k_sndtest_music = 0x8B388;
// The page the sound tests leave for (the sound menu's).
constexpr uint8_t k_page_sound_menu = 0x31;
// Each page's three title texts, its name label and its name format; the
// automatic test's label and format.
constexpr uint32_t k_sndtest_effects_titles[3] = {0x8ED30, 0x8ED50, 0x8ED8C};
constexpr uint32_t k_sndtest_effects_label = 0x8ED90;
constexpr uint32_t k_sndtest_effects_format = 0x8EDC4;
constexpr uint32_t k_sndtest_auto_label = 0x8ECF8;
constexpr uint32_t k_sndtest_auto_format = 0x8ED2C;
constexpr uint32_t k_sndtest_engine_titles[3] = {0x8EDC8, 0x8EDE8, 0x8EE24};
constexpr uint32_t k_sndtest_engine_label = 0x8EE28;
constexpr uint32_t k_sndtest_engine_format = 0x8EE5C;
constexpr uint32_t k_sndtest_music_titles[3] = {0x8EE60, 0x8EE8C, 0x8EEC8};
constexpr uint32_t k_sndtest_music_label = 0x8EECC;
constexpr uint32_t k_sndtest_music_format = 0x8EF00;

// ---- the CRT test -------------------------------------------------------------------------------
//
// Its step (0 to 4) is the test pages' sub-step byte. It draws with tiles
// 0x3D00 on (tile memory from k_crt_tiles) and palette entries 0x3D00-0x3D3F
// and 0x7D00-0x7D3F.
constexpr uint32_t k_crt_step = k_page_step;
constexpr uint32_t k_crt_tiles = k_tile_patterns + 0xF4000;
constexpr uint32_t k_crt_palette = k_palette_ram + 4 * 0x3D00;
constexpr uint32_t k_crt_palette_high = k_palette_ram + 4 * 0x7D00;
// The two screens' texts: a top and a foot line each.
constexpr uint32_t k_crt_bars_top_text = 0x8F7A0;
constexpr uint32_t k_crt_bars_foot_text = 0x8F7B4;
constexpr uint32_t k_crt_grid_top_text = 0x8F7D4;
constexpr uint32_t k_crt_grid_foot_text = 0x8F7E8;
// The character grid's three records, 16 bytes apart: {row count, left,
// middle and right text}.
constexpr uint32_t k_crt_grid_records = 0x55854;

// ---- the bookkeeping pages --------------------------------------------------------------------

// The pages' step: the index of the next select's action in the list
// (one routine address a select: page 2, then the leave).
constexpr uint32_t k_bookkeep_step = k_page_answer;
constexpr uint32_t k_bookkeep_actions = 0x8ABD4;
// Page 1's formats: the title, the six coin lines (coin 1, coin 2, their
// sum, coin 3, coin 4, their sum), the games, the five time lines (power
// on, total, average, longest, shortest) and the footer.
constexpr uint32_t k_page1_title_format = 0x8E634;
constexpr uint32_t k_page1_coin_formats[6] = {0x8E644, 0x8E664, 0x8E684,
                                              0x8E6A4, 0x8E6C4, 0x8E6E4};
constexpr uint32_t k_page1_games_format = 0x8E704;
constexpr uint32_t k_page1_time_formats[5] = {0x8E724, 0x8E748, 0x8E76C, 0x8E798, 0x8E7C4};
constexpr uint32_t k_page1_footer_format = 0x8E7F0;
// Page 2's: the title, the footer, the histogram's three headings and its
// rows (row k at + 60k).
constexpr uint32_t k_page2_title_format = 0x8E810;
constexpr uint32_t k_page2_footer_format = 0x8E820;
constexpr uint32_t k_histogram_heading_formats[3] = {0x8E83C, 0x8E850, 0x8E88C};
constexpr uint32_t k_histogram_row_formats = 0x8E8B0;
constexpr uint32_t k_histogram_row_format_bytes = 60;

// ---- the coin settings ------------------------------------------------------------------------

// The coin settings menu's page, to which the manual page and the step to
// the next ready-made setting return.
constexpr uint8_t k_page_coin_menu = 32;
// The ready-made settings: row s (1 to 27) of 10 bytes at + 10s, two
// groups of five; the text passed with each byte.
constexpr uint32_t k_coin_setting_rows = 0x8A9DC;
constexpr uint32_t k_coin_setting_row_bytes = 10;
constexpr uint32_t k_coin_settings_last = 27;
constexpr uint32_t k_coin_preset_text = 0x8AAF4;
// The manual page's five item records and their labels' words.
constexpr uint32_t k_manual_records = 0x8A970;
constexpr uint32_t k_manual_labels = 0x8A590;
constexpr uint32_t k_manual_items = 5;
// The texts the coin drawing and the summary pass: the setting's label,
// the manual setting's word and the coin column's text.
constexpr uint32_t k_coin_label_text = 0x8E5D6;
constexpr uint32_t k_coin_manual_text = 0x8E5EA;
constexpr uint32_t k_coin_column_text = 0x8E626;
// The coin drawing's formats: the manual setting's two lines, a ready-made
// setting's two lines and its two byte groups.
constexpr uint32_t k_coin_manual_formats[2] = {0x8E238, 0x8E23C};
constexpr uint32_t k_coin_preset_formats[2] = {0x8E258, 0x8E260};
constexpr uint32_t k_coin_byte_formats[2] = {0x8E270, 0x8E274};
// The manual page's formats: title, footer, label, cursor mark, a value's
// name and a value as a number.
constexpr uint32_t k_manual_title_format = 0x8E278;
constexpr uint32_t k_manual_footer_format = 0x8E28C;
constexpr uint32_t k_manual_label_format = 0x8E29C;
constexpr uint32_t k_manual_cursor_format = 0x8E2A0;
constexpr uint32_t k_manual_name_format = 0x8E2A4;
constexpr uint32_t k_manual_number_format = 0x8E2A8;
// The settings summary: a {label, name table, format} for each of its eight
// lines, and the coin line's formats for a ready-made and a manual setting.
constexpr uint32_t k_summary_labels[8] = {0x8E568, 0x8E570, 0x8E57B, 0x8E58B,
                                          0x8E596, 0x8E5A6, 0x8E5B0, 0x8E5BC};
constexpr uint32_t k_summary_names[8] = {0x8AB48, 0x8AB54, 0x8AB74, 0x8AB90,
                                         0x8ABA4, 0x8ABAC, 0x8ABB8, 0x8ABA4};
constexpr uint32_t k_summary_formats[8] = {0x8E2AC, 0x8E2B8, 0x8E2C4, 0x8E2D0,
                                           0x8E2DC, 0x8E2E8, 0x8E2F4, 0x8E300};
constexpr uint32_t k_summary_preset_format = 0x8E30C;
constexpr uint32_t k_summary_manual_format = 0x8E318;

// ---- the developer editors ---------------------------------------------------------------------
//
// The editors' state word is k_view_editor_flags: 0x01 open, 0x02 set on an
// open frame without a close or a page step unless 0x100 went down, 0x08
// the debug camera's readout, 0x10 toggled by the debug camera. Its low
// byte is the world's k_keyedit_switches.
constexpr uint32_t k_editor_open = 0x01;
constexpr uint32_t k_editor_idle = 0x02;
constexpr uint32_t k_editor_readout = 0x08;
constexpr uint32_t k_editor_toggle = 0x10;
// The editor's page (0 to 5; the world's k_keyedit_mode) and the cursor of
// the current page.
constexpr uint32_t k_editor_page = k_keyedit_mode;
constexpr uint32_t k_editor_cursor = 0x106A29;
// The current camera view (0-15) among the view records k_cam_views.
constexpr uint32_t k_current_view = k_byte_1042C0;
// The overlay's window on the line masks: {line << 16 | x} from and to.
constexpr uint32_t k_editor_window_from = 0x600010;
constexpr uint32_t k_editor_window_to = 0x1800100;

// The program image's constants of the editors (floats unless said).
constexpr uint32_t k_view_edit_step = 0x89CA4;
constexpr uint32_t k_debugcam_forward_step = 0x89CA8;
constexpr uint32_t k_debugcam_vertical_step = 0x89CAC;
constexpr uint32_t k_debugcam_readout_y = 0x89CB0;
constexpr uint32_t k_debugcam_readout_z = 0x89CB4;
constexpr uint32_t k_radar_lift = 0x89CDC;
constexpr uint32_t k_radar_other_scale_x = 0x89CE0;
constexpr uint32_t k_radar_other_scale_z = 0x89CE4;
constexpr uint32_t k_radar_player_scale_x = 0x89CE8;
constexpr uint32_t k_radar_player_scale_z = 0x89CEC;
constexpr uint32_t k_gamma_points = 0x89CF0;     // 16 bytes: the segments' first entries
constexpr uint32_t k_texedit_sizes = 0x89DDC;    // the texture browser's size list
constexpr uint32_t k_texedit_sets = 0x89DE0;     // a byte a car: its first texture set
constexpr uint32_t k_editor_page_names = 0x89D94;  // the page names' table

// The gamma table (256 bytes) and the word that is 1 while the radar is
// off (k_word_1051A0).
constexpr uint32_t k_gamma_table = 0x1074E0;
constexpr uint32_t k_radar_off = k_word_1051A0;

// The camera-view editor's texts and formats.
constexpr uint32_t k_view_locked_text = 0x8D5F4;
constexpr uint32_t k_view_editable_text = 0x8D5FC;
constexpr uint32_t k_view_number_format_edit = 0x8D604;
constexpr uint32_t k_view_position_formats = 0x8D614;  // x, y, z: 16 bytes apart
constexpr uint32_t k_view_angle_formats = 0x8D644;     // four, 20 bytes apart
constexpr uint32_t k_view_extra_formats = 0x8D694;     // two, 16 bytes apart
constexpr uint32_t k_view_cursor_format = 0x8D6B4;
constexpr uint32_t k_view_help_texts = 0x8D6B8;        // three, 24 bytes apart
// The page title's format and the help texts under every page.
constexpr uint32_t k_editor_title_format = 0x8D5B4;
constexpr uint32_t k_editor_help_texts[3] = {0x8D5B8, 0x8D5CC, 0x8D5E4};
// The debug camera's readout formats (x, y, z, then the record's value) and
// the texts in their place with the readout off, and its help texts.
constexpr uint32_t k_debugcam_readout_formats = 0x8D6FC;  // four, 16 bytes apart
constexpr uint32_t k_debugcam_off_texts = 0x8D73C;        // four, 28 bytes apart
constexpr uint32_t k_debugcam_help_texts[5] = {0x8D7AC, 0x8D7B8, 0x8D7C8, 0x8D7D8, 0x8D7EC};
// The texture browser's cursor format and its two help texts.
constexpr uint32_t k_texedit_cursor_format = 0x8DA2C;
constexpr uint32_t k_texedit_help_texts[2] = {0x8DA48, 0x8DA60};

// ---- the key editor ---------------------------------------------------------------------------

// Its state: the file item (0-3), the selected key (u16), the status text's
// and the item name's addresses, the key information (the selected key's
// node word, or the car's node in the low half) and the staging key.
constexpr uint32_t k_key_file_item = 0x106C48;
constexpr uint32_t k_key_selected = 0x106C4A;
constexpr uint32_t k_key_status = 0x106C4C;
constexpr uint32_t k_key_item_name = 0x106C50;
constexpr uint32_t k_key_info = 0x106C54;
constexpr uint32_t k_key_staging = 0x106C58;
// The file-item table: the four items' routines, the idle and busy status
// texts' addresses, and the four item names' addresses.
constexpr uint32_t k_key_item_routines = 0x89D6C;
constexpr uint32_t k_key_idle_status = 0x89D7C;
constexpr uint32_t k_key_busy_status = 0x89D80;
constexpr uint32_t k_key_item_names = 0x89D84;
// The program image's floats of the parameters: the step g, the upper
// limits of rows 7-9 and the limits of row 12; the sun arrow's length, and
// the bytes of the scene slot of each page (from page 0).
constexpr uint32_t k_key_step = 0x89CB8;
constexpr uint32_t k_key_row7_most = 0x89CBC;
constexpr uint32_t k_key_row8_most = 0x89CC0;
constexpr uint32_t k_key_row9_most = 0x89CC4;
constexpr uint32_t k_key_row12_least = 0x89CC8;
constexpr uint32_t k_key_row12_most = 0x89CCC;
constexpr uint32_t k_key_sun_length = 0x89CD0;
constexpr uint32_t k_key_page_slots = 0x89CD4;
// The page's formats and texts: the car's node and position, the status
// line, the twelve values (32 bytes apart), the cursor, the help lines.
constexpr uint32_t k_key_node_format = 0x8D800;
constexpr uint32_t k_key_position_format = 0x8D814;
constexpr uint32_t k_key_status_format = 0x8D828;
constexpr uint32_t k_key_value_formats = 0x8D848;
constexpr uint32_t k_key_cursor_format = 0x8D9C8;
constexpr uint32_t k_key_help_texts[4] = {0x8D9CC, 0x8D9E4, 0x8D9FC, 0x8DA14};

// ---- the port's pages ------------------------------------------------------------------------
//
// The widened game-assignments page and the INPUT SETTINGS and MULTIPLAYER
// pages build their texts, name tables, value descriptors and item records
// in a private area from 0x1F8000, rebuilt at every entry. An item record is
// 12 bytes: +0 its action, +4 its value descriptor, +8 the label's column,
// +9 its row. A value descriptor: +0 the setting byte, +4 the name table (0:
// the byte printed as a number), +8 the number of values, +9 the value's
// column.
constexpr uint32_t k_item_action = 0;
constexpr uint32_t k_item_desc = 4;
constexpr uint32_t k_item_label_column = 8;
constexpr uint32_t k_item_row = 9;
constexpr uint32_t k_item_bytes = 12;
constexpr uint32_t k_desc_setting = 0;
constexpr uint32_t k_desc_names = 4;
constexpr uint32_t k_desc_count = 8;
constexpr uint32_t k_desc_column = 9;
constexpr uint32_t k_desc_bytes = 12;

constexpr uint32_t k_port_page = 0x1F83F0;   // u32: 0 game assignments, 1 INPUT SETTINGS, 2 MULTIPLAYER
constexpr uint32_t k_page_cursor = 0x10404C;  // u8: the item under the cursor

// The widened main menu: the descriptor's copy with its pairs, its action
// list and the two new items' texts.
constexpr uint32_t k_port_main_menu = 0x1F8400;
constexpr uint32_t k_port_main_menu_pairs = 0x1F8414;
constexpr uint32_t k_port_main_menu_actions = 0x1F8500;
constexpr uint32_t k_port_main_menu_input_text = 0x1F8540;
constexpr uint32_t k_port_main_menu_mp_text = 0x1F8560;

// The game-assignments page's additions.
constexpr uint32_t k_ga_screen_label = 0x1F8000;
constexpr uint32_t k_ga_resolution_label = 0x1F8010;
constexpr uint32_t k_ga_aspect_texts = 0x1F8020;      // 8 bytes a name
constexpr uint32_t k_ga_lines_texts = 0x1F8050;       // names 0-4, 8 bytes a name
constexpr uint32_t k_ga_aspect_names = 0x1F8080;
constexpr uint32_t k_ga_lines_names = 0x1F80A0;
constexpr uint32_t k_ga_descs = 0x1F80C0;             // SCREEN, RESOLUTION, SOUNDTRACK, FRAME RATE, VSYNC
constexpr uint32_t k_ga_records = 0x1F8100;           // items 9-12
constexpr uint32_t k_ga_soundtrack_texts = 0x1F8130;  // label and two names, 16 bytes apart
constexpr uint32_t k_ga_soundtrack_names = 0x1F8160;
constexpr uint32_t k_ga_framerate_texts = 0x1F8170;
constexpr uint32_t k_ga_framerate_names = 0x1F81A0;
constexpr uint32_t k_ga_vsync_label = 0x1F81B0;
constexpr uint32_t k_ga_vsync_texts = 0x1F81C0;       // "ON", "OFF", 8 bytes apart
constexpr uint32_t k_ga_vsync_names = 0x1F81D0;
constexpr uint32_t k_ga_vsync_record = 0x1F81E0;      // item 13
constexpr uint32_t k_ga_item8_desc = 0x1F8200;
constexpr uint32_t k_ga_item8_record = 0x1F8210;
constexpr uint32_t k_ga_lines_more_texts = 0x1F8220;  // names 5-7, 8 bytes a name

// INPUT SETTINGS.
constexpr uint32_t k_in_title = 0x1F86DC;
constexpr uint32_t k_in_descs = 0x1F86F0;        // items 0-11, then 12-21 from 0x1F8780
constexpr uint32_t k_in_ffb2_descs = 0x1F8780;
constexpr uint32_t k_in_stick_names = 0x1F8810;
constexpr uint32_t k_in_stick_texts = 0x1F8990;
constexpr uint32_t k_in_trigger_names = 0x1F8894;
constexpr uint32_t k_in_trigger_texts = 0x1F8A98;
constexpr uint32_t k_in_linearity_names = 0x1F88D8;
constexpr uint32_t k_in_linearity_texts = 0x1F8B20;  // 16 bytes a name
constexpr uint32_t k_in_rate_names = 0x1F8904;
constexpr uint32_t k_in_rate_texts = 0x1F8BD0;
constexpr uint32_t k_in_device_names = 0x1F892C;
constexpr uint32_t k_in_device_texts = 0x1F8C20;
constexpr uint32_t k_in_kicks_names = 0x1F8938;
constexpr uint32_t k_in_kicks_texts = 0x1F8C38;
constexpr uint32_t k_in_centre_names = 0x1F8954;
constexpr uint32_t k_in_centre_texts = 0x1F8C70;
constexpr uint32_t k_in_vibration_names = 0x1F896C;
constexpr uint32_t k_in_vibration_texts = 0x1F8CA0;
constexpr uint32_t k_in_onoff_names = 0x1F8980;
constexpr uint32_t k_in_off_text = 0x1F8CC8;
constexpr uint32_t k_in_on_text = 0x1F8CD0;
constexpr uint32_t k_in_rumble_names = 0x1F8CD8;
constexpr uint32_t k_in_rumble_texts = 0x1F8CF0;
constexpr uint32_t k_in_lock_names = 0x1F8D20;
constexpr uint32_t k_in_lock_texts = 0x1F8D40;
constexpr uint32_t k_in_labels = 0x1F8F00;       // 20 bytes a label
constexpr uint32_t k_in_records = 0x1F90C0;
constexpr uint32_t k_in_hold_text = 0x1F91E0;
constexpr uint32_t k_in_hold_names = 0x1F91F0;
constexpr uint32_t k_in_test_byte = 0x1F91FC;    // the two test items' placeholder (0)
constexpr uint32_t k_in_ffb2_names = 0x1F9200;   // 64 bytes a table
constexpr uint32_t k_in_ffb2_texts = 0x1F9400;   // 192 bytes a table, 12 a name

// MULTIPLAYER.
constexpr uint32_t k_mp_title = 0x1FA000;
constexpr uint32_t k_mp_note = 0x1FA010;
constexpr uint32_t k_mp_session_byte = 0x1FA600;  // SESSION's placeholder (0)
constexpr uint32_t k_mp_labels = 0x1FA700;        // 20 bytes a label
constexpr uint32_t k_mp_descs = 0x1FA7A0;
constexpr uint32_t k_mp_records = 0x1FA800;
constexpr uint32_t k_mp_names = 0x1FA880;         // 32 bytes a table
constexpr uint32_t k_mp_texts = 0x1FA980;         // 160 bytes a table, 20 a name

// The program image's game-assignments page: its nine item records (record
// 8 the exit item) and their labels' words, item 8's label and name table,
// the title, the two footer texts, and the page's formats.
constexpr uint32_t k_ga_game_records = 0x8A470;
constexpr uint32_t k_ga_game_labels = 0x8A2F8;
constexpr uint32_t k_ga_game_exit_label = 0x8A318;
constexpr uint32_t k_ga_item8_label = 0x8E583;
constexpr uint32_t k_ga_item8_names = 0x8AB84;
constexpr uint32_t k_ga_title = 0x8E5CA;
constexpr uint32_t k_ga_footer_texts[2] = {0x8E5F5, 0x8E610};
constexpr uint32_t k_ga_title_format = 0x8E20C;
constexpr uint32_t k_ga_footer_format = 0x8E218;
constexpr uint32_t k_ga_label_format = 0x8E228;
constexpr uint32_t k_ga_cursor_format = 0x8E22C;
constexpr uint32_t k_ga_name_format = 0x8E230;
constexpr uint32_t k_ga_number_format = 0x8E234;

// The held start buttons, which run the force-feedback test.
constexpr uint32_t k_sw_start_buttons = 0x00000810;

// ---- the memory tests: RAM, ROM and the sound ROMs' sums ----------------------------------

// The pass and the fail text: words that hold their texts' addresses; the
// word that holds the address of the line at the foot of the test screens.
constexpr uint32_t k_memtest_pass_word = 0x5F568;
constexpr uint32_t k_memtest_fail_word = 0x5F56C;
constexpr uint32_t k_memtest_foot_word = 0x5F580;

// The RAM test: the region records (20 bytes) and their count, the check
// word of the RAM copy of the program and the same word in the ROM image,
// the title, the foot's format, the check's message, the name's and the
// verdict's formats.
constexpr uint32_t k_ram_regions = 0x5F32C;
constexpr uint32_t k_ram_region_count = 0x5F37C;
constexpr uint32_t k_ram_check_word = 0x5F380;
constexpr uint32_t k_ram_check_word_rom = 0xFFF6F380;
constexpr uint32_t k_ram_title_text = 0x8C298;
constexpr uint32_t k_ram_foot_format = 0x8C2A8;
constexpr uint32_t k_ram_check_text = 0x8C2AC;
constexpr uint32_t k_ram_name_format = 0x8C2D8;
constexpr uint32_t k_ram_verdict_format = 0x8C2DC;

// The ROM test: the chip records (20 bytes) and their count, the expected
// CRCs at the top of the program ROM (u16 a chip), the CRC table (256 u16),
// the title, the foot's format, the name's and the verdict's formats, and
// where the memory-test page keeps the CRCs (u16 a chip).
constexpr uint32_t k_rom_chips = 0x5F198;
constexpr uint32_t k_rom_chip_count = 0x5F328;
constexpr uint32_t k_rom_expected_crcs = 0xFFFFFF80;
constexpr uint32_t k_rom_crc_table = k_crc16_table;
constexpr uint32_t k_rom_title_text = 0x8C278;
constexpr uint32_t k_rom_foot_format = 0x8C288;
constexpr uint32_t k_rom_name_format = 0x8C28C;
constexpr uint32_t k_rom_verdict_format = 0x8C290;
// (the cell of the unpacking's window)
constexpr uint32_t k_rom_crc_results = k_lzss_window;

// The sound ROMs' sums: the records (8 bytes) and their count, the sums the
// game keeps and the expected ones (u16 each), the title and the formats.
constexpr uint32_t k_srom_records = 0x5F4FC;
constexpr uint32_t k_srom_count = 0x5F524;
// (the cell of the sound queue's ring)
constexpr uint32_t k_srom_sums = k_queue_ring;
constexpr uint32_t k_srom_expected = 0xFFFFFFE0;
constexpr uint32_t k_srom_title_text = 0x8C408;
constexpr uint32_t k_srom_name_format = 0x8C424;
constexpr uint32_t k_srom_verdict_format = 0x8C428;

// The runners of the 3D board's tests: the titles and the foot's formats,
// and the video-ROM test's arguments (the expected sums at the top of the
// ROM and its table of banks).
constexpr uint32_t k_vrom_title_text = 0x8C318;
constexpr uint32_t k_vrom_foot_format = 0x8C330;
constexpr uint32_t k_vram_title_text = 0x8C334;
constexpr uint32_t k_vram_foot_format = 0x8C34C;
constexpr uint32_t k_vrom_expected_sums = 0xFFFFFFC0;
constexpr uint32_t k_vrom_bank_table = 0x5F528;

// ---- the boundary scan, output, drive-board and input test pages ---------------------------

// The boundary scan's error records (three words each, from the scan) and
// its screen: the foot's format, the end line, the title, the count's
// format, the line shown when there are errors, the error line's format and
// the line that asks for TEST when a screen is full.
constexpr uint32_t k_scan_errors = k_r3d_staging;
constexpr uint32_t k_scan_foot_format = 0x8DC5C;
constexpr uint32_t k_scan_end_text = 0x8C350;
constexpr uint32_t k_scan_title_text = 0x8C370;
constexpr uint32_t k_scan_count_format = 0x8C384;
constexpr uint32_t k_scan_errors_text = 0x8C394;
constexpr uint32_t k_scan_error_format = 0x8C3C4;
constexpr uint32_t k_scan_more_text = 0x8C3E8;
// The boundary scan's row counter is the console's choice index.
constexpr uint32_t k_scan_row = k_diag_choice_index;

// The output test: its lamps' bit numbers (a byte a lamp, 0 the word's
// most significant bit), its texts (the title, the foot's format, the lamp
// line's head and its sixth lamp's addition, and a lamp off and lit).
constexpr uint32_t k_lamp_table = 0x8A28C;
constexpr uint32_t k_output_title_text = 0x8DC60;
constexpr uint32_t k_output_foot_format = 0x8DC6C;
constexpr uint32_t k_output_line_text = 0x8DC70;
constexpr uint32_t k_output_line_six_text = 0x8DC94;
constexpr uint32_t k_output_off_text = 0x8DC9C;
constexpr uint32_t k_output_lit_text = 0x8DCA4;

// The drive-board test: its menus by cabinet, the last readings, the
// frames to wait before the next reading (u16, then the frame hook word's
// low half at +4), and the readings' formats.
constexpr uint32_t k_drive_menu_five = 0x8A06C;
constexpr uint32_t k_drive_menu_six = 0x8A0F8;
constexpr uint32_t k_drive_steer_reading = 0x106A0E;
constexpr uint32_t k_drive_cabin_reading = 0x106A0F;
constexpr uint32_t k_drive_countdown = 0x106A12;
constexpr uint32_t k_drive_steer_format = 0x8DCAC;
constexpr uint32_t k_drive_cabin_format = 0x8DCBC;
// The drive test's page, to which every command goes.
constexpr uint8_t k_page_drive_test = 38;

// The input test: the title, the analogue records (12 bytes) and their
// count, the switch records (8 bytes) and their count, the words of the
// on, off, write-count and status texts, and the formats.
constexpr uint32_t k_input_title_text = 0x8C2E0;
constexpr uint32_t k_input_analogue = 0x5F384;
constexpr uint32_t k_input_analogue_count = 0x5F3E4;
constexpr uint32_t k_input_switches = 0x5F3E8;
constexpr uint32_t k_input_switch_count = 0x5F4F8;
constexpr uint32_t k_input_on_word = 0x5F570;
constexpr uint32_t k_input_off_word = 0x5F574;
constexpr uint32_t k_input_count_word = 0x5F578;
constexpr uint32_t k_input_status_word = 0x5F57C;
constexpr uint32_t k_input_analogue_format = 0x8C2EC;
constexpr uint32_t k_input_switch_format = 0x8C2F4;
constexpr uint32_t k_input_count_format = 0x8C2FC;
constexpr uint32_t k_input_status_format = 0x8C314;

// The input test page: its title and help formats, and the formats of the
// three analogue values.
constexpr uint32_t k_inputtest_title_format = 0x8EB68;
constexpr uint32_t k_inputtest_help_format = 0x8EB74;
constexpr uint32_t k_inputtest_analogue_formats[3] = {0x8EC94, 0x8ECA8, 0x8ECBC};

// ---- the 3D board's memory tests -----------------------------------------------------------

// The menus' titles and items handed to the scripted choice: the memory
// tests' and the culling RAM's.
constexpr uint32_t k_memtest_menu_title = 0x5CF94;
constexpr uint32_t k_memtest_menu_items = 0x5CE58;
constexpr uint32_t k_cull_menu_title = 0x5D078;
constexpr uint32_t k_cull_menu_items = 0x5D034;
// The words that hold the tests' names: the culling RAM's, then the
// texture units' (a word a unit).
constexpr uint32_t k_memtest_cull_name_word = 0x5F584;
constexpr uint32_t k_memtest_texture_name_words = 0x5F598;
// The words that hold the polygon RAM's, the polygon FIFO's, the depth
// memory's and the video memory's test names.
constexpr uint32_t k_memtest_polygon_name_word = 0x5F588;
constexpr uint32_t k_memtest_fifo_name_word = 0x5F58C;
constexpr uint32_t k_memtest_depth_name_word = 0x5F590;
constexpr uint32_t k_memtest_video_name_word = 0x5F594;
// The tests' titles and items: the port test's title is its text followed
// by the port's name, the texture test's likewise.
constexpr uint32_t k_port_test_title = 0x5CFDC;
constexpr uint32_t k_port_test_items = 0x5CFA8;
constexpr uint32_t k_texture_test_title = 0x5D498;
constexpr uint32_t k_texture_test_items = 0x5D454;
constexpr uint32_t k_polygon_test_title = 0x5D0DC;
constexpr uint32_t k_polygon_test_items = 0x5D094;
constexpr uint32_t k_fifo_test_title = 0x5D184;
constexpr uint32_t k_fifo_test_items = 0x5D13C;
constexpr uint32_t k_depth_test_title = 0x5D21C;
constexpr uint32_t k_depth_test_items = 0x5D1E8;
constexpr uint32_t k_video_test_title = 0x5D334;
constexpr uint32_t k_video_test_items = 0x5D300;
constexpr uint32_t k_vrom_sum_title = 0x5D504;
constexpr uint32_t k_vrom_sum_items = 0x5D4F0;

// ---- the developer screens: shared routines --------------------------------------------------
//
// The screens leave to the graphics-test menu's page. The view buttons,
// the lever and START as the screens read them (the switch words' bits).
constexpr uint8_t k_page_graphics_menu = 60;
constexpr uint32_t k_sw_view_1 = 0x00000100;
constexpr uint32_t k_sw_view_2 = 0x00000200;
constexpr uint32_t k_sw_view_3 = 0x00000400;
constexpr uint32_t k_sw_view_4 = 0x00000800;
constexpr uint32_t k_sw_start = 0x00000010;
constexpr uint32_t k_sw_lever_down = 0x00001000;  // gear 1 or 3
constexpr uint32_t k_sw_lever_up = 0x00002000;    // gear 2 or 4

// The render-state reset's constants in the program image: the far corner
// of the viewport in the wide and the narrow layout (two floats each), the
// sun direction's y and the spot's x, y, depth and attenuation.
constexpr uint32_t k_reset_rect_wide = 0x8B770;
constexpr uint32_t k_reset_rect_narrow = 0x8B778;
constexpr uint32_t k_reset_sun_y = 0x8B780;
constexpr uint32_t k_reset_spot_x = 0x8B784;
constexpr uint32_t k_reset_spot_y = 0x8B788;
constexpr uint32_t k_reset_spot_depth = 0x8B78C;
constexpr uint32_t k_reset_spot_attenuation = 0x8B790;

// ---- the tweak windows -------------------------------------------------------------------------
//
// The window table: the focused window (u8), the windows added since the
// reset (u8), then 15 windows of {descriptor, cursor record} (u32 each,
// 0xFFFFFFFF when free).
constexpr uint32_t k_tweak_focus = 0x106BA8;
constexpr uint32_t k_tweak_count = 0x106BA9;
constexpr uint32_t k_tweak_windows = 0x106BAC;
// The caption, cursor-mark, cursor and cursor-erase formats.
constexpr uint32_t k_tweak_caption_format = 0x90AE0;
constexpr uint32_t k_tweak_mark_format = 0x90AE4;
constexpr uint32_t k_tweak_cursor_format = 0x90AE8;
constexpr uint32_t k_tweak_erase_format = 0x90AEC;
// The focus and cursor buttons as edges: VIEW 3 and its pair for the
// focus, VIEW 2 and VIEW 1 with theirs for the cursor; the held buttons
// (VIEW 4 among them) under which a value moves every frame.
constexpr uint32_t k_sw_tweak_focus = 0x00040400;
constexpr uint32_t k_sw_tweak_down = 0x00100200;
constexpr uint32_t k_sw_tweak_up = 0x00200100;
constexpr uint32_t k_sw_tweak_hold = 0x0000C800;

// ---- the object viewer, load test, tile viewer and colour test -------------------------------
//
// The pose the three screens share: the shown object (the object viewer's
// index, the load test's choice of eight, the tile viewer's list position;
// s32), the position (3 f32), the x, y and z angles and the light's
// horizontal and vertical angles (u16 each, 0x10000 a turn) and the
// selected item (u16: the object viewer's item times 4, the load test's
// item). The load test's count of copies (s32) lies before them.
constexpr uint32_t k_loadtest_count = 0x1069EC;
constexpr uint32_t k_pose_choice = 0x1069F0;
constexpr uint32_t k_pose_position = 0x1069F4;
constexpr uint32_t k_pose_angle_x = 0x106A00;
constexpr uint32_t k_pose_angle_y = 0x106A02;
constexpr uint32_t k_pose_angle_z = 0x106A04;
constexpr uint32_t k_pose_light_h = 0x106A06;
constexpr uint32_t k_pose_light_v = 0x106A08;
constexpr uint32_t k_pose_item = 0x106A0A;
// The object viewer's program-image constants: the z step a pedal unit,
// the light vector's length, the reference object's x and z, the z after
// its pose reset and after the test pose reset, the x and y steps a
// steering unit, the gamma table, and the cursor's row for each item (a
// byte each); the object table's words in the program ROM.
constexpr uint32_t k_objview_z_step = 0x8B4E0;
constexpr uint32_t k_objview_light_length = 0x8B4E4;
constexpr uint32_t k_objview_reference_x = 0x8B4E8;
constexpr uint32_t k_objview_reference_z = 0x8B4EC;
constexpr uint32_t k_objview_reset_z = 0x8B4F0;
constexpr uint32_t k_test_pose_z = 0x8B4F4;
constexpr uint32_t k_objview_x_step = 0x8B4F8;
constexpr uint32_t k_objview_y_step = 0x8B4FC;
constexpr uint32_t k_objview_gamma = 0x8B7B4;
constexpr uint32_t k_objview_cursor_rows = 0x5639C;
constexpr uint32_t k_objview_object_words = 0xFF9F0000;
// The readout's formats: the index's, the table word's, the three angles',
// the light vector's, the two light angles', the position's, the eight
// legend lines' and the cursor mark's.
constexpr uint32_t k_objview_index_format = 0x8F804;
constexpr uint32_t k_objview_word_format = 0x8F830;
constexpr uint32_t k_objview_angle_formats[3] = {0x8F834, 0x8F840, 0x8F84C};
constexpr uint32_t k_objview_light_format = 0x8F858;
constexpr uint32_t k_objview_light_formats[2] = {0x8F874, 0x8F880};
constexpr uint32_t k_objview_position_format = 0x8F88C;
constexpr uint32_t k_objview_legend_formats[8] = {0x8F8AC, 0x8F8B4, 0x8F8BC, 0x8F8E0,
                                                  0x8F904, 0x8F928, 0x8F948, 0x8F964};
constexpr uint32_t k_objview_cursor_format = 0x8F980;
// The load test's program-image constants: the start distance, the sun's
// z, the spiral's limit, the automatic distance steps above the least
// (which is the image's tenth), the distance a steering unit, the item
// names (8 bytes each) and the eight object ids (a word each).
constexpr uint32_t k_loadtest_start_z = 0x8B500;
constexpr uint32_t k_loadtest_sun_z = 0x8B504;
constexpr uint32_t k_loadtest_spiral_limit = 0x8B508;
constexpr uint32_t k_loadtest_step_middle = 0x8B50C;
constexpr uint32_t k_loadtest_step_small = 0x8B510;
constexpr uint32_t k_loadtest_z_step = 0x8B514;
constexpr uint32_t k_loadtest_item_names = 0x8B524;
constexpr uint32_t k_loadtest_objects = 0x8B53C;
// Its texts: the six column texts (96 bytes apart), the eight header texts
// (100 bytes apart), the readout's four formats and the five legend lines.
constexpr uint32_t k_loadtest_column_texts = 0x8F984;
constexpr uint32_t k_loadtest_header_texts = 0x8FBC4;
constexpr uint32_t k_loadtest_formats[4] = {0x8FF80, 0x8FF88, 0x8FF94, 0x8FFA0};
constexpr uint32_t k_loadtest_legends[5] = {0x8FEE4, 0x8FF08, 0x8FF28, 0x8FF48, 0x8FF64};
// The colour test's light length and its two texts.
constexpr uint32_t k_colortest_light_length = 0x8B55C;
constexpr uint32_t k_colortest_texts[2] = {0x8FFAC, 0x8FFD0};
// The word the colour test sends and where it goes: the staging word and
// polygon memory word 0x401.
constexpr uint32_t k_colortest_word = 0xA1004;
constexpr uint32_t k_colortest_board_word = 0x98001004;
// The tile viewer's list of tile-set numbers (a word each) and its count.
constexpr uint32_t k_tileview_sets = 0x8B820;
constexpr uint32_t k_tileview_set_count = 0x8BE08;

// ---- the fog test --------------------------------------------------------------------------------

// The two parameter blocks (56 bytes each), the tweak window's descriptor
// in the program image and its cursor record.
constexpr uint32_t k_fog_block = 0x106A30;
constexpr uint32_t k_fog_block_b = 0x106A68;
constexpr uint32_t k_fog_window = 0x8B564;
constexpr uint32_t k_fog_window_record = 0x106C28;
// The program image's floats: the sun direction's z, the centre object's
// depth, and the five depths of the lower and of the upper row.
constexpr uint32_t k_fog_sun_z = 0x8B560;
constexpr uint32_t k_fog_centre_depth = 0x8B614;
constexpr uint32_t k_fog_lower_depths = 0x8B618;
constexpr uint32_t k_fog_upper_depths = 0x8B62C;
// The legend's two formats and their texts.
constexpr uint32_t k_fog_legend_formats[2] = {0x90194, 0x90198};
constexpr uint32_t k_fog_legend_texts[2] = {0x9019C, 0x9022C};

// ---- the viewport test ---------------------------------------------------------------------------

// The twelve values: the window (4 f32), the frustum angles (4 s16), the
// cursor (u8), the node flag and the first and third viewports' flag
// fields (u8 each) and the model's depth (f32).
constexpr uint32_t k_vt_window = 0x106B2C;
constexpr uint32_t k_vt_angles = 0x106B3C;
constexpr uint32_t k_vt_cursor = 0x106B44;
constexpr uint32_t k_vt_node_flag = 0x106B45;
constexpr uint32_t k_vt_first_flags = 0x106B46;
constexpr uint32_t k_vt_third_flags = 0x106B47;
constexpr uint32_t k_vt_depth = 0x106B48;
// The program image's defaults (the window's 16 bytes, the depth), the
// window's four maxima, the depth's minimum and step.
constexpr uint32_t k_vt_default_window = 0x8B6A8;
constexpr uint32_t k_vt_default_depth = 0x8B6B8;
constexpr uint32_t k_vt_window_most = 0x8B640;  // 4 f32
constexpr uint32_t k_vt_depth_least = 0x8B650;
constexpr uint32_t k_vt_depth_step = 0x8B654;
// The first and the third viewport's light direction (3 f32), the second's
// and the third's model depth.
constexpr uint32_t k_vt_first_light = 0x8B688;
constexpr uint32_t k_vt_second_depth = 0x8B694;
constexpr uint32_t k_vt_third_light = 0x8B698;
constexpr uint32_t k_vt_third_depth = 0x8B6A4;
// The readout's formats: the window's and the angles' (the two format
// tables), the node flag's (with its texts' table, a word a value), the
// two flag fields', the depth's and the cursor's.
constexpr uint32_t FMT_VT_WIN[4] = {0x90793, 0x907A8, 0x907BC, 0x907D0};
constexpr uint32_t FMT_VT_VIEW[4] = {0x907E4, 0x907FC, 0x90814, 0x9082C};
constexpr uint32_t k_vt_node_flag_format = 0x90844;
constexpr uint32_t k_vt_node_flag_texts = 0x8B7F8;
constexpr uint32_t k_vt_first_flags_format = 0x90858;
constexpr uint32_t k_vt_third_flags_format = 0x90870;
constexpr uint32_t k_vt_depth_format = 0x90888;
constexpr uint32_t k_vt_cursor_format = 0x908A0;

// ---- the viewport range and texture page screens --------------------------------------------

// The four range values of the render state the range screen shows (f32).
constexpr uint32_t k_range_values = 0x100614;
// The range screen's program-image constants: the light's z, the slide's
// two period factors and its start and end depth, object 1's depth and
// object 2's position (3 f32); the three viewports' fog pairs (two words
// each); the formats of the reciprocals and of the words (24 bytes apart).
constexpr uint32_t k_range_light_z = 0x8B6BC;
constexpr uint32_t k_range_pair_first = 0x8B6C0;
constexpr uint32_t k_range_period_b = 0x8B6C8;
constexpr uint32_t k_range_period_a = 0x8B6CC;
constexpr uint32_t k_range_slide_start = 0x8B6D0;
constexpr uint32_t k_range_slide_end = 0x8B6D4;
constexpr uint32_t k_range_pair_second = 0x8B6D8;
constexpr uint32_t k_range_object1_depth = 0x8B6E0;
constexpr uint32_t k_range_object2_at = 0x8B6E4;
constexpr uint32_t k_range_pair_third = 0x8B6F0;
constexpr uint32_t k_range_inverse_formats = 0x908A4;
constexpr uint32_t k_range_word_formats = 0x90904;
// The texture page screen's blocks and page (u32 each), its constants (the
// light's z, the group's x and z, the grouped object's y, the reference
// object's x and z) and its three formats.
constexpr uint32_t k_tp_x_block = 0x106B54;
constexpr uint32_t k_tp_y_block = 0x106B58;
constexpr uint32_t k_tp_page = 0x106B5C;
constexpr uint32_t k_tp_light_z = 0x8B6F8;
constexpr uint32_t k_tp_group_x = 0x8B6FC;
constexpr uint32_t k_tp_group_z = 0x8B700;
constexpr uint32_t k_tp_object_y = 0x8B704;
constexpr uint32_t k_tp_reference_x = 0x8B708;
constexpr uint32_t k_tp_reference_z = 0x8B70C;
constexpr uint32_t k_tp_x_format = 0x90964;
constexpr uint32_t k_tp_y_format = 0x90988;
constexpr uint32_t k_tp_page_format = 0x909AC;

// ---- the node test ----------------------------------------------------------------------------
//
// The selected node (u8, 0 to 15), switch A (u8: the selected node marks
// its node word) and switch B (u8: a scaled node hands its scale down as
// the node value), then the 16 nodes' scales (f32).
constexpr uint32_t k_nt_selected = 0x106B60;
constexpr uint32_t k_nt_switch_a = 0x106B61;
constexpr uint32_t k_nt_switch_b = 0x106B62;
constexpr uint32_t k_nt_scales = 0x106B64;
// The program image's floats: the light's z, node 0's y and z, the tree's
// positions (18 floats in the tree's order) and the scale step per
// steering unit.
constexpr uint32_t k_nt_light_z = 0x8B710;
constexpr uint32_t k_nt_root_y = 0x8B714;
constexpr uint32_t k_nt_root_z = 0x8B718;
constexpr uint32_t k_nt_positions = 0x8B71C;
constexpr uint32_t k_nt_scale_step = 0x8B764;
// The node line's format and the selection's four.
constexpr uint32_t k_nt_node_format = 0x90A64;
constexpr uint32_t k_nt_scale_format = 0x909D0;
constexpr uint32_t k_nt_selected_format = 0x909F8;
constexpr uint32_t k_nt_switch_b_format = 0x90A1C;
constexpr uint32_t k_nt_switch_a_format = 0x90A40;

// ---- the text ruler and the polygon test ------------------------------------------------------
//
// The ruler's formats and texts in the program image.
constexpr uint32_t k_ruler_title_format = 0x90A88;
constexpr uint32_t k_ruler_corner_format = 0x90A90;
constexpr uint32_t k_ruler_corner2_format = 0x90A94;
constexpr uint32_t k_ruler_row_format = 0x90A98;
constexpr uint32_t k_ruler_column_format = 0x90AA0;
constexpr uint32_t k_ruler_row_text = 0x90AAC;
constexpr uint32_t k_ruler_title_text = 0x90AB5;
constexpr uint32_t k_ruler_corner_text = 0x90ABE;
constexpr uint32_t k_ruler_column_text = 0x90ACE;
// The polygon test's count of words sent (s32, 0 to 0x10000), its format,
// and its camera's y and z (f32).
constexpr uint32_t k_pt_sent = 0x106BA4;
constexpr uint32_t k_pt_format = 0x90A74;
constexpr uint32_t k_pt_camera_y = 0x8B768;
constexpr uint32_t k_pt_camera_z = 0x8B76C;
