// The drive program's command receiver, its log of new commands and the
// status reply, a full tick's call at a time.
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

constexpr uint16_t k_receiver = 0x3EC6;
constexpr uint16_t k_status_reply = 0x3F2A;

std::vector<uint8_t> image() { return kt_test::drive_rom().image(); }

class DriveCommand : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
};

// Bytes the game leaves on port 0x28 tick after tick, and the tick (from
// 1) at which the receiver takes a new command, 0 for none.
TEST_F(DriveCommand, AByteIsTakenOnItsFourthEqualTickAndOnlyWhenItDiffers) {
  struct trace {
    const char* what;
    std::vector<uint8_t> bytes;
    int taken_at;
    uint8_t cur_after;
  };
  const trace traces[] = {
      {"held three ticks", {0x05, 0x05, 0x05, 0x00, 0x00}, 0, 0x00},
      {"held four ticks", {0x05, 0x05, 0x05, 0x05, 0x05, 0x05}, 4, 0x05},
      {"alternating", {0x05, 0x06, 0x05, 0x06, 0x05, 0x06, 0x05, 0x06}, 0, 0x00},
      {"a first 0 is no new command", {0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0x00},
      {"a brief byte between", {0x05, 0x05, 0x05, 0x05, 0x07, 0x07, 0x05, 0x05, 0x05, 0x05}, 4, 0x05},
  };
  for (const trace& t : traces) {
    drive_calls board(image());
    int taken = 0, n = 0;
    for (uint8_t b : t.bytes) {
      n++;
      dl_io.command = b;
      dl_var::cmd_new.set(0);
      ASSERT_TRUE(board.call(k_receiver)) << t.what;
      if (dl_var::cmd_new.get() == 0xFF) {
        EXPECT_EQ(taken, 0) << t.what << ": taken twice, again at " << n;
        taken = n;
      }
    }
    EXPECT_EQ(taken, t.taken_at) << t.what;
    EXPECT_EQ(dl_var::cmd_cur.get(), t.cur_after) << t.what;
    EXPECT_EQ(dl_var::cmd_log_idx.get(), t.taken_at ? 1 : 0) << t.what;
    if (t.taken_at) {
      EXPECT_EQ(dl_rd8(dl_var::cmd_log[0]), t.cur_after) << t.what;
      EXPECT_EQ(dl_var::cmd_copy_a.get(), t.cur_after) << t.what;
      EXPECT_EQ(dl_var::cmd_copy_b.get(), t.cur_after) << t.what;
    }
  }
  // The zero byte: accepted at its third tick (after the first that stored
  // it, cmd_raw being 0 already), so flags 0x03 there and not before.
  drive_calls board(image());
  dl_io.command = 0x00;
  std::vector<uint8_t> flags;
  for (int n = 0; n < 3; n++) {
    ASSERT_TRUE(board.call(k_receiver));
    flags.push_back(dl_var::cmd_flags.get());
  }
  EXPECT_EQ(flags, (std::vector<uint8_t>{0x01, 0x01, 0x03}));
}

TEST_F(DriveCommand, WhileAScriptRunsTheReceiverIsOff) {
  struct script_case {
    uint8_t a, b;
    int64_t t;  // up to the RET Z that leaves
  };
  for (script_case c : {script_case{0xFF, 0x00, 13 + 7 + 11}, script_case{0x00, 0xFF, 13 + 7 + 5 + 13 + 7 + 11}}) {
    drive_calls board(image());
    dl_var::auto_run_a.set(c.a);
    dl_var::auto_run_b.set(c.b);
    dl_io.command = 0x42;
    for (int n = 0; n < 6; n++) {
      ASSERT_TRUE(board.call(k_receiver));
      EXPECT_EQ(board.last_t(), c.t);
    }
    EXPECT_EQ(dl_var::cmd_raw.get(), 0x00);
    EXPECT_EQ(dl_var::cmd_cur.get(), 0x00);
  }
}

TEST_F(DriveCommand, The257thNewCommandOverwritesTheFirstLogEntry) {
  drive_calls board(image());
  for (int n = 0; n < 257; n++) {
    uint8_t v = n < 256 ? uint8_t(n + 0x10) : 0xEE;
    dl_ctx.Z.A = v;
    ASSERT_TRUE(board.call(dl_pc::cmd_log_append));
    EXPECT_EQ(dl_ctx.Z.A, v) << "A is kept";
  }
  EXPECT_EQ(dl_rd8(dl_var::cmd_log[0]), 0xEE);
  EXPECT_EQ(dl_rd8(dl_var::cmd_log[1]), 0x11);
  EXPECT_EQ(dl_rd8(dl_var::cmd_log[255]), 0x0F);
  EXPECT_EQ(dl_var::cmd_log_idx.get(), 1);
  EXPECT_EQ(dl_rd8(uint16_t(dl_var::cmd_log.at + 256)), 0x00) << "nothing past the ring";
}

TEST_F(DriveCommand, TheStatusByteComesFromTheFirstSetBitOfTheSelector) {
  struct status_case {
    uint8_t sel, sent;
  };
  const status_case cases[] = {
      {0x81, 0xC1},  // bit 7 first: the code
      {0x01, 0x3F},  // status_bits
      {0x06, 0xEF},  // bit 1 before 2: DIP bank 1
      {0x04, 0x7E},  // DIP bank 2
      {0x08, 0x82},  // steer_centre
      {0x10, 0x84},  // aux_centre
      {0x20, 0x91},  // steering
      {0x40, 0x92},  // channel 0x26
      {0x00, 0x3F},  // none: status_bits
  };
  for (status_case c : cases) {
    drive_calls board(image(), 0xEF, 0x7E);
    dl_var::status_sel.set(c.sel);
    dl_var::status_code.set(0xC1);
    dl_var::status_bits.set(0x3F);
    dl_var::steer_centre.set(0x82);
    dl_var::aux_centre.set(0x84);
    dl_wr8(dl_var::adc[1], 0x91);
    dl_wr8(dl_var::adc[2], 0x92);
    ASSERT_TRUE(board.call(k_status_reply));
    EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{c.sent}) << std::hex << int(c.sel);
    EXPECT_EQ(board.writes().size(), 1u);
    EXPECT_EQ(dl_rd8(dl_var::disp_left[0]), c.sent);
    EXPECT_EQ(dl_rd8(dl_var::disp_right[0]), c.sent);
    EXPECT_EQ(dl_io.status, c.sent);
  }
}

}  // namespace
