#include "game/system/system_services.h"

#include <initializer_list>

#include "runtime/bus.h"
#include "runtime/ppc.h"
#include "tests/support/guest_fixture.h"

namespace {

using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

using SystemServices = kt_test::GuestTest;

TEST_F(SystemServices, LatencyEndMeasuresFromThePendingStampOnly) {
  kt_work = 100;  // time base 1,600
  EXPECT_EQ(irq04_latency_end(), 0u);  // no stamp pending
  EXPECT_EQ(peek32(0x10002C), 0u);

  EXPECT_EQ(irq04_stamp(), 1600u);
  EXPECT_EQ(peek32(0x100024), 1600u);
  kt_work = 110;
  EXPECT_EQ(irq04_latency_end(), 160u);
  EXPECT_EQ(peek32(0x10002C), 160u);
  EXPECT_EQ(peek32(0x100024), 0u);
  EXPECT_EQ(peek32(0x100028), 0u);  // interrupt 0x08's words are its own
}

// Three transmit interrupts send one command and then turn the transmitter
// off; the read offset wraps at the ring's end.
TEST_F(SystemServices, SoundTransmitSendsACommandsLowThreeBytesThenStops) {
  plant8(0x100062, 124);
  plant8(0x100063, 1);
  plant32(0x100180 + 124, 0xFF123456);
  for (int i = 0; i < 3; i++) sound_tx_irq();
  EXPECT_EQ(peek8(0x100062), 0);
  EXPECT_EQ(peek8(0x100063), 0);
  uint64_t hash = bus_devlog_hash(), count = bus_devlog_count();

  kt_test::reset_board();
  for (uint32_t byte : {0x12u, 0x34u, 0x56u}) bus_write8(0xF0080000, byte);
  bus_write8(0xF0080004, 0x06);
  EXPECT_EQ(bus_devlog_count(), count);
  EXPECT_EQ(bus_devlog_hash(), hash);
}

}  // namespace
