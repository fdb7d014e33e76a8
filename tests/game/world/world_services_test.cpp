#include "game/world/scsidma.h"
#include "game/world/world_services.h"

#include <string>

#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/func_table.h"
#include "tests/support/runtime/guest_fixture.h"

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

}  // namespace
