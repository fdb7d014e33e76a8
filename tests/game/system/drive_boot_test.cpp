// The drive board's start-up in the whole program: with no board fitted
// the handshake sends its byte, reads 0xFF, ends at its last text, and the
// game runs on to field 600 with the ring enabled and drained.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/system/drive.h"
#include "game/system/system_map.h"
#include "program/bringup.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/game/system/synthetic_program.h"
#include "tests/support/runtime/files.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr uint64_t k_stop_field = 600;
// The main loop starts near field 210, after the start-up's waits (the
// sound board's and the graphics board's bring-up): by the stop field it
// has counted about 390 fields.
constexpr uint32_t k_least_main_loop_fields = 350;

std::string g_nv_path;

[[noreturn]] void start_without_a_board() {
  static std::vector<uint8_t> image = kt_test::synthetic_program();
  kt_test::start_synthetic_program(g_nv_path.c_str(), nullptr, image);
  kaltorrecomp_set_frame_hook([] {
    if (kaltorrecomp_frame_count() < k_stop_field) return;
    if (kt_test::peek32(k_frame_counter) < k_least_main_loop_fields) std::exit(5);  // the main loop stalled
    if (kt_test::peek8(k_drive_status) != 0xFF) std::exit(6);
    uint8_t read = kt_test::peek8(k_drive_read);
    if (read == 0 || read != kt_test::peek8(k_drive_write)) std::exit(7);  // not drained
    std::exit((kt_test::peek8(k_drive_flags) & k_drive_enabled) ? 0 : 8);
  });
  kaltorrecomp_run();
  std::exit(9);
}

TEST(DriveBoot, WithNoBoardTheHandshakeEndsAndTheGameReachesField600) {
  kt_test::scratch_dir scratch("drive_boot");
  ASSERT_FALSE(scratch.path().empty());
  g_nv_path = scratch / "vornrace.nv";
  EXPECT_EXIT(start_without_a_board(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
