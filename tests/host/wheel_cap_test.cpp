// The quick setup: what a capture detects over tables of samples, how the
// detection is described and written as a binding value, START masking,
// the in-place rewrite of the settings file, and whole captures through
// SDL's virtual joysticks.
#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/settings.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/runtime/files.h"

namespace {

using host_test::read_text;
using host_test::write_text;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The sample starts zeroed, so its buttons and hat are released; just the first `axes` entries
// take `value`, which must fit in 16 bits because it is cast to int16_t.
wheel_raw at_rest(int axes, int buttons, int value = 0) {
  wheel_raw r{};
  r.axes = axes;
  r.buttons = buttons;
  r.hats = 1;
  for (int a = 0; a < axes; a++) r.axis[a] = int16_t(value);
  return r;
}

// `occurrence` counts identical devices from zero. The same twin is therefore written `#1` in a
// binding value but shown as `#2` in a description.
bind_dev device(uint32_t vendor, uint32_t product, int occurrence) {
  bind_dev d{};
  d.vendor = vendor;
  d.product = product;
  d.occurrence = occurrence;
  return d;
}

// Puts a binding straight into the shared table, with no settings file involved. The parser's
// message is dropped and `set` follows the count, so a value that yields no source leaves the
// action unbound and the test that used it fails later.
void bind(int action, const char* value) {
  bind_set& b = wheel_shared().bset.act[action];
  char err[120];
  bind_parse_list(value, &b, err, sizeof err);
  b.set = b.count > 0;
}

// Bindings, layout and capture state are shared by the whole process, so both are reset before and
// after each test. `cap_` belongs to the test itself and is handed to cap_start and cap_step
// directly, which lets the tables below run without SDL devices.
class WheelCap : public ::testing::Test {
 protected:
  void SetUp() override {
    wheel_reset();
    wheel_cap_reset();
  }
  void TearDown() override {
    wheel_reset();
    wheel_cap_reset();
  }
  std::unique_ptr<cap_state> cap_ = std::make_unique<cap_state>();
};

// ---- axes ---------------------------------------------------------------------------

struct axis_case {
  const char* name;
  int kind;
  int rest;
  // Entries past `polls` are zero and are not fed to the capture.
  int moves[3];  // axis 0 at each poll
  int polls;
  int detected_at;  // the poll that detects it, 0 none
  // Compared just for rows that are detected; it has no meaning when `detected_at` is 0.
  int inverted;
};

// Steering needs a sweep between extremes: from -16383 to 16384 is 32767 and is refused, while
// -20000 to 20000 is 40000 and is detected at the second poll. The first large move then sets the
// direction, and a rise means inverted. A pedal needs one move away from rest: -32768 to -16384 is
// 16384 and is refused, one step more is accepted. A pedal is inverted when its value falls as it
// is pressed.
TEST_F(WheelCap, AxisCapturesDecideDirectionFromTheFirstLargeMove) {
  // Near an end of the range there is no room for a large move, so a short step that reaches the
  // end counts instead. From 31000 to 32767 is 1767 and rises; 31000 to 31999 stops short of the
  // end, and 32000 to 32767 is just 767, so in both of those the later fall to -32768 decides and
  // the axis is not inverted.
  const axis_case cases[] = {
      {"turned left then right", k_cap_steer, 0, {-20000, 20000}, 2, 2, 0},
      {"turned right then left", k_cap_steer, 0, {20000, -20000}, 2, 2, 1},
      {"a sweep of half the range is noise", k_cap_steer, 0, {-16383, 16384, 0}, 3, 0, 0},
      {"a first move of half the range is no rise", k_cap_steer, 0, {16383, -20000}, 2, 2, 0},
      {"a first move past half the range rises", k_cap_steer, 0, {16384, -20000}, 2, 2, 1},
      {"near the top end a short step rises", k_cap_steer, 31000, {32767, -32768}, 2, 2, 1},
      {"a step short of the end does not", k_cap_steer, 31000, {31999, -32768}, 2, 2, 0},
      {"nor a step to the end too short", k_cap_steer, 32000, {32767, -32768}, 2, 2, 0},
      {"near the bottom end it falls", k_cap_steer, -31000, {-32768, 32767}, 2, 2, 0},
      {"a pedal resting high falls when pressed", k_cap_pedal, 32767, {-32768}, 1, 1, 1},
      {"a pedal resting low rises", k_cap_pedal, -32768, {32767}, 1, 1, 0},
      {"a quarter of the range is noise", k_cap_pedal, -32768, {-16384, -32768}, 2, 0, 0},
      {"just past a quarter is a pedal", k_cap_pedal, -32768, {-16383}, 1, 1, 0},
      {"a pedal resting mid-range pressed down", k_cap_pedal, 0, {-20000}, 1, 1, 1},
  };
  for (const axis_case& c : cases) {
    SCOPED_TRACE(c.name);
    wheel_raw raws[1] = {at_rest(3, 4)};
    // Axis 0 must hold its rest position before cap_start, which takes this sample as the
    // reference for the later moves. Axes 1 and 2 stay at zero and so can't be the ones detected.
    raws[0].axis[0] = int16_t(c.rest);
    bind_dev devs[1] = {device(0x046D, 0xC24F, 0)};
    cap_start(cap_.get(), c.kind, raws, 1);
    int detected_at = 0;
    // The loop ends at the first detection, so `detected_at` is the earliest poll and the sample
    // still holds the position that `moved` is checked against.
    for (int p = 0; p < c.polls && !detected_at; p++) {
      raws[0].axis[0] = int16_t(c.moves[p]);
      if (cap_step(cap_.get(), devs, raws, nullptr, 0)) detected_at = p + 1;
    }
    EXPECT_EQ(detected_at, c.detected_at);
    if (!detected_at) continue;
    const cap_found& f = cap_->found;
    EXPECT_EQ(f.device, 0);
    EXPECT_EQ(f.what, k_src_axis);
    EXPECT_EQ(f.number, 0);
    EXPECT_EQ(f.inverted, c.inverted);
    EXPECT_EQ(f.rest, c.rest);
    // `moved` is the position at the detecting poll, not the distance from rest.
    EXPECT_EQ(f.moved, c.moves[detected_at - 1]);
  }
}

// All axes rest at -32768. The first device's axis 1 goes to 0, a move of 32768; the second's axis
// 2 goes to 32767, a move of 65535, and wins unless it is listed as taken. With `second_high` at 0
// both moves are 32768 and the first device is chosen.
TEST_F(WheelCap, TheLargestAxisWinsAndCapturedAxesAreSkipped) {
  struct case_row {
    const char* name;
    int second_high;  // where the second device's axis 2 goes
    // Holds vendor, product, occurrence and axis number. All four must match for an axis to be
    // skipped, which is why the twin and the other product change one field each and leave the
    // axis eligible.
    cap_axis taken;
    int ntaken;
    int device, axis;
  };
  const case_row cases[] = {
      {"the wider sweep wins", 32767, {}, 0, 1, 2},
      {"a tie goes to the first in table order", 0, {}, 0, 0, 1},
      {"a captured axis is skipped", 32767, {0x1234, 0x0001, 0, 2}, 1, 0, 1},
      {"the same axis of a twin is not", 32767, {0x1234, 0x0001, 1, 2}, 1, 1, 2},
      {"nor the same axis of another product", 32767, {0x1234, 0x0002, 0, 2}, 1, 1, 2},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    // Samples are rebuilt for each row, so a move from the row before can't leak into the new rest
    // state.
    wheel_raw raws[2] = {at_rest(3, 4, -32768), at_rest(3, 4, -32768)};
    bind_dev devs[2] = {device(0x046D, 0xC24F, 0), device(0x1234, 0x0001, 0)};
    cap_start(cap_.get(), k_cap_pedal, raws, 2);
    raws[0].axis[1] = 0;
    raws[1].axis[2] = int16_t(c.second_high);
    ASSERT_EQ(cap_step(cap_.get(), devs, raws, &c.taken, c.ntaken), 1);
    EXPECT_EQ(cap_->found.device, c.device);
    EXPECT_EQ(cap_->found.number, c.axis);
  }
}

// ---- buttons and the hat -------------------------------------------------------------

struct press {
  uint32_t buttons;  // bit n: button n pressed
  // Direction bits as in SDL: 1 up, 2 right, 4 down, 8 left. Diagonals are sums, so 6 is right and
  // down.
  uint8_t hat;
};

struct button_case {
  const char* name;
  // The state passed to cap_start; whatever is pressed here has to be seen released before it can
  // count.
  press start;
  press polls[3];
  int npolls;
  int detected_at;
  int what, number, hat_dir;
};

// Traced for a button held at the start: 0x08 is button 3, still down at poll 1, released at poll
// 2, and so detected at poll 3. When several controls go down in one poll the lowest bit wins:
// 0x90 is buttons 4 and 7 and gives 4, hat 6 gives 2, hat 9 gives 1. Buttons come before the hat.
TEST_F(WheelCap, AButtonOrHatCountsOnlyAfterItWasSeenReleased) {
  const button_case cases[] = {
      {"a press", {0, 0}, {{0x20, 0}}, 1, 1, k_src_button, 5, 0},
      {"held at the start", {0x08, 0}, {{0x08, 0}, {0, 0}, {0x08, 0}}, 3, 3, k_src_button, 3, 0},
      {"two together: the lower", {0, 0}, {{0x90, 0}}, 1, 1, k_src_button, 4, 0},
      {"a button before the hat", {0, 0}, {{0x04, 1}}, 1, 1, k_src_button, 2, 0},
      {"hat right and down: right", {0, 0}, {{0, 6}}, 1, 1, k_src_hat, 0, 2},
      {"hat up and left: up", {0, 0}, {{0, 9}}, 1, 1, k_src_hat, 0, 1},
      {"a hat held at the start", {0, 8}, {{0, 8}, {0, 0}, {0, 4}}, 3, 3, k_src_hat, 0, 4},
      {"beyond the button count", {0, 0}, {{0x200, 0}}, 1, 0, 0, 0, 0},
  };
  for (const button_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes all 32 buttons although the sample declares 8. The row with 0x200 thus really sets
    // button 9, and it must be ignored because of the count, not because the press is absent.
    // Clearing the rest is what makes a release visible.
    auto fill = [](wheel_raw* r, const press& p) {
      for (int b = 0; b < 32; b++) r->button[b] = (p.buttons >> b) & 1;
      r->hat0 = p.hat;
    };
    wheel_raw raws[1] = {at_rest(2, 8)};
    fill(&raws[0], c.start);
    bind_dev devs[1] = {device(0x1234, 0x5678, 0)};
    cap_start(cap_.get(), k_cap_button, raws, 1);
    int detected_at = 0;
    for (int p = 0; p < c.npolls && !detected_at; p++) {
      fill(&raws[0], c.polls[p]);
      if (cap_step(cap_.get(), devs, raws, nullptr, 0)) detected_at = p + 1;
    }
    EXPECT_EQ(detected_at, c.detected_at);
    if (!detected_at) continue;
    EXPECT_EQ(cap_->found.what, c.what);
    EXPECT_EQ(cap_->found.number, c.number);
    EXPECT_EQ(cap_->found.hat_dir, c.hat_dir);
  }
}

// ---- descriptions and values ---------------------------------------------------------

TEST_F(WheelCap, DetectionsAreDescribedAndWrittenAsValuesThatParseBack) {
  struct case_row {
    int kind;
    // In order: device, source kind, number, hat direction, inverted, then the two axis positions,
    // which are left at zero here.
    cap_found found;
    bind_dev dev;
    const char* name;
    // A std::string because the expected text for the overlong name is built at run time.
    std::string desc;
    const char* value;
  };
  const std::string long_name(120, 'x');  // a name is cut at 95 characters
  // Names are put in upper case and each byte outside printable ASCII becomes a blank, so the
  // three bytes after `pad` give three blanks. An empty or null name becomes UNKNOWN DEVICE.
  // Occurrence 0 gets no number in either text; occurrence 15 is `#16` in the description and
  // `#15` in the value.
  const case_row cases[] = {
      {k_cap_steer,
       {0, k_src_axis, 0, 0, 0, 0, 0},
       device(0x046D, 0xC24F, 0),
       "G29 Racing Wheel",
       "G29 RACING WHEEL: AXIS 0",
       "046D:C24F a0"},
      {k_cap_steer,
       {0, k_src_axis, 0, 0, 1, 0, 0},
       device(0x046D, 0xC24F, 0),
       "G29 Racing Wheel",
       "G29 RACING WHEEL: AXIS 0 (REVERSED)",
       "046D:C24F a0i"},
      {k_cap_pedal,
       {0, k_src_axis, 2, 0, 1, 0, 0},
       device(0x346E, 0x0005, 0),
       "pedals",
       "PEDALS: AXIS 2 (FALLS WHEN PRESSED)",
       "346E:0005 a2i"},
      {k_cap_button,
       {1, k_src_button, 5, 0, 0, 0, 0},
       device(0x1234, 0x5678, 1),
       "Box",
       "BOX #2: BUTTON 5",
       "1234:5678#1 b5"},
      {k_cap_button,
       {0, k_src_hat, 0, 8, 0, 0, 0},
       device(0x044F, 0xB660, 0),
       "pad\x01\xC3\xA4~",
       "PAD   ~: HAT 0 LEFT",
       "044F:B660 h0l"},
      {k_cap_button,
       {0, k_src_hat, 0, 1, 0, 0, 0},
       device(0x044F, 0xB660, 15),
       "",
       "UNKNOWN DEVICE #16: HAT 0 UP",
       "044F:B660#15 h0u"},
      {k_cap_button,
       {0, k_src_button, 127, 0, 0, 0, 0},
       device(0x0001, 0x0002, 0),
       nullptr,
       "UNKNOWN DEVICE: BUTTON 127",
       "0001:0002 b127"},
      {k_cap_button,
       {0, k_src_button, 0, 0, 0, 0, 0},
       device(0x0001, 0x0002, 0),
       long_name.c_str(),
       std::string(95, 'X') + ": BUTTON 0",
       "0001:0002 b0"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.value);
    // The kind matters to the description alone: an inverted axis reads REVERSED for steering and
    // FALLS WHEN PRESSED for a pedal, while the value gets the same `i` suffix for both.
    cap_->kind = c.kind;
    cap_->found = c.found;
    char desc[256], value[48];
    cap_describe(cap_.get(), &c.dev, c.name, desc, sizeof desc);
    cap_value(&cap_->found, &c.dev, value, sizeof value);
    EXPECT_EQ(desc, c.desc);
    EXPECT_STREQ(value, c.value);
    bind_set b;
    char err[120];
    ASSERT_EQ(bind_parse_list(value, &b, err, sizeof err), 1) << err;
    const bind_src& s = b.src[0];
    EXPECT_EQ(s.vendor, c.dev.vendor);
    // A value without `#N` parses to occurrence -1, not 0, so the round trip turns the first
    // device into one with no occurrence named.
    EXPECT_EQ(s.occurrence, c.dev.occurrence ? c.dev.occurrence : -1);
    EXPECT_EQ(s.kind, c.found.what);
    EXPECT_EQ(s.number, c.found.number);
    EXPECT_EQ(s.invert, c.found.inverted);
    EXPECT_EQ(s.hat_dir, c.found.what == k_src_hat ? c.found.hat_dir : 0);
  }
}

// ---- START masking -------------------------------------------------------------------

TEST_F(WheelCap, StartIsMaskedFromTheMenusBindingThenTheGamesThenTheLayout) {
  struct case_row {
    const char* name;
    const char* ui_start;  // null: unbound
    const char* start;
    // Index of the open wheel in the device table, or -1 for none. Just the layout fallback
    // depends on it.
    int wheel_index;
    int cleared_device, cleared_button;  // -1: nothing cleared
  };
  // Each step is tried when the one before finds no button on a present device. In the third row
  // 9999:0001 is absent, so the game's button 1 on device 0 is cleared; in the fourth the menu's
  // START is an axis and is passed over the same way. At most one button is cleared.
  const case_row cases[] = {
      {"the menu's START first", "1234:5678 b3", "046D:C24F b1", 0, 1, 3},
      {"the game's START without it", nullptr, "046D:C24F b1", 0, 0, 1},
      {"a menu START on no present device masks nothing", "9999:0001 b3", "046D:C24F b1", 0, 0, 1},
      {"nor one that is an axis", "1234:5678 a0", "046D:C24F b1", 0, 0, 1},
      {"the layout's START on the open wheel", nullptr, nullptr, 0, 0, 9},
      {"nothing without a wheel", nullptr, nullptr, -1, -1, -1},
  };
  set_layout(0x046D, 0xC24F);  // START is button 9
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    // Bindings are dropped between rows but the layout set above stays, and the fifth row relies
    // on that to find button 9.
    bind_clear_all();
    if (c.ui_start) bind(k_ba_ui_start, c.ui_start);
    if (c.start) bind(k_ba_start, c.start);
    wheel_raw raws[2] = {at_rest(2, 12), at_rest(2, 12)};
    // Every button is held, so a cleared one stands out and the loop below also catches a button
    // that was cleared by mistake.
    for (wheel_raw& r : raws) std::memset(r.button, 1, 12);
    bind_dev devs[2] = {device(0x046D, 0xC24F, 0), device(0x1234, 0x5678, 0)};
    EXPECT_EQ(cap_mask(raws, devs, 2, c.wheel_index), c.cleared_device < 0 ? 0 : 1);
    for (int d = 0; d < 2; d++) {
      for (int b = 0; b < 12; b++) {
        bool masked = d == c.cleared_device && b == c.cleared_button;
        EXPECT_EQ(raws[d].button[b], masked ? 0 : 1) << "device " << d << " button " << b;
      }
    }
  }
}

// ---- the present binding -------------------------------------------------------------

TEST_F(WheelCap, NowDescribesTheFirstSourceOfABoundAction) {
  bind(k_ba_gas, "046D:C24F a1i");
  // Two sources, of which the first is the one described: the expected text is BUTTON 7.
  bind(k_ba_coin, "046D:C24F b7, 046D:C24F b8");
  bind(k_ba_view1, "044F:B660 h0l");
  bind_default_shifter();  // gear sources that are not set bindings
  struct case_row {
    const char* action;
    // The buffer size told to the function, terminator included: 5 leaves room for `BUTT`. With 0
    // nothing may be written.
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"gas", 32, 1, "AXIS 1"}, {"coin", 32, 1, "BUTTON 7"}, {"view1", 32, 1, "HAT 0 LEFT"},
      {"coin", 5, 1, "BUTT"},   {"brake", 32, 0, ""},        {"gear1", 32, 0, ""},
      {"start", 32, 0, ""},     {"frob", 32, 0, "?"},        {"gas", 0, 0, "?"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.action);
    // The question mark tells an untouched buffer from an emptied one. A known action without a
    // binding empties it, while an unknown action or a size of 0 leaves it alone; all of these
    // return 0.
    char text[32] = "?";
    EXPECT_EQ(wheel_cap_now(c.action, text, c.size), c.result);
    EXPECT_STREQ(text, c.text);
  }
  // A null action and a null buffer are refused even though the size claims room.
  EXPECT_EQ(wheel_cap_now(nullptr, nullptr, 8), 0);
}

// ---- rewriting the settings file -------------------------------------------------------

class WheelCapFile : public host_test::ScratchDir {
 protected:
  void TearDown() override {
    wheel_cap_reset();
    host_test::ScratchDir::TearDown();
  }
  // The names in the scratch folder, so that a test sees no temporary file
  // is left behind.
  std::vector<std::string> names() {
    // If the folder can't be opened the list is empty. readdir promises no order, so the tests
    // compare against a list of a single name.
    std::vector<std::string> out;
    DIR* dir = opendir(".");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    }
    if (dir) closedir(dir);
    return out;
  }
};

// The key's line is replaced by `key = value` and keeps its own line ending, or its lack of one.
// When the key is absent a line is appended in the file's style, after first ending an unfinished
// last line: `scale=3` gains a newline before the new line and another after it. A second line
// with the key is removed. A longer key, a comment or a key without `=` doesn't match.
TEST_F(WheelCapFile, OnlyTheKeysLineIsRewrittenEveryOtherByteKept) {
  const char* v = "046D:C24F a2";
  struct case_row {
    const char* name;
    const char* before;  // null: no file
    const char* after;
  } cases[] = {
      {"LF", "scale=3\nbind_gas=1\nmute=0\n", "scale=3\nbind_gas = 046D:C24F a2\nmute=0\n"},
      {"CRLF, blanks about the key", "scale=3\r\n  bind_gas =x\r\nmute=0\r\n",
       "scale=3\r\nbind_gas = 046D:C24F a2\r\nmute=0\r\n"},
      {"the key last without a final newline", "scale=3\r\nbind_gas=1",
       "scale=3\r\nbind_gas = 046D:C24F a2"},
      {"key absent, no final newline", "scale=3", "scale=3\nbind_gas = 046D:C24F a2\n"},
      {"key absent, CRLF", "scale=3\r\nmute=0\r\n",
       "scale=3\r\nmute=0\r\nbind_gas = 046D:C24F a2\r\n"},
      {"key absent, CRLF, no final newline", "scale=3\r\nmute=0",
       "scale=3\r\nmute=0\r\nbind_gas = 046D:C24F a2\r\n"},
      {"the key twice: one line, where the first stood", "bind_gas=1\nscale=3\n bind_gas = 2\n",
       "bind_gas = 046D:C24F a2\nscale=3\n"},
      {"look-alikes are other lines", "bind_gas2=1\n# bind_gas=1\nbind_gas\n",
       "bind_gas2=1\n# bind_gas=1\nbind_gas\nbind_gas = 046D:C24F a2\n"},
      {"an empty file", "", "bind_gas = 046D:C24F a2\n"},
      {"no file", nullptr, "bind_gas = 046D:C24F a2\n"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the row before, so that the row with a null `before` really starts
    // without one. The result is ignored since there may be nothing to remove.
    unlink("vornrace.ini");
    if (c.before) {
      ASSERT_TRUE(write_text("vornrace.ini", c.before));
    }
    EXPECT_EQ(cap_ini_write("vornrace.ini", "bind_gas", v), 1);
    EXPECT_EQ(read_text("vornrace.ini"), c.after);
    // The folder must hold just the settings file, so a temporary file left by the rewrite fails
    // the row.
    EXPECT_EQ(names(), std::vector<std::string>{"vornrace.ini"});
  }
}

// Each block gives the rewrite a different reason to fail and expects 0 with the old bytes intact.
// The blocks build on each other's file, so their order matters.
TEST_F(WheelCapFile, AFailedRewriteLeavesTheFileAsItWas) {
  const std::string text = "scale=3\r\nbind_gas=1\r\n";
  {
    SCOPED_TRACE("read-only");
    ASSERT_TRUE(write_text("vornrace.ini", text));
    ASSERT_EQ(chmod("vornrace.ini", 0444), 0);
    EXPECT_EQ(cap_ini_write("vornrace.ini", "bind_gas", "046D:C24F a2"), 0);
    EXPECT_EQ(read_text("vornrace.ini"), text);
    // Made writable again so that the next block fails for lack of space and not for lack of
    // permission, and so that the later write_text can work.
    ASSERT_EQ(chmod("vornrace.ini", 0644), 0);
  }
  {
    SCOPED_TRACE("the disk full");
    // No file may grow past 8 bytes while the limit stands, and the new text is longer, so the
    // write can't complete. The limit is lifted before anything else is checked.
    kt_test::file_size_limit limit(8);
    EXPECT_EQ(cap_ini_write("vornrace.ini", "bind_gas", "046D:C24F a2"), 0);
    limit.lift();
    EXPECT_EQ(read_text("vornrace.ini"), text);
  }
  {
    SCOPED_TRACE("too big to be a settings file");
    // Over the limit by the length of `text`, so the size check has to refuse it.
    const std::string big = text + std::string(k_settings_file_max, '#');
    ASSERT_TRUE(write_text("vornrace.ini", big));
    EXPECT_EQ(cap_ini_write("vornrace.ini", "bind_gas", "046D:C24F a2"), 0);
    EXPECT_EQ(read_text("vornrace.ini"), big);
  }
  // Checked before `folder.ini` is made, since that name would appear in the list too.
  EXPECT_EQ(names(), std::vector<std::string>{"vornrace.ini"});
  {
    SCOPED_TRACE("a folder");
    ASSERT_EQ(mkdir("folder.ini", 0755), 0);
    EXPECT_EQ(cap_ini_write("folder.ini", "bind_gas", "046D:C24F a2"), 0);
    struct stat st;
    ASSERT_EQ(stat("folder.ini", &st), 0);
    // The path must still be a folder: a rewrite that replaces its target must not have put a file
    // in its place.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  // The parent folder doesn't exist, so there is nowhere to write either the file or a temporary
  // one.
  EXPECT_EQ(cap_ini_write("no-such-folder/vornrace.ini", "bind_gas", "046D:C24F a2"), 0);
}

// The result of cap_bind tells whether the value was parsed and made live, not whether it was
// saved. The locked file and the empty path therefore still give 1, and only the log line tells
// the player that nothing was stored.
TEST_F(WheelCapFile, ABindingIsLiveWhetherOrNotTheFileTakesIt) {
  ASSERT_TRUE(write_text("vornrace.ini", "scale=3\n"));
  ASSERT_TRUE(write_text("locked.ini", "scale=3\n"));
  ASSERT_EQ(chmod("locked.ini", 0444), 0);
  struct case_row {
    const char* path;
    const char* value;
    int result;
    const char* said;
  } cases[] = {
      {"vornrace.ini", "046D:C24F a2", 1,
       "quick setup: bind_gas = 046D:C24F a2 (written to vornrace.ini, live)"},
      {"locked.ini", "046D:C24F a3", 1,
       "quick setup: bind_gas = 046D:C24F a3 (live; vornrace.ini could not be written: "
       "locked.ini)"},
      {"", "046D:C24F a4", 1,
       "quick setup: bind_gas = 046D:C24F a4 (live; vornrace.ini could not be written: no path)"},
      {"vornrace.ini", "046D:C24F q4", 0,
       "quick setup: bind_gas = 046D:C24F q4 did not parse: '046D:C24F q4': expected a<N>, b<N> "
       "or h<N><dir>"},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.value);
    // The path is set directly in the shared state, so each row chooses its file without loading
    // any settings.
    wheel_copy(wheel_shared().ini_path, sizeof wheel_shared().ini_path, c.path);
    CaptureStderr();
    int result = cap_bind(k_ba_gas, c.value, nullptr);
    std::string said = GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    // The text is matched together with its prefix and line end, so extra words at the end of the
    // message fail the row.
    EXPECT_NE(said.find(std::string("[wheel] ") + c.said + "\n"), std::string::npos) << said;
    const bind_set& gas = wheel_shared().bset.act[k_ba_gas];
    EXPECT_EQ(gas.set, c.result);
    // The last row runs while a4 from the row before is live. A value that doesn't parse leaves
    // the action unbound with an empty text; the earlier binding is not kept.
    EXPECT_STREQ(gas.text, c.result ? c.value : "");
  }
  // a2 is from the first row. The others must not reach this file: a3 and a4 had a different path
  // or none, and the last value was rejected before any write.
  EXPECT_EQ(read_text("vornrace.ini"), "scale=3\nbind_gas = 046D:C24F a2\n");
  EXPECT_EQ(read_text("locked.ini"), "scale=3\n");
}

// ---- whole captures through SDL ----------------------------------------------------------

class WheelCapDevices : public host_test::ScratchDir {
 protected:
  // The base class prepares the scratch folder first, because `start` writes its settings file by
  // a relative name.
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    wheel_cap_reset();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  // Goes from users to owners: the capture and the wheel let go of their devices, then the test's
  // handles are closed, then the virtual devices are detached, and SDL's subsystems are released
  // last because the earlier steps still need them.
  void TearDown() override {
    wheel_cap_reset();
    wheel_shutdown();
    for (SDL_Joystick* j : mine_) SDL_JoystickClose(j);
    host_test::detach_virtuals();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    host_test::ScratchDir::TearDown();
  }
  // Settings have to be on disk before wheel_init reads them. A fatal assertion leaves just this
  // helper, not the test that called it.
  void start(const char* settings) {
    ASSERT_TRUE(write_text("vornrace.ini", settings));
    wheel_init("vornrace.ini");
  }
  // Attaches a virtual joystick and opens a handle of the test's own to
  // move its controls.
  SDL_Joystick* attach(uint16_t vendor, uint16_t product, const char* name, int axes,
                       SDL_JoystickType type = SDL_JOYSTICK_TYPE_UNKNOWN) {
    // Uses EXPECT because fatal assertions need a void function; callers check the returned
    // pointer themselves. The 40 buttons make room for button 36, which one layout uses as START.
    int index = host_test::attach_virtual(type, vendor, product, axes, 40, name);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    EXPECT_NE(j, nullptr) << SDL_GetError();
    if (j) mine_.push_back(j);
    return j;
  }
  // SDL holds a virtual control's new value back until the next joystick update, so without that
  // call the following poll would still see the old state. `axis` does the same.
  static void button(SDL_Joystick* j, int b, int down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(j, b, uint8_t(down)), 0);
    SDL_JoystickUpdate();
  }
  static void axis(SDL_Joystick* j, int a, int value) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(j, a, int16_t(value)), 0);
    SDL_JoystickUpdate();
  }
  static int poll(std::string* text = nullptr) {
    char buf[160] = "";
    int got = wheel_cap_poll(buf, sizeof buf);
    if (text) *text = buf;
    return got;
  }
  // Handles opened by the test, kept so that TearDown can close them even when a test stops early.
  std::vector<SDL_Joystick*> mine_;
};

TEST_F(WheelCapDevices, AButtonOfTheSecondTwinIsCapturedAndWrittenToTheFile) {
  // The menu has an A button, so START is the player's and never captured.
  start("scale=3\r\nbind_ui_a=1234:5678#0 b1\r\nbind_ui_start=1234:5678 b0\r\n");
  SDL_Joystick* first = attach(0x1234, 0x5678, "Box", 2);
  ASSERT_NE(first, nullptr);
  CaptureStderr();
  ASSERT_EQ(wheel_cap_begin(k_cap_button), 1);
  EXPECT_NE(GetCapturedStderr().find("quick setup: listening on 1 device(s) for a button\n"),
            std::string::npos);
  // The hold is 1 while listening, 2 once the capture has ended, and 0 after a reset.
  EXPECT_EQ(wheel_shared().ui_hold, 1);

  // A second box comes with a button already held: the capture starts over
  // silently, and the held button is its rest state.
  SDL_Joystick* second = attach(0x1234, 0x5678, "Box", 2);
  ASSERT_NE(second, nullptr);
  button(second, 3, 1);
  CaptureStderr();
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(GetCapturedStderr().find("listening"), std::string::npos);
  // A further poll with button 3 still down, to show that the restart took it as held and not as a
  // fresh press.
  EXPECT_EQ(poll(), 0);
  button(second, 0, 1);  // START, held in the menu
  EXPECT_EQ(poll(), 0);
  // Button 3 is released in the same step as button 5 goes down, and button 0 remains held, so
  // button 5 is the one new press.
  button(second, 3, 0);
  button(second, 5, 1);
  std::string text;
  CaptureStderr();
  ASSERT_EQ(poll(&text), 1);
  EXPECT_NE(GetCapturedStderr().find(
                "quick setup: detected BOX #2: BUTTON 5 (device 1234:5678#1, button 5)\n"),
            std::string::npos);
  EXPECT_EQ(text, "BOX #2: BUTTON 5");
  EXPECT_EQ(wheel_shared().ui_hold, 2);
  EXPECT_EQ(poll(), 1);  // no longer listening: the answer stands

  char value[48];
  ASSERT_EQ(wheel_cap_spec(value, sizeof value), 1);
  EXPECT_STREQ(value, "1234:5678#1 b5");
  // An unknown action is refused, and the detection survives it: the next call applies the same
  // one to `coin`.
  EXPECT_EQ(wheel_cap_apply("frob", value, sizeof value), 0);
  ASSERT_EQ(wheel_cap_apply("coin", value, sizeof value), 1);
  EXPECT_STREQ(value, "1234:5678#1 b5");
  // The new line ends in CRLF like the rest of the file, and the lines before it are unchanged.
  EXPECT_EQ(read_text("vornrace.ini"),
            "scale=3\r\nbind_ui_a=1234:5678#0 b1\r\nbind_ui_start=1234:5678 b0\r\n"
            "bind_coin = 1234:5678#1 b5\r\n");
  const bind_set& coin = wheel_shared().bset.act[k_ba_coin];
  EXPECT_EQ(coin.set, 1);
  ASSERT_EQ(coin.count, 1);
  EXPECT_EQ(coin.src[0].occurrence, 1);
  EXPECT_EQ(coin.src[0].number, 5);
  char now[32];
  EXPECT_EQ(wheel_cap_now("coin", now, sizeof now), 1);
  EXPECT_STREQ(now, "BUTTON 5");

  // The detection follows its device: the first twin unplugged, it is the
  // only one and named as such; once it has gone too, it names nothing.
  auto unplug = [](SDL_Joystick* j) {
    // Compares instance IDs because device indexes shift when one is removed. Walking down from
    // the top keeps the indexes still to be visited valid after a detach.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; i--) {
      if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(j)) {
        ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0);
      }
    }
  };
  unplug(first);
  // The occurrence is worked out from the devices present now, so the same detection that gave
  // `#1` before has no number once its twin is gone.
  ASSERT_EQ(wheel_cap_spec(value, sizeof value), 1);
  EXPECT_STREQ(value, "1234:5678 b5");
  unplug(second);
  EXPECT_EQ(wheel_cap_spec(value, sizeof value), 0);
  // On failure the buffer is emptied, so a caller can't pick up the value from the call before.
  EXPECT_STREQ(value, "");
  EXPECT_EQ(wheel_cap_apply("coin", value, sizeof value), 0);

  wheel_cap_reset();
  EXPECT_EQ(wheel_shared().ui_hold, 0);
  EXPECT_EQ(poll(), 0);
}

TEST_F(WheelCapDevices, AnAxisCapturedOnceIsIgnoredUntilTheCaptureIsReset) {
  start("");
  SDL_Joystick* pedals = attach(0x1234, 0x0001, "Pedals", 3);
  ASSERT_NE(pedals, nullptr);
  // Moved to the low end before the capture begins, since that position becomes the rest state a
  // press is measured from.
  for (int a = 0; a < 3; a++) axis(pedals, a, -32768);
  char value[48];

  ASSERT_EQ(wheel_cap_begin(k_cap_pedal), 1);
  axis(pedals, 2, 32767);
  ASSERT_EQ(poll(), 1);
  ASSERT_EQ(wheel_cap_apply("gas", value, sizeof value), 1);
  EXPECT_STREQ(value, "1234:0001 a2");
  // Released before the next begin; otherwise the pressed position would be taken as rest and
  // pressing again would be no move at all.
  axis(pedals, 2, -32768);

  // The brake: pressing the gas again is not it.
  ASSERT_EQ(wheel_cap_begin(k_cap_pedal), 1);
  axis(pedals, 2, 32767);
  EXPECT_EQ(poll(), 0);
  // The gas is still fully down here. Its sweep is as wide as the brake's, so the brake can win
  // only because the gas axis is skipped.
  axis(pedals, 1, 32767);
  std::string text;
  ASSERT_EQ(poll(&text), 1);
  EXPECT_EQ(text, "PEDALS: AXIS 1");
  ASSERT_EQ(wheel_cap_apply("brake", value, sizeof value), 1);
  EXPECT_EQ(read_text("vornrace.ini"), "bind_gas = 1234:0001 a2\nbind_brake = 1234:0001 a1\n");
  axis(pedals, 1, -32768);
  axis(pedals, 2, -32768);

  // Stopping keeps the menu buttons held until they are released.
  ASSERT_EQ(wheel_cap_begin(k_cap_pedal), 1);
  wheel_cap_stop();
  EXPECT_EQ(wheel_shared().ui_hold, 2);
  axis(pedals, 1, 32767);
  // A full press after the stop is not picked up, which shows that polling doesn't resume a
  // stopped capture.
  EXPECT_EQ(poll(), 0);
  axis(pedals, 1, -32768);

  wheel_cap_reset();
  ASSERT_EQ(wheel_cap_begin(k_cap_pedal), 1);
  // The same axis that was ignored above is accepted now, because the reset also forgot which axes
  // had been captured.
  axis(pedals, 2, 32767);
  ASSERT_EQ(poll(&text), 1);
  EXPECT_EQ(text, "PEDALS: AXIS 2");
}

TEST_F(WheelCapDevices, NowFallsBackToTheOpenWheelsLayoutButtons) {
  start("");
  SDL_Joystick* wheel = attach(0x346E, 0x0005, "R3", 6, SDL_JOYSTICK_TYPE_WHEEL);
  ASSERT_NE(wheel, nullptr);
  SDL_Event e{};
  e.type = SDL_JOYDEVICEADDED;
  // For an added device SDL puts the device index here, not the instance ID; the wheel is the one
  // joystick the test attaches, so it is index 0.
  e.jdevice.which = 0;
  ASSERT_EQ(wheel_handle_event(&e), 1);
  ASSERT_EQ(wheel_present(), 1);
  struct case_row {
    const char* action;
    const char* text;
  } cases[] = {
      {"start", "BUTTON 36"},
      {"ui_start", "BUTTON 36"},
      {"ui_a", "BUTTON 0"},
      {"ui_b", "BUTTON 1"},
      {"gas", ""},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.action);
    char text[32] = "?";
    // With a wheel open the result is 1 even for `gas`, which has no layout button to name and so
    // gets an empty text. The buttons come from the layout, as the settings bind nothing.
    EXPECT_EQ(wheel_cap_now(c.action, text, sizeof text), 1);
    EXPECT_STREQ(text, c.text);
  }
  // The layout's START is masked on the wheel: only another button counts.
  ASSERT_EQ(wheel_cap_begin(k_cap_button), 1);
  button(wheel, 36, 1);
  EXPECT_EQ(poll(), 0);
  // Button 36 stays down, so this also shows that a held START doesn't block the detection of
  // another button.
  button(wheel, 2, 1);
  std::string text;
  ASSERT_EQ(poll(&text), 1);
  EXPECT_EQ(text, "R3: BUTTON 2");
}

}  // namespace
