// Force feedback outside the wheel: the pad, not yet driven (no hint is set
// and no pad motor turns), and the record of what the module reads of the
// game. The wheel and its settings keys are drive/ffb_sdl.cpp, the haptic
// thread drive/ffb2_thread.cpp.
#include "drive/ffb.h"

#include <cstring>

namespace {

ffb_steer_source g_steer_source;

// The game's defaults, as its records start.
void default_input(int32_t out[k_ffb_input_words]) {
  const int32_t k_defaults[k_ffb_input_words] = {3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100};
  std::memcpy(out, k_defaults, sizeof k_defaults);
}
void default_ffb2(int32_t out[k_ffb2_setting_words]) {
  const int32_t k_defaults[k_ffb2_setting_words] = {0, 100, 100, 100, 50, 1, 100, 1};
  std::memcpy(out, k_defaults, sizeof k_defaults);
}
int32_t no_request() { return 0; }
uint64_t field_zero() { return 0; }
const uint8_t* blank_eeprom() {
  static const uint8_t k_blank[k_ffb_eeprom_bytes] = {};
  return k_blank;
}

uint32_t no_telemetry(kaltorrecomp_ffb_telemetry* out) {
  if (out) *out = kaltorrecomp_ffb_telemetry{};
  return 0;
}

const ffb_port_inputs k_defaults = {default_input, default_ffb2, no_request, field_zero,
                                    blank_eeprom, no_telemetry};
const ffb_port_inputs* g_port = &k_defaults;

}  // namespace

void ffb_port_install(const ffb_port_inputs* inputs) { g_port = inputs ? inputs : &k_defaults; }
const ffb_port_inputs& ffb_port() { return *g_port; }

int ffb_pad_backend_hints(const char*) { return 0; }
void ffb_set_di_only(int) {}
void ffb_pad_open(int32_t) {}
void ffb_pad_close() {}

void ffb_set_steer_source(ffb_steer_source source) { g_steer_source = source; }
ffb_steer_source ffb_steer_source_get() { return g_steer_source; }
