// The effect routines of main mode 4, called from the mode's chain in
// the order of their fx_mode bits. Each queues its pairs (the count zeroed
// first, then the pairs, the count, the output mode, and its step last),
// waits on later passes until the tick has sent them, and then leaves the
// tick in its next output mode.
//
// The count is zeroed before the pairs are written so that a tick falling
// between the writes never sends a pair of one old and one new byte from
// the queue of a routine a new command abandoned.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_effects.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

// (0xFC in E, byte i of the entry at IX) at HL, HL past it.
#define DL_ENTRY_PAIR(b, i)                           \
  DL_AT((b)) dl_wr8(dl_hl(), z.E);                    \
  DL_NEXT((b) + 0x01, 7)                              \
  DL_AT((b) + 0x01) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x02, 6)                              \
  DL_AT((b) + 0x02) z.A = dl_rd8(dl_ix(i));           \
  DL_NEXT((b) + 0x05, 23)                             \
  DL_AT((b) + 0x05) dl_wr8(dl_hl(), z.A);             \
  DL_NEXT((b) + 0x06, 7)                              \
  DL_AT((b) + 0x06) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x07, 6)
// HL = table, and on to chosen when bit n of A is set.
#define DL_TABLE_OF_BIT(b, table, n, chosen)                   \
  DL_AT((b)) dl_set_hl(table);                                 \
  DL_NEXT((b) + 0x03, 10)                                      \
  DL_AT((b) + 0x03) dl_bit(n, z.A);                            \
  DL_NEXT((b) + 0x05, 8)                                       \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_JUMP_HERE((chosen), 10) \
  DL_NEXT((b) + 0x08, 10)
// On to next unless bit k of fx_bits is set (fx_bits read again).
#define DL_EFFECT_TEST(b, k, next)                          \
  DL_AT((b)) z.A = dl_var::fx_bits.get();                   \
  DL_NEXT((b) + 0x03, 13)                                   \
  DL_AT((b) + 0x03) dl_bit(k, z.A);                         \
  DL_NEXT((b) + 0x05, 8)                                    \
  DL_AT((b) + 0x05) if (dl_zero()) DL_JUMP_HERE((next), 10) \
  DL_NEXT((b) + 0x08, 10)
// An effect started: fx_mode and fx_index 0 (A is 0), the effects on.
#define DL_EFFECTS_ON(b)                           \
  DL_AT((b)) dl_var::fx_mode.set(z.A);             \
  DL_NEXT((b) + 0x03, 13)                          \
  DL_AT((b) + 0x03) dl_set_hl(0x0000);             \
  DL_NEXT((b) + 0x06, 10)                          \
  DL_AT((b) + 0x06) dl_var::fx_index.set(dl_hl()); \
  DL_NEXT((b) + 0x09, 16)                          \
  DL_AT((b) + 0x09) z.A = 0xFF;                    \
  DL_NEXT((b) + 0x0B, 7)                           \
  DL_AT((b) + 0x0B) dl_var::fx_enable.set(z.A);    \
  DL_NEXT((b) + 0x0E, 13)

// Centring (fx_mode bit 0): the curve entry's three pairs queued, then,
// once they are sent, the centring spring and fx_mode 0.
void rt_1184() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // ef1_step bit 0 queues, bit 1 waits, 0 becomes step 1 and starts again.
  DL_AT(0x1184) z.A = dl_var::ef1_step.get();
  DL_NEXT(0x1187, 13)
  DL_AT(0x1187) dl_bit(0, z.A);
  DL_NEXT(0x1189, 8)
  DL_AT(0x1189) if (!dl_zero()) DL_JUMP_HERE(0x1199, 10)
  DL_NEXT(0x118C, 10)
  DL_AT(0x118C) dl_bit(1, z.A);
  DL_NEXT(0x118E, 8)
  DL_AT(0x118E) if (!dl_zero()) DL_JUMP_HERE(0x11CA, 10)
  DL_NEXT(0x1191, 10)
  DL_AT(0x1191) z.A = 0x01;
  DL_NEXT(0x1193, 7)
  DL_AT(0x1193) dl_var::ef1_step.set(z.A);
  DL_NEXT(0x1196, 13)
  DL_AT(0x1196) DL_JUMP_HERE(0x1184, 10)
  // The count zeroed first: no pair of an abandoned queue goes out mixed.
  DL_AT(0x1199) z.A = 0x00;
  DL_NEXT(0x119B, 7)
  DL_AT(0x119B) dl_var::out_count.set(z.A);
  DL_NEXT(0x119E, 13)
  DL_AT(0x119E) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x11A1, 10)
  DL_AT(0x11A1) z.A = 0xFE;
  DL_NEXT(0x11A3, 7)
  DL_AT(0x11A3) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11A4, 7)
  DL_AT(0x11A4) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x11A5, 6)
  DL_AT(0x11A5) z.A = 0x80;
  DL_NEXT(0x11A7, 7)
  DL_AT(0x11A7) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11A8, 7)
  DL_AT(0x11A8) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x11A9, 6)
  DL_AT(0x11A9) z.A = 0xFD;
  DL_NEXT(0x11AB, 7)
  DL_AT(0x11AB) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11AC, 7)
  DL_AT(0x11AC) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x11AD, 6)
  DL_AT(0x11AD) dl_set_de(dl_var::spring_fd.at);
  DL_NEXT(0x11B0, 10)
  DL_AT(0x11B0) z.A = dl_rd8(dl_de());
  DL_NEXT(0x11B1, 7)
  DL_AT(0x11B1) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11B2, 7)
  DL_AT(0x11B2) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x11B3, 6)
  DL_AT(0x11B3) z.A = 0xFC;
  DL_NEXT(0x11B5, 7)
  DL_AT(0x11B5) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11B6, 7)
  DL_AT(0x11B6) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x11B7, 6)
  DL_AT(0x11B7) dl_set_de(uint16_t(dl_de() + 1));
  DL_NEXT(0x11B8, 6)
  DL_AT(0x11B8) z.A = dl_rd8(dl_de());
  DL_NEXT(0x11B9, 7)
  DL_AT(0x11B9) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x11BA, 7)
  // Three pairs in the queue mode (B 0x01, C 0x03), then the step.
  DL_AT(0x11BA) dl_set_bc(0x0103);
  DL_NEXT(0x11BD, 10)
  DL_AT(0x11BD) z.A = z.C;
  DL_NEXT(0x11BE, 4)
  DL_AT(0x11BE) dl_var::out_count.set(z.A);
  DL_NEXT(0x11C1, 13)
  DL_AT(0x11C1) z.A = z.B;
  DL_NEXT(0x11C2, 4)
  DL_AT(0x11C2) dl_var::out_mode.set(z.A);
  DL_NEXT(0x11C5, 13)
  DL_AT(0x11C5) z.A = 0x02;
  DL_NEXT(0x11C7, 7)
  DL_AT(0x11C7) dl_var::ef1_step.set(z.A);
  DL_NEXT(0x11CA, 13)
  // Sent: the centring spring, and the routine is done.
  DL_AT(0x11CA) z.A = dl_var::out_count.get();
  DL_NEXT(0x11CD, 13)
  DL_AT(0x11CD) dl_cp(0x00);
  DL_NEXT(0x11CF, 7)
  DL_AT(0x11CF) if (!dl_zero()) DL_JUMP_HERE(0x11DB, 10)
  DL_NEXT(0x11D2, 10)
  DL_AT(0x11D2) z.A = 0x02;
  DL_NEXT(0x11D4, 7)
  DL_AT(0x11D4) dl_var::out_mode.set(z.A);
  DL_NEXT(0x11D7, 13)
  DL_AT(0x11D7) dl_xor(z.A);
  DL_NEXT(0x11D8, 4)
  DL_AT(0x11D8) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x11DB, 13)
  DL_AT(0x11DB) DL_RET(10)
  DL_ROUTINE_END
}

// The four parameter bytes of a 0x3n entry as 0xFC pairs; once sent, the
// output mode as it was before.
void rt_11DC() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x11DC) z.A = dl_var::ef3_step.get();
  DL_NEXT(0x11DF, 13)
  DL_AT(0x11DF) dl_bit(0, z.A);
  DL_NEXT(0x11E1, 8)
  DL_AT(0x11E1) if (!dl_zero()) DL_JUMP_HERE(0x1223, 10)
  DL_NEXT(0x11E4, 10)
  DL_AT(0x11E4) z.A = 0x00;
  DL_NEXT(0x11E6, 7)
  DL_AT(0x11E6) dl_var::out_count.set(z.A);
  DL_NEXT(0x11E9, 13)
  // Four 0xFC pairs of the entry's bytes.
  DL_AT(0x11E9) z.IX = dl_var::ef3_entry.get();
  DL_NEXT(0x11ED, 20)
  DL_AT(0x11ED) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x11F0, 10)
  DL_AT(0x11F0) z.E = 0xFC;
  DL_NEXT(0x11F2, 7)
  DL_ENTRY_PAIR(0x11F2, 0)
  DL_ENTRY_PAIR(0x11F9, 1)
  DL_ENTRY_PAIR(0x1200, 2)
  DL_AT(0x1207) dl_wr8(dl_hl(), 0xFC);
  DL_NEXT(0x1209, 10)
  DL_AT(0x1209) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x120A, 6)
  DL_AT(0x120A) z.A = dl_rd8(dl_ix(3));
  DL_NEXT(0x120D, 23)
  DL_AT(0x120D) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x120E, 7)
  DL_AT(0x120E) z.A = 0x04;
  DL_NEXT(0x1210, 7)
  DL_AT(0x1210) dl_var::out_count.set(z.A);
  DL_NEXT(0x1213, 13)
  DL_AT(0x1213) z.A = dl_var::out_mode.get();
  DL_NEXT(0x1216, 13)
  DL_AT(0x1216) dl_var::out_mode_save.set(z.A);
  DL_NEXT(0x1219, 13)
  DL_AT(0x1219) z.A = 0x01;
  DL_NEXT(0x121B, 7)
  DL_AT(0x121B) dl_var::out_mode.set(z.A);
  DL_NEXT(0x121E, 13)
  DL_AT(0x121E) z.A = 0x01;
  DL_NEXT(0x1220, 7)
  DL_AT(0x1220) dl_var::ef3_step.set(z.A);
  DL_NEXT(0x1223, 13)
  // Sent: the output mode as it was.
  DL_AT(0x1223) z.A = dl_var::out_count.get();
  DL_NEXT(0x1226, 13)
  DL_AT(0x1226) dl_cp(0x00);
  DL_NEXT(0x1228, 7)
  DL_AT(0x1228) if (!dl_zero()) DL_JUMP_HERE(0x1239, 10)
  DL_NEXT(0x122B, 10)
  DL_AT(0x122B) z.A = dl_var::out_mode_save.get();
  DL_NEXT(0x122E, 13)
  DL_AT(0x122E) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1231, 13)
  DL_AT(0x1231) z.A = 0x00;
  DL_NEXT(0x1233, 7)
  DL_AT(0x1233) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x1236, 13)
  DL_AT(0x1236) dl_var::ef3_step.set(z.A);
  DL_NEXT(0x1239, 13)
  DL_AT(0x1239) DL_RET(10)
  DL_ROUTINE_END
}

// The vibration burst of a 0x4n command, one-hot steps 0x01-0x20: a
// half-wave at two ticks a step, (0xFD, 0x21), one more at one tick a step,
// torque and gain restored, and centring after.
void rt_123A() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // The first set bit of ef4_step, 0 to 5; none: step 0x01 and again.
  DL_AT(0x123A) z.A = dl_var::ef4_step.get();
  DL_NEXT(0x123D, 13)
  DL_AT(0x123D) dl_bit(0, z.A);
  DL_NEXT(0x123F, 8)
  DL_AT(0x123F) if (!dl_zero()) DL_JUMP_HERE(0x1263, 10)
  DL_NEXT(0x1242, 10)
  DL_AT(0x1242) dl_bit(1, z.A);
  DL_NEXT(0x1244, 8)
  DL_AT(0x1244) if (!dl_zero()) DL_JUMP_HERE(0x1290, 10)
  DL_NEXT(0x1247, 10)
  DL_AT(0x1247) dl_bit(2, z.A);
  DL_NEXT(0x1249, 8)
  DL_AT(0x1249) if (!dl_zero()) DL_JUMP_HERE(0x1303, 10)
  DL_NEXT(0x124C, 10)
  DL_AT(0x124C) dl_bit(3, z.A);
  DL_NEXT(0x124E, 8)
  DL_AT(0x124E) if (!dl_zero()) DL_JUMP_HERE(0x1328, 10)
  DL_NEXT(0x1251, 10)
  DL_AT(0x1251) dl_bit(4, z.A);
  DL_NEXT(0x1253, 8)
  DL_AT(0x1253) if (!dl_zero()) DL_JUMP_HERE(0x1344, 10)
  DL_NEXT(0x1256, 10)
  DL_AT(0x1256) dl_bit(5, z.A);
  DL_NEXT(0x1258, 8)
  DL_AT(0x1258) if (!dl_zero()) DL_JUMP_HERE(0x1377, 10)
  DL_NEXT(0x125B, 10)
  DL_AT(0x125B) z.A = 0x01;
  DL_NEXT(0x125D, 7)
  DL_AT(0x125D) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1260, 13)
  DL_AT(0x1260) DL_JUMP_HERE(0x123A, 10)
  // 0x01: the side taken, (0xFC, 0xFC) and (0xFD, 0x10).
  DL_AT(0x1263) dl_set_hl(dl_var::adc[1]);
  DL_NEXT(0x1266, 10)
  DL_AT(0x1266) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x1267, 7)
  DL_AT(0x1267) dl_var::side_ref.set(z.A);
  DL_NEXT(0x126A, 13)
  DL_AT(0x126A) z.A = 0x00;
  DL_NEXT(0x126C, 7)
  DL_AT(0x126C) dl_var::out_count.set(z.A);
  DL_NEXT(0x126F, 13)
  DL_AT(0x126F) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x1272, 10)
  DL_AT(0x1272) z.A = 0xFC;
  DL_NEXT(0x1274, 7)
  DL_AT(0x1274) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1275, 7)
  DL_AT(0x1275) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x1276, 6)
  DL_AT(0x1276) z.A = 0xFC;
  DL_NEXT(0x1278, 7)
  DL_AT(0x1278) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1279, 7)
  DL_AT(0x1279) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x127A, 6)
  DL_AT(0x127A) z.A = 0xFD;
  DL_NEXT(0x127C, 7)
  DL_AT(0x127C) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x127D, 7)
  DL_AT(0x127D) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x127E, 6)
  DL_AT(0x127E) z.A = 0x10;
  DL_NEXT(0x1280, 7)
  DL_AT(0x1280) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1281, 7)
  DL_AT(0x1281) z.A = 0x02;
  DL_NEXT(0x1283, 7)
  DL_AT(0x1283) dl_var::out_count.set(z.A);
  DL_NEXT(0x1286, 13)
  DL_AT(0x1286) z.A = 0x01;
  DL_NEXT(0x1288, 7)
  DL_AT(0x1288) dl_var::out_mode.set(z.A);
  DL_NEXT(0x128B, 13)
  DL_AT(0x128B) z.A = 0x02;
  DL_NEXT(0x128D, 7)
  DL_AT(0x128D) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1290, 13)
  // 0x02, once sent: the table of the lowest bit of ef4_select, two ticks a step.
  DL_AT(0x1290) z.A = dl_var::out_count.get();
  DL_NEXT(0x1293, 13)
  DL_AT(0x1293) dl_cp(0x00);
  DL_NEXT(0x1295, 7)
  DL_AT(0x1295) if (!dl_zero()) DL_JUMP_HERE(0x1389, 10)
  DL_NEXT(0x1298, 10)
  DL_AT(0x1298) z.A = dl_var::ef4_select.get();
  DL_NEXT(0x129B, 13)
  DL_AT(0x129B) z.B = z.A;
  DL_NEXT(0x129C, 4)
  DL_TABLE_OF_BIT(0x129C, 0x30E5, 0, 0x12E4)
  DL_TABLE_OF_BIT(0x12A4, 0x3031, 1, 0x12E4)
  DL_TABLE_OF_BIT(0x12AC, 0x2F7D, 2, 0x12E4)
  DL_TABLE_OF_BIT(0x12B4, 0x2EC9, 3, 0x12E4)
  DL_TABLE_OF_BIT(0x12BC, 0x2E15, 4, 0x12E4)
  DL_TABLE_OF_BIT(0x12C4, 0x2D61, 5, 0x12E4)
  DL_TABLE_OF_BIT(0x12CC, 0x2CAD, 6, 0x12E4)
  DL_TABLE_OF_BIT(0x12D4, 0x2BF9, 7, 0x12E4)
  DL_AT(0x12DC) z.A = 0x01;
  DL_NEXT(0x12DE, 7)
  DL_AT(0x12DE) dl_var::ef4_select.set(z.A);
  DL_NEXT(0x12E1, 13)
  DL_AT(0x12E1) dl_set_hl(0x30E5);
  DL_NEXT(0x12E4, 10)
  DL_AT(0x12E4) dl_var::vib_table.set(dl_hl());
  DL_NEXT(0x12E7, 16)
  DL_AT(0x12E7) z.A = 0x02;
  DL_NEXT(0x12E9, 7)
  DL_AT(0x12E9) dl_var::vib_period.set(z.A);
  DL_NEXT(0x12EC, 13)
  DL_AT(0x12EC) z.A = 0x02;
  DL_NEXT(0x12EE, 7)
  DL_AT(0x12EE) dl_var::vib_count.set(z.A);
  DL_NEXT(0x12F1, 13)
  DL_AT(0x12F1) dl_xor(z.A);
  DL_NEXT(0x12F2, 4)
  DL_AT(0x12F2) dl_var::vib_halves.set(z.A);
  DL_NEXT(0x12F5, 13)
  DL_AT(0x12F5) dl_xor(z.A);
  DL_NEXT(0x12F6, 4)
  DL_AT(0x12F6) dl_var::vib_phase.set(z.A);
  DL_NEXT(0x12F9, 13)
  DL_AT(0x12F9) z.A = 0x10;
  DL_NEXT(0x12FB, 7)
  DL_AT(0x12FB) dl_var::out_mode.set(z.A);
  DL_NEXT(0x12FE, 13)
  DL_AT(0x12FE) z.A = 0x04;
  DL_NEXT(0x1300, 7)
  DL_AT(0x1300) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1303, 13)
  // 0x04, after the first half-wave: (0xFD, 0x21).
  DL_AT(0x1303) z.A = dl_var::vib_halves.get();
  DL_NEXT(0x1306, 13)
  DL_AT(0x1306) z.A = dl_dec(z.A);
  DL_NEXT(0x1307, 4)
  DL_AT(0x1307) if (!dl_zero()) DL_JUMP_HERE(0x1389, 10)
  DL_NEXT(0x130A, 10)
  DL_AT(0x130A) z.A = 0x00;
  DL_NEXT(0x130C, 7)
  DL_AT(0x130C) dl_var::out_count.set(z.A);
  DL_NEXT(0x130F, 13)
  DL_AT(0x130F) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x1312, 10)
  DL_AT(0x1312) z.A = 0xFD;
  DL_NEXT(0x1314, 7)
  DL_AT(0x1314) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1315, 7)
  DL_AT(0x1315) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x1316, 6)
  DL_AT(0x1316) z.A = 0x21;
  DL_NEXT(0x1318, 7)
  DL_AT(0x1318) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1319, 7)
  DL_AT(0x1319) z.A = 0x01;
  DL_NEXT(0x131B, 7)
  DL_AT(0x131B) dl_var::out_count.set(z.A);
  DL_NEXT(0x131E, 13)
  DL_AT(0x131E) z.A = 0x01;
  DL_NEXT(0x1320, 7)
  DL_AT(0x1320) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1323, 13)
  DL_AT(0x1323) z.A = 0x08;
  DL_NEXT(0x1325, 7)
  DL_AT(0x1325) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1328, 13)
  // 0x08, once sent: the second half-wave at one tick a step.
  DL_AT(0x1328) z.A = dl_var::out_count.get();
  DL_NEXT(0x132B, 13)
  DL_AT(0x132B) dl_cp(0x00);
  DL_NEXT(0x132D, 7)
  DL_AT(0x132D) if (!dl_zero()) DL_JUMP_HERE(0x1389, 10)
  DL_NEXT(0x1330, 10)
  DL_AT(0x1330) z.A = 0x01;
  DL_NEXT(0x1332, 7)
  DL_AT(0x1332) dl_var::vib_period.set(z.A);
  DL_NEXT(0x1335, 13)
  DL_AT(0x1335) z.A = 0x01;
  DL_NEXT(0x1337, 7)
  DL_AT(0x1337) dl_var::vib_count.set(z.A);
  DL_NEXT(0x133A, 13)
  DL_AT(0x133A) z.A = 0x10;
  DL_NEXT(0x133C, 7)
  DL_AT(0x133C) dl_var::out_mode.set(z.A);
  DL_NEXT(0x133F, 13)
  DL_AT(0x133F) z.A = 0x10;
  DL_NEXT(0x1341, 7)
  DL_AT(0x1341) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1344, 13)
  // 0x10, after the second: (0xFE, 0x80) and (0xFB, gain byte 7).
  DL_AT(0x1344) z.A = dl_var::vib_halves.get();
  DL_NEXT(0x1347, 13)
  DL_AT(0x1347) dl_cp(0x02);
  DL_NEXT(0x1349, 7)
  DL_AT(0x1349) if (!dl_zero()) DL_JUMP_HERE(0x1389, 10)
  DL_NEXT(0x134C, 10)
  DL_AT(0x134C) z.A = 0x00;
  DL_NEXT(0x134E, 7)
  DL_AT(0x134E) dl_var::out_count.set(z.A);
  DL_NEXT(0x1351, 13)
  DL_AT(0x1351) z.IX = dl_var::gain_table.get();
  DL_NEXT(0x1355, 20)
  DL_AT(0x1355) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x1358, 10)
  DL_AT(0x1358) z.A = 0xFE;
  DL_NEXT(0x135A, 7)
  DL_AT(0x135A) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x135B, 7)
  DL_AT(0x135B) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x135C, 6)
  DL_AT(0x135C) z.A = 0x80;
  DL_NEXT(0x135E, 7)
  DL_AT(0x135E) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x135F, 7)
  DL_AT(0x135F) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x1360, 6)
  DL_AT(0x1360) z.A = 0xFB;
  DL_NEXT(0x1362, 7)
  DL_AT(0x1362) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1363, 7)
  DL_AT(0x1363) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x1364, 6)
  DL_AT(0x1364) z.A = dl_rd8(dl_ix(7));
  DL_NEXT(0x1367, 23)
  DL_AT(0x1367) dl_wr8(dl_hl(), z.A);
  DL_NEXT(0x1368, 7)
  DL_AT(0x1368) z.A = 0x02;
  DL_NEXT(0x136A, 7)
  DL_AT(0x136A) dl_var::out_count.set(z.A);
  DL_NEXT(0x136D, 13)
  DL_AT(0x136D) z.A = 0x01;
  DL_NEXT(0x136F, 7)
  DL_AT(0x136F) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1372, 13)
  DL_AT(0x1372) z.A = 0x20;
  DL_NEXT(0x1374, 7)
  DL_AT(0x1374) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1377, 13)
  // 0x20, once sent: centring takes over on the next pass.
  DL_AT(0x1377) dl_set_hl(dl_var::out_count.at);
  DL_NEXT(0x137A, 10)
  DL_AT(0x137A) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x137B, 7)
  DL_AT(0x137B) dl_or(z.A);
  DL_NEXT(0x137C, 4)
  DL_AT(0x137C) if (!dl_zero()) DL_JUMP_HERE(0x1389, 10)
  DL_NEXT(0x137F, 10)
  DL_AT(0x137F) z.A = 0x01;
  DL_NEXT(0x1381, 7)
  DL_AT(0x1381) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x1384, 13)
  DL_AT(0x1384) z.A = 0x01;
  DL_NEXT(0x1386, 7)
  DL_AT(0x1386) dl_var::ef1_step.set(z.A);
  DL_NEXT(0x1389, 13)
  DL_AT(0x1389) DL_RET(10)
  DL_ROUTINE_END
}

// The stop of a 0x9n command for ef9_time x 10 ms, then the overlay on the
// side the wheel is on and centring.
void rt_1456() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x1456) z.A = dl_var::ef9_step.get();
  DL_NEXT(0x1459, 13)
  DL_AT(0x1459) dl_bit(0, z.A);
  DL_NEXT(0x145B, 8)
  DL_AT(0x145B) if (!dl_zero()) DL_JUMP_HERE(0x1482, 10)
  DL_NEXT(0x145E, 10)
  DL_AT(0x145E) z.A = 0x00;
  DL_NEXT(0x1460, 7)
  DL_AT(0x1460) dl_var::out_count.set(z.A);
  DL_NEXT(0x1463, 13)
  // The stop pair, and the stop time counted from now.
  DL_AT(0x1463) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x1466, 10)
  DL_AT(0x1466) dl_wr8(dl_hl(), 0xFF);
  DL_NEXT(0x1468, 10)
  DL_AT(0x1468) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x1469, 6)
  DL_AT(0x1469) dl_wr8(dl_hl(), 0xFF);
  DL_NEXT(0x146B, 10)
  DL_AT(0x146B) z.A = 0x01;
  DL_NEXT(0x146D, 7)
  DL_AT(0x146D) dl_var::out_count.set(z.A);
  DL_NEXT(0x1470, 13)
  DL_AT(0x1470) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1473, 13)
  DL_AT(0x1473) dl_xor(z.A);
  DL_NEXT(0x1474, 4)
  DL_AT(0x1474) dl_var::div5.set(z.A);
  DL_NEXT(0x1477, 13)
  DL_AT(0x1477) dl_var::tick10.set(z.A);
  DL_NEXT(0x147A, 13)
  DL_AT(0x147A) z.A = dl_var::ef9_step.get();
  DL_NEXT(0x147D, 13)
  DL_AT(0x147D) z.A = uint8_t(z.A | (1u << 0));
  DL_NEXT(0x147F, 8)
  DL_AT(0x147F) dl_var::ef9_step.set(z.A);
  DL_NEXT(0x1482, 13)
  DL_AT(0x1482) z.A = dl_var::ef9_time.get();
  DL_NEXT(0x1485, 13)
  DL_AT(0x1485) z.B = z.A;
  DL_NEXT(0x1486, 4)
  DL_AT(0x1486) z.A = dl_var::tick10.get();
  DL_NEXT(0x1489, 13)
  DL_AT(0x1489) dl_cp(z.B);
  DL_NEXT(0x148A, 4)
  DL_AT(0x148A) if (dl_carry()) DL_RET(11)
  DL_NEXT(0x148B, 5)
  // The overlay negated below the centre, as it is above; then centring.
  DL_AT(0x148B) z.A = dl_var::steer_centre.get();
  DL_NEXT(0x148E, 13)
  DL_AT(0x148E) z.C = z.A;
  DL_NEXT(0x148F, 4)
  DL_AT(0x148F) z.A = dl_rd8(dl_var::adc[1]);
  DL_NEXT(0x1492, 13)
  DL_AT(0x1492) dl_cp(z.C);
  DL_NEXT(0x1493, 4)
  DL_AT(0x1493) z.B = 0x80;
  DL_NEXT(0x1495, 7)
  DL_AT(0x1495) if (!dl_carry()) DL_JUMP_HERE(0x149A, 10)
  DL_NEXT(0x1498, 10)
  DL_AT(0x1498) z.B = 0x01;
  DL_NEXT(0x149A, 7)
  DL_AT(0x149A) z.A = z.B;
  DL_NEXT(0x149B, 4)
  DL_AT(0x149B) dl_var::overlay_flags.set(z.A);
  DL_NEXT(0x149E, 13)
  DL_AT(0x149E) dl_set_hl(0x0000);
  DL_NEXT(0x14A1, 10)
  DL_AT(0x14A1) dl_var::overlay_index.set(dl_hl());
  DL_NEXT(0x14A4, 16)
  DL_AT(0x14A4) z.A = 0x01;
  DL_NEXT(0x14A6, 7)
  DL_AT(0x14A6) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x14A9, 13)
  DL_AT(0x14A9) z.A = 0x01;
  DL_NEXT(0x14AB, 7)
  DL_AT(0x14AB) dl_var::ef1_step.set(z.A);
  DL_NEXT(0x14AE, 13)
  DL_AT(0x14AE) DL_RET(10)
  DL_ROUTINE_END
}

// A constant motor value of a 0x5n or 0x6n command; once sent, the latches
// hold it.
void rt_14AF() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x14AF) z.A = dl_var::ef5_step.get();
  DL_NEXT(0x14B2, 13)
  DL_AT(0x14B2) dl_bit(0, z.A);
  DL_NEXT(0x14B4, 8)
  DL_AT(0x14B4) if (!dl_zero()) DL_JUMP_HERE(0x14E7, 10)
  DL_NEXT(0x14B7, 10)
  DL_AT(0x14B7) z.A = 0x00;
  DL_NEXT(0x14B9, 7)
  DL_AT(0x14B9) dl_var::out_count.set(z.A);
  DL_NEXT(0x14BC, 13)
  // (0xFD, 0x00), (0xFE, entry ef5_index of the torque table).
  DL_AT(0x14BC) z.IX = dl_var::ef5_table.get();
  DL_NEXT(0x14C0, 20)
  DL_AT(0x14C0) z.A = dl_var::ef5_index.get();
  DL_NEXT(0x14C3, 13)
  DL_AT(0x14C3) dl_and(0x07);
  DL_NEXT(0x14C5, 7)
  DL_AT(0x14C5) z.E = z.A;
  DL_NEXT(0x14C6, 4)
  DL_AT(0x14C6) z.D = 0x00;
  DL_NEXT(0x14C8, 7)
  DL_AT(0x14C8) z.IX = dl_add16(z.IX, dl_de());
  DL_NEXT(0x14CA, 15)
  DL_AT(0x14CA) z.B = dl_rd8(dl_ix(0));
  DL_NEXT(0x14CD, 23)
  DL_AT(0x14CD) dl_set_hl(dl_var::out_queue.at);
  DL_NEXT(0x14D0, 10)
  DL_AT(0x14D0) dl_wr8(dl_hl(), 0xFD);
  DL_NEXT(0x14D2, 10)
  DL_AT(0x14D2) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x14D3, 6)
  DL_AT(0x14D3) dl_wr8(dl_hl(), 0x00);
  DL_NEXT(0x14D5, 10)
  DL_AT(0x14D5) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x14D6, 6)
  DL_AT(0x14D6) dl_wr8(dl_hl(), 0xFE);
  DL_NEXT(0x14D8, 10)
  DL_AT(0x14D8) dl_set_hl(uint16_t(dl_hl() + 1));
  DL_NEXT(0x14D9, 6)
  DL_AT(0x14D9) dl_wr8(dl_hl(), z.B);
  DL_NEXT(0x14DA, 7)
  DL_AT(0x14DA) z.A = 0x02;
  DL_NEXT(0x14DC, 7)
  DL_AT(0x14DC) dl_var::out_count.set(z.A);
  DL_NEXT(0x14DF, 13)
  DL_AT(0x14DF) z.A = 0x01;
  DL_NEXT(0x14E1, 7)
  DL_AT(0x14E1) dl_var::out_mode.set(z.A);
  DL_NEXT(0x14E4, 13)
  DL_AT(0x14E4) dl_var::ef5_step.set(z.A);
  DL_NEXT(0x14E7, 13)
  // Sent: the latches hold the torque pair.
  DL_AT(0x14E7) dl_set_hl(dl_var::out_count.at);
  DL_NEXT(0x14EA, 10)
  DL_AT(0x14EA) z.A = dl_rd8(dl_hl());
  DL_NEXT(0x14EB, 7)
  DL_AT(0x14EB) dl_or(z.A);
  DL_NEXT(0x14EC, 4)
  DL_AT(0x14EC) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x14ED, 5)
  DL_AT(0x14ED) dl_xor(z.A);
  DL_NEXT(0x14EE, 4)
  DL_AT(0x14EE) dl_var::out_mode.set(z.A);
  DL_NEXT(0x14F1, 13)
  DL_AT(0x14F1) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x14F4, 13)
  DL_AT(0x14F4) DL_RET(10)
  DL_ROUTINE_END
}

// Gain entry gain_index of the gain table; once sent, the output mode as
// it was before.
void rt_14F5() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x14F5) z.A = dl_var::ef2_step.get();
  DL_NEXT(0x14F8, 13)
  DL_AT(0x14F8) dl_bit(0, z.A);
  DL_NEXT(0x14FA, 8)
  DL_AT(0x14FA) if (!dl_zero()) DL_JUMP_HERE(0x152A, 12)
  DL_NEXT(0x14FC, 7)
  DL_AT(0x14FC) dl_xor(z.A);
  DL_NEXT(0x14FD, 4)
  DL_AT(0x14FD) dl_var::out_count.set(z.A);
  DL_NEXT(0x1500, 13)
  // (0xFB, entry gain_index of the gain table).
  DL_AT(0x1500) dl_set_hl(dl_var::gain_table.get());
  DL_NEXT(0x1503, 16)
  DL_AT(0x1503) z.A = dl_var::gain_index.get();
  DL_NEXT(0x1506, 13)
  DL_AT(0x1506) z.E = z.A;
  DL_NEXT(0x1507, 4)
  DL_AT(0x1507) z.D = 0x00;
  DL_NEXT(0x1509, 7)
  DL_AT(0x1509) dl_add_hl(dl_de());
  DL_NEXT(0x150A, 11)
  DL_AT(0x150A) z.B = dl_rd8(dl_hl());
  DL_NEXT(0x150B, 7)
  DL_AT(0x150B) z.IX = dl_var::out_queue.at;
  DL_NEXT(0x150F, 14)
  DL_AT(0x150F) dl_wr8(dl_ix(0), 0xFB);
  DL_NEXT(0x1513, 23)
  DL_AT(0x1513) z.A = z.B;
  DL_NEXT(0x1514, 4)
  DL_AT(0x1514) dl_wr8(dl_ix(1), z.A);
  DL_NEXT(0x1517, 23)
  DL_AT(0x1517) z.A = 0x01;
  DL_NEXT(0x1519, 7)
  DL_AT(0x1519) dl_var::out_count.set(z.A);
  DL_NEXT(0x151C, 13)
  DL_AT(0x151C) z.A = dl_var::out_mode.get();
  DL_NEXT(0x151F, 13)
  DL_AT(0x151F) dl_var::out_mode_save.set(z.A);
  DL_NEXT(0x1522, 13)
  DL_AT(0x1522) z.A = 0x01;
  DL_NEXT(0x1524, 7)
  DL_AT(0x1524) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1527, 13)
  DL_AT(0x1527) dl_var::ef2_step.set(z.A);
  DL_NEXT(0x152A, 13)
  // Sent: the output mode as it was.
  DL_AT(0x152A) z.A = dl_var::out_count.get();
  DL_NEXT(0x152D, 13)
  DL_AT(0x152D) dl_or(z.A);
  DL_NEXT(0x152E, 4)
  DL_AT(0x152E) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x152F, 5)
  DL_AT(0x152F) z.A = dl_var::out_mode_save.get();
  DL_NEXT(0x1532, 13)
  DL_AT(0x1532) dl_var::out_mode.set(z.A);
  DL_NEXT(0x1535, 13)
  DL_AT(0x1535) dl_xor(z.A);
  DL_NEXT(0x1536, 4)
  DL_AT(0x1536) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x1539, 13)
  DL_AT(0x1539) DL_RET(10)
  DL_ROUTINE_END
}

// The start of table effect k of a 0x0n command, the first of fx_bits'
// bits 1-7: its state cleared, fx_index 0, the effects on.
void rt_153A() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_EFFECT_TEST(0x153A, 1, 0x1555)
  DL_AT(0x1542) dl_xor(z.A);
  DL_NEXT(0x1543, 4)
  DL_AT(0x1543) dl_var::fx1_flags.set(z.A);
  DL_NEXT(0x1546, 13)
  DL_EFFECTS_ON(0x1546)
  DL_AT(0x1554) DL_RET(10)
  DL_AT(0x1555) z.A = dl_var::fx_bits.get();
  DL_NEXT(0x1558, 13)
  DL_AT(0x1558) dl_bit(2, z.A);
  DL_NEXT(0x155A, 8)
  DL_AT(0x155A) if (dl_zero()) DL_JUMP_HERE(0x157D, 12)
  DL_NEXT(0x155C, 7)
  DL_AT(0x155C) dl_xor(z.A);
  DL_NEXT(0x155D, 4)
  DL_AT(0x155D) dl_var::fx2_flags.set(z.A);
  DL_NEXT(0x1560, 13)
  DL_AT(0x1560) DL_JUMP_HERE(0x156E, 10)
  // Effect 2 started (A is 0).
  DL_EFFECTS_ON(0x156E)
  DL_AT(0x157C) DL_RET(10)
  DL_EFFECT_TEST(0x157D, 3, 0x159B)
  DL_AT(0x1585) z.A = 0x00;
  DL_NEXT(0x1587, 7)
  DL_AT(0x1587) dl_var::fx3_flags.set(z.A);
  DL_NEXT(0x158A, 13)
  DL_EFFECTS_ON(0x158A)
  DL_AT(0x1598) DL_JUMP_HERE(0x160E, 10)
  DL_EFFECT_TEST(0x159B, 4, 0x15B9)
  DL_AT(0x15A3) z.A = 0x00;
  DL_NEXT(0x15A5, 7)
  DL_AT(0x15A5) dl_var::fx4_flags.set(z.A);
  DL_NEXT(0x15A8, 13)
  DL_EFFECTS_ON(0x15A8)
  DL_AT(0x15B6) DL_JUMP_HERE(0x160E, 10)
  DL_EFFECT_TEST(0x15B9, 5, 0x15D7)
  DL_AT(0x15C1) z.A = 0x00;
  DL_NEXT(0x15C3, 7)
  DL_AT(0x15C3) dl_var::fx5_flags.set(z.A);
  DL_NEXT(0x15C6, 13)
  DL_EFFECTS_ON(0x15C6)
  DL_AT(0x15D4) DL_JUMP_HERE(0x160E, 10)
  DL_EFFECT_TEST(0x15D7, 6, 0x15F3)
  DL_AT(0x15DF) z.A = 0x00;
  DL_NEXT(0x15E1, 7)
  DL_AT(0x15E1) dl_var::fx6_flags.set(z.A);
  DL_NEXT(0x15E4, 13)
  DL_EFFECTS_ON(0x15E4)
  DL_AT(0x15F2) DL_RET(10)
  DL_EFFECT_TEST(0x15F3, 7, 0x160E)
  DL_AT(0x15FB) dl_xor(z.A);
  DL_NEXT(0x15FC, 4)
  DL_AT(0x15FC) dl_var::fx7_flags.set(z.A);
  DL_NEXT(0x15FF, 13)
  DL_EFFECTS_ON(0x15FF)
  DL_AT(0x160D) DL_RET(10)
  // None of bits 1-7 (commands 0x00 and 0x08): nothing changes.
  DL_AT(0x160E) DL_RET(10)
  DL_ROUTINE_END
}
