// The table sine and cosine over varying angles: two bus reads from the ROM
// window a call, against a sine table planted in a synthetic CROM image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/bits.h"
#include "runtime/core/ppc.h"
#include "runtime/devices/bus.h"

namespace {

// Without a program image the program window shows the CROM bank image
// from its start, where the sine table lies.
void board_up() {
  static std::vector<uint8_t> crom;
  if (crom.empty()) {
    crom.resize(k_sine_quarter + 4 - k_program_window_base);
    for (uint32_t i = 0; i <= 0x4000; i++) {
      float v = static_cast<float>(std::sin(i * (M_PI / 2) / 0x4000));
      uint32_t w = kt_float_bits(v);
      uint32_t at = k_sine_table + 4 * i - k_program_window_base;
      for (int b = 0; b < 4; b++) crom[at + b] = uint8_t(w >> (24 - 8 * b));
    }
  }
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {crom.data(), crom.size()};
  ppc_reset();
  bus_init(roms);
}

void BM_SinCos(benchmark::State& state) {
  board_up();
  uint32_t angle = 0;
  float sum = 0;
  for (auto _ : state) {
    float s, c;
    vorn_sincos(angle, &s, &c);
    sum += s + c;
    angle += 0x1235;  // every quarter and position in turn
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinCos);

}  // namespace
