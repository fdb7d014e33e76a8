// Sound and music boards: what the runtime asks of them.
#pragma once
#include <cstdint>

// Called first in every interrupt tick with the guest time.
void sound_tick(uint64_t guest_us);
// The guest time from which sound_tick may have work (its transmit
// interrupt); before it the controller may leave the tick out. When the
// guest makes it earlier (enables the UART's interrupt), the board model
// calls irq_retime. ~0 while no tick ever has work.
uint64_t sound_tick_due();
// status 1: the UART status; status 0: the next board-to-guest byte.
uint32_t sound_uart_read(int status);
// control 1: the control register; control 0: a data byte for the board.
void sound_uart_write(int control, uint8_t byte);

struct kt_state_stream;

void snd_driver_register();
void sound_init(const uint8_t* program, uint64_t program_size, const uint8_t* samples,
                uint64_t samples_size);
void sound_set_dmb(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
                   uint64_t mpeg_size);
void sound_run_field();
void sound_state(kt_state_stream* s);
void sound_state_ext(kt_state_stream* s);
void sound_state_tail(kt_state_stream* s);
// Tests and start-up only: the boards' state as at power-on.
void sound_reset();
void kaltorrecomp_sound_gains(int music, int effects);
void kaltorrecomp_port_soundtrack(int flag);
void kaltorrecomp_port_sound_cmd(uint32_t command);
