// The drive program's self-tests, one for each switch of DIP bank 2, run
// by the self-test loop one step a call. Each sets itself up when its bit
// of selftest_active is 0 (writing just its own bit, so that choosing
// another test and coming back sets it up again) and otherwise takes its
// next step; none waits.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_selftest.h"
#include "drive/program/dl_step.h"

namespace {

constexpr uint8_t k_display_hex = 0x07;  // both halves show a byte in hex digits
constexpr uint8_t k_loop_sent = 0x01;
constexpr uint8_t k_loop_back = 0x02;
constexpr uint8_t k_loop_passed = 0x40;
constexpr uint8_t k_loop_failed = 0x80;
constexpr uint8_t k_done = 0xFF;

struct timed_test {
  uint8_t bit;
  uint8_t code_a, code_b;
  dl_byte done;
  uint8_t final_left, final_right;
};
constexpr timed_test k_test_1{0x02, 0xA3, 0xA4, dl_var::selftest1_done, 3, 4};
constexpr timed_test k_test_2{0x04, 0xA1, 0xA2, dl_var::selftest2_done, 1, 2};

struct loop_test {
  uint8_t bit;
  uint8_t code_a, code_b;
  dl_byte state;
  uint8_t port_out, port_in;
};
constexpr loop_test k_loop_2e{0x08, 0xC7, 0xC3, dl_var::loop_state_2e, 0x2E, 0x2C};
constexpr loop_test k_loop_2a{0x10, 0xC7, 0xC1, dl_var::loop_state_2a, 0x2A, 0x28};
constexpr loop_test k_loop_2d{0x20, 0xC4, 0xC3, dl_var::loop_state_2d, 0x2D, 0x2C};
constexpr loop_test k_loop_29{0x40, 0xC2, 0xC1, dl_var::loop_state_29, 0x29, 0x28};

constexpr int bit_number(uint8_t bit) { return __builtin_ctz(bit); }

}  // namespace

// LD (nn),A
#define DL_ST_A(next, var)  \
  (var).set(dl_ctx.Z.A);    \
  DL_NEXT(next, 13)
#define DL_LD_A(next, value) \
  dl_ctx.Z.A = (value);      \
  DL_NEXT(next, 7)
// RET cc: 11 taken, 5 not.
#define DL_RET_IF(cond, next) \
  if (cond) DL_RET(11)        \
  DL_NEXT(next, 5)
// The four clock bytes from A, at b.
#define DL_CLOCK_CLEAR(b)                                               \
  DL_AT((b)) DL_ST_A((b) + 3, dl_byte{dl_var::up_clock[0]})            \
  DL_AT((b) + 3) DL_ST_A((b) + 6, dl_byte{dl_var::up_clock[1]})        \
  DL_AT((b) + 6) DL_ST_A((b) + 9, dl_byte{dl_var::up_clock[2]})        \
  DL_AT((b) + 9) DL_ST_A((b) + 12, dl_byte{dl_var::up_clock[3]})
// LD HL,selftest_active; BIT n,(HL); JP NZ,go_on at b.
#define DL_SET_UP_TEST(b, bit, go_on)                                    \
  DL_AT((b)) dl_set_hl(dl_var::selftest_active.at);                     \
  DL_NEXT((b) + 3, 10)                                                   \
  DL_AT((b) + 3) dl_bit_hl(bit_number(bit));                            \
  DL_NEXT((b) + 5, k_dl_t_bit_hl)                                        \
  DL_AT((b) + 5) if (!dl_zero()) DL_JUMP_HERE((go_on), 10)               \
  DL_NEXT((b) + 8, 10)

// A test's code bytes shown in hex on both halves and the clock cleared,
// at b: ten instructions, 31 bytes (A ends 0).
#define DL_TEST_CODES_SHOWN(b, T)                               \
  DL_AT((b)) DL_LD_A((b) + 2, T.code_a)                         \
  DL_AT((b) + 2) DL_ST_A((b) + 5, dl_var::cmd_copy_a)           \
  DL_AT((b) + 5) DL_LD_A((b) + 7, T.code_b)                     \
  DL_AT((b) + 7) DL_ST_A((b) + 10, dl_var::cmd_copy_b)          \
  DL_AT((b) + 10) DL_LD_A((b) + 12, k_display_hex)              \
  DL_AT((b) + 12) DL_ST_A((b) + 15, dl_var::disp_mode_left)     \
  DL_AT((b) + 15) DL_ST_A((b) + 18, dl_var::disp_mode_right)    \
  DL_AT((b) + 18) dl_xor(dl_ctx.Z.A);                           \
  DL_NEXT((b) + 19, 4)                                          \
  DL_CLOCK_CLEAR((b) + 19)

// DIP2 bit 0: the display modes 5 and 6.
void rt_50BD() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x50BD) dl_set_hl(dl_var::selftest_active.at);
  DL_NEXT(0x50C0, 10)
  DL_AT(0x50C0) dl_bit_hl(0);
  DL_NEXT(0x50C2, k_dl_t_bit_hl)
  DL_AT(0x50C2) DL_RET_IF(!dl_zero(), 0x50C3)
  DL_AT(0x50C3) DL_LD_A(0x50C5, 0x01)
  DL_AT(0x50C5) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x50C6, 7)
  DL_AT(0x50C6) DL_LD_A(0x50C8, 0x05)
  DL_AT(0x50C8) DL_ST_A(0x50CB, dl_var::disp_mode_left)
  DL_AT(0x50CB) DL_LD_A(0x50CD, 0x06)
  DL_AT(0x50CD) DL_ST_A(0x50D0, dl_var::disp_mode_right)
  DL_AT(0x50D0) DL_RET(10)
  DL_ROUTINE_END
}

namespace {

// DIP2 bits 1 and 2: the code bytes in hex for 3 seconds, then the final
// display modes for as long as the test stays chosen.
template <uint16_t B, const timed_test& T>
void timed_test_step() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_SET_UP_TEST(B, T.bit, B + 45)
  DL_AT(B + 8) dl_wr8(dl_hl(), T.bit);
  DL_NEXT(B + 10, 10)
  DL_TEST_CODES_SHOWN(B + 10, T)
  DL_AT(B + 41) DL_ST_A(B + 44, T.done)
  DL_AT(B + 44) DL_RET(10)
  DL_AT(B + 45) z.A = T.done.get();
  DL_NEXT(B + 48, 13)
  DL_AT(B + 48) dl_cp(k_done);
  DL_NEXT(B + 50, 7)
  DL_AT(B + 50) DL_RET_IF(dl_zero(), B + 51)
  DL_AT(B + 51) z.A = dl_rd8(dl_var::up_clock[2]);
  DL_NEXT(B + 54, 13)
  DL_AT(B + 54) dl_cp(3);
  DL_NEXT(B + 56, 7)
  DL_AT(B + 56) DL_RET_IF(dl_carry(), B + 57)
  DL_AT(B + 57) DL_LD_A(B + 59, T.final_left)
  DL_AT(B + 59) DL_ST_A(B + 62, dl_var::disp_mode_left)
  DL_AT(B + 62) DL_LD_A(B + 64, T.final_right)
  DL_AT(B + 64) DL_ST_A(B + 67, dl_var::disp_mode_right)
  DL_AT(B + 67) DL_LD_A(B + 69, k_done)
  DL_AT(B + 69) DL_ST_A(B + 72, T.done)
  DL_AT(B + 72) DL_RET(10)
  DL_ROUTINE_END
}

// DIP2 bits 3 to 6: the bytes 0x00-0xFF out of one port and back from
// another, 3 seconds before the first, a tenth of a second for each to
// come back; one wrong byte fails the test, all 256 pass it.
template <uint16_t B, const loop_test& T>
void loop_test_step() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_SET_UP_TEST(B, T.bit, B + 49)
  DL_AT(B + 8) DL_LD_A(B + 10, T.bit)
  DL_AT(B + 10) dl_wr8(dl_hl(), z.A);
  DL_NEXT(B + 11, 7)
  DL_TEST_CODES_SHOWN(B + 11, T)
  DL_AT(B + 42) DL_ST_A(B + 45, dl_var::loop_value)
  DL_AT(B + 45) DL_ST_A(B + 48, T.state)
  DL_AT(B + 48) DL_RET(10)
  // By the state: failed or passed stay; a byte back sends the next; a
  // byte out is checked after a tenth; a new test waits 3 seconds.
  DL_AT(B + 49) z.A = T.state.get();
  DL_NEXT(B + 52, 13)
  DL_AT(B + 52) dl_bit(7, z.A);
  DL_NEXT(B + 54, 8)
  DL_AT(B + 54) if (!dl_zero()) DL_JUMP_HERE(B + 178, 10)
  DL_NEXT(B + 57, 10)
  DL_AT(B + 57) dl_bit(6, z.A);
  DL_NEXT(B + 59, 8)
  DL_AT(B + 59) if (!dl_zero()) DL_JUMP_HERE(B + 178, 10)
  DL_NEXT(B + 62, 10)
  DL_AT(B + 62) dl_cp(k_loop_back);
  DL_NEXT(B + 64, 7)
  DL_AT(B + 64) if (dl_zero()) DL_JUMP_HERE(B + 80, 10)
  DL_NEXT(B + 67, 10)
  DL_AT(B + 67) dl_cp(k_loop_sent);
  DL_NEXT(B + 69, 7)
  DL_AT(B + 69) if (dl_zero()) DL_JUMP_HERE(B + 107, 10)
  DL_NEXT(B + 72, 10)
  DL_AT(B + 72) z.A = dl_rd8(dl_var::up_clock[2]);
  DL_NEXT(B + 75, 13)
  DL_AT(B + 75) dl_cp(3);
  DL_NEXT(B + 77, 7)
  DL_AT(B + 77) if (dl_carry()) DL_JUMP_HERE(B + 178, 10)
  DL_NEXT(B + 80, 10)
  // Send.
  DL_AT(B + 80) z.A = dl_var::loop_value.get();
  DL_NEXT(B + 83, 13)
  DL_AT(B + 83) DL_ST_A(B + 86, dl_var::cmd_copy_a)
  DL_AT(B + 86) if (dl_out(T.port_out, z.A, k_dl_t_out_n)) DL_STOP(B + 88)
  DL_AT(B + 88) DL_LD_A(B + 90, k_loop_sent)
  DL_AT(B + 90) DL_ST_A(B + 93, T.state)
  DL_AT(B + 93) dl_xor(z.A);
  DL_NEXT(B + 94, 4)
  DL_CLOCK_CLEAR(B + 94)
  DL_AT(B + 106) DL_RET(10)
  // Check.
  DL_AT(B + 107) z.A = dl_rd8(dl_var::up_clock[1]);
  DL_NEXT(B + 110, 13)
  DL_AT(B + 110) dl_cp(1);
  DL_NEXT(B + 112, 7)
  DL_AT(B + 112) if (dl_carry()) DL_JUMP_HERE(B + 178, 10)
  DL_NEXT(B + 115, 10)
  DL_AT(B + 115) z.A = dio_in(T.port_in);
  DL_NEXT(B + 117, k_dl_t_in_n)
  DL_AT(B + 117) DL_ST_A(B + 120, dl_var::cmd_copy_b)
  DL_AT(B + 120) z.B = z.A;
  DL_NEXT(B + 121, 4)
  DL_AT(B + 121) z.A = dl_var::loop_value.get();
  DL_NEXT(B + 124, 13)
  DL_AT(B + 124) dl_cp(z.B);
  DL_NEXT(B + 125, 4)
  DL_AT(B + 125) if (dl_zero()) DL_JUMP_HERE(B + 134, 10)
  DL_NEXT(B + 128, 10)
  DL_AT(B + 128) DL_LD_A(B + 130, k_loop_failed)
  DL_AT(B + 130) DL_ST_A(B + 133, T.state)
  DL_AT(B + 133) DL_RET(10)
  DL_AT(B + 134) z.A = dl_inc(z.A);
  DL_NEXT(B + 135, 4)
  DL_AT(B + 135) DL_ST_A(B + 138, dl_var::loop_value)
  DL_AT(B + 138) if (dl_zero()) DL_JUMP_HERE(B + 147, 10)
  DL_NEXT(B + 141, 10)
  DL_AT(B + 141) DL_LD_A(B + 143, k_loop_back)
  DL_AT(B + 143) DL_ST_A(B + 146, T.state)
  DL_AT(B + 146) DL_RET(10)
  // All 256 came back: the display shows the pass, the modes 0.
  DL_AT(B + 147) DL_LD_A(B + 149, 0xC2)
  DL_AT(B + 149) DL_ST_A(B + 152, dl_byte{dl_var::disp_left[0]})
  DL_AT(B + 152) DL_LD_A(B + 154, 0xA3)
  DL_AT(B + 154) DL_ST_A(B + 157, dl_byte{dl_var::disp_left[1]})
  DL_AT(B + 157) DL_ST_A(B + 160, dl_byte{dl_var::disp_right[0]})
  DL_AT(B + 160) DL_LD_A(B + 162, 0xA1)
  DL_AT(B + 162) DL_ST_A(B + 165, dl_byte{dl_var::disp_right[1]})
  DL_AT(B + 165) dl_xor(z.A);
  DL_NEXT(B + 166, 4)
  DL_AT(B + 166) DL_ST_A(B + 169, dl_var::disp_mode_left)
  DL_AT(B + 169) DL_ST_A(B + 172, dl_var::disp_mode_right)
  DL_AT(B + 172) DL_LD_A(B + 174, k_loop_passed)
  DL_AT(B + 174) DL_ST_A(B + 177, T.state)
  DL_AT(B + 177) DL_RET(10)
  DL_AT(B + 178) DL_RET(10)
  DL_ROUTINE_END
}

}  // namespace

void rt_50D1() { timed_test_step<0x50D1, k_test_1>(); }
void rt_511A() { timed_test_step<0x511A, k_test_2>(); }
void rt_5163() { loop_test_step<0x5163, k_loop_2e>(); }
void rt_5216() { loop_test_step<0x5216, k_loop_2a>(); }
void rt_52C9() { loop_test_step<0x52C9, k_loop_2d>(); }
void rt_537C() { loop_test_step<0x537C, k_loop_29>(); }

// DIP2 bit 7: the pattern table's bytes on all four digits, each for half a
// second, round again after the 0 that ends it.
void rt_542F() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_SET_UP_TEST(0x542F, 0x80, 0x5453)
  DL_AT(0x5437) dl_wr8(dl_hl(), 0x80);
  DL_NEXT(0x5439, 10)
  DL_AT(0x5439) dl_xor(z.A);
  DL_NEXT(0x543A, 4)
  DL_CLOCK_CLEAR(0x543A)
  DL_AT(0x5446) DL_ST_A(0x5449, dl_var::pattern_index)
  DL_AT(0x5449) DL_ST_A(0x544C, dl_var::disp_mode_left)
  DL_AT(0x544C) DL_ST_A(0x544F, dl_var::disp_mode_right)
  DL_AT(0x544F) DL_ST_A(0x5452, dl_var::pattern_state)
  DL_AT(0x5452) DL_RET(10)
  DL_AT(0x5453) z.A = dl_var::pattern_state.get();
  DL_NEXT(0x5456, 13)
  DL_AT(0x5456) dl_cp(0xFF);
  DL_NEXT(0x5458, 7)
  DL_AT(0x5458) if (dl_zero()) DL_JUMP_HERE(0x5494, 10)
  DL_NEXT(0x545B, 10)
  // The next pattern.
  DL_AT(0x545B) z.A = dl_var::pattern_index.get();
  DL_NEXT(0x545E, 13)
  DL_AT(0x545E) z.E = z.A;
  DL_NEXT(0x545F, 4)
  DL_AT(0x545F) z.D = 0x00;
  DL_NEXT(0x5461, 7)
  DL_AT(0x5461) z.IX = dl_rom::patterns;
  DL_NEXT(0x5465, 14)
  DL_AT(0x5465) z.IX = dl_add16(z.IX, dl_de());
  DL_NEXT(0x5467, 15)
  DL_AT(0x5467) z.A = dl_inc(z.A);
  DL_NEXT(0x5468, 4)
  DL_AT(0x5468) DL_ST_A(0x546B, dl_var::pattern_index)
  DL_AT(0x546B) z.A = dl_rd8(dl_ix(0));
  DL_NEXT(0x546E, dl_t_indexed(19))
  DL_AT(0x546E) DL_ST_A(0x5471, dl_byte{dl_var::disp_left[0]})
  DL_AT(0x5471) DL_ST_A(0x5474, dl_byte{dl_var::disp_left[1]})
  DL_AT(0x5474) DL_ST_A(0x5477, dl_byte{dl_var::disp_right[0]})
  DL_AT(0x5477) DL_ST_A(0x547A, dl_byte{dl_var::disp_right[1]})
  DL_AT(0x547A) dl_cp(0x00);
  DL_NEXT(0x547C, 7)
  DL_AT(0x547C) if (!dl_zero()) DL_JUMP_HERE(0x5482, 10)
  DL_NEXT(0x547F, 10)
  DL_AT(0x547F) DL_ST_A(0x5482, dl_var::pattern_index)
  DL_AT(0x5482) DL_LD_A(0x5484, 0xFF)
  DL_AT(0x5484) DL_ST_A(0x5487, dl_var::pattern_state)
  DL_AT(0x5487) dl_xor(z.A);
  DL_NEXT(0x5488, 4)
  DL_CLOCK_CLEAR(0x5488)
  // Half a second on: the next call shows the next.
  DL_AT(0x5494) z.A = dl_rd8(dl_var::up_clock[1]);
  DL_NEXT(0x5497, 13)
  DL_AT(0x5497) dl_cp(5);
  DL_NEXT(0x5499, 7)
  DL_AT(0x5499) DL_RET_IF(dl_carry(), 0x549A)
  DL_AT(0x549A) dl_xor(z.A);
  DL_NEXT(0x549B, 4)
  DL_AT(0x549B) DL_ST_A(0x549E, dl_var::pattern_state)
  DL_AT(0x549E) DL_RET(10)
  DL_ROUTINE_END
}
