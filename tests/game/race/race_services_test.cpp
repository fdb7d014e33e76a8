/*
 * Covers two small routines: one fills two calibration words, the other replaces the routine word
 * of the task record addressed by register 12.
 */
#include "game/race/race_services.h"

#include <string>

#include "runtime/devices/bus.h"
#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using RaceServices = kt_test::GuestTest;

// Called by guest address as the set-up list calls it, it returns to its
// caller.
TEST_F(RaceServices, FadeQuadsResetGivesBothPedalsTheirStartCalibration) {
  kt_decomp_init();
  kt_test::capture_log_begin();
  kt_call(k_fn_fade_quads_reset);
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(kt_test::peek32(0x1044A0), 0x48700F18u);
  EXPECT_EQ(kt_test::peek32(0x1044A4), 0x48700F18u);
}

TEST_F(RaceServices, ParkedTaskRunsTheIdleRoutineNext) {
  kt_test::plant32(0x180008, 0x20);
  // The routine word starts as the park routine itself, so the idle address read back can only
  // come from the call.
  kt_test::plant32(0x18000C, k_fn_task_park);
  kt_ctx.r[12] = 0x180000;
  task_park_abi();
  EXPECT_EQ(kt_test::peek32(0x18000C), k_fn_task_idle);
}

TEST_F(RaceServices, ParkingARecordOutsideRamIsRefused) {
  // The record begins inside RAM, but its words at offsets 8 and 12 would lie past the end.
  kt_ctx.r[12] = k_ram_size - 4;
  kt_test::capture_log_begin();
  task_park_abi();
  EXPECT_NE(kt_test::capture_log_end().find("[dq] task record 007FFFFC"), std::string::npos);
}

}  // namespace
