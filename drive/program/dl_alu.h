// The Z80's arithmetic and logic as the drive program's routines perform
// it: each helper changes A (or the register it is given) and F exactly as
// the instruction does, undocumented bits 5 and 3 included.
#pragma once
#include <cstdint>

#include "drive/program/dl_machine.h"

inline uint16_t dl_hl() { return uint16_t(dl_ctx.Z.H << 8 | dl_ctx.Z.L); }
inline uint16_t dl_de() { return uint16_t(dl_ctx.Z.D << 8 | dl_ctx.Z.E); }
inline uint16_t dl_bc() { return uint16_t(dl_ctx.Z.B << 8 | dl_ctx.Z.C); }
inline void dl_set_hl(uint16_t v) { dl_ctx.Z.H = uint8_t(v >> 8), dl_ctx.Z.L = uint8_t(v); }
inline void dl_set_de(uint16_t v) { dl_ctx.Z.D = uint8_t(v >> 8), dl_ctx.Z.E = uint8_t(v); }
inline void dl_set_bc(uint16_t v) { dl_ctx.Z.B = uint8_t(v >> 8), dl_ctx.Z.C = uint8_t(v); }

inline bool dl_flag(uint8_t bit) { return (dl_ctx.Z.F & bit) != 0; }
inline bool dl_zero() { return dl_flag(k_dl_flag_z); }
inline bool dl_carry() { return dl_flag(k_dl_flag_c); }

// S, Z, 5 and 3 of a result.
inline uint8_t dl_szxy(uint8_t v) {
  return uint8_t((v & (k_dl_flag_s | k_dl_flag_5 | k_dl_flag_3)) | (v ? 0 : k_dl_flag_z));
}

// AND, OR, XOR: P/V the parity, C and N cleared, H set for AND only.
inline void dl_and(uint8_t v) {
  uint8_t a = dl_ctx.Z.A &= v;
  dl_ctx.Z.F = uint8_t(dl_szxy(a) | g_par[a] | k_dl_flag_h);
}
inline void dl_or(uint8_t v) {
  uint8_t a = dl_ctx.Z.A |= v;
  dl_ctx.Z.F = uint8_t(dl_szxy(a) | g_par[a]);
}
inline void dl_xor(uint8_t v) {
  uint8_t a = dl_ctx.Z.A ^= v;
  dl_ctx.Z.F = uint8_t(dl_szxy(a) | g_par[a]);
}

// A + v + carry in, or A - v - carry in; CP is SUB without the result
// stored, its bits 5 and 3 from the operand.
inline uint8_t dl_add_flags(uint8_t a, uint8_t v, int c) {
  int r = a + v + c;
  uint8_t res = uint8_t(r);
  uint8_t f = dl_szxy(res);
  if ((a ^ v ^ r) & 0x10) f |= k_dl_flag_h;
  if (~(a ^ v) & (a ^ r) & 0x80) f |= k_dl_flag_pv;
  if (r > 0xFF) f |= k_dl_flag_c;
  dl_ctx.Z.F = f;
  return res;
}
inline uint8_t dl_sub_flags(uint8_t a, uint8_t v, int c) {
  int r = a - v - c;
  uint8_t res = uint8_t(r);
  uint8_t f = uint8_t(dl_szxy(res) | k_dl_flag_n);
  if ((a ^ v ^ r) & 0x10) f |= k_dl_flag_h;
  if ((a ^ v) & (a ^ r) & 0x80) f |= k_dl_flag_pv;
  if (r < 0) f |= k_dl_flag_c;
  dl_ctx.Z.F = f;
  return res;
}
inline void dl_add(uint8_t v) { dl_ctx.Z.A = dl_add_flags(dl_ctx.Z.A, v, 0); }
inline void dl_sub(uint8_t v) { dl_ctx.Z.A = dl_sub_flags(dl_ctx.Z.A, v, 0); }
inline void dl_cp(uint8_t v) {
  dl_sub_flags(dl_ctx.Z.A, v, 0);
  dl_ctx.Z.F = uint8_t((dl_ctx.Z.F & ~(k_dl_flag_5 | k_dl_flag_3)) | (v & (k_dl_flag_5 | k_dl_flag_3)));
}

// INC and DEC of a byte: C kept.
inline uint8_t dl_inc(uint8_t v) {
  uint8_t r = uint8_t(v + 1);
  uint8_t f = uint8_t((dl_ctx.Z.F & k_dl_flag_c) | dl_szxy(r));
  if ((r & 0x0F) == 0) f |= k_dl_flag_h;
  if (r == 0x80) f |= k_dl_flag_pv;
  dl_ctx.Z.F = f;
  return r;
}
inline uint8_t dl_dec(uint8_t v) {
  uint8_t r = uint8_t(v - 1);
  uint8_t f = uint8_t((dl_ctx.Z.F & k_dl_flag_c) | dl_szxy(r) | k_dl_flag_n);
  if ((v & 0x0F) == 0) f |= k_dl_flag_h;
  if (v == 0x80) f |= k_dl_flag_pv;
  dl_ctx.Z.F = f;
  return r;
}

// CPL: H and N set, 5 and 3 from the result.
inline void dl_cpl() {
  uint8_t a = dl_ctx.Z.A = uint8_t(~dl_ctx.Z.A);
  dl_ctx.Z.F = uint8_t((dl_ctx.Z.F & (k_dl_flag_s | k_dl_flag_z | k_dl_flag_pv | k_dl_flag_c)) |
                       k_dl_flag_h | k_dl_flag_n | (a & (k_dl_flag_5 | k_dl_flag_3)));
}

// RLCA, RRCA, RLA, RRA: only C, H and N (cleared) and 5 and 3 change.
inline void dl_rot_a(uint8_t a, bool carry) {
  dl_ctx.Z.A = a;
  dl_ctx.Z.F = uint8_t((dl_ctx.Z.F & (k_dl_flag_s | k_dl_flag_z | k_dl_flag_pv)) |
                       (a & (k_dl_flag_5 | k_dl_flag_3)) | (carry ? k_dl_flag_c : 0));
}
inline void dl_rlca() {
  uint8_t a = dl_ctx.Z.A;
  dl_rot_a(uint8_t(a << 1 | a >> 7), a & 0x80);
}
inline void dl_rrca() {
  uint8_t a = dl_ctx.Z.A;
  dl_rot_a(uint8_t(a >> 1 | a << 7), a & 1);
}
inline void dl_rla() {
  uint8_t a = dl_ctx.Z.A;
  dl_rot_a(uint8_t(a << 1 | (dl_carry() ? 1 : 0)), a & 0x80);
}
inline void dl_rra() {
  uint8_t a = dl_ctx.Z.A;
  dl_rot_a(uint8_t(a >> 1 | (dl_carry() ? 0x80 : 0)), a & 1);
}

// The CB rotates and shifts of a byte: S, Z, 5, 3 and P from the result.
inline uint8_t dl_shift_flags(uint8_t r, bool carry) {
  dl_ctx.Z.F = uint8_t(dl_szxy(r) | g_par[r] | (carry ? k_dl_flag_c : 0));
  return r;
}
inline uint8_t dl_rl(uint8_t v) { return dl_shift_flags(uint8_t(v << 1 | (dl_carry() ? 1 : 0)), v & 0x80); }
inline uint8_t dl_rr(uint8_t v) { return dl_shift_flags(uint8_t(v >> 1 | (dl_carry() ? 0x80 : 0)), v & 1); }
inline uint8_t dl_rrc(uint8_t v) { return dl_shift_flags(uint8_t(v >> 1 | v << 7), v & 1); }
inline uint8_t dl_sla(uint8_t v) { return dl_shift_flags(uint8_t(v << 1), v & 0x80); }
inline uint8_t dl_srl(uint8_t v) { return dl_shift_flags(uint8_t(v >> 1), v & 1); }

// BIT n of a register (5 and 3 from the register) or of (IX+d) (5 and 3
// from the high byte of the address).
inline void dl_bit_of(int n, uint8_t v, uint8_t xy) {
  uint8_t bit = uint8_t(v & (1u << n));
  dl_ctx.Z.F = uint8_t((dl_ctx.Z.F & k_dl_flag_c) | k_dl_flag_h | (bit ? 0 : k_dl_flag_z | k_dl_flag_pv) |
                       (bit & k_dl_flag_s) | (xy & (k_dl_flag_5 | k_dl_flag_3)));
}
inline void dl_bit(int n, uint8_t v) { dl_bit_of(n, v, v); }

// ADD HL,rr and ADD IX,rr: H from bit 11, C from bit 15, 5 and 3 from the
// result's high byte, N cleared; S, Z and P/V kept.
inline uint16_t dl_add16(uint16_t a, uint16_t v) {
  uint32_t r = uint32_t(a) + v;
  uint8_t f = uint8_t(dl_ctx.Z.F & (k_dl_flag_s | k_dl_flag_z | k_dl_flag_pv));
  if ((a ^ v ^ r) & 0x1000) f |= k_dl_flag_h;
  if (r > 0xFFFF) f |= k_dl_flag_c;
  f |= uint8_t((r >> 8) & (k_dl_flag_5 | k_dl_flag_3));
  dl_ctx.Z.F = f;
  return uint16_t(r);
}
inline void dl_add_hl(uint16_t v) { dl_set_hl(dl_add16(dl_hl(), v)); }

// A call: the return address pushed, on to the target through the runner.
inline void dl_call(uint16_t target, uint16_t ret) {
  dl_push(ret);
  dl_ctx.Z.PC = target;
}
