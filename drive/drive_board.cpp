// Drive board. No drive board is fitted until its model exists.
#include "drive/drive_board.h"

int drive_board_fitted() { return 0; }

uint8_t drive_board_status_read() { return 0xFF; }

void drive_board_cmd_write(uint8_t) {}
