// Routines of the drive program's own shape that the drive board's tests
// and benchmarks share. Header only, so that a benchmark takes them without
// the tests' support library; each file gets copies of its own (a table
// made as it compiles must know that the routine's address is not null,
// which it cannot for a function another file may define).
#pragma once
#include "drive/program/dl_rows.h"
#include "drive/program/dl_step.h"

// Reset: the timer as the program sets it (channel 0: control word 0x07 and
// constant 250, whose OUT begins at cy 11; channel 1: 0x57 and 4, so the
// first NMI is due at 16,011), then on to 0x0100.
namespace {

#define KT_DRIVE_TIMER_START_ROWS(X) X(rt_timer_start, 0x0000, draft, standard, 0)
KT_DRIVE_TIMER_START_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_timer_start, 0x0000, 0x0002, 0x0004, 0x0006, 0x0008)
[[maybe_unused]] void rt_timer_start() {
  DL_ROUTINE_BEGIN
  DL_AT(0x0000) if (dl_out(0x10, 0x07, k_dl_t_out_n)) DL_STOP(0x0002)
  DL_AT(0x0002) if (dl_out(0x10, 0xFA, k_dl_t_out_n)) DL_STOP(0x0004)
  DL_AT(0x0004) if (dl_out(0x11, 0x57, k_dl_t_out_n)) DL_STOP(0x0006)
  DL_AT(0x0006) if (dl_out(0x11, 0x04, k_dl_t_out_n)) DL_STOP(0x0008)
  DL_AT(0x0008) DL_JUMP_OUT(0x0100, 10)
  DL_ROUTINE_END
}

// A busy loop of three 4-T instructions, a resume point each: NOP, INC A,
// JP (HL) back to 0x0100.
#define KT_DRIVE_BUSY_ROWS(X) X(rt_busy_loop, 0x0100, draft, standard, 0)
KT_DRIVE_BUSY_ROWS(DL_ROUTINE_NAMES)
DL_POINTS(rt_busy_loop, 0x0100, 0x0101, 0x0102)
[[maybe_unused]] void rt_busy_loop() {
  DL_ROUTINE_BEGIN
  DL_AT(0x0100) DL_NEXT(0x0101, 4)
  DL_AT(0x0101) dl_ctx.Z.A++;
  DL_NEXT(0x0102, 4)
  DL_AT(0x0102) DL_JUMP_HERE(0x0100, 4)
  DL_ROUTINE_END
}

}  // namespace
