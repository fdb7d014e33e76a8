// The texture sheet as the builds hand it out: the native sheet with its
// generation and rows, the emulated board's sheet, the texture FIFO's words
// and the sheet's save-state block. Texture uploads are not decoded yet, so
// the sheet holds no texels the game sent; its save block keeps its layout.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Resets the sheet's state (start-up and r3d_reset); answers 1.
int r3d_tex_init();
// At every flush: pending texture data reaches the sheet.
void r3d_tex_flush();
// One 32-bit word of the board's texture FIFO, in arrival order.
void r3d_fifo_write(uint32_t word);
// The sheet's save-state block: rows 0-2047, the FIFO's word count, the
// VROM port's pending words and their count, then the FIFO words.
void r3d_tex_state(kt_state_stream* s);

// The emulated board's sheet (k_r3d_sheet_width texels a row), or null, and
// its generation.
const uint16_t* r3d_sheet();
int32_t r3d_sheet_gen();

// The native sheet (k_r3d_sheet_width texels a row), or null; its
// generation, which moves whenever texels change; the rows in use.
uint16_t* r3d_api_tex_sheet();
int32_t r3d_api_tex_generation();
int32_t r3d_api_tex_sheet_rows();

// Tests only: each FIFO word is handed to the hook as well (null: none).
using r3d_fifo_hook_fn = void (*)(uint32_t word);
void r3d_tex_test_fifo_hook(r3d_fifo_hook_fn hook);
// Tests and start-up only: the sheet freed and its state as at power-on.
void r3d_tex_reset();
