// The front end's bitmap fonts: an atlas picture and "glyphs.json", which
// places each character's box anywhere in the atlas and may give the cell
// size. The cell is the advance of a character without a glyph and the
// line's height; each atlas pixel is drawn as a square block of the
// font's design scale.
#pragma once
#include <cstddef>
#include <cstdint>

#include "menus/art/ui_pixels.h"

constexpr int k_ui_glyphs = 128;  // character codes 0 to 127; above, the low seven bits

// A glyph's box in the atlas and its placement, in atlas pixels.
struct ui_glyph {
  int16_t x, y, w, h;
  int16_t advance, xoffset, yoffset;
  int16_t present;  // 1 when "glyphs.json" described it
};
static_assert(sizeof(ui_glyph) == 16);

struct ui_font {
  const char* folder;  // in the UI folder
  int32_t scale;       // design pixels an atlas pixel
  int32_t cell_w, cell_h;
  ui_pixels atlas;
  int32_t atlas_w, atlas_h;
  ui_glyph glyphs[k_ui_glyphs];
};

// The cells "glyphs.json" may give; another keeps the font's.
constexpr int k_ui_cell_max = 256;

// Loads "atlas.png" and "glyphs.json" from the font's folder in ui_folder.
// On success the font holds them (its cell replaced when the file gives
// one) and 1 is returned; on failure it is left as it was, the log says
// why, and 0 is returned.
int font_load(ui_font* font, const char* ui_folder);

// The JSON string at p (which must be its opening quote), ending before
// end: up to size - 1 characters of it into out (NUL-terminated; out may be
// null with size 0), their number through length (may be null). \n and \t
// give newline and tab, \u the low eight bits of the hex number that
// follows and steps over four characters (fewer where the text ends
// first), any other escaped character stands for itself. The position after the closing quote, or null when the text ends
// before it.
const char* json_str(const char* p, const char* end, char* out, size_t size, size_t* length);

// Reads the cell and the glyphs of "glyphs.json"'s text into font, which
// keeps its cell unless the text gives one within 1 to k_ui_cell_max. The
// number of glyphs stored, or -1 when an entry is malformed (glyphs stored
// before it stay in font). name labels the file in log lines.
int ui_glyphs_scan(const char* text, size_t length, ui_font* font, const char* name);

// Every glyph's box cut to the atlas, its offsets moved by what was cut
// from its top and left so that the pixels it keeps stay in place.
void ui_glyphs_clip(ui_font* font);
