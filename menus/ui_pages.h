// The front end's pages and values as constant tables: 23 pages of rows
// and 45 settings values, each living in a settings-EEPROM byte, the
// window's fullscreen state or a key of the settings file. One engine walks
// them: the page stack, reading, stepping, showing and writing the values,
// the rows' actions and the online name entry.
#pragma once
#include <cstddef>
#include <cstdint>

// Row kinds.
enum ui_row_kind : int32_t {
  k_row_action = 0,
  k_row_page = 1,
  k_row_value = 2,
  k_row_name = 4,
  k_row_pad = 5,
  k_row_key = 6,
};

// Actions of the action rows.
enum ui_action : int32_t {
  k_act_exit = 1,
  k_act_single_start = 2,
  k_act_resume = 3,
  k_act_quit = 4,
  k_act_quit_to_menu = 5,
  k_act_online = 6,
  k_act_quick_join = 7,
  k_act_browse = 8,
  k_act_host_start = 9,
  k_act_host_page = 10,
  k_act_back = 11,
  k_act_update = 12,
  k_act_later = 13,
  k_act_check_updates = 14,
  k_act_quick_setup = 15,
  k_act_reset_dialog = 16,
  k_act_reset_binds = 100,
};

struct ui_row {
  const char* label;
  int32_t kind;  // ui_row_kind
  int32_t arg;
  const char* tip;  // null: none
};

struct ui_page {
  const char* title;
  const ui_row* rows;
  int32_t count;
  int32_t centred;
  const char* hint;  // null: none
  int32_t live;      // the live controller readings below the rows
};

// Value kinds.
enum ui_value_kind : int32_t {
  k_val_at_start = 0,  // a settings byte, written by a START row
  k_val_at_once = 1,   // a settings byte, written when it changes
  k_val_fullscreen = 2,
  k_val_percent = 3,  // a settings key in per cent, stored per ten
  k_val_choice = 4,   // a settings key as a choice
};

using ui_mapper = int32_t (*)(uint32_t index);

struct ui_value {
  int32_t kind;  // ui_value_kind; a row with count 0 is no value
  int32_t count;
  int32_t byte;     // kinds 0 and 1; for the link option bits, 0x43
  const char* key;  // kinds 3 and 4
  int32_t wrap;
  const char* const* labels;  // null: the mapped number shows
  ui_mapper mapper;
};

// Values the engine names.
enum ui_value_id : int {
  k_v_game_mode = 0,
  k_v_difficulty = 1,
  k_v_language = 2,
  k_v_display = 3,
  k_v_resolution = 5,
  k_v_brightness = 12,
  k_v_stick_linearity = 14,
  k_v_trigger_linearity = 16,
  k_v_steer_rate = 17,
  k_v_rumble = 18,
  k_v_ffb_kicks = 23,
  k_v_ffb_centre = 25,
  k_v_ffb_vibration = 26,
  k_v_players = 31,
  k_v_paint = 34,
  k_v_contact = 36,
  k_v_catchup = 37,
  k_v_rivals = 38,
};

// Settings bytes of the 128-byte image.
constexpr int32_t k_ee_coin = 0x17;
constexpr int32_t k_ee_language = 0x18;
constexpr int32_t k_ee_paint = 0x1F;
constexpr int32_t k_ee_difficulty = 0x21;
constexpr int32_t k_ee_game_mode = 0x23;
constexpr int32_t k_ee_link = 0x41;
constexpr int32_t k_ee_players = 0x42;
constexpr int32_t k_ee_link_options = 0x43;
constexpr int32_t k_ee_link_chosen = 0x44;
// The coin setting the front end keeps.
constexpr int32_t k_coin_setting = 27;

extern const ui_page k_pages_table[];
extern const char* const k_pgname[];
extern const ui_value k_values_table[];
// The name entry's 40 characters, the last a space.
extern const char k_name_set[];
constexpr int k_name_set_size = 40;

// The dialogs' rows.
extern const ui_page k_quit_page;
extern const ui_row k_pause_rows[2];
extern const ui_row k_update_prompt_rows[2];
extern const ui_row k_update_result_rows[1];

// ---- the mappers --------------------------------------------------------------------

int32_t n_ident(uint32_t i);
int32_t n_res(uint32_t i);
int32_t n_sdz(uint32_t i);
int32_t n_tdz(uint32_t i);
int32_t n_lin(uint32_t i);
int32_t n_rate(uint32_t i);
int32_t n_ffb(uint32_t i);
int32_t n_ctr(uint32_t i);
int32_t n_vib(uint32_t i);
int32_t n_ffbstr(uint32_t i);
int32_t n_bright(uint32_t i);
int32_t n_pct(uint32_t i);

// ---- pure queries -----------------------------------------------------------------------

// The stored index one step from current: by index for a label list with
// the identity mapper, else by shown number (the lower index on a tie).
// Without wrap a step past an end keeps current.
uint32_t value_step(int value, uint32_t current, int direction, int wrap);
// The shown text of a stored index; native_lines above 0 names RESOLUTION's
// NATIVE.
void value_text(int value, uint32_t index, char* text, size_t size, int32_t native_lines);
// Where count rows stand on the design (live: a page with the live
// readings below its rows): the first row's y and the pitch.
void row_geometry(int count, int live, int* first_y, int* pitch);
// Where a page's rows stand on the design: the first row's y and the pitch.
void page_row_geometry(int page, int* first_y, int* pitch);
