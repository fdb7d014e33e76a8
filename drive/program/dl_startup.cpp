// The drive program from reset to the motor start: the reset routine and
// the main program's start-up (port set-up, ROM check, RAM pattern, test
// and clear, start values, display, timer, and the decode of DIP bank 1).
//
// Each case is one Z80 instruction at its own address, charged its
// T-states. The start-up costs 1,959,694 T-states up to the DIP decode:
// the ROM check 1,031,983, the RAM pattern 246,072, the RAM test 508,806,
// the clear 172,064 and 769 for the port set-up, start values, display and
// timer, the watchdog writes included.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_main.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace {

constexpr uint8_t k_watchdog = 0x4E;
constexpr uint8_t k_port_watchdog = 0xF1;
constexpr uint8_t k_digit_zero = 0xC0;  // active-low segments of 0
constexpr uint8_t k_digit_e = 0x86;
constexpr uint8_t k_digit_r = 0xAF;
constexpr uint8_t k_digit_a = 0x88;
constexpr uint8_t k_digit_d = 0xA1;
constexpr uint8_t k_digit_y = 0x91;
constexpr uint8_t k_digit_blank = 0xFF;
constexpr uint8_t k_mode_mask = 0xC0;   // DIP bank 1 bits 7:6
constexpr uint8_t k_mode_script_a = 0x40;
constexpr uint8_t k_mode_script_b = 0x80;
constexpr uint8_t k_row_bits = 0x1C;  // DIP bank 1 bits 4-2, inverted: the curve row

}  // namespace

#define DL_OUT_A(next, port) \
  if (dl_out((port), dl_ctx.Z.A, k_dl_t_out_n)) DL_STOP(next)
#define DL_LD_A(next, value) \
  dl_ctx.Z.A = (value);      \
  DL_NEXT(next, 7)
// LD (nn),A
#define DL_ST_A(next, var)    \
  (var).set(dl_ctx.Z.A);      \
  DL_NEXT(next, 13)

// An error entry at b: LD A,code; LD (status_code),A; OUT (0x29),A;
// LD HL,digits; JP 0x1967.
#define DL_ERROR_ENTRY(b, code, digits)               \
  DL_AT((b)) DL_LD_A((b) + 2, (code))                 \
  DL_AT((b) + 2) DL_ST_A((b) + 5, dl_var::status_code) \
  DL_AT((b) + 5) DL_OUT_A((b) + 7, 0x29)              \
  DL_AT((b) + 7) dl_set_hl(digits);                   \
  DL_NEXT((b) + 10, 10)                               \
  DL_AT((b) + 10) DL_JUMP_HERE(dl_pc::error_display, 10)
// The error display's wait at b: LD BC,0; then 256 times a DJNZ through
// 256 steps and the watchdog: 10 + 256 x 3,355 = 858,890 T-states.
#define DL_ERROR_WAIT(b)                                             \
  DL_AT((b)) dl_set_bc(0x0000);                                      \
  DL_NEXT((b) + 3, 10)                                               \
  DL_AT((b) + 3) if (dl_djnz()) DL_AGAIN_CHARGED((b) + 3)            \
  DL_NEXT_CHARGED((b) + 5)                                           \
  DL_AT((b) + 5) DL_LD_A((b) + 7, k_watchdog)                        \
  DL_AT((b) + 7) DL_OUT_A((b) + 9, k_port_watchdog)                  \
  DL_AT((b) + 9) z.C = dl_dec(z.C);                                  \
  DL_NEXT((b) + 10, 4)                                               \
  DL_AT((b) + 10) if (!dl_zero()) DL_JUMP_HERE((b) + 3, 10)          \
  DL_NEXT((b) + 13, 10)
// r A d y in the four display bytes, both display modes 0 (A ends 0).
#define DL_READY_DISPLAY(b)                                                   \
  DL_AT((b)) DL_LD_A((b) + 0x02, k_digit_r)                                   \
  DL_AT((b) + 0x02) DL_ST_A((b) + 0x05, dl_byte{dl_var::disp_left[0]})        \
  DL_AT((b) + 0x05) DL_LD_A((b) + 0x07, k_digit_a)                            \
  DL_AT((b) + 0x07) DL_ST_A((b) + 0x0A, dl_byte{dl_var::disp_left[1]})        \
  DL_AT((b) + 0x0A) DL_LD_A((b) + 0x0C, k_digit_d)                            \
  DL_AT((b) + 0x0C) DL_ST_A((b) + 0x0F, dl_byte{dl_var::disp_right[0]})       \
  DL_AT((b) + 0x0F) DL_LD_A((b) + 0x11, k_digit_y)                            \
  DL_AT((b) + 0x11) DL_ST_A((b) + 0x14, dl_byte{dl_var::disp_right[1]})       \
  DL_AT((b) + 0x14) dl_xor(z.A);                                              \
  DL_NEXT((b) + 0x15, 4)                                                      \
  DL_AT((b) + 0x15) DL_ST_A((b) + 0x18, dl_var::disp_mode_left)               \
  DL_AT((b) + 0x18) DL_ST_A((b) + 0x1B, dl_var::disp_mode_right)

// The dispatch of DIP bank 2's bit n at b: BIT n,A; JP NZ,b+11; CALL the
// test; JP 0x5036.
#define DL_SELF_TEST_BIT(b, n, test)                               \
  DL_AT((b)) dl_bit((n), z.A);                                     \
  DL_NEXT((b) + 2, 8)                                              \
  DL_AT((b) + 2) if (!dl_zero()) DL_JUMP_HERE((b) + 11, 10)        \
  DL_NEXT((b) + 5, 10)                                             \
  DL_AT((b) + 5) DL_CALL(uint16_t(test), (b) + 8)                  \
  DL_AT((b) + 8) DL_JUMP_HERE(0x5036, 10)

// DI; IM 1; LD SP,0x0000; JP 0x0100.
void rt_0000() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x0000) z.IFF1 = z.IFF2 = 0;
  DL_NEXT(0x0001, 4)
  DL_AT(0x0001) z.IM = 1;
  DL_NEXT(0x0003, 8)
  DL_AT(0x0003) z.SP = 0x0000;
  DL_NEXT(0x0006, 10)
  DL_AT(0x0006) DL_JUMP_OUT(dl_pc::main, 10)
  DL_ROUTINE_END
}

namespace {

// The start-up, the error entries, the error display and the self-test
// loop.
void start_up() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // ---- port set-up: both timer channels reset, watchdog, the board's
  // ports, then status, value, auxiliary and select at 0xFF. The value is
  // written before the select, so the first pair is (0x00, 0xFF).
  DL_AT(0x0100) DL_LD_A(0x0102, 0x03)
  DL_AT(0x0102) DL_OUT_A(0x0104, 0x10)
  DL_AT(0x0104) DL_LD_A(0x0106, 0x53)
  DL_AT(0x0106) DL_OUT_A(0x0108, 0x11)
  DL_AT(0x0108) DL_LD_A(0x010A, k_watchdog)
  DL_AT(0x010A) DL_OUT_A(0x010C, k_port_watchdog)
  DL_AT(0x010C) DL_LD_A(0x010E, 0xBB)
  DL_AT(0x010E) DL_OUT_A(0x0110, 0xF0)
  DL_AT(0x0110) DL_LD_A(0x0112, 0xFF)
  DL_AT(0x0112) DL_OUT_A(0x0114, 0x1C)
  DL_AT(0x0114) DL_OUT_A(0x0116, 0x1E)
  DL_AT(0x0116) DL_LD_A(0x0118, 0x0F)
  DL_AT(0x0118) DL_OUT_A(0x011A, 0x1D)
  DL_AT(0x011A) DL_OUT_A(0x011C, 0x1F)
  DL_AT(0x011C) DL_LD_A(0x011E, 0x17)
  DL_AT(0x011E) DL_OUT_A(0x0120, 0x1D)
  DL_AT(0x0120) DL_OUT_A(0x0122, 0x1F)
  DL_AT(0x0122) DL_LD_A(0x0124, 0xFF)
  DL_AT(0x0124) DL_OUT_A(0x0126, 0x1C)
  DL_AT(0x0126) DL_OUT_A(0x0128, 0x1E)
  DL_AT(0x0128) DL_OUT_A(0x012A, 0x29)
  DL_AT(0x012A) DL_OUT_A(0x012C, 0x2A)
  DL_AT(0x012C) DL_OUT_A(0x012E, 0x2D)
  DL_AT(0x012E) DL_OUT_A(0x0130, 0x2E)
  DL_AT(0x0130) DL_LD_A(0x0132, k_watchdog)
  DL_AT(0x0132) DL_OUT_A(0x0134, k_port_watchdog)
  // ---- ROM check: D folds the bytes from 0x46A1 down to 0x0000 by XOR;
  // the watchdog after each byte whose address has a low byte of 0.
  DL_AT(0x0134) dl_set_hl(dl_rom::rom_check_last);
  DL_NEXT(0x0137, 10)
  DL_AT(0x0137) z.D = 0x00;
  DL_NEXT(0x0139, 7)
  DL_AT(0x0139) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x013A, 7)
  DL_AT(0x013A) dl_xor(z.D);
  DL_NEXT(0x013B, 4)
  DL_AT(0x013B) z.D = z.A;
  DL_NEXT(0x013C, 4)
  DL_AT(0x013C) z.A = z.L;
  DL_NEXT(0x013D, 4)
  DL_AT(0x013D) dl_or(z.A);
  DL_NEXT(0x013E, 4)
  DL_AT(0x013E) if (!dl_zero()) DL_JUMP_HERE(0x0145, 10)
  DL_NEXT(0x0141, 10)
  DL_AT(0x0141) DL_LD_A(0x0143, k_watchdog)
  DL_AT(0x0143) DL_OUT_A(0x0145, k_port_watchdog)
  DL_AT(0x0145) dl_set_hl(uint16_t(dl_hl() - 1));
  DL_NEXT(0x0146, 6)
  DL_AT(0x0146) z.A = z.H;
  DL_NEXT(0x0147, 4)
  DL_AT(0x0147) z.A = dl_inc(z.A);
  DL_NEXT(0x0148, 4)
  DL_AT(0x0148) if (!dl_zero()) DL_JUMP_HERE(0x0139, 10)
  DL_NEXT(0x014B, 10)
  // A is 0 here (H went from 0x00 to 0xFF): OR D tests the fold.
  DL_AT(0x014B) dl_or(z.D);
  DL_NEXT(0x014C, 4)
  DL_AT(0x014C) if (!dl_zero()) DL_JUMP_HERE(dl_pc::error_rom, 10)
  DL_NEXT(0x014F, 10)
  // ---- RAM pattern: the byte at 0xE000 + k gets k mod 256, page by page
  // (B counts a page's 256 bytes, D the 32 pages).
  DL_AT(0x014F) dl_set_hl(k_dl_ram_base);
  DL_NEXT(0x0152, 10)
  DL_AT(0x0152) z.D = 0x20;
  DL_NEXT(0x0154, 7)
  DL_AT(0x0154) z.B = 0x00;
  DL_NEXT(0x0156, 7)
  DL_AT(0x0156) z.A = z.L;
  DL_NEXT(0x0157, 4)
  DL_AT(0x0157) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x0158, 7)
  DL_AT(0x0158) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0159, 6)
  DL_AT(0x0159) if (dl_djnz()) DL_AGAIN_CHARGED(0x0156)
  DL_NEXT_CHARGED(0x015B)
  DL_AT(0x015B) z.D = dl_dec(z.D);
  DL_NEXT(0x015C, 4)
  DL_AT(0x015C) if (!dl_zero()) DL_JUMP_HERE(0x0156, 10)
  DL_NEXT(0x015F, 10)
  // ---- RAM test: each byte read (C), its complement written and read
  // back; a bit that reads back as it was is a fault (error 02). The
  // watchdog after each page of 256 bytes.
  DL_AT(0x015F) dl_set_hl(k_dl_ram_base);
  DL_NEXT(0x0162, 10)
  DL_AT(0x0162) z.B = 0x00;
  DL_NEXT(0x0164, 7)
  DL_AT(0x0164) z.C = 0x00;
  DL_NEXT(0x0166, 7)
  DL_AT(0x0166) z.D = 0x20;
  DL_NEXT(0x0168, 7)
  DL_AT(0x0168) z.E = 0x00;
  DL_NEXT(0x016A, 7)
  DL_AT(0x016A) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x016B, 7)
  DL_AT(0x016B) z.C = z.A;
  DL_NEXT(0x016C, 4)
  DL_AT(0x016C) dl_cpl();
  DL_NEXT(0x016D, 4)
  DL_AT(0x016D) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x016E, 7)
  DL_AT(0x016E) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x016F, 7)
  DL_AT(0x016F) dl_and(z.C);
  DL_NEXT(0x0170, 4)
  DL_AT(0x0170) if (!dl_zero()) DL_JUMP_HERE(dl_pc::error_ram, 10)
  DL_NEXT(0x0173, 10)
  DL_AT(0x0173) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x0174, 6)
  DL_AT(0x0174) if (dl_djnz()) DL_AGAIN_CHARGED(0x016A)
  DL_NEXT_CHARGED(0x0176)
  DL_AT(0x0176) DL_LD_A(0x0178, k_watchdog)
  DL_AT(0x0178) DL_OUT_A(0x017A, k_port_watchdog)
  DL_AT(0x017A) z.D = dl_dec(z.D);
  DL_NEXT(0x017B, 4)
  DL_AT(0x017B) if (!dl_zero()) DL_JUMP_HERE(0x016A, 10)
  DL_NEXT(0x017E, 10)
  // ---- RAM clear: 0 at 0xE000, copied forward through 0xFFFF.
  DL_AT(0x017E) dl_set_hl(k_dl_ram_base);
  DL_NEXT(0x0181, 10)
  DL_AT(0x0181) dl_wr8(dl_hl(), 0x00);
  DL_NEXT(0x0183, 10)
  DL_AT(0x0183) dl_set_de(k_dl_ram_base + 1);
  DL_NEXT(0x0186, 10)
  DL_AT(0x0186) dl_set_bc(k_dl_ram_size - 1);
  DL_NEXT(0x0189, 10)
  DL_AT(0x0189) if (dl_ldir()) DL_AGAIN_CHARGED(0x0189)
  DL_NEXT_CHARGED(0x018B)
  DL_AT(0x018B) DL_LD_A(0x018D, k_watchdog)
  DL_AT(0x018D) DL_OUT_A(0x018F, k_port_watchdog)
  // ---- start values; every other variable starts at the clear's 0.
  DL_AT(0x018F) dl_xor(z.A);
  DL_NEXT(0x0190, 4)
  DL_AT(0x0190) DL_ST_A(0x0193, dl_var::blink_sel)
  DL_AT(0x0193) DL_LD_A(0x0195, 0x01)
  DL_AT(0x0195) DL_ST_A(0x0198, dl_var::disp_mode_left)
  DL_AT(0x0198) DL_LD_A(0x019A, 0x02)
  DL_AT(0x019A) DL_ST_A(0x019D, dl_var::disp_mode_right)
  DL_AT(0x019D) DL_LD_A(0x019F, 0xFF)
  DL_AT(0x019F) DL_ST_A(0x01A2, dl_var::status_bits)
  DL_AT(0x01A2) DL_LD_A(0x01A4, 50)
  DL_AT(0x01A4) DL_ST_A(0x01A7, dl_var::motion_div)
  DL_AT(0x01A7) dl_set_hl(dl_rom::start_spring);
  DL_NEXT(0x01AA, 10)
  DL_AT(0x01AA) dl_var::spring_table.set(dl_hl());
  DL_NEXT(0x01AD, 16)
  DL_AT(0x01AD) dl_set_hl(dl_rom::gain_tables[0]);
  DL_NEXT(0x01B0, 10)
  DL_AT(0x01B0) dl_var::gain_table.set(dl_hl());
  DL_NEXT(0x01B3, 16)
  DL_AT(0x01B3) dl_set_hl(0x0000);
  DL_NEXT(0x01B6, 10)
  DL_AT(0x01B6) dl_var::fx_index.set(dl_hl());
  DL_NEXT(0x01B9, 16)
  DL_AT(0x01B9) DL_LD_A(0x01BB, 0x80)
  DL_AT(0x01BB) DL_ST_A(0x01BE, dl_var::steer_centre)
  DL_AT(0x01BE) DL_LD_A(0x01C0, 0x80)
  DL_AT(0x01C0) DL_ST_A(0x01C3, dl_var::side_ref)
  DL_AT(0x01C3) DL_LD_A(0x01C5, 0x80)
  DL_AT(0x01C5) DL_ST_A(0x01C8, dl_var::steer_prev)
  DL_AT(0x01C8) DL_LD_A(0x01CA, 0x80)
  DL_AT(0x01CA) DL_ST_A(0x01CD, dl_var::aux_centre)
  DL_AT(0x01CD) DL_LD_A(0x01CF, 0x01)
  DL_AT(0x01CF) DL_ST_A(0x01D2, dl_var::out_mode)
  DL_AT(0x01D2) DL_LD_A(0x01D4, 0x01)
  DL_AT(0x01D4) DL_ST_A(0x01D7, dl_var::main_mode)
  DL_AT(0x01D7) DL_LD_A(0x01D9, 0x01)
  DL_AT(0x01D9) DL_ST_A(0x01DC, dl_var::status_sel)
  DL_AT(0x01DC) dl_xor(z.A);
  DL_NEXT(0x01DD, 4)
  DL_AT(0x01DD) DL_ST_A(0x01E0, dl_var::fx_bits)
  DL_AT(0x01E0) DL_LD_A(0x01E2, 0xFF)
  DL_AT(0x01E2) DL_ST_A(0x01E5, dl_var::out_value)
  DL_AT(0x01E5) DL_ST_A(0x01E8, dl_var::out_aux)
  DL_AT(0x01E8) DL_ST_A(0x01EB, dl_var::out_select)
  DL_AT(0x01EB) DL_LD_A(0x01ED, k_watchdog)
  DL_AT(0x01ED) DL_OUT_A(0x01EF, k_port_watchdog)
  // ---- the display reads 0000.
  DL_AT(0x01EF) DL_LD_A(0x01F1, k_digit_zero)
  DL_AT(0x01F1) DL_OUT_A(0x01F3, 0x20)
  DL_AT(0x01F3) DL_OUT_A(0x01F5, 0x21)
  DL_AT(0x01F5) DL_OUT_A(0x01F7, 0x22)
  DL_AT(0x01F7) DL_OUT_A(0x01F9, 0x23)
  // ---- the timer: channel 0 constant 250, channel 1 counting 4 of its
  // periods, an NMI every 16,000 T-states from the 0xFA write on.
  DL_AT(0x01F9) DL_LD_A(0x01FB, 0x07)
  DL_AT(0x01FB) DL_OUT_A(0x01FD, 0x10)
  DL_AT(0x01FD) DL_LD_A(0x01FF, 0xFA)
  DL_AT(0x01FF) DL_OUT_A(0x0201, 0x10)
  DL_AT(0x0201) DL_LD_A(0x0203, 0x57)
  DL_AT(0x0203) DL_OUT_A(0x0205, 0x11)
  DL_AT(0x0205) DL_LD_A(0x0207, 0x04)
  DL_AT(0x0207) DL_OUT_A(0x0209, 0x11)
  // ---- DIP bank 1 bits 7:6, read twice: 00 the self-test loop, 01 and
  // 10 the self-running scripts, 11 the game's commands.
  DL_AT(0x0209) z.A = dio_in(0x20);
  DL_NEXT(0x020B, k_dl_t_in_n)
  DL_AT(0x020B) dl_and(k_mode_mask);
  DL_NEXT(0x020D, 7)
  DL_AT(0x020D) z.B = z.A;
  DL_NEXT(0x020E, 4)
  DL_AT(0x020E) z.A = dio_in(0x20);
  DL_NEXT(0x0210, k_dl_t_in_n)
  DL_AT(0x0210) dl_and(k_mode_mask);
  DL_NEXT(0x0212, 7)
  DL_AT(0x0212) dl_or(z.B);
  DL_NEXT(0x0213, 4)
  DL_AT(0x0213) if (!dl_zero()) DL_JUMP_HERE(0x021D, 12)
  DL_NEXT(0x0215, 7)
  DL_AT(0x0215) DL_LD_A(0x0217, 0xFF)
  DL_AT(0x0217) DL_ST_A(0x021A, dl_var::task_lite)
  DL_AT(0x021A) DL_JUMP_HERE(dl_pc::self_test_loop, 10)
  DL_AT(0x021D) dl_cp(k_mode_script_a);
  DL_NEXT(0x021F, 7)
  DL_AT(0x021F) if (!dl_zero()) DL_JUMP_HERE(0x0228, 12)
  DL_NEXT(0x0221, 7)
  DL_AT(0x0221) DL_LD_A(0x0223, 0xFF)
  DL_AT(0x0223) DL_ST_A(0x0226, dl_var::auto_run_a)
  DL_AT(0x0226) DL_JUMP_HERE(0x0231, 12)
  DL_AT(0x0228) dl_cp(k_mode_script_b);
  DL_NEXT(0x022A, 7)
  DL_AT(0x022A) if (!dl_zero()) DL_JUMP_HERE(0x0231, 12)
  DL_NEXT(0x022C, 7)
  DL_AT(0x022C) DL_LD_A(0x022E, 0xFF)
  DL_AT(0x022E) DL_ST_A(0x0231, dl_var::auto_run_b)
  // ---- bit 5: the curve bank (1: rows at 0x19F9, 0: at 0x1AF9).
  DL_AT(0x0231) z.A = dio_in(0x20);
  DL_NEXT(0x0233, k_dl_t_in_n)
  DL_AT(0x0233) dl_bit(5, z.A);
  DL_NEXT(0x0235, 8)
  DL_AT(0x0235) dl_set_hl(dl_rom::curve_rows_a);
  DL_NEXT(0x0238, 10)
  DL_AT(0x0238) DL_LD_A(0x023A, 0xFF)
  DL_AT(0x023A) if (!dl_zero()) DL_JUMP_HERE(0x0240, 12)
  DL_NEXT(0x023C, 7)
  DL_AT(0x023C) dl_set_hl(dl_rom::curve_rows_b);
  DL_NEXT(0x023F, 10)
  DL_AT(0x023F) dl_xor(z.A);
  DL_NEXT(0x0240, 4)
  DL_AT(0x0240) DL_ST_A(0x0243, dl_var::curve_bank)
  // ---- bits 4-2 inverted: the row of 8 curve entries, 0x20 bytes each.
  DL_AT(0x0243) z.A = dio_in(0x20);
  DL_NEXT(0x0245, k_dl_t_in_n)
  DL_AT(0x0245) dl_cpl();
  DL_NEXT(0x0246, 4)
  DL_AT(0x0246) dl_and(k_row_bits);
  DL_NEXT(0x0248, 7)
  DL_AT(0x0248) dl_rlca();
  DL_NEXT(0x0249, 4)
  DL_AT(0x0249) dl_rlca();
  DL_NEXT(0x024A, 4)
  DL_AT(0x024A) dl_rlca();
  DL_NEXT(0x024B, 4)
  DL_AT(0x024B) z.E = z.A;
  DL_NEXT(0x024C, 4)
  DL_AT(0x024C) z.D = 0x00;
  DL_NEXT(0x024E, 7)
  DL_AT(0x024E) dl_add_hl(dl_de());
  DL_NEXT(0x024F, 11)
  DL_AT(0x024F) dl_var::dip_table.set(dl_hl());
  DL_NEXT(0x0252, 16)
  // ---- bit 1 clear: the gain table choices are ignored.
  DL_AT(0x0252) z.A = dio_in(0x20);
  DL_NEXT(0x0254, k_dl_t_in_n)
  DL_AT(0x0254) dl_bit(1, z.A);
  DL_NEXT(0x0256, 8)
  DL_AT(0x0256) if (!dl_zero()) DL_JUMP_HERE(0x025D, 12)
  DL_NEXT(0x0258, 7)
  DL_AT(0x0258) DL_LD_A(0x025A, 0xFF)
  DL_AT(0x025A) DL_ST_A(0x025D, dl_var::gain_lock)
  DL_AT(0x025D) DL_JUMP_OUT(dl_pc::motor_start, 10)
  // ---- the error entries: the status code kept and on port 0x29, the
  // error number's two digits in H and L, on to the error display.
  DL_ERROR_ENTRY(0x18F3, 0xE7, 0xC0F9)  // 01 the ROM check
  DL_ERROR_ENTRY(0x1900, 0xE6, 0xC0A4)  // 02 the RAM test
  DL_ERROR_ENTRY(0x1913, 0xE0, 0xA4C0)  // 20 input 0 never on at the motor start
  DL_ERROR_ENTRY(0x192D, 0xE9, 0xA4A4)  // 22 the wheel not centred
  DL_ERROR_ENTRY(0x193A, 0xE1, 0xA4B0)  // 23 input 0 never on at a restart
  // ---- the error display, never left: the timer stopped (no tick runs
  // after this write), the stop pair and the auxiliary byte, then E r and
  // the digits in H and L blinking, each phase one wait of 858,890 T.
  DL_AT(0x1967) DL_LD_A(0x1969, 0x53)
  DL_AT(0x1969) DL_OUT_A(0x196B, 0x11)
  DL_AT(0x196B) DL_LD_A(0x196D, 0xFF)
  DL_AT(0x196D) DL_OUT_A(0x196F, 0x2E)
  DL_AT(0x196F) DL_OUT_A(0x1971, 0x2A)
  DL_AT(0x1971) DL_OUT_A(0x1973, 0x2D)
  DL_AT(0x1973) DL_LD_A(0x1975, k_digit_e)
  DL_AT(0x1975) DL_OUT_A(0x1977, 0x20)
  DL_AT(0x1977) DL_LD_A(0x1979, k_digit_r)
  DL_AT(0x1979) DL_OUT_A(0x197B, 0x21)
  DL_AT(0x197B) z.A = z.H;
  DL_NEXT(0x197C, 4)
  DL_AT(0x197C) DL_OUT_A(0x197E, 0x22)
  DL_AT(0x197E) z.A = z.L;
  DL_NEXT(0x197F, 4)
  DL_AT(0x197F) DL_OUT_A(0x1981, 0x23)
  DL_ERROR_WAIT(0x1981)
  DL_AT(0x198E) DL_LD_A(0x1990, k_digit_blank)
  DL_AT(0x1990) DL_OUT_A(0x1992, 0x20)
  DL_AT(0x1992) DL_OUT_A(0x1994, 0x21)
  DL_AT(0x1994) DL_OUT_A(0x1996, 0x22)
  DL_AT(0x1996) DL_OUT_A(0x1998, 0x23)
  DL_ERROR_WAIT(0x1998)
  DL_AT(0x19A5) DL_JUMP_HERE(0x1973, 10)
  // ---- the self-test loop, never left: r A d y with both display modes
  // 0, the clock and selftest_active cleared, a second's wait, then pass
  // after pass the test of DIP bank 2's lowest 0 bit, or with none the
  // start display again once.
  DL_READY_DISPLAY(0x5000)
  DL_AT(0x501B) DL_ST_A(0x501E, dl_byte{dl_var::up_clock[0]})
  DL_AT(0x501E) DL_ST_A(0x5021, dl_byte{dl_var::up_clock[1]})
  DL_AT(0x5021) DL_ST_A(0x5024, dl_byte{dl_var::up_clock[2]})
  DL_AT(0x5024) DL_ST_A(0x5027, dl_byte{dl_var::up_clock[3]})
  DL_AT(0x5027) DL_ST_A(0x502A, dl_var::selftest_active)
  DL_AT(0x502A) DL_LD_A(0x502C, k_watchdog)
  DL_AT(0x502C) DL_OUT_A(0x502E, k_port_watchdog)
  DL_AT(0x502E) z.A = dl_rd8(dl_var::up_clock[2]);
  DL_NEXT(0x5031, 13)
  DL_AT(0x5031) dl_cp(0x01);
  DL_NEXT(0x5033, 7)
  DL_AT(0x5033) if (dl_carry()) DL_JUMP_HERE(0x502A, 10)
  DL_NEXT(0x5036, 10)
  DL_AT(0x5036) z.A = dl_var::dip2_copy.get();
  DL_NEXT(0x5039, 13)
  DL_SELF_TEST_BIT(0x5039, 0, k_dl_rt_50BD)
  DL_SELF_TEST_BIT(0x5044, 1, k_dl_rt_50D1)
  DL_SELF_TEST_BIT(0x504F, 2, k_dl_rt_511A)
  DL_SELF_TEST_BIT(0x505A, 3, k_dl_rt_5163)
  DL_SELF_TEST_BIT(0x5065, 4, k_dl_rt_5216)
  DL_SELF_TEST_BIT(0x5070, 5, k_dl_rt_52C9)
  DL_SELF_TEST_BIT(0x507B, 6, k_dl_rt_537C)
  DL_SELF_TEST_BIT(0x5086, 7, k_dl_rt_542F)
  DL_AT(0x5091) DL_LD_A(0x5093, k_watchdog)
  DL_AT(0x5093) DL_OUT_A(0x5095, k_port_watchdog)
  DL_AT(0x5095) z.A = dl_var::selftest_active.get();
  DL_NEXT(0x5098, 13)
  DL_AT(0x5098) dl_or(z.A);
  DL_NEXT(0x5099, 4)
  DL_AT(0x5099) if (dl_zero()) DL_JUMP_HERE(0x5036, 10)
  DL_NEXT(0x509C, 10)
  DL_READY_DISPLAY(0x509C)
  DL_AT(0x50B7) DL_ST_A(0x50BA, dl_var::selftest_active)
  DL_AT(0x50BA) DL_JUMP_HERE(0x5036, 10)
  DL_ROUTINE_END
}

}  // namespace

// The main program's three parts, by PC; a part that reaches another's
// instruction returns with PC there, and the runner comes back here.
void rt_0100() {
  uint16_t pc = dl_ctx.Z.PC;
  if (pc >= dl_pc::motor_start && pc < dl_pc::main_loop) return dl_motor_start();
  if (pc >= dl_pc::main_loop && pc <= dl_pc::main_program_end) return dl_main_loop();
  start_up();
}
