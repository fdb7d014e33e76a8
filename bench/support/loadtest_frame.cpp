/*
 * Sends a spiral of copies through the game's scene calls into the scene model and builds the
 * result. The set-up fills the guest tables and constants, and must precede the first frame. A
 * frame then runs in a fixed order: begin, identity matrix, placing, end, build.
 */
#include "bench/support/loadtest_frame.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/workloads.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/testmode/screens/load_test.h"
#include "game/testmode/testmode_map.h"
#include "game/world/frame_cycle.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/base/r3d_build.h"
#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/core/switches.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

constexpr uint32_t k_objects = 8;
// A limit whose spiral holds more than the copies (a step of 1).
constexpr float k_limit = 40.0f;
constexpr float k_distance = 300.0f;

}  // namespace

void bench_loadtest_up() {
  // The variable is set before the switches are reset, so that the reset can pick it up.
  setenv("KT_R3D_EMU", "1", 1);
  kt_switches_reset();
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  r3d_board_reset();
  r3d_scene_reset();
  r3d_init(21);
  kt_w32(k_image_one, kt_float_bits(1.0f));
  kt_w32(k_image_zero, kt_float_bits(0.0f));
  kt_w32(k_loadtest_spiral_limit, kt_float_bits(k_limit));
  for (uint32_t i = 0; i < k_objects; i++) {
    // Model addresses are 0x100 apart, so object 7 gets 0x10700; the second table lists the
    // objects in order.
    kt_w32(k_object_models + 4 * i, 0x10000 + 0x100 * i);
    kt_w32(k_loadtest_objects + 4 * i, i);
  }
  kt_w32(k_pose_choice, 0);
  kt_w32(k_node_template + 32, 0x01000000);
  kt_w32(k_node_template + 36, 0x7FFF7FFF);
  r3d_api_prealloc();
  r3d_lists_init();
}

uint32_t bench_loadtest_frame() {
  r3d_frame_begin();
  mtx_identity();
  const uint32_t placed = loadtest_spiral(k_bench_loadtest_copies, k_distance);
  world_scene().frame_end();
  // Keeps the compiler from discarding the build's result, which nothing else here reads.
  benchmark::DoNotOptimize(r3d_build());
  return placed;
}
