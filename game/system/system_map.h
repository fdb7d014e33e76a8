// The guest memory map of the game system layer: the guest RAM cells and
// program-image tables that only its routines use, named once. The cells it
// shares with the runtime and the other layers are in runtime/devices/guest_map.h.
#pragma once
#include <cstdint>

#include "runtime/devices/guest_map.h"

// ---- system variables ----------------------------------------------------------------------

// u16: the layer control as the game means it (0x3300 normal, 0x3F00
// blank), kept by every write of the register; the identity read clears it.
constexpr uint32_t k_layer_ctrl_shadow = 0x100004;
// u16: the tile generator's identity, which is the display mode word
// (k_display_wide: 256-byte tilemap rows).
constexpr uint32_t k_tilegen_id = 0x100006;
// The same halfword read as the display mode: bit 0x0002 selects wide mode,
// whose tilemap rows are 256 bytes instead of 128.
constexpr uint32_t k_display_mode = k_tilegen_id;
constexpr uint32_t k_display_wide = 0x0002;
constexpr uint32_t k_late_fields = 0x100009;  // field waits that found more than one field passed
constexpr uint32_t k_field_wait_byte = 0x10000A;  // cleared by the field wait
constexpr uint32_t k_irq08_stamp = 0x100020;      // u32: time base when interrupt 0x08 was stamped
constexpr uint32_t k_irq04_stamp = 0x100024;      // u32: likewise for interrupt 0x04
constexpr uint32_t k_irq08_latency = 0x100028;    // u32: ticks from the stamp to its end
constexpr uint32_t k_irq04_latency = 0x10002C;    // u32
constexpr uint32_t k_dec_reload = 0x100030;       // u32: DEC as the vblank service reloads it
constexpr uint32_t k_irq08_counter = 0x100035;    // services of interrupt 0x08
constexpr uint32_t k_irq04_counter = 0x100036;    // services of interrupt 0x04
constexpr uint32_t k_field_wait_end = 0x10003B;   // cleared by the field wait
constexpr uint32_t k_tileset_count = 0x10003C;      // u32: tilesets in the selected directory
constexpr uint32_t k_tileset_dir = 0x100040;        // u32: the selected directory's address
constexpr uint32_t k_tile_next = 0x100044;          // u32: the next free tile position
constexpr uint32_t k_command_list_pointer = 0x10004C;  // u32: the command list's write pointer
constexpr uint32_t k_text_buffer_pointer = 0x100050;   // u32
// The palette queue: entries queued (at most 127), the ring's write and
// read offsets (0-0x7F0, 16 a step) and the drain's budget in time-base
// ticks.
constexpr uint32_t k_palette_queue_count = 0x100070;
constexpr uint32_t k_palette_queue_write = 0x100074;
constexpr uint32_t k_palette_queue_read = 0x100078;
constexpr uint32_t k_palette_budget = 0x10007C;
// The sound-command queue's control word: a byte the queue leaves alone,
// the ring's write and read offsets in bytes (modulo 128) and the number
// of commands queued (signed, at most 32).
constexpr uint32_t k_queue_control = 0x100060;
constexpr uint32_t k_queue_write = 0x100061;
constexpr uint32_t k_queue_read = 0x100062;
constexpr uint32_t k_queue_count = 0x100063;
// The vblank switch read: four words, current, pressed, released and
// toggled (1 = closed).
constexpr uint32_t k_switch_record = 0x100090;
constexpr uint32_t k_switch_pressed = k_switch_record + 4;
constexpr uint32_t k_switch_released = k_switch_record + 8;
constexpr uint32_t k_lamp_shadow = 0x1000E4;
constexpr uint32_t k_free_play = 0x1000F8;  // 1 = free play, else the coin bonus interval
constexpr uint32_t k_soundtrack_option = 0x10012A;  // 1 = the custom soundtrack is on
// The sound-command ring: 32 words, a command in the low 24 bits of each.
constexpr uint32_t k_queue_ring = 0x100180;
constexpr uint32_t k_queue_ring_bytes = 128;
constexpr uint32_t k_queue_ring_last = k_queue_ring + k_queue_ring_bytes - 4;
constexpr uint32_t k_status_copy = 0x100600;   // u32 each: the R3D board's nine status registers
constexpr uint32_t k_status_flags = 0x100624;  // flag bytes split from the first
constexpr uint32_t k_tile_bases = 0x100640;    // u16 a tileset: its tile base, set by its load
constexpr uint32_t k_keep_r16 = 0x100630;      // u32: kept across the RAM clear
constexpr uint32_t k_keep_r17 = 0x100634;      // u32

// The palette queue's ring: 128 entries of 16 bytes.
constexpr uint32_t k_palette_ring = 0x100E00;

// The areas vblank_install points the command list and the text buffer at.
constexpr uint32_t k_command_list = 0x101600;
constexpr uint32_t k_text_buffer = 0x102000;

// ---- tilesets and the console ----------------------------------------------------------------

constexpr uint32_t k_big_text_fonts = 0x100054;  // u32: the big-text font table's address
// The big text composed for the blit, and the place of the 4-byte header
// the blit skips in front of it (never written).
constexpr uint32_t k_big_text_source = 0x1028FC;
constexpr uint32_t k_big_text_block = 0x102900;

// The character class tables of the text routines: u32 handler addresses
// for advancing (code 0-31) and drawing (class -97 to 32, from the table's
// class 0); for measuring, a class byte a code and the handlers by class.
constexpr uint32_t k_advance_handlers = 0x5D9B4;
constexpr uint32_t k_draw_handlers = 0x5DBB8;
constexpr uint32_t k_measure_handlers = 0x5DC3C;
constexpr uint32_t k_measure_classes = 0x5DC7C;
// The handler addresses those tables hold, which the text routines tell
// apart: the drawing's, the advance's for codes 0-31 and the measure's.
constexpr uint32_t k_draw_end = 0x41F8;
constexpr uint32_t k_draw_tab = 0x4230;
constexpr uint32_t k_draw_new_line = 0x4240;
constexpr uint32_t k_draw_carriage_return = 0x4268;
constexpr uint32_t k_draw_line_start_new_line = 0x42A4;
constexpr uint32_t k_draw_high_by_digit = 0x42B8;
constexpr uint32_t k_draw_low_clear = 0x42D8;
constexpr uint32_t k_draw_low_set = 0x42E0;
constexpr uint32_t k_draw_low_toggle = 0x42E8;
constexpr uint32_t k_draw_high_clear = 0x42F0;
constexpr uint32_t k_draw_high_set = 0x42F8;
constexpr uint32_t k_draw_high_toggle = 0x4300;
constexpr uint32_t k_draw_printable = 0x432C;
constexpr uint32_t k_advance_line_start_row = 0x40E4;
constexpr uint32_t k_advance_skip_digit = 0x40C8;
constexpr uint32_t k_advance_next_row = 0x40F4;
constexpr uint32_t k_advance_carriage_return = 0x40F8;
constexpr uint32_t k_advance_tab = 0x4100;
constexpr uint32_t k_advance_end = 0x410C;
constexpr uint32_t k_measure_skip_digit = 0x436C;
constexpr uint32_t k_measure_start_column_line = 0x4388;
constexpr uint32_t k_measure_keep_column_line = 0x438C;
constexpr uint32_t k_measure_column0_line = 0x4394;
constexpr uint32_t k_measure_column0 = 0x4398;
constexpr uint32_t k_measure_tab = 0x43A0;
constexpr uint32_t k_measure_printable = 0x43AC;
constexpr uint32_t k_measure_end = 0x43C0;

// The tileset directories in the graphics ROM (bank 4): a u32 count, then
// 8-byte rows {data block, tilemap block} from + 0x10.
constexpr uint32_t k_main_dir_count = 0xFF000000;
constexpr uint32_t k_main_dir = 0xFF000010;
constexpr uint32_t k_extra_dir_count = 0xFFFB0000;
constexpr uint32_t k_extra_dir = 0xFFFB0010;

// The big-text font table of the program image, which the tile set-up
// selects (4 bytes a font).
constexpr uint32_t k_big_text_font_table = 0x6BE9C;
// The screens' tile sets: a row {u32 tile position, u32 tileset list
// address} a screen, 8 bytes apart; a list of u16 tileset numbers.
constexpr uint32_t k_screen_rows = 0x6B74C;
// The palettes reloaded together: {u16 tileset, u16 slot} pairs up to a
// tileset of k_palette_reload_end.
constexpr uint32_t k_palette_reload_list = 0x6BE94;
constexpr uint32_t k_palette_reload_end = 0xFFFF;

// The four layers' scroll state, which the vblank commits: a flags byte
// (bit i clear sets bit 31 of layer i's register, bit 4 + i sets its bit
// 15) and a u32 a layer, X in the upper half and Y in the lower.
constexpr uint32_t k_scroll_flags = 0x10454A;
constexpr uint32_t k_scroll_words = 0x10454C;

// The LZSS unpacking's 4,096-byte window in guest RAM.
constexpr uint32_t k_lzss_window = 0x120000;

// ---- graphics board status and textures -------------------------------------------------

// The player car record's unit byte (k_player_car holds the record's
// address): the link unit whose car it is.
constexpr uint32_t k_car_unit_byte = 0x9B;

// The texture block buffers: a u32 length word, a u32 header word, then the
// data. Blocks are staged into the first one's data.
constexpr uint32_t k_tex_block = 0xB0000;
constexpr uint32_t k_tex_block_alt = 0xD0000;
constexpr uint32_t k_tex_staging = 0xB0008;

// The texture sets of the program image, 4 bytes a set: CROM bank, directory
// index, entry index, list flag.
constexpr uint32_t k_tex_sets = 0x6B660;
// The texture directory in the program ROM: a u32 a directory index, then
// the block descriptors (three u32 each: source, size, destination).
constexpr uint32_t k_tex_dir = 0xFF838000;
constexpr uint32_t k_tex_descriptors = 0xFF838040;

// The texture upload queue: 16-byte entries from its start, appended up to
// the end pointer's own word; the end pointer (the address after the last
// entry) and the read pointer (the next entry to send).
constexpr uint32_t k_tex_queue = 0x1071A0;
constexpr uint32_t k_tex_queue_end = 0x1074A0;
constexpr uint32_t k_tex_queue_read = 0x1074A4;

// The drive board's command ring: 256 slots, 0xFF the first free one, with
// byte indices; the last command queued, the effect hold timer in fields,
// the flag byte and the last status byte read from the board.
constexpr uint32_t k_drive_ring = 0x107090;
constexpr uint32_t k_drive_ring_slots = 256;
constexpr uint32_t k_drive_read = 0x107190;
constexpr uint32_t k_drive_write = 0x107191;
constexpr uint32_t k_drive_last = 0x107192;
constexpr uint32_t k_drive_hold = 0x107193;
constexpr uint32_t k_drive_flags = 0x107194;
constexpr uint32_t k_drive_status = 0x107195;
// The drive effects' other inputs: the task record whose first word's bit
// 0x8000 asks for friction, and the two effect status words below.
constexpr uint32_t k_drive_friction_task = 0x104610;
// Two u32 status words, read by the drive effects (ORed together) and by the
// race cues (their top bytes): bit 0x80000000 asks for friction and holds
// back the hard-braking cue; bit 0x04000000 asks for the drive effect 0x9C
// and the cue 0xA01116.
constexpr uint32_t k_effect_status1 = 0x10D0E4;
constexpr uint32_t k_effect_status2 = 0x10D1EC;
// The drive board's start-up: the cell of its texts, the texts, the byte
// table the third setting indexes and the settings it sends.
constexpr uint32_t k_drive_message_cell = 0xF10F9128;
constexpr uint32_t k_drive_text_poll = 0x8D3C8;
constexpr uint32_t k_drive_text_wait = 0x8D400;
constexpr uint32_t k_drive_text_done = 0x8D438;
constexpr uint32_t k_drive_setting_table = 0x89C5C;
constexpr uint32_t k_setting_drive_index = 0x100120;
constexpr uint32_t k_setting_steering_centre = 0x100124;
constexpr uint32_t k_setting_cabin_centre = 0x100125;

// The chosen car (with k_course), whose sets the race flow queues.
constexpr uint32_t k_chosen_car = 0x104F47;
// The program image's set choices: a byte a car for the car's base set
// with colours and for its plain set, the four fixed sets of the selection
// screens, and the size lists the choices pass.
constexpr uint32_t k_tex_car_plain_sets = 0x6B714;
constexpr uint32_t k_tex_car_colour_sets = 0x6B71C;
constexpr uint32_t k_tex_field_fixed_sets = 0x6B724;
constexpr uint32_t k_tex_car_sizes = 0x6B728;
constexpr uint32_t k_tex_field_sizes = 0x6B72C;        // four lists, 4 bytes apart
constexpr uint32_t k_tex_field_fixed_sizes = 0x6B73C;  // four lists, 4 bytes apart

// ---- I/O board -------------------------------------------------------------------------------

// The main loop's switch read, laid out as the vblank's record.
constexpr uint32_t k_switch_record_main = 0x100080;
constexpr uint32_t k_analogue_values = 0x1000A0;   // u32 a channel: its last sample, 0-255
constexpr uint32_t k_analogue_history = 0x1000C0;  // u32 a channel: four samples, newest low
// The service switches: current, pressed, released, toggle (1 = closed).
constexpr uint32_t k_service_record = 0x1000E0;

// ---- coins and credits ---------------------------------------------------------------------

// The coin work's state in guest RAM. A side's byte is at its cell + side.
constexpr uint32_t k_credit_added = 0x10000B;      // set when credits were added
constexpr uint32_t k_coin_activity = 0x1000E5;     // set by every coin and service credit
constexpr uint32_t k_coin_fractions = 0x1000F0;    // + side: coins not yet forming a credit
constexpr uint32_t k_coin_bonus = 0x1000F2;        // + side: coins towards the next bonus coin
constexpr uint32_t k_credit_mode = 0x1000F4;       // 1 = the two sides keep separate credits
constexpr uint32_t k_coins_per_credit = 0x1000F5;  // the first of the four preset bytes
constexpr uint32_t k_chute1_value = 0x1000F6;      // coins a coin of chute 1 counts
constexpr uint32_t k_chute2_value = 0x1000F7;
constexpr uint32_t k_credit_max = 0x1000F9;
constexpr uint32_t k_service_hold = 0x1000FA;      // fields the service button is held (0-7)
constexpr uint32_t k_service_credits = 0x1000FB;   // service credits since the last coin
constexpr uint32_t k_meter_pending = 0x1000FC;     // + meter: pulses still to give
constexpr uint32_t k_meter_phase = 0x1000FE;       // + meter: 0 idle, 1-14 in a pulse

// The settings record's bytes that the coin work reads.
constexpr uint32_t k_setting_credit_mode = 0x10010E;
constexpr uint32_t k_setting_prices = 0x10010F;           // + 2 x first flag + second flag
constexpr uint32_t k_setting_coins = 0x100113;            // four bytes as the presets hold them
constexpr uint32_t k_setting_chute1_value = 0x100114;
constexpr uint32_t k_setting_chute2_value = 0x100115;
constexpr uint32_t k_setting_bonus = 0x100116;            // 1 = free play, else the bonus interval
constexpr uint32_t k_setting_coin_preset = 0x100117;      // 0 = the coin bytes above
constexpr uint32_t k_setting_high_credit_max = 0x100118;  // 1 = up to 24 credits, else 9

// ---- settings EEPROM image -------------------------------------------------------------------

// The 64 EEPROM words mirrored in RAM, big-endian: signature, the CRC of
// copy 1 (copy 2 is checked against it too), the program version, then the
// two 58-byte copies of the settings record.
constexpr uint32_t k_ee_image = 0x100100;
constexpr uint32_t k_ee_crc = 0x100106;          // u16
constexpr uint32_t k_ee_version = 0x100108;      // u32
constexpr uint32_t k_settings_copy1 = 0x10010C;  // its first u16 is the commit counter
constexpr uint32_t k_input_options = 0x10012D;   // the input page's twelve option bytes
constexpr uint32_t k_ffb_options = 0x100139;     // the force-feedback page's eight
// The video page's bytes, 0 = the default: the aspect (a row of the
// aspect table), the render lines, the frame rate (1 = locked) and vsync
// (1 = off).
constexpr uint32_t k_setting_aspect = 0x100128;
constexpr uint32_t k_setting_render_lines = 0x100129;
constexpr uint32_t k_setting_framerate = 0x10012B;
constexpr uint32_t k_setting_vsync = 0x10012C;
// The force-feedback page's MAX FORCE (0 = the default), among its eight.
constexpr uint32_t k_setting_max_force = 0x10013F;
// The MULTIPLAYER page's LINK: 0 off, 1 to 4 the link mode.
constexpr uint32_t k_setting_mp_link = 0x100141;
constexpr uint32_t k_settings_copy2 = 0x100146;

// ---- game variables --------------------------------------------------------------------------

constexpr uint32_t k_state_mask = 0x104000;      // u32: one-hot mask of the state being run
constexpr uint32_t k_state_running = 0x104004;   // the state being run
constexpr uint32_t k_race_clock = 0x104010;      // s32: the race clock, in fields
constexpr uint32_t k_race_states = 0x104044;     // u32: the state mask's bits of the racing states
constexpr uint32_t k_wheel_word = 0x104480;      // u32: the steering control word
// The race sounds' state: the commentary's hold in fields (u32), its four
// tally bytes and the cue flag byte.
constexpr uint32_t k_commentary_hold = 0x1044C4;
constexpr uint32_t k_commentary_tallies = 0x1044CC;
constexpr uint32_t k_race_cue_flags = 0x1044D7;
constexpr uint32_t k_task_countdown = 0x104580;  // u32
constexpr uint32_t k_player_car = 0x1045A0;      // u32: the player car's record, its flags first
// The highest address the player car's 768-byte record may have to lie in
// guest RAM; the telemetry reads no car from outside 1 to this.
constexpr uint32_t k_player_car_last = 0x7FFCFF;
constexpr uint32_t k_hud_record = 0x1045D4;      // u32: the HUD record's address, 0 = none
constexpr uint32_t k_course = 0x104F44;          // the course number
constexpr uint32_t k_transmission = 0x104F46;    // non-zero: the manual transmission
constexpr uint32_t k_frame_dividers = 0x105269;  // + n: counts 0 to n - 1, n = 2 to 10
constexpr uint32_t k_link_racers = 0x10F027;     // the racers of the link

// The staging area the gamma loads build: a two-word header, then the
// table's entries, one a word.
constexpr uint32_t k_gamma_entries = 0xA0008;

// The end of the RAM clear of the start-up (exclusive).
constexpr uint32_t k_ram_clear_end = 0x1F0000;

// Task records, built from the descriptor table.
constexpr uint32_t k_task_records = 0x180000;

// ---- the program image -----------------------------------------------------------------------

constexpr uint32_t k_crc16_table = 0x5D7B4;        // u16 x 256: the settings CRC's table
constexpr uint32_t k_backup_fatal_texts = 0x5F118;  // u32 each: the journal's fatal messages
constexpr uint32_t k_coin_presets = 0x5F128;       // 4 bytes a preset
constexpr uint32_t k_course_music = 0x6BF5C;       // u32 a course: its music command
constexpr uint32_t k_state_table = 0x5F640;        // u32 a state: its routine
constexpr uint32_t k_task_count = 0x5F8FC;         // u32: the descriptor rows
constexpr uint32_t k_task_descriptors = 0x5F900;   // 20-byte rows
// The factory settings (k_factory_settings, runtime/devices/guest_map.h) begin with
// the program's signature, which the settings EEPROM and the battery RAM
// must hold; the program's version word follows their CRC.
constexpr uint32_t k_program_version = 0x77B20;    // u32
constexpr uint32_t k_backup_abort_text = 0x8CD44;  // the backup failure's format
// The crash report's messages: u32 pointers, one a code; a message's first
// byte is its flag (1 = the game goes on after the report), its text follows.
constexpr uint32_t k_crash_messages = 0x5F0AC;
constexpr uint32_t k_crash_codes = 27;
// The crash report's three formats: code and message, then the two values.
constexpr uint32_t k_crash_format_message = 0x8BED8;
constexpr uint32_t k_crash_format_first = 0x8BEEC;
constexpr uint32_t k_crash_format_second = 0x8BEFC;
constexpr uint32_t k_backup_fatal_format = 0x8C26C;  // the journal's fatal screen
// The text font: 16 colours for palette bank 0, 16 for bank 1, and 128
// glyphs of 32 bytes (4 bits a pixel).
constexpr uint32_t k_font_colours_bank0 = 0x5DDBC;
constexpr uint32_t k_font_colours_bank1 = 0x5DDDC;
constexpr uint32_t k_font_patterns = 0x5DE0C;

// ---- scalar maths: the program image's constants and the ROM's tables -----------------------

// The program image's single-precision one (1.0): the scalar maths compare
// with it, and the identity routines make their ones and zeros from it.
constexpr uint32_t k_image_one = 0x1504;
// Its other single-precision constants: zero (0.0), ten (10.0) and a tenth
// (0.1), which the formatted printing scales and compares with.
constexpr uint32_t k_image_zero = 0x1500;
// And a half (0.5), which the 3D world and the car code take where they need
// one.
constexpr uint32_t k_image_half = 0x1508;
constexpr uint32_t k_image_ten = 0x150C;
constexpr uint32_t k_image_tenth = 0x1510;
// Doubles unless marked: the radian sine and cosine reduce x by the factor
// to quarter turns and take their polynomials' argument scale (a float).
constexpr uint32_t k_rad_to_quarters = 0x5EAC0;
constexpr uint32_t k_atan_quarter_turn = 0x5EE40;  // float: the arctangent of infinity
constexpr uint32_t k_sin_poly = 0x5EE60;           // a0-a5
constexpr uint32_t k_cos_poly = 0x5EE90;           // b0-b5
constexpr uint32_t k_poly_arg_scale = 0x5EEC8;     // float
constexpr uint32_t k_asin_limit = 0x5EED0;         // float: the arcsine for |x| >= 1
constexpr uint32_t k_atan_rational_poly = 0x5EEE8;  // p0-p6
// The last coefficient's address, which the rational arctangent leaves in r3.
constexpr uint32_t k_atan_rational_last = k_atan_rational_poly + 6 * 8;

constexpr uint32_t k_serial_counter = 0x1005C0;  // u32

// Big-endian floats in the program ROM. The sine covers a quarter turn in
// 0x4001 entries, the last (at k_sine_quarter) the value for 90 degrees;
// the tangent likewise from k_tangent_table to k_tangent_quarter.
constexpr uint32_t k_sine_table = 0xFF808000;
constexpr uint32_t k_sine_quarter = k_sine_table + 0x4000 * 4;
constexpr uint32_t k_tangent_table = k_sine_quarter + 4;
constexpr uint32_t k_tangent_quarter = k_tangent_table + 0x4000 * 4;
// Arctangent rows of {slope, offset} in 16-bit angle units, 4096 of them
// over [0, 1]; then the arcsine's rows, in levels of 1,024 bytes.
constexpr uint32_t k_atan_table = k_tangent_quarter + 4;
constexpr uint32_t k_asin_table = k_atan_table + 4096 * 8;

// ---- formatted printing and tile text -------------------------------------------------

// u32 a class (1 NaN, 2 +infinity, 3 -infinity): the address of the string
// printed for a value that is not finite; class 0's word is not used.
constexpr uint32_t k_fp_class_strings = 0x5DD78;
constexpr uint32_t k_hex_digits = 0x5DD88;  // the 16 digit characters, '0' first
// 33 bytes: the digits of a value with n leading zero bits at + n, the last
// (at k_hex_digit_count_zero) the value 0's.
constexpr uint32_t k_hex_digit_counts = 0x5DD98;
constexpr uint32_t k_hex_digit_count_zero = k_hex_digit_counts + 32;

// The tile generator's line masks: one word a screen line, at + 4 x line.
constexpr uint32_t k_line_masks = k_vram_base + 0xF7000;

// ---- battery-backed RAM -----------------------------------------------------------------

// Only the upper half of each 32-bit word is kept. The journal, the
// signature and the coin counters address it by logical byte (see
// game/system/backup.h); these are the words where their areas begin.
constexpr uint32_t k_backup_signature = 0xF00DE000;     // 6 logical bytes
constexpr uint32_t k_backup_version = 0xF00DE010;       // a logical u32
constexpr uint32_t k_backup_coin_totals = 0xF00DE120;   // four logical u32
constexpr uint32_t k_backup_credits = 0xF00DE140;       // a logical byte a side
constexpr uint32_t k_backup_level_words = 0xF00DEE00;   // u32 a level: free, open or applying
constexpr uint32_t k_backup_level_counts = 0xF00DEE10;  // u32 a level: its records << 24
constexpr uint32_t k_backup_journal = 0xF00DF000;       // 0x400 bytes a level, 32 a record

// ---- board ---------------------------------------------------------------------------------

// The battery RAM's copy of the settings: EEPROM word n in the upper half of
// the word at + 4n.
constexpr uint32_t k_backup_settings = k_backup_base + 0x1E020;

// The tile generator's video memory: tile patterns from its start, then
// four 1 KB tables, one more table, the tilemaps of 8 KB, and palette RAM
// (a 32-bit word a colour, bank 1 above bank 0).
constexpr uint32_t k_tile_patterns = k_vram_base;
constexpr uint32_t k_tile_patterns_end = k_vram_base + 0xF6000;
constexpr uint32_t k_tilegen_tables = k_vram_base + 0xF6000;      // 4 x 1 KB
constexpr uint32_t k_tilegen_table_ones = k_vram_base + 0xF7000;  // 2 KB
constexpr uint32_t k_tilemaps = k_vram_base + 0xF8000;
constexpr uint32_t k_tilemap_size = 0x2000;  // one tilemap: 64 rows of 128 bytes
constexpr uint32_t k_tilemap_count = 4;      // the four the screen reset clears
constexpr uint32_t k_palette_ram = k_vram_base + 0x100000;
constexpr uint32_t k_palette_bank_bytes = 0x10000;
// The tilemaps end where palette RAM begins.
constexpr uint32_t k_tilemaps_end = k_palette_ram;
constexpr uint32_t k_palette_ram_end = k_vram_base + k_vram_size;

// The text cell where the backup failure is printed.
constexpr uint32_t k_backup_abort_cell = k_vram_base + 0xF8A24;
// Where the journal's fatal screen and the crash report's three lines go.
constexpr uint32_t k_backup_fatal_cell = 0xF1108F04;
constexpr uint32_t k_crash_cell_message = 0xF1108F08;
constexpr uint32_t k_crash_cell_first = 0xF1109008;
constexpr uint32_t k_crash_cell_second = 0xF1109088;

// The segment table in the program ROM: 16 rows of {flags, page-attribute
// table address}; the tables lie above 8 MB.
constexpr uint32_t k_segment_table = k_program_window_base;

// ---- real-time clock --------------------------------------------------------------------

// Where the clock's reports and the test captions are printed.
constexpr uint32_t k_rtc_report_cell = 0xF10F8A9E;
constexpr uint32_t k_rtc_caption_cell = 0xF10F8AA8;
// The reports' formats, and the words of the program image that each
// passes as its one argument.
constexpr uint32_t k_rtc_broken_format = 0x8BE4C;
constexpr uint32_t k_rtc_battery1_format = 0x8BE50;
constexpr uint32_t k_rtc_battery2_format = 0x8BE54;
constexpr uint32_t k_rtc_test_battery1_format = 0x8BE20;
constexpr uint32_t k_rtc_test_battery2_format = 0x8BE24;
constexpr uint32_t k_rtc_broken_arg = 0x5D7A8;
constexpr uint32_t k_rtc_battery1_arg = 0x5D7AC;
constexpr uint32_t k_rtc_battery2_arg = 0x5D7B0;
// The test captions, printed without an argument.
constexpr uint32_t k_rtc_hold_caption = 0x8BE10;
constexpr uint32_t k_rtc_battery_caption = 0x8BE18;

// ---- current matrix, field time and screen projection ----------------------------------

// The float that turns a time into seconds for the time display.
constexpr uint32_t k_time_scale = 0x311B8;
// The camera's matrix (48 bytes), which the screen projection applies.
constexpr uint32_t k_camera_matrix = 0x104900;

// The texts that erase the load meter, and the cells they go to: three at
// their own cells, then nine (4 bytes apart) each where the one before
// ended, then the last at its own.
constexpr uint32_t k_meter_erase_texts[3] = {0x8CFEC, 0x8D000, 0x8D014};
constexpr uint32_t k_meter_erase_cells[3] = {0xF10F8BDC, 0xF10F8B5C, 0xF10F865C};
constexpr uint32_t k_meter_erase_run = 0x8D028;
constexpr uint32_t k_meter_erase_run_texts = 9;
constexpr uint32_t k_meter_erase_last = 0x8D04C;
constexpr uint32_t k_meter_erase_last_cell = 0xF10F8C5C;
// The third argument con_print1 always passes.
constexpr uint32_t k_con_print1_arg = 0x6B624;

// ---- race sounds -------------------------------------------------------------------------

// The race sounds' state (big-endian); k_commentary_hold, k_commentary_tallies
// and k_race_cue_flags lie among them.
constexpr uint32_t k_engine_load = 0x1044C8;  // u32; its low half the load, 0 to 3,000
constexpr uint32_t k_engine_last_note = 0x1044D0;
constexpr uint32_t k_tyre_last_level = 0x1044D1;
constexpr uint32_t k_surface_last = 0x1044D2;
constexpr uint32_t k_throttle_level = 0x1044D3;  // 112 to 127
constexpr uint32_t k_echo_level = 0x1044D4;      // 0 to 127
constexpr uint32_t k_course1_progress = 0x1044D5;
constexpr uint32_t k_course1_sounded = 0x1044D6;
// The pair of cars the overtaking voice keeps: ahead, then behind (u32 each).
constexpr uint32_t k_overtake_pair = 0x1051B8;
// The race-field count, and the bytes the scrape and cues look at (the cues
// also read the top bytes of k_effect_status1 and k_effect_status2).
constexpr uint32_t k_race_fields = 0x10400C;
constexpr uint32_t k_scrape_bytes = 0x107060;  // three bytes after the car's wall byte
constexpr uint32_t k_crash_kind = 0x10DD14;
constexpr uint32_t k_crash_other = 0x10DD18;  // u32: the car the player hit
// The program image's tables and floats of the race sounds. The driving
// tally's second count passes over a value of exactly one (k_image_one), and
// the cue camera's far distance is the image's ten (k_image_ten).
constexpr uint32_t k_start_commands = 0x6BF1C;  // two words a car
constexpr uint32_t k_engine_speed_scale = 0x6BF04;
constexpr uint32_t k_note_scale = 0x6BF08;
constexpr uint32_t k_tyre_scale = 0x6BF0C;
constexpr uint32_t k_tally_limit = 0x6BF10;
constexpr uint32_t k_camera_near = 0x6BF14;
constexpr uint32_t k_camera_wide = 0x6BF18;
constexpr uint32_t k_crash_words_near = 0x6BF90;  // four words, with bit 0x01 of k_crash_kind
constexpr uint32_t k_crash_words_far = 0x6BFA0;   // four words without it
constexpr uint32_t k_overtake_words = 0x6BF70;
constexpr uint32_t k_commentary_tables[] = {0x6BFB4, 0x6BFE4, 0x6BFFC, 0x6C00C};

// ---- the comm board and the link ------------------------------------------------------

// Cells and ROM tables of the per-field exchange (link_field.cpp).

// The board's window as the exchange uses it: the field counter the board
// moves on whenever it has delivered new blocks, this unit's send block
// (its record, the record's sum, its player car and its car orders) and the
// blocks received, 1 KB a slot.
constexpr uint32_t k_comm_field_counter = 0xC0000070;
constexpr uint32_t k_comm_send_block = 0xC0000100;
constexpr uint32_t k_comm_send_record = 0xC0000104;  // 15 words
constexpr uint32_t k_comm_send_sum = 0xC0000140;     // u32: their wrapping sum
constexpr uint32_t k_comm_send_car = 0xC0000144;     // 49 words of the player car
constexpr uint32_t k_comm_send_orders = 0xC0000224;  // u16, u16 a car
constexpr uint32_t k_comm_blocks = 0xC0000500;       // + 0x400 x slot
constexpr uint32_t k_comm_block_bytes = 0x400;

// The game's cells the exchange reads.
constexpr uint32_t k_entry_countdown = 0x104014;  // s16: this unit's entry countdown
constexpr uint32_t k_race_cars = 0x104018;        // u32: cars in the race
constexpr uint32_t k_byte_104050 = 0x104050;
constexpr uint32_t k_byte_1042C0 = 0x1042C0;
constexpr uint32_t k_other_cars = 0x1045A4;       // u32: the first car record after the player's
constexpr uint32_t k_heading_table = 0x104F1C;    // u32: the path nodes, 64 bytes a node
constexpr uint32_t k_course_length = 0x104F34;    // s32: the course length
constexpr uint32_t k_word_1051A0 = 0x1051A0;      // u32; its low byte goes out at record +0x1E
constexpr uint32_t k_catch_up_off = 0x1051B0;     // u32: 1 = the catch-up is switched off

// The car state routines the exchange compares with: a car driven from the
// ring, and a player car state under which such cars turn into rivals.
constexpr uint32_t k_car_routine_linked = 0x1AAD0;
constexpr uint32_t k_car_routine_1DEBC = 0x1DEBC;

// The program image's byte table of car models, indexed by the model byte
// a sender's car carries, and the catch-up's floats: the level's divisor,
// scale and offset, and the gap's scale.
constexpr uint32_t k_model_table = 0x6AC58;
constexpr uint32_t k_catch_up_divisor = 0x89C60;
constexpr uint32_t k_catch_up_scale = 0x89C64;
constexpr uint32_t k_catch_up_offset = 0x89C68;
constexpr uint32_t k_catch_up_gap_scale = 0x89C6C;

// The board's window from k_comm_base (runtime/devices/board_regs.h): 64 KB of
// shared RAM, whose first 8 words are the board's header, then its
// registers and its program.
constexpr uint32_t k_comm_shared_bytes = 0x10000;
constexpr uint32_t k_comm_header_words = 8;
constexpr uint32_t k_comm_work = 0xC00000FC;         // the 256-word work area
constexpr uint32_t k_comm_work_words = 256;
constexpr uint32_t k_comm_control = 0xC0010000;      // bit 0: a command was taken
constexpr uint32_t k_comm_command_reg = 0xC0010110;  // written: command; read: status
constexpr uint32_t k_comm_status2_reg = 0xC0010114;
constexpr uint32_t k_comm_cpu_run = 0xC0010180;      // 0 halts the board's CPU
constexpr uint32_t k_comm_program = 0xC0020000;      // a halfword per 4-byte slot

// The board's program image in the program ROM: a 32-bit byte length, then
// the halfwords.
constexpr uint32_t k_comm_image = 0xFFE00000;
constexpr uint32_t k_comm_image_halfwords = 0xFFE00004;

// The link area.
constexpr uint32_t k_link_state = k_link_byte;      // s8: the link states of link.h
constexpr uint32_t k_link_count = 0x10F001;         // u8: units (1 alone)
constexpr uint32_t k_link_own = 0x10F002;           // u8: this unit's number
constexpr uint32_t k_link_own_record = 0x10F004;    // u32: the own received record
constexpr uint32_t k_link_lineup = 0x10F008;        // u32: the record whose race we follow
constexpr uint32_t k_link_master = 0x10F00C;        // u32: unit 1's record
// k_link_racers (0x10F027): racers of the current race.
constexpr uint32_t k_link_racer_units = 0x10F028;   // u8 x 8, the race host first
constexpr uint32_t k_link_racer_mask = 0x10F030;    // u32: bit n, grid slot n driven by a unit
constexpr uint32_t k_link_lead = 0x10F034;          // u32: the lineup record's +0x2C
constexpr uint32_t k_link_top_lap = 0x10F038;       // u8: the lineup record's +0x32
constexpr uint32_t k_link_group = 0x10F039;         // u8: cleared when leaving a group
constexpr uint32_t k_link_places = 0x10F03A;        // u8 x 8: the lineup record's +0x00..
constexpr uint32_t k_link_member_bytes = 0x10F042;  // u8 x 8: the lineup record's +0x20..
constexpr uint32_t k_link_player_car = 0x10F050;    // u32: the player car at the last lineup
constexpr uint32_t k_link_master_frame = 0x10F058;  // u32: the master's frame counter
constexpr uint32_t k_link_heartbeat = 0x10F05C;     // u16: the header's last heartbeat
constexpr uint32_t k_link_still = 0x10F05E;         // u16: checks without a heartbeat change
constexpr uint32_t k_link_sum_failures = 0x10F060;  // u32 x slot
constexpr uint32_t k_link_send_record = 0x10FA90;   // 64 bytes: this unit's record
constexpr uint32_t k_link_records = 0x10FAD0;       // 64 bytes x slot: the received records

// Texts, cells and ROM tables of the link start and the lineup (link.cpp).
// The texts go through the text format (one text argument); the setting
// format prints the link setting and a text.
constexpr uint32_t k_link_text_format = 0x8D474;
constexpr uint32_t k_link_setting_format = 0x8D470;
constexpr uint32_t k_link_setting_text = 0x89C94;
constexpr uint32_t k_link_text_no_board = 0x8D53D;
constexpr uint32_t k_link_text_no_program = 0x8D557;  // also after a failed self test
constexpr uint32_t k_link_text_checking = 0x8D575;    // pass bit 0x08 set
constexpr uint32_t k_link_text_checking_off = 0x8D586;
constexpr uint32_t k_link_text_forming = 0x8D4E0;
constexpr uint32_t k_link_text_forming_lobby = 0x8D500;  // status 2 bit 0x0800 set
constexpr uint32_t k_link_text_alone = 0x8D520;
constexpr uint32_t k_link_text_version = 0x8D597;
// The text page the start clears, and the cells of its texts.
constexpr uint32_t k_link_page = 0xF10F8000;
constexpr uint32_t k_link_cell_no_board = 0xF10F9424;
constexpr uint32_t k_link_cell_fault = 0xF10F9420;
constexpr uint32_t k_link_cell_setting = 0xF10F9626;
constexpr uint32_t k_link_cell_checking = 0xF10F9430;
constexpr uint32_t k_link_cell_forming = 0xF10F931E;
constexpr uint32_t k_link_cell_alone = 0xF10F9334;
// The board program's two words the start patches before the self test,
// and the table of the first one's signed byte by the link setting.
constexpr uint32_t k_comm_patch_unit = 0xC0020800;
constexpr uint32_t k_comm_patch_word = 0xC0020808;
constexpr uint32_t k_comm_patch_value = 0x00040000;  // as the guest writes it
constexpr uint32_t k_link_patch_table = 0x89C90;
// Game cells of the lineup (the entry countdown and the course length are above).
constexpr uint32_t k_racer_index = 0x104017;      // this unit's index among the racers
constexpr uint32_t k_ee_version_low = k_ee_version + 3;  // the program version byte
