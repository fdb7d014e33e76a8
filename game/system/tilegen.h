// The tile generator's set-up, its layer control, the text font, the
// tilesets and the palette queue.
//
// The tile generator's registers and memories are little-endian: the game
// writes colours, tilemap entries and register values byte-reversed, and
// tile patterns in their own byte order. Tilesets come from the selected
// directory (its address and count in guest RAM, rows of {data block,
// tilemap block}); their patterns go straight into pattern memory and their
// colours through the palette queue, which the vblank routine drains into
// palette RAM within a time budget. Counts and addresses read from a
// directory or a queue entry are guest data: every copy stays inside the
// memory it is meant for and stops where its source stops being readable.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/bus.h"

// The tile generator's memories hold little-endian words: a word as the
// game means it, byte-reversed on the bus.
inline uint32_t tilegen_word(uint32_t address) { return __builtin_bswap32(bus_read32(address)); }
inline void tilegen_put(uint32_t address, uint32_t word) {
  bus_write32(address, __builtin_bswap32(word));
}

// The layer control values the game uses: all layers on, and blanked.
constexpr uint32_t k_layer_ctrl_normal = 0x3300;
constexpr uint32_t k_layer_ctrl_blank = 0x3F00;
// layer_ctrl_set's argument that only reads.
constexpr uint32_t k_layer_ctrl_read = ~uint32_t{0};

// The two kinds of tileset data block: 4 and 8 bits a pixel.
constexpr uint32_t k_tileset_4bpp = 16;
constexpr uint32_t k_tileset_8bpp = 256;

// The palette queue holds at most this many entries; a push waits below it.
constexpr uint32_t k_palette_queue_max = 127;
// The drain's budget that start-up sets, in time-base ticks (about 1.69 ms).
constexpr uint32_t k_palette_budget_start = 0x69B4;
// The tile positions a tileset list may fill.
constexpr uint32_t k_tile_position_limit = 0x3FFF;

// ---- set-up and layer control -------------------------------------------------------------

// Registers, the two tables and the scroll registers to their start-up
// values, the layer control to normal and the drain budget set.
void tilegen_init();
// Returns the layer control shadow; a value other than k_layer_ctrl_read is
// written to the register and kept as the new shadow.
uint32_t layer_ctrl_set(uint32_t value);
// Layers blanked and palette entry 0 black, or back to normal with entry 0
// restored.
void screen_blank();
void screen_normal();
// Fills the 8 KB tilemap at an address with blank entries; returns the
// address after it.
uint32_t tilemap_clear(uint32_t tilemap);
// The text font's eight palettes in both banks and its glyphs, each glyph
// into two tiles.
void text_font_load();

// ---- tilesets -------------------------------------------------------------------------------

// Uploads tileset t of the selected directory at tile position P: patterns
// into pattern memory, colours into the palette queue. Returns the data
// block's kind (16 or 256) with the tile base and the next free position in
// *base and *next; 0 for any other kind, leaving both as they were.
uint32_t tileset_upload(uint32_t tileset, uint32_t position, uint32_t* base, uint32_t* next);
// Uploads the tilesets of a list of u16 numbers from the position in guest
// RAM, keeping each one's tile base; returns the address where the list
// stopped (its end mark, the first number out of range, the entry after the
// one that filled the tile positions, or the end of readable memory).
uint32_t tilesets_load(uint32_t list);

// ---- palettes -------------------------------------------------------------------------------

// Queues a copy of count colours, the first read at source + 2, to a
// palette RAM address; waits while the queue is full. Returns the source
// advanced past the colours.
uint32_t palette_queue_push(uint32_t source, uint32_t destination, uint32_t count);
// The vblank's drain: copies queued entries, each whole, until the budget
// in guest RAM is spent or the queue is empty.
void palette_queue_drain();
// Re-queues the palettes of tileset t for the tile base of slot s (bank b
// for 4-bit tilesets); nothing when either is out of range.
void palette_reload(uint32_t tileset, uint32_t slot, uint32_t bank);
// A 4-bit block's colours (16 a group, read as one run) to the palettes of
// a tile base in a bank.
void palette_reload_4bpp(uint32_t block, uint32_t base, uint32_t bank);
// An 8-bit block's colours, group by group, to the palettes of a tile base.
void palette_reload_8bpp(uint32_t block, uint32_t base);
