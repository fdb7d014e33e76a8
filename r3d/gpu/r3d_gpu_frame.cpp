// The GPU frame. Per field it turns draw-list leaves into instances of
// cached meshes and per-viewport draw items, and at the end hands the back
// end one record that points at everything. The arrays persist across
// fields and only grow; their counts restart at every gd_begin. They are
// arrays of the scene build: one that cannot grow loses the leaf (or the
// draw item) and the field goes on without it.
#include "r3d/gpu/r3d_gpu_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_alloc.h"
#include "r3d/base/r3d_phases.h"
#include "r3d/base/r3d_pose_calls.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/hash.h"

namespace {

// ---- sizes ----

constexpr uint32_t k_first_instances = 1024;
constexpr uint32_t k_first_ctab_words = 65536;
constexpr uint32_t k_retire_slots = 128;
constexpr uint32_t k_poly_index_mask = 0xFFFFF;

// ---- state ----

r3d_gpu_frame_t g_gframe;
r3d_gpu_vp_t g_gvp[k_r3d_max_viewports];
gm_draw_list_t g_gopq[k_r3d_max_viewports];
gm_draw_list_t g_gtrn[k_r3d_max_viewports];

// The draw-item pool, allocated once on first use.
r3d_gpu_draw_t* g_gdpool;
bool g_gdpool_failed;
uint32_t g_gdused, g_gdpeak;
uint64_t g_gdpast;

r3d_gpu_inst_t* g_gi;
r3d_gpu_meta_t* g_gmeta;
uint32_t g_gi_count, g_gi_cap;
// Old instance and metadata arrays a helper thread may still read.
bool g_gi_keep;
void* g_gi_retire[k_retire_slots];
uint32_t g_gi_nretire;

uint32_t* g_gctab;
uint32_t g_gctab_words;  // capacity
uint32_t g_gctab_count;
uint32_t g_gctab_base[k_gd_max_ctabs];

uint32_t g_gd_nvp, g_gd_nleaf;
int g_gd_clear;

// ---- the draw-item pool ----

bool pool_ready() {
  if (g_gdpool) return true;
  if (g_gdpool_failed) return false;
  const size_t bytes = size_t(k_gd_pool_pages) * k_gm_draw_page * sizeof(r3d_gpu_draw_t);
  g_gdpool = static_cast<r3d_gpu_draw_t*>(r3d_realloc(k_r3d_alloc_frame, nullptr, bytes));
  // One failure is enough: every later field would fail the same way.
  if (!g_gdpool) g_gdpool_failed = true;
  return g_gdpool != nullptr;
}

void draw_lists(gm_draw_lists_t* out) {
  const r3d_work_t* w = r3d_work();
  out->pool = g_gdpool;
  out->pool_pages = g_gdpool ? k_gd_pool_pages : 0;
  out->viewports = w->viewports;
  out->opaque = g_gopq;
  out->translucent = g_gtrn;
  out->viewport_count = g_gd_nvp;
}

void install_hooks() {
  static const gm_frame_hooks_t hooks{draw_lists};
  gm_set_frame_hooks(&hooks);
}

// ---- instances ----

// Grows the instance and metadata arrays together. While another thread
// may read the old ones, fresh arrays take the contents and the old ones
// wait in the retire queue; with the queue full they grow in place.
bool grow_instances() {
  const uint64_t grown = g_gi_cap ? uint64_t(g_gi_cap) * 2 : k_first_instances;
  if (grown > UINT32_MAX / sizeof(r3d_gpu_inst_t)) return false;
  const size_t inst_bytes = size_t(grown) * sizeof(r3d_gpu_inst_t);
  const size_t meta_bytes = size_t(grown) * sizeof(r3d_gpu_meta_t);
  if (g_gi_keep && g_gi && g_gi_nretire + 2 <= k_retire_slots) {
    void* inst = r3d_realloc(k_r3d_alloc_frame, nullptr, inst_bytes);
    void* meta = inst ? r3d_realloc(k_r3d_alloc_frame, nullptr, meta_bytes) : nullptr;
    if (!meta) {
      std::free(inst);
      return false;
    }
    std::memcpy(inst, g_gi, size_t(g_gi_count) * sizeof(r3d_gpu_inst_t));
    std::memcpy(meta, g_gmeta, size_t(g_gi_count) * sizeof(r3d_gpu_meta_t));
    g_gi_retire[g_gi_nretire++] = g_gi;
    g_gi_retire[g_gi_nretire++] = g_gmeta;
    g_gi = static_cast<r3d_gpu_inst_t*>(inst);
    g_gmeta = static_cast<r3d_gpu_meta_t*>(meta);
  } else {
    // Either array may have grown when the other fails; the capacity
    // stays at the smaller until both have.
    void* inst = r3d_realloc(k_r3d_alloc_frame, g_gi, inst_bytes);
    if (!inst) return false;
    g_gi = static_cast<r3d_gpu_inst_t*>(inst);
    void* meta = r3d_realloc(k_r3d_alloc_frame, g_gmeta, meta_bytes);
    if (!meta) return false;
    g_gmeta = static_cast<r3d_gpu_meta_t*>(meta);
  }
  g_gi_cap = uint32_t(grown);
  return true;
}


void fill_meta(const r3d_dl_leaf_t& leaf, r3d_gpu_meta_t& meta) {
  meta = r3d_gpu_meta_t{};
  meta.identity = leaf.identity;
  meta.snap = leaf.snap;
  meta.viewport = leaf.viewport;
  meta.owner = leaf.owner;
  meta.model = leaf.model;
}

// ---- colour tables ----

// Copies the table at base from polygon RAM as the work state sees it:
// words wrap at 2^20 and words past the memory read 0.
void copy_table(uint32_t base, uint32_t* out) {
  const r3d_mem_view_t& mem = r3d_work()->mem;
  const uint64_t words = mem.poly ? mem.poly_bytes / 4 : 0;
  for (uint32_t j = 0; j < k_gd_ctab_words; j++) {
    const uint32_t at = (base + j) & k_poly_index_mask;
    out[j] = at < words ? mem.poly[at] : 0;
  }
}

bool grow_tables(uint64_t need_words) {
  uint64_t grown = g_gctab_words ? g_gctab_words : k_first_ctab_words;
  while (grown < need_words) grown *= 2;
  void* p = grown <= UINT32_MAX / 4 ? r3d_realloc(k_r3d_alloc_frame, g_gctab, grown * 4) : nullptr;
  if (!p) return false;
  g_gctab = static_cast<uint32_t*>(p);
  g_gctab_words = uint32_t(grown);
  return true;
}

// The number of the leaf's colour table, read on its first use this field.
// Past 1024 tables, or when the storage cannot grow, table 0 serves; -1
// when there is no table at all.
int32_t colour_table(uint32_t base) {
  for (uint32_t k = 0; k < g_gctab_count; k++) {
    if (g_gctab_base[k] == base) return int32_t(k);
  }
  if (g_gctab_count < k_gd_max_ctabs) {
    const uint64_t need = uint64_t(g_gctab_count + 1) * k_gd_ctab_words;
    if (need <= g_gctab_words || grow_tables(need)) {
      copy_table(base, g_gctab + size_t(g_gctab_count) * k_gd_ctab_words);
      g_gctab_base[g_gctab_count] = base;
      return int32_t(g_gctab_count++);
    }
  }
  return g_gctab_count ? 0 : -1;
}

// ---- viewports ----


void convert_viewports(const r3d_dl_vp_t* items, uint32_t nvp) {
  nvp = std::min(nvp, k_r3d_max_viewports);
  // A viewport's camera may be completed after the viewport was first seen.
  if (g_gd_nvp > 0 && nvp >= g_gd_nvp) {
    std::memcpy(g_gvp[g_gd_nvp - 1].camera, items[g_gd_nvp - 1].camera, sizeof g_gvp[0].camera);
  }
  r3d_work_t* w = r3d_work();
  for (uint32_t i = g_gd_nvp; i < nvp; i++) {
    w->viewports[i] = items[i].record;
    g_gvp[i] = gd_viewport_of(items[i].light, items[i].camera);
    g_gopq[i].count = 0;
    g_gtrn[i].count = 0;
    if (g_gd_clear) {
      w->opaque[i].count = 0;
      w->translucent[i].count = 0;
    }
  }
  g_gd_nvp = std::max(g_gd_nvp, nvp);
}

// ---- leaves ----

void push_draws(const gm_mesh_t& mesh, const r3d_dl_leaf_t& leaf, uint32_t instance) {
  r3d_gpu_draw_t item{};
  item.base_vertex = mesh.first_vertex;
  item.instance = instance;
  item.viewport = uint8_t(leaf.viewport);
  gm_draw_list_t* translucent = &g_gtrn[leaf.viewport];
  if (leaf.state.opacity < k_gd_opaque) {
    if (mesh.all_count == 0) return;
    item.first_index = mesh.first_all;
    item.index_count = mesh.all_count;
    item.state = 2;
    item.kill = 1;
    gd_push(translucent, item);
    return;
  }
  if (mesh.opaque_count) {
    item.first_index = mesh.first_opaque;
    item.index_count = mesh.opaque_count;
    item.state = 0;
    item.kill = mesh.has_contour;
    gd_push(&g_gopq[leaf.viewport], item);
  }
  uint32_t run_total = 0;
  const gm_run_t* runs = gm_runs(&run_total);
  for (uint32_t r = 0; r < mesh.run_count && uint64_t(mesh.first_run) + r < run_total; r++) {
    const gm_run_t& run = runs[mesh.first_run + r];
    item.first_index = run.first_index;
    item.index_count = run.count;
    item.state = run.kind == k_gm_run_texture ? 1 : 2;
    item.kill = 1;
    gd_push(translucent, item);
  }
}

void convert_leaf(const r3d_dl_leaf_t& leaf) {
  if (!(leaf.state.opacity > 0)) return;
  // A leaf without its viewport's item is not drawn, as on the CPU road.
  if (leaf.viewport >= g_gd_nvp) return;
  const gm_mesh_t* mesh = gm_mesh_use(leaf.model);
  if (!mesh || mesh->incomplete) return;
  const int32_t table = colour_table(leaf.ctab);
  if (table < 0) return;
  if (g_gi_count == g_gi_cap && !grow_instances()) return;
  const uint32_t instance = g_gi_count++;
  g_gi[instance] = gd_instance_of(leaf.matrix, leaf.state, uint32_t(table));
  fill_meta(leaf, g_gmeta[instance]);
  push_draws(*mesh, leaf, instance);
}

}  // namespace

// ---- records ----

r3d_gpu_inst_t gd_instance_of(const float matrix[16], r3d_node_state_t state, uint32_t table) {
  r3d_gpu_inst_t inst{};
  std::memcpy(inst.r0, matrix, sizeof inst.r0);
  std::memcpy(inst.r1, matrix + 4, sizeof inst.r1);
  std::memcpy(inst.r2, matrix + 8, sizeof inst.r2);
  inst.im[0] = state.opacity;
  inst.im[1] = state.scale == 0 ? 1.0f : 1.0f / state.scale;
  inst.iu[0] = table;
  inst.iu[1] = uint32_t(state.tex_x);
  inst.iu[2] = uint32_t(state.tex_y);
  inst.iu[3] = state.page_bits;
  return inst;
}

r3d_gpu_vp_t gd_viewport_of(const r3d_lighting_t& l, const float camera[3][4]) {
  r3d_gpu_vp_t vp{};
  vp.proj[0] = 2.0f / (l.right - l.left);
  vp.proj[1] = (l.right + l.left) / (l.right - l.left);
  vp.proj[2] = 2.0f / (l.top - l.bottom);
  vp.proj[3] = (l.top + l.bottom) / (l.top - l.bottom);
  std::memcpy(vp.sun, l.sun, sizeof vp.sun);
  vp.sun_level = l.sun_level;
  vp.ambient = l.ambient;
  vp.no_negative_light = l.no_negative_light;
  vp.fog_density = l.fog_density;
  vp.fog_offset = l.fog_offset;
  if (camera) std::memcpy(vp.camera, camera, sizeof vp.camera);
  return vp;
}

// ---- a field ----

void gd_begin(int clear) {
  const bool timed = r3d_ph_on() != 0;
  const uint64_t start = timed ? r3d_ph_stamp() : 0;
  install_hooks();
  gm_build_start();
  g_gi_count = 0;
  g_gctab_count = 0;
  if (clear) {
    r3d_work_t* w = r3d_work();
    w->vertex_count = 0;
    w->batch_count = 0;
  }
  g_gd_clear = clear;
  g_gd_nvp = 0;
  g_gd_nleaf = 0;
  g_gdused = 0;
  // A pool that could not be allocated is tried again once a field.
  g_gdpool_failed = false;
  // The previous poses' set-up for the field; no instance is posed yet.
  pv_begin();
  if (timed) r3d_ph_add(k_ph_gpu_setup, r3d_ph_stamp() - start);
}

void gd_more_v(const r3d_dl_vp_t* items, uint32_t nvp, const r3d_dl_leaf_t* leaves, uint32_t nleaf) {
  const bool timed = r3d_ph_on() != 0;
  const uint64_t start = timed ? r3d_ph_stamp() : 0;
  if (items) convert_viewports(items, nvp);
  for (uint32_t i = g_gd_nleaf; leaves && i < nleaf; i++) convert_leaf(leaves[i]);
  g_gd_nleaf = std::max(g_gd_nleaf, nleaf);
  if (timed) r3d_ph_add(k_ph_gpu_draws, r3d_ph_stamp() - start);
}

void gd_push(gm_draw_list_t* list, const r3d_gpu_draw_t& item) {
  if (list->count % k_gm_draw_page == 0) {
    if (list->count >= k_gd_list_items || g_gdused >= k_gd_pool_pages || !pool_ready()) {
      g_gdpast++;
      gm_note_pool_exhausted();
      return;
    }
    list->pages[list->count / k_gm_draw_page] = uint16_t(g_gdused++);
    g_gdpeak = std::max(g_gdpeak, g_gdused);
  }
  const uint32_t page = list->pages[list->count / k_gm_draw_page];
  g_gdpool[size_t(page) * k_gm_draw_page + list->count % k_gm_draw_page] = item;
  list->count++;
}

const r3d_gpu_frame_t* gd_fill_frame(int32_t step) {
  gm_order_draws();
  uint32_t vertex_end = 0, vertex_capacity = 0, index_end = 0, index_capacity = 0;
  g_gframe = r3d_gpu_frame_t{};
  g_gframe.verts = gm_vertex_arena(&vertex_end, &vertex_capacity);
  g_gframe.nverts = vertex_end;
  g_gframe.idx = gm_index_arena(&index_end, &index_capacity);
  g_gframe.nidx = index_end;
  g_gframe.arena_gen = gm_arena_gen();
  const gm_dirty_list_t* dirty = gm_dirty();
  g_gframe.dirty = dirty->ranges;
  g_gframe.ndirty = dirty->all ? -1 : int32_t(dirty->count);
  g_gframe.dirty_uv = dirty->uv_only;
  g_gframe.vp = g_gvp;
  g_gframe.inst = g_gi;
  g_gframe.ninst = g_gi_count;
  g_gframe.meta = g_gmeta;
  g_gframe.draws = gm_draws(&g_gframe.ndraws);
  g_gframe.ctab = g_gctab;
  g_gframe.nctab = g_gctab_count;
  g_gframe.step = step;
  pv_fill_frame(&g_gframe);
  return &g_gframe;
}

const r3d_gpu_frame_t* r3d_gpu_frame() { return &g_gframe; }

uint64_t gd_frame_hash(const r3d_gpu_frame_t* f, int ranges) {
  uint64_t h = k_fnv1a64_basis;
  const uint32_t counts[] = {f->nverts, f->nidx,  f->arena_gen,     uint32_t(f->ndirty),
                             f->ninst,  f->ndraws, f->nctab, uint32_t(f->step)};
  for (uint32_t c : counts) h = kt_fnv1a64_u32(h, c);
  if (f->vp) h = kt_fnv1a64(f->vp, size_t(g_gd_nvp) * sizeof(r3d_gpu_vp_t), h);
  if (f->inst) h = kt_fnv1a64(f->inst, size_t(f->ninst) * sizeof(r3d_gpu_inst_t), h);
  if (f->meta) h = kt_fnv1a64(f->meta, size_t(f->ninst) * sizeof(r3d_gpu_meta_t), h);
  if (f->draws) h = kt_fnv1a64(f->draws, size_t(f->ndraws) * sizeof(r3d_gpu_draw_t), h);
  if (f->ctab) h = kt_fnv1a64(f->ctab, size_t(f->nctab) * k_gd_ctab_words * 4, h);
  if (!ranges) return h;
  auto fold_range = [&](uint64_t first_vertex, uint64_t vertices, uint64_t first_index, uint64_t indices) {
    if (f->verts && first_vertex + vertices <= f->nverts) {
      h = kt_fnv1a64(f->verts + first_vertex, size_t(vertices) * sizeof(gm_vertex_t), h);
    }
    if (f->idx && first_index + indices <= f->nidx) h = kt_fnv1a64(f->idx + first_index, size_t(indices) * 4, h);
  };
  if (f->ndirty < 0) {
    fold_range(0, f->nverts, 0, f->nidx);
  } else {
    for (int32_t i = 0; f->dirty && i < f->ndirty; i++) {
      const gm_dirty_t& d = f->dirty[i];
      fold_range(d.first_vertex, d.vertex_count, d.first_index, d.index_count);
    }
  }
  return h;
}

// ---- the field's records ----

void gd_view(gd_view_t* out) {
  *out = gd_view_t{};
  out->inst = g_gi;
  out->meta = g_gmeta;
  out->ninst = g_gi_count;
  out->vp = g_gvp;
  out->nvp = g_gd_nvp;
  out->ctab = g_gctab;
  out->nctab = g_gctab_count;
  out->ctab_base = g_gctab_base;
  draw_lists(&out->lists);
}

const r3d_gpu_draw_t* gd_list_item(const gm_draw_list_t* list, uint32_t at) {
  if (!g_gdpool || at >= list->count || at >= k_gd_list_items) return nullptr;
  const uint32_t page = list->pages[at / k_gm_draw_page];
  if (page >= k_gd_pool_pages) return nullptr;
  return &g_gdpool[size_t(page) * k_gm_draw_page + at % k_gm_draw_page];
}

void gd_counts(gd_counts_t* out) {
  *out = gd_counts_t{};
  out->pages_used = g_gdused;
  out->pages_peak = g_gdpeak;
  out->items_past = g_gdpast;
  out->inst_capacity = g_gi_cap;
  out->ctab_capacity = g_gctab_words / k_gd_ctab_words;
  out->retired = g_gi_nretire;
}

void gd_keep_arrays(int on) { g_gi_keep = on != 0; }

void gd_free_retired() {
  for (uint32_t i = 0; i < g_gi_nretire; i++) std::free(g_gi_retire[i]);
  g_gi_nretire = 0;
}

int r3d_gpu_active() { return r3d_gpu_switch() == 1; }

void r3d_gpu_lists_text(char* text, uint32_t size) {
  if (!text || size == 0) return;
  gm_list_caps_t caps{};
  gm_list_capacities(&caps);
  uint32_t slots = 0;
  (void)gm_mesh_table(&slots);
  std::snprintf(text, size,
                "dirty %u, uv %u, t0 %u, t1 %u, t2 %u, runs %u / %u, free %u / %u, draw chunks %u of %u entries "
                "(past %llu), instances %u, draws %u, colour tables %u, mesh table %u",
                caps.dirty, caps.uv, caps.t0, caps.t1, caps.t2, caps.build_runs, caps.runs,
                gm_free_vertices()->capacity, gm_free_indices()->capacity, g_gdpool ? k_gd_pool_pages : 0,
                k_gm_draw_page, (unsigned long long)g_gdpast, g_gi_cap, gm_draw_capacity(),
                g_gctab_words / k_gd_ctab_words, slots);
}

// ---- tests and start-up ----

void r3d_gpu_frame_reset() {
  r3d_prev_reset();
  gd_free_retired();
  std::free(g_gdpool);
  std::free(g_gi);
  std::free(g_gmeta);
  std::free(g_gctab);
  g_gdpool = nullptr;
  g_gdpool_failed = false;
  g_gdused = g_gdpeak = 0;
  g_gdpast = 0;
  g_gi = nullptr;
  g_gmeta = nullptr;
  g_gi_count = g_gi_cap = 0;
  g_gi_keep = false;
  g_gctab = nullptr;
  g_gctab_words = g_gctab_count = 0;
  g_gd_nvp = g_gd_nleaf = 0;
  g_gd_clear = 0;
  g_gframe = r3d_gpu_frame_t{};
  std::memset(g_gvp, 0, sizeof g_gvp);
  std::memset(g_gopq, 0, sizeof g_gopq);
  std::memset(g_gtrn, 0, sizeof g_gtrn);
}
