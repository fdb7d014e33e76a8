// JTAG chain of the R3D board, driven through the system control port.
#pragma once
#include <cstdint>

struct kt_state_stream;

// Mode word of each chip, as last updated; read by the scene model.
extern uint32_t kt_jtag_modeword[5];

void kt_jtag_init(int board_step);
// One write of the port byte: bit 7 active-low TAP reset, bit 6 clock,
// bit 5 data in, bit 2 TMS.
void kt_jtag_write(uint8_t byte);
int kt_jtag_tdo();
void jtag_state(kt_state_stream* s);
