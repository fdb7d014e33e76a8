// The jitter buffer's per-frame cost: one frame inserted and handed out, as
// each member's frame passes through every field.
#include <benchmark/benchmark.h>

#include <memory>

#include "link/transport/jitter.h"

namespace {

// A 260-byte frame (a ring frame's usual size) at 17 ms steps, inserted and
// delivered; every 16th frame also comes as a redundant copy, as loss
// recovery brings one.
void jitter_insert_deliver(benchmark::State& state) {
  auto jb = std::make_unique<tql_jitter>();
  tql_jitter_init(jb.get(), int(state.range(0)));
  uint8_t frame[260] = {};
  uint8_t out[k_tql_frame_max];
  uint16_t number = 0;
  uint32_t now_ms = 0;
  for (auto _ : state) {
    frame[0] = uint8_t(number);
    tql_jitter_insert(jb.get(), number, frame, sizeof frame, now_ms);
    if ((number & 15) == 0) tql_jitter_insert_redundant(jb.get(), number, frame, sizeof frame);
    benchmark::DoNotOptimize(tql_jitter_deliver(jb.get(), out, sizeof out, now_ms));
    ++number;
    now_ms += 17;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(jitter_insert_deliver)->Arg(0)->Arg(1)->ArgName("adaptive");

}  // namespace
