#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "menus/dump/dump_seen.h"

namespace {

TEST(DumpSeen, AnEmptySetHoldsNothingAndHasNoTable) {
  dump_seen_set set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_FALSE(set.contains(42));
  EXPECT_EQ(set.capacity(), 0u);
}

// The first insertion makes 4,096 slots; the table doubles before the
// insertion that would leave it below twice the keys plus two.
TEST(DumpSeen, TheTableStartsAt4096AndDoubles) {
  dump_seen_set set;
  ASSERT_TRUE(set.insert(7));
  EXPECT_EQ(set.capacity(), 4096u);
  for (uint64_t k = 1; set.size() < 2047; k++) ASSERT_TRUE(set.insert(k * 0x100000001B3ull));
  EXPECT_EQ(set.capacity(), 4096u);  // 2,047 keys: 4,096 is not below 2 x 2,047 + 2
  ASSERT_TRUE(set.insert(0xABCDEF));
  EXPECT_EQ(set.capacity(), 4096u);  // inserted into the table of 2,047 keys
  ASSERT_TRUE(set.insert(0xABCDF0));
  EXPECT_EQ(set.capacity(), 8192u);  // 2,048 keys before it: 4,096 < 4,098
  EXPECT_EQ(set.size(), 2049u);
  EXPECT_TRUE(set.contains(7));
  EXPECT_TRUE(set.contains(0xABCDEF));
  for (uint64_t k = 1; k < 2046; k++) EXPECT_TRUE(set.contains(k * 0x100000001B3ull)) << k;
}

TEST(DumpSeen, ZeroIsKeptAsOne) {
  dump_seen_set set;
  ASSERT_TRUE(set.insert(0));
  EXPECT_TRUE(set.contains(0));
  EXPECT_TRUE(set.contains(1));
  ASSERT_TRUE(set.insert(1));
  EXPECT_EQ(set.size(), 1u);
}

// Keys whose slot is the same (bits 20 and up of the key times the spread)
// probe past each other, and the last slot wraps to the first.
TEST(DumpSeen, KeysOfOneSlotAreAllKept) {
  auto slot = [](uint64_t k) { return size_t((k * k_dump_seen_spread) >> 20) & (k_dump_seen_first_capacity - 1); };
  std::vector<uint64_t> last_slot;
  for (uint64_t k = 2; last_slot.size() < 12; k++)
    if (slot(k) == k_dump_seen_first_capacity - 1) last_slot.push_back(k);
  dump_seen_set set;
  for (uint64_t k : last_slot) ASSERT_TRUE(set.insert(k));
  EXPECT_EQ(set.capacity(), k_dump_seen_first_capacity);
  for (uint64_t k : last_slot) EXPECT_TRUE(set.contains(k)) << k;
  EXPECT_FALSE(set.contains(last_slot.back() + 1));
  ASSERT_TRUE(set.insert(last_slot[3]));
  EXPECT_EQ(set.size(), last_slot.size());
}

TEST(DumpSeen, ClearForgetsEveryKey) {
  dump_seen_set set;
  ASSERT_TRUE(set.insert(3));
  set.clear();
  EXPECT_FALSE(set.contains(3));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.capacity(), 0u);
}

}  // namespace
