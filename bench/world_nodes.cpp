// The 3D world's busiest calls as the drawing code makes them: object nodes
// (the node words, a matrix slot, the list word and the scene model's
// mirror of all three) in frames of at most 717 nodes nested six groups
// deep, and bare list words. The allocations a frame of them makes must
// stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "game/system/matrix.h"
#include "bench/support/workloads.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/devices/irq.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

constexpr uint32_t k_objects = 64;
constexpr uint32_t k_group_depth = 6;
// A frame's nodes: the six groups and the objects inside the deepest.
constexpr uint32_t k_frame_nodes = 717;
// Level 0 holds 2,816 words.
constexpr uint32_t k_level0_words = 2816;

// A board with an object table, the image's one, a node template and the
// scene model recording, set up and in a frame.
void board_up() {
  kt_rom_image roms[k_rom_count] = {};
  ppc_reset();
  irq_init();
  bench_fit_board_rows();
  bus_init(roms);
  kt_w32(k_image_one, kt_float_bits(1.0f));
  for (uint32_t i = 0; i < k_objects; i++) kt_w32(k_object_models + 4 * i, 0x10000 + 0x100 * i);
  kt_w32(k_node_template + 32, 0x01000000);
  kt_w32(k_node_template + 36, 0x7FFF7FFF);
  r3d_api_prealloc();
  r3d_lists_init();
  r3d_frame_begin();
  const float m[12] = {0.8660254f, 0, -0.5f, 0, 1, 0, 0.5f, 0, 0.8660254f, 1.5f, -2, 0.25f};
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
}

void open_groups() {
  for (uint32_t i = 0; i < k_group_depth; i++) node_group_begin();
}

// Ends the frame's groups and the scene model's field and begins the next.
void next_frame() {
  for (uint32_t i = 0; i < k_group_depth; i++) node_group_end();
  world_scene().frame_end();
  r3d_frame_begin();
}

// Object nodes, a frame of 717 at a time inside six groups.
void add_nodes(benchmark::State& state) {
  open_groups();
  uint32_t in_frame = k_group_depth;
  uint32_t object = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(node_add_object(object));
    object = (object + 1) % k_objects;
    if (++in_frame == k_frame_nodes) {
      next_frame();
      open_groups();
      in_frame = k_group_depth;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The allocations of one whole frame of nodes, counted outside the timed
// loop, whose own bookkeeping allocates.
uint64_t frame_allocations() {
  uint64_t before = g_allocations.load();
  open_groups();
  for (uint32_t n = k_group_depth; n < k_frame_nodes; n++) node_add_object(n % k_objects);
  next_frame();
  return g_allocations.load() - before;
}

void BM_NodeAddObject(benchmark::State& state) {
  board_up();
  frame_allocations();  // the scene model's first field may set itself up
  state.counters["allocations_per_frame"] = double(frame_allocations());
  add_nodes(state);
}
BENCHMARK(BM_NodeAddObject);

// The same with the scene model's calls doing nothing: the world's own
// share of the cost.
int no_call() { return 0; }
int no_node(const r3d_api_node_t*) { return 0; }
int no_word(uint32_t, uint32_t) { return 0; }
int no_slot(uint32_t, const uint32_t*) { return 0; }
uint64_t no_ref(uint32_t) { return 0; }
uint32_t no_part(uint32_t) { return 0; }
void no_words(uint32_t, const uint32_t*, uint32_t) {}
void no_refs(const uint32_t*, uint32_t) {}

void BM_NodeAddObjectWorldOnly(benchmark::State& state) {
  board_up();
  world_scene_calls calls = k_world_scene_model;
  calls.node = no_node;
  calls.group_end = no_call;
  calls.list_word = no_word;
  calls.mtx_slot = no_slot;
  calls.static_ref = no_ref;
  calls.list_words = no_words;
  calls.static_refs = no_refs;
  calls.halvex_child = no_part;
  world_scene_use(&calls);
  add_nodes(state);
  world_scene_use(nullptr);
}
BENCHMARK(BM_NodeAddObjectWorldOnly);

void BM_ListPutWord(benchmark::State& state) {
  board_up();
  uint64_t before = g_allocations.load();
  for (uint32_t i = 0; i < k_level0_words; i++) list_put_word(i);
  world_scene().frame_end();
  r3d_frame_begin();
  state.counters["allocations_per_frame"] = double(g_allocations.load() - before);
  uint32_t words = 0;
  for (auto _ : state) {
    list_put_word(0x10000 + words);
    if (++words == k_level0_words) {
      world_scene().frame_end();
      r3d_frame_begin();
      words = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListPutWord);

}  // namespace

// Every allocation of the program goes through malloc, calloc or realloc
// (operator new takes malloc), so counting them counts all; each goes on to
// the C library's own.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
