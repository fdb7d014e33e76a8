// A recording music board, so that a sound-board test sees what the board
// and the mixer asked of it and in which order: a row of the music board's
// record that notes every call with its arguments and gives the answers
// and the output the test sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/dmb/dmb.h"

namespace kt_test {

struct dmb_fake {
  // ---- what the board is answered ----
  int present = 1;
  int volume = 127;
  int pan = 0;
  // What each sample adds to the left and right accumulators.
  int32_t left = 0;
  int32_t right = 0;

  // ---- what the board did ----
  // In call order: "init 256 4096" (the two sizes), "reset", "midi 90"
  // (hex), "sample", "state", "replay_state", "replay_selftest". The
  // answers (present, volume, pan) are not noted.
  std::vector<std::string> calls;
  // The images init was handed.
  const uint8_t* program = nullptr;
  const uint8_t* mpeg = nullptr;
};

// The fake as the test left it.
dmb_fake& fake_dmb();
// A fresh fake; its row, for the test to install.
const dmb_ops* fresh_fake_dmb();

}  // namespace kt_test
