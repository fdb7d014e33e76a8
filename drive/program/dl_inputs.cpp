// The drive program's input sampling: port 0x2C's eight switches
// debounced into their records, the four converter channels (the steering
// on port 0x25), and the wheel motion check into the status byte.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_inputs.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace {

constexpr uint8_t k_port_switches = 0x2C;
constexpr uint8_t k_confirm_checks = 2;
// motion_state: a relation pending, then confirmed.
constexpr uint8_t k_still = 0x40;
constexpr uint8_t k_still_confirmed = 0x80;
constexpr uint8_t k_falling = 0x01;
constexpr uint8_t k_falling_confirmed = 0x02;
constexpr uint8_t k_rising = 0x10;
constexpr uint8_t k_rising_confirmed = 0x20;

}  // namespace

// The switches of port 0x2C: each bit rotated out of the byte read (RRC)
// into its history byte (RL), then each of the eight records debounced.
void rt_3E31() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // Port 0x2C's bits into their history bytes, bit i into 0xE108 + i.
  DL_AT(0x3E31) z.A = dio_in(k_port_switches);
  DL_NEXT(0x3E33, k_dl_t_in_n)
  DL_AT(0x3E33) dl_set_hl(dl_var::sw_hist[0]);
  DL_NEXT(0x3E36, 10)
  DL_AT(0x3E36) z.B = 8;
  DL_NEXT(0x3E38, 7)
  DL_AT(0x3E38) z.A = dl_rrc(z.A);
  DL_NEXT(0x3E3A, 8)
  DL_AT(0x3E3A) dl_wr8(dl_hl(), dl_rl(dl_rd8(dl_hl())));
  DL_NEXT(0x3E3C, 15)
  DL_AT(0x3E3C) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x3E3D, 6)
  DL_AT(0x3E3D) if (dl_djnz()) DL_AGAIN_CHARGED(0x3E38)
  DL_NEXT_CHARGED(0x3E3F)
  // Each bit's record debounced; the last call returns to the DIP copies.
  DL_AT(0x3E3F) z.IX = dl_var::sw_rec[0];
  DL_NEXT(0x3E43, 14)
  DL_AT(0x3E43) dl_set_hl(dl_var::sw_hist[0]);
  DL_NEXT(0x3E46, 10)
  DL_AT(0x3E46) DL_CALL(dl_pc::debounce, 0x3E49)
  DL_AT(0x3E49) z.IX = dl_var::sw_rec[4];
  DL_NEXT(0x3E4D, 14)
  DL_AT(0x3E4D) dl_set_hl(dl_var::sw_hist[1]);
  DL_NEXT(0x3E50, 10)
  DL_AT(0x3E50) DL_CALL(dl_pc::debounce, 0x3E53)
  DL_AT(0x3E53) z.IX = dl_var::sw_rec[8];
  DL_NEXT(0x3E57, 14)
  DL_AT(0x3E57) dl_set_hl(dl_var::sw_hist[2]);
  DL_NEXT(0x3E5A, 10)
  DL_AT(0x3E5A) DL_CALL(dl_pc::debounce, 0x3E5D)
  DL_AT(0x3E5D) z.IX = dl_var::sw_rec[12];
  DL_NEXT(0x3E61, 14)
  DL_AT(0x3E61) dl_set_hl(dl_var::sw_hist[3]);
  DL_NEXT(0x3E64, 10)
  DL_AT(0x3E64) DL_CALL(dl_pc::debounce, 0x3E67)
  DL_AT(0x3E67) z.IX = dl_var::sw_rec[16];
  DL_NEXT(0x3E6B, 14)
  DL_AT(0x3E6B) dl_set_hl(dl_var::sw_hist[4]);
  DL_NEXT(0x3E6E, 10)
  DL_AT(0x3E6E) DL_CALL(dl_pc::debounce, 0x3E71)
  DL_AT(0x3E71) z.IX = dl_var::sw_rec[20];
  DL_NEXT(0x3E75, 14)
  DL_AT(0x3E75) dl_set_hl(dl_var::sw_hist[5]);
  DL_NEXT(0x3E78, 10)
  DL_AT(0x3E78) DL_CALL(dl_pc::debounce, 0x3E7B)
  DL_AT(0x3E7B) z.IX = dl_var::sw_rec[24];
  DL_NEXT(0x3E7F, 14)
  DL_AT(0x3E7F) dl_set_hl(dl_var::sw_hist[6]);
  DL_NEXT(0x3E82, 10)
  DL_AT(0x3E82) DL_CALL(dl_pc::debounce, 0x3E85)
  DL_AT(0x3E85) z.IX = dl_var::sw_rec[28];
  DL_NEXT(0x3E89, 14)
  DL_AT(0x3E89) dl_set_hl(dl_var::sw_hist[7]);
  DL_NEXT(0x3E8C, 10)
  DL_AT(0x3E8C) DL_CALL(dl_pc::debounce, 0x3E8F)
  DL_ROUTINE_END
}

// One input debounced: record at IX, history byte at HL, the newest
// sample in bit 0. A sample of 0 is active: five of 0 turn the state on,
// five of 1 turn it off. Only A and F change.
void rt_3E9A() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x3E9A) z.A = dl_rd8(dl_ix(1));
  DL_NEXT(0x3E9D, dl_t_indexed(19))
  DL_AT(0x3E9D) dl_bit(0, z.A);
  DL_NEXT(0x3E9F, 8)
  DL_AT(0x3E9F) if (!dl_zero()) DL_JUMP_HERE(0x3EB4, 10)
  DL_NEXT(0x3EA2, 10)
  // Off: on after five samples of 0.
  DL_AT(0x3EA2) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x3EA3, 7)
  DL_AT(0x3EA3) dl_and(0x1F);
  DL_NEXT(0x3EA5, 7)
  DL_AT(0x3EA5) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x3EA6, 5)
  DL_AT(0x3EA6) z.A = 0xFF;
  DL_NEXT(0x3EA8, 7)
  DL_AT(0x3EA8) dl_wr8(dl_ix(0), z.A);
  DL_NEXT(0x3EAB, dl_t_indexed(19))
  DL_AT(0x3EAB) z.A = dl_rd8(dl_ix(1));
  DL_NEXT(0x3EAE, dl_t_indexed(19))
  DL_AT(0x3EAE) z.A |= 0x01;
  DL_NEXT(0x3EB0, 8)
  DL_AT(0x3EB0) dl_wr8(dl_ix(1), z.A);
  DL_NEXT(0x3EB3, dl_t_indexed(19))
  DL_AT(0x3EB3) DL_RET(10)
  // On: off after five samples of 1, the release byte set.
  DL_AT(0x3EB4) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x3EB5, 7)
  DL_AT(0x3EB5) dl_or(0xE0);
  DL_NEXT(0x3EB7, 7)
  DL_AT(0x3EB7) dl_cp(0xFF);
  DL_NEXT(0x3EB9, 7)
  DL_AT(0x3EB9) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x3EBA, 5)
  DL_AT(0x3EBA) dl_wr8(dl_ix(2), z.A);
  DL_NEXT(0x3EBD, dl_t_indexed(19))
  DL_AT(0x3EBD) dl_xor(z.A);
  DL_NEXT(0x3EBE, 4)
  DL_AT(0x3EBE) dl_wr8(dl_ix(0), z.A);
  DL_NEXT(0x3EC1, dl_t_indexed(19))
  DL_AT(0x3EC1) dl_wr8(dl_ix(1), uint8_t(dl_rd8(dl_ix(1)) & ~0x01));
  DL_NEXT(0x3EC5, dl_t_indexed(23))
  DL_AT(0x3EC5) DL_RET(10)
  DL_ROUTINE_END
}

// The four converter channels, ports 0x24 to 0x27, into adc, with the
// wheel motion check between the steering and the third channel.
void rt_43E5() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x43E5) z.A = 0x24;
  DL_NEXT(0x43E7, 7)
  DL_AT(0x43E7) DL_CALL(dl_pc::adc_convert, 0x43EA)
  DL_AT(0x43EA) dl_wr8(dl_var::adc[0], z.A);
  DL_NEXT(0x43ED, 13)
  DL_AT(0x43ED) z.A = 0x25;
  DL_NEXT(0x43EF, 7)
  DL_AT(0x43EF) DL_CALL(dl_pc::adc_convert, 0x43F2)
  DL_AT(0x43F2) dl_wr8(dl_var::adc[1], z.A);
  DL_NEXT(0x43F5, 13)
  DL_AT(0x43F5) DL_CALL(dl_pc::motion_check, 0x43F8)
  DL_AT(0x43F8) z.A = 0x26;
  DL_NEXT(0x43FA, 7)
  DL_AT(0x43FA) DL_CALL(dl_pc::adc_convert, 0x43FD)
  DL_AT(0x43FD) dl_wr8(dl_var::adc[2], z.A);
  DL_NEXT(0x4400, 13)
  DL_AT(0x4400) z.A = 0x27;
  DL_NEXT(0x4402, 7)
  DL_AT(0x4402) DL_CALL(dl_pc::adc_convert, 0x4405)
  DL_AT(0x4405) dl_wr8(dl_var::adc[3], z.A);
  DL_NEXT(0x4408, 13)
  DL_AT(0x4408) DL_RET(10)
  DL_ROUTINE_END
}

// One conversion: the channel port in A, started by a write, then eight
// reads of one bit each, most significant first, gathered in D.
void rt_4409() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x4409) z.B = 8;
  DL_NEXT(0x440B, 7)
  DL_AT(0x440B) z.C = z.A;
  DL_NEXT(0x440C, 4)
  DL_AT(0x440C) if (dl_out(z.C, z.A, k_dl_t_out_c)) DL_STOP(0x440E)
  // Eight bits, most significant first, each 0 or 1 in A.
  DL_AT(0x440E) z.A = dl_in_c();
  DL_NEXT(0x4410, k_dl_t_in_c)
  DL_AT(0x4410) dl_rra();
  DL_NEXT(0x4411, 4)
  DL_AT(0x4411) z.D = dl_rl(z.D);
  DL_NEXT(0x4413, 8)
  DL_AT(0x4413) if (dl_djnz()) DL_AGAIN_CHARGED(0x440E)
  DL_NEXT_CHARGED(0x4415)
  DL_AT(0x4415) z.A = z.D;
  DL_NEXT(0x4416, 4)
  DL_AT(0x4416) DL_RET(10)
  DL_ROUTINE_END
}

// The wheel motion check, due every 50 ticks: the steering history, the
// relation of S to the previous check, confirmed at the second check that
// shows it, into status bits 7 and 6 and their two records.
void rt_4417() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x4417) z.A = dl_var::motion_due.get();
  DL_NEXT(0x441A, 13)
  DL_AT(0x441A) dl_cp(0xFF);
  DL_NEXT(0x441C, 7)
  DL_AT(0x441C) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x441D, 5)
  DL_AT(0x441D) dl_xor(z.A);
  DL_NEXT(0x441E, 4)
  DL_AT(0x441E) dl_var::motion_due.set(z.A);
  DL_NEXT(0x4421, 13)
  // The steering history moves down one and takes S at its newest byte.
  DL_AT(0x4421) dl_set_hl(dl_var::steer_hist[1]);
  DL_NEXT(0x4424, 10)
  DL_AT(0x4424) dl_set_de(dl_var::steer_hist[0]);
  DL_NEXT(0x4427, 10)
  DL_AT(0x4427) dl_set_bc(7);
  DL_NEXT(0x442A, 10)
  DL_AT(0x442A) if (dl_ldir()) DL_AGAIN_CHARGED(0x442A)
  DL_NEXT_CHARGED(0x442C)
  DL_AT(0x442C) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x442F, 13)
  DL_AT(0x442F) dl_wr8(dl_var::steer_hist[7], z.A);
  DL_NEXT(0x4432, 13)
  DL_AT(0x4432) z.B = z.A;
  DL_NEXT(0x4433, 4)
  DL_AT(0x4433) z.A = dl_var::steer_prev.get();
  DL_NEXT(0x4436, 13)
  DL_AT(0x4436) dl_cp(z.B);
  DL_NEXT(0x4437, 4)
  DL_AT(0x4437) if (dl_zero()) DL_JUMP_HERE(0x446A, 12)
  DL_NEXT(0x4439, 7)
  DL_AT(0x4439) if (dl_carry()) DL_JUMP_HERE(0x4496, 12)
  DL_NEXT(0x443B, 7)
  // Previous greater: decreasing.
  DL_AT(0x443B) z.A = dl_var::motion_state.get();
  DL_NEXT(0x443E, 13)
  DL_AT(0x443E) dl_bit(1, z.A);
  DL_NEXT(0x4440, 8)
  DL_AT(0x4440) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x4443, 10)
  DL_AT(0x4443) dl_bit(0, z.A);
  DL_NEXT(0x4445, 8)
  DL_AT(0x4445) if (!dl_zero()) DL_JUMP_HERE(0x4451, 12)
  DL_NEXT(0x4447, 7)
  DL_AT(0x4447) z.A = k_falling;
  DL_NEXT(0x4449, 7)
  DL_AT(0x4449) dl_var::motion_state.set(z.A);
  DL_NEXT(0x444C, 13)
  DL_AT(0x444C) z.A = k_confirm_checks;
  DL_NEXT(0x444E, 7)
  DL_AT(0x444E) dl_var::motion_count.set(z.A);
  DL_NEXT(0x4451, 13)
  DL_AT(0x4451) dl_set_hl(dl_var::motion_count.at);
  DL_NEXT(0x4454, 10)
  DL_AT(0x4454) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x4455, 11)
  DL_AT(0x4455) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x4458, 10)
  DL_AT(0x4458) z.A = k_falling_confirmed;
  DL_NEXT(0x445A, 7)
  DL_AT(0x445A) dl_var::motion_state.set(z.A);
  DL_NEXT(0x445D, 13)
  DL_AT(0x445D) z.A = dl_var::status_bits.get();
  DL_NEXT(0x4460, 13)
  DL_AT(0x4460) dl_or(0x80);
  DL_NEXT(0x4462, 7)
  DL_AT(0x4462) dl_and(0xBF);
  DL_NEXT(0x4464, 7)
  DL_AT(0x4464) dl_var::status_bits.set(z.A);
  DL_NEXT(0x4467, 13)
  DL_AT(0x4467) DL_JUMP_HERE(0x44C2, 10)
  // Equal: still.
  DL_AT(0x446A) z.A = dl_var::motion_state.get();
  DL_NEXT(0x446D, 13)
  DL_AT(0x446D) dl_bit(7, z.A);
  DL_NEXT(0x446F, 8)
  DL_AT(0x446F) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x4472, 10)
  DL_AT(0x4472) dl_bit(6, z.A);
  DL_NEXT(0x4474, 8)
  DL_AT(0x4474) if (!dl_zero()) DL_JUMP_HERE(0x4480, 12)
  DL_NEXT(0x4476, 7)
  DL_AT(0x4476) z.A = k_still;
  DL_NEXT(0x4478, 7)
  DL_AT(0x4478) dl_var::motion_state.set(z.A);
  DL_NEXT(0x447B, 13)
  DL_AT(0x447B) z.A = k_confirm_checks;
  DL_NEXT(0x447D, 7)
  DL_AT(0x447D) dl_var::motion_count.set(z.A);
  DL_NEXT(0x4480, 13)
  DL_AT(0x4480) dl_set_hl(dl_var::motion_count.at);
  DL_NEXT(0x4483, 10)
  DL_AT(0x4483) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x4484, 11)
  DL_AT(0x4484) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x4487, 10)
  DL_AT(0x4487) z.A = k_still_confirmed;
  DL_NEXT(0x4489, 7)
  DL_AT(0x4489) dl_var::motion_state.set(z.A);
  DL_NEXT(0x448C, 13)
  DL_AT(0x448C) dl_set_hl(dl_var::status_bits.at);
  DL_NEXT(0x448F, 10)
  DL_AT(0x448F) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) | 0x80));
  DL_NEXT(0x4491, 15)
  DL_AT(0x4491) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) | 0x40));
  DL_NEXT(0x4493, 15)
  DL_AT(0x4493) DL_JUMP_HERE(0x44C2, 10)
  // Previous smaller: increasing.
  DL_AT(0x4496) z.A = dl_var::motion_state.get();
  DL_NEXT(0x4499, 13)
  DL_AT(0x4499) dl_bit(5, z.A);
  DL_NEXT(0x449B, 8)
  DL_AT(0x449B) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x449E, 10)
  DL_AT(0x449E) dl_bit(4, z.A);
  DL_NEXT(0x44A0, 8)
  DL_AT(0x44A0) if (!dl_zero()) DL_JUMP_HERE(0x44AC, 12)
  DL_NEXT(0x44A2, 7)
  DL_AT(0x44A2) z.A = k_rising;
  DL_NEXT(0x44A4, 7)
  DL_AT(0x44A4) dl_var::motion_state.set(z.A);
  DL_NEXT(0x44A7, 13)
  DL_AT(0x44A7) z.A = k_confirm_checks;
  DL_NEXT(0x44A9, 7)
  DL_AT(0x44A9) dl_var::motion_count.set(z.A);
  DL_NEXT(0x44AC, 13)
  DL_AT(0x44AC) dl_set_hl(dl_var::motion_count.at);
  DL_NEXT(0x44AF, 10)
  DL_AT(0x44AF) dl_wr8(dl_hl(), dl_dec(dl_rd8(dl_hl())));
  DL_NEXT(0x44B0, 11)
  DL_AT(0x44B0) if (!dl_zero()) DL_JUMP_HERE(0x44C2, 10)
  DL_NEXT(0x44B3, 10)
  DL_AT(0x44B3) z.A = k_rising_confirmed;
  DL_NEXT(0x44B5, 7)
  DL_AT(0x44B5) dl_var::motion_state.set(z.A);
  DL_NEXT(0x44B8, 13)
  DL_AT(0x44B8) z.A = dl_var::status_bits.get();
  DL_NEXT(0x44BB, 13)
  DL_AT(0x44BB) dl_or(0x40);
  DL_NEXT(0x44BD, 7)
  DL_AT(0x44BD) dl_and(0x7F);
  DL_NEXT(0x44BF, 7)
  DL_AT(0x44BF) dl_var::status_bits.set(z.A);
  DL_NEXT(0x44C2, 13)
  // Status bits 7 and 6 into their history bytes and records 8 and 9.
  DL_AT(0x44C2) z.A = dl_var::status_bits.get();
  DL_NEXT(0x44C5, 13)
  DL_AT(0x44C5) dl_rla();
  DL_NEXT(0x44C6, 4)
  DL_AT(0x44C6) dl_set_hl(dl_var::motion_hist[0]);
  DL_NEXT(0x44C9, 10)
  DL_AT(0x44C9) dl_wr8(dl_hl(), dl_rl(dl_rd8(dl_hl())));
  DL_NEXT(0x44CB, 15)
  DL_AT(0x44CB) dl_rla();
  DL_NEXT(0x44CC, 4)
  DL_AT(0x44CC) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x44CD, 6)
  DL_AT(0x44CD) dl_wr8(dl_hl(), dl_rl(dl_rd8(dl_hl())));
  DL_NEXT(0x44CF, 15)
  DL_AT(0x44CF) z.IX = dl_var::sw_rec[32];
  DL_NEXT(0x44D3, 14)
  DL_AT(0x44D3) dl_set_hl(dl_var::motion_hist[0]);
  DL_NEXT(0x44D6, 10)
  DL_AT(0x44D6) DL_CALL(dl_pc::debounce, 0x44D9)
  DL_AT(0x44D9) z.IX = dl_var::sw_rec[36];
  DL_NEXT(0x44DD, 14)
  DL_AT(0x44DD) dl_set_hl(dl_var::motion_hist[1]);
  DL_NEXT(0x44E0, 10)
  DL_AT(0x44E0) DL_CALL(dl_pc::debounce, 0x44E3)
  DL_AT(0x44E3) z.A = z.B;
  DL_NEXT(0x44E4, 4)
  DL_AT(0x44E4) dl_var::steer_prev.set(z.A);
  DL_NEXT(0x44E7, 13)
  DL_AT(0x44E7) DL_RET(10)
  DL_ROUTINE_END
}
