// The drive board's section of a state file: the front's decode and the
// runner's machine. A run saved part way and loaded, into the same run or
// a fresh one, goes on field for field as the unbroken run; a stream that
// ends before the section leaves the board alone, and a damaged section
// is refused by the check pass before anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drive/board/drive_board.h"
#include "drive/program/dl_machine.h"
#include "drive/program/dl_step.h"
#include "drive/program/drive_native.h"
#include "tests/support/drive/drive_fixture.h"
#include "tests/support/drive/drive_routines.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

// ---- a program that keeps the board busy ------------------------------------------------

// It starts its timer (rt_timer_start), then runs this main loop.
// The main loop: the command into 0xE001, a count of its turns at 0xE000,
// and a DJNZ wait of B = 7 turns.
#define TEST_MAIN_ROWS(X) X(rt_main, 0x0100, draft, standard, 0)
TEST_MAIN_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_main, 0x0100, 0x0102, 0x0105, 0x0108, 0x0109, 0x010C, 0x010E, 0x0110)
void rt_main() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x0100) z.A = dio_in(0x28);
  DL_NEXT(0x0102, k_dl_t_in_n)
  DL_AT(0x0102) dl_wr8(0xE001, z.A);
  DL_NEXT(0x0105, 13)
  DL_AT(0x0105) z.A = dl_rd8(0xE000);
  DL_NEXT(0x0108, 13)
  DL_AT(0x0108) z.A++;
  DL_NEXT(0x0109, 4)
  DL_AT(0x0109) dl_wr8(0xE000, z.A);
  DL_NEXT(0x010C, 13)
  DL_AT(0x010C) z.B = 7;
  DL_NEXT(0x010E, 7)
  DL_AT(0x010E) if (dl_djnz()) {
    z.PC = 0x010E;
    if (dl_at_limit()) return;
    continue;
  }
  DL_NEXT_CHARGED(0x0110)
  DL_AT(0x0110) DL_JUMP_HERE(0x0100, 10)
  DL_ROUTINE_END
}

// The NMI: a pair a tick from the main loop's count and the steering's top
// bits, and the count as the status.
#define TEST_TICK_ROWS(X) X(rt_tick, 0x0066, draft, standard, 0)
TEST_TICK_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_tick, 0x0066, 0x0067, 0x006A, 0x006C, 0x006E, 0x0070, 0x0072, 0x0073)
void rt_tick() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x0066) dl_push(uint16_t(z.A << 8 | z.F));
  DL_NEXT(0x0067, 11)
  DL_AT(0x0067) z.A = dl_rd8(0xE000);
  DL_NEXT(0x006A, 13)
  DL_AT(0x006A) if (dl_out(0x29, z.A, k_dl_t_out_n)) DL_STOP(0x006C)
  DL_AT(0x006C) if (dl_out(0x25, 0, k_dl_t_out_n)) DL_STOP(0x006E)
  DL_AT(0x006E) z.E = dio_in(0x25);
  DL_NEXT(0x0070, k_dl_t_in_n)
  DL_AT(0x0070) if (dl_out(0x2E, uint8_t(0xFC + (z.E << 1)), k_dl_t_out_n)) DL_STOP(0x0072)
  DL_AT(0x0072) if (dl_out(0x2A, z.A, k_dl_t_out_n)) DL_STOP(0x0073)
  DL_AT(0x0073) {
    uint16_t af = dl_pop();
    z.A = uint8_t(af >> 8), z.F = uint8_t(af);
    dl_retn();
  }
  DL_JUMP_OUT(z.PC, 10 + k_dl_t_retn)
  DL_ROUTINE_END
}

#define TEST_BUSY_PROGRAM(X) KT_DRIVE_TIMER_START_ROWS(X) TEST_MAIN_ROWS(X) TEST_TICK_ROWS(X)
DL_TABLE(k_busy_program, TEST_BUSY_PROGRAM)

// ---- runs ------------------------------------------------------------------------------------

// A field of the run: the game's command on some fields, the steering
// swinging, then the tick.
void run_field(int field) {
  if (field % 37 == 5) drive_board_cmd_write(uint8_t(field));
  drive_board_field_tick(uint8_t(field * 5));
}

std::vector<drive_board_out> run_fields(int from, int to) {
  std::vector<drive_board_out> outs;
  for (int f = from; f < to; f++) {
    run_field(f);
    outs.push_back(*drive_board_last());
  }
  return outs;
}

bool same(const drive_board_out& a, const drive_board_out& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class DriveState : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kt_test::fit_native_drive(kt_test::drive_rom().image());
  }
  void TearDown() override { dl_table_use(nullptr); }

  // The section into a file of its own, or from it by a check pass and then
  // a load; whether every pass succeeded.
  static bool save(FILE* f) {
    std::rewind(f);
    kt_state_stream s{f, kt_state_save, 1};
    drive_state(&s);
    return kt_state_ok(&s) && std::fflush(f) == 0;
  }
  static bool load(FILE* f) {
    std::rewind(f);
    kt_state_stream check{f, kt_state_check, 1};
    drive_state(&check);
    if (!kt_state_ok(&check)) return false;
    std::rewind(f);
    kt_state_stream s{f, kt_state_load, 1};
    drive_state(&s);
    return kt_state_ok(&s);
  }
};

TEST_F(DriveState, ALoadAtField300GoesOnAsTheUnbrokenRun) {
  kt_test::injected_routines routines(k_busy_program);
  const std::vector<drive_board_out> unbroken = run_fields(0, 1000);
  ASSERT_GT(unbroken[999].pairs, 0);
  ASSERT_NE(unbroken[999].status, unbroken[998].status) << "the run is not idle";

  struct row {
    const char* what;
    bool fresh_front;  // the load comes into a run whose board has not started
  };
  for (const row& r : {row{"the same run", false}, row{"a fresh run", true}}) {
    SCOPED_TRACE(r.what);
    kt_test::fit_native_drive(kt_test::drive_rom().image());
    run_fields(0, 300);
    FILE* f = std::tmpfile();
    ASSERT_TRUE(save(f));
    run_fields(300, 420);  // away from the saved state
    if (r.fresh_front) kt_test::fit_native_drive(kt_test::drive_rom().image());
    ASSERT_TRUE(load(f));
    std::fclose(f);
    EXPECT_EQ(drive_board_view()->field_count, 300u);
    const std::vector<drive_board_out> after = run_fields(300, 1000);
    for (int i = 0; i < 700; i++) {
      if (!same(after[size_t(i)], unbroken[size_t(300 + i)])) {
        ADD_FAILURE() << "field " << 300 + i << " differs";
        break;
      }
    }
  }
}

TEST_F(DriveState, AStreamEndingBeforeTheSectionLeavesTheBoardAlone) {
  kt_test::injected_routines routines(k_busy_program);
  run_fields(0, 10);
  dl_context ctx = dl_ctx;
  drive_board_out out = *drive_board_last();
  FILE* f = std::tmpfile();
  EXPECT_TRUE(load(f));
  std::fclose(f);
  EXPECT_EQ(std::memcmp(&ctx, &dl_ctx, sizeof ctx), 0);
  EXPECT_TRUE(same(out, *drive_board_last()));
  EXPECT_EQ(drive_board_view()->field_count, 10u);
}

TEST_F(DriveState, ADamagedSectionIsRefusedAndChangesNothing) {
  kt_test::injected_routines routines(k_busy_program);
  run_fields(0, 10);
  FILE* good = std::tmpfile();
  ASSERT_TRUE(save(good));
  std::vector<uint8_t> bytes;
  std::rewind(good);
  for (int c; (c = std::fgetc(good)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(good);

  // The blocks' sizes as the file codes them: the tag, the decode, the
  // context, the RAM and the latches.
  struct row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  auto find = [](const std::vector<uint8_t>& b, std::initializer_list<uint8_t> what) {
    return std::search(b.begin(), b.end(), what.begin(), what.end()) - b.begin();
  };
  const row rows[] = {
      {"another tag", [&](std::vector<uint8_t>& b) { b[size_t(find(b, {'D', 'R', 'V', '1'}))] = 'X'; }},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 20); }},
  };
  run_fields(10, 20);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> damaged = bytes;
    r.damage(damaged);
    FILE* f = std::tmpfile();
    std::fwrite(damaged.data(), 1, damaged.size(), f);
    dl_context ctx = dl_ctx;
    uint64_t fields = drive_board_view()->field_count;
    kt_test::capture_log_begin();
    EXPECT_FALSE(load(f));
    kt_test::capture_log_end();
    std::fclose(f);
    EXPECT_EQ(std::memcmp(&ctx, &dl_ctx, sizeof ctx), 0);
    EXPECT_EQ(drive_board_view()->field_count, fields);
  }
}

// A converter that would shift by more than its eight bits, or more pairs
// than the record holds, are not a machine a file can give.
TEST_F(DriveState, ALoadedMachineMustKeepItsLatchesBounds) {
  struct row {
    const char* what;
    uint8_t adc_bits;
    uint8_t pairs;
  };
  const row rows[] = {{"nine converter bits", 9, 0}, {"97 pairs", 8, 97}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    drive_board_field_tick(128);  // the board started
    dl_io.adc_bits = r.adc_bits;
    dl_io.out.pairs = r.pairs;
    FILE* f = std::tmpfile();
    ASSERT_TRUE(save(f));
    dl_io.adc_bits = 0;
    dl_io.out.pairs = 0;
    kt_test::capture_log_begin();
    EXPECT_FALSE(load(f));
    EXPECT_EQ(kt_test::capture_log_end(), "[state] the drive board's machine is damaged\n");
    std::fclose(f);
    EXPECT_EQ(dl_io.adc_bits, 0);
  }
}

// The clock of a loaded machine must stand where its field count and its
// timer put it: a field count far from the Z80's clock would make the next
// field run on for minutes, an NMI far behind it would be taken for ever,
// and a time past the int64_t's range would not convert to T-states at all.
// Each is refused by the check pass at once, and the board goes on with its
// fields exactly as the run that never tried the load.
TEST_F(DriveState, ALoadedMachineMustKeepItsClockWithItsFields) {
  constexpr double k_nan = __builtin_nan("");
  constexpr double k_inf = __builtin_inf();
  // The NMI's reach at a running timer: two periods overdue to the largest
  // constants ahead (drive_native.cpp).
  constexpr double k_overdue_most = 2 * k_dl_nmi_period;
  constexpr double k_ahead_most = 255.0 * 16.0 * 255.0 + k_dl_nmi_period;
  struct row {
    const char* what;
    std::function<void()> damage;
    const char* line;
  };
  const char* const k_fields = "its field count does not match its Z80 clock";
  const char* const k_past = "its field count is past any run";
  const char* const k_limit = "its routine's limit lies outside its Z80 clock";
  const char* const k_times = "its timer's times lie outside its Z80 clock";
  const char* const k_nmi = "its next NMI lies outside its Z80 clock";
  const row rows[] = {
      {"a million fields more", [] { dl_io.fields += uint64_t{1} << 20; }, k_fields},
      {"a field less", [] { dl_io.fields -= 1; }, k_fields},
      {"all the fields there are", [] { dl_io.fields = ~uint64_t{0}; }, k_past},
      {"6.6e13 fields, where a field's target leaves the int64_t", [] { dl_io.fields = 66'000'000'000'000; },
       k_past},
      {"7e13 fields", [] { dl_io.fields = 70'000'000'000'000; }, k_past},
      {"2^63 fields", [] { dl_io.fields = uint64_t{1} << 63; }, k_past},
      {"one field past the most, its clock with it",
       [] {
         dl_io.fields = (uint64_t{1} << 40) + 1;
         dl_ctx.cy = dl_field_target(dl_io.fields);
       },
       k_past},
      {"a clock before the reset", [] { dl_ctx.cy = -1; }, k_fields},
      {"a clock at the int64_t's start", [] { dl_ctx.cy = INT64_MIN; }, k_fields},
      {"a clock at the int64_t's end", [] { dl_ctx.cy = INT64_MAX; }, k_fields},
      {"a routine limit below zero", [] { dl_ctx.dl_lim = -1; }, k_limit},
      {"a routine limit past the field", [] { dl_ctx.dl_lim = dl_field_target(dl_io.fields) + 1; }, k_limit},
      {"a routine limit at the int64_t's end", [] { dl_ctx.dl_lim = INT64_MAX; }, k_limit},
      {"a stamp after the clock", [] { dl_io.out_stamp = double(dl_ctx.cy) + 1; }, k_times},
      {"a stamp before the reset", [] { dl_io.out_stamp = -1; }, k_times},
      {"a stamp at infinity", [] { dl_io.out_stamp = k_inf; }, k_times},
      {"a timer base not a number", [] { dl_io.timer_base = k_nan; }, k_times},
      {"a timer base at minus infinity", [] { dl_io.timer_base = -k_inf; }, k_times},
      {"an NMI long overdue", [] { dl_io.next_nmi = -1e15; }, k_nmi},
      {"an NMI years ahead", [] { dl_io.next_nmi = 1e18; }, k_nmi},
      {"an NMI at -9.3e304", [] { dl_io.next_nmi = -9.3e304; }, k_nmi},
      {"an NMI not a number", [] { dl_io.next_nmi = k_nan; }, k_nmi},
      {"an NMI at infinity", [] { dl_io.next_nmi = k_inf; }, k_nmi},
      {"an NMI at minus infinity", [] { dl_io.next_nmi = -k_inf; }, k_nmi},
      {"an NMI a T-state further overdue than a run leaves it",
       [=] { dl_io.next_nmi = double(dl_ctx.cy) - k_overdue_most - 1; }, k_nmi},
      {"an NMI a T-state further ahead than the timer reaches",
       [=] { dl_io.next_nmi = double(dl_ctx.cy) + k_ahead_most + 1; }, k_nmi},
      {"a stopped timer's NMI at -9.3e304",
       [] {
         dl_io.timer_armed = 0;
         dl_io.next_nmi = -9.3e304;
       },
       k_nmi},
      {"a stopped timer's NMI not a number",
       [] {
         dl_io.timer_armed = 0;
         dl_io.next_nmi = k_nan;
       },
       k_nmi},
  };
  kt_test::injected_routines routines(k_busy_program);
  kt_test::fit_native_drive(kt_test::drive_rom().image());
  const std::vector<drive_board_out> unbroken = run_fields(0, 20);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::fit_native_drive(kt_test::drive_rom().image());
    run_fields(0, 10);
    ASSERT_TRUE(dl_io.timer_armed);
    const dl_context ctx = dl_ctx;
    const drive_io io = dl_io;
    r.damage();
    FILE* f = std::tmpfile();
    ASSERT_TRUE(save(f));
    dl_ctx = ctx;
    dl_io = io;
    kt_test::capture_log_begin();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(load(f));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(kt_test::capture_log_end(), std::string("[state] the drive board's machine is damaged: ") + r.line + "\n");
    std::fclose(f);
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_EQ(std::string(kt_state_refusal()), std::string("the drive board's machine is damaged: ") + r.line);
    EXPECT_EQ(std::memcmp(&ctx, &dl_ctx, sizeof ctx), 0);
    EXPECT_EQ(std::memcmp(&io, &dl_io, sizeof io), 0);
    const std::vector<drive_board_out> after = run_fields(10, 20);
    for (int i = 0; i < 10; i++) {
      if (!same(after[size_t(i)], unbroken[size_t(10 + i)])) {
        ADD_FAILURE() << "field " << 10 + i << " differs from the run that tried no load";
        break;
      }
    }
  }
  // The undamaged machine at the same field loads.
  kt_test::fit_native_drive(kt_test::drive_rom().image());
  run_fields(0, 10);
  FILE* f = std::tmpfile();
  ASSERT_TRUE(save(f));
  EXPECT_TRUE(load(f));
  std::fclose(f);
}

// The edges of the checks are states a run can reach: the last field count
// taken, a clock at the end of its field, an NMI two periods overdue or as
// far ahead as the largest constants put it, a stopped timer's NMI at 0.
// Each loads, and the board runs its fields on from it, taking its NMIs.
TEST_F(DriveState, TheLargestTimesARunReachesLoadAndRunOn) {
  constexpr uint64_t k_fields_most = uint64_t{1} << 40;
  constexpr double k_ahead_most = 255.0 * 16.0 * 255.0 + k_dl_nmi_period;
  // The whole run moved on to field `fields`, its clock and times with it,
  // the clock ending the field `late` T-states after its target.
  auto moved_to = [](uint64_t fields, int64_t late) {
    const int64_t shift = dl_field_target(fields) + late - dl_ctx.cy;
    dl_io.fields = fields;
    dl_ctx.cy += shift;
    dl_ctx.dl_lim = dl_field_target(fields);
    dl_io.out_stamp = double(dl_ctx.cy);
    dl_io.timer_base = double(dl_ctx.cy);
    dl_io.next_nmi = double(dl_ctx.cy) + k_dl_nmi_period;
  };
  struct row {
    const char* what;
    std::function<void()> place;
    bool ticks;  // the timer runs, so that the NMI puts its pairs out
  };
  const row rows[] = {
      {"the last field count", [&] { moved_to(k_fields_most, 0); }, true},
      {"a clock at the end of its field",
       [&] { moved_to(k_fields_most, dl_field_target(k_fields_most + 1) - dl_field_target(k_fields_most) - 1); },
       true},
      {"an NMI two periods overdue",
       [&] {
         moved_to(k_fields_most, 0);
         dl_io.next_nmi = double(dl_ctx.cy) - 2 * k_dl_nmi_period;
       },
       true},
      {"an NMI as far ahead as the timer reaches",
       [&] {
         moved_to(k_fields_most, 0);
         dl_io.next_nmi = double(dl_ctx.cy) + k_ahead_most;
       },
       true},
      {"a routine limit at zero",
       [&] {
         moved_to(k_fields_most, 0);
         dl_ctx.dl_lim = 0;
       },
       true},
      {"a stopped timer's NMI at zero",
       [&] {
         moved_to(k_fields_most, 0);
         dl_io.timer_armed = 0;
         dl_io.next_nmi = 0;
       },
       false},
  };
  kt_test::injected_routines routines(k_busy_program);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::fit_native_drive(kt_test::drive_rom().image());
    run_fields(0, 10);
    r.place();
    FILE* f = std::tmpfile();
    ASSERT_TRUE(save(f));
    kt_test::fit_native_drive(kt_test::drive_rom().image());
    run_fields(0, 3);
    kt_test::capture_log_begin();
    EXPECT_TRUE(load(f));
    EXPECT_EQ(kt_test::capture_log_end(), "");
    std::fclose(f);
    const uint64_t fields = dl_io.fields;
    const std::vector<drive_board_out> after = run_fields(10, 30);
    EXPECT_EQ(dl_io.fields, fields + 20);
    EXPECT_GE(dl_ctx.cy, dl_field_target(fields + 20));
    EXPECT_LT(dl_ctx.cy, dl_field_target(fields + 21));
    EXPECT_EQ(dl_ctx.fault, 0);
    if (r.ticks) {
      EXPECT_GT(after.back().pairs, 0) << "the NMI puts its pair out";
      EXPECT_NE(after[18].status, after[19].status) << "the main loop's count goes on";
    } else {
      EXPECT_EQ(after.back().pairs, 0) << "a stopped timer takes no NMI";
    }
  }
}

// The front's output record goes to the wheel and the pad as it stands: a
// torque or a gain no field gives is a damaged section.
TEST_F(DriveState, ALoadedDecodeMustKeepItsOutputsRanges) {
  struct row {
    const char* what;
    int16_t torque;
    uint8_t gain;
  };
  const row rows[] = {{"a torque below a byte's", -129, 127},
                      {"a torque at the int16_t's end", 32767, 127},
                      {"a gain past 127", 0, 128}};
  kt_test::injected_routines routines(k_busy_program);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kt_test::fit_native_drive(kt_test::drive_rom().image());
    run_fields(0, 10);
    // The front's record as no field leaves it, for the save only.
    drive_board_state* board = const_cast<drive_board_state*>(drive_board_view());
    const drive_board_out out = board->out;
    board->out.torque = r.torque;
    board->out.gain = r.gain;
    FILE* f = std::tmpfile();
    ASSERT_TRUE(save(f));
    board->out = out;
    const dl_context ctx = dl_ctx;
    kt_test::capture_log_begin();
    EXPECT_FALSE(load(f));
    EXPECT_EQ(kt_test::capture_log_end(), "[state] the drive board's section is damaged\n");
    std::fclose(f);
    EXPECT_TRUE(same(out, *drive_board_last()));
    EXPECT_EQ(std::memcmp(&ctx, &dl_ctx, sizeof ctx), 0);
  }
  // The extremes a field gives load.
  kt_test::fit_native_drive(kt_test::drive_rom().image());
  run_fields(0, 10);
  drive_board_state* board = const_cast<drive_board_state*>(drive_board_view());
  board->out.torque = -128;
  board->out.gain = 127;
  FILE* f = std::tmpfile();
  ASSERT_TRUE(save(f));
  EXPECT_TRUE(load(f));
  std::fclose(f);
  EXPECT_EQ(drive_board_last()->torque, -128);
}

}  // namespace
