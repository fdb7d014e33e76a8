/*
 * Checks the guest's clock, condition register, processor reset, unimplemented-instruction log and
 * saved processor state. Cycles gather in kt_cyc and fold into kt_work, the microsecond count,
 * from which the time base is derived. The tests drive these globals directly, and several expect
 * kt_work to start at zero. The state test writes once, then reads the same stream in a check pass
 * and a load pass.
 */
#include "runtime/ppc/ppc.h"

#include <cstdio>
#include <vector>

#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::GuestTest;

using GuestTime = GuestTest;

TEST_F(GuestTime, SettleFoldsWholeMicrosecondsOnly) {
  struct Case {
    uint32_t cyc;
    uint64_t work_gain;
    // A microsecond is 100 cycles and the remainder stays in kt_cyc: 250 gives 2 and leaves 50.
    // The largest count, 4294967295, gives 42949672 and leaves 95.
    uint32_t cyc_after;
  } cases[] = {{250, 2, 50}, {99, 0, 99}, {100, 1, 0}, {0, 0, 0}, {0xFFFFFFFF, 42949672, 95}};
  for (const Case& c : cases) {
    kt_work = 1000;
    kt_cyc = c.cyc;
    kt_cyc_settle();
    EXPECT_EQ(kt_work, 1000 + c.work_gain) << c.cyc;
    EXPECT_EQ(kt_cyc, c.cyc_after) << c.cyc;
  }
}

TEST_F(GuestTime, LoopTickAdvancesAnEmptyLoopBy64Microseconds) {
  kt_cyc = 0;
  kt_loop_tick();
  EXPECT_EQ(kt_work, 64u);
  // Below the rate nothing folds, and no 64 us are added either.
  kt_cyc = 30;
  kt_loop_tick();
  EXPECT_EQ(kt_work, 64u);
  EXPECT_EQ(kt_cyc, 30u);
  // With cycles pending, only they count: 430 folds 4 microseconds, taking 64 to 68, and leaves
  // 30.
  kt_cyc = 430;
  kt_loop_tick();
  EXPECT_EQ(kt_work, 68u);
  EXPECT_EQ(kt_cyc, 30u);
}

TEST_F(GuestTime, LoopEdgeTicksEvery1024th) {
  // The first edge brings the count to 1023, which does not tick.
  kt_loop_n = 1022;
  kt_loop_edge();
  EXPECT_EQ(kt_work, 0u);
  kt_loop_edge();  // 1024
  EXPECT_EQ(kt_work, 64u);
  EXPECT_EQ(kt_guest_insns(), 6400u);
}

TEST_F(GuestTime, TimeBaseRunsAt16TicksAMicrosecondFromItsLastWrite) {
  kt_work = 10;
  EXPECT_EQ(kt_timebase(k_spr_tbl_read), 160u);
  kt_timebase_set(k_spr_tbu_write, 5);
  kt_timebase_set(k_spr_tbl_write, 0);
  // Both halves were written at microsecond 10, so ticks count from there: 7 * 16 = 112, not 17 *
  // 16.
  kt_work += 7;
  EXPECT_EQ(kt_timebase(k_spr_tbu_read), 5u);
  EXPECT_EQ(kt_timebase(k_spr_tbl_read), 7u * 16);
  // The write answers the base as it stood before it.
  EXPECT_EQ(kt_timebase_set(k_spr_tbl_write, 0xFFFFFFF0), (5ull << 32) | 112);
  // One microsecond adds 16 ticks, and 0xFFFFFFF0 + 16 wraps the lower half to zero.
  kt_work += 1;
  EXPECT_EQ(kt_timebase(k_spr_tbl_read), 0u);  // carried into the upper half
  EXPECT_EQ(kt_timebase(k_spr_tbu_read), 6u);
}

TEST_F(GuestTime, ResetClearsRegistersButKeepsGuestTime) {
  kt_ctx.r[5] = 7;
  kt_ctx.f[3] = 1.5;
  kt_ctx.spr[k_spr_hid0] = 9;
  kt_ctx.spare[1] = 3;
  kt_work = 1234;
  kt_cyc = 56;
  kt_loop_n = 78;
  ppc_reset();
  EXPECT_EQ(kt_ctx.r[5], 0u);
  EXPECT_EQ(kt_ctx.f[3], 0.0);
  EXPECT_EQ(kt_ctx.spr[k_spr_hid0], 0u);
  EXPECT_EQ(kt_ctx.spare[1], 0u);
  EXPECT_EQ(kt_ctx.msr, 0x1040u);
  EXPECT_EQ(kt_work, 1234u);
  EXPECT_EQ(kt_cyc, 56u);
  EXPECT_EQ(kt_loop_n, 78u);
}

using ConditionRegister = GuestTest;

TEST_F(ConditionRegister, AFieldTakesTheSignOfTheValueAndSummaryOverflowOnly) {
  struct Case {
    int field;
    int32_t value;
    // Field 0 is the topmost four bits. Negative sets 8, positive 4, zero 2, and summary overflow
    // adds 1, so 7 with overflow gives 5. The other fields must survive.
    uint32_t xer, cr_before, cr_after;
  };
  const Case cases[] = {
      {0, -5, 0, 0x00000000, 0x80000000},
      {0, 7, k_xer_so, 0x0FFFFFFF, 0x5FFFFFFF},
      {0, 0, k_xer_ca, 0xF0000000, 0x20000000},  // carry is not summary overflow
      {1, 0, k_xer_so, 0xFFFFFFFF, 0xF3FFFFFF},
      {5, -1, 0, 0x00000F00, 0x00000800},
      {7, 1, 0, 0xFFFFFFF0, 0xFFFFFFF4},
  };
  for (const Case& c : cases) {
    kt_ctx.xer = c.xer;
    kt_ctx.cr = c.cr_before;
    kt_set_crf(c.field, c.value);
    EXPECT_EQ(kt_ctx.cr, c.cr_after) << "field " << c.field << " value " << c.value;
    EXPECT_EQ(kt_crf(c.field), c.cr_after >> kt_crf_shift(c.field) & 0xF);
  }
  kt_ctx.cr = 0x12345678;
  // Field 5 is the digit 6, which becomes 4.
  kt_set_crf_bits(5, k_cr_gt);
  EXPECT_EQ(kt_ctx.cr, 0x12345478u);
}

TEST_F(GuestTime, UnimplementedIsReportedOncePerAddress) {
  kt_test::capture_log_begin();
  kt_unimplemented(0x1234, 0x7C0002A6, "mfspr");
  kt_unimplemented(0x1234, 0x7C0002A6, "mfspr");
  // The same instruction word at a new address is reported again, and a null name prints as a
  // question mark.
  kt_unimplemented(0x1238, 0x7C0002A6, nullptr);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(log,
            "[kaltorrecomp] unimplemented mfspr at 00001234 (7C0002A6)\n"
            "[kaltorrecomp] unimplemented ? at 00001238 (7C0002A6)\n");
}

TEST_F(GuestTime, ProcessorStateRoundTripsAsFourBlocks) {
  kt_ctx.r[1] = 0x7FF000;
  kt_ctx.f[31] = -2.25;
  kt_ctx.spr[k_spr_dec] = 0xDEADBEEF;
  kt_work = 0x123456789;
  kt_timebase_set(k_spr_tbl_write, 77);
  // Moves time past the write, so the time base reads 77 + 3 * 16 = 125 and depends on the
  // restored origin as well as kt_work.
  kt_work += 3;

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  kt_state_stream save{f, kt_state_save, 1};
  ppc_state(&save);
  ASSERT_TRUE(save.ok);
  EXPECT_EQ(kt_test::state_block_sizes(f), (std::vector<uint32_t>{4576, 8, 8, 8}));

  uint32_t tb_before = kt_timebase(k_spr_tbl_read);
  ppc_reset();
  // ppc_reset leaves guest time alone, so it is cleared by hand; otherwise the load could appear
  // to restore it.
  kt_work = 0;
  kt_timebase_set(k_spr_tbl_write, 0);

  std::rewind(f);
  kt_state_stream check{f, kt_state_check, 1};
  ppc_state(&check);
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(kt_ctx.r[1], 0u);  // a check pass changes nothing
  EXPECT_TRUE(kt_state_at_end(&check));

  std::rewind(f);
  kt_state_stream load{f, kt_state_load, 1};
  ppc_state(&load);
  ASSERT_TRUE(load.ok);
  EXPECT_EQ(kt_ctx.r[1], 0x7FF000u);
  EXPECT_EQ(kt_ctx.f[31], -2.25);
  EXPECT_EQ(kt_ctx.spr[k_spr_dec], 0xDEADBEEFu);
  EXPECT_EQ(kt_work, 0x123456789u + 3);
  EXPECT_EQ(kt_timebase(k_spr_tbl_read), tb_before);
  std::fclose(f);
}

}  // namespace
