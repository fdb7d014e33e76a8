// The frame the music board's Z80 program runs in. The program is not
// interpreted: each of its routines is a native routine that performs its
// Z80 instructions one after another on the register file here, charges
// each its cost in T-states and reaches the board only through the board's
// memory and port calls. The clock is tied to output samples (the Z80 runs
// at 4 MHz, about 90.7 T-states a sample); a coroutine runs the program and
// yields inside the poll of the instruction that crosses a sample's budget.
//
// A save state resumes the program exactly by replay: the dispatcher of
// resumable addresses takes a checkpoint at every pass, every RAM and port
// read since is logged, and a load reruns the routines from the checkpoint
// with their reads served from the log and their writes skipped.
//
// Everything here runs on the thread that runs the mixer, except the
// save-state calls, which run on the main thread while the mixer is idle.
#pragma once
#include <cstdint>

#include "sound/dmb/dmb.h"

// Log entry kinds, part of the save-state format.
constexpr uint8_t k_dmbc_line = 6;  // the interrupt line of one output sample
constexpr uint8_t k_dmbc_port = 7;  // a byte read from a board port
constexpr uint8_t k_dmbc_ram = 8;   // a byte read from RAM (0x8000-0xFFFF)

// The runtime as the board drives it.
const dmb_program* dmbc_program();

void dmbc_reset();
void dmbc_sample(int line);
void dmbc_save(dmb_z80_regs* block);
void dmbc_load(const dmb_z80_regs* block);
int dmbc_replay_get(dmb_checkpoint* checkpoint, uint32_t* samples, uint32_t* count, const int32_t** values,
                    const uint8_t** kinds);
int dmbc_replay_load(const dmb_checkpoint* checkpoint, uint32_t samples, uint32_t count, const int32_t* values,
                     const uint8_t* kinds);
// -1 with no usable checkpoint; else 1 when a replay from the checkpoint
// over the samples since it ends exactly where the program stands, 0 when
// it does not.
int dmbc_replay_inplace();

// ---- for the program's routines ----

// The register file. The pairs are formed from their halves; the other
// flags live inside a routine between the instruction that sets them and
// the one that tests them.
struct dmbc_registers {
  uint8_t a, b, c, d, e, h, l;
  uint16_t iy, sp;
  uint8_t carry;
};
dmbc_registers& dmbc_regs();

// One instruction's cost, then the EI step and the poll.
void dmbc_step(uint32_t t_states);
// EI (4 T-states): interrupts come on after the instruction that follows.
void dmbc_ei();
// DI (4 T-states).
void dmbc_di();
// A pause of its whole length in one charge.
void dmbc_pause(uint64_t t_states);
// Reads (RAM and port reads logged, or served from the log while
// replaying) and writes (skipped while replaying).
uint8_t dmbc_rb(uint16_t address);
uint16_t dmbc_rw(uint16_t address);
void dmbc_wb(uint16_t address, uint8_t byte);
void dmbc_ww(uint16_t address, uint16_t word);
uint8_t dmbc_in(uint8_t port);
void dmbc_out(uint8_t port, uint8_t byte);
// CALL's and RET's stack effects and costs (the routine itself is a native
// call): the return address pushed at SP - 2, SP - 1.
void dmbc_call(uint16_t return_address);
void dmbc_ret();
// PUSH (11 T-states) and POP (10) of a register pair through the stack in
// RAM; the POP's reads are logged like any other.
void dmbc_push(uint16_t word);
uint16_t dmbc_pop();
// EX (SP),HL (19 T-states).
void dmbc_ex_sp_hl();
void dmbc_set_booted();

// A resumable address's routine: runs from there and returns the address
// at which the dispatcher goes on.
using dmbc_routine = uint16_t (*)(uint16_t entry);
// One resumable address of the program's table and its routine.
struct dmbc_entry {
  uint16_t address;
  dmbc_routine routine;
};

// The addresses the dispatcher goes to by itself: the reset vector, whose
// routine (DI, LD SP,0xFFFE, JP 0x0068) it performs without a table; the
// boot, where that jump lands; and the command loop, where a booted
// program restarts after a load.
constexpr uint16_t k_dmbc_pc_reset = 0x0000;
constexpr uint16_t k_dmbc_pc_boot = 0x0068;
constexpr uint16_t k_dmbc_pc_command_loop = 0x012A;

// Why a table of routines does not fit the dispatcher, which searches it
// by halves.
enum class dmbc_table_fault : int32_t {
  none,
  no_routine,    // an entry without its routine
  at_reset,      // an entry at the reset vector, which would never run
  out_of_order,  // an address not above the one before it: twice, or unsorted
};
struct dmbc_table_check {
  dmbc_table_fault fault;
  uint32_t entry;  // the entry the fault was found at
};

// The dispatcher's limits for entries[0..count): each with its routine,
// none at the reset vector, the addresses ascending, each once. A constant
// expression, so that a program holds its table to them as it compiles
// (DMBP_TABLE, dmb_rows.h); at run time the same for the tables a test
// hands in.
constexpr dmbc_table_check dmbc_check_routines(const dmbc_entry* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    if (entries[i].routine == nullptr) return {dmbc_table_fault::no_routine, i};
    if (entries[i].address == k_dmbc_pc_reset) return {dmbc_table_fault::at_reset, i};
    if (i > 0 && entries[i].address <= entries[i - 1].address) return {dmbc_table_fault::out_of_order, i};
  }
  return {dmbc_table_fault::none, 0};
}

// The program's table of resumable addresses (null for none), kept by
// pointer. 1 when it is taken; 0 when it breaks the limits above, said on
// the log, and then no routine is kept: the program stops at its first
// jump.
int dmbc_set_routines(const dmbc_entry* entries, uint32_t count);

// Tests: the clock, the sample count and the interrupt state.
uint64_t dmbc_t_states();
uint64_t dmbc_samples();
int dmbc_interrupts_enabled();
int dmbc_booted();
