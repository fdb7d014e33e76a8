// The D9 vertex program on the CPU: its rules case by case, and held to
// the scene model's own vertex program over random vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/render/check/check_fixture.h"

namespace {

using kt_test::chk_case;

// Positions in the 16 floats that emulate writes. The random test compares the same slots with an
// r3d_vertex_t copied into floats, so these numbers follow that struct's order too.
constexpr int k_red = 6, k_alpha = 9, k_light_term = 15;

TEST(D9VsEmul, AlphaOfZeroCullsWhateverTheFacing) {
  // The cull takes in zero and everything below it, and a zero in either the material or the
  // instance is enough. tex starts uninitialised, so the flags check also needs emulate to write
  // it before returning 0.
  for (float pa : {0.0f, -0.5f}) {
    chk_case c;
    c.v.material_alpha = pa;
    float out[16];
    r3d_d9_tex_state_t tex;
    EXPECT_EQ(c.emulate(out, &tex), 0) << pa;
    EXPECT_EQ(tex.flags, 0u);
  }
  chk_case c;
  c.inst.im[0] = 0;
  float out[16];
  r3d_d9_tex_state_t tex;
  EXPECT_EQ(c.emulate(out, &tex), 0);
}

TEST(D9VsEmul, FacingProductOfExactlyZeroDraws) {
  chk_case c;
  c.v.face_normal[2] = 0;
  c.v.face_normal[0] = 1;  // at right angles to the cull point
  float out[16];
  r3d_d9_tex_state_t tex;
  EXPECT_EQ(c.emulate(out, &tex), 1);
  c.v.face_normal[0] = 0;
  c.v.face_normal[2] = -1;  // faces away
  EXPECT_EQ(c.emulate(out, &tex), 0);
}

// The light clamp and the light-colour output on fixed shading.
struct light_row {
  const char* name;
  float shade, ambient, alpha;
  int step;
  float expect_intensity, expect_red_scale;
};
// Shade plus ambient gives the intensity: 0.3 + 1 = 1.3. A sum of -1.5 is held at -1 when opaque
// but at 0 when translucent. At step 16 the colour scale stays at 1 while the light term still
// reports 1.3; at step 21 both are 1.3.
const light_row k_light_rows[] = {
    {"sun -1.5 opaque", -1.5f, 0, 1, 16, -1, -1},
    {"sun -1.5 translucent", -1.5f, 0, 0.5f, 16, 0, 0},
    {"I 1.3 at step 16 keeps the base", 0.3f, 1, 1, 16, 1.3f, 1},
    {"I 1.3 at step 21 scales", 0.3f, 1, 1, 21, 1.3f, 1.3f},
};

TEST(D9VsEmul, LightClampAndIntensity) {
  for (const light_row& r : k_light_rows) {
    chk_case c;
    c.v.state = k_gm_lit | k_gm_fixed;
    c.v.shade = r.shade;
    c.v.material_alpha = r.alpha;
    c.gvp.ambient = r.ambient;
    c.vp.spot_on = 1;
    c.step = r.step;
    float out[16];
    r3d_d9_tex_state_t tex;
    ASSERT_EQ(c.emulate(out, &tex), 1) << r.name;
    EXPECT_FLOAT_EQ(out[k_light_term], r.expect_intensity) << r.name;
    EXPECT_FLOAT_EQ(out[k_red], float(0x80) / 255.0f * r.expect_red_scale) << r.name;
  }
}

TEST(D9VsEmul, FinalFlagsOfUntexturedVertices) {
  chk_case c;
  c.v.state = 1u << 9;
  float out[16];
  r3d_d9_tex_state_t tex;
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_EQ(tex.flags, 0x10u);
  c.v.state = 0;
  c.v.material_alpha = 0.5f;
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_EQ(tex.flags, 0x30u);
  EXPECT_FLOAT_EQ(out[k_alpha], 0.5f);
}

TEST(D9VsEmul, TextureYWrapsInItsPageBeforeThePageOffset) {
  chk_case c;
  c.v.state = k_gm_textured;
  // 1,000 + 100 = 1,100 wraps to 76 inside the 1,024-row page, then page 1 adds 1,024. Without the
  // wrap the result would be 2,124.
  c.v.texture = 1000u << 11 | 1u << 21;  // y 1,000 on page 1
  c.inst.iu[2] = 100;
  float out[16];
  r3d_d9_tex_state_t tex;
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_EQ(tex.y, 76 + 1024);
  // This page replaces the one in the texture word; adding the two would give 76 + 3072.
  c.inst.iu[3] = 2;  // the private page
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_EQ(tex.y, 76 + 2048);
}

TEST(D9VsEmul, ColourTableRowsPastTheTablesHeldAreBlack) {
  chk_case c;
  c.v.state = k_gm_table_colour;
  c.v.colour_index = 7;
  // Both tables are white throughout, so a black result can only come from the bounds rule, not
  // from an entry that happened to be dark.
  c.ctab.assign(2 * k_gd_ctab_words, 0xFFFFFF);
  float out[16];
  r3d_d9_tex_state_t tex;
  c.inst.iu[0] = 1;
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_FLOAT_EQ(out[k_red], 1.0f);
  // Row 1 is admitted by the 10 rows the table texture answers, but only
  // one table is held: black, and nothing is read past the copy.
  ASSERT_EQ(c.emulate(out, &tex, 1), 1);
  EXPECT_FLOAT_EQ(out[k_red], 0.0f);
  c.inst.iu[0] = 5;  // past the tables, within the rows
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_FLOAT_EQ(out[k_red], 0.0f);
  c.ctab.clear();  // no tables at all
  ASSERT_EQ(c.emulate(out, &tex), 1);
  EXPECT_FLOAT_EQ(out[k_red], 0.0f);
}

// ---- against the scene model's vertex program ----

uint32_t next(uint32_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  // Zero would map to itself for ever, so the seed must not be zero.
  return *x;
}
// The top 24 bits fit a float exactly; 0x800000 gives 0.5, which for -4 to 4 is 0.
float uniform(uint32_t* x, float lo, float hi) { return lo + (hi - lo) * float(next(x) >> 8) / 16777216.0f; }

// Each draw advances the shared state, so adding, removing or reordering one changes every later
// value and case.
chk_case random_case(uint32_t* x) {
  chk_case c;
  for (float& f : c.v.position) f = uniform(x, -4, 4);
  // z ends up between -12 and -4, well clear of zero.
  c.v.position[2] -= 8;
  for (float& f : c.v.normal) f = uniform(x, -1, 1);
  for (float& f : c.v.face_normal) f = uniform(x, -1, 1);
  for (float& f : c.v.position_sum) f = uniform(x, -12, 12);
  c.v.side = next(x) & 1 ? 1.0f : -1.0f;
  c.v.vertex_count = next(x) & 1 ? 3.0f : 4.0f;
  c.v.shade = uniform(x, -1.6f, 1.6f);
  c.v.material_alpha = uniform(x, -0.1f, 1.2f);
  c.v.uv[0] = uniform(x, -64, 64);
  c.v.uv[1] = uniform(x, -64, 64);
  // The mask leaves bit 11 and the top three bits clear.
  c.v.state = next(x) & 0x1FFFF7FFu;  // render flags, shininess, fog weight, specular level
  c.v.texture = next(x);
  c.v.colour_index = next(x) & 0xFFF;
  c.v.direct_colour = next(x) & 0xFFFFFF;
  const float* axes[3] = {c.inst.r0, c.inst.r1, c.inst.r2};
  for (const float* row : axes) {
    // The cast only removes the const added by the pointer array; c itself is mutable, so writing
    // through it is defined.
    float* r = const_cast<float*>(row);
    for (int k = 0; k < 4; ++k) r[k] = uniform(x, -1.2f, 1.2f);
  }
  c.inst.im[0] = uniform(x, 0, 1.1f);
  c.inst.im[1] = uniform(x, 0.5f, 1.5f);
  // Values 2 and 3 lie past the two tables, so the black rule is compared as well.
  c.inst.iu[0] = next(x) % 4;  // tables 0 and 1 exist
  c.inst.iu[1] = next(x) & 0x7FF;
  c.inst.iu[2] = next(x) & 0x3FF;
  c.inst.iu[3] = next(x) & 3;
  for (float& f : c.gvp.proj) f = uniform(x, -2, 2);
  for (float& f : c.gvp.sun) f = uniform(x, -1, 1);
  c.gvp.sun_level = uniform(x, 0, 1.5f);
  c.gvp.ambient = uniform(x, 0, 0.8f);
  c.gvp.no_negative_light = int32_t(next(x) & 1);
  c.gvp.fog_density = uniform(x, 0, 0.1f);
  c.gvp.fog_offset = uniform(x, -0.5f, 0.5f);
  c.vp.spot_on = int32_t(next(x) & 1);
  c.step = next(x) & 1 ? 16 : 21;
  c.ctab.resize(2 * k_gd_ctab_words);
  for (uint32_t& e : c.ctab) e = next(x) & 0xFFFFFF;
  return c;
}

TEST(D9VsEmul, AgreesWithTheSceneModelsVertexProgramOnRandomVertices) {
  uint32_t x = 0x9E3779B9u;
  int drawn = 0, culled = 0, exact = 0;
  for (int n = 0; n < 20000; ++n) {
    const chk_case c = random_case(&x);
    float e[16];
    r3d_d9_tex_state_t et;
    r3d_vertex_t rv;
    r3d_batch_t rb;
    const int emulated = c.emulate(e, &et);
    const int referenced = c.reference(&rv, &rb);
    ASSERT_EQ(emulated, referenced) << "vertex " << n;
    if (!emulated) {
      culled++;
      continue;
    }
    drawn++;
    float r[16];
    // This needs r3d_vertex_t to begin with 16 floats in emulate's output order.
    std::memcpy(r, &rv, sizeof r);
    chk_verdict worst = k_chk_exact;
    for (int k = 0; k < 16; ++k) {
      if (k == 2) continue;  // depth: the program's own constant
      const chk_verdict v = chk_value(e[k], r[k]);
      ASSERT_NE(v, k_chk_differs) << "vertex " << n << " output " << k << ": " << e[k] << " against " << r[k];
      // This relies on the verdicts being ordered from exact towards worse; one inexact slot makes
      // the whole vertex inexact.
      if (v > worst) worst = v;
    }
    exact += worst == k_chk_exact;
    ASSERT_EQ(et.flags, rb.flags) << "vertex " << n;
    if (et.flags & k_batch_textured) {
      // x fills the low 16 bits and y the high ones: x 5, y 76 packs to 76 * 65536 + 5.
      EXPECT_EQ(et.x | uint32_t(et.y) << 16, rb.tex_origin) << "vertex " << n;
      EXPECT_EQ(et.width | uint32_t(et.height) << 16, rb.tex_size) << "vertex " << n;
      EXPECT_EQ(et.format, rb.format) << "vertex " << n;
    }
  }
  // These floors keep the test from passing on agreement alone if a changed generator culled or
  // drew nearly everything.
  EXPECT_GT(drawn, 2000);
  EXPECT_GT(culled, 2000);
  EXPECT_GT(exact, drawn / 2);  // only the specular power is formed differently
}

}  // namespace
