// Drive board: what the I/O board's registers ask of it.
#pragma once
#include <cstdint>

int drive_board_fitted();
uint8_t drive_board_status_read();
void drive_board_cmd_write(uint8_t command);
