// One field of the race sounds for the player car: the engine note, the
// tyres, the field's cues and the overtaking voice, from a car record
// planted in guest RAM. The note changes every field, so each field queues
// its engine commands; the ring is emptied after each field.
#include "game/system/race_sounds.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/support/workloads.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_car_at = 0x200000;
constexpr uint32_t k_model_at = 0x202000;

void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  bench_fit_board_rows();
  bus_init(roms);
  sound_queue_reset();
  kt_w32(k_player_car, k_car_at);
  kt_w32(k_car_at + 0x290, k_model_at);
  kt_w32(k_model_at + 0x2D0, kt_float_bits(1000.0f));
  kt_w32(k_engine_speed_scale, kt_float_bits(1.0f));
  kt_w32(k_note_scale, kt_float_bits(127.0f));
  kt_w32(k_car_at + 0x18, 120);  // moving
  kt_w32(k_car_at + 0xE4, 120);
  kt_w8(k_car_at + 0x107, 0x02);  // echo on
  kt_w8(k_course, 2);
  kt_w8(k_state_running, 21);
  kt_w32(k_commentary_hold, 1000000);
  kt_w8(k_chosen_car, 1);
}

void BM_RaceSoundsField(benchmark::State &state) {
  board_up();
  uint32_t field = 0;
  for (auto _ : state) {
    kt_w32(k_frame_counter, field);
    kt_w32(k_car_at + 0x148, 300 + 100 * (field & 1));
    engine_sound_update();
    tyre_sound_update();
    race_sounds_update();
    overtake_voice();
    kt_w8(k_queue_read, kt_r8(k_queue_write));
    kt_w8(k_queue_count, 0);
    field++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaceSoundsField);

}  // namespace
