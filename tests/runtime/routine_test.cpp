#include "runtime/routine.h"

#include "tests/support/guest_fixture.h"

namespace {

using StandardAdapter = kt_test::GuestTest;

uint32_t g_seen[3];

int32_t three_arguments(uint32_t a, int32_t b, uint8_t c) {
  g_seen[0] = a;
  g_seen[1] = uint32_t(b);
  g_seen[2] = c;
  return -2;
}

void no_result(uint32_t a) { g_seen[0] = a; }

uint8_t byte_result() { return 0xAB; }

TEST_F(StandardAdapter, ArgumentsComeFromR3UpAndTheResultGoesToR3) {
  kt_ctx.r[3] = 0x11111111;
  kt_ctx.r[4] = 0xFFFFFFFE;
  kt_ctx.r[5] = 0x12345678;  // a byte argument takes the low byte
  kt_ctx.r[6] = 0x6666;
  kt_abi_standard(three_arguments);
  EXPECT_EQ(g_seen[0], 0x11111111u);
  EXPECT_EQ(g_seen[1], 0xFFFFFFFEu);
  EXPECT_EQ(g_seen[2], 0x78u);
  EXPECT_EQ(kt_ctx.r[3], 0xFFFFFFFEu);  // -2 as the guest holds it
  EXPECT_EQ(kt_ctx.r[6], 0x6666u);

  kt_ctx.r[3] = 0x42;
  kt_abi_standard(no_result);
  EXPECT_EQ(g_seen[0], 0x42u);
  EXPECT_EQ(kt_ctx.r[3], 0x42u);  // no result: r3 is left alone

  kt_abi_standard(byte_result);
  EXPECT_EQ(kt_ctx.r[3], 0xABu);
}

}  // namespace
