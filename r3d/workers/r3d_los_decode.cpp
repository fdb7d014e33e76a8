// The line-of-sight pass of the model decode and its cache of model
// bounds. The pass reads polygons by the decode's own rules (r3d_model),
// skips those whose pixel box cannot hold the probe pixel and the
// translucent ones, and hands each front-facing triangle to los_tri. The
// cache keeps, per model, a box and sphere of the whole model and of every
// group of 8 polygons, with the remembered vertices at each group's start,
// so that a group the ray misses is jumped over without reading it.
#include "r3d/workers/r3d_los_decode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "r3d/walk/r3d_model.h"
#include "r3d/walk/r3d_model_words.h"
#include "r3d/workers/r3d_los.h"

namespace {

using namespace r3d_model_words;

// ---- the cache ----

constexpr uint32_t k_mb_entries = 16384;
constexpr uint32_t k_mb_mask = k_mb_entries - 1;
constexpr uint32_t k_mb_hash = 0x9E3779B1u;
constexpr int k_mb_hash_shift = 12;
constexpr uint32_t k_key_mask = 0xFFFFFF;  // only bits 0-23 address a model
constexpr uint32_t k_group_polygons = 8;
constexpr uint32_t k_first_groups = 16;
// A model whose words keep changing is rebuilt only on the first mismatch
// after a match and then on every 32nd.
constexpr uint32_t k_rebuild_period = 32;

constexpr uint32_t k_mb_building = 0;  // new, or being rebuilt
constexpr uint32_t k_mb_valid = 1;
constexpr uint32_t k_mb_uncacheable = 2;  // decoded in full every time

// The pass: vertices nearer than this, or projecting farther out than the
// guard, leave a polygon to the triangle test.
constexpr float k_probe_near = -0.05f;
constexpr float k_probe_guard = 40000.0f;
constexpr float k_probe_margin_scale = 0.001f;
constexpr float k_probe_margin = 4.0f;

struct bounds_t {
  float centre[3];
  float radius;  // -1: nothing inside
  float min[3];
  float max[3];
};

struct group_t {
  uint32_t offset;         // bytes from the model start to its first polygon
  int32_t remembered[4];   // byte offsets of the remembered vertices' words, -1 for none
  bounds_t bounds;
};
static_assert(sizeof(group_t) == 60);

struct entry_t {
  uint32_t address;
  uint32_t state;
  bounds_t bounds;
  group_t* groups;
  uint32_t group_count;
  uint32_t* copy;  // polygon RAM models only: their words when built
  uint32_t copy_bytes;
  uint32_t mismatches;
  bool used;
};

entry_t g_mb[k_mb_entries];
uint64_t g_mb_bytes;
r3d_mb_counts_t g_counts;
bool g_mb_disabled;

struct box_t {
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  bool empty = true;

  void add(const float p[3]) {
    for (int c = 0; c < 3; c++) {
      if (empty || p[c] < min[c]) min[c] = p[c];
      if (empty || p[c] > max[c]) max[c] = p[c];
    }
    empty = false;
  }

  bounds_t bounds() const {
    bounds_t b{};
    b.radius = -1;
    if (empty) return b;
    float diagonal = 0;
    for (int c = 0; c < 3; c++) {
      b.min[c] = min[c];
      b.max[c] = max[c];
      b.centre[c] = (min[c] + max[c]) * 0.5f;
      diagonal += (max[c] - min[c]) * (max[c] - min[c]);
    }
    b.radius = std::sqrt(diagonal) * 0.5f * 1.001f + 0.001f;
    return b;
  }
};

// Where a build gathers its groups: the pool's scratch block, else a heap
// array that doubles.
struct group_store_t {
  group_t* items;
  uint32_t count, capacity;
  bool scratch;
};

enum class scan_result { built, full, aside };

group_store_t open_store() {
  size_t bytes = 0;
  void* scratch = r3d_los_scratch(&bytes);
  if (scratch) return {static_cast<group_t*>(scratch), 0, uint32_t(bytes / sizeof(group_t)), true};
  return {nullptr, 0, 0, false};
}

void close_store(group_store_t& store) {
  if (!store.scratch) std::free(store.items);
  store = group_store_t{};
}

scan_result store_push(group_store_t& store, const group_t& g) {
  if (store.count == store.capacity) {
    if (store.scratch) return scan_result::full;
    const uint32_t grown = store.capacity ? store.capacity * 2 : k_first_groups;
    void* items = std::realloc(store.items, size_t(grown) * sizeof(group_t));
    if (!items) return scan_result::aside;
    store.items = static_cast<group_t*>(items);
    store.capacity = grown;
  }
  store.items[store.count++] = g;
  return scan_result::built;
}

void read_header(const r3d_model_mem_t& mem, uint64_t at, uint32_t h[k_header_words]) {
  for (uint32_t i = 0; i < k_header_words; i++) h[i] = model_word(mem, at + i);
}

// New vertices of the polygon with header h: the slots its reuse flags do
// not fill.
uint32_t fresh_vertices(const uint32_t h[k_header_words]) {
  static constexpr uint8_t k_bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  const uint32_t count = r3d_model_vertex_count(h);
  const uint32_t reused = k_bits[h[0] & 0xF];
  return reused < count ? count - reused : 0;
}

struct scan_t {
  group_store_t store;
  box_t model;
  uint64_t end_words;  // through the 7 words after the last polygon
};

// One pass over the polygons: a group record for every 8, with the box of
// every vertex of its polygons, reused ones included.
scan_result scan_model(const r3d_model_mem_t& mem, scan_t& s) {
  r3d_model_slot_t remembered[4] = {};
  for (r3d_model_slot_t& r : remembered) r.words_at = -1;
  group_t group{};
  box_t box;
  uint64_t at = 0;
  uint32_t n = 0;
  for (; n < k_max_polygons && header_fits(mem, at); n++) {
    uint32_t h[k_header_words];
    read_header(mem, at, h);
    if (h[6] == 0) break;
    if (n % k_group_polygons == 0) {
      if (n) {
        group.bounds = box.bounds();
        if (const scan_result r = store_push(s.store, group); r != scan_result::built) return r;
      }
      group.offset = uint32_t(at * 4);
      for (int i = 0; i < 4; i++) group.remembered[i] = remembered[i].words_at;
      box = box_t{};
    }
    r3d_model_slot_t slots[4];
    at += r3d_model_slots(mem, at, h, remembered, slots);
    for (uint32_t i = 0; i < r3d_model_vertex_count(h); i++) {
      box.add(slots[i].pos);
      s.model.add(slots[i].pos);
    }
    if (bit(h[1], 2)) {
      n++;
      break;
    }
  }
  s.end_words = at + k_header_words;
  if (!n) return scan_result::built;
  group.bounds = box.bounds();
  return store_push(s.store, group);
}

void release(entry_t& e) {
  lp_put(e.groups);
  lp_put(e.copy);
  g_mb_bytes -= e.copy_bytes;
  e.groups = nullptr;
  e.copy = nullptr;
  e.group_count = 0;
  e.copy_bytes = 0;
  e.state = k_mb_building;
}

// The scan's groups into a block of their own (the heap array is kept as
// it is).
bool keep_groups(entry_t& e, group_store_t& store) {
  e.group_count = store.count;
  if (!store.scratch) {
    e.groups = store.items;
    store = group_store_t{};
    return true;
  }
  if (!store.count) return true;
  e.groups = static_cast<group_t*>(lp_get(size_t(store.count) * sizeof(group_t)));
  if (!e.groups) return false;
  std::memcpy(e.groups, store.items, size_t(store.count) * sizeof(group_t));
  return true;
}

bool keep_copy(entry_t& e, const r3d_model_mem_t& mem, uint64_t end_words) {
  const uint64_t room = mem.bytes - mem.start;
  const uint64_t bytes = end_words * 4 < room ? end_words * 4 : room;
  if (g_mb_bytes + bytes > k_mb_copy_cap) return false;
  e.copy = static_cast<uint32_t*>(lp_get(size_t(bytes)));
  if (!e.copy) return false;
  std::memcpy(e.copy, reinterpret_cast<const uint8_t*>(mem.words) + mem.start, size_t(bytes));
  e.copy_bytes = uint32_t(bytes);
  g_mb_bytes += bytes;
  return true;
}

// Builds the entry: valid, not cacheable, or (a heap array that cannot
// grow) still to be built next time.
void build(entry_t& e, const r3d_model_mem_t& mem) {
  g_counts.builds++;
  scan_t s{open_store(), {}, 0};
  const scan_result r = scan_model(mem, s);
  if (r == scan_result::aside) {
    close_store(s.store);
    return;
  }
  const bool kept = r == scan_result::built && keep_groups(e, s.store);
  close_store(s.store);
  e.bounds = s.model.bounds();
  const bool polygon_ram = (e.address & k_vrom_select) == 0;
  if (!kept || (polygon_ram && !keep_copy(e, mem, s.end_words))) {
    release(e);
    e.state = k_mb_uncacheable;
    return;
  }
  e.state = k_mb_valid;
}

// The current words against the copy, polygon by polygon: the layout and
// the positions of new vertices, which is all the bounds depend on. Only
// polygon RAM models have copies, and their words need no swapping.
bool words_match(const entry_t& e, const r3d_model_mem_t& mem) {
  if (mem.bytes < mem.start || mem.bytes - mem.start < e.copy_bytes || mem.start % 4) return false;
  const uint32_t* now = mem.words + mem.start / 4;
  const uint64_t words = e.copy_bytes / 4;
  uint64_t at = 0;
  for (uint32_t n = 0; n < k_max_polygons && at + k_header_words <= words; n++) {
    const uint32_t* old = e.copy + at;
    const uint32_t* h = now + at;
    if (h[0] != old[0] || bit(h[1], 2) != bit(old[1], 2) || (h[6] == 0) != (old[6] == 0)) return false;
    if (old[6] == 0) return true;
    const uint32_t fresh = fresh_vertices(old);
    for (uint32_t v = 0; v < fresh; v++) {
      const uint64_t first = at + k_header_words + uint64_t(k_vertex_words) * v;
      for (uint64_t i = first; i < first + 3; i++) {
        if (i >= words) return true;
        if ((now[i] ^ e.copy[i]) & 0xFFFFFF00u) return false;
      }
    }
    if (bit(old[1], 2)) return true;
    at += k_header_words + uint64_t(k_vertex_words) * fresh;
  }
  return true;
}

entry_t* find_entry(uint32_t key) {
  uint32_t slot = ((key * k_mb_hash) >> k_mb_hash_shift) & k_mb_mask;
  for (uint32_t probe = 0; probe < k_mb_entries; probe++, slot = (slot + 1) & k_mb_mask) {
    entry_t& e = g_mb[slot];
    if (!e.used) {
      e = entry_t{};
      e.used = true;
      e.address = key;
      return &e;
    }
    if (e.address == key) return &e;
  }
  return nullptr;
}

// A valid entry whose bounds hold for the model's words now, or null when
// the model is to be decoded without the cache this time.
const entry_t* bounds_for(uint32_t address, const r3d_model_mem_t& mem) {
  if (g_mb_disabled) return nullptr;
  entry_t* e = find_entry(address & k_key_mask);
  if (!e || e->state == k_mb_uncacheable) return nullptr;
  if (e->state == k_mb_valid && e->copy) {
    if (words_match(*e, mem)) {
      e->mismatches = 0;
    } else {
      e->mismatches++;
      if (e->mismatches != 1 && e->mismatches % k_rebuild_period != 0) return nullptr;
      release(*e);
    }
  }
  if (e->state == k_mb_building) build(*e, mem);
  return e->state == k_mb_valid ? e : nullptr;
}

// ---- the pass ----

struct pass_t {
  const float* m;
  r3d_node_state_t node;
  r3d_model_clip_t clip;
  const r3d_vp_t* vp;
  float px, py;  // the probe pixel
};

bool rejected(const float* m, const bounds_t& b) {
  return los_sphere_skip(b.centre, b.radius, b.min, b.max, m) != 0;
}

// A remembered vertex as a group start finds it: position and u/v from the
// model words, zero for none.
void reload(const r3d_model_mem_t& mem, int32_t words_at, r3d_model_slot_t& slot) {
  slot = r3d_model_slot_t{};
  slot.words_at = -1;
  if (words_at >= 0) r3d_model_vertex(mem, uint64_t(words_at) / 4, false, slot);
}

// At a group boundary: jumps over the groups whose bounds the ray misses.
// False when no group is left, which ends the model.
bool enter_group(const pass_t& p, const r3d_model_mem_t& mem, const entry_t& e, uint32_t& n, uint64_t& at,
                 r3d_model_slot_t remembered[4]) {
  uint32_t g = n / k_group_polygons;
  while (g < e.group_count && rejected(p.m, e.groups[g].bounds)) {
    g_counts.group_skips++;
    if (++g >= e.group_count) return false;
    const group_t& next = e.groups[g];
    at = next.offset / 4;
    for (int i = 0; i < 4; i++) reload(mem, next.remembered[i], remembered[i]);
    n = g * k_group_polygons;
  }
  return header_fits(mem, at);
}

// True when every vertex projects safely and the probe pixel lies outside
// the polygon's widened pixel box.
bool off_probe(const pass_t& p, const float view[4][3], const r3d_vertex_t v[4], uint32_t count) {
  float lo[2] = {0, 0}, hi[2] = {0, 0};
  for (uint32_t i = 0; i < count; i++) {
    if (!(view[i][2] <= k_probe_near)) return false;
    const float w = v[i].position[3];
    const float sx = (v[i].position[0] / w * 0.5f + 0.5f) * p.vp->width + p.vp->x;
    const float sy = (0.5f - v[i].position[1] / w * 0.5f) * p.vp->height + p.vp->y;
    if (!(std::fabs(sx) < k_probe_guard && std::fabs(sy) < k_probe_guard)) return false;
    lo[0] = i && lo[0] < sx ? lo[0] : sx;
    hi[0] = i && hi[0] > sx ? hi[0] : sx;
    lo[1] = i && lo[1] < sy ? lo[1] : sy;
    hi[1] = i && hi[1] > sy ? hi[1] : sy;
  }
  const float bw = hi[0] - lo[0], bh = hi[1] - lo[1];
  const float margin = (bw > bh ? bw : bh) * k_probe_margin_scale + k_probe_margin;
  return p.px < lo[0] - margin || p.px > hi[0] + margin || p.py < lo[1] - margin || p.py > hi[1] + margin;
}

void test_side(const pass_t& p, const uint32_t h[k_header_words], const float view[4][3], const r3d_vertex_t v[4],
               uint32_t count, float sign, const r3d_los_tex_t* tex) {
  if (!r3d_model_faces(p.m, h, view, count, sign)) return;
  const int hit = int(h[1] & 1);
  los_tri(*p.vp, v[0], v[1], v[2], hit, tex);
  if (count == 4) los_tri(*p.vp, v[0], v[2], v[3], hit, tex);
}

void test_polygon(const pass_t& p, const uint32_t h[k_header_words], const r3d_model_slot_t slots[4]) {
  g_counts.polygons++;
  const float alpha = r3d_model_alpha(h, p.node.opacity);
  if (alpha <= 0 || ((h[0] >> 8) & 3) == 3) return;
  const uint32_t count = r3d_model_vertex_count(h);
  const float uv_scale = r3d_model_uv_scale(h);
  float view[4][3];
  r3d_vertex_t v[4] = {};
  for (uint32_t i = 0; i < count; i++) {
    r3d_model_place(p.m, slots[i].pos, view[i]);
    r3d_model_to_clip(p.clip, view[i], v[i].position);
    v[i].uv[0] = float(slots[i].uv >> 16) * uv_scale;
    v[i].uv[1] = float(slots[i].uv & 0xFFFF) * uv_scale;
  }
  if (off_probe(p, view, v, count)) return;
  // Translucent polygons let the ray through; contour polygons are tested
  // texel by texel instead. (Untextured polygons below full alpha are
  // translucent too.)
  const r3d_model_state_t st = r3d_model_render_state(h, alpha, p.node);
  const bool contour = st.flags & k_batch_contour;
  if ((st.flags & k_batch_translucent) && !contour) return;
  const r3d_los_tex_t tex{st.flags, st.origin, st.size, st.format};
  const r3d_los_tex_t* alpha_test = contour ? &tex : nullptr;
  test_side(p, h, view, v, count, 1.0f, alpha_test);
  if (bit(h[1], 4)) test_side(p, h, view, v, count, -1.0f, alpha_test);
}

void walk_polygons(const pass_t& p, const r3d_model_mem_t& mem, const entry_t* e) {
  r3d_model_slot_t remembered[4] = {};
  uint64_t at = 0;
  for (uint32_t n = 0; n < k_max_polygons && header_fits(mem, at); n++) {
    if (e && n % k_group_polygons == 0 && !enter_group(p, mem, *e, n, at, remembered)) return;
    uint32_t h[k_header_words];
    read_header(mem, at, h);
    if (h[6] == 0) return;
    r3d_model_slot_t slots[4];
    at += r3d_model_slots(mem, at, h, remembered, slots);
    test_polygon(p, h, slots);
    if (bit(h[1], 2)) return;
  }
}

}  // namespace

void r3d_los_decode(r3d_work_t* w, uint32_t address, const float matrix[16], r3d_node_state_t state) {
  r3d_model_mem_t mem;
  if (!r3d_model_mem(&w->mem, address, &mem)) return;
  pass_t p{matrix, state, r3d_model_clip(w->light), &w->viewports[w->current_viewport], 0, 0};
  if (!r3d_los_pixel(p.vp->priority, &p.px, &p.py)) return;
  const entry_t* e = bounds_for(address, mem);
  if (!e) {
    g_counts.uncached++;
  } else if (rejected(matrix, e->bounds)) {
    g_counts.model_rejects++;
    return;
  }
  walk_polygons(p, mem, e);
}

r3d_mb_counts_t r3d_mb_counts() {
  r3d_mb_counts_t c = g_counts;
  c.copy_bytes = g_mb_bytes;
  return c;
}

void r3d_mb_set_enabled(int enabled) { g_mb_disabled = !enabled; }

void r3d_mb_reset() {
  for (entry_t& e : g_mb) {
    if (e.used) release(e);
    e = entry_t{};
  }
  g_mb_bytes = 0;
  g_counts = r3d_mb_counts_t{};
  g_mb_disabled = false;
}
