// The table sine and cosine over varying angles: two bus reads from the ROM
// window a call, against a sine table planted in a synthetic CROM image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "trig_window.h"

namespace {

void BM_SinCos(benchmark::State& state) {
  bench_trig_board_up();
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
