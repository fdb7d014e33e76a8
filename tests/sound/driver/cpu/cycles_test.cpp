// The cycle table's decoder and walk: hand-assembled instructions priced by
// their documented base times, and a small program walked from its entries
// and vectors, its data left out.
#include "sound/driver/cpu/cycles.h"

#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/cpu/charge.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/sound/snd_program.h"

namespace {

// Each row hands the decoder one whole instruction, opcode word first and extension words after
// it, and expects the length in bytes and a fixed time. Where the real time depends on operands,
// the row pins the part that doesn't: lsl.w #5 is 6 with no shift steps added, and movem.l of five
// registers is 8 storing or 12 loading. Immediate operands do count, so muls.w #3 is 38 + 4 = 42.
TEST(DriverCyc, TheDecoderGivesEachInstructionsLengthAndBaseTime) {
  struct insn_case {
    const char* what;
    std::vector<uint16_t> words;
    // Zero here, with zero cycles, is the decoder's answer for a word it does not take as an
    // instruction.
    uint32_t bytes;
    int32_t cycles;
  };
  const insn_case cases[] = {
      {"move.b d2,3(a1)", {0x1342, 0x0003}, 4, 12},
      {"clr.l (a2)+", {0x429A}, 2, 20},
      {"bsr.w", {0x6100, 0x0010}, 4, 18},
      {"bsr.s", {0x6110}, 2, 18},
      {"beq.s: the taken time", {0x6706}, 2, 10},
      {"bne.w", {0x6600, 0x0100}, 4, 10},
      {"bra.s", {0x6002}, 2, 10},
      {"dbra d0", {0x51C8, 0xFFFE}, 4, 12},
      {"lsl.w #5,d0: a count of 0", {0xEB48}, 2, 6},
      {"lsr.l #1,d1", {0xE289}, 2, 8},
      {"asl.w (a0): memory, by one", {0xE1D0}, 2, 12},
      {"movem.l d0-d4,-(a7): storing", {0x48E7, 0xF800}, 4, 8},
      {"movem.l (a7)+,d0-d4: loading", {0x4CDF, 0x001F}, 4, 12},
      {"mulu.w d1,d0", {0xC0C1}, 2, 38},
      {"muls.w #3,d0", {0xC1FC, 0x0003}, 4, 42},
      {"divu.w d1,d0", {0x80C1}, 2, 140},
      {"rts", {0x4E75}, 2, 16},
      {"rte", {0x4E73}, 2, 20},
      {"move #$2000,sr", {0x46FC, 0x2000}, 4, 16},
      {"tst.l (a7)+", {0x4A9F}, 2, 12},
      {"jsr abs.l", {0x4EB9, 0x0060, 0x1000}, 6, 20},
      {"move.l #imm,d0", {0x203C, 0x1234, 0x5678}, 6, 12},
      {"move.w d16(a0),-(a7)", {0x3F28, 0x0010}, 4, 16},
      {"lea 16(a0),a1", {0x43E8, 0x0010}, 4, 8},
      {"addq.w #1,d0", {0x5240}, 2, 4},
      {"addi.l #imm,d0", {0x0680, 0x0001, 0x0000}, 6, 16},
      {"cmpi.b #imm,(a0)", {0x0C10, 0x0005}, 4, 12},
      {"btst #3,d0", {0x0800, 0x0003}, 4, 10},
      {"add.l d1,d0", {0xD081}, 2, 8},
      {"add.l (a0),d0", {0xD090}, 2, 14},
      {"exg d0,d1", {0xC141}, 2, 6},
      {"a line-F word is no instruction", {0xF000}, 0, 0},
      {"nor is a line-A word", {0xA000}, 0, 0},
  };
  for (const insn_case& c : cases) {
    const snd_insn_cost got = snd_insn_decode(c.words);
    EXPECT_EQ(got.bytes, c.bytes) << c.what;
    EXPECT_EQ(got.cycles, c.cycles) << c.what;
  }
}

// The total is 4 + 18 + 10 + 16 for the entry's code, 4 + 16 for the subroutine and 4 + 20 for the
// reset code: 92.
TEST(DriverCyc, TheWalkPricesTheCodeReachedFromItsEntriesAndVectorsAndNotItsData) {
  kt_test::snd_program p;
  p.reset(0x7F000, 0x600140)
      .words(0x600100, {0x7000, 0x6100, 0x001C, 0x6002, 0x1234, 0x4E75})  // moveq; bsr.w; bra.s over a word; rts
      .words(0x600120, {0x4E71, 0x4E75})                                   // the bsr's target: nop; rts
      .words(0x600140, {0x4E71, 0x4E73})                                   // the reset vector's: nop; rte
      .words(0x6002C4, {0x4E71});                                          // an entry in a data area
  const std::vector<uint8_t>& image = p.image();
  // 0x600140 is left out on purpose: only the reset vector leads there, so its price shows that
  // vectors are followed.
  const uint32_t entries[] = {0x600100, 0x6002C4};
  kt_test::capture_log_begin();
  // The second entry holds a valid nop, yet adds nothing to the sum because it lies in a data
  // area.
  EXPECT_EQ(snd_cyc_make(image.data(), image.size(), entries), 92);
  EXPECT_EQ(kt_test::capture_log_end(),
            "[snd2] the cycle table made from the program totals 92 cycles, not 52186: it is used all the same\n");
  // The end is exclusive: moveq 4, bsr.w 18, its extension word 0 and bra.s 10 make 32.
  EXPECT_EQ(snd_cyc_cost(0x600100, 0x600108), 32);
  EXPECT_EQ(snd_cyc_cost(0x600108, 0x60010A), 0) << "the data word skipped by the branch";
  EXPECT_EQ(snd_cyc_cost(0x600102, 0x600106), 18) << "the extension word costs nothing";
  EXPECT_EQ(snd_cyc_cost(0x600120, 0x600124), 20);
  EXPECT_EQ(snd_cyc_cost(0x600140, 0x600144), 24);
  EXPECT_EQ(snd_cyc_cost(0x6002C4, 0x6002C6), 0);
  // This is a running sum from the table's start, so at the end it equals the total.
  EXPECT_EQ(snd_cyc_below(k_cyc_end), 92);
  EXPECT_EQ(snd_cyc_below(0x700000), 92) << "past the table: its total";

  // A table a test injects wins until it is taken back.
  const int32_t* injected = p.cost(0x600100, 7).cycle_table();
  snd_cyc_set(injected);
  EXPECT_EQ(snd_cyc_cost(0x600100, 0x600102), 7);
  // Null brings back the table made above, where the moveq costs 4 again; it also keeps the
  // injected prices from outliving this test.
  snd_cyc_set(nullptr);
  EXPECT_EQ(snd_cyc_cost(0x600100, 0x600102), 4);
}

}  // namespace
