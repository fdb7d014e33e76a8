// The real-time clock's routines, called by guest address as the game calls
// them, against a fake clock that stands in the clock's window (the board
// model has no clock device) and against the board as it is, where the
// clock reads 0. Reports go through the text console: formats and their
// arguments are planted in the program image's places.
#include "game/system/rtc.h"

#include <cstring>
#include <string>
#include <vector>

#include "game/system/system_map.h"
#include "runtime/devices/board_regs.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/device.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

using kt_test::plant32;

constexpr uint32_t k_frame = 0x1E0000;
constexpr uint32_t k_reg_d = 13;
constexpr uint32_t k_reg_f = 15;
constexpr uint32_t k_batteries_ok = k_rtc_battery1_ok | k_rtc_battery2_ok;
// The argument words: a text pointer for the broken clock, numbers for the
// batteries.
constexpr uint32_t k_broken_text = 0x60000;

// ---- the fake clock ------------------------------------------------------------------------

// Sixteen register words as last written (control D without its busy bit,
// which only the clock sets). Reads show the battery bits of batteries in
// every word and, in control D, the busy bit while busy_reads lasts
// (UINT32_MAX: for ever).
struct fake_clock {
  uint32_t words[16];
  uint32_t batteries;
  uint32_t busy_reads;
  struct write {
    uint32_t reg, word;
    bool operator==(const write&) const = default;
  };
  std::vector<write> writes;
};
fake_clock g_clock;

uint32_t clock_reg(uint32_t address) { return (address - k_rtc_base) / 4; }

uint32_t clock_read(uint32_t address, int, int) {
  uint32_t reg = clock_reg(address);
  uint32_t word = (g_clock.words[reg] & ~k_batteries_ok) | g_clock.batteries;
  if (reg == k_reg_d && g_clock.busy_reads > 0) {
    word |= k_rtc_busy;
    if (g_clock.busy_reads != UINT32_MAX) g_clock.busy_reads--;
  }
  return word;
}

void clock_write(uint32_t address, uint32_t value, int) {
  uint32_t reg = clock_reg(address);
  g_clock.words[reg] = reg == k_reg_d ? value & ~k_rtc_busy : value;
  g_clock.writes.push_back({reg, value});
}

constexpr kt_device k_fake_clock = {.name = "fake clock",
                                    .base = k_rtc_base,
                                    .size = k_rtc_size,
                                    .read = clock_read,
                                    .write = clock_write};

// The control writes as {register, 4-bit value}.
std::vector<fake_clock::write> control_values() {
  std::vector<fake_clock::write> out;
  for (const fake_clock::write& w : g_clock.writes) {
    if (w.reg == k_reg_d || w.reg == k_reg_f) out.push_back({w.reg, w.word >> 24 & 0xF});
  }
  return out;
}

// ---- the console ---------------------------------------------------------------------------

using kt_test::queued_texts;
using queued = kt_test::queued_text;

void plant_text(uint32_t address, const char* text) {
  kt_test::plant_bytes(address, text, uint32_t(std::strlen(text) + 1));
}

const queued k_broken = {k_fn_text_draw, k_rtc_report_cell, "BROKEN"};
const queued k_low1 = {k_fn_text_draw, k_rtc_report_cell, "L1"};

class Rtc : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    kt_test::freeze_registry();
    rtc_state_reset();
    g_clock = fake_clock{};
    g_clock.batteries = k_batteries_ok;
    // Code 0 ends a text for the end position; the list and buffer empty.
    plant32(0x5D9B4, 0x410C);
    plant32(k_command_list_pointer, k_command_list);
    plant32(k_text_buffer_pointer, k_text_buffer);
    kt_ctx.r[1] = k_frame;
    plant_text(k_rtc_broken_format, "%s");
    plant32(k_rtc_broken_arg, k_broken_text);
    plant_text(k_broken_text, "BROKEN");
    // The formats lie 4 bytes apart: the battery number comes from the
    // argument, which the reports and the battery test share.
    plant_text(k_rtc_battery1_format, "L%d");
    plant_text(k_rtc_battery2_format, "L%d");
    plant_text(k_rtc_test_battery1_format, "T%d");
    plant_text(k_rtc_test_battery2_format, "T%d");
    plant32(k_rtc_battery1_arg, 1);
    plant32(k_rtc_battery2_arg, 2);
    plant_text(k_rtc_hold_caption, "HOLD");
    plant_text(k_rtc_battery_caption, "BATT");
  }

  void use_fake_clock() { bus_set_stand_in(&k_fake_clock); }

  uint32_t hold(uint32_t routine) {
    kt_ctx.r[3] = k_rtc_base;
    kt_ctx.r[4] = k_rtc_control_d;
    kt_call(routine);
    return kt_ctx.r[5];
  }

  uint64_t charged_calls(uint32_t address) { return kt_decomp_get(kt_hook_find(address))->charged; }
};

// The battery reports print "L%d" with the numbers as arguments.
std::vector<queued> battery_texts(const char* texts) {
  std::vector<queued> out;
  for (const char* t = texts; *t; t++) {
    out.push_back({k_fn_text_draw, k_rtc_report_cell, std::string("L") + *t});
  }
  return out;
}

// ---- the hold ------------------------------------------------------------------------------

TEST_F(Rtc, HoldOfABusyClockTimesOutAfterAMillisecondWithTheBrokenReport) {
  use_fake_clock();
  g_clock.busy_reads = UINT32_MAX;
  uint32_t before = kt_timebase(k_spr_tbl_read);
  uint32_t result = hold(k_fn_rtc_hold);
  uint32_t waited = kt_timebase(k_spr_tbl_read) - before;

  EXPECT_EQ(result & k_rtc_held, 0u);
  EXPECT_EQ(result & 0x2, 0x2u) << "the busy bit, byte-reversed";
  EXPECT_EQ(kt_ctx.r[3], k_rtc_base);
  EXPECT_EQ(kt_ctx.r[4], k_rtc_control_d);
  // More than 15,999 ticks, and less than one more attempt past them.
  EXPECT_GE(waited, 16000u);
  EXPECT_LT(waited, 16000u + 160u);
  EXPECT_LT(kt_ctx.spr[k_spr_sprg0] - before, 160u) << "the start time";
  EXPECT_EQ(g_clock.words[k_reg_d] & k_rtc_hold, 0u) << "the hold is released";

  // The one command: the text drawn at the report cell from the buffer.
  EXPECT_EQ(kt_r32(k_command_list), k_fn_text_draw);
  EXPECT_EQ(kt_r32(k_command_list + 4), k_rtc_report_cell);
  EXPECT_EQ(kt_r32(k_command_list + 8), k_text_buffer);
  EXPECT_EQ(queued_texts(), std::vector<queued>{k_broken});
  EXPECT_EQ(charged_calls(k_fn_rtc_report_broken), 1u) << "a charged guest call";
}

// The retry entry keeps the start time it finds in SPRG0.
TEST_F(Rtc, RetryEntryContinuesTheTimeOutFromSprg0) {
  use_fake_clock();
  g_clock.busy_reads = UINT32_MAX;
  uint32_t now = kt_timebase(k_spr_tbl_read);
  uint32_t start = now - 15000;
  kt_ctx.spr[k_spr_sprg0] = start;
  uint32_t result = hold(k_fn_rtc_hold_retry);
  uint32_t waited = kt_timebase(k_spr_tbl_read) - now;

  EXPECT_EQ(result & k_rtc_held, 0u);
  EXPECT_GE(waited, 1000u);
  EXPECT_LT(waited, 1000u + 160u);
  EXPECT_EQ(kt_ctx.spr[k_spr_sprg0], start);
  EXPECT_EQ(queued_texts(), std::vector<queued>{k_broken});
}

// The hold bit set and read back without busy: the word byte-reversed, the
// hold left set.
TEST_F(Rtc, HoldSucceedsOnceBusyReadsClear) {
  use_fake_clock();
  g_clock.busy_reads = 4;  // two reads an attempt: the third attempt holds
  g_clock.words[k_reg_d] = 0x04000000;
  uint32_t result = hold(k_fn_rtc_hold);

  EXPECT_EQ(result, __builtin_bswap32(0x05000000 | k_batteries_ok));
  EXPECT_EQ(g_clock.words[k_reg_d] & k_rtc_hold, k_rtc_hold);
  // Each failed attempt sets the hold and clears it again, writing back
  // the busy bit it read.
  EXPECT_EQ(control_values(),
            (std::vector<fake_clock::write>{
                {k_reg_d, 7}, {k_reg_d, 6}, {k_reg_d, 7}, {k_reg_d, 6}, {k_reg_d, 5}}));
  EXPECT_TRUE(queued_texts().empty());
}

// A clock that stays busy with a battery low reports the battery once a
// hold, not once an attempt.
TEST_F(Rtc, HoldReportsALowBatteryOnceWhileItRetries) {
  use_fake_clock();
  g_clock.busy_reads = UINT32_MAX;
  g_clock.batteries = k_rtc_battery2_ok;
  hold(k_fn_rtc_hold);
  EXPECT_EQ(queued_texts(), (std::vector<queued>{k_low1, k_broken}));
}

// ---- control writes and start-up ---------------------------------------------------------

// Start (F = 4, D = 4) and reset (F = 7): each write reports the batteries
// its word shows low, and keeps the word's other bits.
TEST_F(Rtc, EveryControlWriteReportsTheLowBatteries) {
  struct battery_case {
    uint32_t batteries;
    const char* per_write;
  };
  const battery_case cases[] = {
      {k_batteries_ok, ""},
      {k_rtc_battery2_ok, "1"},
      {k_rtc_battery1_ok, "2"},
      {0, "12"},
  };
  for (const battery_case& c : cases) {
    SCOPED_TRACE(c.per_write);
    SetUp();
    use_fake_clock();
    g_clock.batteries = c.batteries;
    g_clock.words[k_reg_f] = 0xA0C0B5E7;
    g_clock.words[k_reg_d] = 0x5AC01234;
    kt_ctx.r[3] = k_rtc_base;
    kt_call(k_fn_rtc_start);
    kt_ctx.r[3] = k_rtc_base;
    kt_call(k_fn_rtc_reset);

    std::vector<queued> want;
    for (int write = 0; write < 3; write++) {
      for (const queued& q : battery_texts(c.per_write)) want.push_back(q);
    }
    EXPECT_EQ(queued_texts(), want);
    const uint32_t keep = 0xF0FCFFFF & ~k_batteries_ok;
    EXPECT_EQ(g_clock.writes, (std::vector<fake_clock::write>{
                                  {k_reg_f, (0xA0C0B5E7 & keep) | c.batteries | 0x04000000},
                                  {k_reg_d, (0x5AC01234 & keep) | c.batteries | 0x04000000},
                                  {k_reg_f, (0xA0C0B5E7 & keep) | c.batteries | 0x07000000}}));
  }
}

TEST_F(Rtc, InitWithAWorkingClockResetsAndRestartsIt) {
  use_fake_clock();
  kt_call(k_fn_rtc_init);
  EXPECT_EQ(
      control_values(),
      (std::vector<fake_clock::write>{
          {k_reg_f, 4}, {k_reg_d, 4}, {k_reg_d, 5}, {k_reg_f, 7}, {k_reg_f, 4}, {k_reg_d, 4}}));
  EXPECT_TRUE(queued_texts().empty());
}

// The timed-out hold's result is not 0 (the busy bit stands in bit 1), but
// its bit 0 is clear: the clock is neither reset nor restarted.
TEST_F(Rtc, InitLeavesAClockWhoseHoldTimedOut) {
  use_fake_clock();
  g_clock.busy_reads = UINT32_MAX;
  kt_call(k_fn_rtc_init);
  std::vector<fake_clock::write> f_writes;
  for (const fake_clock::write& w : control_values()) {
    if (w.reg == k_reg_f) f_writes.push_back(w);
  }
  EXPECT_EQ(f_writes, (std::vector<fake_clock::write>{{k_reg_f, 4}}));
  EXPECT_EQ(control_values().back(), (fake_clock::write{k_reg_d, 6})) << "the hold released";
  EXPECT_EQ(queued_texts(), std::vector<queued>{k_broken});
}

// ---- setting the time ----------------------------------------------------------------------

TEST_F(Rtc, SettingTheTimeWritesTwelveDigitsFromTheYearDown) {
  struct time_case {
    uint32_t year, month, day, hour, minute, second;
    uint32_t digits[12];  // registers 11 down to 0
  };
  const time_case cases[] = {
      {99, 12, 31, 23, 59, 58, {9, 9, 1, 2, 3, 1, 2, 3, 5, 9, 5, 8}},
      {7, 4, 5, 6, 8, 0, {0, 7, 0, 4, 0, 5, 0, 6, 0, 8, 0, 0}},
  };
  for (const time_case& c : cases) {
    SCOPED_TRACE(c.year);
    SetUp();
    use_fake_clock();
    for (uint32_t reg = 0; reg < 12; reg++) g_clock.words[reg] = 0xA0C4B5E7 ^ reg << 28;
    uint32_t* r = kt_ctx.r;
    r[3] = c.year, r[4] = c.month, r[5] = c.day, r[6] = c.hour, r[7] = c.minute, r[8] = c.second;
    kt_call(k_fn_rtc_set_time);

    EXPECT_EQ(kt_ctx.r[3], 1u);
    EXPECT_EQ(kt_crf(0) & (k_cr_lt | k_cr_gt | k_cr_eq), k_cr_lt);
    std::vector<fake_clock::write> want = {{k_reg_d, 0x01000000 | k_batteries_ok}};
    for (uint32_t k = 0; k < 12; k++) {
      uint32_t reg = 11 - k;
      uint32_t other = (0xA0C4B5E7 ^ reg << 28) | k_batteries_ok;
      want.push_back({reg, other | c.digits[k] << 24});
    }
    want.push_back({k_reg_d, k_batteries_ok});
    EXPECT_EQ(g_clock.writes, want) << "hold, the digits, release";
  }
}

// ---- a clock that reads as 0 ---------------------------------------------------------------

// With no clock device every read answers 0: both batteries read low, busy
// reads clear and so does the hold bit read back.
TEST_F(Rtc, ClockReadingZeroReportsBothBatteriesOnEveryControlWrite) {
  kt_ctx.r[3] = k_rtc_base;
  kt_call(k_fn_rtc_start);
  EXPECT_EQ(queued_texts(), battery_texts("1212"));
}

TEST_F(Rtc, ClockReadingZeroHoldsAtOnceWithoutTheHoldBit) {
  uint32_t before = kt_timebase(k_spr_tbl_read);
  EXPECT_EQ(hold(k_fn_rtc_hold), 0u);
  EXPECT_LT(kt_timebase(k_spr_tbl_read) - before, 160u) << "one attempt";
  EXPECT_EQ(queued_texts(), battery_texts("12"));
}

TEST_F(Rtc, ClockReadingZeroIsNotSet) {
  uint64_t dropped = bus_dropped_writes(k_rtc_base >> 24);
  uint32_t* r = kt_ctx.r;
  r[3] = 99, r[4] = 12, r[5] = 31, r[6] = 23, r[7] = 59, r[8] = 58;
  kt_call(k_fn_rtc_set_time);
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_crf(0) & (k_cr_lt | k_cr_gt | k_cr_eq), k_cr_eq);
  EXPECT_EQ(bus_dropped_writes(k_rtc_base >> 24) - dropped, 1u) << "the hold's write alone";
  EXPECT_EQ(queued_texts(), battery_texts("12"));
}

// Start (two writes) and the hold (one), but no reset and restart.
TEST_F(Rtc, ClockReadingZeroIsNotResetAtStartUp) {
  uint64_t dropped = bus_dropped_writes(k_rtc_base >> 24);
  kt_call(k_fn_rtc_init);
  EXPECT_EQ(bus_dropped_writes(k_rtc_base >> 24) - dropped, 3u);
  EXPECT_EQ(queued_texts(), battery_texts("121212"));
}

// ---- test mode -----------------------------------------------------------------------------

TEST_F(Rtc, HoldTestPrintsItsCaptionAndReportsABrokenClock) {
  struct hold_case {
    uint32_t busy_reads;
    uint32_t result;
    std::vector<queued> texts;
  };
  const queued caption = {k_fn_text_draw, k_rtc_caption_cell, "HOLD"};
  const hold_case cases[] = {
      {0, 1, {caption}},
      {3, 1, {caption}},
      {UINT32_MAX, 0, {caption, k_broken}},
  };
  for (const hold_case& c : cases) {
    SCOPED_TRACE(c.busy_reads);
    SetUp();
    use_fake_clock();
    g_clock.busy_reads = c.busy_reads;
    uint32_t before = kt_timebase(k_spr_tbl_read);
    kt_call(k_fn_rtc_test_hold);
    EXPECT_EQ(kt_ctx.r[3], c.result);
    EXPECT_EQ(queued_texts(), c.texts);
    EXPECT_EQ(g_clock.words[k_reg_d] & k_rtc_hold, 0u) << "every attempt releases the hold";
    if (c.result == 0) {
      EXPECT_GE(kt_timebase(k_spr_tbl_read) - before, 16000u);
    }
  }
}

TEST_F(Rtc, BatteryTestPrintsItsCaptionAndALineForEachLowBattery) {
  struct battery_case {
    uint32_t batteries;
    std::vector<std::string> lines;
  };
  const battery_case cases[] = {
      {k_batteries_ok, {}},
      {k_rtc_battery2_ok, {"T1"}},
      {k_rtc_battery1_ok, {"T2"}},
      {0, {"T1", "T2"}},
  };
  for (const battery_case& c : cases) {
    SCOPED_TRACE(c.batteries);
    SetUp();
    use_fake_clock();
    g_clock.batteries = c.batteries;
    g_clock.words[k_reg_f] = 0x04000000;
    kt_call(k_fn_rtc_test_battery);
    EXPECT_EQ(kt_ctx.r[5], 0x04000000 | c.batteries);
    std::vector<queued> want = {{k_fn_text_draw, k_rtc_caption_cell, "BATT"}};
    for (const std::string& line : c.lines)
      want.push_back({k_fn_text_draw, k_rtc_report_cell, line});
    EXPECT_EQ(queued_texts(), want);
  }
}

// ---- the reports' registers ------------------------------------------------------------------

// r1 is the caller's again; r3 the text in the buffer, r4 the argument
// list below the frame (holding the argument word), r5 the format, r11 the
// position after the text.
TEST_F(Rtc, ReportAdaptersLeaveTheRegistersOfTheirPrint) {
  struct report_case {
    uint32_t routine, format, arg;
    const char* text;
  };
  const report_case cases[] = {
      {k_fn_rtc_report_broken, k_rtc_broken_format, k_broken_text, "BROKEN"},
      {k_fn_rtc_report_battery1, k_rtc_battery1_format, 1, "L1"},
      {k_fn_rtc_report_battery2, k_rtc_battery2_format, 2, "L2"},
  };
  uint32_t text = k_text_buffer;
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.text);
    kt_ctx.r[1] = k_frame;
    kt_call(c.routine);
    EXPECT_EQ(kt_ctx.r[1], k_frame);
    EXPECT_EQ(kt_ctx.r[3], text);
    EXPECT_EQ(kt_ctx.r[4], k_frame - 16);
    EXPECT_EQ(kt_r32(kt_ctx.r[4] - 4), c.arg);
    EXPECT_EQ(kt_ctx.r[5], c.format);
    EXPECT_EQ(kt_ctx.r[11], k_rtc_report_cell + 2 * std::strlen(c.text));
    EXPECT_EQ(queued_texts().back(), (queued{k_fn_text_draw, k_rtc_report_cell, c.text}));
    text += uint32_t(std::strlen(c.text) + 1);
  }
}

}  // namespace
