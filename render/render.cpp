// Picture output. Until the tile generator renderer and the rasterizer
// exist, the passes draw nothing; the GPU presenter is never available, so
// the platform takes its SDL renderer path.
#include "render/render.h"

void tilegen_render_pass(int) {}
void tilegen_set_target(uint32_t*, int, int) {}
void tilegen_snap_check(int, int) {}
void r3d_soft_draw(const void*, uint32_t*, int, int) {}

int r3d_d3d11_init(void*, int, int) { return 0; }
void r3d_d3d11_set_fx(int, int, int, int, int, int) {}
void r3d_d3d11_set_canvas(int, int) {}
void r3d_d3d11_resize(int, int) {}
void r3d_d3d11_set_internal(int, int) {}
void r3d_d3d11_set_ui_layer(const uint32_t*, int, int, uint32_t) {}
void r3d_d3d11_frame(const void*, const uint32_t*, const uint32_t*, int, int, int, int, int) {}
void r3d_d3d11_shutdown() {}
