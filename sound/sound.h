// Sound and music boards: what the runtime asks of them.
#pragma once
#include <cstdint>

#include "sound/driver_ops.h"

// Called first in every interrupt tick with the guest time: once 1,000
// guest microseconds have passed since its mark it moves the mark to the
// time and, while the UART's transmit interrupt is enabled, raises it
// (0x40000000). A time before the mark resets the mark.
void sound_tick(uint64_t guest_us);
// The guest time from which sound_tick may have work (the mark's next
// move); before it the controller may leave the tick out. When the model
// makes it earlier (a state load), it calls irq_retime.
uint64_t sound_tick_due();
// status 1: the UART status (5 without a sound board); status 0: the next
// board-to-guest byte (0 when none waits).
uint32_t sound_uart_read(int status);
// control 1: the control register, whose bit 5 enables the transmit
// interrupt; a control byte with bit 5 clear acknowledges the interrupt.
// control 0: a data byte for the board, which acknowledges the interrupt
// and goes nowhere while no board is ready.
void sound_uart_write(int control, uint8_t byte);
// Power-on of the UART: the mark at 0 and the transmit interrupt off.
void sound_uart_reset();

struct kt_state_stream;
struct dmb_ops;

// The record the board drives its 68000 program through: null until set.
void sound_set_driver(const snd_driver_ops* driver);
const snd_driver_ops* sound_driver();
// The record the board reaches the music board through: the null row until
// one is set (null sets the null row again).
void sound_set_dmb_ops(const dmb_ops* dmb);
const dmb_ops* sound_dmb_ops();

void sound_init(const uint8_t* program, uint64_t program_size, const uint8_t* samples,
                uint64_t samples_size);
void sound_set_dmb(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
                   uint64_t mpeg_size);
void sound_run_field();
void sound_state(kt_state_stream* s);
void sound_state_ext(kt_state_stream* s);
void sound_state_tail(kt_state_stream* s);
// Tests and start-up only: the boards' state as at power-on.
void sound_board_reset();
void kaltorrecomp_sound_gains(int music, int effects);
void kaltorrecomp_port_soundtrack(int flag);
void kaltorrecomp_port_sound_cmd(uint32_t command);
