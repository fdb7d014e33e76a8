// The current matrix library, as native functions and as guest routines at
// their guest addresses.
//
// Rounding: every product, sum and quotient is the guest's single-precision
// one (guest_single), and a multiply-add a x m + c is the guest's single
// multiply-add, rounded once from the exact value: the double sum of the
// exact product and c rounded again to single can miss it by the last
// place. NaNs pass as the guest passes them, in its operands' order; the
// order of the additions below is the guest's.
#include "game/system/matrix.h"

#include <cstring>

#include "game/system/fprf.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::madd;
using guest_single::msub;
using guest_single::mul;
using guest_single::nmadd;
using guest_single::nmsub;
using guest_single::quo;
using guest_single::sub;

// Offsets of the axes and the translation in the twelve values.
constexpr int k_x = 0;
constexpr int k_y = 3;
constexpr int k_z = 6;
constexpr int k_t = 9;

// r16-r31 and the frame the epilogue pops.
constexpr int k_saved_first = 16;
constexpr int k_saved_count = 16;
constexpr uint32_t k_epilogue_frame = 64;


inline double* cur() { return &kt_ctx.f[k_mtx_first_reg]; }


// Whether count words from address lie whole in guest RAM: there the
// values are read and written in place from RAM's base, taken once; any
// other address goes word by word through the accessors, as before.
bool words_in_ram(uint32_t address, int count) {
  return uint64_t(address) + 4 * uint64_t(count) <= k_ram_size;
}

void load_values(uint32_t address, double* values, int count) {
  if (words_in_ram(address, count)) [[likely]] {
    const uint8_t* ram = kt_ram_base + address;
#pragma GCC unroll 12
    for (int k = 0; k < count; k++) {
      uint32_t word;
      std::memcpy(&word, ram + 4 * k, 4);
      values[k] = kt_bits_float(__builtin_bswap32(word));
    }
    return;
  }
  for (int k = 0; k < count; k++) values[k] = kt_rf32(address + 4 * k);
}

void store_values(uint32_t address, const double* values, int count) {
  if (words_in_ram(address, count)) [[likely]] {
    uint8_t* ram = kt_ram_base + address;
#pragma GCC unroll 12
    for (int k = 0; k < count; k++) {
      const uint32_t word = __builtin_bswap32(kt_float_bits(static_cast<float>(values[k])));
      std::memcpy(ram + 4 * k, &word, 4);
    }
    return;
  }
  for (int k = 0; k < count; k++) kt_wf32(address + 4 * k, values[k]);
}

// The turn of the axis pair at offsets a and b: every product with the
// sine is taken from the old axes before either axis changes.
void turn(int a, int b, double s, double c) {
  double* m = cur();
  double t[3];
  double u[3];
  for (int i = 0; i < 3; i++) {
    t[i] = mul(m[a + i], s);
    u[i] = mul(m[b + i], s);
  }
  for (int i = 0; i < 3; i++) {
    m[a + i] = madd(m[a + i], c, u[i]);
    m[b + i] = msub(m[b + i], c, t[i]);
  }
}

// The pairs (A, B) of each turn.
void turn_x(double s, double c) { turn(k_z, k_y, s, c); }
void turn_x_neg(double s, double c) { turn(k_y, k_z, s, c); }
void turn_y(double s, double c) { turn(k_x, k_z, s, c); }
void turn_y_neg(double s, double c) { turn(k_z, k_x, s, c); }
void turn_z(double s, double c) { turn(k_y, k_x, s, c); }
void turn_z_neg(double s, double c) { turn(k_x, k_y, s, c); }

struct sine_cosine {
  double s;
  double c;
};

sine_cosine sincos_of(uint32_t angle) {
  float s;
  float c;
  vorn_sincos(angle, &s, &c);
  return {s, c};
}

// Concatenation with the matrix at address, its rotation handed out in n.
void concat(uint32_t address, double n[9]) {
  double t[3];
  load_values(address, n, k_mtx_rot_values);
  load_values(address + 4 * k_mtx_rot_values, t, 3);
  double* m = cur();
  for (int i = 0; i < 3; i++) {
    m[k_t + i] = madd(m[k_z + i], t[2], madd(m[k_y + i], t[1], madd(m[k_x + i], t[0], m[k_t + i])));
  }
  mtx_rotate_by_m(n);
}

template <bool WithTranslation>
void transform(const double* in, double* out) {
  const double* m = cur();
  double x = in[0], y = in[1], z = in[2];
  double r[3];
  for (int i = 0; i < 3; i++) {
    double first = WithTranslation ? madd(m[k_x + i], x, m[k_t + i]) : mul(m[k_x + i], x);
    r[i] = madd(m[k_z + i], z, madd(m[k_y + i], y, first));
  }
  for (int i = 0; i < 3; i++) out[i] = r[i];
}

// The current matrix's point or direction adapter: f1-f3 in and out, the
// input moved to f4-f6, FPRF from the result's z.
void transform_abi(void (*routine)(const double*, double*)) {
  double in[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  routine(in, &kt_ctx.f[1]);
  for (int i = 0; i < 3; i++) kt_ctx.f[4 + i] = in[i];
}

}  // namespace

// ---- load, store and the matrix stack ------------------------------------------------

void mtx_load(uint32_t address) { load_values(address, cur(), k_mtx_values); }
void mtx_load_rot(uint32_t address) { load_values(address, cur(), k_mtx_rot_values); }
void mtx_store(uint32_t address) { store_values(address, cur(), k_mtx_values); }
void mtx_store_rot(uint32_t address) { store_values(address, cur(), k_mtx_rot_values); }

void mtx_push() {
  kt_ctx.r[1] -= k_mtx_bytes;
  mtx_store(kt_ctx.r[1]);
}

void mtx_pop() {
  mtx_load(kt_ctx.r[1]);
  kt_ctx.r[1] += k_mtx_bytes;
}

// ---- building and combining --------------------------------------------------------------

double mat_identity_rot() {
  double one = kt_rf32(k_image_one);
  double zero = sub(one, one);
  double* m = cur();
  for (int k = 0; k < k_mtx_rot_values; k++) m[k] = k % 4 == 0 ? one : zero;
  return zero;
}

void mtx_identity_rot() { static_cast<void>(mat_identity_rot()); }

void mtx_identity() {
  double zero = mat_identity_rot();
  for (int i = 0; i < 3; i++) cur()[k_t + i] = zero;
}

// New axis j = X n[3j] + Y n[3j+1] + Z n[3j+2], all from the old axes.
void mtx_rotate_by_m(const double n[9]) {
  double* m = cur();
  double r[9];
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 3; i++) {
      r[3 * j + i] =
          madd(m[k_z + i], n[3 * j + 2], madd(m[k_y + i], n[3 * j + 1], mul(m[k_x + i], n[3 * j])));
    }
  }
  for (int k = 0; k < k_mtx_rot_values; k++) m[k] = r[k];
}

void mtx_rotate_by(uint32_t address) {
  double n[9];
  load_values(address, n, k_mtx_rot_values);
  mtx_rotate_by_m(n);
}

void mtx_concat(uint32_t address) {
  double n[9];
  concat(address, n);
}

void mat_invert(double c[12]) {
  double* m = cur();
  const double x0 = m[0], x1 = m[1], x2 = m[2];
  const double y0 = m[3], y1 = m[4], y2 = m[5];
  const double z0 = m[6], z1 = m[7], z2 = m[8];
  const double t0 = m[9], t1 = m[10], t2 = m[11];
  c[0] = msub(y1, z2, mul(y2, z1));
  c[1] = msub(z1, x2, mul(z2, x1));
  c[2] = msub(y2, x1, mul(y1, x2));
  c[3] = msub(y2, z0, mul(z2, y0));
  c[4] = msub(z2, x0, mul(z0, x2));
  c[5] = msub(y0, x2, mul(y2, x0));
  c[6] = msub(z1, y0, mul(y1, z0));
  c[7] = msub(z0, x1, mul(z1, x0));
  c[8] = msub(y1, x0, mul(y0, x1));
  for (int i = 0; i < 3; i++) c[k_t + i] = nmadd(t2, c[6 + i], madd(t1, c[3 + i], mul(t0, c[i])));
  double d = madd(x2, c[6], madd(x1, c[3], mul(x0, c[0])));
  // A single-precision division: d = 0 gives an infinity, and the products
  // below infinities and NaNs, as on the board.
  double r = quo(1.0, d);
  for (int k = 0; k < k_mtx_values; k++) m[k] = mul(c[k], r);
}

void mtx_invert() {
  double cofactors[12];
  mat_invert(cofactors);
}

void mtx_rotate_x(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_x(sc.s, sc.c);
}

void mtx_rotate_x_neg(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_x_neg(sc.s, sc.c);
}

void mtx_rotate_y(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_y(sc.s, sc.c);
}

void mtx_rotate_y_neg(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_y_neg(sc.s, sc.c);
}

void mtx_rotate_z(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_z(sc.s, sc.c);
}

void mtx_rotate_z_neg(uint32_t angle) {
  sine_cosine sc = sincos_of(angle);
  turn_z_neg(sc.s, sc.c);
}

void mtx_rotate_y_sc(double sine, double cosine) { turn_y(sine, cosine); }
void mtx_rotate_z_sc(double sine, double cosine) { turn_z(sine, cosine); }

// R from the axis (a, b, c), the sine s and the cosine k: q(x) is x x k - k,
// and f, g, h are the products ab, bc, ac times 1 - k.
void mtx_rotate_axis_sc(const double axis[3], double s, double k) {
  const double a = axis[0], b = axis[1], c = axis[2];
  auto q = [k](double v) { return msub(mul(v, v), k, k); };
  double ab = mul(a, b);
  double bc = mul(b, c);
  double ac = mul(a, c);
  double f = nmsub(k, ab, ab);
  double g = nmsub(k, bc, bc);
  double h = nmsub(k, ac, ac);
  const double r[9] = {
      sub(mul(a, a), q(a)), madd(c, s, f),        nmsub(b, s, h),
      nmsub(c, s, f),       sub(mul(b, b), q(b)), madd(s, a, g),
      madd(b, s, h),        nmsub(s, a, g),       sub(mul(c, c), q(c)),
  };
  mtx_rotate_by_m(r);
  double* m = cur();
  for (int i = 0; i < 3; i++) m[k_t + i] = kt_single(m[k_t + i]);
}

void mtx_rotate_axis(double x, double y, double z, uint32_t angle) {
  const double axis[3] = {x, y, z};
  sine_cosine sc = sincos_of(angle);
  mtx_rotate_axis_sc(axis, sc.s, sc.c);
}

void mtx_scale(double sx, double sy, double sz) {
  double* m = cur();
  for (int i = 0; i < 3; i++) {
    m[k_x + i] = mul(m[k_x + i], sx);
    m[k_y + i] = mul(m[k_y + i], sy);
    m[k_z + i] = mul(m[k_z + i], sz);
  }
}

void mtx_translate(double x, double y, double z) {
  double* m = cur();
  for (int i = 0; i < 3; i++) {
    m[k_t + i] = madd(m[k_z + i], z, madd(m[k_y + i], y, madd(m[k_x + i], x, m[k_t + i])));
  }
}

void mtx_load_translation(double x, double y, double z) {
  double one = kt_rf32(k_image_one);
  double zero = sub(z, z);
  double* m = cur();
  for (int k = 0; k < k_mtx_rot_values; k++) m[k] = k % 4 == 0 ? one : zero;
  m[k_t] = x;
  m[k_t + 1] = y;
  m[k_t + 2] = z;
}

// ---- transforms --------------------------------------------------------------------------

void mtx_apply_point(const double* in, double* out) { transform<true>(in, out); }
void mtx_apply_dir(const double* in, double* out) { transform<false>(in, out); }

// Component i is the dot product with axis i, its third term added last.
void mtx_unapply_dir(const double* in, double* out) {
  const double* m = cur();
  double x = in[0], y = in[1], z = in[2];
  double r[3];
  for (int i = 0; i < 3; i++) {
    const double* axis = m + 3 * i;
    r[i] = madd(axis[2], z, madd(axis[1], y, mul(axis[0], x)));
  }
  for (int i = 0; i < 3; i++) out[i] = r[i];
}

void mtx_unapply_point(const double* in, double* out) {
  const double* m = cur();
  double local[3];
  for (int i = 0; i < 3; i++) local[i] = sub(in[i], m[k_t + i]);
  mtx_unapply_dir(local, out);
}

// ---- rounding ----------------------------------------------------------------------------

mtx_saved mtx_save() {
  mtx_saved saved;
  const double* m = cur();
#pragma GCC unroll 12
  for (int k = 0; k < k_mtx_values; k++) saved.values[k] = static_cast<float>(m[k]);
  return saved;
}

void mtx_restore(const mtx_saved& saved) {
  double* m = cur();
#pragma GCC unroll 12
  for (int k = 0; k < k_mtx_values; k++) m[k] = saved.values[k];
}

void mtx_round_single() {
  double* m = cur();
#pragma GCC unroll 12
  for (int k = 0; k < k_mtx_values; k++) m[k] = kt_single(m[k]);
}

void mtx_round_single_unused() { mtx_round_single(); }

void unused_matrix_epilogue() {
  mtx_round_single();
  for (int k = 0; k < k_saved_count; k++) {
    kt_ctx.r[k_saved_first + k] = kt_r32(kt_ctx.r[1] + 4 * k);
  }
  kt_ctx.r[0] = kt_ctx.lr;
  kt_ctx.r[1] += k_epilogue_frame;
}

// ---- adapters written by hand: FPRF, arguments in f0 or f9-f11, results in f1-f3 -----

// FPRF from the zero the identity made (X1).
void mtx_identity_abi() {
  mtx_identity();
  sc_fprf(kt_ctx.f[k_mtx_first_reg + k_x + 1]);
}

void mtx_identity_rot_abi() { sc_fprf(mat_identity_rot()); }

void mtx_rotate_by_regs_abi() {
  double n[9];
  for (int k = 0; k < 9; k++) n[k] = kt_ctx.f[k];
  mtx_rotate_by_m(n);
}

// Leaves the argument's rotation in f0-f8, as loaded.
void mtx_concat_abi() {
  double n[9];
  concat(kt_ctx.r[3], n);
  for (int k = 0; k < 9; k++) kt_ctx.f[k] = n[k];
  sc_fprf(kt_ctx.f[28]);
}

// The opposite turns leave the angle's sine and cosine in f1 and f2.
void mtx_rotate_x_neg_abi() {
  sine_cosine sc = sincos_of(kt_ctx.r[3]);
  turn_x_neg(sc.s, sc.c);
  kt_ctx.f[1] = sc.s;
  kt_ctx.f[2] = sc.c;
  sc_fprf(kt_ctx.f[28]);
}

void mtx_rotate_y_sc_abi() {
  mtx_rotate_y_sc(kt_ctx.f[1], kt_ctx.f[2]);
  sc_fprf(kt_ctx.f[22]);
}

void mtx_rotate_y_neg_abi() {
  sine_cosine sc = sincos_of(kt_ctx.r[3]);
  turn_y_neg(sc.s, sc.c);
  kt_ctx.f[1] = sc.s;
  kt_ctx.f[2] = sc.c;
  sc_fprf(kt_ctx.f[22]);
}

void mtx_rotate_z_neg_abi() {
  sine_cosine sc = sincos_of(kt_ctx.r[3]);
  turn_z_neg(sc.s, sc.c);
  kt_ctx.f[1] = sc.s;
  kt_ctx.f[2] = sc.c;
  sc_fprf(kt_ctx.f[25]);
}

void mtx_rotate_axis_sc_abi() {
  const double axis[3] = {kt_ctx.f[9], kt_ctx.f[10], kt_ctx.f[11]};
  mtx_rotate_axis_sc(axis, kt_ctx.f[1], kt_ctx.f[2]);
  sc_fprf(kt_ctx.f[28]);
}

void mtx_scale_abi() {
  mtx_scale(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]);
  sc_fprf(kt_ctx.f[28]);
}

void mtx_translate_abi() {
  mtx_translate(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]);
  sc_fprf(kt_ctx.f[31]);
}

void mtx_load_translation_abi() {
  mtx_load_translation(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]);
  sc_fprf(kt_ctx.f[21]);
}

void mtx_apply_point_abi() {
  transform_abi(mtx_apply_point);
  sc_fprf(kt_ctx.f[3]);
}

void mtx_apply_dir_abi() {
  transform_abi(mtx_apply_dir);
  sc_fprf(kt_ctx.f[3]);
}

void mtx_unapply_point_abi() {
  double in[3] = {kt_ctx.f[1], kt_ctx.f[2], kt_ctx.f[3]};
  mtx_unapply_point(in, &kt_ctx.f[1]);
}

void mtx_unapply_dir_abi() { transform_abi(mtx_unapply_dir); }

SYSTEM_MATRIX_ROUTINES(KT_ROUTINE_FORMS)
