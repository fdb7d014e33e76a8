// The wheel's layout mapping: steering for the game's lock, the pedals and
// the cabinet buttons from the raw sample.
#include "host/sample.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "runtime/input.h"

namespace {

wheel_raw raw_with(int axes) {
  wheel_raw r{};
  r.axes = axes;
  r.buttons = 16;
  return r;
}

TEST(WheelMapping, SteeringAndPedalsFromTheLayoutAxes) {
  whl_row lay = whl_generic;  // steering 0, gas 1, brake 2, 900 degrees
  struct {
    int steer_axis, steer_lock, gas, brake, gas_invert;
    int steer, accel, brake_out;
  } cases[] = {
      {0, 0, -32768, -32768, 0, 128, 0, 0},
      {-16384, 0, 32767, -32768, 0, 88, 255, 0},   // half left, the wheel's own lock
      {3277, 180, -32768, 32767, 0, 168, 0, 255},  // a tenth of full scale: a = 0.5
      {32767, 180, -32768, -32768, 0, 208, 0, 0},  // beyond the game's lock
      {-32768, 180, -32768, -32768, 0, 48, 0, 0},  //
      {32767, -1, -32768, -32768, 0, 255, 0, 0},   // direct mapping
      {-32768, -1, -32768, -32768, 0, 0, 0, 0},    //
      {0, 0, -32768 + 655, -32768, 0, 128, 0, 0},  // 1% of travel still reads 0
      {0, 0, 32767, -32768, 1, 128, 0, 0},         // an inverted pedal at rest
      {0, 0, -32768, -32768, 1, 128, 255, 0},      // fully down
      {0, 0, 0, -32768, 0, 128, 124, 0},           // half way: (0.5 - 0.02) / 0.98
  };
  for (const auto& c : cases) {
    wheel_raw r = raw_with(3);
    r.axis[0] = int16_t(c.steer_axis);
    r.axis[1] = int16_t(c.gas);
    r.axis[2] = int16_t(c.brake);
    lay.gas_invert = c.gas_invert;
    wheel_bound m{};
    wheel_map_layout(&r, &lay, c.steer_lock, &m);
    EXPECT_EQ(m.steer, c.steer) << c.steer_axis << " lock " << c.steer_lock;
    EXPECT_EQ(m.gas, c.accel) << c.gas;
    EXPECT_EQ(m.brake, c.brake_out) << c.brake;
  }
  // Axes the device does not have: centred steering, released pedals.
  wheel_raw r = raw_with(1);
  r.axis[0] = 32767;
  lay.steer_axis = 5;
  wheel_bound m{};
  wheel_map_layout(&r, &lay, 0, &m);
  EXPECT_EQ(m.steer, 128);
  EXPECT_EQ(m.gas, 0);
  EXPECT_EQ(m.brake, 0);
}

TEST(WheelMapping, ButtonsAndTheDpad) {
  whl_row lay = whl_generic;
  lay.shift_up = 4, lay.shift_down = 5, lay.start = 9, lay.coin = 200, lay.view2 = 1;
  lay.dpad_up = 10, lay.dpad_down = 11, lay.dpad_left = 12, lay.dpad_right = -1;
  lay.dpad_hat = 0;
  wheel_raw r = raw_with(3);
  for (int b : {4, 9, 1, 12}) r.button[b] = 1;
  r.hat0 = SDL_HAT_UP;  // ignored: the d-pad is on buttons
  wheel_bound m{};
  wheel_map_layout(&r, &lay, 0, &m);
  EXPECT_EQ(m.shift_up, 1);
  EXPECT_EQ(m.shift_down, 0);
  // START, VIEW 2 and the d-pad's left (VIEW 4); coin 200 is no button.
  EXPECT_EQ(m.buttons, k_btn_start | (k_btn_view1 << 1) | (k_btn_view1 << 3));
  lay.dpad_hat = 1;
  r.button[12] = 0;
  r.hat0 = SDL_HAT_RIGHT | SDL_HAT_DOWN;
  wheel_map_layout(&r, &lay, 0, &m);
  EXPECT_EQ(m.buttons, k_btn_start | (k_btn_view1 << 1) | (k_btn_view1 << 2));
}

}  // namespace
