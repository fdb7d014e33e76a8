// The drive program's error entries and the error display that ends the
// board's work: the status code, the stop pair and the blinking digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "drive/program/dl_alu.h"
#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/drive_native.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

constexpr uint16_t k_show = 0x1973;  // the display loop's first write

class DriveErrors : public kt_test::GuestTest {
 protected:
  void TearDown() override { dl_table_use(nullptr); }
};

TEST_F(DriveErrors, EachEntryKeepsItsCodeWritesItAndLoadsItsDigits) {
  struct entry_case {
    uint16_t entry;
    uint8_t code;
    uint16_t digits;
  };
  const entry_case cases[] = {
      {0x18F3, 0xE7, 0xC0F9}, {0x1900, 0xE6, 0xC0A4}, {0x1913, 0xE0, 0xA4C0},
      {0x192D, 0xE9, 0xA4A4}, {0x193A, 0xE1, 0xA4B0},
  };
  for (const entry_case& c : cases) {
    drive_calls board(kt_test::drive_rom().image());
    board.enter(c.entry);
    ASSERT_TRUE(board.run_to(k_show, 200)) << std::hex << c.entry;
    EXPECT_EQ(dl_var::status_code.get(), c.code) << std::hex << c.entry;
    EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{c.code}) << std::hex << c.entry;
    EXPECT_EQ(dl_hl(), c.digits) << std::hex << c.entry;
    EXPECT_EQ(dl_io.timer_armed, 0);
  }
}

// A ROM that fails its check: error 01 for good.
TEST_F(DriveErrors, ABadChecksumShowsEr01BlinkingWithTheStopPairAndTheStatusForEver) {
  drive_calls board(kt_test::drive_rom().byte(0x0010, 0x01).image());
  int error_field = -1;
  std::vector<int> pairs;
  for (int f = 0; f < 50; f++) {
    drive_native.field(0x80);
    pairs.push_back(dl_io.out.pairs);
    if (error_field < 0 && dl_io.out.pairs == 1 && dl_var::status_code.get() == 0xE7) {
      EXPECT_EQ(dl_io.out.select[0], 0xFF);
      EXPECT_EQ(dl_io.out.value[0], 0xFF);
    }
    if (error_field < 0 && dl_var::status_code.get() == 0xE7) error_field = f;
    if (error_field >= 0) {
      EXPECT_EQ(drive_native.status(), 0xE7) << f;
    }
  }
  ASSERT_GE(error_field, 0);
  EXPECT_EQ(dl_ctx.fault, 0);
  for (int f = error_field + 1; f < 50; f++) EXPECT_EQ(pairs[size_t(f)], 0) << f;
  // The field of the error holds the stop pair alone (the port set-up's
  // pair went out fields before).
  ASSERT_EQ(pairs[size_t(error_field)], 1);
  std::vector<std::pair<int64_t, uint8_t>> left;  // the leftmost digit's writes after the error
  std::vector<uint8_t> right;
  bool shown = false;
  for (const kt_test::drive_port_write& w : board.writes()) {
    if (w.port == 0x20 && w.byte == 0x86) shown = true;
    if (!shown) continue;
    if (w.port == 0x20) left.emplace_back(w.cy, w.byte);
    if (w.port >= 0x21 && w.port <= 0x23 && right.size() < 3) right.push_back(w.byte);
  }
  EXPECT_EQ(right, (std::vector<uint8_t>{0xAF, 0xC0, 0xF9})) << "r 0 1";
  ASSERT_GE(left.size(), 4u);
  for (size_t i = 0; i + 1 < left.size(); i++) {
    EXPECT_EQ(left[i].second, i % 2 ? 0xFF : 0x86) << i;
    // From E to blank: the rest of the show, one wait and the blank's load;
    // from blank to E: the rest of the blank, one wait and the jump back.
    EXPECT_EQ(left[i + 1].first - left[i].first, i % 2 ? 858951 : 858956) << i;
  }
  EXPECT_EQ(left[2].first - left[0].first, 1717907) << "a blink period";
}

}  // namespace
