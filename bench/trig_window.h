// A board for the game-code benchmarks: no program image, so the program
// window shows the CROM bank image from its start, where a synthetic sine
// table and arctangent table lie. Each bench is its own program: the
// functions are inline here.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/workloads.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

// The CROM image with the sine and arctangent tables.
inline const std::vector<uint8_t>& bench_trig_crom() {
  static std::vector<uint8_t> image;
  if (!image.empty()) return image;
  image.resize(k_atan_table + 4096 * 8 - k_program_window_base);
  auto put = [](uint32_t address, float v) {
    const uint32_t w = kt_float_bits(v);
    for (int b = 0; b < 4; b++) image[address - k_program_window_base + b] = uint8_t(w >> (24 - 8 * b));
  };
  for (uint32_t i = 0; i <= 0x4000; i++) put(k_sine_table + 4 * i, float(std::sin(i * (M_PI / 2) / 0x4000)));
  // The arctangent in 16-bit angle units, as a line a 4096th of the unit
  // interval wide: its slope, then its value at 0.
  auto units = [](double t) { return std::atan(t) * (0x8000 / M_PI); };
  for (uint32_t r = 0; r < 4096; r++) {
    const double t0 = r / 4096.0, t1 = (r + 1) / 4096.0;
    const double slope = (units(t1) - units(t0)) * 4096.0;
    put(k_atan_table + 8 * r, float(slope));
    put(k_atan_table + 8 * r + 4, float(units(t0) - slope * t0));
  }
  return image;
}

// Resets the CPU context, the interrupts, the bus (with that CROM image)
// and the routine registry.
inline void bench_trig_board_up() {
  kt_rom_image roms[k_rom_count] = {};
  roms[k_rom_crom] = {bench_trig_crom().data(), bench_trig_crom().size()};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_decomp_init();
}
