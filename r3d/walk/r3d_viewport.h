// Viewport nodes decoded: the viewport record of the build result and the
// lighting values of the work state, with the repair of rectangles on
// canvases wider than 1023 pixels, whose packed fields wrap.
#pragma once
#include <cstdint>

#include "r3d/walk/r3d_work.h"

// Words of a viewport node that are read.
constexpr uint32_t k_vp_read_words = 44;

// A record and its lighting extension; the extension is filled only when
// valid (the projection terms are usable), else it is all 0.
struct r3d_vp_decoded_t {
  r3d_vp_t record;
  int32_t valid;
  r3d_lighting_t light;
};

// Decodes a viewport's words; with width_override set, width is taken as
// the viewport's width. Answers the LOD-table base when valid, else 0.
uint32_t r3d_sc_vp_from_words(const uint32_t words[k_vp_read_words], int width_override, float width,
                              r3d_vp_decoded_t* out);

// Decodes the viewport node at address into the work state: 0 when its words
// cannot be read or 64 records exist, 1 when a record was added without
// lighting values, 2 with them. *word0 gets the node's word 0 when a record
// was added.
int viewport_decode(uint32_t address, uint32_t* word0);

// The canvas width the viewport decode repairs rectangles for: width + 1 in
// the current work state.
void r3d_scene_canvas_override(int width);

// Where the canvas width the game declared comes from: a function of the
// port settings' form (fills the canvas width and answers 1 when the game
// declared one; each pointer may be null). The start-up installs the
// runtime's; with none installed, or none declared, the canvas is 496 wide.
using r3d_video_get_fn = int (*)(int32_t* canvas_width, int32_t* aspect_width,
                                 int32_t* aspect_height, int32_t* lines);
void r3d_viewport_set_video_source(r3d_video_get_fn get);
// The canvas width the game declared through that source, else 496.
[[nodiscard]] int r3d_viewport_declared_width();
