// The wheel log, the trace replay and the virtual wheels: log lines and the
// parser that reads them back, the event lines of real SDL events, the
// replay standing in for the wheel, and virtual joysticks with their script.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using host_test::read_text;
using host_test::write_text;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  // A newline closes a line and a last piece without one still counts, so "a\nb" and "a\nb\n" both
  // give two lines. An empty text gives none, and an empty line in the middle comes out as an
  // empty string.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The search resumes one character after a hit and not after its end, so overlapping hits count
// too: "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The length test has to come first: the sizes are unsigned, so with a tail longer than the text
// the difference would wrap around to a huge position and compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A scratch folder (the fixture resets the wheel module before and after
// each test) with SDL's joysticks up on the dummy driver.
class WheelLog : public host_test::ScratchDir {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs. The settings file is
  // written empty so that no binding or override from a file takes part in these tests.
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ASSERT_TRUE(write_text("vornrace.ini", ""));
  }
  // The module is reset while the joysticks still exist. SDL_QuitSubSystem frees joysticks that
  // are still open, so a handle kept past it would dangle.
  void TearDown() override {
    wheel_reset();
    host_test::detach_virtuals();
    // Drops whatever the test and the detaching left in SDL's queue, so that the event loop of the
    // next test starts with nothing old in it.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    host_test::ScratchDir::TearDown();
  }
  // Attaches a plain virtual joystick; its device index.
  static int attach(uint16_t vendor, uint16_t product, int axes, int buttons) {
    // With the type left unknown the device does not pass for a wheel by its SDL type. Its ids or
    // its number of axes have to qualify it.
    return host_test::attach_virtual(SDL_JOYSTICK_TYPE_UNKNOWN, vendor, product, axes, buttons,
                                     "VIRTUAL TEST");
  }
  // The module started with the log on into "wheel_log.txt" here.
  static void start_logging() {
    // The log is opened on its own path before the toggle, because a toggle that finds no open
    // file tries to open one itself. The assertion ends this helper alone and not the calling
    // test.
    wheel_init("vornrace.ini");
    ASSERT_EQ(log_open_at("wheel_log.txt"), 1);
    wheel_toggle_log();
  }
  // Hands every joystick event SDL has queued to the log.
  static void pump_events() {
    // The setters for virtual joysticks just store a new state. It is the update that compares it
    // with the old one and queues the events.
    SDL_JoystickUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // In SDL's numbering this range holds axis, ball, hat and button events. The device added
      // and removed events come after it and are left out, since wheel_handle_event is the
      // function that takes those.
      if (e.type >= SDL_JOYAXISMOTION && e.type <= SDL_JOYBUTTONUP) wheel_joy_event(&e);
    }
  }
};

// ---- trace lines ------------------------------------------------------------------

TEST(WheelTrace, WheelLinesBecomeRecordsAndEverythingElseIsSkipped) {
  // Exactly as many values as a record holds. With ",17" appended below, the whole line is refused
  // and not merely cut after the sixteenth value.
  const std::string sixteen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
  // The defaults let a refused line be written as its text and a 0, since nothing else is compared
  // for it.
  struct trace_case {
    std::string line;
    int taken;
    uint32_t field = 0;
    int axes = 0;
    int16_t axis0 = 0, axis_last = 0;
    int buttons = 0;  // the count: the highest pressed + 1
    int hat = 0;
  } cases[] = {
      {"f=120 a=1,-2,3 b=0,5 h=4", 1, 120, 3, 1, 3, 6, 4},
      {"   f=7 a=- b=- h=0", 1, 7, 0, 0, 0, 0, 0},
      {"f=9 a=40000,-99999999999999 b=127 h=15", 1, 9, 2, 32767, -32768, 128, 15},
      {"f=4294967295 a=" + sixteen + " b=- h=0", 1, 4294967295u, 16, 1, 16, 0, 0},
      // A time without a wheel reads as zeros.
      {"f=3 no wheel open; SDL 2.26.5 sees 0 joystick(s):", 1, 3, 0, 0, 0, 0, 0},
      {"f=1 dev=0 346E:0005 a=1 b=- h=0", 0},
      {"# f=5 mapped (layout generic, gas inv 0 brake inv 0, ...)", 0},
      {"#f=5 a=1 b=- h=0", 0},
      {"g=5 a=1 b=- h=0", 0},
      {"f= a=1 b=- h=0", 0},
      {"f=x a=1 b=- h=0", 0},
      {"f=4294967296 a=1 b=- h=0", 0},
      {"f=5x a=1 b=- h=0", 0},
      {"f=5 a=" + sixteen + ",17 b=- h=0", 0},
      {"f=5 a=1,,2 b=- h=0", 0},
      {"f=5 a=1x b=- h=0", 0},
      {"f=5 a=--1 b=- h=0", 0},
      {"f=5 a=1 b=128 h=0", 0},
      {"f=5 a=1 b=-1 h=0", 0},
      {"f=5 a=1 b=- h=16", 0},
      // Cut short at the end of a log that stopped mid-write.
      {"f=12 a=1,2", 0},
      {"f=12 a=1,2 b=3 h=", 0},
      {"f=12 a=1,2 b=", 0},
      {"", 0},
  };
  // Axis values out of range are clamped, so 40000 becomes 32767 and the huge negative number
  // -32768. A field, button or hat out of range refuses the whole line instead: 4294967295, 127
  // and 15 pass, while 4294967296, 128 and 16 do not.
  for (const trace_case& c : cases) {
    SCOPED_TRACE(c.line);
    sim_rec r;
    ASSERT_EQ(whl_trace_line(c.line.c_str(), &r), c.taken);
    // The record is declared without an initialiser and a refused line promises nothing about it,
    // so its members are not looked at.
    if (!c.taken) continue;
    EXPECT_EQ(r.field, c.field);
    EXPECT_EQ(r.raw.axes, c.axes);
    // A line with "a=-" has no axes, and the index of the last one would be -1.
    if (c.axes > 0) {
      EXPECT_EQ(r.raw.axis[0], c.axis0);
      EXPECT_EQ(r.raw.axis[c.axes - 1], c.axis_last);
    }
    EXPECT_EQ(r.raw.buttons, c.buttons);
    // The count is the highest pressed number plus one, so the button at count - 1 must be down:
    // "b=0,5" gives a count of 6 and button[5] is 1.
    if (c.buttons > 0) {
      EXPECT_EQ(r.raw.button[c.buttons - 1], 1);
    }
    EXPECT_EQ(r.raw.hat0, c.hat);
  }
}

// Loading a trace needs a folder but no joysticks, so SDL is not started for these tests.
class WheelTraceFile : public host_test::ScratchDir {};

// The lines to be skipped carry the fields 97, 98 and 99, which no good line uses. If one slipped
// through, both the count and the list of fields would show it.
TEST_F(WheelTraceFile, LoadKeepsFileOrderAndSkipsLongBinaryAndCutLines) {
  std::string at_limit = "f=2 a=2 b=- h=0";
  // Pads the 15 characters with 1008 blanks to 1023, the longest line still read. The "\r\n" comes
  // on top of that, and the trailing blanks do not spoil the line.
  at_limit += std::string(1023 - at_limit.size(), ' ');
  // At 1117 characters the line is over the limit although its head alone would parse. It must be
  // dropped whole, tail included.
  std::string too_long = "f=99 a=99 b=- h=0" + std::string(1100, ' ');
  // The line for field 98 holds a zero byte, so its string is built with an explicit length of 19.
  // Without the length it would end at that byte and the binary line would not be tested.
  std::string text = "# wheel_log.txt: one line a second\n" + at_limit + "\r\n" + too_long +
                     "\nf=1 a=1 b=- h=0\r\n" + std::string("f=98 a=98\0 b=- h=0\n", 19) +
                     "f=3 a=3 b=- h=0\nf=4 a=4 b=- h=0\nf=97 a=1,2 b=";
  ASSERT_TRUE(write_text("trace.txt", text));
  // Fields 2, 1, 3 and 4 are left. The note, the long line, the line with the zero byte and the
  // last line, cut off after "b=", do not count.
  ASSERT_EQ(whl_trace_load("trace.txt"), 4);
  int n = 0;
  const sim_rec* r = sim_records(&n);
  // Field 2 stands before field 1, as in the file: the loader does not sort by field.
  const uint32_t fields[] = {2, 1, 3, 4};
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(r[i].field, fields[i]) << i;
    EXPECT_EQ(r[i].raw.axis[0], int16_t(fields[i])) << i;
  }
  // A whole last line without its line end still counts.
  ASSERT_TRUE(write_text("trace.txt", "f=1 a=1 b=- h=0\nf=2 a=2 b=- h=0"));
  // The result counts this file alone: 2, and not 6 with the four records loaded before.
  EXPECT_EQ(whl_trace_load("trace.txt"), 2);
  EXPECT_EQ(whl_trace_load("missing.txt"), 0);
}

// A trace that is no regular file, or larger than any trace, is refused
// unread with its path and the reason; a pipe does not hold up the start.
TEST_F(WheelTraceFile, ATraceThatIsNoRegularFileOrTooLargeIsRefusedUnread) {
  for (kt_test::refused_file kind : kt_test::k_refused_files) {
    SCOPED_TRACE(kt_test::refused_file_name(kind));
    // The size limit goes both to the helper that makes the file and to the one that words the
    // reason, so the test follows the constant if it changes.
    ASSERT_TRUE(kt_test::make_refused_file(kind, "trace.txt", k_whl_trace_bytes_max));
    // Googletest allows one capture of standard error at a time, so every round must fetch its
    // text before the next one starts a new capture.
    CaptureStderr();
    EXPECT_EQ(whl_trace_load("trace.txt"), 0);
    EXPECT_EQ(GetCapturedStderr(), "[wheel] trace trace.txt: " +
                                       kt_test::refused_file_reason(kind, k_whl_trace_bytes_max) +
                                       " -- not read\n");
    // The next kind is made under the same name, so the path has to be free again. On POSIX
    // systems remove also takes an empty folder.
    ASSERT_EQ(std::remove("trace.txt"), 0);
  }
}

// ---- the replay -------------------------------------------------------------------

class WheelReplay : public WheelLog {};

TEST_F(WheelReplay, EachFieldReadsTheLastRecordNotAboveIt) {
  // Field 20 stands twice and the two lines differ only in the first axis, 200 and 201, which
  // shows that the later line wins.
  ASSERT_TRUE(write_text("trace.txt",
                         "f=10 a=100,30000,0 b=2 h=1\nf=20 a=200,-32768,0 b=- h=0\n"
                         "f=20 a=201,-32768,0 b=- h=0\nf=40 a=400,0,0 b=0 h=8\n"));
  wheel_init("vornrace.ini");
  // The id belongs to no known product, so the generic layout applies, with the gas on axis 1 and
  // not inverted.
  ASSERT_EQ(wheel_sim_start("trace.txt", "1234:5678"), 1);
  EXPECT_EQ(wheel_shared().sim_on, 1);
  EXPECT_EQ(wheel_present(), 1);
  // The counts fit the first record: three axes, and "b=2" makes three buttons because the count
  // is the highest pressed number plus one.
  EXPECT_STREQ(wheel_open_desc(),
               "wheel: generic (KT_WHEEL_SIM) 1234:5678, 3 axes 3 buttons 1 hats, SDL type sim, "
               "layout generic, score 1");
  // The rest check ran on the first record: the gas rests at the top.
  EXPECT_EQ(wheel_shared().lay.gas_invert, 1);
  // Before field 10 no record applies and the sample is all zeros. From 10 to 19 the first record
  // holds, from 20 to 39 the second line for field 20, and from 40 on the last one, with no end.
  struct {
    uint32_t field;
    int16_t axis0;
    int hat;
  } cases[] = {{0, 0, 0},    {9, 0, 0},    {10, 100, 1}, {19, 100, 1},
               {20, 201, 0}, {39, 201, 0}, {40, 400, 8}, {100000, 400, 8}};
  for (auto c : cases) {
    SCOPED_TRACE(c.field);
    wheel_raw r;
    // Filled with a pattern so that a member wheel_read leaves untouched shows up as 0x5555 and
    // cannot pass for the zero expected before the first record.
    std::memset(&r, 0x55, sizeof r);
    // The result is 1 even where no record applies yet: the replayed wheel is there, it just has
    // no axes at that time.
    EXPECT_EQ(wheel_read(c.field, &r), 1);
    EXPECT_EQ(r.axis[0], c.axis0);
    EXPECT_EQ(r.hat0, c.hat);
    // The first axis is non-zero in each of the records, so a zero here means that none was in
    // force.
    EXPECT_EQ(r.axes, c.axis0 ? 3 : 0);
  }
  // The devices do not change a replayed wheel, nor does the pad logic
  // leave a wheel alone for it.
  int w = attach(0x346E, 0x0005, 6, 40);
  ASSERT_GE(w, 0);
  SDL_Event e{};
  e.type = SDL_JOYDEVICEADDED;
  // For an added device SDL puts the device index here. For a removed one it is the instance id.
  e.jdevice.which = w;
  EXPECT_EQ(wheel_handle_event(&e), 0);
  EXPECT_EQ(wheel_claims_controller(w), 0);
  // No SDL joystick is open behind a replay, so there is no instance id to give.
  EXPECT_EQ(wheel_open_id(), -1);
}

TEST_F(WheelReplay, TheSwitchesReachTheirServicesThroughWheelInit) {
  ASSERT_TRUE(write_text("trace.txt", "f=10 a=10,0,0 b=- h=0\n"));
  kt_test::scoped_switch id("KT_WHEEL_SIM_ID", "046D:C24F");
  kt_test::scoped_switch virt("KT_WHEEL_VIRT", "1111:0001:wheel:3:8");
  kt_test::scoped_switch script("KT_WHEEL_VIRT_SCRIPT", "5:0:detach,9:0:attach");
  // Held by pointer so that this one switch can be dropped in the middle of the test while the
  // other three stay set.
  auto sim = std::make_unique<kt_test::scoped_switch>("KT_WHEEL_SIM", "trace.txt");
  wheel_init("vornrace.ini");
  EXPECT_EQ(wheel_shared().sim_on, 1);
  // The name comes from the ids in KT_WHEEL_SIM_ID, as the trace itself says nothing about the
  // device.
  EXPECT_STREQ(wheel_shared().lay_desc, "LOGITECH G29 [row]");
  EXPECT_EQ(SDL_NumJoysticks(), 0);  // no virtual wheels beside a replay
  // The reattach after a restart of SDL's joysticks must hold to the same rule and add nothing
  // beside a replay.
  wheel_virt_reattach();
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  wheel_reset();
  sim.reset();
  // The same switches without the trace: now the virtual wheel is attached and both steps of its
  // script are kept.
  wheel_init("vornrace.ini");
  EXPECT_EQ(wheel_shared().sim_on, 0);
  EXPECT_EQ(SDL_NumJoysticks(), 1);
  int steps = 0;
  virt_steps(&steps);
  EXPECT_EQ(steps, 2);
}

TEST_F(WheelReplay, AnUnorderedTraceStillTakesTheLastRecordInFileOrder) {
  ASSERT_TRUE(write_text("trace.txt", "f=10 a=10 b=- h=0\nf=30 a=30 b=- h=0\nf=20 a=20 b=- h=0\n"));
  wheel_init("vornrace.ini");
  ASSERT_EQ(wheel_sim_start("trace.txt", nullptr), 1);
  // Without an id the replay passes for a MOZA R3.
  EXPECT_NE(std::strstr(wheel_open_desc(), "MOZA R3 (KT_WHEEL_SIM) 346E:0005"), nullptr);
  // At field 35 all three records qualify, and the last in the file wins although the one for
  // field 30 is nearer. At 25 the records for 10 and 20 qualify, at 15 just the first, and at 5
  // none, which reads as zero.
  const struct {
    uint32_t field;
    int16_t axis0;
  } cases[] = {{5, 0}, {15, 10}, {25, 20}, {35, 20}};
  for (auto c : cases) {
    wheel_raw r;
    // Calls sim_read directly, so that the choice of the record is tested without going through
    // wheel_read.
    ASSERT_EQ(sim_read(c.field, &r), 1);
    EXPECT_EQ(r.axis[0], c.axis0) << c.field;
  }
}

TEST_F(WheelReplay, ATraceWithoutUsableLinesLeavesTheRealWheel) {
  // The second line has proper values, but its "dev=" marks it as a line about another joystick,
  // so it is no sample of the wheel.
  ASSERT_TRUE(write_text("trace.txt", "# only notes\nf=1 dev=0 346E:0005 a=1 b=- h=0\n"));
  wheel_init("vornrace.ini");
  // A file without samples and a missing file end the same way. The malformed id "zz" makes no
  // difference to that.
  for (const char* path : {"trace.txt", "missing.txt"}) {
    CaptureStderr();
    EXPECT_EQ(wheel_sim_start(path, "zz"), 0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("[wheel] KT_WHEEL_SIM: no usable lines in " + std::string(path) + "\n"),
              std::string::npos)
        << err;
  }
  // After the failed starts the module is still on real devices. None is attached, so there is no
  // wheel and nothing to read.
  EXPECT_EQ(wheel_shared().sim_on, 0);
  EXPECT_EQ(wheel_present(), 0);
  wheel_raw r;
  EXPECT_EQ(wheel_read(0, &r), 0);
}

// ---- the log ----------------------------------------------------------------------

wheel_raw raw_of(std::vector<int16_t> axes, int buttons, std::vector<int> pressed, int hat) {
  // Starts from zeros because the round trip compares whole arrays, unused entries included.
  // Nothing is bounds-checked: callers stay within 16 axes and button numbers up to 127.
  wheel_raw r{};
  r.axes = int32_t(axes.size());
  for (size_t a = 0; a < axes.size(); a++) r.axis[a] = axes[a];
  r.buttons = buttons;
  for (int b : pressed) r.button[b] = 1;
  r.hats = 1;
  r.hat0 = uint8_t(hat);
  return r;
}

TEST_F(WheelLog, WrittenLinesLoadBackAsTheSameSamples) {
  // A second joystick puts "dev=" lines of its own into the log, which the loader must then pass
  // over.
  int other = attach(0x2222, 0x0001, 2, 4);
  ASSERT_GE(other, 0);
  start_logging();
  std::vector<int16_t> sixteen;
  // Spreads the values over the range, from -32768 for axis 0 to 27232 for axis 15.
  for (int a = 0; a < 16; a++) sixteen.push_back(int16_t(a * 4000 - 32768));
  // The samples cover both ends of the axis range, a wheel without any input, and the largest case
  // with 16 axes and button 127.
  const wheel_raw samples[] = {
      raw_of({-32768, 0, 32767}, 12, {3, 11}, 4),
      raw_of({}, 0, {}, 0),
      raw_of(sixteen, 128, {0, 127}, 9),
  };
  const uint32_t fields[] = {57, 114, 171};
  // In the order in which the expected line prints them: steer 0x9A, accel 200, brake 0, shift up
  // 1, down 0, buttons 0x10.
  wheel_bound mapped{0x9A, 200, 0, 1, 0, 0x10};
  for (int i = 0; i < 3; i++) {
    // Times are passed in, so the test needs no waiting. A sample 1000 ms after the last line is
    // due and one after 999 ms is not. Were the early one written, the load below would find more
    // than four records.
    log_tick_at(fields[i], &samples[i], 1000u * i);
    log_tick_at(fields[i] + 1, &samples[0], 1000u * i + 999);  // not yet due again
    EXPECT_EQ(wheel_log_mapped(fields[i], -1, &mapped, 2, 0x10, i == 0 ? "gas=2222:0001#0" : ""),
              1);
    // One mapped line goes with one line of the wheel. The second call for the same field has
    // nothing left to accompany and returns 0.
    EXPECT_EQ(wheel_log_mapped(fields[i], -1, &mapped, 2, 0x10, ""), 0);
  }
  log_tick_at(228, nullptr, 3000);
  EXPECT_EQ(wheel_log_mapped(228, -1, &mapped, 2, 0x10, ""), 0);  // no wheel: nothing mapped
  std::string text = read_text("wheel_log.txt");
  std::vector<std::string> lines = lines_of(text);
  ASSERT_GT(lines.size(), 4u);
  // rfind with position 0 tests whether the line starts with the text.
  EXPECT_EQ(lines[0].rfind("# wheel_log.txt: one line a second, f=<field> a=<raw axes>", 0), 0u);
  EXPECT_EQ(lines[3].rfind("#   f=<field> dev=<SDL index> <VID:PID> b<N> down", 0), 0u);
  EXPECT_NE(text.find("# no wheel open\n"), std::string::npos);
  EXPECT_NE(text.find("# wheel log on\n"), std::string::npos);
  EXPECT_NE(text.find("f=57 a=-32768,0,32767 b=3,11 h=4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("f=57 dev=0 2222:0001 a=0,0 b=- h=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# f=57 mapped (layout generic, gas inv 0 brake inv 0, STEER LOCK ARCADE, "
                      "base 900): steer 0x9A accel 200 brake 0 shift up 1 down 0 buttons 0x10; "
                      "game: gear 2 buttons 0x10; from other devices: gas=2222:0001#0\n"),
            std::string::npos)
      << text;
  // Six calls with a wheel and one without leave three lines, one for each sample.
  EXPECT_EQ(count_of(text, " mapped ("), 3);
  EXPECT_NE(text.find("f=228 no wheel open; SDL "), std::string::npos);

  // The three samples and the line without a wheel load back. Notes and mapped lines start with
  // "#", and lines of other joysticks carry "dev=", so those are skipped.
  ASSERT_EQ(whl_trace_load("wheel_log.txt"), 4);
  int n = 0;
  const sim_rec* r = sim_records(&n);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].field, fields[i]);
    EXPECT_EQ(r[i].raw.axes, samples[i].axes);
    // The whole array is compared, so the entries past the axis count must come back as zeros as
    // well.
    EXPECT_EQ(std::memcmp(r[i].raw.axis, samples[i].axis, sizeof r[i].raw.axis), 0);
    EXPECT_EQ(std::memcmp(r[i].raw.button, samples[i].button, sizeof r[i].raw.button), 0);
    EXPECT_EQ(r[i].raw.hat0, samples[i].hat0);
  }
  EXPECT_EQ(r[3].field, 228u);
  EXPECT_EQ(r[3].raw.axes, 0);
}

TEST_F(WheelLog, TogglingTwiceKeepsTheFileOpenAndAppends) {
  start_logging();
  log_tick_at(1, nullptr, 0);
  wheel_toggle_log();
  log_tick_at(2, nullptr, 5000);  // off: nothing
  wheel_toggle_log();
  log_tick_at(3, nullptr, 5001);  // on again: due at once
  std::string text = read_text("wheel_log.txt");
  // A single heading, together with the lines from before the pause, shows that the file was not
  // started anew.
  EXPECT_EQ(count_of(text, "# wheel_log.txt:"), 1);
  size_t on = text.find("# wheel log on\n"), first = text.find("f=1 no wheel open");
  // The second "on" is searched for from behind the first, or the same line would be found again.
  size_t off = text.find("# wheel log off\n"), again = text.find("# wheel log on\n", on + 1);
  size_t third = text.find("f=3 no wheel open");
  EXPECT_TRUE(on < first && first < off && off < again && again < third) << text;
  EXPECT_EQ(text.find("f=2 "), std::string::npos);
}

TEST_F(WheelLog, AnUnwritableLogIsReportedAndTheGameGoesOn) {
  wheel_init("vornrace.ini");
  CaptureStderr();
  EXPECT_EQ(log_open_at(dir_.c_str()), 0);  // a folder
  wheel_toggle_log();                       // tried again: no file is open
  log_tick_at(1, nullptr, 0);
  wheel_toggle_log();
  wheel_toggle_log();  // and again
  log_tick_at(2, nullptr, 2000);
  std::string err = GetCapturedStderr();
  // One report for the folder, one for the toggle that switches the log on, and one for the third
  // toggle, which switches it on again after the second switched it off.
  EXPECT_EQ(count_of(err, "[xout]"), 3) << err;
  EXPECT_NE(err.find("[wheel] logging to standard error only\n"), std::string::npos) << err;
  EXPECT_NE(err.find("WHEEL f=2 no wheel open"), std::string::npos) << err;
  EXPECT_EQ(read_text("wheel_log.txt"), "");

  // A file that stops taking lines says so once.
  wheel_reset();
  wheel_init("vornrace.ini");
  ASSERT_EQ(log_open_at("wheel_log.txt"), 1);
  wheel_toggle_log();
  // Taken after the opening lines are written, so the limit below leaves room for 10 more bytes.
  // The first tick's line is longer than that and fails.
  size_t size = read_text("wheel_log.txt").size();
  CaptureStderr();
  {
    kt_test::file_size_limit limit(size + 10);
    // The ticks are 1000 ms apart and so each is due. The failure is told at the first, while all
    // five lines still reach standard error.
    for (uint32_t f = 0; f < 5; f++) log_tick_at(f, nullptr, 1000u * f);
  }
  err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[xout] wheel_log.txt: write FAILED"), 1) << err;
  EXPECT_EQ(count_of(err, "WHEEL f="), 5);
}

TEST_F(WheelLog, ASlowPedalLogsAnAxisLineForEachEighthOfItsRange) {
  int pedals = attach(0x3333, 0x0001, 3, 4);
  ASSERT_GE(pedals, 0);
  SDL_Joystick* joy = SDL_JoystickOpen(pedals);
  ASSERT_NE(joy, nullptr);
  // The pedal is put at its rest position and the resulting motion event is flushed before the log
  // starts, so the log has a known starting value.
  SDL_JoystickSetVirtualAxis(joy, 1, -32768);
  SDL_JoystickUpdate();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  start_logging();  // takes the pedal's position as its last logged value
  SDL_JoystickID id = SDL_JoystickInstanceID(joy);
  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  // Input events name their joystick by instance id, not by device index.
  e.jaxis.which = id;
  e.jaxis.axis = 1;
  // An eighth of the 65536 values is 8192, and the steps are 1000 wide. The ninth step is the
  // first to be far enough, 9000 from the last logged value, and from there it is again every
  // ninth.
  for (int k = 1; k <= 65; k++) {
    e.jaxis.value = int16_t(-32768 + 1000 * k);
    wheel_joy_event(&e);
  }
  // Axes beyond 16 and the pad's events are not logged.
  e.jaxis.axis = 16;
  // Axes are numbered from 0, so 16 is the seventeenth.
  e.jaxis.value = 32767;
  wheel_joy_event(&e);
  wheel_set_pad_id(id);
  e.jaxis.axis = 1;
  // From the last logged 30232 this is nearly the full range. The line would be written if the
  // joystick were not the pad now.
  e.jaxis.value = -32768;
  wheel_joy_event(&e);
  std::vector<std::string> got;
  for (const std::string& line : lines_of(read_text("wheel_log.txt"))) {
    size_t at = line.find(" dev=0 3333:0001 a");
    // Skips the 17 characters up to the axis name. A once-a-second line would match the search
    // too, but no tick runs in this test.
    if (at != std::string::npos) got.push_back(line.substr(at + 17));
  }
  // Seven lines, from step 9 to step 63. The last step ends at 32232, just 2000 past the last
  // logged value, and adds none.
  const std::vector<std::string> want = {"a1 -23768", "a1 -14768", "a1 -5768", "a1 3232",
                                         "a1 12232",  "a1 21232",  "a1 30232"};
  EXPECT_EQ(got, want);
  SDL_JoystickClose(joy);
}

TEST_F(WheelLog, ATapBetweenTwoOnceASecondLinesStillShows) {
  int box = attach(0x4444, 0x0002, 2, 8);
  ASSERT_GE(box, 0);
  SDL_Joystick* joy = SDL_JoystickOpen(box);
  ASSERT_NE(joy, nullptr);
  start_logging();
  log_tick_at(10, nullptr, 0);
  SDL_JoystickSetVirtualButton(joy, 3, 1);
  // The press must be pumped before the release is set. Without an update in between SDL would see
  // no change at all and queue no event for the button.
  pump_events();
  SDL_JoystickSetVirtualButton(joy, 3, 0);
  SDL_JoystickSetVirtualHat(joy, 0, SDL_HAT_LEFT);
  pump_events();
  log_tick_at(67, nullptr, 1000);
  std::vector<std::string> lines = lines_of(read_text("wheel_log.txt"));
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    // Event lines and once-a-second lines name the device in the same way, but only the latter
    // list axes with " a=".
    if (line.find(" dev=0 4444:0002 ") != std::string::npos &&
        line.find(" a=") == std::string::npos)
      events.push_back(line);
  }
  ASSERT_EQ(events.size(), 3u);
  // Compares just the end of the line, because the field in front of it is not what is tested
  // here.
  EXPECT_TRUE(ends_with(events[0], " dev=0 4444:0002 b3 down")) << events[0];
  EXPECT_TRUE(ends_with(events[1], " dev=0 4444:0002 b3 up")) << events[1];
  // SDL's value for a hat pushed left is 8.
  EXPECT_TRUE(ends_with(events[2], " dev=0 4444:0002 h0 8")) << events[2];
  // Both once-a-second lines missed the tap.
  std::string text = read_text("wheel_log.txt");
  EXPECT_NE(text.find("f=10 dev=0 4444:0002 a=0,0 b=- h=0\n"), std::string::npos) << text;
  // The hat is still held at the second tick and shows here, while the button is up in both lines.
  EXPECT_NE(text.find("f=67 dev=0 4444:0002 a=0,0 b=- h=8\n"), std::string::npos) << text;
  SDL_JoystickClose(joy);
}

TEST_F(WheelLog, ThePeriodSwitchSetsThePeriodAndAMalformedOneTheDefault) {
  // Digits alone, from 1 to 3600000, set the period. No text, zero, a sign, a leading blank, a
  // trailing letter or a larger number gives 1000 ms.
  const struct {
    const char* text;
    uint32_t every_ms;
  } cases[] = {{nullptr, 1000},   {"250", 250},
               {"1", 1},          {"0", 1000},
               {"-5", 1000},      {"12x", 1000},
               {" 5", 1000},      {"3600000", 3600000},
               {"3600001", 1000}, {"99999999999999999999", 1000}};
  for (auto c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    wheel_reset();  // every run truncates the file
    log_every_ms_set(c.text);
    ASSERT_EQ(log_open_at("wheel_log.txt"), 1);
    wheel_toggle_log();
    log_tick_at(1, nullptr, 0);
    // The first tick is due at once, the second falls one millisecond short of the period, and the
    // third meets it exactly. With a period of 1 the second comes at time 0 again and is still not
    // due.
    log_tick_at(2, nullptr, c.every_ms - 1);
    log_tick_at(3, nullptr, c.every_ms);
    std::string text = read_text("wheel_log.txt");
    // The newline in front ties the match to the start of a line.
    EXPECT_EQ(count_of(text, "\nf=1 "), 1) << text;
    EXPECT_EQ(count_of(text, "\nf=2 "), 0) << text;
    EXPECT_EQ(count_of(text, "\nf=3 "), 1) << text;
  }
}

// ---- virtual wheels ---------------------------------------------------------------

// The parsers keep their results in the module, which starts and ends clear.
class WheelVirt : public ::testing::Test {
 protected:
  void SetUp() override { wheel_reset(); }
  void TearDown() override { wheel_reset(); }
};

TEST_F(WheelVirt, EntriesParseWithinTheirLimits) {
  // The longest entry kept is 159 characters.
  std::string longest = "1234:5678:wheels:3:128::1";
  // The entry has 25 characters and the loop adds 67 times 2, which makes 159. Button 1 is named
  // over and over, which is allowed.
  for (int i = 0; i < 67; i++) longest += ",1";
  // Ids take one to four hex digits in either case and the type up to seven small letters. There
  // are at most 16 axes and 128 buttons, no more start values than axes, and a pressed button must
  // exist: with 8 buttons 7 passes and 8 does not.
  struct entry_case {
    std::string text;
    int ok;
    uint16_t vendor = 0, product = 0;
    const char* type = "";
    int axes = 0, buttons = 0, init_axes = 0;
  } cases[] = {
      {"346E:0005:wheel:3:8", 1, 0x346E, 0x0005, "wheel", 3, 8, 0},
      {"046d:c24f:gc:6:15:100,-200:0,14", 1, 0x046D, 0xC24F, "gc", 6, 15, 2},
      {"1:2:joy:0:0", 1, 1, 2, "joy", 0, 0, 0},
      {"1234:5678:abcdefg:16:128", 1, 0x1234, 0x5678, "abcdefg", 16, 128, 0},
      {"1234:5678:wheel:3:8::7", 1, 0x1234, 0x5678, "wheel", 3, 8, 0},
      {"1234:5678:wheel:3:8:-32768,32767,0", 1, 0x1234, 0x5678, "wheel", 3, 8, 3},
      {"1234:5678:abcdefgh:1:1", 0},
      {"12345:1:wheel:1:1", 0},
      {"-1:5:wheel:1:1", 0},
      {"1234:5678:Wheel:1:1", 0},
      {"1234:5678::1:1", 0},
      {"1234:5678:wheel:17:1", 0},
      {"1234:5678:wheel:1:129", 0},
      {"1234:5678:wheel:-1:1", 0},
      {"1234:5678:wheel:3", 0},
      {"1234:5678:wheel:3:8:1,2,3,4", 0},
      {"1234:5678:wheel:3:8:40000", 0},
      {"1234:5678:wheel:3:8:1,,2", 0},
      {"1234:5678:wheel:3:8::8", 0},
      {"1234:5678:wheel:3:8:1:2:3", 0},
      {"1234:5678:wheel:3:8x", 0},
      {longest, 1, 0x1234, 0x5678, "wheels", 3, 128, 0},
      {longest + "1", 0},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.text);
    virt_entry e;
    ASSERT_EQ(virt_entry_parse(c.text.c_str(), &e), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e.vendor, c.vendor);
    EXPECT_EQ(e.product, c.product);
    EXPECT_STREQ(e.type, c.type);
    EXPECT_EQ(e.axes, c.axes);
    EXPECT_EQ(e.buttons, c.buttons);
    EXPECT_EQ(e.init_axes, c.init_axes);
  }
  virt_entry e;
  ASSERT_EQ(virt_entry_parse("046d:c24f:gc:6:15:100,-200:0,14", &e), 1);
  // The last part of an entry lists button numbers, so "0,14" presses 0 and 14 and leaves 1 up.
  EXPECT_EQ(e.axis[1], -200);
  EXPECT_EQ(e.pressed[14], 1);
  EXPECT_EQ(e.pressed[1], 0);
}

TEST_F(WheelVirt, ScriptStepsParseWithinTheirLimits) {
  // The operation is 39 characters long, the most that is kept. One more zero would not change the
  // value, so it is the length alone that gets the other entry refused.
  const std::string op39 = "a0=" + std::string(36, '0');
  struct step_case {
    std::string text;
    int ok;
    uint32_t field = 0;
    int slot = 0;
  } cases[] = {
      {"10:0:detach", 1, 10, 0},
      {"4294967295:15:attach", 1, 4294967295u, 15},
      {"30:1:a2=-32768", 1, 30, 1},
      {"5:0:b127=1", 1, 5, 0},
      {"6:0:h0=4", 1, 6, 0},
      {"7:0:" + op39, 1, 7, 0},
      {"7:0:" + op39 + "0", 0},
      {"x:0:detach", 0},
      {"4294967296:0:detach", 0},
      {"10:16:detach", 0},
      {"10:-1:detach", 0},
      {"10:0:explode", 0},
      {"10:0:a2", 0},
      {"10:0:a2=40000", 0},
      {"10:0:b128=1", 0},
      {"10:0", 0},
      {"10:0:", 0},
      {"10:0:detach now", 0},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.text);
    CaptureStderr();
    // The parser returns the number of steps it kept. With one entry in the text that is 1 or 0,
    // the same as the ok column.
    ASSERT_EQ(virt_script_parse(c.text.c_str()), c.ok);
    std::string err = GetCapturedStderr();
    if (!c.ok) {
      EXPECT_EQ(err, "[wheel] KT_WHEEL_VIRT_SCRIPT: bad entry '" + c.text + "'\n");
      continue;
    }
    int n = 0;
    const virt_step* s = virt_steps(&n);
    // The step stands at index 0 in each round, because a new script replaces the steps of the one
    // before.
    EXPECT_EQ(s[0].field, c.field);
    EXPECT_EQ(s[0].slot, c.slot);
  }
  // 256 steps are kept, the 257th is told; empty steps are no steps.
  std::string many = " , ";
  // The entries carry the fields 0 to 256, so the one that no longer fits can be told by its
  // number in the message.
  for (int i = 0; i < 257; i++) many += std::to_string(i) + ":0:detach,";
  CaptureStderr();
  EXPECT_EQ(virt_script_parse(many.c_str()), 256);
  EXPECT_EQ(GetCapturedStderr(), "[wheel] KT_WHEEL_VIRT_SCRIPT: bad entry '256:0:detach'\n");
}

TEST_F(WheelLog, VirtualWheelsAttachAtMostSixteenAndKeepTheirSlots) {
  std::string list = "346E:0005:wheel:3:8:100:2; bad ;;046d:c24f:gc:6:15";
  // These thirteen fill the slots 3 to 15. The good first entry has slot 0, the bad one uses up
  // slot 1, the empty one takes none, and the "gc" entry has slot 2. The entry appended after them
  // is one too many.
  for (int i = 0; i < 13; i++) list += ";1111:" + std::to_string(1000 + i) + ":joy:2:2";
  list += ";2222:0001:joy:2:2";
  CaptureStderr();
  EXPECT_EQ(wheel_virt_start(list.c_str()), 15);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("[wheel] KT_WHEEL_VIRT: attached VIRTUAL 346E:0005 (wheel, 3 axes, 8 "
                     "buttons)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[wheel] KT_WHEEL_VIRT: bad entry 'bad'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[wheel] KT_WHEEL_VIRT: bad entry '2222:0001:joy:2:2'\n"), std::string::npos)
      << err;
  EXPECT_EQ(SDL_NumJoysticks(), 15);
  EXPECT_EQ(virt_joystick(1), nullptr);  // the bad entry's slot
  SDL_Joystick* wheel = virt_joystick(0);
  ASSERT_NE(wheel, nullptr);
  EXPECT_STREQ(SDL_JoystickName(wheel), "VIRTUAL 346E:0005");
  // Any type word but "gc" makes a plain joystick.
  EXPECT_NE(SDL_JoystickGetType(wheel), SDL_JOYSTICK_TYPE_WHEEL);
  EXPECT_EQ(SDL_JoystickNumHats(wheel), 1);
  // Start values of an entry can be read once SDL has updated the joysticks.
  SDL_JoystickUpdate();
  EXPECT_EQ(SDL_JoystickGetAxis(wheel, 0), 100);
  EXPECT_EQ(SDL_JoystickGetButton(wheel, 2), 1);
  // SDL counts attached devices and not slots: with slot 1 empty, the entry in slot 2 is device 1.
  EXPECT_TRUE(SDL_IsGameController(1));  // the "gc" entry, second attached
  EXPECT_FALSE(SDL_IsGameController(0));
}

TEST_F(WheelLog, TheScriptUnplugsAndPlugsAVirtualWheel) {
  wheel_init("vornrace.ini");
  ASSERT_EQ(wheel_virt_start("1111:0001:wheel:3:8"), 1);
  // All five steps parse. The last names slot 3, which holds no wheel, and has no effect when its
  // field comes.
  ASSERT_EQ(virt_script_parse("5:0:detach,9:0:attach,12:0:a0=1234,12:0:b2=1,12:3:detach"), 5);
  wheel_virt_script_run(4);
  EXPECT_EQ(SDL_NumJoysticks(), 1);
  CaptureStderr();
  wheel_virt_script_run(5);
  // The detach step ran at field 5 and is not run again, so the message appears once.
  wheel_virt_script_run(6);
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  EXPECT_EQ(virt_joystick(0), nullptr);
  // Field 9 is passed over. A step runs at the first field that reaches or passes its own, so the
  // wheel comes back at 10 and the message says 10.
  wheel_virt_script_run(10);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err,
            "[wheel] KT_WHEEL_VIRT_SCRIPT: field 5: unplugged VIRTUAL 1111:0001\n"
            "[wheel] KT_WHEEL_VIRT_SCRIPT: field 10: plugged in VIRTUAL 1111:0001\n");
  ASSERT_EQ(SDL_NumJoysticks(), 1);
  wheel_virt_script_run(12);
  SDL_Joystick* joy = virt_joystick(0);
  ASSERT_NE(joy, nullptr);
  SDL_JoystickUpdate();
  EXPECT_EQ(SDL_JoystickGetAxis(joy, 0), 1234);
  EXPECT_EQ(SDL_JoystickGetButton(joy, 2), 1);
  // The wheel module sees it as any wheel.
  SDL_Event e{};
  e.type = SDL_JOYDEVICEADDED;
  e.jdevice.which = 0;
  EXPECT_EQ(wheel_handle_event(&e), 1);
  EXPECT_EQ(wheel_present(), 1);
  // A restart of SDL's joysticks takes them away; the reattach brings them back.
  wheel_live_pause(1);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0);
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  wheel_virt_reattach();
  EXPECT_EQ(SDL_NumJoysticks(), 1);
  EXPECT_NE(virt_joystick(0), nullptr);
}

// The probe before SDL starts sees the virtual wheels, counts one as having
// force feedback only under its switch, and leaves none attached.
TEST_F(WheelVirt, TheStartUpProbeSeesVirtualWheelsAndDetachesThem) {
  // A plain joystick of a known wheel's ids counts as a wheel; a "gc" entry
  // is a game controller, which the probe counts as a pad.
  kt_test::scoped_switch virt("KT_WHEEL_VIRT", "046D:C24F:wheel:3:8;2222:0002:gc:6:15");
  char text[128], pads[96];
  // Starts at a value the probe cannot count to, so that the 1 below must come from the probe.
  int pad_count = -1;
  // A virtual joystick has no force feedback of its own, so the wheel is not reported and its text
  // is empty. The pad is counted all the same.
  EXPECT_EQ(wheel_backend_probe(text, pads, &pad_count), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(pad_count, 1);
  EXPECT_STREQ(pads, "VIRTUAL 2222:0002");
  {
    kt_test::scoped_switch ffb("KT_WHEEL_VIRT_FFB", "1");
    EXPECT_EQ(wheel_backend_probe(text, pads, &pad_count), 1);
    // The name is followed by the ids, and as the name of a virtual wheel is made of its ids, they
    // appear twice.
    EXPECT_STREQ(text, "VIRTUAL 046D:C24F 046D:C24F");
  }
  // The fixture leaves SDL's joysticks off, so they are started here to see whether the probe left
  // a device behind.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace
