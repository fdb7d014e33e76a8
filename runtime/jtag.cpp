// JTAG chain. Until the chain's devices are modelled the port takes every
// write and answers data-out 0.
#include "runtime/jtag.h"

#include <cstring>

uint32_t kt_jtag_modeword[5];

void kt_jtag_init(int) { std::memset(kt_jtag_modeword, 0, sizeof kt_jtag_modeword); }

void kt_jtag_write(uint8_t) {}

int kt_jtag_tdo() { return 0; }

void jtag_state(kt_state_stream*) {}
