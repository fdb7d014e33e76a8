// The drive board's port on the I/O board (kt_drive_port): the status word
// and the command byte as registers 0x0C and 0x10 pass them.
#pragma once

// Fits the port, before the guest runs.
void drive_board_fit_port();
