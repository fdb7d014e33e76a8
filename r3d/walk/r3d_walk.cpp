// The direct walk of the display lists: the viewport chain from the first
// viewport node, each viewport's scene tree with its matrices composed, its
// levels of detail culled and cross-faded and its texture offsets and
// colour-table switches applied, down to the models handed to the model
// hook. Also the small readers of culling RAM that the call-stream decoder
// shares, so both read the lists by the same rules. The walk keeps no state
// of its own beyond the work state and the two line-of-sight hooks.
#include "r3d/walk/r3d_walk.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "r3d/base/r3d_dl_words.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_viewport.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"

namespace {

using namespace r3d_dl_words;

// ---- culling-RAM addressing ----

constexpr uint32_t k_hi_first = 0x800000;
constexpr uint32_t k_hi_end = 0x840000;
constexpr uint32_t k_hi_index_mask = 0x3FFFF;

// ---- word layouts ----

constexpr uint32_t k_matrix_words = 12;
constexpr uint32_t k_link_word_mask = 0x07FFFFFF;
// Node word 1's flags, board step 2.1 and later.
constexpr uint32_t k_n1_flag_bits = 0x3;

// A node's sphere for the line-of-sight test is this times its LOD size.
constexpr float k_los_radius = 1.5f;

constexpr uint32_t k_nan_reports = 3;

r3d_los_cancel_fn g_los_cancelled;
r3d_los_pixel_fn g_los_pixel;

kt_switch_kept g_nan_switch;
std::atomic<uint32_t> g_nan_reported;
std::atomic<bool> g_visits_reported;  // the visit limit was met and said so

int value_set(const char* value) { return value != nullptr; }

float word_float(uint32_t word) { return kt_bits_float(word); }

// The line-of-sight pass may end its walk early; a build never asks.
bool walk_cancelled(const r3d_work_t* w) {
  return w->los_mode && g_los_cancelled && g_los_cancelled() != 0;
}

void identity(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// ---- diagnostics ----

void report_non_finite(const float m[16], uint32_t address, int depth) {
  if (!kt_switch_keep(&g_nan_switch, kt_sw::KT_R3D_NAN, value_set)) return;
  bool finite = true;
  for (int i = 0; i < 16; i++) finite = finite && std::isfinite(m[i]);
  if (finite || g_nan_reported.fetch_add(1) >= k_nan_reports) return;
  kt_log_write("[r3d] non-finite matrix at node %06x, depth %d\n", address, depth);
}

// ---- levels of detail ----

struct lod_slot_t {
  float start[k_lod_levels];
  float fade[k_lod_levels];
  bool read;
};

lod_slot_t read_lod_slot(uint32_t slot) {
  lod_slot_t s{};
  const uint32_t* words = mem_cull(r3d_work()->light.lod_base + k_lod_slot_words * slot, k_lod_slot_words);
  if (!words) return s;
  for (uint32_t i = 0; i < k_lod_levels; i++) {
    s.start[i] = word_float(words[2 * i]);
    s.fade[i] = word_float(words[2 * i + 1]);
  }
  s.read = true;
  return s;
}

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

// The line-of-sight ray misses a node whose sphere of radius r around its
// view-space position t lies in front of the eye and farther than r from
// the ray, or lies behind the eye.
bool ray_misses(const float q[3], const float t[3], float v) {
  const float r = k_los_radius * v;
  if (-t[2] > r) {
    const float cx = q[1] * t[2] - q[2] * t[1];
    const float cy = q[2] * t[0] - q[0] * t[2];
    const float cz = q[0] * t[1] - q[1] * t[0];
    const float qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    return cx * cx + cy * cy + cz * cz > qq * (r * r);
  }
  return -t[2] <= r && t[2] > 2 * v;
}

// The node's size on screen: its LOD size over its distance. False when the
// line-of-sight ray cannot reach it.
bool lod_metric(const r3d_work_t* w, const float m[16], uint32_t word9, r3d_node_state_t s, float* out) {
  const float t[3] = {m[3], m[7], m[11]};
  const float u = length3(t[0], t[1], t[2]);
  const float v = r3d_sc_pro_float16((word9 >> 16) & 0xFFFF) * s.scale;
  if (s.no_cull) {
    *out = FLT_MAX;
    return true;
  }
  if (w->los_mode && v > 0) {
    if (ray_misses(w->ray, t, v)) return false;
    *out = u > 0 ? v / u : FLT_MAX;
    return true;
  }
  if (!(u > 0)) {
    *out = FLT_MAX;
    return true;
  }
  const float ratio = v / u;
  *out = ratio < 0 ? 0.0f : ratio;
  return true;
}

void draw_level(uint32_t lod_word, bool nodes, const float m[16], r3d_node_state_t s, float opacity,
                int depth) {
  s.opacity = opacity;
  const uint32_t address = lod_word & k_address_mask;
  if (nodes) {
    node(address, m, s, depth + 1);
  } else {
    draw_model(address, m, s);
  }
}

// The most detailed present level whose threshold the metric reaches,
// cross-faded with the next coarser one near that threshold.
void walk_lod_list(const uint32_t* lod, const lod_slot_t& slot, float metric, bool nodes, const float m[16],
                   r3d_node_state_t s, int depth) {
  uint32_t b = k_lod_levels - 1;
  for (uint32_t i = 0; i + 1 < k_lod_levels; i++) {
    if (metric >= slot.start[i] && (lod[i] & k_lod_present)) {
      b = i;
      break;
    }
  }
  const bool partner = b + 1 < k_lod_levels;
  const float f = (metric - slot.start[b]) * slot.fade[b];
  if (f > k_fade_high) {
    draw_level(lod[b], nodes, m, s, s.opacity, depth);
  } else if (f < k_fade_low) {
    draw_level(lod[b], nodes, m, s, 0.0f, depth);
    if (partner) draw_level(lod[b + 1], nodes, m, s, s.opacity, depth);
  } else {
    draw_level(lod[b], nodes, m, s, f * s.opacity, depth);
    if (partner) draw_level(lod[b + 1], nodes, m, s, (1 - f) * s.opacity, depth);
  }
}

// ---- node steps ----

// Siblings go first, with the parent's matrix and state, one level deeper
// each, and without this node on the path.
void visit_sibling(r3d_work_t* w, uint32_t address, const uint32_t* words, const float parent[16],
                   r3d_node_state_t s, int depth) {
  if ((words[0] & k_n0_kind_mask) == k_n0_kind_no_sibling) return;
  if ((words[8] & k_n8_no_sibling) || !(words[8] & k_address_mask)) return;
  const bool on_path = w->path_depth > 0;
  if (on_path) w->path_depth--;
  node(words[8] & k_address_mask, parent, s, depth + 1);
  if (!on_path) return;
  if (w->path_depth < k_r3d_path_words) w->path[w->path_depth] = address;
  w->path_depth++;
}

// The colour-table base belongs to the work state, not to the subtree: it
// stays in force for the rest of the field and the next.
void set_colour_table(r3d_work_t* w, const uint32_t* words) {
  w->ctab = (words[3] >> 19) | (words[7] >> 28) << 13 | ((words[8] >> 25) & 0x7) << 17;
}

r3d_node_state_t state_from_words(r3d_node_state_t s, const uint32_t* words) {
  if (r3d_step() <= k_step_node_words) return s;
  if (words[1] & k_n1_scale) s.scale = word_float(words[1] & ~k_n1_flag_bits);
  if (words[1] & k_n1_no_cull) s.no_cull = 1;
  if (words[2] & k_n2_tex_offset) {
    s.tex_x = int32_t((words[2] >> 7) & 0x3F) * k_tex_offset_unit;
    s.tex_y = int32_t(words[2] & 0x1F) * k_tex_offset_unit;
    s.page_bits = (words[2] & k_n2_page) ? 1u : 0u;
    if ((words[2] & k_n2_private_page) && r3d_api_tex_private_armed()) s.page_bits |= 2u;
  }
  return s;
}

void local_transform(const uint32_t* words, const float parent[16], float m[16]) {
  float local[16];
  if (words[0] & k_n0_translate) {
    identity(local);
    local[3] = word_float(words[4]);
    local[7] = word_float(words[5]);
    local[11] = word_float(words[6]);
    r3d_sc_mul(m, parent, local);
  } else if ((words[3] & k_n3_matrix_mask) && r3d_sc_matrix(words[3] & k_n3_matrix_mask, local)) {
    r3d_sc_mul(m, parent, local);
  } else {
    std::memcpy(m, parent, 16 * sizeof(float));
  }
}

// ---- viewports ----

// The camera's exchange of axes alone, for a viewport without a view matrix.
void axis_exchange(float out[16]) {
  static const float k_exchange[16] = {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(out, k_exchange, sizeof k_exchange);
}

// A line-of-sight walk enters a viewport only when its priority's query
// pixel lies on it, and then aims the ray through that pixel.
bool aim_los_ray(r3d_work_t* w) {
  const r3d_vp_t& vp = w->viewports[w->current_viewport];
  float px = 0, py = 0;
  if (!g_los_pixel || !g_los_pixel(vp.priority, &px, &py)) return false;
  if (px < vp.x || px > vp.x + vp.width || py < vp.y || py > vp.y + vp.height) return false;
  const r3d_lighting_t& l = w->light;
  w->ray[0] = l.left + (px - vp.x) / vp.width * (l.right - l.left);
  w->ray[1] = l.top - (py - vp.y) / vp.height * (l.top - l.bottom);
  w->ray[2] = -1.0f;
  return true;
}

void walk_scene(r3d_work_t* w, const uint32_t* vp_words, const float camera[16]) {
  w->matbase = vp_words[k_vp_word_matbase] & k_address_mask;
  const r3d_node_state_t root{1.0f, 1.0f, 0, 0, 0, 0};
  const uint32_t root_link = vp_words[k_vp_word_root];
  if (!(root_link & (k_link_model | k_link_list))) link(root_link, camera, root, 0);
}

// One viewport node: decoded, its scene walked when it has lighting values
// and is switched on, and its item recorded with the camera.
void walk_viewport(r3d_work_t* w, uint32_t address) {
  uint32_t word0 = 0;
  const int decoded = viewport_decode(address, &word0);
  if (decoded == 0) return;
  const uint32_t* words = mem_cull(address, k_vp_read_words);
  float camera[16];
  if (decoded == 2) {
    r3d_walk_camera(words[k_vp_word_matbase] & k_address_mask, camera);
  } else {
    axis_exchange(camera);
  }
  bool walked = decoded == 2 && !(word0 & k_vp_off);
  if (walked && w->los_mode) walked = aim_los_ray(w);
  if (walked) walk_scene(w, words, camera);
  if (w->recording) r3d_dl_add_viewport(address, camera);
}

}  // namespace

// ---- culling RAM ----

const uint32_t* mem_cull(uint32_t address, uint32_t count) {
  const r3d_mem_view_t& mem = r3d_work()->mem;
  const uint32_t a = address & k_address_mask;
  const uint32_t* base;
  uint64_t bytes;
  uint32_t index;
  if (a >= k_hi_first && a < k_hi_end) {
    base = mem.cull_hi;
    bytes = mem.cull_hi_bytes;
    index = a & k_hi_index_mask;
  } else if (a < k_lo_end) {
    base = mem.cull_lo;
    bytes = mem.cull_lo_bytes;
    index = a;
  } else {
    return nullptr;
  }
  if (!base || (uint64_t(index) + count) * 4 > bytes) return nullptr;
  return base + index;
}

const uint32_t* r3d_sc_cull(uint32_t address, uint32_t count) { return mem_cull(address, count); }

void r3d_sc_mat_from_words(const uint32_t words[12], float out[16]) {
  // Words 0-2 are the translation, 3-11 the rows of the 3x3 part.
  for (int row = 0; row < 3; row++) {
    for (int col = 0; col < 3; col++) out[4 * row + col] = word_float(words[3 + 3 * row + col]);
    out[4 * row + 3] = word_float(words[row]);
  }
  out[12] = out[13] = out[14] = 0.0f;
  out[15] = 1.0f;
}

int mem_matrix(uint32_t base, uint32_t index, float out[16]) {
  const uint32_t* words = mem_cull(base + k_matrix_words * index, k_matrix_words);
  if (!words) return 0;
  r3d_sc_mat_from_words(words, out);
  return 1;
}

int r3d_sc_matrix(uint32_t index, float out[16]) { return mem_matrix(r3d_work()->matbase, index, out); }

// The board's view axes to the renderer's: its second axis, minus its
// third and minus its first.
void r3d_walk_camera(uint32_t base, float out[16]) {
  float v[16];
  if (!mem_matrix(base, 0, v)) {
    axis_exchange(out);
    return;
  }
  for (int col = 0; col < 4; col++) {
    out[col] = v[4 + col];
    out[4 + col] = -v[8 + col];
    out[8 + col] = -v[col];
    out[12 + col] = v[12 + col];
  }
}

// ---- matrices and small floats ----

// Each element summed left to right, so every build composes its matrices
// bit for bit alike: a row of the product is b's rows scaled by a's row and
// added in that order, each lane rounding as the single operations do.
// out may be a or b.
void r3d_sc_mul(float out[16], const float a[16], const float b[16]) {
  const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8), b3 = _mm_loadu_ps(b + 12);
  __m128 r[4];
  for (int i = 0; i < 4; i++) {
    const float* row = a + 4 * i;
    __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(row[0]), b0), _mm_mul_ps(_mm_set1_ps(row[1]), b1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[2]), b2));
    r[i] = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(row[3]), b3));
  }
  for (int i = 0; i < 4; i++) _mm_storeu_ps(out + 4 * i, r[i]);
}

// M x N, N holding the unit rows of M's 3x3 part as its columns: a scaled
// rotation becomes its scales, so the model faces the camera.
void reset_rotation(float m[16]) {
  float n[16];
  identity(n);
  for (int row = 0; row < 3; row++) {
    const float* r = m + 4 * row;
    const float len = length3(r[0], r[1], r[2]);
    for (int i = 0; i < 3; i++) n[4 * i + row] = len != 0 ? r[i] / len : r[i];
  }
  r3d_sc_mul(m, m, n);
}

void r3d_sc_reset_rotation(float m[16]) { reset_rotation(m); }

float r3d_sc_pro_float16(uint32_t word) {
  const uint32_t sign = (word >> 16) & 1;
  int32_t exponent = int32_t((word >> 10) & 0x3F);
  if (exponent & 0x20) exponent -= 0x40;
  const uint32_t bits = sign << 31 | uint32_t(exponent + 127) << 23 | (word & 0x3FF) << 13;
  return word_float(bits);
}

// ---- the work state ----

void r3d_sc_set_matbase(uint32_t base) { r3d_work()->matbase = base; }
int r3d_sc_step() { return r3d_step(); }
uint32_t r3d_sc_ctab() { return r3d_work()->ctab; }

void r3d_sc_begin() {
  r3d_work_t* w = r3d_work();
  w->vertex_count = 0;
  w->batch_count = 0;
  w->viewport_count = 0;
  w->node_count = 0;
  w->model_count = 0;
  w->polygon_count = 0;
  w->path_depth = 0;
}

void r3d_walk_set_cancel(r3d_los_cancel_fn cancel) { g_los_cancelled = cancel; }
void r3d_walk_set_los_pixel(r3d_los_pixel_fn pixel) { g_los_pixel = pixel; }

void r3d_walk_reset() {
  g_los_cancelled = nullptr;
  g_los_pixel = nullptr;
  g_nan_reported = 0;
  g_visits_reported = false;
}

// ---- the walk ----

int walk_viewports() {
  r3d_work_t* w = r3d_work();
  r3d_sc_begin();
  uint32_t address = k_first_viewport;
  for (uint32_t visited = 0; visited < k_walk_max_viewports;) {
    const uint32_t* head = mem_cull(address, 2);
    if (!head) break;
    visited++;
    if (w->los_mode && g_los_cancelled) {
      if (const int answer = g_los_cancelled()) return answer;
    }
    walk_viewport(w, address);
    const uint32_t next_word = head[k_vp_word_next];
    const uint32_t next = next_word & k_address_mask;
    if (next_word == k_vp_chain_end || next == 0 || next == address) break;
    address = next;
  }
  return 0;
}

namespace {

// Lists that branch back on themselves stay within the depth and length
// limits and still double their visits at every level; a walk ends at
// k_walk_max_visits, far above any scene the game builds.
void visits_exhausted() {
  if (g_visits_reported.exchange(true)) return;
  kt_log_write("[r3d] a walk stopped after %u node visits: the display lists loop back on themselves\n",
               k_walk_max_visits);
}

}  // namespace

void node(uint32_t address, const float parent[16], r3d_node_state_t state, int depth) {
  r3d_work_t* w = r3d_work();
  if (walk_cancelled(w)) return;
  if (w->path_depth < k_r3d_path_words) w->path[w->path_depth] = address;
  w->path_depth++;
  node_impl(address, parent, state, depth);
  w->path_depth--;
}

void node_impl(uint32_t address, const float parent[16], r3d_node_state_t s, int depth) {
  if (depth > k_walk_max_depth) return;
  const uint32_t* words = mem_cull(address, k_node_words);
  if (!words) return;
  r3d_work_t* w = r3d_work();
  if (w->node_count >= k_walk_max_visits) [[unlikely]] {
    visits_exhausted();
    return;
  }
  w->node_count++;
  if (!(words[0] & k_n0_enable) || (words[0] & k_n0_disabled) == k_n0_disabled) return;
  visit_sibling(w, address, words, parent, s, depth);
  if (words[0] & k_n0_ctab) set_colour_table(w, words);
  s = state_from_words(s, words);

  float m[16];
  local_transform(words, parent, m);
  if (words[0] & k_n0_reset_rotation) reset_rotation(m);
  report_non_finite(m, address, depth);

  float metric = 0;
  if (!lod_metric(w, m, words[9], s, &metric)) return;
  const lod_slot_t slot = read_lod_slot((words[3] >> 12) & 0x7F);
  if (!s.no_cull && (metric < slot.start[3] || std::isnan(metric))) return;

  if (words[0] & k_n0_lod_list) {
    const uint32_t* lod = mem_cull(words[7], k_lod_levels);
    if (!lod) return;
    walk_lod_list(lod, slot, metric, (words[3] & k_n3_lod_names_nodes) != 0, m, s, depth);
    return;
  }
  float f = slot.read ? (metric - slot.start[3]) * slot.fade[3] : 1.0f;
  if (f < 0) f = 0;
  if (f > 1) f = 1;
  s.opacity = f * s.opacity;
  link(words[7] & k_link_word_mask, m, s, depth);
}

void link(uint32_t word, const float matrix[16], r3d_node_state_t state, int depth) {
  const uint32_t address = word & k_address_mask;
  if (!address) return;
  switch (word & (k_link_model | k_link_list)) {
    case k_link_model:
      draw_model(address, matrix, state);
      return;
    case k_link_list:
      for (uint32_t i = 0; i < k_walk_max_list; i++) {
        const uint32_t* entry = mem_cull(address + i, 1);
        if (!entry || (*entry & k_list_stop)) return;
        node(*entry & k_address_mask, matrix, state, depth + 1);
        if (*entry & k_list_last) return;
      }
      return;
    case 0:
      node(address, matrix, state, depth + 1);
      return;
    default:
      return;  // both kind bits: nothing
  }
}
