// The software 3D rasterizer: draws a field's build into 32-bit pixels
// when no GPU presenter draws the 3D picture.
#pragma once
#include <cstdint>

#include "r3d/r3d_types.h"

// Draws the build's 3D picture into pixels of width x height; nothing when
// the build or the pixels are null.
void r3d_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height);
