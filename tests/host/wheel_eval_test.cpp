// Wheel binding evaluation: steering, pedals and buttons of one action over
// fake binding-device tables, the per-field mapping with gears, layout
// buttons, notes and presence messages, and the wheel's menu buttons with
// the quick setup's hold; one pass through the SDL-facing functions with a
// virtual joystick.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/platform_internal.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "tests/host/platform_fixture.h"

namespace {

constexpr uint32_t k_shifter_vendor = 0x044F, k_shifter_product = 0xB660;

// A binding-device table with a sample of each device, and the bindings in
// wheel_shared().bset, as the evaluation sees them.
class WheelEval : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    wheel_reset();
    bind_eval_reset();
  }

  // Binds an action as the settings file would.
  static void bind(int action, const char* value) {
    char err[200];
    bind_set& b = wheel_shared().bset.act[action];
    ASSERT_GT(bind_parse_list(value, &b, err, sizeof err), 0) << value;
    ASSERT_STREQ(err, "") << value;
    b.set = 1;
  }
  // Adds a device at the end of the table; its index.
  int add(uint32_t vendor, uint32_t product, int axes = 6, int buttons = 40) {
    bind_dev& d = devs_[n_];
    d = bind_dev{};
    d.vendor = vendor;
    d.product = product;
    raws_[n_] = wheel_raw{};
    raws_[n_].axes = axes;
    raws_[n_].buttons = buttons;
    raws_[n_].hats = 1;
    bd_number(devs_, n_ + 1);
    return n_++;
  }
  bind_result eval(int action, uint64_t now, int game_lock = -1, int wheel_lock = 900) {
    bind_result r;
    bind_eval_on(action, devs_, raws_, n_, now, wheel_lock, game_lock, &r);
    return r;
  }
  // One field of the mapping, with bound_ filled with the caller's defaults.
  int apply(uint64_t now = 1000, const wheel_raw* wheel = nullptr,
            const whl_row* layout = &whl_generic) {
    bound_ = wheel_bound{128, 0, 0, 0, 0, 0xBEEF};
    return wheel_bind_apply_on(devs_, raws_, n_, open_wheel_, now, layout, -1, wheel, &bound_,
                               &info_);
  }

  bind_dev devs_[k_bind_devs] = {};
  wheel_raw raws_[k_bind_devs] = {};
  int n_ = 0;
  int open_wheel_ = -1;
  wheel_bound bound_{};
  wheel_bind_info info_{};
};

// ---- one action -------------------------------------------------------------------

TEST_F(WheelEval, SteeringWithAndWithoutTheGameLock) {
  struct steer_case {
    const char* name;
    const char* value;
    int game_lock, wheel_lock;
    int16_t axis;
    int expect;
  } cases[] = {
      {"full right", "1111:0001 a0", -1, 900, 32767, 255},
      {"full left", "1111:0001 a0", -1, 900, -32768, 0},
      {"centre", "1111:0001 a0", -1, 900, 0, 128},
      {"inverted right", "1111:0001 a0i", -1, 900, 32767, 0},
      {"inverted full left", "1111:0001 a0i", -1, 900, -32768, 255},
      {"half right past a lock of 450", "1111:0001 a0", 450, 900, 16384, 208},
      {"quarter right in a lock of 450", "1111:0001 a0", 450, 900, 8192, 168},
      {"half left past a lock of 450", "1111:0001 a0", 450, 900, -16384, 48},
      {"quarter left in a lock of 450", "1111:0001 a0", 450, 900, -8192, 88},
      {"the wheel's own lock", "1111:0001 a0", 0, 900, 16384, 168},
      {"the wheel's own lock, full right", "1111:0001 a0", 0, 900, 32767, 208},
      {"a wheel lock of 0 counts as 900", "1111:0001 a0", 450, 0, 16384, 208},
      {"an axis the device lacks", "1111:0001 a9", -1, 900, 32767, 128},
      {"a button steers nothing", "1111:0001 b0", -1, 900, 32767, 128},
  };
  for (const steer_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    n_ = 0;
    add(0x2222, 0x0002);
    add(0x1111, 0x0001, 3);
    raws_[1].axis[0] = c.axis;
    raws_[1].axis[9] = c.axis;  // beyond the count: never read
    raws_[1].button[0] = 1;
    bind(k_ba_steer, c.value);
    bind_result r = eval(k_ba_steer, 1000, c.game_lock, c.wheel_lock);
    EXPECT_EQ(r.value, c.expect);
    EXPECT_EQ(r.device, 1);
    EXPECT_EQ(r.live, 1);
  }
}

TEST_F(WheelEval, APedalFindsItsDirectionFromWhereItRests) {
  struct step {
    uint64_t now;
    int16_t axis;
    int value;
  };
  struct pedal_case {
    const char* name;
    int action;
    const char* value;
    step steps[4];
    int inverted;
  } cases[] = {
      {"gas resting at the top",
       k_ba_gas,
       "1111:0001 a1",
       {{1000, 32767, 0}, {1500, -32768, 0}, {1501, 32767, 0}, {1502, -32768, 255}},
       1},
      {"brake resting at the bottom",
       k_ba_brake,
       "1111:0001 a1",
       {{1000, -32768, 0}, {1500, 32767, 0}, {1501, -32768, 0}, {1502, 32767, 255}},
       0},
      {"inverted by its suffix at once",
       k_ba_gas,
       "1111:0001 a1i",
       {{1000, 32767, 0}, {1001, -32768, 255}, {1002, 32767, 0}, {1003, -32768, 255}},
       1},
  };
  for (const pedal_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    n_ = 0;
    add(0x1111, 0x0001);
    bind(c.action, c.value);
    for (const step& s : c.steps) {
      raws_[0].axis[1] = s.axis;
      EXPECT_EQ(eval(c.action, s.now).value, s.value) << "at " << s.now;
    }
    EXPECT_EQ(wheel_shared().bset.act[c.action].src[0].pedal_decided, 1);
    EXPECT_EQ(wheel_shared().bset.act[c.action].src[0].pedal_inverted, c.inverted);
  }

  // The travel of a pedal found resting at the bottom.
  struct travel_case {
    int16_t axis;
    int value;
  } travel[] = {{-32768, 0}, {-31458, 0}, {-31457, 0}, {655, 127}, {32767, 255}};
  clear();
  n_ = 0;
  add(0x1111, 0x0001);
  bind(k_ba_gas, "1111:0001 a1");
  raws_[0].axis[1] = -32768;
  eval(k_ba_gas, 1000);
  eval(k_ba_gas, 1600);
  for (const travel_case& t : travel) {
    raws_[0].axis[1] = t.axis;
    EXPECT_EQ(eval(k_ba_gas, 1700).value, t.value) << t.axis;
  }
}

TEST_F(WheelEval, APedalBoundToAMissingAxisStaysReleased) {
  add(0x1111, 0x0001, 1);  // one axis only
  bind(k_ba_gas, "1111:0001 a1");
  EXPECT_EQ(eval(k_ba_gas, 1000).value, 0);
  EXPECT_EQ(eval(k_ba_gas, 2000).value, 0);
  bind_result r = eval(k_ba_gas, 3000);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.live, 1);
}

TEST_F(WheelEval, AxesButtonsAndHatsAsButtons) {
  struct press_case {
    const char* name;
    int action;
    const char* value;
    int16_t axis;
    uint8_t button3, hat0;
    int expect;
  } cases[] = {
      {"axis at its threshold", k_ba_shift_up, "1111:0001 a1", 16384, 0, 0, 0},
      {"axis past its threshold", k_ba_shift_up, "1111:0001 a1", 16385, 0, 0, 1},
      {"axis the other way", k_ba_shift_up, "1111:0001 a1", -32768, 0, 0, 0},
      {"inverted axis at its threshold", k_ba_start, "1111:0001 a1i", -16384, 0, 0, 0},
      {"inverted axis past its threshold", k_ba_start, "1111:0001 a1i", -16385, 0, 0, 1},
      {"inverted axis at its end", k_ba_start, "1111:0001 a1i", -32768, 0, 0, 1},
      {"inverted axis the other way", k_ba_start, "1111:0001 a1i", 32767, 0, 0, 0},
      {"missing axis", k_ba_coin, "1111:0001 a7", 0, 0, 0, 0},
      {"button", k_ba_view2, "1111:0001 b3", 0, 1, 0, 1},
      {"button released", k_ba_view2, "1111:0001 b3", 0, 0, 0, 0},
      {"hat in its direction", k_ba_dpad_left, "1111:0001 h0l", 0, 0, 8 | 1, 1},
      {"hat the other way", k_ba_dpad_left, "1111:0001 h0l", 0, 0, 2, 0},
      {"gas button", k_ba_gas, "1111:0001 b3", 0, 1, 0, 255},
      {"brake hat", k_ba_brake, "1111:0001 h0d", 0, 0, 4, 255},
      {"brake hat released", k_ba_brake, "1111:0001 h0d", 0, 0, 0, 0},
  };
  for (const press_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    n_ = 0;
    add(0x1111, 0x0001, 2);
    raws_[0].axis[1] = c.axis;
    raws_[0].button[3] = c.button3;
    raws_[0].hat0 = c.hat0;
    bind(c.action, c.value);
    EXPECT_EQ(eval(c.action, 1000).value, c.expect);
  }
}

TEST_F(WheelEval, TheLargestDeflectionWinsAndTheFirstWinsATie) {
  add(0x1111, 0x0001);
  add(0x2222, 0x0002);
  add(0x1111, 0x0001);  // a twin of the first
  bind(k_ba_steer, "1111:0001 a0, 2222:0002 a0");
  struct steer_case {
    int16_t a0, a1, a2;
    int value, device;
  } steer[] = {
      {-20000, 10000, 0, 50, 0},
      {0, 10000, -20000, 50, 2},  // every twin counts without an occurrence
      {0, 10000, 0, 167, 1},
      {5000, -5000, 0, 148, 0},  // the same distance from centre: the first
      {0, 0, 0, 128, 0},
  };
  for (const steer_case& c : steer) {
    raws_[0].axis[0] = c.a0;
    raws_[1].axis[0] = c.a1;
    raws_[2].axis[0] = c.a2;
    bind_result r = eval(k_ba_steer, 1000);
    EXPECT_EQ(r.value, c.value) << c.a0 << " " << c.a1 << " " << c.a2;
    EXPECT_EQ(r.device, c.device) << c.a0 << " " << c.a1 << " " << c.a2;
  }
  // Two pedal sets on the gas: the deeper press wins.
  bind(k_ba_gas, "1111:0001#0 a1, 2222:0002 a1");
  for (int i = 0; i < 3; i++) raws_[i].axis[1] = -32768;
  eval(k_ba_gas, 1000);
  eval(k_ba_gas, 1600);
  raws_[0].axis[1] = -10000;
  raws_[1].axis[1] = 20000;
  raws_[2].axis[1] = 32767;  // the twin is not bound
  bind_result r = eval(k_ba_gas, 1700);
  EXPECT_EQ(r.device, 1);
  EXPECT_EQ(r.value, 204);
  raws_[0].axis[1] = 30000;
  r = eval(k_ba_gas, 1701);
  EXPECT_EQ(r.device, 0);
  EXPECT_EQ(r.value, 244);
}

TEST_F(WheelEval, AnAbsentDeviceGivesRestAndForgetsItsPedal) {
  bind(k_ba_steer, "1111:0001 a0");
  bind(k_ba_gas, "1111:0001 a1, 2222:0002 a1");
  bind(k_ba_start, "1111:0001 b0");
  bind_result r = eval(k_ba_steer, 1000);
  EXPECT_EQ(r.value, 128);
  EXPECT_EQ(r.device, -1);
  EXPECT_EQ(r.live, 0);
  EXPECT_EQ(eval(k_ba_start, 1000).value, 0);

  add(0x1111, 0x0001);
  add(0x2222, 0x0002);
  raws_[0].axis[1] = raws_[1].axis[1] = 32767;
  eval(k_ba_gas, 1000);
  eval(k_ba_gas, 1600);
  const bind_src* src = wheel_shared().bset.act[k_ba_gas].src;
  EXPECT_EQ(src[0].pedal_inverted, 1);
  EXPECT_EQ(src[1].pedal_inverted, 1);
  // The second pedal set goes: only its source starts again.
  n_ = 1;
  raws_[0].axis[1] = -32768;
  r = eval(k_ba_gas, 1700);
  EXPECT_EQ(r.value, 255);
  EXPECT_EQ(r.live, 1);
  EXPECT_EQ(src[0].pedal_decided, 1);
  EXPECT_EQ(src[1].pedal_decided, 0);
  EXPECT_EQ(src[1].pedal_inverted, 0);
  EXPECT_EQ(src[1].first_seen, 0);
  // Nothing attached: every source starts again.
  n_ = 0;
  r = eval(k_ba_gas, 1800);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.live, 0);
  EXPECT_EQ(src[0].pedal_decided, 0);
  EXPECT_EQ(src[0].first_seen, 0);
}

// ---- the per-field mapping --------------------------------------------------------

TEST_F(WheelEval, EachGearWithAndWithoutShifterHigh) {
  const int held_hold4[9] = {0, 1, 2, 3, 4, 4, 4, 4, 0};  // none, gear1..gear7, gear_r
  const int held_neutral[9] = {0, 1, 2, 3, 4, 0, 0, 0, 0};
  for (int neutral : {0, 1}) {
    for (int g = -1; g < 8; g++) {
      SCOPED_TRACE(testing::Message() << "shifter_high " << neutral << ", gear button " << g);
      clear();
      n_ = 0;
      bind_default_shifter();
      wheel_shared().bset.shifter_neutral = neutral;
      add(k_shifter_vendor, k_shifter_product, 0, 8);
      if (g >= 0) raws_[0].button[g] = 1;
      EXPECT_EQ(apply(), 1);
      int held = (neutral ? held_neutral : held_hold4)[g + 1];
      EXPECT_EQ(info_.gear, held);
      EXPECT_EQ(info_.gear_event, g < 0 ? -1 : held);  // the first field: newly engaged
      std::string note = g < 0 ? "" : std::string(bind_name[k_ba_gear1 + g]) + "=044F:B660#0";
      EXPECT_EQ(info_.note, note);
      EXPECT_EQ(bound_.buttons, 0xBEEFu);  // gears leave the word alone
    }
  }
}

TEST_F(WheelEval, GearEventsAcrossFields) {
  bind_default_shifter();
  wheel_shared().bset.shifter_neutral = 1;
  add(k_shifter_vendor, k_shifter_product, 0, 8);
  struct field {
    int button;  // -1 none
    int devices;
    int gear, event, applied;
  } fields[] = {
      {0, 1, 1, 1, 1},                       // gear 1
      {1, 1, 2, 2, 1},                       // gear 2 after gear 1
      {1, 1, 2, -1, 1},                      // still in gear 2
      {-1, 1, 0, -1, 1},                     // neutral
      {5, 1, 0, 0, 1},                       // gear 6, counted as neutral
      {1, 1, 2, 2, 1},   {1, 0, -1, -1, 0},  // the shifter unplugged
      {1, 1, 2, 2, 1},                       // back with gear 2 held: a new gear
  };
  int i = 0;
  for (const field& f : fields) {
    SCOPED_TRACE(testing::Message() << "field " << i++);
    std::memset(raws_[0].button, 0, sizeof raws_[0].button);
    if (f.button >= 0) raws_[0].button[f.button] = 1;
    n_ = f.devices;
    EXPECT_EQ(apply(), f.applied);
    EXPECT_EQ(info_.gear, f.gear);
    EXPECT_EQ(info_.gear_event, f.event);
  }
}

TEST_F(WheelEval, BoundButtonsReplaceTheLayoutsInTheWord) {
  const whl_row& moza = whl_table[0];  // START 36, view 1 button 0, d-pad up button 4
  int wheel = add(0x346E, 0x0005, 6, 40);
  int box = add(0x2222, 0x0002);
  open_wheel_ = wheel;
  wheel_raw& w = raws_[wheel];
  w.button[36] = 1;
  w.button[0] = 1;
  // Nothing of the word bound: the caller's word stays.
  EXPECT_EQ(apply(1000, &w, &moza), 0);
  EXPECT_EQ(bound_.buttons, 0xBEEFu);
  // view1 bound to a box button: it replaces the layout's view 1, the
  // layout's START stays.
  bind(k_ba_view1, "2222:0002 b5");
  EXPECT_EQ(apply(1000, &w, &moza), 1);
  EXPECT_EQ(bound_.buttons, 0x10u);
  EXPECT_STREQ(info_.note, "");
  raws_[box].button[5] = 1;
  w.button[4] = 1;  // the layout's d-pad up shares the bit
  apply(1000, &w, &moza);
  EXPECT_EQ(bound_.buttons, 0x410u);
  EXPECT_STREQ(info_.note, "view1=2222:0002#0");
  // No wheel sample: only the bound buttons.
  apply(1000, nullptr, &moza);
  EXPECT_EQ(bound_.buttons, 0x400u);

  // A hat d-pad on the generic layout, with the coin bound.
  clear();
  n_ = 0;
  wheel = add(0x1234, 0x5678);
  box = add(0x2222, 0x0002);
  raws_[wheel].hat0 = 2 | 4;
  raws_[box].button[1] = 1;
  bind(k_ba_coin, "2222:0002 b1");
  apply(1000, &raws_[wheel], &whl_generic);
  EXPECT_EQ(bound_.buttons, 0x01u | 0x1000u | 0x800u);
}

TEST_F(WheelEval, TheMappingsFieldsAndNotes) {
  int wheel = add(0x1111, 0x0001);
  int pedals = add(0x2222, 0x0002);
  open_wheel_ = wheel;
  bind(k_ba_steer, "1111:0001 a0");
  bind(k_ba_gas, "2222:0002 b0");
  bind(k_ba_shift_down, "1111:0001 b4, 2222:0002 b4");
  raws_[wheel].axis[0] = 32767;
  raws_[pedals].button[0] = 1;
  raws_[pedals].button[4] = 1;
  EXPECT_EQ(apply(), 1);
  EXPECT_EQ(bound_.steer, 255);
  EXPECT_EQ(info_.steer_live, 1);
  EXPECT_EQ(bound_.gas, 255);
  EXPECT_EQ(bound_.brake, 0);  // unbound: the caller's value
  EXPECT_EQ(bound_.shift_down, 1);
  EXPECT_EQ(bound_.buttons, 0xBEEFu);
  // The open wheel gives no note; the other device does.
  EXPECT_STREQ(info_.note, "gas=2222:0002#0 shift_down=2222:0002#0");
  // view with a source, unbound in the settings, still counts.
  char err[100];
  ASSERT_EQ(bind_parse_list("2222:0002 h0u", &wheel_shared().bset.act[k_ba_view], err, sizeof err),
            1);
  raws_[pedals].hat0 = 1;
  apply();
  EXPECT_EQ(info_.view, 1);
  EXPECT_NE(std::strstr(info_.note, " view=2222:0002#0"), nullptr) << info_.note;
  // Only the view: still applied.
  for (int a : {k_ba_steer, k_ba_gas, k_ba_shift_down}) wheel_shared().bset.act[a] = bind_set{};
  EXPECT_EQ(apply(), 1);
  EXPECT_EQ(bound_.steer, 128);
  EXPECT_EQ(info_.steer_live, 0);
}

TEST_F(WheelEval, TheNoteStopsWhereTheNextEntryMightNotFit) {
  add(0x1111, 0x0001);
  add(0x2222, 0x0002);
  open_wheel_ = 0;
  wheel_bind_info info{};
  bind_note_on(&info, "gas", devs_, n_, open_wheel_, 0);   // the open wheel
  bind_note_on(&info, "gas", devs_, n_, open_wheel_, -1);  // outside the table
  bind_note_on(&info, "gas", devs_, n_, open_wheel_, 2);
  EXPECT_STREQ(info.note, "");
  for (int i = 0; i < 20; i++) bind_note_on(&info, "shift_down", devs_, n_, open_wheel_, 1);
  // 22 characters, then 23 a further entry, while the note has 40 to spare.
  EXPECT_EQ(std::strlen(info.note), 160u);
  EXPECT_EQ(std::string(info.note).substr(137), " shift_down=2222:0002#0");
}

TEST_F(WheelEval, PresenceIsToldOncePerChange) {
  int sticks[2] = {-1, -1};
  bind(k_ba_gas, "1111:0001 a1");
  bind(k_ba_brake, "3333:0003 b1, 2222:0002#0 b3");
  auto field = [&](bool stick, bool box) {
    n_ = 0;
    sticks[0] = stick ? add(0x1111, 0x0001) : -1;
    sticks[1] = box ? add(0x2222, 0x0002) : -1;
    testing::internal::CaptureStderr();
    apply();
    return testing::internal::GetCapturedStderr();
  };
  const std::string gas_on =
      "[wheel] bind_gas[0] 1111:0001: device attached: the binding is live\n";
  const std::string gas_off =
      "[wheel] bind_gas[0] 1111:0001: device gone: the binding reads 0 until it is back\n";
  const std::string brake_on =
      "[wheel] bind_brake[1] 2222:0002#0: device attached: the binding is live\n";
  EXPECT_EQ(field(true, false), gas_on);  // the absent box is silent the first time
  EXPECT_EQ(field(true, false), "");
  EXPECT_EQ(field(false, true), gas_off + brake_on);
  EXPECT_EQ(field(false, true), "");
  bind_presence_reset(k_ba_brake, 1);
  bind_presence_reset(k_ba_brake, 99);  // out of range: nothing
  EXPECT_EQ(field(false, true), brake_on);
  bind_presence_clear();
  EXPECT_EQ(field(false, true), brake_on);
  EXPECT_EQ(field(true, true), gas_on);
}

// ---- the menu buttons -------------------------------------------------------------

TEST_F(WheelEval, MenuButtonsTakeBindingsBeforeTheLayout) {
  const whl_row& moza = whl_table[0];  // menu A button 0, B button 1, d-pad up 4, START 36
  int wheel = add(0x346E, 0x0005);
  int box = add(0x2222, 0x0002);
  wheel_raw& w = raws_[wheel];
  int hold = 0;
  auto menu = [&](const whl_row* layout, int open) {
    return wheel_ui_buttons_on(devs_, raws_, n_, open, 1000, layout, &hold);
  };
  w.button[0] = w.button[1] = w.button[4] = 1;
  EXPECT_EQ(menu(&moza, wheel), k_wui_a | k_wui_b | k_wui_up);
  EXPECT_EQ(menu(&moza, -1), 0);  // the wheel is not among the devices
  // A bound d-pad up is released, so up is.
  bind(k_ba_dpad_up, "2222:0002 b0");
  EXPECT_EQ(menu(&moza, wheel), k_wui_a | k_wui_b);
  // ui_up comes before dpad_up.
  bind(k_ba_ui_up, "2222:0002 b1");
  raws_[box].button[1] = 1;
  EXPECT_EQ(menu(&moza, wheel), k_wui_a | k_wui_b | k_wui_up);
  // START of the layout, with a menu A: START alone.
  w.button[0] = w.button[1] = 0;
  w.button[36] = 1;
  EXPECT_EQ(menu(&moza, wheel), k_wui_up | k_wui_start);
  // The start binding comes before the layout's START.
  bind(k_ba_start, "2222:0002 b2");
  EXPECT_EQ(menu(&moza, wheel), k_wui_up);
  raws_[box].button[2] = 1;
  w.button[36] = 0;
  EXPECT_EQ(menu(&moza, wheel), k_wui_up | k_wui_start);
  // Without a menu A, START also selects and marks a wheel START.
  EXPECT_EQ(menu(&whl_generic, wheel), k_wui_up | 0xD0);
  // No binding device: nothing, and the hold is left alone.
  hold = 2;
  EXPECT_EQ(wheel_ui_buttons_on(devs_, raws_, 0, -1, 1000, nullptr, &hold), 0);
  EXPECT_EQ(hold, 2);
}

TEST_F(WheelEval, MenuButtonsUnderTheQuickSetupsHold) {
  struct hold_case {
    const char* name;
    bool has_a, start, down;
    int hold, expect, hold_after;
  } cases[] = {
      {"A, START, free", true, true, true, 0, 0x42, 0},
      {"A, START, capturing", true, true, true, 1, 0x40, 1},
      {"A, START, captured", true, true, true, 2, 0, 2},
      {"no A, START, free", false, true, true, 0, 0xD2, 0},
      {"no A, START, capturing", false, true, true, 1, 0, 1},
      {"no A, START, captured", false, true, true, 2, 0, 2},
      {"no START, free", true, false, true, 0, 0x02, 0},
      {"no START, capturing", true, false, true, 1, 0, 1},
      {"no START, captured and held", true, false, true, 2, 0, 2},
      {"no START, captured and released", true, false, false, 2, 0, 0},
  };
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    n_ = 0;
    int box = add(0x2222, 0x0002);
    bind(k_ba_ui_start, "2222:0002 b2");
    bind(k_ba_ui_down, "2222:0002 b3");
    if (c.has_a) bind(k_ba_ui_a, "2222:0002 b4");
    raws_[box].button[2] = c.start;
    raws_[box].button[3] = c.down;
    int hold = c.hold;
    EXPECT_EQ(wheel_ui_buttons_on(devs_, raws_, n_, -1, 1000, nullptr, &hold), c.expect);
    EXPECT_EQ(hold, c.hold_after);
  }
  // Across fields: captured, held, let go, pressed again.
  clear();
  n_ = 0;
  int box = add(0x2222, 0x0002);
  bind(k_ba_ui_down, "2222:0002 b3");
  int hold = 2;
  const struct {
    uint8_t down;
    int expect, hold;
  } fields[] = {{1, 0, 2}, {1, 0, 2}, {0, 0, 0}, {1, 0x02, 0}};
  for (const auto& f : fields) {
    raws_[box].button[3] = f.down;
    EXPECT_EQ(wheel_ui_buttons_on(devs_, raws_, n_, -1, 1000, nullptr, &hold), f.expect);
    EXPECT_EQ(hold, f.hold);
  }
}

// ---- through SDL ------------------------------------------------------------------

class WheelEvalSdl : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    bind_eval_reset();
    now_ = 1000;
    platform_set_ms_clock([] { return now_; });
  }
  void TearDown() override {
    platform_set_ms_clock(nullptr);
    wheel_shared().sim_on = 0;
    if (joy_) SDL_JoystickClose(joy_);
    wheel_shutdown();
    host_test::detach_virtuals();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    bind_eval_reset();
    host_test::ScratchDir::TearDown();
  }
  static uint64_t now_;
  SDL_Joystick* joy_ = nullptr;
};
uint64_t WheelEvalSdl::now_;

TEST_F(WheelEvalSdl, APedalBoxIsReadThroughTheBindings) {
  ASSERT_TRUE(
      host_test::write_text("vornrace.ini", "bind_gas=2222:0002 a1\nbind_ui_start=2222:0002 b2\n"));
  wheel_init("vornrace.ini");
  int index =
      host_test::attach_virtual(SDL_JOYSTICK_TYPE_UNKNOWN, 0x2222, 0x0002, 2, 4, "VIRTUAL PEDALS");
  ASSERT_GE(index, 0) << SDL_GetError();
  joy_ = SDL_JoystickOpen(index);
  ASSERT_NE(joy_, nullptr);
  auto set = [&](int16_t gas, uint8_t start) {
    SDL_JoystickSetVirtualAxis(joy_, 1, gas);
    SDL_JoystickSetVirtualButton(joy_, 2, start);
    SDL_JoystickUpdate();
  };
  set(-32768, 0);
  wheel_bound bound{};
  wheel_bind_info info{};
  EXPECT_EQ(wheel_bind_apply(1, -1, nullptr, &bound, &info), 1);
  EXPECT_EQ(bound.gas, 0);
  EXPECT_EQ(info.gear, -1);  // no shifter
  now_ = 1600;
  wheel_bind_apply(2, -1, nullptr, &bound, &info);
  set(32767, 1);
  now_ = 1617;
  EXPECT_EQ(wheel_bind_apply(3, -1, nullptr, &bound, &info), 1);
  EXPECT_EQ(bound.gas, 255);
  EXPECT_STREQ(info.note, "gas=2222:0002#0");
  // No wheel open and no ui_a: START also selects.
  EXPECT_EQ(wheel_ui_buttons(), 0xD0);
  // A replay stands in: the bindings are off, the info is cleared.
  wheel_shared().sim_on = 1;
  EXPECT_EQ(wheel_bind_apply(4, -1, nullptr, &bound, &info), 0);
  EXPECT_STREQ(info.note, "");
  EXPECT_EQ(info.gear_event, -1);
  EXPECT_EQ(wheel_ui_buttons(), 0);
}

}  // namespace
