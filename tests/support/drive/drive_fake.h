// A recording drive board back end, so that a test of the front, of the
// game's drive ring or of the runtime's use of the board sees what was
// asked of the board and scripts what it answers: a row of the back-end
// record that notes every call and answers the status and the field's
// output as the test says.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"

namespace kt_test {

struct drive_fake {
  // ---- what the front is answered ----
  // status()'s answers in turn, the last of them from then on; none: 0xFF.
  std::vector<uint8_t> statuses;
  // What out() hands out after each field: the test sets the pairs the
  // next field writes.
  drive_board_out out = {};

  // ---- what the front did ----
  // In call order: "reset EF FF", "write 41", "status", "field 80" (hex).
  std::vector<std::string> calls;
  // The command bytes written, in order.
  std::vector<uint8_t> written;
  size_t statuses_read = 0;
};

// The fake as the test left it.
drive_fake& fake_drive();
// A fresh fake; its row, for the test to install.
const drive_board_ops* fresh_fake_drive();

// The front reset and fitted for a wheel, with an image of 65,536 bytes
// and a fresh fake behind it whose status answers are scripted.
void fit_fake_drive(std::vector<uint8_t> statuses = {});

// The pairs the fake's next field writes.
void fake_drive_pairs(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs);

}  // namespace kt_test
