// The tile generator's 2D layers: what the field's picture asks of them.
#pragma once
#include <cstdint>

// Draws the layers of pass 0 (below the 3D picture) or pass 1 (above it)
// into the current target: the host's canvas unless redirected.
void tilegen_render_pass(int pass);
// Redirects the passes to pixels of width x height; null restores the
// canvas.
void tilegen_set_target(uint32_t* pixels, int width, int height);
