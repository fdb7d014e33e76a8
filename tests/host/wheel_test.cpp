// The wheel module: binding values and keys, layouts and the start-up
// watch, scores and choice over candidate records, and hot-plug with SDL's
// virtual joysticks.
#include "host/wheel.h"

#include <SDL.h>

#include <cstring>
#include <string>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "host/wheel_internal.h"
#include "tests/host/platform_fixture.h"

namespace {

using host_test::read_text;
using host_test::write_text;

// ---- binding values ---------------------------------------------------------------

struct parse_case {
  const char* value;
  int valid;  // entries that parse
  uint32_t vendor, product;
  // An occurrence of -1 means that the entry has no "#N". The hat direction is SDL's bit, for
  // instance 8 for left, and stays 0 for axes and buttons.
  int occurrence, kind, number, hat_dir, invert;  // of the first stored source
  const char* error;
};

TEST(WheelBinds, ParserReadsGoodEntriesAndNamesTheFirstBadOne) {
  const parse_case cases[] = {
      {" 046D:C24F a1i", 1, 0x046D, 0xC24F, -1, k_src_axis, 1, 0, 1, ""},
      {"346E:0005#1 b13\r\n", 1, 0x346E, 0x0005, 1, k_src_button, 13, 0, 0, ""},
      {"044F:B660\tH0L", 1, 0x044F, 0xB660, -1, k_src_hat, 0, 8, 0, ""},
      {"046D:C24F a0, 346E:0005#1 b13, 044F:B660 h0u", 3, 0x046D, 0xC24F, -1, k_src_axis, 0, 0, 0,
       ""},
      {"046D:C24Fa1", 0, 0, 0, 0, 0, 0, 0, 0,
       "'046D:C24Fa1': expected a<N>, b<N> or h<N><dir> after the device"},
      {"46D:C24F b200", 0, 0, 0, 0, 0, 0, 0, 0, "'46D:C24F b200': bad number"},
      {"046D:C24F h0x", 0, 0, 0, 0, 0, 0, 0, 0,
       "'046D:C24F h0x': hat needs a direction u, r, d or l"},
      {"046D:C24F b3 x", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F b3 x': trailing 'x'"},
      {"12345:0001 b1", 0, 0, 0, 0, 0, 0, 0, 0, "'12345:0001 b1': expected VVVV:PPPP"},
      {"046D b1", 0, 0, 0, 0, 0, 0, 0, 0, "'046D b1': expected VVVV:PPPP"},
      {"046D:C24F#16 b1", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F#16 b1': bad #occurrence"},
      {"046D:C24F# b1", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F# b1': bad #occurrence"},
      {"046D:C24F z1", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F z1': expected a<N>, b<N> or h<N><dir>"},
      {"046D:C24F a16", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F a16': bad number"},
      {"046D:C24F a", 0, 0, 0, 0, 0, 0, 0, 0, "'046D:C24F a': bad number"},
      // A bad entry costs only itself; the first error is the one told.
      {"x, 046D:C24F b2, 046D:C24F q", 1, 0x046D, 0xC24F, -1, k_src_button, 2, 0, 0,
       "'x': expected VVVV:PPPP"},
      {" , ,\t", 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"", 0, 0, 0, 0, 0, 0, 0, 0, ""},
  };
  // Letters may be in either case, a tab serves as a blank, and a line end after the entry is
  // ignored. Axes go up to 15, so a16 is a bad number, as is b200.
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.value);
    bind_set b;
    // Left without a value on purpose of the check: for a good list the parser itself must write
    // the empty text.
    char err[200];
    EXPECT_EQ(bind_parse_list(c.value, &b, err, sizeof err), c.valid);
    EXPECT_STREQ(err, c.error);
    // With at most three entries in these values, the number parsed and the number stored are the
    // same. They part once a list is longer than the set can hold.
    EXPECT_EQ(b.count, c.valid);
    // Without a good entry there is no first source to compare.
    if (c.valid == 0) continue;
    const bind_src& s = b.src[0];
    EXPECT_EQ(s.vendor, c.vendor);
    EXPECT_EQ(s.product, c.product);
    EXPECT_EQ(s.occurrence, c.occurrence);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.number, c.number);
    EXPECT_EQ(s.hat_dir, c.hat_dir);
    EXPECT_EQ(s.invert, c.invert);
  }
}

TEST(WheelBinds, NineEntriesStoreTheFirstEight) {
  std::string value;
  // One digit is enough for the nine button numbers 0 to 8. The comma goes in front of each entry
  // but the first.
  for (int i = 0; i < 9; i++) value += (i ? "," : "") + std::string("0001:0002 b") + char('0' + i);
  bind_set b;
  char err[100];
  // The result counts the entries that parse, 9, while the set holds 8. The last stored source is
  // button 7, so the ninth entry, button 8, is the one dropped.
  EXPECT_EQ(bind_parse_list(value.c_str(), &b, err, sizeof err), 9);
  EXPECT_EQ(b.count, 8);
  EXPECT_EQ(b.src[7].number, 7);
  // Only the first 255 characters of a value count: no entry is read past them.
  std::string long_value(250, ' ');
  // The entry starts at character 250, so the cut at 255 leaves "0001:" of it, which is no entry.
  long_value += "0001:0002 b12";
  EXPECT_EQ(bind_parse_list(long_value.c_str(), &b, err, sizeof err), 0);
}

// Starts from zeros, so the occurrence is 0 until bd_number sets it. A serial or path too long for
// its field is cut and still ends in a zero.
bind_dev dev(uint32_t vendor, uint32_t product, const char* serial, const char* path) {
  bind_dev d{};
  d.vendor = vendor;
  d.product = product;
  std::snprintf(d.serial, sizeof d.serial, "%s", serial);
  std::snprintf(d.path, sizeof d.path, "%s", path);
  return d;
}

// The same steps run twice: once with twins that have serials, and once with twins that can be
// told apart by their paths alone.
TEST(WheelBinds, AnOccurrenceFollowsItsUnitWhenTheOrderChanges) {
  for (bool by_serial : {true, false}) {
    SCOPED_TRACE(by_serial ? "serial" : "path");
    // A device with other ids stands between the twins. It must not be counted with them, so the
    // second twin gets occurrence 1 and not 2.
    bind_dev devs[3] = {dev(0x1234, 1, by_serial ? "A" : "", "/dev/a"), dev(0x0BAD, 2, "", ""),
                        dev(0x1234, 1, by_serial ? "B" : "", "/dev/b")};
    bd_number(devs, 3);
    EXPECT_EQ(devs[0].occurrence, 0);
    EXPECT_EQ(devs[1].occurrence, 0);
    EXPECT_EQ(devs[2].occurrence, 1);
    bind_set b;
    char err[100];
    ASSERT_EQ(bind_parse_list("1234:0001#1 a2, 1234:0001 b0", &b, err, sizeof err), 2);
    int hits[16];
    // This match also ties the source to the unit it finds, the one with serial B or path /dev/b.
    // The later matches depend on it, so it has to happen while both twins are present.
    ASSERT_EQ(bind_match(&b.src[0], devs, 3, hits, 16), 1);
    EXPECT_EQ(hits[0], 2);
    EXPECT_EQ(bind_match(&b.src[1], devs, 3, hits, 16), 2);  // no occurrence: every unit
    // The first unit goes; the second becomes occurrence 0 but stays the one meant.
    bind_dev after[2] = {devs[1], devs[2]};
    bd_number(after, 2);
    EXPECT_EQ(after[1].occurrence, 0);
    // No device has occurrence 1 in this list. The source still matches, because the unit it was
    // tied to is there at index 1.
    ASSERT_EQ(bind_match(&b.src[0], after, 2, hits, 16), 1);
    EXPECT_EQ(hits[0], 1);
    // A new unit that takes occurrence 1 is not the one meant.
    bind_dev other[2] = {devs[2], dev(0x1234, 1, by_serial ? "C" : "", "/dev/c")};
    bd_number(other, 2);
    // Now the stranger holds occurrence 1 and the known unit 0. Going by the number would give
    // index 1, going by the unit gives 0.
    ASSERT_EQ(bind_match(&b.src[0], other, 2, hits, 16), 1);
    EXPECT_EQ(hits[0], 0);
  }
}

// ---- the keys in the settings file ------------------------------------------------

class WheelKeys : public host_test::ScratchDir {
 protected:
  // These tests read and write the settings file and nothing else, so SDL is not started.
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    settings_set_path("vornrace.ini");
  }
  void load(const std::string& text) {
    // The module is given the same file that the settings are loaded from. A failed write ends
    // this helper but not the test that called it.
    ASSERT_TRUE(write_text("vornrace.ini", text));
    settings_load();
    wheel_init("vornrace.ini");
  }
  // The wheel lines of the file as a save writes them, in order.
  std::string wheel_lines() {
    // This really saves: after the call the file holds what is in memory, which the tests use to
    // load it once more.
    EXPECT_EQ(settings_save(), 1);
    std::string text = read_text("vornrace.ini"), out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      // A key counts only at the very start of a line, so an indented or commented line is not
      // collected. Comparing from position 0 also works for lines shorter than the prefix.
      if (line.compare(0, 5, "bind_") == 0 || line.compare(0, 6, "wheel_") == 0 ||
          line.compare(0, 8, "shifter_") == 0) {
        out += line + "\n";
      }
      at = end + 1;
    }
    return out;
  }
};

TEST_F(WheelKeys, SavedKeysLoadBackUnchangedAndAClearedBindingStaysCleared) {
  load(
      "wheel_gas_axis=3\nwheel_lock=540\nbind_gas = 046D:C24F a1i\n"
      "bind_start=046D:C24F b3, 046D:C24F b3 x\nbind_frob=0001:0002 b1\nshifter_high=neutral\n"
      "bind_view1=046D:C24F h0x\n");
  // The key is written with blanks around its "=" in the file. They are accepted here and are gone
  // in the saved line.
  const bind_set& gas = wheel_shared().bset.act[k_ba_gas];
  EXPECT_EQ(gas.set, 1);
  EXPECT_EQ(gas.src[0].invert, 1);
  // One of the two entries is good, and that one is used although the other does not parse.
  EXPECT_EQ(wheel_shared().bset.act[k_ba_start].count, 1);
  // The only entry lacks a proper direction, so the action counts as not bound.
  EXPECT_EQ(wheel_shared().bset.act[k_ba_view1].set, 0);
  EXPECT_EQ(wheel_shared().bset.shifter_neutral, 1);
  EXPECT_EQ(wheel_shared().bset.lines, 3);
  std::string first = wheel_lines();
  EXPECT_NE(first.find("wheel_gas_axis=3\nwheel_lock=540\n"), std::string::npos) << first;
  EXPECT_NE(first.find("bind_gas=046D:C24F a1i\n"), std::string::npos) << first;
  // A value with a bad entry, or nothing valid, is written back as it stood.
  EXPECT_NE(first.find("bind_start=046D:C24F b3, 046D:C24F b3 x\n"), std::string::npos);
  EXPECT_NE(first.find("bind_view1=046D:C24F h0x\n"), std::string::npos);
  EXPECT_NE(first.find("bind_frob=0001:0002 b1\n"), std::string::npos);  // kept by the save
  // An action without a binding is saved as a key with nothing behind it.
  EXPECT_NE(first.find("bind_steer=\n"), std::string::npos);
  EXPECT_NE(first.find("shifter_high=neutral\n"), std::string::npos);
  // Loading the saved file gives the same keys again.
  wheel_init("vornrace.ini");
  // Saving what was loaded from a save must change nothing, or the file would drift a little with
  // each run.
  EXPECT_EQ(wheel_lines(), first);
  // A binding cleared in memory does not come back from the old file.
  std::memset(&wheel_shared().bset.act[k_ba_gas], 0, sizeof wheel_shared().bset.act[k_ba_gas]);
  std::string cleared = wheel_lines();
  EXPECT_NE(cleared.find("bind_gas=\n"), std::string::npos) << cleared;
  EXPECT_EQ(cleared.find("a1i"), std::string::npos) << cleared;
}

TEST_F(WheelKeys, TheDefaultShifterIsNeverWritten) {
  load("bind_gear2=0001:0002 b9\n");
  const bind_set& g1 = wheel_shared().bset.act[k_ba_gear1];
  ASSERT_EQ(g1.count, 1);
  // The count says that there is a source and set says that the file gave it. The default shifter
  // has the first without the second, and that is how the save knows to leave it out.
  EXPECT_EQ(g1.set, 0);
  EXPECT_EQ(g1.src[0].vendor, 0x044Fu);
  EXPECT_EQ(g1.src[0].occurrence, -1);
  // Reverse sits on button 7 of the same shifter.
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gear_r].src[0].number, 7);
  const bind_set& g2 = wheel_shared().bset.act[k_ba_gear2];
  ASSERT_EQ(g2.count, 1);  // a gear the file binds gets no shifter source
  EXPECT_EQ(g2.src[0].number, 9);
  std::string lines = wheel_lines();
  // The gear works through the default source but is saved as unbound, so the shifter's ids do not
  // get into the file.
  EXPECT_NE(lines.find("bind_gear1=\n"), std::string::npos);
  EXPECT_EQ(lines.find("044F"), std::string::npos);
}

TEST_F(WheelKeys, AnOverLongLineLosesOnlyItsTailAndAByteOrderMarkHidesNoKey) {
  // The tail of a long line holds what would be a binding of its own.
  std::string text = "bind_coin=0001:0002 b1" + std::string(600, ' ') + "bind_gas=0001:0002 a1\n";
  // The line after the long one has to be read from its own start again, so the brake must be
  // bound.
  text += "bind_brake=0001:0002 a2\n";
  // The same trap for the overrides: blanks after a good value, and a run of 260 digits with
  // another key stuck to its end.
  std::string ovr = "wheel_gas_axis=4" + std::string(300, ' ') +
                    "\nwheel_lock=" + std::string(260, '1') + "wheel_steer_axis=7\n";
  // The mark's three bytes stand directly before "bind_coin". Taken as part of the key, they would
  // make it unknown.
  load("\xEF\xBB\xBF" + text + ovr);
  EXPECT_EQ(wheel_shared().bset.act[k_ba_coin].set, 1);
  // The gas binding stands in the tail of the coin line, more than 600 characters in, and is no
  // line of its own.
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gas].set, 0);
  EXPECT_EQ(wheel_shared().bset.act[k_ba_brake].set, 1);
  // Entry 1 holds the gas axis, whose value was read before the blanks. Entry 0 is the steering
  // axis, which appears just in the tail of the lock line and so stays unset.
  EXPECT_EQ(wheel_shared().ovr[1], 4);
  EXPECT_EQ(wheel_shared().ovr[0], k_ovr_unset);
}

TEST_F(WheelKeys, ResetRemovesBindLinesAndKeepsEveryOtherByte) {
  const std::string text =
      "scale=3\r\nbind_gas=0001:0002 a1\r\n  bind_brake = 0001:0002 a2\r\nbind_note\r\n"
      "\r\n# bind_x=1\r\nshifter_high=neutral\r\nbind_coin=0001:0002 b1";
  load(text);
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gas].set, 1);
  // Gas, the indented brake and the coin line at the end without a line end are removed.
  // "bind_note" has no "=" and "# bind_x=1" is a comment, so both stay.
  EXPECT_EQ(wheel_reset_binds(), 3);
  EXPECT_EQ(read_text("vornrace.ini"),
            "scale=3\r\nbind_note\r\n\r\n# bind_x=1\r\nshifter_high=neutral\r\n");
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gas].set, 0);
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gas].count, 0);
  EXPECT_EQ(wheel_shared().bset.act[k_ba_gear3].count, 1);  // the shifter is back
  // The shifter_high key is no bind_ line, so it survives in the file and in memory.
  EXPECT_EQ(wheel_shared().bset.shifter_neutral, 1);
  // Nothing left to remove: the file is not rewritten, and the count is 0.
  EXPECT_EQ(wheel_reset_binds(), 0);
  // A byte-order mark stays in front; the bind_ line behind it goes.
  load("\xEF\xBB\xBF bind_gas=0001:0002 a1\nscale=3\n");
  EXPECT_EQ(wheel_reset_binds(), 1);
  // The blank between the mark and the key belongs to the removed line and goes with it.
  EXPECT_EQ(read_text("vornrace.ini"), "\xEF\xBB\xBFscale=3\n");
}

// ---- layouts ----------------------------------------------------------------------

class WheelLayout : public ::testing::Test {
 protected:
  // Overrides and watch live in the module's shared state and would leak from one test into the
  // next, so they are cleared on both sides.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (int32_t& v : wheel_shared().ovr) v = k_ovr_unset;
    wheel_shared().watch = whl_watch{};
  }
  // Parses keys straight from memory, without a file. The old overrides are removed first, because
  // keys missing from the text would otherwise keep their values.
  static void overrides(const char* text) {
    for (int32_t& v : wheel_shared().ovr) v = k_ovr_unset;
    whl_ovr_parse(text, std::strlen(text));
  }
};

TEST_F(WheelLayout, RowsOverridesAndDescriptions) {
  struct row_case {
    uint32_t vendor, product;
    const char* keys;
    const char* desc;
    int gas_axis, gas_invert, start;
  } cases[] = {
      {0x1234, 0x5678, "", "generic", 1, 0, -1},
      {0x1234, 0x5678, "wheel_gas_axis=3\nwheel_btn_start= 7x\nwheel_Lock=1\n",
       "ini (2 keys) over generic [generic]", 3, 0, 7},
      {0x046D, 0xC299, "", "LOGITECH [vendor]", 1, 1, -1},
      {0x046D, 0xC24F, "", "LOGITECH G29 [row]", 1, 1, 9},
      {0x346E, 0x0005, "wheel_gas_invert=1\n", "ini (1 key) over MOZA R3 [row]", 2, 1, 36},
      {0x044F, 0x1234, "", "THRUSTMASTER [vendor]", 2, 1, -1},
      // The key must stand alone before its "=".
      {0x0EB7, 0x0001, " wheel_gas_axis=3\n", "FANATEC [vendor]", 1, 1, -1},
  };
  // "7x" is read as 7. "wheel_Lock" differs in case from the real key and does not count, so that
  // row reports two keys and its lock stays at 900.
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.desc);
    overrides(c.keys);
    // Has to follow the overrides, which it lays over the row, vendor or generic values it picks
    // by the ids.
    set_layout(c.vendor, c.product);
    EXPECT_STREQ(wheel_shared().lay_desc, c.desc);
    EXPECT_EQ(wheel_shared().lay.gas_axis, c.gas_axis);
    EXPECT_EQ(wheel_shared().lay.gas_invert, c.gas_invert);
    EXPECT_EQ(wheel_shared().lay.start, c.start);
    EXPECT_EQ(wheel_shared().lay.lock, 900);
  }
  EXPECT_EQ(whl_known_product(0x046D, 0xC272), 1);
  // This product gets its vendor's layout in the table above, but that does not make it a known
  // product.
  EXPECT_EQ(whl_known_product(0x046D, 0xC299), 0);
}

// Buttons and hat stay zero, so nothing but the axes can look like activity.
wheel_raw raw_with(int axes, int16_t value) {
  wheel_raw r{};
  r.axes = axes;
  for (int a = 0; a < axes; a++) r.axis[a] = value;
  return r;
}

// Feeds reads from open time on, 40 ms apart, until the watch ends or the
// read limit; the last verdict.
int run_watch(wheel_raw* r, int has_haptic, int reads = 80) {
  // The first read is at 1000, so callers start the watch at 1000 or earlier. Two seconds are over
  // at i = 50 and the sixtieth read comes at i = 59, so the watch ends there and the limit of 80
  // is not reached.
  int verdict = k_watch_running;
  for (int i = 0; i < reads && wheel_shared().watch.warm; i++)
    verdict = watch_step(r, 1000 + 40u * i, has_haptic);
  return verdict;
}

TEST_F(WheelLayout, TheRestCheckFlipsAPedalTheFileDoesNotFix) {
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "wheel_gas_invert=0" : "no key");
    overrides(fixed ? "wheel_gas_invert=0\n" : "");
    set_layout(0x1234, 0x5678);
    wheel_raw r = raw_with(3, 0);
    // The generic layout has the gas on axis 1 and expects it to rest at the bottom. 30000 is near
    // the top.
    r.axis[1] = 30000;
    watch_start(1000);
    // The check waits for half a second: at 1499 only 499 ms have passed, at 1500 it runs.
    EXPECT_EQ(watch_step(&r, 1499, 0), k_watch_running);
    EXPECT_EQ(wheel_shared().lay.gas_invert, 0);
    watch_step(&r, 1500, 0);
    // The pedal is flipped unless the file has the key. Even a key that says 0, the value the
    // layout has anyway, counts as a decision.
    EXPECT_EQ(wheel_shared().lay.gas_invert, fixed ? 0 : 1);
    r.axis[1] = -30000;  // checked once only
    // A second check would see the pedal near the bottom and turn the flag back to 0.
    watch_step(&r, 1600, 0);
    EXPECT_EQ(wheel_shared().lay.gas_invert, fixed ? 0 : 1);
  }
  // A rig-verified row is left alone.
  overrides("");
  set_layout(0x346E, 0x0005);
  wheel_raw r = raw_with(6, 0);
  // Axis 2 is the gas in this row, and at 32767 it would be flipped under the generic layout's
  // rule.
  r.axis[2] = 32767;
  watch_start(0);
  watch_step(&r, 600, 0);
  EXPECT_EQ(wheel_shared().lay.gas_invert, 0);
}

TEST_F(WheelLayout, TheWatchJudgesAWheelThatNeverMoves) {
  set_layout(0x1234, 0x5678);
  // A wheel with axes but no sign of life is dead, unless it has force feedback, which lets it be
  // kept. Without axes there is nothing to judge, and a held button is sign enough.
  struct watch_case {
    const char* name;
    int axes;
    bool moves, button;
    int haptic, verdict;
  } cases[] = {
      {"still", 3, false, false, 0, k_watch_dead},
      {"still with force feedback", 3, false, false, 1, k_watch_kept_ffb},
      {"no axes", 0, false, false, 0, k_watch_ok},
      {"a button", 3, false, true, 0, k_watch_ok},
      {"moving", 3, true, false, 0, k_watch_ok},
  };
  for (const watch_case& c : cases) {
    SCOPED_TRACE(c.name);
    wheel_raw r = raw_with(c.axes, -32768);
    r.button[3] = c.button;
    watch_start(1000);
    if (c.moves) {
      // The first read gives the watch its starting values. The axis is changed after it, as a
      // change made before would have nothing to be compared with.
      watch_step(&r, 1000, c.haptic);
      r.axis[2] = 5;
    }
    EXPECT_EQ(run_watch(&r, c.haptic), c.verdict);
    // Whatever the verdict, the watch is over once it is given.
    EXPECT_EQ(wheel_shared().watch.warm, 0);
  }
  // Two seconds are not enough without 60 reads, nor 60 reads without two seconds.
  wheel_raw r = raw_with(3, 0);
  watch_start(0);
  // The time is long past two seconds, but these are just 59 reads.
  for (int i = 0; i < 59; i++) EXPECT_EQ(watch_step(&r, 5000, 0), k_watch_running);
  watch_start(0);
  for (int i = 0; i < 100; i++) EXPECT_EQ(watch_step(&r, 1999, 0), k_watch_running);
  // The hundred reads before were enough in number. This is the first that also reaches two
  // seconds, and the verdict comes at once.
  EXPECT_EQ(watch_step(&r, 2000, 0), k_watch_dead);
}

TEST_F(WheelLayout, APedalRestingMidRangeIsCorrected) {
  set_layout(0x1234, 0x5678);  // gas axis 1, brake axis 2, neither inverted
  wheel_raw r = raw_with(3, 0);
  watch_start(1000);
  r.axis[0] = 100;  // the wheel moves, so it is not dead
  run_watch(&r, 0);
  // Index 0 is the gas and index 1 the brake. Both rested at 0, the middle of the range, while the
  // watch ran.
  EXPECT_EQ(wheel_shared().watch.mid[0], 1);
  EXPECT_EQ(wheel_shared().watch.mid[1], 1);
  // Values nearer to the middle than 16384 count as a released pedal and become -32768, the rest
  // value of a pedal that is not inverted. From 16384 on, in either direction, the value passes
  // unchanged.
  struct {
    int16_t in, out;
  } cases[] = {{16383, -32768}, {-16383, -32768}, {16384, 16384}, {-16384, -16384}, {32767, 32767}};
  for (auto c : cases) {
    r.axis[1] = c.in;
    mid_correct(&r);
    EXPECT_EQ(r.axis[1], c.out) << c.in;
  }
  // An inverted pedal rests at the top, so the same correction must give 32767 here.
  wheel_shared().lay.brake_invert = 1;
  r.axis[2] = 0;
  mid_correct(&r);
  EXPECT_EQ(r.axis[2], 32767);
  // An axis beyond the sample's count is never touched, and an override of
  // the axis keeps the flag off.
  wheel_raw two = raw_with(2, 0);
  mid_correct(&two);
  // The gas on axis 1 lies within the two axes and is still corrected. The brake's axis 2 does not
  // exist in this sample.
  EXPECT_EQ(two.axis[1], -32768);
  // The key names the axis the generic layout uses anyway. It is enough that the file sets it: the
  // gas flag stays off, while the brake is still found resting in the middle.
  overrides("wheel_gas_axis=1\n");
  set_layout(0x1234, 0x5678);
  watch_start(1000);
  r = raw_with(3, 0);
  r.axis[0] = 100;
  run_watch(&r, 0);
  EXPECT_EQ(wheel_shared().watch.mid[0], 0);
  EXPECT_EQ(wheel_shared().watch.mid[1], 1);
}

// ---- scores and choice ------------------------------------------------------------

wheel_cand cand(uint32_t vendor, uint32_t product, int wheel_type, int controller, int axes,
                int dead, int ffb) {
  return wheel_cand{vendor, product, wheel_type, controller, axes, dead, ffb};
}

TEST(WheelChoice, ScoresAndTheBestCandidate) {
  const wheel_cand known_ffb = cand(0x346E, 0x0005, 0, 0, -1, 0, 1);
  const wheel_cand known = cand(0x046D, 0xC24F, 0, 1, -1, 0, 0);
  const wheel_cand wheel_ffb = cand(0x1111, 1, 1, 0, -1, 0, 1);
  const wheel_cand wheel = cand(0x1111, 2, 1, 0, -1, 0, 0);
  const wheel_cand dead_known = cand(0x0EB7, 0x0020, 0, 0, -1, 1, 0);
  const wheel_cand stick3 = cand(0x2222, 1, 0, 0, 3, 0, 0);
  const wheel_cand stick2 = cand(0x2222, 2, 0, 0, 2, 0, 0);
  const wheel_cand pad_wheel = cand(0x3333, 1, 1, 1, -1, 0, 0);
  const wheel_cand pad = cand(0x3333, 2, 0, 1, 6, 0, 0);
  const wheel_cand shifter = cand(0x044F, 0xB660, 1, 0, 3, 0, 1);
  // The class is 3 for a known product, 2 for a wheel type, 1 for three axes and otherwise 0. The
  // score adds 10 for a device that is not dead and 20 for force feedback, so a known one with it
  // has 3 + 10 + 20 = 33. Class 0 scores 0 whatever else it has: the gear shift is of wheel type
  // with force feedback and gets nothing.
  struct score_case {
    const char* name;
    wheel_cand c;
    int cls, score;
  } scores[] = {
      {"known with force feedback", known_ffb, 3, 33},
      {"known", known, 3, 13},
      {"wheel type with force feedback", wheel_ffb, 2, 32},
      {"wheel type", wheel, 2, 12},
      {"dead known", dead_known, 3, 3},
      {"three axes", stick3, 1, 11},
      {"two axes", stick2, 0, 0},
      {"controller of wheel type", pad_wheel, 2, 12},
      {"controller", pad, 0, 0},
      {"gear shift", shifter, 0, 0},
  };
  for (const score_case& s : scores) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(cand_class(&s.c), s.cls);
    EXPECT_EQ(cand_score(&s.c), s.score);
  }
  // Force feedback outweighs the class, 32 against 13, and so does being alive, 11 against 3. A
  // candidate with score 0 is not picked, so a list of those gives -1. Where n is 2 the third
  // entry is just filler.
  struct pick_case {
    const char* name;
    wheel_cand c[3];
    int n, best;
  } picks[] = {
      {"known with ffb over wheel type", {wheel, known_ffb}, 2, 1},
      {"wheel type with ffb over known", {known, wheel_ffb}, 2, 1},
      {"three axes over a dead known product", {dead_known, stick3}, 2, 1},
      {"a dead one alone is the last resort", {dead_known, pad}, 2, 0},
      {"equal scores: the lower index", {stick2, wheel, wheel}, 3, 1},
      {"a controller also of wheel type", {pad, pad_wheel}, 2, 1},
      {"never the gear shift", {shifter, pad, stick2}, 3, -1},
  };
  for (const pick_case& p : picks) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(cand_best(p.c, p.n), p.best);
  }
  // The wheel rule the pad logic and the probe use.
  EXPECT_EQ(wheel_rule(0x044F, 0xB660, 1), 0);
  // A known product is a wheel even when SDL does not give it the wheel type. An unknown one
  // depends on that type.
  EXPECT_EQ(wheel_rule(0x046D, 0xC260, 0), 1);
  EXPECT_EQ(wheel_rule(0x1111, 1, 1), 1);
  EXPECT_EQ(wheel_rule(0x1111, 1, 0), 0);
}

// SDL's joystick subsystem on the dummy driver, with virtual joysticks.
class WheelHotPlug : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ASSERT_TRUE(write_text("vornrace.ini", ""));
    wheel_init("vornrace.ini");
  }
  // The module lets go of its joystick before the devices and the subsystem disappear.
  void TearDown() override {
    wheel_shutdown();
    host_test::detach_virtuals();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    host_test::ScratchDir::TearDown();
  }
  // Attaches a virtual joystick; its device index.
  static int attach(SDL_JoystickType type, uint16_t vendor, uint16_t product, int axes) {
    // Four buttons, which a later read of the chosen wheel must report.
    return host_test::attach_virtual(type, vendor, product, axes, 4, "VIRTUAL TEST");
  }
  // The event is handed straight to the module, without SDL's queue, so the result tells whether
  // the choice changed.
  static int added(int index) {
    SDL_Event e{};
    e.type = SDL_JOYDEVICEADDED;
    e.jdevice.which = index;
    return wheel_handle_event(&e);
  }
  static int removed(SDL_JoystickID id) {
    SDL_Event e{};
    e.type = SDL_JOYDEVICEREMOVED;
    // Here SDL's field is the instance id, since a removed device no longer has an index. The
    // tests therefore ask for the id before they detach.
    e.jdevice.which = id;
    return wheel_handle_event(&e);
  }
};

TEST_F(WheelHotPlug, AWheelIsChosenAndDroppedWhenUnplugged) {
  EXPECT_EQ(wheel_present(), 0);
  int stick = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x2222, 1, 2);
  ASSERT_GE(stick, 0) << SDL_GetError();
  EXPECT_EQ(added(stick), 0);  // two axes do not qualify
  EXPECT_EQ(wheel_present(), 0);
  int w = attach(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0001, 3);
  ASSERT_GE(w, 0);
  EXPECT_EQ(wheel_claims_controller(w), 1);
  EXPECT_EQ(wheel_claims_controller(stick), 0);
  EXPECT_EQ(added(w), 1);
  EXPECT_EQ(wheel_present(), 1);
  EXPECT_STREQ(wheel_shared().lay_desc, "generic");
  EXPECT_EQ(added(w), 0);  // the same choice again changes nothing
  char list[1024];
  list_str(list, sizeof list);
  EXPECT_NE(std::strstr(list, "sees 2 joystick(s):"), nullptr) << list;
  // The list shows the class, 2 for a wheel type, and not the full score of 12.
  EXPECT_NE(std::strstr(list, "1111:0001 wheel score 2 ADOPTED]"), nullptr) << list;
  wheel_raw r;
  EXPECT_EQ(wheel_read(0, &r), 1);
  EXPECT_EQ(r.axes, 3);
  EXPECT_EQ(r.buttons, 4);
  // A known product plugged in beside it takes over.
  int known = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x046D, 0xC24F, 3);
  ASSERT_GE(known, 0);
  EXPECT_EQ(added(known), 1);
  EXPECT_STREQ(wheel_shared().lay_desc, "LOGITECH G29 [row]");
  // Unplugging something else changes nothing; unplugging the wheel falls
  // back to the next best.
  SDL_JoystickID stick_id = SDL_JoystickGetDeviceInstanceID(stick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(stick), 0);
  EXPECT_EQ(removed(stick_id), 0);
  EXPECT_EQ(wheel_present(), 1);
  // Detaching the stick moved the later devices down by one, so the index from the attach is out
  // of date. This wheel was attached last and is therefore the last one now.
  int known_index = SDL_NumJoysticks() - 1;
  SDL_JoystickID known_id = SDL_JoystickGetDeviceInstanceID(known_index);
  ASSERT_EQ(SDL_JoystickDetachVirtual(known_index), 0);
  EXPECT_EQ(removed(known_id), 1);
  EXPECT_EQ(wheel_present(), 1);
  EXPECT_STREQ(wheel_shared().lay_desc, "generic");
  // With the stick and the known product gone, the first wheel is the one device left, at index 0.
  SDL_JoystickID wheel_id = SDL_JoystickGetDeviceInstanceID(0);
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  EXPECT_EQ(removed(wheel_id), 1);
  EXPECT_EQ(wheel_present(), 0);
  EXPECT_EQ(wheel_read(0, &r), 0);
}

TEST_F(WheelHotPlug, ADeadWheelIsReplacedOrKeptAsTheLastResort) {
  int w = attach(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0001, 3);
  ASSERT_GE(w, 0);
  // Static because the clock is a lambda without a capture, which can read a static variable but
  // no local one.
  static uint64_t now;
  platform_set_ms_clock([] { return now; });
  // Set before the wheel is chosen, so that its watch starts at a known time.
  now = 1000;
  ASSERT_EQ(added(w), 1);
  wheel_raw r;
  // Seventy reads 40 ms apart pass both limits of the watch, 60 reads and two seconds, with the
  // axes still all the while.
  for (int i = 0; i < 70; i++, now += 40) ASSERT_EQ(wheel_read(0, &r), 1);
  EXPECT_EQ(wheel_shared().watch.warm, 0);
  EXPECT_EQ(wheel_present(), 1);  // dead but alone: kept
  // A second wheel of the same score wins over the dead one now.
  int other = attach(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0002, 3);
  ASSERT_GE(other, 0);
  EXPECT_EQ(added(other), 1);
  char list[1024];
  list_str(list, sizeof list);
  EXPECT_NE(std::strstr(list, "1111:0001 wheel score 2 DEAD]"), nullptr) << list;
  EXPECT_NE(std::strstr(list, "1111:0002 wheel score 2 ADOPTED]"), nullptr) << list;
  // The clock belongs to the whole platform module, so a test that runs after this one would
  // otherwise see time standing still.
  platform_set_ms_clock(nullptr);
}

TEST_F(WheelHotPlug, AJoystickRestartBehindTheModuleLeavesNoStaleHandle) {
  int w = attach(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0001, 3);
  ASSERT_GE(w, 0);
  ASSERT_EQ(added(w), 1);
  // The platform restarts SDL's joysticks, which frees every open handle.
  wheel_live_pause(1);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0);
  wheel_raw r;
  // The module must answer from its own state here. Asking SDL about the old handle would touch
  // freed memory.
  EXPECT_EQ(wheel_read(0, &r), 0);
  EXPECT_EQ(wheel_present(), 0);
  // The virtual device went away with the subsystem, so it has to be attached anew before the
  // module can choose it again.
  w = attach(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0001, 3);
  ASSERT_GE(w, 0);
  EXPECT_EQ(added(w), 1);
  EXPECT_EQ(wheel_read(0, &r), 1);
}

TEST_F(WheelHotPlug, BindingDevicesAreEveryJoystickButThePadNumberedAmongTwins) {
  int a = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x3333, 0x0001, 2);
  // Placed between the twins, so that leaving it out must not disturb their numbering.
  int pad = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x4444, 0x0001, 6);
  int b = attach(SDL_JOYSTICK_TYPE_UNKNOWN, 0x3333, 0x0001, 2);
  ASSERT_TRUE(a >= 0 && pad >= 0 && b >= 0);
  // The pad is named by instance id, which stays the same when indexes shift. It is set before the
  // refresh that leaves it out.
  wheel_set_pad_id(SDL_JoystickGetDeviceInstanceID(pad));
  bd_refresh();
  ASSERT_EQ(bd_count(), 2);
  EXPECT_EQ(bd_table()[0].occurrence, 0);
  EXPECT_EQ(bd_table()[1].occurrence, 1);
  EXPECT_EQ(bd_table()[1].vendor, 0x3333u);
  // The first twin goes: the second is occurrence 0 now.
  SDL_JoystickID a_id = SDL_JoystickGetDeviceInstanceID(a);
  ASSERT_EQ(SDL_JoystickDetachVirtual(a), 0);
  removed(a_id);
  bd_refresh();
  ASSERT_EQ(bd_count(), 1);
  EXPECT_EQ(bd_table()[0].occurrence, 0);
  wheel_set_pad_id(-1);
  bd_refresh();  // the pad closed: it is a binding device now
  // The twin that is left and the former pad.
  EXPECT_EQ(bd_count(), 2);
}

// The program's own path: the platform's event pump hands the device events
// to the module, and the player sees the choice in the title.
class WheelPlatform : public host_test::PlatformTest {
 protected:
  // The devices are detached before the base class takes the platform down.
  void TearDown() override {
    host_test::detach_virtuals();
    host_test::PlatformTest::TearDown();
  }
};

TEST_F(WheelPlatform, APluggedWheelIsChosenAndUnpluggingDropsIt) {
  // The binding is given at the start so that the save made by the choice can be checked for it
  // below.
  start("bind_gas=1111:0001 a1\n");
  ASSERT_EQ(platform_poll(), 1);
  EXPECT_EQ(wheel_present(), 0);
  int index =
      host_test::attach_virtual(SDL_JOYSTICK_TYPE_WHEEL, 0x1111, 0x0001, 3, 8, "VIRTUAL WHEEL", 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  // Attaching has queued an added event. It reaches the module with this poll and not before.
  ASSERT_EQ(platform_poll(), 1);
  EXPECT_EQ(wheel_present(), 1);
  EXPECT_NE(std::strstr(platform_title_text(), "wheel: VIRTUAL WHEEL 1111:0001"), nullptr)
      << platform_title_text();
  // The choice saved the settings, with the wheel keys as they were read.
  EXPECT_NE(settings_text().find("bind_gas=1111:0001 a1\n"), std::string::npos);
  // Nothing was attached or removed since, so the index is still the right one.
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  ASSERT_EQ(platform_poll(), 1);
  EXPECT_EQ(wheel_present(), 0);
  EXPECT_NE(std::strstr(platform_title_text(), "wheel: VIRTUAL WHEEL unplugged"), nullptr)
      << platform_title_text();
}

}  // namespace
