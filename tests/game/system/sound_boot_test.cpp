// The sound-command queue in the whole program: the synthetic image's game
// state routine queues a hundred commands at once in the main loop, more
// than the ring holds; with no sound board the UART's interrupt drains them
// a byte a guest millisecond, the queue's waits let the fields go on, and
// every command reaches the host in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "program/bringup.h"
#include "runtime/devices/guest_map.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr uint32_t k_state_routine = 0x7000;  // game state 0's routine in the image
constexpr uint32_t k_burst = 100;
constexpr uint32_t k_first_command = 0xA10000;
constexpr uint64_t k_stop_field = 600;
// The main loop starts near field 210, after the start-up's waits (the
// sound board's and the graphics board's bring-up): by the stop field it
// has counted about 390 fields.
constexpr uint32_t k_least_main_loop_fields = 350;

std::string g_nv_path;
std::vector<uint32_t> g_host_commands;
bool g_queued;

void record_command(uint32_t command) { g_host_commands.push_back(command); }

// Game state 0 queues the burst on its first run.
void burst_state_abi() {
  if (g_queued) return;
  g_queued = true;
  for (uint32_t i = 0; i < k_burst; i++) sound_queue_command(k_first_command + i);
}

std::vector<uint8_t> program_with_burst() {
  std::vector<uint8_t> image = kt_test::synthetic_program();
  for (int i = 0; i < 4; i++) {
    image[kt_test::k_program_copy + k_state_table + i] = uint8_t(k_state_routine >> (24 - 8 * i));
  }
  return image;
}

// The start-up's own single byte, then the burst.
bool all_reached_the_host() {
  std::vector<uint32_t> expected = {0x0000FF};
  for (uint32_t i = 0; i < k_burst; i++) expected.push_back(k_first_command + i);
  return g_host_commands == expected;
}

[[noreturn]] void queue_a_burst_and_run_on() {
  static std::vector<uint8_t> image = program_with_burst();
  kt_test::start_synthetic_program(g_nv_path.c_str(), nullptr, image);
  kt_test::add_routine(k_state_routine, burst_state_abi, "burst_state_abi");
  sound_queue_set_host_for_test(nullptr, record_command);
  kaltorrecomp_set_frame_hook([] {
    if (kaltorrecomp_frame_count() < k_stop_field) return;
    if (!g_queued) std::exit(5);                               // the main loop never ran the state
    if (kt_test::peek32(k_frame_counter) < k_least_main_loop_fields) std::exit(6);  // the main loop stalled
    std::exit(all_reached_the_host() ? 0 : 7);
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(SoundBoot, ABurstOfCommandsDrainsAndTheFieldsRunOnToField600) {
  kt_test::scratch_dir scratch("sound_boot");
  ASSERT_FALSE(scratch.path().empty());
  g_nv_path = scratch / "vornrace.nv";
  EXPECT_EXIT(queue_a_burst_and_run_on(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
