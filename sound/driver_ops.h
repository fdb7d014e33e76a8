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
};

// The row of no driver: its name says so, its operations change nothing,
// and get_cpu hands out zeros.
const snd_driver_ops* snd_driver_null();

// Installs the driver's record for the board (sound_set_driver); start-up
// calls it before the board comes up. Until the driver's runtime is built
// the record is the null row.
void snd_driver_register();
