/*
 * Checks on the guest clock that an interrupt latency is the time since its stamp, and that ending
 * one uses the stamp up.
 */
#include "game/system/system_services.h"

#include "runtime/core/ppc.h"
#include "tests/support/guest_fixture.h"

namespace {

using kt_test::peek32;

using SystemServices = kt_test::GuestTest;

TEST_F(SystemServices, LatencyEndMeasuresFromThePendingStampOnly) {
  kt_work = 100;  // time base 1,600
  EXPECT_EQ(irq04_latency_end(), 0u);  // no stamp pending
  EXPECT_EQ(peek32(0x10002C), 0u);

  EXPECT_EQ(irq04_stamp(), 1600u);
  EXPECT_EQ(peek32(0x100024), 1600u);
  // Time base 1,760, so 1,760 - 1,600 = 160.
  kt_work = 110;
  EXPECT_EQ(irq04_latency_end(), 160u);
  EXPECT_EQ(peek32(0x10002C), 160u);
  EXPECT_EQ(peek32(0x100024), 0u);
  EXPECT_EQ(peek32(0x100028), 0u);  // interrupt 0x08's words are its own
}

}  // namespace
