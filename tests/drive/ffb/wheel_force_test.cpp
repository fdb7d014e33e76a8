// The wheel's force output against the recording host: the LEGACY values
// of a field, the cadence of the pushes on the host's clock, the stall
// timer, the test pulse, the failures of the device and their repairs, and
// the switches between the three modes.
#include "drive/ffb/wheel_force.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drive/ffb/force_thread.h"
#include "program/port_boards.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/eeprom.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/startup/port.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::fake_host;

// SetUp copies both default tables into the arrays the port reads, so a test can change one word
// of g_input or g_ffb2 without spoiling the next test.
constexpr int32_t k_input_defaults[k_ffb_input_words] = {3000, 0,   12, 0,   10,  270,
                                                         0,    100, 0,  100, 100, 100};
constexpr int32_t k_ffb2_defaults[k_ffb2_setting_words] = {0, 100, 100, 100, 50, 1, 100, 1};
// Gain and autocenter are in the mask beside the effects because the opening acts on them: it
// turns the centring off and sets the gain to 100 before it makes an effect.
constexpr uint32_t k_every_effect = k_haptic_constant | k_haptic_spring | k_haptic_sine |
                                    k_haptic_damper | k_haptic_friction | k_haptic_gain |
                                    k_haptic_autocenter;

// The game's declared settings as the test sets them.
int32_t g_input[k_ffb_input_words];
// The port is a table of plain function pointers with no context argument, so what they answer has
// to live at namespace scope.
int32_t g_ffb2[k_ffb2_setting_words];
int32_t g_request;
uint64_t g_frame;

// Copies the whole array whatever the caller needs, so `out` must have room for k_ffb_input_words
// values.
void port_input(int32_t out[k_ffb_input_words]) { std::memcpy(out, g_input, sizeof g_input); }
void port_ffb2(int32_t out[k_ffb2_setting_words]) { std::memcpy(out, g_ffb2, sizeof g_ffb2); }
int32_t port_request() { return g_request; }
uint64_t port_frame() { return g_frame; }
// The image is static because the caller gets a pointer into it, which has to outlive the call.
const uint8_t* port_eeprom() {
  static const uint8_t k_blank[k_ffb_eeprom_bytes] = {};
  return k_blank;
}
const ffb_port_inputs k_port = {port_input, port_ffb2, port_request, port_frame, port_eeprom,
                                 nullptr};

// The braces zero the fields that are not set here. The casts do not clamp: spring and vibration
// must be 0 to 255, or they wrap, and the tests keep torque within -128 to 127.
drive_board_out board(int torque, int spring, int vibration) {
  drive_board_out out{};
  out.torque = int16_t(torque);
  out.spring = uint8_t(spring);
  out.vibration = uint8_t(vibration);
  return out;
}

// Drives the wheel one field at a time on a clock that moves only when a test moves it, so gaps,
// stalls and pulse lengths come out exact. The haptic thread is kept out, and tests that need its
// effects call its functions by hand.
class WheelForce : public kt_test::GuestTest {
 protected:
  // The settings and the port are in place before the wheel is reset and before any test opens it,
  // so a field reads this test's values and not those of the test before.
  void SetUp() override {
    GuestTest::SetUp();
    std::memcpy(g_input, k_input_defaults, sizeof g_input);
    std::memcpy(g_ffb2, k_ffb2_defaults, sizeof g_ffb2);
    g_request = 0;
    g_frame = 0;
    ffb_port_install(&k_port);
    ffb_wheel_reset();
    ffb_wheel_thread_io(nullptr);  // the haptic thread's tests are its own
    fake_host().ticks_ms = 10000;
  }
  // Undoes SetUp for the tests of other fixtures: the wheel is reset with its log lines swallowed,
  // then the haptic thread gets its usual callbacks back and the port is taken out.
  void TearDown() override {
    kt_test::capture_log_begin();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    ffb_wheel_thread_io(ffb_wheel_io());
    ffb_port_install(nullptr);
  }
  // A wheel whose device plays `effects`, opened; what the opening said.
  std::string open_wheel(uint32_t effects = k_every_effect) {
    // The two numbers in the recorded calls come from here: 7 is the joystick that is opened, and
    // 1 is the haptic device it yields. So a call reads "haptic_open 7" but "haptic_update 1 #0
    // constant".
    fake_host().haptic_device = 1;
    fake_host().haptic_effects = effects;
    kt_test::capture_log_begin();
    ffb_wheel_open(7, "W");
    return kt_test::capture_log_end();
  }
  // One field 17 ms after the last; the haptic calls it made.
  std::vector<std::string> field(const drive_board_out& out, int steer = 128) {
    // The clock moves before the field runs, so a test that adds 200 ms itself makes a gap of 217
    // ms. The size of the call list is noted first, so that calls from the opening or from earlier
    // fields are left out.
    fake_host().ticks_ms += 17;
    size_t first = fake_host().calls.size();
    ffb_field_with(out, steer, k_ffb_no_joystick);
    return kt_test::haptic_calls_since(first);
  }
  // Runs the field with the steering at its centre, 128, and drops the calls; it is for tests that
  // look at the messages.
  std::string logged_field(const drive_board_out& out) {
    kt_test::capture_log_begin();
    field(out);
    return kt_test::capture_log_end();
  }
  // Starts from a fresh ffb_keys, so any key that is not a parameter goes back to its default,
  // even if the test had set it before. With legacy_effect at 1 the drive board's values are
  // played as effects and the wheel stays in mode 0.
  static void use_keys(int legacy_effect, int boost = 100, int flip = 0) {
    ffb_keys keys;
    keys.legacy_effect = legacy_effect;
    keys.kick_boost = boost;
    keys.spring_flip = flip;
    ffb_keys_set(keys);
  }
  // Compares only the start of each call, so a head can stop at the device, the slot or the level.
  // "haptic_update 1" counts the updates of every slot, and "haptic_update 1 #0" those of the
  // first.
  static int count_of(const std::vector<std::string>& calls, const std::string& head) {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.rfind(head, 0) == 0; }));
  }
  // An effect's id is its index in the host's list. A destroyed effect stays there with its mark,
  // so a rebuilt one gets the next id; an id that was never made throws from at().
  static const kt_test::host_fake::effect_kept& effect(int id) {
    return fake_host().effects.at(size_t(id));
  }
};

// Start-up's record hands the module what the game last declared.
TEST_F(WheelForce, StartUpsRecordCarriesTheGamesDeclarations) {
  // Some of these values, such as 300 and -4, lie far from the defaults. The comparison byte by
  // byte below shows that the port passes the settings on as declared, without clamping.
  const kaltorrecomp_input_settings in = {1, 2, 3, 4, 5, -1, 2, 150, 1, 0, 25, 75};
  const kaltorrecomp_ffb2_settings f2 = {1, 7, 8, 9, 10, 0, 300, -4};
  kaltorrecomp_port_input(&in);
  kaltorrecomp_port_ffb2(&f2);
  // The test request is the exception: only its direction is kept, so -3 reads back as -1.
  kaltorrecomp_port_ffb_test(-3);
  // A reference into the EEPROM the devices share, so the old word is kept and put back at the
  // end; otherwise later tests would find 0x1234 there.
  uint16_t& word = bus_eeprom()->words[28];
  const uint16_t kept = word;
  word = 0x1234;
  // Replaces the port that SetUp installed. TearDown takes this one out in the same way.
  kaltorrecomp_ffb_port_install();
  const ffb_port_inputs& port = ffb_port();
  int32_t got_in[k_ffb_input_words];
  int32_t got_f2[k_ffb2_setting_words];
  port.input_get(got_in);
  port.ffb2_get(got_f2);
  EXPECT_EQ(std::memcmp(got_in, &in, sizeof in), 0);
  EXPECT_EQ(std::memcmp(got_f2, &f2, sizeof f2), 0);
  EXPECT_EQ(port.test_get(), -1);
  EXPECT_EQ(port.frame_count(), kaltorrecomp_frame_count());
  // Word 28 covers bytes 56 and 57. On a little-endian host 0x1234 is stored as 0x34, 0x12, so
  // byte 57 is 0x12.
  EXPECT_EQ(port.eeprom()[57], 0x12);  // the word's high byte, in host order
  word = kept;
  kaltorrecomp_port_reset();
}

// ---- the LEGACY values -------------------------------------------------------------------

TEST(WheelLegacyValues, TorqueSpringAndVibrationBecomeLevels) {
  // Torque 127 is full scale and the sign turns round: 50 gives 32767 * 50 / 127 = 12900, negated.
  // Kicks and boost follow, each cut to a whole number: 20 gives 5160, 75 % of it 3870, 150 % of
  // that 5805. Vibration 128 gives 16447 of 32767, and 50 % gives 8223. An emulated spring is
  // added to the constant by the steering's offset: at 192 it is half of 32767, so -12900 + 16383
  // = 3483, and the spring's own coefficient stays 0.
  struct Case {
    const char* what;
    int torque, spring, vibration, steer;
    int32_t device, kicks, invert, centre, vib_pct;
    int boost, flip, emulate;
    int32_t constant, spring_coefficient, sine;
  } cases[] = {
      {"full left torque", -128, 0, 0, 128, 0, 100, 0, 100, 100, 100, 0, 0, 32767, 0, 0},
      {"full right torque", 127, 0, 0, 128, 0, 100, 0, 100, 100, 100, 0, 0, -32767, 0, 0},
      {"kicks 200, boost 300 saturate", 60, 0, 0, 128, 0, 200, 0, 100, 100, 300, 0, 0, -32767, 0,
       0},
      {"and the other way", -60, 0, 0, 128, 0, 200, 0, 100, 100, 300, 0, 0, 32767, 0, 0},
      {"percentages truncate in turn", 20, 0, 0, 128, 0, 75, 0, 100, 100, 150, 0, 0, -5805, 0, 0},
      {"invert turns the constant", 127, 0, 0, 128, 0, 100, 1, 100, 100, 100, 0, 0, 32767, 0, 0},
      {"spring and sine", 0, 255, 128, 128, 0, 100, 0, 100, 50, 100, 0, 0, 0, 32767, 8223},
      {"centre 50", 0, 255, 0, 128, 0, 100, 0, 50, 100, 100, 0, 0, 0, 16383, 0},
      {"centre 150 clamps the spring", 0, 255, 0, 128, 0, 100, 0, 150, 100, 100, 0, 0, 0, 32767,
       0},
      {"invert flips the spring", 0, 255, 0, 128, 0, 100, 1, 100, 100, 100, 0, 0, 0, -32767, 0},
      {"so does the flip key", 0, 255, 0, 128, 0, 100, 0, 100, 100, 100, 1, 0, 0, -32767, 0},
      {"both cancel", 0, 255, 0, 128, 0, 100, 1, 100, 100, 100, 1, 0, 0, 32767, 0},
      {"emulated spring at the centre", 50, 255, 0, 128, 0, 100, 0, 100, 100, 100, 0, 1, -12900, 0,
       0},
      {"not emulated, the same level", 50, 255, 0, 128, 0, 100, 0, 100, 100, 100, 0, 0, -12900,
       32767, 0},
      {"emulated spring off centre", 50, 255, 0, 192, 0, 100, 0, 100, 100, 100, 0, 1, 3483, 0, 0},
      {"a pad takes nothing", 127, 255, 255, 128, k_ffb_device_pad, 100, 0, 100, 100, 100, 0, 0, 0,
       0, 0},
  };
  for (const Case& c : cases) {
    // Starts from zeros and not from the default settings, so a row depends on the five words set
    // here and on nothing else.
    int32_t input[k_ffb_input_words] = {};
    input[k_ffb_in_device] = c.device;
    input[k_ffb_in_kicks] = c.kicks;
    input[k_ffb_in_invert] = c.invert;
    input[k_ffb_in_centre] = c.centre;
    input[k_ffb_in_vibration] = c.vib_pct;
    ffb_keys keys;
    keys.kick_boost = c.boost;
    keys.spring_flip = c.flip;
    ffb_legacy_values_t v =
        ffb_legacy_values(board(c.torque, c.spring, c.vibration), c.steer, input, keys, c.emulate);
    EXPECT_EQ(v.constant, c.constant) << c.what;
    EXPECT_EQ(v.spring, c.spring_coefficient) << c.what;
    EXPECT_EQ(v.sine, c.sine) << c.what;
  }
}

// A held request gives one pulse of half a second; a new one needs a 0 or
// the other direction.
TEST(WheelTestPulse, AHeldRequestGivesOnePulse) {
  // The pulse ends at exactly 0.5 s, so 10.4 still plays and 10.5 does not. Only the sign of a
  // request counts: 5 pulses like 1, and -7 at 30.9 is still the request held since 30.3, whose
  // half second is over. The -1 at 30.3 cuts the positive pulse short, because a change of
  // direction needs no 0 between.
  struct Step {
    int32_t request;
    double now;
    int pulse;
  } steps[] = {{1, 10.0, 1},  {1, 10.4, 1},  {1, 10.5, 0}, {1, 30.0, 0}, {0, 30.1, 0},
               {5, 30.2, 1},  {-1, 30.3, -1}, {-7, 30.9, 0}, {0, 31.0, 0}, {-1, 31.1, -1}};
  // One state runs through all the steps, so their order matters: it remembers the held direction
  // and when its pulse began.
  ffb_pulse_state state{};
  for (const Step& s : steps) {
    EXPECT_EQ(ffb_test_pulse(&state, s.request, s.now), s.pulse) << s.request << " at " << s.now;
  }
}

// ---- opening and closing -------------------------------------------------------------------

TEST_F(WheelForce, OpeningSettlesTheDeviceAndPlaysAConstantZero) {
  // The period is set before the opening on purpose; the use_keys(1) below puts the key back to
  // its default, and the sine must still have the 60.
  ffb_keys keys;
  keys.vib_period_ms = 60;
  ffb_keys_set(keys);
  EXPECT_EQ(open_wheel(), "ffb: W damper=yes friction=yes (MODERN)\n"
                          "ffb: W constant=yes spring=yes sine=yes, effects 16 (autocenter yes, "
                          "gain yes)\n");
  // The device is settled first, then the constant is made and run at level 0, so that its slot
  // exists before the first field. The timer that watches for stalls comes last.
  EXPECT_EQ(fake_host().calls,
            (std::vector<std::string>{"haptic_open 7", "haptic_autocenter 1 0", "haptic_gain 1 100",
                                      "haptic_new 1 constant 0", "haptic_run 1 #0",
                                      "timer_add 100"}));
  // The effect ends by itself after 250 ms, so a wheel whose fields stop coming does not keep its
  // force for long, and a steady level has to be pushed again and again.
  EXPECT_EQ(effect(0).effect.length_ms, 250u);
  use_keys(1);
  field(board(0, 0, 255));
  ffb_wheel_view w = ffb_wheel_view_get();
  // The opening made the constant alone; the sine gets its effect at the first field that needs
  // one.
  ASSERT_GE(w.id[k_fx_sine], 0);
  EXPECT_EQ(effect(w.id[k_fx_sine]).effect.period_ms, 60);  // the key as it was at the opening

  // Kept before the close, so that the tick can still be called afterwards, as a timer thread
  // caught in the middle would do.
  kt_host_tick stall = fake_host().timer_tick;
  size_t first = fake_host().calls.size();
  kt_test::capture_log_begin();
  ffb_close();
  EXPECT_EQ(kt_test::capture_log_end(),
            "ffb: session summary: 1 fields (1 of them pushed an effect: 2 effect pushes, each an "
            "update + a run), 0 effects rebuilt, 0 haptic reopened; per field avg 0 us max 0 us, "
            "per effect push avg 0 us max 0 us\n");
  EXPECT_EQ(ffb_has_haptic(), 0);
  // Closing the device must be the last call, since its effects cannot be touched after it.
  EXPECT_EQ(kt_test::haptic_calls_since(first).back(), "haptic_close 1");
  // A stall tick that was already under way finds no device.
  fake_host().ticks_ms += 1000;
  first = fake_host().calls.size();
  stall();
  EXPECT_EQ(fake_host().calls.size(), first);
}

// With the switch on and no haptic device on the host, the joystick's axis count decides: with
// KT_FFB_SIMHAP_AXES at 3, two axes are refused and three are taken as a wheel.
TEST_F(WheelForce, AJoystickWithoutAHapticDeviceCanBeSimulated) {
  kt_test::scoped_switch on("KT_FFB_SIMHAP", "1");
  kt_test::scoped_switch axes("KT_FFB_SIMHAP_AXES", "3");
  for (int axis_count : {2, 3}) {
    fake_host().joystick_axes = axis_count;
    fake_host().haptic_device = 0;
    kt_test::capture_log_begin();
    ffb_wheel_open(7, "W");
    (void)kt_test::capture_log_end();
    EXPECT_EQ(ffb_has_haptic(), axis_count == 3) << axis_count;
    EXPECT_EQ(ffb_wheel_view_get().sim_wheel, axis_count == 3) << axis_count;
  }
}

// ---- the cadence ------------------------------------------------------------------------

// A slot is pushed on a change, or at the sixth field without one, which
// keeps its 250 ms effect alive.
TEST_F(WheelForce, ASlotIsPushedOnAChangeOrAtItsSixthField) {
  use_keys(1);  // the drive board renders everything (mode 0)
  open_wheel();
  std::vector<int> pushed;
  // The opening has already pushed level 0, so fields 1 to 5 bring nothing new and the sixth
  // repeats it. The change at field 8 is pushed at once and starts the count again, which gives
  // 14. Six fields of 17 ms are 102 ms, well within the effect's 250 ms.
  for (int n = 1; n <= 14; n++) {
    int torque = n >= 8 ? 40 : 0;
    if (count_of(field(board(torque, 0, 0)), "haptic_update 1 #0 constant") > 0) pushed.push_back(n);
  }
  EXPECT_EQ(pushed, (std::vector<int>{6, 8, 14}));
}

TEST_F(WheelForce, AGapRepushesAndALongerOneStalls) {
  use_keys(1);
  open_wheel();
  // All three levels are non-zero, so the first field makes the spring as #1 and the sine as #2
  // beside the constant's #0. The calls below rely on that order.
  const drive_board_out out = board(40, 255, 255);
  field(out);
  field(out);
  // 200 ms without a field: all three are pushed again.
  fake_host().ticks_ms += 200;
  // The board's output has not changed and the sixth field is not due, so only the gap of 217 ms
  // can cause these pushes.
  std::vector<std::string> calls = field(out);
  EXPECT_EQ(count_of(calls, "haptic_update 1 #0 constant"), 1);
  EXPECT_EQ(count_of(calls, "haptic_update 1 #1 spring"), 1);
  EXPECT_EQ(count_of(calls, "haptic_update 1 #2 sine"), 1);
  // 400 ms is not yet a stall; more is.
  fake_host().ticks_ms += 400;
  ASSERT_EQ(kt_test::fire_fake_timer(), 1);
  EXPECT_EQ(ffb_wheel_view_get().stalled, 0);
  // The limit is passed only above 400 ms since the last field, so this single millisecond makes
  // the stall.
  fake_host().ticks_ms += 1;
  size_t first = fake_host().calls.size();
  {
    kt_test::scoped_switch log("KT_FFB_LOG", "1");
    kt_test::capture_log_begin();
    kt_test::fire_fake_timer();
    EXPECT_EQ(kt_test::capture_log_end(), "ffb: no field for 400 ms, all effects stopped\n");
  }
  EXPECT_EQ(kt_test::haptic_calls_since(first),
            (std::vector<std::string>{"haptic_stop 1 #0", "haptic_stop 1 #1", "haptic_stop 1 #2"}));
  EXPECT_EQ(ffb_wheel_view_get().stalled, 1);
  first = fake_host().calls.size();
  kt_test::fire_fake_timer();  // stalled already: nothing more
  EXPECT_EQ(fake_host().calls.size(), first);
  // The next field pushes all three again.
  calls = field(out);
  // The same output as before the stall is enough: a stall has stopped the effects, so their last
  // levels no longer count as played.
  EXPECT_EQ(count_of(calls, "haptic_run"), 3);
  EXPECT_EQ(ffb_wheel_view_get().stalled, 0);
}

// Modes 1 and 2 recover from a stall with the constant at its last level
// and the conditions that were set; mode 1 pushes its sine again too.
TEST_F(WheelForce, AStallInTheThreadModesRestoresWhatTheThreadSet) {
  // These are the values of `own` in the view. Mode 1 is LEGACY with the default keys, where the
  // haptic thread plays the centring; mode 2 is MODERN. That is why use_keys(1) is not called
  // here.
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    g_ffb2[k_ffb2_mode] = mode == 2 ? k_ffb_mode_modern : 0;
    open_wheel();
    const drive_board_out out = board(0, 0, 255);
    field(out);
    {
      std::lock_guard<std::mutex> lock(ffb_wheel_lock());
      // The m_cond functions expect the caller to hold the wheel's lock. The block ends before the
      // timer is fired, because the lock is a plain std::mutex and cannot be taken twice by one
      // thread.
      m_cond_store(0, 3000);  // a damper, as the haptic thread would set it
      m_cond_send(0);
    }
    fake_host().ticks_ms += 500;
    kt_test::fire_fake_timer();
    std::vector<std::string> calls = field(out);
    // Taking the updates of #0 from all updates leaves those of the other slots. No haptic_new may
    // appear: the effects outlive a stall and are only updated and run again.
    EXPECT_EQ(count_of(calls, "haptic_update 1 #0 constant 0"), 1);
    EXPECT_EQ(count_of(calls, "haptic_update 1") - count_of(calls, "haptic_update 1 #0"),
              mode == 1 ? 2 : 1);  // the damper, and in mode 1 the sine
    EXPECT_EQ(count_of(calls, "haptic_new"), 0);
    kt_test::capture_log_begin();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    // Ids are indexes into this list, so it is emptied for the second mode's constant to be #0
    // again.
    fake_host().effects.clear();
  }
}

// The stall timer runs on the host's timer thread while fields come; the
// wheel's lock keeps the two apart, and the next field after the last stall
// plays again.
TEST_F(WheelForce, TheStallTimerAndTheFieldsShareTheWheel) {
  // Plain LEGACY with vibration alone, so the constant and the sine are the two effects to find
  // running at the end.
  open_wheel();
  const drive_board_out out = board(0, 0, 255);
  std::atomic<bool> done{false};
  std::thread timer([&done] {
    for (int n = 0; n < 200; n++) {
      {
        // The clock is a plain value that both threads use, so it moves under the lock. Each step
        // of 450 ms exceeds the 400 ms limit, so a tick that gets in before the next field finds a
        // stall. The tick itself is fired after the lock is released.
        std::lock_guard<std::mutex> lock(ffb_wheel_lock());
        fake_host().ticks_ms += 450;  // the fields read the clock under the lock
      }
      kt_test::fire_fake_timer();
    }
    done.store(true);
  });
  while (!done.load()) ffb_field_with(out, 128, k_ffb_no_joystick);
  timer.join();
  // The last tick may have come after the loop's last field and left the wheel stalled; this field
  // brings it back. It calls ffb_field_with directly, as the loop does, and so leaves the clock
  // where it is.
  ffb_field_with(out, 128, k_ffb_no_joystick);
  ffb_wheel_view w = ffb_wheel_view_get();
  EXPECT_EQ(w.stalled, 0);
  EXPECT_EQ(w.running[k_fx_constant], 1);
  EXPECT_EQ(w.running[k_fx_sine], 1);
}

TEST_F(WheelForce, ATestRequestPulsesTheConstantOnce) {
  use_keys(1);
  for (int invert : {0, 1}) {
    SCOPED_TRACE(invert);
    g_input[k_ffb_in_invert] = invert;
    open_wheel();
    g_request = 1;
    std::vector<int32_t> levels;
    // The first field starts the pulse at 0 ms and the thirtieth comes at 29 * 17 = 493 ms; the
    // next, at 510 ms, is past the half second. So 30 levels carry the pulse although the request
    // is held for all 40 fields.
    for (int n = 0; n < 40; n++) {
      field(board(0, 0, 0));
      levels.push_back(ffb_wheel_view_get().value[k_fx_constant]);
    }
    // The pulse is 30 % of 32767, cut to 9830. A positive request gives a negative constant, and
    // invert turns it like any other force.
    int32_t pulse = invert ? 9830 : -9830;
    EXPECT_EQ(std::count(levels.begin(), levels.end(), pulse), 30);  // 500 ms of 17 ms fields
    EXPECT_EQ(levels.front(), pulse);
    EXPECT_EQ(levels.back(), 0);
    g_request = 0;
    field(board(0, 0, 0));
    g_request = 1;
    field(board(0, 0, 0));
    EXPECT_EQ(ffb_wheel_view_get().value[k_fx_constant], pulse);  // after a 0, a new pulse
    g_request = 0;
    field(board(0, 0, 0));
    kt_test::capture_log_begin();
    ffb_close();
    (void)kt_test::capture_log_end();
  }
}

// ---- failures --------------------------------------------------------------------------

TEST_F(WheelForce, AFailedUpdateRebuildsTheEffect) {
  use_keys(1);
  open_wheel();
  // The number is how many of the next calls of that kind fail. Here one update fails and the
  // making of a new effect works, so the repair ends with the rebuild: #0 is destroyed and #1 runs
  // in its place.
  fake_host().haptic_fail["update"] = 1;
  EXPECT_EQ(logged_field(board(40, 0, 0)), "ffb: constant rebuilt (fake: update failed)\n");
  EXPECT_EQ(ffb_wheel_view_get().rebuilds, 1u);
  EXPECT_EQ(effect(1).running, 1);
  EXPECT_EQ(effect(0).destroyed, 1);
}

TEST_F(WheelForce, AWorkingSlotThatCannotBeRebuiltReopensTheDevice) {
  use_keys(1);
  open_wheel();
  // The failures are used up in order: the update, then the making in the rebuild, which leads to
  // the reopen, then the making after the reopen. The device is open again but the constant is
  // not.
  fake_host().haptic_fail = {{"update", 1}, {"new", 2}};
  EXPECT_EQ(logged_field(board(40, 0, 0)),
            "ffb: constant rebuild failed (fake: new failed)\n"
            "ffb: haptic reopened (fake: new failed)\n"
            "ffb: constant not restored after the reopen (fake: new failed)\n");
  // One opening by the test and one by the repair.
  EXPECT_EQ(fake_host().count("haptic_open 7"), 2);
  EXPECT_EQ(ffb_wheel_view_get().reopens, 1u);
  // It plays again at the next push.
  field(board(41, 0, 0));
  // Level 41 is a change and so a push, and the third making meets no more failures.
  EXPECT_EQ(ffb_wheel_view_get().running[k_fx_constant], 1);
}

TEST_F(WheelForce, ASlotThatNeverWorkedSaysSoOnce) {
  use_keys(1);
  // The three failures are the making at the opening and the tries of the next two fields. The
  // levels 40, 41 and 42 differ so that each field pushes and tries again.
  fake_host().haptic_fail["new"] = 3;
  EXPECT_NE(open_wheel().find("ffb: cannot create the constant effect: fake: new failed\n"),
            std::string::npos);
  // Silent, because the opening has already reported this slot. A slot that never worked may be
  // one the device cannot play, so it must not cause a reopen, which would interrupt the other
  // effects.
  EXPECT_EQ(logged_field(board(40, 0, 0)), "");
  EXPECT_EQ(logged_field(board(41, 0, 0)), "");
  EXPECT_EQ(ffb_wheel_view_get().running[k_fx_constant], 0);
  EXPECT_EQ(logged_field(board(42, 0, 0)), "");
  EXPECT_EQ(ffb_wheel_view_get().running[k_fx_constant], 1);  // the fourth making works
  EXPECT_EQ(fake_host().count("haptic_open 7"), 1);           // no reopen for it
}

TEST_F(WheelForce, AReopenComesAtMostOnceASecond) {
  open_wheel();
  kt_test::capture_log_begin();
  // hap_reopen is called with the wheel's lock held. The guard ends with the test's body, before
  // TearDown resets the wheel.
  std::lock_guard<std::mutex> lock(ffb_wheel_lock());
  EXPECT_EQ(hap_reopen("first"), 1);
  fake_host().ticks_ms += 999;
  // A refused attempt returns 0 and logs nothing. 999 ms is still too early and 1000 ms is enough.
  EXPECT_EQ(hap_reopen("too soon"), 0);
  fake_host().ticks_ms += 1;
  EXPECT_EQ(hap_reopen("a second later"), 1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "ffb: haptic reopened (first)\nffb: haptic reopened (a second later)\n");
  EXPECT_EQ(fake_host().count("haptic_open 7"), 3);
}

TEST_F(WheelForce, ADeviceGoneBetweenFieldsIsReopenedWhenItComesBack) {
  use_keys(1);
  open_wheel();
  field(board(0, 0, 0));
  // While this is set the update, the rebuild and the reopen fail in one field, which leaves the
  // wheel without a device.
  fake_host().haptic_gone = 1;
  EXPECT_EQ(logged_field(board(40, 0, 0)),
            "ffb: constant rebuild failed (fake: the device is gone)\n"
            "ffb: haptic reopen failed (fake: the device is gone; after: fake: the device is "
            "gone)\n");
  EXPECT_EQ(ffb_wheel_view_get().device, 0);
  EXPECT_EQ(ffb_has_haptic(), 0);
  fake_host().haptic_gone = 0;
  // The failed reopen counts for the limit of one a second too, so the fields in between do not
  // keep trying a device that is away.
  EXPECT_EQ(logged_field(board(40, 0, 0)), "");  // within the second: no attempt
  fake_host().ticks_ms += 1000;
  // With no device to push to, the field itself starts the reopen and then plays the constant,
  // although the level is the same as before.
  EXPECT_EQ(logged_field(board(40, 0, 0)),
            "ffb: haptic reopened (the haptic device was closed)\n");
  EXPECT_EQ(ffb_wheel_view_get().running[k_fx_constant], 1);
  EXPECT_EQ(ffb_has_haptic(), 1);
}

// ---- modes ------------------------------------------------------------------------------

TEST_F(WheelForce, SwitchingToModernAndBackHandsTheEffectsOver) {
  use_keys(1);
  open_wheel();
  const drive_board_out out = board(40, 255, 255);
  field(out);
  ffb_wheel_view w = ffb_wheel_view_get();
  ASSERT_EQ(w.own, 0);
  ASSERT_EQ(w.running[k_fx_spring] + w.running[k_fx_sine], 2);

  g_ffb2[k_ffb2_mode] = k_ffb_mode_modern;
  g_frame = 42;
  kt_test::scoped_switch log("KT_FFB_LOG", "1");
  kt_test::capture_log_begin();
  std::vector<std::string> calls = field(out);
  EXPECT_EQ(kt_test::capture_log_end(), "ffb: FFB MODE MODERN (haptic thread) from field 42\n");
  // The spring and the sine belong to the drive board, so they stop. The constant is shared by
  // both modes: it goes to 0 and keeps running, for the haptic thread to take over without a jump
  // from the old level.
  EXPECT_EQ(calls, (std::vector<std::string>{"haptic_stop 1 #1", "haptic_stop 1 #2",
                                             "haptic_update 1 #0 constant 0", "haptic_run 1 #0"}));
  EXPECT_EQ(ffb_wheel_view_get().own, 2);
  {
    std::lock_guard<std::mutex> lock(ffb_wheel_lock());
    // Index 0 is the damper and 1 the friction. They are set here as the thread would set them, so
    // that the way back has something to stop.
    m_cond_store(0, 3000);
    m_cond_send(0);
    m_cond_store(1, 2000);
    m_cond_send(1);
  }
  g_ffb2[k_ffb2_mode] = 0;
  kt_test::capture_log_begin();
  calls = field(out);
  EXPECT_EQ(kt_test::capture_log_end(), "ffb: FFB MODE LEGACY (drive board) from field 42\n");
  EXPECT_EQ(count_of(calls, "haptic_stop"), 2);  // the damper and friction
  EXPECT_EQ(count_of(calls, "haptic_run"), 3);   // all three LEGACY effects again
  w = ffb_wheel_view_get();
  EXPECT_EQ(w.own, 0);
  EXPECT_EQ(w.value[k_fx_damper] + w.value[k_fx_friction], 0);
  // LEGACY's own level again: torque 40 gives 32767 * 40 / 127 = 10320, negated.
  EXPECT_EQ(w.value[k_fx_constant], -10320);
}

TEST_F(WheelForce, TheDefaultLegacyLeavesTheCentringToTheThreadAndScalesTheSine) {
  open_wheel();
  // The maximum scales the sine in mode 1: 10 % of 32767 is 3276, and 50 % further down is 16383.
  g_ffb2[k_ffb2_maximum] = 5;  // counts as 10
  const drive_board_out out = board(-64, 255, 255);
  std::vector<std::string> calls = field(out, 140);
  EXPECT_EQ(ffb_wheel_view_get().own, 1);
  EXPECT_EQ(count_of(calls, "haptic_new 1 sine 3276"), 1);
  // No spring is made although the board asks for 255: the centring goes to the haptic thread
  // through the box instead, as a centre of 1.0. The kick is the torque over 128, so -64 gives
  // -0.5, and the steering is passed on as it came.
  EXPECT_EQ(count_of(calls, "haptic_new 1 spring"), 0);
  ffb_legacy_box box = ffb_legacy_box_get();
  EXPECT_EQ(box.valid, 1);
  EXPECT_EQ(box.steer, 140);
  EXPECT_EQ(box.sign, 1);
  EXPECT_FLOAT_EQ(box.kick, -0.5f);
  EXPECT_FLOAT_EQ(box.centre, 1.0f);
  g_ffb2[k_ffb2_maximum] = 50;
  field(out);
  EXPECT_EQ(ffb_wheel_view_get().value[k_fx_sine], 16383);
  // "effect" keeps the drive board's spring: mode 1 never comes.
  use_keys(1);
  field(out);
  EXPECT_EQ(ffb_wheel_view_get().own, 0);
  // Leaving mode 1 must empty the box, or the thread could go on centring against the board's own
  // spring.
  EXPECT_EQ(ffb_legacy_box_get().valid, 0);
  EXPECT_EQ(ffb_legacy_const(), 0);
}

// The haptic thread's side of the wheel: what it reads, and its commands
// played in the thread modes only.
TEST_F(WheelForce, ThreadCallbacksReadTheBoxAndPlayCommandsInTheThreadModes) {
  open_wheel();
  g_input[k_ffb_in_invert] = 1;
  // The steering becomes a position around 128: (192 - 128) / 128 = 0.5. The gain of 1 and the
  // damper of 0.05 are the defaults of their keys.
  field(board(-64, 255, 0), 192);  // mode 1: the box is filled
  ffb2_snapshot s{};
  m_read(&s);
  EXPECT_EQ(s.invert, 1);
  EXPECT_EQ(s.stall, 0);
  EXPECT_EQ(s.device_ready, 1);
  EXPECT_EQ(s.legacy.valid, 1);
  EXPECT_FLOAT_EQ(s.legacy.position, 0.5f);
  EXPECT_FLOAT_EQ(s.legacy.spring_gain, 1.0f);
  EXPECT_FLOAT_EQ(s.legacy.damper, 0.05f);
  // m_read works out the stall from the clock at the moment it is called, without waiting for the
  // timer. The clock is put back below so that the commands meet a wheel that is not stalled.
  fake_host().ticks_ms += 401;
  m_read(&s);
  EXPECT_EQ(s.stall, 1);
  fake_host().ticks_ms -= 401;

  size_t first = fake_host().calls.size();
  ffb2_cmd c{};
  // The two valid flags let a command carry the constant, the conditions or both. 1638 is 5 % of
  // 32767; as no damper has played yet, its effect is made here.
  c.constant_valid = 1;
  c.level = 1234;
  c.conditions_valid = 1;
  c.damper = 1638;
  m_apply(&c);
  std::vector<std::string> calls = kt_test::haptic_calls_since(first);
  EXPECT_EQ(count_of(calls, "haptic_update 1 #0 constant 1234"), 1);
  EXPECT_EQ(count_of(calls, "haptic_new 1 damper"), 1);
  EXPECT_EQ(ffb_wheel_view_get().value[k_fx_damper], 1638);
  ffb2_cmd stop{};
  // A stop treats the slots differently: the constant is updated to level 0 and stays, while the
  // damper is stopped and its value cleared.
  stop.stop = 1;
  first = fake_host().calls.size();
  m_apply(&stop);
  calls = kt_test::haptic_calls_since(first);
  EXPECT_EQ(count_of(calls, "haptic_update 1 #0 constant 0"), 1);
  EXPECT_EQ(count_of(calls, "haptic_stop"), 1) << "the damper";
  EXPECT_EQ(ffb_wheel_view_get().value[k_fx_damper], 0);

  use_keys(1);
  field(board(0, 0, 0));  // mode 0: the board's own, the thread's commands ignored
  first = fake_host().calls.size();
  // The same command that played above now makes no call, so a late one from the thread cannot
  // disturb the drive board's effects.
  m_apply(&c);
  EXPECT_TRUE(kt_test::haptic_calls_since(first).empty());
}

TEST_F(WheelForce, AnUnfittedBoardSaysSoOnceAfterField200WithoutAPad) {
  // Leaves the program without a fitted drive board, which is the state the message is about.
  drive_board_reset();
  // The pad is open already, and too late to fit the board, so that its
  // field says nothing of its own.
  g_frame = 201;
  kt_test::capture_log_begin();
  ffb_pad_open(3);
  (void)kt_test::capture_log_end();
  // The steps build on each other: field 200 is not yet past the limit, a pad at 201 keeps the
  // message back without using it up, and the same field without a pad gives it. Field 300 is
  // silent because it was already said.
  struct Step {
    uint64_t frame;
    int32_t pad;
    const char* said;
  } steps[] = {
      {200, k_ffb_no_joystick, ""},
      {201, 3, ""},
      {201, k_ffb_no_joystick,
       "ffb: no wheel and no pad with rumble (or RUMBLE is OFF): no drive board fitted, nothing "
       "is rendered\n"},
      {300, k_ffb_no_joystick, ""},
  };
  for (const Step& s : steps) {
    g_frame = s.frame;
    kt_test::capture_log_begin();
    ffb_field(s.pad);
    EXPECT_EQ(kt_test::capture_log_end(), s.said) << s.frame;
  }
  kt_test::capture_log_begin();
  ffb_pad_close();
  (void)kt_test::capture_log_end();
}

// ---- the settings keys ----

class WheelKeys : public WheelForce {
 protected:
  // Loads a settings file of `text`; what the loader printed.
  std::string load(const std::string& text) {
    // Goes through a real file, so the loader's own reading of lines is tested too, with their
    // ends and their length.
    std::string path = dir / "vornrace.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    kt_test::capture_log_begin();
    ffb_ini_load(path.c_str());
    return kt_test::capture_log_end();
  }
  // Returns the bytes as written, so the tests can hold the writer to its exact order and number
  // format.
  std::string written() {
    std::string path = dir / "out.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    ffb_ini_write(f);
    std::fclose(f);
    return kt_test::file_bytes(path);
  }
  kt_test::scratch_dir dir{"ffbkeys"};
};

TEST_F(WheelKeys, ValuesOutOfRangeTakeTheirDefaults) {
  // A line of more than 300 characters is dropped whole: the period stays 40 and does not become
  // 20. The next line is still read from its start, so the boost is 120.
  const std::string long_line = "ffb_vib_period_ms=20" + std::string(300, ' ') + "\nffb_kick_boost=120\n";
  // A number may have blanks before it and text after it, so "  250xyz" is 250; one out of range,
  // nan or inf gives the default and not the nearest limit. The spring's word is matched by case
  // and by its beginning: "effects" counts, "Effect" does not. A blank before the equals sign
  // makes the key unknown.
  struct Case {
    std::string text;
    int32_t period, boost, effect;
    float k_spring, rumble_vib;
  } cases[] = {
      {"ffb_kick_boost=99\n", 40, 100, 0, 1.0f, 0.7f},
      {"ffb_kick_boost=301\nffb_vib_period_ms=5\n", 40, 100, 0, 1.0f, 0.7f},
      {"ffb_kick_boost=  250xyz\nffb_vib_period_ms=99999999999999\n", 40, 250, 0, 1.0f, 0.7f},
      {"ffb_legacy_spring=effects\nffb_legacy_k_spring=nan\nrumble_k_vib=inf\n", 40, 100, 1,
       1.0f, 0.7f},
      {"ffb_legacy_spring=Effect\nffb_legacy_k_spring=2.5\nrumble_k_vib=4\n", 40, 100, 0, 2.5f,
       4.0f},
      {"ffb_kick_boost =200\nffb_vib_period_ms=150\n", 150, 100, 0, 1.0f, 0.7f},
      {long_line, 40, 120, 0, 1.0f, 0.7f},
  };
  for (const Case& c : cases) {
    // Without the reset a key that a case leaves out could still show the value of the case
    // before.
    ffb_wheel_reset();
    load(c.text);
    const ffb_keys& k = ffb_keys_get();
    EXPECT_EQ(k.vib_period_ms, c.period) << c.text;
    EXPECT_EQ(k.kick_boost, c.boost) << c.text;
    EXPECT_EQ(k.legacy_effect, c.effect) << c.text;
    EXPECT_EQ(k.legacy_k_spring, c.k_spring) << c.text;
    EXPECT_EQ(k.rumble_k_vib, c.rumble_vib) << c.text;
  }
}

TEST_F(WheelKeys, WriterGivesEveryKeyOnceLoaded) {
  EXPECT_EQ(written(), "") << "nothing before the loader ran";
  // A null path reads no file but still counts as loaded, so the writer then gives the defaults.
  ffb_ini_load(nullptr);
  EXPECT_EQ(written(),
            "ffb_vib_period_ms=40\nffb_kick_boost=100\nffb_spring_flip=0\n"
            "ffb_legacy_spring=const\nffb_legacy_k_spring=1\nffb_legacy_damper=0.05\n"
            "rumble_k_spring=0.5\nrumble_k_vib=0.7\nrumble_trigger_flip=0\npad_wgi=1\n"
            "pad_sdl_wgi=0\n");
}

// 70 profile lines keep the first 64; the thread refuses an unknown name,
// and the writer keeps it.
TEST_F(WheelKeys, ProfileLinesKeepSixtyFourAndWriteBackRefusedOnes) {
  // The bogus line comes first so that it is among the 64 kept. The other 63 places go to sat_max
  // and the last 6 lines are dropped, which is why the log says 63 of 64 applied.
  std::string text = "ffb2_prof.bogus=3\nffb_legacy_thread_poll=1\n";
  for (int i = 0; i < 69; i++) text += "ffb2_prof.sat_max=0.25\n";
  std::string log = load(text);
  EXPECT_NE(log.find("ffb2: ini: unknown constant prof.bogus"), std::string::npos) << log;
  EXPECT_NE(log.find("ffb2: ini: 63 of 64 MODERN profile constants applied\n"), std::string::npos)
      << log;
  std::string out = written();
  // The poll key has its place among the legacy keys but is written only when it was set; the
  // defaults in the test above do not show it.
  EXPECT_NE(out.find("ffb_legacy_thread_poll=1\nrumble_k_spring="), std::string::npos);
  EXPECT_NE(out.find("pad_sdl_wgi=0\nffb2_prof.bogus=3\nffb2_prof.sat_max=0.25\n"),
            std::string::npos);
  size_t lines = 0;
  for (size_t at = out.find("ffb2_prof."); at != std::string::npos;
       at = out.find("ffb2_prof.", at + 1)) {
    lines++;
  }
  // The refused line is one of the 64, so writing the settings back loses none of the lines that
  // were kept.
  EXPECT_EQ(lines, 64u);
}

}  // namespace
