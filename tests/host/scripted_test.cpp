// Scripted input: the switches and their lists, the timed presses and
// windows at their edges, the pad trace through the sampling's pad path
// with its own ramp and assistance, the wheel trace written by the wheel
// log and replayed through its layout, and the latch handing the record to
// the script before any sampling.
#include "host/scripted.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "drive/board/drive_board.h"
#include "host/assist.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "runtime/core/host_boards.h"
#include "runtime/devices/input.h"
#include "runtime/startup/port.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using host_test::write_text;
using switches = std::vector<std::pair<const char*, const char*>>;

const char* lookup_in(kt_sw key, void* context) {
  for (const auto& [name, value] : *static_cast<const switches*>(context)) {
    if (std::string(name) == kt_switch_name(key)) return value;
  }
  return nullptr;
}

scripted_config config_of(const switches& set) {
  scripted_config c;
  scripted_config_read(&c, lookup_in, const_cast<switches*>(&set));
  return c;
}

// "F:M" entries (or "A-B" / "A-B:V") for i = 0 .. n - 1.
std::string entries(int n, const char* format) {
  std::string text;
  char piece[48];
  for (int i = 0; i < n; i++) {
    std::snprintf(piece, sizeof piece, format, i, i + 1, i);
    text += (i ? "," : "") + std::string(piece);
  }
  return text;
}

// ---- the switches -----------------------------------------------------------------

TEST(ScriptedSwitches, NumbersReadInDecimalHexadecimalAndOctal) {
  struct {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"120", 120}, {"0x1F", 31},
      {"0X1f", 31}, {"017", 15},
      {"0", 0},     {"09", 0},  // an octal number ends at the 9
      {" 7", 7},    {"12abc", 12},
      {"", 0},      {nullptr, 0},
      {"abc", 0},   {"-3", 0},  // no sign: not a number
      {"0x", 0},    {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scripted_number(c.text), c.value) << (c.text ? c.text : "(null)");
  }
  // The press length defaults to 8 when missing or empty, but not when set.
  EXPECT_EQ(config_of({}).press_fields, 8u);
  EXPECT_EQ(config_of({{"KT_PRESS_FIELDS", ""}}).press_fields, 8u);
  EXPECT_EQ(config_of({{"KT_PRESS_FIELDS", "0x10"}}).press_fields, 16u);
  EXPECT_EQ(config_of({{"KT_PRESS_FIELDS", "none"}}).press_fields, 0u);
}

TEST(ScriptedSwitches, AListEntryCountsOnceItsFirstSeparatorIsSeen) {
  struct {
    const char* name;
    std::string text;
    int count;
    uint64_t first_a, first_b, first_v;  // the first entry (KT_PRESS: field and mask)
    uint64_t last_a;
  } cases[] = {
      {"KT_PRESS", "50:0x10,60:0x1", 2, 50, 0x10, 0, 60},
      {"KT_PRESS", "50:0x10,abc,60:0x1", 1, 50, 0x10, 0, 50},  // reading stops at the bad one
      {"KT_PRESS", "50:", 1, 50, 0, 0, 50},
      {"KT_PRESS", "50", 0, 0, 0, 0, 0},
      {"KT_PRESS", "", 0, 0, 0, 0, 0},
      {"KT_PRESS", entries(64, "%d:%d"), 64, 0, 1, 0, 63},
      {"KT_PRESS", entries(65, "%d:%d"), 64, 0, 1, 0, 63},
      {"KT_ACCEL", "0-1000", 1, 0, 1000, 0, 0},
      {"KT_ACCEL", "0x10-020,5-", 2, 16, 16, 0, 5},
      {"KT_ACCEL", "5:6", 0, 0, 0, 0, 0},
      {"KT_ACCEL", entries(32, "%d-%d"), 32, 0, 1, 0, 31},
      {"KT_ACCEL", entries(33, "%d-%d"), 32, 0, 1, 0, 31},
      {"KT_WHEEL", "10-20:0x1FF,30-40:7", 2, 10, 20, 0xFF, 30},
      {"KT_WHEEL", "10-20,30-40:7", 1, 10, 20, 0, 10},  // no ":": counted, then the end
      {"KT_WHEEL", entries(32, "%d-%d:%d"), 32, 0, 1, 0, 31},
      {"KT_WHEEL", entries(33, "%d-%d:%d"), 32, 0, 1, 0, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    scripted_config cfg = config_of({{c.name, c.text.c_str()}});
    std::string name = c.name;
    if (name == "KT_PRESS") {
      ASSERT_EQ(cfg.presses, c.count);
      if (c.count == 0) continue;
      EXPECT_EQ(cfg.press[0].field, c.first_a);
      EXPECT_EQ(cfg.press[0].mask, c.first_b);
      EXPECT_EQ(cfg.press[c.count - 1].field, c.last_a);
    } else {
      const script_window* w = name == "KT_ACCEL" ? cfg.accel : cfg.wheel;
      ASSERT_EQ(name == "KT_ACCEL" ? cfg.accels : cfg.wheels, c.count);
      if (c.count == 0) continue;
      EXPECT_EQ(w[0].from, c.first_a);
      EXPECT_EQ(w[0].to, c.first_b);
      EXPECT_EQ(w[0].value, c.first_v);
      EXPECT_EQ(w[c.count - 1].from, c.last_a);
    }
  }
}

TEST(ScriptedSwitches, TheTracesAndTheirIdentity) {
  scripted_config c = config_of({{"KT_PAD_TRACE", "pad.txt"},
                                 {"KT_WHEEL_SIM", "wheel.txt"},
                                 {"KT_WHEEL_REPLAY", "1"},
                                 {"KT_WHEEL_SIM_ID", "46d:c24f"},
                                 {"KT_WHEEL_INI", "over.ini"},
                                 {"KT_PAD_TRACE_LOG", "1"},
                                 {"KT_WHEEL_TRACE_LOG", ""}});
  EXPECT_EQ(c.pad_trace, "pad.txt");
  EXPECT_EQ(c.wheel_sim, "wheel.txt");
  EXPECT_EQ(c.wheel_replay, 1);
  EXPECT_EQ(c.sim_vendor, 0x046Du);
  EXPECT_EQ(c.sim_product, 0xC24Fu);
  EXPECT_EQ(c.wheel_ini, "over.ini");
  EXPECT_EQ(c.pad_trace_log, 1);
  EXPECT_EQ(c.wheel_trace_log, 0);  // set but empty counts as not set
  // A malformed identity keeps the default.
  c = config_of({{"KT_WHEEL_SIM_ID", "46d-c24f"}});
  EXPECT_EQ(c.sim_vendor, 0x346Eu);
  EXPECT_EQ(c.sim_product, 0x0005u);
}

// ---- the module -------------------------------------------------------------------

uint64_t g_field;
uint64_t test_clock() { return g_field; }

// The game's input settings with no shaping: no dead zones, no curves, no
// ramp, the wheel's own steering lock, any device.
kaltorrecomp_input_settings plain_input() {
  kaltorrecomp_input_settings s{};
  s.steer_lock = 0;
  return s;
}

class Scripted : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    scripted_reset();
    assist_reset();
    kaltorrecomp_port_reset();
    kaltorrecomp_port_set_clock(test_clock);
    g_field = 0;
    kaltorrecomp_input_settings s = plain_input();
    kaltorrecomp_port_input(&s);
    kt_input_set_board(k_board_driving);
    drive_board_fit(0);
  }
  void TearDown() override {
    scripted_reset();
    assist_reset();
    kaltorrecomp_port_reset();
    drive_board_fit(0);
    host_test::ScratchDir::TearDown();
  }
  // The record of a field as the latch would hand it on.
  static kt_input_record run(uint64_t field) {
    g_field = field;
    kt_input_record r = kt_input_defaults();
    scripted(&r, field);
    return r;
  }
  // Configures and captures what the loading said.
  static std::string configure(const scripted_config& c, int expect_active = 1) {
    testing::internal::CaptureStderr();
    int active = scripted_configure(&c);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(active, expect_active) << said;
    return said;
  }
};

TEST_F(Scripted, OnlySwitchesThatActDriveTheRecord) {
  struct {
    switches set;
    int active;
  } cases[] = {
      {{}, 0},
      {{{"KT_PRESS_FIELDS", "20"}, {"KT_STEER", "120"}}, 0},
      {{{"KT_BUTTONS", "4"}}, 1},
      {{{"KT_COIN_AT", "10"}}, 1},
      {{{"KT_START_AT", "0x64"}}, 1},
      {{{"KT_GUN_X", "300"}}, 1},
      {{{"KT_GUN_Y", "300"}}, 1},
      {{{"KT_FIRE_EVERY", "1"}}, 1},
      {{{"KT_PRESS", "0:1"}}, 1},
      {{{"KT_ACCEL", "0-1"}}, 1},
      {{{"KT_WHEEL", "0-1:5"}}, 1},
      {{{"KT_BUTTONS", "nothing"}}, 0},
      // The wheel trace needs its replay switch.
      {{{"KT_WHEEL_SIM", "wheel.txt"}}, 0},
  };
  ASSERT_TRUE(write_text("wheel.txt", "f=1 a=0 b=- h=0\n"));
  for (const auto& c : cases) {
    scripted_config cfg = config_of(c.set);
    EXPECT_EQ(scripted_configure(&cfg), c.active) << (c.set.empty() ? "none" : c.set[0].first);
    kt_input_record r = kt_input_defaults();
    EXPECT_EQ(scripted(&r, 5), c.active);
  }
}

TEST_F(Scripted, TheFirstCallReadsTheEnvironmentOnce) {
  kt_test::set_switch("KT_START_AT", "100");
  EXPECT_EQ(scripted(nullptr, 0), 1);
  kt_test::set_switch("KT_START_AT", nullptr);
  EXPECT_EQ(run(100).buttons, 0x50u);  // not read again
  scripted_reset();
  EXPECT_EQ(scripted(nullptr, 0), 0);  // the environment as start-up leaves it
}

TEST_F(Scripted, TimedPressesLastTheirFieldsFromTheFirst) {
  configure(config_of({{"KT_START_AT", "100"},
                       {"KT_PRESS", "50:0x10,60:0x1"},
                       {"KT_COIN_AT", "200"},
                       {"KT_BUTTONS", "0x8"}}));
  struct {
    uint64_t field;
    uint32_t buttons;
  } cases[] = {
      {49, 0x8},  {50, 0x18}, {57, 0x18}, {58, 0x8},   {60, 0x9},
      {67, 0x9},  {68, 0x8},  {99, 0x8},  {100, 0x58}, {107, 0x58},
      {108, 0x8}, {199, 0x8}, {200, 0x9}, {207, 0x9},  {208, 0x8},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.field).buttons, c.buttons) << c.field;

  // A longer press, and no coin or start at field 0 (0 means none).
  configure(config_of({{"KT_COIN_AT", "0"}, {"KT_PRESS_FIELDS", "3"}, {"KT_PRESS", "0:0x20"}}));
  EXPECT_EQ(run(0).buttons, 0x20u);
  EXPECT_EQ(run(2).buttons, 0x20u);
  EXPECT_EQ(run(3).buttons, 0u);
}

TEST_F(Scripted, TheFireRhythmAndTheGunCoordinates) {
  configure(config_of({{"KT_FIRE_EVERY", "1"}}));
  for (uint64_t f : {0, 1, 2, 999}) EXPECT_EQ(run(f).buttons, k_btn_gun1_trigger) << f;
  configure(config_of({{"KT_FIRE_EVERY", "10"}, {"KT_GUN_X", "0x7FF"}}));
  struct {
    uint64_t field;
    uint32_t buttons;
  } cases[] = {{0, 0x40}, {3, 0x40}, {4, 0}, {9, 0}, {10, 0x40}, {13, 0x40}, {14, 0}};
  for (const auto& c : cases) EXPECT_EQ(run(c.field).buttons, c.buttons) << c.field;
  kt_input_record r = run(0);
  EXPECT_EQ(r.gun1_x, 0x3FF);
  EXPECT_EQ(r.gun1_y, 271);  // KT_GUN_Y 0 leaves the default
  EXPECT_EQ(r.gun2_x, 399);
}

TEST_F(Scripted, AcceleratorWindowsSweepTheSteering) {
  configure(config_of({{"KT_ACCEL", "0-1000,2000-2001"}, {"KT_STEER", "120"}}));
  struct {
    uint64_t field;
    int steer, accel;
  } cases[] = {
      {0, 32, 255},   {1, 35, 255},   {59, 220, 255},   {60, 224, 255},
      {61, 220, 255}, {119, 35, 255}, {120, 32, 255},   {999, 156, 255},
      {1000, 128, 0}, {1999, 128, 0}, {2000, 160, 255}, {2001, 128, 0},
  };
  for (const auto& c : cases) {
    kt_input_record r = run(c.field);
    EXPECT_EQ(r.steer, c.steer) << c.field;
    EXPECT_EQ(r.accel, c.accel) << c.field;
  }
  // A period of 1 stands at 224; an odd period's middle field does not
  // overshoot; without a period the steering stays centred.
  struct {
    const char* period;
    uint64_t field;
    int steer;
  } periods[] = {{"1", 0, 224}, {"1", 7, 224}, {"3", 0, 32},
                 {"3", 1, 224}, {"3", 2, 224}, {"0", 5, 128}};
  for (const auto& p : periods) {
    configure(config_of({{"KT_ACCEL", "0-100"}, {"KT_STEER", p.period}}));
    EXPECT_EQ(run(p.field).steer, p.steer) << "period " << p.period << " field " << p.field;
  }
}

TEST_F(Scripted, FixedSteeringWindowsLaterEntriesWin) {
  configure(config_of(
      {{"KT_ACCEL", "0-100"}, {"KT_STEER", "120"}, {"KT_WHEEL", "0-100:50,50-60:0x1C8"}}));
  struct {
    uint64_t field;
    int steer;
  } cases[] = {{0, 50}, {49, 50}, {50, 0xC8}, {59, 0xC8}, {60, 50}, {99, 50}, {100, 128}};
  for (const auto& c : cases) EXPECT_EQ(run(c.field).steer, c.steer) << c.field;
}

// ---- the pad trace ----------------------------------------------------------------

TEST_F(Scripted, APadTraceMapsThroughThePadPathAndHoldsEachLine) {
  // field stick gas brake steering accelerator brake buttons
  ASSERT_TRUE(write_text("pad.txt",
                         "# a recorded pad\n"
                         "10 0 32767 0 90 0 7 0x10\n"
                         "20 16384 0 32767 128 33 0 1\r\n"
                         "\n"
                         "40 -32767 0 0\n"
                         "50 0 0 0 99"));  // a whole last line without its line end
  configure(config_of({{"KT_PAD_TRACE", "pad.txt"}, {"KT_PAD_TRACE_LOG", "1"}}));
  struct {
    uint64_t field;
    int steer, accel, brake;
    uint32_t buttons;
  } cases[] = {
      {9, 128, 0, 0, 0},       // before the first line
      {10, 90, 255, 7, 0x10},  // the stick at rest gives the line's steering
      {19, 90, 255, 7, 0x10},  // the gap holds the line
      {20, 170, 33, 255, 1},  // 133 + trunc(75 x 0.5); the triggers' results below 1 give the bytes
      {39, 170, 33, 255, 1},  {40, 48, 0, 0, 0},  // full left; the missing steering byte is 128
      {50, 99, 0, 0, 0},      {5000, 99, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    kt_input_record r = run(c.field);
    EXPECT_EQ(r.steer, c.steer);
    EXPECT_EQ(r.accel, c.accel);
    EXPECT_EQ(r.brake, c.brake);
    EXPECT_EQ(r.buttons, c.buttons);
  }
  testing::internal::CaptureStderr();
  run(20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PADTRACE 20 16384 0 32767 -> 170 33 255\n");
}

TEST_F(Scripted, APadTraceStartingLaterLeavesTheRecordToTheTimedInput) {
  ASSERT_TRUE(write_text("pad.txt", "200 0 0 0 60 10 20 0x10\n"));
  configure(config_of({{"KT_PAD_TRACE", "pad.txt"}, {"KT_BUTTONS", "0x4"}}));
  kt_input_record r = run(199);
  EXPECT_EQ(r.buttons, 0x4u);
  EXPECT_EQ(r.steer, 128);
  EXPECT_EQ(r.accel, 0);
  r = run(200);
  EXPECT_EQ(r.buttons, 0x14u);
  EXPECT_EQ(r.steer, 60);
  EXPECT_EQ(r.accel, 10);
  EXPECT_EQ(r.brake, 20);
  // Only the driving board replays it.
  kt_input_set_board(k_board_light_gun);
  EXPECT_EQ(run(200).buttons, 0x4u);
}

TEST_F(Scripted, BadPadTraceLinesAreSkippedWholeAndReportedOnce) {
  std::string at_limit = "30 0 0 0 33";
  at_limit += std::string(255 - at_limit.size(), ' ');
  // A line too long whose tail looks like a line of its own.
  std::string too_long = "60 0 0 0 66" + std::string(300, ' ') + "\n70 0 0 0 77" +
                         std::string(300, ' ') + "80 0 0 0 88";
  std::string text = "10 0 0 0 11\n" + at_limit + "\r\n" + too_long + "\n" + "40 1 2\n" +
                     "x 0 0 0 44\n" + std::string("45 0\0 0 0 45\n", 13) + "100 0 0 0 55\n" +
                     "90 5";  // cut short at the end
  ASSERT_TRUE(write_text("pad.txt", text));
  std::string said = configure(config_of({{"KT_PAD_TRACE", "pad.txt"}}));
  EXPECT_EQ(said,
            "KT_PAD_TRACE: pad.txt: skipped 2 lines over 255 characters\n"
            "KT_PAD_TRACE: pad.txt: skipped 4 lines with fewer than four numbers\n");
  struct {
    uint64_t field;
    int steer;
  } cases[] = {{10, 11}, {30, 33}, {40, 33}, {60, 33}, {70, 33}, {80, 33}, {90, 33}, {100, 55}};
  for (const auto& c : cases) EXPECT_EQ(run(c.field).steer, c.steer) << c.field;
}

TEST_F(Scripted, APadTraceKeepsItsFirst512Lines) {
  std::string text;
  for (int i = 0; i < 513; i++)
    text += std::to_string(i) + " 0 0 0 " + std::to_string(i % 256) + "\n";
  ASSERT_TRUE(write_text("pad.txt", text));
  std::string said = configure(config_of({{"KT_PAD_TRACE", "pad.txt"}}));
  EXPECT_EQ(said, "KT_PAD_TRACE: pad.txt: ignored 1 lines past the first 512\n");
  EXPECT_EQ(run(511).steer, 255);
  EXPECT_EQ(run(512).steer, 255);  // line 512 was not kept
  said = configure(config_of({{"KT_PAD_TRACE", "missing.txt"}}), 0);
  EXPECT_EQ(said, "KT_PAD_TRACE: cannot open missing.txt\n");
}

// A pad trace that is no regular file, or larger than any trace, is refused
// unread and nothing is replayed; a pipe does not hold up the start.
TEST_F(Scripted, APadTraceThatIsNoRegularFileOrTooLargeIsRefusedUnread) {
  for (kt_test::refused_file kind : kt_test::k_refused_files) {
    SCOPED_TRACE(kt_test::refused_file_name(kind));
    ASSERT_TRUE(kt_test::make_refused_file(kind, "pad.txt", k_pad_trace_bytes_max));
    EXPECT_EQ(configure(config_of({{"KT_PAD_TRACE", "pad.txt"}}), 0),
              "KT_PAD_TRACE: pad.txt: " + kt_test::refused_file_reason(kind, k_pad_trace_bytes_max) +
                  " -- not used\n");
    EXPECT_EQ(run(10).steer, 128);
    ASSERT_EQ(std::remove("pad.txt"), 0);
  }
}

TEST_F(Scripted, APadTraceRampsWithItsOwnMemory) {
  kaltorrecomp_input_settings s = plain_input();
  s.steer_rate = 10;
  kaltorrecomp_port_input(&s);
  ASSERT_TRUE(write_text("pad.txt", "0 32767 0 0\n5 0 0 0 128\n"));
  configure(config_of({{"KT_PAD_TRACE", "pad.txt"}}));
  const int steps[] = {138, 148, 158, 168, 178, 168, 158};
  for (int f = 0; f < 7; f++) EXPECT_EQ(run(uint64_t(f)).steer, steps[f]) << f;
}

TEST_F(Scripted, ThePadTraceAssistsTheNameEntryWithItsOwnState) {
  // Three letters entered: the choice after them. The line's steering byte
  // 0 walks the position left as a held steering key would.
  ASSERT_TRUE(write_text("pad.txt", "0 0 0 0 0\n"));
  configure(config_of({{"KT_PAD_TRACE", "pad.txt"}, {"KT_PAD_TRACE_LOG", "1"}}));
  kt_input_record r{};
  for (uint64_t f = 0; f < 30; f++) {
    g_field = f;
    kaltorrecomp_port_name_entry(3, 2);
    r = run(f);
  }
  // 64 - 3 x 30 = -26.
  EXPECT_EQ(r.steer, conv(-26));
  testing::internal::CaptureStderr();
  kaltorrecomp_port_name_entry(3, 2);
  run(29);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PADTRACE 29 0 0 0 -> 105 0 0\n"
            "NAMETRACE 29 stick 0 -> adc 105 wheel -29.0 letters 3 cursor 2\n");
  // The live sampling's assistance starts afresh at 64 (171) rather than
  // resting left of the split where the trace left its own.
  assist_in live{};
  assist_read_port(&live);
  live.kb_target = 128;
  EXPECT_EQ(assist_steer(&live, 128), 171);
}

TEST_F(Scripted, ThePadTraceWalksASelectionAndSaysWhere) {
  const int8_t zones[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(write_text("pad.txt", "0 0 0 0 128\n"));
  configure(config_of({{"KT_PAD_TRACE", "pad.txt"}, {"KT_PAD_TRACE_LOG", "1"}}));
  kaltorrecomp_port_select(4, 1, 1, zones);
  testing::internal::CaptureStderr();
  kt_input_record r = run(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PADTRACE 0 0 0 0 -> 128 0 0\n"
            "SELTRACE 0 stick 0 -> adc 128 item 4 shown 1 place 1.00\n");
  EXPECT_EQ(r.steer, 128);  // no movement yet: the game's centre
}

// ---- the wheel trace --------------------------------------------------------------

// A wheel sample of the given axes and pressed buttons.
wheel_raw raw_of(std::vector<int16_t> axes, std::vector<int> pressed) {
  wheel_raw r{};
  r.axes = int(axes.size());
  for (size_t a = 0; a < axes.size(); a++) r.axis[a] = axes[a];
  for (int b : pressed) {
    r.button[b] = 1;
    if (b + 1 > r.buttons) r.buttons = b + 1;
  }
  r.hats = 1;
  return r;
}

// With SDL's joysticks up, so that the wheel log writes its lines for the
// other joysticks too.
class ScriptedWheel : public Scripted {
 protected:
  void SetUp() override {
    Scripted::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override {
    wheel_reset();
    host_test::detach_virtuals();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    Scripted::TearDown();
  }
  static scripted_config replay(const char* id, const char* ini = nullptr) {
    switches set = {{"KT_WHEEL_SIM", "wheel_log.txt"},
                    {"KT_WHEEL_REPLAY", "1"},
                    {"KT_WHEEL_SIM_ID", id},
                    {"KT_WHEEL_TRACE_LOG", "1"}};
    if (ini) set.push_back({"KT_WHEEL_INI", ini});
    return config_of(set);
  }
};

TEST_F(ScriptedWheel, AWheelLogReplaysThroughItsLayoutWithItsOwnGears) {
  // Another joystick gives the log its " dev=" lines, which the replay skips.
  ASSERT_GE(host_test::attach_virtual(SDL_JOYSTICK_TYPE_UNKNOWN, 0x2222, 0x0001, 2, 4, "OTHER"), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(log_open_at("wheel_log.txt"), 1);
  wheel_toggle_log();
  // The exact row of 346E:0005: steering axis 0, gas 2, brake 5, shift up
  // button 13, down 12, START 36.
  const wheel_raw samples[] = {
      raw_of({0, 0, -32768, 0, 0, -32768}, {13}),
      raw_of({-16384, 0, 32767, 0, 0, -32768}, {}),
      raw_of({32767, 0, -32768, 0, 0, 32767}, {13, 36}),
      raw_of({0, 0, -32768, 0, 0, -32768}, {13}),
      raw_of({0, 0, -32768, 0, 0, -32768}, {12}),
  };
  const uint32_t fields[] = {10, 20, 30, 40, 50};
  for (int i = 0; i < 5; i++) log_tick_at(fields[i], &samples[i], 1000u * i);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(host_test::read_text("wheel_log.txt").find(" dev=0 2222:0001 "), std::string::npos);

  std::string said = configure(replay("346E:0005"));
  EXPECT_EQ(said, "WHEELSIM 346E:0005 layout MOZA R3 [row]\n");
  EXPECT_EQ(drive_board_view()->device_fitted, 1);
  struct {
    uint64_t field;
    int steer, accel, brake, gear;
    uint32_t buttons;
  } cases[] = {
      {9, 128, 0, 0, 0, 0},  // before the first sample: the record's defaults
      {10, 128, 0, 0, 1, 0},  {19, 128, 0, 0, 1, 0},  // shift up still held: no new edge
      {20, 88, 255, 0, 1, 0}, {30, 208, 0, 255, 2, k_btn_start},
      {40, 128, 0, 0, 2, 0},  // held from 30 on: no edge
      {50, 128, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    kt_input_record r = run(c.field);
    EXPECT_EQ(r.steer, c.steer);
    EXPECT_EQ(r.accel, c.accel);
    EXPECT_EQ(r.brake, c.brake);
    EXPECT_EQ(r.gear, c.gear);
    EXPECT_EQ(r.buttons, c.buttons);
  }
  // The trace lines run until 40 fields past the last sample.
  testing::internal::CaptureStderr();
  run(90);
  run(91);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WHEELTRACE 90 -> 128 0 0 1 0x0\n");
  // The PAD device setting leaves the record to the rest of the script.
  kaltorrecomp_input_settings s = plain_input();
  s.device = 1;
  kaltorrecomp_port_input(&s);
  EXPECT_EQ(run(30).steer, 128);
}

TEST_F(ScriptedWheel, AVendorWithoutTheExactProductUsesTheVendorsLayout) {
  // LOGITECH's vendor row: gas axis 1 and brake axis 2, both inverted, shift
  // up on button 4. The pedals rest short of the rest check's bands.
  ASSERT_TRUE(write_text("wheel_log.txt", "f=5 a=0,20000,-20000 b=4 h=0\n"));
  std::string said = configure(replay("046D:1234"));
  EXPECT_EQ(said, "WHEELSIM 046D:1234 layout LOGITECH [vendor]\n");
  kt_input_record r = run(5);
  EXPECT_EQ(r.accel, 45);
  EXPECT_EQ(r.brake, 204);
  EXPECT_EQ(r.gear, 1);
  // No row of the vendor at all: the generic layout, not inverted, no shift.
  said = configure(replay("1234:5678"));
  EXPECT_EQ(said, "WHEELSIM 1234:5678 layout generic [generic]\n");
  r = run(5);
  EXPECT_EQ(r.accel, 204);
  EXPECT_EQ(r.brake, 45);
  EXPECT_EQ(r.gear, 0);
}

TEST_F(ScriptedWheel, ThePedalRestCheckHonoursTheOverrides) {
  // MOZA's vendor row is not verified on a real wheel: gas axis 2, brake 5.
  ASSERT_TRUE(write_text("wheel_log.txt", "f=0 a=0,0,32767,0,0,32767 b=- h=0\n"));
  std::string said = configure(replay("346E:0001"));
  EXPECT_EQ(said,
            "WHEELSIM 346E:0001 layout MOZA [vendor]\n"
            "WHEELSIM pedal rest check: gas axis 2 rests at 32767: invert ON; brake axis 5 rests "
            "at 32767: invert ON\n");
  EXPECT_EQ(run(0).accel, 0);
  // An override of the gas inversion keeps the gas out of the check, and an
  // override of the steering axis moves it.
  ASSERT_TRUE(write_text("over.ini", "wheel_gas_invert=0\nwheel_steer_axis=3\nother=1\n"));
  ASSERT_TRUE(write_text("wheel_log.txt", "f=0 a=0,0,32767,-16384,0,32767 b=- h=0\n"));
  said = configure(replay("346E:0001", "over.ini"));
  EXPECT_EQ(said,
            "WHEELSIM 346E:0001 layout MOZA [vendor]\n"
            "WHEELSIM pedal rest check: brake axis 5 rests at 32767: invert ON\n");
  kt_input_record r = run(0);
  EXPECT_EQ(r.accel, 255);
  EXPECT_EQ(r.brake, 0);
  EXPECT_EQ(r.steer, 88);
}

TEST_F(ScriptedWheel, ATraceWithoutUsableLinesIsNotReplayed) {
  ASSERT_TRUE(write_text("wheel_log.txt", "# only a comment\nf=1 dev=0 346E:0005 a=1 b=- h=0\n"));
  std::string said = configure(replay("346E:0005"), 0);
  EXPECT_EQ(said, "KT_WHEEL_SIM: no usable lines in wheel_log.txt\n");
  EXPECT_EQ(drive_board_view()->device_fitted, 0);
}

// ---- the latch --------------------------------------------------------------------

// The force step as the latch runs it: the pad it was given, what the host
// had been asked by then and the record every reader still saw.
struct force_step_seen {
  int32_t pad;
  std::vector<std::string> host_calls;
  uint8_t current_steer;
};
std::vector<force_step_seen> g_steps;

void record_force_step(int32_t pad) {
  g_steps.push_back({pad, kt_test::fake_host().calls, kt_input()->steer});
}

class ScriptedLatch : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    g_steps.clear();
    kt_input_set_force_step(record_force_step);
  }
};

TEST_F(ScriptedLatch, AScriptedRecordSkipsTheSamplingButNotTheForceFeedback) {
  kt_test::fake_host().scripted = 1;
  kt_test::fake_host().pad_joystick = 9;
  kt_test::fake_host().on_scripted = [](kt_input_record* r, uint64_t) { r->steer = 77; };
  EXPECT_EQ(kt_input_scripted(), 1);
  EXPECT_EQ(kt_test::fake_host().scripted_setups, 1);
  kt_input_latch();
  EXPECT_TRUE(kt_test::fake_host().calls.empty());
  ASSERT_EQ(g_steps.size(), 1u);
  EXPECT_EQ(g_steps[0].pad, 9);
  EXPECT_EQ(kt_test::fake_host().scripted_fields, std::vector<uint64_t>{0});
  EXPECT_EQ(kt_input()->steer, 77);

  // Without a script the record is sampled after the script had its turn;
  // a light-gun board's sampled field has no force step.
  kt_test::fake_host().scripted = 0;
  kt_test::fake_host().calls.clear();
  kt_input_latch();
  EXPECT_EQ(kt_test::fake_host().calls, std::vector<std::string>{"sample"});
  EXPECT_EQ(g_steps.size(), 1u);
  EXPECT_EQ(kt_test::fake_host().scripted_fields.size(), 2u);
  EXPECT_EQ(kt_input_scripted(), 0);
}

// The force step runs once a latch where the host's sampler used to run it:
// after the controls are in, before the new record is handed over (readers
// still see the last field's record), for the host's pad of the moment.
TEST_F(ScriptedLatch, TheForceStepRunsOnceALatchBeforeTheHandOver) {
  struct Case {
    const char* what;
    int board;
    int scripted;
    int steps;
    std::vector<std::string> before_step;
  } cases[] = {
      {"the driving board, sampled", k_board_driving, 0, 1, {"sample"}},
      {"the driving board, scripted", k_board_driving, 1, 1, {}},
      {"a light-gun board, scripted", k_board_light_gun, 1, 1, {}},
      {"a light-gun board, sampled", k_board_light_gun, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_steps.clear();
    kt_input_set_board(c.board);
    kt_test::host_fake& host = kt_test::fake_host();
    host.scripted = c.scripted;
    host.on_scripted = [](kt_input_record* r, uint64_t) { r->steer = 40; };
    host.on_sample = [](kt_input_record* r) { r->steer = 40; };
    kt_input()->steer = 200;
    for (int32_t pad : {3, k_force_no_joystick}) {
      host.pad_joystick = pad;
      host.calls.clear();
      kt_input_latch();
    }
    ASSERT_EQ(int(g_steps.size()), 2 * c.steps);
    if (!c.steps) continue;
    EXPECT_EQ(g_steps[0].pad, 3);
    EXPECT_EQ(g_steps[1].pad, k_force_no_joystick);
    EXPECT_EQ(g_steps[0].host_calls, c.before_step);
    EXPECT_EQ(g_steps[0].current_steer, 200) << "the step ran after the hand-over";
    EXPECT_EQ(g_steps[1].current_steer, 40);
    EXPECT_EQ(kt_input()->steer, 40);
  }
  // Without a step installed the latch runs none.
  kt_input_set_force_step(nullptr);
  g_steps.clear();
  kt_input_latch();
  EXPECT_TRUE(g_steps.empty());
}

}  // namespace
