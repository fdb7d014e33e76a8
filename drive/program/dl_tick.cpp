// The drive program's timer tick: the NMI routine that saves and restores
// every register around the timer task, the task with its nesting guard and
// its two chains, the DIP copies, the display modes from DIP bank 2, the
// software timers and the uptime clock.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"
#include "drive/program/dl_tick.h"

namespace {

constexpr uint8_t k_watchdog = 0x4E;
constexpr uint8_t k_port_watchdog = 0xF1;
constexpr uint8_t k_port_dip1 = 0x20;
constexpr uint8_t k_port_dip2 = 0x21;
constexpr uint16_t k_error_03 = 0xC0B0;   // the digits 0 3
constexpr uint8_t k_motion_period = 50;  // ticks between motion checks

uint16_t af() { return uint16_t(dl_ctx.Z.A << 8 | dl_ctx.Z.F); }

}  // namespace

// The NMI: AF, BC, DE, HL, IX and IY saved, the timer task called, all
// restored, and RETN back to the interrupted instruction.
void rt_0066() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x0066) dl_push(af());
  DL_NEXT(0x0067, 11)
  DL_AT(0x0067) dl_push(dl_bc());
  DL_NEXT(0x0068, 11)
  DL_AT(0x0068) dl_push(dl_de());
  DL_NEXT(0x0069, 11)
  DL_AT(0x0069) dl_push(dl_hl());
  DL_NEXT(0x006A, 11)
  DL_AT(0x006A) dl_push(z.IX);
  DL_NEXT(0x006C, 15)
  DL_AT(0x006C) dl_push(z.IY);
  DL_NEXT(0x006E, 15)
  DL_AT(0x006E) DL_CALL(dl_pc::timer_task, 0x0071)
  DL_AT(0x0071) z.IY = dl_pop();
  DL_NEXT(0x0073, 14)
  DL_AT(0x0073) z.IX = dl_pop();
  DL_NEXT(0x0075, 14)
  DL_AT(0x0075) dl_set_hl(dl_pop());
  DL_NEXT(0x0076, 10)
  DL_AT(0x0076) dl_set_de(dl_pop());
  DL_NEXT(0x0077, 10)
  DL_AT(0x0077) dl_set_bc(dl_pop());
  DL_NEXT(0x0078, 10)
  DL_AT(0x0078) {
    uint16_t v = dl_pop();
    z.A = uint8_t(v >> 8), z.F = uint8_t(v);
  }
  DL_NEXT(0x0079, 10)
  DL_AT(0x0079) {
    dl_retn();
    dl_charge(k_dl_t_retn);
    return;
  }
  DL_ROUTINE_END
}

// The timer task: the watchdog, the nesting guard (a second entry before
// the first ended is error 03, whose display never returns, so the
// interrupt's frames stay on the stack), then the full chain of ten calls
// or, with task_lite 0xFF, the reduced one of four.
void rt_3DE7() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x190D) dl_set_hl(k_error_03);
  DL_NEXT(0x1910, 10)
  DL_AT(0x1910) DL_JUMP_OUT(dl_pc::error_display, 10)
  DL_AT(0x3DE7) z.A = k_watchdog;
  DL_NEXT(0x3DE9, 7)
  DL_AT(0x3DE9) if (dl_out(k_port_watchdog, z.A, k_dl_t_out_n)) DL_STOP(0x3DEB)
  DL_AT(0x3DEB) z.A = dl_var::nmi_depth.get();
  DL_NEXT(0x3DEE, 13)
  DL_AT(0x3DEE) z.A = dl_inc(z.A);
  DL_NEXT(0x3DEF, 4)
  DL_AT(0x3DEF) dl_var::nmi_depth.set(z.A);
  DL_NEXT(0x3DF2, 13)
  DL_AT(0x3DF2) dl_bit(1, z.A);
  DL_NEXT(0x3DF4, 8)
  DL_AT(0x3DF4) if (!dl_zero()) DL_JUMP_HERE(dl_pc::error_nesting, 10)
  DL_NEXT(0x3DF7, 10)
  DL_AT(0x3DF7) z.A = dl_var::task_lite.get();
  DL_NEXT(0x3DFA, 13)
  DL_AT(0x3DFA) dl_cp(0xFF);
  DL_NEXT(0x3DFC, 7)
  DL_AT(0x3DFC) if (dl_zero()) DL_JUMP_HERE(0x3E20, 10)
  DL_NEXT(0x3DFF, 10)
  // The full chain; the switch sampling's last call returns into the DIP
  // copies, whose return comes back to 0x3E02.
  DL_AT(0x3DFF) DL_CALL(k_dl_rt_3E31, 0x3E02)
  DL_AT(0x3E02) DL_CALL(k_dl_rt_3EC6, 0x3E05)
  DL_AT(0x3E05) DL_CALL(k_dl_rt_3F2A, 0x3E08)
  DL_AT(0x3E08) DL_CALL(k_dl_rt_3FBF, 0x3E0B)
  DL_AT(0x3E0B) DL_CALL(k_dl_rt_4348, 0x3E0E)
  DL_AT(0x3E0E) DL_CALL(k_dl_rt_43A6, 0x3E11)
  DL_AT(0x3E11) DL_CALL(k_dl_rt_43E5, 0x3E14)
  DL_AT(0x3E14) DL_CALL(k_dl_rt_44E8, 0x3E17)
  DL_AT(0x3E17) DL_CALL(k_dl_rt_4521, 0x3E1A)
  DL_AT(0x3E1A) DL_CALL(k_dl_rt_45AF, 0x3E1D)
  DL_AT(0x3E1D) DL_JUMP_HERE(0x3E2C, 10)
  // The reduced chain: DIP copies, converter, display, timers.
  DL_AT(0x3E20) DL_CALL(k_dl_rt_3E8F, 0x3E23)
  DL_AT(0x3E23) DL_CALL(k_dl_rt_43E5, 0x3E26)
  DL_AT(0x3E26) DL_CALL(k_dl_rt_4521, 0x3E29)
  DL_AT(0x3E29) DL_CALL(k_dl_rt_45AF, 0x3E2C)
  DL_AT(0x3E2C) dl_set_hl(dl_var::nmi_depth.at);
  DL_NEXT(0x3E2F, 10)
  DL_AT(0x3E2F) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x3E30, 11)
  DL_AT(0x3E30) DL_RET(10)
  DL_ROUTINE_END
}

// Both DIP banks into their copies.
void rt_3E8F() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x3E8F) z.A = dio_in(k_port_dip1);
  DL_NEXT(0x3E91, k_dl_t_in_n)
  DL_AT(0x3E91) dl_var::dip1_copy.set(z.A);
  DL_NEXT(0x3E94, 13)
  DL_AT(0x3E94) z.A = dio_in(k_port_dip2);
  DL_NEXT(0x3E96, k_dl_t_in_n)
  DL_AT(0x3E96) dl_var::dip2_copy.set(z.A);
  DL_NEXT(0x3E99, 13)
  DL_AT(0x3E99) DL_RET(10)
  DL_ROUTINE_END
}

// The display modes from the inverted DIP bank 2: bits 3-5 the left
// half's, bits 0-2 the right's.
void rt_44E8() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x44E8) z.A = dl_var::dip2_copy.get();
  DL_NEXT(0x44EB, 13)
  DL_AT(0x44EB) dl_cpl();
  DL_NEXT(0x44EC, 4)
  DL_AT(0x44EC) dl_and(0x38);
  DL_NEXT(0x44EE, 7)
  DL_AT(0x44EE) z.B = 0x03;
  DL_NEXT(0x44F0, 7)
  DL_AT(0x44F0) z.A = dl_srl(z.A);
  DL_NEXT(0x44F2, 8)
  DL_AT(0x44F2) if (dl_djnz()) DL_AGAIN_CHARGED(0x44F0)
  DL_NEXT_CHARGED(0x44F4)
  DL_AT(0x44F4) dl_var::disp_mode_left.set(z.A);
  DL_NEXT(0x44F7, 13)
  DL_AT(0x44F7) z.A = dl_var::dip2_copy.get();
  DL_NEXT(0x44FA, 13)
  DL_AT(0x44FA) dl_cpl();
  DL_NEXT(0x44FB, 4)
  DL_AT(0x44FB) dl_and(0x07);
  DL_NEXT(0x44FD, 7)
  DL_AT(0x44FD) dl_var::disp_mode_right.set(z.A);
  DL_NEXT(0x4500, 13)
  DL_AT(0x4500) DL_RET(10)
  DL_ROUTINE_END
}

// One prescaler step at b: the prescaler up one; at the divisor it goes
// back to 0 and the target moves by op (dl_inc or dl_dec).
#define DL_PRESCALER_STEP(b, prescaler, divisor, target, op) \
  DL_AT((b)) z.A = (prescaler).get();                        \
  DL_NEXT((b) + 0x03, 13)                                    \
  DL_AT((b) + 0x03) z.A = dl_inc(z.A);                       \
  DL_NEXT((b) + 0x04, 4)                                     \
  DL_AT((b) + 0x04)(prescaler).set(z.A);                     \
  DL_NEXT((b) + 0x07, 13)                                    \
  DL_AT((b) + 0x07) dl_cp(divisor);                          \
  DL_NEXT((b) + 0x09, 7)                                     \
  DL_AT((b) + 0x09) if (!dl_zero()) DL_JUMP_HERE((b) + 0x17, 10) \
  DL_NEXT((b) + 0x0C, 10)                                    \
  DL_AT((b) + 0x0C) dl_xor(z.A);                             \
  DL_NEXT((b) + 0x0D, 4)                                     \
  DL_AT((b) + 0x0D)(prescaler).set(z.A);                     \
  DL_NEXT((b) + 0x10, 13)                                    \
  DL_AT((b) + 0x10) z.A = (target).get();                    \
  DL_NEXT((b) + 0x13, 13)                                    \
  DL_AT((b) + 0x13) z.A = op(z.A);                           \
  DL_NEXT((b) + 0x14, 4)                                     \
  DL_AT((b) + 0x14)(target).set(z.A);                        \
  DL_NEXT((b) + 0x17, 13)

// The software timers: free_timer down, the prescalers in their order with
// the motion countdown among them, then the clock at 0xE210.
void rt_45AF() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x45AF) dl_set_hl(dl_var::free_timer.at);
  DL_NEXT(0x45B2, 10)
  DL_AT(0x45B2) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x45B3, 11)
  DL_PRESCALER_STEP(0x45B3, dl_var::div125_a, 125, dl_var::tick250_a, dl_inc)
  DL_PRESCALER_STEP(0x45CA, dl_var::div125_b, 125, dl_var::tick250_b, dl_inc)
  // The motion check is due every 50 ticks.
  DL_AT(0x45E1) dl_set_hl(dl_var::motion_div.at);
  DL_NEXT(0x45E4, 10)
  DL_AT(0x45E4) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x45E5, 11)
  DL_AT(0x45E5) if (!dl_zero()) DL_JUMP_HERE(0x45EF, 10)
  DL_NEXT(0x45E8, 10)
  DL_AT(0x45E8) dl_wr8(dl_hl(), k_motion_period);
  DL_NEXT(0x45EA, 10)
  DL_AT(0x45EA) z.A = 0xFF;
  DL_NEXT(0x45EC, 7)
  DL_AT(0x45EC) dl_var::motion_due.set(z.A);
  DL_NEXT(0x45EF, 13)
  DL_PRESCALER_STEP(0x45EF, dl_var::div1, 1, dl_var::bump_delay, dl_dec)
  DL_PRESCALER_STEP(0x4606, dl_var::div50_a, 50, dl_var::tick100_a, dl_inc)
  DL_PRESCALER_STEP(0x461D, dl_var::div25, 25, dl_var::tick50, dl_inc)
  DL_PRESCALER_STEP(0x4634, dl_var::div5, 5, dl_var::tick10, dl_inc)
  DL_PRESCALER_STEP(0x464B, dl_var::div8, 8, dl_var::tick16, dl_inc)
  DL_AT(0x4662) z.IX = dl_var::up_clock.at;
  DL_NEXT(0x4666, 14)
  DL_AT(0x4666) DL_CALL(k_dl_rt_466A, 0x4669)
  DL_AT(0x4669) DL_RET(10)
  DL_ROUTINE_END
}
#undef DL_PRESCALER_STEP

// One byte of the clock at b, (IX+d) counting to limit: below it the
// routine returns, at it the byte goes back to 0 and the next one counts.
#define DL_CLOCK_BYTE(b, d, limit)                          \
  DL_AT((b)) z.A = dl_rd8(dl_ix(d));                        \
  DL_NEXT((b) + 0x03, dl_t_indexed(19))                     \
  DL_AT((b) + 0x03) z.A = dl_inc(z.A);                      \
  DL_NEXT((b) + 0x04, 4)                                    \
  DL_AT((b) + 0x04) dl_cp(limit);                           \
  DL_NEXT((b) + 0x06, 7)                                    \
  DL_AT((b) + 0x06) if (dl_zero()) DL_JUMP_HERE((b) + 0x0D, 10) \
  DL_NEXT((b) + 0x09, 10)                                   \
  DL_AT((b) + 0x09) dl_wr8(dl_ix(d), z.A);                  \
  DL_NEXT((b) + 0x0C, dl_t_indexed(19))                     \
  DL_AT((b) + 0x0C) DL_RET(10)                              \
  DL_AT((b) + 0x0D) dl_xor(z.A);                            \
  DL_NEXT((b) + 0x0E, 4)                                    \
  DL_AT((b) + 0x0E) dl_wr8(dl_ix(d), z.A);                  \
  DL_NEXT((b) + 0x11, dl_t_indexed(19))

// The clock record at IX: ticks to 50, tenths to 10, seconds to 60, then
// the minutes, which wrap at 256.
void rt_466A() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_CLOCK_BYTE(0x466A, 0, 50)
  DL_CLOCK_BYTE(0x467B, 1, 10)
  DL_CLOCK_BYTE(0x468C, 2, 60)
  DL_AT(0x469D) dl_wr8(dl_ix(3), dl_inc(dl_rd8(dl_ix(3))));
  DL_NEXT(0x46A0, dl_t_indexed(23))
  DL_AT(0x46A0) DL_RET(10)
  DL_ROUTINE_END
}
#undef DL_CLOCK_BYTE
