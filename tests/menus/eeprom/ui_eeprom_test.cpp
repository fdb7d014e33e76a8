// The settings-EEPROM editor on fake stores (guest RAM, the device's words
// and a battery RAM of any size), and once on the board's own stores
// against the game's mirror routine.
#include "menus/eeprom/ui_eeprom.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/guest/runtime_routines.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/nvram.h"
#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using block = std::array<uint8_t, 128>;

constexpr uint32_t k_mirror_at = 122912;
constexpr uint32_t k_mirror_end = k_mirror_at + 256;
constexpr int k_link_id = 0x1E;
constexpr int k_mp_link = 0x41;
constexpr int k_some_setting = 0x20;

// A valid block: signature, version, copy 1 with its counter and bytes
// 0x40 + i, the CRC, copy 2 equal.
block valid_block(uint16_t counter = 7) {
  block b{};
  std::memcpy(b.data(), "KTKORD", 6);
  b[8] = 1, b[9] = 2, b[10] = 3, b[11] = 4;
  b[12] = uint8_t(counter >> 8), b[13] = uint8_t(counter);
  for (int i = 14; i < 70; i++) b[i] = uint8_t(0x40 + i);
  b[k_link_id] = 0, b[k_mp_link] = 0;
  uint16_t crc = kt_nv_crc16(b.data() + 12, 58);
  b[6] = uint8_t(crc >> 8), b[7] = uint8_t(crc);
  std::memcpy(b.data() + 70, b.data() + 12, 58);
  return b;
}

void reseal(block* b) {
  uint16_t crc = kt_nv_crc16(b->data() + 12, 58);
  (*b)[6] = uint8_t(crc >> 8), (*b)[7] = uint8_t(crc);
  std::memcpy(b->data() + 70, b->data() + 12, 58);
}

// Guest RAM, the 64 words and a battery RAM, installed for the editor.
class EeStores : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x110000, 0);
  uint16_t words[64] = {};
  std::vector<uint8_t> backup = std::vector<uint8_t>(131072, 0xEE);

  void SetUp() override { install(); }
  void TearDown() override {
    ui_ee_stores_reset();
    kt_test::set_switch("KT_UI_TRACE", nullptr);
  }
  void install(bool with_backup = true) {
    ui_ee_stores_install({ram.data(), ram.size(), words, with_backup ? backup.data() : nullptr,
                          with_backup ? backup.size() : 0});
  }
  void to_device(const block& b) {
    for (int k = 0; k < 64; k++) words[k] = uint16_t(b[2 * k] << 8 | b[2 * k + 1]);
  }
  void to_ram(const block& b) { std::memcpy(ram.data() + k_ee_image, b.data(), 128); }
  block device() const {
    block b;
    for (int k = 0; k < 64; k++) b[2 * k] = uint8_t(words[k] >> 8), b[2 * k + 1] = uint8_t(words[k]);
    return b;
  }
  block in_ram() const {
    block b;
    std::memcpy(b.data(), ram.data() + k_ee_image, 128);
    return b;
  }
  // The block as the game's mirror routine reads it back: each slot's
  // guest word's upper half.
  block mirror() const {
    block b;
    for (int k = 0; k < 64; k++) {
      const uint8_t* slot = backup.data() + k_mirror_at + 4 * k;
      b[2 * k] = slot[0], b[2 * k + 1] = slot[1];
    }
    return b;
  }
  int commit(std::vector<int32_t> offsets, std::vector<int32_t> values, int ram_mode) {
    return ui_ee_commit(offsets.data(), values.data(), int(offsets.size()), ram_mode);
  }
};

uint16_t counter_of(const block& b) { return uint16_t(b[12] << 8 | b[13]); }
uint16_t crc_of(const block& b) { return uint16_t(b[6] << 8 | b[7]); }

// Every store holds the same block, sealed: the CRC of copy 1 in bytes 6
// and 7, copy 2 equal to copy 1.
void expect_sealed_everywhere(const block& ram, const block& dev, const block& mir) {
  EXPECT_EQ(ram, dev);
  EXPECT_EQ(mir, dev);
  EXPECT_EQ(crc_of(dev), kt_nv_crc16(dev.data() + 12, 58));
  EXPECT_EQ(std::memcmp(dev.data() + 12, dev.data() + 70, 58), 0);
}

// ---- commit ---------------------------------------------------------------------------

TEST_F(EeStores, TheValueAByteHoldsWritesNothing) {
  block b = valid_block();
  to_device(b);
  std::vector<uint8_t> backup_before = backup;
  for (int ram_mode : {0, 1}) {
    SCOPED_TRACE(ram_mode);
    if (ram_mode) to_ram(b);
    EXPECT_EQ(commit({k_some_setting}, {b[k_some_setting]}, ram_mode), 0);
    EXPECT_EQ(device(), b);
    EXPECT_EQ(backup, backup_before);
  }
  EXPECT_EQ(in_ram(), b);
}

// One byte in RAM mode: the RAM image, the device and the mirror hold the
// same block afterwards, counted once more and sealed.
TEST_F(EeStores, ARamModeByteReachesEveryStore) {
  block game = valid_block(7);
  to_ram(game);
  to_device(valid_block(3));  // older than the game's image
  EXPECT_EQ(commit({k_some_setting}, {0x1234507}, 1), 1);
  block dev = device();
  expect_sealed_everywhere(in_ram(), dev, mirror());
  EXPECT_EQ(counter_of(dev), 8);
  EXPECT_EQ(dev[k_some_setting], 0x07);
  for (int k = 0; k < 64; k++) {
    EXPECT_EQ(backup[k_mirror_at + 4 * k + 2], 0);
    EXPECT_EQ(backup[k_mirror_at + 4 * k + 3], 0);
  }
  EXPECT_EQ(backup[k_mirror_at - 1], 0xEE);
  EXPECT_EQ(backup[k_mirror_end], 0xEE);
}

// RAM mode takes the game's image unchecked; device mode leaves a block that
// fails its signature or its CRC to the game's own repair.
TEST_F(EeStores, OnlyTheDeviceModeChecksTheBlock) {
  struct fault {
    const char* what;
    int byte;
  };
  for (fault f : {fault{"signature", 0}, fault{"CRC", 7}, fault{"copy 1", 40}}) {
    SCOPED_TRACE(f.what);
    block bad = valid_block();
    bad[f.byte] ^= 0x01;
    to_device(bad);
    std::vector<uint8_t> backup_before = backup;
    EXPECT_EQ(commit({k_some_setting}, {1}, 0), 0);
    EXPECT_EQ(device(), bad);
    EXPECT_EQ(backup, backup_before);
    to_ram(bad);
    EXPECT_EQ(commit({k_some_setting}, {1}, 1), 1);
    expect_sealed_everywhere(in_ram(), device(), mirror());
  }
}

TEST_F(EeStores, TheCounterWrapsAt16Bits) {
  to_device(valid_block(0xFFFF));
  EXPECT_EQ(commit({k_some_setting}, {1}, 0), 1);
  EXPECT_EQ(counter_of(device()), 0);
}

// Pairs outside copy 1 (the header, copy 2, past the block, negative) are
// ignored; of two pairs for one byte the later wins.
TEST_F(EeStores, OnlyCopy1TakesPairsAndTheLaterPairWins) {
  block b = valid_block();
  to_device(b);
  EXPECT_EQ(commit({0, 6, 11, 70, 127, 128, -1}, {9, 9, 9, 9, 9, 9, 9}, 0), 0);
  EXPECT_EQ(device(), b);
  EXPECT_EQ(commit({k_some_setting, 5, k_some_setting}, {1, 9, 2}, 0), 1);
  block dev = device();
  EXPECT_EQ(dev[k_some_setting], 2);
  EXPECT_EQ(dev[5], b[5]);
  EXPECT_EQ(dev[70 + k_some_setting - 12], 2);  // copy 2 follows copy 1
}

// The trace, read at every commit, lists every pair passed in.
TEST_F(EeStores, TheTraceNamesTheCommit) {
  to_device(valid_block(7));
  kt_test::set_switch("KT_UI_TRACE", "1");
  kt_test::capture_log_begin();
  EXPECT_EQ(commit({k_some_setting, 0x90}, {3, 4}, 0), 1);
  std::string log = kt_test::capture_log_end();
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "[ui] EEPROM commit (device): count 8 crc %04X rows +20=3 +90=4\n",
                unsigned(crc_of(device())));
  EXPECT_EQ(log, expected);
  kt_test::set_switch("KT_UI_TRACE", nullptr);
  kt_test::capture_log_begin();
  EXPECT_EQ(commit({k_some_setting}, {5}, 0), 1);
  EXPECT_EQ(kt_test::capture_log_end(), "");
}

// Word k packs bytes 2k and 2k + 1 high byte first; its mirror slot is the
// guest word with the settings word in its upper half.
TEST_F(EeStores, WordsAndMirrorSlotsKeepTheGameLayout) {
  block b = valid_block();
  b[20] = 0x4B, b[21] = 0x54;
  reseal(&b);
  to_device(b);
  EXPECT_EQ(commit({k_some_setting}, {1}, 0), 1);
  EXPECT_EQ(words[10], 0x4B54);
  const uint8_t* slot = backup.data() + k_mirror_at + 4 * 10;
  EXPECT_EQ((std::array<uint8_t, 4>{slot[0], slot[1], slot[2], slot[3]}),
            (std::array<uint8_t, 4>{0x4B, 0x54, 0x00, 0x00}));
}

// A battery RAM too short for the mirror, or none, only drops the mirror.
TEST_F(EeStores, AShortBatteryRamStillGetsTheDevice) {
  for (uint32_t size : {k_mirror_end - 1, 0u}) {
    SCOPED_TRACE(size);
    backup.assign(size, 0xEE);
    install(size != 0);
    to_device(valid_block());
    EXPECT_EQ(commit({k_some_setting}, {1}, 0), 1);
    EXPECT_EQ(device()[k_some_setting], 1);
    EXPECT_EQ(backup, std::vector<uint8_t>(size, 0xEE));
  }
}

// ---- reading --------------------------------------------------------------------------

TEST_F(EeStores, ReadsComeFromTheRamImageOnceTheGameHoldsIt) {
  block dev = valid_block(1);
  dev[k_some_setting] = 0x11;
  to_device(dev);
  EXPECT_EQ(ui_game_ram_loaded(), 0);
  EXPECT_EQ(ui_ee_get(k_some_setting), 0x11);
  block game = valid_block(2);
  game[k_some_setting] = 0x22;
  to_ram(game);
  EXPECT_EQ(ui_game_ram_loaded(), 1);
  EXPECT_EQ(ui_ee_get(k_some_setting), 0x22);
  EXPECT_EQ(ui_ee_get(127), game[127]);
  for (uint32_t pos : {128u, uint32_t(-1), 0x80000000u}) EXPECT_EQ(ui_ee_get(pos), -1) << pos;
}

TEST_F(EeStores, TheDeviceIsValidWithItsSignatureAndCopy1) {
  block b = valid_block();
  to_device(b);
  EXPECT_EQ(ui_ee_device_valid(), 1);
  b[70] ^= 1;  // copy 2 is not part of it
  to_device(b);
  EXPECT_EQ(ui_ee_device_valid(), 1);
  b[13] ^= 1;
  to_device(b);
  EXPECT_EQ(ui_ee_device_valid(), 0);
}

TEST_F(EeStores, TheGameStateLinkStatusAndRestart) {
  ram[k_state_running] = 0x2A;
  ram[k_link_byte] = 0xFE;
  EXPECT_EQ(ui_game_state(), 0x2Au);
  EXPECT_EQ(ui_game_link_status(), -2);
  ui_game_restart();
  EXPECT_EQ(kt_state_native_point(0x13B64), k_fn_game_restart);
  EXPECT_EQ(kt_state_native_point(0x13B64), 0u);  // taken once
}

// ---- the single-cabinet start ---------------------------------------------------------

TEST_F(EeStores, ABootWithTheLinkOffWritesNothing) {
  block b = valid_block();
  to_device(b);
  std::vector<uint8_t> backup_before = backup;
  kt_test::capture_log_begin();
  EXPECT_EQ(ui_ee_boot_single(), 0);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(device(), b);
  EXPECT_EQ(backup, backup_before);
}

TEST_F(EeStores, ABootTurnsTheLinkBytesOff) {
  block b = valid_block(9);
  b[k_link_id] = 2, b[k_mp_link] = 3;
  reseal(&b);
  to_device(b);
  block ram_before = in_ram();
  kt_test::capture_log_begin();
  EXPECT_EQ(ui_ee_boot_single(), 1);
  std::string log = kt_test::capture_log_end();
  block dev = device();
  EXPECT_EQ(dev[k_link_id], 0);
  EXPECT_EQ(dev[k_mp_link], 0);
  EXPECT_EQ(counter_of(dev), 9);  // not a commit
  EXPECT_EQ(mirror(), dev);
  EXPECT_EQ(in_ram(), ram_before);  // the game has not loaded it yet
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "[ui] boot: a single cabinet -- the settings EEPROM's link bytes from the last run "
                "(LINK ID +1E 2, MULTIPLAYER LINK +41 3) set to SINGLE / OFF; crc %04X\n",
                unsigned(crc_of(dev)));
  EXPECT_EQ(log, expected);
}

// Copy 1 bad, copy 2 good: copy 1 comes back from copy 2 and the block is
// written even though its link bytes were already off.
TEST_F(EeStores, ABootRepairsCopy1FromCopy2) {
  block good = valid_block(4);
  block b = good;
  b[30] ^= 0x55;
  to_device(b);
  kt_test::capture_log_begin();
  EXPECT_EQ(ui_ee_boot_single(), 1);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(device(), good);
  EXPECT_EQ(mirror(), good);
  EXPECT_NE(log.find("set to SINGLE / OFF (the block failed its CRC: repaired from its backup copy "
                     "first); crc"),
            std::string::npos)
      << log;
}

TEST_F(EeStores, ABootLeavesABlockItCannotTrust) {
  struct untrusted {
    const char* what;
    std::vector<int> flipped;
    bool said;
  };
  for (const untrusted& u : {untrusted{"both copies", {30, 90}, true}, untrusted{"signature", {0}, false}}) {
    SCOPED_TRACE(u.what);
    block b = valid_block();
    for (int at : u.flipped) b[at] ^= 1;
    to_device(b);
    kt_test::capture_log_begin();
    EXPECT_EQ(ui_ee_boot_single(), 0);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(device(), b);
    EXPECT_EQ(log.rfind("[ui] boot: the settings EEPROM fails its CRC and so does its backup copy", 0) == 0,
              u.said)
        << log;
  }
}

// ---- the dump ---------------------------------------------------------------------------

TEST_F(EeStores, TheDumpGivesALineForEachStore) {
  block b = valid_block(0x0102);
  b[0x17] = 27, b[0x28] = 2, b[0x29] = 3, b[0x3F] = 5;
  for (int i = 0; i < 13; i++) b[0x2D + i] = uint8_t(0xA0 + i);
  reseal(&b);
  to_device(b);
  b[7] ^= 1;  // the RAM image's CRC is off
  to_ram(b);
  kt_test::capture_log_begin();
  ui_ee_dump("test");
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[settings] test, EEPROM device: VALID (header ok, crc ok), count 258, COIN 27, SCREEN "
            "2, RESOLUTION 3, rows +2D..+39 A0A1A2A3A4A5A6A7A8A9AAABAC, +3F 5\n"
            "[settings] test, game RAM image: NOT VALID (header ok, crc BAD), count 258, COIN 27, "
            "SCREEN 2, RESOLUTION 3, rows +2D..+39 A0A1A2A3A4A5A6A7A8A9AAABAC, +3F 5\n"
            "[settings] test, battery RAM mirror: NOT VALID (header absent, crc BAD), count 61166, "
            "COIN 238, SCREEN 238, RESOLUTION 238, rows +2D..+39 EEEEEEEEEEEEEEEEEEEEEEEEEE, +3F "
            "238\n");

  ui_ee_stores_install({nullptr, 0, words, nullptr, 0});
  kt_test::capture_log_begin();
  ui_ee_dump("down");
  log = kt_test::capture_log_end();
  EXPECT_NE(log.find("\n[settings] down: the board is shut down (no RAM image, no battery RAM)\n"),
            std::string::npos)
      << log;
}

// ---- the board's own stores --------------------------------------------------------------

class EeBoard : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    ui_ee_stores_reset();
  }
};

// A commit on the board writes the mirror exactly as the game's own mirror
// routine writes the same image, so the game's fallback reads it back.
TEST_F(EeBoard, TheMirrorIsTheGameRoutines) {
  block b = valid_block(5);
  b[20] = 0x4B, b[21] = 0x54;
  reseal(&b);
  kt_test::plant_bytes(k_ee_image, b.data(), 128);
  ASSERT_EQ(ui_game_ram_loaded(), 1);
  int32_t offset = k_some_setting, value = 9;
  ASSERT_EQ(ui_ee_commit(&offset, &value, 1, 1), 1);
  EXPECT_EQ(bus_eeprom()->words[10], 0x4B54);
  uint64_t size = 0;
  const uint8_t* backup = bus_backup(&size);
  ASSERT_GE(size, k_mirror_end);
  std::vector<uint8_t> ours(backup + k_mirror_at, backup + k_mirror_end);

  std::memset(bus_backup(nullptr) + k_mirror_at, 0, 256);
  kt_ctx.lr = 0x4444;
  kt_call(k_fn_backup_save_settings);
  std::vector<uint8_t> games(backup + k_mirror_at, backup + k_mirror_end);
  EXPECT_EQ(ours, games);
  EXPECT_EQ(ui_ee_get(k_some_setting), 9);
}

}  // namespace
