// The software 3D rasterizer: draws a field's CPU batches into 32-bit pixels
// when no GPU presenter draws the 3D picture, with a depth buffer,
// perspective-correct attributes, mip-mapped texels from the sheet, the
// viewport's spot-light and fog model, contours and translucency, and the
// same per-viewport priority layering as the GPU path.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// Draws the build's batches into pixels of width x height (0x00RRGGBB, the
// top byte written 0). Viewport records are in units of the board's
// 384-line picture and are scaled by height / 384. Nothing when the build or
// the pixels are null or the depth buffer cannot be had (it is tried again
// at the next call). The depth buffer is kept between calls and only grows.
// A tall enough canvas is drawn on several threads, the calling one and
// as many workers as the processors this process may use allow (at most
// four threads), which draw the same picture as one thread; the workers
// start at the first such call. The threads first clip and place the
// triangles, once for all the bands, taking runs of them in turn and
// listing each for the bands its rows reach; once all are placed, they
// draw the bands' lists, a band at a time as each comes free, two bands a
// thread. The bands are cut where the last banded draw of the same height
// found equal shares of work, so that work gathered in a few rows is still
// shared. Between draws the workers sleep until the next is due at the
// pace of the last two, and wait for it awake from shortly before.
// One thread calls this at a time.
void r3d_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height);

// The layers the canvas shows below and above the 3D picture, drawn a
// range of rows at a time: below(context, row0, row1) draws rows
// [row0, row1) before any triangle is drawn there, above(...) after the
// last. Either may be null.
struct r3d_soft_layers {
  void (*below)(void* context, int row0, int row1);
  void (*above)(void* context, int row0, int row1);
  void* context;
};
// r3d_soft_draw between the layers: in bands, each band's thread draws the
// layers of the band's rows around its triangles, so that the picture is
// the one the layers below, the 3D picture and the layers above drawn one
// after the other give. Without a build, or without room for the depth
// buffer, the layers alone.
void r3d_soft_draw_layered(const r3d_frame_t* build, uint32_t* pixels, int width, int height,
                           const r3d_soft_layers& layers);

// Stops and joins the band workers; part of the program's shut-down. A
// later draw that wants bands starts them again.
void r3d_soft_shutdown();

// Tests only: draws one pixel at a time (1), four side by side (4) or eight
// (8), or the widest this processor has (0, the default); every form draws
// the same picture to the bit. False, and nothing changed, for another
// number or one this processor or build lacks.
bool r3d_soft_set_lanes(int lanes);

// Tests and benchmarks: draws on this many threads (1 to 4; one band on
// one), whatever the canvas and the processors, or as they allow (0, the
// default). False, and nothing changed, for another number.
bool r3d_soft_set_bands(int bands);

// The sampling steps, exposed for tests.

// One texel of mip level `level` at integer (u, v), wrapped and mirrored as
// the batch says, as red, green, blue, alpha in 0..255. A texel on rows the
// sheet does not have reads 0.
void r3d_soft_texel4(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                     uint32_t width, uint32_t height, uint32_t format, int level, int32_t u, int32_t v,
                     float out[4]);
// One bilinear sample of mip level `level` at texel coordinates (u, v) of
// level 0; a contour batch's transparent taps borrow the colour of the most
// opaque one.
void r3d_soft_bilinear(const uint16_t* sheet, int32_t sheet_rows, const r3d_batch_t& batch, int level,
                       float u, float v, float out[4]);
