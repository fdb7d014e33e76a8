// Sound and music boards: what the runtime asks of them.
#pragma once
#include <cstdint>

// Called first in every interrupt tick with the guest time.
void sound_tick(uint64_t guest_us);
// status 1: the UART status; status 0: the next board-to-guest byte.
uint32_t sound_uart_read(int status);
// control 1: the control register; control 0: a data byte for the board.
void sound_uart_write(int control, uint8_t byte);
