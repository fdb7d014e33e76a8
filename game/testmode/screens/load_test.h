// Three developer screens that share the object viewer's pose words:
//   - the polygon load test: up to a chosen number of copies of one of
//     eight objects on a square spiral before the camera, the count raised
//     while START is held (or, with VIEW 3, in frames whose interrupt
//     latency is high), the distance set by the wheel or by the other
//     interrupt's latency;
//   - the tile viewer: the program's 2D tile sets one by one on a text
//     layer, a START press for the next;
//   - the colour test: one object under a light the wheel's items leave
//     turned, two gear-lever positions that send a polygon word and set the
//     node flag while held.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The spiral gives up on a step that cannot reach its bounds (a step of 0
// or less, or a step or limit that is no number) after its first copy, and
// on any spiral after this many positions.
constexpr uint32_t k_spiral_positions_most = 1u << 20;

// ---- the load test -----------------------------------------------------------------------------

// The next page, item 0 and the halfword after it, the y and z angles 0,
// 100 copies of object choice 0 at the start distance, the text layers
// cleared.
void polyload_enter();
// The item step and the item's steering or distance.
void polytest_controls();
void polytest_print();
// One frame; answers the copies placed.
uint32_t loadtest_frame();
// The copies of the chosen object on the spiral of count positions at
// distance z, the image's step and limit; answers the copies placed.
uint32_t loadtest_spiral(int32_t count, float z);
// One copy of the chosen object at (x, y, z) on the current matrix, which
// is kept.
void polytest_place(double x, double y, double z);

// ---- the tile viewer ---------------------------------------------------------------------------

void tileview_enter();
// A frame: the layer control by START, and on a START press the next set
// of the list drawn on text layer 2.
void tileview_step();
// Whether the last press could select the tile sets' ROM bank.
bool tileview_bank_ok();

// ---- the colour test ---------------------------------------------------------------------------

void colortest_enter();
void colortest_frame();
// The word into polygon memory's word 0x401 through its staging word, as a
// charged call of the raw send.
void r3d_send_word_asm(uint32_t word);
