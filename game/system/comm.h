// The game's lowest layer over the comm (link) board: its presence, its
// program, its CPU, the command and status handshake, its RAM test and
// self test, and the word copies and time-base delays that every transfer
// of the link code uses.
//
// The board is little-endian: every register word goes to it and comes
// from it byte-reversed, so the values here are the board's own. Shared
// memory is moved as the guest's words; its byte order does not matter to
// these routines. Every wait on the board is a guest idle loop, so guest
// time, the board and the interrupts go on meanwhile, and each has an end.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/bus.h"

// The board's status words, and the control register's bit for a command
// the board has taken.
constexpr uint32_t k_comm_busy = 0x80000000;
constexpr uint32_t k_comm_running = 0x00008000;  // the command still runs
constexpr uint32_t k_comm_taken = 0x00000001;

// The program image's longest length in bytes.
constexpr uint32_t k_comm_image_max = 65536;

// How long a wait on the board lasts at most, in guest microseconds: far
// longer than any command of a working board takes, so a board that has
// not answered by then is taken to be broken.
constexpr uint64_t k_comm_wait_limit_us = 2000000;

// The most words one copy or fill moves: guest RAM's words, the largest
// window a transfer reads or writes. A count beyond comes from a broken
// caller and is cut, so that it cannot run for minutes.
constexpr uint32_t k_comm_words_most = k_ram_size / 4;

// Time-base ticks: 16 a microsecond.
constexpr uint32_t k_delay_1ms_ticks = 16500;

// 1 when the board is present; sets or clears the present flag. Runs the
// port's link boot first, which may fit or remove the board's model.
uint32_t comm_detect();
// 1 when the board passes its self test, 0 when it fails: a fault in a
// bank's report, a bank's shared RAM that does not hold the patterns, or a
// wait that the board let run out.
uint32_t comm_selftest();
void delay_1ms();
// With the board present: halts its CPU, clears its shared RAM and loads the
// program image when its length is at most 64 KB, setting the loaded flag.
void comm_load_program();
void comm_ram_clear();
void comm_work_clear();
// Copies the 8 header words to a guest address; returns their sum.
uint32_t comm_header_read(uint32_t destination);
void comm_cpu_halt();
void comm_cpu_run();
// The status (and status 2) once the board is not busy: the low 16 bits.
uint32_t comm_status();
uint32_t comm_status2();
// Writes the command's low 16 bits, twice.
void comm_command(uint32_t command);
// Waits until the board has taken the command, then clears the taken bit.
void comm_command_taken();
// A command, its taking, and the status once it has run.
uint32_t comm_do(uint32_t command);
// 1 when every word of the shared RAM holds both patterns, 0 at the first
// that does not.
uint32_t comm_ram_test();
// Copies count words (at least one, at most k_comm_words_most) upward;
// returns their wrapping sum.
uint32_t words_copy_sum(uint32_t destination, uint32_t source, int32_t count);
// Writes the value into count words (at least one, at most
// k_comm_words_most).
void words_fill(uint32_t destination, uint32_t value, int32_t count);
// Busy-waits the ticks on the 64-bit time base; delay_1ms waits
// k_delay_1ms_ticks.
void delay_ticks(uint32_t ticks);
// What the last delay leaves in the guest registers for its callers: r6
// the last time-base low word it read, condition field 1 from comparing
// that with the deadline's low word (unsigned), and XER's carry set when
// the deadline's low word wrapped.
void delay_live();
