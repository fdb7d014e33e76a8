// What the test mode's developer screens share: the leave check on TEST,
// the viewport opening and the fixed lights, the render-state reset, the
// prints that pass their values on the guest stack, the charged frame end,
// the guest-time charge of a registered frame routine and the register
// restore of the entries behind a prologue.
//
// A registered frame entry charges its guest time as the guest routine
// would have run it: pace_begin at the entry, the drawing's extras
// (pace_upload before each viewport it opens, pace_add for the rest), and
// pace_settle at the end with the routine's own base figures. The charge
// grows with the text the frame printed (the text buffer pointer's
// advance), as the guest's formatting loop did.
#pragma once
#include <cstdint>

#include "game/testmode/testmode_routines.h"

// ---- leaving and the render state ---------------------------------------------------------

// A word of the render state from a word of the program image or RAM.
void copy_word(uint32_t to, uint32_t from);
// The field of view the screens set (a quarter turn).
constexpr uint32_t k_screen_field_of_view = 0x00004000;

// 1, and the test page at the graphics-test menu's, when the switch edges
// hold TEST; else 0.
uint32_t test_exit_check();
// The render state back to the screens' start: identity view matrix (the
// current matrix made the identity), node flags, viewport, sun, fog and
// spot; return_address (a multiple of 4) goes into the node-flag word
// whose bit 0 the upload takes.
void render_state_reset(uint32_t return_address);
// Closes the viewport opened before in this frame (or marks one open) and
// uploads the dirty parts of the render state as the next viewport.
void viewport_open();
// The screens' lights: fog level and ambient at the image's half, the sun
// direction (three float words) and the sun level at the image's one.
void test_lights(uint32_t x, uint32_t y, uint32_t z);
// The current matrix made the identity and stored as the view matrix, its
// dirty bits set.
void view_matrix_reset();

// ---- printing ------------------------------------------------------------------------------
//
// Each lays its values out below the guest stack pointer as con_printf
// reads them and prints the format at the cell with the standard text
// draw; each answers the cell after the text.

// One value: the value at r1 - 16, zero words at r1 - 12 and r1 - 8, the
// back chain at r1 - 4, the argument pointer r1 - 12; r1 lowered by 16
// during the call.
uint32_t test_printf1(uint32_t cell, uint32_t format, uint32_t value);
// Up to three values (beyond that the rest are dropped) in a block of 16
// bytes (at most one value) or 32 below r1: the argument pointer P at the
// block's start + 4 count, the values downward from P - 4, two zero words
// at P and P + 4, the back chain at P + 8; r1 lowered by the block + 16
// during the call.
uint32_t con_printf_args(uint32_t cell, uint32_t format, uint32_t count, const uint32_t* words);
// The same block with r2 and r4 in place of the zero words, r28-r31 saved
// in the 16 bytes below it and reloaded afterwards, r1 reloaded from the
// back chain; leaves the registers con_printf leaves (r3 and r11 the next
// cell, r4 the argument pointer, r5 the format, r6 the text draw, r7 0).
uint32_t con_printf_frame(uint32_t cell, uint32_t format, uint32_t count, const uint32_t* words);

// ---- the frame end -------------------------------------------------------------------------

// The frame end as a charged guest call of its registered routine, in the
// routine's guest stack frame.
void r3d_frame_end_asm();
// The registered screens' frame end: the charged call when charged, else
// guest time settled (one idle pass of nothing) and the plain frame end.
void r3d_frame_end_pushed(bool charged);

// ---- the guest-time charge -------------------------------------------------------------------

struct pace {
  uint32_t extra_insns;
  uint32_t extra_loops;
  uint32_t stamp;  // the text buffer pointer at the entry
};
// Starts the running frame routine's charge: no extras, the stamp taken.
void pace_begin();
void pace_add(uint32_t insns);
// The upload's extra before a viewport opens: 46 with the node flags dirty,
// 254 with the viewport dirty.
void pace_upload();
// Charges extras + base_insns + 7 w instructions and base_loops + extra
// loops + w loop passes (a tick at every 1,024th), w being the text
// buffer's advance since the stamp less offset (0 past 0x10000).
void pace_settle(uint32_t base_insns, uint32_t base_loops, uint32_t offset);
// The running charge, for tests.
const pace& pace_now();

// r16-r31 reloaded from the 16 words at r1, and r1 raised by 64: the end of
// an entry registered behind its routine's prologue.
void frame_pop();
