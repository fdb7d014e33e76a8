// This platform has no gamepad vibration interface: activating its gamepad
// class fails as an unregistered class does.
#include "os/os_pad.h"

namespace {

constexpr uint32_t k_class_not_registered = 0x80040154u;

int no_activate(uint32_t* code) {
  *code = k_class_not_registered;
  return 2;
}
int no_list(uintptr_t* first) {
  *first = 0;
  return 0;
}
void no_vibrate(uintptr_t, const double*) {}
void no_deactivate() {}

const os_pad_api k_none = {no_activate, no_list, no_vibrate, no_deactivate};

}  // namespace

const os_pad_api* os_pad_platform() { return &k_none; }
