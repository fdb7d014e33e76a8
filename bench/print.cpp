// The game's printf on a typical HUD line: lap, time and speed, six decimal
// fields with widths and zero pads, against a board without ROM images and
// the program image's digit tables planted in guest RAM. A second case
// formats a line of fixed-point and exponent fields.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/support/workloads.h"
#include "game/system/print.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_format = 0x121000;
constexpr uint32_t k_output = 0x122000;
constexpr uint32_t k_args = 0x124000;

void plant_text(uint32_t address, const char* s) {
  for (size_t i = 0; i <= std::strlen(s); i++) kt_w8(address + uint32_t(i), uint8_t(s[i]));
}

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  print_reset();
  plant_text(k_hex_digits, "0123456789ABCDEF");
  for (uint32_t n = 0; n < 32; n++) kt_w8(k_hex_digit_counts + n, (32 - n + 3) / 4);
  kt_w8(k_hex_digit_count_zero, 1);
  kt_w32(k_image_zero, kt_float_bits(0.0f));
  kt_w32(k_image_one, kt_float_bits(1.0f));
  kt_w32(k_image_ten, kt_float_bits(10.0f));
  kt_w32(k_image_tenth, kt_float_bits(0.1f));
}

// Arguments lie below the argument pointer, the first just below it.
void plant_args(const uint32_t* args, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) kt_w32(k_args - 4 * (i + 1), args[i]);
}

void BM_VsprintfHudLine(benchmark::State& state) {
  board_up();
  plant_text(k_format, "LAP %d/%d  %02d'%02d\"%02d  %4d KM/H");
  const uint32_t args[] = {2, 3, 1, 23, 45, 187};
  plant_args(args, 6);
  uint32_t length = 0;
  for (auto _ : state) length += vorn_vsprintf(k_output, k_format, k_args) - k_output;
  benchmark::DoNotOptimize(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VsprintfHudLine);

void BM_VsprintfFloats(benchmark::State& state) {
  board_up();
  plant_text(k_format, "X %.2f Y %.2f V %.3e");
  const uint32_t args[] = {kt_float_bits(123.456f), kt_float_bits(-7.25f),
                           kt_float_bits(1234.5f)};
  plant_args(args, 3);
  uint32_t length = 0;
  for (auto _ : state) {
    fmt_left_set(fmt_regs{});  // every %e searches from 1.0
    length += vorn_vsprintf(k_output, k_format, k_args) - k_output;
  }
  benchmark::DoNotOptimize(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VsprintfFloats);

}  // namespace
