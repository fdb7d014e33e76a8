// The "glyphs.json" scanner and the font loader. The scanner's texts are
// exact-size buffers, so a read past their end is a sanitizer's fault.
#include "menus/art/ui_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/menus/ui_art.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// Pins down the scan of glyph JSON and the loading of a font, from the smallest step up. Tables of
// texts go first to the string reader alone, then through scan() to the whole scanner, and last
// come real files in a scratch folder for the loader. The scanner tests start from blank_font(),
// which has 8 x 8 cells and no atlas, so a value that changed must have come from the text. In the
// failure test a good font is loaded before a file is spoiled, because the point is what the font
// still holds afterwards.
ui_font blank_font() { return ui_font{"text8", 4, 8, 8, {}, 0, 0, {}}; }

// The scan of a text held in a buffer of its own length, no terminator.
int scan(const std::string& text, ui_font* font) {
  // An empty text gives size 0 and possibly a null data(), so the scanner has to go by the length
  // before it touches the pointer.
  std::vector<char> bytes(text.begin(), text.end());
  return ui_glyphs_scan(bytes.data(), bytes.size(), font, "glyphs.json");
}

struct json_case {
  const char* what;
  const char* text;  // a string value and what follows it
  const char* kept;  // null: the text ends before the closing quote
  const char* rest;
};

TEST(UiJsonStr, EscapesAndEnds) {
  const json_case cases[] = {
      {"plain", "\"abc\" x", "abc", " x"},
      {"newline and tab", "\"a\\nb\\tc\"", "a\nb\tc", ""},
      {"unicode's low byte", "\"\\u0041\\u0142\"", "AB", ""},
      {"a longer hex number", "\"\\u004243\"", "C43", ""},
      {"other escapes", "\"\\\"\\\\\\/\"", "\"\\/", ""},
      {"full buffer, escapes skipped", "\"abcdefgh\\\"ij\"!", "abcdefg", "!"},
      {"unterminated", "\"abc", nullptr, nullptr},
      {"backslash at the end", "\"abc\\", nullptr, nullptr},
      {"unicode at the end", "\"\\u", nullptr, nullptr},
      {"unicode cut short", "\"\\u4", nullptr, nullptr},
      {"unicode over the quote", "\"\\u41\" more\"", "Amore", ""},
  };
  for (const json_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> text(c.text, c.text + std::strlen(c.text));
    // Room for seven characters and a terminator: "abcdefgh..." is kept as "abcdefg", while
    // reading still goes on to the closing quote.
    char out[8];
    // No case can yield 99, so a length that was never written cannot pass for a right one.
    size_t length = 99;
    const char* end = text.data() + text.size();
    const char* after = json_str(text.data(), end, out, sizeof out, &length);
    if (!c.kept) {
      EXPECT_EQ(after, nullptr);
      continue;
    }
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::string(out, length), c.kept);
    // The returned pointer must stand just behind the closing quote, where the caller goes on
    // reading.
    EXPECT_EQ(std::string(after, end), c.rest);
  }
}

TEST(UiGlyphs, TheFixtureFileGivesItsFourGlyphs) {
  ui_font f = blank_font();
  EXPECT_EQ(scan(kt_test::ui_glyphs_json(), &f), 4);
  EXPECT_EQ(f.glyphs['C'].x, 16);
  EXPECT_EQ(f.glyphs['C'].w, 8);
  EXPECT_EQ(f.glyphs['C'].advance, 8);
  EXPECT_EQ(f.glyphs['C'].present, 1);
  // A character the file does not name keeps its zeroed slot.
  EXPECT_EQ(f.glyphs['E'].present, 0);
}

struct scan_case {
  const char* what;
  const char* text;
  int stored;  // -1 malformed
};

TEST(UiGlyphs, TheScannerIsBounded) {
  // Finding nothing is 0, but a fault inside an entry is -1 even after good entries. Brackets
  // within strings do not count: in the case that runs to the end, the "]" is a key, so the array
  // never closes. A non-key between entries ends the scan and keeps the count so far.
  const scan_case cases[] = {
      {"empty file", "", 0},
      {"no glyphs key", "{\"cell\": [8, 8]}", 0},
      {"empty glyphs", "{\"glyphs\": {}}", 0},
      {"missing colon", "{\"glyphs\": {\"A\" {\"x\": 1}}}", -1},
      {"missing brace", "{\"glyphs\": {\"A\": 3}}", -1},
      {"member without a key", "{\"glyphs\": {\"A\": {x: 1}}}", -1},
      {"bare word value", "{\"glyphs\": {\"A\": {\"x\": true}}}", -1},
      {"entry cut short", "{\"glyphs\": {\"A\": {\"x\": 1", -1},
      {"unicode at the end", "{\"glyphs\": {\"\\u", -1},
      {"bracket value to the end", "{\"glyphs\": {\"A\": {\"k\": [1, {\"]\": 2}", -1},
      {"bad entry after good ones", "{\"glyphs\": {\"A\": {\"x\": 1}, \"B\" 2}}", -1},
      {"values skipped", "{\"glyphs\": {\"A\": {\"n\": \"}\", \"k\": [1, {\"q\": \"]\"}], \"w\": 5}}}", 1},
      {"long and empty keys ignored", "{\"glyphs\": {\"AB\": {\"w\": 1}, \"\\u0000\": {}, \"C\": {}}}", 1},
      {"the scan stops at a non-key", "{\"glyphs\": {\"A\": {}, 5, \"B\": {}}}", 1},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_font f = blank_font();
    EXPECT_EQ(scan(c.text, &f), c.stored);
  }
  ui_font f = blank_font();
  // The count alone would not show that skipping ended at the right place; w is read only if the
  // string and the nested array before it were passed over exactly.
  scan("{\"glyphs\": {\"A\": {\"n\": \"}\", \"k\": [1, {\"q\": \"]\"}], \"w\": 5}}}", &f);
  EXPECT_EQ(f.glyphs['A'].w, 5);
}

TEST(UiGlyphs, ACellOutsideItsRangeKeepsTheDefault) {
  struct cell_case {
    const char* text;
    int w, h;
  };
  // Each side may be 1 to 256, and the pair is taken or refused as a whole: [16, 257] leaves the
  // width at 8 too.
  const cell_case cases[] = {
      {"{\"cell\": [16, 24]}", 16, 24},
      {"{\"cell\": [12,\r\n 256]}", 12, 256},
      {"{\"cell\": [0, 24]}", 8, 8},
      {"{\"cell\": [16, 257]}", 8, 8},
      {"{\"cell\": [-4, 8]}", 8, 8},
      {"{\"cell\": [99999999999, 8]}", 8, 8},
      {"{\"cell\": 16}", 8, 8},
  };
  for (const cell_case& c : cases) {
    SCOPED_TRACE(c.text);
    ui_font f = blank_font();
    scan(c.text, &f);
    EXPECT_EQ(f.cell_w, c.w);
    EXPECT_EQ(f.cell_h, c.h);
  }
}

// A box past the atlas keeps the part inside; the part cut from its left
// and top moves its offset, so the pixels it keeps stay where they were.
TEST(UiGlyphs, BoxesAreClippedToTheAtlas) {
  ui_font f = blank_font();
  // No PNG is loaded here, so the atlas size the boxes are cut against is set by hand.
  f.atlas_w = 32, f.atlas_h = 8;
  // All four count as stored: the scanner takes boxes as written, and cutting them is a separate
  // step.
  ASSERT_EQ(scan("{\"glyphs\": {\"A\": {\"x\": 28, \"y\": 6, \"w\": 8, \"h\": 8},"
                 " \"B\": {\"x\": -3, \"y\": -1, \"w\": 8, \"h\": 4, \"xoffset\": 1},"
                 " \"C\": {\"x\": 40, \"y\": 0, \"w\": 8, \"h\": 8},"
                 " \"D\": {\"x\": 0, \"y\": 0, \"w\": -5, \"h\": 8}}}",
                 &f),
            4);
  ui_glyphs_clip(&f);
  const ui_glyph& a = f.glyphs['A'];
  // 28 + 8 passes the width of 32 by 4, and 6 + 8 passes the height of 8 by 6, which leaves 4 x 2.
  EXPECT_EQ((std::vector<int>{a.x, a.y, a.w, a.h}), (std::vector<int>{28, 6, 4, 2}));
  const ui_glyph& b = f.glyphs['B'];
  // Three columns and one row are lost: the width is 8 - 3 = 5, the height 4 - 1 = 3, and the
  // offsets grow to 1 + 3 = 4 and 0 + 1 = 1.
  EXPECT_EQ((std::vector<int>{b.x, b.y, b.w, b.h, b.xoffset, b.yoffset}),
            (std::vector<int>{0, 0, 5, 3, 4, 1}));
  EXPECT_EQ(f.glyphs['C'].w, 0);
  EXPECT_EQ(f.glyphs['D'].w, 0);
}

// The loader: the atlas, then "glyphs.json"; a font that fails keeps what
// it held.
class UiFontFiles : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so files spoiled by one test are not seen
  // by the next.
  kt_test::scratch_dir dir{"ui_font"};
  std::string font_dir() const { return dir / "text8"; }
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(kt_test::write_ui_font(dir.path(), "text8"));
  }
  // The load's result and its log.
  int load(ui_font* f, std::string* log) {
    kt_test::capture_log_begin();
    // The loader gets the parent folder; the font's own name, "text8", leads it to the subfolder.
    int ok = font_load(f, dir.path().c_str());
    *log = kt_test::capture_log_end();
    return ok;
  }
};

TEST_F(UiFontFiles, AFontLoadsItsAtlasAndGlyphs) {
  ui_font f = blank_font();
  std::string log;
  ASSERT_EQ(load(&f, &log), 1) << log;
  EXPECT_EQ(f.atlas_w, 32);
  EXPECT_EQ(f.atlas_h, 8);
  // Half-transparent white: the alpha must come through decoding as it is.
  EXPECT_EQ(f.atlas[1], 0x80FFFFFFu);
  EXPECT_EQ(f.glyphs['D'].x, 24);
}

TEST_F(UiFontFiles, ABadFileFailsTheFontAndLosesNothing) {
  struct bad_case {
    const char* what;
    const char* file;
    const char* text;  // null: the file is removed
    const char* said;
  };
  // Empty and malformed glyph files end in the same message, although the scanner tells 0 from -1.
  // The last case has a valid PNG signature, so it gets past that check and fails in the decoder.
  const bad_case cases[] = {
      {"no glyph file", "glyphs.json", nullptr, "[ui] cannot open "},
      {"empty glyph file", "glyphs.json", "", ": no glyphs\n"},
      {"malformed glyph file", "glyphs.json", "{\"glyphs\": {\"A\": {\"x\" 1}}}", ": no glyphs\n"},
      {"no atlas", "atlas.png", nullptr, "[ui] cannot load "},
      {"an atlas that is no PNG", "atlas.png", "GIF89a", "not a PNG file"},
      {"a PNG that does not decode", "atlas.png", "\x89PNG\r\n\x1A\ngarbage", "does not decode"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts back the file that the case before removed or overwrote.
    ASSERT_TRUE(kt_test::write_ui_font(dir.path(), "text8"));
    ui_font f = blank_font();
    std::string log;
    ASSERT_EQ(load(&f, &log), 1);
    std::string path = font_dir() + "/" + c.file;
    if (c.text) {
      ASSERT_TRUE(kt_test::write_text(path, c.text));
    } else {
      std::remove(path.c_str());
    }
    EXPECT_EQ(load(&f, &log), 0);
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    // One value from each file, since a case spoils only one of the two.
    EXPECT_EQ(f.atlas_w, 32);
    EXPECT_EQ(f.glyphs['A'].present, 1);
  }
}

}  // namespace
