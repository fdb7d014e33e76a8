// The platform's gamepad vibration interface, as a record of calls, so that
// the pad's vibration worker runs the same on every platform and tests can
// hand it a gamepad of their own. This platform has none: its activation
// fails.
#pragma once
#include <cstdint>

struct os_pad_api {
  // On the worker's thread: readies the interface. 0 when it is ready;
  // else the step that failed (1 the runtime's start, 2 the gamepad class)
  // with the platform's result code in *code.
  int (*activate)(uint32_t* code);
  // The gamepads connected now, and the first one's handle in *first (0
  // when there is none).
  int (*list)(uintptr_t* first);
  // Sets a gamepad's heavy, light, left trigger and right trigger motors,
  // each 0..1.
  void (*vibrate)(uintptr_t gamepad, const double levels[4]);
  // Undoes a successful activation.
  void (*deactivate)();
};

// This platform's record.
const os_pad_api* os_pad_platform();
