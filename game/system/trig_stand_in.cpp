// A stand-in for the sine, cosine and tangent of a 16-bit angle until the
// trigonometry module is linked: the same reads of the ROM tables, defined
// weak so that the module's own definitions replace them. Remove this file
// with the module's arrival.
#include "game/system/trig.h"

#include "runtime/bits.h"
#include "runtime/bus.h"

namespace {

constexpr uint32_t k_sign = 0x80000000;

// The sine table starts at 0xFF808000; its entry for 90 degrees and the
// tangent table's first entry follow at 0xFF818000 and 0xFF818004.
uint32_t sine_word(uint32_t offset) { return bus_read32(0xFF808000u + offset); }
uint32_t cosine_word(uint32_t offset) { return bus_read32(0xFF818000u - offset); }

}  // namespace

__attribute__((weak)) void vorn_sincos(uint32_t angle, float* sine, float* cosine) {
  uint32_t e = angle * 4 & 0xFFFF;
  if (angle & 0x4000) e = 0x10000 - e;
  uint32_t quarter = angle >> 14 & 3;
  uint32_t s = sine_word(e) | ((angle & 0x8000) ? k_sign : 0);
  uint32_t c = cosine_word(e) | ((quarter == 1 || quarter == 2) ? k_sign : 0);
  *sine = kt_bits_float(s);
  *cosine = kt_bits_float(c);
}

__attribute__((weak)) float vorn_tan(uint32_t angle) {
  uint32_t e = angle * 4 & 0xFFFF;
  if (angle & 0x4000) return kt_bits_float(bus_read32(0xFF828004u - e) | k_sign);
  return kt_bits_float(bus_read32(0xFF818004u + e));
}
