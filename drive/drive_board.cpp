// Drive board. No drive board is fitted until its model exists; tests can
// fake a fitted board and its output.
#include "drive/drive_board.h"

namespace {
int g_fake_fitted;
int g_fake_has_out;
drive_board_out g_fake_out;
}  // namespace

int drive_board_fitted() { return g_fake_fitted; }

uint8_t drive_board_status_read() { return 0xFF; }

void drive_board_cmd_write(uint8_t) {}

const drive_board_out* drive_board_last() { return g_fake_has_out ? &g_fake_out : nullptr; }

void drive_board_test_fake(int fitted, const drive_board_out* out) {
  g_fake_fitted = fitted != 0;
  g_fake_has_out = out != nullptr;
  g_fake_out = out ? *out : drive_board_out{};
}

void drive_board_set_rom(const uint8_t*, uint64_t) {}

void drive_board_field_tick(uint8_t) {}
