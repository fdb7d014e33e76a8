// The walk's draw list and its two consumers: the model hook that records a
// leaf per model while the work state records (or decodes the model at
// once), the CPU path that turns a list into vertices and batches, and the
// GPU switch that the choice of output (r3d_output.cpp) follows. The list's
// arrays persist between builds and only grow, so a steady scene allocates
// nothing.
#include "r3d/walk/r3d_drawlist.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "r3d/base/r3d_alloc.h"
#include "r3d/walk/r3d_model.h"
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

// ---- the GPU switch ----

int r3d_gpu_env(int* value) {
  if (!g_gpu_env_read) {
    const char* text = kt_switch_value(kt_sw::KT_R3D_GPU);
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
