// The GPU mesh cache. Meshes live across fields in the arenas of
// r3d_gpu_mesh; this module decides, model by model, whether a field may
// draw the mesh as it is (one stamp compare, and one byte compare of the
// model words for polygon-RAM models), patch only its texture coordinates,
// or rebuild it: in place when it still fits its own ranges, else at the
// arena ends and then down into the best-fitting hole. Holes come from
// rebuilt and evicted meshes; the least recently used meshes are evicted
// when the arena passes the vertex limit, but never one that a recent build
// drew, since the back end may still hold its ranges. The working lists
// here cannot fail gently: without them the arenas lose track of what is
// live, so their failure ends the program.
#include "r3d/gpu/r3d_gpu_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_alloc.h"
#include "r3d/walk/r3d_model_words.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

using namespace r3d_model_words;

// ---- sizes ----

constexpr uint32_t k_first_table = 4096;
constexpr uint32_t k_table_hash = 0x9E3779B1u;
constexpr uint32_t k_first_free_list = 256;
constexpr uint32_t k_first_dirty = 256;
constexpr uint32_t k_max_dirty = 0x8000;
constexpr uint32_t k_max_runs = 0x400000;
// A mesh drawn by one of the last this many builds is never evicted.
constexpr uint32_t k_recent_builds = 8;
constexpr uint32_t k_drop_logs = 8;
constexpr int32_t k_none = -1;

// ---- state ----

gm_mesh_t* g_gm;
uint32_t g_gm_cap, g_gmn;
int32_t g_glru_head = k_none, g_glru_tail = k_none;
uint32_t g_gstamp = 1, g_garena_gen = 1;
bool g_reserved;

gm_free_list_t g_gfv, g_gfi;

struct slot_list_t {
  uint32_t* at;
  uint32_t count, capacity;
};
slot_list_t g_sort;  // eviction by stamp

struct draw_array_t {
  r3d_gpu_draw_t* at;
  uint32_t count, capacity;
};
draw_array_t g_draws;
gm_frame_hooks_t g_frame_hooks;

gm_cache_counts_t g_counts;
uint32_t g_drop_logged;

// Diagnostic switches, read again after every switch reset.
uint32_t g_switches_at;
bool g_lru_on = true, g_lru_walk = true, g_uv_patch = true;

void read_switches() {
  if (!kt_switches_stale(&g_switches_at)) return;
  g_lru_on = !kt_switch_is(kt_sw::KT_R3D_GPU_LRU, "0");
  g_lru_walk = !kt_switch_is(kt_sw::KT_R3D_GPU_LRULIST, "0");
  g_uv_patch = !kt_switch_is(kt_sw::KT_R3D_UVPATCH, "0");
}

// ---- working lists ----

// Grows block to hold need entries, doubling from first; ends the program
// when it cannot.
template <class T>
void grow_block(T** block, uint32_t* capacity, uint64_t need, uint32_t first, const char* name) {
  if (need <= *capacity) return;
  uint64_t grown = *capacity ? *capacity : first;
  while (grown < need) grown *= 2;
  void* p = grown <= UINT32_MAX ? r3d_realloc(k_r3d_alloc_cache, *block, grown * sizeof(T)) : nullptr;
  if (!p) gm_oom(name, grown * sizeof(T));
  *block = static_cast<T*>(p);
  *capacity = uint32_t(grown);
}

// ---- the mesh table ----

uint32_t home_slot(uint32_t model, uint32_t capacity) { return (model * k_table_hash) & (capacity - 1); }

gm_mesh_t* new_table(uint32_t slots) {
  const uint64_t bytes = uint64_t(slots) * sizeof(gm_mesh_t);
  void* p = r3d_realloc(k_r3d_alloc_cache, nullptr, bytes);
  if (!p) gm_oom("the mesh table", bytes);
  std::memset(p, 0, bytes);
  return static_cast<gm_mesh_t*>(p);
}

int32_t probe(const gm_mesh_t* table, uint32_t capacity, uint32_t model) {
  for (uint32_t s = home_slot(model, capacity);; s = (s + 1) & (capacity - 1)) {
    if (!table[s].present || table[s].model == model) return int32_t(s);
  }
}

int32_t find_slot(uint32_t model) {
  if (!g_gm) return k_none;
  const int32_t s = probe(g_gm, g_gm_cap, model);
  return g_gm[s].present ? s : k_none;
}

// ---- the recency list ----

void unlink(int32_t s) {
  gm_mesh_t& m = g_gm[s];
  if (!m.in_recency) return;
  if (m.newer != k_none)
    g_gm[m.newer].older = m.older;
  else
    g_glru_head = m.older;
  if (m.older != k_none)
    g_gm[m.older].newer = m.newer;
  else
    g_glru_tail = m.newer;
  m.newer = m.older = k_none;
  m.in_recency = 0;
}

void link_at(int32_t s, bool head) {
  gm_mesh_t& m = g_gm[s];
  m.in_recency = 1;
  if (head) {
    m.newer = k_none;
    m.older = g_glru_head;
    if (g_glru_head != k_none) g_gm[g_glru_head].newer = s;
    g_glru_head = s;
    if (g_glru_tail == k_none) g_glru_tail = s;
  } else {
    m.older = k_none;
    m.newer = g_glru_tail;
    if (g_glru_tail != k_none) g_gm[g_glru_tail].older = s;
    g_glru_tail = s;
    if (g_glru_head == k_none) g_glru_head = s;
  }
}

void touch(int32_t s) {
  unlink(s);
  link_at(s, true);
}

// Doubles the table. Every entry is inserted again and the recency list
// keeps its order, so eviction after a growth picks the same meshes.
void grow_table() {
  gm_mesh_t* old = g_gm;
  const uint32_t old_cap = g_gm_cap;
  const int32_t old_head = g_glru_head;
  g_gm = new_table(old_cap * 2);
  g_gm_cap = old_cap * 2;
  for (uint32_t s = 0; s < old_cap; s++) {
    if (!old[s].present) continue;
    gm_mesh_t& m = g_gm[probe(g_gm, g_gm_cap, old[s].model)];
    m = old[s];
    m.newer = m.older = k_none;
    m.in_recency = 0;
  }
  g_glru_head = g_glru_tail = k_none;
  for (int32_t s = old_head; s != k_none; s = old[s].older)
    link_at(probe(g_gm, g_gm_cap, old[s].model), false);
  std::free(old);
}

int32_t find_or_insert(uint32_t model) {
  if (!g_gm) {
    g_gm = new_table(k_first_table);
    g_gm_cap = k_first_table;
  }
  const int32_t found = find_slot(model);
  if (found != k_none) return found;
  if (2 * (uint64_t(g_gmn) + 1) >= g_gm_cap) grow_table();
  const int32_t s = probe(g_gm, g_gm_cap, model);
  gm_mesh_t& m = g_gm[s];
  m = gm_mesh_t{};
  m.model = model;
  m.present = 1;
  m.incomplete = 1;  // never built
  m.newer = m.older = k_none;
  g_gmn++;
  return s;
}

gm_mesh_t* table_hook(uint32_t* slots) {
  *slots = g_gm ? g_gm_cap : 0;
  return g_gm;
}

void reserve_table_hook(uint32_t slots) {
  if (g_gm) return;
  g_gm = new_table(slots);
  g_gm_cap = slots;
}

void install_hooks() {
  static const gm_cache_hooks_t k_hooks{table_hook, reserve_table_hook};
  gm_set_cache_hooks(&k_hooks);
}

// The arenas know the table from the program's start.
[[maybe_unused]] const bool g_installed = (install_hooks(), true);

// ---- free blocks ----

// The smallest block that holds count and lies wholly below below, the
// earliest among equals; -1 when none does.
int32_t best_fit(const gm_free_list_t& list, uint32_t count, uint64_t below) {
  int32_t best = k_none;
  for (uint32_t i = 0; i < list.count; i++) {
    const gm_block_t& b = list.at[i];
    if (b.count < count || uint64_t(b.start) + count > below) continue;
    if (best == k_none || b.count < list.at[best].count) best = int32_t(i);
  }
  return best;
}

void remove_block(gm_free_list_t& list, uint32_t i) {
  std::memmove(list.at + i, list.at + i + 1, (list.count - i - 1) * sizeof(gm_block_t));
  list.count--;
}

uint32_t take_block(gm_free_list_t& list, int32_t i, uint32_t count) {
  gm_block_t& b = list.at[i];
  const uint32_t start = b.start;
  b.start += count;
  b.count -= count;
  if (b.count == 0) remove_block(list, uint32_t(i));
  return start;
}

uint64_t free_total(const gm_free_list_t& list) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < list.count; i++) sum += list.at[i].count;
  return sum;
}

// Lowers the arena ends past the free blocks that end at them.
void trim_ends() {
  uint32_t vend = 0, iend = 0, runs = 0;
  gm_vertex_arena(&vend, nullptr);
  gm_index_arena(&iend, nullptr);
  gm_runs(&runs);
  auto trim = [](gm_free_list_t& list, uint32_t& end) {
    while (list.count && list.at[list.count - 1].start + list.at[list.count - 1].count == end) {
      end = list.at[--list.count].start;
    }
  };
  trim(g_gfv, vend);
  trim(g_gfi, iend);
  gm_set_ends(vend, iend, runs);
}

// ---- mesh ranges ----

void clear_ranges(gm_mesh_t& m) {
  m.first_vertex = m.vertex_count = m.vertex_range = 0;
  m.first_opaque = m.opaque_count = m.first_all = m.all_count = m.index_range = 0;
  m.first_run = m.run_count = 0;
}

void free_ranges(const gm_mesh_t& m) {
  gfree_add(&g_gfv, m.first_vertex, m.vertex_range);
  gfree_add(&g_gfi, m.first_opaque, m.index_range);
}

void evict_slot(int32_t s) {
  gm_mesh_t& m = g_gm[s];
  unlink(s);
  free_ranges(m);
  g_counts.evicted_meshes++;
  g_counts.evicted_vertices += m.vertex_range;
  gm_release_words(&m);
  clear_ranges(m);
  m.stamp = 0;
  m.incomplete = 1;  // built again at its next use
}

bool recent(const gm_mesh_t& m) { return uint64_t(m.stamp) + k_recent_builds > g_gstamp; }

void evict_by_recency(uint64_t free_vertices, uint32_t wanted) {
  for (int32_t s = g_glru_tail; s != k_none && free_vertices < wanted;) {
    const int32_t newer = g_gm[s].newer;
    if (recent(g_gm[s])) break;
    free_vertices += g_gm[s].vertex_range;
    evict_slot(s);
    s = newer;
  }
}

void evict_by_stamp(uint64_t free_vertices, uint32_t wanted) {
  g_sort.count = 0;
  for (uint32_t s = 0; s < g_gm_cap; s++) {
    const gm_mesh_t& m = g_gm[s];
    if (!m.present || m.incomplete || m.vertex_range == 0 || recent(m)) continue;
    grow_block(&g_sort.at, &g_sort.capacity, g_sort.count + 1ull, k_first_free_list, "the eviction list");
    g_sort.at[g_sort.count++] = s;
  }
  std::sort(g_sort.at, g_sort.at + g_sort.count, [](uint32_t a, uint32_t b) {
    const int order = gm_stamp_cmp(&g_gm[a], &g_gm[b]);
    return order != 0 ? order < 0 : a < b;
  });
  for (uint32_t i = 0; i < g_sort.count && free_vertices < wanted; i++) {
    free_vertices += g_gm[g_sort.at[i]].vertex_range;
    evict_slot(int32_t(g_sort.at[i]));
  }
}

// ---- revalidation ----

uint32_t vertex_end() {
  uint32_t end = 0;
  gm_vertex_arena(&end, nullptr);
  return end;
}

// The model's words as polygon RAM holds them now, or null when the copy's
// span no longer lies inside it.
const uint32_t* current_words(const gm_mesh_t& m) {
  const r3d_mem_view_t& mem = r3d_work()->mem;
  if (!mem.poly || uint64_t(m.model_start) + m.model_bytes > mem.poly_bytes) return nullptr;
  return mem.poly + m.model_start / 4;
}

// Whether the words differ from the copy only in texture-coordinate words:
// every header word and every new vertex's X, Y and Z words are equal.
bool only_uv_changed(const gm_mesh_t& m, const uint32_t* now) {
  const uint64_t words = m.model_bytes / 4;
  const uint32_t* was = m.copy;
  uint64_t at = 0;
  for (uint32_t n = 0; n < k_max_polygons && at + k_header_words <= words; n++) {
    if (std::memcmp(was + at, now + at, k_header_words * 4) != 0) return false;
    const uint32_t h0 = was[at], h1 = was[at + 1], h6 = was[at + 6];
    at += k_header_words;
    if (h6 == 0) break;
    const uint32_t count = bit(h0, 6) ? 4 : 3;
    const uint32_t reused = std::min<uint32_t>(uint32_t(__builtin_popcount(h0 & 0xF)), count);
    for (uint32_t v = 0; v < count - reused; v++, at += k_vertex_words) {
      if (at + 3 > words || std::memcmp(was + at, now + at, 12) != 0) return false;
    }
    if (bit(h1, 2)) break;
  }
  // Words past the polygons' walk are compared whole.
  return at >= words || std::memcmp(was + at, now + at, (words - at) * 4) == 0;
}

void patch_uv(gm_mesh_t& m, const uint32_t* now) {
  std::memcpy(m.copy, now, m.model_bytes);
  const uint64_t words = m.model_bytes / 4;
  gm_vertex_t* arena = gm_vertex_arena(nullptr, nullptr);
  for (uint32_t i = 0; i < m.vertex_count; i++) {
    const uint32_t entry = uint32_t(m.uv[i]);
    const uint32_t word_at = entry & ~k_gm_uv_whole;
    float* uv = arena[m.first_vertex + i].uv;
    if (entry == uint32_t(k_gm_uv_missing) || word_at >= words) {
      uv[0] = uv[1] = 0;
      continue;
    }
    const float scale = (entry & k_gm_uv_whole) ? 1.0f : 0.125f;
    uv[0] = float(m.copy[word_at] >> 16) * scale;
    uv[1] = float(m.copy[word_at] & 0xFFFF) * scale;
  }
  g_counts.uv_patches++;
  g_counts.uv_patched_vertices += m.vertex_count;
  gm_dirty_k(m.first_vertex, m.vertex_count, m.first_opaque, 0, 1);
}

// Whether a complete mesh may be drawn without a rebuild, patching its
// texture coordinates when only they changed.
bool still_valid(gm_mesh_t& m) {
  if (!m.poly_ram) return true;  // VROM does not change
  if (!m.copy) return false;
  const uint32_t* now = current_words(m);
  if (!now) return false;
  if (std::memcmp(m.copy, now, m.model_bytes) == 0) return true;
  if (!g_uv_patch || !m.uv_valid || !m.uv || m.uv_count != m.vertex_count) return false;
  if (!only_uv_changed(m, now)) return false;
  patch_uv(m, now);
  return true;
}

// ---- rebuilding ----

struct ends_t {
  uint32_t vertices, indices, runs;
};

ends_t arena_ends() {
  ends_t e{};
  gm_vertex_arena(&e.vertices, nullptr);
  gm_index_arena(&e.indices, nullptr);
  gm_runs(&e.runs);
  return e;
}

void restore_ends(const ends_t& e) {
  uint32_t runs = 0;
  gm_runs(&runs);  // runs appended by the build stay
  gm_set_ends(e.vertices, e.indices, runs);
}

// Builds the mesh inside its own ranges. Answers the build result; on
// overflow or failure the arena ends are as they were.
int rebuild_in_place(gm_mesh_t& m) {
  const ends_t saved = arena_ends();
  const uint32_t old_first_index = m.first_opaque, old_index_range = m.index_range;
  const gm_limits_t limits{m.first_vertex + m.vertex_range, m.first_opaque + m.index_range, saved.indices,
                           m.first_run, m.run_count};
  gm_set_ends(m.first_vertex, m.first_opaque, saved.runs);
  const int built = gm_build(&m, m.model, &limits);
  if (built != k_gm_built) {
    restore_ends(saved);
    return built;
  }
  ends_t after = saved;
  if (m.first_opaque != old_first_index) {
    // The indices went to the arena's end; their old place is a hole.
    gfree_add(&g_gfi, old_first_index, old_index_range);
    after.indices = m.first_opaque + m.index_range;
  }
  restore_ends(after);
  return k_gm_built;
}

// Finds holes below the mesh for its vertices and indices, evicting first
// when the arena has passed the vertex limit.
bool find_holes(const gm_mesh_t& m, int32_t* vertex_block, int32_t* index_block) {
  const uint32_t limit = gm_vert_limit();
  auto search = [&] {
    *vertex_block = best_fit(g_gfv, m.vertex_count, m.first_vertex);
    *index_block = m.index_range ? best_fit(g_gfi, m.index_range, m.first_opaque) : k_none;
    return *vertex_block != k_none && (*index_block != k_none || m.index_range == 0);
  };
  if (vertex_end() > limit && g_gfv.count == 0) gm_evict(m.vertex_count + limit / 16);
  if (search()) return true;
  if (vertex_end() <= limit) return false;
  gm_evict(limit / 16 + 4 * m.vertex_count);
  return search();
}

// Moves a mesh just built at the arena ends down into holes. Its indices
// are relative to its first vertex, so only its runs need shifting.
void move_down(gm_mesh_t& m) {
  int32_t vertex_block = k_none, index_block = k_none;
  if (m.vertex_count == 0 || !find_holes(m, &vertex_block, &index_block)) return;
  const uint32_t old_vertex = m.first_vertex, old_index = m.first_opaque;
  const uint32_t new_vertex = take_block(g_gfv, vertex_block, m.vertex_count);
  const uint32_t new_index = m.index_range ? take_block(g_gfi, index_block, m.index_range) : old_index;
  gm_vertex_t* vertices = gm_vertex_arena(nullptr, nullptr);
  uint32_t* indices = gm_index_arena(nullptr, nullptr);
  std::memmove(vertices + new_vertex, vertices + old_vertex, size_t(m.vertex_count) * sizeof(gm_vertex_t));
  std::memmove(indices + new_index, indices + old_index, size_t(m.index_range) * sizeof(uint32_t));
  gm_run_t* runs = gm_runs(nullptr);
  for (uint32_t r = 0; r < m.run_count; r++) runs[m.first_run + r].first_index += new_index - old_index;
  m.first_vertex = new_vertex;
  m.first_opaque = new_index;
  m.first_all += new_index - old_index;
  g_counts.moved_meshes++;
  g_counts.moved_vertices += m.vertex_count;
  // The mesh was the last thing in both arenas.
  uint32_t run_count = 0;
  gm_runs(&run_count);
  gm_set_ends(old_vertex, m.index_range ? old_index : arena_ends().indices, run_count);
  trim_ends();
}

// Builds the mesh again: in place when it owns a range and still fits,
// else at the ends and then into a hole. Answers whether it was built.
bool rebuild(int32_t s) {
  gm_mesh_t& m = g_gm[s];
  if (m.vertex_range) {
    const gm_mesh_t old = m;
    const int built = rebuild_in_place(m);
    if (built == k_gm_built) return true;
    if (built == k_gm_failed || g_lru_on) free_ranges(old);
    unlink(s);
    clear_ranges(m);
    if (built == k_gm_failed) return false;
  }
  if (gm_build(&m, m.model) != k_gm_built) {
    clear_ranges(m);
    return false;
  }
  if (g_lru_on) {
    // Stamped and at the head first, so that eviction for the move spares it.
    m.stamp = g_gstamp;
    touch(s);
    move_down(m);
  }
  return true;
}

// ---- the start of a build ----

struct live_t {
  uint32_t poly_meshes, vrom_meshes;
  uint64_t poly_vertices, vrom_vertices;
};

live_t live_meshes() {
  live_t live{};
  for (uint32_t s = 0; s < g_gm_cap; s++) {
    const gm_mesh_t& m = g_gm[s];
    if (!m.present || m.incomplete) continue;
    (m.poly_ram ? live.poly_meshes : live.vrom_meshes)++;
    (m.poly_ram ? live.poly_vertices : live.vrom_vertices) += m.vertex_count;
  }
  return live;
}

void apply_reservation() {
  uint32_t vertices = 0, indices = 0;
  r3d_gpu_reserve_sizes(&vertices, &indices);
  if (!vertices || g_reserved) return;
  g_reserved = true;
  r3d_gpu_reserve();
}

void drop_after_failed_growth() {
  if (!gm_drop_requested()) return;
  const live_t live = live_meshes();
  if (g_drop_logged < k_drop_logs) {
    g_drop_logged++;
    kt_log_write(
        "[r3d-gpu] the mesh cache dropped after a failed arena growth (%u vertices live): decoded again from "
        "nothing\n",
        uint32_t(live.poly_vertices + live.vrom_vertices));
  }
  gm_reset();
  gm_drop_done();
  g_counts.drops++;
}

void drop_when_full() {
  const uint32_t limit = gm_vert_limit();
  if (vertex_end() > limit && g_lru_on) gm_evict(limit / 16 + (vertex_end() - limit));
  const uint64_t most = g_lru_on ? uint64_t(limit) + limit / 8 : limit;
  uint32_t runs = 0;
  gm_runs(&runs);
  if (vertex_end() <= most && runs <= k_max_runs) return;
  const live_t live = live_meshes();
  kt_log_write(
      "[r3d-gpu] mesh arena full (%u vertices; live: %u polygon-RAM meshes %llu verts, %u VROM meshes %llu "
      "verts): dropped and rebuilt\n",
      vertex_end(), live.poly_meshes, (unsigned long long)live.poly_vertices, live.vrom_meshes,
      (unsigned long long)live.vrom_vertices);
  gm_reset();
  g_counts.drops++;
}

void release_all_words() {
  for (uint32_t s = 0; s < g_gm_cap; s++) {
    if (g_gm[s].present) gm_release_words(&g_gm[s]);
  }
}

// ---- draw order ----

void append_list(const gm_draw_lists_t& lists, const gm_draw_list_t& list) {
  const uint32_t count = std::min(list.count, k_gm_list_pages * k_gm_draw_page);
  for (uint32_t k = 0; k < count; k++) {
    const uint32_t page = list.pages[k / k_gm_draw_page];
    // A page the pool does not hold is skipped rather than read past it.
    if (page >= lists.pool_pages) continue;
    g_draws.at[g_draws.count++] = lists.pool[page * k_gm_draw_page + k % k_gm_draw_page];
  }
}

// The draw array grows straight to the size asked.
void grow_draws(uint64_t entries) {
  const uint64_t bytes = entries * sizeof(r3d_gpu_draw_t);
  void* p = entries <= UINT32_MAX ? r3d_realloc(k_r3d_alloc_cache, g_draws.at, bytes) : nullptr;
  if (!p) gm_oom("the draw array", bytes);
  g_draws.at = static_cast<r3d_gpu_draw_t*>(p);
  g_draws.capacity = uint32_t(entries);
}

uint64_t draws_held(const gm_draw_lists_t& lists) {
  uint64_t need = 0;
  for (uint32_t v = 0; v < lists.viewport_count; v++) {
    need += std::min(lists.opaque[v].count, k_gm_list_pages * k_gm_draw_page);
    need += std::min(lists.translucent[v].count, k_gm_list_pages * k_gm_draw_page);
  }
  return need;
}

}  // namespace

// ---- the mesh table ----

gm_mesh_t* gm_mesh_use(uint32_t model) {
  read_switches();
  const int32_t s = find_or_insert(model);
  gm_mesh_t& m = g_gm[s];
  if (m.stamp == g_gstamp) return &m;
  if (m.incomplete || !still_valid(m)) {
    if (rebuild(s)) gm_dirty_k(m.first_vertex, m.vertex_count, m.first_opaque, m.index_range, 0);
  }
  m.stamp = g_gstamp;
  if (m.vertex_range && g_lru_on)
    touch(s);
  else
    unlink(s);
  return &m;
}

const gm_mesh_t* gm_mesh_find(uint32_t model) {
  const int32_t s = find_slot(model);
  return s == k_none ? nullptr : &g_gm[s];
}

gm_mesh_t* gm_mesh_table(uint32_t* slots) { return table_hook(slots); }
uint32_t gm_mesh_count() { return g_gmn; }
uint32_t gm_stamp() { return g_gstamp; }
uint32_t gm_arena_gen() { return g_garena_gen; }

int gm_stamp_cmp(const gm_mesh_t* a, const gm_mesh_t* b) {
  return a->stamp < b->stamp ? -1 : a->stamp > b->stamp ? 1 : 0;
}

// ---- a GPU build ----

void gm_build_start() {
  install_hooks();
  read_switches();
  g_gstamp++;
  apply_reservation();
  drop_after_failed_growth();
  drop_when_full();
  gm_note_peaks();
}

void gm_evict(uint32_t wanted) {
  read_switches();
  g_counts.evict_scans++;
  const uint64_t free_vertices = free_total(g_gfv);
  if (free_vertices < wanted && g_gm) {
    if (g_lru_walk)
      evict_by_recency(free_vertices, wanted);
    else
      evict_by_stamp(free_vertices, wanted);
  }
  trim_ends();
}

void gm_reset() {
  release_all_words();
  if (g_gm) std::memset(g_gm, 0, size_t(g_gm_cap) * sizeof(gm_mesh_t));
  g_gmn = 0;
  g_garena_gen++;
  g_glru_head = g_glru_tail = k_none;
  gm_set_ends(0, 0, 0);
  g_gfv.count = g_gfi.count = 0;
  gm_dirty_list_t* dirty = gm_dirty();
  dirty->count = 0;
  dirty->all = 1;
}

// ---- free blocks ----

gm_free_list_t* gm_free_vertices() { return &g_gfv; }
gm_free_list_t* gm_free_indices() { return &g_gfi; }

int gfree_take(gm_free_list_t* list, uint32_t count, uint32_t* start) {
  const int32_t i = best_fit(*list, count, UINT64_MAX);
  if (i == k_none) return 0;
  *start = take_block(*list, i, count);
  return 1;
}

void gfree_add(gm_free_list_t* list, uint32_t start, uint32_t count) {
  if (count == 0) return;
  gm_block_t* at = list->at;
  const uint32_t next =
      uint32_t(std::upper_bound(at, at + list->count, start,
                                [](uint32_t s, const gm_block_t& b) { return s < b.start; }) -
               at);
  const bool joins_next = next < list->count && uint64_t(start) + count == at[next].start;
  if (next > 0 && uint64_t(at[next - 1].start) + at[next - 1].count == start) {
    at[next - 1].count += count;
    if (joins_next) {
      at[next - 1].count += at[next].count;
      remove_block(*list, next);
    }
    return;
  }
  if (joins_next) {
    at[next].start = start;
    at[next].count += count;
    return;
  }
  grow_block(&list->at, &list->capacity, list->count + 1ull, k_first_free_list,
             list == &g_gfv ? "the free vertex list" : "the free index list");
  at = list->at;
  std::memmove(at + next + 1, at + next, (list->count - next) * sizeof(gm_block_t));
  at[next] = gm_block_t{start, count};
  list->count++;
}

// ---- dirty ranges ----

void gm_dirty_k(uint32_t first_vertex, uint32_t vertex_count, uint32_t first_index, uint32_t index_count,
                uint8_t uv_only) {
  gm_dirty_list_t* d = gm_dirty();
  if (d->all) return;
  if (d->count >= k_max_dirty) {
    d->all = 1;
    d->count = 0;
    return;
  }
  grow_block(&d->ranges, &d->capacity, d->count + 1ull, k_first_dirty, "the dirty ranges");
  grow_block(&d->uv_only, &d->uv_capacity, d->count + 1ull, k_first_dirty, "the dirty uv flags");
  d->ranges[d->count] = gm_dirty_t{first_vertex, vertex_count, first_index, index_count};
  d->uv_only[d->count] = uv_only;
  d->count++;
}

// ---- draw order ----

void gm_set_frame_hooks(const gm_frame_hooks_t* hooks) {
  g_frame_hooks = hooks ? *hooks : gm_frame_hooks_t{};
}

void gm_order_draws() {
  g_draws.count = 0;
  gm_draw_lists_t lists{};
  if (g_frame_hooks.draw_lists) g_frame_hooks.draw_lists(&lists);
  if (!lists.pool || lists.viewport_count == 0) return;
  const uint64_t need = draws_held(lists);
  if (need > g_draws.capacity) grow_draws(need * 2);
  for (int32_t priority = 0; priority < 4; priority++) {
    for (uint32_t v = 0; v < lists.viewport_count; v++) {
      if (lists.viewports[v].priority == priority) append_list(lists, lists.opaque[v]);
    }
    for (uint32_t v = 0; v < lists.viewport_count; v++) {
      if (lists.viewports[v].priority == priority) append_list(lists, lists.translucent[v]);
    }
  }
}

const r3d_gpu_draw_t* gm_draws(uint32_t* count) {
  if (count) *count = g_draws.count;
  return g_draws.at;
}

uint32_t gm_draw_capacity() { return g_draws.capacity; }

// ---- counters ----

void gm_cache_counts(gm_cache_counts_t* out) { *out = g_counts; }

// ---- tests, benchmarks and start-up ----

void r3d_gpu_cache_reset() {
  release_all_words();
  std::free(g_gm);
  g_gm = nullptr;
  g_gm_cap = g_gmn = 0;
  g_glru_head = g_glru_tail = k_none;
  g_gstamp = g_garena_gen = 1;
  g_reserved = false;
  std::free(g_gfv.at);
  std::free(g_gfi.at);
  std::free(g_sort.at);
  std::free(g_draws.at);
  g_gfv = g_gfi = gm_free_list_t{};
  g_sort = slot_list_t{};
  g_draws = draw_array_t{};
  g_frame_hooks = gm_frame_hooks_t{};
  g_counts = gm_cache_counts_t{};
  g_drop_logged = 0;
  g_switches_at = 0;
  g_lru_on = g_lru_walk = g_uv_patch = true;
  install_hooks();
}
