// A recording 68000 driver, so that a sound-board test sees what the board
// asked of its program and in which order: a row of the driver record that
// notes every call with its arguments and answers get_cpu as the test says.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/board/driver_ops.h"

namespace kt_test {

struct sound_driver_fake {
  // ---- what the board is answered ----
  // get_cpu's state: d0-d7 then a0-a7, the status word, the pc.
  int32_t registers[16] = {};
  uint16_t status = 0;
  uint32_t pc = 0;
  // fault's answer (not noted among the calls): null while the program
  // runs.
  const char* fault = nullptr;

  // ---- what the board did ----
  // In call order: "reset", "run", "set_irq 3", "get_cpu", "set_cpu sr 2704
  // pc 600120" (hex), "ck_start".
  std::vector<std::string> calls;
  // Slices run: a run is one slice, and while the board's slice-end hook is
  // installed it goes on with the next slice as long as the hook says so,
  // as the driver's coroutine does.
  uint64_t slices = 0;
  // What the last set_cpu and ck_start were handed.
  int32_t loaded[16] = {};
  snd_checkpoint_blob checkpoint = {};
};

// The fake as the test left it.
sound_driver_fake& fake_driver();
// A fresh fake; its row, for the test to install.
const snd_driver_ops* fresh_fake_driver();

}  // namespace kt_test
