// The player car's dynamics step with what it feeds, per call: the 23
// sub-steps, the wheel forces gathered into the push list, the trial body
// step, the grip target and axle side forces, the wheels' pushes again and
// the real body step, on a flat course at full throttle. Each call starts
// from the same car and body (restored outside the clock), so that every
// iteration does the same work. Reports ns per call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/cars/body_forces.h"
#include "game/cars/body_map.h"
#include "game/cars/car_map.h"
#include "game/cars/chassis.h"
#include "game/cars/dynamics.h"
#include "game/cars/gears.h"
#include "game/cars/grip.h"
#include "game/cars/ground.h"
#include "game/cars/ground_map.h"
#include "game/cars/rigid_body.h"
#include "game/cars/suspension.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "car_rig.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/ppc.h"

namespace {


// The measured work: the step, its forces and both body steps.
void dynamics_and_body(uint32_t car) {
  const uint32_t body = k_player_body, list = k_player_push_list;
  wheels_suspension(car, body);
  wheels_ground_load(body);
  car_dynamics_step(car);
  kt_w8(list + k_push_count, 0);
  body_add_wheel_forces(body, list);
  car_body_step(list, body, car);
  body_rates(body);
  (void)body_grip_target(car, body);
  (void)body_axle_side_forces(body);
  kt_w8(list + k_push_count, 0);
  wheels_push_load(body, list);
  body_add_wheel_forces(body, list);
  car_body_step(list, body, car);
}

// The words of the car record, the body and its push list.
struct snapshot {
  std::vector<uint32_t> car, body;
};
snapshot take() {
  snapshot s;
  for (uint32_t off = 0; off < k_car_record_bytes; off += 4) s.car.push_back(kt_r32(k_car + off));
  for (uint32_t a = k_player_body; a < k_player_push_list_end; a += 4) s.body.push_back(kt_r32(a));
  return s;
}
void put_back(const snapshot &s) {
  for (uint32_t i = 0; i < s.car.size(); i++) kt_w32(k_car + 4 * i, s.car[i]);
  for (uint32_t i = 0; i < s.body.size(); i++) kt_w32(k_player_body + 4 * i, s.body[i]);
}

// The work timed from the same car and body each iteration, after 30
// settling calls of the whole step.
template <typename Work>
void time_from_settled(benchmark::State &state, Work work) {
  board_up();
  for (int i = 0; i < 30; i++) dynamics_and_body(k_car);
  const snapshot start = take();
  for (auto _ : state) {
    put_back(start);
    const auto begin = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
}

void BM_CarDynamicsStep(benchmark::State &state) {
  time_from_settled(state, [] { dynamics_and_body(k_car); });
  if (!std::isfinite(kt_bits_float(kt_r32(k_car + k_car_engine_speed)))) {
    state.SkipWithError("the engine speed is not finite");
  }
}
BENCHMARK(BM_CarDynamicsStep)->UseManualTime();

// The dynamics step alone.
void BM_CarDynamicsStepOnly(benchmark::State &state) {
  time_from_settled(state, [] { car_dynamics_step(k_car); });
}
BENCHMARK(BM_CarDynamicsStepOnly)->UseManualTime();

}  // namespace
