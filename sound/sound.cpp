// Sound board, guest side. Without a sound board the UART reports an empty,
// never-full ring and no byte waiting; bytes written go nowhere and no
// transmit interrupt is raised.
#include "sound/sound.h"

namespace {
constexpr uint32_t k_status_no_board = 5;
}

void sound_tick(uint64_t) {}

uint32_t sound_uart_read(int status) { return status ? k_status_no_board : 0; }

void sound_uart_write(int, uint8_t) {}
