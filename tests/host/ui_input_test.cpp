// The menus' input services: the menu button word, the settings the menus
// change, the key labels, the map rewrites of the settings file, the key
// and pad captures, text, the mouse and the pointer.
#include "host/ui_input.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "tests/host/platform_fixture.h"
#include "tests/support/runtime/files.h"

namespace {

// A bare relative name, so both file helpers of the fixture look for it in the working directory.
const char k_ini[] = "kaltorrecomp.ini";

// Fixed answers in the shape ui_input_set_gpu_probe takes, so a test can choose whether a GPU
// presenter seems to be there.
int gpu_on() { return 1; }
int gpu_off() { return 0; }

// Brackets each test with ui_input_reset, so a capture or text mode that one test leaves running
// does not reach the next. The scratch folder is set up before the first reset and taken down
// after the last.
class UiInput : public host_test::ScratchDir {
 protected:
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    ui_input_reset();
  }
  void TearDown() override {
    ui_input_reset();
    host_test::ScratchDir::TearDown();
  }
  // Reads the file afresh at each call, so an expectation sees what the latest setter left on
  // disk.
  static std::string file() { return host_test::read_text(k_ini); }
  // Asks for the file's existence apart from its text, since a save that never happened has to be
  // told from a file with unexpected contents.
  static bool file_exists() {
    struct stat st;
    return ::stat(k_ini, &st) == 0;
  }
};

// ---- settings ----------------------------------------------------------------------

TEST_F(UiInput, SettingsKeepTheirRangesAndReadOnlyValuesChangeNothing) {
  // Three kinds of limit appear in the rows. Steering speed takes 0 to 10 and treats anything else
  // as a read, so 11 over a stored 5 answers 5. A volume above its top is held there, 250 becoming
  // 100, while a negative one reads. Surround stores 7 as 1, whereas wheel_shift refuses 2 and
  // keeps 0.
  struct Case {
    const char* name;
    int32_t opt_record::*field;
    int32_t before;
    int value;
    int answer;
    int32_t stored;
  } cases[] = {
      {"kb_steer_speed", &opt_record::kb_steer_speed, 5, 11, 5, 5},  // out of range: reads
      {"kb_steer_speed", &opt_record::kb_steer_speed, 5, -1, 5, 5},
      {"kb_steer_speed", &opt_record::kb_steer_speed, 5, 10, 10, 10},
      {"kb_steer_speed", &opt_record::kb_steer_speed, 5, 0, 0, 0},
      {"wheel_shift", &opt_record::wheel_shift, 0, 2, 0, 0},
      {"pad_shift", &opt_record::pad_shift, 1, 0, 0, 0},
      {"pad_gear_mode", &opt_record::pad_gear_mode, 0, 1, 1, 1},
      {"surround", &opt_record::surround, 0, 7, 1, 1},
      {"smooth", &opt_record::smooth, 1, 0, 0, 0},
      {"music_volume", &opt_record::music_volume, 50, 250, 100, 100},
      {"sfx_volume", &opt_record::sfx_volume, 50, -3, 50, 50},
      {"sfx_volume", &opt_record::sfx_volume, 50, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The start value goes straight into the record through the member pointer, so it does not
    // depend on the setter under test.
    opt()->*c.field = c.before;
    EXPECT_EQ(platform_ui_setting(c.name, c.value), c.answer) << c.name << " " << c.value;
    EXPECT_EQ(opt()->*c.field, c.stored) << c.name << " " << c.value;
  }
  // An unknown name answers -1, which cannot be mistaken for a value, as the settings in the table
  // answer 0 or more.
  EXPECT_EQ(platform_ui_setting("no_such_setting", 1), -1);
  EXPECT_EQ(platform_ui_setting(nullptr, 1), -1);
  EXPECT_EQ(platform_ui_setting("scale", 1), -1);  // not one the menus change
}

TEST_F(UiInput, ASettingIsSavedOnlyWhenItChanges) {
  // The order matters here: setting the value already stored and asking for one out of range must
  // both leave the folder without a file, and this can be checked only before the accepted 7
  // creates it.
  settings_set_path(k_ini);
  EXPECT_EQ(platform_ui_setting("kb_steer_speed", 5), 5);  // the default
  EXPECT_EQ(platform_ui_setting("kb_steer_speed", 11), 5);
  EXPECT_FALSE(file_exists());
  EXPECT_EQ(platform_ui_setting("kb_steer_speed", 7), 7);
  EXPECT_NE(file().find("kb_steer_speed=7\n"), std::string::npos);
}

TEST_F(UiInput, PictureSettingsNeedAGpuPresenter) {
  // The record gets a known brightness first, so the later check shows that a refused call left it
  // alone as well as answering -1.
  ui_input_set_gpu_probe(gpu_off);
  opt()->brightness_milli = 1000;
  EXPECT_EQ(platform_ui_setting("brightness", 12), -1);
  EXPECT_EQ(platform_ui_setting("filter2d", 1), -1);
  EXPECT_EQ(opt()->brightness_milli, 1000);
  EXPECT_EQ(opt()->filter2d, 0);

  ui_input_set_gpu_probe(gpu_on);
  // The pairs fit thousandths = 500 + 50 * step: step 10 gives 1000 and step 30 gives 2000. Read
  // the other way, 525 is half a step above 500 and answers 1, so a half rounds up. The start
  // value of 700 makes the change to 1000 visible.
  opt()->brightness_milli = 700;
  EXPECT_EQ(platform_ui_setting("brightness", 10), 10);
  EXPECT_EQ(opt()->brightness_milli, 1000);
  opt()->brightness_milli = 525;
  EXPECT_EQ(platform_ui_setting("brightness", -1), 1);
  // Fifty times this step does not fit in 32 bits, so the limit has to take effect before such a
  // product is formed in an int.
  EXPECT_EQ(platform_ui_setting("brightness", 1000000000), 30);  // held at 2000
  EXPECT_EQ(opt()->brightness_milli, 2000);
  EXPECT_EQ(platform_ui_setting("crt", 2), 2);
  EXPECT_EQ(platform_ui_setting("filter2d", 9), 0);  // the presenter's own range
}

TEST_F(UiInput, TheOnlineNameIsCutToSixteenAndToItsFirstLine) {
  settings_set_path(k_ini);
  // Of the 21 letters passed, A to P remain. The answer and the saved line must show the same cut
  // name.
  EXPECT_STREQ(platform_ui_name("ABCDEFGHIJKLMNOPQRSTU"), "ABCDEFGHIJKLMNOP");
  EXPECT_NE(file().find("online_name=ABCDEFGHIJKLMNOP\n"), std::string::npos);
  // A line break would have written a line of its own into the file.
  EXPECT_STREQ(platform_ui_name("AB\nscale=4"), "AB");
  // Null only reads: it answers the name stored by the call before.
  EXPECT_STREQ(platform_ui_name(nullptr), "AB");
  EXPECT_NE(file().find("online_name=AB\n"), std::string::npos);
  EXPECT_EQ(file().find("scale=4"), std::string::npos);
}

TEST_F(UiInput, WithoutAWindowFullScreenAndTheMouseAnswerNothing) {
  EXPECT_EQ(platform_ui_fullscreen(1), -1);
  // The sevens are there to be overwritten; without a window the size and the wheel must come back
  // as 0 rather than stay as they were.
  int x = 7, y = 7, w = 7, h = 7, wheel = 7;
  EXPECT_EQ(platform_ui_mouse(&x, &y, &w, &h, &wheel), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(wheel, 0);
  // Each output pointer may be null, for a caller that wants only the button bits.
  EXPECT_EQ(platform_ui_mouse(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// ---- key labels ------------------------------------------------------------------------

TEST_F(UiInput, KeyLabelsAreCapitalNamesCutToSize) {
  // The size counts the terminator, so a size of 3 leaves two letters: RIGHT becomes RI. An
  // unassigned key, a scratch code without a name and an action outside the map all end as NONE.
  struct Case {
    int action;
    int32_t code;
    int size;
    const char* label;
  } cases[] = {
      {k_ka_view, SDL_SCANCODE_GRAVE, 16, "GRAVE"},  // SDL's name is a backquote
      {k_ka_view, SDL_SCANCODE_LEFT, 16, "LEFT"},
      {k_ka_view, SDL_SCANCODE_KP_ENTER, 16, "KEYPAD ENTER"},
      {k_ka_view, SDL_SCANCODE_RIGHT, 3, "RI"},
      {k_ka_view, SDL_SCANCODE_GRAVE, 3, "GR"},
      {k_ka_view, 0, 16, "NONE"},
      {k_ka_view, 400, 16, "NONE"},  // SDL has no name for it
      {k_key_actions, SDL_SCANCODE_LEFT, 16, "NONE"},
      {-1, SDL_SCANCODE_LEFT, 16, "NONE"},
  };
  for (const Case& c : cases) {
    // The last two rows carry actions outside the map, and storing a code for them would write
    // past its ends.
    if (c.action >= 0 && c.action < k_key_actions) settings_key_map()[c.action] = c.code;
    char buf[32];
    // Filled with a letter instead of zeros, so a label that lacks its terminator cannot pass by
    // running into a zero that was already there.
    std::memset(buf, 'z', sizeof buf);
    platform_ui_kbmap_label(c.action, buf, c.size);
    EXPECT_STREQ(buf, c.label) << c.code;
  }
  char buf[16] = "untouched";
  // A size of 0 leaves no room even for a terminator, so the buffer must not be touched.
  platform_ui_kbmap_label(k_ka_view, buf, 0);
  EXPECT_STREQ(buf, "untouched");

  // A name outside printable ASCII is shown by its number.
  ui_key_label(200, "\xC3\xA9t\xC3\xA9", buf, sizeof buf);
  EXPECT_STREQ(buf, "KEY 200");
  // Five bytes hold four characters and the terminator, which cuts KEY 200 just before its number.
  ui_key_label(200, "\xC3\xA9", buf, 5);
  EXPECT_STREQ(buf, "KEY ");
  // The scancode decides before the name does: this name is not printable ASCII either, yet the
  // label is GRAVE and not a number.
  ui_key_label(SDL_SCANCODE_GRAVE, "\xC2\xB2", buf, sizeof buf);
  EXPECT_STREQ(buf, "GRAVE");
}

// ---- the menu button word -------------------------------------------------------------

TEST_F(UiInput, KeysGiveTheMenuButtonsAndTextModeOnlyTheArrows) {
  // Each key is tried in both modes. In text mode only the arrows keep their bits, so typing a
  // space or an R does not also press a menu button.
  struct Case {
    SDL_Scancode key;
    ui_button_bits bits, in_text;
  } cases[] = {
      {SDL_SCANCODE_RETURN, k_ui_a, 0},
      {SDL_SCANCODE_KP_ENTER, k_ui_a, 0},
      {SDL_SCANCODE_SPACE, k_ui_a, 0},
      {SDL_SCANCODE_BACKSPACE, k_ui_b, 0},
      {SDL_SCANCODE_LEFT, k_ui_left, k_ui_left},
      {SDL_SCANCODE_RIGHT, k_ui_right, k_ui_right},
      {SDL_SCANCODE_UP, k_ui_up, k_ui_up},
      {SDL_SCANCODE_DOWN, k_ui_down, k_ui_down},
      {SDL_SCANCODE_1, k_ui_start, 0},
      {SDL_SCANCODE_R, k_ui_x, 0},
      {SDL_SCANCODE_ESCAPE, k_ui_escape, 0},
      {SDL_SCANCODE_DELETE, k_ui_y, 0},
      {SDL_SCANCODE_Q, 0, 0},
  };
  for (const Case& c : cases) {
    // A new zeroed state for each row, indexed by scancode as SDL's own is, so exactly one key is
    // held.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[c.key] = 1;
    EXPECT_EQ(ui_key_buttons(keys, SDL_NUM_SCANCODES, 0), c.bits) << int(c.key);
    EXPECT_EQ(ui_key_buttons(keys, SDL_NUM_SCANCODES, 1), c.in_text) << int(c.key);
  }
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_1] = 1;
  // The 1 key is still held but no longer gives START once the map names F1. With the map entry at
  // 0 START has no key, and the held F1 gives nothing either.
  settings_key_map()[k_ka_start] = SDL_SCANCODE_F1;  // START follows its key
  EXPECT_EQ(ui_key_buttons(keys, SDL_NUM_SCANCODES, 0), 0u);
  keys[SDL_SCANCODE_F1] = 1;
  EXPECT_EQ(ui_key_buttons(keys, SDL_NUM_SCANCODES, 0), k_ui_start);
  settings_key_map()[k_ka_start] = 0;
  EXPECT_EQ(ui_key_buttons(keys, SDL_NUM_SCANCODES, 0), 0u);
  keys[SDL_SCANCODE_UP] = 1;
  // The second argument is a count, so the state ends one before the UP key, and that key must not
  // be read although the array holds it as pressed. F1 lies inside the count but has no action any
  // more.
  EXPECT_EQ(ui_key_buttons(keys, SDL_SCANCODE_UP, 0), 0u);  // beyond the state SDL gave
  EXPECT_EQ(ui_key_buttons(nullptr, 0, 0), 0u);
}

TEST_F(UiInput, PadButtonsAndTheStickBeyondSixteenThousand) {
  // The rows show the field order: A, B, X, Y and START, then the four directions together, then
  // stick x and y. The stick limit is strict, 16000 giving nothing and 16001 a direction, and
  // negative y is up. The row with -32768 matters because that value has no positive counterpart
  // in 16 bits, so negating it there would go wrong.
  struct Case {
    ui_pad_read pad;
    ui_button_bits bits;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, k_ui_a},
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, k_ui_b},
      {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, k_ui_x},
      {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, k_ui_y},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, k_ui_start},
      {{0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0}, k_ui_up | k_ui_down | k_ui_left | k_ui_right},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, -16000, 16000}, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, -16001, 0}, k_ui_left},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 16001, 0}, k_ui_right},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -32768}, k_ui_up},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16001}, k_ui_down},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui_pad_buttons(&c.pad), c.bits) << c.pad.stick_x << " " << c.pad.stick_y;
  }
  EXPECT_EQ(ui_pad_buttons(nullptr), 0u);
}

TEST_F(UiInput, TheWheelsMenuBitsMapToTheMenuWord) {
  // Bits translate independently and add up: 0xD0 is 0x80 + 0x40 + 0x10 and gives three menu bits
  // at once. 0x80 has a menu bit of its own, apart from START, and a bit above the low eight is
  // dropped.
  struct Case {
    int wheel;
    ui_button_bits bits;
  } cases[] = {
      {0x01, k_ui_up},
      {0x02, k_ui_down},
      {0x04, k_ui_left},
      {0x08, k_ui_right},
      {0x10, k_ui_a},
      {0x20, k_ui_b},
      {0x40, k_ui_start},
      {0x80, k_ui_wheel_start},
      {0xD0, k_ui_start | k_ui_a | k_ui_wheel_start},  // START standing in for a missing A
      {0x100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_wheel_buttons(c.wheel), c.bits) << c.wheel;
}

// ---- captures --------------------------------------------------------------------------

TEST_F(UiInput, AKeyHeldAtTheStartCountsOnlyOnceReleasedAndPressedAgain) {
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), -1);  // no capture yet
  // Q is down before the capture begins, so it is noted as held and passed over until a poll has
  // seen it up.
  keys[SDL_SCANCODE_Q] = 1;
  ui_kbcap_begin_on(keys, SDL_NUM_SCANCODES);
  EXPECT_EQ(platform_ui_kbcap_on(), 1);  // the pump ignores keys meanwhile
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), -1);
  keys[SDL_SCANCODE_W] = 1;
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), SDL_SCANCODE_W);
  keys[SDL_SCANCODE_Q] = 0;
  // W answers again while it stays down: a poll reports what is held, not the moment of the press.
  // This poll is also the one that sees Q released; without it, Q would still count as held from
  // the start.
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), SDL_SCANCODE_W);
  keys[SDL_SCANCODE_Q] = 1;  // pressed again: the lowest held key wins
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), SDL_SCANCODE_Q);
  EXPECT_EQ(ui_kbcap_poll_on(nullptr, 0), -1);  // no keyboard state
  platform_ui_kbcap_stop();
  EXPECT_EQ(platform_ui_kbcap_on(), 0);
  EXPECT_EQ(ui_kbcap_poll_on(keys, SDL_NUM_SCANCODES), -1);

  uint8_t esc[SDL_NUM_SCANCODES] = {};
  ui_kbcap_begin_on(nullptr, 0);  // without a state every key counts as released
  // Escape answers -2 in place of its scancode, even with F12 down as well, so a caller can tell
  // it from a captured key.
  esc[SDL_SCANCODE_ESCAPE] = 1;
  esc[SDL_SCANCODE_F12] = 1;
  EXPECT_EQ(ui_kbcap_poll_on(esc, SDL_NUM_SCANCODES), -2);
}

TEST_F(UiInput, TriggersCountForThePadCaptureFromHalfTravel) {
  // The left trigger plays the part of a button held at the start: fully pulled, it stays ignored
  // while the right one is tried around the limit, where 16383 is not enough and 16384 is.
  pad_snap_record snap{};
  snap.left_trigger = 32767;                // held when the capture begins
  EXPECT_EQ(ui_padcap_poll_on(&snap), -1);  // not running
  ui_padcap_begin_on(&snap);
  EXPECT_EQ(platform_ui_padcap_on(), 1);
  snap.right_trigger = 16383;
  EXPECT_EQ(ui_padcap_poll_on(&snap), -1);
  snap.right_trigger = 16384;
  EXPECT_EQ(ui_padcap_poll_on(&snap), int(k_pad_rt));
  // The poll that follows sees both triggers at rest, and this frees the left one: its later 20000
  // counts.
  snap.left_trigger = 0;
  snap.right_trigger = 0;
  EXPECT_EQ(ui_padcap_poll_on(&snap), -1);
  snap.left_trigger = 20000;
  EXPECT_EQ(ui_padcap_poll_on(&snap), int(k_pad_lt));
  EXPECT_EQ(ui_padcap_poll_on(nullptr), -1);  // no pad open
  platform_ui_padcap_stop();
  EXPECT_EQ(platform_ui_padcap_on(), 0);
  EXPECT_EQ(ui_padcap_poll_on(&snap), -1);
}

// ---- map rewrites ---------------------------------------------------------------------

TEST_F(UiInput, MapSettersRewriteTheirOneKeyAndIgnoreValuesOutOfRange) {
  // The text holds what a rewrite could damage: a comment, CRLF line ends, the same key twice with
  // different spacing, and a last line without a line end.
  const std::string text =
      "# mine\r\nscale=3\r\n  pad_map_gas = RT\r\nother=1\r\npad_map_gas=LT\r\ntail=x";
  ASSERT_TRUE(host_test::write_text(k_ini, text));
  opt()->scale = 4;  // not saved by the map setters

  // Six calls that must do nothing, with a value or an action outside its range. Scancodes stop at
  // 511, so 512 is the first one too high. Afterwards the maps still give RT and Up, and the file
  // matches byte for byte.
  platform_ui_padmap_set(k_pm_gas, 14);
  platform_ui_padmap_set(k_pad_actions, k_pad_a);
  platform_ui_padmap_set(-1, k_pad_a);
  platform_ui_kbmap_set(k_ka_gas, 512);
  platform_ui_kbmap_set(k_ka_gas, -1);
  platform_ui_kbmap_set(k_key_actions, SDL_SCANCODE_W);
  EXPECT_EQ(platform_ui_padmap_get(k_pm_gas), int(k_pad_rt));
  EXPECT_EQ(platform_ui_kbmap_get(k_ka_gas), int(SDL_SCANCODE_UP));
  EXPECT_EQ(file(), text);

  platform_ui_padmap_set(k_pm_gas, k_pad_none);
  EXPECT_EQ(platform_ui_padmap_get(k_pm_gas), int(k_pad_none));
  // The first of the two gas lines is rewritten in its place, without its indent and with its CRLF
  // kept, and the second is removed so that it cannot contradict the first. The line scale=3 stays
  // although the record now holds 4.
  EXPECT_EQ(file(), "# mine\r\nscale=3\r\npad_map_gas = NONE\r\nother=1\r\ntail=x");
  // These keys are not in the file yet, so they are appended in call order. The line tail=x first
  // gets the line end it lacked, or the new key would run on from it.
  platform_ui_padmap_set(k_pm_view1, k_pad_lb);
  platform_ui_kbmap_set(k_ka_gas, SDL_SCANCODE_W);
  platform_ui_kbmap_set(k_ka_view, 0);
  EXPECT_EQ(file(),
            "# mine\r\nscale=3\r\npad_map_gas = NONE\r\nother=1\r\ntail=x\r\n"
            "pad_map_view1 = LB\r\nkb_map_gas = W\r\nkb_map_view = NONE\r\n");
  // A read with an action outside the map answers 0 rather than reading beyond the array.
  EXPECT_EQ(platform_ui_padmap_get(k_pad_actions), 0);
  EXPECT_EQ(platform_ui_kbmap_get(-1), 0);
}

TEST_F(UiInput, ResetsGiveTheFileOneRewritePerKeyWouldGive) {
  // The defaults are copied before anything else, because the setters and the scramble below write
  // into these same maps.
  std::vector<uint8_t> pad_defaults(settings_pad_map(), settings_pad_map() + k_pad_actions);
  std::vector<int32_t> key_defaults(settings_key_map(), settings_key_map() + k_key_actions);
  const std::string text =
      "\xEF\xBB\xBF; comment\r\npad_map_view = LB\r\nkb_map_gas = W\r\n\r\n"
      "pad_map_view=RS\r\nkb_map_gear2 = F2\r\nunknown=1";
  // Moves the maps away from their defaults; otherwise a reset that changed nothing in memory
  // would pass. The remainder keeps each pad entry below k_pad_sources.
  auto scramble = [] {
    for (int a = 0; a < k_pad_actions; a++) settings_pad_map()[a] = uint8_t(a % k_pad_sources);
    for (int a = 0; a < k_key_actions; a++) settings_key_map()[a] = SDL_SCANCODE_A + a;
  };

  ASSERT_TRUE(host_test::write_text(k_ini, text));
  // Builds the reference file with one call per action, pad before keys as in the resets below,
  // since missing keys are appended in the order they are set.
  for (int a = 0; a < k_pad_actions; a++) platform_ui_padmap_set(a, pad_defaults[size_t(a)]);
  for (int a = 0; a < k_key_actions; a++) platform_ui_kbmap_set(a, key_defaults[size_t(a)]);
  const std::string per_key = file();

  // The second way has to start from the same bytes as the first, or comparing the two results
  // would mean nothing.
  ASSERT_TRUE(host_test::write_text(k_ini, text));
  scramble();
  platform_ui_padmap_reset();
  platform_ui_kbmap_reset();
  EXPECT_EQ(file(), per_key);
  EXPECT_EQ(std::vector<uint8_t>(settings_pad_map(), settings_pad_map() + k_pad_actions),
            pad_defaults);
  EXPECT_EQ(std::vector<int32_t>(settings_key_map(), settings_key_map() + k_key_actions),
            key_defaults);
}

TEST_F(UiInput, AFileThatCannotBeReadOrReplacedStaysAsItWas) {
  const std::string text = "scale=3\npad_map_gas=RT\nkb_map_gas=Up\n";
  // Four ways for a rewrite to fail: the file's mode, a write that runs out of room, a file above
  // the size limit, and a folder where the file should be.
  enum Trouble { k_read_only, k_disk_full, k_too_big, k_folder };
  for (Trouble trouble : {k_read_only, k_disk_full, k_too_big, k_folder}) {
    std::string path = "settings" + std::to_string(int(trouble)) + ".ini";
    // One byte above the limit, so this checks the edge itself.
    std::string before = trouble == k_too_big ? std::string(k_settings_file_max + 1, '#') : text;
    if (trouble == k_folder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else {
      ASSERT_TRUE(host_test::write_text(path, before));
    }
    if (trouble == k_read_only) {
      // The mode has to be respected for its own sake: renaming a new file over this one needs
      // write permission on the folder only, so it could succeed in spite of 0444.
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    settings_set_path(path.c_str());
    {
      // The limit equals the old length, and a rewritten line grows: "pad_map_gas=RT" becomes
      // "pad_map_gas = LB", two bytes longer. The inner scope lifts the limit before the next
      // round writes its larger file.
      kt_test::file_size_limit full(trouble == k_disk_full ? text.size() : 0);
      platform_ui_padmap_set(k_pm_gas, k_pad_lb);
      platform_ui_kbmap_set(k_ka_gas, SDL_SCANCODE_W);
      // The reset follows the change to LB, so the pad map ends at its default RT, which is what
      // the check below expects.
      platform_ui_padmap_reset();
      platform_ui_kbmap_set(k_ka_brake, SDL_SCANCODE_S);
    }
    // A folder has no text to compare; for it, only the maps in memory are checked.
    if (trouble != k_folder) {
      EXPECT_EQ(host_test::read_text(path), before) << int(trouble);
    }
    // The maps in memory keep the new values either way.
    EXPECT_EQ(platform_ui_padmap_get(k_pm_gas), int(k_pad_rt)) << int(trouble);
    EXPECT_EQ(platform_ui_kbmap_get(k_ka_gas), int(SDL_SCANCODE_W)) << int(trouble);
    EXPECT_EQ(platform_ui_kbmap_get(k_ka_brake), int(SDL_SCANCODE_S)) << int(trouble);
  }
}

// ---- with a window ---------------------------------------------------------------------

class UiInputWindow : public host_test::PlatformTest {
 protected:
  void SetUp() override {
    host_test::PlatformTest::SetUp();
    ui_input_reset();
    start("fullscreen=0\nscale=1\naspect43=0\n");
    // Runs the pump until SDL's queue is empty, so events from opening the window do not mix with
    // those a test pushes.
    while (platform_poll() && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    }
  }
  void TearDown() override {
    ui_input_reset();
    host_test::detach_virtuals();
    // The hint set by plug_pad holds for the whole process and would otherwise carry over into
    // later tests.
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
    host_test::PlatformTest::TearDown();
  }
  // Plugs a virtual game controller in and lets the pump open it as the pad.
  SDL_Joystick* plug_pad() {
    // The dummy window never has the focus that pad input otherwise needs.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // With the controller type and full axis and button counts, the virtual joystick's indices
    // agree with SDL's controller enums, which lets press pass a controller button as a joystick
    // button.
    int index =
        host_test::attach_virtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 0, SDL_CONTROLLER_AXIS_MAX,
                                  SDL_CONTROLLER_BUTTON_MAX, nullptr, 0);
    if (index < 0) return nullptr;
    // The pump handles the event for the new device and opens the pad; before this call
    // platform_pad would not know it.
    platform_poll();
    SDL_GameController* pad = platform_pad();
    return pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
  }
  static void press(SDL_Joystick* joy, SDL_GameControllerButton button, int down) {
    SDL_JoystickSetVirtualButton(joy, button, uint8_t(down));
    // Setting a virtual button only stores the value; the update carries it into the controller
    // state that the polls read.
    SDL_GameControllerUpdate();
  }
};

TEST_F(UiInputWindow, APadButtonHeldAtTheStartCountsOnlyOnceReleasedAndPressedAgain) {
  EXPECT_EQ(platform_ui_padcap_poll(), -1);  // no pad
  SDL_Joystick* joy = plug_pad();
  ASSERT_NE(joy, nullptr) << SDL_GetError();
  // Pressed before the capture begins, so A counts as held from the start.
  press(joy, SDL_CONTROLLER_BUTTON_A, 1);
  platform_ui_padcap_begin();
  EXPECT_EQ(platform_ui_padcap_poll(), -1);
  press(joy, SDL_CONTROLLER_BUTTON_B, 1);
  EXPECT_EQ(platform_ui_padcap_poll(), int(k_pad_b));
  press(joy, SDL_CONTROLLER_BUTTON_A, 0);
  // B is still down and answers again, but this poll is needed to see A released. Only then does
  // the next press of A count, and it goes ahead of B.
  EXPECT_EQ(platform_ui_padcap_poll(), int(k_pad_b));
  press(joy, SDL_CONTROLLER_BUTTON_A, 1);
  EXPECT_EQ(platform_ui_padcap_poll(), int(k_pad_a));

  // The same pad gives the menu word its buttons and its stick.
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -20000);
  press(joy, SDL_CONTROLLER_BUTTON_B, 0);
  // The updates inside press also deliver the axis value set above. A is still down from the
  // capture, so it belongs in the expected word; -20000 is beyond the stick limit and gives left.
  press(joy, SDL_CONTROLLER_BUTTON_START, 1);
  EXPECT_EQ(platform_ui_buttons(), k_ui_a | k_ui_start | k_ui_left);
}

TEST_F(UiInputWindow, TextReadsTakeAtMostMaxAndEmptyTheQueue) {
  platform_ui_text_mode(1);
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", "abcdefgh");
  SDL_PushEvent(&e);
  // Pushed text reaches the text queue only when the pump runs, and text mode has to be on by
  // then.
  platform_poll();
  char buf[64];
  ASSERT_EQ(platform_ui_text(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(platform_ui_text(buf, sizeof buf), 0);  // the rest went with the read
  platform_ui_text_mode(0);
}

TEST_F(UiInputWindow, TheMouseGivesClicksOnceAndPositionsInOutputPixels) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  SDL_PushEvent(&e);
  // SDL_Event is a union, so the button fields must be cleared before the same storage is used for
  // a wheel event.
  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;
  SDL_PushEvent(&e);
  platform_poll();
  int x = -1, y = -1, w = 0, h = 0, wheel = 0;
  EXPECT_EQ(platform_ui_mouse(&x, &y, &w, &h, &wheel), 0x100 | 0x8);
  EXPECT_EQ(w, 496);
  EXPECT_EQ(h, 384);
  EXPECT_EQ(wheel, 2);
  EXPECT_GE(x, 0);
  EXPECT_LT(x, w);
  // On the second read the right click's 0x8 and the wheel's 2 are gone, while 0x100 is still
  // given: reading consumes the former but not the latter.
  EXPECT_EQ(platform_ui_mouse(&x, &y, &w, &h, &wheel), 0x100);
  EXPECT_EQ(wheel, 0);
}

TEST_F(UiInputWindow, FullScreenAndThePointerFollowTheMenusWish) {
  // -1 asks without changing anything, and answers 0 because SetUp started with fullscreen=0.
  EXPECT_EQ(platform_ui_fullscreen(-1), 0);
  EXPECT_EQ(platform_ui_fullscreen(1), 1);
  EXPECT_EQ(opt()->fullscreen, 1);
  EXPECT_NE(settings_text().find("fullscreen=1\n"), std::string::npos);
  // The saved setting is already 1 here while the live state is 0, so comparing the request with
  // the saved value alone would wrongly find nothing to do.
  opt()->live_fullscreen = 0;  // the window commands may set the live state alone
  EXPECT_EQ(platform_ui_fullscreen(1), 1);
  EXPECT_EQ(platform_ui_fullscreen(0), 0);
  EXPECT_EQ(opt()->fullscreen, 0);

  // With cursor 0 the pointer follows the menu's wish; with 2 it stays visible even when the menu
  // asks to hide it.
  struct Case {
    int cursor, show, shown;
  } cases[] = {{0, 1, SDL_ENABLE}, {0, 0, SDL_DISABLE}, {2, 1, SDL_ENABLE}, {2, 0, SDL_ENABLE}};
  for (const Case& c : cases) {
    opt()->cursor = c.cursor;
    platform_ui_mouse_pointer(c.show);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), c.shown) << c.cursor << " " << c.show;
  }
}

}  // namespace
