// The screens' tile sets and the tilemap drawing: the choice of tileset
// directory (the main one, or main plus extra), the tile sets a screen
// loads, the listed palette reloads, the screen reset, the vblank's commit
// of the four scroll words, the blits of tile-number blocks and blank
// rectangles into the tilemaps, and the LZSS unpacking of ROM data.
//
// The tilemaps hold two 16-bit entries a word, the entry at the even
// position in the upper half, each word stored byte-reversed; these
// routines step 128 bytes a row. Directory counts, tileset numbers, block
// sizes and compressed streams are guest data: every write stays inside the
// memory its destination lies in (the tilemaps end at palette RAM), and
// every walk ends where its source stops.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// A row of the tilemap is this many bytes apart for the blit.
constexpr uint32_t k_blit_row_bytes = 128;

// The bank of the graphics ROM that holds the tileset directories.
constexpr uint32_t k_tiles_crom_bank = 4;

// The command that the screen reset queues for the line masks: r3 and r4.
constexpr uint32_t k_reset_line_mask_first = 0;
constexpr uint32_t k_reset_line_mask_value = 0x018001F8;

// The LZSS variant: a 4,096-byte window whose writing starts at 0xFEE,
// references of 3 to 18 bytes.
constexpr uint32_t k_lzss_window_bytes = 0x1000;
constexpr uint32_t k_lzss_window_start = 0xFEE;

// ---- directories and tile sets -------------------------------------------------------------

// Selects the main directory and empties the palette queue; the big-text
// font table is set to the program image's.
void tiles_init();
// Bank 4, the main directory's count and rows.
void tiles_select_main();
// Bank 4, the main count plus the extra count, and rows placed so that
// extra tileset k has the number main count + k.
void tiles_select_extra();
// Loads the tileset list of screen s from its row's tile position; returns
// where the list stopped (as tilesets_load).
uint32_t screen_tiles_load(uint32_t screen);
// The same with main plus extra selected (a position of 0xFFFFFFFF keeps
// the current one); the main directory is selected again afterwards.
uint32_t screen_tiles_load_extra(uint32_t screen);
// Reloads the palettes of the program image's {tileset, slot} list, bank 1.
void palettes_reload_listed();

// ---- scroll and reset ----------------------------------------------------------------------

// The vblank's commit of the four layers' scroll words to their registers:
// X low (10 bits in wide mode, else 9), Y high (9 bits), bit 31 when the
// layer's flag bit is clear, bit 15 when its bit 4 + i is set.
void layers_scroll_commit();
// Queues the clears of the four tilemaps and the line-mask command, clears
// the scroll flags and words and resets the 3D world's render state.
void screen_reset();

// ---- drawing ---------------------------------------------------------------------------------

// Copies a source block (a 4-byte header, then width x height big-endian
// tile numbers row after row) to the tilemap at target, base added to every
// entry; entries outside the rectangle in the first and last word of a row
// are kept, and no word at or past the end of the memory the target lies in
// (for the tilemaps: palette RAM) is written. Returns the first row's word
// address + 128 x height.
uint32_t tilemap_blit(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                      uint32_t target);
// Blits the tilemap block (the second word of its directory row) of
// tileset t with its own width and height; a tileset not below the
// directory's count is not drawn. Returns the blit's result, or target.
uint32_t tileset_draw(uint32_t tileset, uint32_t base, uint32_t target);
// Fills width x height entries with the blank entry, as the blit places
// them; returns the first row's word address + 128 x height.
uint32_t tilemap_fill_blank(uint32_t width, uint32_t height, uint32_t target);
// tileset_draw and tilemap_fill_blank with main plus extra selected; the
// main directory is selected afterwards.
uint32_t extra_tileset_draw(uint32_t tileset, uint32_t base, uint32_t target);
uint32_t extra_blank_fill(uint32_t width, uint32_t height, uint32_t target);

// ---- LZSS ------------------------------------------------------------------------------------

// Unpacks length compressed bytes from source into guest memory from
// destination, through the window at guest 0x120000. The unpacking stops
// where the input ends, and where the output would pass the end of the
// memory the destination lies in. Returns the bytes written.
uint32_t lzss_unpack(uint32_t source, uint32_t length, uint32_t destination);
// The same unpacking without charging its guest instructions, for a caller
// that has charged them itself.
uint32_t lzss_unpack_uncharged(uint32_t source, uint32_t length, uint32_t destination);

// ---- the registers the game's routines leave -------------------------------------------------

// These change no guest memory; the adapters use them.

// The blit's: r5 the last row's start, r6 the words a row touches, r7 0, r8
// the source's end, r9 the base in both halves, r10 the last tilemap word
// touched, r11 the target past the last row; condition field 0 equal.
void tilemap_blit_left(uint32_t source, uint32_t width, uint32_t height, uint32_t base,
                       uint32_t target);
// A tileset list load's, from where it stopped and the state it left: r3
// the stop address, r4 the final position, r5 the last tileset examined
// (the number at the stop address), r6 its directory row, r7 the
// directory's count; condition field 0 from comparing that number with the
// count when it ended the list, else from comparing the position with
// 0x4000.
void tilesets_load_left(uint32_t stop);
// 1 when one of the tilesets the list load examined, from list up to and
// including the one at stop when it was uploaded, has a data block of kind
// 16 or 256; the adapters then set XER's carry.
uint32_t tilesets_load_set_ca(uint32_t list, uint32_t stop);
// The bank selection's test of the board identity: r5 the program image's
// identity word; condition field 0 equal when the graphics ROM's word
// equals it, else greater-than.
void crom_tile_bank_left();
