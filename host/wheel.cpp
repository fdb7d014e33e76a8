// Steering wheels, not yet read: no wheel is ever found, the pads are left
// to the platform, the sampler never runs and the module writes no keys, so
// the wheel lines of the settings file are kept as they stand.
#include "host/wheel.h"

#include <cstdio>

void wheel_init(const char*) {}
void wheel_shutdown() {}

int wheel_backend_probe(char* text, char* pads, int* pad_count) {
  if (text) std::snprintf(text, 128, "no wheel probe");
  if (pads) pads[0] = '\0';
  if (pad_count) *pad_count = 0;
  return -1;
}

int wheel_count_pads(char* desc) {
  if (desc) desc[0] = '\0';
  return 0;
}

void wheel_live_pause(int) {}
void wheel_virt_reattach() {}
int wheel_live_pump(uint64_t) { return 0; }
void wheel_joy_event(const SDL_Event*) {}
int wheel_handle_event(const SDL_Event*) { return 0; }
int wheel_claims_controller(int) { return 0; }
void wheel_set_pad_id(int32_t) {}
void wheel_toggle_log() {}
void wheel_ini_write(FILE*) {}
