// The program's routines hold exactly the instruction starts of their
// address ranges: each range begins and ends with an instruction, every
// instruction lies in one, and their number is the routine's.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "drive/program/dl_program.h"
#include "drive/program/dl_rows.h"

namespace {

// Checks which routine owns each instruction start, using the program table's map from address to
// routine index. A row names a routine by its entry address and lists its stretches, whose last
// address is where the final instruction starts, not its last byte. The test takes the index at
// the entry, counts the addresses carrying it inside the stretches and then over the whole address
// space, and compares the two counts with each other and with the expected number.
struct routine_range {
  uint16_t entry;
  std::vector<std::pair<uint16_t, uint16_t>> stretches;  // first and last instruction
  int instructions;                                      // 0: the routine is not whole yet
};

TEST(DriveRoutines, EachRoutineHoldsItsRangesInstructionsAndNoOthers) {
  // The entry need not lie in the first stretch: routine 0x3DE7 also owns 0x190D to 0x1910, well
  // below it. A change to a routine's extent needs both its stretches and its count updated.
  const routine_range routines[] = {
      {0x0000, {{0x0000, 0x0006}}, 4},
      {0x0066, {{0x0066, 0x0079}}, 14},
      {0x0100, {{0x0100, 0x037C}, {0x0465, 0x0DB9}, {0x18F3, 0x190A}, {0x1913, 0x191D}, {0x192D, 0x1944}, {0x1967, 0x19A5}, {0x5000, 0x50BA}}, 1504},
      {0x0DD1, {{0x0DD1, 0x0DE1}, {0x0E3A, 0x0F28}}, 105},
      {0x0F29, {{0x0F29, 0x115E}, {0x116C, 0x1183}}, 265},
      {0x115F, {{0x115F, 0x116B}}, 6},
      {0x1184, {{0x1184, 0x11DB}}, 45},
      {0x11DC, {{0x11DC, 0x1239}}, 44},
      {0x123A, {{0x123A, 0x1389}}, 145},
      {0x1456, {{0x1456, 0x14AE}}, 39},
      {0x14AF, {{0x14AF, 0x14F4}}, 33},
      {0x14F5, {{0x14F5, 0x1539}}, 30},
      {0x153A, {{0x153A, 0x1560}, {0x156E, 0x160E}}, 79},
      {0x16D9, {{0x16D9, 0x18F1}, {0x1947, 0x195E}}, 245},
      {0x3DE7, {{0x190D, 0x1910}, {0x3DE7, 0x3E30}}, 30},
      {0x3E31, {{0x3E31, 0x3E8C}}, 31},
      {0x3E8F, {{0x3E8F, 0x3E99}}, 5},
      {0x3E9A, {{0x3E9A, 0x3EC5}}, 21},
      {0x3EC6, {{0x3EC6, 0x3F18}}, 39},
      {0x3F19, {{0x3F19, 0x3F29}}, 8},
      {0x3F2A, {{0x3F2A, 0x3FBE}}, 62},
      {0x3FBF, {{0x3FBF, 0x410D}}, 142},
      {0x410E, {{0x410E, 0x4336}}, 218},
      {0x4337, {{0x4337, 0x4347}}, 11},
      {0x4348, {{0x4348, 0x439C}}, 37},
      {0x43A6, {{0x43A6, 0x43E4}}, 25},
      {0x43E5, {{0x43E5, 0x4408}}, 14},
      {0x4409, {{0x4409, 0x4416}}, 9},
      {0x4417, {{0x4417, 0x44E7}}, 87},
      {0x44E8, {{0x44E8, 0x4500}}, 12},
      {0x4521, {{0x4521, 0x4587}}, 41},
      {0x4588, {{0x4588, 0x45AE}}, 21},
      {0x45AF, {{0x45AF, 0x4669}}, 81},
      {0x466A, {{0x466A, 0x46A0}}, 26},
      {0x50BD, {{0x50BD, 0x50D0}}, 10},
      {0x50D1, {{0x50D1, 0x5119}}, 31},
      {0x511A, {{0x511A, 0x5162}}, 31},
      {0x5163, {{0x5163, 0x5215}}, 75},
      {0x5216, {{0x5216, 0x52C8}}, 75},
      {0x52C9, {{0x52C9, 0x537B}}, 75},
      {0x537C, {{0x537C, 0x542E}}, 75},
      {0x542F, {{0x542F, 0x549E}}, 45},
  };
  const dl_table& t = dl_program_table;
  for (const routine_range& r : routines) {
    uint16_t index = t.DL_FN_OF[r.entry];
    // This must stop the test: with the no-routine index, the counts below would match the
    // addresses that belong to no routine.
    ASSERT_NE(index, k_dl_no_routine) << std::hex << r.entry;
    int inside = 0;
    for (auto [first, last] : r.stretches) {
      EXPECT_EQ(t.DL_FN_OF[first], index) << std::hex << r.entry << " first " << first;
      EXPECT_EQ(t.DL_FN_OF[last], index) << std::hex << r.entry << " last " << last;
      // Only instruction starts count, so 0x0066 to 0x0079 spans 20 addresses but gives 14. The
      // 32-bit counter could pass a last address of 0xFFFF without wrapping.
      for (uint32_t pc = first; pc <= last; pc++) inside += t.DL_FN_OF[pc] == index;
    }
    int all = 0;
    for (uint32_t pc = 0; pc < k_dl_pc_count; pc++) all += t.DL_FN_OF[pc] == index;
    EXPECT_EQ(all, inside) << std::hex << r.entry << ": instructions outside its ranges";
    // A count of 0 skips only this comparison; the range checks above still apply.
    if (r.instructions) {
      EXPECT_EQ(all, r.instructions) << std::hex << r.entry;
    }
  }
}

}  // namespace
