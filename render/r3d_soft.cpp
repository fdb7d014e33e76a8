// The software 3D rasterizer. No build carries vertices yet, so it draws
// nothing.
#include "render/r3d_soft.h"

void r3d_soft_draw(const r3d_frame_t*, uint32_t*, int, int) {}
