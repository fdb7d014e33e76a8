// Sound board, guest side. Without a sound board the UART reports an empty,
// never-full ring and no byte waiting; bytes written go nowhere and no
// transmit interrupt is raised.
#include "sound/sound.h"

namespace {
constexpr uint32_t k_status_no_board = 5;
}

void sound_tick(uint64_t) {}

uint64_t sound_tick_due() { return ~uint64_t(0); }

uint32_t sound_uart_read(int status) { return status ? k_status_no_board : 0; }

void sound_uart_write(int, uint8_t) {}

// Board side: no sound board is set up yet, so there is nothing to run or
// save, and the soundtrack's cues and gains are not used.
void snd_driver_register() {}
void sound_init(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void sound_set_dmb(const uint8_t*, uint64_t, const uint8_t*, uint64_t) {}
void sound_run_field() {}
void sound_state(kt_state_stream*) {}
void sound_state_ext(kt_state_stream*) {}
void sound_state_tail(kt_state_stream*) {}
void kaltorrecomp_sound_gains(int, int) {}
void kaltorrecomp_port_soundtrack(int) {}
void kaltorrecomp_port_sound_cmd(uint32_t) {}
