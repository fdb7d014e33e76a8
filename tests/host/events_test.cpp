// The event pump on a real (dummy-driver) window: keys, text, mouse, the
// pad's hot-plug with SDL's virtual controllers, the window commands and the
// restart.
#include <SDL.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/platform_internal.h"
#include "host/settings.h"
#include "os/os_process.h"
#include "runtime/devices/input.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/host/platform_fixture.h"

namespace {

const char k_windowed[] = "fullscreen=0\nscale=1\naspect43=0\n";

void push_key(SDL_Scancode code, uint16_t mod = 0, uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

std::string title() { return SDL_GetWindowTitle(platform_window()); }

class Events : public host_test::PlatformTest {
 protected:
  void SetUp() override {
    host_test::PlatformTest::SetUp();
    start(k_windowed);
    while (platform_poll() && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    }
  }
  std::string typed() {
    char buf[128];
    int n = platform_ui_text(buf, sizeof buf);
    return std::string(buf, size_t(n));
  }
  bool saved_has(const std::string& line) {
    return settings_text().find(line + "\n") != std::string::npos;
  }
};

// Empties the queue, with the end mark that SDL leaves behind a poll that
// stopped early.
void drain() {
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(Events, ClosingTheWindowEscapeOrTheQuitCommandQuit) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(platform_poll(), 0);
  drain();
  push_key(SDL_SCANCODE_ESCAPE);  // the menus are off
  EXPECT_EQ(platform_poll(), 0);
  drain();
  platform_post_command(103);
  EXPECT_EQ(platform_poll(), 0);
  drain();
  platform_post_command(112);
  EXPECT_EQ(platform_poll(), 1);
  EXPECT_EQ(opt()->slot, 2);
}

// SIGTERM and SIGINT, once the program's handlers stand, quit through the
// pump; SDL stopping and starting again (as the wheels' probe before the
// start does) leaves the handlers in place.
TEST_F(Events, ATerminationSignalQuitsAsAClosedWindowDoes) {
  struct sigaction old_term {}, old_int {};
  sigaction(SIGTERM, nullptr, &old_term);
  sigaction(SIGINT, nullptr, &old_int);
  ASSERT_EQ(os_quit_signals_install(), 0);
  platform_shutdown();
  start(k_windowed);
  drain();
  for (int signal : {SIGTERM, SIGINT}) {
    os_quit_request_clear();
    EXPECT_EQ(platform_poll(), 1) << signal;
    raise(signal);
    EXPECT_EQ(os_quit_requested(), 1) << signal;
    EXPECT_EQ(platform_poll(), 0) << signal;
  }
  os_quit_request_clear();
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
}

TEST_F(Events, FullScreenToggleNeedsAltWithReturnOrF11Unbound) {
  struct Case {
    SDL_Scancode key;
    uint16_t mod;
    bool text_mode;
    const char* bind_f11;
    bool toggles;
  } cases[] = {
      {SDL_SCANCODE_RETURN, KMOD_LALT, false, nullptr, true},
      {SDL_SCANCODE_RETURN, 0, false, nullptr, false},
      {SDL_SCANCODE_RETURN, KMOD_RALT, true, nullptr, false},  // text mode takes every key
      {SDL_SCANCODE_F11, 0, false, nullptr, true},
      {SDL_SCANCODE_F11, 0, false, "kb_map_view", false},  // bound to a game action
  };
  for (const Case& c : cases) {
    int32_t* km = settings_key_map();
    int32_t old_view = km[k_ka_view];
    if (c.bind_f11) km[k_ka_view] = SDL_SCANCODE_F11;
    platform_ui_text_mode(c.text_mode);
    opt()->live_fullscreen = opt()->fullscreen = 0;
    push_key(c.key, c.mod);
    EXPECT_EQ(platform_poll(), 1);
    EXPECT_EQ(opt()->live_fullscreen, c.toggles ? 1 : 0) << int(c.key) << " " << c.mod;
    EXPECT_EQ(opt()->fullscreen, c.toggles ? 1 : 0);
    if (c.toggles) {
      EXPECT_TRUE(saved_has("fullscreen=1"));
    }
    platform_ui_text_mode(0);
    km[k_ka_view] = old_view;
  }
}

TEST_F(Events, TextModeQueuesPrintableTextAndControlKeys) {
  platform_ui_text_mode(1);
  push_text("ab\xC3\xA9~");  // the two bytes of a non-ASCII letter are dropped
  push_key(SDL_SCANCODE_BACKSPACE);
  push_key(SDL_SCANCODE_KP_ENTER);
  push_key(SDL_SCANCODE_RETURN, KMOD_LALT);  // Alt+Return queues nothing
  push_key(SDL_SCANCODE_ESCAPE);             // and does not quit
  EXPECT_EQ(platform_poll(), 1);
  EXPECT_EQ(typed(), std::string("ab~\x08\x0D\x1B"));
  for (int i = 0; i < 10; i++) push_text("0123456789");
  platform_poll();
  EXPECT_EQ(typed().size(), 64u);  // the rest is dropped
  platform_ui_text_mode(0);
  push_text("x");  // outside text mode nothing is queued
  platform_poll();
  EXPECT_EQ(typed(), "");
}

TEST_F(Events, HeldF9TogglesMuteOnceAndShowsIt) {
  push_key(SDL_SCANCODE_F9);
  push_key(SDL_SCANCODE_F9, 0, 1);
  push_key(SDL_SCANCODE_F9, 0, 1);
  platform_poll();
  EXPECT_EQ(opt()->mute, 1);
  EXPECT_TRUE(saved_has("mute=1"));
  EXPECT_NE(title().find("  -  sound muted"), std::string::npos);
  push_key(SDL_SCANCODE_F9);
  platform_poll();
  EXPECT_EQ(opt()->mute, 0);
  EXPECT_NE(title().find("  -  sound on"), std::string::npos);
}

TEST_F(Events, KeyCaptureIgnoresEveryKey) {
  events_set_kbcap(1);
  push_key(SDL_SCANCODE_ESCAPE);
  push_key(SDL_SCANCODE_F9);
  EXPECT_EQ(platform_poll(), 1);
  EXPECT_EQ(opt()->mute, 0);
  events_set_kbcap(0);
}

TEST_F(Events, MouseClicksAndWheelStepsGather) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  SDL_PushEvent(&e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
  e.wheel.y = 5;
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  SDL_PushEvent(&e);
  platform_poll();
  int wheel = 0;
  EXPECT_EQ(events_take_mouse(&wheel), 2);
  EXPECT_EQ(wheel, -3);
  EXPECT_EQ(events_take_mouse(&wheel), 0);
  EXPECT_EQ(wheel, 0);
}

// A virtual game controller; returns its device index.
int attach_pad() {
  return host_test::attach_virtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 0, SDL_CONTROLLER_AXIS_MAX,
                                   SDL_CONTROLLER_BUTTON_MAX, nullptr, 0);
}

int index_of(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  }
  return -1;
}

TEST_F(Events, OnePadIsOpenAndASecondWaitsToBePluggedAgain) {
  // The dummy window never has the focus that pad presses otherwise need.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  int a = attach_pad();
  ASSERT_GE(a, 0) << SDL_GetError();
  SDL_JoystickID first = SDL_JoystickGetDeviceInstanceID(a);
  platform_poll();
  ASSERT_NE(platform_pad(), nullptr);
  EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(platform_pad())), first);

  SDL_Joystick* joy = SDL_GameControllerGetJoystick(platform_pad());
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_GameControllerUpdate();
  pad_snap_record snap;
  pad_snap(&snap);
  EXPECT_EQ(snap.buttons[k_pad_a], 1);
  EXPECT_EQ(snap.buttons[k_pad_b], 0);
  EXPECT_EQ(snap.buttons[k_pad_rt], 0);  // triggers are judged from their values
  EXPECT_GT(snap.right_trigger, 16384);
  EXPECT_EQ(snap.left_trigger, 0);

  int b = attach_pad();
  SDL_JoystickID second = SDL_JoystickGetDeviceInstanceID(b);
  platform_poll();
  EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(platform_pad())), first);

  SDL_JoystickDetachVirtual(index_of(first));
  platform_poll();
  EXPECT_EQ(platform_pad(), nullptr);  // the second was not plugged again
  pad_snap(&snap);
  EXPECT_EQ(snap.buttons[k_pad_a], 0);
  SDL_JoystickDetachVirtual(index_of(second));
  platform_poll();
  SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
}

TEST_F(Events, WindowCommandsChangeSettingsAndSaveThem) {
  struct Case {
    int command;
    int32_t opt_record::*field;
    int32_t before, after;
  } cases[] = {
      {112, &opt_record::slot, 1, 2},
      {0x10000 + 119, &opt_record::slot, 1, 9},  // only the low 16 bits count
      {133, &opt_record::scale, 1, 3},
      {142, &opt_record::smooth, 0, 1},
      {143, &opt_record::scanlines, 1, 0},
      {145, &opt_record::aspect43, 1, 0},
      {160, &opt_record::mouse, 1, 0},
      {171, &opt_record::pad, 2, 1},
      {182, &opt_record::cursor, 0, 2},
      {191, &opt_record::sinden, 0, 1},
      {380, &opt_record::mute, 1, 0},
      {383, &opt_record::volume, 100, 50},
      {415, &opt_record::net_delay, 3, 5},
  };
  for (const Case& c : cases) {
    opt()->*c.field = c.before;
    EXPECT_EQ(platform_command(c.command), 1);
    EXPECT_EQ(opt()->*c.field, c.after) << c.command;
  }
  EXPECT_TRUE(saved_has("net_delay=5"));
  EXPECT_TRUE(saved_has("volume=50"));

  opt()->mute = 1;
  platform_command(384);
  EXPECT_EQ(opt()->mute, 0);
  EXPECT_EQ(opt()->volume, 25);

  opt()->live_fullscreen = opt()->fullscreen = 1;
  platform_command(140);  // the live state only
  EXPECT_EQ(opt()->live_fullscreen, 0);
  EXPECT_EQ(opt()->fullscreen, 1);
  platform_command(131);
  EXPECT_EQ(opt()->scale, 1);
  EXPECT_EQ(opt()->live_fullscreen, 0);
}

TEST_F(Events, CheatCommandsFlipSwitchesAndPulseActions) {
  kt_cheat_add(5, "switch");
  kt_cheat_add_action(6, "action");
  platform_command(205);
  EXPECT_EQ(kt_cheats_local(), 1u << 5);
  platform_command(206);
  EXPECT_EQ(kt_cheats_local(), 1u << 5);
  kt_input_latch();
  EXPECT_EQ(kt_input()->cheats, (1u << 5) | (1u << 6));
  platform_command(205);
  EXPECT_EQ(kt_cheats_local(), 0u);
}

struct Spawned {
  int calls = 0;
  std::string path;
  std::vector<std::string> argv;
  int answer = -1;
};
Spawned g_spawned;

int fake_spawn(const char* path, char* const argv[]) {
  g_spawned.calls++;
  g_spawned.path = path;
  g_spawned.argv.clear();
  for (int i = 0; argv[i]; i++) g_spawned.argv.push_back(argv[i]);
  return g_spawned.answer;
}

std::vector<std::string> own_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(f, arg, '\0')) args.push_back(arg);
  return args;
}

TEST_F(Events, RestartStartsThisProgramAgainOrSaysItCouldNot) {
  g_spawned = Spawned{};
  events_set_spawn(fake_spawn);
  opt()->volume = 75;
  platform_command(102);
  EXPECT_EQ(g_spawned.calls, 1);
  EXPECT_EQ(g_spawned.path, "/proc/self/exe");
  EXPECT_EQ(g_spawned.argv, own_arguments());
  EXPECT_NE(title().find("  -  could not restart"), std::string::npos);
  EXPECT_TRUE(saved_has("volume=75"));  // saved before the attempt

  g_spawned.answer = 4242;  // a started process: this one ends with 0
  // SDL keeps threads of its own: the child runs the test afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(platform_command(102), ::testing::ExitedWithCode(0), "");
  events_set_spawn(nullptr);
}

TEST_F(Events, OptionCommandsRestartOnlyForANewValue) {
  g_spawned = Spawned{};
  events_set_spawn(fake_spawn);
  kt_option_set_local(0, 10);
  platform_command(250);  // option 0, value 10: as it is
  EXPECT_EQ(g_spawned.calls, 0);
  platform_command(240 + 16 * 2 + 3);  // option 2, value 3
  EXPECT_EQ(kt_option_local(2), 3u);
  EXPECT_EQ(g_spawned.calls, 1);
  events_set_spawn(nullptr);
}

TEST_F(Events, SaveStatesAndNetplayCommandsSayWhatHappened) {
  g_spawned = Spawned{};
  events_set_spawn(fake_spawn);
  platform_command(100);
  EXPECT_NE(title().find("save states: this game has no safe point"), std::string::npos);
  platform_command(400);
  platform_command(401);
  EXPECT_EQ(g_spawned.calls, 0);  // no restart into a game played alone
  EXPECT_NE(title().find("not available"), std::string::npos);
  platform_command(402);
  EXPECT_NE(title().find("test  -  netplay: disconnected"), std::string::npos);
  events_set_spawn(nullptr);
}

uint64_t g_fake_ms;
uint64_t fake_ms() { return g_fake_ms; }

TEST_F(Events, ANoteLeavesTheTitleAndTheRateComesIn) {
  g_fake_ms = 50000;
  platform_set_ms_clock(fake_ms);
  events_reset();  // the rate is measured from the next poll, on the fake clock
  platform_set_status("netplay: hosting");
  platform_set_status("hello");  // a note for 3,000 ms
  platform_poll();
  EXPECT_EQ(title(), "test  -  netplay: hosting  -  hello");
  // More than a second after the first poll the field rate joins the title
  // before the netplay text; the note leaves when its time has come.
  struct Step {
    uint64_t at;
    const char* title;
  } steps[] = {
      {50999, "test  -  netplay: hosting  -  hello"},
      {51000, "test  -  0.0 Hz  -  netplay: hosting  -  hello"},
      {52999, "test  -  0.0 Hz  -  netplay: hosting  -  hello"},
      {53000, "test  -  0.0 Hz  -  netplay: hosting"},
  };
  for (const Step& s : steps) {
    g_fake_ms = s.at;
    platform_poll();
    EXPECT_EQ(title(), s.title) << s.at;
  }
  platform_set_ms_clock(nullptr);
}

}  // namespace
