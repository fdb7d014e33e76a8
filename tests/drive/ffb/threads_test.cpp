// The force feedback's three threads at once, for ThreadSanitizer: the
// main thread's fields in MODERN, the haptic thread the wheel starts on the
// wheel of the recording host, and the pad's vibration worker on a gamepad
// of the test's own, first with the wheel taking the forces and then with
// the input device PAD, where the pad mixes the haptic thread's breakdown.
// Every build runs it; the thread-sanitized one (VORN_SANITIZE=thread)
// checks its locking.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "drive/ffb/force_thread.h"
#include "drive/ffb/pad_branch.h"
#include "drive/ffb/wheel_force.h"
#include "drive/ffb/pad_worker.h"
#include "os/os_pad.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/drive/ffb_port_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/runtime/wait.h"

namespace {

using kt_test::fake_host;

// ---- the gamepad ----

std::mutex g_mx;
std::vector<std::array<double, 4>> g_sent;
int gamepad_activate(uint32_t*) { return 0; }
int gamepad_list(uintptr_t* first) {
  *first = 0x4321;
  return 1;
}
void gamepad_vibrate(uintptr_t, const double levels[4]) {
  std::lock_guard<std::mutex> lock(g_mx);
  g_sent.push_back({levels[0], levels[1], levels[2], levels[3]});
}
void gamepad_deactivate() {}
const os_pad_api k_gamepad = {gamepad_activate, gamepad_list, gamepad_vibrate, gamepad_deactivate};

bool a_loud_box_sent() {
  std::lock_guard<std::mutex> lock(g_mx);
  for (const auto& box : g_sent) {
    if (box[0] > 0.0) return true;
  }
  return false;
}

// A hard corner with a varying impact each record, so the pad's heavy
// motor runs.
void hard_corner(uint32_t n, kaltorrecomp_ffb_telemetry* out) {
  out->words[1] = 1;
  out->words[7] = 0x44FA0000;
  out->words[21] = 60;
  out->words[36] = out->words[37] = 1;
  out->words[57] = int32_t(20 + n % 7);
}

double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
const ffb2_io k_io = {m_read, m_apply, steady_now, nullptr};

constexpr int32_t k_pad = 3;

class FfbThreads : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    g_sent.clear();
    ffb_wheel_reset();
    ffb_pad_reset();
    kt_test::install_fake_ffb_port();
    kt_test::fake_ffb_port().mode = k_ffb_mode_modern;
    kt_test::fake_ffb_port().fields = 1;
    kt_test::fake_ffb_port().record = hard_corner;
    ffb_wheel_thread_io(&k_io);
    pad_wgi_set_api(&k_gamepad);
    fake_host().ticks_ms = 10000;  // standing still while the threads run
  }
  void TearDown() override {
    kt_test::capture_log_begin();
    ffb2_thread_stop();
    ffb_pad_reset();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    pad_wgi_set_api(nullptr);
    ffb_wheel_thread_io(ffb_wheel_io());
    ffb_port_install(nullptr);
  }
  // Fields 5 ms apart, one record each, until the threads have done what
  // the test waits for (or a deadline far beyond it): whether they had.
  template <typename Done>
  bool fields_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      kt_test::fake_ffb_port().published++;
      drive_board_field_tick(128);
      ffb_field(k_pad);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(FfbThreads, FieldsTheHapticThreadAndThePadWorkerRunTogether) {
  kt_test::capture_log_begin();
  kt_test::fit_native_drive(kt_test::drive_rom().fix_sum().image());
  fake_host().haptic_device = 1;
  fake_host().haptic_effects = k_haptic_constant | k_haptic_damper | k_haptic_friction;
  ffb_wheel_open(7, "W");
  ffb_pad_open(k_pad);  // before the threads: the opening asks the host about the pad
  ASSERT_EQ(ffb_pad_view_get().wgi_out, 1);
  ASSERT_EQ(pad_wgi_count(), 1) << "the pad's levels go to the worker, not to the host";

  EXPECT_TRUE(fields_until([] {
    ffb2_stats now;
    ffb2_thread_stats(&now);
    return now.steps > 20 && now.records > 0 && ffb_wheel_view_get().value[k_fx_constant] != 0;
  }));
  EXPECT_EQ(ffb2_thread_running(), 1) << "the wheel started it";
  ffb2_stats stats;
  ffb2_thread_stats(&stats);
  EXPECT_GT(stats.steps, 20u);
  EXPECT_GT(stats.records, 0u);
  EXPECT_NE(ffb_wheel_view_get().value[k_fx_constant], 0) << "the thread's forces on the wheel";

  kt_test::fake_ffb_port().device = k_ffb_device_pad;
  EXPECT_TRUE(fields_until([] { return a_loud_box_sent(); })) << "the MODERN breakdown on the pad's motors";
  ffb2_thread_stop();
  ffb_pad_close();
  (void)kt_test::capture_log_end();
  EXPECT_EQ(pad_wgi_running(), 0);
}

}  // namespace
