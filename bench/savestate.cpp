// Save states: the time of a save and of a load (check pass and load pass)
// of a slot file, and the file's size after the block coding, for a board
// whose RAM is all zeros and for one whose RAM is random bytes, which the
// coding cannot shrink. A save includes writing the file to the disk.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support/workloads.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/jtag.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/savestate.h"

namespace {

constexpr int k_slot = 1;
constexpr uint32_t k_pc = 0x1000;

std::string g_folder;

std::string slot_name() { return "kaltorrecomp." + std::to_string(k_slot) + ".kts"; }

void remove_scratch_folder() {
  ::unlink((g_folder + "/" + slot_name()).c_str());
  ::rmdir(g_folder.c_str());
}

// The slot files go to a folder of the benchmark's own, removed at exit.
void enter_scratch_folder() {
  static bool entered = false;
  if (entered) return;
  std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/bench_savestate_XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr || chdir(path.data()) != 0) std::abort();
  g_folder = path.data();
  std::atexit(remove_scratch_folder);
  entered = true;
}

void board_up(bool random_ram) {
  enter_scratch_folder();
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_jtag_init(21);
  if (random_ram) {
    std::mt19937 gen(12345);
    for (uint32_t i = 0; i < k_ram_size; i += 4) {
      uint32_t v = gen();
      for (int b = 0; b < 4; b++) kt_ram_base[i + b] = uint8_t(v >> (8 * b));
    }
  }
  kt_state_pending();  // the run loop has boundaries
}

double slot_file_bytes() {
  struct stat st;
  return ::stat(slot_name().c_str(), &st) == 0 ? double(st.st_size) : 0;
}

void save_once() {
  kt_state_request_save(k_slot);
  kt_state_boundary(k_pc);
}

void save(benchmark::State& state, bool random_ram) {
  board_up(random_ram);
  for (auto _ : state) save_once();
  state.counters["file_bytes"] = slot_file_bytes();
}

void load(benchmark::State& state, bool random_ram) {
  board_up(random_ram);
  save_once();
  for (auto _ : state) {
    kt_state_request_load(k_slot);
    benchmark::DoNotOptimize(kt_state_boundary(k_pc));
  }
  state.counters["file_bytes"] = slot_file_bytes();
}

void BM_SaveZeroRam(benchmark::State& state) { save(state, false); }
BENCHMARK(BM_SaveZeroRam)->Unit(benchmark::kMillisecond);

void BM_SaveRandomRam(benchmark::State& state) { save(state, true); }
BENCHMARK(BM_SaveRandomRam)->Unit(benchmark::kMillisecond);

void BM_LoadZeroRam(benchmark::State& state) { load(state, false); }
BENCHMARK(BM_LoadZeroRam)->Unit(benchmark::kMillisecond);

void BM_LoadRandomRam(benchmark::State& state) { load(state, true); }
BENCHMARK(BM_LoadRandomRam)->Unit(benchmark::kMillisecond);

}  // namespace
