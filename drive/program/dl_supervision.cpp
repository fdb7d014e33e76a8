// The drive program's supervision of switch inputs 0 and 1: strobes of
// the output select's bit 3 and, a second later, a look for the input
// state the strobe should bring.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"
#include "drive/program/dl_supervision.h"

// The idle choice of a state: sup_state, its step 0, its status bit n
// cleared.
#define DL_STATE_CHOSEN(b, state, step, n)           \
  DL_AT((b)) z.A = state;                            \
  DL_NEXT((b) + 0x02, 7)                             \
  DL_AT((b) + 0x02) dl_var::sup_state.set(z.A);      \
  DL_NEXT((b) + 0x05, 13)                            \
  DL_AT((b) + 0x05) dl_xor(z.A);                     \
  DL_NEXT((b) + 0x06, 4)                             \
  DL_AT((b) + 0x06) dl_var::step.set(z.A);           \
  DL_NEXT((b) + 0x09, 13)                            \
  DL_AT((b) + 0x09) z.A = dl_var::status_bits.get(); \
  DL_NEXT((b) + 0x0C, 13)                            \
  DL_AT((b) + 0x0C) z.A = uint8_t(z.A & ~(1u << n)); \
  DL_NEXT((b) + 0x0E, 8)                             \
  DL_AT((b) + 0x0E) dl_var::status_bits.set(z.A);    \
  DL_NEXT((b) + 0x11, 13)
// The uptime clock's four bytes 0, to start a wait (A ends 0).
#define DL_CLOCK_CLEARED(b)                           \
  DL_AT((b)) dl_xor(z.A);                             \
  DL_NEXT((b) + 0x01, 4)                              \
  DL_AT((b) + 0x01) dl_wr8(dl_var::up_clock[0], z.A); \
  DL_NEXT((b) + 0x04, 13)                             \
  DL_AT((b) + 0x04) dl_wr8(dl_var::up_clock[1], z.A); \
  DL_NEXT((b) + 0x07, 13)                             \
  DL_AT((b) + 0x07) dl_wr8(dl_var::up_clock[2], z.A); \
  DL_NEXT((b) + 0x0A, 13)                             \
  DL_AT((b) + 0x0A) dl_wr8(dl_var::up_clock[3], z.A); \
  DL_NEXT((b) + 0x0D, 13)
// The state's next step, back to the caller.
#define DL_STEP_TO(b, step, value)         \
  DL_AT((b)) z.A = value;                  \
  DL_NEXT((b) + 0x02, 7)                   \
  DL_AT((b) + 0x02) dl_var::step.set(z.A); \
  DL_NEXT((b) + 0x05, 13)                  \
  DL_AT((b) + 0x05) DL_RET(10)
// Once minutes reach the number in main mode 1: the clock cleared, a
// strobe, sup1_step = value.
#define DL_STROBE_AFTER_MINUTES(b, minutes, value)    \
  DL_AT((b)) z.A = dl_rd8(dl_var::up_clock[3]);       \
  DL_NEXT((b) + 0x03, 13)                             \
  DL_AT((b) + 0x03) dl_cp(minutes);                   \
  DL_NEXT((b) + 0x05, 7)                              \
  DL_AT((b) + 0x05) if (dl_carry()) DL_RET(11)        \
  DL_NEXT((b) + 0x06, 5)                              \
  DL_AT((b) + 0x06) z.A = dl_var::main_mode.get();    \
  DL_NEXT((b) + 0x09, 13)                             \
  DL_AT((b) + 0x09) dl_bit(0, z.A);                   \
  DL_NEXT((b) + 0x0B, 8)                              \
  DL_AT((b) + 0x0B) if (dl_zero()) DL_RET(11)         \
  DL_NEXT((b) + 0x0C, 5)                              \
  DL_AT((b) + 0x0C) dl_xor(z.A);                      \
  DL_NEXT((b) + 0x0D, 4)                              \
  DL_AT((b) + 0x0D) dl_wr8(dl_var::up_clock[0], z.A); \
  DL_NEXT((b) + 0x10, 13)                             \
  DL_AT((b) + 0x10) dl_wr8(dl_var::up_clock[1], z.A); \
  DL_NEXT((b) + 0x13, 13)                             \
  DL_AT((b) + 0x13) dl_wr8(dl_var::up_clock[2], z.A); \
  DL_NEXT((b) + 0x16, 13)                             \
  DL_AT((b) + 0x16) dl_wr8(dl_var::up_clock[3], z.A); \
  DL_NEXT((b) + 0x19, 13)                             \
  DL_AT((b) + 0x19) dl_xor(z.A);                      \
  DL_NEXT((b) + 0x1A, 4)                              \
  DL_AT((b) + 0x1A) dl_var::strobe_phase.set(z.A);    \
  DL_NEXT((b) + 0x1D, 13)                             \
  DL_AT((b) + 0x1D) z.A = 0xFF;                       \
  DL_NEXT((b) + 0x1F, 7)                              \
  DL_AT((b) + 0x1F) dl_var::strobe_req.set(z.A);      \
  DL_NEXT((b) + 0x22, 13)                             \
  DL_AT((b) + 0x22) z.A = value;                      \
  DL_NEXT((b) + 0x24, 7)                              \
  DL_AT((b) + 0x24) dl_var::sup1_step.set(z.A);       \
  DL_NEXT((b) + 0x27, 13)                             \
  DL_AT((b) + 0x27) DL_RET(10)
// Back to the caller within the second; then B = input 0, A = input 1.
#define DL_INPUTS_AFTER_A_SECOND(b)                  \
  DL_AT((b)) z.A = dl_rd8(dl_var::up_clock[2]);      \
  DL_NEXT((b) + 0x03, 13)                            \
  DL_AT((b) + 0x03) dl_cp(0x01);                     \
  DL_NEXT((b) + 0x05, 7)                             \
  DL_AT((b) + 0x05) if (dl_carry()) DL_RET(11)       \
  DL_NEXT((b) + 0x06, 5)                             \
  DL_AT((b) + 0x06) z.A = dl_rd8(dl_var::sw_rec[0]); \
  DL_NEXT((b) + 0x09, 13)                            \
  DL_AT((b) + 0x09) z.B = z.A;                       \
  DL_NEXT((b) + 0x0A, 4)                             \
  DL_AT((b) + 0x0A) z.A = dl_rd8(dl_var::sw_rec[4]); \
  DL_NEXT((b) + 0x0D, 13)
// A check passed: its step 0, the idle state, status bit n set.
#define DL_CHECK_PASSED(b, step, n)                  \
  DL_AT((b)) dl_xor(z.A);                            \
  DL_NEXT((b) + 0x01, 4)                             \
  DL_AT((b) + 0x01) dl_var::step.set(z.A);           \
  DL_NEXT((b) + 0x04, 13)                            \
  DL_AT((b) + 0x04) dl_var::sup_state.set(z.A);      \
  DL_NEXT((b) + 0x07, 13)                            \
  DL_AT((b) + 0x07) z.A = dl_var::status_bits.get(); \
  DL_NEXT((b) + 0x0A, 13)                            \
  DL_AT((b) + 0x0A) z.A = uint8_t(z.A | (1u << n));  \
  DL_NEXT((b) + 0x0C, 8)                             \
  DL_AT((b) + 0x0C) dl_var::status_bits.set(z.A);    \
  DL_NEXT((b) + 0x0F, 13)                            \
  DL_AT((b) + 0x0F) DL_RET(10)
// A strobe asked of the output writer, its phase written first.
#define DL_STROBE(b)                               \
  DL_AT((b)) dl_xor(z.A);                          \
  DL_NEXT((b) + 0x01, 4)                           \
  DL_AT((b) + 0x01) dl_var::strobe_phase.set(z.A); \
  DL_NEXT((b) + 0x04, 13)                          \
  DL_AT((b) + 0x04) z.A = 0xFF;                    \
  DL_NEXT((b) + 0x06, 7)                           \
  DL_AT((b) + 0x06) dl_var::strobe_req.set(z.A);   \
  DL_NEXT((b) + 0x09, 13)

// The input supervision, called on every pass of the main loop: in its
// idle state it returns at once while both inputs are on (137 T-states);
// otherwise it runs the timed check of the inputs that were off, which
// ends in a status bit, an error, or in state 0x02 a new motor start.
void rt_16D9() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // The first set bit of sup_state, 0 to 2; none: the idle choice.
  DL_AT(0x16D9) z.A = dl_var::sup_state.get();
  DL_NEXT(0x16DC, 13)
  DL_AT(0x16DC) dl_bit(0, z.A);
  DL_NEXT(0x16DE, 8)
  DL_AT(0x16DE) if (!dl_zero()) DL_JUMP_HERE(0x174D, 10)
  DL_NEXT(0x16E1, 10)
  DL_AT(0x16E1) dl_bit(1, z.A);
  DL_NEXT(0x16E3, 8)
  DL_AT(0x16E3) if (!dl_zero()) DL_JUMP_HERE(0x181C, 10)
  DL_NEXT(0x16E6, 10)
  DL_AT(0x16E6) dl_bit(2, z.A);
  DL_NEXT(0x16E8, 8)
  DL_AT(0x16E8) if (!dl_zero()) DL_JUMP_HERE(0x186E, 10)
  DL_NEXT(0x16EB, 10)
  // Idle: both inputs on (0xFF) is the board model's case and returns here.
  DL_AT(0x16EB) z.A = dl_rd8(dl_var::sw_rec[0]);
  DL_NEXT(0x16EE, 13)
  DL_AT(0x16EE) dl_cp(0xFF);
  DL_NEXT(0x16F0, 7)
  DL_AT(0x16F0) if (!dl_zero()) DL_JUMP_HERE(0x16FC, 10)
  DL_NEXT(0x16F3, 10)
  DL_AT(0x16F3) z.A = dl_rd8(dl_var::sw_rec[4]);
  DL_NEXT(0x16F6, 13)
  DL_AT(0x16F6) dl_cp(0xFF);
  DL_NEXT(0x16F8, 7)
  DL_AT(0x16F8) if (!dl_zero()) DL_JUMP_HERE(0x172C, 10)
  DL_NEXT(0x16FB, 10)
  DL_AT(0x16FB) DL_RET(10)
  DL_AT(0x16FC) z.A = dl_rd8(dl_var::sw_rec[4]);
  DL_NEXT(0x16FF, 13)
  DL_AT(0x16FF) dl_cp(0xFF);
  DL_NEXT(0x1701, 7)
  DL_AT(0x1701) if (dl_zero()) DL_JUMP_HERE(0x1718, 10)
  DL_NEXT(0x1704, 10)
  DL_STATE_CHOSEN(0x1704, 0x01, sup1_step, 2)
  DL_AT(0x1715) DL_JUMP_HERE(0x173D, 10)
  DL_STATE_CHOSEN(0x1718, 0x02, sup2_step, 1)
  DL_AT(0x1729) DL_JUMP_HERE(0x173D, 10)
  DL_STATE_CHOSEN(0x172C, 0x04, sup4_tries, 0)
  // A state starts with the latches at 0xFF, the output held and mode 4 to redo its entry.
  DL_AT(0x173D) z.A = 0xFF;
  DL_NEXT(0x173F, 7)
  DL_AT(0x173F) dl_var::out_select.set(z.A);
  DL_NEXT(0x1742, 13)
  DL_AT(0x1742) dl_var::out_value.set(z.A);
  DL_NEXT(0x1745, 13)
  DL_AT(0x1745) dl_xor(z.A);
  DL_NEXT(0x1746, 4)
  DL_AT(0x1746) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1749, 13)
  DL_AT(0x1749) dl_var::mode4_state.set(z.A);
  DL_NEXT(0x174C, 13)
  DL_AT(0x174C) DL_RET(10)
  // State 0x01, both inputs were off: strobes after 2 and 13 minutes in mode 1.
  DL_AT(0x174D) z.A = dl_var::sup1_step.get();
  DL_NEXT(0x1750, 13)
  DL_AT(0x1750) dl_bit(0, z.A);
  DL_NEXT(0x1752, 8)
  DL_AT(0x1752) if (!dl_zero()) DL_JUMP_HERE(0x1777, 10)
  DL_NEXT(0x1755, 10)
  DL_AT(0x1755) dl_bit(1, z.A);
  DL_NEXT(0x1757, 8)
  DL_AT(0x1757) if (!dl_zero()) DL_JUMP_HERE(0x179F, 10)
  DL_NEXT(0x175A, 10)
  DL_AT(0x175A) dl_bit(2, z.A);
  DL_NEXT(0x175C, 8)
  DL_AT(0x175C) if (!dl_zero()) DL_JUMP_HERE(0x17D3, 10)
  DL_NEXT(0x175F, 10)
  DL_AT(0x175F) dl_bit(3, z.A);
  DL_NEXT(0x1761, 8)
  DL_AT(0x1761) if (!dl_zero()) DL_JUMP_HERE(0x17FB, 10)
  DL_NEXT(0x1764, 10)
  DL_CLOCK_CLEARED(0x1764)
  DL_STEP_TO(0x1771, sup1_step, 0x01)
  DL_STROBE_AFTER_MINUTES(0x1777, 0x02, 0x02)
  DL_INPUTS_AFTER_A_SECOND(0x179F)
  DL_AT(0x17AC) dl_and(z.B);
  DL_NEXT(0x17AD, 4)
  DL_AT(0x17AD) if (dl_zero()) DL_JUMP_HERE(0x17C0, 10)
  DL_NEXT(0x17B0, 10)
  DL_CHECK_PASSED(0x17B0, sup1_step, 2)
  DL_CLOCK_CLEARED(0x17C0)
  DL_STEP_TO(0x17CD, sup1_step, 0x04)
  DL_STROBE_AFTER_MINUTES(0x17D3, 0x0D, 0x08)
  DL_INPUTS_AFTER_A_SECOND(0x17FB)
  DL_AT(0x1808) dl_or(z.B);
  DL_NEXT(0x1809, 4)
  DL_AT(0x1809) if (dl_zero()) DL_JUMP_HERE(0x1954, 10)
  DL_NEXT(0x180C, 10)
  DL_CHECK_PASSED(0x180C, sup1_step, 2)
  // State 0x02, only input 1 was on: 30 s in mode 1 restart the motor start.
  DL_AT(0x181C) z.A = dl_var::sup2_step.get();
  DL_NEXT(0x181F, 13)
  DL_AT(0x181F) dl_bit(0, z.A);
  DL_NEXT(0x1821, 8)
  DL_AT(0x1821) if (!dl_zero()) DL_JUMP_HERE(0x184E, 10)
  DL_NEXT(0x1824, 10)
  DL_AT(0x1824) dl_bit(1, z.A);
  DL_NEXT(0x1826, 8)
  DL_AT(0x1826) if (!dl_zero()) DL_JUMP_HERE(0x18D9, 10)
  DL_NEXT(0x1829, 10)
  DL_AT(0x1829) z.A = dl_var::status_bits.get();
  DL_NEXT(0x182C, 13)
  DL_AT(0x182C) z.A = uint8_t(z.A & ~(1u << 1));
  DL_NEXT(0x182E, 8)
  DL_AT(0x182E) dl_var::status_bits.set(z.A);
  DL_NEXT(0x1831, 13)
  DL_AT(0x1831) z.A = dl_var::main_mode.get();
  DL_NEXT(0x1834, 13)
  DL_AT(0x1834) dl_bit(0, z.A);
  DL_NEXT(0x1836, 8)
  DL_AT(0x1836) if (dl_zero()) DL_JUMP_HERE(0x1848, 10)
  DL_NEXT(0x1839, 10)
  DL_AT(0x1839) dl_set_hl(0x0000);
  DL_NEXT(0x183C, 10)
  DL_AT(0x183C) dl_wr16(dl_var::up_clock[0], dl_hl());
  DL_NEXT(0x183F, 16)
  DL_AT(0x183F) dl_wr16(dl_var::up_clock[2], dl_hl());
  DL_NEXT(0x1842, 16)
  DL_STEP_TO(0x1842, sup2_step, 0x01)
  DL_STEP_TO(0x1848, sup2_step, 0x02)
  DL_AT(0x184E) z.A = dl_var::main_mode.get();
  DL_NEXT(0x1851, 13)
  DL_AT(0x1851) dl_bit(0, z.A);
  DL_NEXT(0x1853, 8)
  DL_AT(0x1853) if (dl_zero()) DL_JUMP_HERE(0x1848, 10)
  DL_NEXT(0x1856, 10)
  DL_AT(0x1856) z.A = dl_rd8(dl_var::up_clock[2]);
  DL_NEXT(0x1859, 13)
  DL_AT(0x1859) dl_cp(0x1E);
  DL_NEXT(0x185B, 7)
  DL_AT(0x185B) if (dl_carry()) DL_RET(11)
  DL_NEXT(0x185C, 5)
  DL_STROBE(0x185C)
  DL_AT(0x1865) z.A = 0x01;
  DL_NEXT(0x1867, 7)
  DL_AT(0x1867) dl_var::out_mode.set(z.A);
  DL_NEXT(0x186A, 13)
  // The restart: this call's return address dropped.
  DL_AT(0x186A) dl_set_hl(dl_pop());
  DL_NEXT(0x186B, 10)
  DL_AT(0x186B) DL_JUMP_OUT(dl_pc::motor_start, 10)
  // State 0x04, only input 0 was on: up to three strobes a second apart for input 1.
  DL_AT(0x186E) z.A = dl_var::sup4_tries.get();
  DL_NEXT(0x1871, 13)
  DL_AT(0x1871) dl_or(z.A);
  DL_NEXT(0x1872, 4)
  DL_AT(0x1872) if (!dl_zero()) DL_JUMP_HERE(0x1895, 12)
  DL_NEXT(0x1874, 7)
  DL_AT(0x1874) z.A = dl_var::main_mode.get();
  DL_NEXT(0x1877, 13)
  DL_AT(0x1877) dl_bit(0, z.A);
  DL_NEXT(0x1879, 8)
  DL_AT(0x1879) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x187A, 5)
  DL_CLOCK_CLEARED(0x187A)
  DL_AT(0x1887) dl_xor(z.A);
  DL_NEXT(0x1888, 4)
  DL_AT(0x1888) dl_var::strobe_phase.set(z.A);
  DL_NEXT(0x188B, 13)
  DL_AT(0x188B) z.A = dl_inc(z.A);
  DL_NEXT(0x188C, 4)
  DL_AT(0x188C) dl_var::sup4_tries.set(z.A);
  DL_NEXT(0x188F, 13)
  DL_AT(0x188F) dl_xor(z.A);
  DL_NEXT(0x1890, 4)
  DL_AT(0x1890) z.A = dl_dec(z.A);
  DL_NEXT(0x1891, 4)
  DL_AT(0x1891) dl_var::strobe_req.set(z.A);
  DL_NEXT(0x1894, 13)
  DL_AT(0x1894) DL_RET(10)
  DL_AT(0x1895) z.A = dl_rd8(dl_var::up_clock[2]);
  DL_NEXT(0x1898, 13)
  DL_AT(0x1898) dl_or(z.A);
  DL_NEXT(0x1899, 4)
  DL_AT(0x1899) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x189A, 5)
  DL_AT(0x189A) z.A = dl_var::main_mode.get();
  DL_NEXT(0x189D, 13)
  DL_AT(0x189D) dl_bit(0, z.A);
  DL_NEXT(0x189F, 8)
  DL_AT(0x189F) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x18A0, 5)
  DL_AT(0x18A0) dl_set_hl(dl_var::sw_rec[4]);
  DL_NEXT(0x18A3, 10)
  DL_AT(0x18A3) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x18A4, 7)
  DL_AT(0x18A4) z.A = dl_inc(z.A);
  DL_NEXT(0x18A5, 4)
  DL_AT(0x18A5) if (!dl_zero()) DL_JUMP_HERE(0x18B7, 12)
  DL_NEXT(0x18A7, 7)
  DL_CHECK_PASSED(0x18A7, sup4_tries, 0)
  DL_AT(0x18B7) z.A = dl_var::sup4_tries.get();
  DL_NEXT(0x18BA, 13)
  DL_AT(0x18BA) z.A = dl_inc(z.A);
  DL_NEXT(0x18BB, 4)
  DL_AT(0x18BB) dl_var::sup4_tries.set(z.A);
  DL_NEXT(0x18BE, 13)
  DL_AT(0x18BE) dl_cp(0x04);
  DL_NEXT(0x18C0, 7)
  DL_AT(0x18C0) if (dl_zero()) DL_JUMP_HERE(0x1947, 10)
  DL_NEXT(0x18C3, 10)
  DL_CLOCK_CLEARED(0x18C3)
  DL_AT(0x18D0) dl_xor(z.A);
  DL_NEXT(0x18D1, 4)
  DL_AT(0x18D1) dl_var::strobe_phase.set(z.A);
  DL_NEXT(0x18D4, 13)
  DL_AT(0x18D4) z.A = dl_dec(z.A);
  DL_NEXT(0x18D5, 4)
  DL_AT(0x18D5) dl_var::strobe_req.set(z.A);
  DL_NEXT(0x18D8, 13)
  DL_AT(0x18D8) DL_RET(10)
  DL_AT(0x18D9) z.A = dl_var::main_mode.get();
  DL_NEXT(0x18DC, 13)
  DL_AT(0x18DC) dl_bit(0, z.A);
  DL_NEXT(0x18DE, 8)
  DL_AT(0x18DE) if (dl_zero()) DL_RET(11)
  DL_NEXT(0x18DF, 5)
  DL_CLOCK_CLEARED(0x18DF)
  DL_AT(0x18EC) dl_xor(z.A);
  DL_NEXT(0x18ED, 4)
  DL_AT(0x18ED) z.A = dl_inc(z.A);
  DL_NEXT(0x18EE, 4)
  DL_AT(0x18EE) dl_var::sup2_step.set(z.A);
  DL_NEXT(0x18F1, 13)
  DL_AT(0x18F1) DL_RET(10)
  DL_AT(0x1947) z.A = 0xE2;
  DL_NEXT(0x1949, 7)
  DL_AT(0x1949) dl_var::status_code.set(z.A);
  DL_NEXT(0x194C, 13)
  DL_AT(0x194C) if (dl_out(0x29, z.A, k_dl_t_out_n)) DL_STOP(0x194E)
  DL_AT(0x194E) dl_set_hl(0xA499);
  DL_NEXT(0x1951, 10)
  DL_AT(0x1951) DL_JUMP_OUT(dl_pc::error_display, 10)
  DL_AT(0x1954) z.A = 0xE3;
  DL_NEXT(0x1956, 7)
  DL_AT(0x1956) dl_var::status_code.set(z.A);
  DL_NEXT(0x1959, 13)
  DL_AT(0x1959) if (dl_out(0x29, z.A, k_dl_t_out_n)) DL_STOP(0x195B)
  DL_AT(0x195B) dl_set_hl(0xA492);
  DL_NEXT(0x195E, 10)
  DL_AT(0x195E) DL_JUMP_OUT(dl_pc::error_display, 10)
  DL_ROUTINE_END
}
