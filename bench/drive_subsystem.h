// A whole field of the drive board and its force feedback on the main
// thread, as the drive field bench and the instruction counts set it up:
// the board's program on the tests' synthetic image in main mode 4 with the
// centring entry, a vibration and a torque effect running, fitted for a
// wheel whose haptic device plays every effect (LEGACY's effect mode, so
// the field pushes them itself) and a pad with motors and triggers, both on
// the recording host. A field is the board's field and decode and
// ffb_field. Each bench is its own program: the functions are inline here.
#pragma once
#include <cstdint>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/ffb/pad_rumble.h"
#include "drive/ffb/wheel_force.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/host/host_fake.h"

inline constexpr int32_t k_bench_drive_pad = 5;

// With reset the board starts clean; without, the board and the fake host
// are kept as they are (the whole field's bench fits the drive board beside
// the game's course).
inline void bench_drive_subsystem_fit(bool reset) {
  static const std::vector<uint8_t> image = kt_test::drive_rom()
                                                .timer_tables()
                                                .table(0x1A79, {0xF9, 0x1B, 0x31, 0x7C})
                                                .byte(0x3199, 0x3F)
                                                .table(0x19BD, {0x00, 0x11, 0x22, 0x03})
                                                .table(0x3C2B, {50, 0x00, 0x00})
                                                .fix_sum()
                                                .image();
  kt_test::capture_log_begin();  // the wheel's session lines of the last set-up, its opening's
  if (reset) kt_test::reset_board();
  ffb_wheel_reset();
  ffb_keys keys;
  keys.legacy_effect = 1;
  ffb_keys_set(keys);
  kt_test::fake_host().haptic_device = 1;
  kt_test::fake_host().haptic_effects =
      k_haptic_constant | k_haptic_spring | k_haptic_sine | k_haptic_damper | k_haptic_friction;
  kt_test::fit_native_drive(image);
  ffb_wheel_open(7, "bench wheel");
  ffb_pad_open(k_bench_drive_pad);
  while (drive_board_status_read() != 0xCC) drive_board_field_tick(128);
  while (drive_board_status_read() != 0xFF) drive_board_field_tick(128);
  for (uint8_t command : {0xC7, 0x31, 0x50}) {
    drive_board_cmd_write(command);
    for (int i = 0; i < 5; i++) drive_board_field_tick(128);
  }
  (void)kt_test::capture_log_end();
}

inline void bench_drive_subsystem_up() { bench_drive_subsystem_fit(true); }

// One field, the steering sweeping slowly; the host's clock moves 17 ms a
// field, and the recording host forgets its calls so that it does not grow.
inline void bench_drive_subsystem_field() {
  static uint32_t field = 0;
  field++;
  kt_test::fake_host().ticks_ms += 17;
  drive_board_field_tick(int(0x60 + (field / 7) % 0x40));
  ffb_field(k_bench_drive_pad);
  kt_test::fake_host().calls.clear();
}
