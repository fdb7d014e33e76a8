// The fog test: a fixed scene of objects at known depths, two rows of them
// spinning opposite ways, drawn every frame under the fog, spot and sun
// words of a 56-byte parameter block that a tweak window edits.
//
// The block's fields go to the render state's words, each marking its
// dirty bit; a byte field fills its whole word, zero-extended. Nothing here
// sets the block: its values are what the window's items wrote, and they
// outlive the page.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

constexpr uint32_t k_fog_block_bytes = 56;

// The entry page: the next page, the windows reset, the fades reset, the
// legend, and the block's tweak window opened.
void fogtest_enter();
// A frame: input, the window's steps and values, the render state with the
// block applied, the scene, the charged frame end and the leave check.
void fogtest_field();
// The same frame ended by r3d_frame_end_pushed.
void fogtest_field_run(bool charged);
// The block at a guest address into the render state.
void fogtest_apply_block(uint32_t block);
void fogtest_apply();
void fogtest_apply_b();
void fogtest_print_legend();
// The scene's nodes, the current matrix kept.
void fogtest_draw_scene();
