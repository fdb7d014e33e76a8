// The screens' tile sets, the scroll commit, the screen reset, the tilemap
// drawing and the LZSS unpacking on a clean board. Directories lie in RAM
// or, where a routine selects them itself, in a synthetic graphics ROM; the
// tilemaps are the tile generator's video memory, read back as the logical
// words (upper entry at the even position) that the routines store
// byte-reversed.
#include "game/system/screen.h"

#include <array>
#include <cstdint>
#include <vector>

#include "game/system/console.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_tilemap = k_vram_base + 0xF8000;
constexpr uint32_t k_kept = 0xAAAABBBB;

uint32_t word_at(uint32_t address) { return __builtin_bswap32(bus_read32(address & ~3u)); }
void put_word(uint32_t address, uint32_t word) { bus_write32(address, __builtin_bswap32(word)); }
uint32_t reg(uint32_t address) { return bus_tilegen_regs()[(address - k_tilegen_regs_base) / 4]; }

// Big-endian entries of a tilemap block: u16 width, u16 height, entries.
void plant_block(uint32_t at, uint32_t width, uint32_t height,
                 const std::vector<uint16_t>& entries) {
  plant16(at, uint16_t(width));
  plant16(at + 2, uint16_t(height));
  for (size_t i = 0; i < entries.size(); i++) plant16(at + 4 + 2 * uint32_t(i), entries[i]);
}

// A graphics ROM image with the two directories: the board's identity word
// (0) matches its copy in RAM, so bank 4 is wired as bank 1 and the bank
// window shows the image from 8 MB; without a program image the program
// window, which holds the extra directory, shows the image from its start.
struct Crom {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x800000 + 0x1000, 0);
  Crom& put32(uint32_t guest, uint32_t v) {
    uint32_t offset = guest >= k_program_window_base ? guest - k_program_window_base
                                                     : guest - k_crom_window_base + 0x800000;
    for (int i = 0; i < 4; i++) bytes.at(offset + i) = uint8_t(v >> (24 - 8 * i));
    return *this;
  }
  // Row t of a directory: {data block, tilemap block}.
  Crom& row(uint32_t directory, uint32_t t, uint32_t data, uint32_t tilemap) {
    return put32(directory + 8 * t, data).put32(directory + 8 * t + 4, tilemap);
  }
  void install() { kt_test::set_rom(k_rom_crom, bytes); }
};

constexpr uint32_t k_main_count = 40;
constexpr uint32_t k_extra_count = 10;

class Screen : public kt_test::GuestTest {
 protected:
  static constexpr uint32_t k_dir = 0x110000;
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
  // A directory in RAM, selected: row t {data block, tilemap block}.
  void directory(const std::vector<std::array<uint32_t, 2>>& rows) {
    plant32(k_tileset_dir, k_dir);
    plant32(k_tileset_count, uint32_t(rows.size()));
    for (size_t t = 0; t < rows.size(); t++) {
      plant32(k_dir + 8 * uint32_t(t), rows[t][0]);
      plant32(k_dir + 8 * uint32_t(t) + 4, rows[t][1]);
    }
  }
  // The ROM's main directory of 40 tilesets and the extra one of 10, with
  // extra tileset 3 (number 43) given the blocks.
  void roms_with_extra_set_3(uint32_t data, uint32_t tilemap) {
    Crom crom;
    crom.put32(k_main_dir_count, k_main_count).put32(k_extra_dir_count, k_extra_count);
    crom.row(k_extra_dir, 3, data, tilemap).install();
  }
  void fill_tilemap(uint32_t from, uint32_t bytes) {
    for (uint32_t a = from; a < from + bytes; a += 4) put_word(a, k_kept);
  }
};

// A 4-bit data block of one group (16 colours, 2 tiles).
void plant_4bpp_block(uint32_t at) {
  plant16(at, uint16_t(k_tileset_4bpp));
  plant16(at + 2, 1);
  plant16(at + 4 + 32, 2);
}

// ---- directories ------------------------------------------------------------------------------

// With 40 main and 10 extra tilesets the count is 50 and extra tileset 3
// has the number 43; the main selection puts both back. Each selection
// leaves the bank test's registers.
TEST_F(Screen, TheExtraDirectoryNumbersItsTilesetsAfterTheMainOnes) {
  roms_with_extra_set_3(0x00131000, 0x00132000);
  kt_call(k_fn_tiles_select_extra);
  EXPECT_EQ(peek32(k_tileset_count), 50u);
  uint32_t dir = peek32(k_tileset_dir);
  EXPECT_EQ(dir, k_extra_dir - 8 * k_main_count);
  EXPECT_EQ(kt_r32(dir + 8 * 43), 0x00131000u);
  EXPECT_EQ(kt_r32(dir + 8 * 43 + 4), 0x00132000u);
  EXPECT_EQ(peek8(k_crom_bank), 4);
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_eq);

  kt_call(k_fn_tiles_select_main);
  EXPECT_EQ(peek32(k_tileset_count), k_main_count);
  EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);
}

// The start-up's set-up also points the big text at the image's font table
// and empties the palette queue (its write offset stays).
TEST_F(Screen, InitSelectsTheMainDirectoryAndEmptiesThePaletteQueue) {
  Crom().put32(k_main_dir_count, k_main_count).install();
  plant32(k_palette_queue_count, 5);
  plant32(k_palette_queue_read, 0x40);
  plant32(k_palette_queue_write, 0x90);
  kt_call(k_fn_tiles_init);
  EXPECT_EQ(peek32(k_tileset_count), k_main_count);
  EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);
  EXPECT_EQ(peek32(k_big_text_fonts), 0x0006BE9Cu);
  EXPECT_EQ(peek32(k_palette_queue_count), 0u);
  EXPECT_EQ(peek32(k_palette_queue_read), 0u);
  EXPECT_EQ(peek32(k_palette_queue_write), 0x90u);
}

// A board whose identity differs from the program's copy refuses bank 4:
// the bank test leaves the copy in r5 and greater-than.
TEST_F(Screen, TheBankTestReportsAForeignBoard) {
  plant32(k_identity_copy, 0x1234);
  kt_call(k_fn_tiles_select_main);
  EXPECT_EQ(kt_ctx.r[5], 0x1234u);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_gt);
  EXPECT_EQ(peek8(k_crom_bank), 0);
}

// ---- screen tile sets -------------------------------------------------------------------------

// A screen's row gives the tile position and the list. The list load's
// registers: r3 where it stopped, r4 the final position, r5 the number
// there, r7 the count; condition field 0 from the number against the count
// or, when the positions filled, from the position against 0x4000; XER's
// carry when a listed tileset had data.
TEST_F(Screen, AScreenLoadsItsListAndLeavesTheLoadsRegisters) {
  constexpr uint32_t k_data = 0x130000, k_other = 0x131000, k_list = 0x132000;
  plant_4bpp_block(k_data);
  plant16(k_other, 99);  // no data
  directory({{k_data, 0}, {k_other, 0}});
  struct Case {
    const char* name;
    uint32_t position;
    std::vector<uint16_t> list;
    uint32_t stop_entry, final_position, number, cr0, carry;
  };
  const Case cases[] = {
      {"end mark", 0x100, {0, 1, 0xFFFF}, 2, 0x110, 0xFFFF, k_cr_gt, k_xer_ca},
      {"number equal to the count", 0x100, {1, 2}, 1, 0x100, 2, k_cr_eq, 0},
      {"positions filled past 0x4000", 0x3FF8, {0, 1}, 0, 0x4008, 0, k_cr_gt, k_xer_ca},
      {"positions filled to 0x4000", 0x3FF0, {0, 1}, 0, 0x4000, 0, k_cr_eq, k_xer_ca},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.list.size(); i++) plant16(k_list + 2 * uint32_t(i), c.list[i]);
    plant32(k_screen_rows + 8 * 2, c.position);
    plant32(k_screen_rows + 8 * 2 + 4, k_list);
    kt_ctx.xer = 0;
    kt_ctx.r[3] = 2;
    kt_call(k_fn_screen_tiles_load);
    EXPECT_EQ(peek32(k_tile_next), c.final_position);
    EXPECT_EQ(peek16(k_tile_bases + 2 * c.list[0]), c.position);
    EXPECT_EQ(kt_ctx.r[3], k_list + 2 * c.stop_entry);
    EXPECT_EQ(kt_ctx.r[4], c.final_position);
    EXPECT_EQ(kt_ctx.r[5], c.number);
    EXPECT_EQ(kt_ctx.r[7], 2u);
    EXPECT_EQ(kt_crf(0) & ~k_cr_so, c.cr0);
    EXPECT_EQ(kt_ctx.xer & k_xer_ca, c.carry);
  }
}

// The tileset list load of the tile generator leaves the same registers.
TEST_F(Screen, TheTilesetListLoadLeavesTheSameRegisters) {
  constexpr uint32_t k_data = 0x130000, k_list = 0x132000;
  plant_4bpp_block(k_data);
  directory({{k_data, 0}});
  plant16(k_list, 0);
  plant16(k_list + 2, 0x8000);
  plant32(k_tile_next, 0x20);
  kt_ctx.xer = 0;
  kt_ctx.r[3] = k_list;
  kt_call(k_fn_tilesets_load);
  EXPECT_EQ(kt_ctx.r[3], k_list + 2);
  EXPECT_EQ(kt_ctx.r[4], 0x30u);
  EXPECT_EQ(kt_ctx.r[5], 0x8000u);
  EXPECT_EQ(kt_ctx.r[6], k_dir + 8 * 0x8000);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_gt);
  EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
}

// The extra load reaches the extra tilesets by their numbers, keeps the
// position when its row holds 0xFFFFFFFF and selects the main directory
// again.
TEST_F(Screen, TheExtraScreenLoadKeepsAnUnsetPosition) {
  constexpr uint32_t k_data = 0x130000, k_list = 0x132000;
  roms_with_extra_set_3(k_data, 0);
  plant_4bpp_block(k_data);
  plant16(k_list, 43);
  plant16(k_list + 2, 0xFFFF);
  struct Case {
    uint32_t row_position, position_before, tile_base, position_after;
  };
  const Case cases[] = {{0xFFFFFFFF, 0x200, 0x200, 0x210}, {0x300, 0x200, 0x300, 0x310}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row_position);
    plant32(k_screen_rows + 8, c.row_position);
    plant32(k_screen_rows + 8 + 4, k_list);
    plant32(k_tile_next, c.position_before);
    kt_ctx.r[3] = 1;
    kt_call(k_fn_screen_tiles_load_extra);
    EXPECT_EQ(peek16(k_tile_bases + 2 * 43), c.tile_base);
    EXPECT_EQ(peek32(k_tile_next), c.position_after);
    EXPECT_EQ(kt_ctx.r[3], k_list + 2);
    EXPECT_EQ(peek32(k_tileset_count), k_main_count);
    EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);
  }
}

// Each listed {tileset, slot} re-queues the tileset's colours for the
// slot's tile base in bank 1; a pair out of range does nothing; the list
// ends at tileset 0xFFFF.
TEST_F(Screen, ListedPalettesAreReloadedInBankOne) {
  constexpr uint32_t k_block0 = 0x130000, k_block1 = 0x131000;
  plant16(k_block0, uint16_t(k_tileset_4bpp));
  plant16(k_block0 + 2, 2);
  plant16(k_block1, uint16_t(k_tileset_4bpp));
  plant16(k_block1 + 2, 1);
  directory({{k_block0, 0}, {k_block1, 0}});
  plant16(k_tile_bases, 0x40);
  plant16(k_tile_bases + 2, 0x80);
  const uint16_t list[] = {0, 0, 5, 0, 1, 1, 0xFFFF, 0, 0, 0};
  for (uint32_t i = 0; i < 10; i++) plant16(k_palette_reload_list + 2 * i, list[i]);
  kt_call(k_fn_palettes_reload_listed);
  ASSERT_EQ(peek32(k_palette_queue_count), 2u);
  const uint32_t expected[2][3] = {{k_block0 + 2, 0xF1110100, 32}, {k_block1 + 2, 0xF1110200, 16}};
  for (uint32_t e = 0; e < 2; e++) {
    for (uint32_t w = 0; w < 3; w++) {
      EXPECT_EQ(peek32(k_palette_ring + 16 * e + 4 * w), expected[e][w]) << e << " " << w;
    }
  }
}

// ---- scroll and reset -------------------------------------------------------------------------

// X keeps ten bits in wide mode, nine otherwise; Y nine. Bit 31 marks a
// layer whose flag bit is clear, bit 15 one whose bit 4 + i is set. The
// register receives the value byte-reversed.
TEST_F(Screen, TheScrollCommitMasksXByModeAndSetsTheFlagBits) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t flags;
    uint32_t values[4];
  };
  const Case cases[] = {
      {"wide", 0x0002, 0x21, {0x01FF03FF, 0x81FF83FF, 0x80010002, 0x80000000}},
      {"narrow", 0x0000, 0xCE, {0x81FF01FF, 0x01FF01FF, 0x00018002, 0x00008000}},
  };
  const uint32_t words[4] = {0x07FFFFFF, 0x07FF03FF, 0x00020001, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant16(k_display_mode, uint16_t(c.mode));
    plant8(k_scroll_flags, uint8_t(c.flags));
    for (uint32_t i = 0; i < 4; i++) plant32(k_scroll_words + 4 * i, words[i]);
    kt_call(k_fn_layers_scroll_commit);
    for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(reg(k_tilegen_scroll + 4 * i), __builtin_bswap32(c.values[i])) << i;
    }
  }
}

// The reset queues the four tilemap clears and the line-mask command
// (whose r11 slot it leaves), and clears the scroll state.
TEST_F(Screen, TheResetQueuesTheClearsAndTheLineMaskAndClearsTheScroll) {
  plant32(k_command_list_pointer, k_command_list);
  for (uint32_t a = k_command_list; a < k_command_list + 0x60; a += 4) plant32(a, 0xDEADBEEF);
  plant8(k_scroll_flags, 0xFF);
  for (uint32_t i = 0; i < 4; i++) plant32(k_scroll_words + 4 * i, 0x11111111);
  kt_call(k_fn_screen_reset);
  const uint32_t entries[5][4] = {
      {k_fn_tilemap_clear, 0xF10F8000, 0xDEADBEEF, 0xDEADBEEF},
      {k_fn_tilemap_clear, 0xF10FA000, 0xDEADBEEF, 0xDEADBEEF},
      {k_fn_tilemap_clear, 0xF10FC000, 0xDEADBEEF, 0xDEADBEEF},
      {k_fn_tilemap_clear, 0xF10FE000, 0xDEADBEEF, 0xDEADBEEF},
      {k_fn_tilegen_line_mask_set, 0xDEADBEEF, 0, 0x018001F8},
  };
  for (uint32_t e = 0; e < 5; e++) {
    for (uint32_t w = 0; w < 4; w++) {
      EXPECT_EQ(peek32(k_command_list + 16 * e + 4 * w), entries[e][w]) << e << " " << w;
    }
  }
  EXPECT_EQ(peek32(k_command_list_pointer), k_command_list + 5 * 16);
  EXPECT_EQ(peek8(k_scroll_flags), 0);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(k_scroll_words + 4 * i), 0u) << i;
}

// ---- blits and blank fills --------------------------------------------------------------------

// The last word of the last tilemap row is written, nothing at or past
// palette RAM; a blit into guest RAM stops at its end likewise. The result
// is the unclipped one.
TEST_F(Screen, BlitsAreClippedAtTheEndOfTheirMemory) {
  constexpr uint32_t k_source = 0x140000;
  plant_block(k_source, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  constexpr uint32_t k_last_word = 0xF10FFFFC;
  fill_tilemap(k_last_word - 128, 128);
  bus_write32(k_palette_ram, 0x12345678);
  bus_write32(k_palette_ram + 124, 0x12345678);
  EXPECT_EQ(tilemap_blit(k_source, 4, 3, 0x10, k_last_word - 128), k_last_word - 128 + 3 * 128);
  EXPECT_EQ(word_at(k_last_word - 128), 0x00110012u);
  EXPECT_EQ(word_at(k_last_word - 124), 0x00130014u);
  EXPECT_EQ(word_at(k_last_word), 0x00150016u);
  EXPECT_EQ(bus_read32(k_palette_ram), 0x12345678u);
  EXPECT_EQ(bus_read32(k_palette_ram + 124), 0x12345678u);

  constexpr uint32_t k_ram_last = k_ram_size - 4;
  tilemap_blit(k_source, 4, 2, 0, k_ram_last - 128);
  // RAM holds the words byte-reversed, as the tilemaps do.
  EXPECT_EQ(peek32(k_ram_last - 128), 0x02000100u);
  EXPECT_EQ(peek32(k_ram_last), 0x06000500u);
}

// A blank fill writes only the entries of its rectangle: at an odd entry a
// width of 3 is one lower entry and one whole word a row.
TEST_F(Screen, BlankFillsKeepTheEntriesOutsideTheRectangle) {
  struct Case {
    const char* name;
    uint32_t offset, width;
    std::vector<uint32_t> row;
  };
  const Case cases[] = {
      {"width 3, odd", 2, 3, {0xAAAA0020, 0x00200020, k_kept}},
      {"width 1, even", 0, 1, {0x0020BBBB, k_kept}},
      {"width 2, odd", 2, 2, {0xAAAA0020, 0x0020BBBB, k_kept}},
      {"width 4, even", 0, 4, {0x00200020, 0x00200020, k_kept}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_tilemap(k_tilemap, 0x200);
    kt_ctx.r[3] = c.width;
    kt_ctx.r[4] = 2;
    kt_ctx.r[11] = k_tilemap + 0x80 + c.offset;
    kt_call(k_fn_tilemap_fill_blank);
    EXPECT_EQ(kt_ctx.r[11], k_tilemap + 0x80 + 2 * 128);
    for (uint32_t r = 0; r < 2; r++) {
      for (size_t i = 0; i < c.row.size(); i++) {
        EXPECT_EQ(word_at(k_tilemap + 0x80 + 128 * r + 4 * uint32_t(i)), c.row[i]) << r << i;
      }
    }
    EXPECT_EQ(word_at(k_tilemap + 0x7C), k_kept);
    EXPECT_EQ(word_at(k_tilemap + 0x180), k_kept);
  }
}

// A tileset's draw blits its tilemap block with its own size and leaves the
// blit's registers; a tileset not below the count draws nothing and leaves
// the registers.
TEST_F(Screen, ATilesetDrawBlitsItsTilemapBlock) {
  constexpr uint32_t k_block = 0x140000;
  plant_block(k_block, 3, 2, {1, 2, 3, 4, 5, 6});
  directory({{0, 0}, {0, k_block}});
  fill_tilemap(k_tilemap, 0x200);
  kt_ctx.r[3] = 1;
  kt_ctx.r[4] = 0x100;
  kt_ctx.r[11] = k_tilemap + 2;
  kt_call(k_fn_tileset_draw);
  EXPECT_EQ(word_at(k_tilemap), 0xAAAA0101u);
  EXPECT_EQ(word_at(k_tilemap + 4), 0x01020103u);
  EXPECT_EQ(word_at(k_tilemap + 128), 0xAAAA0104u);
  EXPECT_EQ(word_at(k_tilemap + 132), 0x01050106u);
  EXPECT_EQ(kt_ctx.r[8], k_block + 4 + 12);
  EXPECT_EQ(kt_ctx.r[9], 0x01000100u);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 256);

  fill_tilemap(k_tilemap, 0x200);
  kt_ctx.r[3] = 2;
  kt_ctx.r[11] = k_tilemap;
  kt_call(k_fn_tileset_draw);
  EXPECT_EQ(word_at(k_tilemap), k_kept);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap);
}

// The extra variants reach the extra tilesets by number and leave the main
// directory selected.
TEST_F(Screen, TheExtraDrawsSelectTheExtraDirectoryAroundTheirWork) {
  constexpr uint32_t k_block = 0x140000;
  roms_with_extra_set_3(0, k_block);
  plant_block(k_block, 2, 1, {0x10, 0x20});
  fill_tilemap(k_tilemap, 0x200);
  kt_ctx.r[3] = 43;
  kt_ctx.r[4] = 1;
  kt_ctx.r[11] = k_tilemap + 8;
  kt_call(k_fn_extra_tileset_draw);
  EXPECT_EQ(word_at(k_tilemap + 8), 0x00110021u);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 8 + 128);
  EXPECT_EQ(peek32(k_tileset_count), k_main_count);
  EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);

  kt_ctx.r[3] = 1;
  kt_ctx.r[4] = 1;
  kt_ctx.r[11] = k_tilemap + 0x102;
  kt_call(k_fn_extra_blank_fill);
  EXPECT_EQ(word_at(k_tilemap + 0x100), 0xAAAA0020u);
  EXPECT_EQ(kt_ctx.r[11], k_tilemap + 0x100 + 128);
  EXPECT_EQ(peek32(k_tileset_count), k_main_count);
  EXPECT_EQ(peek32(k_tileset_dir), k_main_dir);
  EXPECT_EQ(kt_crf(0) & ~k_cr_so, k_cr_eq);
}

// ---- LZSS ------------------------------------------------------------------------------------

constexpr uint32_t k_window = 0x120000;
constexpr uint32_t k_packed = 0x180000;
constexpr uint32_t k_unpacked = 0x200000;

// A greedy encoder of the unpacker's format. It models the window as the
// unpacker keeps it: bytes 0-0xFED start as zeros, the rest are unknown
// until written; a match may run into the bytes it writes itself.
std::vector<uint8_t> lzss_encode(const std::vector<uint8_t>& in) {
  std::array<int, 4096> window;
  for (uint32_t i = 0; i < 4096; i++) window[i] = i < 0xFEE ? 0 : -1;
  uint32_t r = 0xFEE;
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t flag_at = out.size();
    out.push_back(0);
    for (int item = 0; item < 8 && i < in.size(); item++) {
      uint32_t most = uint32_t(std::min<size_t>(18, in.size() - i));
      uint32_t best = 0, best_position = 0;
      for (uint32_t p = 0; most >= 3 && p < 4096; p++) {
        uint32_t n = 0;
        while (n < most) {
          uint32_t q = (p + n) & 0xFFF;
          uint32_t written_here = (q - r) & 0xFFF;  // its place among this match's bytes
          int byte = written_here < n ? in[i + written_here] : window[q];
          if (byte != in[i + n]) break;
          n++;
        }
        if (n > best) best = n, best_position = p;
      }
      if (best >= 3) {
        out.push_back(uint8_t(best_position));
        out.push_back(uint8_t((best_position >> 8) << 4 | (best - 3)));
      } else {
        out[flag_at] |= uint8_t(1 << item);
        out.push_back(in[i]);
        best = 1;
      }
      for (uint32_t k = 0; k < best; k++, r = (r + 1) & 0xFFF) window[r] = in[i + k];
      i += best;
    }
  }
  return out;
}

void plant_vector(uint32_t at, const std::vector<uint8_t>& bytes) {
  kt_test::plant_bytes(at, bytes.data(), uint32_t(bytes.size()));
}

std::vector<uint8_t> peek_vector(uint32_t at, uint32_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint32_t i = 0; i < n; i++) bytes[i] = peek8(at + i);
  return bytes;
}

class Lzss : public Screen {
 protected:
  // Unpacks through the guest form (source - 1, length, destination - 1).
  void unpack(uint32_t source, uint32_t length, uint32_t destination) {
    kt_ctx.r[3] = source - 1;
    kt_ctx.r[4] = length;
    kt_ctx.r[5] = destination - 1;
    kt_call(k_fn_lzss_unpack);
  }
};

TEST_F(Lzss, BuffersSurviveARoundTrip) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> text, run(300, 'Z'), zeros(100, 0), noise, mixed;
  for (int i = 0; i < 20; i++) {
    for (char c : std::string("THE LAP TIME IS ")) text.push_back(uint8_t(c));
    text.push_back(uint8_t('0' + i % 10));
  }
  run.push_back('Y');
  uint32_t seed = 12345;
  for (int i = 0; i < 600; i++) {
    seed = seed * 1103515245 + 12345;
    noise.push_back(uint8_t(seed >> 16));
  }
  // More than the window holds, so references reach across its wrap.
  for (int i = 0; i < 5000; i++) {
    seed = seed * 1103515245 + 12345;
    mixed.push_back(uint8_t(i % 700 < 350 ? (i / 7) & 0xFF : (seed >> 16) & 3));
  }
  const Case cases[] = {{"text", text},   {"a run", run},   {"zeros", zeros},
                        {"noise", noise}, {"mixed", mixed}, {"one byte", {0x42}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packed = lzss_encode(c.bytes);
    plant_vector(k_packed, packed);
    uint32_t n = uint32_t(c.bytes.size());
    plant8(k_unpacked + n, 0xEE);
    EXPECT_EQ(lzss_unpack(k_packed, uint32_t(packed.size()), k_unpacked), n);
    EXPECT_EQ(peek_vector(k_unpacked, n), c.bytes);
    EXPECT_EQ(peek8(k_unpacked + n), 0xEE);
  }
  // The guest form, from the graphics ROM (read through its view).
  std::vector<uint8_t> packed = lzss_encode(text);
  Crom crom;
  std::copy(packed.begin(), packed.end(), crom.bytes.begin() + 0x800100);
  crom.install();
  static_cast<void>(crom_set_bank(4, nullptr, nullptr));
  unpack(k_crom_window_base + 0x100, uint32_t(packed.size()), k_unpacked);
  EXPECT_EQ(peek_vector(k_unpacked, uint32_t(text.size())), text);
}

// A reference to the byte just written repeats it; one to the cleared part
// of the window yields zeros, though the window held other bytes before;
// one to its last 18 bytes, which are not cleared, yields what they held
// until the unpacking writes them.
TEST_F(Lzss, ReferencesRepeatTheirOwnOutputAndReadTheClearedWindow) {
  for (uint32_t a = k_window; a < k_window + 0x1000; a++) plant8(a, 0x55);
  // Items: 3 bytes from 0xFF0, literal 'A' (at 0xFF1), 18 bytes from
  // 0xFF1, 5 bytes from 0x100.
  const std::vector<uint8_t> stream = {0x02, 0xF0, 0xF0, 'A', 0xF1, 0xFF, 0x00, 0x12};
  plant_vector(k_packed, stream);
  unpack(k_packed, uint32_t(stream.size()), k_unpacked);
  std::vector<uint8_t> expected(3, 0x55);
  expected.insert(expected.end(), 19, 'A');
  expected.insert(expected.end(), 5, 0);
  EXPECT_EQ(peek_vector(k_unpacked, uint32_t(expected.size())), expected);
}

// The window's write index wraps from 0xFFF to 0, and so do a reference's
// reads: 19 bytes from 0xFEE end at 0x000, and 3 more from 0xFFF read
// 0xFFF, 0x000 and the 0x001 they have just written.
TEST_F(Lzss, TheWindowWrapsAt4096) {
  const std::vector<uint8_t> stream = {0x01, 'A', 0xEE, 0xFF, 0xFF, 0xF0};
  plant_vector(k_packed, stream);
  EXPECT_EQ(lzss_unpack(k_packed, uint32_t(stream.size()), k_unpacked), 22u);
  EXPECT_EQ(peek_vector(k_unpacked, 22), std::vector<uint8_t>(22, 'A'));
  EXPECT_EQ(peek_vector(k_window, 5), std::vector<uint8_t>({'A', 'A', 'A', 'A', 0}));
  EXPECT_EQ(peek8(k_window + 0xFED), 0);
}

// A stream whose last reference is cut after its first byte stops without
// writing it; one whose output would pass the end of its destination's
// memory stops there (guest RAM, video memory, a ROM window that takes no
// writes).
TEST_F(Lzss, StreamsStopAtTheEndOfTheirInputOrOfTheirRoom) {
  const std::vector<uint8_t> cut = {0x01, 'X', 0xEE};
  plant_vector(k_packed, cut);
  plant8(k_unpacked + 1, 0xEE);
  EXPECT_EQ(lzss_unpack(k_packed, uint32_t(cut.size()), k_unpacked), 1u);
  EXPECT_EQ(peek8(k_unpacked), 'X');
  EXPECT_EQ(peek8(k_unpacked + 1), 0xEE);

  // 'A' and then 18 + 18 bytes more of it.
  const std::vector<uint8_t> long_run = {0x01, 'A', 0xEE, 0xFF, 0xEE, 0xFF};
  plant_vector(k_packed, long_run);
  struct Case {
    const char* name;
    uint32_t destination, written;
  };
  const Case cases[] = {
      {"guest RAM", k_ram_size - 8, 8},
      {"video memory", k_vram_base + k_vram_size - 12, 12},
      {"program ROM", k_program_window_base, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lzss_unpack(k_packed, uint32_t(long_run.size()), c.destination), c.written);
  }
  EXPECT_EQ(peek_vector(k_ram_size - 8, 8), std::vector<uint8_t>(8, 'A'));
  EXPECT_EQ(bus_read8(k_vram_base + k_vram_size - 1), uint32_t('A'));
}

}  // namespace
