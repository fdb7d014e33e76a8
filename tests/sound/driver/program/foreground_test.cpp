// The foreground loop: the order it visits the two chips' stream records in
// and what each visit costs, the refills of the rings by phase and monitor
// byte, the partial, looping and stopping ends of a stream, the points it
// can be entered at, and a resume inside the block copy.
#include "sound/driver/program/foreground.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sound/driver/cpu/ops.h"
#include "sound/driver/program/ram_map.h"
#include "tests/support/sound/drv_later.h"
#include "sound/driver/program/notes.h"
#include "sound/driver/cpu/bus.h"
#include "sound/driver/cpu/charge.h"
#include "sound/board/driver_ops.h"
#include "sound/ssp/front.h"
#include "sound/ssp/chip.h"
#include "tests/support/sound/snd_program.h"

namespace {

uint32_t rd8(uint32_t a) { return snd_bus_rd8(a); }
uint32_t rd32(uint32_t a) { return snd_bus_rd32(a); }

constexpr uint32_t k_copy1 = 0x46A;  // copy 1's shift past 0x601BEC
constexpr uint32_t k_source = 0x040000;  // the test's sample data, in RAM 1
constexpr uint32_t k_ring = 0x010000;    // record 0's ring
constexpr uint32_t k_pattern_bytes = 0x4000;

uint32_t record(int chip, uint32_t i) {
  return (chip ? k_bus_ram2_base : k_bus_ram1_base) + k_ram_streams + k_record_bytes * i;
}
uint8_t pattern(uint32_t offset) { return uint8_t(offset * 7 + (offset >> 8) + 1); }

struct stopped {};
std::function<bool()> g_go_on;
int scripted_slice_end() {
  if (!g_go_on()) throw stopped{};
  return 1;
}

class DriverFg : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.own_routines().reset(k_ram_stack_top, k_pc_fg_entry);
    cpu_ = p_.up();
    cpu_->a[7] = int32_t(k_ram_stack_top);
    for (int chip = 0; chip < 2; chip++) {
      for (uint32_t i = 0; i < k_voices; i++) snd_bus_wr8(record(chip, i) + k_stream_monitor, ((i + 1) & 31) * 8);
    }
    for (uint32_t o = 0; o < k_pattern_bytes; o++) snd_bus_wr8(k_source + o, pattern(o));
  }
  void TearDown() override {
    snd_slice_hook = nullptr;
    g_go_on = nullptr;
    kt_test::snd_program::down();
  }

  // Record 0 of chip 0 streaming: flags, phase, count, loop start and
  // count, its source at k_source and its ring and write address at k_ring.
  void stream(uint32_t flags, uint32_t phase, uint32_t count, uint32_t loop_start = 0, uint32_t loop_count = 0x80000000) {
    const uint32_t r = record(0, 0);
    snd_bus_wr8(r + k_stream_flags, flags);
    snd_bus_wr8(r + k_stream_phase, phase);
    snd_bus_wr32(r + k_stream_source, k_source);
    snd_bus_wr32(r + k_stream_write, k_ring);
    snd_bus_wr32(r + k_stream_remaining, count);
    snd_bus_wr32(r + k_stream_ring, k_ring);
    snd_bus_wr32(r + k_stream_loop_start, loop_start);
    snd_bus_wr32(r + k_stream_loop_count, loop_count);
  }
  void monitor(int chip, uint32_t byte) { snd_api_chip_for_test(chip)->st.monitor = uint16_t(byte); }

  // Enters the loop at pc natively; the first slice ends after limit
  // cycles, later ones every 256, and at each go_on says whether to run on.
  // The pc the last slice ended at.
  uint32_t run(uint32_t pc, int32_t limit, std::function<bool()> go_on = [] { return false; }) {
    snd_driver_c()->set_irq(0);
    cpu_->cycles = 0;
    cpu_->slice_limit = limit;
    cpu_->event_pending = 0;
    g_go_on = std::move(go_on);
    snd_slice_hook = scripted_slice_end;
    try {
      snd2_fg(cpu_, pc);
    } catch (stopped) {
    }
    snd_slice_hook = nullptr;
    return cpu_->pc;
  }
  // Runs from record 0 of chip 0 until the loop has left record 0 with its
  // phase no longer phase, or 40 slices have passed: the phase then.
  uint32_t run_to_refill(uint32_t phase) {
    cpu_->a[6] = int32_t(record(0, 0));
    int slices = 0;
    const uint32_t r = record(0, 0);
    run(k_pc_fg_entry, 256, [&] {
      const bool done = rd8(r + k_stream_phase) != phase && uint32_t(cpu_->a[6]) != r;
      return !done && ++slices < 40;
    });
    return rd8(record(0, 0) + k_stream_phase);
  }
  // Whether the ring's block at offset holds the source's bytes from from,
  // the first copied of them, then zeros.
  bool block_is(uint32_t offset, uint32_t from, uint32_t copied) {
    for (uint32_t i = 0; i < 512; i++) {
      const uint32_t want = i < copied ? pattern(from + i) : 0;
      if (rd8(k_ring + offset + i) != want) return false;
    }
    return true;
  }

  kt_test::snd_program p_;
  snd_cpu* cpu_ = nullptr;
};

// All 64 records idle and no command: 114 cycles a record, 16 more where a
// chip's last record hands over to the other chip (12 on the way back,
// where copy 1 loads the first record's address with a shorter
// instruction), and each stop lands exactly on the pc the listing gives.
TEST_F(DriverFg, IdleRecordsVisitChipZeroThenChipOneAtTheirCost) {
  // The monitor of the chip last served holds the slot after its last
  // record examined.
  struct Case {
    int32_t cycles;
    uint32_t pc, a6;
    int chip, slot;
  } const cases[] = {
      {114, 0x601BF0, record(0, 1), 0, 1},
      {114 * 31, 0x601BF0, record(0, 31), 0, 31},
      {114 * 31 + 130, 0x601BF0 + k_copy1, record(1, 0), 0, 0},
      {114 * 62 + 130, 0x601BF0 + k_copy1, record(1, 31), 1, 31},
      {114 * 62 + 130 + 126, 0x601BF0, record(0, 0), 1, 0},
  };
  for (const Case& c : cases) {
    snd_bus_wr8(k_ram_busy, 0);
    cpu_->a[6] = int32_t(record(0, 0));
    EXPECT_EQ(run(k_pc_fg_entry, c.cycles), c.pc) << c.cycles;
    EXPECT_EQ(uint32_t(cpu_->a[6]), c.a6) << c.cycles;
    EXPECT_EQ(rd8(k_ram_busy), 1u) << c.cycles;
    EXPECT_EQ(snd_api_chip_for_test(c.chip)->st.mslc, c.slot) << c.cycles;
    cpu_->a[6] = int32_t(record(0, 0));
    EXPECT_EQ(run(k_pc_fg_entry, c.cycles + 1), c.pc + 2) << "one cycle on: the next instruction, " << c.cycles;
  }
}

// The refill by phase and the monitor's bit 7: the first half's block 0
// waits for bit 7 set and comes from the ring start, the second half's
// waits for it clear, and the blocks between follow at once.
TEST_F(DriverFg, ARingIsRefilledByPhaseAndTheMonitorsBitSeven) {
  struct Case {
    uint32_t phase, monitor;
    bool filled;
  } const cases[] = {
      {0x00, 0x00, false}, {0x00, 0x80, true}, {0x80, 0x80, false},
      {0x80, 0x00, true},  {0x20, 0x00, true}, {0x20, 0x80, true},
  };
  for (const Case& c : cases) {
    SetUp();
    stream(0x80, c.phase, 0x10000);
    snd_bus_wr32(record(0, 0) + k_stream_write, k_ring + 0x400);
    monitor(0, c.monitor);
    const uint32_t phase = run_to_refill(c.phase);
    const uint32_t r = record(0, 0);
    if (!c.filled) {
      EXPECT_EQ(phase, c.phase) << c.phase << " " << c.monitor;
      EXPECT_EQ(rd32(r + k_stream_remaining), 0x10000u);
      continue;
    }
    const uint32_t at = c.phase == 0 ? 0 : 0x400;
    EXPECT_EQ(phase, c.phase + 0x10) << c.phase << " " << c.monitor;
    EXPECT_TRUE(block_is(at, 0, 512)) << c.phase << " " << c.monitor;
    EXPECT_EQ(rd32(r + k_stream_remaining), 0x10000u - 512);
    EXPECT_EQ(rd32(r + k_stream_source), k_source + 512);
    EXPECT_EQ(rd32(r + k_stream_write), k_ring + at + 512);
  }
}

// From phase 0x20 the blocks 2-7 come on six visits in a row whatever the
// monitor says; then the record waits at the half.
TEST_F(DriverFg, BlocksTwoToSevenFollowWithoutTheMonitor) {
  stream(0x80, 0x20, 0x10000);
  snd_bus_wr32(record(0, 0) + k_stream_write, k_ring + 0x400);
  monitor(0, 0x80);
  cpu_->a[6] = int32_t(record(0, 0));
  int slices = 0;
  run(k_pc_fg_entry, 256, [&] { return ++slices < 200; });
  EXPECT_EQ(rd8(record(0, 0) + k_stream_phase), 0x80u);
  EXPECT_EQ(rd32(record(0, 0) + k_stream_remaining), 0x10000u - 6 * 512);
  for (uint32_t b = 0; b < 6; b++) EXPECT_TRUE(block_is(0x400 + 512 * b, 512 * b, 512)) << b;
}

// The ends of a stream, visit by visit: the partial block and silence, a
// streamed loop's overshoot, and a loop inside the ring stopping at the
// half with the slot's loop words written.
TEST_F(DriverFg, AStreamEndsInSilenceLoopsOnOrStopsAtTheHalf) {
  const uint32_t r = record(0, 0);
  // Not looping, 100 bytes past a full block.
  stream(0x80, 0x10, 100);
  snd_bus_wr32(r + k_stream_write, k_ring);
  ASSERT_EQ(run_to_refill(0x10), 0x20u);
  EXPECT_TRUE(block_is(0, 0, 512));
  EXPECT_EQ(rd32(r + k_stream_remaining), uint32_t(-412));
  ASSERT_EQ(run_to_refill(0x20), 0x30u);
  EXPECT_TRUE(block_is(512, 512, 100)) << "100 bytes, then 412 zeros";
  EXPECT_EQ(rd32(r + k_stream_remaining), 0x80000001u);
  for (uint32_t o = 1024; o < 1536; o++) snd_bus_wr8(k_ring + o, 0x55);
  ASSERT_EQ(run_to_refill(0x30), 0x40u);
  EXPECT_TRUE(block_is(1024, 0, 0)) << "silence";
  EXPECT_EQ(rd32(r + k_stream_write), k_ring + 1536);

  // Looping, 100 bytes over: on from the loop start plus the overshoot.
  SetUp();
  stream(0x81, 0x10, uint32_t(-100), k_source + 0x800, 4000);
  ASSERT_EQ(run_to_refill(0x10), 0x20u);
  EXPECT_TRUE(block_is(0, 0x800 + 100, 512));
  EXPECT_EQ(rd32(r + k_stream_remaining), 3900u);
  EXPECT_EQ(rd32(r + k_stream_source), k_source + 0x800 + 100 + 512);

  // The loop in the ring: marked to stop, then stopping at the half.
  SetUp();
  stream(0x81, 0x10, uint32_t(-4), 0x80005678, 0xFFFF1234);
  ASSERT_EQ(run_to_refill(0x10), 0x80u);
  EXPECT_EQ(rd8(r + k_stream_flags), 0x85u);
  monitor(0, 0x00);
  ASSERT_EQ(run_to_refill(0x80), 0u);
  EXPECT_EQ(rd8(r + k_stream_flags), 0u);
  const sn_slot& slot = snd_api_chip_for_test(0)->st.slots[0];
  EXPECT_EQ(slot.regs[0x04 / 2], 0x5678u);
  EXPECT_EQ(slot.regs[0x06 / 2], 0x1234u);
}

TEST_F(DriverFg, TheResumablePointsOfBothCopies) {
  struct Case {
    uint32_t pc;
    bool resumable, fg;
  } const cases[] = {
      {0x601BBC, true, true},   {0x601C7E, true, true},   {0x6020E8, true, true},  {0x601C80, false, true},
      {0x601D1A, false, true},  {0x602054, false, true},  {0x601D09, false, true}, {0x601D0A, true, true},
      {0x601DFE, true, true},   {0x601E18, false, false}, {0x601F1E, false, false}, {0x601F20, false, true},
      {0x601BF0 + k_copy1, true, true}, {0x602282, false, false}, {0x601BBA, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snd2_fg_can_resume(c.pc), c.resumable) << std::hex << c.pc;
    EXPECT_EQ(snd2_is_fg(c.pc), c.fg) << std::hex << c.pc;
  }
}

// Entered at the block copy's second instruction (step 0's store), the
// loop stores the eleven longs its registers hold, then loads on from a1.
TEST_F(DriverFg, AResumeInsideTheBlockCopyStoresTheLongsAlreadyLoaded) {
  const uint32_t r = record(0, 0);
  stream(0x80, 0x10, 0x1000);
  for (int i = 0; i < 8; i++) cpu_->d[i] = int32_t(0x11111111u * uint32_t(i + 1));
  cpu_->a[0] = int32_t(0xA0A0A0A0);
  cpu_->a[3] = int32_t(0xA3A3A3A3);
  cpu_->a[4] = int32_t(0xA4A4A4A4);
  cpu_->a[1] = int32_t(k_source + 44);
  cpu_->a[2] = int32_t(k_ring);
  cpu_->a[6] = int32_t(r);
  const uint32_t c = run(0x601C7E, 2384 - 100 + 16 + 16);
  EXPECT_EQ(c, 0x601D12u) << "the copy and the two stores ran";
  EXPECT_EQ(rd32(k_ring), 0x11111111u);
  EXPECT_EQ(rd32(k_ring + 32), 0xA0A0A0A0u);
  EXPECT_EQ(rd32(k_ring + 40), 0xA4A4A4A4u);
  for (uint32_t i = 44; i < 512; i++) ASSERT_EQ(rd8(k_ring + i), pattern(i)) << i;
  EXPECT_EQ(rd32(r + k_stream_write), k_ring + 512);
  EXPECT_EQ(rd32(r + k_stream_source), k_source + 512);
}

// While commands wait, each idle record calls the dispatch once: one entry
// a record, in the queue's order.
TEST_F(DriverFg, EachIdleRecordTakesOneQueuedCommand) {
  for (uint32_t i = 0; i < 3; i++) {
    for (uint32_t b = 0; b < 4; b++) snd_bus_wr8(k_ram_queue + 4 * i + b, b == 0 ? 0x90 | i : b == 1 ? 0x40 + i : 0);
  }
  snd_bus_wr8(k_ram_queue_count, 3);
  snd_later_forget();
  kt_test::snd_stand_in(k_pc_h_midi_9n, snd_later_noted);
  cpu_->a[6] = int32_t(record(0, 0));
  run(k_pc_fg_entry, 8 * 114 + 3 * 60);
  snd_later_call calls[4];
  ASSERT_EQ(snd_later_calls(calls, 4), 3u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(calls[i].pc, k_pc_h_midi_9n);
    EXPECT_EQ(calls[i].d5, i);
    EXPECT_EQ(calls[i].a3, k_ram_queue + 4 * i + 1);
  }
  EXPECT_EQ(rd8(k_ram_queue_count), 0u);
  EXPECT_EQ(uint32_t(cpu_->a[7]), k_ram_stack_top) << "every call came back";
}

uint32_t return_elsewhere(snd_cpu* cpu) {
  (void)snd_pop32(cpu);
  return 0x601BBC;
}

// A queue dispatch that returns elsewhere, and a pc that is no point the
// loop resumes at, stop the program with their reason (run comes back).
TEST(DriverFgFault, AFaultInTheLoopStopsTheProgram) {
  struct Case {
    const char* what;
    uint32_t entry;
    const char* why;
  } cases[] = {
      {"a dispatch that returns elsewhere", 0x601BBC, "the queue dispatch did not return to the foreground loop"},
      {"no resumable point", 0x601BE8, "the foreground loop cannot go on at 601BE8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt_test::snd_program p;
    p.reset(k_ram_stack_top, c.entry).routine(0x6007DE, return_elsewhere);
    p.up();
    snd2_set_fg(snd_fg_program());
    snd_bus_wr8(k_ram_queue_count, 1);
    snd_driver_c()->run();
    ASSERT_NE(snd_driver_c()->fault(), nullptr);
    EXPECT_EQ(std::string(snd_driver_c()->fault()), c.why);
    kt_test::snd_program::down();
  }
}

}  // namespace
