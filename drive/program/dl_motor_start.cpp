// The drive program's motor start: four phases announced by their status
// codes (0xCF the motor side set up and input 0 awaited, 0xCE the second
// input's centre, 0xCD the steering centre and the push to it, 0xCC the
// last set-up and the curve bank), then the main loop.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states. Every wait polls a count or a byte that only the tick changes.
#include "drive/program/dl_main.h"
#include "drive/program/dl_main_steps.h"
#include "drive/program/dl_program.h"

void dl_motor_start() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // Phase 0xCF: the status reports the phase; the motor side set up.
  DL_AT(0x0271) dl_set_hl(dl_var::status_sel.at);
  DL_NEXT(0x0274, 10)
  DL_AT(0x0274) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) | 0x80));
  DL_NEXT(0x0276, 15)
  DL_AT(0x0276) z.A = 0xCF;
  DL_NEXT(0x0278, 7)
  DL_AT(0x0278) dl_var::status_code.set(z.A);
  DL_NEXT(0x027B, 13)
  DL_AUX_OFF(0x027B)
  DL_QUEUE_OPEN(0x028B)
  DL_PAIR_A(0x0292, 0xFE, 0x80)
  DL_PAIR_A(0x029A, 0xFD, 0x00)
  DL_PAIR_A(0x02A2, 0xFC, 0x0A)
  DL_PAIR_A(0x02AA, 0xFC, 0x0B)
  DL_PAIR_A(0x02B2, 0xF9, 0x9F)
  DL_AT(0x02BA) z.A = 0x05;
  DL_NEXT(0x02BC, 7)
  DL_AT(0x02BC) dl_var::out_count.set(z.A);
  DL_NEXT(0x02BF, 13)
  DL_AT(0x02BF) z.A = 0x03;
  DL_NEXT(0x02C1, 7)
  DL_AT(0x02C1) dl_var::boot_tries.set(z.A);
  DL_NEXT(0x02C4, 13)
  // Each try waits 8 s for input 0 to have turned on.
  DL_COUNT_CLEARED(0x02C4, div50_a, tick100_a)
  DL_WAIT_BELOW(0x02CB, tick100_a, 0x50, 0x02CB)
  DL_AT(0x02D2) z.A = dl_rd8(dl_var::sw_rec[0]);
  DL_NEXT(0x02D5, 13)
  DL_AT(0x02D5) z.A = dl_inc(z.A);
  DL_NEXT(0x02D6, 4)
  DL_AT(0x02D6) if (dl_zero()) DL_JUMP_HERE(0x0333, 12)
  DL_NEXT(0x02D8, 7)
  DL_AT(0x02D8) z.A = dl_var::boot_tries.get();
  DL_NEXT(0x02DB, 13)
  DL_AT(0x02DB) z.A = dl_dec(z.A);
  DL_NEXT(0x02DC, 4)
  DL_AT(0x02DC) dl_var::boot_tries.set(z.A);
  DL_NEXT(0x02DF, 13)
  DL_AT(0x02DF) if (!dl_zero()) DL_JUMP_HERE(0x02EB, 12)
  DL_NEXT(0x02E1, 7)
  // No more tries: error 20, or 23 when the supervision restarted the sequence.
  DL_AT(0x02E1) z.A = dl_var::sup_state.get();
  DL_NEXT(0x02E4, 13)
  DL_AT(0x02E4) dl_or(z.A);
  DL_NEXT(0x02E5, 4)
  DL_AT(0x02E5) if (dl_zero()) DL_JUMP_OUT(0x1913, 10)
  DL_NEXT(0x02E8, 10)
  DL_AT(0x02E8) DL_JUMP_OUT(0x193A, 10)
  // A strobe, then after 1 s the stop and after 2 s more the motor side again.
  DL_AT(0x02EB) dl_xor(z.A);
  DL_NEXT(0x02EC, 4)
  DL_AT(0x02EC) dl_var::div50_a.set(z.A);
  DL_NEXT(0x02EF, 13)
  DL_AT(0x02EF) dl_var::tick100_a.set(z.A);
  DL_NEXT(0x02F2, 13)
  DL_AT(0x02F2) dl_var::strobe_phase.set(z.A);
  DL_NEXT(0x02F5, 13)
  DL_AT(0x02F5) z.A = 0xFF;
  DL_NEXT(0x02F7, 7)
  DL_AT(0x02F7) dl_var::strobe_req.set(z.A);
  DL_NEXT(0x02FA, 13)
  DL_WAIT_BELOW(0x02FA, tick100_a, 0x0A, 0x02FA)
  DL_COUNT_ONE(0x0301, 0xFF, 0xFF)
  DL_COUNT_CLEARED(0x0312, div50_a, tick100_a)
  DL_WAIT_BELOW(0x0319, tick100_a, 0x14, 0x0319)
  DL_COUNT_ONE(0x0320, 0xF9, 0x9F)
  DL_AT(0x0331) DL_JUMP_HERE(0x02C4, 12)
  // Phase 0xCE: for 1 s a byte 0x60-0x9F from the game is the second input's centre.
  DL_AT(0x0333) z.A = dl_var::status_bits.get();
  DL_NEXT(0x0336, 13)
  DL_AT(0x0336) z.A = uint8_t(z.A | 0x02);
  DL_NEXT(0x0338, 8)
  DL_AT(0x0338) dl_var::status_bits.set(z.A);
  DL_NEXT(0x033B, 13)
  DL_PHASE(0x033B, 0xCE)
  DL_WITHIN_A_SECOND(0x0347, 0x037C)
  DL_TAKE_COMMAND(0x034E, 0x0347)
  DL_IN_RANGE(0x036E, 0x60, 0xA0, 0x0347)
  DL_AT(0x0378) dl_set_hl(dl_var::aux_centre.at);
  DL_NEXT(0x037B, 10)
  DL_AT(0x037B) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x037C, 7)
  DL_AT(0x037C) DL_JUMP_HERE(0x0465, 10)
  // Phase 0xCD: for 1 s a byte 0x70-0x8F from the game is the steering centre.
  DL_AUX_ON(0x0465)
  DL_PHASE(0x0475, 0xCD)
  DL_WITHIN_A_SECOND(0x0481, 0x04B5)
  DL_TAKE_COMMAND(0x0488, 0x0481)
  DL_IN_RANGE(0x04A8, 0x70, 0x90, 0x0481)
  DL_AT(0x04B2) dl_var::steer_centre.set(z.A);
  DL_NEXT(0x04B5, 13)
  DL_AT(0x04B5) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x04B8, 13)
  DL_AT(0x04B8) dl_sub(0x80);
  DL_NEXT(0x04BA, 7)
  DL_AT(0x04BA) dl_var::centre_offset.set(z.A);
  DL_NEXT(0x04BD, 13)
  DL_AT(0x04BD) z.A = 0x03;
  DL_NEXT(0x04BF, 7)
  DL_AT(0x04BF) dl_var::centre_tries.set(z.A);
  DL_NEXT(0x04C2, 13)
  DL_AT(0x04C2) dl_xor(z.A);
  DL_NEXT(0x04C3, 4)
  DL_AT(0x04C3) dl_var::sup2_step.set(z.A);
  DL_NEXT(0x04C6, 13)
  DL_AT(0x04C6) dl_var::sup_state.set(z.A);
  DL_NEXT(0x04C9, 13)
  DL_AT(0x04C9) dl_var::div50_a.set(z.A);
  DL_NEXT(0x04CC, 13)
  DL_AT(0x04CC) dl_var::tick100_a.set(z.A);
  DL_NEXT(0x04CF, 13)
  // The wheel pushed towards the centre from the side it is on.
  DL_AT(0x04CF) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x04D2, 13)
  DL_AT(0x04D2) z.B = z.A;
  DL_NEXT(0x04D3, 4)
  DL_AT(0x04D3) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x04D6, 13)
  DL_AT(0x04D6) dl_cp(z.B);
  DL_NEXT(0x04D7, 4)
  DL_AT(0x04D7) if (dl_carry()) DL_JUMP_HERE(0x04E3, 12)
  DL_NEXT(0x04D9, 7)
  DL_AT(0x04D9) if (!dl_zero()) DL_JUMP_HERE(0x053D, 12)
  DL_NEXT(0x04DB, 7)
  DL_AT(0x04DB) z.A = 0x01;
  DL_NEXT(0x04DD, 7)
  DL_AT(0x04DD) dl_var::out_mode.set(z.A);
  DL_NEXT(0x04E0, 13)
  DL_AT(0x04E0) DL_JUMP_HERE(0x058A, 10)
  // Push up until the reading reaches the centre, 5 s a push, three pushes.
  DL_COUNT_ONE(0x04E3, 0xFE, 0x6C)
  DL_AT(0x04F4) dl_set_hl(0x04E3);
  DL_NEXT(0x04F7, 10)
  DL_WATCHDOG(0x04F7)
  DL_AT(0x04FB) z.A = dl_var::tick100_a.get();
  DL_NEXT(0x04FE, 13)
  DL_AT(0x04FE) dl_cp(0x32);
  DL_NEXT(0x0500, 7)
  DL_AT(0x0500) if (!dl_carry()) DL_JUMP_HERE(0x052B, 12)
  DL_NEXT(0x0502, 7)
  DL_TAKE_CA(0x0502, 0x051E)
  DL_AT(0x051E) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x0521, 13)
  DL_AT(0x0521) z.B = z.A;
  DL_NEXT(0x0522, 4)
  DL_AT(0x0522) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x0525, 13)
  DL_AT(0x0525) dl_cp(z.B);
  DL_NEXT(0x0526, 4)
  DL_AT(0x0526) if (!dl_carry()) DL_JUMP_HERE(0x058A, 12)
  DL_NEXT(0x0528, 7)
  DL_AT(0x0528) DL_JUMP_HERE(0x04F7, 10)
  // A push that ran 5 s: again from HL, while tries are left.
  DL_AT(0x052B) z.A = dl_var::centre_tries.get();
  DL_NEXT(0x052E, 13)
  DL_AT(0x052E) z.A = dl_dec(z.A);
  DL_NEXT(0x052F, 4)
  DL_AT(0x052F) dl_var::centre_tries.set(z.A);
  DL_NEXT(0x0532, 13)
  DL_AT(0x0532) if (dl_zero()) DL_JUMP_OUT(0x192D, 10)
  DL_NEXT(0x0535, 10)
  DL_COUNT_CLEARED(0x0535, div50_a, tick100_a)
  DL_AT(0x053C) DL_JUMP_HERE(dl_hl(), 4)
  // Push down, the same from above.
  DL_PAIR_ONE(0x053D, 0x94FE)
  DL_AT(0x054C) z.A = dl_var::tick100_a.get();
  DL_NEXT(0x054F, 13)
  DL_AT(0x054F) dl_cp(0x32);
  DL_NEXT(0x0551, 7)
  DL_AT(0x0551) if (!dl_carry()) DL_JUMP_HERE(0x057F, 12)
  DL_NEXT(0x0553, 7)
  DL_TAKE_CA(0x0553, 0x056F)
  DL_WATCHDOG(0x056F)
  DL_AT(0x0573) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x0576, 13)
  DL_AT(0x0576) z.B = z.A;
  DL_NEXT(0x0577, 4)
  DL_AT(0x0577) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x057A, 13)
  DL_AT(0x057A) dl_cp(z.B);
  DL_NEXT(0x057B, 4)
  DL_AT(0x057B) if (!dl_carry()) DL_JUMP_HERE(0x058A, 12)
  DL_NEXT(0x057D, 7)
  DL_AT(0x057D) DL_JUMP_HERE(0x054C, 12)
  DL_AT(0x057F) dl_set_hl(0x053D);
  DL_NEXT(0x0582, 10)
  DL_AT(0x0582) DL_JUMP_HERE(0x052B, 12)
  // Phase 0xCC: the motor side's last set-up, and for 1 s the curve bank.
  DL_WATCHDOG(0x058A)
  DL_QUEUE_OPEN(0x058E)
  DL_PAIR_A(0x0595, 0xF8, 0xF9)
  DL_PAIR_A(0x059D, 0xFE, 0x80)
  DL_PAIR_A(0x05A5, 0xFD, 0x66)
  DL_PAIR_A(0x05AD, 0xF8, 0xFA)
  DL_PAIR_A(0x05B5, 0xFA, 0xF8)
  DL_PAIR_A(0x05BD, 0xFA, 0x0E)
  DL_PAIR_A(0x05C5, 0xFA, 0x4F)
  DL_PAIR_A(0x05CD, 0xFB, 0x05)
  DL_AT(0x05D5) z.A = 0x08;
  DL_NEXT(0x05D7, 7)
  DL_AT(0x05D7) dl_var::out_count.set(z.A);
  DL_NEXT(0x05DA, 13)
  DL_WATCHDOG(0x05DA)
  DL_PHASE(0x05DE, 0xCC)
  DL_WATCHDOG(0x05EA)
  DL_WITHIN_A_SECOND(0x05EE, 0x0641)
  DL_TAKE_COMMAND(0x05F5, 0x05EA)
  DL_AT(0x0615) dl_cp(0xB0);
  DL_NEXT(0x0617, 7)
  DL_AT(0x0617) if (dl_zero()) DL_JUMP_HERE(0x0629, 10)
  DL_NEXT(0x061A, 10)
  DL_AT(0x061A) dl_cp(0xB1);
  DL_NEXT(0x061C, 7)
  DL_AT(0x061C) if (!dl_zero()) DL_JUMP_HERE(0x05EA, 10)
  DL_NEXT(0x061F, 10)
  DL_AT(0x061F) z.A = 0xFF;
  DL_NEXT(0x0621, 7)
  DL_AT(0x0621) dl_var::curve_bank.set(z.A);
  DL_NEXT(0x0624, 13)
  DL_AT(0x0624) dl_set_hl(dl_rom::curve_rows_a);
  DL_NEXT(0x0627, 10)
  DL_AT(0x0627) DL_JUMP_HERE(0x0630, 12)
  DL_AT(0x0629) dl_xor(z.A);
  DL_NEXT(0x062A, 4)
  DL_AT(0x062A) dl_var::curve_bank.set(z.A);
  DL_NEXT(0x062D, 13)
  DL_AT(0x062D) dl_set_hl(dl_rom::curve_rows_b);
  DL_NEXT(0x0630, 10)
  // The row of DIP bank 1's bits 4-2, inverted, as at the start-up.
  DL_AT(0x0630) z.A = dio_in(0x20);
  DL_NEXT(0x0632, k_dl_t_in_n)
  DL_AT(0x0632) dl_cpl();
  DL_NEXT(0x0633, 4)
  DL_AT(0x0633) dl_and(0x1C);
  DL_NEXT(0x0635, 7)
  DL_AT(0x0635) dl_rlca();
  DL_NEXT(0x0636, 4)
  DL_AT(0x0636) dl_rlca();
  DL_NEXT(0x0637, 4)
  DL_AT(0x0637) dl_rlca();
  DL_NEXT(0x0638, 4)
  DL_AT(0x0638) z.E = z.A;
  DL_NEXT(0x0639, 4)
  DL_AT(0x0639) z.D = 0x00;
  DL_NEXT(0x063B, 7)
  DL_AT(0x063B) dl_add_hl(dl_de());
  DL_NEXT(0x063C, 11)
  DL_AT(0x063C) dl_var::dip_table.set(dl_hl());
  DL_NEXT(0x063F, 16)
  DL_AT(0x063F) DL_JUMP_HERE(0x05EA, 12)
  // The last pairs sent before the main loop begins.
  DL_QUEUE_OPEN(0x0641)
  DL_PAIR_A(0x0648, 0xFE, 0x80)
  DL_PAIR_A(0x0650, 0xFD, 0x00)
  DL_PAIR_A(0x0658, 0xFF, 0xFF)
  DL_AT(0x0660) z.A = 0x03;
  DL_NEXT(0x0662, 7)
  DL_AT(0x0662) dl_var::out_count.set(z.A);
  DL_NEXT(0x0665, 13)
  DL_WATCHDOG(0x0665)
  DL_AT(0x0669) z.A = dl_var::out_count.get();
  DL_NEXT(0x066C, 13)
  DL_AT(0x066C) dl_or(z.A);
  DL_NEXT(0x066D, 4)
  DL_AT(0x066D) if (!dl_zero()) DL_JUMP_HERE(0x0665, 12)
  DL_NEXT(0x066F, 7)
  DL_AT(0x066F) z.A = dl_var::status_sel.get();
  DL_NEXT(0x0672, 13)
  DL_AT(0x0672) z.A = uint8_t(z.A & 0x7F);
  DL_NEXT(0x0674, 8)
  DL_AT(0x0674) dl_var::status_sel.set(z.A);
  DL_JUMP_OUT(0x0677, 13)
  DL_ROUTINE_END
}
