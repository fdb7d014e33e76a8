// The pad's rumble against the recording host: the LEGACY and MODERN levels
// of a field, the fold onto a pad without trigger motors, the send cache on
// the host's clock, the board's fit for a pad, the route's name and the
// opening's and closing's calls.
#include "drive/ffb/pad_branch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "drive/ffb/wheel_force.h"
#include "drive/ffb/pad_worker.h"
#include "os/os_pad.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"

namespace {

using kt_test::fake_host;

constexpr int32_t k_pad = 7;
constexpr int32_t k_input_defaults[k_ffb_input_words] = {3000, 0,   12, 0,   10,  270,
                                                         0,    100, 0,  100, 100, 100};
constexpr int32_t k_ffb2_defaults[k_ffb2_setting_words] = {0, 100, 100, 100, 50, 1, 100, 1};

int32_t g_input[k_ffb_input_words];
int32_t g_ffb2[k_ffb2_setting_words];
uint64_t g_frame;
uint8_t g_eeprom[k_ffb_eeprom_bytes];

void port_input(int32_t out[k_ffb_input_words]) { std::memcpy(out, g_input, sizeof g_input); }
void port_ffb2(int32_t out[k_ffb2_setting_words]) { std::memcpy(out, g_ffb2, sizeof g_ffb2); }
int32_t port_request() { return 0; }
uint64_t port_frame() { return g_frame; }
const uint8_t* port_eeprom() { return g_eeprom; }
const ffb_port_inputs k_port = {port_input, port_ffb2,   port_request,
                                port_frame, port_eeprom, nullptr};

drive_board_out board(int torque, int spring = 0, int vibration = 0) {
  drive_board_out out{};
  out.torque = int16_t(torque);
  out.spring = uint8_t(spring);
  out.vibration = uint8_t(vibration);
  return out;
}

class PadRumble : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    std::memcpy(g_input, k_input_defaults, sizeof g_input);
    std::memcpy(g_ffb2, k_ffb2_defaults, sizeof g_ffb2);
    std::memset(g_eeprom, 0, sizeof g_eeprom);
    g_frame = 0;
    ffb_port_install(&k_port);
    ffb_wheel_thread_io(nullptr);
    ffb_wheel_reset();
    ffb_pad_reset();
    drive_board_reset();
    fake_host().ticks_ms = 10000;
  }
  void TearDown() override {
    kt_test::capture_log_begin();
    ffb_pad_reset();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    drive_board_reset();
    ffb_wheel_thread_io(ffb_wheel_io());
    ffb_port_install(nullptr);
  }
  // Opens the pad with or without trigger rumble; what the opening said.
  static std::string open_pad(int triggers = 1, int rumble = 1) {
    fake_host().pad_rumble = rumble;
    fake_host().pad_triggers = triggers;
    kt_test::capture_log_begin();
    ffb_pad_open(k_pad);
    return kt_test::capture_log_end();
  }
  // One field `ms` after the last; the pad calls it made.
  static std::vector<std::string> field(const drive_board_out& out, int steer = 128, int ms = 17) {
    fake_host().ticks_ms += uint64_t(ms);
    size_t first = fake_host().calls.size();
    ffb_field_with(out, steer, k_pad);
    std::vector<std::string> pad;
    for (size_t i = first; i < fake_host().calls.size(); i++) {
      if (fake_host().calls[i].rfind("pad_", 0) == 0) pad.push_back(fake_host().calls[i]);
    }
    return pad;
  }
  static void use_flip(int flip) {
    ffb_keys keys;
    keys.rumble_trigger_flip = flip;
    ffb_keys_set(keys);
  }
};

using calls = std::vector<std::string>;

// The LEGACY levels of one field: the kick on the heavy motor and the
// trigger of its side, the spring's load on the trigger of the steering's
// side, the percentage, and the fold of the triggers on a pad without them.
TEST_F(PadRumble, LegacyFieldBecomesFourLevels) {
  struct Case {
    int torque, spring, steer, rumble, flip, triggers;
    calls sent;
  };
  const Case cases[] = {
      {127,
       0,
       128,
       100,
       0,
       1,
       {"pad_rumble 7 65535 22937 120", "pad_rumble_triggers 7 0 65535 120"}},
      {127, 0, 128, 100, 0, 0, {"pad_rumble 7 65535 55704 120"}},
      {-128,
       0,
       128,
       100,
       0,
       1,
       {"pad_rumble 7 65535 22937 120", "pad_rumble_triggers 7 65535 0 120"}},
      {127,
       0,
       128,
       100,
       1,
       1,
       {"pad_rumble 7 65535 22937 120", "pad_rumble_triggers 7 65535 0 120"}},
      {0, 255, 208, 100, 0, 1, {"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 32768 0 120"}},
      {0, 255, 208, 100, 1, 1, {"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 32768 120"}},
      {0, 255, 48, 100, 0, 1, {"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 32768 120"}},
      {127, 255, 208, 0, 0, 1, {"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 0 120"}},
  };
  for (const Case& c : cases) {
    ffb_pad_reset();
    use_flip(c.flip);
    g_input[k_ffb_in_rumble] = c.rumble;
    open_pad(c.triggers);
    EXPECT_EQ(field(board(c.torque, c.spring), c.steer), c.sent)
        << c.torque << " " << c.spring << " " << c.steer << " flip " << c.flip;
  }
}

// A spring falling to 0 is a hit: both triggers at least 0.8 for 120 ms.
TEST_F(PadRumble, ASpringFallingToZeroHitsBothTriggersFor120Ms) {
  open_pad();
  field(board(0, 100));
  EXPECT_EQ(field(board(0, 0)), (calls{"pad_rumble_triggers 7 52428 52428 120"}));
  // Renewed while it lasts, then it lets go.
  for (int ms = 17; ms + 17 <= 119; ms += 17) field(board(0, 0));
  EXPECT_EQ(field(board(0, 0), 128, 30), (calls{"pad_rumble_triggers 7 0 0 120"}));
}

// Unchanged non-zero levels are renewed after 80 ms or more; zeros are sent
// once; a change is sent at once.
TEST_F(PadRumble, TheSendCacheRenewsOnlyNonZeroLevels) {
  open_pad();
  EXPECT_EQ(field(board(127)).size(), 2u);
  EXPECT_TRUE(field(board(127), 128, 79).empty());
  EXPECT_EQ(field(board(127), 128, 1).size(), 2u);
  EXPECT_EQ(field(board(0)), (calls{"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 0 120"}));
  EXPECT_TRUE(field(board(0), 128, 200).empty());
  EXPECT_TRUE(field(board(0), 128, 200).empty());
}

// With a haptic wheel and the input device not PAD the wheel takes the
// board: the pad is set to 0 once and stays off; PAD gives it back.
TEST_F(PadRumble, AHapticWheelSilencesThePadUnlessTheInputIsPad) {
  fake_host().haptic_device = 1;
  fake_host().haptic_effects = k_haptic_constant;
  kt_test::capture_log_begin();
  ffb_wheel_open(3, "W");
  (void)kt_test::capture_log_end();
  open_pad();
  EXPECT_EQ(field(board(127)), (calls{"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 0 120"}));
  EXPECT_TRUE(field(board(127), 128, 100).empty());
  g_input[k_ffb_in_device] = k_ffb_device_pad;
  EXPECT_EQ(field(board(127)).size(), 2u);
}

// A failing send is told once and retried at every send.
TEST_F(PadRumble, AFailingSendIsToldOnce) {
  open_pad(0);
  fake_host().pad_fail = 3;
  kt_test::capture_log_begin();
  field(board(127));
  field(board(126));
  std::string said = kt_test::capture_log_end();
  EXPECT_EQ(said, "pad: rumble failed: fake: rumble failed\n");
  EXPECT_EQ(ffb_pad_view_get().err, 2);
}

// MODERN without the haptic thread's record: the pad is silent.
TEST_F(PadRumble, ModernWithoutTheThreadIsSilent) {
  g_ffb2[k_ffb2_mode] = k_ffb_mode_modern;
  open_pad();
  EXPECT_EQ(field(board(127)), (calls{"pad_rumble 7 0 0 120", "pad_rumble_triggers 7 0 0 120"}));
}

// Closing stops both motor pairs at once and forgets the pad.
TEST_F(PadRumble, ClosingStopsTheMotors) {
  open_pad();
  field(board(127));
  size_t first = fake_host().calls.size();
  ffb_pad_close();
  EXPECT_EQ(calls(fake_host().calls.begin() + long(first), fake_host().calls.end()),
            (calls{"pad_rumble 7 0 0 0", "pad_rumble_triggers 7 0 0 0"}));
  EXPECT_EQ(ffb_pad_view_get().pad, k_ffb_no_joystick);
  EXPECT_TRUE(field(board(127)).empty());
}

// The opening's lines: no rumble at all, SDL's rumble without the worker,
// and the fold on a pad without trigger motors.
TEST_F(PadRumble, OpeningSaysWhichRouteDrivesThePad) {
  const std::string head =
      "pad: fake pad rumble=%s triggers=%s (SDL) driver=unclassified "
      "guid=00000000000000000000000000000000 (pad_wgi=1 pad_sdl_wgi=0)\n";
  auto line = [&](const char* r, const char* t) {
    char text[256];
    std::snprintf(text, sizeof text, head.c_str(), r, t);
    return std::string(text);
  };
  g_frame = 300;  // too late to fit the board, which keeps the lines short
  const std::string inactive =
      "pad: WGI activation failed 0x80040154 (Windows.Gaming.Input.Gamepad unavailable)\n";
  const std::string late =
      "pad: the pad appeared after field 200: the drive board hand-shake has started, restart "
      "the game with the pad plugged in for rumble\n";
  EXPECT_EQ(open_pad(0, 0),
            line("no", "no") + "pad: no rumble: no drive board is fitted for this pad\n");
  ffb_pad_reset();
  EXPECT_EQ(open_pad(1, 1),
            line("yes", "yes") + inactive +
                "pad: WGI output unavailable (activation failed or not Windows): SDL rumble\n" +
                late);
  ffb_pad_reset();
  EXPECT_EQ(open_pad(0, 1),
            line("yes", "no") + inactive +
                "pad: WGI output unavailable (activation failed or not Windows): SDL rumble, "
                "triggers folded\n"
                "pad: no trigger motors on this route: the trigger channels (kick push, spring "
                "load, hit) are FOLDED into the heavy/light motors (ffb_pad_fold)\n" +
                late);
}

// A gamepad on the worker's route: the levels are posted on a change only,
// never renewed, and SDL's calls are not made; closing posts zeros.
int wgi_activate(uint32_t*) { return 0; }
int wgi_list(uintptr_t* first) {
  *first = 1;
  return 1;
}
std::atomic<int> g_wgi_sends{0};
void wgi_vibrate(uintptr_t, const double*) { g_wgi_sends++; }
void wgi_deactivate() {}
const os_pad_api k_wgi = {wgi_activate, wgi_list, wgi_vibrate, wgi_deactivate};

TEST_F(PadRumble, TheWorkersRoutePostsOnAChangeOnly) {
  pad_wgi_set_api(&k_wgi);
  std::string said = open_pad(0);
  EXPECT_NE(said.find("pad: WGI output: 1 gamepad triggers=yes\n"), std::string::npos);
  EXPECT_EQ(said.find("FOLDED"), std::string::npos);
  EXPECT_TRUE(field(board(127)).empty());
  EXPECT_EQ(ffb_pad_view_get().pw[3], 65535);
  uint64_t posted = ffb_pad_view_get().pw_m;
  EXPECT_TRUE(field(board(127), 128, 100).empty());
  EXPECT_EQ(ffb_pad_view_get().pw_m, posted);
  ffb_pad_close();
  EXPECT_EQ(pad_wgi_running(), 0);
  pad_wgi_set_api(nullptr);
}

// The game's RUMBLE option as the EEPROM stores it decides the fit; a pad
// that comes after field 200 is too late; a fit centres the steering while
// the board centres.
TEST_F(PadRumble, ThePadFitsTheBoardInTheFirstFieldsUnlessRumbleIsOff) {
  struct Case {
    uint8_t stored;
    uint64_t frame;
    int fitted;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 0},   {2, 0, 1},  {4, 0, 1},
                        {5, 0, 1}, {0, 201, 0}, {0, 200, 1}};
  for (const Case& c : cases) {
    ffb_pad_reset();
    drive_board_reset();
    g_eeprom[57] = c.stored;
    g_frame = c.frame;
    std::string said = open_pad();
    EXPECT_EQ(drive_board_view()->device_fitted, c.fitted) << int(c.stored) << " " << c.frame;
    EXPECT_EQ(drive_board_view()->centre_on_status, c.fitted) << int(c.stored);
    const bool off = said.find("pad: RUMBLE is OFF: no drive board fitted for the pad\n") !=
                     std::string::npos;
    const bool fit = said.find("(the game shows DRIVE BOARD INITIALIZING)") != std::string::npos;
    EXPECT_EQ(off, c.stored == 1) << int(c.stored);
    EXPECT_EQ(fit, c.fitted == 1) << int(c.stored) << " " << c.frame;
  }
}

// A field handed a new controller opens it.
TEST_F(PadRumble, AFieldOpensANewController) {
  kt_test::capture_log_begin();
  ffb_field(k_pad);
  (void)kt_test::capture_log_end();
  EXPECT_EQ(ffb_pad_view_get().pad, k_pad);
}

TEST(PadRoute, NamesTheDriverFromTheGuidAndPath) {
  struct Case {
    uint8_t guid0, guid1;
    const char* head;
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "xinp", "HID#x", "xinput"},
      {3, 0, nullptr, "\\\\?\\wgi/nrid#1", "wgi"},
      {3, 0, nullptr, "\\\\?\\HID#VID_1", "hid(rawinput or dinput)"},
      {3, 0, nullptr, "/dev/hid#2", "hid(rawinput or dinput)"},
      {3, 0, nullptr, "/dev/input/event3", "hidapi-or-unclassified(bus usb)"},
      {3, 1, nullptr, nullptr, "unclassified"},
      {5, 0, nullptr, nullptr, "unclassified"},
  };
  for (const Case& c : cases) {
    uint8_t guid[16] = {c.guid0, c.guid1};
    if (c.head) std::memcpy(guid, c.head, 4);
    EXPECT_STREQ(ffb_pad_route_name(guid, c.path), c.name) << c.name;
  }
}

TEST(PadFold, TriggersFoldIntoTheMotorsWithoutTriggerMotors) {
  int32_t h = 0, l = 0;
  ffb_pad_fold(65535, 22937, 0, 65535, 0, &h, &l);
  EXPECT_EQ(h, 65535);
  EXPECT_EQ(l, 55704);
  ffb_pad_fold(100, 200, 31, 20, 0, &h, &l);
  EXPECT_EQ(h, 151);
  EXPECT_EQ(l, 225);
  ffb_pad_fold(100, 200, 31, 20, 1, &h, &l);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(l, 200);
}

TEST(PadLevel, SixteenBitLevels) {
  EXPECT_EQ(ffb_pad_level16(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ffb_pad_level16(std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(ffb_pad_level16(1.5f), 65535);
  EXPECT_EQ(ffb_pad_level16(-0.5f), 0);
  EXPECT_EQ(ffb_pad_level16(0.35f), 22937);
}

// The MODERN breakdown on the pad, non-finite terms included.
TEST(PadMix, TheBreakdownBecomesFourLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    ffb2_out b;
    int flip;
    float heavy, light, left, right;
  };
  auto out = [](float sat, float road_l, float impact, float scrape) {
    ffb2_out b{};
    b.sat = sat;
    b.road_l = road_l;
    b.impact = impact;
    b.scrape = scrape;
    return b;
  };
  const Case cases[] = {
      {out(0, 0, 1, 0), 0, 1.0f, 0.35f, 0.8f, 0.8f},
      {out(0.25f, 0, 0, 0), 0, 0, 0, 0, 0.5f},
      {out(0.25f, 0, 0, 0), 1, 0, 0, 0.5f, 0},
      {out(-0.25f, 0, 0, 0), 0, 0, 0, 0.5f, 0},
      {out(nan, 0, 0, 0), 0, 0, 0, 0, 0},
      {out(inf, 0, 0, 0), 0, 0, 0, 0, 0},
      {out(0, 0, 0, nan), 0, 0, 0, 0, 0},
      {out(0, 0, inf, 0), 0, 1.0f, 0.35f, 0.8f, 0.8f},
      {out(0, inf, 0, 0), 0, 0, 1.0f, 0, 0},
      {out(0, 0.1f, 0, 0), 0, 0, 0.5f, 0, 0},
  };
  for (const Case& c : cases) {
    float lv[4];
    ffb2_pad_mix(lv, c.b, c.flip);
    EXPECT_FLOAT_EQ(lv[0], c.heavy);
    EXPECT_FLOAT_EQ(lv[1], c.light);
    EXPECT_FLOAT_EQ(lv[2], c.left);
    EXPECT_FLOAT_EQ(lv[3], c.right);
  }
}

// The backend hint follows pad_sdl_wgi of the settings file.
TEST(PadHints, TheGamepadDriverIsAskedForWithPadSdlWgi) {
  kt_test::scratch_dir dir{"padhints"};
  auto hints = [&](const char* text) {
    std::string path = dir / "vornrace.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return ffb_pad_backend_hints(path.c_str());
  };
  EXPECT_EQ(hints("pad_sdl_wgi=1\n"), 1);
  EXPECT_EQ(hints("pad_wgi=0\npad_sdl_wgi=2\n"), 1);
  EXPECT_EQ(hints("pad_sdl_wgi=0\n"), 0);
  EXPECT_EQ(hints("x=1\n"), 0);
  EXPECT_EQ(ffb_pad_backend_hints(nullptr), 0);
}

}  // namespace
