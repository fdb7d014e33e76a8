// Drive board. No drive board is fitted until its model exists; tests can
// fake a fitted board, its status bytes and its output, and see the
// command bytes written to it.
#include "drive/drive_board.h"

#include <algorithm>

namespace {
int g_fake_fitted;
int g_fake_has_out;
drive_board_out g_fake_out;
uint8_t g_statuses[k_drive_test_statuses];
size_t g_status_count;
size_t g_status_next;
uint8_t g_written[k_drive_test_written];
size_t g_written_count;
int g_fit_wanted;
}  // namespace

int drive_board_fitted() { return g_fake_fitted; }

int drive_board_fit(int flag) {
  g_fit_wanted = flag != 0;
  return g_fit_wanted;
}

int drive_board_fit_wanted() { return g_fit_wanted; }

uint8_t drive_board_status_read() {
  if (g_status_count == 0) return 0xFF;
  uint8_t status = g_statuses[g_status_next];
  if (g_status_next + 1 < g_status_count) g_status_next++;
  return status;
}

void drive_board_cmd_write(uint8_t command) {
  if (g_written_count < k_drive_test_written) g_written[g_written_count] = command;
  g_written_count++;
}

const drive_board_out* drive_board_last() { return g_fake_has_out ? &g_fake_out : nullptr; }

void drive_board_test_fake(int fitted, const drive_board_out* out, const uint8_t* statuses,
                           size_t count) {
  g_fake_fitted = fitted != 0;
  g_fake_has_out = out != nullptr;
  g_fake_out = out ? *out : drive_board_out{};
  g_status_count = statuses ? std::min(count, k_drive_test_statuses) : 0;
  for (size_t i = 0; i < g_status_count; i++) g_statuses[i] = statuses[i];
  g_status_next = 0;
  g_written_count = 0;
}

size_t drive_board_test_written(const uint8_t** bytes) {
  *bytes = g_written;
  return std::min(g_written_count, k_drive_test_written);
}

void drive_board_set_rom(const uint8_t*, uint64_t) {}

void drive_board_field_tick(uint8_t) {}
