// The settings across two starts of the whole program on a synthetic
// program image: without an nv file the game's start-up commits its factory
// settings to the EEPROM, the quit saves them, and the next start finds them
// valid and commits nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "program/bringup.h"
#include "runtime/devices/eeprom.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/nvram.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr size_t k_nv_bytes = 131072 + 128;

std::string g_nv_path;

// Starts the program and quits it, as a closed window does, once the game's
// main loop has run a field (its start-up, settings included, is over);
// reports the stored commit counter and the EEPROM's validity first. Never
// returns.
[[noreturn]] void start_and_quit() {
  kt_test::start_synthetic_program(g_nv_path.c_str());
  kaltorrecomp_set_frame_hook([] {
    if (kt_test::peek32(k_frame_counter) == 0) return;
    const uint16_t* words = eeprom_get()->words;
    kt_link_settings link;
    std::fprintf(stderr, "valid %d counter %u status %u\n", kt_link_read_settings(&link),
                 unsigned(words[6]), unsigned(kt_test::peek8(k_board_status) & k_status_settings_invalid));
    kaltorrecomp_quit(0);
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(SettingsBoot, FactorySettingsAreCommittedOnceAndSavedWithTheNvFile) {
  kt_test::scratch_dir scratch("settings_boot");
  ASSERT_FALSE(scratch.path().empty());
  g_nv_path = scratch / "vornrace.nv";

  EXPECT_EXIT(start_and_quit(), ::testing::ExitedWithCode(0), "valid 1 counter 1 status 0");
  std::string first = kt_test::file_bytes(g_nv_path);
  ASSERT_EQ(first.size(), k_nv_bytes);
  // The file keeps each EEPROM word low byte first; the guest's bytes are
  // high byte first.
  uint8_t ee[128];
  for (int n = 0; n < 64; n++) {
    ee[2 * n] = first[131072 + 2 * n + 1];
    ee[2 * n + 1] = first[131072 + 2 * n];
  }
  EXPECT_EQ(std::memcmp(ee, "KTKORD", 6), 0);
  EXPECT_EQ(uint32_t(ee[6] << 8 | ee[7]), kt_nv_crc16(ee + 12, 58));
  EXPECT_EQ(std::memcmp(ee + 12, ee + 70, 58), 0);
  EXPECT_EQ(ee[12 + 57], 57);

  EXPECT_EXIT(start_and_quit(), ::testing::ExitedWithCode(0), "valid 1 counter 1 status 0");
  std::string second = kt_test::file_bytes(g_nv_path);
  ASSERT_EQ(second.size(), k_nv_bytes);
  EXPECT_EQ(std::memcmp(first.data() + 131072, second.data() + 131072, 128), 0);
}

}  // namespace
