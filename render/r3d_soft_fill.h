// The software rasterizer's drawing, built twice from one body
// (render/r3d_soft_fill.inc): four lanes with the instructions every x86-64
// processor has, and eight lanes for processors with 256-bit vectors. Both
// draw the same picture to the bit; r3d_soft_draw picks one. A drawing
// covers one band of the canvas's rows, so that bands can be drawn at the
// same time on several threads: every pixel belongs to one band and sees the
// same batches in the same order, so the picture does not depend on the
// bands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "r3d/base/r3d_types.h"

// The lanes read the depth of several pixels at once, so a band's depth
// rows run this far past the band's last pixel.
constexpr size_t k_r3d_soft_depth_pad = 8;

// Decoded texels (0xAARRGGBB) that the lanes keep for the batch being drawn,
// one buffer per band; kept between calls, it only grows.
struct r3d_soft_scratch {
  uint32_t* texels = nullptr;
  size_t capacity = 0;  // texels
};

struct r3d_soft_target {
  const r3d_frame_t* build;
  uint32_t* pixels;
  // Pixel (x, y) of the band has its depth at depth[y * width + x]; the
  // band's rows and k_r3d_soft_depth_pad floats after them are its own.
  float* depth;
  int width, height;
  int row0, row1;  // the band: rows row0 to row1 - 1
  // One byte per canvas row, the band's rows its own: non-zero once the
  // row's depth is cleared for the run of batches being drawn. A row is
  // cleared when a triangle first reaches it, while it is about to be used.
  uint8_t* row_ready;
  // One count per canvas row, the band's rows its own: set to the work the
  // draw took on that row (a measure, not time), so that the next draw can
  // cut its bands where each gets about the same share. Null: not counted
  // (one band).
  uint32_t* row_work;
  r3d_soft_scratch* scratch;  // the band's own
  bool per_pixel;  // one pixel at a time (the four-lane build only)
  bool pick_on;    // report the pixel at (pick_x, pick_y) (one pixel at a time)
  int pick_x, pick_y;
};

// Bands draw at the same time on several threads, at most this many; the
// canvas is cut into a few bands a thread, at most k_r3d_soft_max_row_bands,
// which the threads take in turn as they come free, so that one band that
// takes longer than its share holds the others up only by its own length.
constexpr int k_r3d_soft_max_bands = 4;
constexpr int k_r3d_soft_max_row_bands = 2 * k_r3d_soft_max_bands;

// A buffer kept between draws; it only grows.
struct r3d_soft_buffer {
  void* data = nullptr;
  size_t bytes = 0;
};
// Room for n bytes (the contents are not kept); false when memory runs out.
bool r3d_soft_buffer_reserve(r3d_soft_buffer* buffer, size_t bytes);

// A draw's triangles set up once for all its bands: the draw's triangles
// fall into equal runs (parts), which the bands' threads take in turn as
// they come, each clipping and placing a part's triangles and listing each
// for every band whose rows it reaches; once every part is placed, each
// band draws its lists, part after part, which keeps the triangles' order.
// A thread that starts late holds no other up: the others place its parts.
constexpr size_t k_r3d_soft_placed_bytes = 220;  // a placed triangle
constexpr int k_r3d_soft_max_parts = 4 * k_r3d_soft_max_bands;
struct r3d_soft_bins {
  int parts = 0, bands = 0;
  uint64_t triangles = 0;  // of the batches drawn, before clipping
  int row0[k_r3d_soft_max_row_bands + 1] = {};  // each band's first row, and the height
  // Each part's placed triangles (two a triangle at most: clipping may cut
  // one into two), and for each band the indices of those it reaches.
  r3d_soft_buffer placed[k_r3d_soft_max_parts];
  r3d_soft_buffer lists[k_r3d_soft_max_parts][k_r3d_soft_max_row_bands];
  uint32_t placed_count[k_r3d_soft_max_parts] = {};
  uint32_t listed[k_r3d_soft_max_parts][k_r3d_soft_max_row_bands] = {};
};

// Room for n texels in a band's scratch. It may move when it grows, so
// callers hold offsets into it. Null when memory runs out (the old buffer
// is kept).
uint32_t* r3d_soft_texel_scratch(r3d_soft_scratch* scratch, size_t n);

namespace r3d_soft_lanes4 {
void fill(const r3d_soft_target& target);
// The triangles of the batches the build draws, before clipping.
uint64_t triangles(const r3d_frame_t* build);
// Part `part` of the bins, from the whole canvas's target; then, once
// every part is placed, a band's lists into its target.
void place(const r3d_soft_target& whole, r3d_soft_bins* bins, int part);
void fill_listed(const r3d_soft_target& target, const r3d_soft_bins& bins, int band);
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
uint64_t triangles(const r3d_frame_t* build);
void place(const r3d_soft_target& whole, r3d_soft_bins* bins, int part);
void fill_listed(const r3d_soft_target& target, const r3d_soft_bins& bins, int band);
}  // namespace r3d_soft_lanes8
