// The drive program from reset: the reset routine, the start-up's port
// set-up, ROM check, RAM pattern, test and clear with their T-states, the
// start values, display and timer, and the decode of DIP bank 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
using kt_test::drive_port_write;

std::vector<uint8_t> good_image() { return kt_test::drive_rom().byte(0x1234, 0x5A).fix_sum().image(); }

class DriveStartup : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
};

TEST_F(DriveStartup, TheResetRoutineDisablesSetsModeAndStackAndGoesToTheMainProgram) {
  drive_calls board(good_image());
  dl_ctx.Z.IFF1 = dl_ctx.Z.IFF2 = 1;
  ASSERT_TRUE(board.run_to(dl_pc::main, 100));
  EXPECT_EQ(board.last_t(), 4 + 8 + 10 + 10);
  EXPECT_EQ(dl_ctx.Z.IFF1, 0);
  EXPECT_EQ(dl_ctx.Z.IFF2, 0);
  EXPECT_EQ(dl_ctx.Z.IM, 1);
  EXPECT_EQ(dl_ctx.Z.SP, 0x0000);
}

// The segments' T-states, measured between the pcs where each begins.
TEST_F(DriveStartup, EachSegmentCostsItsTStates) {
  drive_calls board(good_image());
  ASSERT_TRUE(board.run_to(dl_pc::main, 100));
  struct segment {
    uint16_t end;
    int64_t t;
    const char* what;
  };
  const segment segments[] = {
      {0x0134, 250, "port set-up"},      {0x014F, 1031983, "ROM check"},
      {0x015F, 246072, "RAM pattern"},    {0x017E, 508806, "RAM test"},
      {0x018F, 172064, "RAM clear"},      {0x0209, 769 - 250, "start values, display and timer"},
  };
  int64_t total = 0;
  for (const segment& s : segments) {
    ASSERT_TRUE(board.run_to(s.end, 2000000)) << s.what;
    EXPECT_EQ(board.last_t(), s.t) << s.what;
    total += board.last_t();
  }
  EXPECT_EQ(total, 1959694);
}

TEST_F(DriveStartup, PortsAreSetUpInOrderAndTheFirstPairIsZeroThenFF) {
  drive_calls board(good_image());
  ASSERT_TRUE(board.run_to(0x0139, 1000));
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {0x10, 0x03}, {0x11, 0x53}, {0xF1, 0x4E}, {0xF0, 0xBB}, {0x1C, 0xFF}, {0x1E, 0xFF},
      {0x1D, 0x0F}, {0x1F, 0x0F}, {0x1D, 0x17}, {0x1F, 0x17}, {0x1C, 0xFF}, {0x1E, 0xFF},
      {0x29, 0xFF}, {0x2A, 0xFF}, {0x2D, 0xFF}, {0x2E, 0xFF}, {0xF1, 0x4E}};
  std::vector<std::pair<uint8_t, uint8_t>> seen;
  for (const drive_port_write& w : board.writes()) seen.emplace_back(w.port, w.byte);
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(dl_io.out.pairs, 1);
  EXPECT_EQ(dl_io.out.select[0], 0x00);
  EXPECT_EQ(dl_io.out.value[0], 0xFF);
  EXPECT_FALSE(dl_io.timer_armed);
}

TEST_F(DriveStartup, TheRomCheckWatchdogsEveryPageAndAFaultGoesToError01) {
  // A changed byte below 0x46A2 reaches the error entry after the check's
  // T-states; one above the checked stretch passes.
  struct probe {
    uint16_t address;
    bool fails;
  };
  for (probe p : {probe{0x0000, true}, probe{0x46A1, true}, probe{0x2000, true}, probe{0x46A2, false},
                  probe{0x8FFF, false}}) {
    std::vector<uint8_t> image = good_image();
    image[p.address] ^= 0x01;
    drive_calls board(image);
    ASSERT_TRUE(board.run_to(0x0134, 1000));
    board.clear();
    uint16_t stop = p.fails ? dl_pc::error_rom : 0x014F;
    ASSERT_TRUE(board.run_to(stop, 2000000)) << std::hex << p.address;
    EXPECT_EQ(board.last_t(), 1031983) << std::hex << p.address;
    EXPECT_EQ(board.writes_to(0xF1).size(), 0x47u) << "one per page boundary, 0x4600 down to 0x0000";
  }
}

TEST_F(DriveStartup, RamEndsZeroButTheStartValues) {
  drive_calls board(good_image());
  dl_mem.ram[0x1234] = 0x77;
  ASSERT_TRUE(board.run_to(0x0209, 2000000));
  struct start_value {
    uint16_t at;
    uint8_t v;
  };
  std::vector<start_value> values = {
      {dl_var::blink_sel.at, 0},           {dl_var::disp_mode_left.at, 1},
      {dl_var::disp_mode_right.at, 2},     {dl_var::status_bits.at, 0xFF},
      {dl_var::motion_div.at, 50},         {dl_var::spring_table.at, 0xF9},
      {uint16_t(dl_var::spring_table.at + 1), 0x1B},
      {dl_var::gain_table.at, 0xA9},       {uint16_t(dl_var::gain_table.at + 1), 0x31},
      {dl_var::steer_centre.at, 0x80},     {dl_var::side_ref.at, 0x80},
      {dl_var::steer_prev.at, 0x80},       {dl_var::aux_centre.at, 0x80},
      {dl_var::out_mode.at, 1},            {dl_var::main_mode.at, 1},
      {dl_var::status_sel.at, 1},          {dl_var::out_value.at, 0xFF},
      {dl_var::out_aux.at, 0xFF},          {dl_var::out_select.at, 0xFF},
  };
  std::vector<uint8_t> expected(k_dl_ram_size, 0);
  for (const start_value& s : values) expected[s.at - k_dl_ram_base] = s.v;
  std::vector<uint8_t> ram(dl_mem.ram, dl_mem.ram + k_dl_ram_size);
  for (size_t i = 0; i < ram.size(); i++)
    ASSERT_EQ(ram[i], expected[i]) << "at " << std::hex << k_dl_ram_base + i;
  EXPECT_EQ(dl_var::spring_table.get(), 0x1BF9);
  EXPECT_EQ(dl_var::gain_table.get(), 0x31A9);
  // The display shows 0000 and the timer is due 16,000 T-states after the
  // constant's OUT began.
  std::vector<uint8_t> digits;
  for (uint8_t port = 0x20; port <= 0x23; port++) {
    std::vector<uint8_t> w = board.writes_to(port);
    ASSERT_EQ(w.size(), 1u);
    digits.push_back(w[0]);
  }
  EXPECT_EQ(digits, (std::vector<uint8_t>{0xC0, 0xC0, 0xC0, 0xC0}));
  ASSERT_TRUE(dl_io.timer_armed);
  int64_t constant_at = 0;
  for (const drive_port_write& w : board.writes())
    if (w.port == 0x10 && w.byte == 0xFA) constant_at = w.cy;
  EXPECT_EQ(int64_t(dl_io.next_nmi), constant_at + 16000);
}

// DIP bank 1: where the start-up goes and what it notes.
TEST_F(DriveStartup, DipBankOneSelectsModeCurvesAndGainLock) {
  struct dip_case {
    uint8_t dip1;
    uint16_t goes_to;
    uint8_t task_lite, auto_a, auto_b, bank;
    uint16_t table;
    uint8_t gain_lock;
  };
  const dip_case cases[] = {
      {0xEF, dl_pc::motor_start, 0, 0, 0, 0xFF, 0x1A79, 0x00},     // the board front's default
      {0x2F, dl_pc::self_test_loop, 0xFF, 0, 0, 0, 0x0000, 0x00},  // bits 7:6 00
      {0x6F, dl_pc::motor_start, 0, 0xFF, 0, 0xFF, 0x1A79, 0x00},  // 01: script A
      {0xAF, dl_pc::motor_start, 0, 0, 0xFF, 0xFF, 0x1A79, 0x00},  // 10: script B
      {0xFF, dl_pc::motor_start, 0, 0, 0, 0xFF, 0x19F9, 0x00},     // bits 4-2 111: row 0
      {0xE3, dl_pc::motor_start, 0, 0, 0, 0xFF, 0x1AD9, 0x00},     // bits 4-2 000: row 7
      {0xCF, dl_pc::motor_start, 0, 0, 0, 0x00, 0x1B79, 0x00},     // bit 5 clear: bank at 0x1AF9
      {0xED, dl_pc::motor_start, 0, 0, 0, 0xFF, 0x1A79, 0xFF},     // bit 1 clear: gain locked
  };
  for (const dip_case& c : cases) {
    drive_calls board(good_image(), c.dip1);
    ASSERT_TRUE(board.run_to(0x0209, 2000000));
    ASSERT_TRUE(board.run_to(c.goes_to, 1000)) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::task_lite.get(), c.task_lite) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::auto_run_a.get(), c.auto_a) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::auto_run_b.get(), c.auto_b) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::curve_bank.get(), c.bank) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::dip_table.get(), c.table) << std::hex << int(c.dip1);
    EXPECT_EQ(dl_var::gain_lock.get(), c.gain_lock) << std::hex << int(c.dip1);
  }
}

// Through the front, a started board runs its start-up over the first
// fields and goes on into the motor start or stays in the self-test loop.
TEST_F(DriveStartup, ARunFromResetGoesOnToTheMotorStartOrStaysInTheSelfTestLoop) {
  struct run_case {
    uint8_t dip1;
    uint8_t status;  // the motor start's first phase, or the set-up's own write
  };
  for (run_case c : {run_case{0xEF, 0xCF}, run_case{0x2F, 0xFF}}) {
    kt_test::use_drive_image(good_image());
    drive_native.reset(c.dip1, 0xFF);
    kt_test::capture_log_begin();
    for (int f = 0; f < 16; f++) drive_native.field(0x80);
    EXPECT_EQ(kt_test::capture_log_end(), "");
    EXPECT_EQ(dl_ctx.fault, 0);
    EXPECT_EQ(drive_native.out()->status, c.status) << std::hex << int(c.dip1);
  }
}

}  // namespace
