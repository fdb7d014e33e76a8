// The settings routines against the real EEPROM model and battery RAM: the
// start-up's fallbacks and repairs, the commit, the factory reset and the
// option bytes. The program image is synthetic: a signature, a version, a
// factory record and a CRC table generated here.
#include "game/system/settings.h"

#include <array>
#include <cstring>
#include <vector>

#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/func_table.h"
#include "runtime/startup/nvram.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint16_t k_factory_counter = 5;
constexpr uint32_t k_version = 0x01020304;

uint16_t crc_entry(uint32_t index) {
  uint32_t crc = index << 8;
  for (int bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1;
  return uint16_t(crc);
}

// The program image's signature, version, factory record and CRC table.
// The routines turn the processor's interrupts on after each transfer, so
// the decrementer is set far from its interrupt.
void plant_program() {
  kt_ctx.spr[k_spr_dec] = 0x7FFFFFFF;
  for (uint32_t i = 0; i < 256; i++) plant16(k_crc16_table + 2 * i, crc_entry(i));
  kt_test::plant_bytes(k_factory_settings, "KTKORD", 6);
  plant32(k_program_version, k_version);
  plant16(k_factory_settings + 12, k_factory_counter);
  for (uint32_t i = 2; i < 58; i++) plant8(k_factory_settings + 12 + i, uint8_t(0x40 + i));
}

std::array<uint8_t, 128> image() {
  std::array<uint8_t, 128> out;
  for (uint32_t i = 0; i < 128; i++) out[i] = peek8(k_ee_image + i);
  return out;
}

// The EEPROM's words as guest bytes, high byte first.
std::array<uint8_t, 128> eeprom_bytes() {
  std::array<uint8_t, 128> out;
  for (int n = 0; n < 64; n++) {
    out[2 * n] = uint8_t(eeprom_get()->words[n] >> 8);
    out[2 * n + 1] = uint8_t(eeprom_get()->words[n]);
  }
  return out;
}

std::array<uint8_t, 128> backup_bytes() {
  std::array<uint8_t, 128> out;
  for (uint32_t n = 0; n < 64; n++) {
    uint32_t word = kt_r32(k_backup_settings + 4 * n);
    out[2 * n] = uint8_t(word >> 24);
    out[2 * n + 1] = uint8_t(word >> 16);
  }
  return out;
}

void call(uint32_t address) {
  kt_ctx.lr = 0x4444;
  kt_call(address);
  ASSERT_EQ(kt_ctx.lr, 0x4444u);
}

class Settings : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    plant_program();
  }
  // Start-up with an EEPROM of every word `fill`: the factory record,
  // committed.
  void start_from(uint16_t fill) {
    for (uint16_t& w : eeprom_get()->words) w = fill;
    call(k_fn_settings_init);
  }
};

// A blank or erased EEPROM and an empty battery RAM give the factory record,
// committed once everywhere: counter 1 (the signature was not intact), the
// CRC of copy 1 as the nv file's reader computes it, copy 2 equal.
TEST_F(Settings, BlankEepromGivesTheCommittedFactoryRecord) {
  for (uint16_t fill : {uint16_t(0x0000), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(fill);
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant_program();
    start_from(fill);
    std::array<uint8_t, 128> img = image();
    EXPECT_EQ(std::memcmp(img.data(), "KTKORD", 6), 0);
    EXPECT_EQ(kt_r32(k_ee_version), k_version);
    EXPECT_EQ(peek16(k_settings_copy1), 1);
    for (uint32_t i = 2; i < 58; i++) EXPECT_EQ(img[12 + i], 0x40 + i) << i;
    EXPECT_EQ(peek16(k_ee_crc), kt_nv_crc16(img.data() + 12, 58));
    EXPECT_EQ(std::memcmp(img.data() + 12, img.data() + 70, 58), 0);
    EXPECT_EQ(eeprom_bytes(), img);
    EXPECT_EQ(backup_bytes(), img);
    kt_link_settings link;
    EXPECT_EQ(kt_link_read_settings(&link), 1);
    EXPECT_EQ(peek8(k_board_status) & k_status_settings_invalid, 0);
  }
}

// The second start finds the stored record valid and writes nothing: a
// cleared battery RAM copy stays cleared.
TEST_F(Settings, AValidEepromIsTakenAsItIs) {
  start_from(0);
  std::array<uint8_t, 128> stored = eeprom_bytes();
  for (uint32_t n = 0; n < 64; n++) kt_w32(k_backup_settings + 4 * n, 0);
  for (uint32_t i = 0; i < 128; i++) plant8(k_ee_image + i, 0);
  plant8(k_board_status, k_status_settings_invalid);
  call(k_fn_settings_init);
  EXPECT_EQ(image(), stored);
  EXPECT_EQ(eeprom_bytes(), stored);
  EXPECT_EQ(backup_bytes(), (std::array<uint8_t, 128>{}));
  EXPECT_EQ(peek8(k_board_status) & k_status_settings_invalid, 0);
}

// One damaged copy is repaired from the other, one commit later.
TEST_F(Settings, ADamagedCopyIsRepairedFromTheOther) {
  struct Case {
    const char* name;
    uint32_t damaged_word;  // EEPROM word index
  } cases[] = {{"copy 1", 6 + 10}, {"copy 2", 35 + 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    kt_test::freeze_registry();
    plant_program();
    start_from(0);
    std::array<uint8_t, 128> before = eeprom_bytes();
    eeprom_get()->words[c.damaged_word] ^= 0x0101;
    call(k_fn_settings_init);
    std::array<uint8_t, 128> after = eeprom_bytes();
    EXPECT_EQ(peek16(k_settings_copy1), 2);
    EXPECT_EQ(std::memcmp(after.data() + 14, before.data() + 14, 56), 0);
    EXPECT_EQ(std::memcmp(after.data() + 12, after.data() + 70, 58), 0);
    EXPECT_EQ(image(), after);
  }
}

TEST_F(Settings, ACommitWithoutAChangeWritesNothing) {
  start_from(0);
  uint64_t writes = bus_devlog_count();
  call(k_fn_settings_commit);
  EXPECT_EQ(bus_devlog_count(), writes);
  EXPECT_EQ(peek16(k_settings_copy1), 1);
}

TEST_F(Settings, AChangedRecordIsCommittedToBothStores) {
  start_from(0);
  plant8(k_settings_copy1 + 0x12, 0x77);  // "LINK ID"
  call(k_fn_settings_commit);
  std::array<uint8_t, 128> img = image();
  EXPECT_EQ(peek16(k_settings_copy1), 2);
  EXPECT_EQ(img[70 + 0x12], 0x77);
  EXPECT_EQ(peek16(k_ee_crc), kt_nv_crc16(img.data() + 12, 58));
  EXPECT_EQ(eeprom_bytes(), img);
  EXPECT_EQ(backup_bytes(), img);
}

// The counter survives a factory reset only under an intact signature.
TEST_F(Settings, FactoryResetKeepsTheCounterUnderAnIntactSignature) {
  struct Case {
    const char* signature;
    uint16_t counter;
  } cases[] = {{"KTKORD", 7}, {"KTKORX", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    kt_test::plant_bytes(k_ee_image, c.signature, 6);
    plant16(k_settings_copy1, 7);
    plant8(k_settings_copy2, 0x99);
    call(k_fn_settings_factory_reset);
    EXPECT_EQ(peek16(k_settings_copy1), c.counter);
    EXPECT_EQ(std::memcmp(image().data(), "KTKORD", 6), 0);
    EXPECT_EQ(peek8(k_settings_copy1 + 2), 0x42);
    EXPECT_EQ(peek8(k_settings_copy2), 0x99) << "copy 2 is the commit's";
    EXPECT_EQ(kt_ctx.xer & k_xer_ca, k_xer_ca);
  }
}

// An EEPROM that kept nothing (it reads erased) fails the reload: the
// repaired image stays the game's and the status bit says so.
TEST_F(Settings, AnEepromThatKeepsNothingLeavesTheRepairedImage) {
  start_from(0);
  std::array<uint8_t, 128> repaired = image();
  eeprom_reset();
  EXPECT_EQ(settings_reload_checked(), 3u);
  EXPECT_EQ(image(), repaired);
  EXPECT_EQ(peek8(k_board_status) & k_status_settings_invalid, k_status_settings_invalid);
}

TEST_F(Settings, CheckAnswersWhichCopyIsBad) {
  start_from(0);
  struct Case {
    uint32_t address;
    uint32_t result;
  } cases[] = {{0, 0}, {k_settings_copy1 + 3, 1}, {k_settings_copy2 + 3, 2},
               {k_ee_image + 1, 3}, {k_ee_version + 3, 3}};
  std::array<uint8_t, 128> good = image();
  for (const Case& c : cases) {
    kt_test::plant_bytes(k_ee_image, good.data(), 128);
    if (c.address) plant8(c.address, peek8(c.address) ^ 0x10);
    call(k_fn_settings_check);
    EXPECT_EQ(kt_ctx.r[3], c.result) << std::hex << c.address;
  }
}

TEST_F(Settings, Crc16IsXmodemOverTheProgramsTable) {
  const char text[] = "123456789";
  kt_test::plant_bytes(0x106000, text, 9);
  kt_ctx.r[4] = 0x106000;
  kt_ctx.r[5] = 9;
  uint64_t before = kt_guest_insns();
  call(k_fn_crc16);
  EXPECT_EQ(kt_ctx.r[3], 0x31C3u);
  EXPECT_GE(kt_guest_insns() - before, 9u * 13) << "13 instructions a byte";
}

// ---- the option bytes --------------------------------------------------------------------

struct OptionCase {
  uint32_t byte_offset;  // from the input options, or the force-feedback ones
  uint8_t byte;
  int item;
  int32_t value;
};

TEST_F(Settings, InputOptionBytesGiveTheirValuesAndDefaults) {
  const OptionCase cases[] = {
      {0, 0, 0, 3000}, {0, 32, 0, 2500},  {0, 33, 0, 3000},  // STICK DEADZONE
      {1, 10, 1, 100}, {1, 11, 1, 0},                        // STICK LINEARITY
      {2, 0, 2, 12},   {2, 16, 2, 8},     {2, 17, 2, 12},    // TRIGGER DEADZONE
      {3, 10, 3, 100}, {3, 11, 3, 0},                        // TRIGGER LINEARITY
      {4, 0, 4, 10},   {4, 3, 4, 5},      {4, 4, 4, 10},     // STEER RATE
      {5, 0, 5, -1},   {5, 7, 5, -1},                        // STEER LOCK
      {6, 2, 6, 2},    {6, 3, 6, 0},                         // INPUT DEVICE
      {7, 0, 7, 100},  {7, 6, 7, 75},     {7, 7, 7, 100},    // FFB KICKS
      {8, 0, 8, 0},    {8, 9, 8, 1},                         // FFB INVERT
      {9, 5, 9, 75},   {9, 6, 9, 100},                       // FFB CENTRE
      {10, 4, 10, 75}, {10, 5, 10, 100},                     // FFB VIBRATION
      {11, 1, 11, 0},  {11, 5, 11, 100},                     // RUMBLE
  };
  for (const OptionCase& c : cases) {
    for (uint32_t i = 0; i < 12; i++) plant8(k_input_options + i, 0);
    plant8(k_input_options + c.byte_offset, c.byte);
    kaltorrecomp_input_settings in;
    settings_input_options(&in);
    int32_t values[12];
    std::memcpy(values, &in, sizeof values);
    EXPECT_EQ(values[c.item], c.value) << "item " << c.item << " byte " << int(c.byte);
  }
}

TEST_F(Settings, ForceFeedbackOptionBytesGiveTheirValuesAndDefaults) {
  const OptionCase cases[] = {
      {0, 0, 0, 0},   {0, 1, 0, 1},    {0, 2, 0, 0},     // FFB MODE
      {1, 0, 1, 100}, {1, 15, 1, 90},  {1, 16, 1, 100},  // STEERING LOAD
      {4, 0, 4, 50},  {4, 10, 4, 40},  {4, 11, 4, 50},   // DAMPING
      {5, 0, 5, 1},   {5, 1, 5, 0},    {5, 2, 5, 1},     // ROAD MODE
      {6, 0, 6, 100}, {6, 9, 6, 90},   {6, 10, 6, 100},  // MAX FORCE
      {7, 0, 7, 1},   {7, 2, 7, 0},    {7, 3, 7, 1},     // SLEW
  };
  for (const OptionCase& c : cases) {
    for (uint32_t i = 0; i < 8; i++) plant8(k_ffb_options + i, 0);
    plant8(k_ffb_options + c.byte_offset, c.byte);
    kaltorrecomp_ffb2_settings ffb;
    settings_ffb_options(&ffb);
    int32_t values[8];
    std::memcpy(values, &ffb, sizeof values);
    EXPECT_EQ(values[c.item], c.value) << "item " << c.item << " byte " << int(c.byte);
  }
}

}  // namespace
