// The sound board's start-up and the sound-command queue.
//
// The game talks to the sound board through the UART's data and control
// ports. Commands of 24 bits wait in a 32-word ring in guest RAM; the UART's
// transmit interrupt sends one byte of them at a time, high byte first, and
// after each command's last byte hands the whole command to the host. The
// ring's offsets and count are guest data: every access stays in the ring's
// 128 bytes and its neighbours in guest RAM.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// The UART's control bytes: the set-up sequence's three resets, mode and
// command, then the transmitter (and its interrupt) on and off.
constexpr uint8_t k_uart_setup_bytes[] = {0x00, 0x00, 0x00, 0x40, 0x4E, 0x37};
constexpr uint8_t k_uart_tx_on = 0x27;
constexpr uint8_t k_uart_tx_off = 0x06;

// The ring holds this many commands.
constexpr uint32_t k_sound_queue_depth = 32;

// Sets the UART up and waits about 1.68 guest seconds for the sound board
// to start, interrupts running meanwhile; leaves the queue empty.
void sound_board_init();
// Queues a command (its low 24 bits are sent), waiting while the ring is
// full; returns the number now queued.
uint32_t sound_queue_command(uint32_t command);
// The transmit interrupt's service: sends the next byte of the ring and,
// after a command's last byte, hands the command to the host.
void sound_tx_irq();

// What the last queueing left, from which its guest registers are made.
struct snd_last_record {
  uint32_t queued;        // the number queued after it
  uint32_t write_offset;  // the new write offset
  uint32_t control_word;  // the control word at 0x100060 after it
};
extern snd_last_record snd_last;
// Rebuilds from snd_last the registers the last queueing left (r4 to r8
// and condition field 0), for adapters of routines that queue; changes no
// guest memory.
void sound_queue_leave_registers();

// Tests only: the host's two services the transmit interrupt calls (null:
// the real ones), so that a test can see what reaches the host.
void sound_queue_set_host_for_test(void (*soundtrack)(int flag), void (*command)(uint32_t command));
// Tests and start-up only: the module's record and log state as at start-up.
void sound_queue_reset();
