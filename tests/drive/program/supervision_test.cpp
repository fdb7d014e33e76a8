// The drive program's input supervision, called as the main loop calls it,
// with the debounced inputs and the uptime clock set by the test between
// calls as the tick would leave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drive/program/dl_alu.h"
#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

constexpr uint16_t k_supervision = 0x16D9;
constexpr uint8_t k_on = 0xFF;
constexpr uint8_t k_off = 0x00;

std::vector<uint8_t> image() { return kt_test::drive_rom().image(); }

void inputs(uint8_t in0, uint8_t in1) {
  dl_wr8(dl_var::sw_rec[0], in0);
  dl_wr8(dl_var::sw_rec[4], in1);
}
void clock(uint8_t seconds, uint8_t minutes) {
  dl_wr8(dl_var::up_clock[2], seconds);
  dl_wr8(dl_var::up_clock[3], minutes);
}
bool strobed() { return dl_var::strobe_req.get() == 0xFF && dl_var::strobe_phase.get() == 0x00; }
bool clock_cleared() {
  for (uint16_t i = 0; i < 4; i++)
    if (dl_rd8(dl_var::up_clock[i]) != 0) return false;
  return true;
}

class DriveSupervision : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
};

TEST_F(DriveSupervision, BothInputsOnInTheIdleStateWriteNothingIn137TStates) {
  for (uint8_t mode : {0x01, 0x04, 0x20}) {
    drive_calls board(image());
    inputs(k_on, k_on);
    dl_var::main_mode.set(mode);
    std::vector<uint8_t> before(0x0700);
    for (uint16_t i = 0; i < before.size(); i++) before[i] = dl_rd8(uint16_t(0xE000 + i));
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_EQ(board.last_t(), 137);
    for (uint16_t i = 0; i < before.size(); i++) EXPECT_EQ(dl_rd8(uint16_t(0xE000 + i)), before[i]) << i;
  }
}

// The idle choice: the state, its step cleared, its status bit cleared, the
// latches at 0xFF, the output held and mode 4 to redo its entry.
TEST_F(DriveSupervision, TheIdleStateChoosesTheCheckOfTheInputsThatAreOff) {
  struct choice {
    uint8_t in0, in1;
    uint8_t state;
    dl_byte step;
    uint8_t status_bits;
  };
  const choice cases[] = {
      {k_off, k_off, 0x01, dl_var::sup1_step, 0xFB},
      {k_off, k_on, 0x02, dl_var::sup2_step, 0xFD},
      {k_on, k_off, 0x04, dl_var::sup4_tries, 0xFE},
      {0xFE, k_on, 0x02, dl_var::sup2_step, 0xFD},  // on only when exactly 0xFF
  };
  for (const choice& c : cases) {
    SCOPED_TRACE(int(c.state));
    drive_calls board(image());
    inputs(c.in0, c.in1);
    c.step.set(0x55);
    dl_var::status_bits.set(0xFF);
    dl_var::out_mode.set(0x02);
    dl_var::mode4_state.set(0xFF);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_EQ(dl_var::sup_state.get(), c.state);
    EXPECT_EQ(c.step.get(), 0);
    EXPECT_EQ(dl_var::status_bits.get(), c.status_bits);
    EXPECT_EQ(dl_var::out_select.get(), 0xFF);
    EXPECT_EQ(dl_var::out_value.get(), 0xFF);
    EXPECT_EQ(dl_var::out_mode.get(), 0x00);
    EXPECT_EQ(dl_var::mode4_state.get(), 0x00);
  }
}

// Only input 0 on: strobes at 0, 1 and 2 s, error 24 (0xE2) at 3 s; input
// 1 on at a check passes it.
TEST_F(DriveSupervision, OnlyInput0OnStrobesThreeTimesThenReportsError24) {
  for (int on_at : {0, 2}) {
    SCOPED_TRACE(on_at);
    drive_calls board(image());
    dl_var::main_mode.set(0x01);
    dl_var::status_bits.set(0xFF);
    inputs(k_on, k_off);
    ASSERT_TRUE(board.call(k_supervision));  // the choice
    ASSERT_TRUE(board.call(k_supervision));  // the first strobe
    EXPECT_TRUE(strobed());
    EXPECT_TRUE(clock_cleared());
    EXPECT_EQ(dl_var::sup4_tries.get(), 1);
    for (int second = 1; second <= 2; second++) {
      dl_var::strobe_req.set(0);
      if (second == on_at) inputs(k_on, k_on);
      ASSERT_TRUE(board.call(k_supervision));
      EXPECT_FALSE(strobed()) << "before a second";
      clock(1, 0);
      ASSERT_TRUE(board.call(k_supervision));
      if (second == on_at) break;
      EXPECT_TRUE(strobed());
      EXPECT_TRUE(clock_cleared());
      EXPECT_EQ(dl_var::sup4_tries.get(), second + 1);
    }
    if (on_at) {
      EXPECT_EQ(dl_var::sup_state.get(), 0);
      EXPECT_EQ(dl_var::sup4_tries.get(), 0);
      EXPECT_EQ(dl_var::status_bits.get(), 0xFF);
      continue;
    }
    clock(1, 0);
    board.enter(k_supervision);
    EXPECT_TRUE(board.run_to(dl_pc::error_display, 1000));
    EXPECT_EQ(dl_var::status_code.get(), 0xE2);
    EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{0xE2});
    EXPECT_EQ(dl_hl(), 0xA499);
  }
}

// Only input 1 on: 30 s without a break in mode 1 strobe and restart the
// motor start with this call's return address dropped; leaving mode 1
// stops the count and coming back starts it afresh.
TEST_F(DriveSupervision, OnlyInput1OnFor30SInMode1RestartsTheMotorStart) {
  drive_calls board(image());
  dl_var::main_mode.set(0x01);
  inputs(k_off, k_on);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_EQ(dl_var::sup_state.get(), 0x02);
  clock(7, 0);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_TRUE(clock_cleared());
  EXPECT_EQ(dl_var::sup2_step.get(), 0x01);
  dl_var::main_mode.set(0x04);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_EQ(dl_var::sup2_step.get(), 0x02);
  clock(45, 0);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_EQ(dl_var::sup2_step.get(), 0x02);
  dl_var::main_mode.set(0x01);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_TRUE(clock_cleared());
  clock(29, 0);
  ASSERT_TRUE(board.call(k_supervision));
  EXPECT_FALSE(strobed());
  clock(30, 0);
  board.enter(k_supervision);
  EXPECT_TRUE(board.run_to(dl_pc::motor_start, 200000));
  EXPECT_EQ(dl_ctx.Z.SP, 0x0000) << "the return address dropped";
  EXPECT_TRUE(strobed());
  EXPECT_EQ(dl_var::out_mode.get(), 0x01);
}

// Both inputs off: a strobe 2 minutes into mode 1 and a look a second
// later; with both still off a second strobe 13 minutes after that, and
// error 25 (0xE3) when they stay off; both on at a look passes it.
TEST_F(DriveSupervision, BothInputsOffStrobeAfter2And13MinutesThenReportError25) {
  for (bool on_first : {true, false}) {
    SCOPED_TRACE(on_first);
    drive_calls board(image());
    dl_var::main_mode.set(0x01);
    dl_var::status_bits.set(0xFF);
    inputs(k_off, k_off);
    ASSERT_TRUE(board.call(k_supervision));
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_EQ(dl_var::sup1_step.get(), 0x01);
    clock(59, 1);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_FALSE(strobed());
    clock(0, 2);
    dl_var::main_mode.set(0x02);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_FALSE(strobed()) << "only in mode 1";
    dl_var::main_mode.set(0x01);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_TRUE(strobed());
    EXPECT_EQ(dl_var::sup1_step.get(), 0x02);
    if (on_first) inputs(k_on, k_on);
    clock(1, 0);
    ASSERT_TRUE(board.call(k_supervision));
    if (on_first) {
      EXPECT_EQ(dl_var::sup_state.get(), 0);
      EXPECT_EQ(dl_var::status_bits.get(), 0xFF);
      continue;
    }
    EXPECT_EQ(dl_var::sup1_step.get(), 0x04);
    dl_var::strobe_req.set(0);
    clock(59, 12);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_FALSE(strobed());
    clock(0, 13);
    ASSERT_TRUE(board.call(k_supervision));
    EXPECT_TRUE(strobed());
    clock(1, 0);
    board.enter(k_supervision);
    EXPECT_TRUE(board.run_to(dl_pc::error_display, 1000));
    EXPECT_EQ(dl_var::status_code.get(), 0xE3);
    EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{0xE3});
    EXPECT_EQ(dl_hl(), 0xA492);
  }
}

}  // namespace
