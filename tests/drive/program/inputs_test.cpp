// The drive program's input sampling: the switches' debounce, the
// converter scan and the wheel motion check, each routine called alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

std::vector<uint8_t> image() { return kt_test::drive_rom().image(); }

uint8_t rec(int i, int b) { return dl_rd8(uint16_t(dl_var::sw_rec.at + 4 * i + b)); }

class DriveInputs : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
  // The switch sampling, run until its last debounce returns to the DIP copies.
  static void sample(drive_calls& board) {
    board.enter(0x3E31);
    ASSERT_TRUE(board.run_to(dl_pc::dip_copies, 20000));
  }
};

TEST_F(DriveInputs, SwitchesReadingZeroTurnOnAtTheFirstSampleAndOffAfterFiveOnes) {
  drive_calls board(image());
  sample(board);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(rec(i, 0), 0xFF) << i;
    EXPECT_EQ(rec(i, 1) & 1, 1) << i;
    EXPECT_EQ(rec(i, 2), 0x00) << i << ": the release byte untouched";
    EXPECT_EQ(dl_rd8(dl_var::sw_hist[uint16_t(i)]), 0x00) << i;
  }
  // Bit 2 goes high: its record stays on for four samples, turns off at the fifth.
  board.switches(0x04);
  for (int n = 1; n <= 5; n++) {
    sample(board);
    EXPECT_EQ(rec(2, 1) & 1, n < 5 ? 1 : 0) << n;
    EXPECT_EQ(rec(2, 0), n < 5 ? 0xFF : 0x00) << n;
    EXPECT_EQ(rec(2, 2), n < 5 ? 0x00 : 0xFF) << n;
    EXPECT_EQ(rec(3, 1) & 1, 1) << "the other bits stay on";
  }
  EXPECT_EQ(dl_rd8(dl_var::sw_hist[2]), 0x1F) << "newest sample in bit 0";
  // Alternating samples never turn it on again.
  for (int n = 0; n < 12; n++) {
    board.switches(n % 2 ? 0x04 : 0x00);
    sample(board);
    EXPECT_EQ(rec(2, 1) & 1, 0) << n;
  }
}

// The debouncer alone: the state, the history and what it leaves.
TEST_F(DriveInputs, TheDebouncerLooksAtTheFiveNewestSamplesOnly) {
  struct debounce_case {
    uint8_t state, hist;
    uint8_t event, state_after, release;
  };
  const debounce_case cases[] = {
      {0xFE, 0xE0, 0xFF, 0xFF, 0x00},  // off, five 0s (older 1s ignored): on, other bits kept
      {0xFE, 0x10, 0x55, 0xFE, 0x00},  // off, one 1 among the five: unchanged
      {0x01, 0x1F, 0x00, 0x00, 0xFF},  // on, five 1s: off, released
      {0x01, 0xEF, 0x55, 0x01, 0x00},  // on, a 0 among the five: unchanged
  };
  for (const debounce_case& c : cases) {
    drive_calls board(image());
    dl_wr8(0xE000, 0x55);
    dl_wr8(0xE001, c.state);
    dl_wr8(0xE108, c.hist);
    dl_ctx.Z.IX = 0xE000;
    dl_ctx.Z.H = 0xE1, dl_ctx.Z.L = 0x08;
    dl_ctx.Z.B = 0x12;
    ASSERT_TRUE(board.call(dl_pc::debounce));
    EXPECT_EQ(dl_rd8(0xE000), c.event) << std::hex << int(c.hist);
    EXPECT_EQ(dl_rd8(0xE001), c.state_after) << std::hex << int(c.hist);
    EXPECT_EQ(dl_rd8(0xE002), c.release) << std::hex << int(c.hist);
    EXPECT_EQ(dl_ctx.Z.B, 0x12);
  }
}

TEST_F(DriveInputs, TheScanConvertsFourChannelsTheSteeringOnPort25) {
  drive_calls board(image());
  dl_io.steer = 0x3B;
  ASSERT_TRUE(board.call(0x43E5));
  EXPECT_EQ(dl_rd8(dl_var::adc[0]), 0x80);
  EXPECT_EQ(dl_rd8(dl_var::adc[1]), 0x3B);
  EXPECT_EQ(dl_rd8(dl_var::adc[2]), 0x80);
  EXPECT_EQ(dl_rd8(dl_var::adc[3]), 0x80);
  std::vector<uint8_t> ports;
  for (const kt_test::drive_port_write& w : board.writes()) ports.push_back(w.port);
  EXPECT_EQ(ports, (std::vector<uint8_t>{0x24, 0x25, 0x26, 0x27}));
  // One conversion: LD, LD, OUT, eight of IN, RRA and RL, DJNZ, LD and RET.
  dl_ctx.Z.A = 0x25;
  ASSERT_TRUE(board.call(dl_pc::adc_convert));
  EXPECT_EQ(board.last_t(), 7 + 4 + 12 + 8 * (12 + 4 + 8) + 7 * 13 + 8 + 4 + 10);
  EXPECT_EQ(dl_ctx.Z.A, 0x3B);
  EXPECT_EQ(dl_ctx.Z.D, 0x3B);
  EXPECT_EQ(dl_ctx.Z.B, 0);
  EXPECT_EQ(dl_ctx.Z.C, 0x25);
}

// A trace of steering values across motion checks.
TEST_F(DriveInputs, MotionChecksConfirmARelationAtTheSecondCheck) {
  struct check {
    uint8_t steer, state, status;
  };
  const std::vector<std::vector<check>> traces = {
      // still, confirmed, held; then falling, rising
      {{0x80, 0x40, 0xFF}, {0x80, 0x80, 0xFF}, {0x80, 0x80, 0xFF}, {0x70, 0x01, 0xFF},
       {0x60, 0x02, 0xBF}, {0x50, 0x02, 0xBF}, {0x50, 0x40, 0xBF}, {0x50, 0x80, 0xFF},
       {0x60, 0x10, 0xFF}, {0x70, 0x20, 0x7F}, {0x71, 0x20, 0x7F}},
      // alternating: each check replaces the pending relation
      {{0x90, 0x10, 0xFF}, {0x80, 0x01, 0xFF}, {0x90, 0x10, 0xFF}, {0x80, 0x01, 0xFF},
       {0x90, 0x10, 0xFF}},
  };
  for (const std::vector<check>& trace : traces) {
    drive_calls board(image());
    dl_var::status_bits.set(0xFF);
    dl_var::steer_prev.set(0x80);
    int n = 0;
    for (const check& c : trace) {
      dl_var::motion_due.set(0xFF);
      dl_wr8(dl_var::adc[1], c.steer);
      ASSERT_TRUE(board.call(dl_pc::motion_check));
      EXPECT_EQ(dl_var::motion_state.get(), c.state) << n;
      EXPECT_EQ(dl_var::status_bits.get(), c.status) << n;
      EXPECT_EQ(dl_var::steer_prev.get(), c.steer) << n;
      EXPECT_EQ(dl_var::motion_due.get(), 0) << n;
      EXPECT_EQ(dl_rd8(dl_var::steer_hist[7]), c.steer) << n;
      n++;
    }
    EXPECT_EQ(dl_rd8(dl_var::steer_hist[6]), trace[trace.size() - 2].steer);
  }
}

TEST_F(DriveInputs, MotionRecordsTurnOnAfterFiveConfirmedChecksAndNothingRunsUntilDue) {
  drive_calls board(image());
  dl_var::status_bits.set(0xFF);
  dl_var::steer_prev.set(0x80);
  // Rising at every check: bit 7 clear from the second check on.
  for (int n = 1; n <= 6; n++) {
    dl_var::motion_due.set(0xFF);
    dl_wr8(dl_var::adc[1], uint8_t(0x80 + n));
    ASSERT_TRUE(board.call(dl_pc::motion_check));
    EXPECT_EQ(rec(8, 1) & 1, n < 6 ? 0 : 1) << n;
    EXPECT_EQ(rec(9, 1) & 1, 0) << n;
  }
  EXPECT_EQ(dl_rd8(dl_var::motion_hist[0]), 0x20);
  EXPECT_EQ(dl_rd8(dl_var::motion_hist[1]), 0x3F);
  // Not due: returns at once.
  dl_var::motion_due.set(0x01);
  dl_wr8(dl_var::adc[1], 0x10);
  ASSERT_TRUE(board.call(dl_pc::motion_check));
  EXPECT_EQ(board.last_t(), 13 + 7 + 11);
  EXPECT_EQ(dl_var::steer_prev.get(), 0x86);
  EXPECT_EQ(dl_var::motion_due.get(), 0x01);
}

}  // namespace
