// The tile generator's 2D layers: four scrolling layers of 8 x 8 tiles in
// two pairs, drawn from the board's video memory and registers into 32-bit
// ARGB pixels in two passes around the 3D picture (pass 0 below it, pass 1
// above it). The native picture is 496 x 384; it sits centred in a canvas of
// any width, and the HUD rows the game declares can pin parts of it to the
// left or right edge instead. The renderer only reads guest state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/devices/board_regs.h"

struct tgs_snap_t;

constexpr int k_tilegen_width = 496;  // native pixels a line
constexpr int k_tilegen_lines = 384;
constexpr int k_tilegen_layers = 4;
constexpr int k_tilegen_regs = 64;
constexpr int k_tilegen_hud_rows = 16;

// One rectangle of the game's HUD table: native pixels [x0, x1) x [y0, y1),
// compared as signed 16-bit values; anchor 1 pins it to the canvas's left
// edge, 2 to its right edge; bit n of layer_mask applies it to layer n. The
// layout is the port settings' row, so start-up copies rows as they are.
struct tilegen_hud_row {
  uint16_t x0, y0, x1, y1;
  uint8_t anchor;
  uint8_t layer_mask;
};
static_assert(sizeof(tilegen_hud_row) == 10);
static_assert(offsetof(tilegen_hud_row, anchor) == 8);
static_assert(offsetof(tilegen_hud_row, layer_mask) == 9);

constexpr uint8_t k_tilegen_anchor_left = 1;
constexpr uint8_t k_tilegen_anchor_right = 2;

// ---- video memory -----------------------------------------------------------------
// Offsets into the video memory, whose values are little-endian. The
// registers are named in runtime/devices/board_regs.h; each word there is
// byte-reversed from what the guest wrote.

constexpr uint32_t k_tilegen_line_scroll = 0xF6000;  // 0x400 a layer, 16 bits a line
constexpr uint32_t k_tilegen_line_scroll_step = 0x400;
constexpr uint32_t k_tilegen_line_select = 0xF7000;  // 32 bits a line
constexpr uint32_t k_tilegen_name_tables = 0xF8000;  // 64 x 64 entries of 16 bits a layer
constexpr uint32_t k_tilegen_name_table_step = 0x2000;
constexpr uint32_t k_tilegen_palette = 0x100000;     // 32 bits an entry, the colour in the low half

inline uint32_t tilegen_le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t tilegen_le32(const uint8_t* p) { return tilegen_le16(p) | tilegen_le16(p + 2) << 16; }
// The value the tile generator sees in the register at a guest address of
// its window (board_regs.h), from the words as the guest wrote them.
inline uint32_t tilegen_reg(const uint32_t* regs, uint32_t address) {
  return __builtin_bswap32(regs[((address - k_tilegen_regs_base) >> 2) & (k_tilegen_regs - 1)]);
}

// ---- the game's HUD table ---------------------------------------------------------
// The table belongs to the port settings, a layer above this one, so start-up
// hands the layers a source for it. Until it does there are no HUD rows.

// Copies the game's current rows into rows (room for k_tilegen_hud_rows) and
// answers the game's row count, which may be out of 0..16.
using tilegen_hud_source = int (*)(tilegen_hud_row rows[k_tilegen_hud_rows]);
// Null removes the source.
void tilegen_set_hud_source(tilegen_hud_source source);
// The current rows through the source, their count clipped to 0..16.
int tilegen_hud_table(tilegen_hud_row rows[k_tilegen_hud_rows]);

// ---- the field's passes -----------------------------------------------------------

// Draws the layers of pass 0 (below the 3D picture) or pass 1 (above it)
// from the live video memory, registers and HUD table over the target's
// current content: the host's canvas unless redirected.
void tilegen_render_pass(int pass);
// Redirects the passes to pixels of width x height; null restores the
// canvas.
void tilegen_set_target(uint32_t* pixels, int width, int height);

// The live state rendered into a buffer in clear mode: every pixel that no
// layer covers becomes 0. Nothing happens when pixels is null or a side is
// below 1.
void tilegen_render_layer(int pass, uint32_t* pixels, int width, int height);
// The same from a snapshot's video memory, registers and HUD rows; a null
// snapshot, or one without video memory, clears the buffer to 0. The
// snapshot must stay acquired for the call.
void tilegen_render_layer_state(int pass, uint32_t* pixels, int width, int height,
                                const tgs_snap_t* snap);

// The per-layer parameters of one pass, for a back end that draws the layers
// itself: whether each layer is drawn in this pass, its 4-bit mode, its X and
// Y scroll (line scroll not applied), and the colour-offset register values
// of pair A and pair B. Any output may be null. Answers the pair B value.
uint32_t tilegen_layer_params(const uint32_t regs[k_tilegen_regs], int pass, int enabled[4],
                              int four_bit[4], int x_scroll[4], int y_scroll[4],
                              uint32_t offsets[2]);
// The host's enable of one layer (all on at start); other indices are
// ignored.
void tilegen_enable_layer(int index, int on);

// ---- the two renderers ------------------------------------------------------------

// Tile-generator state to render from: video memory of k_vram_size bytes in
// guest address order, the 64 register words as the guest wrote them, and
// the HUD rows (a count outside 0..16 is clipped).
struct tilegen_state_view {
  const uint8_t* vram;
  const uint32_t* regs;
  const tilegen_hud_row* hud;
  int hud_count;
};

// The field's two passes over the canvas, drawn a range of rows at a time,
// from any thread and in any order of the ranges: each row comes out as the
// whole pass draws it. The live state is gathered once, on the field's
// thread, and must stay as it is until the last range is drawn.
struct tilegen_rows_job {
  tilegen_state_view state;  // no video memory: nothing is drawn
  tilegen_hud_row hud[k_tilegen_hud_rows];
  int shown;                 // the layers the host and the layer mask let show, a bit each
  bool any_drawn[2];         // whether each pass draws a layer at all
  uint32_t* pixels;
  int width, height;
};
// Gathers the live state for the passes into pixels of width x height;
// false when a diagnostic switch wants whole passes or a target is set, and
// then tilegen_render_pass draws them.
bool tilegen_rows_begin(tilegen_rows_job* job, uint32_t* pixels, int width, int height);
// Draws rows [row0, row1) of pass 0 or 1 over their current content, as
// tilegen_render_pass draws them.
void tilegen_render_rows(const tilegen_rows_job& job, int pass, int row0, int row1);

// The renderer of every path: tile runs through palette tables. clear 1
// clears every row first (clear mode); direct 1 writes whole tile rows in
// one step wherever they land inside the row, direct 0 tests each pixel
// against the row's bounds (the same picture, slower).
void tilegen_render_pass_fast(int pass, uint32_t* pixels, int width, int height,
                              const tilegen_state_view& state, int clear, int direct);
// The plain per-pixel form of the same picture, kept as the definition the
// fast one is held against.
void tilegen_render_pass_ref(int pass, uint32_t* pixels, int width, int height,
                             const tilegen_state_view& state, int clear);

// The ARGB colour of a palette index with a pair's colour-offset register
// value applied; 0 when the entry is transparent.
uint32_t tilegen_palette_colour(const uint8_t* vram, uint32_t index, uint32_t colour_offset);

// Tests only: the form that draws whole tile rows, all of them giving the
// same pixels: 0 a colour lookup a pixel, 1 4-bit rows by byte shuffles
// (SSSE3), 2 rows as 8 lanes (AVX2); -1 the widest this processor has,
// the one start-up takes. A form beyond the processor's is lowered to its
// widest; answers the form in effect.
int tilegen_tile_form(int form);

// Tests and start-up only: every layer enabled by the host, the canvas as
// the target, the diagnostics' counters cleared. The HUD source stays.
void tilegen_reset();
