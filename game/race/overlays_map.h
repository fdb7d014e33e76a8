// The guest memory map of the attract scene's overlay and view cycling,
// the link-entry screen, the attract cameo and the leader lamp: their task
// records' fields, the program image's lists, tables and formats, and the
// cells and registers they write.
#pragma once
#include <cstdint>

#include "game/race/race_map.h"
#include "game/system/system_map.h"
#include "game/world/world_map.h"
#include "runtime/devices/board_regs.h"

// ---- overlay lists ----------------------------------------------------------------------------

// Rows of {u16 tileset, u8 column, u8 row} on the first text page, ended by
// a tileset of k_overlay_end.
constexpr uint32_t k_overlay_end = 0xFFFF;
constexpr uint32_t k_overlay_row_bytes = 4;
// The attract scene's lists (region byte 0, and otherwise) and the
// link-entry screen's.
constexpr uint32_t k_demo_overlay_home = 0x774A4;
constexpr uint32_t k_demo_overlay_export = 0x774B4;
constexpr uint32_t k_link_overlay_home = 0x773B8;
constexpr uint32_t k_link_overlay_export = 0x773C8;

// ---- the demo overlay task (slot k_slot_demo_overlay) ----------------------------------------

constexpr uint32_t k_overlay_view = 4;  // u8: the view last selected
// u32: the newly pressed main switches of this field; VIEW button n + 1 is
// bit k_view_button_first << n.
constexpr uint32_t k_main_pressed = k_switch_record_main + 4;
constexpr uint32_t k_view_button_first = 0x00000100;
// The view the overlay starts on (VIEW 3), and the highest view whose
// press is pretended.
constexpr uint32_t k_demo_first_view = 2;
constexpr uint32_t k_demo_view_most = 23;
// Fields before the cycling starts, and a view's fields in it (as a shift).
constexpr uint32_t k_demo_view_wait = 128;
constexpr uint32_t k_demo_view_shift = 7;
// u8: the views in the list, then the list.
constexpr uint32_t k_demo_view_count = 0x774E8;
constexpr uint32_t k_demo_views = 0x774E9;
// Four rows of four u16 tilesets, 8 bytes a row, one row a view indicator;
// the first indicator's cell and the next one's step.
constexpr uint32_t k_view_indicators = 0x774C8;
constexpr uint32_t k_view_indicator_cell = k_tilemaps + 128 * 20 + 2 * 22;
constexpr uint32_t k_view_indicator_step = 10;
// u8: the camera's view kind, whose indicator is animated.
constexpr uint32_t k_view_kind = k_view_lamp_number;

// ---- the link-entry screen (slot k_slot_link_entry) -------------------------------------------

constexpr uint32_t k_link_backdrop = 356;
constexpr uint32_t k_link_backdrop_cell = k_tilemaps + 2 * k_tilemap_size;
// The grid's five row records, 16 bytes each, from the last down: +0 u32
// object table, +4 u8 shift flag, +5 u8 extras flag, +6 u8 grid size, +8
// f32 depth, +12 f32 cell pitch.
constexpr uint32_t k_link_rows_last = 0x771E8;
constexpr uint32_t k_link_row_bytes = 16;
constexpr uint32_t k_link_rows = 5;
// The countdown's cells (region byte nonzero, and 0), its format and
// attribute.
constexpr uint32_t k_link_count_cell = k_tilemaps + 128 * 26 + 2 * 20;
constexpr uint32_t k_link_count_cell_home = k_tilemaps + 128 * 25 + 2 * 23;
constexpr uint32_t k_link_count_format = 0x8D218;
constexpr uint32_t k_link_count_attribute = 25;
// s16 of the followed unit's record: its select countdown in fields.
constexpr uint32_t k_unit_countdown = 8;
// The countdown bits that show the blinking tilesets.
constexpr uint32_t k_link_blink_bits = 0x18;

// ---- the attract cameo (slot k_slot_cameo) ---------------------------------------------------

constexpr uint32_t k_cameo_half_52 = 52;    // u16: 0x2C29 at the start
constexpr uint32_t k_cameo_word_56 = 56;    // u32: 58 at the start
constexpr uint32_t k_cameo_phase = 60;      // u32: 0 hidden, 1-3 showing, 4 ended
constexpr uint32_t k_cameo_fields = 64;     // u32
constexpr uint32_t k_cameo_key = 68;        // u16: the picture key
constexpr uint32_t k_cameo_key_time = 70;   // u16
constexpr uint32_t k_cameo_caption = 72;    // u16: the caption key
constexpr uint32_t k_cameo_caption_time = 74;  // u16
constexpr uint32_t k_cameo_demos = k_cameo_word_76;  // u32: demos since power-on
constexpr uint32_t k_cameo_variant = 80;    // u32: 0-4
constexpr uint32_t k_cameo_code_flag = 85;  // u8: 1 when the button code was entered
constexpr uint32_t k_cameo_phase_ended = 4;
// Variant rows of 8 bytes: u32 the picture keys, u32 the caption keys; the
// u32 before a key list is its last index.
constexpr uint32_t k_cameo_variants = 0x776DC;
constexpr uint32_t k_cameo_picture_key_bytes = 8;
constexpr uint32_t k_cameo_caption_key_bytes = 4;
// The picture's right-hand stop and the caption's column.
constexpr int32_t k_cameo_picture_x = 464;
constexpr int32_t k_cameo_caption_column = 44;
// The windows: the picture, the upper-right tileset and the caption strip.
constexpr uint32_t k_cameo_layers = 0x5F00;
// The tilesets and cells: the upper-right one, the caption, the picture
// (and its ended blank).
constexpr uint32_t k_cameo_corner_tileset = 196;
constexpr uint32_t k_cameo_corner_row = k_tilemaps + k_tilemap_size + 128 * 2;
constexpr uint32_t k_cameo_caption_tileset = 108;
constexpr uint32_t k_cameo_caption_cell = k_tilemaps + 2 * k_tilemap_size + 128 * 41 + 2 * 44;
constexpr uint32_t k_cameo_picture_cell = k_tilemaps + k_tilemap_size + 128 * 42 + 2 * 58;
constexpr uint32_t k_cameo_ended_cell = k_tilemaps + k_tilemap_size + 128 * 45 + 2 * 58;
constexpr uint32_t k_cameo_ended_tileset = 306;
// The scroll registers of layers B and C, the word the cameo writes them
// (layer and per-line scroll on, both scrolls 0), and the line tables.
constexpr uint32_t k_layer_b_scroll_reg = k_tilegen_regs_base + 0x64;
constexpr uint32_t k_layer_c_scroll_reg = k_tilegen_regs_base + 0x68;
constexpr uint32_t k_cameo_scroll_word = 0x00800080;
constexpr uint32_t k_layer_c_lines = k_tilegen_tables + 0x800;

// ---- the leader lamp --------------------------------------------------------------------------

constexpr uint8_t k_leader_lamp_bit = 0x80;
// The states of the race's end (22, 23, 26, 27, 30, 31) in the state mask.
constexpr uint32_t k_race_over_states = 0x00000333;
// u8: the link layer's field counter's low byte; the blink is on while its
// low four bits are at most this.
constexpr uint32_t k_link_field_low = k_link_master_frame + 3;
constexpr uint32_t k_lamp_blink_on_most = 10;
// The attract title's state.
constexpr uint8_t k_state_attract_title = 11;
// 512 pattern bytes, a new one every 8 fields; bit n for unit n + 1.
constexpr uint32_t k_lamp_patterns = 0x77918;
constexpr uint32_t k_lamp_pattern_mask = 0x1FF;
