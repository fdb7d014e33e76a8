// Host menus and overlays. Until the front end exists it is off: it never
// covers the picture, never pauses the game, leaves the input record as it
// is and has no overlay. The update check does nothing; the asset dump
// stands in menus/dump.
#include "menus/ui.h"

void update_init() {}
int update_set_url(const char*) { return 0; }
void ui_init() {}
void ui_field() {}
int ui_covering() { return 0; }
int ui_sim_paused() { return 0; }
void ui_sim_paused_field() {}
int ui_enabled() { return 0; }
int ui_link_owned() { return 0; }
void ui_filter_input(kt_input_record*, uint64_t) {}
int ui_owns_input() { return 0; }
int ui_audio_muted() { return 0; }
uint32_t* ui_overlay(int, int) { return nullptr; }
uint32_t* ui_frame(int, int) { return nullptr; }
int ui_frame_gen() { return 0; }
