// The scene model's, the tile generator's and the accounting's services
// as the Windows test gives them. See scene_stand_ins.h.
#include "tests/render/d3d9/wine/scene_stand_ins.h"

#include <map>
#include <string>

#include "r3d/base/r3d_build.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/time/r3d_prev.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/workers/r3d_bt.h"
#include "render/check/vs_emul.h"
#include "render/tg_snap.h"
#include "render/tilegen.h"
#include "runtime/core/fatal.h"
#include "runtime/core/xout.h"

namespace {

std::map<std::string, int64_t> g_phys;
uint32_t g_vert_limit = 0;

}  // namespace

namespace kt_test::wine {

int64_t mem_phys_booked() {
  int64_t sum = 0;
  for (const auto& [label, bytes] : g_phys) sum += bytes;
  return sum;
}

int mem_phys_labels_open() {
  int open = 0;
  for (const auto& [label, bytes] : g_phys) open += bytes != 0;
  return open;
}

uint32_t vert_limit_told() { return g_vert_limit; }

}  // namespace kt_test::wine

void kt_mem_phys_(const char* tag, const char* label, int64_t bytes) {
  g_phys[std::string(tag) + "/" + (label ? label : "")] += bytes;
}

// ---- the scene model: nothing is built here ----

void r3d_gpu_set_vert_limit(uint32_t vertices) { g_vert_limit = vertices; }
void r3d_gpu_reserve_sizes(uint32_t* vertices, uint32_t* indices) { *vertices = *indices = 0; }
uint32_t r3d_gpu_meshes(const gm_mesh_range_t** out) {
  *out = nullptr;
  return 0;
}
void r3d_gpu_prev(int) {}
int r3d_bt_mode() { return 0; }
uint16_t* r3d_api_tex_sheet() { return nullptr; }
int r3d_api_tex_rows_take(uint32_t out[64]) {
  for (int k = 0; k < 64; ++k) out[k] = 0;
  return 0;
}
int32_t r3d_api_tex_private_gen() { return 0; }
int r3d_api_tex_private_reserved() { return 0; }

// ---- the tile generator: only the GPU 2D layers use it, and this test
// never turns them on ----

void tilegen_render_layer_state(int, uint32_t*, int, int, const tgs_snap_t*) {
  kt_fatal(1, "the Windows test draws no GPU 2D layers (tilegen_render_layer_state)\n");
}
uint32_t tilegen_layer_params(const uint32_t[k_tilegen_regs], int, int[4], int[4], int[4], int[4], uint32_t[2]) {
  kt_fatal(1, "the Windows test draws no GPU 2D layers (tilegen_layer_params)\n");
}

// The snapshots of the tile generator's state, which only the GPU 2D layers
// read: off here.
int tgs_on() { return 0; }
int tgs_init() { return 0; }
void tgs_publish(uint64_t) {}
const tgs_snap_t* tgs_acquire() { return nullptr; }
void tgs_release(const tgs_snap_t*) {}

// ---- the build workers and the CPU transform: the build-worker
// simulation and experiment 3 are not run here ----

uint64_t r3d_bt_flushes() { return 0; }
int r3d_canvas_width(const r3d_frame_t*) {
  kt_fatal(1, "the Windows test runs no build-worker simulation (r3d_canvas_width)\n");
}
int r3d_d9_vs_emul(const r3d_d9_vertex_t*, const r3d_d9_vp_consts_a_t*, const r3d_d9_inst_consts_t*,
                   const r3d_d9_ctab_view_t&, float*, r3d_d9_tex_state_t*) {
  kt_fatal(1, "the Windows test runs no CPU transform (r3d_d9_vs_emul)\n");
}
