// The car draw task's field with 39 rivals at the highest detail and the
// player's car (the sight zone, the draw order and the budget included),
// against the same nodes and list words added alone, in one run so that
// the two compare.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "car_draw_board.h"

namespace {

void BM_CarsDrawStepWithRivals(benchmark::State& state) {
  bench_car_rivals_up();
  uint32_t fields = 0;
  for (auto _ : state) {
    cars_draw_step(k_bench_task);
    bench_car_field_done(fields, k_bench_rival_fields_a_frame);
  }
  state.SetItemsProcessed(state.iterations() * k_bench_field_nodes);
}
BENCHMARK(BM_CarsDrawStepWithRivals);

// The same nodes and list words: the player car's eleven objects, then for
// each rival its shadow, its group with the body and lamp words and four
// wheels.
void BM_SameNodesAndWordsAlone(benchmark::State& state) {
  bench_car_rivals_up();
  const uint32_t player[k_bench_car_nodes] = {50, 1, 16, 23, 10, 30, 55, 56, 57, 58, 76};
  uint32_t fields = 0;
  for (auto _ : state) {
    for (uint32_t object : player) benchmark::DoNotOptimize(node_add_object(object));
    for (uint32_t n = 0; n < k_bench_rivals; n++) {
      benchmark::DoNotOptimize(node_add_object(k_bench_rival_shadow));
      node_group_begin();
      r3d_list_put_object(k_bench_rival_body);
      r3d_list_put_object(k_bench_rival_lamp + n % 2);
      for (uint32_t k = 0; k < 4; k++) benchmark::DoNotOptimize(node_add_object(k_bench_rival_wheel + k));
      benchmark::DoNotOptimize(node_group_end());
    }
    bench_car_field_done(fields, k_bench_rival_fields_a_frame);
  }
  state.SetItemsProcessed(state.iterations() * k_bench_field_nodes);
}
BENCHMARK(BM_SameNodesAndWordsAlone);

}  // namespace
