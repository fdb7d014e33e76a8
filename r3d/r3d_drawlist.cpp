// The walk's draw list and its two consumers: the model hook that records a
// leaf per model while the work state records (or decodes the model at
// once), the CPU path that turns a list into vertices and batches, and the
// choice of output by the GPU switch. The list's arrays persist between
// builds and only grow, so a steady scene allocates nothing.
#include "r3d/r3d_drawlist.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "r3d/r3d_alloc.h"
#include "r3d/r3d_fused.h"
#include "r3d/r3d_gpu_frame.h"
#include "r3d/r3d_gpu_mesh.h"
#include "r3d/r3d_gpu_vs.h"
#include "r3d/r3d_model.h"
#include "r3d/r3d_prev.h"
#include "r3d/r3d_scene.h"
#include "runtime/core/switches.h"

namespace {

// First capacities of the list's arrays; path words grow by the words one
// leaf needs plus twice what they held.
constexpr uint32_t k_first_leaves = 4096;
constexpr uint32_t k_first_path_words = 16384;
constexpr uint32_t k_first_items = 16;

r3d_drawlist_t g_dl;
uint32_t g_dl_capvp, g_dl_capleaf, g_dl_cappath;
// Counted from the threaded build's helpers too.
std::atomic<uint64_t> g_allocs;


r3d_model_decoder_fn g_decoder = draw_model_impl;

bool g_gpu_env_read;
int g_gpu_env_set;
int g_gpu_env;
int g_gpu_backend;

// Room for words more path words. Once the path words are lost no leaf may
// name any of them, so the leaves made before keep their models and lose
// their paths.
bool path_room(uint32_t words) {
  if (uint64_t(g_dl.path_word_count) + words <= g_dl_cappath) return true;
  uint64_t grown = g_dl_cappath ? words + 2ull * g_dl_cappath : uint64_t(words) + k_first_path_words;
  if (r3d_dl_resize(&g_dl.path_words, &g_dl.path_word_count, &g_dl_cappath, grown)) return true;
  for (uint32_t i = 0; i < g_dl.leaf_count; i++) {
    g_dl.leaves[i].path_offset = 0;
    g_dl.leaves[i].path_length = 0;
  }
  return false;
}

r3d_dl_leaf_t* record_leaf(r3d_work_t* w, uint32_t model, const float matrix[16], r3d_node_state_t state) {
  if (!r3d_dl_room(&g_dl.leaves, &g_dl.leaf_count, &g_dl_capleaf, g_dl.leaf_count + 1ull, k_first_leaves)) {
    return nullptr;
  }
  uint32_t depth = std::min(w->path_depth, k_r3d_path_words);
  if (!path_room(depth)) return nullptr;
  r3d_dl_leaf_t* leaf = &g_dl.leaves[g_dl.leaf_count++];
  *leaf = r3d_dl_leaf_t{};
  leaf->viewport = w->current_viewport;
  leaf->model = model;
  leaf->ctab = w->ctab;
  leaf->path_offset = g_dl.path_word_count;
  leaf->path_length = depth;
  std::memcpy(leaf->matrix, matrix, sizeof leaf->matrix);
  leaf->state = state;
  if (depth) std::memcpy(g_dl.path_words + g_dl.path_word_count, w->path, depth * sizeof(uint32_t));
  g_dl.path_word_count += depth;
  return leaf;
}

}  // namespace

r3d_drawlist_t* r3d_sc_walk_drawlist() { return &g_dl; }

void r3d_dl_clear() {
  g_dl.viewport_count = 0;
  g_dl.leaf_count = 0;
  g_dl.path_word_count = 0;
}

r3d_dl_leaf_t* draw_model(uint32_t model, const float matrix[16], r3d_node_state_t state) {
  r3d_work_t* w = r3d_work();
  if (!w->recording) {
    g_decoder(model, matrix, state);
    return nullptr;
  }
  return record_leaf(w, model, matrix, state);
}

void r3d_dl_add_viewport(uint32_t address, const float camera[16]) {
  r3d_work_t* w = r3d_work();
  if (w->current_viewport >= w->viewport_count) return;
  if (!r3d_dl_room(&g_dl.viewports, &g_dl.viewport_count, &g_dl_capvp, g_dl.viewport_count + 1ull,
                   k_first_items)) {
    return;
  }
  r3d_dl_vp_t* item = &g_dl.viewports[g_dl.viewport_count++];
  item->address = address;
  item->record = w->viewports[w->current_viewport];
  item->light = w->light;
  std::memcpy(item->camera, camera, sizeof item->camera);
}

// ---- rendering ----

uint32_t render_drawlist(const r3d_drawlist_t* list) {
  r3d_work_t* w = r3d_work();
  uint32_t items = std::min(list->viewport_count, k_r3d_max_viewports);
  w->viewport_count = items;
  for (uint32_t i = 0; i < items; i++) {
    w->viewports[i] = list->viewports[i].record;
    w->opaque[i].count = 0;
    w->translucent[i].count = 0;
  }
  // The memories stay as they are while the list is drawn.
  r3d_model_round_begin(w);
  for (uint32_t i = 0; i < list->leaf_count; i++) {
    const r3d_dl_leaf_t& leaf = list->leaves[i];
    if (leaf.viewport >= items) continue;
    w->light = list->viewports[leaf.viewport].light;
    w->current_viewport = leaf.viewport;
    w->ctab = leaf.ctab;
    g_decoder(leaf.model, leaf.matrix, leaf.state);
  }
  r3d_model_round_end(w);
  w->ctab = list->final_ctab;
  return w->ctab;
}

uint32_t r3d_sc_render(const r3d_drawlist_t* list) { return render_drawlist(list); }

namespace {

// The GPU frame from the whole list, after its leaves were drawn on the CPU
// (clear 0) or instead of that (clear 1).
void gpu_frame_from(const r3d_drawlist_t* list, int clear) {
  gd_begin(clear);
  gd_more_v(list->viewports, list->viewport_count, list->leaves, list->leaf_count);
}

// What the CPU rendering leaves in the work state, also when only a GPU
// frame was made.
void finish_list(const r3d_drawlist_t* list) {
  r3d_work_t* w = r3d_work();
  w->viewport_count = std::min(list->viewport_count, k_r3d_max_viewports);
  w->ctab = list->final_ctab;
}

// The previous poses of the instances not posed yet, then the field's end.
void pose_frame(const r3d_drawlist_t* list) {
  gd_view_t v;
  gd_view(&v);
  pv_more(v.inst, v.meta, v.ninst);
  pv_end(list->viewport_count);
}

}  // namespace

void render_any(const r3d_drawlist_t* list) {
  bool timed = r3d_ph_on() != 0;
  uint64_t start = timed ? r3d_ph_stamp() : 0;
  uint64_t gpu_before = timed ? r3d_ph_gpu_ticks() : 0;
  const int g = r3d_gpu_switch();
  if (g == 0) {
    render_drawlist(list);
  } else if (g == 1) {
    const bool batches = r3d_gpu_batches_wanted() != 0;
    if (batches) render_drawlist(list);
    // The fused build converts its leaves chunk by chunk as it goes.
    if (batches || !r3d_fz_gpu_done()) gpu_frame_from(list, batches ? 0 : 1);
    finish_list(list);
    pose_frame(list);
    r3d_fz_gpu_done_clear();
  } else {
    render_drawlist(list);
    gpu_frame_from(list, 0);
    finish_list(list);
    gm_compare();
  }
  if (!timed) return;
  uint64_t spent = r3d_ph_stamp() - start;
  uint64_t gpu_gained = r3d_ph_gpu_ticks() - gpu_before;
  if (spent > gpu_gained) r3d_ph_add(k_ph_render, spent - gpu_gained);
}

// ---- the GPU switch ----

int r3d_gpu_env(int* value) {
  if (!g_gpu_env_read) {
    const char* text = kt_switch_value("KT_R3D_GPU");
    g_gpu_env_set = text != nullptr;
    g_gpu_env = text ? std::atoi(text) : 0;
    g_gpu_env_read = true;
  }
  if (value) *value = g_gpu_env;
  return g_gpu_env_set;
}

int r3d_gpu_switch() {
  int env = 0;
  if (r3d_gpu_env(&env) && env >= 0 && env <= 2) return env;
  return g_gpu_backend ? 1 : 0;
}

void r3d_gpu_enable(int on) { g_gpu_backend = on != 0; }
int r3d_gpu_backend() { return g_gpu_backend; }

// ---- tests, benchmarks and start-up ----

void* r3d_dl_grow(void* old, size_t bytes) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return r3d_realloc(k_r3d_alloc_drawlist, old, bytes);
}

uint64_t r3d_dl_allocs() { return g_allocs.load(); }

void r3d_dl_test_decoder(r3d_model_decoder_fn decoder) { g_decoder = decoder ? decoder : draw_model_impl; }

void r3d_drawlist_reset() {
  std::free(g_dl.viewports);
  std::free(g_dl.leaves);
  std::free(g_dl.path_words);
  g_dl = r3d_drawlist_t{};
  g_dl_capvp = g_dl_capleaf = g_dl_cappath = 0;
  g_allocs.store(0);
  g_decoder = draw_model_impl;
  g_gpu_env_read = false;
  g_gpu_env_set = 0;
  g_gpu_env = 0;
  g_gpu_backend = 0;
}
