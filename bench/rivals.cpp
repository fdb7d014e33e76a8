// The rivals' field on a ring of 240 nodes: 39 rivals with the real pace
// and drive, every third drawn, 8 of them near the player and so placed on
// the ground by probe. The whole field, the 8 near rivals and the 31 far
// ones are timed apart, each as the mean time a rival. Between iterations,
// outside the clock, the cars and the race order go back to where they
// started and the race order's pass runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "game/race/race_map.h"
#include "game/race/race_order.h"
#include "game/race/rivals_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/game/rival_race.h"

namespace {

constexpr uint32_t k_rivals = 39;
constexpr uint32_t k_near = 8;

// The race, its near rivals marked, and the words a field changes kept:
// the car records and the race order's tables.
struct race_state {
  std::vector<uint32_t> cars;
  std::vector<uint32_t> car_words;
  std::vector<uint32_t> order_words;
};

void keep(std::vector<uint32_t>* words, uint32_t first, uint32_t bytes) {
  words->clear();
  for (uint32_t a = first; a < first + bytes; a += 4) words->push_back(kt_r32(a));
}
void put_back(const std::vector<uint32_t>& words, uint32_t first) {
  for (uint32_t i = 0; i < words.size(); i++) kt_w32(first + 4 * i, words[i]);
}

void keep_all(race_state* race) {
  keep(&race->car_words, race->cars.front(), k_car_record_bytes * uint32_t(race->cars.size()));
  keep(&race->order_words, k_race_order, 4 * k_order_tables_words);
}
void put_back_all(const race_state& race) {
  put_back(race.car_words, race.cars.front());
  put_back(race.order_words, k_race_order);
}

race_state& race() {
  static race_state state = [] {
    race_state s;
    kt_test::reset_board();
    kt_test::freeze_registry();
    kt_test::program_window().install();
    s.cars = kt_test::rival_race(k_rivals, 240, 5);
    for (uint32_t i = 1; i <= k_near; i++) {
      kt_w16(s.cars[i] + k_car_rival_flags, kt_r16(s.cars[i] + k_car_rival_flags) | k_rival_near_player);
    }
    keep_all(&s);
    return s;
  }();
  return state;
}

// Times the rivals first to last (1-based in the chain), a mean a rival.
void timed(benchmark::State& state, uint32_t first, uint32_t last) {
  race_state& r = race();
  uint32_t field = 0;
  for (auto _ : state) {
    put_back_all(r);
    kt_w32(k_race_fields, field++);
    race_order_update();
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t i = first; i <= last; i++) {
      kt_ctx.r[12] = r.cars[i];
      kt_call(kt_r32(r.cars[i] + k_car_state_routine));
    }
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - begin).count() / (last - first + 1));
  }
}

void BM_RivalsFieldPerRival(benchmark::State& state) { timed(state, 1, k_rivals); }
BENCHMARK(BM_RivalsFieldPerRival)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RivalsNearPerRival(benchmark::State& state) { timed(state, 1, k_near); }
BENCHMARK(BM_RivalsNearPerRival)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RivalsFarPerRival(benchmark::State& state) { timed(state, k_near + 1, k_rivals); }
BENCHMARK(BM_RivalsFarPerRival)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
