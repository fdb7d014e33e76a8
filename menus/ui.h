// Host menus and overlays: what the runtime and the platform ask of them.
#pragma once
#include <cstdint>

struct kt_input_record;

void ui_init();
void ui_field();
int ui_covering();
int ui_sim_paused();
void ui_sim_paused_field();
int ui_enabled();
int ui_link_owned();
// The front end's pass over the record at every latch.
void ui_filter_input(kt_input_record* record, uint64_t field);
int ui_owns_input();
int ui_audio_muted();
uint32_t* ui_overlay(int width, int height);
uint32_t* ui_frame(int width, int height);
int ui_frame_gen();
