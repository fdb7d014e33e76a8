// Text the game queues appears in the tile layer: the whole program starts
// on a synthetic image that carries a font with its colours, the drawing
// classes and a format; its start-up loads the font into the tile
// generator, and a text queued through the console in the main loop is in
// the tilemap's cells after the next vblank, and in the field's picture.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/system/console.h"
#include "program/bringup.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"

namespace {

constexpr uint32_t k_format = 0x60000;
constexpr uint32_t k_args = 0x1F8000;  // above what the start-up clears
constexpr uint32_t k_cell = 0xF10F8204;
constexpr uint32_t k_font_words = 1024;

std::string g_nv_path;
std::string g_golden;

void put32(std::vector<uint8_t>& image, uint32_t guest, uint32_t v) {
  for (int i = 0; i < 4; i++) image[kt_test::k_program_copy + guest + i] = uint8_t(v >> (24 - 8 * i));
}

// Font word i: the glyph of a space (words 256-263) is empty, so that the
// blank cells around a text show nothing.
uint32_t font_word(uint32_t i) { return i / 8 == ' ' ? 0 : 0xF0000000 + i; }

void put16(std::vector<uint8_t>& image, uint32_t guest, uint32_t v) {
  for (int i = 0; i < 2; i++) image[kt_test::k_program_copy + guest + i] = uint8_t(v >> (8 - 8 * i));
}

// The font's words as font_word says; colour 0 of the font's palettes is
// transparent and colour c a shade of its own; the drawing classes end a
// text at code 0 and print 32-127; the advance ends at code 0.
std::vector<uint8_t> program_with_text() {
  std::vector<uint8_t> image = kt_test::synthetic_program();
  for (uint32_t i = 0; i < k_font_words; i++) put32(image, 0x5DE0C + 4 * i, font_word(i));
  for (uint32_t c = 0; c < 16; c++) {
    uint32_t colour = c == 0 ? 0x8000 : (2 * c) | (31 - 2 * c) << 5 | (c & 1 ? 31 : 8) << 10;
    put16(image, k_font_colours_bank0 + 2 * c, colour);
    put16(image, k_font_colours_bank1 + 2 * c, colour);
  }
  put32(image, 0x5DBB8, 0x41F8);
  put32(image, 0x5DBB8 + 4 * 32, 0x432C);
  put32(image, 0x5D9B4, 0x410C);
  const char format[] = "SPEED %d KM";
  for (uint32_t i = 0; i < sizeof format; i++) {
    image[kt_test::k_program_copy + k_format + i] = uint8_t(format[i]);
  }
  return image;
}

// The start-up's screen reset clears the tilemaps to blank entries, which
// read as spaces after the text.
std::string cells_text(uint32_t cell) {
  std::string s;
  for (uint32_t a = cell; s.size() < 40; a += 2) {
    uint32_t code = bus_read8(a ^ 2) & 0x7F;
    if (code == 0) break;
    s += char(code);
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Every glyph fills two tiles in a row, its words in their order.
bool font_loaded() {
  for (uint32_t g = 0; g < k_font_words / 8; g++) {
    for (uint32_t copy = 0; copy < 2; copy++) {
      for (uint32_t i = 0; i < 8; i++) {
        uint32_t at = k_vram_base + 64 * g + 32 * copy + 4 * i;
        if (bus_read32(at) != font_word(8 * g + i)) return false;
      }
    }
  }
  return true;
}

uint32_t game_fields() { return kt_test::peek32(k_frame_counter); }

[[noreturn]] void queue_text_and_look() {
  static std::vector<uint8_t> image = program_with_text();
  kt_test::start_synthetic_program(g_nv_path.c_str(), nullptr, image);
  kaltorrecomp_set_frame_hook([] {
    static uint32_t queued_at = 0;
    if (kaltorrecomp_frame_count() > 3000) std::exit(9);  // the main loop never came
    if (queued_at == 0 && game_fields() >= 3) {
      kt_test::plant32(k_args - 4, 42);
      con_printf(k_cell, k_args, k_format);
      queued_at = game_fields();
    } else if (queued_at != 0 && game_fields() >= queued_at + 2) {
      if (!font_loaded()) std::exit(5);
      if (cells_text(k_cell) != "SPEED 42 KM") std::exit(6);
      // The text's rows of the picture the field showed.
      const kt_test::host_fake& host = kt_test::fake_host();
      if (host.width != 496 || host.canvas.size() < size_t(496) * 384) std::exit(10);
      std::vector<uint32_t> rows(size_t(128) * 16);
      for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 128; x++) rows[size_t(y) * 128 + x] = host.canvas[size_t(28 + y) * 496 + x] & 0xFFFFFF;
      }
      std::exit(kt_test::golden_picture_matches(g_golden, rows.data(), 128, 16) ? 0 : 11);
    }
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(ConsoleBoot, TextQueuedInTheMainLoopIsDrawnIntoTheTilemapAndThePicture) {
  kt_test::scratch_dir scratch("console_boot");
  ASSERT_FALSE(scratch.path().empty());
  g_nv_path = scratch / "vornrace.nv";
  g_golden = kt_test::golden_dir(__FILE__) + "/console_text.ppm";
  EXPECT_EXIT(queue_text_and_look(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
