/*
 * Checks the board's start-up routines and interrupt services by running them against simulated
 * registers, guest memory and devices. Start-up tests seed the shared kt_ctx and memory, call a
 * routine through kt_hook and read back what it left. Tests of device writes compare a digest
 * taken after the routine with one built by replaying the expected writes on a reset board, so the
 * first digest must be saved before the replay. Service tests go through serve, which raises an
 * interrupt and dispatches it to a small handler; that handler calls one service and saves the
 * registers in g_after, while a recording hook fills g_hooks.
 */
#include "game/system/board.h"

#include <initializer_list>
#include <vector>

#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/guest/vectors.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;

class Board : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
  }
};

// ---- device traffic ---------------------------------------------------------------------

// The device map folds every device write into a digest; two runs with the
// same digest and count wrote the same values to the same registers in the
// same order.
struct Write {
  // Width in bytes: 1, 2 or 4. The replay in traffic_of has no branch for another width, so such
  // an entry would add nothing to the expected digest.
  int size;
  uint32_t address, value;
};
struct Traffic {
  uint64_t hash, count;
  bool operator==(const Traffic&) const = default;
};
// Prints the count alone, so a mismatch in values, addresses or order with equal counts shows the
// same text on both sides of a failure message.
std::ostream& operator<<(std::ostream& os, const Traffic& t) { return os << t.count << " writes"; }

Traffic traffic() { return {bus_devlog_hash(), bus_devlog_count()}; }

// The traffic that exactly these writes leave on a fresh board; resets the
// board, so take the routine's traffic first.
Traffic traffic_of(std::initializer_list<Write> writes) {
  kt_test::reset_board();
  for (const Write& w : writes) {
    if (w.size == 1) bus_write8(w.address, w.value);
    if (w.size == 2) bus_write16(w.address, w.value);
    if (w.size == 4) bus_write32(w.address, w.value);
  }
  return traffic();
}

// ---- start-up steps ------------------------------------------------------------------------

TEST_F(Board, BatsFollowTheTableAndEarly603eDataBlocksGetWriteThrough) {
  // Register pairs in SPR order, upper word then lower word, for four blocks. The two unused
  // instruction pairs are expected to be written as zero, not left alone.
  const uint32_t ibats[8] = {0x0000000F, 0x00000011, 0xFF0001FF, 0xFF000011, 0, 0, 0, 0};
  const uint32_t dbats[8] = {0x0000000F, 0x00000019, 0x0010001F, 0x0010001A,
                             0xFF8000FF, 0xFF800019, 0xF00003FF, 0xF000003A};
  // Differs from the table above by 0x40, the write-through bit, in the first three lower words:
  // 0x19 becomes 0x59 and 0x1A becomes 0x5A. The last block has the cache-inhibit bit 0x20 set and
  // keeps 0x3A.
  const uint32_t early[8] = {0x0000000F, 0x00000059, 0x0010001F, 0x0010005A,
                             0xFF8000FF, 0xFF800059, 0xF00003FF, 0xF000003A};
  struct Case {
    uint32_t pvr;
    const uint32_t* dbats;
  };
  // The upper half of the PVR is the processor version and the lower half its revision. Revisions
  // 0x0102 and 0x0103 of version 6 pin the boundary: the first still gets write-through, the
  // second does not. Versions 7 and 8 get the plain table.
  const Case cases[] = {{0x00080200, dbats}, {0x00060100, early}, {0x00060102, early},
                        {0x00060103, dbats}, {0x00070101, dbats}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pvr);
    // The filler shows up any register the routine skips, including those expected to be zero, and
    // wipes the previous case's results. The PVR is itself SPR 287, so it has to be set after this
    // loop.
    for (uint32_t& spr : kt_ctx.spr) spr = 0xEEEEEEEE;
    kt_ctx.spr[287] = c.pvr;
    kt_hook(k_fn_bat_init);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(kt_ctx.spr[528 + i], ibats[i]) << "IBAT " << i;
      EXPECT_EQ(kt_ctx.spr[536 + i], c.dbats[i]) << "DBAT " << i;
    }
  }
}

TEST_F(Board, MmuInitLoadsSegmentsFromTheRomTableAndTurnsTranslationOn) {
  std::vector<uint8_t> image(0x800000, 0);  // starts at 0xFF800000
  auto put32 = [&](uint32_t offset, uint32_t v) {
    // Stores the most significant byte first, the guest's byte order.
    for (int i = 0; i < 4; i++) image[offset + i] = uint8_t(v >> (24 - 8 * i));
  };
  // Each table entry is two words. Here the top byte 0x20 gives 0x20000000, and 0x00812300 less
  // 0x00800000 is 0x12300, or 0x123 units of 256 bytes, which makes 0x20000123.
  put32(0, 0x20FFFFFF);  // segment 0: key bits from the first word's top byte
  put32(4, 0x00812300);  //   and the table's offset above 8 MB, in 256-byte units
  put32(8, 0x40000000);
  put32(12, 0x00900000);
  kt_test::set_rom(k_rom_program, image);
  kt_test::freeze_registry();
  kt_ctx.msr = 0x1000;

  kt_hook(k_fn_mmu_init);

  EXPECT_EQ(kt_ctx.sr[0], 0x20000123u);
  EXPECT_EQ(kt_ctx.sr[1], 0x40001000u);
  // The remaining entries are zero in the image: 0 less 0x00800000 wraps to 0xFF800000, and
  // dropping the low 8 bits leaves 0x00FF8000.
  for (int i = 2; i < 16; i++) EXPECT_EQ(kt_ctx.sr[i], 0x00FF8000u) << i;  // 0 - 8 MB, wrapped
  EXPECT_EQ(kt_ctx.spr[25], 0xFF800000u);
  EXPECT_EQ(kt_ctx.spr[536], 0x0000000Fu);  // the BATs are set too
  // The initial 0x1000 survives; 0x20 and 0x10 are added, which turn on instruction and data
  // address translation.
  EXPECT_EQ(kt_ctx.msr, 0x1030u);
}

TEST_F(Board, PciInitProgramsDeviceElevenInTheBridgesByteOrder) {
  kt_hook(k_fn_pci_init);
  Traffic done = traffic();
  // A configuration address is the enable bit, device 11 shifted left by 11 (0x5800) and the
  // register number. Register 4 gives 0x80005804, which goes out byte-reversed as 0x04580080; the
  // half-word 0x0003 likewise goes out as 0x0300.
  EXPECT_EQ(done, traffic_of({{4, 0xF0800CF8, 0x04580080},
                              {2, 0xF0C00CFC, 0x0300},
                              {4, 0xF0800CF8, 0x50580080},
                              {4, 0xF0C00CFC, 0x01000000}}));
}

TEST_F(Board, PciConfigReadAnswersInTheGuestsByteOrder) {
  struct Case {
    const char* name;
    uint32_t bus, device, function, reg, size, value;
  };
  // Narrow reads return the low end of the register's value: 0x16C311DB gives 0x11DB as a
  // half-word and 0xDB as a byte. An empty slot reads as 0 here, not as all ones.
  const Case cases[] = {
      {"graphics board, word", 0, 13, 0, 0x00, 4, 0x16C311DB},
      {"graphics board, half-word", 0, 13, 0, 0x00, 2, 0x11DB},
      {"graphics board, byte", 0, 13, 0, 0x00, 1, 0xDB},
      {"any other size reads a word", 0, 13, 0, 0x00, 3, 0x16C311DB},
      {"register's low bits dropped", 0, 13, 0, 0x03, 4, 0x16C311DB},
      {"another register", 0, 13, 0, 0x04, 4, 0},
      {"SCSI controller", 0, 14, 0, 0x00, 4, 0x00011000},
      {"no device", 0, 12, 0, 0x00, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_ctx.r[5] = c.bus;
    kt_ctx.r[4] = c.device;
    kt_ctx.r[6] = c.function;
    kt_ctx.r[3] = c.reg;
    kt_ctx.r[8] = c.size;
    kt_hook(k_fn_pci_config_read);
    EXPECT_EQ(kt_ctx.r[7], c.value);
  }
}

TEST_F(Board, PciConfigWriteSendsTheAddressThenTheValueBytesReversed) {
  struct Case {
    uint32_t size, value;
    Write data;
  };
  const Case cases[] = {{1, 0xAB, {1, 0xF0C00CFC, 0xAB}},
                        {2, 0x1234, {2, 0xF0C00CFC, 0x3412}},
                        {4, 0x12345678, {4, 0xF0C00CFC, 0x78563412}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The replay at the end of the previous case leaves its own writes in the digest, so every
    // case starts from a reset board.
    kt_test::reset_board();
    kt_test::freeze_registry();
    kt_ctx.r[5] = 1;     // bus
    kt_ctx.r[4] = 13;    // device
    kt_ctx.r[6] = 2;     // function
    kt_ctx.r[3] = 0x10;  // register
    kt_ctx.r[8] = c.size;
    kt_ctx.r[7] = c.value;
    kt_hook(k_fn_pci_config_write);
    Traffic done = traffic();
    // Bus 1, device 13, function 2 and register 0x10 combine as 0x80000000 + 0x10000 + 0x6800 +
    // 0x200 + 0x10 = 0x80016A10, which is 0x106A0180 with its bytes reversed.
    EXPECT_EQ(done, traffic_of({{4, 0xF0800CF8, 0x106A0180}, c.data}));
  }
}

TEST_F(Board, SysctlInitWritesTheControlBytesInOrder) {
  kt_hook(k_fn_sysctl_init);
  // Has to be read before traffic_of, whose board reset would discard the state the routine left.
  EXPECT_EQ(bus_crom_bank_reg(), 0xFFu);
  Traffic done = traffic();
  EXPECT_EQ(done, traffic_of({{1, 0xF010001C, 0xFF},
                              {1, 0xF010000C, 0xFF},
                              {1, 0xF0100004, 0},
                              {1, 0xF0100000, 0},
                              {1, 0xF0100008, 0xFF},
                              {1, 0xF010003C, 0xAF}}));
}

TEST_F(Board, RamClearClearsItsRangeAndChargesTheGuestsLoop) {
  // The first and last words of the cleared range, plus the two kept words inside it. The words
  // just below and just above the range must keep their pattern.
  const uint32_t inside[] = {0xA0000, 0x100630, 0x100634, 0x1EFFFC};
  const uint32_t outside[] = {0x9FFFC, 0x1F0000};
  for (uint32_t a : inside) plant32(a, 0xA5A5A5A5);
  for (uint32_t a : outside) plant32(a, 0x5A5A5A5A);
  uint64_t before = kt_guest_insns();

  ram_clear();

  // The range 0xA0000 to 0x1EFFFF holds 0x54000 words, and three instructions charged for each
  // word make 0xFC000.
  EXPECT_EQ(kt_guest_insns() - before, 0xFC000u);
  for (uint32_t a : inside) EXPECT_EQ(peek32(a), 0u) << std::hex << a;
  for (uint32_t a : outside) EXPECT_EQ(peek32(a), 0x5A5A5A5Au) << std::hex << a;
  kt_hook(k_fn_ram_clear);
  // Entered by guest address, the routine also leaves r7 at the last word cleared.
  EXPECT_EQ(kt_ctx.r[7], 0x1EFFFCu);
}

// Both words lie inside the range that the clear wipes, so the order is load, clear, store, and
// the clear must leave r16 and r17 alone in between.
TEST_F(Board, TheKeptWordsSurviveTheClearThroughR16AndR17) {
  plant32(0x100630, 0x11112222);
  plant32(0x100634, 0x33334444);
  kt_hook(k_fn_reset_keep_load);
  EXPECT_EQ(kt_ctx.r[16], 0x11112222u);
  EXPECT_EQ(kt_ctx.r[17], 0x33334444u);
  EXPECT_EQ(kt_ctx.r[3], 0x33334444u);
  kt_hook(k_fn_ram_clear);
  EXPECT_EQ(peek32(0x100630), 0u);
  kt_hook(k_fn_reset_keep_store);
  EXPECT_EQ(peek32(0x100630), 0x11112222u);
  EXPECT_EQ(peek32(0x100634), 0x33334444u);
}

TEST_F(Board, CacheEnablesSetTheEnableAndClearTheInvalidateBits) {
  // Starts with both invalidate bits (0x800 and 0x400) set and bit 0x1 as a bystander. The
  // instruction cache step adds 0x8000 and drops 0x800, giving 0x8401; the data cache step adds
  // 0x4000 and drops 0x400, giving 0xC001.
  kt_ctx.spr[k_spr_hid0] = 0x00000C01;
  kt_hook(k_fn_icache_enable);
  EXPECT_EQ(kt_ctx.spr[k_spr_hid0], 0x00008401u);
  EXPECT_EQ(kt_ctx.r[3], 0x00008401u);
  kt_hook(k_fn_dcache_enable);
  EXPECT_EQ(kt_ctx.spr[k_spr_hid0], 0x0000C001u);
  EXPECT_EQ(kt_ctx.r[3], 0x0000C001u);
}

TEST_F(Board, FpscrClearAlsoZeroesTheWordAtTheStackPointer) {
  kt_ctx.r[1] = 0x1EFFC0;
  plant32(0x1EFFC0, 0xDEADBEEF);
  kt_ctx.fpscr = 0xFFFFFFFF;
  kt_hook(k_fn_fpscr_clear);
  EXPECT_EQ(peek32(0x1EFFC0), 0u);
  EXPECT_EQ(kt_ctx.fpscr, 0u);
}

// The board's tile generator registers read 0, so its identity is 0.
TEST_F(Board, TilegenIdentityReadClearsBothHalfWords) {
  // Non-zero values are planted in both cells and in r3, so the zeros checked below must come from
  // the routine.
  plant16(0x100004, 0x1234);
  plant16(0x100006, 0x5678);
  kt_ctx.r[3] = 0xFFFF;
  kt_hook(k_fn_tilegen_read_id);
  EXPECT_EQ(peek16(0x100004), 0);
  EXPECT_EQ(peek16(0x100006), 0);
  EXPECT_EQ(kt_ctx.r[3], 0u);
}

// ---- interrupt switches -----------------------------------------------------------------

TEST_F(Board, IrqEnableDropsWhatTheMaskEnablesThenEnablesIt) {
  plant8(0x100008, 0x6E);
  // Raises all eight sources, held in the top byte. The mask 0x6E drops its own bits, and 0xFF
  // without 0x6E is 0x91.
  irq_raise(0xFF000000);
  kt_hook(k_fn_irq_enable);
  EXPECT_EQ(irq_pending(), 0x91000000u);  // 0x80, 0x10 and 0x01 are not in the mask
  EXPECT_EQ(irq_enable_read() >> 24, 0x6Eu);
  EXPECT_TRUE(kt_ctx.msr & k_msr_ee);
  EXPECT_EQ(kt_ctx.r[2], 0xF0100000u);
  EXPECT_EQ(kt_ctx.r[5], 0xF1180010u);

  kt_hook(k_fn_irq_disable);
  EXPECT_FALSE(kt_ctx.msr & k_msr_ee);
  EXPECT_EQ(kt_ctx.r[3], kt_ctx.msr);
}

// ---- interrupt services ----------------------------------------------------------------

// Services run inside the external interrupt, where ticks do nothing; the
// harness stands in for the vector, calls one service and keeps the
// registers it left.
uint32_t g_service;
kt_ctx_t g_after;

// Calls the service with 0x1BB0 as its return address, the value tests later expect in LR. The
// registers are copied before kt_rfi ends the interrupt, so g_after shows the service's own
// results.
void harness_abi() {
  vector_bl(g_service, 0x1BB0);
  g_after = kt_ctx;
  kt_cret = kt_rfi();
}

// Registers as they stand on entry to the hook, one record per call, so tests can check both the
// arguments and the number of calls.
struct HookCall {
  uint32_t r1, r3, r4, r5, r6, r7, r9, r10, cr, lr;
};
std::vector<HookCall> g_hooks;

constexpr uint32_t k_hook = 0x50000;  // no resolver row: reached by the fallback

void hook_abi() {
  const kt_ctx_t& c = kt_ctx;
  g_hooks.push_back({c.r[1], c.r[3], c.r[4], c.r[5], c.r[6], c.r[7], c.r[9], c.r[10], c.cr, c.lr});
}

// Runs one service through a dispatched interrupt. Callers plant memory and raise the sources
// under test beforehand; this sets r1 and replaces the whole MSR with just the external interrupt
// enable bit. The assertion ends only this function, so a failed dispatch does not stop the
// calling test.
void serve(uint32_t service) {
  g_service = service;
  g_hooks.clear();
  kt_test::add_routine(k_fn_external_interrupt, harness_abi, "harness");
  kt_test::add_routine(k_hook, hook_abi, "hook");
  // A service that called through a zero hook pointer would land here and be recorded, which is
  // what lets a test prove that no such call happens.
  kt_test::add_routine(0, hook_abi, "hook at 0");
  kt_ctx.r[1] = 0x1EFF00;
  kt_ctx.msr = k_msr_ee;
  irq_raise_direct();
  ASSERT_EQ(irq_dispatch(), 1);
}

TEST_F(Board, AcknowledgingServicesClearOnlyTheirOwnBit) {
  struct Case {
    uint32_t service, bit;
  };
  const Case cases[] = {{k_fn_irq01_service, 0x01},
                        {k_fn_irq_vblank, 0x02},
                        {k_fn_irq_vblank_nodec, 0x02},
                        {k_fn_irq04_service, 0x04},
                        {k_fn_irq08_service, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    kt_test::reset_board();
    irq_raise(0xFF000000);
    serve(c.service);
    // With every source pending, a service for bit 0x04 must leave 0xFB000000.
    EXPECT_EQ(irq_pending(), (0xFFu & ~c.bit) << 24);
  }
}

TEST_F(Board, VblankServiceReloadsDecAndCallsTheHookWithTheBoardStatus) {
  plant32(0x100030, 0x00012345);
  plant32(0x100014, k_hook);
  // The count is one byte, so one more vblank wraps it from 0xFF to 0.
  plant8(0x100034, 0xFF);
  plant32(0x100024, 0x10);  // a stamp of interrupt 0x04 the service ends
  kt_ctx.spr[k_spr_dec] = 0xFFFFFFF0;
  // Sets the summary overflow bit, which compare instructions copy into the condition field: equal
  // (2) plus overflow (1) gives the 3 expected in field 1.
  kt_ctx.xer = 0x80000000;
  irq_raise(k_irq_vblank);

  serve(k_fn_irq_vblank);

  EXPECT_EQ(kt_ctx.spr[k_spr_dec], 0x00012345u);
  ASSERT_EQ(g_hooks.size(), 1u);
  const HookCall& h = g_hooks[0];
  uint32_t status = peek32(0x100600);
  EXPECT_EQ(h.r3, status);
  EXPECT_EQ(h.r4, status >> 23 & 1);
  EXPECT_EQ(h.r5, 9u);
  EXPECT_EQ(h.r6, 9u);
  EXPECT_EQ(h.r9, 9u);
  EXPECT_EQ(h.r10, 0x100600u);
  EXPECT_EQ(h.r7, peek32(0x100090));
  EXPECT_EQ(h.cr >> 24 & 0xF, 0x3u);  // field 1 equal, with summary overflow
  // The service opens a 16-byte stack frame around the hook call and must have released it by the
  // time g_after is taken.
  EXPECT_EQ(h.r1, 0x1EFF00u - 16);
  EXPECT_EQ(h.lr, k_host_return);
  EXPECT_EQ(peek8(0x100034), 0);
  EXPECT_EQ(peek32(0x100024), 0u);
  EXPECT_EQ(g_after.r[4], 2u);
  EXPECT_EQ(g_after.r[5], 0xF1180010u);
  EXPECT_EQ(g_after.r[1], 0x1EFF00u);
  EXPECT_EQ(g_after.lr, 0x1BB0u);
  EXPECT_EQ(irq_pending(), 0u);
}

// This entry does the same count and hook call but must ignore the reload value planted at
// 0x100030.
TEST_F(Board, VblankEntryWithoutReloadLeavesDecAndClearsR3) {
  plant32(0x100030, 0x00012345);
  plant32(0x100014, k_hook);
  kt_ctx.spr[k_spr_dec] = 0xFFFFFFF0;
  irq_raise(k_irq_vblank);

  serve(k_fn_irq_vblank_nodec);

  EXPECT_EQ(kt_ctx.spr[k_spr_dec], 0xFFFFFFF0u);
  EXPECT_EQ(g_hooks.size(), 1u);
  EXPECT_EQ(peek8(0x100034), 1);
  EXPECT_EQ(g_after.r[0], 0x1BB0u);
  EXPECT_EQ(g_after.r[3], 0u);
  EXPECT_EQ(g_after.r[4], 2u);
  EXPECT_EQ(g_after.cr >> 28, 0x2u);
}

TEST_F(Board, AZeroHookCallsNothingAndLeavesFieldZeroEqual) {
  irq_raise(k_irq_vblank);
  serve(k_fn_irq_vblank);
  EXPECT_TRUE(g_hooks.empty());
  // The vblank is still counted when there is no hook to call.
  EXPECT_EQ(peek8(0x100034), 1);
  EXPECT_EQ(g_after.r[2], 0u);
}

TEST_F(Board, StampedServicesHandTheirStampToTheirHookAndCount) {
  struct Case {
    uint32_t service, bit, stamp, hook, counter;
  };
  const Case cases[] = {{k_fn_irq04_service, 0x04, 0x100024, 0x100018, 0x100036},
                        {k_fn_irq08_service, 0x08, 0x100020, 0x10001C, 0x100035}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    kt_test::reset_board();
    // The stamp comes from the time base, so a non-zero start keeps a written stamp distinct from
    // untouched zero memory.
    kt_work = 1000;  // a non-zero time base
    plant32(c.hook, k_hook);
    plant8(c.counter, 7);
    irq_raise(c.bit << 24);

    serve(c.service);

    ASSERT_EQ(g_hooks.size(), 1u);
    EXPECT_NE(peek32(c.stamp), 0u);
    EXPECT_EQ(g_hooks[0].r3, peek32(c.stamp));
    EXPECT_EQ(g_hooks[0].r1, 0x1EFF00u - 16);
    EXPECT_EQ(peek8(c.counter), 8);
    EXPECT_EQ(irq_pending(), 0u);
    EXPECT_EQ(g_after.r[1], 0x1EFF00u);
    EXPECT_EQ(g_after.lr, 0x1BB0u);
  }
}

TEST_F(Board, CommServiceClearsTheCommBoardsInterrupt) {
  serve(k_fn_irq10_service);
  Traffic done = traffic();
  // Equality of the digests also requires that this is the service's sole device write.
  EXPECT_EQ(done, traffic_of({{4, 0xC0010080, 0xFFFFFFFF}}));
}

TEST_F(Board, SoundServiceSendsTheNextQueuedByte) {
  plant8(0x100062, 0);  // read offset
  plant8(0x100063, 1);  // one command queued
  plant32(0x100180, 0x00123456);
  serve(k_fn_irq40_service);
  // The byte sent is 0x12, at offset 1; the zero at offset 0 is passed over, so one send moves the
  // read offset from 0 to 2. The queued count stays 1 while 0x34 and 0x56 remain unsent.
  EXPECT_EQ(peek8(0x100062), 2);
  EXPECT_EQ(peek8(0x100063), 1);
  Traffic done = traffic();
  EXPECT_EQ(done, traffic_of({{1, 0xF0080000, 0x12}}));
}

}  // namespace
