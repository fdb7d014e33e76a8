// The drive program's output writer, blink timer and display, a full
// tick's call at a time.
#include <gtest/gtest.h>

#include <cstdint>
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

constexpr uint16_t k_writer = 0x43A6;
constexpr uint16_t k_blink = 0x4348;
constexpr uint16_t k_display = 0x4521;

std::vector<uint8_t> image() { return kt_test::drive_rom().timer_tables().image(); }

class DriveWriter : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
  static std::vector<std::pair<uint8_t, uint8_t>> writes(drive_calls& board) {
    std::vector<std::pair<uint8_t, uint8_t>> w;
    for (const kt_test::drive_port_write& x : board.writes()) w.emplace_back(x.port, x.byte);
    return w;
  }
};

TEST_F(DriveWriter, AStrobeSendsSelectBit3LowForOneTickThenHigh) {
  drive_calls board(image());
  dl_var::out_select.set(0xFE);
  dl_var::out_value.set(0x91);
  dl_var::out_aux.set(0xFF);
  dl_var::strobe_phase.set(0x00);
  dl_var::strobe_req.set(0xFF);
  using w = std::vector<std::pair<uint8_t, uint8_t>>;
  ASSERT_TRUE(board.call(k_writer));
  EXPECT_EQ(writes(board), (w{{0x2E, 0xF6}, {0x2A, 0x91}, {0x2D, 0xFF}}));
  EXPECT_EQ(dl_io.out.pairs, 1);
  ASSERT_TRUE(board.call(k_writer));
  EXPECT_EQ(writes(board), (w{{0x2E, 0xFE}, {0x2A, 0x91}, {0x2D, 0xFF}}));
  EXPECT_EQ(dl_var::strobe_req.get(), 0);
  EXPECT_EQ(dl_var::strobe_phase.get(), 0);
  ASSERT_TRUE(board.call(k_writer));
  EXPECT_EQ(writes(board), (w{{0x2E, 0xFE}, {0x2A, 0x91}, {0x2D, 0xFF}})) << "idle";
  // A request while the phase already reads 0xFF ends in one tick, bit 3 set.
  dl_var::out_select.set(0xF6);
  dl_var::strobe_phase.set(0xFF);
  dl_var::strobe_req.set(0xFF);
  ASSERT_TRUE(board.call(k_writer));
  EXPECT_EQ(writes(board)[0], (std::pair<uint8_t, uint8_t>{0x2E, 0xFE}));
  EXPECT_EQ(dl_var::strobe_req.get(), 0);
}

TEST_F(DriveWriter, TheBlinkInvertsEvery25LPlus1TicksAndForcesOnAndOff) {
  drive_calls board(image());
  dl_var::out_aux.set(0xFF);
  dl_var::blink_sel.set(0x03);  // L = 2 from the table
  std::vector<int> inverted_at;
  uint8_t last = dl_var::out_aux.get();
  for (int tick = 0; tick < 160; tick++) {
    ASSERT_TRUE(board.call(k_blink));
    if (dl_var::out_aux.get() != last) inverted_at.push_back(tick);
    last = dl_var::out_aux.get();
    // The software timers after the blink timer: the 25-tick prescaler.
    uint8_t d = uint8_t(dl_var::div25.get() + 1);
    if (d == 25) d = 0, dl_var::tick50.set(uint8_t(dl_var::tick50.get() + 1));
    dl_var::div25.set(d);
  }
  EXPECT_EQ(inverted_at, (std::vector<int>{0, 51, 102, 153}));
  EXPECT_EQ(dl_var::out_aux.get() | 0x02, 0xFF) << "only bit 1 changes";
  struct force_case {
    uint8_t sel, aux_before, aux_after;
  };
  for (force_case c : {force_case{0x10, 0x00, 0x02}, force_case{0x18, 0xFF, 0xFD}, force_case{0x00, 0xFD, 0xFF}}) {
    uint8_t run = dl_var::blink_run.get();
    dl_var::blink_sel.set(c.sel);
    dl_var::out_aux.set(c.aux_before);
    ASSERT_TRUE(board.call(k_blink));
    EXPECT_EQ(dl_var::out_aux.get(), c.aux_after) << std::hex << int(c.sel);
    EXPECT_EQ(dl_var::blink_run.get(), run) << "left as it was";
  }
}

TEST_F(DriveWriter, TheDisplayShowsModeZeroBytesOrASourceByteInHexDigits) {
  using w = std::vector<std::pair<uint8_t, uint8_t>>;
  {
    drive_calls board(image());
    dl_var::disp_mode_left.set(0x00);
    dl_var::disp_mode_right.set(0x08);  // the mode is its low three bits
    dl_wr8(dl_var::disp_left[0], 0x3F);
    dl_wr8(dl_var::disp_left[1], 0x06);
    dl_wr8(dl_var::disp_right[0], 0x5B);
    dl_wr8(dl_var::disp_right[1], 0x4F);
    ASSERT_TRUE(board.call(k_display));
    EXPECT_EQ(writes(board), (w{{0x20, 0x3F}, {0x21, 0x06}, {0x22, 0x5B}, {0x23, 0x4F}}));
  }
  {
    // Mode 3 on the left: the pointer at 0x4507 (0xE5E3); mode 2 on the right: at 0x4515.
    drive_calls board(image());
    dl_var::disp_mode_left.set(0x03);
    dl_var::disp_mode_right.set(0x02);
    dl_wr8(0xE5E3, 0x5C);
    dl_wr8(0xE5F2, 0xA1);
    ASSERT_TRUE(board.call(k_display));
    EXPECT_EQ(writes(board), (w{{0x20, 0xD5}, {0x21, 0xDC}, {0x22, 0xDA}, {0x23, 0xD1}}));
  }
}

}  // namespace
