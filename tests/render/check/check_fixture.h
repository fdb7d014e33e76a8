// The D9 checker in tests: a vertex, an instance and a viewport made
// plainly, turned into the packed vertex and the constants the D9 core
// hands a back end, and a fixture that starts every case from a fresh
// core and checker.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "r3d/gpu/r3d_gpu_vs.h"
#include "render/check/check.h"
#include "render/check/harness.h"
#include "render/check/oracle.h"
#include "render/check/vs_emul.h"
#include "render/d9/draw.h"
#include "render/d9/slots.h"
#include "tests/render/d9/d9_fixture.h"

namespace kt_test {

// One vertex of the scene model with what it is drawn by.
struct chk_case {
  gm_vertex_t v{};
  r3d_gpu_inst_t inst{};
  r3d_gpu_vp_t gvp{};
  r3d_vp_t vp{};
  int step = 16;
  std::vector<uint32_t> ctab;

  chk_case() {
    v.position[2] = -5;
    v.normal[2] = 1;
    v.vertex_count = 3;
    v.face_normal[2] = 1;  // the cull point's product is negative: drawn
    v.side = 1;
    v.position_sum[2] = -15;
    v.material_alpha = 1;
    v.direct_colour = 0x804020;
    inst.r0[0] = inst.r1[1] = inst.r2[2] = 1;
    inst.im[0] = inst.im[1] = 1;
    gvp.proj[0] = gvp.proj[2] = 1;
    gvp.sun[2] = 1;
    gvp.sun_level = 1;
    gvp.fog_density = 0.01f;
  }
  uint32_t tables() const { return uint32_t(ctab.size() / k_gd_ctab_words); }

  // The emulation as the checker runs it: the core's packing and
  // constants, the table texture answering the tables + 8 rows.
  int emulate(float out[16], r3d_d9_tex_state_t* tex, uint32_t held_tables) const {
    r3d_d9_vertex_t packed;
    r3d_d9_pack_vertex(&v, &packed);
    r3d_d9_vp_consts_a_t a;
    r3d_d9_vp_consts_b_t b;
    r3d_d9_vp_consts(&vp, &gvp, step, 1, 1, 0, 0, 0, 0, 0.125f, &a, &b);
    const uint32_t rows = tables() + k_chk_ctab_extra_rows;
    r3d_d9_inst_consts_t ic;
    r3d_d9_inst_consts(&inst, rows, &ic);
    return r3d_d9_vs_emul(&packed, &a, &ic, r3d_d9_ctab_view_t{ctab.empty() ? nullptr : ctab.data(), rows, held_tables},
                          out, tex);
  }
  int emulate(float out[16], r3d_d9_tex_state_t* tex) const { return emulate(out, tex, tables()); }
  int reference(r3d_vertex_t* out, r3d_batch_t* batch) const {
    return r3d_gpu_vs_ref(&v, &inst, &gvp, step, ctab.empty() ? nullptr : ctab.data(), tables(), vp.spot_on, out,
                          batch);
  }
};

// The core and the checker as before their first use.
inline void chk_fresh() {
  r3d_d9_check_reset();
  r3d_d9_oracle_reset();
  d9_core_fresh();
}

}  // namespace kt_test
