// The D9 vertex program on the CPU. See vs_emul.h. Every step reads the
// packed vertex's floats and the constant registers by the names the
// program gives them, and forms each product in the operand order the
// scene model's own vertex program uses, so that where the two agree in
// their rules they agree to the bit.
#include "render/check/vs_emul.h"

#include <cmath>
#include <cstring>

#include "r3d/walk/r3d_model_words.h"
#include "runtime/ppc/bits.h"

namespace {

using r3d_model_words::k_exp;
using r3d_model_words::k_mult;
using r3d_model_words::k_opaque_alpha;

// The table column is masked with this less one, so it must stay a power of two.
constexpr uint32_t k_table_words = 4096;
constexpr float k_sheet_width = 2048.0f;
constexpr float k_page_height = 1024.0f;
// The light clamp keeps the base colour at board steps below this one.
constexpr float k_step_unscaled_below = 17.0f;
// Unlit colours are boosted at board steps above this one.
constexpr float k_step_boost_above = 20.0f;

// The vertex's inputs by their register names.
struct inputs_t {
  // Each pointer reaches four floats. The fourth ones carry separate values: p0[3] a stored sun
  // term, n0[3] a weight on the translation, f0[3] a sign or scale, s0[3] the alpha.
  const float *p0, *n0, *f0, *s0, *t4, *t5, *t6, *t7;
};
// The pointers run into the vertex itself, eight groups of four floats, so the result is good only
// while the vertex lives.
inputs_t inputs_of(const r3d_d9_vertex_t* v) {
  const float* f = v->f;
  return inputs_t{f, f + 4, f + 8, f + 12, f + 16, f + 20, f + 24, f + 28};
}

struct consts_t {
  const float *proj, *sun, *amb, *misc;
  const float *r0, *r1, *r2, *im, *iu;
};

// Flag bit k of a number: floor(f x 2^-k) x 0.5 less its floor.
bool bitf(float f, int k) {
  // For f = 6 and k = 1 this is floor(3) x 0.5 = 1.5, whose fraction 0.5 means set; for k = 0 it
  // is 3, whose fraction 0 means clear. Flags must be whole numbers a float holds exactly.
  const float half = std::floor(f * std::ldexp(1.0f, -k)) * 0.5f;
  return half - std::floor(half) > 0.25f;
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The three rows applied to a vector, without and with the translation.
void rows_apply(const consts_t& c, const float* v, float out[3]) {
  out[0] = dot3(c.r0, v);
  out[1] = dot3(c.r1, v);
  out[2] = dot3(c.r2, v);
}
void rows_place(const consts_t& c, const float* v, float out[3]) {
  out[0] = dot3(c.r0, v) + c.r0[3];
  out[1] = dot3(c.r1, v) + c.r1[3];
  out[2] = dot3(c.r2, v) + c.r2[3];
}

// Both vectors are taken into view space before the test. A dot product of exactly zero counts as
// facing and is kept.
bool faces_away(const inputs_t& in, const consts_t& c) {
  float f[3], s[3];
  rows_apply(c, in.f0, f);
  for (float& x : f) x = in.f0[3] * x;
  rows_apply(c, in.s0, s);
  // The translation is weighted by n0[3]: at 1 the s0 vector is placed like a point, at 0 it is
  // only turned.
  s[0] += in.n0[3] * c.r0[3];
  s[1] += in.n0[3] * c.r1[3];
  s[2] += in.n0[3] * c.r2[3];
  return dot3(s, f) > 0;
}

void base_colour(const inputs_t& in, const consts_t& c, const r3d_d9_ctab_view_t& ctab, float rgb[3]) {
  const float flags = in.t5[0];
  if (bitf(flags, 10)) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    // With 8 rows and im[2] = 0.4375 the product is 3.5, which picks row 3.
    const float row = std::floor(float(ctab.rows) * c.im[2]);
    // The comparisons are written negated so that a NaN row fails them too and gives black before
    // it can become an index.
    if (!ctab.tables || !(row >= 0) || !(row < float(ctab.rows)) || !(row < float(ctab.held))) return;
    const uint32_t column = uint32_t(kt_sat_i32(in.t4[2])) & (k_table_words - 1);
    const uint32_t e = ctab.tables[uint64_t(row) * k_table_words + column];
    rgb[0] = float(e >> 16 & 0xFF) / 255.0f;
    rgb[1] = float(e >> 8 & 0xFF) / 255.0f;
    rgb[2] = float(e & 0xFF) / 255.0f;
    return;
  }
  // The colour is one whole number, red x 65,536 + green x 256 + blue. 8,405,024 gives red 128,
  // green 32,832 - 32,768 = 64 and blue 32.
  const float colour = in.t4[3];
  const float red = std::floor(colour / 65536.0f);
  const float green = std::floor(colour / 256.0f) - red * 256.0f;
  const float blue = colour - std::floor(colour / 256.0f) * 256.0f;
  rgb[0] = red / 255.0f;
  rgb[1] = green / 255.0f;
  rgb[2] = blue / 255.0f;
}

// The range is -1 to 1, or 0 to 1 with no_negative: -2 becomes -1 or 0.
float clamp_sun(float sun, bool no_negative) {
  if (sun > 1) return 1;
  if (sun < -1) return no_negative ? 0.0f : -1.0f;
  if (no_negative && sun <= 0) return 0;
  return sun;
}

float specular_of(const inputs_t& in, const consts_t& c, float sun, const float vn[3]) {
  const float k = in.t5[3] / 63.0f;
  if (bitf(in.t5[0], 2)) {
    const float index = in.t5[1];
    // The cuts lie halfway between whole numbers, so a slightly inexact index still picks its own
    // entry; anything from 2.5 up picks the last.
    const int sel = index < 0.5f ? 0 : index < 1.5f ? 1 : index < 2.5f ? 2 : 3;
    if (!(sun > 0)) return 0;
    const float power = float(std::pow(double(sun), double(k_exp[sel])));
    return k * c.sun[3] * (power * k_mult[sel]);
  }
  // Only the z component of the sun reflected about the normal is formed. It takes the dot product
  // afresh, neither clamped nor replaced by the stored sun term.
  const float r = 2 * dot3(c.sun, vn) * vn[2] - c.sun[2];
  return r > 0 ? k * c.sun[3] * r : 0.0f;
}

// The lit path: colour, light colour, specular and a raised alpha.
void light_lit(const inputs_t& in, const consts_t& c, const float rgb[3], bool opaque, float out[16]) {
  float vn[3];
  rows_apply(c, in.n0, vn);
  for (float& x : vn) x = in.f0[3] * x * c.im[1];
  // Translucent vertices never get a negative sun term, whatever amb[1] says.
  const bool no_negative = c.amb[1] > 0 || !opaque;
  const float sun = clamp_sun(bitf(in.t5[0], 1) ? in.p0[3] : dot3(c.sun, vn), no_negative);
  const float intensity = sun * c.sun[3] + c.amb[0];
  // Here the base colour and the intensity also go out separately; otherwise out[15] keeps the -1
  // the caller put there.
  if (c.misc[1] > 0) {
    out[12] = rgb[0];
    out[13] = rgb[1];
    out[14] = rgb[2];
    out[15] = intensity;
  }
  // At board step 16 an intensity of 1.3 leaves the colour as it is; at step 18 the colour is
  // multiplied by 1.3.
  const bool unscaled = c.misc[0] < k_step_unscaled_below && intensity > 1;
  for (int k = 0; k < 3; ++k) out[6 + k] = unscaled ? rgb[k] : rgb[k] * intensity;
  if (!bitf(in.t5[0], 3)) return;
  out[11] = specular_of(in, c, sun, vn);
  // This needs out[9] filled beforehand. The caller's opaque test uses the alpha from before this
  // raise, so a highlight does not change the translucency flags.
  if (out[9] < 1 && out[11] > out[9]) out[9] = out[11];
}

void light_unlit(const inputs_t& in, const consts_t& c, const float rgb[3], float out[16]) {
  float k = 1;
  if (c.misc[0] > k_step_boost_above) k = bitf(in.t5[0], 1) ? 1 + in.p0[3] + c.amb[0] : 1.5f;
  for (int i = 0; i < 3; ++i) out[6 + i] = rgb[i] * k;
}

float fog_of(const inputs_t& in, const consts_t& c, float view_z) {
  // With amb[2] = 0.01, amb[3] = -0.5 and view_z = -100, g is 0.5; a t5[2] of 8 then halves it to
  // 0.25.
  float g = -view_z * c.amb[2] + c.amb[3];
  g = g < 0 ? 0 : g > 1 ? 1 : g;
  return g * (in.t5[2] / 16.0f);
}

uint16_t truncated16(float v) { return uint16_t(kt_sat_i32(v)); }

void texture_state(const inputs_t& in, const consts_t& c, r3d_d9_tex_state_t* tex) {
  const float a = in.t6[0] + c.iu[0], b = in.t6[1] + c.iu[1];
  // Flooring wraps negatives upwards as well: -10 becomes 2,038.
  const float x = a - k_sheet_width * std::floor(a / k_sheet_width);
  const float y = b - k_page_height * std::floor(b / k_page_height);
  // An iu[2] of 1 swaps pages 0 and 1 through the absolute difference, 0 leaves them, and above
  // 1.5 page 2 is forced.
  const float page = c.iu[2] > 1.5f ? 2 * k_page_height : std::fabs(in.t6[2] - c.iu[2]) * k_page_height;
  tex->x = truncated16(x);
  tex->y = truncated16(y + page);
  tex->width = truncated16(in.t7[0]);
  tex->height = truncated16(in.t7[1]);
  tex->format = uint8_t(kt_sat_i32(in.t6[3]));
  const float flags = in.t5[0];
  tex->flags = k_batch_textured | (bitf(flags, 5) ? k_batch_mirror_u : 0) | (bitf(flags, 6) ? k_batch_mirror_v : 0) |
               (bitf(flags, 7) ? k_batch_contour : 0) | (bitf(flags, 8) ? k_batch_tex_alpha : 0);
}

}  // namespace

int r3d_d9_vs_emul(const r3d_d9_vertex_t* vertex, const r3d_d9_vp_consts_a_t* vc, const r3d_d9_inst_consts_t* ic,
                   const r3d_d9_ctab_view_t& ctab, float out[16], r3d_d9_tex_state_t* tex) {
  std::memset(tex, 0, sizeof *tex);
  const inputs_t in = inputs_of(vertex);
  const consts_t c{vc->f,     vc->f + 4,  vc->f + 8,  vc->f + 12, ic->f,
                   ic->f + 4, ic->f + 8,  ic->f + 12, ic->f + 16};
  const float alpha = in.s0[3] * c.im[0];
  if (alpha <= 0) return 0;
  if (faces_away(in, c)) return 0;
  std::memset(out, 0, 16 * sizeof(float));
  float view[3];
  rows_place(c, in.p0, view);
  // The terms in view z turn into constant offsets once the result is divided by w, which is -view
  // z.
  out[0] = c.proj[0] * view[0] + c.proj[1] * view[2];
  out[1] = c.proj[2] * view[1] + c.proj[3] * view[2];
  out[2] = c.misc[2];
  out[3] = -view[2];
  float rgb[3];
  base_colour(in, c, ctab, rgb);
  out[9] = alpha;
  out[15] = -1;
  const bool opaque = alpha >= k_opaque_alpha;
  if (bitf(in.t5[0], 0))
    light_lit(in, c, rgb, opaque, out);
  else
    light_unlit(in, c, rgb, out);
  out[10] = fog_of(in, c, view[2]);
  out[4] = in.t4[0];
  out[5] = in.t4[1];
  if (bitf(in.t5[0], 4)) texture_state(in, c, tex);
  // The translucency bits are added last because texture_state assigns the flags outright; they
  // are set for untextured vertices too.
  const bool blended_bit = bitf(in.t5[0], 9);
  if (!opaque)
    tex->flags |= k_batch_translucent | k_batch_poly_alpha;
  else if (blended_bit)
    tex->flags |= k_batch_translucent;
  return 1;
}
