// Experiment 3's CPU transform. See cpu_transform.h.
#include "render/d3d9/cpu_transform.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/check/vs_emul.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"

namespace {

// Redraws the arena's triangles from memory. The x_keep calls store what was uploaded in g_x;
// x_draw takes three indices at a time, runs transform on their vertices and gathers whole
// triangles in g_x.batch. Vertices and indices have to be kept before the draw that uses them,
// because x_draw tests against the recorded lengths and drops a triangle that reaches past them. A
// batch does not outlive its draw: it is flushed when full and again at the draw's end.
constexpr uint32_t k_ctab_entries = 4096;
constexpr int k_c4 = 16;  // the fifth vertex constant's first float

// A cap is the room allocated and a len the highest end written, so a gap between uploads lies
// below len and holds the zeros that grow put there.
struct xform_t {
  gm_vertex_t* v = nullptr;
  uint32_t v_cap = 0, v_len = 0;  // v_len: the end of what was kept
  uint32_t* i = nullptr;
  uint32_t i_cap = 0, i_len = 0;
  r3d_d9_vp_consts_a_t vc{};
  std::vector<uint32_t> ctab;
  uint32_t ctab_rows = 0, ctab_held = 0;
  float batch[k_x_batch * k_x_vertex_floats];
  uint32_t batch_n = 0;
  d3d9_xform_counts_t n{};
};
xform_t g_x;

// The copy grown to hold end records, the new part zeroed: 0 when it could
// not be.
template <typename T>
int grow(T** copy, uint32_t* cap, uint64_t end, uint32_t slack) {
  if (end <= *cap) return 1;
  // Half as much again plus the slack: a first upload ending at 1000 with a slack of 4096 asks for
  // 1000 + 500 + 4096 = 5596 records.
  const uint64_t want = end + end / 2 + slack;
  if (want > UINT32_MAX) return 0;
  // A failed realloc leaves the old block standing, so the result is tested before it replaces
  // *copy.
  auto* p = static_cast<T*>(std::realloc(*copy, size_t(want) * sizeof(T)));
  if (!p) return 0;
  std::memset(p + *cap, 0, size_t(want - *cap) * sizeof(T));
  *copy = p;
  *cap = uint32_t(want);
  return 1;
}

void flush_batch(d3d9_x_flush_fn flush) {
  if (g_x.batch_n && flush) flush(g_x.batch, g_x.batch_n);
  g_x.batch_n = 0;
}

// A vertex of the copy transformed into out (clip position and colour);
// 0 when it is culled.
int transform(uint32_t vertex, const r3d_d9_inst_consts_t* instance, float out[k_x_vertex_floats]) {
  r3d_d9_vertex_t packed;
  r3d_d9_pack_vertices_at(&g_x.v[vertex], &packed, 1, vertex);
  float o[16];
  r3d_d9_tex_state_t tex;
  const r3d_d9_ctab_view_t ctab{g_x.ctab.empty() ? nullptr : g_x.ctab.data(), g_x.ctab_rows, g_x.ctab_held};
  if (!r3d_d9_vs_emul(&packed, &g_x.vc, instance, ctab, o, &tex)) return 0;
  const float* c4 = &g_x.vc.f[k_c4];
  // Scaled by w so that the shift is a plain c4 offset once x and y are divided by w.
  out[0] = o[0] + c4[0] * o[3];
  out[1] = o[1] + c4[1] * o[3];
  out[2] = o[2];
  out[3] = o[3];
  std::memcpy(out + 4, o + 6, 4 * sizeof(float));
  return 1;
}

}  // namespace

void x_keep_v(uint32_t first, const gm_vertex_t* vertices, uint32_t count) {
  if (!vertices || !count) return;
  if (!grow(&g_x.v, &g_x.v_cap, uint64_t(first) + count, k_x_vertex_grow)) {
    kt_log_write("[d3d9] EXP=3: out of memory for the arena's copy\n");
    return;
  }
  std::memcpy(g_x.v + first, vertices, size_t(count) * sizeof(gm_vertex_t));
  if (first + count > g_x.v_len) g_x.v_len = first + count;
}

void x_keep_i(uint32_t first, const uint32_t* indices, uint32_t count, uint32_t base) {
  if (!indices || !count) return;
  if (!grow(&g_x.i, &g_x.i_cap, uint64_t(first) + count, k_x_index_grow)) {
    kt_log_write("[d3d9] EXP=3: out of memory for the indices' copy\n");
    return;
  }
  for (uint32_t k = 0; k < count; ++k) g_x.i[first + k] = indices[k] + base;
  if (first + count > g_x.i_len) g_x.i_len = first + count;
}

void x_keep_viewport(const r3d_d9_vp_consts_a_t* constants) {
  if (constants) g_x.vc = *constants;
}

void x_keep_ctab(const uint32_t* tables, uint32_t count, uint32_t rows) {
  // A null tables makes an empty range, which clears the copy.
  g_x.ctab.assign(tables, tables ? tables + size_t(count) * k_ctab_entries : tables);
  g_x.ctab_held = tables ? count : 0;
  g_x.ctab_rows = rows;
}

void x_draw(const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance, int relative, d3d9_x_flush_fn flush) {
  if (!draw || !instance || draw->index_count < 3) return;
  const uint32_t base = relative ? draw->base_vertex : 0;
  for (uint32_t t = 0; t + 3 <= draw->index_count; t += 3) {
    float tri[3][k_x_vertex_floats];
    int ok = 1, culled = 0;
    for (uint32_t k = 0; k < 3 && ok && !culled; ++k) {
      const uint64_t at = uint64_t(draw->first_index) + t + k;
      // An index place past the copy becomes UINT64_MAX, which the vertex test below refuses; the
      // 64-bit sums cannot wrap.
      const uint64_t vertex = at < g_x.i_len ? uint64_t(g_x.i[at]) + base : UINT64_MAX;
      if (vertex >= g_x.v_len) ok = 0;
      else culled = !transform(uint32_t(vertex), instance, tri[k]);
    }
    if (!ok) {
      g_x.n.bad++;
      continue;
    }
    if (culled) {
      g_x.n.culled++;
      continue;
    }
    // There is room: batch_n is a multiple of 3 and at most 1017 here, since reaching 1020
    // triggers the flush below.
    std::memcpy(g_x.batch + size_t(g_x.batch_n) * k_x_vertex_floats, tri, sizeof tri);
    g_x.batch_n += 3;
    g_x.n.drawn++;
    if (g_x.batch_n > k_x_batch - 1) flush_batch(flush);
  }
  flush_batch(flush);
}

d3d9_xform_counts_t x_counts() { return g_x.n; }

void x_forget() {
  std::free(g_x.v);
  std::free(g_x.i);
  g_x.v = nullptr;
  g_x.i = nullptr;
  g_x.v_cap = g_x.i_cap = g_x.v_len = g_x.i_len = 0;
  g_x.vc = {};
  g_x.ctab.clear();
  g_x.ctab_rows = g_x.ctab_held = 0;
  g_x.batch_n = 0;
  g_x.n = {};
}
