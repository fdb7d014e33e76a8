// Guest memory access through the device map: RAM through the bus call (what
// a routine pays when it cannot prove an access lies in RAM) against the
// inline direct path, video memory, a ROM window and device registers.
//
// The device benchmarks run the spin watch like a guest that polls without
// fields, so a long run prints its report on standard error.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/workloads.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_span = 0x10000;  // bytes walked, so the data stays in cache

template <uint32_t (*read)(uint32_t)>
void read_walk(benchmark::State& state, uint32_t base) {
  bench_board_up();
  uint32_t at = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += read(base + at);
    at = (at + 4) & (k_span - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

template <void (*write)(uint32_t, uint32_t)>
void write_walk(benchmark::State& state, uint32_t base) {
  bench_board_up();
  uint32_t at = 0;
  for (auto _ : state) {
    write(base + at, at);
    at = (at + 4) & (k_span - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BusRead32Ram(benchmark::State& state) { read_walk<bus_read32>(state, 0x100000); }
BENCHMARK(BM_BusRead32Ram);

void BM_BusWrite32Ram(benchmark::State& state) { write_walk<bus_write32>(state, 0x100000); }
BENCHMARK(BM_BusWrite32Ram);

void BM_DirectRead32Ram(benchmark::State& state) { read_walk<kt_r32>(state, 0x100000); }
BENCHMARK(BM_DirectRead32Ram);

void BM_BusRead32Vram(benchmark::State& state) { read_walk<bus_read32>(state, k_vram_base); }
BENCHMARK(BM_BusRead32Vram);

void BM_BusWrite32Vram(benchmark::State& state) { write_walk<bus_write32>(state, k_vram_base); }
BENCHMARK(BM_BusWrite32Vram);

void BM_BusRead32ProgramRom(benchmark::State& state) { read_walk<bus_read32>(state, 0xFFF00000); }
BENCHMARK(BM_BusRead32ProgramRom);

// The I/O board's shifter register: the device path with its timing tick,
// DEC reloaded far from zero as play has it between interrupts (at 0, as
// the board powers on, its interrupt would wait for MSR[EE] throughout).
void BM_BusRead32DeviceRegister(benchmark::State& state) {
  bench_board_up();
  irq_dec_write(0x7FFFFFFF);
  uint32_t sum = 0;
  for (auto _ : state) sum += bus_read32(k_io_view_shifter);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead32DeviceRegister);

// A tile generator register other than the acknowledge.
void BM_BusWrite32DeviceRegister(benchmark::State& state) {
  bench_board_up();
  uint32_t v = 0;
  for (auto _ : state) bus_write32(k_tilegen_regs_base + 0x20, v++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusWrite32DeviceRegister);

// A write no device takes: the device path tests every window first.
void BM_BusWrite32Unassigned(benchmark::State& state) {
  bench_board_up();
  uint32_t v = 0;
  for (auto _ : state) bus_write32(0x12345678, v++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusWrite32Unassigned);

}  // namespace
