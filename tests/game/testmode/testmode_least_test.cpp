// The test mode's crash counters in the battery-backed RAM, read back as
// the bookkeeping pages read a counter's cell.
#include "game/testmode/testmode_services.h"

#include <cstdint>

#include "game/system/backup.h"
#include "game/system/system_map.h"
#include "runtime/devices/bus.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::plant8;

constexpr uint32_t k_crash_key = 0x70000184;
constexpr uint32_t k_big_crash_key = 0x7000019C;

// A counter's value from its 8-byte cell: the little-endian halfword at
// the cell (high half) and the one 4 bytes on (low half); the board keeps
// only each word's upper two bytes.
uint32_t counter(uint32_t key) {
  const uint32_t cell = 0xF00C0000 + ((key * 2) & 0x1FFFC);
  const uint32_t high = __builtin_bswap16(uint16_t(bus_read32(cell) >> 16));
  const uint32_t low = __builtin_bswap16(uint16_t(bus_read32(cell + 4) >> 16));
  return high << 16 | low;
}

class TestmodeLeast : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
};

// Two courses: each counts in its own cell, the crash and big-crash
// counters apart, and no journal level is left open.
TEST_F(TestmodeLeast, CrashCountersByCourse) {
  plant8(k_course, 2);
  bookkeep_crash();
  bookkeep_crash();
  bookkeep_big_crash();
  plant8(k_course, 5);
  bookkeep_big_crash_call();
  kt_call(k_fn_bookkeep_crash);
  kt_call(k_fn_bookkeep_big_crash);
  EXPECT_EQ(bkup_nesting(), 0u);

  EXPECT_EQ(counter(k_crash_key + 4 * 2), 2u);
  EXPECT_EQ(counter(k_big_crash_key + 4 * 2), 1u);
  EXPECT_EQ(counter(k_crash_key + 4 * 5), 1u);
  EXPECT_EQ(counter(k_big_crash_key + 4 * 5), 2u);
  // The neighbouring courses' cells are untouched.
  for (uint32_t course : {1u, 3u, 4u}) {
    EXPECT_EQ(counter(k_crash_key + 4 * course), 0u) << course;
    EXPECT_EQ(counter(k_big_crash_key + 4 * course), 0u) << course;
  }
}

// A count carries from the low half into the high half.
TEST_F(TestmodeLeast, CounterCarriesAcrossItsHalves) {
  plant8(k_course, 1);
  bkup_write32(bookkeep_cell(k_crash_key + 4), 0x0000FFFF);
  EXPECT_EQ(counter(k_crash_key + 4), 0x0000FFFFu);
  bookkeep_crash();
  EXPECT_EQ(counter(k_crash_key + 4), 0x00010000u);
}

// Inside a caller's open journal level the count writes its cell at once
// and leaves the level as it was.
TEST_F(TestmodeLeast, CountInsideAnOpenLevel) {
  plant8(k_course, 0);
  bkup_block_begin();
  bookkeep_big_crash();
  EXPECT_EQ(bkup_nesting(), 1u);
  EXPECT_EQ(counter(k_big_crash_key), 1u);
  bkup_block_commit();
  EXPECT_EQ(bkup_nesting(), 0u);
}

}  // namespace
