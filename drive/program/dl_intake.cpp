// The drive program's command intake: the self-running scripts that stand
// in for the game's commands when DIP bank 1 selects one, the command
// decoder that turns one command byte into the effect, mode, gain-table and
// status-source variables, and the entry of main mode 0x20 that the decoder
// shares with the start-up's handshake.
//
// Each case is one Z80 instruction at its own address, charged its
// T-states.
#include "drive/program/dl_alu.h"
#include "drive/program/dl_intake.h"
#include "drive/program/dl_program.h"
#include "drive/program/dl_ram.h"
#include "drive/program/dl_step.h"

namespace {

constexpr uint8_t k_port_watchdog = 0xF1;

}  // namespace

// Issuing a command at b: cmd_cur = A, cmd_new raised, div8 and tick16
// cleared (A ends 0). Script B's form clears the two through HL.
#define DL_ISSUE(b)                           \
  DL_AT((b)) dl_var::cmd_cur.set(z.A);        \
  DL_NEXT((b) + 0x03, 13)                     \
  DL_AT((b) + 0x03) z.A = 0xFF;               \
  DL_NEXT((b) + 0x05, 7)                      \
  DL_AT((b) + 0x05) dl_var::cmd_new.set(z.A); \
  DL_NEXT((b) + 0x08, 13)                     \
  DL_AT((b) + 0x08) dl_xor(z.A);              \
  DL_NEXT((b) + 0x09, 4)                      \
  DL_AT((b) + 0x09) dl_var::div8.set(z.A);    \
  DL_NEXT((b) + 0x0C, 13)                     \
  DL_AT((b) + 0x0C) dl_var::tick16.set(z.A);  \
  DL_NEXT((b) + 0x0F, 13)
#define DL_ISSUE_HL(b)                                \
  DL_AT((b)) dl_var::cmd_cur.set(z.A);                \
  DL_NEXT((b) + 0x03, 13)                             \
  DL_AT((b) + 0x03) z.A = 0xFF;                       \
  DL_NEXT((b) + 0x05, 7)                              \
  DL_AT((b) + 0x05) dl_var::cmd_new.set(z.A);         \
  DL_NEXT((b) + 0x08, 13)                             \
  DL_AT((b) + 0x08) dl_set_hl(dl_var::div8.at);       \
  DL_NEXT((b) + 0x0B, 10)                             \
  DL_AT((b) + 0x0B) dl_wr8(dl_hl(), 0x00);            \
  DL_NEXT((b) + 0x0D, 10)                             \
  DL_AT((b) + 0x0D) dl_set_hl(uint16_t(dl_hl() + 1)); \
  DL_NEXT((b) + 0x0E, 6)                              \
  DL_AT((b) + 0x0E) dl_wr8(dl_hl(), 0x00);            \
  DL_NEXT((b) + 0x10, 10)
// A = 1 << (cmd_cur & 7) at b, counted up in B.
#define DL_ONE_HOT(b)                                           \
  DL_AT((b)) z.A = dl_var::cmd_cur.get();                       \
  DL_NEXT((b) + 0x03, 13)                                       \
  DL_AT((b) + 0x03) dl_and(0x07);                               \
  DL_NEXT((b) + 0x05, 7)                                        \
  DL_AT((b) + 0x05) z.B = z.A;                                  \
  DL_NEXT((b) + 0x06, 4)                                        \
  DL_AT((b) + 0x06) z.A = 0x01;                                 \
  DL_NEXT((b) + 0x08, 7)                                        \
  DL_AT((b) + 0x08) z.B = dl_inc(z.B);                          \
  DL_NEXT((b) + 0x09, 4)                                        \
  DL_AT((b) + 0x09) z.B = dl_dec(z.B);                          \
  DL_NEXT((b) + 0x0A, 4)                                        \
  DL_AT((b) + 0x0A) if (dl_zero()) DL_JUMP_HERE((b) + 0x11, 10) \
  DL_NEXT((b) + 0x0D, 10)                                       \
  DL_AT((b) + 0x0D) dl_rlca();                                  \
  DL_NEXT((b) + 0x0E, 4)                                        \
  DL_AT((b) + 0x0E) DL_JUMP_HERE((b) + 0x09, 10)
// HL + DE x B at b: B entries of DE bytes past the table at HL.
#define DL_ENTRY_INDEX(b)                                       \
  DL_AT((b)) z.B = dl_inc(z.B);                                 \
  DL_NEXT((b) + 0x01, 4)                                        \
  DL_AT((b) + 0x01) DL_JUMP_HERE((b) + 0x05, 10)                \
  DL_AT((b) + 0x04) dl_add_hl(dl_de());                         \
  DL_NEXT((b) + 0x05, 11)                                       \
  DL_AT((b) + 0x05) if (dl_djnz()) DL_AGAIN_CHARGED((b) + 0x04) \
  DL_NEXT_CHARGED((b) + 0x07)
// Script B: on to target when bit n of auto_step is set; on to exit while
// tick16 is below ticks; command issued and auto_step = step.
#define DL_SCRIPT_BIT(b, n, target)                          \
  DL_AT((b)) z.A = dl_var::auto_step.get();                  \
  DL_NEXT((b) + 0x03, 13)                                    \
  DL_AT((b) + 0x03) dl_bit((n), z.A);                        \
  DL_NEXT((b) + 0x05, 8)                                     \
  DL_AT((b) + 0x05) if (!dl_zero()) DL_JUMP_HERE(target, 10) \
  DL_NEXT((b) + 0x08, 10)
#define DL_SCRIPT_WAIT(b, ticks, exit)                     \
  DL_AT((b)) z.A = dl_var::tick16.get();                   \
  DL_NEXT((b) + 0x03, 13)                                  \
  DL_AT((b) + 0x03) dl_cp(ticks);                          \
  DL_NEXT((b) + 0x05, 7)                                   \
  DL_AT((b) + 0x05) if (dl_carry()) DL_JUMP_HERE(exit, 10) \
  DL_NEXT((b) + 0x08, 10)
#define DL_SCRIPT_STEP(b, command, step)        \
  DL_AT((b)) z.A = (command);                   \
  DL_NEXT((b) + 0x02, 7)                        \
  DL_ISSUE_HL((b) + 0x02)                       \
  DL_AT((b) + 0x12) z.A = (step);               \
  DL_NEXT((b) + 0x14, 7)                        \
  DL_AT((b) + 0x14) dl_var::auto_step.set(z.A); \
  DL_NEXT((b) + 0x17, 13)
// HL moved on to entry cmd_cur & mask of size bytes (B and DE as the
// index leaves them).
#define DL_COMMAND_ENTRY(b, mask, size)   \
  DL_AT((b)) z.A = dl_var::cmd_cur.get(); \
  DL_NEXT((b) + 0x03, 13)                 \
  DL_AT((b) + 0x03) dl_and(mask);         \
  DL_NEXT((b) + 0x05, 7)                  \
  DL_AT((b) + 0x05) z.B = z.A;            \
  DL_NEXT((b) + 0x06, 4)                  \
  DL_AT((b) + 0x06) dl_set_de(size);      \
  DL_NEXT((b) + 0x09, 10)                 \
  DL_ENTRY_INDEX((b) + 0x09)
// An effect routine chosen: fx_mode = mode, the overlay off (A ends 0).
#define DL_EFFECT_CHOSEN(b, mode)                   \
  DL_AT((b)) z.A = (mode);                          \
  DL_NEXT((b) + 0x02, 7)                            \
  DL_AT((b) + 0x02) dl_var::fx_mode.set(z.A);       \
  DL_NEXT((b) + 0x05, 13)                           \
  DL_AT((b) + 0x05) dl_xor(z.A);                    \
  DL_NEXT((b) + 0x06, 4)                            \
  DL_AT((b) + 0x06) dl_var::overlay_flags.set(z.A); \
  DL_NEXT((b) + 0x09, 13)
// A main mode from its start: main_mode = mode, its state 0, return.
#define DL_MAIN_MODE(b, mode, state)            \
  DL_AT((b)) z.A = (mode);                      \
  DL_NEXT((b) + 0x02, 7)                        \
  DL_AT((b) + 0x02) dl_var::main_mode.set(z.A); \
  DL_NEXT((b) + 0x05, 13)                       \
  DL_AT((b) + 0x05) z.A = 0x00;                 \
  DL_NEXT((b) + 0x07, 7)                        \
  DL_AT((b) + 0x07) (state).set(z.A);           \
  DL_NEXT((b) + 0x0A, 13)                       \
  DL_AT((b) + 0x0A) DL_RET(10)

// The self-running scripts. To issue a byte is to store it in cmd_cur,
// raise cmd_new and clear div8 and tick16, so that the next 16 ms count
// from the issue; the decoder runs next in the same pass.
void rt_0DD1() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // No script: 70 T-states.
  DL_AT(0x0DD1) z.A = dl_var::auto_run_a.get();
  DL_NEXT(0x0DD4, 13)
  DL_AT(0x0DD4) dl_cp(0xFF);
  DL_NEXT(0x0DD6, 7)
  DL_AT(0x0DD6) if (dl_zero()) DL_JUMP_HERE(0x0E3A, 10)
  DL_NEXT(0x0DD9, 10)
  DL_AT(0x0DD9) z.A = dl_var::auto_run_b.get();
  DL_NEXT(0x0DDC, 13)
  DL_AT(0x0DDC) dl_cp(0xFF);
  DL_NEXT(0x0DDE, 7)
  DL_AT(0x0DDE) if (dl_zero()) DL_JUMP_HERE(0x0E7B, 10)
  DL_NEXT(0x0DE1, 10)
  DL_AT(0x0DE1) DL_RET(10)
  // Script A: 0xC7 once, then a random command of classes 0x0n-0x7n every 480 ms.
  DL_AT(0x0E3A) z.A = 0x4E;
  DL_NEXT(0x0E3C, 7)
  DL_AT(0x0E3C) if (dl_out(k_port_watchdog, z.A, k_dl_t_out_n)) DL_STOP(0x0E3E)
  DL_AT(0x0E3E) z.A = dl_var::auto_step.get();
  DL_NEXT(0x0E41, 13)
  DL_AT(0x0E41) dl_bit(0, z.A);
  DL_NEXT(0x0E43, 8)
  DL_AT(0x0E43) if (!dl_zero()) DL_JUMP_HERE(0x0E5C, 10)
  DL_NEXT(0x0E46, 10)
  DL_AT(0x0E46) z.A = uint8_t(z.A | 0x01);
  DL_NEXT(0x0E48, 8)
  DL_AT(0x0E48) dl_var::auto_step.set(z.A);
  DL_NEXT(0x0E4B, 13)
  DL_AT(0x0E4B) z.A = 0xC7;
  DL_NEXT(0x0E4D, 7)
  DL_ISSUE(0x0E4D)
  DL_AT(0x0E5C) z.A = dl_var::tick16.get();
  DL_NEXT(0x0E5F, 13)
  DL_AT(0x0E5F) dl_cp(0x1E);
  DL_NEXT(0x0E61, 7)
  DL_AT(0x0E61) if (dl_carry()) DL_JUMP_HERE(0x0F28, 10)
  DL_NEXT(0x0E64, 10)
  DL_AT(0x0E64) DL_CALL(dl_pc::random, 0x0E67)
  DL_AT(0x0E67) dl_and(0x7F);
  DL_NEXT(0x0E69, 7)
  DL_ISSUE(0x0E69)
  DL_AT(0x0E78) DL_JUMP_HERE(0x0F28, 10)
  // Script B: the first set bit of auto_step in the order 3, 2, 1, 7, 0; none is S0.
  DL_AT(0x0E7B) z.A = 0x4E;
  DL_NEXT(0x0E7D, 7)
  DL_AT(0x0E7D) if (dl_out(k_port_watchdog, z.A, k_dl_t_out_n)) DL_STOP(0x0E7F)
  DL_SCRIPT_BIT(0x0E7F, 3, 0x0F1B)
  DL_SCRIPT_BIT(0x0E87, 2, 0x0EFC)
  DL_SCRIPT_BIT(0x0E8F, 1, 0x0EE5)
  DL_SCRIPT_BIT(0x0E97, 7, 0x0EDD)
  DL_SCRIPT_BIT(0x0E9F, 0, 0x0EBE)
  DL_SCRIPT_STEP(0x0EA7, 0xC7, 0x01)
  DL_SCRIPT_WAIT(0x0EBE, 1, 0x0F28)
  DL_SCRIPT_STEP(0x0EC6, 0x3F, 0x80)
  DL_SCRIPT_WAIT(0x0EDD, 1, 0x0F28)
  DL_SCRIPT_STEP(0x0EE5, 0x57, 0x04)
  DL_SCRIPT_WAIT(0x0EFC, 150, 0x0F28)
  DL_SCRIPT_STEP(0x0F04, 0x67, 0x08)
  DL_SCRIPT_WAIT(0x0F1B, 150, 0x0F28)
  DL_AT(0x0F23) z.A = 0x02;
  DL_NEXT(0x0F25, 7)
  DL_AT(0x0F25) dl_var::auto_step.set(z.A);
  DL_NEXT(0x0F28, 13)
  DL_AT(0x0F28) DL_RET(10)
  DL_ROUTINE_END
}

// The command decoder: one command a pass, by the class in its high nibble.
// A byte the receiver takes between the clearing of cmd_new and the read
// of cmd_cur is decoded now and again on the next pass, with the same
// result.
void rt_0F29() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  // Nothing new: 31 T-states.
  DL_AT(0x0F29) z.A = dl_var::cmd_new.get();
  DL_NEXT(0x0F2C, 13)
  DL_AT(0x0F2C) dl_cp(0xFF);
  DL_NEXT(0x0F2E, 7)
  DL_AT(0x0F2E) if (!dl_zero()) DL_RET(11)
  DL_NEXT(0x0F2F, 5)
  // cmd_new and bit 7 of status_sel cleared first, for every command.
  DL_AT(0x0F2F) dl_xor(z.A);
  DL_NEXT(0x0F30, 4)
  DL_AT(0x0F30) dl_var::cmd_new.set(z.A);
  DL_NEXT(0x0F33, 13)
  DL_AT(0x0F33) z.A = dl_var::status_sel.get();
  DL_NEXT(0x0F36, 13)
  DL_AT(0x0F36) z.A = uint8_t(z.A & 0x7F);
  DL_NEXT(0x0F38, 8)
  DL_AT(0x0F38) dl_var::status_sel.set(z.A);
  DL_NEXT(0x0F3B, 13)
  DL_AT(0x0F3B) z.A = dl_var::cmd_cur.get();
  DL_NEXT(0x0F3E, 13)
  DL_AT(0x0F3E) dl_cp(0x10);
  DL_NEXT(0x0F40, 7)
  DL_AT(0x0F40) if (dl_carry()) DL_JUMP_HERE(0x0F95, 10)
  DL_NEXT(0x0F43, 10)
  DL_AT(0x0F43) dl_cp(0x20);
  DL_NEXT(0x0F45, 7)
  DL_AT(0x0F45) if (dl_carry()) DL_JUMP_HERE(0x0FB7, 10)
  DL_NEXT(0x0F48, 10)
  DL_AT(0x0F48) dl_cp(0x30);
  DL_NEXT(0x0F4A, 7)
  DL_AT(0x0F4A) if (dl_carry()) DL_JUMP_HERE(0x0FDF, 10)
  DL_NEXT(0x0F4D, 10)
  DL_AT(0x0F4D) dl_cp(0x40);
  DL_NEXT(0x0F4F, 7)
  DL_AT(0x0F4F) if (dl_carry()) DL_JUMP_HERE(0x0FF4, 10)
  DL_NEXT(0x0F52, 10)
  DL_AT(0x0F52) dl_cp(0x50);
  DL_NEXT(0x0F54, 7)
  DL_AT(0x0F54) if (dl_carry()) DL_JUMP_HERE(0x1017, 10)
  DL_NEXT(0x0F57, 10)
  DL_AT(0x0F57) dl_cp(0x60);
  DL_NEXT(0x0F59, 7)
  DL_AT(0x0F59) if (dl_carry()) DL_JUMP_HERE(0x104B, 10)
  DL_NEXT(0x0F5C, 10)
  DL_AT(0x0F5C) dl_cp(0x70);
  DL_NEXT(0x0F5E, 7)
  DL_AT(0x0F5E) if (dl_carry()) DL_JUMP_HERE(0x1051, 10)
  DL_NEXT(0x0F61, 10)
  DL_AT(0x0F61) dl_cp(0x80);
  DL_NEXT(0x0F63, 7)
  DL_AT(0x0F63) if (dl_carry()) DL_JUMP_HERE(0x106C, 10)
  DL_NEXT(0x0F66, 10)
  DL_AT(0x0F66) dl_cp(0x90);
  DL_NEXT(0x0F68, 7)
  DL_AT(0x0F68) if (dl_carry()) DL_JUMP_HERE(0x1086, 10)
  DL_NEXT(0x0F6B, 10)
  DL_AT(0x0F6B) dl_cp(0xA0);
  DL_NEXT(0x0F6D, 7)
  DL_AT(0x0F6D) if (dl_carry()) DL_JUMP_HERE(0x109B, 10)
  DL_NEXT(0x0F70, 10)
  DL_AT(0x0F70) dl_cp(0xB0);
  DL_NEXT(0x0F72, 7)
  DL_AT(0x0F72) if (dl_carry()) DL_JUMP_HERE(0x10C3, 10)
  DL_NEXT(0x0F75, 10)
  DL_AT(0x0F75) dl_cp(0xC0);
  DL_NEXT(0x0F77, 7)
  DL_AT(0x0F77) if (dl_carry()) DL_JUMP_HERE(0x10CB, 10)
  DL_NEXT(0x0F7A, 10)
  DL_AT(0x0F7A) dl_cp(0xD0);
  DL_NEXT(0x0F7C, 7)
  DL_AT(0x0F7C) if (dl_carry()) DL_JUMP_HERE(0x10CC, 10)
  DL_NEXT(0x0F7F, 10)
  DL_AT(0x0F7F) dl_cp(0xE0);
  DL_NEXT(0x0F81, 7)
  DL_AT(0x0F81) if (dl_carry()) DL_JUMP_HERE(0x114A, 10)
  DL_NEXT(0x0F84, 10)
  DL_AT(0x0F84) dl_cp(0xF0);
  DL_NEXT(0x0F86, 7)
  DL_AT(0x0F86) if (dl_carry()) DL_JUMP_HERE(0x1183, 10)
  DL_NEXT(0x0F89, 10)
  // 0xFn: the command is the status code, the status replies echo it.
  DL_AT(0x0F89) dl_var::status_code.set(z.A);
  DL_NEXT(0x0F8C, 13)
  DL_AT(0x0F8C) z.A = dl_var::status_sel.get();
  DL_NEXT(0x0F8F, 13)
  DL_AT(0x0F8F) z.A = uint8_t(z.A | 0x80);
  DL_NEXT(0x0F91, 8)
  DL_AT(0x0F91) dl_var::status_sel.set(z.A);
  DL_NEXT(0x0F94, 13)
  DL_AT(0x0F94) DL_RET(10)
  // 0x0n: the effect bits, the effects off.
  DL_AT(0x0F95) dl_xor(z.A);
  DL_NEXT(0x0F96, 4)
  DL_AT(0x0F96) dl_var::fx_enable.set(z.A);
  DL_NEXT(0x0F99, 13)
  DL_ONE_HOT(0x0F99)
  DL_AT(0x0FAA) dl_var::fx_bits.set(z.A);
  DL_NEXT(0x0FAD, 13)
  DL_EFFECT_CHOSEN(0x0FAD, 0x80)
  DL_AT(0x0FB6) DL_RET(10)
  // 0x1n: centring entry n & 7 of the DIP-chosen block into 0xE280-0xE283.
  DL_AT(0x0FB7) dl_set_hl(dl_var::dip_table.get());
  DL_NEXT(0x0FBA, 16)
  DL_COMMAND_ENTRY(0x0FBA, 0x07, 4)
  DL_AT(0x0FCA) dl_set_de(dl_var::spring_table.at);
  DL_NEXT(0x0FCD, 10)
  DL_AT(0x0FCD) dl_set_bc(4);
  DL_NEXT(0x0FD0, 10)
  DL_AT(0x0FD0) if (dl_ldir()) DL_AGAIN_CHARGED(0x0FD0)
  DL_NEXT_CHARGED(0x0FD2)
  DL_AT(0x0FD2) z.A = 0x01;
  DL_NEXT(0x0FD4, 7)
  DL_AT(0x0FD4) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x0FD7, 13)
  DL_AT(0x0FD7) dl_var::ef1_step.set(z.A);
  DL_NEXT(0x0FDA, 13)
  DL_AT(0x0FDA) dl_xor(z.A);
  DL_NEXT(0x0FDB, 4)
  DL_AT(0x0FDB) dl_var::overlay_flags.set(z.A);
  DL_NEXT(0x0FDE, 13)
  DL_AT(0x0FDE) DL_RET(10)
  // 0x2n: gain entry n.
  DL_AT(0x0FDF) z.A = dl_var::cmd_cur.get();
  DL_NEXT(0x0FE2, 13)
  DL_AT(0x0FE2) dl_and(0x0F);
  DL_NEXT(0x0FE4, 7)
  DL_AT(0x0FE4) dl_var::gain_index.set(z.A);
  DL_NEXT(0x0FE7, 13)
  DL_EFFECT_CHOSEN(0x0FE7, 0x40)
  DL_AT(0x0FF0) dl_var::ef2_step.set(z.A);
  DL_NEXT(0x0FF3, 13)
  DL_AT(0x0FF3) DL_RET(10)
  // 0x3n: the ROM entry 0x19B9 + 4n.
  DL_AT(0x0FF4) dl_set_hl(dl_rom::fx3_entries);
  DL_NEXT(0x0FF7, 10)
  DL_COMMAND_ENTRY(0x0FF7, 0x0F, 4)
  DL_AT(0x1007) dl_var::ef3_entry.set(dl_hl());
  DL_NEXT(0x100A, 16)
  DL_EFFECT_CHOSEN(0x100A, 0x02)
  DL_AT(0x1013) dl_var::ef3_step.set(z.A);
  DL_NEXT(0x1016, 13)
  DL_AT(0x1016) DL_RET(10)
  // 0x4n: the vibration, its first half-wave negative when bit 3 is clear.
  DL_AT(0x1017) z.A = dl_var::cmd_cur.get();
  DL_NEXT(0x101A, 13)
  DL_AT(0x101A) dl_bit(3, z.A);
  DL_NEXT(0x101C, 8)
  DL_AT(0x101C) if (!dl_zero()) DL_JUMP_HERE(0x1024, 10)
  DL_NEXT(0x101F, 10)
  DL_AT(0x101F) z.A = 0xFF;
  DL_NEXT(0x1021, 7)
  DL_AT(0x1021) DL_JUMP_HERE(0x1025, 10)
  DL_AT(0x1024) dl_xor(z.A);
  DL_NEXT(0x1025, 4)
  DL_AT(0x1025) dl_var::vib_sign.set(z.A);
  DL_NEXT(0x1028, 13)
  DL_ONE_HOT(0x1028)
  DL_AT(0x1039) dl_var::ef4_select.set(z.A);
  DL_NEXT(0x103C, 13)
  DL_AT(0x103C) z.A = 0x01;
  DL_NEXT(0x103E, 7)
  DL_AT(0x103E) dl_var::ef4_step.set(z.A);
  DL_NEXT(0x1041, 13)
  DL_EFFECT_CHOSEN(0x1041, 0x04)
  DL_AT(0x104A) DL_RET(10)
  // 0x5n and 0x6n: a torque table, entry n & 7.
  DL_AT(0x104B) dl_set_hl(dl_rom::torque_a);
  DL_NEXT(0x104E, 10)
  DL_AT(0x104E) DL_JUMP_HERE(0x1054, 10)
  DL_AT(0x1051) dl_set_hl(dl_rom::torque_b);
  DL_NEXT(0x1054, 10)
  DL_AT(0x1054) dl_var::ef5_table.set(dl_hl());
  DL_NEXT(0x1057, 16)
  DL_AT(0x1057) z.A = dl_var::cmd_cur.get();
  DL_NEXT(0x105A, 13)
  DL_AT(0x105A) dl_and(0x07);
  DL_NEXT(0x105C, 7)
  DL_AT(0x105C) dl_var::ef5_index.set(z.A);
  DL_NEXT(0x105F, 13)
  DL_EFFECT_CHOSEN(0x105F, 0x10)
  DL_AT(0x1068) dl_var::ef5_step.set(z.A);
  DL_NEXT(0x106B, 13)
  DL_AT(0x106B) DL_RET(10)
  // 0x7n: a gain table for the main program; the effect goes on.
  DL_ONE_HOT(0x106C)
  DL_AT(0x107D) dl_var::gain_table_sel.set(z.A);
  DL_NEXT(0x1080, 13)
  DL_AT(0x1080) z.A = 0xFF;
  DL_NEXT(0x1082, 7)
  DL_AT(0x1082) dl_var::gain_table_new.set(z.A);
  DL_NEXT(0x1085, 13)
  DL_AT(0x1085) DL_RET(10)
  // 0x8n: the argument of main mode 0x20; the effect goes on.
  DL_ONE_HOT(0x1086)
  DL_AT(0x1097) dl_var::mode20_sel.set(z.A);
  DL_NEXT(0x109A, 13)
  DL_AT(0x109A) DL_RET(10)
  // 0x9n: the stop time and overlay of entry n at 0x3C22 into 0xE374-0xE376.
  DL_AT(0x109B) dl_set_hl(dl_rom::fx9_entries);
  DL_NEXT(0x109E, 10)
  DL_COMMAND_ENTRY(0x109E, 0x0F, 3)
  DL_AT(0x10AE) dl_set_de(dl_var::ef9_time.at);
  DL_NEXT(0x10B1, 10)
  DL_AT(0x10B1) dl_set_bc(3);
  DL_NEXT(0x10B4, 10)
  DL_AT(0x10B4) if (dl_ldir()) DL_AGAIN_CHARGED(0x10B4)
  DL_NEXT_CHARGED(0x10B6)
  DL_EFFECT_CHOSEN(0x10B6, 0x08)
  DL_AT(0x10BF) dl_var::ef9_step.set(z.A);
  DL_NEXT(0x10C2, 13)
  DL_AT(0x10C2) DL_RET(10)
  // 0xAn: no effect routine.
  DL_AT(0x10C3) dl_xor(z.A);
  DL_NEXT(0x10C4, 4)
  DL_AT(0x10C4) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x10C7, 13)
  DL_AT(0x10C7) dl_var::overlay_flags.set(z.A);
  DL_NEXT(0x10CA, 13)
  DL_AT(0x10CA) DL_RET(10)
  DL_AT(0x10CB) DL_RET(10)
  // 0xCn: the sub-commands, compared in the order 1, 2, 4, 6, 7, 8, 9, 0x0A, 0x0B.
  DL_AT(0x10CC) dl_and(0x0F);
  DL_NEXT(0x10CE, 7)
  DL_AT(0x10CE) dl_cp(0x01);
  DL_NEXT(0x10D0, 7)
  DL_AT(0x10D0) if (dl_zero()) DL_JUMP_HERE(0x10FC, 10)
  DL_NEXT(0x10D3, 10)
  DL_AT(0x10D3) dl_cp(0x02);
  DL_NEXT(0x10D5, 7)
  DL_AT(0x10D5) if (dl_zero()) DL_JUMP_HERE(0x1110, 10)
  DL_NEXT(0x10D8, 10)
  DL_AT(0x10D8) dl_cp(0x04);
  DL_NEXT(0x10DA, 7)
  DL_AT(0x10DA) if (dl_zero()) DL_JUMP_HERE(0x1176, 10)
  DL_NEXT(0x10DD, 10)
  DL_AT(0x10DD) dl_cp(0x06);
  DL_NEXT(0x10DF, 7)
  DL_AT(0x10DF) if (dl_zero()) DL_JUMP_HERE(0x111B, 10)
  DL_NEXT(0x10E2, 10)
  DL_AT(0x10E2) dl_cp(0x07);
  DL_NEXT(0x10E4, 7)
  DL_AT(0x10E4) if (dl_zero()) DL_JUMP_HERE(0x1126, 10)
  DL_NEXT(0x10E7, 10)
  DL_AT(0x10E7) dl_cp(0x08);
  DL_NEXT(0x10E9, 7)
  DL_AT(0x10E9) if (dl_zero()) DL_JUMP_HERE(0x1134, 10)
  DL_NEXT(0x10EC, 10)
  DL_AT(0x10EC) dl_cp(0x09);
  DL_NEXT(0x10EE, 7)
  DL_AT(0x10EE) if (dl_zero()) DL_JUMP_HERE(0x113F, 10)
  DL_NEXT(0x10F1, 10)
  DL_AT(0x10F1) dl_cp(0x0A);
  DL_NEXT(0x10F3, 7)
  DL_AT(0x10F3) if (dl_zero()) DL_JUMP_OUT(dl_pc::mode20_start, 10)
  DL_NEXT(0x10F6, 10)
  DL_AT(0x10F6) dl_cp(0x0B);
  DL_NEXT(0x10F8, 7)
  DL_AT(0x10F8) if (dl_zero()) DL_JUMP_HERE(0x116C, 10)
  DL_NEXT(0x10FB, 10)
  DL_AT(0x10FB) DL_RET(10)
  DL_AT(0x10FC) z.A = 0x01;
  DL_NEXT(0x10FE, 7)
  DL_AT(0x10FE) dl_var::main_mode.set(z.A);
  DL_NEXT(0x1101, 13)
  DL_AT(0x1101) z.A = 0x00;
  DL_NEXT(0x1103, 7)
  DL_AT(0x1103) dl_var::mode1_state.set(z.A);
  DL_NEXT(0x1106, 13)
  DL_AT(0x1106) dl_var::mode1_lamp.set(z.A);
  DL_NEXT(0x1109, 13)
  DL_AT(0x1109) dl_var::mode1_seq.set(z.A);
  DL_NEXT(0x110C, 13)
  DL_AT(0x110C) dl_var::seq_a_run.set(z.A);
  DL_NEXT(0x110F, 13)
  DL_AT(0x110F) DL_RET(10)
  DL_AT(0x1110) z.A = 0xFF;
  DL_NEXT(0x1112, 7)
  DL_AT(0x1112) dl_var::seq_a_run.set(z.A);
  DL_NEXT(0x1115, 13)
  DL_AT(0x1115) z.A = 0x00;
  DL_NEXT(0x1117, 7)
  DL_AT(0x1117) dl_var::mode1_seq.set(z.A);
  DL_NEXT(0x111A, 13)
  DL_AT(0x111A) DL_RET(10)
  DL_MAIN_MODE(0x111B, 0x40, dl_var::mode40_state)
  DL_AT(0x1126) z.A = 0x04;
  DL_NEXT(0x1128, 7)
  DL_AT(0x1128) dl_var::main_mode.set(z.A);
  DL_NEXT(0x112B, 13)
  DL_AT(0x112B) z.A = 0x00;
  DL_NEXT(0x112D, 7)
  DL_AT(0x112D) dl_var::mode4_state.set(z.A);
  DL_NEXT(0x1130, 13)
  DL_AT(0x1130) dl_var::fx_mode.set(z.A);
  DL_NEXT(0x1133, 13)
  DL_AT(0x1133) DL_RET(10)
  DL_MAIN_MODE(0x1134, 0x08, dl_var::mode8_state)
  DL_MAIN_MODE(0x113F, 0x10, dl_var::mode10_state)
  // 0xDn: the status source.
  DL_ONE_HOT(0x114A)
  DL_AT(0x115B) dl_var::status_sel.set(z.A);
  DL_NEXT(0x115E, 13)
  DL_AT(0x115E) DL_RET(10)
  DL_AT(0x116C) z.A = 0x80;
  DL_NEXT(0x116E, 7)
  DL_AT(0x116E) dl_var::main_mode.set(z.A);
  DL_NEXT(0x1171, 13)
  DL_AT(0x1171) dl_xor(z.A);
  DL_NEXT(0x1172, 4)
  DL_AT(0x1172) dl_var::mode80_state.set(z.A);
  DL_NEXT(0x1175, 13)
  DL_AT(0x1175) DL_RET(10)
  DL_AT(0x1176) z.A = 0x02;
  DL_NEXT(0x1178, 7)
  DL_AT(0x1178) dl_var::main_mode.set(z.A);
  DL_NEXT(0x117B, 13)
  DL_AT(0x117B) dl_xor(z.A);
  DL_NEXT(0x117C, 4)
  DL_AT(0x117C) dl_var::mode2_state.set(z.A);
  DL_NEXT(0x117F, 13)
  DL_AT(0x117F) dl_var::gain_table_new.set(z.A);
  DL_NEXT(0x1182, 13)
  DL_AT(0x1182) DL_RET(10)
  DL_AT(0x1183) DL_RET(10)
  DL_ROUTINE_END
}

// Main mode 0x20 from its start: the decoder's 0xCA and the start-up's
// handshake.
void rt_115F() {
  dl_regs& z = dl_ctx.Z;
  DL_ROUTINE_BEGIN
  DL_AT(0x115F) z.A = 0x20;
  DL_NEXT(0x1161, 7)
  DL_AT(0x1161) dl_var::main_mode.set(z.A);
  DL_NEXT(0x1164, 13)
  DL_AT(0x1164) dl_xor(z.A);
  DL_NEXT(0x1165, 4)
  DL_AT(0x1165) dl_var::mode20_state.set(z.A);
  DL_NEXT(0x1168, 13)
  DL_AT(0x1168) dl_var::mode20_sel.set(z.A);
  DL_NEXT(0x116B, 13)
  DL_AT(0x116B) DL_RET(10)
  DL_ROUTINE_END
}
