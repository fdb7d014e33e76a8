// The sound board's row: the guest reaches the board through its UART, which
// keeps the board's 1,000-microsecond tick, and the field's diagnostic line
// reads the board's digests through it.
#include "sound/board/uart_row.h"

#include "runtime/devices/board_regs.h"
#include "runtime/devices/device.h"
#include "sound/board/sound.h"

namespace {

// Not a register device: a write passes its value's most significant byte
// whatever its size, and no write reads the UART first.

uint32_t uart_row_read(uint32_t a, int size, int real_read) {
  // A merge read never takes a byte out of the UART.
  int status = (a & 4) || !real_read;
  return kt_word_bytes((sound_uart_read(status) & 0xFF) << 24, a, size);
}

void uart_row_write(uint32_t a, uint32_t value, int size) {
  sound_uart_write((a >> 2) & 1, uint8_t(value >> (8 * (size - 1))));
}

constinit const kt_device k_sound_uart_row = {
    .name = "sound UART",
    .base = k_uart_base,
    .size = k_uart_size,
    .flags = k_dev_free_writes,
    .read = uart_row_read,
    .write = uart_row_write,
    .reset = sound_uart_reset,
    .due = sound_tick_due,
    .tick = sound_tick,
    .hash = sound_hash,
};

}  // namespace

int sound_board_fit_rows() { return kt_device_fit(kt_slot_uart, &k_sound_uart_row); }
