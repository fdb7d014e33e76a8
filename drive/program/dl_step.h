// The routine contract of the drive program, and the one place that charges
// its instructions.
//
// A routine takes no arguments and returns nothing. It starts at the
// instruction at PC, one of its own resume points, and performs the
// program's instructions one at a time on dl_ctx, the memories and the
// latches, adding each one's T-states to cy. After each it compares cy with
// dl_lim: at or beyond the limit it stores the next instruction's address
// in PC and returns (a started instruction always completes). When the
// next instruction is not its own (a jump, call or return elsewhere) it
// stores that address in PC and returns, so calls between routines pass
// through the runner.
//
// Costs are the Z80's T-states, with the contract's own: an (IX+d) or
// (IY+d) operand 4 more than the Z80, DJNZ 13 or 8, and LDIR one step an
// iteration, 21 with PC left on the instruction and 16 for the last. An OUT
// also lowers dl_lim to the NMI's due time, so that the routine stops there
// and the runner needs no test between instructions.
//
// A routine is written as a switch on PC, a case an instruction in address
// order, each instruction falling through to the next:
//
//   void rt_0100() {
//     DL_ROUTINE_BEGIN
//     DL_AT(0x0100) dl_ctx.Z.A = 0x07; DL_NEXT(0x0102, 7)
//     DL_AT(0x0102) if (dl_out(0x10, dl_ctx.Z.A, k_dl_t_out_n)) DL_STOP(0x0104)
//     DL_AT(0x0104) DL_JUMP_HERE(0x0100, 10)
//     DL_ROUTINE_END
//   }
//
// Its cases are its resume points, listed again for its row (DL_POINTS in
// dl_rows.h), from which the runner's tables are made.
#pragma once
#include <cstdint>

#include "drive/program/dl_machine.h"

// ---- costs the contract fixes --------------------------------------------------------

constexpr int32_t k_dl_t_index_extra = 4;  // an (IX+d) or (IY+d) operand
constexpr int32_t k_dl_t_djnz_taken = 13;
constexpr int32_t k_dl_t_djnz_out = 8;
constexpr int32_t k_dl_t_ldir_more = 21;  // an iteration that repeats
constexpr int32_t k_dl_t_ldir_last = 16;
constexpr int32_t k_dl_t_nmi = 11;        // the NMI's entry
constexpr int32_t k_dl_t_out_n = 11;      // OUT (n),A
constexpr int32_t k_dl_t_out_c = 12;      // OUT (C),r
constexpr int32_t k_dl_t_in_n = 11;       // IN A,(n)
constexpr int32_t k_dl_t_in_c = 12;       // IN r,(C)
constexpr int32_t k_dl_t_retn = 14;
constexpr int32_t k_dl_t_bit_hl = 12;     // BIT n,(HL)

// The cost of an instruction with an (IX+d) or (IY+d) operand, from the
// Z80's: LD r,(IX+d) 19 becomes 23, INC (IX+d) 23 becomes 27.
constexpr int32_t dl_t_indexed(int32_t z80_t) { return z80_t + k_dl_t_index_extra; }

// ---- charging --------------------------------------------------------------------------

// Whether the routine has reached its limit.
inline bool dl_at_limit() { return dl_ctx.cy >= dl_ctx.dl_lim; }

// Charges one instruction's T-states: true when the routine must stop.
inline bool dl_charge(int32_t t) {
  dl_ctx.cy += t;
  return dl_at_limit();
}

// ---- instructions with more to them than their effect -----------------------------------

// OUT before its charge: the stamp of cy before the instruction, the port
// write, and the limit lowered to the NMI's due time when the timer runs.
inline void dl_out_write(uint8_t port, uint8_t byte) {
  dl_io.out_stamp = double(dl_ctx.cy);
  dio_out(port, byte);
  if (dl_io.timer_armed) {
    int64_t due = int64_t(dl_io.next_nmi);
    if (due < dl_ctx.dl_lim) dl_ctx.dl_lim = due;
  }
}

// The whole OUT, t charged: true when the routine must stop.
inline bool dl_out(uint8_t port, uint8_t byte, int32_t t) {
  dl_out_write(port, byte);
  return dl_charge(t);
}

// IN r,(C): the byte read, with S, Z, bits 5 and 3 and P/V from it, H and
// N cleared and C kept. (IN A,(n) is dio_in and leaves the flags.)
inline uint8_t dl_in_c() {
  uint8_t v = dio_in(dl_ctx.Z.C);
  uint8_t f = dl_ctx.Z.F & k_dl_flag_c;
  f |= v & (k_dl_flag_s | k_dl_flag_5 | k_dl_flag_3);
  if (v == 0) f |= k_dl_flag_z;
  dl_ctx.Z.F = f | g_par[v];
  return v;
}

// DJNZ: B less one, charged 13 when it jumps (B not 0) and 8 when it falls
// through; true when it jumps.
inline bool dl_djnz() {
  uint8_t b = --dl_ctx.Z.B;
  dl_ctx.cy += b ? k_dl_t_djnz_taken : k_dl_t_djnz_out;
  return b != 0;
}

// One iteration of LDIR: (DE) = (HL), both up one, BC down one, H and N
// cleared, P/V while BC is not 0, bits 3 and 5 from bits 3 and 1 of the
// byte moved plus A. Charged 21 while it repeats and 16 for the last; true
// while it repeats (PC stays on the instruction).
inline bool dl_ldir() {
  dl_regs& z = dl_ctx.Z;
  uint16_t hl = uint16_t(z.H << 8 | z.L), de = uint16_t(z.D << 8 | z.E);
  uint16_t bc = uint16_t(z.B << 8 | z.C);
  uint8_t v = dl_rd8(hl);
  dl_wr8(de, v);
  hl++, de++, bc--;
  z.H = uint8_t(hl >> 8), z.L = uint8_t(hl), z.D = uint8_t(de >> 8), z.E = uint8_t(de);
  z.B = uint8_t(bc >> 8), z.C = uint8_t(bc);
  uint8_t n = uint8_t(v + z.A);
  z.F = uint8_t((z.F & (k_dl_flag_s | k_dl_flag_z | k_dl_flag_c)) | (bc ? k_dl_flag_pv : 0) |
                (n & k_dl_flag_3) | ((n << 4) & k_dl_flag_5));
  dl_ctx.cy += bc ? k_dl_t_ldir_more : k_dl_t_ldir_last;
  return bc != 0;
}

// BIT n,(HL): Z and P/V when the bit is clear, S for a set bit 7, H set, N
// cleared, C kept, and bits 5 and 3 from H.
inline void dl_bit_hl(int n) {
  dl_regs& z = dl_ctx.Z;
  uint8_t bit = uint8_t(dl_rd8(uint16_t(z.H << 8 | z.L)) & (1u << n));
  z.F = uint8_t((z.F & k_dl_flag_c) | k_dl_flag_h | (bit ? 0 : k_dl_flag_z | k_dl_flag_pv) |
                (bit & k_dl_flag_s) | (z.H & (k_dl_flag_5 | k_dl_flag_3)));
}

// RETN: the return address popped, IFF1 = IFF2.
inline void dl_retn() {
  dl_ctx.Z.PC = dl_pop();
  dl_ctx.Z.IFF1 = dl_ctx.Z.IFF2;
}

// The address an (IX+d) or (IY+d) operand names.
inline uint16_t dl_ix(int8_t d) { return uint16_t(dl_ctx.Z.IX + d); }
inline uint16_t dl_iy(int8_t d) { return uint16_t(dl_ctx.Z.IY + d); }

// ---- the shape of a routine ---------------------------------------------------------------

// A PC that is none of the routine's goes back to the runner, which finds
// its routine or stops the board. Each instruction falls through to the
// next; the last of a stretch ends in a stop or a jump (DL_JUMP_OUT where
// the program falls through into another routine's instruction). The loop
// ends at the field's T-state limit at the latest: every instruction,
// jumps back included, charges its cost before the next one runs.
#define DL_ROUTINE_BEGIN   \
  for (;;) {               \
    switch (dl_ctx.Z.PC) { \
      default:             \
        return;
#define DL_ROUTINE_END \
  }                    \
  return;              \
  }
#define DL_AT(pc) \
  [[fallthrough]];  \
  case (pc):
// The routine stops with PC at the next instruction.
#define DL_STOP(next)        \
  {                          \
    dl_ctx.Z.PC = (next);    \
    return;                  \
  }
// Charges the instruction just performed; at the limit the routine stops
// there, else it falls through to the next instruction.
#define DL_NEXT(next, t) \
  if (dl_charge(t)) DL_STOP(next)
// The same after an instruction that charged itself (DJNZ, LDIR).
#define DL_NEXT_CHARGED(next) \
  if (dl_at_limit()) DL_STOP(next)
// A jump, taken, to an instruction of this routine, and one to another
// routine's (or a call or return there, its stack work done).
#define DL_JUMP_HERE(target, t)   \
  {                               \
    dl_ctx.Z.PC = (target);       \
    if (dl_charge(t)) return;     \
    continue;                     \
  }
#define DL_JUMP_OUT(target, t) \
  {                            \
    dl_ctx.Z.PC = (target);    \
    dl_charge(t);              \
    return;                    \
  }
// A repeat of the instruction at pc (LDIR, DJNZ) or a jump back there
// after an instruction that charged itself.
#define DL_AGAIN_CHARGED(pc)   \
  {                            \
    dl_ctx.Z.PC = (pc);        \
    if (dl_at_limit()) return; \
    continue;                  \
  }
// CALL target (17 T-states), ret pushed; and a return, taken, costing t
// (RET 10, RET cc 11), to the address popped.
#define DL_CALL(target, ret) \
  {                          \
    dl_push(ret);            \
    dl_ctx.Z.PC = (target);  \
    dl_charge(17);           \
    return;                  \
  }
#define DL_RET(t)                \
  {                              \
    dl_ctx.Z.PC = dl_pop();      \
    dl_charge(t);                \
    return;                      \
  }
