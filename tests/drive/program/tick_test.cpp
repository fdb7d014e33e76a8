// The drive program's timer tick: the NMI routine around the timer task,
// the task's guard and chains, the DIP copies and display modes, and the
// software timers and clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "drive/program/dl_alu.h"
#include "drive/program/dl_machine.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"
#include "drive/program/drive_native.h"
#include "tests/support/drive/drive_call.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::drive_calls;

constexpr uint16_t k_stub_pc = 0x4800;  // no routine of the program's
// The NMI routine calls this entry once it has saved the registers; the tests also call it
// directly, without the interrupt around it.
constexpr uint16_t k_task = 0x3DE7;
// One call counts as one 2 ms tick, which the cases below bear out: 125 calls make a 250 ms count
// and 8 make a 16 ms one.
constexpr uint16_t k_timers = 0x45AF;

std::vector<uint8_t> image() { return kt_test::drive_rom().timer_tables().fix_sum().image(); }

// The program's tables with one more routine at pcs no routine of the
// program owns, and another routine standing in at an entry the program has.
// The program fills all 42 slots, so the added routine takes the slot of
// the last self-test, which runs only in the self-test mode these tests
// never enter.
constexpr uint16_t k_spare_entry = 0x542F;
// Works on its own copy of the tables, so the program's stay as they are. dl_table_use is handed
// the address of that copy, so the object must stay alive while the board runs.
struct patched_table {
  dl_table table = dl_table_in_use();
  // The points must list each pc at which the routine can resume, as a run stopped part-way is
  // taken up again through DL_FN_OF. In a full table the slot is found through k_spare_entry,
  // which the first add unmaps, so add once per object.
  patched_table& add(dl_routine routine, std::initializer_list<uint16_t> points = {k_stub_pc}) {
    uint16_t slot = uint16_t(table.count);
    if (table.count == k_dl_routines) {
      slot = table.DL_FN_OF[k_spare_entry];
      // The old owner's pcs are unmapped first; otherwise a jump to one of them would land in the
      // added routine at a pc it has no point for.
      for (uint16_t& of : table.DL_FN_OF)
        if (of == slot) of = k_dl_no_routine;
    } else {
      table.count++;
    }
    table.DL_FN[slot] = routine;
    for (uint16_t pc : points) table.DL_FN_OF[pc] = slot;
    return *this;
  }
  // The slot keeps its pcs, so each pc that led to the old routine now leads to this one. The
  // entry must already be mapped.
  patched_table& replace(uint16_t entry, dl_routine routine) {
    table.DL_FN[table.DL_FN_OF[entry]] = routine;
    return *this;
  }
};

// A main program that gives every register new values each instruction
// and checks that each instruction finds the values the last one left.
struct reg_values {
  uint8_t A, F, B, C, D, E, H, L;
  uint16_t IX, IY, SP;
};
reg_values g_expect;
// Routines are plain functions without a context argument, so their results go through globals.
// Each test zeroes both before its run.
int g_steps, g_mismatches;
reg_values regs_now() {
  const dl_regs& z = dl_ctx.Z;
  return {z.A, z.F, z.B, z.C, z.D, z.E, z.H, z.L, z.IX, z.IY, z.SP};
}
bool same(const reg_values& a, const reg_values& b) {
  return a.A == b.A && a.F == b.F && a.B == b.B && a.C == b.C && a.D == b.D && a.E == b.E &&
         a.H == b.H && a.L == b.L && a.IX == b.IX && a.IY == b.IY && a.SP == b.SP;
}
void rt_changes_every_register() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(k_stub_pc) {
    // The first step has nothing to compare with, and g_expect may be left from another test.
    // Afterwards a tick taken between two steps must have put everything back, or this counts one
    // mismatch.
    if (g_steps++ > 0 && !same(regs_now(), g_expect)) g_mismatches++;
    // The multiplier is odd, so different step counts give different values of v. Step 1 gives
    // 0x9E3779B1, hence A 0xB1, F 0x79, B 0x37 and C 0x9E.
    uint32_t v = uint32_t(g_steps) * 2654435761u;
    z.A = uint8_t(v), z.F = uint8_t(v >> 8), z.B = uint8_t(v >> 16), z.C = uint8_t(v >> 24);
    z.D = uint8_t(v >> 3), z.E = uint8_t(v >> 11), z.H = uint8_t(v >> 19), z.L = uint8_t(v >> 5);
    z.IX = uint16_t(v >> 7), z.IY = uint16_t(v >> 13);
    g_expect = regs_now();
  }
  DL_JUMP_HERE(k_stub_pc, 7)
  DL_ROUTINE_END
}

// A tick task that only notes the stack pointer it was called with.
uint16_t g_task_sp;
void rt_task_notes_sp() {
  g_task_sp = dl_ctx.Z.SP;
  // These 10 T-states are the extra 10 in the NMI cost test's expected sum.
  DL_RET(10)
}

// LDIR of 0x0C00 bytes from ROM 0x2000 to RAM 0xF200, then a jump to
// itself.
void rt_long_copy() {
  DL_ROUTINE_BEGIN
  DL_AT(k_stub_pc) dl_set_hl(0x2000);
  DL_NEXT(k_stub_pc + 3, 10)
  DL_AT(k_stub_pc + 3) dl_set_de(0xF200);
  // The copy ends below 0xFE00, which leaves the 256 bytes under the test's stack pointer of
  // 0xFF00 for what the ticks push.
  DL_NEXT(k_stub_pc + 6, 10)
  DL_AT(k_stub_pc + 6) dl_set_bc(0x0C00);
  // The LDIR point is entered anew for each byte while dl_ldir returns true, so a tick can come
  // between two bytes and must hand back HL, DE and BC intact.
  DL_NEXT(k_stub_pc + 9, 10)
  DL_AT(k_stub_pc + 9) if (dl_ldir()) DL_AGAIN_CHARGED(k_stub_pc + 9)
  DL_NEXT_CHARGED(k_stub_pc + 11)
  DL_AT(k_stub_pc + 11) DL_JUMP_HERE(k_stub_pc + 11, 10)
  DL_ROUTINE_END
}

class DriveTick : public kt_test::GuestTest {
 protected:
  // A patched table is a local of the test body and is gone by now, so the pointer to it has to be
  // dropped.
  void TearDown() override { dl_table_use(nullptr); }
  // The start-up run to the motor start, the timer then running.
  static void start(drive_calls& board) {
    ASSERT_TRUE(board.run_to(dl_pc::motor_start, 3000000));
    ASSERT_TRUE(dl_io.timer_armed);
    // The fields the start-up's run outlasted are counted as run.
    while (dl_field_target(dl_io.fields + 1) <= dl_ctx.cy) dl_io.fields++;
  }
  // One instruction of the routine at PC.
  static void step(dl_routine routine) {
    // An instruction costs more than one T-state, so the limit is already passed when the first
    // one ends and the routine returns.
    dl_ctx.dl_lim = dl_ctx.cy + 1;
    routine();
  }
};

TEST_F(DriveTick, EveryRegisterIsBackAfterEachTickWhereverTheFieldsEnd) {
  drive_calls board(image());
  start(board);
  patched_table t;
  t.add(rt_changes_every_register);
  dl_table_use(&t.table);
  g_steps = g_mismatches = 0;
  dl_ctx.Z.PC = k_stub_pc;
  dl_ctx.Z.SP = 0xFF00;
  int ticks = 0, fields_ending_in_the_tick = 0;
  for (int f = 0; f < 40; f++) {
    uint64_t before = uint64_t(dl_io.next_nmi);
    drive_native.field(uint8_t(0x40 + f));
    // Each tick moves next_nmi on by 16,000, so the advance gives the number taken: 144,000 would
    // be 9 ticks.
    ticks += int((uint64_t(dl_io.next_nmi) - before) / 16000);
    if (dl_ctx.Z.PC != k_stub_pc) fields_ending_in_the_tick++;
    EXPECT_EQ(dl_ctx.fault, 0);
  }
  EXPECT_GT(ticks, 340);
  EXPECT_GT(fields_ending_in_the_tick, 0) << "some fields end inside the routine or the task";
  EXPECT_EQ(g_mismatches, 0);
  // The depth is back at 0 once the main program runs again and stands at 1 while the last field's
  // end has left a tick half done.
  EXPECT_EQ(dl_var::nmi_depth.get(), dl_ctx.Z.PC == k_stub_pc ? 0 : 1);
}

TEST_F(DriveTick, TheNmiRoutineCosts184WithItsEntryAndKeeps16BytesBelowTheStack) {
  drive_calls board(image());
  patched_table t;
  t.add(rt_changes_every_register).replace(k_task, rt_task_notes_sp);
  dl_table_use(&t.table);
  g_steps = g_mismatches = 0;
  dl_ctx.Z.PC = k_stub_pc;
  dl_ctx.Z.SP = 0xFF00;
  dl_ctx.Z.IFF1 = 1;
  // One step by hand loads the registers and g_expect, so the step after the tick has something to
  // compare with.
  step(rt_changes_every_register);
  dl_io.timer_armed = 1;
  // Due at the present T-state, so the tick is taken at once. The count starts before it is taken,
  // which brings the interrupt's entry into the 184.
  dl_io.next_nmi = double(dl_ctx.cy);
  int64_t before = dl_ctx.cy;
  ASSERT_TRUE(dl_nmi_take_due());
  dl_io.timer_armed = 0;
  EXPECT_EQ(dl_ctx.Z.IFF1, 0);
  ASSERT_TRUE(board.run_to(k_stub_pc, 1000));
  EXPECT_EQ(dl_ctx.cy - before, 184 + 10) << "with the stand-in task's RET";
  // Of the 16 bytes, two are the interrupted pc and two the task's return address; the other 12
  // are what the routine saves.
  EXPECT_EQ(g_task_sp, 0xFF00 - 16);
  EXPECT_EQ(dl_ctx.Z.IFF1, 1);
  EXPECT_EQ(dl_ctx.Z.IFF2, 1);
  step(rt_changes_every_register);
  EXPECT_EQ(g_mismatches, 0);
}

TEST_F(DriveTick, AnLdirInterruptedBetweenIterationsFinishesItsCount) {
  std::vector<uint8_t> bytes(0x0C00);
  // Neighbouring bytes differ by 7 and the pattern repeats only after 256, so a byte skipped or
  // copied twice puts those after it out of step.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 1);
  // The table lies in the stretch the start-up's ROM check adds up, so fix_sum must come after it
  // or the start-up would end in the ROM error.
  drive_calls board(kt_test::drive_rom().timer_tables().table(0x2000, bytes).fix_sum().image());
  start(board);
  patched_table t;
  t.add(rt_long_copy, {k_stub_pc, k_stub_pc + 3, k_stub_pc + 6, k_stub_pc + 9, k_stub_pc + 11});
  dl_table_use(&t.table);
  dl_ctx.Z.PC = k_stub_pc;
  dl_ctx.Z.SP = 0xFF00;
  ASSERT_TRUE(board.run_to(k_stub_pc + 11, 2000000));
  // Undisturbed, the copy and its three loads take 30 + 3071 * 21 + 16 = 64,537 T-states; the
  // bound of 80,512 can be passed only with the ticks' own time added.
  EXPECT_GT(board.last_t(), 0x0C00 * 21 + 16000) << "the copy spans ticks";
  EXPECT_EQ(dl_bc(), 0);
  int wrong = 0;
  for (int i = 0; i < 0x0C00; i++) wrong += dl_rd8(uint16_t(0xF200 + i)) != bytes[size_t(i)];
  EXPECT_EQ(wrong, 0);
}

TEST_F(DriveTick, ATickEnteredAgainIsError03WithTheStatusLeftAsItWas) {
  drive_calls board(image());
  // Stands for a tick still under way: the task counts itself in, finds 2 and goes to the error
  // display.
  dl_var::nmi_depth.set(1);
  board.enter(k_task);
  ASSERT_TRUE(board.run_to(0x1973, 1000)) << "the error display's first show";
  // HL holds the two digits as segment patterns, 0xC0 being the 0 that the start-up display shows
  // as well.
  EXPECT_EQ(dl_hl(), 0xC0B0);
  EXPECT_EQ(dl_var::nmi_depth.get(), 2);
  EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{});
  using w = std::vector<std::pair<uint8_t, uint8_t>>;
  w got;
  for (const kt_test::drive_port_write& x : board.writes()) got.emplace_back(x.port, x.byte);
  EXPECT_EQ(got, (w{{0xF1, 0x4E}, {0x11, 0x53}, {0x2E, 0xFF}, {0x2A, 0xFF}, {0x2D, 0xFF}}));
}

TEST_F(DriveTick, TheReducedChainWritesNeitherStatusNorPairs) {
  drive_calls board(image());
  dl_var::task_lite.set(0xFF);
  dl_var::disp_mode_left.set(1);
  // Inverted, this bank asks for mode 7 on both sides, so a left mode still at 1 proves that the
  // reduced chain does not set the modes.
  dl_io.dip2 = 0x00;
  ASSERT_TRUE(board.call(k_task));
  EXPECT_EQ(board.writes_to(0x29), std::vector<uint8_t>{});
  EXPECT_EQ(board.writes_to(0x2A), std::vector<uint8_t>{});
  EXPECT_EQ(board.writes_to(0x20).size(), 1u) << "the display";
  EXPECT_EQ(dl_var::dip2_copy.get(), 0x00);
  EXPECT_EQ(dl_var::disp_mode_left.get(), 1) << "the modes as the main program left them";
  EXPECT_EQ(dl_rd8(dl_var::up_clock[0]), 1);
  EXPECT_EQ(dl_var::nmi_depth.get(), 0);
  dl_var::task_lite.set(0x00);
  ASSERT_TRUE(board.call(k_task));
  EXPECT_EQ(board.writes_to(0x29).size(), 1u);
  EXPECT_EQ(board.writes_to(0x2A).size(), 1u);
  EXPECT_EQ(dl_var::disp_mode_left.get(), 7) << "bank 2 at 0x00";
}

TEST_F(DriveTick, EveryFullTickFitsItsPeriod) {
  int64_t costliest = 0;
  for (uint8_t mode : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}) {
    drive_calls board(image());
    // A direct call skips the start-up, so the table pointers it would have set are filled in
    // here. The flags after them switch on the optional work, to make the tick costly.
    dl_var::spring_table.set(dl_rom::start_spring);
    dl_var::gain_table.set(dl_rom::gain_tables[0]);
    dl_var::out_mode.set(mode);
    dl_var::fx_enable.set(0xFF);
    dl_var::fx_bits.set(0xFF);
    dl_var::motion_due.set(0xFF);
    dl_var::motion_div.set(1);
    dl_var::blink_sel.set(0x03);
    dl_var::strobe_req.set(0xFF);
    ASSERT_TRUE(board.call(k_task)) << int(mode);
    // A task that outlasted the period would be entered again by the next NMI and end in error 03.
    EXPECT_LT(board.last_t(), 16000) << int(mode);
    costliest = std::max(costliest, board.last_t());
  }
  // And the tick with the start-up's values.
  drive_calls board(image());
  start(board);
  // With the timer still armed, a tick could come due inside the call and enter the task a second
  // time.
  dl_io.timer_armed = 0;
  ASSERT_TRUE(board.call(k_task));
  EXPECT_LT(board.last_t(), 16000) << "after the start-up";
  costliest = std::max(costliest, board.last_t());
  RecordProperty("costliest_tick_t", int(costliest));
  RecordProperty("start_up_tick_t", int(board.last_t()));
}

TEST_F(DriveTick, TheDisplayModesComeFromTheInvertedBankTwo) {
  struct mode_case {
    uint8_t bank2, left, right;
  };
  // Left comes from inverted bits 5-3 and right from bits 2-0: 0xD6 inverts to 0x29, binary 101
  // 001, so left is 5 and right 1.
  for (mode_case c : {mode_case{0xC7, 7, 0}, mode_case{0xF8, 0, 7}, mode_case{0xFF, 0, 0}, mode_case{0xD6, 5, 1}}) {
    drive_calls board(image(), 0xEF, c.bank2);
    ASSERT_TRUE(board.call(dl_pc::dip_copies));
    // Reads the copies that the call before it made, so the order matters.
    ASSERT_TRUE(board.call(0x44E8));
    EXPECT_EQ(dl_var::disp_mode_left.get(), c.left) << std::hex << int(c.bank2);
    EXPECT_EQ(dl_var::disp_mode_right.get(), c.right) << std::hex << int(c.bank2);
    EXPECT_EQ(dl_var::dip1_copy.get(), 0xEF);
  }
}

TEST_F(DriveTick, ThePrescalersAndTheClockCountAndWrap) {
  struct timer_case {
    const char* what;
    int calls;
    std::vector<std::pair<uint16_t, uint8_t>> before, after;
  };
  using v = std::vector<std::pair<uint16_t, uint8_t>>;
  // Prescalers compare for equality with their divisor: 0xE204 set to 9 is past 8, so it needs 247
  // calls to wrap to 0 and 8 more for one count, 255 in all. Likewise 125 calls at a divisor of 50
  // leave 2 counts and 25 over.
  const timer_case cases[] = {
      {"250 ms counts", 250, {}, v{{0xE216, 0}, {0xE217, 2}, {0xE21A, 0}, {0xE21B, 2}}},
      {"100, 50, 10 and 16 ms counts", 125, {},
       v{{0xE200, 25}, {0xE201, 2}, {0xE218, 0}, {0xE219, 5}, {0xE202, 0}, {0xE203, 25}, {0xE204, 5}, {0xE205, 15}}},
      {"the bump delay down each tick", 3, v{{0xE215, 1}}, v{{0xE214, 0}, {0xE215, 0xFE}}},
      {"free_timer down, wrapping", 2, v{{0xE35E, 1}}, v{{0xE35E, 0xFF}}},
      {"a prescaler past its divisor counts on", 255, v{{0xE204, 9}}, v{{0xE204, 0}, {0xE205, 1}}},
      {"the clock's carries", 1, v{{0xE210, 49}, {0xE211, 9}, {0xE212, 59}, {0xE213, 7}},
       v{{0xE210, 0}, {0xE211, 0}, {0xE212, 0}, {0xE213, 8}}},
      {"the minutes wrap", 1, v{{0xE210, 49}, {0xE211, 9}, {0xE212, 59}, {0xE213, 0xFF}},
       v{{0xE210, 0}, {0xE211, 0}, {0xE212, 0}, {0xE213, 0}}},
      {"a tenth without a carry", 50, {}, v{{0xE210, 0}, {0xE211, 1}, {0xE212, 0}}},
  };
  for (const timer_case& c : cases) {
    // A new board for each case, since an empty before list relies on the cells starting at 0.
    drive_calls board(image());
    for (auto [at, value] : c.before) dl_wr8(at, value);
    for (int i = 0; i < c.calls; i++) ASSERT_TRUE(board.call(k_timers)) << c.what;
    for (auto [at, value] : c.after) EXPECT_EQ(dl_rd8(at), value) << c.what << " at " << std::hex << at;
  }
}

TEST_F(DriveTick, TheMotionCheckIsDueEvery50Ticks) {
  drive_calls board(image());
  dl_var::motion_div.set(50);
  std::vector<int> due_at;
  for (int tick = 1; tick <= 160; tick++) {
    ASSERT_TRUE(board.call(k_timers));
    // The test clears the flag as its consumer would; left at 0xFF it would be noted again on each
    // later tick.
    if (dl_var::motion_due.get() == 0xFF) due_at.push_back(tick), dl_var::motion_due.set(0);
  }
  // The second and third entries show the divider being reloaded: one that ran on through 0 would
  // need 256 more ticks, beyond the 160 run here.
  EXPECT_EQ(due_at, (std::vector<int>{50, 100, 150}));
}

}  // namespace
