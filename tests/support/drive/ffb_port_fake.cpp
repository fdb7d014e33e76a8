/*
 * Serves the force feedback's port record from one shared set of values, so that a test can change
 * the device, mode, field count and record count while other threads read them. Installing puts
 * those values back to their start and only then hands over the table of functions that read them.
 */
#include "tests/support/drive/ffb_port_fake.h"

#include <cstring>

namespace kt_test {

namespace {

ffb_port_fake g_port;

void steady_corner(uint32_t, kaltorrecomp_ffb_telemetry* out) {
  out->words[1] = 1;           // in the race
  // The words hold raw bits: this pattern is 1.953125 x 2^10.
  out->words[7] = 0x44FA0000;  // front cornering 2000
  out->words[21] = 60;         // km/h
  out->words[36] = out->words[37] = 1;
}

void input(int32_t out[k_ffb_input_words]) {
  const int32_t k_in[k_ffb_input_words] = {3000, 0, 12, 0, 10, 270, 0, 100, 0, 100, 100, 100};
  std::memcpy(out, k_in, sizeof k_in);
  out[k_ffb_in_device] = g_port.device.load();
}
void ffb2(int32_t out[k_ffb2_setting_words]) {
  const int32_t k_f2[k_ffb2_setting_words] = {0, 100, 100, 100, 50, 1, 100, 1};
  std::memcpy(out, k_f2, sizeof k_f2);
  out[k_ffb2_mode] = g_port.mode.load();
}
int32_t no_request() { return 0; }
uint64_t fields() { return g_port.fields.load(); }
const uint8_t* blank_eeprom() {
  static const uint8_t k_blank[k_ffb_eeprom_bytes] = {};
  return k_blank;
}
uint32_t telemetry(kaltorrecomp_ffb_telemetry* out) {
  // Loaded once, so that the record filled and the number answered agree even if the test
  // publishes meanwhile.
  const uint32_t n = g_port.published.load();
  if (out) {
    *out = kaltorrecomp_ffb_telemetry{};
    (g_port.record ? g_port.record : steady_corner)(n, out);
  }
  return n;
}
const ffb_port_inputs k_record = {input, ffb2, no_request, fields, blank_eeprom, telemetry};

}  // namespace

ffb_port_fake& fake_ffb_port() { return g_port; }

void install_fake_ffb_port() {
  g_port.device = 0;
  g_port.mode = 0;
  g_port.fields = 0;
  g_port.published = 0;
  g_port.record = nullptr;
  ffb_port_install(&k_record);
}

}  // namespace kt_test
