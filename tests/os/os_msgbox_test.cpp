// The message box decides by itself that no display is configured, and then
// answers at once without reaching SDL (whose box forks a child).
#include "os/os_msgbox.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Compares the display decision with a table of environment variables and SDL hints, then checks
// that the box answers 0 without a fork when no display is configured. The fixture saves the
// variables before a test and restores them after it, since the environment belongs to the whole
// process. A handler registered with the C library counts forks in g_forks, and the second test
// proves that counter with a real fork before it relies on an unchanged count.
std::atomic<int> g_forks{0};

// The position in this list is also the index into saved_, and the loops run over exactly three
// entries.
const char* const k_variables[] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};

// Sets the three variables for a test and puts the old values back after.
class MsgBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fork handler cannot be unregistered, so the static keeps a repeated suite set-up from
    // adding a second one and counting a fork twice. The first argument runs in the parent before
    // the fork.
    static const int registered = pthread_atfork([] { g_forks++; }, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
  }
  void SetUp() override {
    for (int i = 0; i < 3; i++) {
      const char* v = std::getenv(k_variables[i]);
      // An unset variable leaves its entry empty, which differs from a variable set to an empty
      // string; TearDown unsets the first and restores the second.
      if (v) saved_[i] = v;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; i++) set(k_variables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_[3];
};

TEST_F(MsgBox, DisplayIsConfiguredOnlyWithADisplayAndAWindowingDriver) {
  struct Case {
    const char* driver;  // the environment variable
    const char* hint;    // SDL's hint
    const char* display;
    const char* wayland;
    int configured;
  } cases[] = {
      {"dummy", nullptr, ":0", nullptr, 0},
      {"offscreen", nullptr, nullptr, "wayland-0", 0},
      {"DUMMY", nullptr, ":0", nullptr, 0},  // SDL ignores case
      {"dummy,offscreen", nullptr, ":0", nullptr, 0},
      {nullptr, "dummy", ":0", nullptr, 0},
      {nullptr, nullptr, nullptr, nullptr, 0},
      {nullptr, nullptr, "", "", 0},
      {"x11", nullptr, nullptr, nullptr, 0},
      {nullptr, nullptr, ":0", nullptr, 1},
      {nullptr, nullptr, nullptr, "wayland-0", 1},
      {"x11", nullptr, ":0", nullptr, 1},
      {"", nullptr, ":0", nullptr, 1},
      {"x11,dummy", nullptr, ":0", nullptr, 1},
      {"dummyx", nullptr, ":0", nullptr, 1},  // a name is compared whole
  };
  for (const Case& c : cases) {
    set("SDL_VIDEODRIVER", c.driver);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    // Drops the hint of the row before, or its "dummy" would carry into the rows that follow.
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (c.hint) SDL_SetHint(SDL_HINT_VIDEODRIVER, c.hint);
    EXPECT_EQ(os_msgbox_display_configured(), c.configured)
        << (c.driver ? c.driver : "-") << " " << (c.hint ? c.hint : "-") << " "
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
  }
}

TEST_F(MsgBox, WithoutADisplayTheBoxAnswersAtOnceAndForksNothing) {
  // The count sees a fork when one happens.
  int before = g_forks;
  pid_t child = fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, so no test output
  // appears twice.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(g_forks, before + 1);

  struct Case {
    const char* driver;
    const char* display;
  } cases[] = {{"dummy", ":0"}, {"offscreen", ":0"}, {nullptr, nullptr}, {nullptr, ""}};
  for (const Case& c : cases) {
    set("SDL_VIDEODRIVER", c.driver);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", nullptr);
    before = g_forks;
    EXPECT_EQ(os_message_box("test", "no display"), 0) << (c.driver ? c.driver : "-");
    EXPECT_EQ(g_forks, before) << (c.driver ? c.driver : "-");
  }
}

}  // namespace
