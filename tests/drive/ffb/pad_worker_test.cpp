// The gamepad vibration worker with a gamepad interface of the test's own:
// the worker's thread name, a box sent once per change, a gamepad that
// connects after the start, and this platform's interface that does not
// activate.
#include "drive/ffb/pad_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "os/os_pad.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/wait.h"

namespace {

std::atomic<int> g_gamepads{0};
std::mutex g_mx;
std::vector<std::array<double, 4>> g_sent;
std::atomic<int> g_activations{0}, g_deactivations{0};
std::string g_thread_name;  // the worker's name, as its activation saw it

int fake_activate(uint32_t*) {
  g_activations++;
  char name[16] = {};
  (void)pthread_getname_np(pthread_self(), name, sizeof name);
  g_thread_name = name;
  return 0;
}
int fake_list(uintptr_t* first) {
  int n = g_gamepads.load();
  *first = n > 0 ? 0x1234 : 0;
  return n;
}
void fake_vibrate(uintptr_t, const double levels[4]) {
  std::lock_guard<std::mutex> lock(g_mx);
  g_sent.push_back({levels[0], levels[1], levels[2], levels[3]});
}
void fake_deactivate() { g_deactivations++; }
const os_pad_api k_fake = {fake_activate, fake_list, fake_vibrate, fake_deactivate};

size_t sent_count() {
  std::lock_guard<std::mutex> lock(g_mx);
  return g_sent.size();
}
std::vector<std::array<double, 4>> sent() {
  std::lock_guard<std::mutex> lock(g_mx);
  return g_sent;
}

class PadWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gamepads = 0;
    g_sent.clear();
    g_activations = 0;
    g_deactivations = 0;
    g_thread_name.clear();
    pad_wgi_set_api(&k_fake);
  }
  void TearDown() override {
    kt_test::capture_log_begin();
    pad_wgi_stop();
    (void)kt_test::capture_log_end();
    pad_wgi_set_api(nullptr);
  }
};

TEST_F(PadWorker, EqualPostsSendOnceAndAChangeSendsAgain) {
  g_gamepads = 1;
  ASSERT_EQ(pad_wgi_start(), 2);
  EXPECT_EQ(g_thread_name, "pad_wgi");
  EXPECT_EQ(pad_wgi_running(), 1);
  EXPECT_EQ(pad_wgi_count(), 1);
  pad_wgi_post(1.0, 0.5, 0.0, 0.25);
  ASSERT_TRUE(kt_test::wait_until([] { return sent_count() >= 1; }));
  pad_wgi_post(1.0, 0.5, 0.0, 0.25);
  pad_wgi_post(0.0, 0.5, 0.0, 0.25);
  ASSERT_TRUE(kt_test::wait_until([] { return sent_count() >= 2; }));
  pad_wgi_stop();
  EXPECT_EQ(sent(), (std::vector<std::array<double, 4>>{{1.0, 0.5, 0.0, 0.25},
                                                        {0.0, 0.5, 0.0, 0.25}}));
  EXPECT_EQ(pad_wgi_running(), 0);
  EXPECT_EQ(pad_wgi_count(), 0);
  EXPECT_EQ(g_deactivations.load(), 1);
}

// No gamepad at the start: it runs and answers 1, holds the box, and the
// gamepad that connects gets the count's line and the box at the next wake.
TEST_F(PadWorker, AGamepadThatConnectsLaterGetsTheBox) {
  ASSERT_EQ(pad_wgi_start(), 1);
  pad_wgi_post(0.5, 0.5, 0.5, 0.5);
  kt_test::capture_log_begin();
  g_gamepads = 1;
  pad_wgi_post(0.5, 0.5, 0.5, 0.5);
  ASSERT_TRUE(kt_test::wait_until([] { return sent_count() >= 1; }));
  pad_wgi_stop();
  EXPECT_EQ(kt_test::capture_log_end(), "pad: WGI output: 1 gamepad triggers=yes\n");
  EXPECT_EQ(sent(), (std::vector<std::array<double, 4>>{{0.5, 0.5, 0.5, 0.5}}));
}

// This platform has no gamepad interface: the start says so and fails, and
// posts and stops are then harmless.
TEST_F(PadWorker, ThisPlatformsInterfaceDoesNotActivate) {
  pad_wgi_set_api(nullptr);
  kt_test::capture_log_begin();
  EXPECT_EQ(pad_wgi_start(), -1);
  EXPECT_EQ(kt_test::capture_log_end(),
            "pad: WGI activation failed 0x80040154 (Windows.Gaming.Input.Gamepad unavailable)\n");
  EXPECT_EQ(pad_wgi_running(), 0);
  pad_wgi_post(1, 1, 1, 1);
  pad_wgi_stop();
}

}  // namespace
