// The D9 checker's vertex work. See d9_check_inputs.h.
#include "bench/support/d9_check_inputs.h"

#include <cstring>
#include <vector>

#include "r3d/gpu/r3d_gpu_vs.h"
#include "render/check/check.h"
#include "render/check/vs_emul.h"
#include "render/d9/draw.h"
#include "render/d9/slots.h"

namespace {

constexpr uint32_t k_tables = 2;

// v, packed, inst and ic are filled in step: entry k of each belongs to the same vertex.
struct inputs_t {
  std::vector<gm_vertex_t> v;
  std::vector<r3d_d9_vertex_t> packed;
  std::vector<r3d_gpu_inst_t> inst;
  std::vector<r3d_d9_inst_consts_t> ic;
  r3d_gpu_vp_t gvp{};
  r3d_vp_t vp{};
  r3d_d9_vp_consts_a_t vc{};
  std::vector<uint32_t> ctab;
};
inputs_t g_in;

// A xorshift generator: each call replaces the state and returns it. The state must start nonzero,
// since zero only ever yields zero.
uint32_t next(uint32_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  return *x;
}
// The top 24 bits over 2^24 give a fraction from 0 to just under 1, which a float holds exactly.
// Rounding in the sum can still bring the result up to hi.
float uniform(uint32_t* x, float lo, float hi) { return lo + (hi - lo) * float(next(x) >> 8) / 16777216.0f; }

}  // namespace

void bench_d9_emul_up() {
  if (!g_in.v.empty()) return;
  uint32_t x = 0x2545F491u;
  g_in.ctab.resize(k_tables * k_gd_ctab_words);
  for (uint32_t& e : g_in.ctab) e = next(&x) & 0xFFFFFF;
  g_in.gvp.proj[0] = g_in.gvp.proj[2] = 1.2f;
  g_in.gvp.sun[0] = -0.35f;
  g_in.gvp.sun[1] = 0.6f;
  g_in.gvp.sun[2] = 0.72f;
  g_in.gvp.sun_level = 0.75f;
  g_in.gvp.ambient = 0.25f;
  g_in.gvp.fog_density = 0.015f;
  g_in.vp.spot_on = 1;
  r3d_d9_vp_consts_b_t b;
  r3d_d9_vp_consts(&g_in.vp, &g_in.gvp, 16, 1, 1, 0, 0, 0, 0, 0.125f, &g_in.vc, &b);
  while (g_in.v.size() < k_bench_d9_emul_vertices) {
    gm_vertex_t v{};
    for (float& f : v.position) f = uniform(&x, -3, 3);
    // z ends up between about -11 and -5. The position sum of -24 over three vertices, set below,
    // has its mean at -8, the middle of that span.
    v.position[2] -= 8;
    for (float& f : v.normal) f = uniform(&x, -1, 1);
    v.face_normal[2] = 1;
    v.side = 1;
    v.vertex_count = 3;
    v.position_sum[2] = -24;
    v.shade = uniform(&x, -1, 1);
    v.material_alpha = uniform(&x, 0.5f, 1);
    v.state = next(&x) & 0x1FFFF7FFu;
    v.texture = next(&x);
    v.colour_index = next(&x) & 0xFFF;
    v.direct_colour = next(&x) & 0xFFFFFF;
    r3d_gpu_inst_t inst{};
    inst.r0[0] = inst.r1[1] = inst.r2[2] = 1;
    inst.r0[3] = uniform(&x, -1, 1);
    inst.im[0] = inst.im[1] = 1;
    inst.iu[0] = next(&x) % k_tables;
    r3d_vertex_t out;
    r3d_batch_t batch;
    // A vertex that the scene model does not draw is dropped and another is made, so the loop ends
    // only with 4,096 drawn ones.
    if (!r3d_gpu_vs_ref(&v, &inst, &g_in.gvp, 16, g_in.ctab.data(), k_tables, 1, &out, &batch)) continue;
    r3d_d9_vertex_t packed;
    r3d_d9_pack_vertex(&v, &packed);
    r3d_d9_inst_consts_t ic;
    // The row count includes the checker's extra rows and must equal the one in the table view
    // that bench_d9_emul passes.
    r3d_d9_inst_consts(&inst, k_tables + k_chk_ctab_extra_rows, &ic);
    g_in.v.push_back(v);
    g_in.packed.push_back(packed);
    g_in.inst.push_back(inst);
    g_in.ic.push_back(ic);
  }
}

int bench_d9_emul(uint32_t i, float out[16]) {
  const uint32_t k = i % k_bench_d9_emul_vertices;
  r3d_d9_tex_state_t tex;
  return r3d_d9_vs_emul(&g_in.packed[k], &g_in.vc, &g_in.ic[k],
                        r3d_d9_ctab_view_t{g_in.ctab.data(), k_tables + k_chk_ctab_extra_rows, k_tables}, out, &tex);
}

int bench_d9_ref(uint32_t i, float out[16]) {
  const uint32_t k = i % k_bench_d9_emul_vertices;
  r3d_vertex_t v;
  r3d_batch_t batch;
  const int drawn = r3d_gpu_vs_ref(&g_in.v[k], &g_in.inst[k], &g_in.gvp, 16, g_in.ctab.data(), k_tables, 1, &v, &batch);
  // The whole r3d_vertex_t is copied, so it must fit the caller's 16 floats.
  std::memcpy(out, &v, sizeof v);
  return drawn;
}
