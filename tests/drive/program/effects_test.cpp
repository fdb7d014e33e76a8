// The effect routines of main mode 4, called one at a time as the mode's
// chain calls them, with the tick's part (sending the queue, counting the
// half-waves and the 10 ms) done by the test between calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;
using pairs = std::vector<std::pair<uint8_t, uint8_t>>;

constexpr uint16_t k_centring = 0x1184;
constexpr uint16_t k_parameters = 0x11DC;
constexpr uint16_t k_burst = 0x123A;
constexpr uint16_t k_stop = 0x1456;
constexpr uint16_t k_torque = 0x14AF;
constexpr uint16_t k_gain = 0x14F5;
constexpr uint16_t k_effect_start = 0x153A;

// Tables whose bytes tell their address: torque 0x31A1 + i = 0x40 + i,
// gain 0x31A9 + i = 0x50 + i, parameter entry 2 at 0x19C1 = 61 62 63 64.
std::vector<uint8_t> image() {
  kt_test::drive_rom rom;
  for (uint8_t i = 0; i < 8; i++) rom.byte(uint16_t(0x31A1 + i), uint8_t(0x40 + i));
  for (uint8_t i = 0; i < 16; i++) rom.byte(uint16_t(0x31A9 + i), uint8_t(0x50 + i));
  rom.table(0x19C1, {0x61, 0x62, 0x63, 0x64});
  return rom.image();
}

pairs queued() {
  pairs q;
  for (uint16_t i = 0; i < dl_var::out_count.get(); i++)
    q.emplace_back(dl_rd8(dl_var::out_queue[uint16_t(2 * i)]), dl_rd8(dl_var::out_queue[uint16_t(2 * i + 1)]));
  return q;
}

class DriveEffectRoutines : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
};

// Each short routine queues its pairs once, waits while they are sent, and
// then leaves the tick in its next mode with fx_mode 0.
TEST_F(DriveEffectRoutines, AShortRoutineQueuesOnceWaitsAndLeavesItsOutputMode) {
  struct routine_case {
    const char* what;
    uint16_t entry;
    uint8_t fx_mode;
    std::function<void()> set_up;
    pairs sent;
    uint8_t mode_after;
  };
  const routine_case cases[] = {
      {"centring", k_centring, 0x01,
       [] {
         dl_var::ef1_step.set(0x01);
         dl_var::spring_fd.set(0x31);
         dl_var::spring_fc.set(0x32);
       },
       {{0xFE, 0x80}, {0xFD, 0x31}, {0xFC, 0x32}}, 0x02},
      {"centring from step 0", k_centring, 0x01,
       [] {
         dl_var::ef1_step.set(0x00);
         dl_var::spring_fd.set(0x07);
         dl_var::spring_fc.set(0x08);
       },
       {{0xFE, 0x80}, {0xFD, 0x07}, {0xFC, 0x08}}, 0x02},
      {"parameter entry 2", k_parameters, 0x02, [] { dl_var::ef3_entry.set(0x19C1); },
       {{0xFC, 0x61}, {0xFC, 0x62}, {0xFC, 0x63}, {0xFC, 0x64}}, 0x02},
      {"torque 0x63", k_torque, 0x10,
       [] {
         dl_var::ef5_table.set(0x31A1);
         dl_var::ef5_index.set(3);
       },
       {{0xFD, 0x00}, {0xFE, 0x43}}, 0x00},
      {"gain 0x25", k_gain, 0x40,
       [] {
         dl_var::gain_table.set(0x31A9);
         dl_var::gain_index.set(5);
       },
       {{0xFB, 0x55}}, 0x02},
  };
  for (const routine_case& c : cases) {
    SCOPED_TRACE(c.what);
    drive_calls board(image());
    dl_var::out_mode.set(0x02);
    dl_var::fx_mode.set(c.fx_mode);
    c.set_up();
    ASSERT_TRUE(board.call(c.entry));
    EXPECT_EQ(queued(), c.sent);
    EXPECT_EQ(dl_var::out_mode.get(), 0x01);
    // Waiting: a second call while pairs are left queues nothing new.
    dl_var::out_count.set(1);
    ASSERT_TRUE(board.call(c.entry));
    EXPECT_EQ(dl_var::out_count.get(), 1);
    EXPECT_EQ(dl_var::out_mode.get(), 0x01);
    EXPECT_EQ(dl_var::fx_mode.get(), c.fx_mode);
    dl_var::out_count.set(0);
    ASSERT_TRUE(board.call(c.entry));
    EXPECT_EQ(dl_var::out_mode.get(), c.mode_after);
    EXPECT_EQ(dl_var::fx_mode.get(), 0);
    EXPECT_TRUE(board.writes().empty());
  }
}

// A routine that starts while an abandoned queue is still being sent
// never leaves a pair of one old and one new byte in the queue's count.
TEST_F(DriveEffectRoutines, ANewQueueNeverShowsAMixedPairToTheTick) {
  const uint16_t entries[] = {k_centring, k_parameters, k_burst, k_stop, k_torque, k_gain};
  for (uint16_t entry : entries) {
    SCOPED_TRACE(entry);
    drive_calls board(image());
    dl_var::ef1_step.set(0x01);
    dl_var::ef3_entry.set(0x19C1);
    dl_var::ef5_table.set(0x31A1);
    dl_var::gain_table.set(0x31A9);
    for (uint16_t i = 0; i < 8; i++) dl_wr8(dl_var::out_queue[i], 0xEE);
    dl_var::out_count.set(4);
    dl_var::out_mode.set(0x01);
    board.enter(entry);
    int steps = 0;
    while (dl_ctx.Z.PC != kt_test::k_drive_return_pc && steps++ < 200) {
      board.run_to(kt_test::k_drive_return_pc, 1);
      for (const auto& [select, value] : queued())
        EXPECT_EQ(select == 0xEE, value == 0xEE) << std::hex << int(select) << " " << int(value);
    }
    EXPECT_EQ(dl_ctx.Z.PC, kt_test::k_drive_return_pc);
  }
}

// The burst over its steps: the tick's part is to send the queue and to
// count the half-waves, which the steps wait for by equality.
TEST_F(DriveEffectRoutines, ABurstPlaysTwoHalfWavesBetweenItsPairsAndHandsOverToCentring) {
  drive_calls board(image());
  dl_var::gain_table.set(0x31A9);
  dl_var::ef4_select.set(0x08);
  dl_var::fx_mode.set(0x04);
  dl_wr8(dl_var::adc[1], 0x77);
  pairs sent;
  auto pass = [&] {
    ASSERT_TRUE(board.call(k_burst));
    pairs q = queued();
    sent.insert(sent.end(), q.begin(), q.end());
    dl_var::out_count.set(0);
  };
  pass();
  EXPECT_EQ(dl_var::side_ref.get(), 0x77);
  EXPECT_EQ(dl_var::ef4_step.get(), 0x02);
  pass();
  EXPECT_EQ(dl_var::vib_table.get(), 0x2EC9);
  EXPECT_EQ(dl_var::vib_period.get(), 2);
  EXPECT_EQ(dl_var::vib_count.get(), 2);
  EXPECT_EQ(dl_var::out_mode.get(), 0x10);
  EXPECT_EQ(dl_var::ef4_step.get(), 0x04);
  dl_var::vib_halves.set(2);  // not the 1 the step waits for
  pass();
  EXPECT_EQ(dl_var::ef4_step.get(), 0x04);
  dl_var::vib_halves.set(1);
  pass();  // (0xFD, 0x21) queued
  pass();  // sent: the second half-wave at one tick a step
  EXPECT_EQ(dl_var::vib_period.get(), 1);
  EXPECT_EQ(dl_var::vib_count.get(), 1);
  EXPECT_EQ(dl_var::out_mode.get(), 0x10);
  EXPECT_EQ(dl_var::ef4_step.get(), 0x10);
  dl_var::vib_halves.set(2);
  pass();
  EXPECT_EQ(dl_var::fx_mode.get(), 0x04);
  pass();
  EXPECT_EQ(dl_var::fx_mode.get(), 0x01);
  EXPECT_EQ(dl_var::ef1_step.get(), 0x01);
  EXPECT_EQ(sent, (pairs{{0xFC, 0xFC}, {0xFD, 0x10}, {0xFD, 0x21}, {0xFE, 0x80}, {0xFB, 0x57}}));
}

TEST_F(DriveEffectRoutines, TheBurstTakesTheTableOfTheLowestSelectBit) {
  const std::pair<uint8_t, uint16_t> cases[] = {
      {0x01, 0x30E5}, {0x02, 0x3031}, {0x04, 0x2F7D}, {0x08, 0x2EC9}, {0x10, 0x2E15},
      {0x20, 0x2D61}, {0x40, 0x2CAD}, {0x80, 0x2BF9}, {0x06, 0x3031}, {0x00, 0x30E5},
  };
  for (auto [select, table] : cases) {
    SCOPED_TRACE(select);
    drive_calls board(image());
    dl_var::ef4_select.set(select);
    dl_var::ef4_step.set(0x02);
    ASSERT_TRUE(board.call(k_burst));
    EXPECT_EQ(dl_var::vib_table.get(), table);
    EXPECT_EQ(dl_var::ef4_select.get(), select ? select : 0x01);
  }
}

// The stop lasts ef9_time x 10 ms from its pair; the overlay then takes
// the wheel's side of the centre at that moment.
TEST_F(DriveEffectRoutines, AStopHoldsItsTimeThenPlaysTheOverlayOnTheWheelsSide) {
  struct stop_case {
    uint8_t time;
    uint8_t steering;
    uint8_t overlay;
  };
  const stop_case cases[] = {{50, 0x70, 0x01}, {50, 0x80, 0x80}, {50, 0x90, 0x80}, {0, 0x7F, 0x01}};
  for (const stop_case& c : cases) {
    SCOPED_TRACE(int(c.time) * 1000 + c.steering);
    drive_calls board(image());
    dl_var::fx_mode.set(0x08);
    dl_var::ef9_time.set(c.time);
    dl_var::steer_centre.set(0x80);
    dl_wr8(dl_var::adc[1], c.steering);
    dl_var::tick10.set(0x33);
    dl_var::overlay_index.set(0x1234);
    ASSERT_TRUE(board.call(k_stop));
    if (c.time) {
      EXPECT_EQ(queued(), (pairs{{0xFF, 0xFF}}));
      EXPECT_EQ(dl_var::out_mode.get(), 0x01);
      EXPECT_EQ(dl_var::tick10.get(), 0);
      EXPECT_EQ(dl_var::fx_mode.get(), 0x08);
      dl_var::tick10.set(uint8_t(c.time - 1));
      ASSERT_TRUE(board.call(k_stop));
      EXPECT_EQ(dl_var::fx_mode.get(), 0x08);
      dl_var::tick10.set(c.time);
      ASSERT_TRUE(board.call(k_stop));
    }
    EXPECT_EQ(dl_var::overlay_flags.get(), c.overlay);
    EXPECT_EQ(dl_var::overlay_index.get(), 0);
    EXPECT_EQ(dl_var::fx_mode.get(), 0x01);
    EXPECT_EQ(dl_var::ef1_step.get(), 0x01);
  }
}

// The first of bits 1-7 of fx_bits starts its effect; with none of them
// (commands 0x00 and 0x08) nothing changes on any call.
TEST_F(DriveEffectRoutines, AnEffectStartClearsTheStateOfTheFirstChosenEffectOnly) {
  const dl_byte flags[] = {dl_var::fx1_flags, dl_var::fx2_flags, dl_var::fx3_flags, dl_var::fx4_flags,
                           dl_var::fx5_flags, dl_var::fx6_flags, dl_var::fx7_flags};
  const std::pair<uint8_t, int> cases[] = {{0x02, 1}, {0x04, 2}, {0x08, 3}, {0x10, 4}, {0x20, 5},
                                           {0x40, 6}, {0x80, 7}, {0x0C, 2}, {0x01, 0}, {0x00, 0}};
  for (auto [bits, started] : cases) {
    SCOPED_TRACE(bits);
    drive_calls board(image());
    for (const dl_byte& f : flags) f.set(0x55);
    dl_var::fx_bits.set(bits);
    dl_var::fx_mode.set(0x80);
    dl_var::fx_index.set(0x0123);
    for (int pass = 0; pass < 2; pass++) ASSERT_TRUE(board.call(k_effect_start));
    for (int k = 1; k <= 7; k++) EXPECT_EQ(flags[k - 1].get(), k == started ? 0 : 0x55) << k;
    EXPECT_EQ(dl_var::fx_mode.get(), started ? 0 : 0x80);
    EXPECT_EQ(dl_var::fx_index.get(), started ? 0 : 0x0123);
    EXPECT_EQ(dl_var::fx_enable.get(), started ? 0xFF : 0);
  }
}

}  // namespace
