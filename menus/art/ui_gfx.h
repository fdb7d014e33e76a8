// The front end's art and drawing: the eight art pieces and two fonts of
// the UI folder, the fit of the fixed 1920 x 1080 design onto a canvas of
// any size, the pieces rescaled once per canvas size, and the primitives.
// Callers speak design coordinates; a design point (x, y) lies at canvas
// pixel (trunc(x s + ox + 0.5), trunc(y s + oy + 0.5)). Every primitive
// clips to the canvas. Main thread only.
#pragma once
#include <cstdint>

#include "menus/art/ui_font.h"
#include "menus/art/ui_pixels.h"

constexpr int k_ui_design_w = 1920;
constexpr int k_ui_design_h = 1080;

// The pieces, by the index callers name them with.
enum ui_piece_index : int {
  k_ui_background = 0,
  k_ui_disclaimer = 1,
  k_ui_content_window = 2,
  k_ui_header_bar = 3,
  k_ui_tooltip_bar = 4,
  k_ui_menu_title = 5,
  k_ui_logo = 6,
  k_ui_pause = 7,  // optional: without it the pause overlay stays off
  k_ui_pieces = 8,
};

// How a piece is scaled to the canvas.
enum ui_piece_mode : int32_t {
  k_ui_mode_background = 0,  // covers the canvas, cropped to it
  k_ui_mode_area = 1,        // area-resampled into its box
  k_ui_mode_border = 2,      // stretched with its 3-pixel borders kept
};

enum ui_font_index : int { k_ui_text8 = 0, k_ui_attract24 = 1, k_ui_fonts = 2 };

enum ui_align : int { k_ui_left = 0, k_ui_centre = 1, k_ui_right = 2 };

struct ui_piece {
  const char* file;
  int32_t mode;  // ui_piece_mode
  int32_t optional;
  int32_t x, y, w, h;  // where its visible part lies in the design
  ui_pixels source;    // w x h, at design resolution
  ui_pixels scaled;    // for the current canvas, at its placement
  int32_t place_x, place_y, place_w, place_h;
};

// ---- loading ---------------------------------------------------------------------

// Loads the eight pieces, then both fonts, from folder. 1 when every
// required part loaded; else 0, with the reason on the log, and what was
// loaded before is kept as it was.
int ui_gfx_load(const char* folder);

// ---- each picture ------------------------------------------------------------------

// Fits the design to the canvas; a canvas size other than the last one
// rescales every loaded piece.
void ui_gfx_begin(const ui_canvas* canvas);
// The design point under canvas pixel (px, py) of a canvas of that size
// (its own fit, no ui_gfx_begin needed); -1, -1 for a canvas with no area.
void ui_gfx_canvas_point(int width, int height, int px, int py, int* design_x, int* design_y);

// ---- drawing, in design coordinates ---------------------------------------------

// The piece at its place, shifted down by shift design pixels.
void ui_gfx_piece(const ui_canvas* canvas, int piece, int shift);
// The menus' base picture (the background when asked, the title, the
// content window and the tooltip bar), built once per canvas size and
// background choice and copied whole.
void ui_gfx_base(const ui_canvas* canvas, int with_background);
// The piece's source stretched into the rectangle with its borders kept;
// 0 when the piece has no source pixels.
int ui_gfx_piece_box(const ui_canvas* canvas, int piece, int x, int y, int w, int h);
// A rectangle of a 0xAARRGGBB colour; a design width or height of at least
// 1 covers at least one canvas pixel.
void ui_gfx_rect(const ui_canvas* canvas, int x, int y, int w, int h, uint32_t colour);
// A NUL-terminated text whose line's top is y: align (ui_align) says
// whether x is its left edge, its centre or its right edge; a shade of 0
// to 255 scales the glyphs' colours by shade / 256, 256 or more draws them
// as they are.
void ui_gfx_text(const ui_canvas* canvas, int font, int x, int y, int align, int shade,
                 const char* text);

// ---- queries -----------------------------------------------------------------------

// The text's width in design pixels as it draws on the current canvas.
int ui_gfx_text_w(int font, const char* text);
// The font's line height in design pixels.
int ui_gfx_line_h(int font);
int ui_gfx_have(int piece);
void ui_gfx_piece_rect(int piece, int* x, int* y, int* w, int* h);
int ui_gfx_base_builds();

// ---- the fit, and the state for tests ----------------------------------------------

struct ui_gfx_fit {
  double m;  // the margin: 0.95 above 576 lines, else 0.9
  double s;  // canvas pixels a design pixel
  double ox, oy;
};
// The fit of the design onto a canvas of that size.
ui_gfx_fit ui_gfx_fit_for(int width, int height);
// The fit of the last ui_gfx_begin, and how many canvas sizes it has seen.
ui_gfx_fit ui_gfx_current_fit();
uint32_t ui_gfx_scale_generation();
// The loaded records; null for an index out of range.
const ui_piece* ui_gfx_piece_at(int piece);
const ui_font* ui_gfx_font_at(int font);
// Tests and start-up only: nothing loaded, no canvas seen, no base built.
void ui_gfx_reset();
