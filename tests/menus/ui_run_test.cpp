// The front end run end to end in-process: the settings-EEPROM editor on the
// board's own stores, the art loaded by the front end from a UI folder made
// here, the game a state byte and a settings block in synthetic guest RAM,
// and the platform's buttons scripted field by field. From the splash and
// the attract through OPTIONS and VIDEO (a value changed, written to the
// EEPROM and shown again after the game read it back) to hosting a system
// link session: every page on the way is its golden.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "menus/art/ui_gfx.h"
#include "menus/eeprom/ui_eeprom.h"
#include "menus/ui.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/startup/nvram.h"
#include "tests/menus/front_fixture.h"
#include "tests/support/menus/ui_art.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::fake;

constexpr uint32_t k_a = 0x1, k_b = 0x2, k_right = 0x8, k_up = 0x10, k_down = 0x20, k_start = 0x40;
constexpr int k_width = 640, k_height = 480;

// The settings block: signature, CRC over copy 1, copy 2 equal.
constexpr int k_copy1 = 12, k_copy2 = 70, k_copy_bytes = 58;
constexpr int32_t k_ee_screen = 0x28;
constexpr uint8_t k_screen_before = 1;
constexpr uint8_t k_state_attract = 5;

using settings_block = std::array<uint8_t, 128>;

settings_block sealed_block() {
  settings_block b{};
  std::memcpy(b.data(), "KTKORD", 6);
  b[k_ee_coin] = 27;
  b[k_ee_screen] = k_screen_before;
  const uint16_t crc = kt_nv_crc16(b.data() + k_copy1, k_copy_bytes);
  b[6] = uint8_t(crc >> 8), b[7] = uint8_t(crc);
  std::memcpy(b.data() + k_copy2, b.data() + k_copy1, k_copy_bytes);
  return b;
}

settings_block device_block() {
  settings_block b{};
  for (int n = 0; n < k_eeprom_words; ++n)
    b[2 * n] = uint8_t(bus_eeprom()->words[n] >> 8), b[2 * n + 1] = uint8_t(bus_eeprom()->words[n]);
  return b;
}

// The block into the device, and into guest RAM as the game loads it.
void game_loads(const settings_block& b) {
  for (int n = 0; n < k_eeprom_words; ++n) bus_eeprom()->words[n] = uint16_t(b[2 * n] << 8 | b[2 * n + 1]);
  kt_test::plant_bytes(k_ee_image, b.data(), uint32_t(b.size()));
}

void game_state(uint8_t state) { kt_test::plant8(k_state_running, state); }

class FrontRun : public kt_test::FrontEnd {
 protected:
  static kt_test::scratch_dir* art;
  static void SetUpTestSuite() {
    art = new kt_test::scratch_dir("ui_run_art");
    ASSERT_TRUE(kt_test::write_ui_art_all_glyphs(art->path()));
  }
  static void TearDownTestSuite() {
    delete art;
    art = nullptr;
  }

  void SetUp() override {
    kt_test::reset_board();
    ui_ee_stores_reset();
    FrontEnd::SetUp();
    ui_gfx_reset();
    // The game, the EEPROM and the art are the board's; the rest stays fake.
    row = kt_test::front_fake_row();
    row.game_state = ui_game_state;
    row.game_link_status = ui_game_link_status;
    row.game_ram_loaded = ui_game_ram_loaded;
    row.ee_get = ui_ee_get;
    row.ee_commit = ui_ee_commit;
    row.ee_device_valid = ui_ee_device_valid;
    row.ee_boot_single = ui_ee_boot_single;
    row.gfx_load = ui_gfx_load;
    row.gfx_have = ui_gfx_have;
    row.gfx_piece_rect = ui_gfx_piece_rect;
    row.ui_dir = [] { return art->path().c_str(); };
    ui_env_install(&row);
  }
  void TearDown() override {
    FrontEnd::TearDown();
    ui_gfx_reset();
  }

  static std::string golden(const char* name) { return kt_test::golden_dir(__FILE__) + "/" + name + ".ppm.gz"; }

  ui_env row{};
};
kt_test::scratch_dir* FrontRun::art = nullptr;

struct run_step {
  const char* what;
  std::vector<uint32_t> presses;
  int phase;
  int page;            // on top in MENU
  const char* golden;  // the full-screen picture; none over the game
};

TEST_F(FrontRun, FromTheAttractThroughVideoSettingsToHostingASystemLinkSession) {
  game_loads(sealed_block());
  start();
  ASSERT_EQ(g_fe.phase, k_fe_splash);
  // The splash is the disclaimer piece alone, which the test art fills whole.
  const uint32_t* splash = ui_frame(k_width, k_height);
  ASSERT_NE(splash, nullptr);
  const uint32_t disclaimer = kt_test::ui_art_pieces()[k_ui_disclaimer].colour;
  EXPECT_EQ(std::count(splash, splash + k_width * k_height, disclaimer), k_width * k_height);
  game_state(0);
  field();
  game_state(k_state_attract);
  field();

  const run_step to_video[] = {
      {"START in the attract", {k_start}, k_fe_menu, k_pg_main, "main_640x480"},
      {"OPTIONS", {k_down, k_down, k_a}, k_fe_menu, k_pg_options, "run_options_640x480"},
      {"VIDEO SETTINGS", {k_a}, k_fe_menu, k_pg_video, "run_video_640x480"},
      {"SCREEN one to the right", {k_down, k_right}, k_fe_menu, k_pg_video, "run_video_screen_640x480"},
  };
  const run_step back_and_host[] = {
      {"back to the attract", {k_b, k_b, k_b}, k_fe_attract, -1, nullptr},
      {"START: the values read again", {k_start}, k_fe_menu, k_pg_main, "main_640x480"},
      {"VIDEO SETTINGS again", {k_down, k_down, k_a, k_a}, k_fe_menu, k_pg_video, "run_video_read_640x480"},
      {"MULTIPLAYER", {k_b, k_b, k_up, k_a}, k_fe_menu, k_pg_multi, "run_multi_640x480"},
      {"SYSTEM LINK", {k_down, k_a}, k_fe_menu, k_pg_lan, "run_lan_640x480"},
      {"HOST", {k_a}, k_fe_menu, k_pg_host, "run_host_640x480"},
      {"PLAYERS one up, down to START", {k_down, k_down, k_right, k_down, k_down, k_down, k_down}, k_fe_menu,
       k_pg_host, nullptr},
      {"START", {k_a}, k_fe_mpwait, -1, "run_mpwait_640x480"},
  };
  auto run = [this](const run_step& s) {
    SCOPED_TRACE(s.what);
    for (uint32_t b : s.presses) press(b);
    ASSERT_EQ(g_fe.phase, s.phase);
    if (s.page >= 0) {
      ASSERT_EQ(page_top(), s.page);
    }
    if (s.phase == k_fe_attract) {
      EXPECT_EQ(ui_frame(k_width, k_height), nullptr);
      EXPECT_EQ(ui_overlay(k_width, k_height), nullptr);
    }
    if (!s.golden) return;
    const uint32_t* pixels = ui_frame(k_width, k_height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(kt_test::golden_picture_matches(golden(s.golden), pixels, k_width, k_height));
  };
  ASSERT_EQ(g_fe.phase, k_fe_attract);
  for (const run_step& s : to_video) run(s);

  // The new SCREEN is in the device's block, sealed, and in the game's image.
  settings_block written = device_block();
  EXPECT_EQ(written[k_ee_screen], k_screen_before + 1);
  EXPECT_EQ(ui_ee_device_valid(), 1);
  EXPECT_EQ(kt_test::peek8(k_ee_image + uint32_t(k_ee_screen)), k_screen_before + 1);
  // The game restarts and loads its image from the device again.
  kt_test::plant_bytes(k_ee_image, settings_block{}.data(), 128);
  game_loads(written);

  const int restarts = fake().restarts;
  for (const run_step& s : back_and_host) run(s);
  // The host's choice: LINK as system link host, chosen, three players, all
  // through the editor into the device.
  written = device_block();
  EXPECT_EQ(written[k_ee_link], 1);
  EXPECT_EQ(written[k_ee_link_chosen], 1);
  EXPECT_EQ(written[k_ee_players], 1);
  EXPECT_EQ(written[k_ee_screen], k_screen_before + 1);
  EXPECT_EQ(ui_ee_device_valid(), 1);
  EXPECT_EQ(fake().restarts, restarts + 1);
  EXPECT_EQ(g_fe.mp_mode, 1);
}

}  // namespace
