// The game's declarations as the force feedback reads them, set by a test:
// a row of the port record whose values a test changes while the haptic
// thread and the fields read them from their own threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "drive/ffb/pad_rumble.h"

namespace kt_test {

struct ffb_port_fake {
  // The input device (0 auto, 1 pad) and FFB MODE (1 MODERN, else LEGACY);
  // every other setting at the game's default, RUMBLE 100 among them.
  std::atomic<int32_t> device{0};
  std::atomic<int32_t> mode{0};
  // The field count start-up would hand over.
  std::atomic<uint64_t> fields{0};
  // The telemetry records published so far, and the record of the n-th
  // (by default a steady corner at speed, in the race).
  std::atomic<uint32_t> published{0};
  void (*record)(uint32_t n, kaltorrecomp_ffb_telemetry* out) = nullptr;
};

// The fake's values.
ffb_port_fake& fake_ffb_port();
// The fake back at its start, installed as the port record.
void install_fake_ffb_port();

}  // namespace kt_test
