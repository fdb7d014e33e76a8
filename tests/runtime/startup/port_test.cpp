/*
 * Exercises the port's declaration calls and the queries that read them back: settings, HUD rows,
 * short-lived announcements, force-feedback telemetry and the link answers. The port keeps one
 * process-wide state, so the shared fixture clears it, the drive board, the link session and the
 * listed switches before and after each test. Time is a field counter that the tests move by hand,
 * which makes expiry and trace output repeatable. Most tests declare values, read them through
 * small helpers that turn records into word arrays, and compare. The last group also swaps the
 * table of boards behind the port and has to put the program's own row back.
 */
#include "runtime/startup/port.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "drive/board/drive_board.h"
#include "drive/ffb/force_model.h"
#include "link/link_session.h"
#include "program/port_boards.h"
#include "tests/support/drive/drive_fake.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

// Each of these is unset by reset_all. KT_FFB2_LOG is not in the list, so the tests that use it
// set it through a scoped switch of their own.
constexpr const char* k_switches[] = {
    "KT_VIDEO_TRACE", "KT_UI_TRACE",     "KT_PAD_TRACE_LOG",   "KT_FFB_LOG",
    "KT_NAME_WHEEL",  "KT_SELECT_WHEEL", "KT_NAME_STICK_RATE", "KT_NAME_STICK_DZ"};

// The field clock the port reads in these tests.
uint64_t g_field;
// Handed to the port as its clock, so port time stands still until a test changes g_field.
uint64_t test_clock() { return g_field; }

// Gives a known start: switches unset, field 0, and the test clock installed after the port reset.
// Table-driven tests also call it between cases, so one case's switches or announcements cannot
// answer for the next.
void reset_all() {
  for (const char* name : k_switches) kt_test::set_switch(name, nullptr);
  g_field = 0;
  kaltorrecomp_port_reset();
  kaltorrecomp_port_set_clock(test_clock);
  drive_board_reset();
  link_sess_reset();
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  // Resetting here as well keeps the test clock's field, the switches and a fitted board from
  // reaching whatever runs next in the same process.
  void TearDown() override { reset_all(); }
};

using PortSettings = PortTest;
using PortHud = PortTest;
using PortAnnounce = PortTest;
using PortSwitches = PortTest;
using PortTelemetry = PortTest;
using PortLink = PortTest;

// Sets an absolute field, not a step, so it can also move the clock backwards, as the announcement
// test does.
void advance_to(uint64_t field) { g_field = field; }


// Views a record as 32-bit words, so a whole record can be compared at once and a failure prints
// the values. The record must be trivially copyable and a multiple of 4 bytes long; with any other
// size the copy would run past the array.
template <typename Record>
auto words_of(const Record& r) {
  std::array<int32_t, sizeof(Record) / 4> w;
  std::memcpy(w.data(), &r, sizeof r);
  return w;
}

// Starts from -1, a value no test here expects back, so an output the query leaves unwritten shows
// up as a mismatch.
std::array<int32_t, 4> video() {
  std::array<int32_t, 4> v{-1, -1, -1, -1};
  kaltorrecomp_port_video_get(&v[0], &v[1], &v[2], &v[3]);
  return v;
}

std::array<int32_t, 2> name_stick() {
  // As in video(), -1 marks an entry that was not written.
  std::array<int32_t, 2> k{-1, -1};
  kaltorrecomp_name_stick_get(k.data());
  return k;
}

kaltorrecomp_input_settings input() {
  // Left uninitialised: the query has to fill the whole record, even when nothing was declared.
  kaltorrecomp_input_settings in;
  kaltorrecomp_port_input_get(&in);
  return in;
}

kaltorrecomp_ffb2_settings ffb2() {
  kaltorrecomp_ffb2_settings s;
  kaltorrecomp_port_ffb2_get(&s);
  return s;
}

// ---- Defaults and stored values ----

void expect_defaults(const char* when) {
  // Names the caller's stage in each failure, since the same checks run before any declaration and
  // again after the reset.
  SCOPED_TRACE(when);
  // The return value says whether a declaration was made, not whether the values are usable: here
  // it is 0 while the next check still reads a full set of defaults.
  EXPECT_EQ(kaltorrecomp_port_video_get(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(video(), (std::array<int32_t, 4>{496, 4, 3, 0}));
  // The first seven words are, in order, stick dead zone and linearity, trigger dead zone and
  // linearity, steer rate, steer lock and device, as the pad trace test further down prints them.
  EXPECT_EQ(words_of(input()),
            (std::array<int32_t, 12>{3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100}));
  // Word order is mode, load, road, impact, damping, road mode, max and slew, which the
  // FFB2SETTINGS trace line below confirms.
  EXPECT_EQ(words_of(ffb2()), (std::array<int32_t, 8>{0, 100, 100, 100, 50, 1, 100, 1}));
  EXPECT_EQ(kaltorrecomp_port_framerate_get(), 0);
  EXPECT_EQ(kaltorrecomp_port_vsync_get(), 1);
  EXPECT_EQ(kaltorrecomp_port_trans_get(), 0);
  EXPECT_EQ(kaltorrecomp_present_native_lines_get(), 0);
  EXPECT_EQ(kaltorrecomp_present_rate(), 0.0);
  EXPECT_EQ(kaltorrecomp_port_hud_get(nullptr), 0);
  EXPECT_EQ(kaltorrecomp_port_ffb_test_get(), 0);
  EXPECT_EQ(kaltorrecomp_name_entry_get(nullptr, nullptr), 0);
  EXPECT_EQ(kaltorrecomp_select_get(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(name_stick(), (std::array<int32_t, 2>{3, 8000}));
  kaltorrecomp_ffb_telemetry tel;
  // The 0x55 fill proves that a read before any publication writes zeros into the record and does
  // not merely leave it alone.
  std::memset(&tel, 0x55, sizeof tel);
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(&tel), 0u);
  EXPECT_EQ(words_of(tel), words_of(kaltorrecomp_ffb_telemetry{}));
}

TEST_F(PortSettings, ResetRestoresEveryDefault) {
  // Checked first so that a failure after the reset can be blamed on the reset and not on a wrong
  // starting state.
  expect_defaults("before any declaration");

  // Input and force-feedback values are stored unchanged, even out of range.
  const kaltorrecomp_input_settings in = {1, 2, 3, 4, 5, -1, 2, 150, 1, 0, 25, 75};
  const kaltorrecomp_ffb2_settings f2 = {1, 7, 8, 9, 10, 0, 300, -4};
  const kaltorrecomp_hud_item row = {1, 2, 3, 4, k_hud_anchor_right, 0x3};
  const int8_t tab[k_select_table_bytes] = {1, 2, 3};
  kaltorrecomp_ffb_telemetry tel{};
  tel.words[5] = 9;
  // Each value declared from here on differs from its default, for example vsync 0 against 1, so a
  // setting the reset forgets is visible in the second round of default checks.
  kaltorrecomp_port_video(640, 16, 9, 480);
  kaltorrecomp_port_input(&in);
  kaltorrecomp_port_ffb2(&f2);
  kaltorrecomp_port_framerate(1);
  kaltorrecomp_port_vsync(0);
  kaltorrecomp_port_trans(1);
  kaltorrecomp_present_native_lines(1080);
  kaltorrecomp_present_rate_set(59.9);
  kaltorrecomp_port_hud(&row, 1);
  // This request and the name entry and select calls below expire with the field clock. The clock
  // stays at 0 for the whole test, so their disappearance at the end can only come from the reset.
  kaltorrecomp_port_ffb_test(1);
  kaltorrecomp_port_name_entry(3, 1);
  kaltorrecomp_port_select(1, 2, 3, tab);
  kaltorrecomp_name_stick_set(7, 100);
  kaltorrecomp_port_ffb_telemetry(&tel);

  // Confirms that the declarations took effect; without this, setters that did nothing would pass
  // the final check.
  EXPECT_EQ(video(), (std::array<int32_t, 4>{640, 16, 9, 480}));
  EXPECT_EQ(words_of(input()), words_of(in));
  EXPECT_EQ(words_of(ffb2()), words_of(f2));
  EXPECT_EQ(kaltorrecomp_present_rate(), 59.9);
  EXPECT_EQ(name_stick(), (std::array<int32_t, 2>{7, 100}));
  // A null record leaves the stored one alone.
  kaltorrecomp_port_input(nullptr);
  kaltorrecomp_port_ffb2(nullptr);
  EXPECT_EQ(words_of(input()), words_of(in));
  EXPECT_EQ(words_of(ffb2()), words_of(f2));

  kaltorrecomp_port_reset();
  expect_defaults("after the reset");
}

TEST_F(PortSettings, VideoDeclarationsAreClamped) {
  // The canvas is clamped to 64..2048. A zero or negative aspect part replaces the whole pair with
  // 4:3, so -5:9 does not become 4:9. A line count outside 0..4320 turns into 0 and is not clamped
  // to the nearest limit: 4321 reads back as 0, 4320 as itself.
  struct Case {
    const char* what;
    std::array<int32_t, 4> declared;
    std::array<int32_t, 4> stored;
  } cases[] = {
      {"every value out of range", {4000, 0, 9, 5000}, {2048, 4, 3, 0}},
      {"narrow canvas", {10, 16, 9, 480}, {64, 16, 9, 480}},
      {"negative aspect height, negative lines", {496, 16, -1, -1}, {496, 4, 3, 0}},
      {"negative aspect width alone", {496, -5, 9, 240}, {496, 4, 3, 240}},
      {"limits themselves are kept", {2048, 1, 1, 4320}, {2048, 1, 1, 4320}},
      {"lowest canvas kept", {64, 5, 4, 0}, {64, 5, 4, 0}},
      {"one line past the limit", {640, 4, 3, 4321}, {640, 4, 3, 0}},
  };
  for (const Case& c : cases) {
    kaltorrecomp_port_video(c.declared[0], c.declared[1], c.declared[2], c.declared[3]);
    EXPECT_EQ(video(), c.stored) << c.what;
    // Still 1 when every value had to be replaced, because it reports that a declaration was made.
    EXPECT_EQ(kaltorrecomp_port_video_get(nullptr, nullptr, nullptr, nullptr), 1) << c.what;
  }
}

TEST_F(PortSettings, FlagsStoreTheirNormalForm) {
  // Flags store any non-zero value as 1, and the force test keeps only the sign: -7 gives -1 and
  // 12345 gives 1. INT_MIN is a useful input because its low byte is zero and it cannot be
  // negated, so narrowing or negating it would give a wrong answer. Captureless lambdas convert
  // getters to the plain int function pointer.
  struct Case {
    const char* what;
    void (*set)(int32_t);
    int (*get)();
    int32_t value;
    int expected;
  } cases[] = {
      {"framerate unlocked", kaltorrecomp_port_framerate, kaltorrecomp_port_framerate_get, 7, 1},
      {"framerate locked", kaltorrecomp_port_framerate, kaltorrecomp_port_framerate_get, 0, 0},
      {"vsync off", kaltorrecomp_port_vsync, kaltorrecomp_port_vsync_get, 0, 0},
      {"vsync on", kaltorrecomp_port_vsync, kaltorrecomp_port_vsync_get, -2, 1},
      {"transmission set", kaltorrecomp_port_trans, kaltorrecomp_port_trans_get, INT_MIN, 1},
      {"transmission clear", kaltorrecomp_port_trans, kaltorrecomp_port_trans_get, 0, 0},
      {"native lines", kaltorrecomp_present_native_lines,
       [] { return int(kaltorrecomp_present_native_lines_get()); }, 1080, 1080},
      {"negative native lines", kaltorrecomp_present_native_lines,
       [] { return int(kaltorrecomp_present_native_lines_get()); }, -5, 0},
      {"force test left", kaltorrecomp_port_ffb_test,
       [] { return int(kaltorrecomp_port_ffb_test_get()); }, -7, -1},
      {"force test most negative", kaltorrecomp_port_ffb_test,
       [] { return int(kaltorrecomp_port_ffb_test_get()); }, INT_MIN, -1},
      {"force test right", kaltorrecomp_port_ffb_test,
       [] { return int(kaltorrecomp_port_ffb_test_get()); }, 12345, 1},
      {"force test none", kaltorrecomp_port_ffb_test,
       [] { return int(kaltorrecomp_port_ffb_test_get()); }, 0, 0},
  };
  for (const Case& c : cases) {
    c.set(c.value);
    // Read in the same field as the set, so the force test request has not expired yet.
    EXPECT_EQ(c.get(), c.expected) << c.what;
  }
}

TEST_F(PortSettings, NameStickIsClampedOnRead) {
  // The rate reads back within 1..32 and the dead zone within 0..16000. For example 33 and -1 come
  // back as 32 and 0, while 5 and 1234 are unchanged.
  struct Case {
    int32_t rate, deadzone;
    std::array<int32_t, 2> read;
  } cases[] = {
      {0, 20000, {1, 16000}},
      {33, -1, {32, 0}},
      {32, 16000, {32, 16000}},
      {5, 1234, {5, 1234}},
  };
  for (const Case& c : cases) {
    kaltorrecomp_name_stick_set(c.rate, c.deadzone);
    EXPECT_EQ(name_stick(), c.read) << c.rate << " " << c.deadzone;
    // The dead zone is also the return value, and a caller that wants only that may pass null.
    EXPECT_EQ(kaltorrecomp_name_stick_get(nullptr), c.read[1]);
  }
}

// ---- HUD table ----

TEST_F(PortHud, DeclarationKeepsTheFirstSixteenRowsAtMost) {
  kaltorrecomp_hud_item rows[20];
  // Every row carries its index in several fields, so a shifted, repeated or missing row fails the
  // byte comparison.
  for (int i = 0; i < 20; i++) {
    rows[i] = {uint16_t(i), uint16_t(i + 1), uint16_t(i + 100), uint16_t(i + 200),
               uint8_t(1 + i % 2), uint8_t(i)};
  }
  // Declared before each case with contents unlike rows. A declaration replaces the table
  // entirely, so even a null table or a negative count must leave no row of these five behind.
  kaltorrecomp_hud_item earlier[5];
  for (int i = 0; i < 5; i++) earlier[i] = {9, 9, 9, 9, 1, 0xFF};

  struct Case {
    const char* what;
    const kaltorrecomp_hud_item* table;
    int32_t count;
    int kept;
  } cases[] = {
      {"null table", nullptr, 5, 0},
      {"negative count", rows, -1, 0},
      {"no rows", rows, 0, 0},
      {"a few rows", rows, 3, 3},
      {"exactly sixteen", rows, 16, 16},
      {"more than sixteen", rows, 20, 16},
  };
  for (const Case& c : cases) {
    kaltorrecomp_port_hud(earlier, 5);
    kaltorrecomp_port_hud(c.table, c.count);
    const kaltorrecomp_hud_item* table = nullptr;
    // Asserted, not expected, because the comparison below reads this many rows from the returned
    // table.
    ASSERT_EQ(kaltorrecomp_port_hud_get(&table), c.kept) << c.what;
    // The table pointer is set even when no rows are kept. In those cases the comparison covers
    // zero bytes and passes, so the count check does the work.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::memcmp(table, rows, size_t(c.kept) * sizeof rows[0]), 0) << c.what;
  }
}

// ---- Announcements and the force test request ----

struct Announcement {
  const char* what;
  void (*announce)();
  int (*answered)();
};

// Three different calls that obey the same hold rule, each with a probe reduced to 1 or 0. The
// force test is announced with -3 but answers -1, the stored sign, so its probe compares against
// that.
const Announcement k_announcements[] = {
    {"name entry", [] { kaltorrecomp_port_name_entry(4, 2); },
     [] { return kaltorrecomp_name_entry_get(nullptr, nullptr); }},
    {"select", [] { kaltorrecomp_port_select(1, 5, 2, nullptr); },
     [] { return kaltorrecomp_select_get(nullptr, nullptr, nullptr, nullptr); }},
    {"force test", [] { kaltorrecomp_port_ffb_test(-3); },
     [] { return int(kaltorrecomp_port_ffb_test_get() == -1); }},
};

// The field of the call counts as well: a call in field 100 answers in 100, 101 and 102 and is
// gone in 103.
TEST_F(PortAnnounce, HoldsForTwoFieldsAfterTheLastCall) {
  for (const Announcement& a : k_announcements) {
    SCOPED_TRACE(a.what);
    // Clears what the previous table entry left, so the check for silence below starts from an
    // unannounced state.
    reset_all();
    advance_to(100);
    EXPECT_EQ(a.answered(), 0) << "nothing announced yet";
    a.announce();
    for (uint64_t f = 100; f <= 102; f++) {
      advance_to(f);
      EXPECT_EQ(a.answered(), 1) << "field " << f;
    }
    advance_to(103);
    EXPECT_EQ(a.answered(), 0) << "field 103";
    // A later call starts a new hold.
    a.announce();
    // The second call was made in field 103, so 105 is its last answering field and 106 the first
    // silent one.
    advance_to(105);
    EXPECT_EQ(a.answered(), 1) << "field 105";
    advance_to(106);
    EXPECT_EQ(a.answered(), 0) << "field 106";
    // A clock set back past the call (a reset, an earlier save state) ends it.
    a.announce();
    // The third call was made in field 106. Field 50 lies before it, and a negative age must not
    // count as being within the hold.
    advance_to(50);
    EXPECT_EQ(a.answered(), 0) << "clock set back";
  }
}

TEST_F(PortAnnounce, AnswersCarryTheLatestCall) {
  int32_t letters = 0, cursor = 0;
  // Overwritten by the next call in the same field; the answer must be 3 and 2, with nothing left
  // of this one.
  kaltorrecomp_port_name_entry(1, 0);
  kaltorrecomp_port_name_entry(3, 2);
  ASSERT_EQ(kaltorrecomp_name_entry_get(&letters, &cursor), 1);
  EXPECT_EQ(letters, 3);
  EXPECT_EQ(cursor, 2);
  // Each output pointer is optional on its own, not only all of them together.
  EXPECT_EQ(kaltorrecomp_name_entry_get(nullptr, &cursor), 1);

  int8_t zones[k_select_table_bytes];
  // Negative entries check that the signed bytes come back unchanged.
  for (int i = 0; i < k_select_table_bytes; i++) zones[i] = int8_t(-i);
  int32_t item = 0, last = 0, shown = 0;
  int8_t got[k_select_table_bytes] = {};
  kaltorrecomp_port_select(6, 4, 3, zones);
  ASSERT_EQ(kaltorrecomp_select_get(&item, &last, &shown, got), 1);
  EXPECT_EQ((std::array{item, last, shown}), (std::array{6, 4, 3}));
  EXPECT_EQ(std::memcmp(got, zones, sizeof zones), 0);
  // Without a table the wheel map is all zeros.
  kaltorrecomp_port_select(6, 4, 3, nullptr);
  // The buffer still holds the previous table, so the zeros compared below must have been written
  // by this query.
  ASSERT_EQ(kaltorrecomp_select_get(nullptr, nullptr, nullptr, got), 1);
  EXPECT_EQ(std::memcmp(got, std::array<int8_t, k_select_table_bytes>{}.data(), sizeof got), 0);
}

// ---- Diagnostic switches ----

TEST_F(PortSwitches, WheelSwitchesTurnTheAnnouncementsOff) {
  // KT_NAME_WHEEL at 0 silences both announcements, while KT_SELECT_WHEEL at 0 silences only the
  // select one. Setting the name switch to 1 leaves both answering.
  struct Case {
    const char* name;
    const char* value;
    int name_entry, select;
  } cases[] = {
      {"KT_NAME_WHEEL", "0", 0, 0},
      {"KT_SELECT_WHEEL", "0", 1, 0},
      {"KT_NAME_WHEEL", "1", 1, 1},
      {"KT_SELECT_WHEEL", "", 1, 1},
  };
  for (const Case& c : cases) {
    // Unsets the previous case's switch; otherwise the first case's 0 would still hold back both
    // answers in the second.
    reset_all();
    kt_test::set_switch(c.name, c.value);
    kaltorrecomp_port_name_entry(1, 1);
    kaltorrecomp_port_select(1, 1, 1, nullptr);
    EXPECT_EQ(kaltorrecomp_name_entry_get(nullptr, nullptr), c.name_entry) << c.name << c.value;
    EXPECT_EQ(kaltorrecomp_select_get(nullptr, nullptr, nullptr, nullptr), c.select)
        << c.name << "=" << c.value;
  }
}

TEST_F(PortSwitches, StickSwitchesOverrideTheStoredKnobAndAreClamped) {
  kt_test::set_switch("KT_NAME_STICK_RATE", "40");
  kt_test::set_switch("KT_NAME_STICK_DZ", "500");
  // Stored after the switches are set, and the switches still win. The rate switch of 40 passes
  // through the same limit as a stored value and reads as 32; 500 is within range and stays.
  kaltorrecomp_name_stick_set(3, 8000);
  EXPECT_EQ(name_stick(), (std::array<int32_t, 2>{32, 500}));
}

TEST_F(PortSwitches, TraceLinesPrintOnlyWhenTheValuesChange) {
  const kaltorrecomp_input_settings in = {3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100};
  kaltorrecomp_input_settings more_rumble = in;
  more_rumble.rumble = 50;  // not a value the pad trace shows
  kaltorrecomp_input_settings wheel = in;
  wheel.device = 2;
  const kaltorrecomp_ffb2_settings f2 = {1, 100, 90, 100, 50, 0, 100, 1};

  // Mixes repeated and changed values. Its twelve calls give seven lines when the traces are on.
  auto declare_all = [&] {
    // The second call repeats the first and prints nothing; the third changes only the line count
    // and prints again.
    kaltorrecomp_port_video(640, 16, 9, 480);
    kaltorrecomp_port_video(640, 16, 9, 480);
    kaltorrecomp_port_video(640, 16, 9, 720);
    kaltorrecomp_port_input(&in);
    // Differs from the call before it only in rumble, so it adds no line. The wheel record that
    // follows changes the device, which the trace does show.
    kaltorrecomp_port_input(&more_rumble);
    kaltorrecomp_port_input(&wheel);
    kaltorrecomp_port_ffb2(&f2);
    kaltorrecomp_port_ffb2(&f2);
    // Both -4 and -1 are stored as a left request, so the two calls make one FFBTEST line.
    kaltorrecomp_port_ffb_test(-4);
    kaltorrecomp_port_ffb_test(-1);
    // Three fields are one more than the hold, so the left request is gone and the 0 that follows
    // changes nothing. The 9 is then a change to the right and prints with the moved clock, field
    // 7 + 3 = 10.
    advance_to(g_field + 3);
    kaltorrecomp_port_ffb_test(0);  // the left request had already expired
    kaltorrecomp_port_ffb_test(9);
  };

  kt_test::capture_log_begin();
  declare_all();
  // The same calls must be silent without the switches, which also shows that tracing is off by
  // default.
  EXPECT_EQ(kt_test::capture_log_end(), "") << "switches off";

  // Starts the second pass from the same state as the first, so both passes go through the same
  // changes and differ only in the switches and the field.
  reset_all();
  kt_test::set_switch("KT_VIDEO_TRACE", "1");
  kt_test::set_switch("KT_PAD_TRACE_LOG", "1");
  kt_test::set_switch("KT_FFB_LOG", "1");
  advance_to(7);
  kt_test::capture_log_begin();
  declare_all();
  EXPECT_EQ(kt_test::capture_log_end(),
            "[video] f7 the game declares canvas 640, aspect 16:9, resolution 480 lines\n"
            "[video] f7 the game declares canvas 640, aspect 16:9, resolution 720 lines\n"
            "PADSETTINGS field 7 stick dz 3000 lin 0, trigger dz 12 lin 0, steer rate 10, "
            "steer lock 270, device 0\n"
            "PADSETTINGS field 7 stick dz 3000 lin 0, trigger dz 12 lin 0, steer rate 10, "
            "steer lock 270, device 2\n"
            "FFB2SETTINGS field 7 mode MODERN load 100 road 90 impact 100 damping 50 "
            "road_mode CLASSIC max 100 slew 1\n"
            "FFBTEST field 7 request LEFT\n"
            "FFBTEST field 10 request RIGHT\n");
}

// ---- Telemetry ----

kaltorrecomp_ffb_telemetry record_of(int32_t base) {
  kaltorrecomp_ffb_telemetry r;
  // Consecutive values make each word of a record different, so a word stored in the wrong place
  // is noticed.
  for (int i = 0; i < k_ffb_tel_words; i++) r.words[i] = base + i;
  return r;
}

TEST_F(PortTelemetry, ReadsCountPublicationsAndGiveTheLatestRecord) {
  kaltorrecomp_port_ffb_telemetry(nullptr);
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(nullptr), 0u) << "a null record is ignored";

  // Ten publications with no read between them: the count reaches 10, yet only the last record,
  // based at 10000, can be read. It is a latest-value slot, not a queue.
  for (int n = 1; n <= 10; n++) {
    kaltorrecomp_ffb_telemetry r = record_of(n * 1000);
    kaltorrecomp_port_ffb_telemetry(&r);
  }
  kaltorrecomp_ffb_telemetry got{};
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(&got), 10u);
  EXPECT_EQ(words_of(got), words_of(record_of(10000)));
  // Reading does not use up the record or change the count, and the count can be asked for without
  // a record.
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(nullptr), 10u);
}

// The board's words are its last field's decode: a fitted board that has
// run no field yet gives its zeroed record.
// KT_FFB2_LOG names the file: the header once, then a row a record that
// reads back as the record published.
TEST_F(PortTelemetry, ModelLogWritesAHeaderAndARowARecord) {
  kt_test::scratch_dir dir("ffb2log");
  const std::string path = dir / "tel.csv";
  // Declared after the folder so that it is destroyed first. The reset near the end of the logging
  // has closed the file by then.
  kt_test::scoped_switch log("KT_FFB2_LOG", path.c_str());
  kaltorrecomp_port_reset();
  for (int n = 1; n <= 3; n++) {
    kaltorrecomp_ffb_telemetry r = record_of(n * 10);
    kaltorrecomp_port_ffb_telemetry(&r);
  }
  kaltorrecomp_port_reset();  // closes the file
  std::string text = kt_test::file_bytes(path);
  ASSERT_EQ(text.rfind("field,in_race,paused,", 0), 0u) << text;
  // Start of the first data row, just past the header's newline; the row parser below reads from
  // here.
  size_t second = text.find('\n') + 1;
  ASSERT_EQ(text.substr(second, 9), "10,11,12,") << text;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Newlines are counted, so 4 means one header and three complete rows, with the last row ended
  // too.
  EXPECT_EQ(lines, 4u);
  ffb2_csv_map map;
  // The header parse builds the column map that the row parse needs, so it must succeed first.
  ASSERT_EQ(ffb2_csv_parse_header(text.c_str(), &map), 1);
  kaltorrecomp_ffb_telemetry back{};
  ASSERT_EQ(ffb2_csv_parse_row(text.c_str() + second, &map, &back), 1);
  // The first row came from record_of(10), so word 5 is 10 + 5 = 15.
  EXPECT_EQ(back.words[5], 15);
}

TEST_F(PortTelemetry, DriveBoardWordsReplaceTheGamesWhileABoardIsFitted) {
  // A board's words are used only while it is fitted and has its image. A board that has run no
  // field already counts: its on word is 1 and the other three are zero. Without an image, or once
  // removed, the game's record comes through untouched.
  struct Case {
    const char* what;
    std::function<void()> set_up;
    bool replaced;
    int32_t torque, spring, vibration;
  } cases[] = {
      {"no board", [] {}, false, 0, 0, 0},
      {"fitted without its image",
       [] {
         kt_test::fit_fake_drive();
         drive_board_set_rom(nullptr, 0);
       },
       false, 0, 0, 0},
      {"fitted, no field yet", [] { kt_test::fit_fake_drive(); }, true, 0, 0, 0},
      {"fitted after a field",
       [] {
         kt_test::fit_fake_drive();
         kt_test::fake_drive_pairs({{0xFE, 0xB3}, {0xFC, 0x64}, {0xFC, 0x11}, {0xFC, 0x22}, {0xFC, 0x03}});
         drive_board_field_tick(128);
       },
       true, -100, 207, 31},
      {"removed after a field",
       [] {
         kt_test::fit_fake_drive();
         kt_test::fake_drive_pairs({{0xFE, 0xB3}});
         drive_board_field_tick(128);
         drive_board_fit(0);
       },
       false, 0, 0, 0},
  };
  const kaltorrecomp_ffb_telemetry game = record_of(500);
  for (const Case& c : cases) {
    // Unfits the board of the previous case, so each set_up starts from no board.
    drive_board_reset();
    c.set_up();
    kaltorrecomp_port_ffb_telemetry(&game);
    kaltorrecomp_ffb_telemetry expected = game;
    // Only these four words may change; the other words must still hold the game's values of 500
    // plus their index.
    if (c.replaced) {
      expected.words[k_ffb_tel_board_on] = 1;
      expected.words[k_ffb_tel_board_torque] = c.torque;
      expected.words[k_ffb_tel_board_spring] = c.spring;
      expected.words[k_ffb_tel_board_vib] = c.vibration;
    }
    kaltorrecomp_ffb_telemetry got{};
    kaltorrecomp_port_ffb_telemetry_get(&got);
    EXPECT_EQ(words_of(got), words_of(expected)) << c.what;
  }
}

// The writer publishes record n with every word n; a reader must never see
// a record mixed from two publications, nor one that does not match the
// count it is returned with.
TEST_F(PortTelemetry, ConcurrentReaderNeverSeesATornRecord) {
  // Relies on the fixture having reset the publication count to 0 and on no board being fitted,
  // since a board would overwrite some words. Word value and count then match for every
  // publication.
  constexpr int32_t k_records = 200000;
  std::thread writer([] {
    for (int32_t n = 1; n <= k_records; n++) {
      kaltorrecomp_ffb_telemetry r;
      for (int32_t& w : r.words) w = n;
      kaltorrecomp_port_ffb_telemetry(&r);
    }
  });
  uint32_t count = 0, reads = 0, torn = 0, behind = 0;
  // Runs until the reader has seen the final count. It may skip publications, and reads made
  // before the first one return count 0 with an all-zero record, which also matches.
  while (count < uint32_t(k_records)) {
    kaltorrecomp_ffb_telemetry got;
    uint32_t now = kaltorrecomp_port_ffb_telemetry_get(&got);
    reads++;
    // The count must not go backwards between two reads by the same thread. Failures are tallied,
    // not asserted, because leaving the test with the writer still joinable would end the process.
    if (now < count) behind++;
    count = now;
    for (int32_t w : got.words) {
      if (w != int32_t(now)) {
        torn++;
        // One mismatch marks the record, so torn counts records and not words.
        break;
      }
    }
  }
  writer.join();
  EXPECT_EQ(torn, 0u) << "of " << reads << " reads";
  EXPECT_EQ(behind, 0u);
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(nullptr), uint32_t(k_records));
}

// ---- Link queries ----

// What the game's link calls answer without a session: its reports are
// taken and dropped, and every query says no link.
void expect_no_session() {
  // The values reported here are arbitrary and the pointers null: with no session the calls only
  // have to return. Used with the program's boards and again with the null row, so both must
  // answer alike.
  kaltorrecomp_port_link_state(19, 1, 2);
  kaltorrecomp_link_set_probes(nullptr, nullptr);
  kaltorrecomp_link_result(nullptr);
  kaltorrecomp_link_contact_skipped();
  EXPECT_EQ(kaltorrecomp_link_contact_off(), 0);
  EXPECT_EQ(kaltorrecomp_link_catchup_off(), 0);
  EXPECT_EQ(kaltorrecomp_link_rivals_off(), 0);
  EXPECT_EQ(kaltorrecomp_link_online_race(), 0);
  EXPECT_EQ(kaltorrecomp_link_field(), 0u);
  EXPECT_EQ(kaltorrecomp_link_unit_parked(0), 0);
}

TEST_F(PortLink, QueriesWithoutASessionAnswerNoSession) {
  expect_no_session();
  EXPECT_EQ(kaltorrecomp_link_unit_parked(3), 0);
  EXPECT_STREQ(kaltorrecomp_link_status(), "");
  EXPECT_EQ(kaltorrecomp_link_idle(), 0);
  // The session name has a fallback, unlike the status text, which is empty without a session.
  EXPECT_STRNE(kaltorrecomp_link_session_name(), "");
}

TEST_F(PortLink, BackendChoiceRoundTripsThroughItsSettingsName) {
  EXPECT_EQ(kaltorrecomp_link_backend(), 0);
  EXPECT_STREQ(kaltorrecomp_link_backend_name(), "lockstep");
  // The setter returns the choice now in force, not the argument: 7 is stored and returned as 1.
  EXPECT_EQ(kaltorrecomp_link_backend_set(7), 1);
  EXPECT_EQ(kaltorrecomp_link_backend(), 1);
  EXPECT_STREQ(kaltorrecomp_link_backend_name(), "modern");
  EXPECT_EQ(kaltorrecomp_link_backend_set(0), 0);
  EXPECT_STREQ(kaltorrecomp_link_backend_name(), "lockstep");
}


// ---- The boards behind the port ----

bool file_exists(const std::string& path) {
  // Opened for reading, so the check cannot create the file whose absence it is used to prove.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The program's row stands from before main. The null row plays alone with
// no drive board: no session, no back-end choice kept, the telemetry's board
// columns as the game wrote them even with a board fitted, and no force
// model log.
TEST_F(PortLink, TheNullRowPlaysAloneWithNoDriveBoard) {
  // Installing returns the row that was in place, kept here so it can be put back. The fixture
  // does not restore it, and the checks in this test are therefore EXPECTs: a failed one still
  // reaches the reinstall below.
  const kaltorrecomp_port_boards* program = kaltorrecomp_port_boards_install(nullptr);
  EXPECT_EQ(program, &k_port_boards_program);
  kt_test::scratch_dir dir("port_null");
  const std::string log = dir.path() + "/ffb2.csv";
  kt_test::scoped_switch model_log("KT_FFB2_LOG", log.c_str());
  kaltorrecomp_port_reset();

  expect_no_session();
  EXPECT_STREQ(kaltorrecomp_link_status(), "");
  EXPECT_EQ(kaltorrecomp_link_idle(), 0);
  EXPECT_STREQ(kaltorrecomp_link_session_name(), "VORN RACE");
  // The same request is accepted with the program's row; here the setter answers 0 to show that
  // the choice was not kept.
  EXPECT_EQ(kaltorrecomp_link_backend_set(1), 0);
  EXPECT_EQ(kaltorrecomp_link_backend(), 0);
  EXPECT_STREQ(kaltorrecomp_link_backend_name(), "lockstep");

  kt_test::fit_fake_drive();
  // The same input as the "fitted after a field" case above, where it changes the board's words.
  // Finding the game's record unchanged here therefore shows that the row, not an idle board, is
  // the reason.
  kt_test::fake_drive_pairs({{0xFE, 0xB3}, {0xFC, 0x64}, {0xFC, 0x11}, {0xFC, 0x22}, {0xFC, 0x03}});
  drive_board_field_tick(128);
  const kaltorrecomp_ffb_telemetry game = record_of(500);
  kaltorrecomp_port_ffb_telemetry(&game);
  kaltorrecomp_ffb_telemetry got{};
  // Exactly 1, because the port was reset after the row was swapped and the game has published
  // once since.
  EXPECT_EQ(kaltorrecomp_port_ffb_telemetry_get(&got), 1u);
  EXPECT_EQ(words_of(got), words_of(game));
  EXPECT_FALSE(file_exists(log));

  // The program's row back: the board's words and the log return.
  kaltorrecomp_port_boards_install(program);
  // The board stayed fitted throughout, but the log needs a new publication before its file
  // appears.
  kaltorrecomp_port_ffb_telemetry(&game);
  kaltorrecomp_port_ffb_telemetry_get(&got);
  EXPECT_EQ(got.words[k_ffb_tel_board_on], 1);
  EXPECT_TRUE(file_exists(log));
  kaltorrecomp_port_reset();  // closes the log before the folder goes
}

}  // namespace
