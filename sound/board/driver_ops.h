// The sound board's view of its 68000 program: the one record of operations
// through which the board starts, runs, interrupts, reads, restores and
// checkpoints the driver. The board never reaches the program otherwise.
#pragma once
#include <cstdint>

// The 68000 at a checkpoint, as the replay log restarts it.
struct snd_checkpoint_blob {
  uint8_t bytes[256];
};
static_assert(sizeof(snd_checkpoint_blob) == 256);

struct snd_driver_ops {
  const char* name;
  // The 68000 starts from its reset vectors.
  void (*reset)();
  // One slice of 256 cycles, or a whole field while the board's slice-end
  // hook keeps the program going.
  void (*run)();
  // The interrupt level SSP 1 asserts now, 0 to 7.
  void (*set_irq)(int level);
  // The program's state: d0-d7 then a0-a7, the status word as the program
  // sees it, and the pc.
  void (*get_cpu)(int32_t registers[16], uint16_t* status, uint32_t* pc);
  // Restarts the program from such a state.
  void (*set_cpu)(const int32_t registers[16], uint16_t status, uint32_t pc);
  // Restarts the program from a checkpoint.
  void (*ck_start)(const snd_checkpoint_blob* checkpoint);
  // Whether the program can be restarted at pc (a loaded state's): a
  // routine stands there or its foreground loop resumes there.
  int (*can_start)(uint32_t pc);
  // Whether registers saved at pc restart the program exactly: pc is a
  // point its foreground loop resumes at. A routine's pc is not: a slice
  // ends inside the routine, and restarting it from its entry with the
  // stack it had there goes astray.
  int (*can_resume)(uint32_t pc);
  // Why the program stopped for good (a pc it has no routine for, a path
  // not translated, a loop it cannot resume, a coroutine that cannot be
  // made), or null while it runs. A stopped program runs no more: run
  // returns at once until reset, set_cpu or ck_start start it afresh. A
  // record without this operation never stops.
  const char* (*fault)();
  // Whether the program can be restarted with a7 as its stack pointer (a
  // loaded state's, from its registers or a checkpoint): where it stands,
  // an interrupt's entry pushes its frame and the handler returns through
  // it. A record without this operation takes any.
  int (*can_stack)(uint32_t a7);
};

// The board's slice-end hook in batch mode, installed around each run: the
// driver calls it at every slice end inside its coroutine, and goes straight
// on with the next slice while it answers 1; at 0 the coroutine yields and
// run returns. Null outside the board's runs (one slice a run).
using snd_slice_end_fn = int (*)();
extern snd_slice_end_fn snd_slice_hook;
// Slices the driver has run since start: its run counts one, the hook one
// for every slice it keeps going.
extern uint64_t snd_slice_no;

// The row of no driver: its name says so, its operations change nothing,
// and get_cpu hands out zeros.
const snd_driver_ops* snd_driver_null();

// Installs the driver's record for the board (sound_set_driver); start-up
// calls it before the board comes up. While the program has no routine the
// record is the null row.
void snd_driver_register();
