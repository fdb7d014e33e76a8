// The drive program's output side: the pair and the auxiliary byte on the
// board's ports, the blink of the auxiliary byte's bit 1, and the four
// digits of the display.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"
#include "drive/program/dl_writer.h"

namespace {

constexpr uint8_t k_port_digits_left = 0x20;  // 0x20, 0x21
constexpr uint8_t k_port_digits_right = 0x22;  // 0x22, 0x23
constexpr uint8_t k_port_value = 0x2A;
constexpr uint8_t k_port_aux = 0x2D;
constexpr uint8_t k_port_select = 0x2E;
constexpr uint8_t k_strobe_bit = 0x08;
constexpr uint8_t k_blink_bit = 0x02;

}  // namespace

// The output writer: the pair on ports 0x2E and 0x2A and the auxiliary
// byte on 0x2D, with a requested strobe of select bit 3 over two ticks.
void rt_43A6() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // A strobe: select bit 3 low for one full tick, then high again.
  DL_AT(0x43A6) z.A = dl_var::strobe_req.get();
  DL_NEXT(0x43A9, 13)
  DL_AT(0x43A9) dl_cp(0xFF);
  DL_NEXT(0x43AB, 7)
  DL_AT(0x43AB) if (!dl_zero()) DL_JUMP_HERE(0x43D5, 10)
  DL_NEXT(0x43AE, 10)
  DL_AT(0x43AE) z.A = dl_var::strobe_phase.get();
  DL_NEXT(0x43B1, 13)
  DL_AT(0x43B1) dl_cp(0xFF);
  DL_NEXT(0x43B3, 7)
  DL_AT(0x43B3) if (dl_zero()) DL_JUMP_HERE(0x43C6, 10)
  DL_NEXT(0x43B6, 10)
  DL_AT(0x43B6) z.A = dl_var::out_select.get();
  DL_NEXT(0x43B9, 13)
  DL_AT(0x43B9) dl_and(uint8_t(~k_strobe_bit));
  DL_NEXT(0x43BB, 7)
  DL_AT(0x43BB) dl_var::out_select.set(z.A);
  DL_NEXT(0x43BE, 13)
  DL_AT(0x43BE) z.A = 0xFF;
  DL_NEXT(0x43C0, 7)
  DL_AT(0x43C0) dl_var::strobe_phase.set(z.A);
  DL_NEXT(0x43C3, 13)
  DL_AT(0x43C3) DL_JUMP_HERE(0x43D5, 10)
  DL_AT(0x43C6) dl_xor(z.A);
  DL_NEXT(0x43C7, 4)
  DL_AT(0x43C7) dl_var::strobe_req.set(z.A);
  DL_NEXT(0x43CA, 13)
  DL_AT(0x43CA) dl_var::strobe_phase.set(z.A);
  DL_NEXT(0x43CD, 13)
  DL_AT(0x43CD) z.A = dl_var::out_select.get();
  DL_NEXT(0x43D0, 13)
  DL_AT(0x43D0) dl_or(k_strobe_bit);
  DL_NEXT(0x43D2, 7)
  DL_AT(0x43D2) dl_var::out_select.set(z.A);
  DL_NEXT(0x43D5, 13)
  // The pair, select first, then the auxiliary byte.
  DL_AT(0x43D5) z.A = dl_var::out_select.get();
  DL_NEXT(0x43D8, 13)
  DL_AT(0x43D8) if (dl_out(k_port_select, z.A, k_dl_t_out_n)) DL_STOP(0x43DA)
  DL_AT(0x43DA) z.A = dl_var::out_value.get();
  DL_NEXT(0x43DD, 13)
  DL_AT(0x43DD) if (dl_out(k_port_value, z.A, k_dl_t_out_n)) DL_STOP(0x43DF)
  DL_AT(0x43DF) z.A = dl_var::out_aux.get();
  DL_NEXT(0x43E2, 13)
  DL_AT(0x43E2) if (dl_out(k_port_aux, z.A, k_dl_t_out_n)) DL_STOP(0x43E4)
  DL_AT(0x43E4) DL_RET(10)
  DL_ROUTINE_END
}

// The blink timer: bit 1 of out_aux on, off, or inverted at each end of a
// level of 25 x L + 1 ticks, L from the ROM table at 0x439D.
void rt_4348() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x4348) z.A = dl_var::blink_sel.get();
  DL_NEXT(0x434B, 13)
  DL_AT(0x434B) dl_and(0x0F);
  DL_NEXT(0x434D, 7)
  DL_AT(0x434D) if (dl_zero()) DL_JUMP_HERE(0x435C, 10)
  DL_NEXT(0x4350, 10)
  DL_AT(0x4350) dl_cp(0x08);
  DL_NEXT(0x4352, 7)
  DL_AT(0x4352) if (dl_carry()) DL_JUMP_HERE(0x4363, 10)
  DL_NEXT(0x4355, 10)
  // 8-15: off.
  DL_AT(0x4355) z.A = dl_var::out_aux.get();
  DL_NEXT(0x4358, 13)
  DL_AT(0x4358) dl_and(uint8_t(~k_blink_bit));
  DL_NEXT(0x435A, 7)
  DL_AT(0x435A) DL_JUMP_HERE(0x4385, 12)
  DL_AT(0x435C) z.A = dl_var::out_aux.get();
  DL_NEXT(0x435F, 13)
  DL_AT(0x435F) dl_or(k_blink_bit);
  DL_NEXT(0x4361, 7)
  DL_AT(0x4361) DL_JUMP_HERE(0x4385, 12)
  // 1-7: a level of 25 x L ticks, L from the ROM table, then the bit inverted.
  DL_AT(0x4363) z.C = z.A;
  DL_NEXT(0x4364, 4)
  DL_AT(0x4364) z.A = dl_var::blink_run.get();
  DL_NEXT(0x4367, 13)
  DL_AT(0x4367) dl_cp(0xFF);
  DL_NEXT(0x4369, 7)
  DL_AT(0x4369) if (dl_zero()) DL_JUMP_HERE(0x4389, 10)
  DL_NEXT(0x436C, 10)
  DL_AT(0x436C) z.A = 0xFF;
  DL_NEXT(0x436E, 7)
  DL_AT(0x436E) dl_var::blink_run.set(z.A);
  DL_NEXT(0x4371, 13)
  DL_AT(0x4371) dl_xor(z.A);
  DL_NEXT(0x4372, 4)
  DL_AT(0x4372) dl_var::div25.set(z.A);
  DL_NEXT(0x4375, 13)
  DL_AT(0x4375) dl_var::tick50.set(z.A);
  DL_NEXT(0x4378, 13)
  DL_AT(0x4378) z.A = dl_var::out_aux.get();
  DL_NEXT(0x437B, 13)
  DL_AT(0x437B) dl_bit(1, z.A);
  DL_NEXT(0x437D, 8)
  DL_AT(0x437D) if (dl_zero()) DL_JUMP_HERE(0x4383, 12)
  DL_NEXT(0x437F, 7)
  DL_AT(0x437F) z.A &= uint8_t(~k_blink_bit);
  DL_NEXT(0x4381, 8)
  DL_AT(0x4381) DL_JUMP_HERE(0x4385, 12)
  DL_AT(0x4383) z.A |= k_blink_bit;
  DL_NEXT(0x4385, 8)
  DL_AT(0x4385) dl_var::out_aux.set(z.A);
  DL_NEXT(0x4388, 13)
  DL_AT(0x4388) DL_RET(10)
  DL_AT(0x4389) z.B = 0x00;
  DL_NEXT(0x438B, 7)
  DL_AT(0x438B) z.IX = dl_rom::blink_lengths;
  DL_NEXT(0x438F, 14)
  DL_AT(0x438F) z.IX = dl_add16(z.IX, dl_bc());
  DL_NEXT(0x4391, 15)
  DL_AT(0x4391) z.A = dl_var::tick50.get();
  DL_NEXT(0x4394, 13)
  DL_AT(0x4394) dl_cp(dl_rd8(dl_ix(0)));
  DL_NEXT(0x4397, dl_t_indexed(19))
  DL_AT(0x4397) if (dl_carry()) DL_RET(11)
  DL_NEXT(0x4398, 5)
  DL_AT(0x4398) dl_xor(z.A);
  DL_NEXT(0x4399, 4)
  DL_AT(0x4399) dl_var::blink_run.set(z.A);
  DL_NEXT(0x439C, 13)
  DL_AT(0x439C) DL_RET(10)
  DL_ROUTINE_END
}

// One half of the display at b: its mode's low three bits; mode 0 the two
// bytes at raw (through IX) on port and port + 1, then on to done; else
// the pointer at sources + 2 x mode into IX and the hex digits from port,
// returning to done. Twenty instructions, 51 bytes.
#define DL_DISPLAY_HALF(b, mode, raw, port, sources, done)                   \
  DL_AT((b)) z.A = (mode).get();                                             \
  DL_NEXT((b) + 0x03, 13)                                                    \
  DL_AT((b) + 0x03) dl_and(0x07);                                            \
  DL_NEXT((b) + 0x05, 7)                                                     \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_JUMP_HERE((b) + 0x19, 10)             \
  DL_NEXT((b) + 0x08, 10)                                                    \
  DL_AT((b) + 0x08) z.IX = (raw).at;                                         \
  DL_NEXT((b) + 0x0C, 14)                                                    \
  DL_AT((b) + 0x0C) z.A = dl_rd8(dl_ix(0));                                  \
  DL_NEXT((b) + 0x0F, dl_t_indexed(19))                                      \
  DL_AT((b) + 0x0F) if (dl_out((port), z.A, k_dl_t_out_n)) DL_STOP((b) + 0x11) \
  DL_AT((b) + 0x11) z.A = dl_rd8(dl_ix(1));                                  \
  DL_NEXT((b) + 0x14, dl_t_indexed(19))                                      \
  DL_AT((b) + 0x14) if (dl_out((port) + 1, z.A, k_dl_t_out_n)) DL_STOP((b) + 0x16) \
  DL_AT((b) + 0x16) DL_JUMP_HERE((done), 10)                                 \
  DL_AT((b) + 0x19) z.A = dl_sla(z.A);                                       \
  DL_NEXT((b) + 0x1B, 8)                                                     \
  DL_AT((b) + 0x1B) z.E = z.A;                                               \
  DL_NEXT((b) + 0x1C, 4)                                                     \
  DL_AT((b) + 0x1C) z.D = 0x00;                                              \
  DL_NEXT((b) + 0x1E, 7)                                                     \
  DL_AT((b) + 0x1E) z.IX = (sources);                                        \
  DL_NEXT((b) + 0x22, 14)                                                    \
  DL_AT((b) + 0x22) z.IX = dl_add16(z.IX, dl_de());                          \
  DL_NEXT((b) + 0x24, 15)                                                    \
  DL_AT((b) + 0x24) z.L = dl_rd8(dl_ix(0));                                  \
  DL_NEXT((b) + 0x27, dl_t_indexed(19))                                      \
  DL_AT((b) + 0x27) z.H = dl_rd8(dl_ix(1));                                  \
  DL_NEXT((b) + 0x2A, dl_t_indexed(19))                                      \
  DL_AT((b) + 0x2A) dl_push(dl_hl());                                        \
  DL_NEXT((b) + 0x2B, 11)                                                    \
  DL_AT((b) + 0x2B) z.IX = dl_pop();                                         \
  DL_NEXT((b) + 0x2D, 14)                                                    \
  DL_AT((b) + 0x2D) dl_set_bc(port);                                         \
  DL_NEXT((b) + 0x30, 10)                                                    \
  DL_AT((b) + 0x30) DL_CALL(dl_pc::hex_digits, (done))

// The four-digit display: each half its mode-0 bytes, or for modes 1-7 the
// byte its source pointer names as two hexadecimal digits.
void rt_4521() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // Each half: mode 0 its two bytes as they are, 1-7 a byte as two hex digits.
  DL_DISPLAY_HALF(0x4521, dl_var::disp_mode_left, dl_var::disp_left, k_port_digits_left,
                  dl_rom::disp_left_sources, 0x4554)
  DL_DISPLAY_HALF(0x4554, dl_var::disp_mode_right, dl_var::disp_right, k_port_digits_right,
                  dl_rom::disp_right_sources, 0x4587)
  DL_AT(0x4587) DL_RET(10)
  DL_ROUTINE_END
}

// The byte at IX as two digit patterns, the high nibble on port C, the low
// on C + 1; C is left one up.
void rt_4588() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x4588) z.A = dl_rd8(dl_ix(0));
  DL_NEXT(0x458B, dl_t_indexed(19))
  DL_AT(0x458B) z.A = dl_srl(z.A);
  DL_NEXT(0x458D, 8)
  DL_AT(0x458D) z.A = dl_srl(z.A);
  DL_NEXT(0x458F, 8)
  DL_AT(0x458F) z.A = dl_srl(z.A);
  DL_NEXT(0x4591, 8)
  DL_AT(0x4591) z.A = dl_srl(z.A);
  DL_NEXT(0x4593, 8)
  DL_AT(0x4593) dl_set_de(0x0000);
  DL_NEXT(0x4596, 10)
  DL_AT(0x4596) z.E = z.A;
  DL_NEXT(0x4597, 4)
  DL_AT(0x4597) dl_set_hl(dl_rom::digit_patterns);
  DL_NEXT(0x459A, 10)
  DL_AT(0x459A) dl_add_hl(dl_de());
  DL_NEXT(0x459B, 11)
  DL_AT(0x459B) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x459C, 7)
  DL_AT(0x459C) if (dl_out(z.C, z.A, k_dl_t_out_c)) DL_STOP(0x459E)
  DL_AT(0x459E) z.C = dl_inc(z.C);
  DL_NEXT(0x459F, 4)
  DL_AT(0x459F) z.A = dl_rd8(dl_ix(0));
  DL_NEXT(0x45A2, dl_t_indexed(19))
  DL_AT(0x45A2) dl_and(0x0F);
  DL_NEXT(0x45A4, 7)
  DL_AT(0x45A4) z.E = z.A;
  DL_NEXT(0x45A5, 4)
  DL_AT(0x45A5) z.D = 0x00;
  DL_NEXT(0x45A7, 7)
  DL_AT(0x45A7) dl_set_hl(dl_rom::digit_patterns);
  DL_NEXT(0x45AA, 10)
  DL_AT(0x45AA) dl_add_hl(dl_de());
  DL_NEXT(0x45AB, 11)
  DL_AT(0x45AB) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x45AC, 7)
  DL_AT(0x45AC) if (dl_out(z.C, z.A, k_dl_t_out_c)) DL_STOP(0x45AE)
  DL_AT(0x45AE) DL_RET(10)
  DL_ROUTINE_END
}
