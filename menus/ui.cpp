// Host menus and overlays. Until the front end exists it is off: it never
// covers the picture, never pauses the game, leaves the input record as it
// is and has no overlay. The update check and the asset dump do nothing.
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

void asset_dump_field(const r3d_frame_t*) {}
void asset_dump_shutdown() {}
