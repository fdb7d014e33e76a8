// UI folders for the front end's art, made at test time: pictures of
// 0xAARRGGBB pixels written as PNG files, the eight pieces on a design-size
// canvas with their visible part in a box, and two fonts whose atlas holds
// four glyphs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

struct ui_picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top to bottom

  ui_picture() = default;
  ui_picture(int w, int h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  // Fills the box (clipped to the picture) with one colour.
  ui_picture& fill(int x, int y, int w, int h, uint32_t colour);
};

// Writes the picture as a PNG file; false when it cannot be written.
bool write_png(const std::string& path, const ui_picture& picture);

// Where each boxed piece's visible part lies in the design, and its
// colour; the backgrounds are opaque and whole.
struct ui_art_piece {
  const char* file;
  int x, y, w, h;
  uint32_t colour;
};
// The eight pieces in the order of their index: each boxed piece a box of
// its own colour (the tooltip bar the design's full width), the pause
// overlay among them.
const std::vector<ui_art_piece>& ui_art_pieces();

// The fonts' atlas: 32 x 8 with the glyphs 'A' to 'D', each 8 x 8 at x =
// 8 i, opaque white but for a half-transparent pixel at its (1, 0) and a
// transparent one at its (2, 0).
ui_picture ui_font_atlas();
// glyphs.json for that atlas: the four glyphs with an advance of 8.
std::string ui_glyphs_json();

// A whole UI folder at dir (made if missing): the pieces and both fonts.
// false when a file cannot be written.
bool write_ui_art(const std::string& dir);
// One font's folder in the UI folder dir: the atlas and its glyphs.json.
bool write_ui_font(const std::string& dir, const char* font);
// A whole UI folder as write_ui_art makes it, but both fonts with a glyph
// for every printable character, each its own pattern of its code's bits,
// so that any changed text shows in a golden picture.
bool write_ui_art_all_glyphs(const std::string& dir);
// One file's text.
bool write_text(const std::string& path, const std::string& text);

}  // namespace kt_test
