/*
 * Checks how the settings file is read, corrected and written back, by giving settings_load small
 * texts and comparing the record, the two binding maps, the option word and the saved text. The
 * fixture holds a relative path that the loader and the test's own file helpers share, so a
 * typical test writes text, loads it, looks at the values and then saves and reads the result. The
 * settings live in state outside the fixture, so a test that loads twice resets that state in
 * between where leftovers could hide a failure. The last test covers bind_ini_replace, which works
 * on a text in memory and needs no file.
 */
#include "host/settings.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/devices/input.h"
#include "tests/host/platform_fixture.h"

namespace {

using host_test::read_text;
using host_test::write_text;

class Settings : public host_test::ScratchDir {
 protected:
  // An override replaces the base SetUp, so it has to be called by hand, and first: the path set
  // after it is relative and belongs to the directory the base prepares.
  void SetUp() override {
    host_test::ScratchDir::SetUp();
    settings_set_path("vornrace.ini");
  }
  // Loads text as the whole settings file.
  void load(const std::string& text) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test runs on with
    // whatever was loaded before.
    ASSERT_TRUE(write_text("vornrace.ini", text));
    settings_load();
  }
  // Saves and returns the new file text. The check is an EXPECT because ASSERT works only in
  // functions returning void.
  std::string saved() {
    EXPECT_EQ(settings_save(), 1);
    return read_text("vornrace.ini");
  }
  // Gives back a copy of the entry; a test that wants to change a binding writes through
  // settings_pad_map() itself.
  uint8_t pad(int action) { return settings_pad_map()[action]; }
  int32_t key(int action) { return settings_key_map()[action]; }
};

// The file a save writes from the defaults, key for key in its order.
const char k_default_file[] =
    "scale=2\nfullscreen=1\nsmooth=0\nscanlines=0\naspect43=1\ncursor=0\nmouse=1\npad=2\n"
    "sinden=0\nslot=1\nnet_delay=3\nnet_port=7777\nvolume=100\nmute=0\nname_stick_rate=3\n"
    "name_stick_deadzone=8000\nmsaa=0\nui=1\nmusic_volume=100\nsfx_volume=100\n"
    "kb_steer_speed=5\ndebug_menu=0\nfilter2d=0\nfilter3d=0\ntextures=0\ncrt=0\ncurve=0\n"
    "brightness_milli=1000\nsurround=0\nwheel_gear_mode=0\nwheel_shift=0\npad_gear_mode=0\n"
    "pad_shift=1\n"
    "net_join=\nonline_name=\nupdate_url=\nupdate_key=\ngame_options=0x00000000\n"
    "pad_map_gas=RT\npad_map_brake=LT\npad_map_shift_up=A\npad_map_shift_down=X\n"
    "pad_map_view=Y\npad_map_view1=NONE\npad_map_view2=NONE\npad_map_view3=NONE\n"
    "pad_map_view4=NONE\npad_map_neutral=NONE\npad_map_gear1=NONE\npad_map_gear2=NONE\n"
    "pad_map_gear3=NONE\npad_map_gear4=NONE\n"
    "kb_map_steer_left=Left\nkb_map_steer_right=Right\nkb_map_gas=Up\nkb_map_brake=Down\n"
    "kb_map_shift_up=Q\nkb_map_shift_down=A\nkb_map_view=NONE\nkb_map_view1=F5\n"
    "kb_map_view2=F6\nkb_map_view3=F7\nkb_map_view4=F8\nkb_map_neutral=NONE\n"
    "kb_map_gear1=NONE\nkb_map_gear2=NONE\nkb_map_gear3=NONE\nkb_map_gear4=NONE\n"
    "kb_map_start=1\n"
    "link_backend=lockstep\ninput_backend=auto\n";

// The whole text is compared, so a new key, another default or a changed order in the writer has
// to be matched in k_default_file.
TEST_F(Settings, WithoutAFileTheDefaultsAreSavedInFileOrder) {
  settings_load();  // no file: nothing happens
  EXPECT_EQ(opt()->scale, 2);
  EXPECT_EQ(opt()->live_fullscreen, 1);
  EXPECT_EQ(saved(), k_default_file);
}

// A value out of range falls back to the default and is not moved to the nearest limit: scale=7
// gives 2 although 4 is accepted. Digits are read up to the first other character, so "-12x" gives
// -12 and "abc" gives 0.
TEST_F(Settings, IntegerValuesAreReadWithBlanksAroundTheEqualsAndCorrected) {
  struct Case {
    const char* line;
    int32_t opt_record::*field;
    int32_t expected;
  } cases[] = {
      {"scale=7", &opt_record::scale, 2},
      {"scale=4", &opt_record::scale, 4},
      {"volume=-5", &opt_record::volume, 100},
      {"kb_steer_speed=11", &opt_record::kb_steer_speed, 5},
      {"pad_shift=2", &opt_record::pad_shift, 1},
      {"pad_shift=-1", &opt_record::pad_shift, 1},
      {"wheel_gear_mode=-3", &opt_record::wheel_gear_mode, 0},
      {"slot=0", &opt_record::slot, 1},
      {"net_delay=11", &opt_record::net_delay, 3},
      {"name_stick_deadzone=16001", &opt_record::name_stick_deadzone, 8000},
      {"fullscreen=5", &opt_record::fullscreen, 1},
      {"fullscreen=0", &opt_record::fullscreen, 0},
      {"net_port=99999999999", &opt_record::net_port, 2147483647},  // saturates
      {"smooth=  -12x", &opt_record::smooth, -12},
      {"cursor=abc", &opt_record::cursor, 0},
      // Blanks and tabs around the key and before the value, as a user
      // writes them; one inside the key makes another key.
      {"fullscreen = 0", &opt_record::fullscreen, 0},
      {"scale =3", &opt_record::scale, 3},
      {"\tvolume\t=\t40\t\r", &opt_record::volume, 40},
      {"  smooth  =  -12x", &opt_record::smooth, -12},
      {"scale = 7", &opt_record::scale, 2},
      {"sca le=3", &opt_record::scale, 2},
  };
  for (const Case& c : cases) {
    // Without the reset, a row whose line sets nothing, such as "sca le=3", would be checked
    // against an earlier row's value and not against the default.
    settings_reset();
    settings_set_path("vornrace.ini");
    load(std::string(c.line) + "\n");
    EXPECT_EQ(opt()->*c.field, c.expected) << c.line;
  }
  // live_fullscreen is a second field that a load fills from the same key.
  load("fullscreen=0\n");
  EXPECT_EQ(opt()->live_fullscreen, 0);
}

TEST_F(Settings, AnIntegerWrittenWithBlanksIsSavedAsItWasRead) {
  load("# the window\nfullscreen = 0\n");
  EXPECT_EQ(opt()->live_fullscreen, 0);
  std::string text = saved();
  EXPECT_NE(text.find("# the window\nfullscreen=0\n"), std::string::npos) << text;
  // Neither the default nor the old spelling may remain beside the rewritten line, or the key
  // would stand in the file twice.
  EXPECT_EQ(text.find("fullscreen=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("fullscreen = 0"), std::string::npos) << text;
}

// Two of the four lines are unreadable. The log is compared as a whole, so the readable F9 and lb
// lines must add nothing to it.
TEST_F(Settings, AMapLineThatCannotBeReadIsToldAndKeptAsWritten) {
  kt_test::capture_log_begin();
  load(
      "kb_map_gas = Upp\n"
      "pad_map_brake=RT more text\r\n"
      "kb_map_view1=F9\n"
      "pad_map_view = lb\n");
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[settings] vornrace.ini: kb_map_gas=Upp: SDL knows no key of that name; the line is "
            "kept as written\n"
            "[settings] vornrace.ini: pad_map_brake=RT more text: names no pad source (A, B, X, Y, "
            "LB, RB, LT, RT, DPAD_UP, DPAD_DOWN, DPAD_LEFT, DPAD_RIGHT, LS, RS or NONE); the line "
            "is kept as written\n");
  EXPECT_EQ(key(k_ka_gas), SDL_SCANCODE_UP);  // the binding stays as it was
  EXPECT_EQ(pad(k_pm_brake), k_pad_lt);
  EXPECT_EQ(key(k_ka_view1), SDL_SCANCODE_F9);
  EXPECT_EQ(pad(k_pm_view), k_pad_lb);

  // Every save writes the user's lines back as they stood, in their places.
  std::string text = saved();
  // The carriage return is gone and the kept line stands in its key's usual place, between gas and
  // shift_up.
  EXPECT_NE(text.find("pad_map_gas=RT\npad_map_brake=RT more text\npad_map_shift_up=A\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kb_map_steer_right=Right\nkb_map_gas = Upp\nkb_map_brake=Down\n"),
            std::string::npos)
      << text;
  // A line that could be read is written in the standard form: "pad_map_view = lb" comes back as
  // "pad_map_view=LB".
  EXPECT_NE(text.find("pad_map_view=LB\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("kb_map_gas=Up\n"), std::string::npos) << text;
  // A second save, and then a load of the saved file from a fresh state, must both give the same
  // text, so kept lines survive any number of rounds.
  EXPECT_EQ(saved(), text);
  settings_reset();
  settings_set_path("vornrace.ini");
  settings_load();
  EXPECT_EQ(saved(), text);

  // Set anew, by a setter or a change of the binding, the action is written
  // as it is bound.
  settings_key_map_set(k_ka_gas, SDL_SCANCODE_UP);
  // The key was already bound to Up, so the setter drops the kept line even when the binding does
  // not change. The pad entry is written straight into the map with no setter, and the save has to
  // notice that LT became B.
  settings_pad_map()[k_pm_brake] = k_pad_b;
  text = saved();
  EXPECT_NE(text.find("pad_map_brake=B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kb_map_gas=Up\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Upp"), std::string::npos) << text;
  EXPECT_EQ(text.find("more text"), std::string::npos) << text;

  // The defaults put back are the actions set anew too.
  load("kb_map_gas=Upp\npad_map_gas=nothing\n");
  // Both actions already hold their defaults here, since the unreadable lines changed nothing;
  // putting the defaults back must still discard the kept lines.
  settings_key_map_default();
  settings_pad_map_default();
  text = saved();
  EXPECT_NE(text.find("kb_map_gas=Up\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pad_map_gas=RT\n"), std::string::npos) << text;
}

// Pad names and "none" match in either case, and blanks around a value are dropped. The entries
// that must stay unchanged are checked against their defaults: LT, Y and F5.
TEST_F(Settings, MapValuesFollowTheirOwnRules) {
  load(
      "  pad_map_gas  =  lb  \n"
      "pad_map_brake=RT more text\n"     // trailing text: unchanged
      "pad_map_shift_up=none\n"          // unbinds
      "pad_map_view=ABCDEFGHIJKLMNOPQ\n"  // too long: unchanged
      "pad_map_view1=DPAD_left\r\n"
      "kb_map_gas=  Up  \n"
      "kb_map_view=none\n"
      "kb_map_view1=NoSuchKey\n"  // unknown to SDL: unchanged
      "\tkb_map_start\t=Space\n");
  EXPECT_EQ(pad(k_pm_gas), k_pad_lb);
  EXPECT_EQ(pad(k_pm_brake), k_pad_lt);
  EXPECT_EQ(pad(k_pm_shift_up), k_pad_none);
  EXPECT_EQ(pad(k_pm_view), k_pad_y);
  EXPECT_EQ(pad(k_pm_view1), k_pad_left);
  EXPECT_EQ(key(k_ka_gas), SDL_SCANCODE_UP);
  EXPECT_EQ(key(k_ka_view), 0);
  EXPECT_EQ(key(k_ka_view1), SDL_SCANCODE_F5);
  EXPECT_EQ(key(k_ka_start), SDL_SCANCODE_SPACE);
}

TEST_F(Settings, TextKeysAndTheOptionWord) {
  // The prefix picks the base: 0x1F is hexadecimal, 31 decimal and 037 octal (3 * 8 + 7), all the
  // same number.
  for (const char* value : {"0x1F", "31", "037"}) {
    // Cleared on each pass, or the 0x1F left by the first spelling would let the others pass
    // unread.
    kt_options_set_local_all(0);
    load(std::string("game_options=") + value + "\n");
    EXPECT_EQ(kt_options_local_all(), 0x1Fu) << value;
  }
  load("net_join= 127.0.0.5:9000 \nonline_name=ABCDEFGHIJKLMNOPQRS\n");
  EXPECT_STREQ(opt()->net_join, " 127.0.0.5:9000 ");  // as it stands, blanks included
  // The 19 letters are cut to the first 16.
  EXPECT_STREQ(opt()->online_name, "ABCDEFGHIJKLMNOP");
  // Written with blanks around the key, the blanks after the "=" go too.
  kt_options_set_local_all(0);
  load(" net_join = 127.0.0.6 \n\tonline_name\t=\tBOB\nupdate_url =https://example.invalid/\n"
       "game_options = 0x1F\n");
  // Only the blanks before the value are dropped; the one after it belongs to the text.
  EXPECT_STREQ(opt()->net_join, "127.0.0.6 ");
  EXPECT_STREQ(opt()->online_name, "BOB");
  EXPECT_STREQ(opt()->update_url, "https://example.invalid/");
  EXPECT_EQ(kt_options_local_all(), 0x1Fu);
  std::string text = saved();
  // The option word is saved as eight hexadecimal digits however it was written, and the trailing
  // blank of net_join is saved too.
  EXPECT_NE(text.find("net_join=127.0.0.6 \nonline_name=BOB\nupdate_url=https://example.invalid/\n"
                      "update_key=\ngame_options=0x0000001F\n"),
            std::string::npos)
      << text;
}

TEST_F(Settings, AnOverLongLineLosesOnlyItsRest) {
  // The rest of the line holds what looks like a key: it must not be read.
  std::string url(300, 'u');
  load("update_url=" + url + "scale=4\nvolume=50\n");
  // The first 255 characters of a line count. "update_url=" takes 11 of them, which leaves 244 of
  // the 300 letters; the remaining 56 and the "scale=4" after them are skipped up to the line end,
  // and volume is read normally.
  EXPECT_EQ(std::strlen(opt()->update_url), 255u - std::strlen("update_url="));
  EXPECT_EQ(opt()->scale, 2);
  EXPECT_EQ(opt()->volume, 50);
}

TEST_F(Settings, SavedSettingsReadBackTheSame) {
  opt_record* o = opt();
  o->scale = 3;
  // Both fields are set so that the saved line is the same whichever of them the writer takes.
  o->fullscreen = o->live_fullscreen = 0;
  o->volume = 40;
  o->brightness_milli = 1500;
  std::strcpy(o->net_join, "127.0.0.5:7777");
  std::strcpy(o->online_name, "RACER");
  std::strcpy(o->update_url, "https://example.invalid/u/");
  std::strcpy(o->update_key, "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
  settings_pad_map()[k_pm_gear2] = k_pad_rs;
  settings_key_map()[k_ka_neutral] = SDL_SCANCODE_N;
  kt_options_set_local_all(0x12345678);
  std::string first = saved();

  settings_reset();
  // The option word is cleared by its own call, so that the value checked below can only come from
  // the file.
  kt_options_set_local_all(0);
  settings_set_path("vornrace.ini");
  settings_load();
  EXPECT_EQ(opt()->scale, 3);
  EXPECT_EQ(opt()->live_fullscreen, 0);
  EXPECT_STREQ(opt()->net_join, "127.0.0.5:7777");
  EXPECT_STREQ(opt()->update_key, "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(settings_pad_map()[k_pm_gear2], k_pad_rs);
  EXPECT_EQ(settings_key_map()[k_ka_neutral], SDL_SCANCODE_N);
  EXPECT_EQ(kt_options_local_all(), 0x12345678u);
  // Comparing the full text also covers the fields not checked one by one, such as
  // brightness_milli.
  EXPECT_EQ(saved(), first);
}

TEST_F(Settings, ASaveKeepsLinesNoWriterProduces) {
  load(
      "pad_sdl_wgi=1\n"
      "scale=3\n"
      "bind_gas = axis 2\n"
      "pad_sdl_wgi=1\n");
  std::string text = saved();
  // The unknown line stood first in the file but is moved behind the known keys, so the text now
  // starts with scale.
  EXPECT_EQ(text.substr(0, 8), "scale=3\n");
  EXPECT_EQ(text.find("scale=3", 1), std::string::npos);  // written once, not carried
  // Unknown lines follow the last known key in their old order, and a repeated one is kept both
  // times.
  EXPECT_NE(text.find("input_backend=auto\npad_sdl_wgi=1\nbind_gas = axis 2\npad_sdl_wgi=1\n"),
            std::string::npos);
  EXPECT_EQ(saved(), text);  // carried lines do not pile up
}

TEST_F(Settings, TheUsersCommentsAndBlankLinesStayWhereTheyStood) {
  load(
      "# window\n"
      "\n"
      "scale=3\n"
      "; the pad drives the second gun\n"
      "pad=2\n"
      "# a wheel key of its own\n"
      "bind_gas = axis 2\n"
      "# the end\n");
  std::string text = saved();
  // Each note stands before the key it stood before; the file keeps its own
  // order of keys; notes at the end stay at the end.
  EXPECT_EQ(text.substr(0, 18), "# window\n\nscale=3\n");
  // The note travels with its key: pad is written after mouse in the writer's order, and the note
  // goes there with it.
  EXPECT_NE(text.find("cursor=0\nmouse=1\n; the pad drives the second gun\npad=2\nsinden=0\n"),
            std::string::npos);
  // A note before an unknown key moves with that key to the end of the known ones.
  EXPECT_NE(text.find("input_backend=auto\n# a wheel key of its own\nbind_gas = axis 2\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 10), "# the end\n");
  EXPECT_EQ(saved(), text);  // and nothing piles up
}

TEST_F(Settings, AByteOrderMarkHidesNoKeyAndStays) {
  // A hex escape takes in every hexadecimal digit after it. This literal works because "s" is not
  // one; a key starting with a to f would need the string split after the mark.
  load("\xEF\xBB\xBFscale=3\r\nvolume=40\r\n");
  EXPECT_EQ(opt()->scale, 3);
  EXPECT_EQ(opt()->volume, 40);
  std::string text = saved();
  // Eleven bytes are the three of the mark and the eight of "scale=3\n"; the carriage return is
  // not written back.
  EXPECT_EQ(text.substr(0, 11), "\xEF\xBB\xBFscale=3\n");
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 1), std::string::npos);
  settings_load();
  EXPECT_EQ(opt()->scale, 3);
}

// Both saves must return 0, but the message may appear once. The log is searched, not compared, so
// other lines in it do no harm.
TEST_F(Settings, AFailedSaveIsToldOnceWithItsReason) {
  load("scale=3\n");
  settings_set_path("missing-dir/vornrace.ini");
  kt_test::capture_log_begin();
  EXPECT_EQ(settings_save(), 0);
  EXPECT_EQ(settings_save(), 0);
  std::string log = kt_test::capture_log_end();
  const std::string told =
      "[settings] missing-dir/vornrace.ini could not be saved (No such file or directory): "
      "settings changed in this run are not kept\n";
  size_t first = log.find(told);
  EXPECT_NE(first, std::string::npos) << log;
  // Starting one past the first hit finds a repeat and not the same message again.
  EXPECT_EQ(log.find(told, first + 1), std::string::npos) << log;
}

TEST_F(Settings, WritesGoThroughATemporaryFileAndFailuresKeepTheOld) {
  ASSERT_TRUE(write_text("vornrace.ini", "scale=3\n"));
  // An unusual mode is set so that a save which swaps in a new file without carrying the mode over
  // would show.
  chmod("vornrace.ini", 0640);
  settings_load();
  saved();
  struct stat st;
  ASSERT_EQ(stat("vornrace.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its permissions
  std::vector<std::string> names;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    // Skips "." and ".." along with other names that begin with a dot.
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"vornrace.ini"});  // no temporary file is left

  settings_set_path("missing-dir/vornrace.ini");
  EXPECT_EQ(settings_save(), 0);

  // A settings path that cannot be read as a file is never overwritten.
  ASSERT_EQ(mkdir("folder.ini", 0755), 0);
  // The path names a directory, so the load cannot read it and the save after it must refuse.
  settings_set_path("folder.ini");
  settings_load();
  EXPECT_EQ(settings_save(), 0);
}

// The first line with the key is rewritten as "key = value" and later ones are dropped; if there
// is none, a line is added at the end. Line endings follow the text, and a last line without one
// gets it before anything is appended. A carriage return inside the key makes it another key.
TEST_F(Settings, BindReplaceRewritesOneKey) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a=1\r\nkb_map_gas=Up\r\nkb_map_gas=W\r\n", "a=1\r\nkb_map_gas = Down\r\n"},
      {"a=1", "a=1\nkb_map_gas = Down\n"},
      {"a=1\r\nb=2", "a=1\r\nb=2\r\nkb_map_gas = Down\r\n"},
      {"", "kb_map_gas = Down\n"},
      {"  kb_map_gas\t = Up\nb=2\n", "kb_map_gas = Down\nb=2\n"},
      {"x=1\nkb_map_gas=Up", "x=1\nkb_map_gas = Down"},  // no ending stays none
      {"kb_map_gasX=1\nkb_map_gas\r=1\n", "kb_map_gasX=1\nkb_map_gas\r=1\nkb_map_gas = Down\n"},
      {"\xEF\xBB\xBFkb_map_gas=Up\nb=2\n", "\xEF\xBB\xBFkb_map_gas = Down\nb=2\n"},  // the mark stays
  };
  for (const Case& c : cases) {
    char out[128];
    int n = bind_ini_replace(c.text, std::strlen(c.text), "kb_map_gas", "Down", out, sizeof out);
    // The result is the length without the closing zero.
    EXPECT_EQ(n, int(std::strlen(c.expected))) << c.text;
    EXPECT_STREQ(out, c.expected) << c.text;
  }
  const char* text = "a=1\n";
  // The output has 4 + 18 = 22 characters, so 23 bytes are needed with the closing zero. A buffer
  // of 22 must give -1, and one of 23 must give 22.
  size_t need = std::strlen("a=1\nkb_map_gas = Down\n") + 1;
  std::vector<char> out(need);
  EXPECT_EQ(bind_ini_replace(text, 4, "kb_map_gas", "Down", out.data(), need - 1), -1);
  EXPECT_EQ(bind_ini_replace(text, 4, "kb_map_gas", "Down", out.data(), need), int(need - 1));
}

}  // namespace
