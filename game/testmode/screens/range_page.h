// The viewport range screen and the texture page screen.
//
// The range screen draws three viewports a frame under different fog pairs
// and node flags, one object sliding in depth with the field counter, and
// prints the render state's four range values with their reciprocals. The
// texture page screen draws one object with a texture offset chosen by the
// VIEW buttons and START beside the same object without it, stepping
// through texture memory in blocks of 32 texels.
//
// The registered frame entries charge their guest time (screen_kit.h) and
// end the frame with the charged call; the native forms end it directly.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The slide's depth at field counter c: s + (c mod trunc(P)) / P (e - s)
// with the period P in fields; a period that is not finite or whose whole
// part is below 1 leaves the depth at s.
float vprange_slide_depth(int32_t c, float period, float s, float e);
// The node word 2 the texture page screen puts before its group: the word's
// bits 15-31 kept, the once bit, the page bit and the blocks.
uint32_t texpage_node_word(uint32_t word, uint32_t x_block, uint32_t y_block, uint32_t page);

void vprange_frame();
void texpage_enter();
void texpage_frame();
