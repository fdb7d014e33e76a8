#include "runtime/guest/guest_sys.h"

#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/startup/kaltorrecomp.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using GuestSystem = kt_test::GuestTest;

// A CROM bank image whose 8 MB banks each start with their bank number, and
// a program image whose identity word at 0xFF807FFC is 0x1234ABCD.
void board_with_banks() {
  std::vector<uint8_t> crom(64u << 20, 0);
  for (uint32_t b = 0; b < 8; b++) crom[size_t(b) << 23] = uint8_t(0xB0 + b);
  kt_test::set_rom(k_rom_crom, crom);
  std::vector<uint8_t> program(0x800000, 0);
  program[0x7FFC] = 0x12, program[0x7FFD] = 0x34, program[0x7FFE] = 0xAB, program[0x7FFF] = 0xCD;
  kt_test::set_rom(k_rom_program, program);
}

// The bank the window shows, by the marker at its start.
int bank_shown() { return bus_read8(0xFF000000) - 0xB0; }

TEST_F(GuestSystem, CromBankFollowsTheBoardIdentity) {
  board_with_banks();
  struct Case {
    bool identity_matches;
    uint32_t bank;
    int32_t result;
    int shown;  // the bank the window shows afterwards
  } cases[] = {
      {true, 1, 0, 2},   // rotated: register value NOT 2
      {true, 4, 0, 1},   // rotated: NOT 1
      {false, 3, 0, 3},
      {false, 4, -1, -1},    // refused: window unchanged
  };
  for (const Case& c : cases) {
    kt_w32(0x5D7A4, c.identity_matches ? 0x1234ABCD : 0);
    kt_w8(0x10005D, 2);
    bus_write8(0xF0100008, 0xFF);  // bank 0 of the image
    uint32_t old = 99, word = 99;
    uint32_t cyc = kt_cyc;
    EXPECT_EQ(crom_set_bank(c.bank, &old, &word), c.result) << c.bank;
    EXPECT_EQ(old, 2u);
    if (c.result == 0) {
      EXPECT_EQ(kt_r8(0x10005D), c.bank);
      EXPECT_EQ(bank_shown(), c.shown) << c.bank;
      EXPECT_EQ(word, 0u);
      EXPECT_EQ(kt_cyc - cyc, 400u);
    } else {
      EXPECT_EQ(kt_r8(0x10005D), 2);
      EXPECT_EQ(bank_shown(), 0);
    }
  }
}

// A vblank interrupt routine: counts the vblank and acknowledges it.
void vblank_vector_abi() {
  kt_w8(0x100034, uint8_t(kt_r8(0x100034) + 1));
  irq_ack(k_irq_vblank);
  kt_cret = kt_rfi();
}

TEST_F(GuestSystem, WaitVblankReturnsAfterOneChangeAndClearsTheCounter) {
  kt_test::add_routine(k_fn_external_interrupt, vblank_vector_abi);
  kaltorrecomp_start_fields();
  irq_enable_write(k_irq_vblank);
  kt_ctx.msr = 0x9000;
  kt_w8(0x100034, 7);  // whatever it held before
  wait_vblank();
  EXPECT_EQ(kt_r8(0x100034), 0);
  EXPECT_GE(kt_work, 17344u);  // the first field's vertical blank
  EXPECT_LT(kt_work, 17344u + 100);
  EXPECT_EQ(kt_ctx.r[3], 3u);
  EXPECT_EQ(kt_ctx.r[4], 0xF118000Cu);
}

}  // namespace
