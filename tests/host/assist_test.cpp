// Steering assistance: the steering byte conversion and the letter snap, the
// selection's table built from zone tables, the pace of both screens under
// the stick and the keyboard, the name entry across letters, new selection
// steps, the game's out-of-range announcements, and one read through the
// port's announcements.
#include "host/assist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/startup/port.h"

namespace {

constexpr int32_t k_full_right = 32767;
constexpr int k_untouched = 77;  // a steering byte no screen produces here

uint64_t g_field;
uint64_t test_clock() { return g_field; }

class Assist : public ::testing::Test {
 protected:
  void SetUp() override {
    assist_reset();
    g_field = 0;
    kaltorrecomp_port_reset();
    kaltorrecomp_port_set_clock(test_clock);
  }
  void TearDown() override {
    assist_reset();
    kaltorrecomp_port_reset();  // the runtime's field clock again
  }
};

// The defaults of the settings file and no input.
assist_in quiet() {
  assist_in in{};
  in.rate = 3;
  in.deadzone = 8000;
  in.kb_target = 128;
  return in;
}

assist_in name_entry(int32_t letters) {
  assist_in in = quiet();
  in.name_on = 1;
  in.letters = letters;
  return in;
}

assist_in selection(int32_t step, int32_t last, int32_t shown, const int8_t (&zones)[16]) {
  assist_in in = quiet();
  in.select_on = 1;
  in.step = step;
  in.last = last;
  in.shown = shown;
  std::memcpy(in.zones, zones, sizeof in.zones);
  return in;
}

int steer(const assist_in& in) { return assist_steer(&in, k_untouched); }

// The byte of the choice the selection starts on, read after the smallest
// deflection to the right: that keeps the position on the choice shown.
int byte_of_shown(const assist_in& base) {
  assist_reset();
  assist_in in = base;
  in.deadzone = 0;
  in.stick_x = 1;
  return steer(in);
}

// Holds a control for some fields; the last byte.
int hold(assist_in in, int32_t stick_x, int fields) {
  in.stick_x = stick_x;
  int byte = -1;
  for (int i = 0; i < fields; i++) byte = steer(in);
  return byte;
}

constexpr int8_t k_halves[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
// Two zones a choice: eight choices.
constexpr int8_t k_eighths[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};

TEST(AssistConv, EndsAndCentreOfTheSteeringRange) {
  struct Case {
    int s, byte;
  } cases[] = {
      {0, 128},   {1, 134},   {-1, 122},  {5, 136},  {127, 208}, {-127, 48},     {128, 208},
      {-128, 48}, {100, 192}, {-124, 50}, {64, 171}, {-64, 85},  {INT_MAX, 208}, {INT_MIN, 48},
  };
  for (const Case& c : cases) EXPECT_EQ(conv(c.s), c.byte) << c.s;
}

TEST(AssistSnap, NearestLetterPositionWithinTheWheel) {
  struct Case {
    float p, snapped;
  } cases[] = {
      {-124, -124},  {-120.01f, -124}, {-120, -116}, {-118, -116},  {0, 4},      {100, 100},
      {104.1f, 100}, {127, 100},       {-127, -124}, {-1e9f, -124}, {1e9f, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(snap(c.p), c.snapped) << c.p;
}

// Each case: the zones and last choice announced, and the steering value of
// each choice in the table that results.
TEST_F(Assist, SelectionTableFromTheZones) {
  struct Case {
    const char* what;
    int32_t last;
    int8_t zones[16];
    std::vector<int> entries;
  } cases[] = {
      {"two halves", 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, {-63, 64}},
      {"zone 15 only", 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0}, {120}},
      {"zones 3 to 4", 0, {9, 9, 9, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {-63}},
      {"centred choice stored as 1, byte 134",
       0,
       {5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5},
       {1}},
      {"last 2, choice 2 missing", 2, {0, 0, 0, 0, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3}, {-95, -31}},
      {"a gap ends the table", 2, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {-63}},
      {"at most eight choices",
       INT32_MAX,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {-119, -103, -87, -71, -55, -39, -23, -7}},
      {"any zone bytes",
       0,
       {-128, 127, -128, 127, -128, 0, -128, 127, -128, 127, -128, 127, -128, 127, -128, 127},
       {-39}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = int(c.entries.size());
    for (int k = 0; k < n; k++) {
      EXPECT_EQ(byte_of_shown(selection(1, c.last, k, c.zones)), conv(c.entries[k])) << k;
    }
    // Shown beyond the table starts on the last choice; holding either way
    // stops at the table's ends.
    EXPECT_EQ(byte_of_shown(selection(1, c.last, n + 5, c.zones)), conv(c.entries[n - 1]));
    assist_reset();
    EXPECT_EQ(hold(selection(1, c.last, 0, c.zones), k_full_right, 100), conv(c.entries[n - 1]));
    EXPECT_EQ(hold(selection(1, c.last, 0, c.zones), -k_full_right, 100), conv(c.entries[0]));
  }
}

TEST_F(Assist, SelectionCentredUntilMovedThenRestsOnTheNearestChoice) {
  assist_in in = selection(1, 1, 1, k_halves);
  for (int i = 0; i < 5; i++) EXPECT_EQ(steer(in), 128) << "no input yet, field " << i;
  // Three fields left at rate 3 move 0.375 of a choice: still choice 1.
  EXPECT_EQ(hold(in, -k_full_right, 3), conv(64));
  for (int i = 0; i < 5; i++) EXPECT_EQ(steer(in), conv(64)) << "released, field " << i;
  // Five more take it 0.625 further, nearer choice 0.
  EXPECT_EQ(hold(in, -k_full_right, 5), conv(-63));
  EXPECT_EQ(steer(in), conv(-63));
}

// A full deflection from the stick or the steering-right key: the selection
// moves one choice every 8 fields (its byte turning half-way), the name
// entry 3 units a field up to its last letter.
TEST_F(Assist, RateThreePaceOfBothScreens) {
  struct Source {
    const char* what;
    int32_t stick_x, kb_target;
  } sources[] = {
      {"stick", k_full_right, 128},
      {"steer right key", 0, 255},
      {"key under a stick in its dead zone", 4000, 255},
  };
  for (const Source& src : sources) {
    SCOPED_TRACE(src.what);
    assist_reset();
    assist_in in = selection(1, 7, 0, k_eighths);
    in.stick_x = src.stick_x;
    in.kb_target = src.kb_target;
    std::vector<int> turns;
    int before = 128;
    for (int field = 1; field <= 70; field++) {
      int byte = steer(in);
      if (byte != before) turns.push_back(field);
      before = byte;
    }
    EXPECT_EQ(turns, (std::vector<int>{1, 4, 12, 20, 28, 36, 44, 52}));

    assist_reset();
    in = name_entry(0);
    in.stick_x = src.stick_x;
    in.kb_target = src.kb_target;
    for (int field = 1; field <= 80; field++) {
      ASSERT_EQ(steer(in), conv(std::min(-124 + 3 * field, 100))) << field;
    }
    EXPECT_EQ(steer(in), 192);
  }
}

// One field from the choice at 64 after the letters, at rate 32: the
// position moves 32 x v, so the byte shows the shaped deflection v.
TEST_F(Assist, ShapedDeflectionOfTheStickAndTheKeys) {
  struct Case {
    int32_t stick_x, deadzone, kb_target;
    int byte;
  } cases[] = {
      {k_full_right, 8000, 128, conv(96)},  // full deflection is 1
      {-32768, 0, 128, conv(32)},           // beyond full scale clamps to -1
      {16384, 0, 128, conv(80)},            // no dead zone: x itself
      {20384, 8000, 128, conv(80)},         // half-way from the dead zone's edge
      {-20384, 8000, 128, conv(48)},
      {8000, 8000, 128, 171},     // on the dead zone's edge: at rest
      {8000, 8000, 0, conv(32)},  // ... so the steer-left key counts
      {0, 8000, 255, conv(96)},
      {-k_full_right, 8000, 255, conv(32)},  // a deflected stick outranks the key
      {0, 8000, 128, 171},
      {0, 8000, INT32_MIN, conv(32)},
  };
  for (const Case& c : cases) {
    assist_reset();
    assist_in in = name_entry(3);
    in.rate = 32;
    in.stick_x = c.stick_x;
    in.deadzone = c.deadzone;
    in.kb_target = c.kb_target;
    EXPECT_EQ(steer(in), c.byte) << c.stick_x << " " << c.deadzone << " " << c.kb_target;
  }
}

TEST_F(Assist, NameEntryAcrossTheLetters) {
  EXPECT_EQ(steer(name_entry(0)), 50);  // the first letter, at -124
  EXPECT_EQ(hold(name_entry(0), k_full_right, 3), conv(-115));
  // Released, the position snaps to the nearest letter and stays there for
  // the next letter.
  EXPECT_EQ(steer(name_entry(0)), conv(-116));
  EXPECT_EQ(steer(name_entry(1)), conv(-116));
  EXPECT_EQ(hold(name_entry(1), -k_full_right, 5), 50);  // held below the first letter
  EXPECT_EQ(steer(name_entry(2)), 50);

  // The third letter puts the position on the choice at 64.
  EXPECT_EQ(steer(name_entry(3)), 171);
  assist_in fast = name_entry(3);
  fast.rate = 32;
  EXPECT_EQ(hold(fast, -k_full_right, 3), conv(-32));
  EXPECT_EQ(steer(fast), 85);  // released left of -16: the choice at -64
  EXPECT_EQ(hold(fast, -k_full_right, 5), 48);
  EXPECT_EQ(hold(fast, k_full_right, 20), 208);

  // A letter taken back re-snaps the position among the letters.
  EXPECT_EQ(steer(name_entry(2)), 192);
  EXPECT_EQ(steer(name_entry(4)), 171);
  EXPECT_EQ(steer(name_entry(1)), conv(68));

  // The screen's end forgets it: the next entry starts at the first letter.
  EXPECT_EQ(steer(quiet()), k_untouched);
  EXPECT_EQ(steer(name_entry(1)), 50);
}

TEST_F(Assist, NewSelectionStepRebuildsTheTable) {
  const int8_t right_only[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  EXPECT_EQ(hold(selection(4, 1, 0, k_halves), k_full_right, 10), conv(64));
  // The same step keeps its table, whatever the zones now say.
  EXPECT_EQ(steer(selection(4, 1, 0, right_only)), conv(64));
  // A new step starts from the choice shown, centred until moved.
  EXPECT_EQ(steer(selection(5, 1, 0, right_only)), 128);
  EXPECT_EQ(hold(selection(5, 1, 0, right_only), -k_full_right, 10), conv(120));
  // After a field without the selection the same step starts anew too.
  EXPECT_EQ(steer(quiet()), k_untouched);
  EXPECT_EQ(steer(selection(5, 1, 0, k_halves)), 128);
  EXPECT_EQ(hold(selection(5, 1, 0, k_halves), -k_full_right, 1), conv(-63));
}

TEST_F(Assist, OutOfRangeAnnouncementsAreSafe) {
  // No choices: the byte given stands, or the name entry's.
  for (int32_t last : {-1, INT32_MIN}) {
    assist_reset();
    EXPECT_EQ(hold(selection(1, last, 0, k_halves), k_full_right, 3), k_untouched) << last;
  }
  const int8_t none[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  assist_in both = selection(1, 3, 0, none);
  both.name_on = 1;
  EXPECT_EQ(steer(both), 50);

  // A shown choice below 0 starts on the first, one far beyond on the last.
  struct Case {
    int32_t shown;
    int byte;
  } cases[] = {{-3, conv(-63)}, {INT32_MIN, conv(-63)}, {INT32_MAX, conv(64)}};
  for (const Case& c : cases) {
    EXPECT_EQ(byte_of_shown(selection(1, 1, c.shown, k_halves)), c.byte) << c.shown;
  }

  // Rate and dead zone outside the knob's range are held to it.
  assist_in wild = name_entry(0);
  wild.rate = INT32_MAX;
  wild.deadzone = INT32_MAX;
  wild.stick_x = k_full_right;
  assist_reset();
  EXPECT_EQ(steer(wild), conv(-124 + 32));
  wild.rate = INT32_MIN;
  wild.stick_x = INT32_MIN;
  EXPECT_EQ(steer(wild), conv(-124 + 31));
}

TEST_F(Assist, SelectionByteWinsOverTheNameEntry) {
  assist_in both = selection(1, 1, 0, k_halves);
  both.name_on = 1;
  EXPECT_EQ(steer(both), 128);
  EXPECT_EQ(hold(both, k_full_right, 1), conv(-63));
  EXPECT_EQ(steer(quiet()), k_untouched);
}

TEST_F(Assist, ReadsTheAnnouncementsAndTheKnobFromThePort) {
  assist_in in{};
  in.stick_x = 1234;
  in.kb_target = 255;
  kaltorrecomp_name_stick_set(5, 1000);
  assist_read_port(&in);
  EXPECT_EQ(in.name_on, 0);
  EXPECT_EQ(in.select_on, 0);
  EXPECT_EQ(in.rate, 5);
  EXPECT_EQ(in.deadzone, 1000);
  EXPECT_EQ(in.stick_x, 1234);  // the caller's
  EXPECT_EQ(in.kb_target, 255);

  kaltorrecomp_port_name_entry(2, 7);
  kaltorrecomp_port_select(4, 1, 1, k_halves);
  g_field = 2;  // the announcements still hold
  assist_read_port(&in);
  EXPECT_EQ(in.name_on, 1);
  EXPECT_EQ(in.letters, 2);
  EXPECT_EQ(in.select_on, 1);
  EXPECT_EQ(in.step, 4);
  EXPECT_EQ(in.last, 1);
  EXPECT_EQ(in.shown, 1);
  EXPECT_EQ(std::memcmp(in.zones, k_halves, sizeof k_halves), 0);
  in.stick_x = 0;
  in.kb_target = 128;
  EXPECT_EQ(assist_steer(&in, k_untouched), 128);

  // Expired announcements leave zeros behind.
  g_field = 3;
  assist_read_port(&in);
  assist_in expected{};
  expected.rate = 5;
  expected.deadzone = 1000;
  expected.kb_target = 128;
  EXPECT_EQ(std::memcmp(&in, &expected, sizeof in), 0);
}

}  // namespace
