// The host platform: canvas, presentation and events, as the runtime's
// per-field work uses them.
#pragma once
#include <cstdint>

struct kt_input_record;

int platform_init(int width, int height, const char* title);
void platform_shutdown();
void platform_set_status(const char* text);

void platform_set_canvas(int width, int height);
// The canvas (0x00RRGGBB pixels) and its size; null before init.
uint32_t* platform_framebuffer(int* width, int* height);
uint32_t* platform_overlay();
int platform_gpu3d();
void platform_present();
void platform_present_3d(const void* build);
void platform_present_ui();
uint64_t platform_ticks_us();

// 1 to go on, 0 when the window was closed.
int platform_poll();
// Samples the controls into the record.
void platform_sample(kt_input_record* record);
void platform_ffb_field();
