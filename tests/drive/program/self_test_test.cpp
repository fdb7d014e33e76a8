// The drive program's self-test loop and its eight self-tests, run from
// reset with DIP bank 1 at 0x2F and the test chosen by DIP bank 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/drive_native.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

// Runs the drive program from reset into its self-test loop and checks what each switch setting
// does to the display, the state bytes and the ports. DIP bank 2 is active low, so a zero bit
// chooses a test and 0xFF chooses none. Each test builds a board, calls to_first_pass() to get
// beyond the start-up, then runs field by field until a condition holds. Times are differences of
// the cycle counter dl_ctx.cy, read between fields, so they carry tolerances. Switch changes go
// straight into dl_io while the program runs.
constexpr uint8_t k_self_test_mode = 0x2F;
constexpr int64_t k_second = 8000000;
constexpr int64_t k_tick = 16000;

std::vector<uint8_t> image() {
  // The display patterns 0x11 and 0x22 differ, so each change can be seen. fix_sum() comes after
  // the tables so that the sum takes in their bytes.
  return kt_test::drive_rom().timer_tables().table(dl_rom::patterns, {0x11, 0x22, 0x00}).fix_sum().image();
}

std::vector<uint8_t> display() {
  std::vector<uint8_t> d;
  for (uint16_t i = 0; i < 2; i++) d.push_back(dl_rd8(dl_var::disp_left[i]));
  for (uint16_t i = 0; i < 2; i++) d.push_back(dl_rd8(dl_var::disp_right[i]));
  return d;
}
// In the order display() returns: the two left bytes, then the two right ones.
const std::vector<uint8_t> k_ready{0xAF, 0x88, 0xA1, 0x91};

class DriveSelfTest : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
  // Fields until done() holds (checked after each) or the limit: true when it held.
  static bool fields_until(const std::function<bool()>& done, int limit = 2000) {
    for (int f = 0; f < limit; f++) {
      drive_native.field(0x80);
      if (done()) return true;
    }
    return false;
  }
  static void fields(int n) {
    for (int f = 0; f < n; f++) drive_native.field(0x80);
  }
  // From reset through the start-up and the loop's second to the field in
  // which the chosen test sets itself up (or, with none, the second ends).
  static void to_first_pass() {
    // The task_lite condition keeps the wait from ending on values seen before the loop is
    // reached. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(fields_until([] {
      return dl_var::task_lite.get() == 0xFF &&
             (dl_var::selftest_active.get() != 0 || dl_rd8(dl_var::up_clock[2]) >= 1);
    }));
  }
  // The writes to port after cy from.
  static std::vector<kt_test::drive_port_write> writes_after(drive_calls& board, uint8_t port, int64_t from) {
    std::vector<kt_test::drive_port_write> w;
    for (const kt_test::drive_port_write& x : board.writes())
      if (x.port == port && x.cy >= from) w.push_back(x);
    return w;
  }
};

TEST_F(DriveSelfTest, WithNoSwitchOnTheDisplayReadsReadyAndNothingElseHappens) {
  drive_calls board(image(), k_self_test_mode, 0xFF);
  to_first_pass();
  // Taken after the first pass, so that writes made during start-up do not count against the ports
  // checked below.
  int64_t from = dl_ctx.cy;
  fields(60);
  EXPECT_EQ(display(), k_ready);
  EXPECT_EQ(dl_var::disp_mode_left.get(), 0);
  EXPECT_EQ(dl_var::disp_mode_right.get(), 0);
  EXPECT_EQ(dl_var::selftest_active.get(), 0);
  EXPECT_EQ(dl_var::task_lite.get(), 0xFF);
  for (uint8_t port : {0x29, 0x2A, 0x2D, 0x2E}) EXPECT_TRUE(writes_after(board, port, from).empty()) << int(port);
  EXPECT_EQ(drive_native.status(), 0xFF);
  // Writes to this port prove that the program was running during the 60 fields, so the silence on
  // the other ports means something.
  EXPECT_FALSE(writes_after(board, 0x20, from).empty()) << "the display runs";
}

TEST_F(DriveSelfTest, TheLowestZeroBitChoosesTheTest) {
  struct choice_case {
    uint8_t bank2, active, left, right;
  };
  // The active byte is the mask of the chosen bit: 0xFD has bit 1 clear and gives 0x02. With 0x00
  // every bit is clear and bit 0 wins, giving 0x01.
  for (choice_case c : {choice_case{0xFE, 0x01, 5, 6}, choice_case{0x00, 0x01, 5, 6},
                        choice_case{0xFD, 0x02, 7, 7}, choice_case{0x7F, 0x80, 0, 0}}) {
    drive_calls board(image(), k_self_test_mode, c.bank2);
    to_first_pass();
    fields(2);
    EXPECT_EQ(dl_var::selftest_active.get(), c.active) << std::hex << int(c.bank2);
    EXPECT_EQ(dl_var::disp_mode_left.get(), c.left) << std::hex << int(c.bank2);
    EXPECT_EQ(dl_var::disp_mode_right.get(), c.right) << std::hex << int(c.bank2);
  }
}

TEST_F(DriveSelfTest, TheTimedTestsShowTheirCodesForThreeSecondsThenTheirModes) {
  struct timed_case {
    uint8_t bank2, code_a, code_b, left, right;
    dl_byte done;
  };
  for (timed_case c : {timed_case{0xFD, 0xA3, 0xA4, 3, 4, dl_var::selftest1_done},
                       timed_case{0xFB, 0xA1, 0xA2, 1, 2, dl_var::selftest2_done}}) {
    drive_calls board(image(), k_self_test_mode, c.bank2);
    to_first_pass();
    int64_t set_up = dl_ctx.cy;
    EXPECT_EQ(dl_var::cmd_copy_a.get(), c.code_a);
    EXPECT_EQ(dl_var::cmd_copy_b.get(), c.code_b);
    // Mode 7 is shown while the codes are up, so leaving it marks the end of the three seconds,
    // 24,000,000 cycles after the set-up.
    ASSERT_TRUE(fields_until([&] { return dl_var::disp_mode_left.get() != 7; }));
    EXPECT_NEAR(double(dl_ctx.cy - set_up), double(3 * k_second), double(2 * 139072)) << std::hex << int(c.bank2);
    EXPECT_EQ(dl_var::disp_mode_left.get(), c.left);
    EXPECT_EQ(dl_var::disp_mode_right.get(), c.right);
    EXPECT_EQ(c.done.get(), 0xFF);
    fields(200);
    EXPECT_EQ(dl_var::disp_mode_left.get(), c.left) << "for as long as it stays chosen";
  }
}

TEST_F(DriveSelfTest, ALoopbackToTheZeroPortPassesZeroThenFailsOne) {
  struct loop_case {
    uint8_t bank2, port;
    dl_byte state;
  };
  for (loop_case c : {loop_case{0xF7, 0x2E, dl_var::loop_state_2e}, loop_case{0xDF, 0x2D, dl_var::loop_state_2d}}) {
    drive_calls board(image(), k_self_test_mode, c.bank2);
    to_first_pass();
    int64_t set_up = dl_ctx.cy;
    // Bit 7 of the state means failed and bit 6 passed. The port reads zero, so the 0x00 sent
    // comes back right and the 0x01 does not.
    ASSERT_TRUE(fields_until([&] { return c.state.get() & 0x80; }, 400)) << std::hex << int(c.bank2);
    std::vector<kt_test::drive_port_write> sent = writes_after(board, c.port, set_up);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, 0x00);
    EXPECT_EQ(sent[1].byte, 0x01);
    EXPECT_NEAR(double(sent[0].cy - set_up), double(3 * k_second), double(139072 + k_tick));
    // The second byte follows a tenth of a second, 800,000 cycles, after the first.
    EXPECT_NEAR(double(sent[1].cy - sent[0].cy), double(k_second / 10), double(2 * k_tick));
    EXPECT_EQ(c.state.get(), 0x80);
    // The two copies hold what was sent and what came back: 0x01 against 0x00.
    EXPECT_EQ(dl_var::cmd_copy_a.get(), 0x01);
    EXPECT_EQ(dl_var::cmd_copy_b.get(), 0x00);
    fields(100);
    EXPECT_EQ(writes_after(board, c.port, set_up).size(), 2u) << "a failed test stays";
  }
}

TEST_F(DriveSelfTest, TheDataLoopbackSendsOnePairPerBytePassingOnTheGamesLastByte) {
  drive_calls board(image(), k_self_test_mode, 0xEF);
  // The game's byte is in place before the loop starts, so it is the 0x00 that returns for both
  // bytes sent.
  drive_native.write(0x00);
  to_first_pass();
  int pairs = 0;
  std::vector<uint8_t> values;
  ASSERT_TRUE(fields_until([&] {
    // The condition runs after each field, so it also serves to collect that field's pairs before
    // the next one.
    for (int i = 0; i < dl_io.out.pairs; i++) values.push_back(dl_io.out.value[i]);
    pairs += dl_io.out.pairs;
    // Either result ends the wait; the check below tells a failure, 0x80, from a pass, 0x40.
    return dl_var::loop_state_2a.get() & 0xC0;
  }, 400));
  EXPECT_EQ(values, (std::vector<uint8_t>{0x00, 0x01}));
  EXPECT_EQ(dl_var::loop_state_2a.get(), 0x80) << "0x01 came back as the game's 0x00";
  EXPECT_EQ(dl_var::loop_value.get(), 0x01);
}

TEST_F(DriveSelfTest, AllBytesBackOnTheStatusLoopbackPassAndShowThePass) {
  // The game answers each status byte with the same byte.
  drive_calls board(image(), k_self_test_mode, 0xBF);
  to_first_pass();
  // All 256 bytes have to go round, so the limit is far above the 400 fields allowed where the
  // second byte already fails.
  ASSERT_TRUE(fields_until([&] {
    drive_native.write(drive_native.status());
    return dl_var::loop_state_29.get() & 0xC0;
  }, 2500));
  EXPECT_EQ(dl_var::loop_state_29.get(), 0x40);
  // The value has wrapped from 0xFF to 0x00, which is how a full round ends.
  EXPECT_EQ(dl_var::loop_value.get(), 0x00);
  EXPECT_EQ(display(), (std::vector<uint8_t>{0xC2, 0xA3, 0xA3, 0xA1}));
  EXPECT_EQ(dl_var::disp_mode_left.get(), 0);
  EXPECT_EQ(drive_native.status(), 0xFF) << "the last byte sent";
}

TEST_F(DriveSelfTest, ChoosingAnotherTestAndComingBackSetsTheFirstUpAgain) {
  drive_calls board(image(), k_self_test_mode, 0xF7);
  to_first_pass();
  // Waiting for value 1 means the first byte has passed, so the return to 0 below shows a real
  // restart.
  ASSERT_TRUE(fields_until([] { return dl_var::loop_value.get() == 1; }, 400));
  dl_io.dip2 = 0xEF;
  fields(2);
  EXPECT_EQ(dl_var::selftest_active.get(), 0x10);
  dl_io.dip2 = 0xF7;
  fields(2);
  // Read two fields after the switch went back, when part of the new wait has already run; the
  // lower bound below allows for that.
  int64_t again = dl_ctx.cy;
  EXPECT_EQ(dl_var::selftest_active.get(), 0x08);
  EXPECT_EQ(dl_var::loop_value.get(), 0);
  EXPECT_EQ(dl_var::loop_state_2e.get(), 0);
  ASSERT_TRUE(fields_until([] { return dl_var::loop_state_2e.get() != 0; }, 400));
  EXPECT_GT(dl_ctx.cy - again, 3 * k_second - 2 * 139072) << "the wait starts over";
}

TEST_F(DriveSelfTest, ThePatternsChangeEveryHalfSecondAndStartOverAfterTheZero) {
  drive_calls board(image(), k_self_test_mode, 0x7F);
  to_first_pass();
  std::vector<uint8_t> shown;
  std::vector<int64_t> at;
  ASSERT_TRUE(fields_until([] { return dl_rd8(dl_var::disp_left[0]) == 0x11; }, 5));
  for (int f = 0; f < 150; f++) {
    // Sampled before the field runs, so the 0x11 found by the wait above is the first entry.
    uint8_t b = dl_rd8(dl_var::disp_left[0]);
    // Only changes are recorded, each with the cycle at which it was first seen. Half a second is
    // 4,000,000 cycles, and seeing a change only between fields accounts for part of the
    // tolerance.
    if (shown.empty() || b != shown.back()) shown.push_back(b), at.push_back(dl_ctx.cy);
    EXPECT_EQ(display(), std::vector<uint8_t>(4, b));
    drive_native.field(0x80);
  }
  ASSERT_GE(shown.size(), 5u);
  // The closing 0x00 is shown for its own half second before the list starts again at 0x11.
  EXPECT_EQ(std::vector<uint8_t>(shown.begin(), shown.begin() + 5), (std::vector<uint8_t>{0x11, 0x22, 0x00, 0x11, 0x22}));
  for (size_t i = 1; i < 5; i++) EXPECT_NEAR(double(at[i] - at[i - 1]), double(k_second / 2), double(139072 + k_tick)) << i;
}

TEST_F(DriveSelfTest, BackToNoSwitchTheReadyDisplayReturnsOnce) {
  drive_calls board(image(), k_self_test_mode, 0xFE);
  to_first_pass();
  fields(2);
  ASSERT_EQ(dl_var::disp_mode_left.get(), 5);
  dl_io.dip2 = 0xFF;
  fields(2);
  EXPECT_EQ(display(), k_ready);
  EXPECT_EQ(dl_var::disp_mode_left.get(), 0);
  EXPECT_EQ(dl_var::disp_mode_right.get(), 0);
  EXPECT_EQ(dl_var::selftest_active.get(), 0);
  // A byte the ready text does not contain: if the loop wrote the text on each pass, the 0x12
  // would be gone after ten fields.
  dl_wr8(dl_var::disp_left[0], 0x12);
  fields(10);
  EXPECT_EQ(dl_rd8(dl_var::disp_left[0]), 0x12) << "once";
}

}  // namespace
