// The whole boot and frame cycle on a synthetic program: the boot ROM runs
// into the main loop, which runs the task list once a field.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/system/tasks.h"
#include "program/bringup.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

uint64_t g_task_runs;
uint64_t g_first_field_work;

void counting_task_abi() { g_task_runs++; }

// A 2 MB program image whose RAM copy (from 0xFFF10000) holds a task table
// of one active and one idle task.
std::vector<uint8_t> synthetic_program() {
  std::vector<uint8_t> image(0x200000, 0);
  auto put32 = [&](uint32_t ram_address, uint32_t v) {
    uint32_t off = 0x110000 + ram_address;
    for (int i = 0; i < 4; i++) image[off + i] = uint8_t(v >> (24 - 8 * i));
  };
  put32(k_task_count, 2);
  const uint32_t rows[2][5] = {{1, 0, 0x40, 0x70000, 0x106000}, {0, 0, 0x40, 0x70000, 0x106004}};
  for (int r = 0; r < 2; r++) {
    for (int w = 0; w < 5; w++) put32(k_task_descriptors + 20 * r + 4 * w, rows[r][w]);
  }
  return image;
}

// Boots the synthetic program and reports the task runs and the guest time
// per field between fields 300 and 380, after the start-up (the sound
// board's wait of about 97 fields, the graphics board's bring-up of about
// 40; a field ends at the first timing point past its length); never
// returns.
[[noreturn]] void boot_and_report() {
  kt_test::reset_board();
  EXPECT_NE(kt_decomp_register(0x70000, counting_task_abi, "counting_task_abi", kt_kind::verified), 0);
  std::vector<uint8_t> image = synthetic_program();
  kaltorrecomp_cfg cfg{};
  cfg.board_step = 21;
  cfg.roms[k_rom_program] = kt_rom_image{image.data(), image.size()};
  if (!kaltorrecomp_init(&cfg)) std::exit(7);
  kaltorrecomp_set_frame_hook([] {
    uint64_t field = kaltorrecomp_frame_count();
    if (field == 300) {
      g_task_runs = 0;
      g_first_field_work = kt_work;
    }
    if (field == 380) {
      std::fprintf(stderr, "runs %llu us_per_field %llu\n", (unsigned long long)g_task_runs,
                   (unsigned long long)((kt_work - g_first_field_work) / 80));
      std::exit(0);
    }
  });
  kaltorrecomp_run();
  std::exit(8);
}

TEST(FrameCycle, BootReachesTheMainLoopAndTasksRunOnceAField) {
  EXPECT_EXIT(boot_and_report(), ::testing::ExitedWithCode(0), "runs 80 us_per_field 17[34][0-9][0-9]");
}

}  // namespace
