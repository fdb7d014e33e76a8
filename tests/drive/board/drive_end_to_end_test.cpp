// The drive board and force feedback as one: the board's program on the
// synthetic image from reset, the game's command ring sending to the drive
// register and reading its status back, the board's decode, and the wheel's
// effects on the recording host, in LEGACY's effect mode, and with the
// haptic thread's loop on a virtual clock in MODERN and in the default
// LEGACY.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/ffb/force_thread.h"
#include "drive/ffb/wheel_force.h"
#include "game/system/drive.h"
#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/drive/ffb_port_fake.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"

namespace {

using kt_test::fake_host;

// The image's tables: the centring entry the mode-4 entry sends (its fourth
// byte the spring), torque entry 0 of the 0x5n class, the 0x3n class's
// entry 1 (its four bytes the vibration's nibbles) and the gain tables left
// erased, so every gain byte is 0xFF.
constexpr uint8_t k_spring_byte = 0x7C;
constexpr uint8_t k_torque_byte = 0x3F;
constexpr uint16_t k_centring_entry = 0x1A79;
constexpr uint16_t k_torque_entries = 0x3199;
constexpr uint16_t k_vibration_entries = 0x19B9;

std::vector<uint8_t> image() {
  return kt_test::drive_rom()
      .timer_tables()
      .table(k_centring_entry, {0xF9, 0x1B, 0x31, k_spring_byte})
      .byte(k_torque_entries, k_torque_byte)
      .table(k_vibration_entries + 4, {0x00, 0x11, 0x22, 0x03})
      .table(0x3C2B, {50, 0x00, 0x00})
      .fix_sum()
      .image();
}

constexpr uint32_t k_field_ms = 17;
constexpr uint32_t k_every_effect =
    k_haptic_constant | k_haptic_spring | k_haptic_sine | k_haptic_damper | k_haptic_friction;

// The game's side of a field as its vblank and the runtime run it: one
// byte of the ring to the drive register and the status back, the board's
// field, then the force feedback's.
void game_field(int steer = 128) {
  (void)drive_board_service();
  drive_board_field_tick(steer);
  fake_host().ticks_ms += k_field_ms;
  ffb_field(k_ffb_no_joystick);
}

// The status byte as the game reads it through the drive register.
uint8_t register_status() { return uint8_t(bus_read32(k_io_drive_status) >> 24); }

// The wheel's last value of an effect slot on the recording host.
int32_t wheel_value(int slot) {
  const ffb_wheel_view w = ffb_wheel_view_get();
  if (w.id[slot] < 0) return 0;
  const kt_haptic_effect& e = fake_host().effects.at(size_t(w.id[slot])).effect;
  return slot == k_fx_spring ? e.coefficient : e.level;
}

class DriveEndToEnd : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    ffb_wheel_reset();
    ffb_wheel_thread_io(nullptr);  // the MODERN test runs the thread's loop itself
    fake_host().ticks_ms = 10000;
    kt_test::fit_native_drive(image());
    drive_queue_reset();
  }
  void TearDown() override {
    kt_test::capture_log_begin();
    ffb_wheel_reset();
    (void)kt_test::capture_log_end();
    ffb_wheel_thread_io(ffb_wheel_io());
    ffb_port_install(nullptr);
  }
  void open_wheel() {
    fake_host().haptic_device = 1;
    fake_host().haptic_effects = k_every_effect;
    kt_test::capture_log_begin();
    ffb_wheel_open(7, "W");
    (void)kt_test::capture_log_end();
  }
  // Fields until the board's status reads byte, at most max.
  void until_status(uint8_t byte, int max) {
    for (int i = 0; i < max && register_status() != byte; i++) game_field();
  }
  // The game's command, then fields until the field where done holds (at
  // most max); whether it did.
  bool command_until(uint8_t command, const std::function<bool(const drive_board_out&)>& done,
                     int max = 120) {
    EXPECT_EQ(drive_cmd(command), 1u);
    for (int i = 0; i < max; i++) {
      game_field();
      if (done(*drive_board_last())) return true;
    }
    return false;
  }
};

TEST_F(DriveEndToEnd, FromResetTheStatusRegisterShowsThePhasesAndTheMainLoopStartsNearField647) {
  std::vector<std::pair<uint8_t, int>> phases;  // the status and the first field it showed in
  for (int f = 1; f <= 700; f++) {
    const uint8_t before = register_status();
    game_field();
    EXPECT_EQ(kt_test::peek8(k_drive_status), before) << "the game's copy, read before field " << f;
    if (phases.empty() || phases.back().first != register_status()) {
      phases.push_back({register_status(), f});
    }
  }
  ASSERT_EQ(phases.size(), 6u);
  const uint8_t statuses[] = {0xFF, 0xCF, 0xCE, 0xCD, 0xCC, 0xFF};
  for (size_t i = 0; i < phases.size(); i++) EXPECT_EQ(phases[i].first, statuses[i]) << i;
  EXPECT_EQ(phases[1].second, 15);
  EXPECT_NEAR(phases[2].second - phases[1].second, 8 * 57.5, 2);
  EXPECT_NEAR(phases[3].second - phases[2].second, 57.5, 2);
  EXPECT_NEAR(phases[4].second - phases[3].second, 57.5, 2);
  EXPECT_NEAR(phases[5].second, 647, 1) << "the main loop";
}

// LEGACY with the effect mode: each command's decode and the wheel's
// effect at the field it shows.
TEST_F(DriveEndToEnd, TheGamesCommandsBecomeTheWheelsEffects) {
  ffb_keys keys;
  keys.legacy_effect = 1;
  ffb_keys_set(keys);
  open_wheel();
  until_status(0xCC, 700);
  until_status(0xFF, 100);

  ASSERT_TRUE(command_until(0xC7, [](const drive_board_out& o) { return o.spring == 255; }))
      << "the centring entry's fourth byte";
  EXPECT_EQ(wheel_value(k_fx_spring), 32767) << "FFB CENTRE 100";
  EXPECT_EQ(ffb_wheel_view_get().own, 0) << "the effect mode";

  ASSERT_TRUE(command_until(0x50, [](const drive_board_out& o) { return o.torque == 127; }));
  EXPECT_EQ(drive_board_last()->gain, 127) << "gain byte 0xFF";
  EXPECT_EQ(wheel_value(k_fx_constant), -32767);

  ASSERT_TRUE(command_until(0x31, [](const drive_board_out& o) { return o.vibration != 0; }));
  EXPECT_EQ(drive_board_last()->vibration, 31);
  EXPECT_EQ(wheel_value(k_fx_sine), 3983) << "FFB VIBRATION 100";
}

// ---- the haptic thread's loop on a virtual clock ----------------------------------------

// The loop's own clock, which the host's millisecond tick follows; its
// sleeps run the game's fields as their times come, 57.5 a second.
struct virtual_run {
  static double clock;
  static double next_field;
  static int steer;
  static int steps, stop_after;
  static std::atomic<int> quit;
  static std::vector<int32_t> levels;  // the wheel's constant after each step
  static double now() { return clock; }
  static void sleep_until(double deadline) {
    levels.push_back(wheel_value(k_fx_constant));
    if (deadline > clock) clock = deadline;
    fake_host().ticks_ms = uint64_t(std::llround(clock * 1000.0));
    while (clock >= next_field) {
      kt_test::fake_ffb_port().published++;
      (void)drive_board_service();
      drive_board_field_tick(steer);
      ffb_field(k_ffb_no_joystick);
      next_field += 1.0 / 57.5;
    }
    if (++steps >= stop_after) quit.store(1);
  }
};
double virtual_run::clock, virtual_run::next_field;
int virtual_run::steer, virtual_run::steps, virtual_run::stop_after;
std::atomic<int> virtual_run::quit;
std::vector<int32_t> virtual_run::levels;

class HapticEndToEnd : public DriveEndToEnd {
 protected:
  // The board in its main loop with the centring entry sent, the wheel
  // open, then seconds of the haptic loop with the fields on its clock and
  // the telemetry a steady corner at speed, one record a field.
  void run(int mode, int steer, double seconds) {
    kt_test::install_fake_ffb_port();
    kt_test::fake_ffb_port().mode = mode;
    open_wheel();
    until_status(0xCC, 700);
    until_status(0xFF, 100);
    ASSERT_TRUE(command_until(0xC7, [](const drive_board_out& o) { return o.spring == 255; }));
    virtual_run::clock = double(fake_host().ticks_ms) / 1000.0;
    virtual_run::next_field = virtual_run::clock;
    virtual_run::steer = steer;
    virtual_run::steps = 0;
    virtual_run::stop_after = int(seconds * 500.0);
    virtual_run::levels.clear();
    virtual_run::quit.store(0);
    const ffb2_io io = {m_read, m_apply, virtual_run::now, virtual_run::sleep_until};
    thread_main(io, virtual_run::quit);
  }
};

TEST_F(HapticEndToEnd, ModernStepsFiveHundredTimesAVirtualSecondAndTheConstantFollowsTAtTheSlewRate) {
  run(k_ffb_mode_modern, 128, 2.0);
  ffb2_stats stats;
  ffb2_thread_stats(&stats);
  EXPECT_NEAR(stats.loop_hz, 500.0, 1.0);
  EXPECT_EQ(stats.steps, 1000u);
  EXPECT_NEAR(double(stats.records), 2 * 57.5, 2.0) << "a record a field";
  EXPECT_EQ(ffb_wheel_view_get().own, 2);
  // The default slew rate lets T move by 16 a second: 0.032 of full scale
  // a step, from 0 to the model's torque, which it then holds.
  const std::vector<int32_t>& l = virtual_run::levels;
  ASSERT_EQ(l.size(), 1000u);
  const double k_step = 16.0 * 0.002 * 32767.0;
  int ramp = 0;
  for (size_t i = 1; i < l.size(); i++) {
    EXPECT_LE(std::abs(l[i] - l[i - 1]), k_step + 1.0) << i;
    if (std::abs(std::abs(l[i] - l[i - 1]) - k_step) <= 1.0) ramp++;
  }
  EXPECT_GE(ramp, 10) << "a rise at the full rate";
  EXPECT_LT(l.back(), -16384) << "the corner's torque, against the steering";
  EXPECT_EQ(l[l.size() - 1], l[l.size() - 250]) << "held once reached";
}

// The default LEGACY: the thread renders the board's centring at the
// steering the board was handed: the spring's pull (FFB CENTRE 100 of
// spring 255, the position itself) and the torque the board pushes back
// with, as one constant force.
TEST_F(HapticEndToEnd, LegacyRendersTheBoardsCentring) {
  run(0, 0x90, 1.0);
  EXPECT_EQ(ffb_wheel_view_get().own, 1);
  const ffb_legacy_box box = ffb_legacy_box_get();
  ASSERT_EQ(box.valid, 1);
  EXPECT_EQ(box.steer, 0x90);
  EXPECT_EQ(drive_board_last()->spring, 255);
  EXPECT_FLOAT_EQ(box.centre, 1.0f) << "FFB CENTRE 100 of spring 255";
  EXPECT_LT(drive_board_last()->torque, 0) << "the board pushes back against the steering";
  EXPECT_FLOAT_EQ(box.kick, float(drive_board_last()->torque) / 128.0f);
  // The spring's pull at position 0.125 and the board's push, as one force.
  const float T = -box.centre * 0.125f + box.kick;
  EXPECT_EQ(virtual_run::levels.back(), std::lrintf(-T * 32767.0f));
}

}  // namespace
