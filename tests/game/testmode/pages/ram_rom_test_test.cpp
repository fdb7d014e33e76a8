// The RAM and ROM tests on synthetic records: a region's patterns and its
// registers, faults from a memory with stuck bits, the ROM chips' CRCs over
// the banked window, and the RAM test's check of the program's copy.
#include "game/testmode/pages/ram_rom_test.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/testmode/testmode_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "tests/game/testmode/testmode_test.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_record = 0x140000;
constexpr uint32_t k_region = 0x150000;
constexpr uint32_t k_name = 0x141000;
constexpr uint32_t k_pass = 0x141100;
constexpr uint32_t k_fail = 0x141110;

// A word of memory whose stuck bits read as 0 or 1 whatever was written,
// in the sound UART's window, so the region test reaches it through the
// device map.
uint32_t g_cell;
uint32_t g_stuck_low;
uint32_t g_stuck_high;
uint32_t stuck_read(uint32_t, int, int) { return (g_cell & ~g_stuck_low) | g_stuck_high; }
void stuck_write(uint32_t, uint32_t value, int) { g_cell = value; }
const kt_device k_stuck_row = {.name = "stuck-bit word", .base = k_uart_base, .size = k_uart_size,
                               .read = stuck_read, .write = stuck_write};

class RamRomTest : public kt_test::TestmodeTest {
 protected:
  void SetUp() override {
    TestmodeTest::SetUp();
    plant_texts();
  }

  static void plant_texts() {
    plant_text(k_name, "NAME");
    plant_text(k_pass, "GOOD");
    plant_text(k_fail, "BAD");
    plant32(k_memtest_pass_word, k_pass);
    plant32(k_memtest_fail_word, k_fail);
    for (uint32_t format : {k_ram_name_format, k_ram_verdict_format, k_rom_name_format}) {
      plant_text(format, "%s");
    }
    plant_text(k_rom_verdict_format, "%x %s");
  }

  // The board again with the stuck-bit word fitted; the next test's board
  // fits the sound board's row back.
  static void fit_stuck_word(uint32_t low, uint32_t high) {
    g_cell = 0x12345678;
    g_stuck_low = low;
    g_stuck_high = high;
    bus_shutdown();
    ASSERT_EQ(kt_device_fit(kt_slot_uart, &k_stuck_row), 0);
    kt_test::set_rom(k_rom_drive, {});
    kt_ctx.r[1] = k_initial_stack;
    planted_again();
  }

  // What the fixture and these tests plant, again after a ROM image brought
  // the board up anew.
  static void planted_again() {
    kt_test::command_list_reset();
    kt_test::plant_hex_tables();
    plant32(k_advance_handlers, k_advance_end);
    plant_texts();
  }

  static void region(uint32_t record, uint32_t start, uint32_t count, uint32_t mask) {
    plant8(record, 4);
    plant8(record + 1, 6);
    plant32(record + 4, k_name);
    plant32(record + 8, start);
    plant32(record + 12, count);
    plant32(record + 16, mask);
  }

  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& p : kt_test::printed()) out.push_back(p.text);
    return out;
  }
};

struct region_case {
  const char* what;
  uint32_t mask, stuck_low, stuck_high;
  int32_t passed;
  uint32_t r8, r9;
};

TEST_F(RamRomTest, RegionOnAWordWithStuckBits) {
  const region_case cases[] = {
      {"mask 0: both patterns are 0", 0, 0xFFFFFFFF, 0, 1, 0, 0},
      {"a sound word", 0xFFFFFFFF, 0, 0, 1, 0xAAAAAAAA, 0xAAAAAAAA},
      {"bit 3 stuck at 0 fails on B", 0xFFFFFFFF, 0x8, 0, 0, 0xAAAAAAAA, 0xAAAAAAA2},
      {"bit 0 stuck at 1 fails on B", 0xFFFFFFFF, 0, 0x1, 0, 0xAAAAAAAA, 0xAAAAAAAB},
      {"bit 0 stuck at 0 fails on A", 0xFFFFFFFF, 0x1, 0, 0, 0x55555555, 0x55555554},
      {"a stuck high bit outside the mask", 0x0000FFFF, 0x80000000, 0, 1, 0xAAAA, 0xAAAA},
  };
  for (const region_case& c : cases) {
    SCOPED_TRACE(c.what);
    fit_stuck_word(c.stuck_low, c.stuck_high);
    region(k_record, k_uart_base, 1, c.mask);
    kt_ctx.r[3] = k_record;
    ram_test_region_abi();
    EXPECT_EQ(int32_t(kt_ctx.r[3]), c.passed);
    EXPECT_EQ(kt_ctx.r[8], c.r8);
    EXPECT_EQ(kt_ctx.r[9], c.r9);
    // The name at the record's cell, then the verdict after it.
    const auto printed = kt_test::printed();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].cell, 0xF10F8000u + 6 * 128 + 8);
    EXPECT_EQ(printed[1].text, c.passed ? "GOOD" : "BAD");
  }
}

TEST_F(RamRomTest, RegionOfRamKeepsItsWordsAndChargesEachWord) {
  for (uint32_t i = 0; i < 3; i++) plant32(k_region + 4 * i, 0xC0DE0000 + i);
  region(k_record, k_region, 3, 0xFFFFFFFF);
  const uint64_t before = kt_cyc;
  ram_region_left left{};
  EXPECT_EQ(ram_test_region(k_record, &left), 1);
  EXPECT_GE(kt_cyc - before, 3u * 23);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(peek32(k_region + 4 * i), 0xC0DE0000 + i) << i;
  EXPECT_EQ(left.pattern, left.read);
}

// The boot ROM's entry runs the same test on its record and leaves no
// result registers.
TEST_F(RamRomTest, TheRomEntryTestsTheRegionAndLeavesNoRegisters) {
  fit_stuck_word(0x8, 0);
  region(k_record, k_uart_base, 1, 0xFFFFFFFF);
  kt_test::freeze_registry();
  kt_ctx.r[3] = k_record;
  kt_ctx.r[8] = 0x88;
  kt_ctx.r[9] = 0x99;
  kt_ctx.lr = k_end_of_interrupt;
  kt_hook(k_fn_ram_test_region_rom);
  EXPECT_EQ(texts(), (std::vector<std::string>{"NAME", "BAD"}));
  EXPECT_EQ(kt_ctx.r[8], 0x88u);
  EXPECT_EQ(kt_ctx.r[9], 0x99u);
}

TEST_F(RamRomTest, RamTestRunsEveryRegionWithInterruptsOffAndTheNormalBlockAfter) {
  // The check word of the ROM image matches the RAM copy's.
  std::vector<uint8_t> program(0x200000, 0);
  const uint32_t at = k_ram_check_word_rom - (0x100000000ull - program.size());
  program[at] = 0x4E;
  program[at + 1] = 0x80;
  kt_test::set_rom(k_rom_program, program);
  planted_again();
  vblanks_on();
  plant32(k_ram_check_word, 0x4E800000);
  plant32(k_ram_region_count, 2);
  region(k_ram_regions, k_region, 4, 0xFFFFFFFF);
  region(k_ram_regions + 20, k_region + 16, 0, 0xFFFFFFFF);
  const uint64_t before = kt_cyc;
  ram_test();
  EXPECT_EQ(texts(), (std::vector<std::string>{"", "", "NAME", "GOOD", "NAME", "GOOD"}));
  EXPECT_EQ(kt_ctx.spr[536], 0x0000000Fu);
  EXPECT_EQ(kt_ctx.spr[537], 0x00000019u);
  EXPECT_GE(kt_cyc - before, 4u * 23 + 81920);
}

TEST_F(RamRomTest, RamTestWithAForeignProgramCopyShowsOnlyItsMessage) {
  vblanks_on();
  plant_text(k_ram_check_text, "COPY");
  plant32(k_ram_check_word, 1);  // the ROM image (none) reads 0
  plant32(k_ram_region_count, 1);
  region(k_ram_regions, k_region, 1, 0xFFFFFFFF);
  kt_ctx.spr[536] = 0x1234;
  ram_test();
  EXPECT_EQ(texts().back(), "COPY");
  EXPECT_EQ(texts().size(), 3u);  // title, foot and the message
  EXPECT_EQ(kt_ctx.spr[536], 0x1234u);  // no translation set
}

// The CRC table's entry of each byte: distinct, so that the order of the
// bytes shows in the result.
uint32_t table_entry(uint32_t i) { return (i * 0x9E37 + 0x1D) & 0xFFFF; }

class RomCrc : public RamRomTest {
 protected:
  void SetUp() override {
    RamRomTest::SetUp();
    for (uint32_t i = 0; i < 256; i++) kt_test::plant16(k_rom_crc_table + 2 * i, table_entry(i));
  }
};

TEST_F(RomCrc, TheLowByteGoesFirst) {
  kt_test::plant16(0x160000, 0x1234);
  const uint32_t t = table_entry(0x34);
  const uint32_t want = ((t << 8) ^ table_entry(((t >> 8) ^ 0x12) & 0xFF)) & 0xFFFF;
  EXPECT_EQ(rom_crc16(0, 0x160000, 1), want);
  // The next word is 8 bytes on, one lane of four.
  kt_test::plant16(0x160002, 0xFFFF);
  kt_test::plant16(0x160008, 0x00AB);
  const uint32_t t2 = (want << 8) ^ table_entry(((want >> 8) ^ 0xAB) & 0xFF);
  const uint32_t want2 = ((t2 << 8) ^ table_entry(((t2 >> 8) ^ 0x00) & 0xFF)) & 0xFFFF;
  EXPECT_EQ(rom_crc16(0, 0x160000, 2), want2);
}

// The CRC of the words the banked window shows for a bank, read as the
// chip's lane reads them.
uint32_t window_crc(uint32_t crc, uint32_t bank, uint32_t first, uint32_t count) {
  uint32_t old = 0, word = 0;
  EXPECT_EQ(crom_set_bank(bank, &old, &word), 0);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t w = bus_read16(first + 8 * i);
    const uint32_t t = (crc << 8) ^ table_entry(((crc >> 8) ^ w) & 0xFF);
    crc = (t << 8) ^ table_entry(((t >> 8) ^ (w >> 8)) & 0xFF);
  }
  return crc & 0xFFFF;
}

std::string verdict(uint32_t crc, const char* text) {
  char line[32];
  std::snprintf(line, sizeof line, "%X %s", crc, text);
  return line;
}

struct chip_case {
  const char* what;
  uint32_t bank;
  bool upper_refused;
  std::vector<uint32_t> banks;  // summed, in order
};

TEST_F(RomCrc, ChipSumsItsBankAndTheUpperHalfWhenTheBoardTakesIt) {
  // Every bank's window distinct: a byte of the image is its offset's hash.
  std::vector<uint8_t> crom(0x4000000);
  for (size_t i = 0; i < crom.size(); i++) crom[i] = uint8_t((i * 131) >> 3 ^ i >> 23);
  kt_test::set_rom(k_rom_crom, crom);
  planted_again();
  for (uint32_t i = 0; i < 256; i++) kt_test::plant16(k_rom_crc_table + 2 * i, table_entry(i));
  const chip_case cases[] = {
      {"bank 5 once", 5, false, {5}},
      {"bank 1 with its upper half", 1, false, {1, 5}},
      {"bank 1 with the upper half refused", 1, true, {1}},
  };
  constexpr uint32_t first = k_crom_window_base + 0x1000;
  for (const chip_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A foreign board identity makes the board refuse the banks 4 to 7.
    const uint32_t identity = bus_read32(k_rom_identity);
    plant32(k_identity_copy, c.upper_refused ? ~identity : identity);
    uint32_t want = 0;
    for (uint32_t bank : c.banks) want = window_crc(want, bank, first + 2, 64);
    kt_test::command_list_reset();
    plant8(k_record, 3);
    plant8(k_record + 1, 5);
    plant8(k_record + 2, uint8_t(c.bank));
    plant8(k_record + 3, 2);
    plant32(k_record + 4, k_name);
    plant32(k_record + 8, first);
    plant32(k_record + 12, 64);
    EXPECT_EQ(rom_test_chip(k_record, want), want);
    EXPECT_EQ(texts().back(), verdict(want, "GOOD"));
  }
}

TEST_F(RomCrc, RomTestStoresEachChipsCrcAndShowsTheMismatch) {
  // Two chips over the window without an image, which reads 0: no word,
  // then one; the expected values (no program ROM: 0) pass where the CRC
  // is 0.
  plant32(k_rom_chip_count, 2);
  for (uint32_t i = 0; i < 2; i++) {
    const uint32_t r = k_rom_chips + 20 * i;
    plant8(r + 2, 4);
    plant32(r + 4, k_name);
    plant32(r + 8, k_crom_window_base);
    plant32(r + 12, i);  // no words, then one
  }
  rom_test(k_rom_crc_results);
  const uint32_t one_zero = rom_crc16(0, k_crom_window_base, 1);
  EXPECT_EQ(peek16(k_rom_crc_results), 0u);
  EXPECT_EQ(peek16(k_rom_crc_results + 2), one_zero);
  const auto t = texts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 3], "0 GOOD");
  EXPECT_EQ(t.back(), verdict(one_zero, one_zero == 0 ? "GOOD" : "BAD"));
  EXPECT_EQ(kt_ctx.spr[540], 0xFF8000FFu);
  EXPECT_EQ(kt_ctx.spr[541], 0xFF800019u);
}

}  // namespace
