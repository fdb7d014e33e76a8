// The front end's art, fonts and drawing. The expensive work (resampling
// the backgrounds and the logo, stretching the panels) is done once per
// canvas size in ui_gfx_begin; the base picture, the same on most pages, is
// cached and copied whole; text and rectangles are drawn directly.
#include "menus/art/ui_gfx.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "menus/art/ui_png.h"
#include "runtime/core/log.h"
#include "runtime/ppc/bits.h"

namespace {

// ---- the tables ----------------------------------------------------------------------

struct piece_row {
  const char* file;
  int32_t mode;
  bool crop;  // to the box of its pixels with alpha above 0
  bool optional;
};
// The row order has to match ui_piece_index, because row i is loaded into g_piece[i] and callers
// name pieces by that index.
constexpr piece_row k_piece_rows[k_ui_pieces] = {
    {"Background.png", k_ui_mode_background, false, false},
    {"disclaimersplash.png", k_ui_mode_background, false, false},
    {"ContentWindow.png", k_ui_mode_border, true, false},
    {"headerbar.png", k_ui_mode_border, true, false},
    {"tooltipbar.png", k_ui_mode_border, true, false},
    {"menutitle.png", k_ui_mode_border, true, false},
    {"VRLogo.png", k_ui_mode_area, true, false},
    {"pauseol.png", k_ui_mode_border, true, true},
};

struct font_row {
  const char* folder;
  int32_t scale;
  int32_t cell_w, cell_h;
};
constexpr font_row k_font_rows[k_ui_fonts] = {
    {"text8", 4, 8, 8},
    {"attract24", 2, 16, 24},
};

// The base picture's layers after the optional background, bottom first.
constexpr int k_base_layers[] = {k_ui_menu_title, k_ui_content_window, k_ui_tooltip_bar};

// ---- module state ------------------------------------------------------------------

// A font before its files are loaded: its table row, no atlas, no glyph.
ui_font unloaded_font(int i) {
  const font_row& row = k_font_rows[i];
  return ui_font{row.folder, row.scale, row.cell_w, row.cell_h, {}, 0, 0, {}};
}

ui_piece g_piece[k_ui_pieces];
// The table values are in place before any load, so ui_gfx_line_h answers at once, while
// ui_gfx_text draws nothing until there is an atlas.
ui_font g_font[k_ui_fonts] = {unloaded_font(0), unloaded_font(1)};

struct mapping {
  ui_gfx_fit fit;
  int32_t width, height;  // the canvas last seen
  uint32_t generation;    // counts the canvas sizes seen
};
mapping g_map;

// The size, background and generation together are the key of the held picture. The generation
// matters when the canvas goes from one size to another and back: the size matches again, but the
// pieces have been rescaled since.
struct base_cache {
  ui_pixels pixels;
  uint64_t count;  // pixels held
  int32_t width, height, background;
  uint32_t generation;
  bool built;
  int builds;
};
base_cache g_base;

// ---- canvas geometry ---------------------------------------------------------------

int32_t to_canvas(double v, double s, double offset) { return kt_sat_i32(v * s + offset + 0.5); }
// Callers map both edges of a box and subtract, rather than scaling its width, so boxes that touch
// in the design also touch on the canvas. On 1280 x 720, s is 0.6333 and ox is 32, so x = 100
// gives 95.83 and lands at 95.
int32_t canvas_x(double x) { return to_canvas(x, g_map.fit.s, g_map.fit.ox); }
int32_t canvas_y(double y) { return to_canvas(y, g_map.fit.s, g_map.fit.oy); }

// The part of the span [at, at + n) that lies in 0..size - 1.
struct span {
  int32_t begin, end;
};
// The sums are 64-bit, so a far-off position plus a large size does not wrap. A span wholly
// outside comes back empty: clip(-5, 12, 100) is 0 to 7, clip(150, 10, 100) is 100 to 100.
span clip(int64_t at, int64_t n, int32_t size) {
  int64_t begin = std::clamp<int64_t>(at, 0, size);
  int64_t end = std::clamp<int64_t>(at + std::max<int64_t>(n, 0), 0, size);
  return {int32_t(begin), int32_t(std::max(begin, end))};
}

bool drawable(const ui_canvas* c) { return c && c->pixels && c->width > 0 && c->height > 0; }

uint32_t* row_of(const ui_canvas* c, int32_t y) { return c->pixels + size_t(y) * size_t(c->width); }

// A picture of w x h blended at (left, top).
void blend_picture(const ui_canvas* c, const uint32_t* src, int32_t w, int32_t h, int64_t left,
                   int64_t top) {
  span cols = clip(left, w, c->width), rows = clip(top, h, c->height);
  for (int32_t y = rows.begin; y < rows.end; y++) {
    // Reading starts as far into the picture as the canvas edge cuts it: with left = -10 the first
    // column taken is 10.
    const uint32_t* from = src + size_t(y - top) * size_t(w) + size_t(cols.begin - left);
    uint32_t* to = row_of(c, y);
    for (int32_t x = cols.begin; x < cols.end; x++, from++) to[x] = blend(to[x], *from);
  }
}

// The canvas's part of a rectangle in one colour: opaque overwrites, else
// blends.
void fill(const ui_canvas* c, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour) {
  span cols = clip(x, w, c->width), rows = clip(y, h, c->height);
  bool opaque = colour >> 24 == 0xFF;
  for (int32_t v = rows.begin; v < rows.end; v++) {
    uint32_t* to = row_of(c, v);
    for (int32_t u = cols.begin; u < cols.end; u++) to[u] = opaque ? colour : blend(to[u], colour);
  }
}

// ---- loading -----------------------------------------------------------------------

// The smallest box holding every pixel with alpha above 0; false when there
// is none.
bool alpha_box(const uint32_t* px, int32_t w, int32_t h, int32_t box[4]) {
  // The box starts inside out, so the first visible pixel sets all four edges and x1 stays -1 if
  // there is none. The maxima are inclusive, hence the + 1 below: columns 10 to 19 give a width of
  // 10.
  int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      if ((px[size_t(y) * size_t(w) + size_t(x)] >> 24) == 0) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return false;
  box[0] = x0, box[1] = y0, box[2] = x1 - x0 + 1, box[3] = y1 - y0 + 1;
  return true;
}

// One piece into *out: 1 when it loaded or is optional and missing, 0 when
// the whole load fails.
int load_piece(const char* folder, const piece_row& row, ui_piece* out) {
  *out = ui_piece{row.file, row.mode, row.optional ? 1 : 0, 0, 0, 0, 0, {}, {}, 0, 0, 0, 0};
  int w = 0, h = 0;
  ui_pixels full = load_png(folder, row.file, &w, &h);
  if (!full) {
    // A missing optional piece keeps its name and mode but has no source, so rescale leaves it
    // without a scaled picture, ui_gfx_piece skips it and ui_gfx_have gives 0.
    if (!row.optional) return 0;
    kt_log_write("[ui] %s missing: not drawn (the pause overlay stays off)\n", row.file);
    return 1;
  }
  // Each file has to be the full design size, since a pixel's position in the file is taken as its
  // design position; the crop box found below is the piece's placement.
  if (w != k_ui_design_w || h != k_ui_design_h) {
    kt_log_write("[ui] %s is %dx%d, not 1920x1080\n", row.file, w, h);
    return 0;
  }
  int32_t box[4] = {0, 0, w, h};
  // A wholly transparent picture makes alpha_box return false with box untouched, so it is kept
  // whole. A box equal to the whole picture also skips the copy.
  if (row.crop && alpha_box(full.get(), w, h, box) && (box[2] != w || box[3] != h)) {
    out->source = ui_pixels_alloc(box[2], box[3]);
    if (!out->source) {
      kt_log_write("[ui] %s: out of memory\n", row.file);
      return 0;
    }
    for (int32_t y = 0; y < box[3]; y++) {
      std::memcpy(&out->source[size_t(y) * size_t(box[2])],
                  &full[size_t(box[1] + y) * size_t(w) + size_t(box[0])], size_t(box[2]) * 4);
    }
  } else {
    out->source = std::move(full);
  }
  out->x = box[0], out->y = box[1], out->w = box[2], out->h = box[3];
  kt_log_write("[ui] %s: box %d,%d %dx%d\n", row.file, box[0], box[1], box[2], box[3]);
  return 1;
}

// ---- rescaling -----------------------------------------------------------------------

// A background covers the canvas: resampled by the larger of the two
// scales, its middle kept.
void scale_background(ui_piece* p, int32_t width, int32_t height) {
  double c = std::max(double(width) / k_ui_design_w, double(height) / k_ui_design_h);
  // The max with the canvas size keeps rounding from leaving the picture a pixel short, which
  // would make the crop offsets or the row copies run outside it. For 1024 x 768 the scale is
  // 0.7111, the picture 1365 x 768, and 170 columns are cut at the left.
  int32_t rw = std::max(width, kt_sat_i32(k_ui_design_w * c + 0.5));
  int32_t rh = std::max(height, kt_sat_i32(k_ui_design_h * c + 0.5));
  ui_pixels out = ui_pixels_alloc(width, height);
  if (!out) return;
  if (rw == width && rh == height) {
    if (!resample_area(p->source.get(), p->w, p->h, out.get(), rw, rh)) return;
  } else {
    ui_pixels whole = ui_pixels_alloc(rw, rh);
    if (!whole || !resample_area(p->source.get(), p->w, p->h, whole.get(), rw, rh)) return;
    int32_t left = (rw - width) / 2, top = (rh - height) / 2;
    for (int32_t y = 0; y < height; y++) {
      std::memcpy(&out[size_t(y) * size_t(width)], &whole[size_t(top + y) * size_t(rw) + size_t(left)],
                  size_t(width) * 4);
    }
  }
  // Set last, so each early return above leaves the piece in the cleared state rescale gave it.
  p->scaled = std::move(out);
  p->place_x = 0, p->place_y = 0, p->place_w = width, p->place_h = height;
}

// The border-preserving stretch of a source into w x h.
void stretch_border(const uint32_t* src, int32_t sw, int32_t sh, uint32_t* dst, int32_t w,
                    int32_t h) {
  // The column map is the same for every row, so it is worked out once. From 300 columns to 200,
  // the outer 2 columns on each side come from the outer 3 of the source (0 and 1, 297 and 298),
  // and the 196 between them sample the inner 294.
  std::vector<int32_t> cols(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; x++) cols[size_t(x)] = edge_map(x, sw, w);
  for (int32_t y = 0; y < h; y++) {
    const uint32_t* from = src + size_t(edge_map(y, sh, h)) * size_t(sw);
    uint32_t* to = dst + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; x++) to[x] = from[cols[size_t(x)]];
  }
}

// A panel or the logo is placed at its box mapped to the canvas (a box of
// the design's full width takes the canvas's).
void scale_boxed(ui_piece* p, int32_t width) {
  // Reads the fit through canvas_x and canvas_y, so g_map.fit must already belong to this canvas.
  // The sizes are at least 1 because a tiny canvas can round both edges to the same pixel.
  int32_t x0 = canvas_x(p->x), y0 = canvas_y(p->y);
  int32_t w = std::max(1, canvas_x(double(p->x) + p->w) - x0);
  int32_t h = std::max(1, canvas_y(double(p->y) + p->h) - y0);
  // Without this a full-width bar would stop at the margins: on 1280 x 720 it would run from 32 to
  // 1248. Its height still follows the fit.
  if (p->x == 0 && p->w == k_ui_design_w) x0 = 0, w = width;
  ui_pixels out = ui_pixels_alloc(w, h);
  if (!out) return;
  if (p->mode == k_ui_mode_area) {
    if (!resample_area(p->source.get(), p->w, p->h, out.get(), w, h)) return;
  } else {
    stretch_border(p->source.get(), p->w, p->h, out.get(), w, h);
  }
  p->scaled = std::move(out);
  p->place_x = x0, p->place_y = y0, p->place_w = w, p->place_h = h;
}

// A piece that cannot be rescaled (no memory) is not drawn until the next
// size change.
void rescale(ui_piece* p, int32_t width, int32_t height) {
  // The old picture is freed before the new one is allocated, so the two are not held together,
  // and a failure cannot leave art of the wrong size behind.
  p->scaled.reset();
  p->place_x = p->place_y = p->place_w = p->place_h = 0;
  if (!p->source || width <= 0 || height <= 0) return;
  if (p->mode == k_ui_mode_background) {
    scale_background(p, width, height);
  } else {
    scale_boxed(p, width);
  }
}

// ---- text --------------------------------------------------------------------------

const ui_font* font_of(int font) { return font >= 0 && font < k_ui_fonts ? &g_font[font] : nullptr; }

// Canvas pixels an atlas pixel at the current scale.
int32_t atlas_pixel(const ui_font& f) { return std::max(1, kt_sat_i32(f.scale * g_map.fit.s + 0.5)); }

// The cast keeps a signed char from giving a negative index. Codes past the table wrap round to an
// earlier glyph; the mask reaches every glyph only if k_ui_glyphs is a power of two.
const ui_glyph& glyph_of(const ui_font& f, char c) {
  return f.glyphs[static_cast<unsigned char>(c) & (k_ui_glyphs - 1)];
}

// A character without a glyph still takes a cell's width. Measuring and drawing both come through
// here, so aligned text ends where text_width says it does.
int64_t advance_of(const ui_font& f, const ui_glyph& g, int32_t p) {
  return int64_t(p) * (g.present ? g.advance : f.cell_w);
}

int64_t text_width(const ui_font& f, int32_t p, const char* text) {
  int64_t w = 0;
  for (const char* c = text; *c; c++) w += advance_of(f, glyph_of(f, *c), p);
  return w;
}

// Alpha is kept, so shading darkens a glyph without making it fainter. A channel of 200 at shade
// 128 becomes 100; a negative shade counts as 0 and gives black.
uint32_t shaded(uint32_t colour, int shade) {
  if (shade >= 256) return colour;
  uint32_t k = uint32_t(std::max(shade, 0));
  uint32_t r = (colour >> 16 & 0xFF) * k / 256, g = (colour >> 8 & 0xFF) * k / 256,
           b = (colour & 0xFF) * k / 256;
  return (colour & 0xFF000000u) | r << 16 | g << 8 | b;
}

void draw_glyph(const ui_canvas* c, const ui_font& f, const ui_glyph& g, int64_t x, int64_t y,
                int32_t p, int shade) {
  // Each visible atlas pixel becomes a block of p x p canvas pixels, and offsets scale by p too.
  // With p = 3, column 2 of a glyph with xoffset 1 starts 9 pixels right of the pen. Clipping is
  // left to fill.
  for (int32_t row = 0; row < g.h; row++) {
    const uint32_t* from = &f.atlas[size_t(g.y + row) * size_t(f.atlas_w) + size_t(g.x)];
    for (int32_t col = 0; col < g.w; col++) {
      if ((from[col] >> 24) == 0) continue;
      fill(c, x + int64_t(p) * (col + g.xoffset), y + int64_t(p) * (row + g.yoffset), p, p,
           shaded(from[col], shade));
    }
  }
}

}  // namespace

// ---- loading -----------------------------------------------------------------------

int ui_gfx_load(const char* folder) {
  // Everything is gathered in locals and moved into the module state after the last point of
  // failure, so a failed load cannot mix old and new art.
  ui_piece pieces[k_ui_pieces];
  for (int i = 0; i < k_ui_pieces; i++) {
    if (!load_piece(folder, k_piece_rows[i], &pieces[i])) return 0;
  }
  ui_font fonts[k_ui_fonts];
  for (int i = 0; i < k_ui_fonts; i++) {
    fonts[i] = unloaded_font(i);
    if (!font_load(&fonts[i], folder)) return 0;
  }
  for (int i = 0; i < k_ui_pieces; i++) g_piece[i] = std::move(pieces[i]);
  for (int i = 0; i < k_ui_fonts; i++) g_font[i] = std::move(fonts[i]);
  // The new pieces are scaled at the next picture, whatever its size.
  g_map.width = g_map.height = 0;
  // Needed for a ui_gfx_base that comes before the next ui_gfx_begin: the generation has not moved
  // yet, so the old art would still count as fresh.
  g_base.built = false;
  return 1;
}

// ---- each picture ------------------------------------------------------------------

ui_gfx_fit ui_gfx_fit_for(int width, int height) {
  ui_gfx_fit f;
  f.m = height > 576 ? 0.95 : 0.9;
  // The width is measured against 1440, not 1920, so a narrow canvas loses the sides of the design
  // instead of shrinking it further. At 640 x 480 both limits give 0.4, the design is 768 wide and
  // ox is -64.
  f.s = std::min(height * f.m / k_ui_design_h, width * f.m / 1440);
  f.ox = (width - k_ui_design_w * f.s) / 2;
  f.oy = (height - k_ui_design_h * f.s) / 2;
  return f;
}

void ui_gfx_begin(const ui_canvas* canvas) {
  if (!canvas) return;
  // The fit comes before the rescaling, which places the pieces by it.
  g_map.fit = ui_gfx_fit_for(canvas->width, canvas->height);
  if (canvas->width == g_map.width && canvas->height == g_map.height) return;
  g_map.width = canvas->width;
  g_map.height = canvas->height;
  // The new generation also makes the cached base picture stale.
  g_map.generation++;
  for (ui_piece& p : g_piece) rescale(&p, canvas->width, canvas->height);
}

void ui_gfx_canvas_point(int width, int height, int px, int py, int* design_x, int* design_y) {
  ui_gfx_fit f = ui_gfx_fit_for(width, height);
  // Guards the divisions below. The inverse truncates, so a round trip can lose a pixel: on 1280 x
  // 720, design x = 100 lands at 95, and 95 gives back 99.
  if (!(f.s > 0)) {
    *design_x = *design_y = -1;
    return;
  }
  *design_x = kt_sat_i32((px - f.ox) / f.s);
  *design_y = kt_sat_i32((py - f.oy) / f.s);
}

// ---- drawing -----------------------------------------------------------------------

void ui_gfx_piece(const ui_canvas* canvas, int piece, int shift) {
  if (piece < 0 || piece >= k_ui_pieces || !drawable(canvas)) return;
  const ui_piece& p = g_piece[piece];
  if (!p.scaled) return;
  if (p.mode == k_ui_mode_background) {
    // The copy takes the whole canvas in one go, so a canvas of another size than the last
    // ui_gfx_begin is refused. It also overwrites what was there and ignores shift, so a
    // background has to be drawn before anything else.
    if (p.place_w != canvas->width || p.place_h != canvas->height) return;
    std::memcpy(canvas->pixels, p.scaled.get(), size_t(p.place_w) * size_t(p.place_h) * 4);
    return;
  }
  // The top is mapped afresh instead of adding to place_y, so the shift is scaled by the fit and
  // rounded together with the position.
  blend_picture(canvas, p.scaled.get(), p.place_w, p.place_h, p.place_x,
                canvas_y(double(p.y) + shift));
}

void ui_gfx_base(const ui_canvas* canvas, int with_background) {
  if (!drawable(canvas)) return;
  auto draw_layers = [&](const ui_canvas* on) {
    if (with_background) ui_gfx_piece(on, k_ui_background, 0);
    for (int layer : k_base_layers) ui_gfx_piece(on, layer, 0);
  };
  uint64_t count = uint64_t(canvas->width) * uint64_t(canvas->height);
  // with_background is compared as given: 1 and 2 both draw the background but count as different
  // pictures.
  bool fresh = g_base.built && g_base.width == canvas->width && g_base.height == canvas->height &&
               g_base.background == with_background && g_base.generation == g_map.generation;
  if (!fresh) {
    // The buffer is kept while the pixel count is the same, even if the shape differs. A failed
    // allocation leaves the count at 0, so the next call tries again.
    if (g_base.count != count) {
      g_base.built = false;
      g_base.pixels = ui_pixels_alloc(canvas->width, canvas->height);
      g_base.count = g_base.pixels ? count : 0;
    }
    if (!g_base.pixels) {
      draw_layers(canvas);  // no cache: straight onto the canvas
      return;
    }
    // The layers blend over what is in the buffer, which is uninitialised or holds the last
    // picture, so it is cleared to transparent first.
    std::memset(g_base.pixels.get(), 0, size_t(count) * 4);
    ui_canvas cache{g_base.pixels.get(), canvas->width, canvas->height};
    draw_layers(&cache);
    g_base.width = canvas->width;
    g_base.height = canvas->height;
    g_base.background = with_background;
    g_base.generation = g_map.generation;
    g_base.built = true;
    g_base.builds++;
  }
  // Every canvas pixel is replaced, transparent ones included, so anything to be seen on top has
  // to be drawn after the base.
  std::memcpy(canvas->pixels, g_base.pixels.get(), size_t(count) * 4);
}

int ui_gfx_piece_box(const ui_canvas* canvas, int piece, int x, int y, int w, int h) {
  if (piece < 0 || piece >= k_ui_pieces || !g_piece[piece].source) return 0;
  const ui_piece& p = g_piece[piece];
  int32_t x0 = canvas_x(x), y0 = canvas_y(y);
  int64_t dw = int64_t(canvas_x(double(x) + w)) - x0, dh = int64_t(canvas_y(double(y) + h)) - y0;
  // The piece exists, so a rectangle with nothing to draw still returns 1.
  if (dw <= 0 || dh <= 0 || dw > INT32_MAX || dh > INT32_MAX || !drawable(canvas)) return 1;
  span cols = clip(x0, dw, canvas->width), rows = clip(y0, dh, canvas->height);
  std::vector<int32_t> from_col(size_t(cols.end - cols.begin));
  for (int32_t cx = cols.begin; cx < cols.end; cx++) {
    // The index is taken within the whole rectangle, not its visible part, so a box partly off the
    // canvas keeps its borders and stretch unchanged.
    from_col[size_t(cx - cols.begin)] = edge_map(cx - x0, p.w, int32_t(dw));
  }
  for (int32_t cy = rows.begin; cy < rows.end; cy++) {
    const uint32_t* from = &p.source[size_t(edge_map(cy - y0, p.h, int32_t(dh))) * size_t(p.w)];
    uint32_t* to = row_of(canvas, cy);
    for (int32_t cx = cols.begin; cx < cols.end; cx++) {
      to[cx] = blend(to[cx], from[from_col[size_t(cx - cols.begin)]]);
    }
  }
  return 1;
}

void ui_gfx_rect(const ui_canvas* canvas, int x, int y, int w, int h, uint32_t colour) {
  if (!drawable(canvas) || (colour >> 24) == 0) return;
  int64_t x0 = canvas_x(x), x1 = canvas_x(double(x) + w);
  int64_t y0 = canvas_y(y), y1 = canvas_y(double(y) + h);
  // On 1280 x 720, x = 12 with w = 1 maps both edges to 40; this widens it to one pixel so thin
  // lines do not vanish.
  if (w >= 1 && x1 <= x0) x1 = x0 + 1;
  if (h >= 1 && y1 <= y0) y1 = y0 + 1;
  fill(canvas, x0, y0, x1 - x0, y1 - y0, colour);
}

void ui_gfx_text(const ui_canvas* canvas, int font, int x, int y, int align, int shade,
                 const char* text) {
  const ui_font* f = font_of(font);
  if (!f || !f->atlas || !text || !drawable(canvas)) return;
  int32_t p = atlas_pixel(*f);
  int64_t pen = canvas_x(x);
  int64_t width = text_width(*f, p, text);
  if (align == k_ui_centre) pen -= width / 2;
  if (align == k_ui_right) pen -= width;
  // The block-rounded line centred in its exact line box.
  const double exact = double(f->scale) * f->cell_h * g_map.fit.s;
  // Blocks are whole pixels, so a line can be taller or shorter than its exact height. At s =
  // 0.6333 text8 has p = 3 and is 24 high against 20.27, so it moves up 1; attract24 has p = 1 and
  // is 24 against 30.4, so it moves down 3.
  int64_t top = int64_t(kt_sat_i32((exact - double(p) * f->cell_h) * 0.5 + 0.5)) +
                kt_sat_i32(g_map.fit.oy + y * g_map.fit.s + 0.5);
  for (const char* c = text; *c; c++) {
    const ui_glyph& g = glyph_of(*f, *c);
    if (g.present) draw_glyph(canvas, *f, g, pen, top, p, shade);
    pen += advance_of(*f, g, p);
  }
}

// ---- queries -----------------------------------------------------------------------

int ui_gfx_text_w(int font, const char* text) {
  const ui_font* f = font_of(font);
  if (!f || !text || !*text || !(g_map.fit.s > 0)) return 0;
  // Block rounding makes the result depend on the canvas: an 8-pixel text8 cell is 32 design
  // pixels by the table, but measures 38 at s = 0.6333. Measure again after a size change.
  return kt_sat_i32(double(text_width(*f, atlas_pixel(*f), text)) / g_map.fit.s + 0.5);
}

int ui_gfx_line_h(int font) {
  const ui_font* f = font_of(font);
  return f ? f->scale * f->cell_h : 0;
}

int ui_gfx_have(int piece) {
  if (piece < 0 || piece >= k_ui_pieces) return 0;
  // This tells that art is loaded, not that it will draw: a piece whose rescaling failed still
  // gives 1.
  return g_piece[piece].source || g_piece[piece].scaled ? 1 : 0;
}

void ui_gfx_piece_rect(int piece, int* x, int* y, int* w, int* h) {
  const ui_piece* p = ui_gfx_piece_at(piece);
  *x = p ? p->x : 0;
  *y = p ? p->y : 0;
  *w = p ? p->w : 0;
  *h = p ? p->h : 0;
}

int ui_gfx_base_builds() { return g_base.builds; }

ui_gfx_fit ui_gfx_current_fit() { return g_map.fit; }
uint32_t ui_gfx_scale_generation() { return g_map.generation; }

// The record's address stays the same, but its pixel buffers are replaced by a load, a size change
// or a reset, so their pointers should not be kept across those.
const ui_piece* ui_gfx_piece_at(int piece) {
  return piece >= 0 && piece < k_ui_pieces ? &g_piece[piece] : nullptr;
}

const ui_font* ui_gfx_font_at(int font) { return font_of(font); }

void ui_gfx_reset() {
  for (ui_piece& p : g_piece) p = ui_piece{};
  // Fonts go back to their table rows rather than to zero, so line heights stay valid after a
  // reset.
  for (int i = 0; i < k_ui_fonts; i++) g_font[i] = unloaded_font(i);
  g_map = mapping{};
  g_base = base_cache{};
}
