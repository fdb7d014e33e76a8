/*
 * Runs the program's exception vectors with recorders standing in for the routines they call, then
 * compares call order, return addresses and registers. Each recorder appends its address and link
 * register to g_calls, and the first also saves the context it saw in g_seen. The interrupt tests
 * install the recorders, which resets that shared state, and then raise a byte of pending bits for
 * the dispatcher to take. The TLB, reset and exception tests enter their vectors directly and read
 * where control goes next, the special registers and the instructions charged.
 */
#include "runtime/guest/vectors.h"

#include <cstdio>
#include <string>
#include <vector>

#include "game/system/system_routines.h"
#include "game/world/world_routines.h"

#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::peek8;
using kt_test::plant8;

class Vectors : public kt_test::GuestTest {};

constexpr uint32_t k_step_irq = k_fn_scsidma_step_irq;
constexpr uint32_t k_step_pause = k_fn_scsidma_step_pause;
constexpr uint32_t k_latency_end = k_fn_irq08_latency_end;
constexpr uint32_t k_report = k_fn_exception_report;
// The services in the order one entry serves them.
constexpr uint32_t k_irq01 = k_fn_irq01_service, k_vblank = k_fn_irq_vblank,
                   k_irq04 = k_fn_irq04_service, k_irq08 = k_fn_irq08_service,
                   k_irq20 = k_fn_irq20_service, k_irq10 = k_fn_irq10_service,
                   k_irq80 = k_fn_irq80_service, k_irq40 = k_fn_irq40_service;
// The order is not bit order: 0x20 comes before 0x10 and 0x80 before 0x40. A service's index here
// also gives its return address in the vector.
constexpr uint32_t k_services[] = {k_irq01, k_vblank, k_irq04, k_irq08,
                                   k_irq20, k_irq10, k_irq80, k_irq40};

// Condition field 5 is the 0xF00 part of CR. The step check leaves "greater" there when it served
// a step and "equal" when it did not.
constexpr uint32_t k_cr5_gt = 0x400;
constexpr uint32_t k_cr5_eq = 0x200;

struct Call {
  uint32_t address, lr;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << c.address << "<-" << c.lr;
}

std::vector<Call> g_calls;
uint32_t g_step_cr5;      // what the SCSI step check leaves in condition field 5
// It is filled only while g_calls is empty, so clearing g_calls arms it again.
kt_ctx_t g_seen;          // the context the first recorder saw
bool g_clobber;           // recorders scribble over every register

// A routine takes no arguments, so the address it stands in for is a template parameter and each
// instantiation can report its own.
template <uint32_t A>
void recorder_abi() {
  if (g_calls.empty()) g_seen = kt_ctx;
  g_calls.push_back({A, kt_ctx.lr});
  // Only field 5 changes here. The low byte of CR carries the masked pending bits and has to reach
  // the services intact.
  if (A == k_step_irq) kt_ctx.cr = (kt_ctx.cr & ~0xF00u) | g_step_cr5;
  if (g_clobber) {
    for (uint32_t& r : kt_ctx.r) r = 0xBAD0BAD0;
    kt_ctx.lr = kt_ctx.ctr = kt_ctx.xer = 0xBAD0BAD0;
    // This keeps the pending bits in the low byte but wipes field 5, so with g_clobber set the
    // value of g_step_cr5 does not reach the vector.
    kt_ctx.cr = (kt_ctx.cr & 0xFFu) | 0xBAD00000;
    kt_ctx.lr = g_calls.back().lr;  // it must still return where it was called from
  }
}

template <uint32_t A>
void add_recorder() {
  kt_test::add_routine(A, recorder_abi<A>, "recorder");
}

// Call this after a board reset and before setting g_step_cr5 or g_clobber, because it puts both
// back to their defaults. The default "greater" means a step was served, which keeps the step
// pause out of the recorded calls.
void add_interrupt_recorders() {
  add_recorder<k_step_irq>();
  add_recorder<k_step_pause>();
  add_recorder<k_latency_end>();
  add_recorder<k_irq01>();
  add_recorder<k_vblank>();
  add_recorder<k_irq04>();
  add_recorder<k_irq08>();
  add_recorder<k_irq20>();
  add_recorder<k_irq10>();
  add_recorder<k_irq80>();
  add_recorder<k_irq40>();
  g_calls.clear();
  g_step_cr5 = k_cr5_gt;
  g_clobber = false;
}

// Raises the board's IRQ byte and dispatches it to the program's vector 0x500.
void interrupt(uint8_t pending, uint8_t mask) {
  kt_w8(0x100008, mask);
  // All eight lines are enabled at the device, so the mask byte at 0x100008 alone decides what the
  // vector serves.
  irq_enable_write(0xFF000000);
  // The board's byte is the top one of the interrupt word: pending 0x05 is raised as 0x05000000.
  irq_raise(uint32_t(pending) << 24);
  // An external interrupt is taken only with EE set, and this MSR is also the one that the entry
  // saves and the rfi restores.
  kt_ctx.msr = k_msr_ee;
  ASSERT_EQ(irq_dispatch(), 1) << "the vector must end in its rfi";
}

std::vector<uint32_t> addresses() {
  std::vector<uint32_t> out;
  for (const Call& c : g_calls) out.push_back(c.address);
  return out;
}

// ---- external interrupt ----------------------------------------------------------------

struct ServeCase {
  const char* name;
  uint8_t pending, mask;
  std::vector<uint32_t> served;  // after the SCSI step check
};

TEST_F(Vectors, ExternalInterruptServesUnmaskedBitsInTableOrder) {
  // Pending AND mask picks the services: 0xFF with 0x6E leaves 0x40, 0x20, 0x08, 0x04 and 0x02,
  // while 0x11 with 0x6E leaves nothing.
  const ServeCase cases[] = {
      {"0x01 before the vblank", 0x03, 0xFF, {k_irq01, k_vblank}},
      {"a masked bit is not served", 0x03, 0x02, {k_vblank}},
      {"0x20 before 0x10, 0x80 before 0x40", 0xFF, 0xFF,
       {k_irq01, k_vblank, k_irq04, k_irq08, k_irq20, k_irq10, k_irq80, k_irq40}},
      {"the game's mask 0x6E", 0xFF, 0x6E, {k_vblank, k_irq04, k_irq08, k_irq20, k_irq40}},
      {"nothing unmasked: the step check only", 0x11, 0x6E, {}},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorders acknowledge nothing, so the reset keeps the bits raised by one case out of the
    // next.
    kt_test::reset_board();
    add_interrupt_recorders();
    interrupt(c.pending, c.mask);
    // The step check is expected in every case, even when no pending bit gets through the mask.
    std::vector<uint32_t> expected = {k_step_irq};
    expected.insert(expected.end(), c.served.begin(), c.served.end());
    EXPECT_EQ(addresses(), expected);
  }
}

TEST_F(Vectors, EachServiceReturnsToItsOwnSlotOfTheVector) {
  add_interrupt_recorders();
  interrupt(0xFF, 0xFF);
  // The step check and eight services make nine; the step pause is absent because field 5 says
  // "greater".
  ASSERT_EQ(g_calls.size(), 9u);
  EXPECT_EQ(g_calls[0], (Call{k_step_irq, 0x1B80}));
  // The return addresses are four bytes apart, from 0x1BB0 for the first service to 0x1BCC for the
  // eighth, so each call is a single instruction directly after the one before.
  for (int k = 0; k < 8; k++) EXPECT_EQ(g_calls[1 + k], (Call{k_services[k], 0x1BB0 + 4u * k}));
}

TEST_F(Vectors, TheStepPauseRunsOnlyWhenTheStepCheckServedNothingAndItIsAsked) {
  struct Case {
    const char* name;
    uint32_t cr5;
    uint8_t flags;
    bool pause;
  };
  // The request is bit 0x40 of the byte at 0x1005B1. 0xBF sets every other bit, which shows that
  // none of them asks for the pause.
  const Case cases[] = {
      {"no step served, pause asked", k_cr5_eq, 0x40, true},
      {"no step served, other flags", k_cr5_eq, 0xBF, false},
      {"a step served", k_cr5_gt, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    add_interrupt_recorders();
    // This has to follow add_interrupt_recorders, which would set the field back to "greater".
    g_step_cr5 = c.cr5;
    plant8(0x1005B1, c.flags);
    interrupt(0x01, 0x01);
    std::vector<Call> expected = {{k_step_irq, 0x1B80}};
    if (c.pause) expected.push_back({k_step_pause, 0x1BAC});
    expected.push_back({k_irq01, 0x1BB0});
    EXPECT_EQ(g_calls, expected);
  }
}

TEST_F(Vectors, TheEntryHandsTheServicesTheGamesPrologueAndRestoresEverything) {
  add_interrupt_recorders();
  g_clobber = true;
  // Every register gets a different value, so a restore from the wrong slot shows up as a
  // mismatch.
  for (int i = 0; i < 32; i++) kt_ctx.r[i] = 0x1000 + i;
  kt_ctx.r[1] = 0x1EFF00;
  kt_ctx.cr = 0x12345678;
  kt_ctx.lr = 0x4444;
  kt_ctx.ctr = 0x5555;
  kt_ctx.xer = 0x20000000;
  // The copy is taken before interrupt() sets the MSR, which is why the MSR is compared with
  // k_msr_ee at the end and not with this copy.
  kt_ctx_t before = kt_ctx;

  // 0x05 passes the mask whole, so the step check and two services each scribble over the
  // registers before the restore.
  interrupt(0x05, 0x0F);

  // What the step check, the first routine called, saw.
  EXPECT_EQ(g_seen.r[31], k_end_of_interrupt);
  EXPECT_EQ(g_seen.r[30], k_msr_ee);  // SRR1: the interrupted MSR
  // r29 down to r26 hold copies of CR, LR, CTR and XER. The recorders overwrite these too, so the
  // restored values cannot come from them.
  EXPECT_EQ(g_seen.r[29], 0x12345678u);
  EXPECT_EQ(g_seen.r[28], 0x4444u);
  EXPECT_EQ(g_seen.r[27], 0x5555u);
  EXPECT_EQ(g_seen.r[26], 0x20000000u);
  // The entry takes a 256-byte frame below the interrupted stack pointer: 0x1EFF00 becomes
  // 0x1EFE00.
  EXPECT_EQ(g_seen.r[1], 0x1EFF00u - 256);
  EXPECT_EQ(g_seen.msr, 0x3032u);  // EE off, the prologue's bits on
  // At the step check r5 still equals the new MSR; by the time a service runs it holds the pending
  // bits.
  EXPECT_EQ(g_seen.r[5], 0x3032u);

  // Every register is back, and the MSR with it.
  for (int i = 0; i < 32; i++) EXPECT_EQ(kt_ctx.r[i], before.r[i]) << "r" << i;
  EXPECT_EQ(kt_ctx.cr, before.cr);
  EXPECT_EQ(kt_ctx.lr, before.lr);
  EXPECT_EQ(kt_ctx.ctr, before.ctr);
  EXPECT_EQ(kt_ctx.xer, before.xer);
  EXPECT_EQ(kt_ctx.msr, k_msr_ee);
}

// The services see the masked pending bits in r3, r5 and CR's low byte.
TEST_F(Vectors, TheServicesSeeThePendingBitsTheMaskLets) {
  add_interrupt_recorders();
  // This replaces the step check's recorder with one that records nothing, so g_seen shows what
  // the first service saw.
  kt_test::add_routine(k_step_irq, [] { kt_ctx.cr = (kt_ctx.cr & ~0xF00u) | k_cr5_gt; });
  // 0x07 AND 0x0D is 0x05, and r4 keeps the mask itself.
  interrupt(0x07, 0x0D);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_seen.r[3], 0x05u);
  EXPECT_EQ(g_seen.r[5], 0x05u);
  EXPECT_EQ(g_seen.r[4], 0x0Du);
  EXPECT_EQ(g_seen.cr & 0xFFu, 0x05u);
}

// ---- decrementer -------------------------------------------------------------------------

TEST_F(Vectors, DecrementerCountsTheFieldByteWithoutTruncatingR5) {
  add_interrupt_recorders();
  // 0xFF plus one is 0x100: the routine called sees the full sum in r5, while the stored byte
  // wraps to 0.
  plant8(0x100037, 0xFF);
  kt_ctx.r[5] = 0x7777;
  kt_ctx.msr = k_msr_ee;
  kt_ctx.spr[k_spr_dec] = 5;
  irq_tick();  // the decrementer's time starts here
  // One unit of work is enough to run the count of 5 past zero.
  kt_work += 1;
  irq_tick();

  ASSERT_EQ(g_calls, (std::vector<Call>{{k_latency_end, 0x1C54}}));
  EXPECT_EQ(peek8(0x100037), 0);
  EXPECT_EQ(g_seen.r[5], 0x100u);
  EXPECT_EQ(kt_ctx.r[5], 0x7777u);
  EXPECT_EQ(kt_ctx.msr, k_msr_ee);
}

// ---- software TLB reload ---------------------------------------------------------------------

constexpr uint32_t k_miss = 0x12345678;     // segment 1, page 0x234
// The offset 0x234 is the 0x02340000 part of the missing address moved down by 16 bits.
constexpr uint32_t k_attr = 0x100234;       // its attribute byte with SR1 = 0x..001000
// The low two bits are set on purpose: the return must drop them and resume at 0x4000.
constexpr uint32_t k_resume = 0x4003;       // SRR0 of the missing access
// Bit 0x02000000 is stale and must not survive into a fault's DSISR, while the low 1 must. The
// fault case that shows 0x42000001 gets that bit from 0x00010000 in SRR1.
constexpr uint32_t k_dsisr_before = 0x02000001;

struct TlbCase {
  const char* name;
  bool store;
  uint8_t attr;
  uint32_t sr1;   // the attribute table at 0x100000, plus key bits
  uint32_t srr1;
  // The processor version changes the store path. A plain changed store costs 13, but 0x00060103
  // pays 16, and 0x00060102 pays 17 and also sets 0x40 in the RPA.
  uint32_t pvr;
  // A loaded entry resumes at SRR0 with this RPA; a fault goes to 0x300
  // with this DSISR and DAR.
  bool loads;
  uint32_t rpa_or_dsisr;
  // With bit 0 of SRR1 set, the low three address bits are flipped: 0x78 becomes 0x7F.
  uint32_t dar;
  uint32_t charge;
};

TEST_F(Vectors, DataTlbMissesReloadOrFaultByTheAttributeByte) {
  // ks is the key for supervisor accesses and kp the one for user accesses; the user bit in SRR1
  // selects between them. The key matters to a load only when PP is 0.
  constexpr uint32_t sr = 0x00001000, ks = 0x40000000, kp = 0x20000000;
  constexpr uint32_t srr1 = 0x90000000, user = 0x4000;
  constexpr uint32_t pvr = 0x00080200;
  // Attribute bit 0x04 means valid and 0x80 changed. The RPA is the missing page, plus the
  // attribute without its valid bit, plus 0x108: 0x85 gives 0x12345000 + 0x81 + 0x108 =
  // 0x12345189. A store to an entry already marked changed loads even if read-only; an unchanged
  // read-only one faults.
  const TlbCase cases[] = {
      {"load, valid with PP", false, 0x05, sr, srr1, pvr, true, 0x12345109, 0, 15},
      {"load, PP 0, supervisor key clear", false, 0x04, sr | kp, srr1, pvr, true, 0x12345108, 0, 19},
      {"load, PP 0, supervisor key set", false, 0x04, sr | ks, srr1, pvr, false, 0x40000001, k_miss, 23},
      {"load, PP 0, user key clear", false, 0x04, sr | ks, srr1 | user, pvr, true, 0x12345108, 0, 19},
      {"load, PP 0, user key set", false, 0x04, sr | kp, srr1 | user, pvr, false, 0x40000001, k_miss, 23},
      {"load, invalid", false, 0x03, sr, srr1, pvr, false, 0x40000001, k_miss, 17},
      {"load, invalid, store bit and bit 0 of SRR1", false, 0x00, sr, 0x00010001, pvr, false, 0x42000001,
       0x1234567F, 18},
      {"store, valid and changed", true, 0x84, sr, srr1, pvr, true, 0x12345188, 0, 13},
      {"store, changed and read-only", true, 0x85, sr, srr1, pvr, true, 0x12345189, 0, 13},
      {"store, valid, not changed", true, 0x04, sr, srr1, pvr, true, 0x12345108, 0, 22},
      {"store, valid, read-only", true, 0x05, sr, srr1, pvr, false, 0x08000001, k_miss, 27},
      {"store, changed but invalid", true, 0x80, sr, srr1, pvr, false, 0x40000001, k_miss, 19},
      {"store, invalid", true, 0x00, sr, srr1, pvr, false, 0x40000001, k_miss, 19},
      {"early 603e: write-through and 17", true, 0x84, sr, srr1, 0x00060102, true, 0x123451C8, 0, 17},
      {"later 603e: 16", true, 0x84, sr, srr1, 0x00060103, true, 0x12345188, 0, 16},
      {"other processor", true, 0x84, sr, srr1, 0x00070101, true, 0x12345188, 0, 13},
  };
  for (const TlbCase& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::reset_board();
    plant8(k_attr, c.attr);
    kt_ctx.sr[1] = c.sr1;
    kt_ctx.spr[k_spr_dmiss] = k_miss;
    kt_ctx.spr[k_spr_srr0] = k_resume;
    kt_ctx.spr[k_spr_srr1] = c.srr1;
    kt_ctx.spr[k_spr_pvr] = c.pvr;
    kt_ctx.spr[k_spr_dsisr] = k_dsisr_before;
    kt_ctx.msr = 0x00021032;
    // The top digit is zero so that the condition field restored from SRR1 is visible: 0x90000000
    // makes the result 0x9ABCDEF0.
    kt_ctx.cr = 0x0ABCDEF0;
    uint32_t loops = kt_loop_n;

    c.store ? dtlb_store_miss_abi() : dtlb_load_miss_abi();

    EXPECT_EQ(kt_cyc, c.charge);
    EXPECT_EQ(kt_ctx.cr, (c.srr1 & 0xF0000000) | 0x0ABCDEF0);
    // The attribute byte is not written back, even by a store to an entry not yet marked changed.
    EXPECT_EQ(peek8(k_attr), c.attr);
    if (c.loads) {
      EXPECT_EQ(kt_cret, k_resume & ~3u);
      EXPECT_EQ(kt_ctx.spr[k_spr_rpa], c.rpa_or_dsisr);
      EXPECT_EQ(kt_ctx.msr, c.srr1);
      EXPECT_EQ(kt_loop_n, loops);
    } else {
      EXPECT_EQ(kt_cret, 0x300u);
      EXPECT_EQ(kt_ctx.spr[k_spr_dsisr], c.rpa_or_dsisr);
      EXPECT_EQ(kt_ctx.spr[k_spr_dar], c.dar);
      // The upper half, with the saved condition field, is removed before the fault handler sees
      // SRR1.
      EXPECT_EQ(kt_ctx.spr[k_spr_srr1], c.srr1 & 0xFFFF);
      EXPECT_EQ(kt_ctx.msr, 0x00001032u);
      EXPECT_EQ(kt_loop_n, loops + 1);
    }
  }
}

TEST_F(Vectors, InstructionTlbMissBecomesAnInstructionAccess) {
  kt_ctx.msr = 0x00021032;
  kt_ctx.spr[k_spr_srr1] = 0x9000ABCD;
  itlb_miss_abi();
  EXPECT_EQ(kt_cret, 0x400u);
  EXPECT_EQ(kt_ctx.msr, 0x00001032u);
  // The upper half is replaced by 0x4000, the code for a missing translation, and the lower half
  // is kept.
  EXPECT_EQ(kt_ctx.spr[k_spr_srr1], 0x4000ABCDu);
}

// ---- calls by guest address, exceptions, resets ----------------------------------------------

TEST_F(Vectors, VectorBlStopsTheProgramWhenTheRunEndsElsewhere) {
  // The call runs in a child process because it exits. The message names the calling instruction,
  // four bytes before the return address: 0x1234 gives 00001230.
  EXPECT_EXIT(vector_bl(0x5000, 0x1234), ::testing::ExitedWithCode(3),
              "\\[vectors\\] call to 00005000 from 00001230 ended at FFFFFFF4: stopping");
}

TEST_F(Vectors, ExceptionVectorsHandTheirCodeToTheReportAndStopIfItReturns) {
  struct Case {
    uint32_t vector, code;
  };
  const Case cases[] = {
      {k_fn_machine_check, 2}, {k_fn_data_access, 3}, {k_fn_instruction_access, 4},
      {k_fn_alignment, 6},     {k_fn_program, 7},     {k_fn_fp_unavailable, 8},
      {k_fn_system_call, 12},  {k_fn_trace, 13},      {k_fn_reserved_f00, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vector);
    kt_test::reset_board();
    add_recorder<k_report>();
    // Only the report has a recorder here, so the shared state that add_interrupt_recorders would
    // reset is cleared by hand.
    g_calls.clear();
    g_clobber = false;
    kt_ctx.lr = 0x2220;
    kt_test::capture_log_begin();
    uint32_t next = kt_hook(c.vector);
    std::string log = kt_test::capture_log_end();
    EXPECT_EQ(next, k_run_stopped);
    // A return address of vector + 8 puts the call in the vector's second instruction.
    EXPECT_EQ(g_calls, (std::vector<Call>{{k_report, c.vector + 8}}));
    EXPECT_EQ(g_seen.r[3], c.code);
    char line[80];
    std::snprintf(line, sizeof line, "[vectors] exception_report returned to %08X (data)\n", c.vector + 8);
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

TEST_F(Vectors, RomVectorsHaltWithTheirNumberInTheLinkRegister) {
  const uint32_t offsets[] = {0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800,
                              0x900, 0xC00, 0xD00, 0xF00, 0x1000, 0x1100, 0x1200};
  kt_test::freeze_registry();
  for (uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    kt_cyc = 0;
    EXPECT_EQ(kt_hook(k_fn_rom_halt + offset), k_fn_rom_halt);
    // Each vector is one branch with link to the common halt address, so the link register tells
    // which one was taken: offset 0x300 leaves 0x304.
    EXPECT_EQ(kt_ctx.lr, k_fn_rom_halt + offset + 4);
    EXPECT_EQ(kt_cyc, 1u);
  }
}

TEST_F(Vectors, ProgramResetEntersGameStartWithTranslationOn) {
  kt_test::freeze_registry();
  kt_ctx.spr[k_spr_hid0] = 0x8000;
  uint64_t writes = bus_dropped_writes(0xF8);
  EXPECT_EQ(kt_hook(k_fn_program_reset), k_fn_game_start);
  EXPECT_EQ(kt_ctx.msr, 0x3002u);
  // Bit 0 is added and the bit already set stays.
  EXPECT_EQ(kt_ctx.spr[k_spr_hid0], 0x8001u);
  EXPECT_EQ(kt_ctx.r[3], 0x1540u);
  EXPECT_EQ(kt_ctx.r[4], 0xF8FFF0A8u);
  EXPECT_EQ(bus_dropped_writes(0xF8), writes + 1);
}

}  // namespace
