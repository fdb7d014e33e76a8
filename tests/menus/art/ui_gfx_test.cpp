// The art's loading, the design's fit, the rescaled pieces, the base
// picture's cache and the primitives, on UI folders made at test time.
#include "menus/art/ui_gfx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/menus/ui_art.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// A canvas of its own pixels.
struct test_canvas {
  // Must stay declared ahead of canvas: members are initialised in order of declaration, and
  // canvas takes its pointer from pixels.data(). A copied test_canvas would still point at the
  // pixels of the one it was copied from.
  std::vector<uint32_t> pixels;
  ui_canvas canvas;
  test_canvas(int w, int h, uint32_t fill = 0xFF000000)
      : pixels(size_t(w) * size_t(h), fill), canvas{pixels.data(), w, h} {}
  // Rows follow each other without padding. The point is not checked, so it must lie on the
  // canvas.
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(canvas.width) + size_t(x)]; }
  // Lets a test pass &c straight to the drawing calls; the address of the test_canvas itself would
  // need std::addressof.
  const ui_canvas* operator&() const { return &canvas; }
  // How many pixels hold the colour.
  int count(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : pixels) n += p == colour;
    return n;
  }
};

TEST(UiFit, TheDesignFitsTheCanvas) {
  struct fit_case {
    int w, h;
    double m, s, ox, oy;
  };
  // The scale follows the height: s = m x height / 1080, so 480 rows give 0.9 x 480 / 1080 = 0.4.
  // The scaled design is then centred, and on a narrow canvas that makes ox negative: (640 - 1920
  // x 0.4) / 2 = -64.
  const fit_case cases[] = {
      {1920, 1080, 0.95, 0.95, 48, 27},
      {640, 480, 0.9, 0.4, -64, 24},
      {3840, 2160, 0.95, 1.9, 96, 54},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.w);
    ui_gfx_fit f = ui_gfx_fit_for(c.w, c.h);
    EXPECT_DOUBLE_EQ(f.m, c.m);
    EXPECT_DOUBLE_EQ(f.s, c.s);
    EXPECT_NEAR(f.ox, c.ox, 1e-9);
    EXPECT_NEAR(f.oy, c.oy, 1e-9);
  }
  int x = 0, y = 0;
  ui_gfx_canvas_point(1920, 1080, 48, 27, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The way back from canvas to design: (0 + 64) / 0.4 = 160 and (480 - 24) / 0.4 = 1140. The
  // result is not held to the design's 1080 rows.
  ui_gfx_canvas_point(640, 480, 0, 480, &x, &y);
  EXPECT_EQ(x, 160);
  EXPECT_EQ(y, 1140);
  // A canvas without width has no scale to divide by, and -1, -1 is the answer.
  ui_gfx_canvas_point(0, 480, 5, 5, &x, &y);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
}

// The folder of the fixture's art, written once for the suite.
class UiGfx : public ::testing::Test {
 protected:
  // Shared by the suite's tests, which only read it; a test that needs other art writes a folder
  // of its own.
  static kt_test::scratch_dir* art;
  static void SetUpTestSuite() {
    art = new kt_test::scratch_dir("ui_art");
    ASSERT_TRUE(kt_test::write_ui_art(art->path()));
  }
  static void TearDownTestSuite() {
    delete art;
    art = nullptr;
  }
  // The loaded art, the scaled pieces and the build counter live outside the fixture, so each test
  // has to start and end with them cleared.
  void SetUp() override { ui_gfx_reset(); }
  void TearDown() override { ui_gfx_reset(); }

  // A load and its log.
  static int load(const std::string& folder, std::string* log) {
    kt_test::capture_log_begin();
    int ok = ui_gfx_load(folder.c_str());
    *log = kt_test::capture_log_end();
    return ok;
  }
  static void load_art() {
    std::string log;
    // ASSERT_EQ returns from the function it stands in, which therefore has to be void; load()
    // hands its result back instead.
    ASSERT_EQ(load(art->path(), &log), 1) << log;
  }
  // The piece's crop box in design pixels, known as soon as the art is loaded.
  static std::vector<int> rect_of(int piece) {
    std::vector<int> r(4);
    ui_gfx_piece_rect(piece, &r[0], &r[1], &r[2], &r[3]);
    return r;
  }
  // The piece's box on the canvas. It belongs to the size last given to ui_gfx_begin, so that call
  // comes first.
  static std::vector<int> placement(int piece) {
    const ui_piece* p = ui_gfx_piece_at(piece);
    return {p->place_x, p->place_y, p->place_w, p->place_h};
  }
};
kt_test::scratch_dir* UiGfx::art;

// ---- loading -----------------------------------------------------------------------

TEST_F(UiGfx, ThePiecesAreCroppedToTheirAlphaBox) {
  std::string log;
  ASSERT_EQ(load(art->path(), &log), 1) << log;
  EXPECT_NE(log.find("[ui] Background.png: box 0,0 1920x1080\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ui] ContentWindow.png: box 100,200 300x150\n"), std::string::npos) << log;
  for (int i = 0; i < k_ui_pieces; i++) {
    // The fixture's table has to list its pieces in the order of the piece numbers, since one
    // index serves both.
    const kt_test::ui_art_piece& p = kt_test::ui_art_pieces()[size_t(i)];
    EXPECT_EQ(rect_of(i), (std::vector<int>{p.x, p.y, p.w, p.h})) << p.file;
    EXPECT_EQ(ui_gfx_have(i), 1);
    // The first source pixel already has the piece's colour, so the stored pixels start at the box
    // and not at the picture's corner.
    EXPECT_EQ(ui_gfx_piece_at(i)->source[0], p.colour);
  }
  // k_ui_pieces is one past the last piece and must be answered with 0.
  EXPECT_EQ(ui_gfx_have(k_ui_pieces), 0);
}

// Bad art fails the load with its reason and loses nothing already loaded;
// a missing pause overlay is only said.
TEST_F(UiGfx, BadArtIsRefusedAndLosesNothing) {
  struct bad_case {
    const char* what;
    const char* file;
    int w, h;          // a picture of this size; 0: the file is removed
    const char* said;
    int loads;
  };
  const bad_case cases[] = {
      {"a piece of the wrong size", "ContentWindow.png", 100, 100,
       "[ui] ContentWindow.png is 100x100, not 1920x1080\n", 0},
      {"a required piece missing", "VRLogo.png", 0, 0, "[ui] cannot load ", 0},
      {"the pause overlay missing", "pauseol.png", 0, 0,
       "[ui] pauseol.png missing: not drawn (the pause overlay stays off)\n", 1},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_gfx_reset();
    // Good art goes in first, so that there is something to lose when the second load fails.
    load_art();
    kt_test::scratch_dir bad("ui_bad_art");
    ASSERT_TRUE(kt_test::write_ui_art(bad.path()));
    std::string path = bad / c.file;
    if (c.w) {
      ASSERT_TRUE(kt_test::write_png(path, kt_test::ui_picture(c.w, c.h, 0xFFFFFFFF)));
    } else {
      std::remove(path.c_str());
    }
    std::string log;
    EXPECT_EQ(load(bad.path(), &log), c.loads);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(rect_of(k_ui_content_window), (std::vector<int>{100, 200, 300, 150}));
    EXPECT_EQ(ui_gfx_have(k_ui_logo), 1);
    // A load that succeeds without the overlay drops the one from the load before; a failed load
    // leaves it in place.
    EXPECT_EQ(ui_gfx_have(k_ui_pause), c.loads ? 0 : 1);
  }
}

TEST_F(UiGfx, AFullyTransparentPieceKeepsTheWholePicture) {
  kt_test::scratch_dir folder("ui_clear_art");
  ASSERT_TRUE(kt_test::write_ui_art(folder.path()));
  // White with alpha 0 on every pixel: there is no alpha box to find, and the crop falls back to
  // the full 1920 x 1080.
  ASSERT_TRUE(kt_test::write_png(folder / "headerbar.png", kt_test::ui_picture(1920, 1080, 0x00FFFFFF)));
  std::string log;
  ASSERT_EQ(load(folder.path(), &log), 1) << log;
  EXPECT_EQ(rect_of(k_ui_header_bar), (std::vector<int>{0, 0, 1920, 1080}));
}

// ---- rescaling -----------------------------------------------------------------------

// On a narrow canvas the design's sides fall outside: a box is mapped
// proportionally, a box of the design's full width takes the canvas's.
TEST_F(UiGfx, PiecesArePlacedOnTheCanvas) {
  load_art();
  test_canvas c(640, 480);
  ui_gfx_begin(&c);
  EXPECT_EQ(placement(k_ui_background), (std::vector<int>{0, 0, 640, 480}));
  // Both edges are rounded by trunc(v + 0.5) and the size is their difference. Left is 100 x 0.4 -
  // 64 + 0.5 = -23.5, so -23, as trunc goes towards zero; right is 400 x 0.4 - 64 + 0.5 = 96.5, so
  // 96; the width is 96 + 23 = 119.
  EXPECT_EQ(placement(k_ui_content_window), (std::vector<int>{-23, 104, 119, 60}));
  EXPECT_EQ(placement(k_ui_tooltip_bar), (std::vector<int>{0, 424, 640, 16}));
  EXPECT_EQ(placement(k_ui_header_bar), (std::vector<int>{-59, 32, 16, 4}));
  const ui_piece* logo = ui_gfx_piece_at(k_ui_logo);
  EXPECT_EQ(logo->scaled[0], 0xFFFF8000u);  // resampled: its flat colour
  // The last pixel of the scaled buffer, so the background was filled up to its far corner.
  EXPECT_EQ(ui_gfx_piece_at(k_ui_background)->scaled[640 * 480 - 1], 0xFF203040u);
}

TEST_F(UiGfx, OnlyANewCanvasSizeRescales) {
  load_art();
  test_canvas small(640, 480), wide(1920, 1080);
  ui_gfx_begin(&small);
  // The counter and the buffer's address are both kept: a second begin at the same size may change
  // neither.
  uint32_t generation = ui_gfx_scale_generation();
  const uint32_t* scaled = ui_gfx_piece_at(k_ui_logo)->scaled.get();
  ui_gfx_begin(&small);
  EXPECT_EQ(ui_gfx_scale_generation(), generation);
  EXPECT_EQ(ui_gfx_piece_at(k_ui_logo)->scaled.get(), scaled);
  ui_gfx_begin(&wide);
  EXPECT_EQ(ui_gfx_scale_generation(), generation + 1);
  EXPECT_EQ(placement(k_ui_background), (std::vector<int>{0, 0, 1920, 1080}));
  EXPECT_NEAR(ui_gfx_current_fit().ox, 48, 1e-9);
}

// ---- drawing -------------------------------------------------------------------------

TEST_F(UiGfx, PiecesDrawAtTheirPlaceAndClip) {
  load_art();
  test_canvas c(640, 480);
  ui_gfx_begin(&c);
  ui_gfx_piece(&c, k_ui_background, 0);
  EXPECT_EQ(c.count(0xFF203040), 640 * 480);
  ui_gfx_piece(&c, k_ui_content_window, 0);  // its left part lies off the canvas
  uint32_t window = blend(0xFF203040, 0xC0405060);
  // The window is 119 wide from x = -23, so 23 columns are cut off and 96 x 60 pixels remain.
  EXPECT_EQ(c.count(window), (119 - 23) * 60);
  EXPECT_EQ(c.at(0, 104), window);
  // The last column and row of the window, -23 + 119 - 1 = 95 and 104 + 60 - 1 = 163; one column
  // further the background shows again.
  EXPECT_EQ(c.at(95, 163), window);
  EXPECT_EQ(c.at(96, 163), 0xFF203040u);
  test_canvas shifted(640, 480);
  // The last argument moves the piece down in design units, here from row 200 to 300, before
  // scaling.
  ui_gfx_piece(&shifted, k_ui_content_window, 100);
  EXPECT_EQ(shifted.at(0, 143), 0xFF000000u);
  EXPECT_NE(shifted.at(0, 144), 0xFF000000u);  // trunc(300 x 0.4 + 24 + 0.5)
  test_canvas other(320, 200);
  ui_gfx_piece(&other, k_ui_background, 0);  // scaled for another size: not drawn
  EXPECT_EQ(other.count(0xFF000000), 320 * 200);
}

// The base picture is built once per canvas size and background choice,
// and is what its layers draw over transparent black.
TEST_F(UiGfx, TheBasePictureIsCached) {
  load_art();
  // A fill that appears in no piece: the base has to overwrite the whole canvas, clear pixels
  // included, or the comparison with by_hand fails.
  test_canvas c(640, 480, 0x12345678);
  ui_gfx_begin(&c);
  ui_gfx_base(&c, 0);
  EXPECT_EQ(ui_gfx_base_builds(), 1);
  test_canvas by_hand(640, 480, 0);
  // The order matters, as later layers blend over earlier ones.
  for (int layer : {k_ui_menu_title, k_ui_content_window, k_ui_tooltip_bar}) ui_gfx_piece(&by_hand, layer, 0);
  EXPECT_EQ(c.pixels, by_hand.pixels);
  ui_gfx_base(&c, 0);
  EXPECT_EQ(ui_gfx_base_builds(), 1);
  // The second argument asks for the background. Changing it at the same size makes a new build
  // necessary.
  ui_gfx_base(&c, 1);
  EXPECT_EQ(ui_gfx_base_builds(), 2);
  EXPECT_EQ(c.at(639, 0), 0xFF203040u);
  test_canvas wide(1920, 1080);
  ui_gfx_begin(&wide);
  ui_gfx_base(&wide, 1);
  EXPECT_EQ(ui_gfx_base_builds(), 3);
}

TEST_F(UiGfx, AStretchedBoxUsesTheSourcePixels) {
  load_art();
  test_canvas c(1920, 1080);
  ui_gfx_begin(&c);
  // The right edge is trunc(100 x 0.95 + 48 + 0.5) = 143 and the bottom trunc(20 x 0.95 + 27 +
  // 0.5) = 46, which gives 143 - 48 = 95 columns and 46 - 27 = 19 rows.
  EXPECT_EQ(ui_gfx_piece_box(&c, k_ui_header_bar, 0, 0, 100, 20), 1);
  EXPECT_EQ(c.count(0xFF506070), 95 * 19);  // x 48..142, y 27..45
  EXPECT_EQ(c.at(48, 27), 0xFF506070u);
  EXPECT_EQ(ui_gfx_piece_box(&c, k_ui_header_bar, -5000, -5000, 20000, 20000), 1);  // clipped
  EXPECT_EQ(c.count(0xFF506070), 1920 * 1080);
  // The result tells whether the piece can be drawn, not whether a pixel was: an empty box still
  // gives 1, while an unknown piece, or any piece after a reset, gives 0.
  EXPECT_EQ(ui_gfx_piece_box(&c, k_ui_header_bar, 0, 0, 0, 20), 1);
  EXPECT_EQ(ui_gfx_piece_box(&c, k_ui_pieces, 0, 0, 10, 10), 0);
  ui_gfx_reset();
  EXPECT_EQ(ui_gfx_piece_box(&c, k_ui_header_bar, 0, 0, 10, 10), 0);
}

// A design width of 1 covers a canvas column even where a design pixel is
// less than one; a width of 0 nothing. Alpha 0 draws nothing, alpha 255
// overwrites, the rest blends.
TEST_F(UiGfx, RectanglesFillAtLeastAPixel) {
  test_canvas c(640, 480);
  ui_gfx_begin(&c);
  // The right edge, trunc(201 x 0.4 - 64 + 0.5) = 16, equals the left one, so without the minimum
  // of one pixel nothing would be filled.
  ui_gfx_rect(&c, 200, 100, 1, 1, 0xFF00FF00);
  EXPECT_EQ(c.count(0xFF00FF00), 1);
  EXPECT_EQ(c.at(16, 64), 0xFF00FF00u);  // trunc(200 x 0.4 - 64 + 0.5), trunc(100 x 0.4 + 24 + 0.5)
  ui_gfx_rect(&c, 300, 100, 0, 50, 0xFF00FF00);
  ui_gfx_rect(&c, 300, 100, 50, 0, 0xFF00FF00);
  ui_gfx_rect(&c, 300, 100, 50, 50, 0x00FFFFFF);
  EXPECT_EQ(c.count(0xFF00FF00), 1);
  EXPECT_EQ(c.count(0xFF000000), 640 * 480 - 1);
  ui_gfx_rect(&c, -100000, -100000, 300000, 300000, 0x80FFFFFF);
  // One pixel short of the canvas, because the green one blends to another colour.
  EXPECT_EQ(c.count(blend(0xFF000000, 0x80FFFFFF)), 640 * 480 - 1);
}

TEST_F(UiGfx, TextDrawsGlyphBlocks) {
  // A line is the cell's height times the font's pixel factor: 8 x 4 = 32 for text8. For attract24
  // the factor is 2, so the height drops from 48 to 16 once the file's cell of 8 is read.
  EXPECT_EQ(ui_gfx_line_h(k_ui_text8), 32);
  EXPECT_EQ(ui_gfx_line_h(k_ui_attract24), 48);
  load_art();
  EXPECT_EQ(ui_gfx_line_h(k_ui_attract24), 16);  // the file's 8 x 8 cell
  test_canvas c(1920, 1080);
  ui_gfx_begin(&c);
  // p = 4: the glyph's pixels are 4 x 4 blocks from (48, 27).
  ui_gfx_text(&c, k_ui_text8, 0, 0, k_ui_left, 256, "A");
  EXPECT_EQ(c.at(48, 27), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(51, 30), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(52, 27), 0xFF808080u);  // half alpha blended
  EXPECT_EQ(c.at(56, 27), 0xFF000000u);  // transparent
  EXPECT_EQ(c.at(48 + 31, 27 + 31), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(48 + 32, 27), 0xFF000000u);

  struct text_case {
    const char* what;
    const char* text;
    int x, align, shade;
    int first_x;      // the first glyph's left edge
    uint32_t colour;  // its top-left block
  };
  // 0xC1 & 0x7F is 0x41, 'A'. Z moves the pen by 8 x 4 = 32, from 48 to 80. Shades count in
  // 256ths: 255 x 128 / 256 gives 127 and 255 x 255 / 256 gives 254, while 300 draws like 256.
  // Design x 100 is 143 on the canvas; centring takes off half the width, 16, and right alignment
  // all 32.
  const text_case cases[] = {
      {"a code above 127 takes its low seven bits", "\xC1", 0, k_ui_left, 256, 48, 0xFFFFFFFF},
      {"a character without a glyph advances a cell", "ZA", 0, k_ui_left, 256, 80, 0xFFFFFFFF},
      {"shade 128 halves the colour", "A", 0, k_ui_left, 128, 48, 0xFF7F7F7F},
      {"shade 255 still scales", "A", 0, k_ui_left, 255, 48, 0xFFFEFEFE},
      {"centred", "A", 100, k_ui_centre, 300, 127, 0xFFFFFFFF},
      {"right-aligned", "A", 100, k_ui_right, 256, 111, 0xFFFFFFFF},
  };
  for (const text_case& t : cases) {
    SCOPED_TRACE(t.what);
    // A fresh canvas of the size already begun, so the current fit still holds without another
    // ui_gfx_begin.
    test_canvas d(1920, 1080);
    ui_gfx_text(&d, k_ui_text8, t.x, 0, t.align, t.shade, t.text);
    EXPECT_EQ(d.at(t.first_x - 1, 27), 0xFF000000u);
    EXPECT_EQ(d.at(t.first_x, 27), t.colour);
    // A glyph has 64 pixels of 4 x 4 = 16 canvas pixels each; one of them is transparent and
    // leaves its 16 black.
    EXPECT_EQ(d.count(0xFF000000), 1920 * 1080 - 64 * 16 + 16) << "one glyph, a transparent block";
  }
  // The width is given in design units, and the missing Z counts with its full cell.
  EXPECT_EQ(ui_gfx_text_w(k_ui_text8, "ZA"), 67);  // trunc(64 / 0.95 + 0.5)
  EXPECT_EQ(ui_gfx_text_w(k_ui_text8, ""), 0);
  test_canvas edge(1920, 1080);
  // The text starts near x = -60 x 0.95 + 48 = -9 and y = -40 x 0.95 + 27 = -11. The first glyph
  // is 16 pixels wide and high, so the canvas corner falls inside it.
  ui_gfx_text(&edge, k_ui_attract24, -60, -40, k_ui_left, 256, "ABCD");  // clipped at the corner
  EXPECT_EQ(edge.at(0, 0), 0xFFFFFFFFu);
}

}  // namespace
