// The text ruler and the polygon test.
//
// The ruler fills text layer 0 with row and column numbers, so that cell
// positions can be read off the screen: a title at row 0, the row numbers
// 20 to 63 at column 25 and the column numbers 40 to 63 at row 30 (tens
// and units as two words). The polygon test sends the staged polygon image
// into polygon memory 16 words more every frame and shows one object,
// turning a full turn every 256 fields, drawn from that growing data.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The words the polygon test sends in the frame after it has sent sent
// words: 16 more, at most the whole staged image (0x10000 words); a
// negative count counts as none sent.
constexpr uint32_t k_polytest_words = 0x10000;
constexpr uint32_t k_polytest_step = 16;
uint32_t polytest_next_count(int32_t sent);

void text_ruler_enter();
void text_ruler_draw();
void text_ruler_frame();
void polytest_enter();
void polytest_frame();
