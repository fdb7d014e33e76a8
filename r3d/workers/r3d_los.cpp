// Line of sight: the provider hook in front of the scene model's own
// answer, that answer (the slots claimed from the viewport chain, one walk
// of the scene per flush in the line-of-sight work state, the ray tests of
// spheres and triangles, the result words), and the line-of-sight pool.
#include "r3d/workers/r3d_los.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "r3d/base/r3d_build.h"
#include "r3d/base/r3d_dl_words.h"
#include "r3d/base/r3d_memories.h"
#include "r3d/walk/r3d_native_tex.h"
#include "r3d/walk/r3d_tex.h"
#include "r3d/walk/r3d_work.h"
#include "r3d/workers/r3d_bt.h"
#include "r3d/workers/r3d_los_decode.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"

namespace {

using namespace r3d_dl_words;

constexpr int k_slots = int(k_los_result_words);

// Viewport word 0 bits 3-4 name the slot; word 28 holds the query pixel in
// 1/16 pixel, x in the low half.
constexpr uint32_t k_vp_word_pixel = 28;
constexpr int k_slot_shift = 3;
constexpr float k_subpixels = 16.0f;

// Triangles are clipped at this w; smaller areas are no triangle.
constexpr float k_near_w = 0.0001f;
constexpr float k_min_area = 0.000001f;

// Alpha that blocks the ray: any texel of 32 or more, or only opaque ones
// for a polygon with texture translucency.
constexpr uint32_t k_alpha_blocks = 32;
constexpr uint32_t k_alpha_opaque = 255;
constexpr int k_top_level = 10;

// Bounds nearer the eye than this, or projecting wider than the guard, are
// left to the triangles.
constexpr float k_sphere_near = 0.05f;
constexpr float k_sphere_guard = 20000.0f;

r3d_los_fn g_provider;
void* g_provider_user;

// Per slot: claimed this walk, the pixel centre, the nearest 1/w and its
// hit flag; and the words as the board returns them.
int g_los_has[k_slots];
float g_los_px[k_slots], g_los_py[k_slots];
float g_los_best[k_slots];
int g_los_block[k_slots];
uint32_t g_los[k_slots];
// The sheet the walk tests texels against, chosen when it starts.
const uint16_t* g_los_sheet;

kt_switch_kept g_no_los_switch;
int value_set(const char* value) { return value != nullptr; }

r3d_los_counts_t g_counts;

// ---- slots ----

void claim_slot(const uint32_t* words) {
  if (words[0] & k_vp_off) return;
  const int slot = int((words[0] >> k_slot_shift) & 3);
  const uint32_t pixel = words[k_vp_word_pixel];
  const int x = int(float(pixel & 0xFFFF) / k_subpixels + 0.5f);
  const int y = int(float(pixel >> 16) / k_subpixels + 0.5f);
  if ((x == 0 && y == 0) || g_los_has[slot]) return;
  g_los_has[slot] = 1;
  g_los_best[slot] = 0;
  g_los_block[slot] = 0;
  g_los_px[slot] = float(x) + 0.5f;
  g_los_py[slot] = float(y) + 0.5f;
}

// The first viewport of the chain with a pixel gives its slot the pixel.
// Answers whether any slot was claimed.
bool claim_slots() {
  std::memset(g_los_has, 0, sizeof g_los_has);
  uint32_t address = k_first_viewport;
  for (uint32_t visited = 0; visited < k_walk_max_viewports; visited++) {
    const uint32_t* words = mem_cull(address, k_vp_word_pixel + 1);
    if (!words) break;
    claim_slot(words);
    const uint32_t next_word = words[k_vp_word_next];
    const uint32_t next = next_word & k_address_mask;
    if (next_word == k_vp_chain_end || next == 0 || next == address) break;
    address = next;
  }
  bool any = false;
  for (int s = 0; s < k_slots; s++) any = any || g_los_has[s];
  return any;
}

uint32_t result_word(int slot) {
  const uint32_t bits = kt_float_bits(g_los_best[slot]) & ~1u;
  return bits | (g_los_block[slot] ? 0u : 1u);
}

int walk_pixel(int priority, float* px, float* py) { return r3d_los_pixel(priority, px, py); }

const uint16_t* walk_sheet() { return r3d_emu_mem() == 1 ? r3d_sheet() : r3d_api_tex_sheet(); }

// One walk of the current work state's memories into the result words.
void los_frame() {
  r3d_work_t* w = r3d_work();
  select_memories_as(0);
  g_counts.walks++;
  const bool claimed = claim_slots();
  std::memset(g_los, 0, sizeof g_los);
  if (!claimed) return;
  g_los_sheet = walk_sheet();
  r3d_walk_set_los_pixel(walk_pixel);
  const uint32_t ctab = w->ctab;
  w->los_mode = 1;
  (void)walk_viewports();
  w->los_mode = 0;
  w->ctab = ctab;
  for (int s = 0; s < k_slots; s++) {
    if (g_los_has[s]) g_los[s] = result_word(s);
  }
}

// Runs the walk on the line-of-sight work state with the canvas override
// and cancel test given, and restores the thread's work state.
void walk_in_los_state(int canvas_override, r3d_los_cancel_fn cancel) {
  r3d_work_t* before = r3d_work();
  r3d_work_t* w = r3d_work_los();
  r3d_work_use(w);
  w->canvas_override = canvas_override;
  r3d_walk_set_cancel(cancel);
  los_frame();
  r3d_walk_set_cancel(nullptr);
  r3d_work_use(before);
}

int walk_out(int canvas_override, r3d_los_cancel_fn cancel, uint32_t out[k_los_result_words]) {
  walk_in_los_state(canvas_override, cancel);
  std::memcpy(out, g_los, sizeof g_los);
  return !cancel || cancel() == 0 ? 1 : 0;
}

// ---- triangles ----

struct clip_vertex_t {
  float x, y, w, u, v;
};

struct screen_vertex_t {
  float x, y;
  float inv_w, u_w, v_w;  // 1/w, u/w, v/w
  float u, v;
};

clip_vertex_t clip_of(const r3d_vertex_t& v) {
  return {v.position[0], v.position[1], v.position[3], v.uv[0], v.uv[1]};
}

clip_vertex_t between(const clip_vertex_t& a, const clip_vertex_t& b) {
  const float t = (k_near_w - a.w) / (b.w - a.w);
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t, a.u + (b.u - a.u) * t,
          a.v + (b.v - a.v) * t};
}

// The triangle's part with w at least k_near_w: at most 4 vertices.
uint32_t clip_near(const clip_vertex_t in[3], clip_vertex_t out[4]) {
  uint32_t n = 0;
  for (int i = 0; i < 3; i++) {
    const clip_vertex_t& a = in[i];
    const clip_vertex_t& b = in[(i + 1) % 3];
    const bool a_in = a.w >= k_near_w;
    if (a_in) out[n++] = a;
    if (a_in != (b.w >= k_near_w)) out[n++] = between(a, b);
  }
  return n;
}

screen_vertex_t project(const r3d_vp_t& vp, const clip_vertex_t& c) {
  screen_vertex_t s;
  s.x = (c.x / c.w * 0.5f + 0.5f) * vp.width + vp.x;
  s.y = (0.5f - c.y / c.w * 0.5f) * vp.height + vp.y;
  s.inv_w = 1.0f / c.w;
  s.u_w = c.u / c.w;
  s.v_w = c.v / c.w;
  s.u = c.u;
  s.v = c.v;
  return s;
}

// The mip level whose texels are nearest a pixel's size on this triangle.
uint32_t mip_level(const screen_vertex_t* p[3], float area, uint32_t width, uint32_t height) {
  const float texel_area = std::fabs((p[1]->u - p[0]->u) * (p[2]->v - p[0]->v) -
                                     (p[1]->v - p[0]->v) * (p[2]->u - p[0]->u));
  const float lambda = 0.5f * std::log2(texel_area / std::fabs(area) + 1e-12f);
  const uint32_t smaller = width < height ? width : height;
  int top = 0;
  if (smaller >= 4) {
    for (uint32_t s = smaller; s > 1; s >>= 1) top++;
    top = top - 1 > k_top_level ? k_top_level : top - 1;
  }
  if (!(lambda >= 0)) return 0;
  if (lambda >= float(top)) return uint32_t(top);
  return uint32_t(lambda);
}

// A texel coordinate of one axis at a level, wrapped to the texture and
// mirrored on odd periods when the axis mirrors.
uint32_t wrap_axis(float t, uint32_t level, uint32_t size, bool mirror) {
  int32_t i = kt_sat_i32(std::floor(double(t) / double(1u << level)));
  const uint32_t span = size >> level ? size >> level : 1;
  int shift = 0;
  while ((1u << shift) < span) shift++;
  if (mirror && ((i >> shift) & 1)) i = ~i;
  return uint32_t(i) & (span - 1);
}

// The alpha of the texel under the ray: 255 when there is no sheet to read.
uint32_t texel_alpha(const r3d_los_tex_t& tex, const screen_vertex_t* p[3], float area, float a0, float a1,
                     float a2, float q) {
  const uint32_t page = (tex.origin >> 16) >> 10;
  if (!g_los_sheet || page >= k_tex_rows / k_tex_page_rows) return k_alpha_opaque;
  const float u = (a0 * p[0]->u_w + a1 * p[1]->u_w + a2 * p[2]->u_w) / q;
  const float v = (a0 * p[0]->v_w + a1 * p[1]->v_w + a2 * p[2]->v_w) / q;
  const uint32_t width = tex.size & 0xFFFF, height = tex.size >> 16;
  const uint32_t level = mip_level(p, area, width, height);
  const uint32_t iu = wrap_axis(u, level, width, tex.flags & k_batch_mirror_u);
  const uint32_t iv = wrap_axis(v, level, height, tex.flags & k_batch_mirror_v);
  const uint32_t ox = tex.origin & 0xFFFF, oy = (tex.origin >> 16) & (k_tex_page_rows - 1);
  const uint32_t col = (k_mip_x[level] + (ox >> level) + iu) & (k_tex_width - 1);
  const uint32_t row = page * k_tex_page_rows + ((k_mip_y[level] + (oy >> level) + iv) & (k_tex_page_rows - 1));
  return r3d_texel(tex.format, g_los_sheet[size_t(row) * k_tex_width + col]) >> 24;
}

// One fan triangle against the slot's pixel; ties go to the later triangle.
void fan_triangle(int slot, const screen_vertex_t* p[3], int hit, const r3d_los_tex_t* tex) {
  const float x0 = p[0]->x, y0 = p[0]->y, x1 = p[1]->x, y1 = p[1]->y, x2 = p[2]->x, y2 = p[2]->y;
  const float area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
  if (std::fabs(area) < k_min_area) return;
  const float px = g_los_px[slot], py = g_los_py[slot];
  const float a0 = ((x1 - px) * (y2 - py) - (y1 - py) * (x2 - px)) / area;
  const float a1 = ((y0 - py) * (x2 - px) - (x0 - px) * (y2 - py)) / area;
  const float a2 = 1 - a0 - a1;
  if (a0 < 0 || a1 < 0 || a2 < 0) return;
  const float q = a0 * p[0]->inv_w + a1 * p[1]->inv_w + a2 * p[2]->inv_w;
  if (!(q >= g_los_best[slot])) return;
  if (tex) {
    const uint32_t needed = (tex->flags & k_batch_tex_alpha) ? k_alpha_opaque : k_alpha_blocks;
    if (texel_alpha(*tex, p, area, a0, a1, a2, q) < needed) return;
  }
  g_los_best[slot] = q;
  g_los_block[slot] = hit;
}

// ---- the pool ----

constexpr size_t k_pool_bytes = size_t(4) << 20;
constexpr int k_pool_classes = 15;
constexpr size_t k_block_header = 16;
constexpr size_t k_smallest_block = 64;
// Room for 8194 group records of 60 bytes.
constexpr size_t k_scratch_bytes = 491640;
constexpr double k_mib = 1024.0 * 1024.0;

struct free_block_t {
  free_block_t* next;
};

std::mutex g_pool_mutex;
bool g_lp_tried;
uint8_t* g_lp;
uint8_t* g_lp_scratch;
size_t g_lp_top;
free_block_t* g_lp_free[k_pool_classes];
uint64_t g_lp_used, g_lp_peak, g_lp_full;

size_t class_bytes(int c) { return k_smallest_block << c; }

bool in_pool(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_lp);
  return g_lp && at >= base && at < base + k_pool_bytes;
}

int size_class(size_t bytes) {
  for (int c = 0; c < k_pool_classes; c++) {
    if (class_bytes(c) >= bytes) return c;
  }
  return -1;
}

// A block of class c under the pool lock: a freed one, else a new one
// from the untouched end; null when the 4 MiB are handed out.
uint8_t* take_block(int c) {
  if (free_block_t* f = g_lp_free[c]) {
    g_lp_free[c] = f->next;
    return reinterpret_cast<uint8_t*>(f);
  }
  if (g_lp_top + class_bytes(c) > k_pool_bytes) return nullptr;
  uint8_t* block = g_lp + g_lp_top;
  g_lp_top += class_bytes(c);
  return block;
}

void pool_free_all() {
  std::free(g_lp);
  std::free(g_lp_scratch);
  g_lp = g_lp_scratch = nullptr;
  g_lp_top = 0;
  std::memset(g_lp_free, 0, sizeof g_lp_free);
  g_lp_used = g_lp_peak = g_lp_full = 0;
}

}  // namespace

// ---- the provider ----

void r3d_api_set_los(r3d_los_fn fn, void* user) {
  g_provider = fn;
  g_provider_user = user;
}

uint32_t r3d_api_los(uint32_t reg) {
  return g_provider ? g_provider(g_provider_user, reg) : r3d_los_reg(reg);
}

void r3d_los_provider_reset() { r3d_api_set_los(nullptr, nullptr); }

// ---- the answer ----

uint32_t r3d_los_reg(uint32_t index) {
  if (index >= k_los_result_words) return 0;
  if (kt_switch_keep(&g_no_los_switch, kt_sw::KT_NO_LOS, value_set)) return 0;
  // The worker walks every flushed snapshot itself.
  if (r3d_bt_flushed_any()) return r3d_bt_los(index);
  if (r3d_los_dirty()) {
    r3d_los_dirty_clear();
    walk_in_los_state(0, nullptr);
  }
  return g_los[index];
}

int r3d_los_walk(r3d_los_cancel_fn cancel, uint32_t out[k_los_result_words]) {
  return walk_out(0, cancel, out);
}

int r3d_los_walk_cw(int canvas_width, r3d_los_cancel_fn cancel, uint32_t out[k_los_result_words]) {
  return walk_out(canvas_width + 1, cancel, out);
}

int r3d_los_pixel(int slot, float* px, float* py) {
  if (slot < 0 || slot >= k_slots || !g_los_has[slot]) return 0;
  *px = g_los_px[slot];
  *py = g_los_py[slot];
  return 1;
}

// ---- ray tests ----

int los_sphere_skip(const float c[3], float radius, const float box_min[3], const float box_max[3],
                    const float m[16]) {
  if (radius < 0) return 1;
  // The box's view-space depth range; visible points have negative z.
  float zmin = 0, zmax = 0;
  for (int j = 0; j < 3; j++) {
    const float lo = m[8 + j] * box_min[j], hi = m[8 + j] * box_max[j];
    zmin += lo < hi ? lo : hi;
    zmax += lo < hi ? hi : lo;
  }
  zmin += m[11];
  zmax += m[11];
  if (zmin > 0.001f) return 1;
  const float near = -zmax - (std::fabs(zmax) + 1) * 0.001f;
  if (near < k_sphere_near) return 0;
  // A radius that holds under the matrix's largest stretch.
  float rows = 0, cols = 0;
  for (int i = 0; i < 3; i++) {
    const float row = std::fabs(m[4 * i]) + std::fabs(m[4 * i + 1]) + std::fabs(m[4 * i + 2]);
    const float col = std::fabs(m[i]) + std::fabs(m[4 + i]) + std::fabs(m[8 + i]);
    rows = row > rows ? row : rows;
    cols = col > cols ? col : cols;
  }
  const float r = std::sqrt(rows * cols) * radius * 1.05f + 0.01f;
  float v[3];
  for (int i = 0; i < 3; i++) v[i] = m[4 * i] * c[0] + m[4 * i + 1] * c[1] + m[4 * i + 2] * c[2] + m[4 * i + 3];
  const r3d_work_t* w = r3d_work();
  const r3d_vp_t& vp = w->viewports[w->current_viewport];
  const r3d_lighting_t& l = w->light;
  const float ex = ((std::fabs(2 / (l.right - l.left)) * (std::fabs(v[0]) + r) +
                     std::fabs((l.right + l.left) / (l.right - l.left)) * (r - v[2])) /
                        near * 0.5f +
                    0.5f) *
                   vp.width;
  const float ey = ((std::fabs(2 / (l.top - l.bottom)) * (std::fabs(v[1]) + r) +
                     std::fabs((l.top + l.bottom) / (l.top - l.bottom)) * (r - v[2])) /
                        near * 0.5f +
                    0.5f) *
                   vp.height;
  // Far off-screen projections lose the precision the line test needs.
  if (!(ex < k_sphere_guard && ey < k_sphere_guard) || std::fabs(vp.x) + std::fabs(vp.y) > k_sphere_guard) {
    return 0;
  }
  const float* d = w->ray;
  const float cx = d[1] * v[2] - d[2] * v[1];
  const float cy = d[2] * v[0] - d[0] * v[2];
  const float cz = d[0] * v[1] - d[1] * v[0];
  const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  return cx * cx + cy * cy + cz * cz > dd * r * r ? 1 : 0;
}

void los_tri(const r3d_vp_t& vp, const r3d_vertex_t& a, const r3d_vertex_t& b, const r3d_vertex_t& c, int hit,
             const r3d_los_tex_t* tex) {
  const int slot = vp.priority & 3;
  g_counts.triangles++;
  if (!g_los_has[slot]) return;
  const clip_vertex_t in[3] = {clip_of(a), clip_of(b), clip_of(c)};
  clip_vertex_t clipped[4];
  const uint32_t n = clip_near(in, clipped);
  if (n < 3) return;
  screen_vertex_t s[4];
  for (uint32_t i = 0; i < n; i++) s[i] = project(vp, clipped[i]);
  for (uint32_t k = 2; k < n; k++) {
    const screen_vertex_t* fan[3] = {&s[0], &s[k - 1], &s[k]};
    fan_triangle(slot, fan, hit, tex);
  }
}

// ---- the pool ----

void* lp_get(size_t size) {
  if (!g_lp) return std::malloc(size);
  const int c = size > k_pool_bytes ? -1 : size_class(size + k_block_header);
  std::lock_guard<std::mutex> hold(g_pool_mutex);
  uint8_t* block = c < 0 ? nullptr : take_block(c);
  if (!block) {
    g_lp_full++;
    return nullptr;
  }
  std::memset(block, 0, k_block_header);
  const uint32_t cls = uint32_t(c);
  std::memcpy(block, &cls, sizeof cls);
  g_lp_used += class_bytes(c);
  if (g_lp_used > g_lp_peak) g_lp_peak = g_lp_used;
  return block + k_block_header;
}

void lp_put(void* p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - k_block_header;
  std::lock_guard<std::mutex> hold(g_pool_mutex);
  if (!in_pool(block)) {
    std::free(p);
    return;
  }
  uint32_t c;
  std::memcpy(&c, block, sizeof c);
  if (c >= uint32_t(k_pool_classes)) return;  // not a header of ours: keep it out of the lists
  free_block_t* f = reinterpret_cast<free_block_t*>(block);
  f->next = g_lp_free[c];
  g_lp_free[c] = f;
  g_lp_used -= class_bytes(int(c));
}

void r3d_los_pool_init() {
  std::lock_guard<std::mutex> hold(g_pool_mutex);
  if (g_lp_tried) return;
  g_lp_tried = true;
  g_lp_scratch = static_cast<uint8_t*>(std::malloc(k_scratch_bytes));
  g_lp = g_lp_scratch ? static_cast<uint8_t*>(std::malloc(k_pool_bytes)) : nullptr;
  if (!g_lp) pool_free_all();
}

void r3d_los_pool_stats(double* total_mib, double* used_mib, double* peak_mib, uint64_t* refusals) {
  std::lock_guard<std::mutex> hold(g_pool_mutex);
  if (total_mib) *total_mib = g_lp ? double(k_pool_bytes) / k_mib : 0.0;
  if (used_mib) *used_mib = double(g_lp_used) / k_mib;
  if (peak_mib) *peak_mib = double(g_lp_peak) / k_mib;
  if (refusals) *refusals = g_lp_full;
}

void* r3d_los_scratch(size_t* bytes) {
  if (bytes) *bytes = g_lp ? k_scratch_bytes : 0;
  return g_lp ? g_lp_scratch : nullptr;
}

void r3d_pool_lock() { g_pool_mutex.lock(); }
void r3d_pool_unlock() { g_pool_mutex.unlock(); }

// ---- diagnostics and tests ----

r3d_los_counts_t r3d_los_counts() { return g_counts; }

void r3d_los_test_claim(int slot, float px, float py, const uint16_t* sheet) {
  const int s = slot & 3;
  g_los_has[s] = 1;
  g_los_px[s] = px;
  g_los_py[s] = py;
  g_los_best[s] = 0;
  g_los_block[s] = 0;
  g_los_sheet = sheet;
}

uint32_t r3d_los_test_word(int slot) { return result_word(slot & 3); }

void r3d_los_reset() {
  r3d_mb_reset();
  {
    std::lock_guard<std::mutex> hold(g_pool_mutex);
    pool_free_all();
    g_lp_tried = false;
  }
  std::memset(g_los_has, 0, sizeof g_los_has);
  std::memset(g_los_best, 0, sizeof g_los_best);
  std::memset(g_los_block, 0, sizeof g_los_block);
  std::memset(g_los, 0, sizeof g_los);
  g_los_sheet = nullptr;
  g_counts = r3d_los_counts_t{};
}
