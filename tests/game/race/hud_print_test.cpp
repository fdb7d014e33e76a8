#include "game/race/hud_print.h"

#include <vector>

#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"

namespace {

using HudPrint = kt_test::FlowTest;

// The values lie below r1 downwards from it, the stack pointer stands below
// them for the call and is the caller's again after it; the text, its cell,
// draw routine and attribute are queued.
TEST_F(HudPrint, ValuesGoBelowTheStackPointer) {
  constexpr uint32_t k_format = 0x8D050;
  constexpr uint32_t k_stack = 0x1E0000;
  constexpr uint32_t k_cell = 0xF10F9008;
  kt_test::program_window().text(k_format, "%d-%d-%d").install();
  flow_ready();
  kt_ctx.r[1] = k_stack;
  hud_print(k_cell, k_format, k_fn_big_text_draw_1x2, 1, 7, 42, 300);
  EXPECT_EQ(kt_ctx.r[1], k_stack);
  EXPECT_EQ(kt_test::peek32(k_stack - 4), 7u);
  EXPECT_EQ(kt_test::peek32(k_stack - 8), 42u);
  EXPECT_EQ(kt_test::peek32(k_stack - 12), 300u);
  EXPECT_EQ(kt_test::printed(), (std::vector<kt_test::printed_text>{
                                    {k_fn_big_text_draw_1x2, k_cell, "7-42-300", 1}}));
}

}  // namespace
