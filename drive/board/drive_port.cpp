// The drive board's port: the board's status byte in the top byte of the
// status word and its commands, while a board is fitted; all ones (no
// board) and no commands while none is.
#include "drive/board/drive_port.h"

#include "drive/board/drive_board.h"
#include "runtime/devices/board_regs.h"

namespace {

constexpr uint32_t k_no_board = 0xFFFFFFFF;
constexpr uint32_t k_low_ones = 0x00FFFFFF;

uint32_t port_status() {
  return drive_board_fitted() ? uint32_t(drive_board_status_read()) << 24 | k_low_ones : k_no_board;
}

void port_command(uint8_t command) {
  if (drive_board_fitted()) drive_board_cmd_write(command);
}

constexpr kt_drive_port k_drive_port = {port_status, port_command};

}  // namespace

void drive_board_fit_port() { kt_drive_port_fit(&k_drive_port); }
