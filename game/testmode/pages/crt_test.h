// The CRT test: a screen of colour bars (four ramps of 32 intensities in a
// dark frame), then a character grid, each held until select. It writes
// its own palette ramps, tile patterns and layer-0 cells into tile-generator
// memory and steps through five steps, the last of which goes back to the
// main menu.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// The cell every frame and bar cell starts from, the split tiles' offset
// of each depth and the offset to the bright (0x7D00) palette block.
constexpr uint32_t k_crt_cell = 0x3D00;
constexpr uint32_t k_crt_bright = 0x4000;
constexpr uint32_t k_crt_split_4bit = 0x8000;
constexpr uint32_t k_crt_split_8bit = 16;

// ---- routines (rows TESTMODE_CRT_TEST_ROUTINES) -----------------------------------------------

// The next page, the four text layers cleared; the step stays as the last
// run left it (0).
void crt_test_enter();
// Runs the current step; a step above 4 does nothing.
void crt_test_frame();
// Step 0: the bars, the palette, the 4-bit tiles and the screen's texts.
void crt_page1_enter();
// The frame, then the bars for the depth flag (0 4-bit, 1 8-bit).
void crt_draw_bars(uint32_t depth);
// The frame of 0x3D00 cells round the picture, standard or wide.
void crt_draw_border();
void crt_make_palette();
void crt_make_tiles(uint32_t depth);
// Steps 1 and 3: the select check.
void crt_page1_wait();
// Step 2: the character grid and the screen's texts.
void crt_page2_enter();
void crt_page2_wait();
// Step 4: the step back to 0, the main menu's page.
void crt_test_done();
// On a select edge, the next step.
void crt_page_check();
