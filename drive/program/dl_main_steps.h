// The instruction groups of the main program's motor start and main modes,
// each placed at its address b: one Z80 instruction a case, charged its
// T-states, as in the routines themselves.
#pragma once
#include "drive/program/dl_alu.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

// A new queue: the count zeroed first, so that a tick falling between the
// writes sends no pair mixed of old and new bytes, and HL at its start.
#define DL_QUEUE_OPEN(b)                             \
  DL_AT((b)) dl_xor(z.A);                            \
  DL_NEXT((b) + 0x01, 4)                             \
  DL_AT((b) + 0x01) dl_var::out_count.set(z.A);      \
  DL_NEXT((b) + 0x04, 13)                            \
  DL_AT((b) + 0x04) dl_set_hl(dl_var::out_queue.at); \
  DL_NEXT((b) + 0x07, 10)
// One (select, value) pair at HL, HL past it.
#define DL_PAIR(b, sel, value)                        \
  DL_AT((b)) dl_wr8(dl_hl(), sel);                    \
  DL_NEXT((b) + 0x02, 10)                             \
  DL_AT((b) + 0x02) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x03, 6)                              \
  DL_AT((b) + 0x03) dl_wr8(dl_hl(), value);           \
  DL_NEXT((b) + 0x05, 10)                             \
  DL_AT((b) + 0x05) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x06, 6)
// One (select, value) pair at HL through A, HL past it.
#define DL_PAIR_A(b, sel, value)                      \
  DL_AT((b)) z.A = sel;                               \
  DL_NEXT((b) + 0x02, 7)                              \
  DL_AT((b) + 0x02) dl_wr8(dl_hl(), z.A);             \
  DL_NEXT((b) + 0x03, 7)                              \
  DL_AT((b) + 0x03) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x04, 6)                              \
  DL_AT((b) + 0x04) z.A = value;                      \
  DL_NEXT((b) + 0x06, 7)                              \
  DL_AT((b) + 0x06) dl_wr8(dl_hl(), z.A);             \
  DL_NEXT((b) + 0x07, 7)                              \
  DL_AT((b) + 0x07) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x08, 6)
// The count of pairs written, then the tick's queue mode.
#define DL_QUEUE_CLOSE(b, n)                    \
  DL_AT((b)) z.A = n;                           \
  DL_NEXT((b) + 0x02, 7)                        \
  DL_AT((b) + 0x02) dl_var::out_count.set(z.A); \
  DL_NEXT((b) + 0x05, 13)                       \
  DL_AT((b) + 0x05) z.A = 0x01;                 \
  DL_NEXT((b) + 0x07, 7)                        \
  DL_AT((b) + 0x07) dl_var::out_mode.set(z.A);  \
  DL_NEXT((b) + 0x0A, 13)
// A new queue with the stop sets' first four pairs: no force and the
// parameter bytes.
#define DL_STOP_PAIRS(b)          \
  DL_QUEUE_OPEN((b))              \
  DL_PAIR((b) + 0x07, 0xFE, 0x80) \
  DL_PAIR((b) + 0x0D, 0xFD, 0x00) \
  DL_PAIR((b) + 0x13, 0xFC, 0x0A) \
  DL_PAIR((b) + 0x19, 0xFC, 0x0B)
// The stop set of six pairs queued: those four, full gain and the stop.
#define DL_STOP_SET(b)             \
  DL_STOP_PAIRS((b))               \
  DL_PAIR((b) + 0x1F, 0xFB, 0xFF)  \
  DL_PAIR((b) + 0x25, 0xFF, 0xFF)  \
  DL_QUEUE_CLOSE((b) + 0x2B, 0x06)
// The same stop set written through A.
#define DL_STOP_SET_A(b)            \
  DL_QUEUE_OPEN((b))                \
  DL_PAIR_A((b) + 0x07, 0xFE, 0x80) \
  DL_PAIR_A((b) + 0x0F, 0xFD, 0x00) \
  DL_PAIR_A((b) + 0x17, 0xFC, 0x0A) \
  DL_PAIR_A((b) + 0x1F, 0xFC, 0x0B) \
  DL_PAIR_A((b) + 0x27, 0xFB, 0xFF) \
  DL_PAIR_A((b) + 0x2F, 0xFF, 0xFF) \
  DL_QUEUE_CLOSE((b) + 0x37, 0x06)
// The short stop set of five pairs, without the gain.
#define DL_SHORT_STOP_SET(b)       \
  DL_STOP_PAIRS((b))               \
  DL_PAIR((b) + 0x1F, 0xFF, 0xFF)  \
  DL_QUEUE_CLOSE((b) + 0x25, 0x05)
// A queue of one pair, its count alone written (the queue mode as it is).
#define DL_COUNT_ONE(b, sel, value)                   \
  DL_AT((b)) dl_xor(z.A);                             \
  DL_NEXT((b) + 0x01, 4)                              \
  DL_AT((b) + 0x01) dl_var::out_count.set(z.A);       \
  DL_NEXT((b) + 0x04, 13)                             \
  DL_AT((b) + 0x04) dl_set_hl(dl_var::out_queue.at);  \
  DL_NEXT((b) + 0x07, 10)                             \
  DL_AT((b) + 0x07) dl_wr8(dl_hl(), sel);             \
  DL_NEXT((b) + 0x09, 10)                             \
  DL_AT((b) + 0x09) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x0A, 6)                              \
  DL_AT((b) + 0x0A) dl_wr8(dl_hl(), value);           \
  DL_NEXT((b) + 0x0C, 10)                             \
  DL_AT((b) + 0x0C) z.A = 0x01;                       \
  DL_NEXT((b) + 0x0E, 7)                              \
  DL_AT((b) + 0x0E) dl_var::out_count.set(z.A);       \
  DL_NEXT((b) + 0x11, 13)
// A queue of one pair written through A, its count alone written.
#define DL_COUNT_ONE_A(b, sel, value)                 \
  DL_AT((b)) dl_xor(z.A);                             \
  DL_NEXT((b) + 0x01, 4)                              \
  DL_AT((b) + 0x01) dl_var::out_count.set(z.A);       \
  DL_NEXT((b) + 0x04, 13)                             \
  DL_AT((b) + 0x04) dl_set_hl(dl_var::out_queue.at);  \
  DL_NEXT((b) + 0x07, 10)                             \
  DL_AT((b) + 0x07) z.A = sel;                        \
  DL_NEXT((b) + 0x09, 7)                              \
  DL_AT((b) + 0x09) dl_wr8(dl_hl(), z.A);             \
  DL_NEXT((b) + 0x0A, 7)                              \
  DL_AT((b) + 0x0A) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x0B, 6)                              \
  DL_AT((b) + 0x0B) z.A = value;                      \
  DL_NEXT((b) + 0x0D, 7)                              \
  DL_AT((b) + 0x0D) dl_wr8(dl_hl(), z.A);             \
  DL_NEXT((b) + 0x0E, 7)                              \
  DL_AT((b) + 0x0E) z.A = 0x01;                       \
  DL_NEXT((b) + 0x10, 7)                              \
  DL_AT((b) + 0x10) dl_var::out_count.set(z.A);       \
  DL_NEXT((b) + 0x13, 13)
// A queue of one pair written through A, sent in the tick's queue mode.
#define DL_QUEUE_ONE_A(b, sel, value)          \
  DL_COUNT_ONE_A((b), sel, value)              \
  DL_AT((b) + 0x13) dl_var::out_mode.set(z.A); \
  DL_NEXT((b) + 0x16, 13)
// A queue of one pair (select in the word's low byte), its count alone written.
#define DL_PAIR_ONE(b, word)                                \
  DL_AT((b)) dl_xor(z.A);                                   \
  DL_NEXT((b) + 0x01, 4)                                    \
  DL_AT((b) + 0x01) dl_var::out_count.set(z.A);             \
  DL_NEXT((b) + 0x04, 13)                                   \
  DL_AT((b) + 0x04) dl_set_hl(word);                        \
  DL_NEXT((b) + 0x07, 10)                                   \
  DL_AT((b) + 0x07) dl_wr16(dl_var::out_queue.at, dl_hl()); \
  DL_NEXT((b) + 0x0A, 16)                                   \
  DL_AT((b) + 0x0A) z.A = 0x01;                             \
  DL_NEXT((b) + 0x0C, 7)                                    \
  DL_AT((b) + 0x0C) dl_var::out_count.set(z.A);             \
  DL_NEXT((b) + 0x0F, 13)
// Back to the main loop while pairs are still waiting in the queue.
#define DL_UNTIL_SENT(b)                                     \
  DL_AT((b)) z.A = dl_var::out_count.get();                  \
  DL_NEXT((b) + 0x03, 13)                                    \
  DL_AT((b) + 0x03) dl_or(z.A);                              \
  DL_NEXT((b) + 0x04, 4)                                     \
  DL_AT((b) + 0x04) if (!dl_zero()) DL_JUMP_HERE(0x0677, 10) \
  DL_NEXT((b) + 0x07, 10)
// The auxiliary output on: bit 0 of out_aux and bit 4 of status_bits set.
#define DL_AUX_ON(b)                                 \
  DL_AT((b)) z.A = dl_var::out_aux.get();            \
  DL_NEXT((b) + 0x03, 13)                            \
  DL_AT((b) + 0x03) z.A = uint8_t(z.A | 0x01);       \
  DL_NEXT((b) + 0x05, 8)                             \
  DL_AT((b) + 0x05) dl_var::out_aux.set(z.A);        \
  DL_NEXT((b) + 0x08, 13)                            \
  DL_AT((b) + 0x08) z.A = dl_var::status_bits.get(); \
  DL_NEXT((b) + 0x0B, 13)                            \
  DL_AT((b) + 0x0B) z.A = uint8_t(z.A | 0x10);       \
  DL_NEXT((b) + 0x0D, 8)                             \
  DL_AT((b) + 0x0D) dl_var::status_bits.set(z.A);    \
  DL_NEXT((b) + 0x10, 13)
// The auxiliary output off: both bits cleared.
#define DL_AUX_OFF(b)                                \
  DL_AT((b)) z.A = dl_var::out_aux.get();            \
  DL_NEXT((b) + 0x03, 13)                            \
  DL_AT((b) + 0x03) z.A = uint8_t(z.A & 0xFE);       \
  DL_NEXT((b) + 0x05, 8)                             \
  DL_AT((b) + 0x05) dl_var::out_aux.set(z.A);        \
  DL_NEXT((b) + 0x08, 13)                            \
  DL_AT((b) + 0x08) z.A = dl_var::status_bits.get(); \
  DL_NEXT((b) + 0x0B, 13)                            \
  DL_AT((b) + 0x0B) z.A = uint8_t(z.A & 0xEF);       \
  DL_NEXT((b) + 0x0D, 8)                             \
  DL_AT((b) + 0x0D) dl_var::status_bits.set(z.A);    \
  DL_NEXT((b) + 0x10, 13)
// blink_sel = choice and blink_run 0: bit 1 of out_aux starts anew (A ends 0).
#define DL_BLINK(b, choice)                     \
  DL_AT((b)) z.A = choice;                      \
  DL_NEXT((b) + 0x02, 7)                        \
  DL_AT((b) + 0x02) dl_var::blink_sel.set(z.A); \
  DL_NEXT((b) + 0x05, 13)                       \
  DL_AT((b) + 0x05) dl_xor(z.A);                \
  DL_NEXT((b) + 0x06, 4)                        \
  DL_AT((b) + 0x06) dl_var::blink_run.set(z.A); \
  DL_NEXT((b) + 0x09, 13)
// A prescaler and its count cleared, to start a timed wait (A ends 0).
#define DL_COUNT_CLEARED(b, div, tick)     \
  DL_AT((b)) dl_xor(z.A);                  \
  DL_NEXT((b) + 0x01, 4)                   \
  DL_AT((b) + 0x01) dl_var::div.set(z.A);  \
  DL_NEXT((b) + 0x04, 13)                  \
  DL_AT((b) + 0x04) dl_var::tick.set(z.A); \
  DL_NEXT((b) + 0x07, 13)
// On to more while the count is below limit.
#define DL_WAIT_BELOW(b, tick, limit, more)                  \
  DL_AT((b)) z.A = dl_var::tick.get();                       \
  DL_NEXT((b) + 0x03, 13)                                    \
  DL_AT((b) + 0x03) dl_cp(limit);                            \
  DL_NEXT((b) + 0x05, 7)                                     \
  DL_AT((b) + 0x05) if (dl_carry()) DL_JUMP_HERE((more), 12) \
  DL_NEXT((b) + 0x07, 7)
// The watchdog written, as every wait loop of the program does.
#define DL_WATCHDOG(b)                                                       \
  DL_AT((b)) z.A = 0x4E;                                                     \
  DL_NEXT((b) + 0x02, 7)                                                     \
  DL_AT((b) + 0x02) if (dl_out(0xF1, z.A, k_dl_t_out_n)) DL_STOP((b) + 0x04)
// Bit n of a state byte set.
#define DL_STATE_BIT(b, var, n)                     \
  DL_AT((b)) z.A = dl_var::var.get();               \
  DL_NEXT((b) + 0x03, 13)                           \
  DL_AT((b) + 0x03) z.A = uint8_t(z.A | 1u << (n)); \
  DL_NEXT((b) + 0x05, 8)                            \
  DL_AT((b) + 0x05) dl_var::var.set(z.A);           \
  DL_NEXT((b) + 0x08, 13)
// B = centre - 2 and C = centre + 3, the band of a reading at the centre.
#define DL_BAND(b, centre)               \
  DL_AT((b)) z.A = dl_var::centre.get(); \
  DL_NEXT((b) + 0x03, 13)                \
  DL_AT((b) + 0x03) dl_sub(0x02);        \
  DL_NEXT((b) + 0x05, 7)                 \
  DL_AT((b) + 0x05) z.B = z.A;           \
  DL_NEXT((b) + 0x06, 4)                 \
  DL_AT((b) + 0x06) dl_add(0x05);        \
  DL_NEXT((b) + 0x08, 7)                 \
  DL_AT((b) + 0x08) z.C = z.A;           \
  DL_NEXT((b) + 0x09, 4)
// HL = table, and on to chosen when bit n of A is set.
#define DL_GAIN_OF_BIT(b, table, n, chosen)                    \
  DL_AT((b)) dl_set_hl(table);                                 \
  DL_NEXT((b) + 0x03, 10)                                      \
  DL_AT((b) + 0x03) dl_bit((n), z.A);                          \
  DL_NEXT((b) + 0x05, 8)                                       \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_JUMP_HERE((chosen), 12) \
  DL_NEXT((b) + 0x07, 7)
// The effect routine called when bit n of fx_mode, read again, is set.
#define DL_EFFECT_CALL(b, n, routine)                              \
  DL_AT((b)) z.A = dl_var::fx_mode.get();                          \
  DL_NEXT((b) + 0x03, 13)                                          \
  DL_AT((b) + 0x03) dl_bit((n), z.A);                              \
  DL_NEXT((b) + 0x05, 8)                                           \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_CALL((routine), (b) + 0x08) \
  DL_NEXT((b) + 0x08, 10)
// A phase of the motor start: its status code, and its second begins.
#define DL_PHASE(b, code)                          \
  DL_AT((b)) z.A = code;                           \
  DL_NEXT((b) + 0x02, 7)                           \
  DL_AT((b) + 0x02) dl_var::status_code.set(z.A);  \
  DL_NEXT((b) + 0x05, 13)                          \
  DL_COUNT_CLEARED((b) + 0x05, div50_a, tick100_a)
// On to over once the phase's second has passed.
#define DL_WITHIN_A_SECOND(b, over)                           \
  DL_AT((b)) z.A = dl_var::tick100_a.get();                   \
  DL_NEXT((b) + 0x03, 13)                                     \
  DL_AT((b) + 0x03) dl_cp(0x0A);                              \
  DL_NEXT((b) + 0x05, 7)                                      \
  DL_AT((b) + 0x05) if (!dl_carry()) DL_JUMP_HERE((over), 12) \
  DL_NEXT((b) + 0x07, 7)
// On to outside unless low <= A < high.
#define DL_IN_RANGE(b, low, high, outside)                       \
  DL_AT((b)) dl_cp(low);                                         \
  DL_NEXT((b) + 0x02, 7)                                         \
  DL_AT((b) + 0x02) if (dl_carry()) DL_JUMP_HERE((outside), 10)  \
  DL_NEXT((b) + 0x05, 10)                                        \
  DL_AT((b) + 0x05) dl_cp(high);                                 \
  DL_NEXT((b) + 0x07, 7)                                         \
  DL_AT((b) + 0x07) if (!dl_carry()) DL_JUMP_HERE((outside), 10) \
  DL_NEXT((b) + 0x0A, 10)
// A command taken by the motor start: on to none without one; 0xCA enters
// main mode 0x20 and the main loop with the sequence abandoned; any other
// byte is left in A for the phase.
#define DL_TAKE_COMMAND(b, none)                                 \
  DL_AT((b)) z.A = dl_var::cmd_new.get();                        \
  DL_NEXT((b) + 0x03, 13)                                        \
  DL_AT((b) + 0x03) dl_cp(0xFF);                                 \
  DL_NEXT((b) + 0x05, 7)                                         \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_JUMP_HERE((none), 12)     \
  DL_NEXT((b) + 0x07, 7)                                         \
  DL_AT((b) + 0x07) dl_xor(z.A);                                 \
  DL_NEXT((b) + 0x08, 4)                                         \
  DL_AT((b) + 0x08) dl_var::cmd_new.set(z.A);                    \
  DL_NEXT((b) + 0x0B, 13)                                        \
  DL_AT((b) + 0x0B) z.A = dl_var::cmd_cur.get();                 \
  DL_NEXT((b) + 0x0E, 13)                                        \
  DL_AT((b) + 0x0E) dl_cp(0xCA);                                 \
  DL_NEXT((b) + 0x10, 7)                                         \
  DL_AT((b) + 0x10) if (!dl_zero()) DL_JUMP_HERE((b) + 0x20, 12) \
  DL_NEXT((b) + 0x12, 7)                                         \
  DL_AT((b) + 0x12) DL_CALL((dl_pc::mode20_start), (b) + 0x15)   \
  DL_AT((b) + 0x15) z.A = dl_var::status_sel.get();              \
  DL_NEXT((b) + 0x18, 13)                                        \
  DL_AT((b) + 0x18) z.A = uint8_t(z.A & 0x7F);                   \
  DL_NEXT((b) + 0x1A, 8)                                         \
  DL_AT((b) + 0x1A) dl_var::status_sel.set(z.A);                 \
  DL_NEXT((b) + 0x1D, 13)                                        \
  DL_AT((b) + 0x1D) DL_JUMP_OUT(0x0677, 10)
// A command taken during a push: 0xCA enters main mode 0x20 and the main
// loop; any other byte is dropped.
#define DL_TAKE_CA(b, none)                                           \
  DL_AT((b)) z.A = dl_var::cmd_new.get();                             \
  DL_NEXT((b) + 0x03, 13)                                             \
  DL_AT((b) + 0x03) z.A = dl_inc(z.A);                                \
  DL_NEXT((b) + 0x04, 4)                                              \
  DL_AT((b) + 0x04) if (!dl_zero()) DL_JUMP_HERE((none), 12)          \
  DL_NEXT((b) + 0x06, 7)                                              \
  DL_AT((b) + 0x06) dl_xor(z.A);                                      \
  DL_NEXT((b) + 0x07, 4)                                              \
  DL_AT((b) + 0x07) dl_var::cmd_new.set(z.A);                         \
  DL_NEXT((b) + 0x0A, 13)                                             \
  DL_AT((b) + 0x0A) z.A = dl_var::cmd_cur.get();                      \
  DL_NEXT((b) + 0x0D, 13)                                             \
  DL_AT((b) + 0x0D) dl_cp(0xCA);                                      \
  DL_NEXT((b) + 0x0F, 7)                                              \
  DL_AT((b) + 0x0F) if (!dl_zero()) DL_JUMP_HERE((none), 12)          \
  DL_NEXT((b) + 0x11, 7)                                              \
  DL_AT((b) + 0x11) DL_CALL((dl_pc::mode20_start), (b) + 0x14)        \
  DL_AT((b) + 0x14) dl_set_hl(dl_var::status_sel.at);                 \
  DL_NEXT((b) + 0x17, 10)                                             \
  DL_AT((b) + 0x17) dl_wr8(dl_hl(), uint8_t(dl_rd8(dl_hl()) & 0x7F)); \
  DL_NEXT((b) + 0x19, 15)                                             \
  DL_AT((b) + 0x19) DL_JUMP_OUT(0x0677, 10)
