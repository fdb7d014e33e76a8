// The music board's program runtime over routines of the test's own at the
// boot and command-loop addresses: the first sample's budget, the serial
// interrupt one instruction after an EI with the receive ring's wrap, a
// replay that meets a log entry of another kind and ends there, the
// register block's reboot or resume at the command loop, a jump out of the
// program that stops it and the board's music, and a table the dispatcher
// cannot search refused.
#include "sound/dmb/dmb_driver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/dmb/dmb.h"
#include "tests/support/runtime/console_capture.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/state_file.h"

namespace {

constexpr uint16_t k_ring_write_pointer = 0x9002;

struct seen {
  int boots = 0;
  int loops = 0;
  uint8_t before_ei = 0xEE, after_ei = 0xEE, after_next = 0xEE;
  uint64_t ei_at = 0;
  int stray_after = 0;
};
seen g_seen;

// At 0x0068: the ring pointer at 0x8FFF, EI, one more instruction, then a
// loop that reads RAM.
uint16_t test_boot(uint16_t) {
  g_seen.boots++;
  dmbc_ww(k_ring_write_pointer, 0x8FFF);
  dmbc_step(16);
  g_seen.before_ei = dmb_mem_rd(0x8FFF);
  g_seen.ei_at = dmbc_t_states();
  dmbc_ei();
  g_seen.after_ei = dmb_mem_rd(0x8FFF);
  dmbc_step(4);
  g_seen.after_next = dmb_mem_rd(0x8FFF);
  dmbc_set_booted();
  return 0x012A;
}

// At 0x012A: reads RAM and a port, then goes round again.
uint16_t test_loop(uint16_t) {
  g_seen.loops++;
  (void)dmbc_rb(0x9002);
  dmbc_step(13);
  (void)dmbc_in(0xF1);
  dmbc_step(11);
  return 0x012A;
}

// At 0x012A once g_seen.stray_after passes have run: a jump to 0x0200,
// where no routine stands.
uint16_t test_loop_that_strays(uint16_t entry) {
  if (g_seen.loops >= g_seen.stray_after) return 0x0200;
  return test_loop(entry);
}

const dmbc_entry k_routines[] = {{0x0068, test_boot}, {0x012A, test_loop}};
const dmbc_entry k_straying_routines[] = {{0x0068, test_boot}, {0x012A, test_loop_that_strays}};

class DmbRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = {};
    dmb_detach();
    dmbc_set_routines(k_routines, 2);
    dmb_set_program(dmbc_program());
    dmb_init(program_, sizeof program_, mpeg_.data(), mpeg_.size());
    ASSERT_EQ(dmb_present(), 1);
  }
  void TearDown() override {
    dmb_detach();
    dmbc_set_routines(nullptr, 0);
  }
  static void samples(int n) {
    for (int i = 0; i < n; i++) {
      int32_t l = 0, r = 0;
      dmb_sample(&l, &r);
    }
  }

  uint8_t program_[256] = {};
  std::vector<uint8_t> mpeg_ = std::vector<uint8_t>(4096, 0);
};

TEST_F(DmbRuntime, TheFirstSampleRunsPastNinetyTStatesIntoTheBoot) {
  samples(1);
  EXPECT_GE(dmbc_t_states(), 90u);
  EXPECT_LT(dmbc_t_states(), 90u + 17u);
  EXPECT_EQ(g_seen.boots, 1);
  EXPECT_EQ(dmbc_samples(), 1u);
}

// A byte waiting from the start: the interrupt comes after the
// instruction that follows the EI, stores the byte at 0x8FFF and wraps the
// pointer to 0x8000.
TEST_F(DmbRuntime, TheInterruptComesOneInstructionAfterEi) {
  dmb_midi(0x5A);
  samples(10);
  EXPECT_EQ(g_seen.before_ei, 0);
  EXPECT_EQ(g_seen.after_ei, 0) << "not taken at the EI";
  EXPECT_EQ(g_seen.after_next, 0x5A) << "taken after the next instruction";
  EXPECT_EQ(dmb_mem_rd(k_ring_write_pointer), 0x00);
  EXPECT_EQ(dmb_mem_rd(k_ring_write_pointer + 1), 0x80);
  EXPECT_EQ(dmb_io_in(0xF1), 0x01) << "the board's ring was read empty";
  EXPECT_GT(g_seen.loops, 0);
}

// A replay that meets a log entry of another kind fails, and ends there: a
// state may claim as many samples as its log has entries, and one claiming
// a million over a million entries of no read's kind replays one sample at
// most, not a million on zeros.
TEST_F(DmbRuntime, AReplayMeetingAnotherKindFailsAndEndsThere) {
  samples(3);
  dmb_checkpoint checkpoint;
  uint32_t since = 0, count = 0;
  const int32_t* values = nullptr;
  const uint8_t* kinds = nullptr;
  ASSERT_EQ(dmbc_replay_get(&checkpoint, &since, &count, &values, &kinds), 1);
  ASSERT_GT(count, 0u);
  EXPECT_EQ(dmbc_replay_inplace(), 1);
  ASSERT_EQ(dmbc_replay_get(&checkpoint, &since, &count, &values, &kinds), 1);
  std::vector<int32_t> v(values, values + count);
  std::vector<uint8_t> k(kinds, kinds + count);
  size_t ram = 0;
  while (ram < k.size() && k[ram] != k_dmbc_ram) ram++;
  ASSERT_LT(ram, k.size()) << "the loop reads RAM";
  const uint64_t t = dmbc_t_states();
  ASSERT_EQ(dmbc_replay_load(&checkpoint, since, count, v.data(), k.data()), 1);
  EXPECT_EQ(dmbc_t_states(), t) << "the replay ends where the program stood";
  k[ram] = k_dmbc_port;
  EXPECT_EQ(dmbc_replay_load(&checkpoint, since, count, v.data(), k.data()), 0);
  const uint32_t claimed = 1u << 20;
  const std::vector<int32_t> zeros(claimed, 0);
  const std::vector<uint8_t> no_kind(claimed, 0);
  EXPECT_EQ(dmbc_replay_load(&checkpoint, claimed, claimed, zeros.data(), no_kind.data()), 0);
  EXPECT_LE(dmbc_samples(), checkpoint.samples + 1) << "one sample at most";
}

// A jump to an address that is no part of the program stops it: said once
// on the console, the board adds nothing more to the mix and runs the
// program no more, a load does not start it again, and its sections still
// save and load.
TEST_F(DmbRuntime, AJumpOutOfTheProgramStopsItAndTheBoardsMusic) {
  const std::string told =
      "[dmb] the music board's program image failed: a jump to 0200, which is no part of the program. The music "
      "board stops, and the game runs on without its music\n";
  dmbc_set_routines(k_straying_routines, 2);
  g_seen.stray_after = 5;
  const kt_test::console_capture console;
  samples(20);
  EXPECT_EQ(console.count(told), 1) << console.text();
  ASSERT_NE(dmbc_program()->fault(), nullptr);
  EXPECT_EQ(std::string(dmbc_program()->fault()), "a jump to 0200, which is no part of the program");
  const uint64_t ran = dmbc_samples();
  const int loops = g_seen.loops;
  kt_test::state_file file;
  ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
  ASSERT_TRUE(file.check({dmb_state, dmb_replay_state}).ok);
  ASSERT_TRUE(file.load({dmb_state, dmb_replay_state}).ok);
  for (int i = 0; i < 200; i++) {
    int32_t l = 7, r = 9;
    dmb_sample(&l, &r);
    ASSERT_EQ(l, 7);
    ASSERT_EQ(r, 9);
  }
  EXPECT_EQ(dmbc_samples(), ran) << "the program runs no more";
  EXPECT_EQ(g_seen.loops, loops);
  EXPECT_EQ(console.count(told), 1);
}

// Saved part-way through the program's routines and loaded again, the
// board's sections replay the program to where it stood: its clock,
// registers and RAM run on as the unsaved one did.
TEST_F(DmbRuntime, ASaveAndLoadResumesTheProgramExactly) {
  dmb_midi(0x33);
  for (int at : {1, 7, 37}) {
    SCOPED_TRACE(at);
    samples(at);
    kt_test::state_file file;
    ASSERT_TRUE(file.save({dmb_state, dmb_replay_state}).ok);
    std::vector<uint64_t> went_on;
    for (int i = 0; i < 50; i++) {
      samples(1);
      went_on.push_back(dmbc_t_states() ^ uint64_t(dmbc_regs().sp) << 48);
    }
    const int loops = g_seen.loops;
    ASSERT_TRUE(file.load({dmb_state, dmb_replay_state}).ok);
    std::vector<uint64_t> again;
    for (int i = 0; i < 50; i++) {
      samples(1);
      again.push_back(dmbc_t_states() ^ uint64_t(dmbc_regs().sp) << 48);
    }
    EXPECT_EQ(again, went_on);
    EXPECT_GT(g_seen.loops, loops);
  }
}

TEST_F(DmbRuntime, TheRegisterBlockResumesAtTheLoopOrReboots) {
  samples(40);
  ASSERT_EQ(dmbc_booted(), 1);
  dmbc_registers& r = dmbc_regs();
  r.b = 0x12;
  r.iy = 0x3456;
  dmb_z80_regs block;
  dmbc_save(&block);
  EXPECT_EQ(block.pc, 0x012A);
  EXPECT_EQ(block.sp, 0xFFFE);
  EXPECT_EQ(block.iff1, 1);
  EXPECT_EQ(block.interrupt_mode, 1);
  EXPECT_EQ(block.b, 0x12);

  const int boots = g_seen.boots;
  dmbc_load(&block);
  EXPECT_EQ(dmbc_interrupts_enabled(), 1);
  EXPECT_EQ(dmbc_regs().iy, 0x3456);
  samples(5);
  EXPECT_EQ(g_seen.boots, boots) << "resumed at the command loop";

  block.pc = 0x0000;
  dmbc_load(&block);
  EXPECT_EQ(dmbc_booted(), 0);
  EXPECT_EQ(dmbc_regs().b, 0);
  samples(2);
  EXPECT_EQ(g_seen.boots, boots + 1) << "booted again";
}

// A table the dispatcher cannot search by halves is refused whole, said on
// the log, and no routine is kept: the reset vector's jump to the boot
// stops the program.
TEST_F(DmbRuntime, ATableOutOfOrderOrAtTheResetVectorIsRefused) {
  const dmbc_entry unsorted[] = {{0x012A, test_loop}, {0x0068, test_boot}};
  const dmbc_entry twice[] = {{0x0068, test_boot}, {0x0068, test_loop}};
  const dmbc_entry at_reset[] = {{0x0000, test_boot}, {0x0068, test_boot}};
  const dmbc_entry no_routine[] = {{0x0068, test_boot}, {0x012A, nullptr}};
  struct refused_case {
    const char* what;
    const dmbc_entry* entries;
    dmbc_table_fault fault;
    uint32_t entry;
    const char* line;
  };
  const refused_case cases[] = {
      {"out of order", unsorted, dmbc_table_fault::out_of_order, 1,
       "[dmbc] a table of routines refused, and none kept: its entry 1 at 0068 is not above the one before it\n"},
      {"an address twice", twice, dmbc_table_fault::out_of_order, 1,
       "[dmbc] a table of routines refused, and none kept: its entry 1 at 0068 is not above the one before it\n"},
      {"at the reset vector", at_reset, dmbc_table_fault::at_reset, 0,
       "[dmbc] a table of routines refused, and none kept: its entry 0 at 0000 stands at the reset vector, the "
       "dispatcher's own\n"},
      {"without its routine", no_routine, dmbc_table_fault::no_routine, 1,
       "[dmbc] a table of routines refused, and none kept: its entry 1 at 012A has no routine\n"},
  };
  EXPECT_EQ(dmbc_set_routines(nullptr, 0), 1) << "no table at all";
  EXPECT_EQ(dmbc_set_routines(k_routines, 2), 1);
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.what);
    const dmbc_table_check check = dmbc_check_routines(c.entries, 2);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.entry, c.entry);
    kt_test::capture_log_begin();
    EXPECT_EQ(dmbc_set_routines(c.entries, 2), 0);
    EXPECT_EQ(kt_test::capture_log_end(), c.line);
  }
  const kt_test::console_capture console;
  samples(20);
  EXPECT_EQ(g_seen.boots, 0);
  ASSERT_NE(dmbc_program()->fault(), nullptr);
  EXPECT_EQ(std::string(dmbc_program()->fault()), "a jump to 0068, which is no part of the program");
  EXPECT_EQ(console.count("[dmb] the music board's program image failed: a jump to 0068, which is no part of the "
                          "program. The music board stops, and the game runs on without its music\n"),
            1)
      << console.text();
}

}  // namespace
