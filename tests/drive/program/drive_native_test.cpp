// The drive program's runner on injected routines: reset, the memory map,
// the ports and the converter, the timer's NMI at its due times without
// drift, the fields' targets, the contract's costs, the stopped board, and
// a started board stopping where the program's routines end.
#include "drive/program/drive_native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_step.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/drive/drive_routines.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_program;
using kt_test::drive_step;
using kt_test::ld_a;
using kt_test::out_a;

// ---- routines of the program's own shape -----------------------------------------------

// Beside the shared busy loop (rt_busy_loop at 0x0100):
// The NMI: notes the T-state count it began at, NOP, RETN.
std::vector<int64_t> g_nmi_at;
// The same row list goes to DL_ROUTINE_NAMES here and to DL_TABLE below, so the two cannot
// disagree about the entry; 0x0066 is the address a Z80 jumps to on an NMI.
#define TEST_NMI_ROWS(X) X(rt_nmi, 0x0066, draft, standard, 0)
TEST_NMI_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_nmi, 0x0066, 0x0067)
void rt_nmi() {
  // The count is noted before the NOP's 4 T-states are charged but after the NMI's own cost, so
  // the tests subtract k_dl_t_nmi from an entry of g_nmi_at to get the instruction boundary at
  // which the NMI was taken.
  DL_ROUTINE_BEGIN
  DL_AT(0x0066) g_nmi_at.push_back(dl_ctx.cy);
  DL_NEXT(0x0067, 4)
  DL_AT(0x0067) dl_retn();
  // dl_retn has already put the popped return address in PC, so the jump out goes to wherever the
  // NMI interrupted the program.
  DL_JUMP_OUT(dl_ctx.Z.PC, k_dl_t_retn)
  DL_ROUTINE_END
}

// The order matters: the busy loop must stay row 0 and rt_nmi row 1, because tests pick
// k_timed_table_rows[0] and [1] by index and check the indices in the table.
#define TEST_TIMED_ROWS(X) KT_DRIVE_BUSY_ROWS(X) TEST_NMI_ROWS(X)
DL_TABLE(k_timed_table, TEST_TIMED_ROWS)

// The program's timer set-up at reset, then on to the busy loop: channel
// 0's control word 0x07 and constant 250 (its OUT begins at cy 25), channel
// 1's 0x57 and 4, which make the first NMI due at 25 + 16,000.
constexpr int64_t k_constant_out_at = 25;
// Each step gives its address, the next address, its T-states and its action. The first three cost
// 7 + 11 + 7 = 25, which is where k_constant_out_at comes from. The whole set-up costs 4 x 18 + 10
// = 82, so the busy loop starts at cy 82.
std::vector<drive_step> timer_set_up() {
  return {{0x0000, 0x0002, 7, ld_a(0x07)},  {0x0002, 0x0004, 11, out_a(0x10)},
          {0x0004, 0x0006, 7, ld_a(0xFA)},  {0x0006, 0x0008, 11, out_a(0x10)},
          {0x0008, 0x000A, 7, ld_a(0x57)},  {0x000A, 0x000C, 11, out_a(0x11)},
          {0x000C, 0x000E, 7, ld_a(0x04)},  {0x000E, 0x0010, 11, out_a(0x11)},
          {0x0010, 0x0100, 10, nullptr}};
}

// Each test starts from a board that has just been reset, with DIP banks 0xEF and 0xFF and a
// nearly blank ROM image. Tests that need a program inject their own routines.
class DriveNative : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // g_nmi_at is a global that outlives a test, so entries left by an earlier one would spoil the
    // counts and indices used here.
    g_nmi_at.clear();
    // The image has to be in place before the reset, which is what takes it up. The two marked
    // bytes are the first and last of the ROM; the tests rely on unmarked ROM bytes reading 0xFF.
    kt_test::use_drive_image(kt_test::drive_rom().byte(0x0000, 0x3E).byte(0x8FFF, 0x8F).image());
    drive_native.reset(0xEF, 0xFF);
  }
  void TearDown() override { dl_table_use(nullptr); }
};

// ---- reset and the memory map ------------------------------------------------------------

TEST_F(DriveNative, ResetLeavesTheZ80AtItsStart) {
  // A register, a latch and a RAM byte are made dirty first, so that the zeros checked below must
  // come from the second reset and not from SetUp.
  dl_ctx.Z.B = 1;
  dl_io.command = 0x41;
  dl_mem.ram[5] = 9;
  drive_native.reset(0x12, 0x34);
  EXPECT_EQ(dl_ctx.Z.PC, 0);
  EXPECT_EQ(dl_ctx.Z.SP, 0xFFFF);
  EXPECT_EQ(dl_ctx.Z.A, 0xFF);
  EXPECT_EQ(dl_ctx.Z.F, 0xFF);
  EXPECT_EQ(dl_ctx.Z.B, 0);
  // The OR is 0 only if both flip-flops and the interrupt mode are 0.
  EXPECT_EQ(dl_ctx.Z.IFF1 | dl_ctx.Z.IFF2 | dl_ctx.Z.IM, 0);
  EXPECT_EQ(dl_ctx.cy, 0);
  EXPECT_EQ(dl_ctx.fault, 0);
  EXPECT_EQ(dl_io.dip1, 0x12);
  EXPECT_EQ(dl_io.dip2, 0x34);
  EXPECT_EQ(dl_io.command, 0);
  EXPECT_EQ(dl_io.steer, 0x80);
  EXPECT_EQ(dl_io.fields, 0u);
  EXPECT_EQ(dl_mem.ram[5], 0);
  EXPECT_EQ(drive_native.status(), 0);
  // The parity table gives P/V for an even number of set bits: 0x00 has none and 0x81 two, while
  // 0x01 has one and 0xFE seven.
  EXPECT_EQ(g_par[0x00], k_dl_flag_pv);
  EXPECT_EQ(g_par[0x01], 0);
  EXPECT_EQ(g_par[0x81], k_dl_flag_pv);
  EXPECT_EQ(g_par[0xFE], 0);
  EXPECT_STREQ(drive_native.name, "native");
}

// An image one byte short is refused as a whole: address 0 then reads 0xFF, although the short
// image holds 0x3E there.
TEST_F(DriveNative, ResetTakesOnlyAnImageOf65536Bytes) {
  EXPECT_EQ(dl_rd8(0x0000), 0x3E);
  kt_test::use_drive_image(std::vector<uint8_t>(65535, 0x3E));
  drive_native.reset(0xEF, 0xFF);
  EXPECT_EQ(dl_rd8(0x0000), 0xFF);
}

// The ROM ends at 0x8FFF, the hole runs from 0x9000 to 0xDFFF and reads 0xFF, and RAM starts at
// 0xE000. Word accesses are two byte accesses, so a word across a border obeys a different rule
// for each half.
TEST_F(DriveNative, TheMemoryMapHasRomAHoleAndRamAndWrapsAt0xFFFF) {
  EXPECT_EQ(dl_rd8(0x8FFF), 0x8F);
  EXPECT_EQ(dl_rd8(0x9000), 0xFF);
  EXPECT_EQ(dl_rd8(0xDFFF), 0xFF);
  dl_wr8(0x8000, 0x12);
  dl_wr8(0x9000, 0x12);
  EXPECT_EQ(dl_rd8(0x8000), 0xFF) << "a write to the ROM is lost";
  EXPECT_EQ(dl_rd8(0x9000), 0xFF);
  dl_wr16(0xE000, 0x1234);
  EXPECT_EQ(dl_mem.ram[0], 0x34);
  EXPECT_EQ(dl_rd16(0xE000), 0x1234);
  dl_wr8(0xFFFF, 0xAB);
  EXPECT_EQ(dl_rd16(0xFFFF), 0x3EAB) << "the high byte comes from 0x0000";
  // The low byte 0x78 falls in the hole and is lost, while the high byte 0x56 lands at 0xE000;
  // reading back therefore gives 0x56 over the hole's 0xFF.
  dl_wr16(0xDFFF, 0x5678);
  EXPECT_EQ(dl_rd16(0xDFFF), 0x56FF);
}

// A push writes the high byte at SP - 1 and the low byte at SP - 2, each through the memory map,
// so a stack that runs into the hole loses bytes without any fault and pops 0xFF for them.
TEST_F(DriveNative, PushesAndPopsFollowTheMap) {
  dl_ctx.Z.SP = 0xE001;
  dl_push(0xBEEF);
  EXPECT_EQ(dl_ctx.Z.SP, 0xDFFF);
  EXPECT_EQ(dl_mem.ram[0], 0xBE) << "only the high byte lands, at 0xE000";
  EXPECT_EQ(dl_pop(), 0xBEFF);
  dl_ctx.Z.SP = 0x9000;
  EXPECT_EQ(dl_pop(), 0xFFFF);
  // SP wraps below 0: 0x11 goes to 0xFFFF and 0x22 to 0xFFFE, both in RAM.
  dl_ctx.Z.SP = 0x0000;
  dl_push(0x1122);
  EXPECT_EQ(dl_ctx.Z.SP, 0xFFFE);
  EXPECT_EQ(dl_rd16(0xFFFE), 0x1122);
}

// The tests' synthetic image: tables where they are put, words low byte
// first, and 0x0000-0x46A1 folding to 0 by XOR once fixed up.
TEST_F(DriveNative, TheSyntheticImageHoldsItsTablesAndFoldsToZero) {
  // The correcting byte is tried both as the last byte of the folded stretch and in its middle,
  // since XOR does not depend on position.
  for (uint16_t fix_at : {uint16_t(0x46A1), uint16_t(0x0123)}) {
    kt_test::drive_rom rom;
    // fix_sum comes last, after the bytes it has to balance. The 0x77 at 0x46A2 lies one past the
    // stretch, so it must not influence the sum.
    rom.table(0x1000, {0x01, 0x02, 0x03}).u16(0x2000, 0x1234).byte(0x46A2, 0x77).fix_sum(fix_at);
    EXPECT_EQ(rom.sum(), 0);
    kt_test::use_drive_image(rom.image());
    drive_native.reset(0xEF, 0xFF);
    EXPECT_EQ(dl_rd8(0x1002), 0x03);
    EXPECT_EQ(dl_rd16(0x2000), 0x1234);
    EXPECT_EQ(dl_rd8(0x46A2), 0x77) << "past the folded stretch";
    uint8_t x = 0;
    // The fold is worked out again through dl_rd8, so it checks what the program would read and
    // not just the builder's own sum.
    for (uint32_t a = 0; a <= 0x46A1; a++) x ^= dl_rd8(uint16_t(a));
    EXPECT_EQ(x, 0);
  }
}

// ---- ports -------------------------------------------------------------------------------------

TEST_F(DriveNative, PortsReadTheirLatches) {
  // Two commands are written with no read between them; port 0x28 then gives 0x42, so the latch
  // holds the latest byte and does not queue.
  drive_native.write(0x41);
  drive_native.write(0x42);
  struct row {
    uint8_t port, value;
  };
  // 0x20 and 0x21 return the DIP banks given to reset. 0x29 takes the status on a write but reads
  // 0xFF, and 0x24 reads 0xFF because no conversion has been started on it.
  const row rows[] = {{0x20, 0xEF}, {0x21, 0xFF}, {0x28, 0x42}, {0x2C, 0x00},
                      {0x30, 0xFF}, {0x29, 0xFF}, {0x24, 0xFF}, {0x00, 0xFF}};
  for (const row& r : rows) EXPECT_EQ(dio_in(r.port), r.value) << int(r.port);
}

// A write to a channel's port starts a conversion and each read of that port shifts out one bit:
// 0xA5 is 10100101 in binary. Once the eight bits are gone, a read gives 0xFF.
TEST_F(DriveNative, TheConverterShiftsTheSteeringOutMsbFirst) {
  dl_io.steer = 0xA5;
  dio_out(0x25, 0x00);
  std::vector<int> bits;
  for (int i = 0; i < 9; i++) bits.push_back(dio_in(0x25));
  EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 0xFF}));
  dio_out(0x25, 0x00);
  // Reading the wrong channel must not use up a bit: the next read of 0x25 still gives the first
  // one, 1.
  EXPECT_EQ(dio_in(0x24), 0xFF) << "another channel than the one started";
  EXPECT_EQ(dio_in(0x25), 1);
  for (uint8_t port : {0x24, 0x26, 0x27}) {
    dio_out(port, 0x00);
    bits.clear();
    for (int i = 0; i < 8; i++) bits.push_back(dio_in(port));
    // The other three channels convert to 0x80 whatever the steering holds, which is still 0xA5
    // here.
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0})) << int(port);
  }
}

// Each write to 0x2A records its value with the select byte last written to 0x2E. The 97th write,
// value 96, is dropped, so the last pair holds 95.
TEST_F(DriveNative, DataWritesMakePairsWithTheSelectLatchUpTo96) {
  dio_out(0x2E, 0xFE);
  for (int i = 0; i < 97; i++) {
    // The latch changes just before write 50, so pair 49 keeps the old select and pair 50 has the
    // new one.
    if (i == 50) dio_out(0x2E, 0xFC);
    dio_out(0x2A, uint8_t(i));
  }
  const drive_board_out* out = drive_native.out();
  EXPECT_EQ(out->pairs, 96);
  EXPECT_EQ(out->select[49], 0xFE);
  EXPECT_EQ(out->select[50], 0xFC);
  EXPECT_EQ(out->value[95], 95);
  dio_out(0x29, 0x5A);
  EXPECT_EQ(drive_native.status(), 0x5A);
}

// ---- fields and the NMI ----------------------------------------------------------------------

// A field count from anywhere converts to a target within the int64_t: up
// to 2^62 T-states exactly as the clock's share, beyond that 2^62, however
// large the count (from about 6.6e13 fields on the share itself would
// leave the int64_t).
TEST(DriveFieldTarget, SaturatesShortOfTheInt64End) {
  constexpr int64_t k_most = int64_t{1} << 62;
  struct row {
    const char* what;
    uint64_t fields;
    int64_t target;
  };
  // A field lasts a little over 139,072 T-states, so 2^62 is reached at about 3.316e13 fields. The
  // rows at 33.0e12 and 33.2e12 stand on either side of that point.
  const row rows[] = {
      {"the most fields a state may hold", uint64_t{1} << 40,
       int64_t(double(uint64_t{1} << 40) * k_dl_clock / k_dl_fields_per_second)},
      {"the last count under the most", 33'000'000'000'000, int64_t(33e12 * k_dl_clock / k_dl_fields_per_second)},
      {"the first count past the most", 33'200'000'000'000, k_most},
      {"6.6e13 fields", 66'000'000'000'000, k_most},
      {"7e13 fields", 70'000'000'000'000, k_most},
      {"all the fields there are", ~uint64_t{0}, k_most},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(dl_field_target(r.fields), r.target);
  }
}

// Targets are computed from the total field count, so fractions add up: three times 139,072 is
// 417,216, but the third target is 417,217. Adding a rounded length per field would drift.
TEST_F(DriveNative, FieldsEndAtTheirCumulativeTargets) {
  EXPECT_EQ(dl_field_target(1), 139072);
  EXPECT_EQ(dl_field_target(2), 278144);
  EXPECT_EQ(dl_field_target(3), 417217);
  kt_test::injected_routines routines(k_timed_table);
  // Reset leaves PC at 0, where this table has no routine, so the test starts in the busy loop
  // itself.
  dl_ctx.Z.PC = 0x0100;
  // A field ends at the first instruction boundary at or after its target. The loop's steps take 4
  // T-states each, so the first two targets are met exactly and 417,217 is passed at 417,220.
  const int64_t ends[] = {139072, 278144, 417220};
  for (int64_t end : ends) {
    drive_native.field(0x80);
    EXPECT_EQ(dl_ctx.cy, end);
    EXPECT_EQ(dl_io.out_stamp, double(end));
  }
  EXPECT_EQ(dl_io.fields, 3u);
  // 104,305 steps of the loop's three: it stopped after its first NOP, and
  // the next field goes on from the second.
  EXPECT_EQ(dl_ctx.Z.PC, 0x0101);
}

// Each due time is counted from the constant's OUT and not from the previous NMI, so lateness in
// taking one must not carry over into the next.
TEST_F(DriveNative, TheNmiComesEvery16000TStatesFromTheConstantsOutWithoutDrift) {
  drive_program program;
  program.script(timer_set_up()).row(k_timed_table_rows[0]).row(k_timed_table_rows[1]).inject();
  constexpr int k_fields = 10000;
  for (int f = 0; f < k_fields; f++) drive_native.field(0x80);
  ASSERT_FALSE(g_nmi_at.empty());
  int64_t late = 0;
  for (size_t k = 0; k < g_nmi_at.size(); k++) {
    int64_t due = k_constant_out_at + 16000 * int64_t(k + 1);
    int64_t taken = g_nmi_at[k] - k_dl_t_nmi;
    // An NMI waits for the current instruction, at most 4 T-states here. With the Z80's 11 for the
    // entry, 4 for the NOP and 14 for the RETN, each NMI shifts the loop's boundaries by 29, one
    // more than a multiple of 4, so the lateness runs 1, 2, 3, 0 and repeats.
    if (taken < due || taken >= due + 4) {
      ADD_FAILURE() << "NMI " << k << " due " << due << " taken " << taken;
      // One failure is enough; 10,000 fields hold some 87,000 NMIs, and a drift would report
      // nearly all of them.
      break;
    }
    late = std::max(late, taken - due);
  }
  EXPECT_EQ(g_nmi_at.front(), 16026 + k_dl_t_nmi) << "the first boundary at or after 16,025";
  EXPECT_LT(late, 4);
  // None lost: the next is due after the last, and not a period behind.
  EXPECT_EQ(dl_io.next_nmi, double(k_constant_out_at + 16000 * int64_t(g_nmi_at.size() + 1)));
  EXPECT_GT(dl_io.next_nmi, double(dl_ctx.cy - 16000));
}

// Without a routine at 0x0066 the board stops right after the NMI entry, so the pushed PC and the
// flip-flops can be seen before any RETN undoes them.
TEST_F(DriveNative, TheNmiEntryPushesPcAndMovesTheFlipFlops) {
  drive_program program;
  program.script(timer_set_up()).row(k_timed_table_rows[0]).inject();  // no routine at 0x0066
  // IFF1 is 0 after reset; it is set here so that its copy into IFF2 can be told from a plain
  // clear.
  dl_ctx.Z.IFF1 = 1;
  drive_native.field(0x80);
  EXPECT_EQ(dl_ctx.Z.IFF1, 0);
  EXPECT_EQ(dl_ctx.Z.IFF2, 1);
  EXPECT_EQ(dl_ctx.Z.SP, 0xFFFD);
  // The loop starts at cy 82, and 3,986 steps of 4 T-states bring it to 16,026. 3,986 leaves 2
  // when divided by 3, so two of the loop's three steps are done and PC is 0x0102.
  EXPECT_EQ(dl_rd16(0xFFFD), 0x0102) << "the busy loop's pc at 16,026";
  EXPECT_EQ(dl_ctx.fault, 1) << "and the NMI's routine is missing";
}

TEST_F(DriveNative, AStopWordEndsTheNmisAndANewConstantRestartsThem) {
  drive_program program;
  program.script(timer_set_up()).row(k_timed_table_rows[0]).row(k_timed_table_rows[1]).inject();
  drive_native.field(0x80);
  size_t first = g_nmi_at.size();
  // The due times 16,025 to 128,025 lie in the first field, which ends at 139,072; the ninth,
  // 144,025, would fall in the second.
  EXPECT_EQ(first, 8u);
  // Bit 2 is clear, so no constant follows and the timer stays stopped. The set-up's 0x57 has bit
  // 1 too, but the constant after it arms the timer again.
  dl_out_write(0x11, 0x03);  // a control word with bit 1
  drive_native.field(0x80);
  drive_native.field(0x80);
  EXPECT_EQ(g_nmi_at.size(), first);
  EXPECT_EQ(dl_io.timer_armed, 0);

  // Channel 0 again, then channel 1's control word without the stop bit
  // and a constant of 2: due 2 x 16 x 250 after channel 0's constant.
  int64_t at = dl_ctx.cy;
  // These direct writes charge no T-states, so all four happen at the same cy and the due time can
  // be stated from it exactly.
  dl_out_write(0x10, 0x07);
  dl_out_write(0x10, 0xFA);
  dl_out_write(0x11, 0x45);
  dl_out_write(0x11, 0x02);
  EXPECT_EQ(dl_io.next_nmi, double(at + 8000));
  drive_native.field(0x80);
  ASSERT_GT(g_nmi_at.size(), first);
  int64_t taken = g_nmi_at[first] - k_dl_t_nmi;
  EXPECT_GE(taken, at + 8000);
  EXPECT_LT(taken, at + 8004);
  // Only the first NMI follows the constants, at 8,000; the second comes 16,000 later, hence
  // 24,000.
  EXPECT_GE(g_nmi_at[first + 1] - k_dl_t_nmi, at + 24000) << "then every 16,000 whatever the constants";
}

TEST_F(DriveNative, TimerWritesTakeControlWordsConstantsOrNothing) {
  dl_out_write(0x11, 0x56);  // no bit 0: ignored
  EXPECT_EQ(dl_io.timer_control[1], 0);
  // Bit 2 of 0x05 makes the next byte a constant. That is why 0x04 is stored although its bit 0 is
  // clear, where 0x56 was ignored. With bit 6 clear the constant does not arm the timer.
  dl_out_write(0x11, 0x05);  // a control word asking for a constant, not counter mode
  dl_out_write(0x11, 0x04);
  EXPECT_EQ(dl_io.time_constant[1], 4);
  EXPECT_EQ(dl_io.timer_armed, 0);
  dl_out_write(0x10, 0x03);  // bit 1 on channel 0 stops nothing
  EXPECT_EQ(dl_io.timer_control[0], 0x03);
  EXPECT_EQ(dl_io.constant_pending[0], 0);
}

TEST_F(DriveNative, AnOutLowersTheLimitToTheNmisDueTime) {
  dl_io.timer_armed = 1;
  dl_io.next_nmi = 1000.75;
  dl_ctx.cy = 900;
  dl_ctx.dl_lim = 5000;
  EXPECT_FALSE(dl_out(0x2E, 0x01, k_dl_t_out_n));
  EXPECT_EQ(dl_ctx.dl_lim, 1000);
  // The stamp is the count at which the OUT begins, before its 11 T-states are added.
  EXPECT_EQ(dl_io.out_stamp, 900.0);
  EXPECT_EQ(dl_ctx.cy, 911);
  dl_ctx.cy = 995;
  // 995 + 11 = 1006 passes the limit of 1000, so the call returns true; the earlier one ended at
  // 911 and returned false.
  EXPECT_TRUE(dl_out(0x2E, 0x01, k_dl_t_out_n));
  dl_io.timer_armed = 0;
  dl_ctx.dl_lim = 5000;
  dl_out_write(0x2E, 0x01);
  EXPECT_EQ(dl_ctx.dl_lim, 5000) << "the timer does not run";
}

// ---- the contract's costs --------------------------------------------------------------------

TEST_F(DriveNative, TheContractChargesItsOwnCosts) {
  EXPECT_EQ(dl_t_indexed(19), 23);
  EXPECT_EQ(dl_t_indexed(23), 27);

  // DJNZ costs 13 T-states when it jumps and 8 when B reaches 0, so the two calls bring cy to 21.
  dl_ctx.Z.B = 2;
  EXPECT_TRUE(dl_djnz());
  EXPECT_EQ(dl_ctx.cy, 13);
  EXPECT_FALSE(dl_djnz());
  EXPECT_EQ(dl_ctx.cy, 21);

  // Three bytes from the ROM into RAM: two iterations of 21, the last 16.
  dl_ctx = dl_context{};
  dl_ctx.Z.H = 0x00, dl_ctx.Z.L = 0x00, dl_ctx.Z.D = 0xE0, dl_ctx.Z.E = 0x10;
  dl_ctx.Z.B = 0, dl_ctx.Z.C = 3;
  std::vector<bool> repeats;
  // dl_ldir moves one byte per call and returns true while BC is not yet 0, so that a caller can
  // stop between bytes as the Z80 can.
  while (true) {
    bool more = dl_ldir();
    repeats.push_back(more);
    if (!more) break;
  }
  EXPECT_EQ(repeats, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(dl_ctx.cy, 21 + 21 + 16);
  EXPECT_EQ(dl_mem.ram[0x10], 0x3E);
  EXPECT_EQ(dl_mem.ram[0x11], 0xFF);
  EXPECT_EQ(dl_ctx.Z.L, 3);
  EXPECT_EQ(dl_ctx.Z.E, 0x13);
  EXPECT_EQ(dl_ctx.Z.F & k_dl_flag_pv, 0) << "BC reached 0";
}

TEST_F(DriveNative, InFromCAndBitOfHlSetTheirFlags) {
  // IN r,(C) of a converter bit: 1 (odd parity) or 0 (zero, even).
  dl_ctx.Z.C = 0x25;
  dl_io.steer = 0x80;
  dio_out(0x25, 0);
  // With all the flags set beforehand, only C may survive: the value 1 is not zero or negative,
  // has odd parity, and has bits 5 and 3 clear.
  dl_ctx.Z.F = 0xFF;
  EXPECT_EQ(dl_in_c(), 1);
  EXPECT_EQ(dl_ctx.Z.F, k_dl_flag_c) << "C kept, H and N cleared, odd";
  dl_ctx.Z.F = 0x00;
  EXPECT_EQ(dl_in_c(), 0);
  EXPECT_EQ(dl_ctx.Z.F, k_dl_flag_z | k_dl_flag_pv);
  dl_ctx.Z.C = 0x30;
  EXPECT_EQ(dl_in_c(), 0xFF);
  EXPECT_EQ(dl_ctx.Z.F, k_dl_flag_s | k_dl_flag_5 | k_dl_flag_3 | k_dl_flag_pv);

  // HL is 0xE800, which is offset 0x0800 in RAM. The byte there, 0x80, has bits 5 and 3 clear
  // while the address's high byte 0xE8 has both set, so flags 5 and 3 cannot be coming from the
  // byte read.
  dl_ctx.Z.H = 0xE8, dl_ctx.Z.L = 0x00;
  dl_mem.ram[0x0800] = 0x80;
  dl_ctx.Z.F = k_dl_flag_c;
  dl_bit_hl(7);
  EXPECT_EQ(dl_ctx.Z.F, k_dl_flag_s | k_dl_flag_h | k_dl_flag_5 | k_dl_flag_3 | k_dl_flag_c);
  dl_bit_hl(0);
  EXPECT_EQ(dl_ctx.Z.F, k_dl_flag_z | k_dl_flag_pv | k_dl_flag_h | k_dl_flag_5 | k_dl_flag_3 | k_dl_flag_c);
}

// ---- the stopped board -----------------------------------------------------------------------

TEST_F(DriveNative, AnAddressWithoutARoutineStopsTheBoardForGood) {
  struct row {
    const char* what;
    uint16_t target;
    const char* line;
  };
  const row rows[] = {
      {"past the program", 0x549F, "[drive] the drive program (vorn_drive.bin) reached 549F, where it has no routine: the drive board stops\n"},
      {"inside an instruction", 0x0101, "[drive] the drive program (vorn_drive.bin) reached 0101, where it has no routine: the drive board stops\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A stop lasts until the next reset, so without this the second row would begin on a stopped
    // board.
    drive_native.reset(0xEF, 0xFF);
    drive_program program;
    program
        .script({{0x0000, 0x0002, 11, kt_test::out_byte(0x29, 0x5A)},
                 {0x0002, 0x0004, 11, kt_test::out_byte(0x2A, 0x01)},
                 {0x0004, r.target, 10, nullptr}})
        .inject();
    // The capture spans all three fields, so the comparison also proves that the stop is logged
    // once and not once per field.
    kt_test::capture_log_begin();
    drive_native.field(0x80);
    // The stopped board still keeps time: cy is set to the field's exact target, so the third
    // field ends at 417,217 and not at an instruction boundary beyond it.
    EXPECT_EQ(dl_ctx.cy, 139072);
    EXPECT_EQ(drive_native.out()->pairs, 1);
    drive_native.field(0x80);
    drive_native.field(0x80);
    EXPECT_EQ(kt_test::capture_log_end(), r.line);
    EXPECT_EQ(dl_ctx.fault, 1);
    EXPECT_EQ(dl_ctx.cy, 417217);
    EXPECT_EQ(dl_io.fields, 3u);
    // Pairs belong to one field and are empty once the program no longer writes, while the status
    // is a latch and keeps 0x5A.
    EXPECT_EQ(drive_native.out()->pairs, 0);
    EXPECT_EQ(drive_native.out()->status, 0x5A);
  }
}

TEST_F(DriveNative, AStartedBoardRunsOnIntoTheMotorStart) {
  // This checks the real program's table first, because a refused table has no routines and the
  // checks below would then fail for a less obvious reason.
  EXPECT_EQ(dl_program_table.fault, dl_table_fault::none);
  // With the default DIP switches the start-up goes on to the motor start,
  // whose first phase the first tick reports.
  kt_test::fit_native_drive(kt_test::drive_rom().fix_sum().image());
  kt_test::capture_log_begin();
  for (int f = 0; f < 16; f++) drive_board_field_tick(128);
  // An empty log means the start-up did not reach an address without a routine, since that would
  // have logged a line.
  EXPECT_EQ(kt_test::capture_log_end(), "");
  EXPECT_EQ(dl_ctx.fault, 0);
  EXPECT_EQ(drive_board_last()->status, 0xCF);
  EXPECT_EQ(drive_board_status_read(), 0xCF);
  // The field ends with the instruction that reaches its end.
  EXPECT_GE(dl_ctx.cy, dl_field_target(16));
  EXPECT_LT(dl_ctx.cy, dl_field_target(16) + 24);
  EXPECT_EQ(drive_board_view()->field_count, 16u);
}

// ---- the tables --------------------------------------------------------------------------------

void rt_a() {}
// The bodies are empty because the tables built from these routines are inspected here but not
// run.
void rt_b() {}

TEST(DriveTables, RowsMakeTheRunnersTablesWithinTheLimits) {
  const dl_table& t = k_timed_table;
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.DL_FN[0], &rt_busy_loop);
  EXPECT_EQ(t.DL_FN[1], &rt_nmi);
  // DL_FN_OF turns an address into an index in DL_FN. A routine can be entered at each of its
  // points, so 0x0102 leads to the busy loop as well, while 0x0103 belongs to nothing.
  EXPECT_EQ(t.DL_FN_OF[0x0100], 0);
  EXPECT_EQ(t.DL_FN_OF[0x0102], 0);
  EXPECT_EQ(t.DL_FN_OF[0x0067], 1);
  EXPECT_EQ(t.DL_FN_OF[0x0103], k_dl_no_routine);
  EXPECT_EQ(k_dl_rt_busy_loop, 0x0100u);
  EXPECT_EQ(std::string(k_timed_table_rows[1].name), "rt_nmi");

  // 0x549E is the last address a point may have. Address 0x0003 is in both a and b, so using them
  // together makes the duplicate.
  const uint16_t a[] = {0x0000, 0x0003}, past[] = {0x549E, 0x549F}, b[] = {0x0003};
  const uint16_t last[] = {0x549E};
  struct row {
    const char* what;
    std::vector<dl_row> rows;
    dl_table_fault fault;
    uint32_t at;
  };
  const row rows[] = {
      {"two routines", {{"a", 0, kt_kind::draft, dl_form::standard, 0, rt_a, a, 2},
                        {"b", 0x549E, kt_kind::draft, dl_form::standard, 0, rt_b, last, 1}},
       dl_table_fault::none, 0},
      {"a point past 0x549E", {{"a", 0x549E, kt_kind::draft, dl_form::standard, 0, rt_a, past, 2}},
       dl_table_fault::point_outside, 0},
      {"a point of two routines", {{"a", 0, kt_kind::draft, dl_form::standard, 0, rt_a, a, 2},
                                   {"b", 3, kt_kind::draft, dl_form::standard, 0, rt_b, b, 1}},
       dl_table_fault::point_twice, 1},
      {"an entry not among its points", {{"a", 1, kt_kind::draft, dl_form::standard, 0, rt_a, a, 2}},
       dl_table_fault::entry_not_a_point, 0},
      {"no routine", {{"a", 0, kt_kind::draft, dl_form::standard, 0, nullptr, a, 2}},
       dl_table_fault::no_routine, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The table carries an index for each program address, so it is kept on the heap and not on
    // the test's stack.
    auto table = std::make_unique<dl_table>(dl_table_build(r.rows.data(), r.rows.size()));
    EXPECT_EQ(table->fault, r.fault);
    if (r.fault == dl_table_fault::none) {
      EXPECT_EQ(table->DL_FN_OF[0x549E], 1);
      continue;
    }
    // For a point claimed twice the fault names the later row, 1, as the earlier claim was valid
    // when it was made.
    EXPECT_EQ(table->fault_row, r.at);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->DL_FN_OF[0], k_dl_no_routine) << "a refused table has no routine";
  }

  // One row more than the registry holds.
  std::vector<uint16_t> points(43);
  std::vector<dl_row> many;
  for (uint16_t i = 0; i < 43; i++) {
    // The rows keep pointers into points, which has its full size from the start; growing it here
    // could move it and leave them dangling.
    points[i] = i;
    many.push_back({"r", i, kt_kind::draft, dl_form::standard, 0, rt_a, &points[i], 1});
  }
  // The same rows are used for both builds, so 42 being accepted and 43 refused can only come from
  // the count.
  auto full = std::make_unique<dl_table>(dl_table_build(many.data(), 42));
  EXPECT_EQ(full->fault, dl_table_fault::none);
  auto over = std::make_unique<dl_table>(dl_table_build(many.data(), 43));
  EXPECT_EQ(over->fault, dl_table_fault::too_many_routines);
}

}  // namespace
