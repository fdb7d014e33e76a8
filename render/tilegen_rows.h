// The tile generator's inner loops: one layer's tiles on one line written
// into a canvas row, 8 pixels of a tile row at a time. They come in the
// forms this processor can run (a colour lookup a pixel, byte shuffles for
// 4-bit tiles, 8 lanes a tile row), all giving the same pixels; the fast
// renderer (tilegen.cpp) resolves the tiles and picks a form once a call.
#pragma once
#include <cstdint>

// One name-table entry of a layer's row, resolved for the 8 lines it
// serves. An empty entry is a tile of zero pixels whose colours are all 0
// (transparent), so that the loops draw it as any other and take no branch.
struct tilegen_tile {
  const uint8_t* pixels;    // the tile's first row of pixels
  const uint32_t* colours;  // its palette group (4-bit) or bank (8-bit); 0 where transparent
};

// A layer's name-table row, resolved, twice over: entry c and c + 64 are
// the same tile, so that a line's run (layer x up to 511 + 495) indexes it
// without wrapping.
constexpr int k_tilegen_row_tiles = 128;

// One layer's tiles on one line.
struct tilegen_tile_line {
  const tilegen_tile* tiles;  // k_tilegen_row_tiles of them
  int row_offset;             // bytes from a tile's first row of pixels to this line's
  // For byte shuffles: the colours of a 4-bit tile as four planes of 16
  // bytes (blue, green, red, alpha), at planes + 4 * (colours - colour_base).
  const uint32_t* colour_base;
  const uint8_t* planes;
};

enum tilegen_tile_form : int {
  k_tilegen_form_lookup = 0,   // a colour lookup a pixel
  k_tilegen_form_shuffle = 1,  // 4-bit rows through byte shuffles (SSSE3)
  k_tilegen_form_lanes = 2,    // rows as 8 lanes of 32 bits (AVX2)
};

// The widest form this processor and build have.
int tilegen_rows_best_form();

// A piece of a pair's line: native pixels from .. from + n - 1 of layer
// `which` (0 the pair's primary, 1 its alternate), landing from canvas x
// `at` on.
struct tilegen_span {
  int which, from, n, at;
};

// The pair's two layers on one line; a layer's pixel k is its pixel
// k + x_scroll (below 8 * k_tilegen_row_tiles).
struct tilegen_pair_row {
  tilegen_tile_line layer[2];
  int x_scroll[2];
  bool four_bit[2];
};

// Writes the opaque pixels of the spans over the row, one span after the
// other; every one of them lands inside the row, which is `width` pixels.
using tilegen_rows_fn = void (*)(const tilegen_pair_row& pair, const tilegen_span* spans, int count, uint32_t* row,
                                 int width);
// The loop of a form; one the processor lacks draws through the widest it
// has.
tilegen_rows_fn tilegen_rows_for(int form);

// The colours of layer pixels x .. x + n - 1 into out, 0 where transparent:
// for writes that test each pixel against the row's bounds.
void tilegen_rows_decode(const tilegen_tile_line& l, bool four_bit, int x, int n, uint32_t* out);
