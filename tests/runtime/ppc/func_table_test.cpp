#include "runtime/diag/diag_calls.h"
#include "runtime/ppc/func_table.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/savestate.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using RunLoop = kt_test::GuestTest;

// What the test routines saw; reset by each test.
struct Seen {
  int runs_a, runs_b, runs_ret, after_call, resumed;
  uint64_t work_at_b;
  uint32_t cyc_at_b;
  int depth_at_resume, decomp_depth_at_resume;
  uint32_t deeper_by;
} seen;

void returns_abi() { seen.runs_a++; }

TEST_F(RunLoop, CallOfAReturningRoutineTakesOneStepAndRestoresLr) {
  seen = {};
  kt_test::add_routine(0x1000, returns_abi);
  kt_ctx.lr = 0x00012344;
  kt_call(0x1000);
  EXPECT_EQ(seen.runs_a, 1);
  EXPECT_EQ(kt_ctx.lr, 0x00012344u);
  EXPECT_EQ(kt_decomp_get(kt_hook_find(0x1000))->calls, 1u);
  EXPECT_EQ(kt_decomp_depth, 0);
  EXPECT_EQ(kt_run_depth_get(), 0);
}

void jumps_nowhere_abi() { kt_cret = 0x00007770; }

TEST_F(RunLoop, AddressWithoutRoutineStopsTheRunAndIsReportedOnce) {
  kt_test::add_routine(0x1000, jumps_nowhere_abi);
  kt_test::capture_log_begin();
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_EQ(kt_run_until_return(0x1000, k_end_of_interrupt, k_no_stack_limit), k_run_stopped);
  EXPECT_EQ(kt_run_until_return(0x1000, k_end_of_interrupt, k_no_stack_limit), k_run_stopped);
  EXPECT_EQ(kt_test::capture_log_end(), "[kaltorrecomp] no function lifted at 00007770\n");
}

// Past the list an address is reported again each time, up to the cap of
// lines a call can repeat (below).
TEST_F(RunLoop, NoCodeListRemembers64AddressesThenReportsOthersAgain) {
  kt_test::capture_log_begin();
  for (uint32_t i = 0; i < 65; i++) EXPECT_EQ(kt_no_code(0x8000 + 4 * i), k_run_stopped);
  kt_no_code(0x8000);                // remembered
  kt_no_code(0x8000 + 4 * 64);       // did not fit: reported again
  std::string log = kt_test::capture_log_end();
  size_t lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_EQ(lines, 66u);
}

// A call that goes on to 0x1100, which ends the run as an interrupt would.
void goes_on_abi() {
  seen.runs_a++;
  kt_cret = 0x1100;
}
void ends_the_interrupt_abi() { kt_cret = k_end_of_interrupt; }

// A line that every call can repeat is written in full 16 times; then one
// line says the rest are only counted, and a count line follows at each
// power of two. The calls themselves go on as before, and a board reset
// starts the count again.
TEST_F(RunLoop, LinesEveryCallCanRepeatAreCappedAndCounted) {
  struct row {
    const char* name;
    void (*setup)();
    bool (*call)();  // one occurrence; whether the call behaved as it always has
    const char* full;
    const char* what;
  } const rows[] = {
      {"kt_call that ends elsewhere",
       [] {
         seen = {};
         kt_test::add_routine(0x1000, goes_on_abi);
         kt_test::add_routine(0x1100, ends_the_interrupt_abi);
         kt_ctx.lr = 0x00012344;
       },
       [] {
         int before = seen.runs_a;
         kt_call(0x1000);
         return seen.runs_a == before + 1 && kt_ctx.lr == 0x00012344u;
       },
       "[decomp] kt_call(00001000) ended at FFFFFFF0\n",
       "[decomp] kt_call ended away from its return"},
      {"address past the no-code list",
       [] {
         for (uint32_t i = 0; i < 64; i++) (void)kt_no_code(0x8000 + 4 * i);
       },
       [] { return kt_no_code(0x9000) == k_run_stopped; },
       "[kaltorrecomp] no function lifted at 00009000\n",
       "[kaltorrecomp] no function lifted, past the first 64 addresses"},
      {"task record outside guest RAM", [] {},
       [] { return dq_record_pointer(k_ram_size) == nullptr; },
       "[dq] task record 00800000 does not lie whole in guest RAM: not run\n",
       "[dq] task records outside guest RAM"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    kt_test::capture_log_begin();  // what the setup says is not the test's
    r.setup();
    kt_test::capture_log_end();
    kt_test::capture_log_begin();
    int behaved = 0;
    for (int i = 0; i < 1000; i++) behaved += r.call();
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(behaved, 1000);
    std::string want;
    for (int i = 0; i < 16; i++) want += r.full;
    want += std::string(r.what) + ": more than 16, the rest only counted\n";
    for (int n : {32, 64, 128, 256, 512}) {
      want += std::string(r.what) + ": " + std::to_string(n) + " so far, " +
              std::to_string(n - 16) + " not logged\n";
    }
    EXPECT_EQ(log, want);

    kt_test::reset_board();
    kt_test::capture_log_begin();
    r.setup();
    kt_test::capture_log_end();
    kt_test::capture_log_begin();
    EXPECT_TRUE(r.call());
    EXPECT_EQ(kt_test::capture_log_end(), r.full);
  }
}

TEST_F(RunLoop, DisabledEntryEndsTheRunWithTheStopAnswer) {
  int e = kt_test::add_routine(0x1000, returns_abi);
  kt_decomp_get(e)->disabled = 1;
  seen = {};
  kt_test::capture_log_begin();
  kt_call(0x1000);
  kt_call(0x1000);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(seen.runs_a, 0);
  EXPECT_EQ(log,
            "[kaltorrecomp] no function lifted at FFFFFFE8\n"
            "[decomp] kt_call(00001000) ended at FFFFFFF4\n"
            "[decomp] kt_call(00001000) ended at FFFFFFF4\n");
}

// A call by guest address from 0x0FF0 to 0x1000 returning to 0x2000: the
// callee returns to 0x2000 with its frame still pushed (deeper_by bytes);
// the code at 0x2000 then pops it and returns to 0x2000 at the caller's
// depth.
void callee_abi() {
  seen.runs_a++;
  kt_ctx.r[1] -= seen.deeper_by;
  kt_cret = 0x2000;
}
void after_return_abi() {
  seen.runs_ret++;
  kt_ctx.r[1] += seen.deeper_by;
  kt_cret = 0x2000;
}

TEST_F(RunLoop, ReturnAddressReachedDeeperThanTheSlackKeepsRunning) {
  kt_test::add_routine(0x1000, callee_abi);
  kt_test::add_routine(0x2000, after_return_abi);
  struct Case {
    uint32_t deeper_by;
    int runs_of_return_code;
  } cases[] = {{0, 0}, {64, 0}, {128, 0}, {132, 1}, {512, 1}};
  for (const Case& c : cases) {
    seen = {};
    seen.deeper_by = c.deeper_by;
    kt_ctx.r[1] = 0x7F0000;
    kt_ctx.lr = 0x2000;
    EXPECT_EQ(kt_run(0x1000, 1, 0x2000, kt_ctx.r[1]), 0x2000u) << c.deeper_by;
    EXPECT_EQ(seen.runs_ret, c.runs_of_return_code) << c.deeper_by;
  }
}

// The caller sets its continuation first, then runs a chain of two
// routines by guest address, and one by hook; each sets kt_cret.
void branches_on_abi() { kt_cret = 0x1004; }
void sets_continuation_then_calls_abi() {
  kt_cret = 0x5000;
  kt_call(0x1000);
  seen.after_call = kt_cret == 0x5000;
  kt_cret = 0x5000;
  (void)kt_hook(0x1000);
  seen.resumed = kt_cret == 0x5000;
}
void ends_interrupt_abi() { kt_cret = k_end_of_interrupt; }

TEST_F(RunLoop, ARoutineKeepsItsContinuationAcrossRunsAndHooksItMakes) {
  kt_test::add_routine(0x1000, branches_on_abi);
  kt_test::add_routine(0x1004, returns_abi);
  kt_test::add_routine(0x3000, sets_continuation_then_calls_abi);
  kt_test::add_routine(0x5000, ends_interrupt_abi);
  seen = {};
  kt_cret = 0x0ABC;
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(0x3000));
  EXPECT_EQ(seen.after_call, 1);
  EXPECT_EQ(seen.resumed, 1);
  EXPECT_EQ(kt_cret, 0x0ABCu);  // the outermost run gives back its caller's value
}

TEST_F(RunLoop, AliasWindowRunsTheLowCopy) {
  kt_test::add_routine(0x00009D20, returns_abi);
  kt_set_code_alias(0xFFF10000, 0x60000);
  seen = {};
  kt_call(0xFFF19D20);
  EXPECT_EQ(seen.runs_a, 1);
  // Just past the window the address has no routine.
  kt_test::capture_log_begin();
  kt_call(0xFFF70000);
  EXPECT_NE(kt_test::capture_log_end().find("no function lifted at FFF70000"), std::string::npos);
}

// A charges 250 instructions and branches to B; B notes guest time.
void charge_then_branch_abi() {
  kt_cyc += 250;
  kt_cret = 0x1004;
}
void note_time_abi() {
  seen.runs_b++;
  seen.work_at_b = kt_work;
  seen.cyc_at_b = kt_cyc;
}
void calls_by_address_abi() {
  kt_call(0x1000);
  seen.after_call++;
}

TEST_F(RunLoop, OutermostStepsTickButRunsFromInsideARoutineDoNot) {
  kt_test::add_routine(0x1000, charge_then_branch_abi);
  kt_test::add_routine(0x1004, note_time_abi);
  kt_test::add_routine(0x3000, calls_by_address_abi);

  seen = {};
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(0x1000));
  EXPECT_EQ(seen.work_at_b, 2u);  // settled at the step between A and B
  EXPECT_EQ(seen.cyc_at_b, 50u);

  kt_test::reset_board();
  kt_test::add_routine(0x1000, charge_then_branch_abi);
  kt_test::add_routine(0x1004, note_time_abi);
  kt_test::add_routine(0x3000, calls_by_address_abi);
  seen = {};
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(0x3000));
  EXPECT_EQ(seen.after_call, 1);
  EXPECT_EQ(seen.work_at_b, 0u);  // the nested run never settled
  EXPECT_EQ(seen.cyc_at_b, 250u);
}

// KT_IRQ_NESTED makes the steps of a run started from inside a routine
// timing points too.
TEST_F(RunLoop, NestedSwitchMakesRunsFromInsideARoutineTick) {
  kt_test::set_switch("KT_IRQ_NESTED", "1");
  kt_decomp_init();
  kt_test::set_switch("KT_IRQ_NESTED", nullptr);
  kt_test::add_routine(0x1000, charge_then_branch_abi);
  kt_test::add_routine(0x1004, note_time_abi);
  kt_test::add_routine(0x3000, calls_by_address_abi);
  seen = {};
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(0x3000));
  EXPECT_EQ(seen.after_call, 1);
  EXPECT_EQ(seen.work_at_b, 2u);
  EXPECT_EQ(seen.cyc_at_b, 50u);
}

// A load taken at a native point skips the next timing point once.
TEST_F(RunLoop, SkippedTurnLeavesOneTimingPointOut) {
  kt_test::add_routine(0x1004, note_time_abi);
  for (int skip : {0, 1}) {
    seen = {};
    kt_work = 0;
    kt_cyc = 250;
    kt_state_skip_turn = skip;
    kt_ctx.lr = k_end_of_interrupt;
    EXPECT_TRUE(func_table_call(0x1004));
    EXPECT_EQ(kt_state_skip_turn, 0);
    EXPECT_EQ(seen.work_at_b, skip ? 0u : 2u) << skip;
    EXPECT_EQ(seen.cyc_at_b, skip ? 250u : 50u) << skip;
  }
}

// KT_DECOMP=0 runs no native routine: every entry answers "not run", which
// the loop reports as an address without a routine; the entry still counts
// the call.
TEST_F(RunLoop, ReplaceSwitchOffRunsNoRoutine) {
  kt_test::set_switch("KT_DECOMP", "0");
  kt_decomp_init();
  kt_test::set_switch("KT_DECOMP", nullptr);
  int e = kt_test::add_routine(0x1000, returns_abi);
  seen = {};
  kt_test::capture_log_begin();
  EXPECT_FALSE(func_table_call(0x1000));
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(seen.runs_a, 0);
  EXPECT_EQ(kt_decomp_get(e)->calls, 1u);
  EXPECT_EQ(kt_decomp_get(e)->charged, 0u);
  EXPECT_EQ(log, "[kaltorrecomp] no function lifted at FFFFFFE8\n");
}

void jumps_to_resume_point_abi() { kt_cret = 0x5000; }
void resume_point_abi() {
  seen.resumed++;
  seen.depth_at_resume = kt_run_depth_get();
  seen.decomp_depth_at_resume = kt_decomp_depth;
  kt_cret = k_end_of_interrupt;
}
void calls_jumper_abi() {
  kt_call(0x4000);
  seen.after_call++;  // never reached: the jump abandons this frame
}

TEST_F(RunLoop, ResumePointInANestedRunUnwindsToTheOutermostRun) {
  kt_test::add_routine(0x3000, calls_jumper_abi);
  kt_test::add_routine(0x4000, jumps_to_resume_point_abi);
  kt_test::add_routine(0x5000, resume_point_abi);
  kt_state_resume_point(0x5000);
  seen = {};
  kt_ctx.lr = k_end_of_interrupt;
  kt_test::capture_log_begin();
  EXPECT_TRUE(func_table_call(0x3000));
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(seen.after_call, 0);
  EXPECT_EQ(seen.resumed, 1);
  EXPECT_EQ(seen.depth_at_resume, 1);
  EXPECT_EQ(seen.decomp_depth_at_resume, 1);  // only the resume point's own routine
  EXPECT_EQ(kt_decomp_depth, 0);
  EXPECT_EQ(kt_run_depth_get(), 0);
  EXPECT_EQ(log,
            "[kaltorrecomp] f0 the game jumps to 00005000 from inside a routine (run depth 2, "
            "decomp depth 1): the host stack unwound to the outermost run (1 so far)\n");
}

TEST_F(RunLoop, ResumePointReachedByTheOutermostRunDoesNotUnwind) {
  kt_test::add_routine(0x4000, jumps_to_resume_point_abi);
  kt_test::add_routine(0x5000, resume_point_abi);
  kt_state_resume_point(0x5000);
  seen = {};
  kt_test::capture_log_begin();
  EXPECT_TRUE(func_table_call(0x4000));
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(seen.resumed, 1);
}

TEST_F(RunLoop, ReturnFromInterruptAndSystemCall) {
  kt_ctx.spr[k_spr_srr0] = 0x00001237;
  kt_ctx.spr[k_spr_srr1] = 0x9032;
  EXPECT_EQ(kt_rfi(), 0x1234u);
  EXPECT_EQ(kt_ctx.msr, 0x9032u);

  struct Case {
    uint32_t msr;
    uint32_t vector;
  } cases[] = {{0x9040, 0xFFF00C00}, {0x9000, 0x00000C00}};
  for (const Case& c : cases) {
    kt_ctx.msr = c.msr;
    EXPECT_EQ(kt_syscall(0x2468), c.vector);
    EXPECT_EQ(kt_ctx.spr[k_spr_srr0], 0x2468u);
    EXPECT_EQ(kt_ctx.spr[k_spr_srr1], c.msr);
    EXPECT_EQ(kt_ctx.msr, c.msr & ~k_msr_ee);
  }
}

uint32_t block_a(uint32_t) { return 1; }
uint32_t block_b(uint32_t) { return 2; }

TEST_F(RunLoop, TranslatedBlocksAndHashTableLookUp) {
  int is_call = 0;
  EXPECT_EQ(kt_block_find(0x100, &is_call), nullptr);
  kt_block_add(0x200, 0x240, block_b, 1);
  kt_block_add(0x100, 0x140, block_a, 0);
  EXPECT_EQ(kt_block_find(0x13C, &is_call), block_a);
  EXPECT_EQ(is_call, 0);
  EXPECT_EQ(kt_block_find(0x200, &is_call), block_b);
  EXPECT_EQ(is_call, 1);
  EXPECT_EQ(kt_block_find(0x140, &is_call), nullptr);
  EXPECT_EQ(kt_block_find(0x0FC, &is_call), nullptr);

  func_table_init();
  for (uint32_t i = 0; i < 3000; i++) kt_func_table_add(0x1000 + 4 * i, i % 2 ? block_a : block_b);
  for (uint32_t i = 0; i < 3000; i++) {
    ASSERT_EQ(kt_func_table_find(0x1000 + 4 * i), i % 2 ? block_a : block_b) << i;
  }
  EXPECT_EQ(kt_func_table_find(0x1000 + 4 * 3000), nullptr);
}

// ---- normal play's common step against the whole step ------------------------------------

// A chain as normal play runs it: charges that cross microseconds, minimum
// costs (a top-up, a clamp, one with idle waits), a routine's own timing
// point, and interrupts that fall due between steps and inside a routine,
// some while EE is clear, to be served at the first timing point after a
// routine sets it. Every routine notes the guest time and DEC it finds.
struct ChainNote {
  int step;
  uint64_t work;
  uint32_t cyc;
  uint32_t dec;
  bool operator==(const ChainNote&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ChainNote& n) {
  return os << "{step " << n.step << " at " << n.work << "+" << n.cyc << " dec " << int32_t(n.dec) << "}";
}

constexpr uint32_t k_chain = 0x1000;
constexpr int k_chain_steps = 6;

struct Chain {
  std::vector<ChainNote> notes;
  int rounds_left;
  int served;
} chain;

template <int Step>
void chain_abi() {
  chain.notes.push_back({Step, kt_work, kt_cyc, irq_dec_read()});
  if constexpr (Step == 0) {
    kt_cyc += 30;
    kt_ctx.msr |= k_msr_ee;  // as the guest sets it, telling no one
  }
  if constexpr (Step == 1) kt_cyc += 90;
  if constexpr (Step == 2) {
    kt_cyc += 450;
    if (chain.rounds_left % 7 == 0) irq_raise(k_irq_line40);
  }
  if constexpr (Step == 3) {
    for (int i = 0; i < 20; i++) kt_idle(10);
    kt_cyc += 5;
  }
  if constexpr (Step == 4) {
    kt_charge_tp(120);
    if (chain.rounds_left % 3 == 0) {
      kt_ctx.msr &= ~k_msr_ee;
      irq_raise(k_irq_line40);
    }
  }
  if constexpr (Step == 5) kt_cyc += 7;
  if constexpr (Step + 1 < k_chain_steps) {
    kt_cret = k_chain + 4 * (Step + 1);
  } else {
    kt_cret = --chain.rounds_left > 0 ? k_chain : k_end_of_interrupt;
  }
}

void chain_external_abi() {
  chain.served++;
  kt_cyc += 40;
  irq_ack(irq_pending() & irq_enable_read());
  kt_cret = kt_rfi();
}

void chain_decrementer_abi() {
  chain.served += 0x100;
  kt_cyc += 25;
  irq_dec_write(3000 * k_tb_per_us);
  kt_cret = kt_rfi();
}

struct EntryCounts {
  uint64_t calls, charged, used, topup, clamped, excess, idle, waited;
  bool operator==(const EntryCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const EntryCounts& c) {
  return os << "{calls " << c.calls << " charged " << c.charged << " used " << c.used << " topup "
            << c.topup << " clamped " << c.clamped << " excess " << c.excess << " idle " << c.idle
            << " waited " << c.waited << "}";
}

struct ChainRun {
  std::vector<ChainNote> notes;
  std::vector<EntryCounts> counts;
  uint64_t insns, isr_insns, idle_calls, idle_charged;
  uint32_t dec;
  int served;
};

template <int... Step>
void add_chain(std::integer_sequence<int, Step...>) {
  (kt_decomp_register(k_chain + 4 * Step, chain_abi<Step>, "chain_abi", kt_kind::verified), ...);
}

// whole_steps: the charge taken out of line, which runs every step whole.
ChainRun run_chain(bool whole_steps) {
  kt_test::reset_board();
  add_chain(std::make_integer_sequence<int, k_chain_steps>());
  kt_decomp_register(0x500, chain_external_abi, "chain_external_abi", kt_kind::verified);
  kt_decomp_register(0x900, chain_decrementer_abi, "chain_decrementer_abi", kt_kind::verified);
  kt_decomp_cost(k_chain + 4, 200);
  kt_decomp_cost(k_chain + 8, 100);
  kt_decomp_cost(k_chain + 12, 300);
  kt_test::freeze_registry();
  kt_dcall_read_switches();
  if (whole_steps) kt_charge_plain = 0;
  kt_ctx.msr = k_msr_ee | k_msr_me;
  irq_enable_write(k_irq_line40);
  irq_dec_write(2000 * k_tb_per_us);
  chain = {{}, 300, 0};
  kt_ctx.lr = k_end_of_interrupt;
  EXPECT_TRUE(func_table_call(k_chain));
  ChainRun run{chain.notes, {}, kt_guest_insns(), kt_isr_insns, kt_idle_calls, kt_idle_charged,
               irq_dec_read(), chain.served};
  std::vector<uint32_t> addresses = {0x500, 0x900};
  for (int i = 0; i < k_chain_steps; i++) addresses.push_back(k_chain + 4 * uint32_t(i));
  for (uint32_t a : addresses) {
    const kt_decomp_entry* e = kt_hook_entry(a);
    run.counts.push_back(
        {e->calls, e->charged, e->used, e->topup, e->clamped, e->excess, e->idle, e->waited});
  }
  return run;
}

TEST_F(RunLoop, CommonStepLeavesWhatTheWholeStepLeaves) {
  ChainRun common = run_chain(false);
  ChainRun whole = run_chain(true);
  ASSERT_EQ(common.notes.size(), size_t{300 * k_chain_steps});
  auto differ = std::mismatch(common.notes.begin(), common.notes.end(), whole.notes.begin());
  if (differ.first != common.notes.end()) EXPECT_EQ(*differ.first, *differ.second);
  EXPECT_EQ(common.counts, whole.counts);
  EXPECT_EQ(common.insns, whole.insns);
  EXPECT_EQ(common.isr_insns, whole.isr_insns);
  EXPECT_EQ(common.idle_calls, whole.idle_calls);
  EXPECT_EQ(common.idle_charged, whole.idle_charged);
  EXPECT_EQ(common.dec, whole.dec);
  EXPECT_EQ(common.served, whole.served);
  // Both interrupts were served.
  EXPECT_GT(common.served & 0xFF, 0);
  EXPECT_GT(common.served >> 8, 0);
}

// Where a chain's continuation leaves the common step: an entry switched
// off, an address without a routine, the alias window, and the ends of the
// run; the answer and the log are the whole step's.
void to_disabled_abi() { kt_cret = 0x2000; }
void to_nowhere_abi() { kt_cret = 0x2100; }
void to_alias_abi() { kt_cret = 0xFFF10000 + 0x2004; }
void to_stop_abi() { kt_cret = k_run_stopped; }
void counted_abi() {
  seen.runs_a++;
  kt_cret = k_end_of_interrupt;
}

TEST_F(RunLoop, CommonStepEndsAsTheWholeStepDoes) {
  struct Case {
    const char* what;
    kt_routine_fn second;
    uint32_t answer;
    int counted;
  };
  const Case cases[] = {
      {"an entry switched off", to_disabled_abi, k_run_stopped, 0},
      {"no routine", to_nowhere_abi, k_run_stopped, 0},
      {"the alias window", to_alias_abi, k_end_of_interrupt, 1},
      {"the stop answer", to_stop_abi, k_run_stopped, 0},
  };
  for (const Case& c : cases) {
    std::string logs[2];
    for (int whole = 0; whole < 2; whole++) {
      SCOPED_TRACE(std::string(c.what) + (whole ? ", whole steps" : ", common step"));
      kt_test::reset_board();
      kt_test::add_routine(0x1000, branches_on_abi);  // on to 0x1004
      kt_test::add_routine(0x1004, c.second);
      int off = kt_test::add_routine(0x2000, counted_abi);
      kt_decomp_get(off)->disabled = 1;
      kt_test::add_routine(0x2004, counted_abi);
      kt_set_code_alias(0xFFF10000, 0x60000);
      kt_dcall_read_switches();
      if (whole) kt_charge_plain = 0;
      seen = {};
      kt_ctx.lr = k_end_of_interrupt;
      kt_test::capture_log_begin();
      EXPECT_EQ(kt_run(0x1000, 0, k_end_of_interrupt, k_no_stack_limit), c.answer);
      logs[whole] = kt_test::capture_log_end();
      EXPECT_EQ(seen.runs_a, c.counted);
      EXPECT_EQ(kt_decomp_get(off)->calls, c.second == to_disabled_abi ? 1u : 0u);
    }
    EXPECT_EQ(logs[0], logs[1]) << c.what;
  }
}

}  // namespace
