#include "game/world/scsidma.h"
#include "game/world/transfer.h"
#include "game/world/world_services.h"

#include <string>

#include "runtime/core/func_table.h"
#include "runtime/core/ppc.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/diag/diag_calls.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/scene_fixture.h"

namespace {

using WorldServices = kt_test::GuestTest;

// The steps that the interrupt entry runs by guest address must come back
// to their caller, or the caller stops the program. (The least forms are
// checked for every table at once.)
TEST_F(WorldServices, InterruptEntryStepsReturnToTheirCaller) {
  kt_decomp_init();
  for (uint32_t step : {k_fn_scsidma_step_irq, k_fn_scsidma_step_pause}) {
    ASSERT_NE(kt_hook_find(step), 0) << std::hex << step;
    kt_test::capture_log_begin();
    kt_call(step);
    EXPECT_EQ(kt_test::capture_log_end(), "") << std::hex << step;
  }
}

TEST_F(WorldServices, StepCheckAnswersEqualInField5Only) {
  kt_ctx.cr = 0xFFFFFFFF;
  scsidma_step_irq_abi();
  EXPECT_EQ(kt_ctx.cr, 0xFFFFF2FFu);
}

TEST_F(WorldServices, StepPauseWaits34TicksAndAnswersGreater) {
  kt_ctx.cr = 0;
  uint32_t start = kt_timebase(k_spr_tbl_read);
  scsidma_step_pause_abi();
  EXPECT_GE(kt_timebase(k_spr_tbl_read) - start, 34u);
  EXPECT_EQ(kt_ctx.cr, 0x00000400u);
}

// The status word's flag bits are read as the guest sees them: the board's
// ping bit lands in bit 25, which the frame calibration watches change.
TEST_F(WorldServices, StatusRegistersArriveAsTheGuestReadsThem) {
  kt_test::plant32(0x100600, 0xDEADBEEF);
  r3d_read_regs(2, 0, 0x100600, 9);
  EXPECT_EQ(kt_test::peek32(0x100600), irq_ping() ? 0x02000000u : 0u);

  int ping = irq_ping();
  for (int i = 0; i < 100000 && irq_ping() == ping; i++) {
    kt_work += 10;
    irq_tick();
  }
  ASSERT_NE(irq_ping(), ping);
  r3d_read_regs(2, 0, 0x100600, 9);
  EXPECT_EQ(kt_test::peek32(0x100600), irq_ping() ? 0x02000000u : 0u);
  for (uint32_t reg = 1; reg < 9; reg++) EXPECT_EQ(kt_test::peek32(0x100600 + 4 * reg), 0u) << reg;
}

// With emulated memories the bus keeps polygon RAM and the words land there.
TEST_F(WorldServices, WordsSentToTheBoardArriveThere) {
  kt_test::emulated_memories mode;
  for (uint32_t i = 0; i < 4; i++) kt_test::plant32(0x1000 + 4 * i, 0x11111111 * (i + 1));
  r3d_send_words_raw(k_poly_base + 0x100, 0x1000, 4);
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(bus_read32(k_poly_base + 0x100 + 4 * i), 0x11111111 * (i + 1)) << i;
  }
}

TEST_F(WorldServices, FlushTriggersTheBoardOnce) {
  uint64_t before = bus_r3d_trigger_count();
  r3d_flush_port(2);
  EXPECT_EQ(bus_r3d_trigger_count(), before + 1);
}

}  // namespace
