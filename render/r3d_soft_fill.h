// The software rasterizer's drawing, built twice from one body
// (render/r3d_soft_fill.inc): four lanes with the instructions every x86-64
// processor has, and eight lanes for processors with 256-bit vectors. Both
// draw the same picture to the bit; r3d_soft_draw picks one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/r3d_types.h"

// The lanes read the depth of several pixels at once, so the depth buffer
// runs this far past the canvas's last pixel.
constexpr size_t k_r3d_soft_depth_pad = 8;

struct r3d_soft_target {
  const r3d_frame_t* build;
  uint32_t* pixels;
  float* depth;  // width * height + k_r3d_soft_depth_pad floats
  int width, height;
  bool per_pixel;  // one pixel at a time (the four-lane build only)
  bool pick_on;    // report the pixel at (pick_x, pick_y) (one pixel at a time)
  int pick_x, pick_y;
};

// Room for n decoded texels (0xAARRGGBB) that the lanes keep for the batch
// being drawn; the buffer is kept between calls and only grows. It may move
// when it grows, so callers hold offsets into it. Null when memory runs out
// (the old buffer is kept).
uint32_t* r3d_soft_texel_scratch(size_t n);

namespace r3d_soft_lanes4 {
void fill(const r3d_soft_target& target);
// The sampling steps that r3d_soft_texel4 and r3d_soft_bilinear expose.
void texel4(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin, uint32_t width,
            uint32_t height, uint32_t format, int level, int32_t u, int32_t v, float out[4]);
void bilinear(const uint16_t* sheet, int32_t sheet_rows, const r3d_batch_t& batch, int level, float u,
              float v, float out[4]);
}  // namespace r3d_soft_lanes4

namespace r3d_soft_lanes8 {
// False when this processor, or this build, has no eight-lane form.
bool available();
void fill(const r3d_soft_target& target);
}  // namespace r3d_soft_lanes8
