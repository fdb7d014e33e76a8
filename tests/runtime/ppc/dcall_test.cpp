/*
 * Checks how many instructions a call to a registered routine is charged, and how idle waits, loop
 * ticks and interrupt time enter that sum. The same routine is called through the run loop and
 * through the thunk, and both must fill in the registry entry alike. The later tests set the
 * shared counters directly and follow single idle steps across their boundaries. Instructions
 * gather in kt_cyc and are folded into kt_work at 100 to the unit, with the remainder left behind.
 */
#include "runtime/ppc/dcall.h"

#include <cstdlib>

#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/routine.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using Charging = kt_test::GuestTest;

// What the routine under charge does: its own instructions, idle waits and
// an interrupt routine running in the middle.
struct Work {
  uint32_t own;
  uint32_t idle_steps;
  uint32_t idle_cost;
  uint32_t isr;
} work;

void charged_routine() {
  kt_cyc += work.own;
  for (uint32_t i = 0; i < work.idle_steps; i++) kt_idle(work.idle_cost);
  if (work.isr) {
    // What is charged between enter and leave belongs to the interrupt and must not count towards
    // the routine's minimum.
    kt_isr_enter();
    kt_cyc += work.isr;
    kt_isr_leave();
  }
}

void charged_routine_abi() { charged_routine(); }

void charged_routine_call() { kt_dcall(0x1000, [] { charged_routine(); }); }

struct Case {
  const char* what;
  uint32_t min_cost;
  Work work;
  uint64_t total;  // instructions the call costs in all
  uint64_t topup, clamped, excess, idle;
};

// The first case uses 150 of its own against a minimum of 400, so 250 is added, and 100 waits of
// 10 go on top: 1400. The interrupt's 3000 raises the total to 4400 but leaves the top-up at 250.
// A routine that uses 500 gets nothing added and counts 100 as excess.
const Case k_cases[] = {
    {"short call topped up, waits on top", 400, {150, 100, 10, 0}, 1400, 250, 0, 0, 1},
    {"long call clamped", 400, {500, 0, 0, 0}, 500, 0, 1, 100, 0},
    {"interrupt time left out", 400, {150, 100, 10, 3000}, 4400, 250, 0, 0, 1},
    {"no cost row", 0, {10, 0, 0, 0}, 10, 0, 0, 0, 0},
};

void run_case(const Case& c, bool through_run_loop) {
  kt_test::reset_board();
  // The routine and its cost are registered after the reset and before the registry is frozen; the
  // call comes last.
  int index = kt_decomp_register(0x1000, charged_routine_abi, "charged_routine_abi", kt_kind::verified);
  if (c.min_cost) kt_decomp_cost(0x1000, c.min_cost);
  kt_test::freeze_registry();
  work = c.work;
  uint64_t before = kt_guest_insns();
  if (through_run_loop) {
    kt_call(0x1000);
  } else {
    // The thunk uses the link register during the call, so a known value shows that it is put
    // back.
    kt_ctx.lr = 0x4444;
    charged_routine_call();
    EXPECT_EQ(kt_ctx.lr, 0x4444u);
  }
  const char* path = through_run_loop ? " (run loop)" : " (thunk)";
  EXPECT_EQ(kt_guest_insns() - before, c.total) << c.what << path;
  kt_decomp_entry* e = kt_decomp_get(index);
  EXPECT_EQ(e->charged, 1u) << c.what << path;
  EXPECT_EQ(e->topup, c.topup) << c.what << path;
  EXPECT_EQ(e->clamped, c.clamped) << c.what << path;
  EXPECT_EQ(e->excess, c.excess) << c.what << path;
  EXPECT_EQ(e->idle, c.idle) << c.what << path;
  EXPECT_EQ(e->waited, uint64_t{c.work.idle_steps} * c.work.idle_cost) << c.what << path;
}

TEST_F(Charging, CallsCostTheirMinimumPlusTheirWaits) {
  for (const Case& c : k_cases) {
    run_case(c, true);
    run_case(c, false);
  }
}

// The charge switches, read at the first charge after a reset: KT_CHARGE=0
// tops nothing up and counts every call with a minimum as clamped;
// KT_CHARGE_INNER=0 leaves calls made from inside a routine untopped.
TEST_F(Charging, ChargeSwitchesTurnTheTopUpOff) {
  struct SwitchCase {
    const char* name;
    int nested;
    uint64_t total, topup, clamped;
  } cases[] = {
      {"KT_CHARGE", 0, 150, 0, 1},
      {"KT_CHARGE", 1, 150, 0, 1},
      {"KT_CHARGE_INNER", 0, 400, 250, 0},
      {"KT_CHARGE_INNER", 1, 150, 0, 0},
  };
  for (const SwitchCase& c : cases) {
    kt_test::reset_board();
    // The switch has to be set between the reset and the first charge, because it is read only
    // then.
    kt_test::set_switch(c.name, "0");
    int index = kt_decomp_register(0x1000, charged_routine_abi, "charged_routine_abi", kt_kind::verified);
    kt_decomp_cost(0x1000, 400);
    kt_test::freeze_registry();
    work = {150, 0, 0, 0};
    // A depth of 1 makes the call look as if it came from inside another routine.
    kt_decomp_depth = c.nested;
    kt_call(0x1000);
    kt_decomp_depth = 0;
    // Removing the switch keeps it from reaching the next case.
    kt_test::set_switch(c.name, nullptr);
    kt_decomp_entry* e = kt_decomp_get(index);
    EXPECT_EQ(kt_guest_insns(), c.total) << c.name << " nested " << c.nested;
    EXPECT_EQ(e->charged, 1u) << c.name << " nested " << c.nested;
    EXPECT_EQ(e->used, 150u) << c.name << " nested " << c.nested;
    EXPECT_EQ(e->topup, c.topup) << c.name << " nested " << c.nested;
    EXPECT_EQ(e->clamped, c.clamped) << c.name << " nested " << c.nested;
  }
}

TEST_F(Charging, ThunkKeepsHostReturnInLrDuringTheCall) {
  kt_ctx.lr = 0x1234;
  uint32_t lr_inside = kt_dcall(0x1000, [] { return kt_ctx.lr; });
  EXPECT_EQ(lr_inside, k_host_return);
  EXPECT_EQ(kt_ctx.lr, 0x1234u);
}

TEST_F(Charging, IdleStepAtTheTickTakesTheSlowPath) {
  // The count is one step short of the tick at 1,024. 95 + 17 = 112 instructions then fold into
  // one unit of work and leave 12.
  kt_loop_n = 1023;
  kt_cyc = 95;
  kt_idle(17);
  EXPECT_EQ(kt_loop_n, 1024u);
  EXPECT_EQ(kt_work, 1u);  // the loop tick folded 112 instructions
  EXPECT_EQ(kt_cyc, 12u);
  EXPECT_EQ(kt_idle_calls, 1u);
  EXPECT_EQ(kt_idle_charged, 17u);
  // An ordinary step is a plain addition.
  kt_idle(17);
  EXPECT_EQ(kt_cyc, 29u);
  EXPECT_EQ(kt_work, 1u);
}

TEST_F(Charging, ZeroCostIdleSettlesOnlyWhenAMicrosecondIsDue) {
  // 99 is one short of a unit, so nothing folds; 250 folds two units and leaves 50.
  kt_cyc = 99;
  kt_idle(0);
  EXPECT_EQ(kt_work, 0u);
  EXPECT_EQ(kt_idle_calls, 1u);
  kt_cyc = 250;
  kt_idle(0);
  EXPECT_EQ(kt_work, 2u);
  EXPECT_EQ(kt_cyc, 50u);
  EXPECT_EQ(kt_idle_calls, 2u);
  EXPECT_EQ(kt_loop_n, 0u);  // zero-cost steps count no back-edges
}

TEST_F(Charging, IdleToTickRunsToTheNextBoundary) {
  kt_idle_to_tick(17);
  EXPECT_EQ(kt_loop_n, 1024u);
  // 1,024 steps of 17 instructions make 17,408, which is 174 units of work with 8 left over.
  EXPECT_EQ(kt_guest_insns(), 17408u);
  EXPECT_EQ(kt_idle_calls, 1024u);
  EXPECT_EQ(kt_idle_charged, 17408u);
  EXPECT_EQ(kt_work, 174u);  // folded once, at the tick
  // Starting past a boundary, it runs only the 1,018 steps that remain to the next one.
  kt_loop_n = 1030;
  kt_idle_to_tick(1);
  EXPECT_EQ(kt_loop_n, 2048u);
}

TEST_F(Charging, RepeatedIdleStepsTickAtEachBoundary) {
  kt_loop_n = 1000;
  kt_idle_rep_slow(5, 3000);
  EXPECT_EQ(kt_loop_n, 4000u);
  EXPECT_EQ(kt_idle_charged, 15000u);
  // Ticks after 24, 1,048 and 2,072 steps fold 120, 5,140 and 5,160
  // instructions; the last 928 steps stay charged.
  EXPECT_EQ(kt_work, 103u);
  // The last fold leaves 60, and 928 steps of 5 add 4,640.
  EXPECT_EQ(kt_cyc, 4700u);
}

TEST_F(Charging, InterruptBracketRunsAsAnOutermostCall) {
  // The bracket must set the depth aside and restore it, so that routines called by the interrupt
  // are charged as outermost calls.
  kt_decomp_depth = 3;
  kt_cyc = 10;
  kt_isr_enter();
  EXPECT_EQ(kt_decomp_depth, 0);
  EXPECT_TRUE(kt_isr_active());
  kt_cyc += 700;
  kt_isr_leave();
  EXPECT_EQ(kt_decomp_depth, 3);
  EXPECT_FALSE(kt_isr_active());
  // The 10 instructions charged before the bracket are not counted as interrupt time.
  EXPECT_EQ(kt_isr_insns, 700u);
  kt_decomp_depth = 0;
}

TEST_F(Charging, LeaveForAnUnregisteredAddressChargesNothing) {
  kt_dcall_frame f;
  kt_dcall_enter(&f);
  // An address with no registry entry has no minimum, so there is nothing to top up.
  kt_dcall_leave(0x00077770, &f);
  EXPECT_EQ(kt_cyc, 0u);
}

}  // namespace
