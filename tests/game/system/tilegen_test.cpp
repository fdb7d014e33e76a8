/*
 * Runs the tile generator routines on an emulated board and checks what they leave in video
 * memory, guest RAM and registers. Tests build tileset blocks as big-endian bytes, plant them
 * behind a directory that points at them, then call a routine as a C++ function or through kt_call
 * with guest registers loaded. Uploads copy patterns at once but only queue their colours, so
 * palette memory changes in a later drain and the upload tests inspect queue entries instead. The
 * queue offsets, its count and the next tile position live in guest memory, where one call picks
 * up what the last one left.
 */
#include "game/system/tilegen.h"

#include <cstdint>
#include <vector>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;

// Big-endian bytes built up in order, planted where a test wants them.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u16(uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Bytes& words(uint32_t n, uint32_t first) {
    for (uint32_t i = 0; i < n; i++) u32(first + i);
    return *this;
  }
  Bytes& colours(uint32_t n, uint32_t first) {
    for (uint32_t i = 0; i < n; i++) u16(first + i);
    return *this;
  }
  void plant(uint32_t at) const { kt_test::plant_bytes(at, b.data(), uint32_t(b.size())); }
};

uint32_t reg(uint32_t address) { return bus_tilegen_regs()[(address - k_tilegen_regs_base) / 4]; }

struct Entry {
  uint32_t source, destination, count;
};
// The entry n places after the read offset.
Entry queued(uint32_t n) {
  // An entry takes 16 bytes and the ring 0x800, so the mask wraps the offset and keeps it on an
  // entry: with the read offset at 0x7F0, n = 1 gives 0x800, which wraps to entry 0.
  uint32_t at = k_palette_ring + ((peek32(k_palette_queue_read) + 16 * n) & 0x7F0);
  return {peek32(at), peek32(at + 4), peek32(at + 8)};
}

constexpr uint32_t k_dir = 0x110000;
constexpr uint32_t k_blocks = 0x120000;

class Tilegen : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
  // A directory in RAM of count rows, row t's data block at the address
  // given.
  void directory(const std::vector<uint32_t>& blocks) {
    plant32(k_tileset_dir, k_dir);
    plant32(k_tileset_count, uint32_t(blocks.size()));
    // A row is 8 bytes, and only its first word, the block address, is written here; row 2 is at
    // k_dir + 16.
    for (size_t t = 0; t < blocks.size(); t++) plant32(k_dir + 8 * uint32_t(t), blocks[t]);
  }
};

// ---- set-up and layer control -------------------------------------------------------------

TEST_F(Tilegen, InitSetsRegistersTablesScrollAndBudget) {
  tilegen_init();
  EXPECT_EQ(reg(0xF1180008), 0xEF000000u);
  EXPECT_EQ(reg(0xF1180040), 0x80808000u);
  EXPECT_EQ(reg(0xF1180044), 0x80808000u);
  EXPECT_EQ(reg(0xF1180020), 0x00330000u);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(reg(0xF1180060 + 4 * i), 0x80u) << i;
  // The shadow halfword at 0x100004 holds the layer bits in its high byte, and the register holds
  // the same byte in bits 16 to 23: 0x3300 goes with 0x00330000.
  EXPECT_EQ(peek16(0x100004), 0x3300);
  for (uint32_t a = 0xF10F6000; a < 0xF10F7000; a += 4) {
    ASSERT_EQ(bus_read32(a), 0x00800080u) << std::hex << a;
  }
  for (uint32_t a = 0xF10F7000; a < 0xF10F7800; a += 4) {
    ASSERT_EQ(bus_read32(a), 0xFFFFFFFFu) << std::hex << a;
  }
  EXPECT_EQ(bus_read32(0xF10F5FFC), 0u);
  EXPECT_EQ(bus_read32(0xF10F7800), 0u);
  EXPECT_EQ(peek32(0x10007C), 0x69B4u);
}

// The cases run in order and share state, so each later case expects the shadow the one before it
// left. An argument of 0xFFFFFFFF only reads, which is why the register keeps its planted
// 0x11111111.
TEST_F(Tilegen, LayerControlReadsOrWritesAndLeavesItsRegisters) {
  plant16(0x100004, 0x3F00);
  plant16(0x100006, 0x0002);
  bus_write32(0xF1180020, 0x11111111);
  struct Case {
    uint32_t argument, previous, reg, shadow;
  };
  const Case cases[] = {{0xFFFFFFFF, 0x3F00, 0x11111111, 0x3F00},
                        {0x5300, 0x3F00, 0x00530000, 0x5300},
                        {0x1300, 0x5300, 0x00130000, 0x1300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    kt_ctx.r[3] = c.argument;
    kt_call(k_fn_layer_ctrl_set);
    EXPECT_EQ(kt_ctx.r[3], c.previous);
    EXPECT_EQ(kt_ctx.r[4], c.argument);
    EXPECT_EQ(kt_ctx.r[5], c.shadow << 16 | 0x0002);
    EXPECT_EQ(reg(0xF1180020), c.reg);
    EXPECT_EQ(peek16(0x100004), c.shadow);
  }
}

TEST_F(Tilegen, BlankAndNormalSetTheLayersAndColourZero) {
  kt_call(k_fn_screen_blank);
  EXPECT_EQ(reg(0xF1180020), 0x003F0000u);
  EXPECT_EQ(peek16(0x100004), 0x3F00);
  EXPECT_EQ(bus_read32(0xF1100000), 0u);
  kt_call(k_fn_screen_normal);
  EXPECT_EQ(reg(0xF1180020), 0x00330000u);
  EXPECT_EQ(peek16(0x100004), 0x3300);
  EXPECT_EQ(bus_read32(0xF1100000), 0x00800000u);
}

// The routine takes its address in r11 and leaves it just past the cleared 0x2000 bytes. The
// marker planted at that end address shows that the fill stops there.
TEST_F(Tilegen, TilemapClearFillsEightKilobytesAndAdvancesR11) {
  bus_write32(0xF10FA000, 0x12345678);
  kt_ctx.r[11] = 0xF10F8000;
  kt_call(k_fn_tilemap_clear);
  for (uint32_t a = 0xF10F8000; a < 0xF10FA000; a += 4) {
    ASSERT_EQ(bus_read32(a), 0x20002000u) << std::hex << a;
  }
  EXPECT_EQ(bus_read32(0xF10FA000), 0x12345678u);
  EXPECT_EQ(kt_ctx.r[11], 0xF10FA000u);
}

// Two palettes of 16 colours lie end to end at 0x5DDBC, one for each bank, and each is written
// eight times, 64 bytes apart. The 1024 pattern words make 128 glyphs of 8 words; storing each
// glyph twice fills 64 bytes, so the patterns end at 0xF1002000.
TEST_F(Tilegen, FontLoadFillsBothBanksAndEachGlyphTwice) {
  Bytes().colours(16, 0x1200).colours(16, 0x5600).plant(0x5DDBC);
  Bytes().words(1024, 0xA0000000).plant(0x5DE0C);
  bus_write32(0xF1180040, 7);
  bus_write32(0xF1180044, 7);
  kt_call(k_fn_text_font_load);
  for (uint32_t k = 0; k < 8; k++) {
    for (uint32_t i = 0; i < 16; i++) {
      uint32_t at = 0xF1100000 + 64 * k + 4 * i;
      // Palette memory holds a colour byte-swapped in a 32-bit word: 0x1203 becomes 0x03120000, so
      // the colour's low byte, here the index i, lands on top.
      ASSERT_EQ(bus_read32(at), (i << 24) | 0x00120000) << k << " " << i;
      ASSERT_EQ(bus_read32(at + 0x10000), (i << 24) | 0x00560000) << k << " " << i;
    }
  }
  EXPECT_EQ(bus_read32(0xF1100200), 0u);
  for (uint32_t g = 0; g < 128; g++) {
    for (uint32_t w = 0; w < 8; w++) {
      ASSERT_EQ(bus_read32(0xF1000000 + 64 * g + 4 * w), 0xA0000000 + 8 * g + w) << g;
      ASSERT_EQ(bus_read32(0xF1000000 + 64 * g + 32 + 4 * w), 0xA0000000 + 8 * g + w) << g;
    }
  }
  EXPECT_EQ(bus_read32(0xF1002000), 0u);
  EXPECT_EQ(reg(0xF1180040), 0u);
  EXPECT_EQ(reg(0xF1180044), 0u);
}

// ---- tileset upload -------------------------------------------------------------------------

TEST_F(Tilegen, FourBitUploadQueuesSixteenColoursAndCopiesPatternsAGroupApart) {
  // Two groups: 16 colours, tile count, 2 unused bytes, 32-byte patterns.
  constexpr uint32_t block = k_blocks;
  // clang-format off
  Bytes()
      .u16(16).u16(2)
      .colours(16, 0x100).u16(2).u16(0xEEEE).words(16, 0xB0000000)
      .colours(16, 0x200).u16(1).u16(0xEEEE).words(8, 0xC0000000)
      .plant(block);
  // clang-format on
  directory({0, block});
  // Row 1 is uploaded. Position 0x30 is used as given, and each 16-colour group takes 16
  // positions, which is why r5 ends at 0x30 + 32.
  kt_ctx.r[3] = 1;
  kt_ctx.r[4] = 0x30;
  kt_call(k_fn_tileset_upload);
  EXPECT_EQ(kt_ctx.r[3], 16u);
  EXPECT_EQ(kt_ctx.r[4], 0x30u);
  EXPECT_EQ(kt_ctx.r[5], 0x30u + 32);

  ASSERT_EQ(peek32(k_palette_queue_count), 2u);
  // R = 4P = 0xC0: palettes at R and R + 64, patterns at 16R and 16(R + 64).
  EXPECT_EQ(queued(0).source, block + 2);
  EXPECT_EQ(queued(0).destination, 0xF11000C0u);
  EXPECT_EQ(queued(0).count, 16u);
  // A queued source is the halfword before the first colour. Group 0 takes 32 bytes of colours, 4
  // for the count and unused bytes and 64 of patterns, 100 in all, so group 1's colours start at
  // block + 104 and its entry says block + 102.
  EXPECT_EQ(queued(1).source, block + 4 + 100 - 2);
  EXPECT_EQ(queued(1).destination, 0xF1100100u);
  for (uint32_t w = 0; w < 16; w++) EXPECT_EQ(bus_read32(0xF1000C00 + 4 * w), 0xB0000000 + w);
  for (uint32_t w = 0; w < 8; w++) EXPECT_EQ(bus_read32(0xF1001000 + 4 * w), 0xC0000000 + w);
  EXPECT_EQ(bus_read32(0xF1000C40), 0u);
  EXPECT_EQ(bus_read32(0xF1001020), 0u);
}

// An 8-bit upload starts at the next multiple of 0x100, so 0x101 becomes 0x200, and Q is four
// times that, 0x800. Q grows by 0x200 per group while patterns go to 16Q. Palettes use bit 9 of Q
// as the bank: 0xA00 becomes offset 0x800 in the second bank, 0x10000 higher, and 0xC00 is back in
// the first.
TEST_F(Tilegen, EightBitUploadUsesBitNineForTheBankAndAnOddCountsPadding) {
  constexpr uint32_t block = k_blocks;
  // clang-format off
  Bytes()
      .u16(256).u16(3)
      // c = 3: the colours, two bytes of padding (a decoy), then U.
      .u16(3).colours(3, 0x300).u16(0x7777).u16(1).words(16, 0xD0000000)
      .u16(2).colours(2, 0x400).u16(2).words(32, 0xE0000000)
      .u16(1).colours(1, 0x500).u16(0).u16(0)
      .plant(block);
  // clang-format on
  directory({block});
  uint32_t base = 0, next = 0;
  EXPECT_EQ(tileset_upload(0, 0x101, &base, &next), 256u);
  // H = 2, Q = 0x800, 0xA00, 0xC00.
  EXPECT_EQ(base, 0x200u);
  EXPECT_EQ(next, 0x100u + 0x200 + 0x100);
  ASSERT_EQ(peek32(k_palette_queue_count), 3u);
  // The terms are, in order, the block header, the colour count, three colours, padding to a
  // 4-byte boundary, the tile count and one 64-byte tile. Group 1 has an even colour count and
  // therefore no padding term.
  const uint32_t group1 = block + 4 + 2 + 6 + 2 + 2 + 64;
  const uint32_t group2 = group1 + 2 + 4 + 2 + 128;
  const Entry expected[] = {
      {block + 4, 0xF1100800, 3}, {group1, 0xF1110800, 2}, {group2, 0xF1100C00, 1}};
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queued(i).source, expected[i].source);
    EXPECT_EQ(queued(i).destination, expected[i].destination);
    EXPECT_EQ(queued(i).count, expected[i].count);
  }
  for (uint32_t w = 0; w < 16; w++) EXPECT_EQ(bus_read32(0xF1008000 + 4 * w), 0xD0000000 + w);
  EXPECT_EQ(bus_read32(0xF1008040), 0u);
  for (uint32_t w = 0; w < 32; w++) EXPECT_EQ(bus_read32(0xF100A000 + 4 * w), 0xE0000000 + w);
}

// For 8-bit tilesets the start is rounded up to 0x100, then 0x80 per group is added and the sum
// rounded up again: three groups from 0x100 reach 0x280 and give 0x300. 4-bit positions are not
// rounded, so 0x123 stays, and zero groups leave next equal to the start.
TEST_F(Tilegen, NextPositionsFollowTheGroupCounts) {
  struct Case {
    uint32_t kind, groups, position, base, next;
  };
  const Case cases[] = {{256, 1, 1, 0x100, 0x200},     {256, 2, 0x100, 0x100, 0x200},
                        {256, 3, 0x100, 0x100, 0x300}, {256, 1, 0x180, 0x200, 0x300},
                        {16, 3, 0x123, 0x123, 0x153},  {16, 0, 0x40, 0x40, 0x40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    kt_test::reset_board();
    Bytes b;
    b.u16(c.kind).u16(c.groups);
    for (uint32_t g = 0; g < c.groups; g++) {
      if (c.kind == 256) b.u16(0).u16(0);
      if (c.kind == 16) b.colours(16, 0).u16(0).u16(0);
    }
    b.plant(k_blocks);
    directory({k_blocks});
    uint32_t base = 0, next = 0;
    tileset_upload(0, c.position, &base, &next);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(next, c.next);
  }
}

// The block is well formed apart from its kind of 8, so the kind alone stops the upload. r4 and r5
// keep what the caller passed, and only the 0 in r3 tells that nothing was done.
TEST_F(Tilegen, AnUnknownKindUploadsNothingAndLeavesR4AndR5) {
  Bytes().u16(8).u16(1).colours(16, 1).u16(1).u16(0).words(8, 1).plant(k_blocks);
  directory({k_blocks});
  kt_ctx.r[3] = 0;
  kt_ctx.r[4] = 0x1234;
  kt_ctx.r[5] = 0x5678;
  kt_call(k_fn_tileset_upload);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[4], 0x1234u);
  EXPECT_EQ(kt_ctx.r[5], 0x5678u);
  EXPECT_EQ(peek32(k_palette_queue_count), 0u);
}

// Guest counts are bounded by the memories: patterns never pass pattern
// memory, and a walk ends where its block's memory ends.
TEST_F(Tilegen, PatternCopiesStopAtTheEndOfPatternMemory) {
  // H = 0x3D: 16Q = 0xF4000, 0x2000 bytes below the tables, 0xFFFF tiles.
  Bytes().u16(256).u16(2).u16(0).u16(0xFFFF).plant(0x200000);
  directory({0x200000});
  kt_w32(0x200008 + 0x2000 - 4, 0x99999999);
  kt_w32(0x200008 + 0x2000, 0x88888888);
  uint32_t base = 0, next = 0;
  tileset_upload(0, 0x3C01, &base, &next);
  EXPECT_EQ(bus_read32(0xF10F5FFC), 0x99999999u);
  EXPECT_EQ(bus_read32(0xF10F6000), 0u);
  // H = 0x3E: 16Q lies on the tilemaps, which no pattern reaches.
  Bytes().u16(256).u16(1).u16(0).u16(4).words(64, 0x77000000).plant(0x210000);
  directory({0x210000});
  tileset_upload(0, 0x3D01, &base, &next);
  EXPECT_EQ(bus_read32(0xF10F8000), 0u);
}

// The walk starts at 0x104 and takes whole groups only: 3836 / 36 gives 106 entries with 20 bytes
// over, few enough for the queue to accept without a drain. The next position is still worked out
// from the claimed 0xFFFF groups.
TEST_F(Tilegen, AGroupWalkEndsWithTheGraphicsRom) {
  // A directory in the graphics ROM whose only tileset claims 0xFFFF groups
  // of 36 bytes in a ROM of 4 KB.
  std::vector<uint8_t> rom(0x1000, 0);
  auto put32 = [&rom](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) rom[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  put32(0x00, 1);
  put32(0x10, 0xFF000100);
  put32(0x100, 0x0010FFFF);
  kt_test::set_rom(k_rom_crom, rom);
  plant32(k_tileset_dir, 0xFF000010);
  plant32(k_tileset_count, kt_r32(0xFF000000));
  uint32_t base = 0, next = 0;
  EXPECT_EQ(tileset_upload(0, 0x10, &base, &next), 16u);
  EXPECT_EQ(peek32(k_palette_queue_count), (0x1000u - 0x104) / 36);
  EXPECT_EQ(next, 0x10u + 16 * 0xFFFF);
}

// ---- tileset lists --------------------------------------------------------------------------

TEST_F(Tilegen, ListLoadsStopAtTheEndMarkTheCountOrTheLastPosition) {
  // Tileset 0: one 4-bit group; 1: two; 2: a kind that uploads nothing.
  Bytes().u16(16).u16(1).colours(16, 0).u16(0).u16(0).plant(k_blocks);
  constexpr uint32_t k_two_groups = k_blocks + 0x100;
  Bytes().u16(16).u16(2).colours(16, 0).u16(0).u16(0).colours(16, 0).u16(0).u16(0).plant(
      k_two_groups);
  Bytes().u16(0).u16(1).plant(k_blocks + 0x200);
  struct Case {
    const char* name;
    std::vector<uint32_t> list;
    uint32_t position;
    uint32_t stop_index;  // the entry the load stops at
    uint32_t final_position;
    std::vector<uint32_t> bases;  // of tilesets 0-2; 0xFFFF not stored
  };
  // In "count", tileset 2 uploads nothing yet its base is recorded as 0x120, and entry 3 stops the
  // load because it equals the tileset count. In "last position", 0x3FF8 + 0x10 passes 0x3FFF, so
  // the load stops on the entry just uploaded; in "0x3FFF goes on", exactly 0x3FFF still admits
  // one more tileset.
  const Case cases[] = {
      {"end mark", {0, 1, 0x8000, 2}, 0x100, 2, 0x130, {0x100, 0x110, 0xFFFF}},
      {"count", {1, 2, 3, 0}, 0x100, 2, 0x120, {0xFFFF, 0x100, 0x120}},
      {"last position", {0, 1, 0}, 0x3FF8, 0, 0x4008, {0x3FF8, 0xFFFF, 0xFFFF}},
      {"0x3FFF goes on", {0, 1, 0x8000}, 0x3FEF, 1, 0x401F, {0x3FEF, 0x3FFF, 0xFFFF}},
  };
  constexpr uint32_t list = 0x130000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    directory({k_blocks, k_two_groups, k_blocks + 0x200});
    for (uint32_t t = 0; t < 3; t++) plant16(k_tile_bases + 2 * t, 0xFFFF);
    plant32(k_palette_queue_count, 0);
    Bytes entries;
    for (uint32_t t : c.list) entries.u16(t);
    entries.plant(list);
    plant32(k_tile_next, c.position);
    kt_ctx.r[3] = list;
    kt_call(k_fn_tilesets_load);
    EXPECT_EQ(kt_ctx.r[3], list + 2 * c.stop_index);
    EXPECT_EQ(peek32(k_tile_next), c.final_position);
    for (uint32_t t = 0; t < 3; t++) EXPECT_EQ(peek16(k_tile_bases + 2 * t), c.bases[t]) << t;
  }
}

// ---- palette queue --------------------------------------------------------------------------

TEST_F(Tilegen, PushWritesTheEntryWrapsTheRingAndAdvancesTheCallersPointers) {
  // Both offsets start on the ring's last entry, so the first push must wrap the write offset to 0
  // and the second lands at the ring's start.
  plant32(k_palette_queue_write, 0x7F0);
  plant32(k_palette_queue_read, 0x7F0);
  kt_ctx.msr = k_msr_ee;
  kt_ctx.r[3] = 0x50000;
  kt_ctx.r[4] = 0xF1100040;
  kt_ctx.r[5] = 16;
  kt_call(k_fn_palette_queue_push);
  // The source moves on by 2 bytes per colour and the destination by 4, so 16 colours give 0x20
  // and 0x40, and a caller can push an adjoining run without working out its addresses.
  EXPECT_EQ(kt_ctx.r[3], 0x50020u);
  EXPECT_EQ(kt_ctx.r[4], 0xF1100080u);
  EXPECT_EQ(peek32(0x100E00 + 0x7F0), 0x50000u);
  EXPECT_EQ(peek32(0x100E00 + 0x7F4), 0xF1100040u);
  EXPECT_EQ(peek32(0x100E00 + 0x7F8), 16u);
  EXPECT_EQ(peek32(k_palette_queue_write), 0u);
  EXPECT_EQ(palette_queue_push(0x60000, 0xF1100000, 3), 0x60006u);
  EXPECT_EQ(peek32(0x100E00), 0x60000u);
  EXPECT_EQ(peek32(k_palette_queue_write), 0x10u);
  EXPECT_EQ(peek32(k_palette_queue_count), 2u);
  EXPECT_TRUE(kt_ctx.msr & k_msr_ee);
  // A caller that holds interrupts off keeps them off.
  kt_ctx.msr = 0;
  palette_queue_push(0x60000, 0xF1100000, 3);
  EXPECT_EQ(kt_ctx.msr, 0u);
}

// The decrementer interrupt stands in for the vblank: it drains the queue.
int g_drains;
void draining_interrupt_abi() {
  g_drains++;
  palette_queue_drain();
  kt_cret = kt_rfi();
}

// The ring has 128 places but accepts only 127 entries without waiting, so a full queue never has
// equal read and write offsets. msr has the interrupt bit 0x8000 set, which lets the decrementer
// break the wait. The new entry then sits at 127 * 16 = 0x7F0.
TEST_F(Tilegen, TheHundredTwentyEighthPushWaitsForTheDrain) {
  kt_test::add_routine(k_fn_decrementer, draining_interrupt_abi);
  g_drains = 0;
  plant32(k_palette_budget, 0x69B4);
  kt_ctx.msr = 0x9000;
  kt_ctx.spr[k_spr_dec] = 0x7FFFFFFF;  // no interrupt while the queue fills
  for (uint32_t i = 0; i < 127; i++) palette_queue_push(0x50000, 0xF1100000 + 4 * i, 1);
  EXPECT_EQ(peek32(k_palette_queue_count), 127u);
  EXPECT_EQ(g_drains, 0);

  kt_ctx.spr[k_spr_dec] = 1000;  // crosses zero while the push waits
  uint64_t idle_before = kt_idle_calls;
  palette_queue_push(0x50000, 0xF1100200, 1);
  EXPECT_GT(kt_idle_calls, idle_before);
  EXPECT_EQ(g_drains, 1);
  EXPECT_EQ(peek32(k_palette_queue_count), 1u);
  EXPECT_EQ(queued(0).destination, 0xF1100200u);
  EXPECT_EQ(peek32(k_palette_queue_read), 0x7F0u);
}

// The budget ends a drain between entries, not within one: all 1000 colours of the first entry
// arrive although 160 is too little for them. The read offset and the count then record where the
// next drain resumes.
TEST_F(Tilegen, DrainCopiesAWholeEntryPastTheBudgetAndLeavesTheRestForTheNextField) {
  Bytes().u16(0).colours(1000, 0x1234).plant(0x50000);
  plant32(k_palette_budget, 160);  // 10 us, less than the first entry takes
  palette_queue_push(0x50000, 0xF1100000, 1000);
  palette_queue_push(0x50000, 0xF1110000, 4);
  palette_queue_drain();
  for (uint32_t i = 0; i < 1000; i++) {
    ASSERT_EQ(bus_read32(0xF1100000 + 4 * i), __builtin_bswap32(0x1234 + i)) << i;
  }
  EXPECT_EQ(bus_read32(0xF1100000 + 4000), 0u);
  EXPECT_EQ(bus_read32(0xF1110000), 0u);
  EXPECT_EQ(peek32(k_palette_queue_count), 1u);
  EXPECT_EQ(peek32(k_palette_queue_read), 0x10u);

  palette_queue_drain();
  EXPECT_EQ(bus_read32(0xF1110000), 0x34120000u);
  EXPECT_EQ(bus_read32(0xF111000C), 0x37120000u);
  EXPECT_EQ(peek32(k_palette_queue_count), 0u);
}

TEST_F(Tilegen, DrainKeepsEveryCopyInPaletteRamAndInReadableMemory) {
  // The last colour of guest RAM is the one that a copy from 0xF111FFF8
  // reading up to it would put in the layer control register.
  constexpr uint32_t k_run = (0xF1180020 - 0xF111FFF8) / 4 + 1;
  // The run is 0x60028 / 4 + 1 = 98315 colours, and the source is placed so that the last of them
  // is the halfword at 0x7FFFFE, planted as 0xABCD. An overrun would therefore leave a non-zero
  // layer register, which the last check in the loop looks for.
  constexpr uint32_t k_long_source = 0x800000 - 2 * k_run - 2;
  Bytes().colours(2, 0x0301).plant(k_long_source + 2);
  Bytes().colours(7, 0x0101).u16(0xABCD).plant(0x7FFFF0);
  Bytes().colours(4, 0x0201).plant(0x400000);
  plant32(k_palette_budget, 0x69B4);
  struct Case {
    const char* name;
    uint32_t source, destination, count;
    uint32_t copied;  // words written from the destination on
  };
  const Case cases[] = {
      {"past palette RAM", k_long_source, 0xF111FFF8, 0xFFFFFFFF, 2},
      {"outside palette RAM", 0x400000 - 2, 0xF10F8000, 4, 0},
      {"past guest RAM", 0x7FFFF0 - 2, 0xF1100000, 100, 8},
  };
  constexpr uint32_t k_marker = 0x11111111;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < c.copied + 4; i++) {
      if (c.destination + 4 * i < 0xF1120000) bus_write32(c.destination + 4 * i, k_marker);
    }
    palette_queue_push(c.source, c.destination, c.count);
    palette_queue_drain();
    EXPECT_EQ(peek32(k_palette_queue_count), 0u);
    for (uint32_t i = 0; i < c.copied; i++) {
      EXPECT_EQ(bus_read32(c.destination + 4 * i), __builtin_bswap32(kt_r16(c.source + 2 + 2 * i)))
          << i;
    }
    for (uint32_t i = c.copied; i < c.copied + 4; i++) {
      if (c.destination + 4 * i >= 0xF1120000) break;
      EXPECT_EQ(bus_read32(c.destination + 4 * i), k_marker) << i;
    }
    EXPECT_EQ(reg(0xF1180020), 0u);
  }
}

// ---- palette reloads ------------------------------------------------------------------------

TEST_F(Tilegen, ReloadsRequeueTheUploadsPalettesForTheSlotsBase) {
  // Tileset 0: 4-bit, two groups; 1: 8-bit, two groups.
  Bytes().u16(16).u16(2).plant(k_blocks);
  // clang-format off
  Bytes()
      .u16(256).u16(2)
      .u16(1).colours(1, 0).u16(0).u16(1).words(16, 0)
      .u16(2).colours(2, 0).u16(0)
      .plant(k_blocks + 0x100);
  // clang-format on
  directory({k_blocks, k_blocks + 0x100});
  plant16(k_tile_bases + 0, 0x0250);
  plant16(k_tile_bases + 2, 0x0300);

  kt_ctx.r[3] = 0;
  kt_ctx.r[4] = 0;
  kt_ctx.r[5] = 3;  // only bit 0 counts
  kt_call(k_fn_palette_reload);
  // The two 4-bit groups go out as a single entry of 2 * 16 colours, where an upload queues one
  // entry per group. The destination is 4 * 0x250 = 0x940, and bit 0 of the third argument adds
  // the bank offset 0x10000.
  ASSERT_EQ(peek32(k_palette_queue_count), 1u);
  EXPECT_EQ(queued(0).source, k_blocks + 2);
  EXPECT_EQ(queued(0).destination, 0xF1100000u | 0x940 | 0x10000);
  EXPECT_EQ(queued(0).count, 32u);

  palette_reload(1, 1, 0);  // Q = 0xC00, then 0xE00 in bank 1
  ASSERT_EQ(peek32(k_palette_queue_count), 3u);
  EXPECT_EQ(queued(1).source, k_blocks + 0x104);
  EXPECT_EQ(queued(1).destination, 0xF1100C00u);
  EXPECT_EQ(queued(1).count, 1u);
  EXPECT_EQ(queued(2).source, k_blocks + 0x104 + 2 + 4 + 2 + 64);
  EXPECT_EQ(queued(2).destination, 0xF1110C00u);
  EXPECT_EQ(queued(2).count, 2u);

  // The directory has two rows, so 2 is out of range in either of the first two arguments, and
  // 0xFFFFFFFF is refused as well.
  palette_reload(2, 0, 0);
  palette_reload(0, 2, 0);
  palette_reload(0xFFFFFFFF, 0, 0);
  EXPECT_EQ(peek32(k_palette_queue_count), 3u);
}

}  // namespace
