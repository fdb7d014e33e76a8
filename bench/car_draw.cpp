// The car draw task's field for the player's car seen from close by (its
// shadow, body group, body parts, lamp, four wheels and steering wheel, the
// callees by address in their least forms), against the same eleven nodes
// added with node_add_object alone, in one run so that the two compare.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "car_draw_board.h"

namespace {

void BM_CarsDrawStepPlayerNear(benchmark::State& state) {
  bench_car_board_up();
  uint32_t fields = 0;
  for (auto _ : state) {
    cars_draw_step(k_bench_task);
    bench_car_field_done(fields, k_bench_fields_a_frame);
  }
  state.SetItemsProcessed(state.iterations() * k_bench_car_nodes);
}
BENCHMARK(BM_CarsDrawStepPlayerNear);

// The same eleven objects, one node each, from the current matrix.
void BM_SameNodesAddedAlone(benchmark::State& state) {
  bench_car_board_up();
  const uint32_t objects[k_bench_car_nodes] = {50, 1, 16, 23, 10, 30, 55, 56, 57, 58, 76};
  uint32_t fields = 0;
  for (auto _ : state) {
    for (uint32_t object : objects) benchmark::DoNotOptimize(node_add_object(object));
    bench_car_field_done(fields, k_bench_fields_a_frame);
  }
  state.SetItemsProcessed(state.iterations() * k_bench_car_nodes);
}
BENCHMARK(BM_SameNodesAddedAlone);

}  // namespace
