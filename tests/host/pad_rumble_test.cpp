// The pad's rumble end to end on the real platform: SDL's virtual game
// controller, plugged in before field 200 with no wheel, is opened as the
// pad, fits the drive board, and feels the board program's torque through
// SDL's rumble calls on its motors and triggers.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/ffb/pad_rumble.h"
#include "drive/ffb/pad_branch.h"
#include "game/system/drive.h"
#include "host/platform.h"
#include "host/platform_internal.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/drive/ffb_port_fake.h"

namespace {

// The motor levels SDL hands the virtual controller, last first.
struct motors {
  uint16_t low = 0, high = 0, left = 0, right = 0;
  int rumbles = 0, trigger_rumbles = 0;
};
motors g_motors;

int SDLCALL on_rumble(void*, Uint16 low, Uint16 high) {
  g_motors.low = low;
  g_motors.high = high;
  g_motors.rumbles++;
  return 0;
}
int SDLCALL on_rumble_triggers(void*, Uint16 left, Uint16 right) {
  g_motors.left = left;
  g_motors.right = right;
  g_motors.trigger_rumbles++;
  return 0;
}

int attach_rumble_pad() {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = "rumble pad";
  d.Rumble = on_rumble;
  d.RumbleTriggers = on_rumble_triggers;
  return SDL_JoystickAttachVirtualEx(&d);
}

// The drive image: the mode-4 entry's centring entry, torque entry 0 of the
// 0x5n class at full scale, the gain tables erased (0xFF).
std::vector<uint8_t> image() {
  return kt_test::drive_rom()
      .timer_tables()
      .table(0x1A79, {0xF9, 0x1B, 0x31, 0x7C})
      .byte(0x3199, 0x3F)
      .table(0x3C2B, {50, 0x00, 0x00})
      .fix_sum()
      .image();
}

class PadRumble : public host_test::PlatformTest {
 protected:
  void SetUp() override {
    host_test::PlatformTest::SetUp();
    start("fullscreen=0\nscale=1\naspect43=0\n");
    g_motors = motors{};
    kt_test::install_fake_ffb_port();
    kt_test::use_drive_image(image());
    drive_queue_reset();
  }
  void TearDown() override {
    ffb_pad_reset();
    host_test::detach_virtuals();
    platform_poll();
    ffb_port_install(nullptr);
    host_test::PlatformTest::TearDown();
  }
  // One field as the game and the runtime run it.
  void field() {
    kt_test::fake_ffb_port().fields++;
    platform_poll();
    (void)drive_board_service();
    if (drive_board_fitted()) drive_board_field_tick(128);
    // The latch's force step, for the platform's pad.
    ffb_field(platform_pad_joystick());
  }
};

TEST_F(PadRumble, AVirtualControllerFitsTheBoardAndFeelsItsTorque) {
  for (int f = 0; f < 150; f++) field();
  EXPECT_EQ(drive_board_fitted(), 0) << "no wheel and no pad yet";
  ASSERT_GE(attach_rumble_pad(), 0) << SDL_GetError();
  kt_test::capture_log_begin();
  field();
  const std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("pad: rumble pad rumble=yes triggers=yes (SDL)"), std::string::npos) << log;
  EXPECT_NE(log.find("pad: WGI output unavailable (activation failed or not Windows): SDL rumble\n"),
            std::string::npos);
  EXPECT_NE(log.find("pad: drive board fitted for the pad"), std::string::npos);
  ASSERT_NE(platform_pad(), nullptr);
  EXPECT_EQ(drive_board_fitted(), 1) << "a pad before field 200";
  EXPECT_EQ(drive_board_view()->centre_on_status, 1);
  const ffb_pad_view pad = ffb_pad_view_get();
  EXPECT_EQ(pad.rumble, 1);
  EXPECT_EQ(pad.trig, 1);
  EXPECT_EQ(pad.wgi_out, 0) << "this platform has no gamepad interface: SDL's rumble";
  EXPECT_EQ(ffb_has_haptic(), 0) << "SDL has no haptic device on a virtual joystick";

  for (int f = 0; f < 800 && drive_board_status_read() != 0xCC; f++) field();
  for (int f = 0; f < 100 && drive_board_status_read() != 0xFF; f++) field();
  ASSERT_EQ(drive_board_status_read(), 0xFF) << "the main loop";
  ASSERT_EQ(drive_cmd(0xC7), 1u);
  for (int f = 0; f < 60; f++) field();
  ASSERT_EQ(drive_cmd(0x50), 1u);
  bool kicked = false;
  for (int f = 0; f < 120 && !kicked; f++) {
    field();
    kicked = drive_board_last()->torque == 127;
  }
  ASSERT_TRUE(kicked);
  EXPECT_EQ(g_motors.low, 65535);
  EXPECT_EQ(g_motors.high, 22937);
  EXPECT_EQ(g_motors.left, 0);
  EXPECT_EQ(g_motors.right, 65535);
}

}  // namespace
