// The SCSI DMA engine: programs run on the runtime's controller model,
// stepped by the interrupt entry to their end, and a fake controller for
// what the model cannot show (a wrong identity, a pointer that disagrees,
// the status bits one at a time).
#include "game/world/scsidma.h"

#include <string>
#include <utility>
#include <vector>

#include "game/system/comm.h"
#include "program/field_work.h"
#include "runtime/ppc/field_clock.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/timing_probe.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t k_program = 0x110000;
constexpr uint32_t k_program_2 = 0x110400;
constexpr uint32_t k_sources = 0x111000;
constexpr uint32_t k_targets = 0x112000;
constexpr uint32_t k_move_words = 4;
constexpr uint32_t k_target_stride = 0x40;

uint32_t time_base() { return kt_timebase(k_spr_tbl_read); }
uint32_t source_word(uint32_t move, uint32_t i) { return 0x5000000 + 0x100 * move + i; }
uint32_t target(uint32_t first_move, uint32_t move) {
  return k_targets + k_target_stride * (first_move + move);
}

// A program of moves of k_move_words words each, from the sources to the
// targets from first_move on, closed by the end; its words as the
// controller reads them.
void write_program(uint32_t at, uint32_t moves, uint32_t first_move = 0) {
  auto put = [&](uint32_t word) {
    plant32(at, __builtin_bswap32(word));
    at += 4;
  };
  for (uint32_t m = 0; m < moves; m++) {
    uint32_t source = k_sources + k_target_stride * (first_move + m);
    for (uint32_t i = 0; i < k_move_words; i++) plant32(source + 4 * i, source_word(first_move + m, i));
    put(k_scripts_move | 4 * k_move_words);
    put(source);
    put(target(first_move, m));
  }
  put(k_scripts_end);
  put(k_scripts_end_operand);
}

// How many of the moves from first_move on have landed.
uint32_t moves_landed(uint32_t moves, uint32_t first_move = 0) {
  uint32_t landed = 0;
  for (uint32_t m = 0; m < moves; m++) {
    bool whole = true;
    for (uint32_t i = 0; i < k_move_words; i++) {
      whole = whole && peek32(target(first_move, m) + 4 * i) == source_word(first_move + m, i);
    }
    landed += whole;
  }
  return landed;
}

// A register byte of the runtime's controller (a read of DSTAT clears it).
uint8_t model_reg(uint32_t address) {
  return uint8_t(kt_test::device_read_word(address & ~3u, 1) >> (24 - 8 * (address & 3)));
}
uint32_t model_pointer() {
  return __builtin_bswap32(kt_test::device_read_word(k_scsi_dsp, 1));
}

// ---- the fake controller -------------------------------------------------------------------

struct FakeController {
  uint32_t identity = k_scsi_pci_identity;
  uint8_t regs[64] = {};
  uint32_t pointer = 0;  // DSP as the controller holds it
  Writes config_writes;
  Writes writes;  // register address, value
  int dstat_reads = 0;
};
FakeController g_fake;

uint8_t& fake_reg(uint32_t address) { return g_fake.regs[address - k_scsi_regs]; }

const scsidma_controller k_fake_controller = {
    .config_read = [](uint32_t reg) { return reg == 0 ? g_fake.identity : 0u; },
    .config_write = [](uint32_t reg, uint32_t value) { g_fake.config_writes.push_back({reg, value}); },
    .read8 =
        [](uint32_t address) -> uint32_t {
      if (address == k_scsi_dstat) g_fake.dstat_reads++;
      return fake_reg(address);
    },
    .write8 =
        [](uint32_t address, uint32_t value) {
          g_fake.writes.push_back({address, value});
          fake_reg(address) = uint8_t(value);
        },
    .read32 = [](uint32_t address) { return address == k_scsi_dsp ? __builtin_bswap32(g_fake.pointer) : 0u; },
    .write32 =
        [](uint32_t address, uint32_t value) {
          g_fake.writes.push_back({address, value});
          if (address == k_scsi_dsp) g_fake.pointer = __builtin_bswap32(value);
        },
};

class WorldScsiDma : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    kt_test::transfers_ready();
    kt_ctx.r[1] = k_initial_stack;
  }
  void TearDown() override {
    scsidma_use_controller(nullptr);
    kt_test::WorldTest::TearDown();
  }
  static void use_fake() {
    g_fake = {};
    scsidma_use_controller(&k_fake_controller);
  }
};

// ---- set-up --------------------------------------------------------------------------------

// Only the controller's own identity programs it; the state bytes are
// cleared whatever answers.
TEST_F(WorldScsiDma, InitProgramsTheControllerOnlyWhenItAnswersItsIdentity) {
  struct Case {
    uint32_t identity;
    bool programmed;
  };
  const Case cases[] = {
      {0x00011000, true},
      {0x00100100, false},  // the identity as the bus carries it
      {0x00000000, false},
      {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.identity);
    use_fake();
    g_fake.identity = c.identity;
    fake_reg(k_scsi_dien) = 0x21;
    plant8(k_scsi_running, 0xFF);
    plant8(k_scsi_flags, 0xC0);
    EXPECT_EQ(scsidma_init(), c.identity);
    EXPECT_EQ(peek8(k_scsi_running), 0);
    EXPECT_EQ(peek8(k_scsi_flags), 0);
    if (c.programmed) {
      EXPECT_EQ(g_fake.config_writes, (Writes{{0x14, 0xF9000000}, {0x0C, 0x0000FF00}, {0x04, 6}}));
      EXPECT_EQ(g_fake.writes, (Writes{{k_scsi_dmode, 0xC1}, {k_scsi_dien, 0x29}}));
    } else {
      EXPECT_TRUE(g_fake.config_writes.empty());
      EXPECT_TRUE(g_fake.writes.empty());
    }
  }
}

TEST_F(WorldScsiDma, InitFindsTheBoardsControllerAndSetsItUp) {
  EXPECT_EQ(scsidma_init(), 0x00011000u);
  EXPECT_EQ(model_reg(k_scsi_dmode), 0xC1);
  EXPECT_EQ(model_reg(k_scsi_dien), 0x08);
}

// ---- programs on the board's controller ------------------------------------------------------

// Each move is one step, 34 ticks or more after the one before, and the
// step after the last move ends the program: the controller is not started
// on its end instruction (which would flag an interrupt of its own).
TEST_F(WorldScsiDma, ProgramsRunAStepAMoveAndEndAfterTheLast) {
  for (uint32_t moves : {1u, 2u, 5u}) {
    SCOPED_TRACE(moves);
    write_program(k_program, moves, 10 * moves);
    uint32_t start = time_base();
    scsidma_run(k_program);
    scsidma_wait();
    EXPECT_GE(time_base() - start, 33 + 34 * moves);
    EXPECT_EQ(moves_landed(moves, 10 * moves), moves);
    EXPECT_EQ(peek8(k_scsi_running), 0);
    EXPECT_EQ(peek8(k_scsi_flags), 0);
    EXPECT_EQ(peek32(k_scsi_shadow_pc), k_program + 12 * moves);
    EXPECT_EQ(peek8(k_scsi_mismatches), 0);
    EXPECT_EQ(model_pointer(), k_program + 12 * moves);
    EXPECT_EQ(model_reg(k_scsi_istat), 0);
    EXPECT_EQ(model_reg(k_scsi_dstat), 0);
  }
}

// A second start while the first program is claimed waits for its end: had
// it not, the first program's later moves would never run. (It is long
// enough to outlast the timing points of the second start before its
// wait.)
TEST_F(WorldScsiDma, RunWhileAProgramIsClaimedWaitsForIt) {
  write_program(k_program, 12);
  write_program(k_program_2, 2, 12);
  scsidma_run(k_program);
  ASSERT_EQ(peek8(k_scsi_running), 0xFF);
  ASSERT_LT(moves_landed(12), 12u);
  scsidma_run(k_program_2);
  EXPECT_EQ(moves_landed(12), 12u);
  EXPECT_NE(peek32(k_scsi_wait_total), 0u);  // the second start's wait
  EXPECT_EQ(peek8(k_scsi_flags), k_scsi_claimed);
  scsidma_wait();
  EXPECT_EQ(moves_landed(2, 12), 2u);
  EXPECT_EQ(peek8(k_scsi_mismatches), 0);
}

// Four moves: the start's own timing points step two of them, so the wait
// has two left.
TEST_F(WorldScsiDma, WaitAddsItsTicksToTheTotalModulo2To32) {
  write_program(k_program, 4);
  plant32(k_scsi_wait_total, 0xFFFFFFF0);
  scsidma_run(k_program);
  kt_ctx.cr = 0;
  kt_ctx.xer = k_xer_so;
  uint32_t start = time_base();
  scsidma_wait_abi();
  uint32_t waited = time_base() - start;
  ASSERT_GT(waited, 0x10u);
  EXPECT_EQ(peek32(k_scsi_wait_total), 0xFFFFFFF0u + waited);
  EXPECT_EQ(kt_crf(0), k_cr_eq | k_cr_so);
}

// The copy writes its one-move program (the byte count kept to whole words
// of 24 bits), starts it and leaves it claimed; its guest entry leaves the
// settle delay's registers.
TEST_F(WorldScsiDma, CopyStartsItsOneMoveProgram) {
  struct Case {
    uint32_t count, bytes;
  };
  for (const Case& c : {Case{0, 0}, Case{3, 12}, Case{0x400001, 4}}) {
    SCOPED_TRACE(c.count);
    for (uint32_t i = 0; i < 3; i++) plant32(k_sources + 4 * i, 0xC0C0C000 + c.count + i);
    for (uint32_t i = 0; i < 3; i++) plant32(k_targets + 4 * i, 0);
    kt_ctx.r[3] = k_targets, kt_ctx.r[4] = k_sources, kt_ctx.r[5] = c.count;
    scsidma_copy_abi();
    const uint32_t script[] = {0xC0000000 | c.bytes, k_sources, k_targets, 0x98080000, 1};
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(peek32(0x100580 + 4 * i), __builtin_bswap32(script[i])) << i;
    EXPECT_EQ(peek8(k_scsi_flags), k_scsi_claimed);
    uint32_t r6 = kt_ctx.r[6], cr = kt_ctx.cr, xer = kt_ctx.xer;
    delay_live();
    EXPECT_EQ(kt_ctx.r[6], r6);
    EXPECT_EQ(kt_ctx.cr, cr);
    EXPECT_EQ(kt_ctx.xer, xer);

    scsidma_wait();
    for (uint32_t i = 0; i < 3; i++) {
      EXPECT_EQ(peek32(k_targets + 4 * i), i < c.bytes / 4 ? 0xC0C0C000 + c.count + i : 0u) << i;
    }
  }
}

// The starts' charges between their timing points, on the fake (whose
// registers cost no guest time): the entry, the wait for a claimed program
// (ended already), the claim, the acknowledgement, the program's start, the
// settle (with the delay's own passes) and the end.
TEST_F(WorldScsiDma, StartsChargeBetweenTheirTimingPointsAsTheGuestRoutines) {
  struct Case {
    const char* name;
    void (*start)();
    bool claimed;
    std::vector<uint64_t> charges;  // to each timing point but the settle's, then to the end
  };
  const Case cases[] = {
      {"run", [] { scsidma_run(k_program); }, false, {14, 0, 12, 10}},
      {"run after a claimed program", [] { scsidma_run(k_program); }, true, {10, 23, 4, 0, 12, 10}},
      {"copy", [] { scsidma_copy(k_targets, k_sources, 4); }, false, {19, 0, 29, 15}},
      {"copy after a claimed program", [] { scsidma_copy(k_targets, k_sources, 4); }, true,
       {15, 23, 4, 0, 29, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake();
    plant8(k_scsi_running, 0);
    plant8(k_scsi_flags, c.claimed ? k_scsi_claimed : 0);
    kt_test::timing_probe probe;
    probe.run(c.start);
    std::vector<uint64_t> points = probe.insns();
    points.insert(points.begin(), probe.start_insns());
    points.push_back(kt_guest_insns());
    ASSERT_EQ(points.size(), c.charges.size() + 2);
    std::vector<uint64_t> charges;
    for (size_t i = 1; i < points.size(); i++) charges.push_back(points[i] - points[i - 1]);
    // The settle's: 2, then the delay's own.
    size_t settle = charges.size() - 2;
    EXPECT_GT(charges[settle], 2u);
    charges.erase(charges.begin() + long(settle));
    EXPECT_EQ(charges, c.charges);
    EXPECT_EQ(peek8(k_scsi_flags), k_scsi_claimed);
    EXPECT_EQ(peek8(k_scsi_running), 0xFF);
  }
}

// ---- the step service on the fake -------------------------------------------------------------

// The service takes only the controller's single-step interrupt; for it
// the shadow pointer moves on a move, a pointer that disagrees is counted,
// and the next move is started 34 ticks ahead unless the end follows.
TEST_F(WorldScsiDma, StepServiceTakesOnlyTheSingleStepInterrupt) {
  constexpr uint32_t shadow = k_program;
  constexpr uint32_t next = shadow + 12;
  struct Case {
    const char* name;
    uint8_t istat, dstat;
    uint32_t pointer;
    bool end_next;
    uint8_t mismatches_before;
    // What follows.
    uint32_t cr5;
    Writes writes;
    uint32_t shadow_after;
    uint8_t mismatches, running;
  };
  const Case cases[] = {
      {"nothing pending", 0x00, 0x08, next, false, 0, k_cr_eq, {}, shadow, 0, 0xFF},
      {"bit 0x04 alone", 0x04, 0x08, next, false, 0, k_cr_eq, {{k_scsi_istat, 0x00}}, shadow, 0, 0xFF},
      {"status without a step", 0x01, 0x04, next, false, 0, k_cr_eq, {}, shadow, 0, 0xFF},
      {"a step", 0x05, 0x08, next, false, 0, k_cr_gt,
       {{k_scsi_istat, 0x01}, {k_scsi_dcntl, 0x15}}, next, 0, 0xFF},
      {"a pointer that disagrees", 0x01, 0x0C, next + 8, false, 0xFF, k_cr_gt,
       {{k_scsi_dcntl, 0x15}}, next, 0x00, 0xFF},
      {"the last step", 0x01, 0x08, next, true, 3, k_cr_gt, {}, next, 3, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_fake();
    fake_reg(k_scsi_istat) = c.istat;
    fake_reg(k_scsi_dstat) = c.dstat;
    fake_reg(k_scsi_dcntl) = 0x01;
    g_fake.pointer = c.pointer;
    write_program(shadow, c.end_next ? 1 : 2);
    plant32(k_scsi_shadow_pc, shadow);
    plant8(k_scsi_mismatches, c.mismatches_before);
    plant8(k_scsi_running, 0xFF);
    kt_ctx.cr = 0xFFFFFFFF;
    uint32_t start = time_base();
    scsidma_step_irq_abi();
    EXPECT_EQ(kt_ctx.cr, 0xFFFFF0FFu | c.cr5 << 8);
    EXPECT_EQ(g_fake.writes, c.writes);
    EXPECT_EQ(g_fake.dstat_reads, c.istat & 0x01 ? 1 : 0);
    EXPECT_EQ(peek32(k_scsi_shadow_pc), c.shadow_after);
    EXPECT_EQ(peek8(k_scsi_mismatches), c.mismatches);
    EXPECT_EQ(peek8(k_scsi_running), c.running);
    bool started = !c.writes.empty() && c.writes.back().first == k_scsi_dcntl;
    if (started) {
      EXPECT_GE(time_base() - start, 34u);
    }
  }
}

TEST_F(WorldScsiDma, AckReadsTheStatusOnlyWhenItHasNews) {
  struct Case {
    uint8_t istat;
    Writes writes;
    int dstat_reads;
    uint32_t r2;
  };
  const Case cases[] = {
      {0x00, {}, 0, 0x00},
      {0x04, {{k_scsi_istat, 0x00}}, 0, 0x00},
      {0x01, {}, 1, 0x01},
      {0x0D, {{k_scsi_istat, 0x09}}, 1, 0x09},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.istat);
    use_fake();
    fake_reg(k_scsi_istat) = c.istat;
    scsidma_ack_abi();
    EXPECT_EQ(kt_ctx.r[2], c.r2);
    EXPECT_EQ(g_fake.writes, c.writes);
    EXPECT_EQ(g_fake.dstat_reads, c.dstat_reads);
  }
}

// ---- waits --------------------------------------------------------------------------------

TEST_F(WorldScsiDma, PauseAndSettleWaitTheirTicks) {
  kt_ctx.cr = 0;
  uint32_t start = time_base();
  scsidma_step_pause_abi();
  EXPECT_GE(time_base() - start, 34u);
  EXPECT_EQ(kt_ctx.cr, 0x00000400u);  // CR5 greater

  start = time_base();
  scsidma_settle_abi();
  EXPECT_GE(time_base() - start, 33u);
  EXPECT_GE(kt_ctx.r[6] - start, 33u);
  uint32_t r6 = kt_ctx.r[6], cr = kt_ctx.cr, xer = kt_ctx.xer;
  delay_live();
  EXPECT_EQ(kt_ctx.r[6], r6);
  EXPECT_EQ(kt_ctx.cr, cr);
  EXPECT_EQ(kt_ctx.xer, xer);
}

// A program that never ends keeps the wait for ever while fields go on:
// past 60 fields one line says so and the guest's bytes are left as they
// were; the wait ends when the running byte is cleared at last.
uint32_t g_fields;
uint8_t g_running_seen, g_flags_seen;

void field_end_that_releases() {
  if (++g_fields != 75) return;
  g_running_seen = kt_r8(k_scsi_running);
  g_flags_seen = kt_r8(k_scsi_flags);
  kt_w8(k_scsi_running, 0);
}

struct HandoverInPlace {
  HandoverInPlace() { kt_field_set_handover(field_end_that_releases, nullptr); }
  ~HandoverInPlace() { kt_field_set_handover(kaltorrecomp_end_frame, kaltorrecomp_begin_frame); }
};

TEST_F(WorldScsiDma, WaitForAProgramThatNeverEndsTellsItOnceAndWaitsOn) {
  HandoverInPlace handover;
  g_fields = 0;
  plant8(k_scsi_running, 0xFF);
  plant8(k_scsi_flags, k_scsi_claimed);
  plant32(k_scsi_shadow_pc, k_program);
  kaltorrecomp_start_fields();
  kt_test::capture_log_begin();
  scsidma_wait();
  std::string log = kt_test::capture_log_end();

  EXPECT_EQ(g_running_seen, 0xFF);
  EXPECT_EQ(g_flags_seen, k_scsi_claimed);
  EXPECT_EQ(scsidma_fields_waited(), 75u);
  EXPECT_EQ(peek8(k_scsi_flags), 0);
  const std::string line =
      "[scsidma] the SCRIPTS program at 00110000 has not ended after 60 fields; still waiting\n";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

}  // namespace
