// The boards' rows the host calls: without them the host runs with no force
// output and no gains, touching neither board; with them the platform's
// calls reach the force output and the sound board as before.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/ffb/host_row.h"
#include "drive/ffb/pad_rumble.h"
#include "drive/ffb/wheel_force.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/ui_input.h"
#include "runtime/core/host_boards.h"
#include "tests/host/platform_fixture.h"

namespace {

int steer_stand_in(int, float*) { return 0; }

class BoardRows : public host_test::PlatformTest {
 protected:
  void SetUp() override {
    host_test::PlatformTest::SetUp();
    ffb_wheel_reset();
    ffb_set_steer_source(nullptr);
    drive_board_reset();
  }
  void TearDown() override {
    host_test::install_board_rows();
    host_test::PlatformTest::TearDown();
    ffb_wheel_reset();
    ffb_set_steer_source(nullptr);
    drive_board_reset();
  }
};

TEST_F(BoardRows, WithoutAForceRowTheHostOpensNoForceAndTouchesNoBoard) {
  struct Case {
    const char* what;
    const kt_force_ops* row;  // null: none installed
    int reaches;              // 1 when the force output sees the host's calls
  } cases[] = {
      {"no force row", nullptr, 0},
      {"the force output's row", ffb_host_row(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform_set_force_ops(c.row);
    start("fullscreen=0\nscale=1\naspect43=0\n");
    // The wheel module's start hands its live steering to the force thread.
    EXPECT_EQ(ffb_steer_source_get() != nullptr, bool(c.reaches));

    // A simulated wheel's opening is reported by the force output alone.
    kt_test::capture_log_begin();
    ffb_open(nullptr, "sim");
    std::string said = kt_test::capture_log_end();
    EXPECT_EQ(said.find("simulated wheel") != std::string::npos, bool(c.reaches)) << said;

    // Fitting the board for a wheel goes to the drive board's front.
    EXPECT_EQ(platform_force().board_fit(1), c.reaches);
    EXPECT_EQ(drive_board_view()->device_fitted, c.reaches);
    (void)platform_force().board_fit(0);

    // The settings file keeps the force output's keys only when it has them.
    ASSERT_EQ(platform_ui_setting("music_volume", 40), 40);
    EXPECT_EQ(settings_text().find("ffb_vib_period_ms=") != std::string::npos, bool(c.reaches));

    platform_shutdown();
    ffb_wheel_reset();
    ffb_set_steer_source(nullptr);
  }
}

TEST_F(BoardRows, TheNullForceRowAnswersZeroAndDoesNothing) {
  platform_set_force_ops(nullptr);
  const kt_force_ops& none = platform_force();
  ffb_set_steer_source(steer_stand_in);
  EXPECT_EQ(none.pad_backend_hints("kaltorrecomp.ini"), 0);
  none.set_di_only(1);
  none.pad_open(3);
  none.wheel_open(k_force_no_joystick, "sim");
  EXPECT_EQ(none.has_haptic(), 0);
  EXPECT_EQ(none.board_fit(1), 0);
  none.ini_load("kaltorrecomp.ini");
  none.set_steer_source(nullptr);
  EXPECT_EQ(none.legacy_poll(), 0);
  EXPECT_EQ(none.legacy_const(), 0);
  EXPECT_EQ(none.thread_running(), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  none.ini_write(file);
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
  none.pad_close();
  none.close();
  none.thread_stop();
  // None of it reached the force output or the drive board.
  EXPECT_EQ(ffb_steer_source_get(), steer_stand_in);
  EXPECT_EQ(ffb_has_haptic(), 0);
  EXPECT_EQ(drive_board_view()->device_fitted, 0);
}

// The gains go to the sound board's row at the settings' load and at every
// change of a volume in the menus; without a row they are dropped.
std::vector<std::pair<int, int>> g_gains;
void record_gains(int music, int effects) { g_gains.emplace_back(music, effects); }
const kt_sound_ops k_recording_sound = {.gains = record_gains};

TEST_F(BoardRows, TheGainsReachTheSoundRowOrNothing) {
  g_gains.clear();
  platform_set_sound_ops(&k_recording_sound);
  start("fullscreen=0\nscale=1\naspect43=0\nmusic_volume=30\nsfx_volume=70\n");
  ASSERT_EQ(platform_ui_setting("sfx_volume", 55), 55);
  EXPECT_EQ(g_gains, (std::vector<std::pair<int, int>>{{30, 70}, {30, 55}}));

  platform_set_sound_ops(nullptr);
  ASSERT_EQ(platform_ui_setting("music_volume", 10), 10);
  EXPECT_EQ(g_gains.size(), 2u);
}

}  // namespace
