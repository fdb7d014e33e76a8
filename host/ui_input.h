// The menus' input services: the menu button word, typed text, the mouse,
// the raw controls, the input settings, the pad and keyboard maps, and the
// captures that learn which key, pad button or wheel control comes next.
// The menus read nothing from SDL themselves; all of it runs on the main
// thread inside their per-field work.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/settings.h"

// ---- the menu button word -------------------------------------------------------

using ui_button_bits = uint32_t;
constexpr ui_button_bits k_ui_a = 0x1;
constexpr ui_button_bits k_ui_b = 0x2;
constexpr ui_button_bits k_ui_left = 0x4;
constexpr ui_button_bits k_ui_right = 0x8;
constexpr ui_button_bits k_ui_up = 0x10;
constexpr ui_button_bits k_ui_down = 0x20;
constexpr ui_button_bits k_ui_start = 0x40;
constexpr ui_button_bits k_ui_x = 0x80;
constexpr ui_button_bits k_ui_escape = 0x100;
constexpr ui_button_bits k_ui_wheel_start = 0x200;
constexpr ui_button_bits k_ui_y = 0x400;

// The keyboard, the open pad and the wheel, all ORed.
ui_button_bits platform_ui_buttons();

// The pad as the menu buttons read it.
struct ui_pad_read {
  uint8_t a, b, x, y, start;
  uint8_t up, down, left, right;  // the d-pad
  int32_t stick_x, stick_y;       // the left stick, -32768..32767
};

// The parts of the word, for a key-held array of count entries indexed by
// scancode (in text mode only the arrows count), a pad, and the wheel
// module's menu bits.
ui_button_bits ui_key_buttons(const uint8_t* keys, int count, int text_mode);
ui_button_bits ui_pad_buttons(const ui_pad_read* pad);
ui_button_bits ui_wheel_buttons(int wheel_bits);

// ---- raw controls -------------------------------------------------------------------

// The raw control sample (steering, stick Y, right trigger, left trigger)
// into out; answers what gave it: 0 nothing, 1 the pad, 2 the wheel.
int platform_ui_input(int32_t out[4]);
// The game's sampling hands over each driving field's raw sample here
// (host/sample.cpp); this module keeps it for the menus.
void ui_input_set_live(const int32_t raw[4], int32_t device);

// ---- settings -------------------------------------------------------------------------

// Reads or changes one input or picture setting by name; the value after
// the call, or -1 for an unknown name (and for the picture settings while
// no GPU presenter shows the picture). A negative value, or one out of
// range for the ranged names, only reads. A change is saved.
int platform_ui_setting(const char* name, int value);
// Stores a non-null name (at most 16 characters, cut at a line break),
// hands it to the link and saves it; answers the current online name.
const char* platform_ui_name(const char* name);
// Desktop full screen: a negative argument reads. 0 or 1, or -1 without a
// window.
int platform_ui_fullscreen(int on);
// The `ui` setting: 1 when the front end is on.
int platform_ui_default();
// The folder of the menus' files: "ui" beside the executable.
const char* platform_ui_dir();
// The menus' wish to show the system pointer; hidden, it still shows when
// the `cursor` setting asks for SDL's pointer.
void platform_ui_mouse_pointer(int show);
// The mouse in menu coordinates (the output size w x h), with the wheel
// steps and clicks gathered since the last call: bits 0x1 left held, 0x2
// right held, 0x4 left clicked, 0x8 right clicked, 0x100 valid. 0 without a
// window or with one of zero size.
int platform_ui_mouse(int* x, int* y, int* w, int* h, int* wheel);

// ---- the pad and keyboard maps ----------------------------------------------------

// Each setter stores the value and rewrites its one key in the settings
// file; the resets restore the default maps and rewrite all their keys in
// one replacement of the file. A file that cannot be read or written stays
// as it was, while the map in memory keeps the new values.
int platform_ui_padmap_get(int action);
void platform_ui_padmap_set(int action, int source);
void platform_ui_padmap_reset();
int platform_ui_kbmap_get(int action);
void platform_ui_kbmap_set(int action, int scancode);
void platform_ui_kbmap_reset();
// The name of an action's key for display, in capitals, cut to size.
void platform_ui_kbmap_label(int action, char* buf, int size);
// The label of a scancode that SDL names name (null or "" for none).
void ui_key_label(int scancode, const char* name, char* buf, int size);

// ---- captures -----------------------------------------------------------------------

// The key capture: poll answers the lowest scancode held that was released
// since the capture began, -2 for Escape, -1 for none. While it runs the
// event pump and the game's sampling ignore the keyboard.
void platform_ui_kbcap_begin();
int platform_ui_kbcap_poll();
void platform_ui_kbcap_stop();
int platform_ui_kbcap_on();
// The same over a key-held array of count entries (null: no keyboard).
void ui_kbcap_begin_on(const uint8_t* keys, int count);
int ui_kbcap_poll_on(const uint8_t* keys, int count);

// The pad capture: poll answers the lowest pad source pressed now that was
// released since the capture began, else -1.
void platform_ui_padcap_begin();
int platform_ui_padcap_poll();
void platform_ui_padcap_stop();
// 1 while the menus' pad capture runs: the sampling then takes no shift,
// view or gear action from the pad map.
int platform_ui_padcap_on();
// The same over a pad snapshot (null: no pad open).
void ui_padcap_begin_on(const pad_snap_record* snap);
int ui_padcap_poll_on(const pad_snap_record* snap);

// The wheel's quick setup, each passed to the wheel module as it stands.
void platform_ui_cap_reset();
[[nodiscard]] int platform_ui_cap_begin(int kind);
int platform_ui_cap_poll(char* text, size_t size);
void platform_ui_cap_stop();
[[nodiscard]] int platform_ui_cap_spec(char* out, size_t size);
[[nodiscard]] int platform_ui_cap_apply(const char* key, char* value, size_t size);
[[nodiscard]] int platform_ui_cap_now(const char* key, char* out, size_t size);
// Removes every wheel binding: the binding lines removed, -1 when the file
// could not be rewritten.
[[nodiscard]] int platform_ui_reset_binds();

// ---- tests ---------------------------------------------------------------------------

// Whether a GPU presenter shows the picture, as the picture settings ask;
// tests give their own (null restores platform_gpu3d).
using ui_gpu_probe = int (*)();
void ui_input_set_gpu_probe(ui_gpu_probe probe);
// Tests and start-up only: both captures off, the pointer wish forgotten,
// the GPU probe restored.
void ui_input_reset();
