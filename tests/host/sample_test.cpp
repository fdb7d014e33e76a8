// The per-field sampling: the wheel's layout mapping, then the whole core
// on tables of device state: keyboard steering and its ramp, the pad's
// stick and triggers, the wheel's rules, gears in each mode, views, the
// captures, and the light-gun board's mouse, pad and reload bursts.
#include "host/sample.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/settings.h"
#include "runtime/devices/input.h"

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

// ---- the sampling core --------------------------------------------------------------

constexpr uint32_t k_views = 0x3C00;

// One call's device state as the core reads it: the default maps and
// settings, nothing held, the driving board.
class Sampling : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    in.board = k_board_driving;
    in.keys = keys;
    in.key_count = SDL_NUM_SCANCODES;
    std::memcpy(in.key_map, settings_key_map(), sizeof in.key_map);
    std::memcpy(in.pad_map, settings_pad_map(), sizeof in.pad_map);
    const opt_record* o = opt();
    in.kb_steer_speed = o->kb_steer_speed;
    in.wheel_gear_mode = o->wheel_gear_mode;
    in.wheel_shift = o->wheel_shift;
    in.pad_gear_mode = o->pad_gear_mode;
    in.pad_shift = o->pad_shift;
    in.mouse = o->mouse;
    in.pad = o->pad;
    in.input = {3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100};
    in.wheel = {128, 0, 0, 0, 0, 0};
    in.bind.gear = in.bind.gear_event = -1;
    in.canvas_w = 496, in.canvas_h = 384;
    in.rect_w = 496, in.rect_h = 384;
  }
  void TearDown() override { settings_reset(); }

  kt_input_record run() {
    kt_input_record r = kt_input_defaults();
    sample_core(&in, &st, &r, &out);
    return r;
  }
  // Fresh state, as at the start of the run.
  void restart() { st = sample_state{}; }
  void key(int code, bool down) { keys[code] = down ? 1 : 0; }
  // Holds exactly the pad sources of a mask (bit n: source n; 6 and 7 pull
  // their triggers fully).
  void pad_hold(uint32_t mask) {
    in.pad_open = 1;
    std::memset(in.snap.buttons, 0, sizeof in.snap.buttons);
    for (int s = 0; s < k_pad_sources; s++) {
      if (s != k_pad_lt && s != k_pad_rt) in.snap.buttons[s] = (mask >> s) & 1;
    }
    in.snap.left_trigger = mask & (1u << k_pad_lt) ? 32767 : 0;
    in.snap.right_trigger = mask & (1u << k_pad_rt) ? 32767 : 0;
  }

  sample_in in{};
  sample_state st{};
  sample_out out{};
  uint8_t keys[SDL_NUM_SCANCODES]{};
};

TEST_F(Sampling, WithNothingHeldTheRecordKeepsItsDefaults) {
  kt_input_record r = run();
  kt_input_record d = kt_input_defaults();
  EXPECT_EQ(std::memcmp(&r, &d, sizeof r), 0);
  EXPECT_EQ(out.live_dev, 0);
  EXPECT_EQ(out.log_due, 0);
}

TEST_F(Sampling, KeyboardSteeringRampsToFullLockAndBackToCentre) {
  key(SDL_SCANCODE_LEFT, true);
  std::vector<int> seen;
  for (int f = 0; f < 14; f++) seen.push_back(run().steer);
  EXPECT_EQ(seen, (std::vector<int>{118, 108, 98, 88, 78, 68, 58, 48, 38, 28, 18, 8, 0, 0}));
  key(SDL_SCANCODE_LEFT, false);
  seen.clear();
  for (int f = 0; f < 14; f++) seen.push_back(run().steer);
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 128, 128}));
}

TEST_F(Sampling, KeyboardSpeedsAndBothSteeringKeys) {
  struct {
    bool left, right;
    int speed, steer;
  } cases[] =
      {
          {true, false, 5, 118},  {true, true, 5, 128},  {false, true, 5, 138},
          {true, false, 0, 126},  {true, false, 9, 104}, {true, false, 10, 0},
          {true, false, 11, 0},  // beyond the table: the fastest, no limit
          {true, false, -3, 126},
      };
  for (const auto& c : cases) {
    restart();
    key(SDL_SCANCODE_LEFT, c.left);
    key(SDL_SCANCODE_RIGHT, c.right);
    in.kb_steer_speed = c.speed;
    EXPECT_EQ(run().steer, c.steer) << c.left << c.right << " speed " << c.speed;
  }
}

TEST_F(Sampling, PadStickDeadZoneAndCurve) {
  in.input.steer_rate = 0;
  struct {
    int dead_zone, linearity, stick;
    bool kb_left;
    int steer;
  } cases[] = {
      {0, 0, 9830, false, 155},      // 30 %: 133 + 22
      {0, 0, -32768, false, 48},     // full left, clamped to -1
      {0, 0, 32767, false, 208},     //
      {3000, 0, 32767, false, 208},  // past the dead zone, at most 1
      {0, 100, 16384, false, 142},   // a shaped 0.5 cubed is 0.125
      {0, 50, 16384, false, 156},    // 0.25 + 0.0625
      {3000, 0, 2000, false, 128},   // inside the dead zone
      {3000, 0, 2000, true, 118},    // the keys' value stands, at the keys' speed
      {3000, 0, -3001, false, 123},  // just past it: the smallest step left
  };
  for (const auto& c : cases) {
    restart();
    in.pad_open = 1;
    in.stick_x = c.stick;
    in.input.stick_deadzone = c.dead_zone;
    in.input.stick_linearity = c.linearity;
    key(SDL_SCANCODE_LEFT, c.kb_left);
    EXPECT_EQ(run().steer, c.steer) << c.stick << " dz " << c.dead_zone << " lin " << c.linearity;
    EXPECT_EQ(out.live_dev, 1);
    EXPECT_EQ(out.live_raw[0], c.stick);
  }
}

TEST_F(Sampling, PadTriggersAsPedalsAndAsButtons) {
  struct {
    uint8_t gas_source;
    int32_t right_trigger;
    int trigger_dead_zone;
    int accel;
  } pedals[] = {
      {k_pad_rt, 0, 12, 0},       {k_pad_rt, 1000, 12, 0},  // within the dead zone
      {k_pad_rt, 16384, 12, 121}, {k_pad_rt, 32767, 12, 255},
      {k_pad_rt, 40000, 0, 255},  // beyond SDL's range
      {k_pad_rt, 32767, 255, 0},  // a dead zone of the whole travel
      {k_pad_a, 0, 12, 255},      // a button gives its full travel
      {200, 32767, 12, 0},        // no such source
  };
  for (const auto& c : pedals) {
    restart();
    pad_hold(1u << k_pad_a);
    in.pad_map[k_pm_shift_up] = k_pad_none;
    in.pad_map[k_pm_gas] = c.gas_source;
    in.snap.right_trigger = c.right_trigger;
    in.input.trigger_deadzone = c.trigger_dead_zone;
    EXPECT_EQ(run().accel, c.accel) << int(c.gas_source) << " " << c.right_trigger;
    EXPECT_EQ(out.live_raw[2], c.right_trigger);
  }
  // Shift up on a trigger: pressed from 16,384 on.
  for (uint8_t source : {k_pad_lt, k_pad_rt}) {
    for (int32_t value : {16383, 16384}) {
      restart();
      pad_hold(0);
      in.pad_map[k_pm_shift_up] = source;
      in.pad_map[k_pm_gas] = in.pad_map[k_pm_brake] = k_pad_none;
      (source == k_pad_lt ? in.snap.left_trigger : in.snap.right_trigger) = value;
      EXPECT_EQ(run().gear, value >= 16384 ? 1 : 0) << int(source) << " " << value;
    }
  }
}

TEST_F(Sampling, ShiftingStopsAtFourthAndNeutral) {
  std::vector<int> seen;
  for (int k = 0; k < 5; k++) {
    key(SDL_SCANCODE_Q, true);
    seen.push_back(run().gear);
    key(SDL_SCANCODE_Q, false);
    run();
  }
  for (int k = 0; k < 5; k++) {
    key(SDL_SCANCODE_A, true);
    seen.push_back(run().gear);
    key(SDL_SCANCODE_A, false);
    run();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 4, 3, 2, 1, 0, 0}));
}

TEST_F(Sampling, GearModes) {
  // The pad's gear buttons: neutral LB, gear 1 pad up, gear 2 B, gear 3
  // pad down, gear 4 RB; A shifts up, X down.
  constexpr uint32_t A = 1u << k_pad_a, X = 1u << k_pad_x, B = 1u << k_pad_b;
  struct step {
    uint32_t pad;
    int bind_gear, bind_event;
    int gear;
  };
  struct modes {
    int trans, pad_mode, pad_shift, wheel_mode, wheel_shift;
  };
  struct {
    const char* name;
    modes mode;
    std::vector<step> steps;
  } rows[] = {
      {"automatic: the gear buttons count for nothing",
       {0, 1, 1, 1, 1},
       {{A, -1, -1, 1}, {0, -1, -1, 1}, {B, 2, 2, 1}, {X, -1, -1, 0}}},
      {"manual, shift controls only",
       {1, 0, 1, 0, 0},
       {{A, -1, -1, 1}, {B, 2, 2, 1}, {X, -1, -1, 0}}},
      {"pad press: the engaged gear again is neutral",
       {1, 1, 1, 0, 0},
       {{B, -1, -1, 2},
        {0, -1, -1, 2},
        {B, -1, -1, 0},
        {B, -1, -1, 0},
        {0, -1, -1, 0},
        {A, -1, -1, 1},
        {0, -1, -1, 1},
        {X, -1, -1, 0}}},
      {"pad hold: the gear while its button is held, the paddles overruled",
       {1, 1, 0, 0, 0},
       {{B, -1, -1, 2}, {B, -1, -1, 2}, {0, -1, -1, 0}, {A, -1, -1, 0}}},
      {"wheel press",
       {1, 0, 1, 1, 1},
       {{0, 3, 3, 3}, {A, 3, -1, 4}, {0, 3, -1, 4}, {X, 3, -1, 3}, {0, 3, 3, 0}}},
      {"wheel hold: neutral once the shifter is gone",
       {1, 0, 1, 1, 0},
       {{0, 2, 2, 2}, {A, 2, -1, 2}, {0, -1, -1, 0}, {A, -1, -1, 1}, {X, -1, -1, 0}}},
  };
  for (const auto& m : rows) {
    restart();
    in.pad_map[k_pm_neutral] = k_pad_lb;
    in.pad_map[k_pm_gear1] = k_pad_up;
    in.pad_map[k_pm_gear2] = k_pad_b;
    in.pad_map[k_pm_gear3] = k_pad_down;
    in.pad_map[k_pm_gear4] = k_pad_rb;
    in.binds = 1;
    in.trans = m.mode.trans;
    in.pad_gear_mode = m.mode.pad_mode, in.pad_shift = m.mode.pad_shift;
    in.wheel_gear_mode = m.mode.wheel_mode, in.wheel_shift = m.mode.wheel_shift;
    int n = 0;
    for (const step& s : m.steps) {
      pad_hold(s.pad);
      in.bind.gear = s.bind_gear;
      in.bind.gear_event = s.bind_event;
      EXPECT_EQ(run().gear, s.gear) << m.name << ", step " << n;
      n++;
    }
  }
}

TEST_F(Sampling, ViewCycleAdvancesOncePerPressAndDirectViewsSetIt) {
  in.key_map[k_ka_view] = SDL_SCANCODE_V;
  in.pad_map[k_pm_view3] = k_pad_lb;
  struct {
    int key;  // held key, 0 none
    uint32_t pad;
    uint32_t views;
  } steps[] = {
      {SDL_SCANCODE_V, 0, 0x800},
      {SDL_SCANCODE_V, 0, 0x800},
      {SDL_SCANCODE_V, 0, 0x800},
      {0, 0, 0},
      {SDL_SCANCODE_F7, 0, 0x1000},  // direct view 3
      {0, 0, 0},
      {SDL_SCANCODE_V, 0, 0x2000},  // on from 3 to 4
      {0, 0, 0},
      {SDL_SCANCODE_V, 0, 0x400},  // round to 1
      {0, 0, 0},
      // Both direct views at once: the pad's wins, the keys' bit still shows.
      {SDL_SCANCODE_F5, 1u << k_pad_lb, 0x400 | 0x1000},
      {0, 0, 0},
      {SDL_SCANCODE_V, 0, 0x2000},
  };
  int n = 0;
  for (const auto& s : steps) {
    std::memset(keys, 0, sizeof keys);
    if (s.key) key(s.key, true);
    pad_hold(s.pad);
    EXPECT_EQ(run().buttons & k_views, s.views) << "step " << n;
    n++;
  }
}

TEST_F(Sampling, EdgesCompareWithThePreviousCallNotThePreviousField) {
  // The pause loop latches several times in one field.
  in.field = 500;
  key(SDL_SCANCODE_Q, true);
  EXPECT_EQ(run().gear, 1);
  EXPECT_EQ(run().gear, 1);
  EXPECT_EQ(run().gear, 1);
  key(SDL_SCANCODE_Q, false);
  run();
  key(SDL_SCANCODE_Q, true);
  EXPECT_EQ(run().gear, 2);
}

TEST_F(Sampling, TheWheelsRules) {
  struct {
    const char* name;
    int read, steer_live, binds, ui_owns;
    int w_steer, w_gas;
    uint32_t w_buttons;
    int w_view;
    bool kb_left, kb_gas;
    int steer, accel;
    uint32_t buttons;
    int dev;
  } cases[] = {
      {"the wheel's steering is not ramped", 1, 0, 0, 0, 200, 0, 0, 0, false, false, 200, 0, 0, 2},
      {"a centred wheel leaves the keys' steering", 1, 0, 0, 0, 128, 0, 0, 0, true, false, 118, 0,
       0, 2},
      {"a pressed pedal replaces the keys'", 1, 0, 0, 0, 128, 100, 0, 0, false, true, 128, 100, 0,
       2},
      {"a released pedal leaves them", 1, 0, 0, 0, 128, 0, 0, 0, false, true, 128, 255, 0, 2},
      {"buttons and the view control", 1, 0, 0, 0, 128, 0, k_btn_start, 1, false, false, 128, 0,
       k_btn_start | 0x800, 2},
      {"the front end takes them", 1, 0, 0, 1, 128, 0, k_btn_start, 1, false, false, 128, 0, 0, 2},
      {"bound steering drives without a wheel", 0, 1, 1, 0, 60, 0, 0, 0, false, false, 60, 0, 0, 2},
      {"bindings alone: pedals and buttons, not steering", 0, 0, 1, 0, 60, 150, k_btn_coin1, 0,
       false, false, 128, 150, k_btn_coin1, 0},
      {"bindings alone, front end: the pedals only", 0, 0, 1, 1, 128, 150, k_btn_coin1, 1, false,
       false, 128, 150, 0, 0},
      {"no wheel and no bindings: nothing", 0, 0, 0, 0, 60, 150, k_btn_coin1, 1, false, false, 128,
       0, 0, 0},
  };
  for (const auto& c : cases) {
    restart();
    std::memset(keys, 0, sizeof keys);
    key(SDL_SCANCODE_LEFT, c.kb_left);
    key(SDL_SCANCODE_UP, c.kb_gas);
    in.wheel_read = c.read;
    in.bind.steer_live = c.steer_live;
    in.binds = c.binds;
    in.ui_owns = c.ui_owns;
    in.wheel.steer = c.w_steer;
    in.wheel.gas = c.w_gas;
    in.wheel.buttons = c.w_buttons;
    in.bind.view = c.w_view;
    kt_input_record r = run();
    EXPECT_EQ(r.steer, c.steer) << c.name;
    EXPECT_EQ(r.accel, c.accel) << c.name;
    EXPECT_EQ(r.buttons, c.buttons) << c.name;
    EXPECT_EQ(out.live_dev, c.dev) << c.name;
  }
}

TEST_F(Sampling, WheelAndPadTogether) {
  in.wheel_read = 1;
  in.wheel.steer = 200;
  pad_hold((1u << k_pad_a) | (1u << k_pad_rt));
  in.stick_x = -32768;
  in.stick_y = 1234;
  in.pad_start = 1;
  kt_input_record r = run();
  EXPECT_EQ(r.steer, 200);  // the stick is not read
  EXPECT_EQ(r.accel, 0);    // nor the pad's pedals
  EXPECT_EQ(r.gear, 1);     // the pad's buttons still count
  EXPECT_EQ(r.buttons, k_btn_start);
  EXPECT_EQ(out.live_dev, 2);
  EXPECT_EQ(out.live_raw[0], 72 * 256);
  EXPECT_EQ(out.live_raw[1], 1234);
  EXPECT_EQ(out.live_raw[2], 0);
  EXPECT_EQ(out.live_raw[3], 0);
}

TEST_F(Sampling, DevicePadIgnoresTheWheelAndItsBindings) {
  in.input.device = 1;
  in.wheel_read = 1;
  in.binds = 1;
  in.wheel = {255, 255, 255, 1, 0, k_btn_start | k_btn_coin1};
  in.bind.gear = 3, in.bind.gear_event = 3, in.bind.view = 1, in.bind.steer_live = 1;
  in.trans = 1, in.wheel_gear_mode = 1;
  kt_input_record r = run();
  kt_input_record d = kt_input_defaults();
  EXPECT_EQ(std::memcmp(&r, &d, sizeof r), 0);
  EXPECT_EQ(out.live_dev, 0);
}

TEST_F(Sampling, KeyCaptureSilencesTheKeyboard) {
  for (int code :
       {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_SPACE, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LEFT,
        SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_Q, SDL_SCANCODE_F5}) {
    key(code, true);
  }
  in.kbcap = 1;
  kt_input_record r = run();
  kt_input_record d = kt_input_defaults();
  EXPECT_EQ(std::memcmp(&r, &d, sizeof r), 0);
  // The capture forgot what was held: the key still down counts as a press.
  in.kbcap = 0;
  r = run();
  EXPECT_EQ(r.gear, 1);
  EXPECT_EQ(r.buttons,
            k_btn_start | k_btn_start2 | k_btn_gun1_trigger | k_btn_gun2_trigger | k_btn_view1);
  // No keyboard state at all.
  restart();
  in.keys = nullptr;
  EXPECT_EQ(run().buttons, 0u);
}

TEST_F(Sampling, PadCaptureTakesNoMappedAction) {
  in.padcap = 1;
  in.pad_map[k_pm_gear2] = k_pad_b;
  in.pad_map[k_pm_view3] = k_pad_lb;
  in.trans = 1, in.pad_gear_mode = 1;
  pad_hold((1u << k_pad_b) | (1u << k_pad_lb));
  kt_input_record r = run();
  EXPECT_EQ(r.gear, 0);
  EXPECT_EQ(r.buttons, 0u);
  // The pad's memory stands still during the capture, so buttons held
  // through it are fresh presses when it ends: gear 2 and the direct view 3.
  in.padcap = 0;
  r = run();
  EXPECT_EQ(r.gear, 2);
  EXPECT_EQ(r.buttons, 0x1000u);
  EXPECT_EQ(st.view, 2);
}

TEST_F(Sampling, MapEntriesOutsideTheirTablesNeverCount) {
  std::memset(keys, 1, sizeof keys);
  for (int32_t& code : in.key_map) code = 0;
  in.key_map[k_ka_gas] = 512;
  in.key_map[k_ka_brake] = -1;
  in.key_map[k_ka_shift_up] = 200;
  in.key_count = 100;  // SDL's array shorter than the scancode
  in.key_map[k_ka_start] = 0;
  for (int s : {SDL_SCANCODE_2, SDL_SCANCODE_SPACE, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL}) {
    keys[s] = 0;
  }
  pad_hold(0x3FFF);
  for (uint8_t& source : in.pad_map) source = 14;
  in.pad_map[k_pm_gas] = 254;
  kt_input_record r = run();
  EXPECT_EQ(r.accel, 0);
  EXPECT_EQ(r.brake, 0);
  EXPECT_EQ(r.gear, 0);
  EXPECT_EQ(r.buttons, 0u);
}

TEST_F(Sampling, InputLogLineWhenAValueChanges) {
  in.input_log = 1;
  in.field = 7;
  run();
  EXPECT_STREQ(out.log_line, "INPUT f=7 steer=128 accel=0 brake=0 gear=0 buttons=0x0\n");
  run();
  EXPECT_EQ(out.log_due, 0);
  key(SDL_SCANCODE_1, true);
  in.field = 8;
  run();
  EXPECT_STREQ(out.log_line, "INPUT f=8 steer=128 accel=0 brake=0 gear=0 buttons=0x10\n");
}

// ---- the light-gun board ------------------------------------------------------------

class LightGun : public Sampling {
 protected:
  void SetUp() override {
    Sampling::SetUp();
    in.board = k_board_light_gun;
  }
};

TEST_F(LightGun, MouseThroughThePictureRectangle) {
  struct {
    int canvas_w, rect_x, rect_y, rect_w, rect_h, mouse_x, mouse_y;
    int gun_x, gun_y;
  } cases[] = {
      {496, 100, 50, 992, 768, 100, 50, 147, 79},      // the picture's corner
      {496, 100, 50, 992, 768, 1091, 817, 652, 464},   // the opposite corner
      {496, 100, 50, 992, 768, 0, 0, 147, 79},         // outside: clamped
      {496, 100, 50, 992, 768, 5000, 5000, 652, 464},  //
      {640, 0, 0, 640, 384, 72, 0, 147, 79},           // a wide canvas: 496 in its middle
      {640, 0, 0, 640, 384, 20, 0, 147, 79},           //
      {640, 0, 0, 640, 384, 567, 383, 652, 464},       //
      {496, 0, 0, 0, 0, 495, 383, 652, 464},           // no rectangle: unscaled
  };
  for (const auto& c : cases) {
    in.canvas_w = c.canvas_w;
    in.rect_x = c.rect_x, in.rect_y = c.rect_y, in.rect_w = c.rect_w, in.rect_h = c.rect_h;
    in.mouse_x = c.mouse_x, in.mouse_y = c.mouse_y;
    kt_input_record r = run();
    EXPECT_EQ(r.gun1_x, c.gun_x) << c.mouse_x << "," << c.mouse_y;
    EXPECT_EQ(r.gun1_y, c.gun_y) << c.mouse_x << "," << c.mouse_y;
    EXPECT_EQ(r.gun2_x, 399);
  }
  in.mouse_left = 1;
  EXPECT_EQ(run().buttons, k_btn_gun1_trigger);
  in.mouse = 0;
  in.mouse_x = in.mouse_y = 0;
  kt_input_record r = run();
  EXPECT_EQ(r.buttons, 0u);
  EXPECT_EQ(r.gun1_x, 399);
}

TEST_F(LightGun, ReloadBurstIsEightFieldsWithTheTriggerInTheMiddle) {
  constexpr uint32_t R = k_btn_gun1_reload, T = k_btn_gun1_trigger;
  const std::vector<uint32_t> burst = {R, R, R | T, R | T, R | T, R | T, R, R, 0, 0};
  // A click of the right button, and left Shift held for two fields.
  for (int control : {0, 1}) {
    restart();
    std::vector<uint32_t> seen;
    for (int f = 0; f < 10; f++) {
      if (control == 0) in.mouse_right = f == 0;
      if (control == 1) key(SDL_SCANCODE_LSHIFT, f < 2);
      seen.push_back(run().buttons);
    }
    EXPECT_EQ(seen, burst) << control;
  }
  // Held on: reloading goes on, without the trigger, until released.
  restart();
  in.mouse_right = 1;
  for (int f = 0; f < 12; f++) run();
  EXPECT_EQ(run().buttons, R);
  in.mouse_right = 0;
  run();
  EXPECT_EQ(run().buttons, 0u);
  in.mouse_right = 1;
  EXPECT_EQ(run().buttons, R);  // a fresh burst
}

TEST_F(LightGun, PadAimsTheSecondGun) {
  in.pad = 2;
  pad_hold(0);
  in.stick_x = 32767;
  in.stick_y = 4000;  // within the dead zone of 0.15
  kt_input_record r = run();
  uint16_t x = 0, y = 0;
  kt_gun_from_screen(248 + 6, 192, 496, 384, &x, &y);
  EXPECT_EQ(r.gun2_x, x);
  EXPECT_EQ(r.gun2_y, y);
  EXPECT_EQ(r.gun1_x, 147);  // the mouse at 0, 0 keeps the first gun
  for (int f = 0; f < 100; f++) r = run();
  EXPECT_EQ(r.gun2_x, 652);  // stopped at the canvas' edge
  // Its buttons: A the trigger, START, BACK, B the reload burst.
  in.stick_x = 0;
  pad_hold((1u << k_pad_a) | (1u << k_pad_b));
  in.pad_start = in.pad_back = 1;
  EXPECT_EQ(run().buttons, k_btn_gun2_trigger | k_btn_start2 | k_btn_coin2 | k_btn_gun2_reload);
  pad_hold(0);
  in.pad_start = in.pad_back = 0;
  in.snap.right_trigger = 16384;  // just beyond half travel
  EXPECT_EQ(run().buttons, k_btn_gun2_trigger | k_btn_gun2_reload);
  in.snap.right_trigger = 16383;
  run();
  EXPECT_EQ(run().buttons, k_btn_gun2_reload | k_btn_gun2_trigger);  // the burst's own
  // The first gun's pad.
  restart();
  in.pad = 1;
  pad_hold(1u << k_pad_a);
  in.pad_start = 1;
  r = run();
  EXPECT_EQ(r.buttons, k_btn_gun1_trigger | k_btn_start);
  kt_gun_from_screen(248, 192, 496, 384, &x, &y);  // the canvas' centre
  EXPECT_EQ(r.gun1_x, x);
  EXPECT_EQ(r.gun1_y, y);
  EXPECT_EQ(r.gun2_x, 399);
}

TEST_F(LightGun, KeyboardButtonsUnlessCapturedButLeftShiftReloadsAlways) {
  key(SDL_SCANCODE_1, true);
  key(SDL_SCANCODE_2, true);
  key(SDL_SCANCODE_RCTRL, true);
  in.mouse = 0;
  EXPECT_EQ(run().buttons, k_btn_start | k_btn_start2 | k_btn_gun2_trigger);
  in.kbcap = 1;
  key(SDL_SCANCODE_LSHIFT, true);
  EXPECT_EQ(run().buttons, k_btn_gun1_reload);
}
}  // namespace
