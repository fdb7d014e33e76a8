// The battery-backed real-time clock: its start and reset, the hold
// handshake that freezes its counters for reading or setting (with a
// time-out of a millisecond), the setting of the date and time, the two
// test-mode tests, and the on-screen reports of a broken clock and of low
// batteries through the text console.
//
// The clock's registers are 4-bit values in bits 24-27 of 32-bit words
// (runtime/devices/board_regs.h); every access goes through the device map, which
// decides what they answer. The routines that take a base reach the clock
// at that base as the game passes it; the others use the board's clock.
#pragma once
#include <cstdint>

#include "game/system/system_routines.h"

// Bit 0 of a hold's result: the hold bit as read back, set when the
// counters stand frozen.
constexpr uint32_t k_rtc_held = 0x1;
// A hold gives up once more time-base ticks than these have passed since
// its start (1 ms).
constexpr uint32_t k_rtc_hold_ticks = 15999;

// ---- control and hold ----------------------------------------------------------------------

// Control F = 4, then control D = 4: the counters run, the hold released.
// Every control write reports the batteries that its word shows low.
void rtc_start(uint32_t base);
// Control F = 7: the counters stopped and reset.
void rtc_reset(uint32_t base);
// The hold handshake with a new start time, kept in SPRG0: control D read
// back with the hold bit set, byte-reversed (the hold bit is bit 0 and the
// busy bit bit 1 of the result), once the busy bit reads clear. After the
// time-out the broken-clock report is queued (a charged guest call) and
// the result has bit 0 clear.
uint32_t rtc_hold(uint32_t base);
// The same handshake on the register at base + offset, continuing the
// time-out from the start time in SPRG0.
uint32_t rtc_hold_retry(uint32_t base, uint32_t offset);
// Starts the clock; when a hold succeeds, resets and restarts it.
void rtc_init();
// Holds the clock and writes the date and time (0-99 each) as twelve digits
// into registers 11 down to 0, each word's other bits kept, then releases
// the hold. Returns 1, or 0 without writing a digit when the hold fails.
uint32_t rtc_set_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second);

// ---- test mode -----------------------------------------------------------------------------

// Prints the hold test's caption, then sets and clears the hold until the
// busy bit reads clear (1); after the time-out queues the broken-clock
// report and returns 0.
uint32_t rtc_test_hold();
// Prints the battery test's caption and a line for each battery that
// control F shows low; returns control F's word.
uint32_t rtc_test_battery();

// ---- reports -------------------------------------------------------------------------------

void rtc_report_broken();
void rtc_report_battery1();
void rtc_report_battery2();

// What the module's last print left, from which the report routines'
// adapters rebuild the registers the game's routines leave: the text's
// place in the text buffer (r3), the argument list below the caller's
// frame (r4), the format (r5) and the end position con_printf returned
// (r11). r1 is the caller's again after every print.
struct rtc_print {
  uint32_t text;
  uint32_t args;
  uint32_t format;
  uint32_t end;
};
const rtc_print& rtc_last_print();

// Tests and start-up only: forgets the last print.
void rtc_state_reset();
