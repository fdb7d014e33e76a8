// The runtime the 68000 driver program's routines run in: the register
// record, the step that finds and runs the routine for a pc, the calls from
// native code into the program, the slice end with the interrupts SSP 1
// asserts, and the coroutine the program runs on.
//
// Everything here runs on the thread inside the driver's run (the board's
// thread, or the main thread while the board is idle): nothing is locked.
#pragma once
#include <cstdint>

#include "sound/driver/cpu/snd_cpu.h"

struct snd_driver_ops;

// ---- for the routines ----

// The slice end and interrupt check, called by a charge that leaves cycles
// at or above the slice limit or finds event pending set; returns into the
// routine with its registers as they were.
void snd2_event(snd_cpu* cpu);
// Runs the 68000 routine at pc as a subroutine until it returns (the
// marker 0xFFFFFFFF in place of a return address).
void snd_call(snd_cpu* cpu, uint32_t pc);
// A 68000 bsr or jsr from native code: pushes the return address, runs from
// pc until the stack pointer is back, and returns the pc reached.
uint32_t snd_bsr(snd_cpu* cpu, uint32_t return_pc, uint32_t pc);
// Abandons the program's native call chain and continues at pc on a fresh
// coroutine; never returns.
[[noreturn]] void snd2_restart(snd_cpu* cpu, uint32_t pc);
// A 68000 trap: an instruction with no translation, or a zero divide (5).
void snd_trap(snd_cpu* cpu, int number);
// The interrupt level SSP 1 asserts, through the replay log.
int snd_level();
snd_cpu* snd_cpu_get();

// ---- the step ----

// Runs the routine for pc (or the foreground loop, or the four interpreted
// instructions) and returns the next pc.
uint32_t snd2_step(snd_cpu* cpu, uint32_t pc);
// The four instructions no routine stands for: move #imm,sr; tst.l (a7)+;
// rts; rte. Any other opcode is a fault of the program (snd2_fault).
uint32_t snd2_tail(snd_cpu* cpu, uint32_t pc);

// ---- faults ----

// A fault of the program (a pc with no routine, a path not translated, a
// foreground loop it cannot go on in): the reason is kept and logged, and
// the program stops for good. Its coroutine switches back to the thread
// that resumed it and is never resumed again (no frame is unwound across
// it); run returns, and the board learns why from the operations' fault.
// Outside the coroutine (a test's native call into a routine) there is no
// way back to a resumer, and the process ends with status 2.
[[noreturn]] void snd2_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Why the program stopped, or null while it runs; the next start of the
// coroutine (reset, set_cpu, ck_start) clears it.
const char* snd2_fault_reason();

// Nonzero while the program sits in its foreground loop at a point it can
// be restarted from exactly; cleared by every other routine's step.
extern int snd2_fg_clean;

// The foreground loop, one routine reached by address range; until it is
// installed no pc is in it.
struct snd_fg_loop {
  bool (*contains)(uint32_t pc);
  // Does not return in normal operation; the step then goes on at 0.
  uint32_t (*run)(snd_cpu* cpu, uint32_t pc);
  // Whether pc is a point of the loop a checkpoint can resume at.
  int (*can_resume)(uint32_t pc);
};
void snd2_set_fg(const snd_fg_loop* loop);

// Takes a checkpoint of the record (resume 1: the program resumes at its
// pc; 0: from reset); none until the replay log keeps them.
using snd_checkpoint_fn = void (*)(snd_cpu* cpu, int resume);
extern snd_checkpoint_fn snd2_checkpoint;

// Whether the step can start at pc: a routine stands there, or pc is a
// point of the foreground loop it resumes at.
int snd2_can_enter(uint32_t pc);
// Whether registers saved at pc resume exactly: pc is a point of the
// foreground loop it resumes at.
int snd2_can_resume(uint32_t pc);

// ---- the coroutine ----

// (Re)creates the coroutine to start at the record's pc; snd2_load the same
// for a record that is resumed, which looks for an interrupt first.
void snd2_start(snd_cpu* cpu);
void snd2_load(snd_cpu* cpu);
// Resumes the program until it yields (the end of a slice, or of a field
// while the board's slice-end hook keeps it going).
void snd2_run();
// The state a save takes: the interrupted state while a handler runs, else
// the live record; clean as snd2_fg_clean was for it.
const snd_cpu* snd2_get_state(int* clean);

// ---- the board's record ----

// The driver's operations ("68000 driver as C").
const snd_driver_ops* snd_driver_c();

// Tests and start-up only: a record zeroed, no coroutine state, the level
// 0, the trap count and the table's fill forgotten, no foreground loop.
void snd_driver_reset();
// Its coroutine's part: the coroutine deleted, no foreground loop, no
// checkpoint hook, the interrupt counts 0.
void snd2_reset();
// Tests only: the rows the next first start fills the routine table from
// (null: the program's own handler tables).
struct snd_hand_entry;
void snd_driver_use_rows(const snd_hand_entry* list);
// Tests only: accepted interrupts by level; traps reported.
uint64_t snd_irq_count(int level);
uint64_t snd_trap_count();
