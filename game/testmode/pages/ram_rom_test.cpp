// The RAM and ROM tests of the memory-test chain.
#include "game/testmode/pages/ram_rom_test.h"

#include "game/system/board.h"
#include "game/system/console.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

// A region record: the name's column and row, the name, the first word,
// the count of words and the mask of the bits tested.
constexpr uint32_t k_region_column = 0;
constexpr uint32_t k_region_row = 1;
constexpr uint32_t k_region_name = 4;
constexpr uint32_t k_region_start = 8;
constexpr uint32_t k_region_count = 12;
constexpr uint32_t k_region_mask = 16;
// A chip record: the name's column and row, the CROM bank, the lane, the
// name, the window's first address and the count of 16-bit words.
constexpr uint32_t k_chip_column = 0;
constexpr uint32_t k_chip_row = 1;
constexpr uint32_t k_chip_bank = 2;
constexpr uint32_t k_chip_lane = 3;
constexpr uint32_t k_chip_name = 4;
constexpr uint32_t k_chip_start = 8;
constexpr uint32_t k_chip_count = 12;
constexpr uint32_t k_record_bytes = 20;

// The two patterns a region's words take, within the mask.
constexpr uint32_t k_pattern_a = 0x55555555;
constexpr uint32_t k_pattern_b = 0xAAAAAAAA;
// What a word of each test costs the guest, and the RAM test's wait after
// its translation is set back.
constexpr uint32_t k_ram_word_insns = 23;
constexpr uint32_t k_crc_word_insns = 18;
constexpr uint32_t k_ram_unmap_insns = 81920;
// The lanes of the four interleaved chips: a chip's next word is 8 bytes on.
constexpr uint32_t k_rom_group_bytes = 8;
// The CROM banks whose chips hold a second half in the bank 4 above.
constexpr uint32_t k_crom_first_upper_bank = 4;

// The data block translations: the RAM as a 1 MB read-write block for the
// test and the 512 KB read-only block otherwise (pair 0); the program ROM
// as a 16 MB cache-inhibited block from the CROM window for the test and
// the 8 MB program block otherwise (pair 2).
constexpr int k_spr_dbat2u = k_spr_dbat0u + 4;
constexpr uint32_t k_ram_bat_test[2] = {0x0000001F, 0x0000001A};
constexpr uint32_t k_ram_bat_normal[2] = {0x0000000F, 0x00000019};
constexpr uint32_t k_rom_bat_test[2] = {0xFF0001FF, 0xFF000039};
constexpr uint32_t k_rom_bat_normal[2] = {0xFF8000FF, 0xFF800019};

constexpr uint32_t k_check_cell = text_cell(k_text_layer_0, 10, 2);

void bat_set(int upper, const uint32_t (&pair)[2]) {
  kt_ctx.spr[upper] = pair[0];
  kt_ctx.spr[upper + 1] = pair[1];
}

uint32_t record_cell(uint32_t record, uint32_t column, uint32_t row) {
  return text_cell(k_text_layer_0, kt_r8(record + column), kt_r8(record + row));
}

uint32_t verdict_text(bool passed) {
  return kt_r32(passed ? k_memtest_pass_word : k_memtest_fail_word);
}

// A test screen's head: page 0 cleared, the title and the foot line.
void screen_head(uint32_t title, uint32_t foot_format) {
  (void)diag_clear_layer(k_text_layer_0);
  (void)test_printf(k_test_title_cell, title);
  (void)test_printf(k_test_foot_cell, foot_format, kt_r32(k_memtest_foot_word));
}

// One word of a region: the pattern written and read back within the mask.
bool word_keeps(uint32_t address, uint32_t mask, uint32_t pattern, ram_region_left& left) {
  kt_w32(address, pattern);
  left = {pattern, kt_r32(address) & mask};
  return left.read == pattern;
}

}  // namespace

// ---- the RAM test ----------------------------------------------------------------------------

void ram_test_map() { bat_set(k_spr_dbat0u, k_ram_bat_test); }

void ram_test_unmap() {
  bat_set(k_spr_dbat0u, k_ram_bat_normal);
  kt_idle(k_ram_unmap_insns);
}

int32_t ram_test_region(uint32_t record, ram_region_left* left) {
  const uint32_t cell = test_printf(record_cell(record, k_region_column, k_region_row),
                                    k_ram_name_format, kt_r32(record + k_region_name));
  const uint32_t start = kt_r32(record + k_region_start);
  const uint32_t count = kt_r32(record + k_region_count);
  const uint32_t mask = kt_r32(record + k_region_mask);
  const uint32_t a = mask & k_pattern_a;
  const uint32_t b = mask & k_pattern_b;
  ram_region_left last = {0, 0};
  bool passed = true;
  for (uint32_t i = 0; i < count && passed; i++) {
    kt_idle(k_ram_word_insns);
    const uint32_t address = start + 4 * i;
    const uint32_t old = kt_r32(address);
    passed = word_keeps(address, mask, a, last) && word_keeps(address, mask, b, last);
    // A failing word keeps what the failed pattern left in it.
    if (passed) kt_w32(address, old);
  }
  (void)test_printf(cell, k_ram_verdict_format, verdict_text(passed));
  if (left != nullptr) *left = last;
  return passed ? 1 : 0;
}

void ram_test() {
  screen_head(k_ram_title_text, k_ram_foot_format);
  diag_wait_vblank_asm();
  if (kt_r32(k_ram_check_word) != kt_r32(k_ram_check_word_rom)) {
    (void)test_printf(k_check_cell, k_ram_check_text);
    return;
  }
  irq_disable();
  ram_test_map();
  const uint32_t regions = kt_r32(k_ram_region_count);
  for (uint32_t i = 0; i < regions; i++) {
    (void)ram_test_region(k_ram_regions + k_record_bytes * i);
  }
  ram_test_unmap();
  irq_enable();
}

// ---- the ROM test ----------------------------------------------------------------------------

void rom_test_map() { bat_set(k_spr_dbat2u, k_rom_bat_test); }
void rom_test_unmap() { bat_set(k_spr_dbat2u, k_rom_bat_normal); }

uint32_t rom_crc16(uint32_t crc, uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; i++, address += k_rom_group_bytes) {
    kt_idle(k_crc_word_insns);
    const uint32_t w = kt_r16(address);
    const uint32_t t = (crc << 8) ^ kt_r16(k_rom_crc_table + 2 * (((crc >> 8) ^ w) & 0xFF));
    crc = (t << 8) ^ kt_r16(k_rom_crc_table + 2 * (((t >> 8) ^ (w >> 8)) & 0xFF));
  }
  return crc & 0xFFFF;
}

uint32_t rom_test_chip(uint32_t record, uint32_t expected) {
  const uint32_t cell = test_printf(record_cell(record, k_chip_column, k_chip_row),
                                    k_rom_name_format, kt_r32(record + k_chip_name));
  const uint32_t bank = kt_r8(record + k_chip_bank);
  const uint32_t first = kt_r32(record + k_chip_start) + kt_r8(record + k_chip_lane);
  const uint32_t count = kt_r32(record + k_chip_count);
  uint32_t old_bank = 0;
  uint32_t word = 0;
  (void)crom_set_bank(bank, &old_bank, &word);
  uint32_t crc = rom_crc16(0, first, count);
  if (bank < k_crom_first_upper_bank &&
      crom_set_bank(bank | k_crom_first_upper_bank, &old_bank, &word) == 0) {
    crc = rom_crc16(crc, first, count);
  }
  (void)test_printf(cell, k_rom_verdict_format, crc, verdict_text(crc == expected));
  return crc;
}

void rom_test(uint32_t results) {
  screen_head(k_rom_title_text, k_rom_foot_format);
  rom_test_map();
  const uint32_t chips = kt_r32(k_rom_chip_count);
  for (uint32_t i = 0; i < chips; i++) {
    const uint32_t crc = rom_test_chip(k_rom_chips + k_record_bytes * i,
                                       kt_r16(k_rom_expected_crcs + 2 * i));
    kt_w16(results + 2 * i, crc);
  }
  rom_test_unmap();
}

// ---- adapters -----------------------------------------------------------------------------

void ram_test_region_abi() {
  ram_region_left left;
  kt_ctx.r[3] = static_cast<uint32_t>(ram_test_region(kt_ctx.r[3], &left));
  kt_ctx.r[8] = left.pattern;
  kt_ctx.r[9] = left.read;
}

TESTMODE_RAM_ROM_ROUTINES(KT_ROUTINE_FORMS)
