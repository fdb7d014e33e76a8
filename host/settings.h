// The settings file "vornrace.ini": the option record every host module
// reads its settings from, the pad map and the keyboard map, the load with
// its corrections, the whole-file save, and the single-key rewrite that the
// menus' map pages use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One 32-bit value per integer key, in the file's order, then the text
// settings and the live full-screen state (which the window commands may
// set apart from the saved `fullscreen`).
struct opt_record {
  int32_t scale;
  int32_t fullscreen;
  int32_t smooth;
  int32_t scanlines;
  int32_t aspect43;
  int32_t cursor;
  int32_t mouse;
  int32_t pad;
  int32_t sinden;
  int32_t slot;
  int32_t net_delay;
  int32_t net_port;
  int32_t volume;
  int32_t mute;
  int32_t name_stick_rate;
  int32_t name_stick_deadzone;
  int32_t msaa;
  int32_t ui;
  int32_t music_volume;
  int32_t sfx_volume;
  int32_t kb_steer_speed;
  int32_t debug_menu;
  int32_t filter2d;
  int32_t filter3d;
  int32_t textures;
  int32_t crt;
  int32_t curve;
  int32_t brightness_milli;
  int32_t surround;
  int32_t wheel_gear_mode;
  int32_t wheel_shift;
  int32_t pad_gear_mode;
  int32_t pad_shift;
  char net_join[128];
  char online_name[17];
  char update_url[256];
  // The update's Ed25519 public key in 64 hex digits; empty: installs refused.
  char update_key[65];
  int32_t live_fullscreen;
};

constexpr int k_int_keys = 33;

// The option record; holds the defaults until settings_load.
opt_record* opt();

// ---- pad and keyboard maps ----------------------------------------------------

// Pad sources: buttons by number, the two triggers, the pad's directions and
// stick clicks; 255 is none.
enum pad_source : uint8_t {
  k_pad_a = 0, k_pad_b = 1, k_pad_x = 2, k_pad_y = 3, k_pad_lb = 4, k_pad_rb = 5,
  k_pad_lt = 6, k_pad_rt = 7, k_pad_up = 8, k_pad_down = 9, k_pad_left = 10,
  k_pad_right = 11, k_pad_ls = 12, k_pad_rs = 13, k_pad_none = 255,
};
constexpr int k_pad_sources = 14;

// Pad actions, in file order.
enum pad_action : int {
  k_pm_gas, k_pm_brake, k_pm_shift_up, k_pm_shift_down, k_pm_view, k_pm_view1, k_pm_view2,
  k_pm_view3, k_pm_view4, k_pm_neutral, k_pm_gear1, k_pm_gear2, k_pm_gear3, k_pm_gear4,
  k_pad_actions,
};

// Keyboard actions, in file order.
enum key_action : int {
  k_ka_steer_left, k_ka_steer_right, k_ka_gas, k_ka_brake, k_ka_shift_up, k_ka_shift_down,
  k_ka_view, k_ka_view1, k_ka_view2, k_ka_view3, k_ka_view4, k_ka_neutral, k_ka_gear1,
  k_ka_gear2, k_ka_gear3, k_ka_gear4, k_ka_start,
  k_key_actions,
};

// The pad map: one pad source per pad action.
uint8_t* settings_pad_map();
// The keyboard map: one SDL scancode per keyboard action, 0 unbound.
int32_t* settings_key_map();
// Sets one action anew (ignored outside the table). A map line of the file
// whose value the loader could not read (a key name SDL does not know, a
// value that names no pad source) is written back by every save as the
// user wrote it until its action is set anew: by these, by the defaults
// below, or by any other change of its binding.
void settings_pad_map_set(int action, uint8_t source);
void settings_key_map_set(int action, int32_t scancode);
// Puts the default pad map, or the default keyboard map, back in place.
void settings_pad_map_default();
void settings_key_map_default();
// The file names of a pad source ("NONE" for any number above 13) and the
// key of a pad or keyboard action (null outside the table).
const char* pad_source_name(int source);
const char* pad_action_key(int action);
const char* key_action_key(int action);

// The open pad's state: a flag per button source (6 and 7 stay 0, the
// triggers are judged from their values), then the two trigger axes
// (0..32767). All zero when no pad is open.
struct pad_snap_record {
  uint8_t buttons[k_pad_sources];
  int32_t left_trigger;
  int32_t right_trigger;
};
void pad_snap(pad_snap_record* out);

// ---- the file -----------------------------------------------------------------

// No settings file is anywhere near this long; a larger one is refused as
// not one (and never overwritten).
constexpr uint64_t k_settings_file_max = 1 << 20;

// Where the file lives; start-up sets it before loading.
void settings_set_path(const char* path);
const char* settings_path();

// One line of the file as every reader of it splits it: the key without
// the blanks and tabs around it, and the value after the first "=", cut at
// CR or LF; a key written with blanks around it ("key = value") loses the
// value's leading blanks too, while "key=value" keeps the value as it
// stands. False for a line without "=".
bool settings_split_line(const char* line, std::string* key, std::string* value);

// Reads the file once. Keys are compared without the blanks and tabs around
// them. A missing file leaves the defaults and hands nothing on. A file that
// exists but cannot be read is never overwritten by a save. A map line
// whose value cannot be read is named on the console and kept as written.
void settings_load();
// Writes the whole file anew from the record and the maps, through a
// temporary file beside it and a rename. Lines of the old file whose keys no
// writer produced are kept after the rest, comments and blank lines beside
// the keys they stood by. Returns 1 when written. A failed save is logged
// (once for one reason), so a caller with no one to tell may drop the answer.
[[nodiscard]] int settings_save();

// Rewrites one key in a copy of the file's text: the first line with that
// key becomes "key = value" with the line's own ending, later ones are
// dropped; a key not present is appended. Returns the new length (output
// NUL-terminated), or -1 when the output does not fit in capacity bytes.
[[nodiscard]] int bind_ini_replace(const char* text, size_t text_len, const char* key,
                                   const char* value, char* out, size_t capacity);

// Reads a settings file whole into text; a missing file is empty text. A
// file that exists but cannot be read as one (a folder, a pipe, unreadable,
// larger than k_settings_file_max) answers unreadable, with the reason in
// why (may be null): such a file is never overwritten.
enum settings_read : int { k_settings_unreadable, k_settings_absent, k_settings_read };
[[nodiscard]] settings_read settings_read_file(const char* path, std::string* text,
                                               std::string* why);

// Rewrites these keys of the file at path in place, in turn, each as
// bind_ini_replace does, and replaces the file once through a temporary
// file beside it and a rename. Returns 0, or an errno (the file then stands
// as it was; one that cannot be read whole is never replaced). Reports
// nothing: the callers say what a failure means for them.
struct settings_key_value {
  const char* key;
  const char* value;
};
[[nodiscard]] int settings_rewrite_keys(const char* path, const settings_key_value* keys,
                                        int count);

// Replaces the file at path by len bytes of text, through a temporary file
// beside it and a rename. Returns 1, or 0 (the old file untouched).
[[nodiscard]] int settings_write_file(const char* path, const char* text, size_t len);

// Tests and start-up only: the record and the maps back to their defaults,
// no path, nothing loaded.
void settings_reset();
