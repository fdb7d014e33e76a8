// The field's picture: the canvas sized and cleared, the tile generator's
// layers below and above the 3D picture, the 3D picture drawn by the
// software rasterizer or left to the host's GPU presenter, and the hand-over
// to the host that shows it. The runtime's field work makes one call a
// rendered field, and one a paused pass.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_types.h"

// Composes and shows the field's picture of the build (null when there is
// none) on a canvas of canvas_width x canvas_height.
void render_field(const r3d_frame_t* build, int canvas_width, int canvas_height);
// A paused pass: shows the last picture again the way it was shown (the
// build through the GPU presenter, or the canvas); nothing before the first.
void render_field_again();
// Tests and start-up only: no picture shown yet.
void render_field_reset();

// Tests only: calls that see each drawing step of a field in the
// renderers' place, so a test reads the order and the targets; null (or a
// null entry) leaves the renderer's own.
struct render_field_recorder {
  void (*tilegen_pass)(int pass);
  void (*tilegen_target)(uint32_t* pixels, int width, int height);
  void (*soft_draw)(const r3d_frame_t* build, uint32_t* pixels, int width, int height);
};
void render_set_recorder(const render_field_recorder* recorder);
