// The whole program on a synthetic image, started as the program starts
// itself (the platform as the runtime's host, the per-field hook with its
// stop field), with a script and the state hashes configured as the tests
// hand them in: the latched records carry the scripted presses, and two
// identical runs write identical hash files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/scripted.h"
#include "program/bringup.h"
#include "program/field_hook.h"
#include "runtime/core/host_services.h"
#include "runtime/devices/input.h"
#include "runtime/diag/field_diag.h"
#include "runtime/startup/kaltorrecomp.h"
#include "runtime/startup/startup.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"

namespace {

constexpr uint64_t k_start_at = 300, k_coin_at = 320, k_stop = 400;

// The first and last field whose record showed a button.
struct seen {
  uint64_t first = 0, last = 0;
  void note(uint64_t field) {
    if (!first) first = field;
    last = field;
  }
};
seen g_start, g_coin;

[[noreturn]] void run_script(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) std::exit(9);
  static std::vector<uint8_t> image = kt_test::synthetic_program();
  kt_test::reset_board();
  kt_input_set_board(k_board_driving);
  kt_host_install(platform_services());
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.roms[k_rom_program] = kt_rom_image{image.data(), image.size()};
  cfg.settings_path = "vornrace.ini";
  if (!kaltorrecomp_init(&cfg)) std::exit(7);
  platform_set_pacing(0);

  scripted_config script;
  script.start_at = k_start_at;
  script.coin_at = k_coin_at;
  if (!scripted_configure(&script)) std::exit(10);
  field_diag_config diag{};
  diag.hash_every = "50";
  diag.hash_out = "hashes.txt";
  diag.stop_field = k_stop;
  field_diag_configure(&diag);
  kt_set_stop_after(k_stop);

  kaltorrecomp_set_frame_hook([] {
    uint64_t field = kaltorrecomp_frame_count();
    const kt_input_record* r = kt_input();
    if (r->buttons & k_btn_start) g_start.note(field);
    if (r->buttons & k_btn_coin1) g_coin.note(field);
    if (field + 1 == k_stop) {
      std::fprintf(stderr, "start %llu-%llu coin %llu-%llu\n", (unsigned long long)g_start.first,
                   (unsigned long long)g_start.last, (unsigned long long)g_coin.first,
                   (unsigned long long)g_coin.last);
    }
    on_field();
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(ScriptedRun, PressesAtTheirFieldsAndIdenticalRunsHashAlike) {
  // Each run in a forked child of this process, which writes into these
  // folders; a re-executed child would set up a test process of its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  const kt_test::scratch_dir one_dir("scripted_run"), two_dir("scripted_run");
  ASSERT_FALSE(one_dir.path().empty());
  ASSERT_FALSE(two_dir.path().empty());
  const std::string& one = one_dir.path();
  const std::string& two = two_dir.path();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The record a latch builds is the one the next field reads.
  const char* presses = "start 301-308 coin 321-328";
  EXPECT_EXIT(run_script(one), ::testing::ExitedWithCode(0), presses);
  EXPECT_EXIT(run_script(two), ::testing::ExitedWithCode(0), presses);
  ASSERT_EQ(chdir(cwd), 0);
  std::string first = kt_test::file_bytes(one + "/hashes.txt");
  std::string second = kt_test::file_bytes(two + "/hashes.txt");
  // Fields 50, 100, ... 350 and the stop field.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 8) << first;
  EXPECT_EQ(first.compare(0, 3, "50 "), 0) << first;
  EXPECT_NE(first.find("\n400 "), std::string::npos) << first;
  EXPECT_EQ(first, second);
  GTEST_FLAG_SET(death_test_style, style);

  // The hashes stay in the build's results, where the test run over the
  // sanitized and the optimised build compares them.
  ASSERT_FALSE(first.empty());
  const std::string results = VORN_GUEST_RESULTS;
  std::filesystem::create_directories(results);
  std::ofstream out(results + "/scripted_run_hashes.txt", std::ios::binary);
  out << first;
  out.close();
  EXPECT_TRUE(out) << "cannot write " << results;
}

}  // namespace
