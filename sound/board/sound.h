// Sound and music boards: what the runtime asks of them.
#pragma once
#include <cstdint>

#include "sound/board/driver_ops.h"

// Called first in every interrupt tick with the guest time: once 1,000
// guest microseconds have passed since its mark it moves the mark to the
// time and, while the UART's transmit interrupt is enabled, raises it
// (0x40000000). A time before the mark resets the mark.
void sound_tick(uint64_t guest_us);
// The guest time from which sound_tick may have work (the mark's next
// move); before it the controller may leave the tick out. When the model
// makes it earlier (a state load), it calls irq_retime.
uint64_t sound_tick_due();
// status 1: the UART status, bit 2 the transmit ring empty, bit 1 a byte to
// read, bit 0 room to write (5 without a sound board); status 0: the next
// board-to-guest byte (0 when none waits).
uint32_t sound_uart_read(int status);
// control 1: the control register, whose bit 5 enables the transmit
// interrupt; a control byte with bit 5 clear acknowledges the interrupt.
// control 0: a data byte for the board, which acknowledges the interrupt
// and is lost when the transmit ring is full or no board is ready.
void sound_uart_write(int control, uint8_t byte);
// Power-on of the UART: the mark at 0 and the transmit interrupt off.
void sound_uart_reset();

struct kt_state_stream;
struct dmb_ops;

// The record the board drives its 68000 program through: null until set.
// The null row counts as no driver: the board runs its samples without one.
void sound_set_driver(const snd_driver_ops* driver);
const snd_driver_ops* sound_driver();
// The record the board reaches the music board through: the null row until
// one is set (null sets the null row again).
void sound_set_dmb_ops(const dmb_ops* dmb);
const dmb_ops* sound_dmb_ops();

// ---- the board's life (main thread) ----

// Brings the board up over the sound program (at least 16 bytes) and the
// sample ROM (null for none): two zeroed sound RAMs, the program's reset
// vectors copied into RAM 1, the chips, and the driver reset. A null or
// short program leaves the board absent with a console line saying why;
// "KT_NO_SOUND" or a failed allocation leaves it absent silently. Every
// entry point below then returns at once.
//
// A fault of the driver's program (its record's fault) is said once on the
// console, and the board goes quiet for good: its fields run on, silent,
// without the driver or the chips, the command bytes still taken from the
// guest (and handed to the music board), and the save states, hashes and
// the shut-down work as for a board without a driver.
void sound_init(const uint8_t* program, uint64_t program_size, const uint8_t* samples,
                uint64_t samples_size);
// Attaches the music board through its record's init, unless the board is
// absent or "KT_NO_DMB" is set.
void sound_set_dmb(const uint8_t* program, uint64_t program_size, const uint8_t* mpeg,
                   uint64_t mpeg_size);
int sound_present();
// What the board runs at its first field while stage timing is on, before
// the DSP's thread is decided: the benchmark programs install the DSP's
// self-test and benchmarks; null (the default, kept across resets) runs
// nothing.
using sound_stage_bench_fn = void (*)();
void sound_set_stage_bench(sound_stage_bench_fn bench);
// The end of a guest field: the field's command bytes go to the board, and
// the board makes the field's samples on its thread while the guest runs
// the next field (the first call starts the threads).
void sound_run_field();
// Waits until the board and the mixer are idle.
void sound_idle();
// Stops and joins the board's and the mixer's threads, each after the field
// it is making; later fields run inline. The program's one shut-down calls
// it before the host goes.
void sound_shutdown();
// 1 while the board's fields run on their thread; 1 while the mixer runs on
// its own.
int sound_board_threaded();
int sound_mixer_threaded();

// ---- the 68000's view of the board (the board's thread) ----

struct snd_board_side;
// The board's memories as the 68000's bus maps them: null and 0 while the
// board is absent. The bank register is the board side's sample_bank.
struct snd_board_memory {
  uint8_t* ram1;
  uint8_t* ram2;
  uint32_t ram_bytes;
  const uint8_t* program;
  uint64_t program_size;
  const uint8_t* samples;
  uint64_t samples_size;
  snd_board_side* board;
};
const snd_board_memory* sound_board_memory();
// The field being made (the board has made that many) and its sample,
// for the driver's trace window.
void sound_board_position(uint64_t* field, uint32_t* sample);

// ---- called by SSP 1 on the board's thread ----

// SSP 1 raises (raised nonzero) or drops an interrupt level 1..7; the
// driver is handed the highest level asserted.
void ssp1_irq(int level, int raised);
// A byte out of SSP 1's MIDI output, for the guest's receive ring.
void ssp1_midi_out(uint8_t byte);

// ---- save states and hashes (main thread; each waits for the threads) ----

void sound_state(kt_state_stream* s);
void sound_state_ext(kt_state_stream* s);
void sound_state_tail(kt_state_stream* s);
// The field-hash log's three hashes: all 0 while hashing is off.
void sound_hash(uint64_t* event_hash, uint64_t* audio_hash, uint64_t* combined);
// The board thread's running totals: microseconds busy and fields made.
void sound_stage_snap(uint64_t* busy_us, uint64_t* fields);

// Tests and start-up only: the boards as at power-on, absent, their threads
// stopped and undecided.
void sound_board_reset();

// ---- the game's calls ----

// The music and effects gains, percent, each clamped to 0..100.
void kaltorrecomp_sound_gains(int music, int effects);
// The game's custom-soundtrack option, stamped on the cues announced after.
void kaltorrecomp_port_soundtrack(int flag);
// A complete sound command the game has sent: a music cue is queued until
// the board has moved its last byte (63 wait at most; more are dropped).
void kaltorrecomp_port_sound_cmd(uint32_t command);
