// The driver's runtime at fake pcs of a synthetic program: the slices after
// reset, which interrupt levels are taken and when, handlers nested in
// handlers, the state a save sees inside one, the native calls with their
// guard, the restart, the interpreted instructions of an empty slot and
// the faults that stop the program.
#include "sound/driver/cpu/ops.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/board/replay.h"
#include "sound/board/sound.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"

namespace {

constexpr uint32_t k_stack = 0x7F000;
constexpr uint32_t k_entry = 0x600100;

std::vector<std::string> g_events;
int g_charges;
uint32_t g_status_on_entry;  // what the routine at the entry writes to sr

const snd_driver_ops* driver() { return snd_driver_c(); }

// Writes g_status_on_entry to sr, then charges 10 cycles at a time forever.
uint32_t spin(snd_cpu* cpu) {
  if (g_status_on_entry) snd_sr_write(cpu, g_status_on_entry);
  for (;;) {
    g_charges++;
    snd_cy(cpu, 10);
  }
}

// A handler for each level: notes its level and d1, drops the level as
// SSP 1's acknowledge would, and returns by rte.
template <int Level>
uint32_t handler(snd_cpu* cpu) {
  g_events.push_back("irq " + std::to_string(Level) + " d1 " + std::to_string(cpu->d[1]));
  cpu->d[1] = Level * 111;
  driver()->set_irq(0);
  return snd_rte(cpu);
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_charges = 0;
    g_status_on_entry = 0;
  }
  void TearDown() override { kt_test::snd_program::down(); }
  // The program: reset to k_entry with the stack at k_stack, handler<L> at
  // 0x600200 + 0x10 L for the autovector of each level.
  kt_test::snd_program& program() {
    p_ = kt_test::snd_program();
    p_.reset(k_stack, k_entry);
    add_handler<1>();
    add_handler<2>();
    add_handler<3>();
    add_handler<4>();
    add_handler<5>();
    add_handler<6>();
    add_handler<7>();
    return p_;
  }
  template <int Level>
  void add_handler() {
    p_.routine(0x600200 + 0x10 * Level, handler<Level>).autovector(Level, 0x600200 + 0x10 * Level);
  }
  kt_test::snd_program p_;
};

TEST_F(Driver, TheFirstSliceAfterResetIs216CyclesAndEveryLaterOne256WhateverTheOvershoot) {
  snd_cpu* cpu = program().routine(k_entry, spin).up();
  EXPECT_EQ(cpu->a[7], int32_t(k_stack));
  EXPECT_EQ(cpu->pc, k_entry);
  EXPECT_EQ(cpu->sr, 0x2700);
  EXPECT_EQ(cpu->slice_limit, 216);
  const int want[] = {22, 48, 74};  // 220 cycles, then 260 a slice, the 4 past the limit dropped
  for (int want_charges : want) {
    driver()->run();
    EXPECT_EQ(g_charges, want_charges);
    EXPECT_EQ(cpu->cycles, 0);
    EXPECT_EQ(cpu->slice_length, 256);
  }
  EXPECT_EQ(snd_slice_no, 3u);
}

TEST_F(Driver, ALevelIsTakenAboveTheMaskAndLevelSevenAlways) {
  struct level_case {
    uint32_t mask;
    int level;
    bool taken;
  };
  const level_case cases[] = {
      {7, 7, true}, {7, 6, false}, {3, 3, false}, {3, 4, true}, {0, 1, true}, {0, 0, false},
  };
  for (const level_case& c : cases) {
    g_events.clear();
    g_status_on_entry = 0x2000 | c.mask << 8;
    program().routine(k_entry, spin).up();
    driver()->set_irq(c.level);
    driver()->run();
    EXPECT_EQ(g_events.size(), c.taken ? 1u : 0u) << "mask " << c.mask << " level " << c.level;
    EXPECT_EQ(snd_irq_count(c.level), c.taken ? 1u : 0u) << "mask " << c.mask << " level " << c.level;
  }
}

// Charges under mask 7 with level 4 asserted, lowers the mask, charges on.
uint32_t lowers_the_mask(snd_cpu* cpu) {
  snd_sr_write(cpu, 0x2700);
  snd_cy(cpu, 10);
  g_events.push_back("lowered");
  snd_sr_write(cpu, 0x2000);
  snd_cy(cpu, 10);
  g_events.push_back("after");
  return spin(cpu);
}

TEST_F(Driver, ALoweredMaskAdmitsThePendingLevelAtTheLoweringInstructionsCharge) {
  program().routine(k_entry, lowers_the_mask).up();
  driver()->set_irq(4);
  driver()->run();
  const std::vector<std::string> want = {"lowered", "irq 4 d1 0", "after"};
  EXPECT_EQ(g_events, want);
}

// Level 2's handler lets level 5 in and asks for the saved state from
// inside it; level 5's handler notes what get_cpu reports.
uint32_t level2_opens(snd_cpu* cpu) {
  g_events.push_back("irq 2 d1 " + std::to_string(cpu->d[1]));
  cpu->d[1] = 222;
  driver()->set_irq(5);
  snd_sr_write(cpu, 0x2200);
  snd_cy(cpu, 10);
  g_events.push_back("back in 2 d1 " + std::to_string(cpu->d[1]));
  return snd_rte(cpu);
}
uint32_t level5_reads(snd_cpu* cpu) {
  int32_t registers[16];
  uint16_t status = 0;
  uint32_t pc = 0;
  driver()->get_cpu(registers, &status, &pc);
  char line[80];
  std::snprintf(line, sizeof line, "irq 5 sees d1 %d sr %04X pc %06X", registers[1], status, pc);
  g_events.emplace_back(line);
  cpu->d[1] = 555;
  driver()->set_irq(0);
  return snd_rte(cpu);
}
uint32_t routine_with_d1(snd_cpu* cpu) {
  cpu->d[1] = 7;
  snd_sr_write(cpu, 0x2005);  // mask 0, Z and C
  snd_cy(cpu, 10);
  g_events.push_back("routine d1 " + std::to_string(cpu->d[1]));
  return spin(cpu);
}

TEST_F(Driver, AHandlerTakenInsideAHandlerReturnsIntoItAndBothRestoreTheirRegisters) {
  program().routine(k_entry, routine_with_d1).routine(0x600600, level2_opens).routine(0x600610, level5_reads);
  p_.autovector(2, 0x600600).autovector(5, 0x600610);
  snd_cpu* cpu = p_.up();
  driver()->set_irq(2);
  driver()->run();
  const std::vector<std::string> want = {
      "irq 2 d1 7",
      "irq 5 sees d1 7 sr 2005 pc 600100",  // the interrupted routine's state, not a handler's
      "back in 2 d1 222",
      "routine d1 7",
  };
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(cpu->a[7], int32_t(k_stack)) << "both frames popped";
  EXPECT_EQ(snd_sr_word(cpu), 0x2005u);
}

TEST_F(Driver, SetCpuRestoresTheStateAndLooksForAnInterruptBeforeRunning) {
  program().routine(k_entry, routine_with_d1).up();
  int32_t registers[16] = {};
  registers[1] = 41;
  registers[15] = 0x7E000;
  driver()->set_cpu(registers, 0x271F, 0x600100);
  snd_cpu* cpu = snd_cpu_get();
  EXPECT_EQ(cpu->sr, 0x2700);
  EXPECT_EQ(cpu->x + cpu->n + cpu->z + cpu->v + cpu->c, 5);
  EXPECT_EQ(cpu->slice_limit, 256);
  uint16_t status = 0;
  uint32_t pc = 0;
  driver()->get_cpu(registers, &status, &pc);
  EXPECT_EQ(status, 0x271F);
  EXPECT_EQ(pc, 0x600100u);
  EXPECT_EQ(registers[15], 0x7E000);

  driver()->set_irq(7);  // taken first, whatever the mask
  driver()->run();
  ASSERT_GE(g_events.size(), 1u);
  EXPECT_EQ(g_events[0], "irq 7 d1 41");
}

// Returns its own pc: a routine that never returns to its caller.
uint32_t forever(snd_cpu*) { return 0x600300; }
uint32_t returns(snd_cpu* cpu) { return snd_rts(cpu); }

TEST_F(Driver, ANativeCallReturnsAtTheMarkerOrGivesUpAfterItsGuard) {
  snd_cpu* cpu = program().routine(0x600300, forever).routine(0x600310, returns).up();
  cpu->a[7] = int32_t(k_stack);
  cpu->slice_limit = 256;
  snd_call(cpu, 0x600310);
  EXPECT_EQ(cpu->a[7], int32_t(k_stack));
  EXPECT_EQ(cpu->cycles, 16);

  kt_test::capture_log_begin();
  snd_call(cpu, 0x600300);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] routine 600300 called from C does not return\n");
  EXPECT_EQ(cpu->a[7], int32_t(k_stack) - 4) << "the record as the last step left it";
}

// Restarts the program at 0x600400 from inside a charge.
uint32_t restarts(snd_cpu* cpu) {
  snd_cy(cpu, 10);
  g_events.push_back("restarting");
  snd2_restart(cpu, 0x600400);
}
uint32_t after_restart(snd_cpu* cpu) {
  g_events.push_back("restarted a7 " + std::to_string(cpu->a[7]));
  return spin(cpu);
}

TEST_F(Driver, ARestartAbandonsTheCallChainAndGoesOnAtItsPc) {
  program().routine(k_entry, restarts).routine(0x600400, after_restart).up();
  driver()->run();
  const std::vector<std::string> want = {"restarting", "restarted a7 " + std::to_string(k_stack)};
  EXPECT_EQ(g_events, want);
  EXPECT_GT(g_charges, 0);
}

uint32_t tail_target(snd_cpu* cpu) {
  char line[64];
  std::snprintf(line, sizeof line, "sr %04X a7 %X", snd_sr_word(cpu), uint32_t(cpu->a[7]));
  g_events.emplace_back(line);
  return spin(cpu);
}

TEST_F(Driver, AnEmptySlotRunsTheInterpretedInstructions) {
  // move #$2000,sr; tst.l (a7)+; rts, with a 0 and the rts's pc on the
  // stack. 0x46FC's word is charged from the table.
  program().words(k_entry, {0x46FC, 0x2000, 0x4A9F, 0x4E75}).costs(k_entry, {16, 0, 12, 16});
  p_.routine(0x600500, tail_target);
  const snd_cpu* cpu = p_.up();
  snd_bus_wr32(k_stack, 0);
  snd_bus_wr32(k_stack + 4, 0x600500);
  driver()->run();
  const std::vector<std::string> want = {"sr 2004 a7 7F008"};
  EXPECT_EQ(g_events, want);
  // 16 + 12 for the first two from the table, 16 for the rts (not its
  // table cost on top): 44, and the routine's 18 charges of 10 end the
  // 216-cycle slice.
  EXPECT_EQ(g_charges, 18);
  EXPECT_EQ(cpu->z, 1) << "tst.l popped a 0";
}

TEST_F(Driver, TheBoardRunsTheProgramOneSliceAnOutputSampleOnItsThread) {
  program().routine(k_entry, spin).up();
  sound_run_field();
  sound_run_field();
  sound_idle();
  // The fields' 766 and 767 samples: a slice each, the first 216 cycles
  // (22 charges of 10), every later one 26 charges.
  EXPECT_EQ(snd_slice_no, 766u + 767u);
  EXPECT_EQ(g_charges, 22 + 26 * (766 + 767 - 1));
}

uint32_t traps_ten_times(snd_cpu* cpu) {
  for (int i = 0; i < 10; i++) snd_trap(cpu, i);
  return spin(cpu);
}

TEST_F(Driver, TrapsAreReportedEightTimesAndCountedAfter) {
  program().routine(k_entry, traps_ten_times).up();
  kt_test::capture_log_begin();
  driver()->run();
  const std::string log = kt_test::capture_log_end();
  size_t lines = 0;
  for (size_t at = log.find("68000 trap"); at != std::string::npos; at = log.find("68000 trap", at + 1)) lines++;
  EXPECT_EQ(lines, 8u);
  EXPECT_NE(log.find("[snd] 68000 trap 7 (unhandled instruction or zero divide) in the C driver\n"), std::string::npos);
  EXPECT_EQ(snd_trap_count(), 10u);
}

// A foreground loop over its address range that sits clean at its pc.
constexpr uint32_t k_fg_pc = 0x601BC0;
int g_checkpoints;
void count_checkpoint(snd_cpu* cpu, int resume) {
  if (resume && cpu->pc == k_fg_pc) g_checkpoints++;
}
bool in_fg(uint32_t pc) { return pc >= 0x601BBC && pc <= 0x602281; }
uint32_t fg_run(snd_cpu* cpu, uint32_t pc) {
  snd2_fg_clean = 1;
  cpu->pc = pc;
  return spin(cpu);
}
int resumable(uint32_t pc) { return pc == k_fg_pc; }
const snd_fg_loop k_fg = {in_fg, fg_run, resumable};

TEST_F(Driver, TheForegroundLoopIsReachedByRangeAndItsCleanSliceEndsTakeACheckpointWhileLogging) {
  program().reset(k_stack, k_fg_pc).up();
  snd2_set_fg(&k_fg);
  snd2_checkpoint = count_checkpoint;
  g_checkpoints = 0;
  snd_rl_set_mode(k_rl_logging);
  driver()->run();
  EXPECT_EQ(g_checkpoints, 1);
  snd_rl_set_mode(k_rl_live);
  driver()->run();
  EXPECT_EQ(g_checkpoints, 1) << "live: no checkpoint";
  int clean = 0;
  EXPECT_EQ(snd2_get_state(&clean), snd_cpu_get());
  EXPECT_EQ(clean, 1);
  EXPECT_GT(g_charges, 0);
}

uint32_t untranslated(snd_cpu*) { return k_pc_untranslated; }

// Charges its cycles, then goes on at 0x600180, where the image holds a
// nop and no routine stands.
uint32_t charges_then_strays(snd_cpu* cpu) {
  g_charges++;
  snd_cy(cpu, 100);
  return 0x600180;
}

// An opcode with no routine, a routine's untranslated path and a path that
// strays after a charge stop the program: run comes back with the reason,
// later runs leave the program as it was, and a reset starts it afresh.
TEST_F(Driver, AFaultStopsTheProgramUntilItIsStartedAfresh) {
  struct Case {
    const char* what;
    snd_routine entry;  // null: no routine at the entry
    const char* why;
  } cases[] = {
      {"an opcode with no routine", nullptr, "no routine for pc 600100 (a7 0007F000)"},
      {"an untranslated path", untranslated, "routine 600100 took a path that was not translated"},
      {"a path that strays", charges_then_strays, "no routine for pc 600180 (a7 0007F000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_charges = 0;
    kt_test::snd_program& p = program().words(k_entry, {0x4E71}).words(0x600180, {0x4E71});
    if (c.entry) p.routine(k_entry, c.entry);
    snd_cpu* cpu = p.up();
    EXPECT_EQ(driver()->fault(), nullptr);
    kt_test::capture_log_begin();
    driver()->run();
    EXPECT_NE(kt_test::capture_log_end().find(std::string("[snd2] the program stops: ") + c.why), std::string::npos);
    ASSERT_NE(driver()->fault(), nullptr);
    EXPECT_EQ(std::string(driver()->fault()), c.why);
    const int charges = g_charges;
    const snd_cpu stopped = *cpu;
    for (int i = 0; i < 3; i++) driver()->run();
    EXPECT_EQ(g_charges, charges) << "not run again";
    EXPECT_EQ(cpu->pc, stopped.pc);
    EXPECT_EQ(cpu->cycles, stopped.cycles);
    driver()->reset();
    EXPECT_EQ(driver()->fault(), nullptr) << "started afresh";
    driver()->run();
    EXPECT_NE(driver()->fault(), nullptr) << "and stopped again";
  }
}

// Outside the coroutine (a native call from the host's side) a fault has
// no resumer to go back to: the process ends with status 2 and the reason.
TEST(DriverDeathTest, AFaultOutsideTheCoroutineEndsTheProcessWith2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kt_test::snd_program p;
        p.reset(k_stack, k_entry).words(k_entry, {0x4E71});
        (void)kt_test::snd_run_routine(p.up(), k_entry);
      },
      ::testing::ExitedWithCode(2), "\\[snd2\\] no routine for pc 600100 \\(a7 0007EFFC\\)");
}

}  // namespace
