// The platform's half of the front end's board row: buttons, mouse, text
// entry, menu sounds, settings, the maps and the captures.
#include "host/platform.h"
#include "host/ui_input.h"
#include "host/ui_sfx.h"
#include "menus/ui_env.h"

namespace {

// These wrappers give the platform's calls the exact function types of the row's entries;
// arguments and results pass through unchanged but for ordinary conversion.
uint32_t buttons() { return platform_ui_buttons(); }
int reset_binds() { return platform_ui_reset_binds(); }
int cap_begin(int kind) { return platform_ui_cap_begin(kind); }
// The row's cap_binding is the platform's cap_spec: the names differ, the call is the same.
int cap_binding(char* out, size_t size) { return platform_ui_cap_spec(out, size); }
int cap_apply(const char* key, char* value, size_t size) { return platform_ui_cap_apply(key, value, size); }
int cap_now(const char* key, char* out, size_t size) { return platform_ui_cap_now(key, out, size); }

}  // namespace

// Writes the platform's entries alone and leaves the others as they were, so it can run before or
// after the rest of the row is filled, but not before the row is zeroed.
void ui_env_fill_platform(ui_env* e) {
  // The input filter subtracts two of these readings, unsigned, to space out presses, so the clock
  // must not run backwards.
  e->ticks_us = platform_ticks_us;
  e->ui_default = platform_ui_default;
  e->ui_dir = platform_ui_dir;
  e->buttons = buttons;
  e->mouse = platform_ui_mouse;
  e->mouse_pointer = platform_ui_mouse_pointer;
  e->raw_input = platform_ui_input;
  e->text_mode = platform_ui_text_mode;
  e->text = platform_ui_text;
  e->sfx_load = platform_ui_sfx_load;
  e->sfx = platform_ui_sfx;
  e->sfx_idle = platform_ui_sfx_idle;
  e->setting = platform_ui_setting;
  e->fullscreen = platform_ui_fullscreen;
  e->name = platform_ui_name;
  e->cap_reset = platform_ui_cap_reset;
  e->cap_stop = platform_ui_cap_stop;
  e->padcap_stop = platform_ui_padcap_stop;
  e->kbcap_stop = platform_ui_kbcap_stop;
  e->padmap_set = platform_ui_padmap_set;
  e->padmap_reset = platform_ui_padmap_reset;
  e->kbmap_set = platform_ui_kbmap_set;
  e->kbmap_reset = platform_ui_kbmap_reset;
  // Here and in cap_begin, cap_binding, cap_apply and cap_now below, the name on the right is this
  // file's wrapper, not the platform's function.
  e->reset_binds = reset_binds;
  e->cap_begin = cap_begin;
  e->cap_poll = platform_ui_cap_poll;
  e->cap_binding = cap_binding;
  e->cap_apply = cap_apply;
  e->cap_now = cap_now;
  e->padcap_begin = platform_ui_padcap_begin;
  e->padcap_poll = platform_ui_padcap_poll;
  e->kbcap_begin = platform_ui_kbcap_begin;
  e->kbcap_poll = platform_ui_kbcap_poll;
  e->padmap_get = platform_ui_padmap_get;
  e->kbmap_label = platform_ui_kbmap_label;
}
