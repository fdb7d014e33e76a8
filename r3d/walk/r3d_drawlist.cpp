// The walk's draw list and its two consumers: the model hook that records a
// leaf per model while the work state records (or decodes the model at
// once), the CPU path that turns a list into vertices and batches, and the
// GPU switch that the choice of output (r3d_output.cpp) follows. The list's
// arrays persist between builds and only grow, so a steady scene allocates
// nothing.
#include "r3d/walk/r3d_drawlist.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xmmintrin.h>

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

namespace {

// At most this many runs of leaves, and none shorter than this many leaves:
// below that the hand-over costs more than it saves.
constexpr int k_most_leaf_runs = 8;
constexpr uint32_t k_min_run_leaves = 64;
// Runs a thread: a thread late to start finds the others have taken its
// share.
constexpr int k_runs_a_thread = 2;
// The first capacities of a run's own arrays (they grow as the build's do).
constexpr uint32_t k_run_first_vertices = 16384;
constexpr uint32_t k_run_first_batches = 64;

// The runner, its threads and the thread it serves (the one that set it).
std::atomic<r3d_dl_runner_fn> g_runner{nullptr};
std::atomic<int> g_runner_threads{0};
std::atomic<std::thread::id> g_runner_caller{};

// The work states of runs 1 and up; run 0 draws into the build's own. Each
// keeps its arrays and its kept models from field to field.
r3d_work_t g_run_works[k_most_leaf_runs];

// The leaves from..to-1 with an item handed to decode(leaf) in w's state
// for each (its viewport, lighting and colour table), in one check round of
// w's kept models: the memories stay as they are while the list is drawn.
template <class Decode>
void draw_leaves(r3d_work_t* w, const r3d_drawlist_t* list, uint32_t items, uint32_t from, uint32_t to,
                 Decode decode) {
  r3d_model_round_begin(w);
  for (uint32_t i = from; i < to; i++) {
    const r3d_dl_leaf_t& leaf = list->leaves[i];
    if (leaf.viewport >= items) continue;
    w->light = list->viewports[leaf.viewport].light;
    w->current_viewport = leaf.viewport;
    w->ctab = leaf.ctab;
    decode(leaf);
  }
  r3d_model_round_end(w);
}

struct runs_t {
  const r3d_drawlist_t* list;
  uint32_t items;
  r3d_model_opts_t opts;
  r3d_work_t* works[k_most_leaf_runs];
  uint32_t first[k_most_leaf_runs + 1];  // run r takes leaves first[r]..first[r + 1]-1
};

// A run's leaves, decoded into its own work state (the decode reads only
// that state and its memory view).
void draw_run(void* context, int run) {
  const runs_t& runs = *static_cast<const runs_t*>(context);
  r3d_work_t* w = runs.works[run];
  draw_leaves(w, runs.list, runs.items, runs.first[run], runs.first[run + 1], [&](const r3d_dl_leaf_t& leaf) {
    r3d_model_decode(w, leaf.model, leaf.matrix, leaf.state, runs.opts);
  });
}

// A run's work state ready for its leaves: the build's memories and
// viewports, no vertices or batches yet.
void run_begin(r3d_work_t* run, const r3d_work_t& w) {
  run->mem = w.mem;
  run->matbase = w.matbase;
  run->viewport_count = w.viewport_count;
  for (uint32_t i = 0; i < w.viewport_count; i++) {
    run->viewports[i] = w.viewports[i];
    run->opaque[i].count = 0;
    run->translucent[i].count = 0;
  }
  run->vertex_count = 0;
  run->model_count = 0;
  run->polygon_count = 0;
  run->recording = 0;
  run->los_mode = 0;
  run->canvas_override = w.canvas_override;
}

bool same_state(const r3d_batch_t& a, const r3d_batch_t& b) {
  return a.flags == b.flags && a.tex_origin == b.tex_origin && a.tex_size == b.tex_size && a.format == b.format;
}

// A run's list of batches after the build's, its vertices `offset` on:
// its first batch joins the build's last as the decoder would have joined
// them, drawn one after the other (merging on, the same render state, the
// vertices following on).
bool join_list(r3d_batch_list_t* to, const r3d_batch_list_t& from, uint32_t offset, bool merge) {
  uint32_t i = 0;
  if (merge && from.count && to->count && to->batches) {
    r3d_batch_t& last = to->batches[to->count - 1];
    const r3d_batch_t& first = from.batches[0];
    if (same_state(last, first) &&
        uint64_t(last.first_vertex) + last.vertex_count == uint64_t(first.first_vertex) + offset) {
      last.vertex_count += first.vertex_count;
      i = 1;
    }
  }
  if (!r3d_dl_room(&to->batches, &to->count, &to->capacity, uint64_t(to->count) + (from.count - i),
                   k_run_first_batches)) {
    return false;
  }
  for (; i < from.count; i++) {
    r3d_batch_t b = from.batches[i];
    b.first_vertex += offset;
    to->batches[to->count++] = b;
  }
  return true;
}

// The runs' vertices after the build's own, each run copying its own
// (run r's from offset[r]).
struct copies_t {
  r3d_vertex_t* to;
  r3d_work_t* const* works;
  const uint32_t* offset;
};

// n vertices copied with stores that go to memory past the caches: the
// lines they land on are mostly held by the processors that read the last
// field's vertices, and a plain store would fetch each of them first. The
// fence orders the stores before the part is counted as done.
void stream_vertices(r3d_vertex_t* to, const r3d_vertex_t* from, size_t n) {
  if (reinterpret_cast<uintptr_t>(to) % 16 != 0) {
    std::memcpy(to, from, n * sizeof(r3d_vertex_t));
    return;
  }
  static_assert(sizeof(r3d_vertex_t) % 16 == 0, "a vertex is whole rows of four floats");
  float* out = to->position;
  const float* in = from->position;
  const size_t floats = n * (sizeof(r3d_vertex_t) / sizeof(float));
  for (size_t i = 0; i < floats; i += 4) _mm_stream_ps(out + i, _mm_loadu_ps(in + i));
  _mm_sfence();
}

void copy_run(void* context, int part) {
  const copies_t& c = *static_cast<const copies_t*>(context);
  const r3d_work_t& run = *c.works[part + 1];
  if (run.vertex_count) stream_vertices(c.to + c.offset[part + 1], run.vertices, run.vertex_count);
}

// Runs 1..count-1 joined after run 0, the build's own: their vertices
// copied in place on the runner's threads, then their batches and counts.
// A run whose vertices do not fit is lost with those after it, as a
// decode's would be.
void join_runs(r3d_work_t* w, r3d_work_t* const works[], int count, bool merge) {
  uint32_t offset[k_most_leaf_runs];
  uint64_t total = w->vertex_count;
  int joined = 1;
  for (; joined < count; joined++) {
    if (total + works[joined]->vertex_count > UINT32_MAX) break;
    offset[joined] = uint32_t(total);
    total += works[joined]->vertex_count;
  }
  if (!r3d_dl_room(&w->vertices, &w->vertex_count, &w->vertex_capacity, total, k_run_first_vertices)) return;
  copies_t copies{w->vertices, works, offset};
  if (joined > 1) g_runner.load()(copy_run, &copies, joined - 1);
  w->vertex_count = uint32_t(total);
  for (int r = 1; r < joined; r++) {
    const r3d_work_t& run = *works[r];
    w->model_count += run.model_count;
    w->polygon_count += run.polygon_count;
    for (uint32_t i = 0; i < w->viewport_count; i++) {
      if (!join_list(&w->opaque[i], run.opaque[i], offset[r], merge)) return;
      if (!join_list(&w->translucent[i], run.translucent[i], offset[r], merge)) return;
    }
  }
}

// The runs the list is cut into: as many as the runner's threads, none
// shorter than k_min_run_leaves; 1 without a runner, on a thread it does
// not serve, or with a decoder a test installed.
int runs_for(const r3d_drawlist_t* list) {
  if (!g_runner.load() || std::this_thread::get_id() != g_runner_caller.load() || g_decoder != draw_model_impl) {
    return 1;
  }
  const int threads = g_runner_threads.load(std::memory_order_relaxed);
  const uint32_t most = list->leaf_count / k_min_run_leaves;
  const uint32_t runs = std::min({uint32_t(threads < 1 ? 1 : k_runs_a_thread * threads), uint32_t(k_most_leaf_runs), most});
  return runs < 1 ? 1 : int(runs);
}

void draw_in_runs(r3d_work_t* w, const r3d_drawlist_t* list, uint32_t items, int count) {
  runs_t runs{list, items, r3d_model_options(), {}, {}};
  for (int r = 0; r <= count; r++) {
    runs.first[r] = uint32_t(uint64_t(list->leaf_count) * uint64_t(r) / uint64_t(count));
  }
  runs.works[0] = w;
  for (int r = 1; r < count; r++) {
    runs.works[r] = &g_run_works[r];
    run_begin(runs.works[r], *w);
  }
  g_runner.load()(draw_run, &runs, count);
  join_runs(w, runs.works, count, runs.opts.merge != 0);
}

}  // namespace

void r3d_dl_set_runner(r3d_dl_runner_fn runner, int threads) {
  g_runner.store(nullptr);
  g_runner_caller.store(std::this_thread::get_id());
  g_runner_threads.store(runner ? threads : 0);
  g_runner.store(runner);
}

uint32_t render_drawlist(const r3d_drawlist_t* list) {
  r3d_work_t* w = r3d_work();
  uint32_t items = std::min(list->viewport_count, k_r3d_max_viewports);
  w->viewport_count = items;
  for (uint32_t i = 0; i < items; i++) {
    w->viewports[i] = list->viewports[i].record;
    w->opaque[i].count = 0;
    w->translucent[i].count = 0;
  }
  const int runs = runs_for(list);
  if (runs > 1) {
    draw_in_runs(w, list, items, runs);
  } else {
    draw_leaves(w, list, items, 0, list->leaf_count,
                [](const r3d_dl_leaf_t& leaf) { g_decoder(leaf.model, leaf.matrix, leaf.state); });
  }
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
  r3d_dl_set_runner(nullptr, 0);
  for (r3d_work_t& run : g_run_works) r3d_work_release(&run);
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
