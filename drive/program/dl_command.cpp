// The drive program's side of the exchange with the game: the command
// byte of port 0x28 confirmed over four full ticks and logged when new,
// and the status byte sent on port 0x29.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_command.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace {

constexpr uint8_t k_port_dip1 = 0x20;
constexpr uint8_t k_port_dip2 = 0x21;
constexpr uint8_t k_port_command = 0x28;
constexpr uint8_t k_port_status = 0x29;
constexpr uint8_t k_confirm_ticks = 3;
// cmd_flags: the count running, the byte in cmd_raw accepted.
constexpr int k_flag_counting = 0;
constexpr int k_flag_accepted = 1;

}  // namespace

// The command receiver: a byte read on four full ticks running is accepted,
// and an accepted byte that differs from the current command is new.
void rt_3EC6() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // Off while a self-running script runs: port 0x28 stays unread.
  DL_AT(0x3EC6) z.A = dl_var::auto_run_a.get();
  DL_NEXT(0x3EC9, 13)
  DL_AT(0x3EC9) dl_cp(0xFF);
  DL_NEXT(0x3ECB, 7)
  DL_AT(0x3ECB) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x3ECC, 5)
  DL_AT(0x3ECC) z.A = dl_var::auto_run_b.get();
  DL_NEXT(0x3ECF, 13)
  DL_AT(0x3ECF) dl_cp(0xFF);
  DL_NEXT(0x3ED1, 7)
  DL_AT(0x3ED1) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x3ED2, 5)
  DL_AT(0x3ED2) z.A = dio_in(k_port_command);
  DL_NEXT(0x3ED4, k_dl_t_in_n)
  DL_AT(0x3ED4) z.B = z.A;
  DL_NEXT(0x3ED5, 4)
  DL_AT(0x3ED5) z.A = dl_var::cmd_raw.get();
  DL_NEXT(0x3ED8, 13)
  DL_AT(0x3ED8) dl_cp(z.B);
  DL_NEXT(0x3ED9, 4)
  DL_AT(0x3ED9) if (dl_zero()) DL_JUMP_HERE(0x3EE6, 10)
  DL_NEXT(0x3EDC, 10)
  // A new byte: seen, the count not yet running.
  DL_AT(0x3EDC) z.A = z.B;
  DL_NEXT(0x3EDD, 4)
  DL_AT(0x3EDD) dl_var::cmd_raw.set(z.A);
  DL_NEXT(0x3EE0, 13)
  DL_AT(0x3EE0) z.A = 0x00;
  DL_NEXT(0x3EE2, 7)
  DL_AT(0x3EE2) dl_var::cmd_flags.set(z.A);
  DL_NEXT(0x3EE5, 13)
  DL_AT(0x3EE5) DL_RET(10)
  DL_AT(0x3EE6) dl_set_hl(dl_var::cmd_flags.at);
  DL_NEXT(0x3EE9, 10)
  DL_AT(0x3EE9) dl_bit_hl(k_flag_accepted);
  DL_NEXT(0x3EEB, k_dl_t_bit_hl)
  DL_AT(0x3EEB) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x3EEC, 5)
  DL_AT(0x3EEC) dl_bit_hl(k_flag_counting);
  DL_NEXT(0x3EEE, k_dl_t_bit_hl)
  DL_AT(0x3EEE) if (!dl_zero()) DL_JUMP_HERE(0x3EF7, 12)
  DL_NEXT(0x3EF0, 7)
  DL_AT(0x3EF0) z.A = k_confirm_ticks;
  DL_NEXT(0x3EF2, 7)
  DL_AT(0x3EF2) dl_var::cmd_count.set(z.A);
  DL_NEXT(0x3EF5, 13)
  DL_AT(0x3EF5) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) | 1u << k_flag_counting));
  DL_NEXT(0x3EF7, 15)
  DL_AT(0x3EF7) z.IX = dl_var::cmd_count.at;
  DL_NEXT(0x3EFB, 14)
  DL_AT(0x3EFB) dl_wr8(dl_ix(0), dl_dec(dl_rd8(dl_ix(0))));
  DL_NEXT(0x3EFE, dl_t_indexed(23))
  DL_AT(0x3EFE) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x3EFF, 5)
  DL_AT(0x3EFF) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) | 1u << k_flag_accepted));
  DL_NEXT(0x3F01, 15)
  // Accepted: new only when it differs from the current command.
  DL_AT(0x3F01) z.A = dl_var::cmd_cur.get();
  DL_NEXT(0x3F04, 13)
  DL_AT(0x3F04) dl_cp(z.B);
  DL_NEXT(0x3F05, 4)
  DL_AT(0x3F05) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x3F06, 5)
  DL_AT(0x3F06) z.A = z.B;
  DL_NEXT(0x3F07, 4)
  DL_AT(0x3F07) dl_var::cmd_cur.set(z.A);
  DL_NEXT(0x3F0A, 13)
  DL_AT(0x3F0A) dl_var::cmd_copy_a.set(z.A);
  DL_NEXT(0x3F0D, 13)
  DL_AT(0x3F0D) dl_var::cmd_copy_b.set(z.A);
  DL_NEXT(0x3F10, 13)
  DL_AT(0x3F10) DL_CALL(dl_pc::cmd_log_append, 0x3F13)
  DL_AT(0x3F13) z.A = 0xFF;
  DL_NEXT(0x3F15, 7)
  DL_AT(0x3F15) dl_var::cmd_new.set(z.A);
  DL_NEXT(0x3F18, 13)
  DL_AT(0x3F18) DL_RET(10)
  DL_ROUTINE_END
}

// A at the next entry of the ring of new commands, its index wrapping.
void rt_3F19() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x3F19) z.IX = dl_var::cmd_log_idx.at;
  DL_NEXT(0x3F1D, 14)
  DL_AT(0x3F1D) z.E = dl_rd8(dl_ix(0));
  DL_NEXT(0x3F20, dl_t_indexed(19))
  DL_AT(0x3F20) z.D = 0x00;
  DL_NEXT(0x3F22, 7)
  DL_AT(0x3F22) dl_wr8(dl_ix(0), dl_inc(dl_rd8(dl_ix(0))));
  DL_NEXT(0x3F25, dl_t_indexed(23))
  DL_AT(0x3F25) z.H = uint8_t(dl_var::cmd_log.at >> 8);
  DL_NEXT(0x3F27, 7)
  DL_AT(0x3F27) z.L = z.E;
  DL_NEXT(0x3F28, 4)
  DL_AT(0x3F28) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x3F29, 7)
  DL_AT(0x3F29) DL_RET(10)
  DL_ROUTINE_END
}

// The status reply: the source of the first set bit of status_sel in the
// order 7, 0-6 (none: the default status byte), shown and sent.
void rt_3F2A() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x3F2A) dl_set_hl(dl_var::status_sel.at);
  DL_NEXT(0x3F2D, 10)
  DL_AT(0x3F2D) dl_bit_hl(7);
  DL_NEXT(0x3F2F, k_dl_t_bit_hl)
  DL_AT(0x3F2F) if (!dl_zero()) DL_JUMP_HERE(0x3F61, 10)
  DL_NEXT(0x3F32, 10)
  DL_AT(0x3F32) dl_bit_hl(0);
  DL_NEXT(0x3F34, k_dl_t_bit_hl)
  DL_AT(0x3F34) if (!dl_zero()) DL_JUMP_HERE(0x3F6D, 10)
  DL_NEXT(0x3F37, 10)
  DL_AT(0x3F37) dl_bit_hl(1);
  DL_NEXT(0x3F39, k_dl_t_bit_hl)
  DL_AT(0x3F39) if (!dl_zero()) DL_JUMP_HERE(0x3F79, 10)
  DL_NEXT(0x3F3C, 10)
  DL_AT(0x3F3C) dl_bit_hl(2);
  DL_NEXT(0x3F3E, k_dl_t_bit_hl)
  DL_AT(0x3F3E) if (!dl_zero()) DL_JUMP_HERE(0x3F84, 10)
  DL_NEXT(0x3F41, 10)
  DL_AT(0x3F41) dl_bit_hl(3);
  DL_NEXT(0x3F43, k_dl_t_bit_hl)
  DL_AT(0x3F43) if (!dl_zero()) DL_JUMP_HERE(0x3F8F, 10)
  DL_NEXT(0x3F46, 10)
  DL_AT(0x3F46) dl_bit_hl(4);
  DL_NEXT(0x3F48, k_dl_t_bit_hl)
  DL_AT(0x3F48) if (!dl_zero()) DL_JUMP_HERE(0x3F9B, 10)
  DL_NEXT(0x3F4B, 10)
  DL_AT(0x3F4B) dl_bit_hl(5);
  DL_NEXT(0x3F4D, k_dl_t_bit_hl)
  DL_AT(0x3F4D) if (!dl_zero()) DL_JUMP_HERE(0x3FA7, 10)
  DL_NEXT(0x3F50, 10)
  DL_AT(0x3F50) dl_bit_hl(6);
  DL_NEXT(0x3F52, k_dl_t_bit_hl)
  DL_AT(0x3F52) if (!dl_zero()) DL_JUMP_HERE(0x3FB3, 10)
  DL_NEXT(0x3F55, 10)
  // No bit set: the default status byte. Each source is shown and sent.
  DL_AT(0x3F55) z.A = dl_var::status_bits.get();
  DL_NEXT(0x3F58, 13)
  DL_AT(0x3F58) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F5B, 13)
  DL_AT(0x3F5B) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F5E, 13)
  DL_AT(0x3F5E) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F60)
  DL_AT(0x3F60) DL_RET(10)
  DL_AT(0x3F61) z.A = dl_var::status_code.get();
  DL_NEXT(0x3F64, 13)
  DL_AT(0x3F64) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F67, 13)
  DL_AT(0x3F67) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F6A, 13)
  DL_AT(0x3F6A) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F6C)
  DL_AT(0x3F6C) DL_RET(10)
  DL_AT(0x3F6D) z.A = dl_var::status_bits.get();
  DL_NEXT(0x3F70, 13)
  DL_AT(0x3F70) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F73, 13)
  DL_AT(0x3F73) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F76, 13)
  DL_AT(0x3F76) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F78)
  DL_AT(0x3F78) DL_RET(10)
  DL_AT(0x3F79) z.A = dio_in(k_port_dip1);
  DL_NEXT(0x3F7B, k_dl_t_in_n)
  DL_AT(0x3F7B) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F7E, 13)
  DL_AT(0x3F7E) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F81, 13)
  DL_AT(0x3F81) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F83)
  DL_AT(0x3F83) DL_RET(10)
  DL_AT(0x3F84) z.A = dio_in(k_port_dip2);
  DL_NEXT(0x3F86, k_dl_t_in_n)
  DL_AT(0x3F86) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F89, 13)
  DL_AT(0x3F89) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F8C, 13)
  DL_AT(0x3F8C) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F8E)
  DL_AT(0x3F8E) DL_RET(10)
  DL_AT(0x3F8F) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x3F92, 13)
  DL_AT(0x3F92) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3F95, 13)
  DL_AT(0x3F95) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3F98, 13)
  DL_AT(0x3F98) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3F9A)
  DL_AT(0x3F9A) DL_RET(10)
  DL_AT(0x3F9B) z.A = dl_var::aux_centre.get();
  DL_NEXT(0x3F9E, 13)
  DL_AT(0x3F9E) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3FA1, 13)
  DL_AT(0x3FA1) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3FA4, 13)
  DL_AT(0x3FA4) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3FA6)
  DL_AT(0x3FA6) DL_RET(10)
  DL_AT(0x3FA7) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x3FAA, 13)
  DL_AT(0x3FAA) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3FAD, 13)
  DL_AT(0x3FAD) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3FB0, 13)
  DL_AT(0x3FB0) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3FB2)
  DL_AT(0x3FB2) DL_RET(10)
  DL_AT(0x3FB3) z.A = dl_rd8(dl_var::adc[2]);
  DL_NEXT(0x3FB6, 13)
  DL_AT(0x3FB6) dl_wr8(dl_var::disp_left[0], z.A);
  DL_NEXT(0x3FB9, 13)
  DL_AT(0x3FB9) dl_wr8(dl_var::disp_right[0], z.A);
  DL_NEXT(0x3FBC, 13)
  DL_AT(0x3FBC) if (dl_out(k_port_status, z.A, k_dl_t_out_n)) DL_STOP(0x3FBE)
  DL_AT(0x3FBE) DL_RET(10)
  DL_ROUTINE_END
}
