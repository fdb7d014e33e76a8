// The older software renderer: with the diagnostic switch KT_OLD3D the
// field's 3D picture is drawn straight from the board's own memories
// (culling RAM, polygon RAM, VROM and its own texture memory) into the
// software canvas, between the lower and the upper 2D layer, with no help
// from the scene model. Its memories exist only with the emulated board
// memories (KT_R3D_EMU); without them it says so once and draws nothing.
#pragma once
#include <cstdint>

#include "render/soft_old/raster.h"
#include "render/soft_old/texmem.h"

// 1 when KT_OLD3D selects this renderer (read once and kept).
[[nodiscard]] int r3dref_selected();
// Draws one field's 3D picture into the host's canvas.
void r3dref_render();
// Triangles decoded in the last field, all viewports together.
uint32_t r3dref_last_tri_count();
// Stops and joins the raster threads; the next threaded viewport starts
// them again. Part of the one shut-down.
void r3dref_shutdown();

// The rows [*first, *last] of band k of n over the rows y0 to y1 (empty
// when *first > *last).
void r3dref_band(int k, int n, int y0, int y1, int* first, int* last);
// The raster threads running, the calling thread included (1 before the
// pool starts).
int r3dref_pool_threads();

// A viewport's projection from its 38 words on a canvas of width x height:
// its own when its scales and size say so (and KT_OLD_PROJ is off), else
// the default from its half-angles' sines.
r3dref_proj r3dref_viewport_projection(const uint32_t words[38], int width, int height);

// Tests only: everything back to its start, the pool stopped, the texture
// memory freed and the switches read again.
void r3dref_reset();
