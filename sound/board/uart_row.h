// The sound board's row in the device table: its UART's window, its tick
// and the field-hash log's digests.
#pragma once

// Fits the row into the UART's slot, before power-on: 0, or -1 as
// kt_device_fit refuses.
int sound_board_fit_rows();
