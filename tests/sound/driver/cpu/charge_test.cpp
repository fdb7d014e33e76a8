// The routines' contract: where a charge ends the slice, when it takes a
// pending event, the trace of a run, the instructions of varying time, the
// chips' register paths and the two call forms.
#include "sound/driver/cpu/charge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"
#include "tests/support/runtime/switch_env.h"

namespace {

// The charges run outside the coroutine: the board's slice-end hook keeps
// the program going, so a slice end counts here and returns.
int g_slice_ends;
int count_slice_end() {
  g_slice_ends++;
  return 1;
}

class SndCharge : public ::testing::Test {
 protected:
  snd_cpu* up(kt_test::snd_program& p) {
    snd_cpu* cpu = p.up();
    g_slice_ends = 0;
    snd_slice_hook = count_slice_end;
    cpu->slice_length = cpu->slice_limit = 256;
    cpu->sr = 0x2000;
    return cpu;
  }
  void TearDown() override { kt_test::snd_program::down(); }
};

TEST_F(SndCharge, ARunEndsTheSliceAfterTheInstructionThatReachesTheLimit) {
  kt_test::snd_program p;
  p.cost_range(0x600100, 0x600120, 4).costs(0x600200, {12, 0, 4});
  snd_cpu* cpu = up(p);
  struct run_case {
    const char* what;
    int32_t start;
    uint32_t from, to;
    int ends;
    int32_t after;
  };
  const run_case cases[] = {
      {"250 to 262: the rest counts from 0", 250, 0x600100, 0x600106, 1, 4},
      {"an exact hit at the limit", 248, 0x600100, 0x600104, 1, 0},
      {"a run that would reach it exactly leaves the fast path", 244, 0x600100, 0x600106, 1, 0},
      {"below the limit: one addition", 100, 0x600100, 0x600106, 0, 112},
      {"an empty run is free", 255, 0x600100, 0x600100, 0, 255},
      {"a backwards run is free", 255, 0x600106, 0x600100, 0, 255},
      {"the crossing instruction has an extension word", 250, 0x600200, 0x600206, 1, 4},
      {"an odd start is rounded down", 250, 0x600101, 0x600106, 1, 4},
  };
  for (const run_case& c : cases) {
    g_slice_ends = 0;
    cpu->cycles = c.start;
    snd_cyr(cpu, c.from, c.to);
    EXPECT_EQ(g_slice_ends, c.ends) << c.what;
    EXPECT_EQ(cpu->cycles, c.after) << c.what;
    EXPECT_EQ(cpu->slice_limit, 256) << c.what;
  }
}

// Level 3's handler: notes the cycles it was entered at and d0, clobbers
// d0, drops the level as SSP 1's acknowledge would, and returns by rte.
std::vector<int32_t> g_entered;
uint32_t level3_handler(snd_cpu* cpu) {
  g_entered.push_back(cpu->cycles);
  cpu->d[0] = 99;
  snd_driver_c()->set_irq(0);
  return snd_rte(cpu);
}

TEST_F(SndCharge, APendingEventIsTakenAtTheFirstHalfwordThatCosts) {
  kt_test::snd_program p;
  p.costs(0x600300, {0, 0, 6, 4}).routine(0x600400, level3_handler).autovector(3, 0x600400);
  snd_cpu* cpu = up(p);
  g_entered.clear();
  cpu->d[0] = 5;
  cpu->cycles = 10;
  cpu->event_pending = 1;
  snd_driver_c()->set_irq(3);
  snd_cyr(cpu, 0x600300, 0x600308);
  ASSERT_EQ(g_entered.size(), 1u);
  EXPECT_EQ(g_entered[0], 10 + 6 + 44) << "the zero-cost halfwords took nothing";
  EXPECT_EQ(cpu->cycles, 10 + 6 + 44 + 20 + 4) << "the handler's cycles stay charged";
  EXPECT_EQ(cpu->d[0], 5) << "the routine's registers survive the charge";
  EXPECT_EQ(cpu->sr, 0x2000);
  EXPECT_EQ(g_slice_ends, 0);

  // Nothing acceptable: the pending event is cleared and nothing else.
  cpu->event_pending = 1;
  cpu->cycles = 10;
  snd_cyr(cpu, 0x600300, 0x600308);
  EXPECT_EQ(cpu->event_pending, 0);
  EXPECT_EQ(cpu->cycles, 20);
  EXPECT_EQ(g_entered.size(), 1u);
}

TEST_F(SndCharge, TheCycleTracePrintsEveryHalfwordOfARunInTheWindow) {
  kt_test::scoped_switch trace("KT_SND_CYTR", "1");
  kt_test::scoped_switch window("KT_SND_TW", "0:0-0:0");
  kt_test::snd_program p;
  p.costs(0x600600, {4, 0, 0, 8});
  snd_cpu* cpu = up(p);
  cpu->cycles = 100;
  kt_test::capture_log_begin();
  snd_cyr(cpu, 0x600600, 0x600608);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[cy] 600600 4 cyc 100 slice 0\n"
            "[cy] 600602 0 cyc 104 slice 0\n"
            "[cy] 600604 0 cyc 104 slice 0\n"
            "[cy] 600606 8 cyc 104 slice 0\n");
  EXPECT_EQ(cpu->cycles, 112);
}

TEST_F(SndCharge, TheInstructionsOfVaryingTimeChargeTheirOwnParts) {
  kt_test::snd_program p;
  p.cost(0x600700, 38).cost(0x600704, 140).cost(0x600708, 6).cost(0x60070C, 8);
  snd_cpu* cpu = up(p);
  auto charged = [&](auto&& charge) {
    cpu->cycles = 0;
    charge();
    return cpu->cycles;
  };

  struct dbra_case {
    uint32_t before, after;
    int loops;
    int32_t cycles;
  };
  for (const dbra_case& c : {dbra_case{0x12340000, 0x1234FFFF, 0, 14}, dbra_case{0x12340005, 0x12340004, 1, 10},
                             dbra_case{0x0000FFFF, 0x0000FFFE, 1, 10}}) {
    cpu->d[3] = int32_t(c.before);
    int loops = -1;
    EXPECT_EQ(charged([&] { loops = snd_dbra(cpu, 3); }), c.cycles) << std::hex << c.before;
    EXPECT_EQ(loops, c.loops) << std::hex << c.before;
    EXPECT_EQ(uint32_t(cpu->d[3]), c.after) << std::hex << c.before;
  }

  EXPECT_EQ(charged([&] { snd_bcc(cpu, true, false); }), 10);
  EXPECT_EQ(charged([&] { snd_bcc(cpu, false, false); }), 8);
  EXPECT_EQ(charged([&] { snd_bcc(cpu, false, true); }), 12);
  EXPECT_EQ(charged([&] { snd_cy_shift(cpu, 0x600708, 0x60070A, 5); }), 16) << "lsl.w #5";
  EXPECT_EQ(charged([&] { snd_cy_movem(cpu, 0x60070C, 0x600710, 5); }), 48) << "five registers stored";

  struct multiply_case {
    uint32_t source;
    int32_t mulu, muls;
  };
  const multiply_case multiplies[] = {
      {0x0000, 0, 0}, {0x0001, 2, 4}, {0x5555, 16, 32}, {0xFFFF, 32, 2}, {0x8000, 2, 2},
  };
  for (const multiply_case& c : multiplies) {
    EXPECT_EQ(charged([&] { snd_cy_mulu(cpu, 0x600700, 0x600702, c.source); }), 38 + c.mulu) << std::hex << c.source;
    EXPECT_EQ(charged([&] { snd_cy_muls(cpu, 0x600700, 0x600702, c.source); }), 38 + c.muls) << std::hex << c.source;
  }

  struct divide_case {
    uint32_t dividend, divisor, after;
    uint64_t traps;
  };
  const divide_case divides[] = {
      {100, 7, 0x0002000E, 0},
      {100, 0, 100, 1},                  // trap 5, unchanged
      {0x10000000, 1, 0x10000000, 1},    // the quotient does not fit: unchanged
      {0x0001FFFF, 0x10000, 0x0001FFFF, 2},  // the divisor is its low word: 0
  };
  for (const divide_case& c : divides) {
    cpu->d[1] = int32_t(c.dividend);
    EXPECT_EQ(charged([&] { snd_divu(cpu, 0x600704, 0x600706, 1, c.divisor); }), 140);
    EXPECT_EQ(uint32_t(cpu->d[1]), c.after) << std::hex << c.dividend << " / " << c.divisor;
    EXPECT_EQ(snd_trap_count(), c.traps);
  }
}

// The register writes the chips see, as text.
std::vector<std::string> g_writes;
void note_write(int chip, uint32_t address, uint32_t value, uint32_t mask) {
  char line[48];
  std::snprintf(line, sizeof line, "%d %03X %04X/%04X", chip, address, value, mask);
  g_writes.emplace_back(line);
}

TEST_F(SndCharge, TheChipsAreReachedByTheirWindowsAndTheBusEverywhereElse) {
  kt_test::snd_program p;
  up(p);
  g_writes.clear();
  snd_api_set_trace(note_write);
  dev_wr8(0x100401, 0x12);
  dev_wr8(0x100400, 0x12);
  dev_wr16(0x300402, 0xBEEF);
  dev_wr32(0x100C04, 0x11112222);
  dev_wr32(0x310404, 0x33334444);  // outside the 4 KB window: the bus, unmapped
  dev_wr8(0x000010, 0x77);  // RAM: the bus
  dev_put(0x100000 + 32 * 3, 0x208, 0x1234);
  dev_put32(0x300000 + 32 * 31, 0x210, 0xAAAABBBB);
  dev_put(0x200060, 0x208, 0x5555);  // not a window: dropped
  dev_dsp_put(0x100802, 0x0ABC);
  kt_test::capture_log_begin();
  dev_dsp_put(0x200800, 0x0DEF);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] DSP write at 200800: not a chip window\n");
  snd_api_set_trace(nullptr);

  const std::vector<std::string> want = {
      "0 400 0012/00FF", "0 400 1200/FF00", "1 402 BEEF/FFFF", "0 C04 1111/FFFF", "0 C06 2222/FFFF",
      "0 068 1234/FFFF", "1 3F0 AAAA/FFFF", "1 3F2 BBBB/FFFF", "0 802 0ABC/FFFF"};
  EXPECT_EQ(g_writes, want);
  EXPECT_EQ(snd_bus_rd8(0x000010), 0x77u);
  EXPECT_EQ(dev_rd8(0x000010), 0x77u);
  EXPECT_EQ(dev_rd16(0x500000), 0xFFFFu) << "open bus";
}

TEST_F(SndCharge, AMonitorSelectByteThatIsNoSlotBoundarySaysSoOnce) {
  kt_test::snd_program p;
  up(p);
  g_writes.clear();
  snd_api_set_trace(note_write);
  kt_test::capture_log_begin();
  dev_monitor_select(0x100000, 0x0C);
  dev_monitor_select(0x300000, 0x0C);
  dev_monitor_select(0x100000, 0x10);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] monitor select byte 0C is not slot * 8\n");
  snd_api_set_trace(nullptr);
  // Byte 0x0C is slot 1 (slot * 8 in the select register's high byte).
  const std::vector<std::string> want = {"0 408 0800/FF00", "1 408 0800/FF00", "0 408 1000/FF00"};
  EXPECT_EQ(g_writes, want);
}

// ---- the call forms ----

// A body that ends in rts when called natively; its entry pops the return
// address for calls that come through the step loop.
uint32_t body(snd_cpu* cpu) {
  cpu->d[2] += 1;
  snd_cy(cpu, 16);
  return 0;
}
uint32_t h_body(snd_cpu* cpu) { return snd_popping_entry<body>(cpu); }
// A routine that returns by popping two longs: somewhere else than its
// caller's return address.
uint32_t skips_a_frame(snd_cpu* cpu) {
  (void)snd_pop32(cpu);
  return snd_rts(cpu);
}

TEST_F(SndCharge, ANativeBodyLeavesA7WhereItsEntryPopsTheReturnAddress) {
  kt_test::snd_program p;
  p.routine(0x600800, h_body).routine(0x600900, skips_a_frame);
  snd_cpu* cpu = up(p);
  cpu->a[7] = 0x7F000;
  EXPECT_EQ(body(cpu), 0u);
  EXPECT_EQ(cpu->a[7], 0x7F000) << "native: no return address pushed or popped";

  snd_bsr_call(cpu, 0x600A00, 0x600A04, 0x600800);
  EXPECT_EQ(cpu->a[7], 0x7F000) << "through the entry: pushed by the call, popped by the entry";
  EXPECT_EQ(cpu->d[2], 2);

  cpu->a[7] = 0x7EFFC;
  snd_bus_wr32(0x7EFFC, 0x600B00);  // a frame below the call's
  kt_test::capture_log_begin();
  snd_bsr_call(cpu, 0x600A10, 0x600A14, 0x600900);
  EXPECT_EQ(kt_test::capture_log_end(), "[snd] 600A10: unexpected return\n");
  EXPECT_EQ(cpu->a[7], 0x7F000) << "the callee popped one long more than the call pushed";
}

}  // namespace
