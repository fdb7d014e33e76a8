#include "game/testmode/testmode_services.h"

#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using TestModeServices = kt_test::GuestTest;

int g_hook_calls;
uint32_t g_hook_ctr;
void hook_abi() {
  g_hook_calls++;
  g_hook_ctr = kt_ctx.ctr;
  kt_ctx.cr = 0x40000000;  // the hooked routine's own condition
}

TEST_F(TestModeServices, BootMemoryTestRefusesARecordOutsideRam) {
  kt_test::freeze_registry();
  kt_ctx.r[3] = 0x7FFFF8;  // the record's end would pass the end of RAM
  kt_ctx.lr = k_end_of_interrupt;
  kt_test::capture_log_begin();
  kt_hook(k_fn_ram_test_region_rom);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[boot] memory test record 007FFFF8 does not lie in guest RAM: not run\n");
  kt_ctx.r[3] = 0x1000;
  kt_test::capture_log_begin();
  kt_hook(k_fn_ram_test_region_rom);
  EXPECT_EQ(kt_test::capture_log_end(), "");
}

// The test-mode loop calls the frame hook by guest address: it comes back
// to its caller. (The least forms are checked for every table at once.)
TEST_F(TestModeServices, FrameHookCalledByAddressReturnsToItsCaller) {
  kt_decomp_init();
  ASSERT_NE(kt_hook_find(k_fn_frame_hook_run), 0);
  kt_test::capture_log_begin();
  kt_call(k_fn_frame_hook_run);
  EXPECT_EQ(kt_test::capture_log_end(), "");
}

TEST_F(TestModeServices, FrameHookWithoutARoutineAnswersEqual) {
  g_hook_calls = 0;
  kt_ctx.cr = 0;
  kt_ctx.xer = 0x80000000;  // summary overflow, copied into the field
  frame_hook_run_abi();
  EXPECT_EQ(kt_ctx.cr, 0x30000000u);
  EXPECT_EQ(g_hook_calls, 0);
}

TEST_F(TestModeServices, FrameHookRunsTheRoutineOfItsWord) {
  g_hook_calls = 0;
  kt_test::add_routine(0x7000, hook_abi);
  kt_test::plant32(0x106A14, 0x7001);
  kt_ctx.lr = 0x4F3C8;
  frame_hook_run_abi();
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_hook_ctr, 0x7001u);
  EXPECT_EQ(kt_ctx.cr, 0x40000000u);
  EXPECT_EQ(kt_ctx.lr, 0x4F3C8u);
}

// The test-mode loop runs the hook once a frame by its guest address, until
// the hook is cleared.
TEST_F(TestModeServices, TheFrameHookRunsEveryFrameUntilCleared) {
  kt_decomp_init();
  g_hook_calls = 0;
  kt_test::add_routine(0x7000, hook_abi);
  kt_test::plant32(0x106A14, 0x7000);
  for (int frame = 0; frame < 3; frame++) kt_call(k_fn_frame_hook_run);
  EXPECT_EQ(g_hook_calls, 3);
  kt_call(k_fn_frame_hook_clear);
  EXPECT_EQ(kt_test::peek32(0x106A14), 0u);
  kt_call(k_fn_frame_hook_run);
  EXPECT_EQ(g_hook_calls, 3);
}

TEST_F(TestModeServices, TestSwitchEdgeRaisesTheTestModeRequest) {
  kt_decomp_init();
  struct Case {
    uint32_t edges;
    uint8_t request;
  };
  const Case cases[] = {{0, 0}, {0x80000000, 1}, {0x00000004, 1}, {0x00000010, 0}, {0x7FFFFFFB, 0}};
  for (const Case& c : cases) {
    kt_test::plant8(0x104007, 0);
    kt_test::plant32(0x100094, c.edges);
    kt_call(k_fn_test_switch_poll);
    EXPECT_EQ(kt_test::peek8(0x104007), c.request) << std::hex << c.edges;
  }
}

}  // namespace
