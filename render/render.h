// Picture output: what the runtime and the platform ask of it.
#pragma once
#include <cstdint>

void tilegen_render_pass(int pass);
void tilegen_set_target(uint32_t* pixels, int width, int height);
void tilegen_snap_check(int width, int height);
void r3d_soft_draw(const void* build, uint32_t* pixels, int width, int height);

int r3d_d3d11_init(void* native_window, int canvas_width, int canvas_height);
void r3d_d3d11_set_fx(int filter2d, int filter3d, int textures, int crt, int curve,
                      int brightness_milli);
void r3d_d3d11_set_canvas(int width, int height);
void r3d_d3d11_resize(int width, int height);
void r3d_d3d11_set_internal(int width, int height);
void r3d_d3d11_set_ui_layer(const uint32_t* pixels, int width, int height, uint32_t generation);
void r3d_d3d11_frame(const void* build, const uint32_t* canvas, const uint32_t* overlay, int x,
                     int y, int width, int height, int smoothing);
void r3d_d3d11_shutdown();
