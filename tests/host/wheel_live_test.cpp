// The live steering sampler: the position it gives for a steering value,
// what it reads from SDL's virtual joysticks, and its reads on a thread of
// their own while the main thread rebinds and switches wheels.
#include <SDL.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "runtime/core/host_services.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

TEST(WheelLive, PositionsForTheGamesSteeringRange) {
  struct {
    int value, game_lock, wheel_lock;
    float position;
  } cases[] = {
      {16384, -1, 900, 0.5f},       // no game lock: the axis as it stands
      {32767, -1, 900, 1.0f},       //
      {-32768, -1, 900, -1.0f},     // clamped
      {16384, 0, 900, 0.3125f},     // the wheel's own lock: 80/128 of half range
      {32767, 0, 900, 0.625f},      //
      {8192, 450, 900, 0.3125f},    // t = 0.5
      {16384, 450, 900, 0.625f},    // t just above 1: full lock
      {32767, 450, 900, 0.625f},    // beyond the game's lock
      {-32768, 450, 900, -0.625f},  //
      {16384, 0, 0, 0.3125f},       // a wheel lock below 1 counts as 1
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(live_position(c.value, c.game_lock, c.wheel_lock), c.position, 1e-4)
        << c.value << " " << c.game_lock << " " << c.wheel_lock;
  }
}

class WheelLiveSdl : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    ASSERT_TRUE(host_test::write_text("vornrace.ini", ""));
    wheel_init("vornrace.ini");
  }
  void TearDown() override {
    wheel_shutdown();
    wheel_reset();
    host_test::detach_virtuals();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    host_test::ScratchDir::TearDown();
  }
  // Attaches a virtual wheel and lets the module choose it; its instance id.
  static SDL_JoystickID plug(uint16_t vendor, uint16_t product) {
    int index = host_test::attach_virtual(SDL_JOYSTICK_TYPE_WHEEL, vendor, product, 3, 4,
                                          "VIRTUAL LIVE", 0);
    if (index < 0) return -1;
    SDL_Event e{};
    e.type = SDL_JOYDEVICEADDED;
    e.jdevice.which = index;
    wheel_handle_event(&e);
    return SDL_JoystickGetDeviceInstanceID(index);
  }
  static void unplug(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) != id) continue;
      SDL_JoystickDetachVirtual(i);
      SDL_Event e{};
      e.type = SDL_JOYDEVICEREMOVED;
      e.jdevice.which = id;
      wheel_handle_event(&e);
      return;
    }
  }
  // Moves an axis of a virtual joystick the module holds open.
  static void move(SDL_JoystickID id, int axis, int16_t value) {
    SDL_Joystick* joy = SDL_JoystickFromInstanceID(id);
    ASSERT_NE(joy, nullptr);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joy, axis, value), 0);
    SDL_JoystickUpdate();
  }
  static void bind(const char* text) {
    bind_clear_all();
    bind_ini_parse(text, std::strlen(text));
    bd_refresh();
    live_publish();
  }
};

TEST_F(WheelLiveSdl, ReadsTheLayoutAxisOrTheBoundAxesAndStopsWhenPaused) {
  float pos = 0.25f;
  EXPECT_EQ(wheel_steer_live(-1, &pos), 0);  // no wheel yet
  EXPECT_EQ(pos, 0.25f);
  SDL_JoystickID id = plug(0x1111, 0x0001);
  ASSERT_GE(id, 0) << SDL_GetError();
  ASSERT_EQ(wheel_open_id(), id);
  move(id, 0, 16384);
  ASSERT_EQ(wheel_steer_live(-1, &pos), 1);
  EXPECT_NEAR(pos, 0.5f, 1e-4);
  ASSERT_EQ(wheel_steer_live(0, &pos), 1);
  EXPECT_NEAR(pos, 0.3125f, 1e-4);

  // A steering binding reads its own axes: the largest magnitude wins, an
  // inverted source turned the other way.
  move(id, 1, 8192);
  move(id, 2, 20000);
  bind("bind_steer = 1111:0001 a1, 1111:0001 a2i\n");
  ASSERT_EQ(wheel_steer_live(-1, &pos), 1);
  EXPECT_NEAR(pos, -20000.0f / 32767.0f, 1e-4);
  // A binding whose device is absent gives nothing live.
  bind("bind_steer = 2222:0002 a0\n");
  EXPECT_EQ(wheel_steer_live(-1, &pos), 0);
  // An axis the device does not have gives nothing either.
  bind("");
  wheel_shared().lay.steer_axis = 7;
  live_publish();
  EXPECT_EQ(wheel_steer_live(-1, &pos), 0);
  wheel_shared().lay.steer_axis = 0;
  live_publish();
  ASSERT_EQ(wheel_steer_live(-1, &pos), 1);

  wheel_live_pause(1);
  EXPECT_EQ(wheel_steer_live(-1, &pos), 0);
  // The next wheel opening releases it.
  unplug(id);
  EXPECT_EQ(wheel_steer_live(-1, &pos), 0);
  SDL_JoystickID again = plug(0x1111, 0x0001);
  ASSERT_GE(again, 0);
  move(again, 0, -32768);
  ASSERT_EQ(wheel_steer_live(450, &pos), 1);
  EXPECT_FLOAT_EQ(pos, -0.625f);
}

// The force-feedback thread's reads beside the main thread's rebinds,
// table rebuilds and wheel switches. Run under ThreadSanitizer, this is the
// test that the sampler shares no unguarded state with the main thread.
TEST_F(WheelLiveSdl, ReadsOnAnotherThreadWhileTheMainThreadRebindsAndSwitches) {
  SDL_JoystickID first = plug(0x1111, 0x0001);
  ASSERT_GE(first, 0);
  move(first, 0, 16384);
  std::atomic<int> stop{0};
  std::atomic<int> live{0};
  std::thread sampler([&] {
    while (!stop.load()) {
      float pos = 0.0f;
      if (wheel_steer_live(-1, &pos)) {
        if (pos < -1.0f || pos > 1.0f) std::abort();
        live++;
      }
    }
  });
  for (int round = 0; round < 40; round++) {
    SDL_JoystickID second = plug(0x046D, 0xC24F);
    bind(round % 2 ? "bind_steer = 046D:C24F a1\n" : "bind_gas = 1111:0001 a1\n");
    wheel_raw raw;
    (void)wheel_read(uint32_t(round), &raw);
    unplug(second);
    bd_mark_dirty();
    bd_refresh();
    (void)wheel_read(uint32_t(round), &raw);
    if (round % 10 == 0) wheel_live_pause(1);
  }
  // Back to the first wheel's layout axis: the sampler reads it live again.
  bind("");
  int before = live.load();
  for (int spin = 0; spin < 10000000 && live.load() == before; spin++) std::this_thread::yield();
  stop = 1;
  sampler.join();
  EXPECT_GT(live.load(), before);
}

// The wheel choice hands the force feedback over: the last wheel's is
// closed before the new wheel's opens, and the board is fitted for the wheel;
// unplugged, the wheel's is closed and the one left is taken again.
TEST_F(WheelLiveSdl, ANewWheelClosesTheLastWheelsForceFeedbackFirst) {
  // The virtual known wheel counts as having force feedback, so it wins.
  kt_test::scoped_switch simulated("KT_FFB_SIMHAP", "1");
  kt_test::scoped_switch axes("KT_FFB_SIMHAP_AXES", "3");
  kt_test::install_fake_host();  // its haptic devices, behind SDL's joysticks
  kt_test::host_fake& host = kt_test::fake_host();
  host.haptic_device = 1;
  host.haptic_effects = k_haptic_constant;
  drive_board_reset();
  kt_test::capture_log_begin();
  SDL_JoystickID first = plug(0x1111, 2);
  EXPECT_EQ(drive_board_view()->device_fitted, 1);
  host.calls.clear();
  SDL_JoystickID second = plug(0x346E, 0x0005);
  unplug(second);
  std::string said = kt_test::capture_log_end();
  std::vector<std::string> devices;
  for (const std::string& c : host.calls) {
    if (c.rfind("haptic_open", 0) == 0 || c.rfind("haptic_close", 0) == 0) devices.push_back(c);
  }
  EXPECT_EQ(devices, (std::vector<std::string>{"haptic_close 1",
                                               "haptic_open " + std::to_string(second),
                                               "haptic_close 1",
                                               "haptic_open " + std::to_string(first)}))
      << said;
  drive_board_reset();
}

}  // namespace
