// The build benchmark. Every buffer it measures lives in one arena of its
// own, taken at the start and freed before it returns, and nothing here
// reads or writes the scene model's state: it runs on the build worker while
// the game thread builds. Random orders come from one xorshift64 generator
// whose state carries on from one measurement to the next within a run, so
// a run is the same sequence of orders on every machine.
#include "r3d/workers/r3d_xbench.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "r3d/gpu/r3d_gpu_frame.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

// ---- constants ----

constexpr int k_runs = 3;  // each figure is the best of these
constexpr uint64_t k_seed = 0x9E3779B97F4A7C15ull;
constexpr size_t k_align = 64;

// Dependent loads: a node a cache-line pair, the cache cycle walked in laps.
constexpr uint32_t k_cache_nodes = 2048;
constexpr uint32_t k_memory_nodes = 262144;
constexpr uint32_t k_cache_laps = 32;

constexpr uint32_t k_records = 2600;
constexpr uint32_t k_record_words = 42;  // 168 bytes
constexpr size_t k_table_bytes = size_t(5) << 20;
constexpr uint32_t k_sort_entries = 13000;

constexpr uint32_t k_conversions = 65536;
constexpr uint32_t k_step = 0x9E3779B9u;
constexpr uint32_t k_madds = 16384;
constexpr float k_madd_scale = 0.5f;
// x * 0.5 + offset settles at twice the offset: below the smallest normal
// float for the first, well above it for the second.
constexpr float k_denormal_offset = 1.0e-40f;
constexpr float k_normal_offset = 1.0e-3f;

constexpr uint32_t k_draws = 2000;
constexpr uint32_t k_viewports = 4;
constexpr int32_t k_viewport_priority[k_viewports] = {1, 0, 2, 1};
constexpr uint32_t k_priorities = 4;
constexpr uint32_t k_colour_tables = 8;
constexpr uint32_t k_ctab_first = 0x10000;
constexpr uint32_t k_ctab_stride = 0x1000;
constexpr uint32_t k_indices_a_draw = 36;

constexpr uint32_t k_blocks = 2000;
constexpr size_t k_block_bytes = 1024;

constexpr double k_bytes_a_kb = 1024.0;
constexpr double k_bytes_a_mb = 1024.0 * 1024.0;

// ---- records ----

struct chase_node {
  const chase_node* next;
  uint8_t pad[120];
};
static_assert(sizeof(chase_node) == 128);

struct bench_record {
  uint32_t words[k_record_words];
};
static_assert(sizeof(bench_record) == 168);

struct sort_entry {
  uint32_t key;
  uint32_t index;
};

// What one synthetic build writes: the walk's leaves, the GPU frame's
// viewport records, instances and metadata, the per-viewport draw lists
// (opaque then translucent for each viewport) and the draws in issue order.
struct build_buffers {
  r3d_dl_leaf_t* leaves;
  r3d_gpu_vp_t* vp;
  r3d_gpu_inst_t* inst;
  r3d_gpu_meta_t* meta;
  r3d_gpu_draw_t* lists;  // list l at k_draws * l
  r3d_gpu_draw_t* order;
};

struct xbench_memory {
  chase_node* cache_nodes;
  chase_node* memory_nodes;
  bench_record* records;
  uint64_t* table;
  sort_entry* entries;
  build_buffers builds[k_runs];  // fresh for each cold build; the first again warm
  void** blocks;
};

struct xbench_results {
  double cache_load_ns, memory_load_ns;
  double records_us, scan_us;
  double sort_us;
  double convert_ns, convert_memory_ns;
  double madd_ns, madd_denormal_ns;
  double build_cold_us, build_warm_us;
  double block_ns;
};

// ---- helpers ----

struct xorshift64 {
  uint64_t state = k_seed;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Makes a value, and everything stored before it, look used to the
// optimiser, so the loops that produce them are kept.
template <class T>
void keep(T value) {
  asm volatile("" : : "g"(value) : "memory");
}

// The fastest of k_runs runs of work, in microseconds, with prepare run
// untimed before each. The clock counts whole microseconds, so a best below
// one counts as one and no figure divides by zero.
template <class Prepare, class Work>
uint64_t best_of_runs(Prepare prepare, Work work) {
  uint64_t best = UINT64_MAX;
  for (int run = 0; run < k_runs; run++) {
    prepare(run);
    const uint64_t start = kt_stage_now_us();
    work(run);
    best = std::min(best, kt_stage_now_us() - start);
  }
  return std::max<uint64_t>(best, 1);
}

template <class Work>
uint64_t best_of_runs(Work work) {
  return best_of_runs([](int) {}, work);
}

double ns_each(uint64_t us, uint64_t count) { return double(us) * 1000.0 / double(count); }
double gb_a_second(size_t bytes, double us) { return double(bytes) / (us * 1000.0); }

// ---- the arena ----

// Hands out aligned pieces of one block; with a null base it only counts.
struct carver {
  uint8_t* base;
  size_t used = 0;
  template <class T>
  T* take(size_t count) {
    const size_t at = used;
    used += (count * sizeof(T) + k_align - 1) / k_align * k_align;
    return base ? reinterpret_cast<T*>(base + at) : nullptr;
  }
};

size_t lay_out(carver c, xbench_memory* m) {
  m->cache_nodes = c.take<chase_node>(k_cache_nodes);
  m->memory_nodes = c.take<chase_node>(k_memory_nodes);
  m->records = c.take<bench_record>(k_records);
  m->table = c.take<uint64_t>(k_table_bytes / sizeof(uint64_t));
  m->entries = c.take<sort_entry>(k_sort_entries);
  for (build_buffers& b : m->builds) {
    b.leaves = c.take<r3d_dl_leaf_t>(k_draws);
    b.vp = c.take<r3d_gpu_vp_t>(k_viewports);
    b.inst = c.take<r3d_gpu_inst_t>(k_draws);
    b.meta = c.take<r3d_gpu_meta_t>(k_draws);
    b.lists = c.take<r3d_gpu_draw_t>(size_t(k_draws) * 2 * k_viewports);
    b.order = c.take<r3d_gpu_draw_t>(k_draws);
  }
  m->blocks = c.take<void*>(k_blocks);
  return c.used;
}

// ---- dependent loads ----

// Sattolo's shuffle of the next pointers: one cycle through every node, so
// each load waits for the one before and the walk visits all of them.
void link_cycle(chase_node* nodes, uint32_t count, xorshift64& rng) {
  for (uint32_t i = 0; i < count; i++) nodes[i].next = &nodes[i];
  for (uint32_t i = count - 1; i > 0; i--) {
    const uint32_t j = uint32_t(rng.next() % i);
    std::swap(nodes[i].next, nodes[j].next);
  }
}

double load_ns(chase_node* nodes, uint32_t count, uint32_t laps, xorshift64& rng) {
  link_cycle(nodes, count, rng);
  const uint64_t loads = uint64_t(count) * laps;
  const uint64_t us = best_of_runs([&](int) {
    const chase_node* at = nodes;
    for (uint64_t i = 0; i < loads; i++) at = at->next;
    keep(at);
  });
  return ns_each(us, loads);
}

// ---- writes and scans ----

void write_records(bench_record* records, uint32_t run) {
  for (uint32_t r = 0; r < k_records; r++) {
    for (uint32_t w = 0; w < k_record_words; w++) records[r].words[w] = (r * k_record_words + w) ^ run;
  }
  keep(records);
}

uint64_t scan_table(const uint64_t* table, size_t words) {
  uint64_t sum = 0;
  for (size_t i = 0; i < words; i++) sum += table[i];
  return sum;
}

void sort_entries(sort_entry* entries) {
  std::sort(entries, entries + k_sort_entries, [](const sort_entry& a, const sort_entry& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  keep(entries);
}

// ---- arithmetic ----

// Each conversion waits for the last: in registers, and with the integer
// stored to a memory word and loaded back first.
uint32_t convert_in_registers(uint32_t v) {
  for (uint32_t i = 0; i < k_conversions; i++) v = (v ^ std::bit_cast<uint32_t>(float(int32_t(v)))) + k_step;
  return v;
}

uint32_t convert_through_memory(uint32_t v) {
  volatile int32_t word = 0;
  for (uint32_t i = 0; i < k_conversions; i++) {
    word = int32_t(v);
    v = (v ^ std::bit_cast<uint32_t>(float(word))) + k_step;
  }
  return v;
}

// A chain of multiply-adds; the operands come through volatile words so the
// optimiser cannot fold them.
float multiply_add_chain(float offset) {
  volatile float scale_word = k_madd_scale, offset_word = offset;
  const float scale = scale_word, add = offset_word;
  float x = add;
  for (uint32_t i = 0; i < k_madds; i++) x = x * scale + add;
  return x;
}

// ---- the synthetic build ----

// Leaves as a walk leaves them: a random viewport, model, colour table and
// place, one in sixteen translucent.
void walk_leaves(r3d_dl_leaf_t* leaves, xorshift64& rng) {
  for (uint32_t i = 0; i < k_draws; i++) {
    const uint64_t r = rng.next();
    r3d_dl_leaf_t& leaf = leaves[i];
    leaf = r3d_dl_leaf_t{};
    leaf.viewport = uint32_t(r & (k_viewports - 1));
    leaf.model = uint32_t(r >> 8) & 0xFFFFF;
    leaf.ctab = k_ctab_first + uint32_t((r >> 32) % k_colour_tables) * k_ctab_stride;
    leaf.path_offset = i * 4;
    leaf.path_length = 4;
    for (uint32_t k = 0; k < 4; k++) leaf.matrix[5 * k] = 1.0f;
    leaf.matrix[3] = float(int32_t((r >> 36) & 0xFF) - 128);
    leaf.matrix[7] = float(int32_t((r >> 44) & 0xFF) - 128);
    leaf.matrix[11] = -float((r >> 52) & 0x3FF) - 1.0f;
    const float opacity = (r >> 60) == 0 ? 0.5f : 1.0f;
    leaf.state = r3d_node_state_t{1.0f, opacity, 0, 0, uint32_t(r >> 4) & 1, 0};
    leaf.identity = r | 1;
  }
}

void convert_viewports(r3d_gpu_vp_t* vp) {
  const r3d_lighting_t light{-0.5f, 0.5f, -0.4f, 0.4f, {0.0f, 0.0f, 1.0f}, 0.8f, 0.3f, 0, 0.0f, 0.0f, 0};
  const float camera[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (uint32_t v = 0; v < k_viewports; v++) vp[v] = gd_viewport_of(light, camera);
}

// The number of a leaf's colour table, given out in order of first use.
uint32_t table_number(uint32_t* bases, uint32_t* count, uint32_t base) {
  for (uint32_t k = 0; k < *count; k++) {
    if (bases[k] == base) return k;
  }
  bases[*count] = base;
  return (*count)++;
}

void convert_leaves(const build_buffers& b, uint32_t* list_counts) {
  uint32_t bases[k_colour_tables], tables = 0;
  for (uint32_t i = 0; i < k_draws; i++) {
    const r3d_dl_leaf_t& leaf = b.leaves[i];
    b.inst[i] = gd_instance_of(leaf.matrix, leaf.state, table_number(bases, &tables, leaf.ctab));
    b.meta[i] = r3d_gpu_meta_t{leaf.identity, leaf.snap, leaf.viewport, leaf.owner, leaf.model, 0};
    const uint32_t blended = leaf.state.opacity < k_gd_opaque ? 1 : 0;
    r3d_gpu_draw_t draw{};
    draw.first_index = (leaf.model & 0xFFF) * k_indices_a_draw;
    draw.index_count = k_indices_a_draw;
    draw.base_vertex = leaf.model & 0xFFFF;
    draw.instance = i;
    draw.viewport = uint8_t(leaf.viewport);
    draw.state = uint8_t(2 * blended);
    draw.kill = uint8_t(blended);
    const uint32_t list = 2 * leaf.viewport + blended;
    b.lists[size_t(k_draws) * list + list_counts[list]++] = draw;
  }
}

// Issue order: by ascending priority, the opaque lists of its viewports,
// then their translucent lists.
uint32_t gather_draws(const build_buffers& b, const uint32_t* list_counts) {
  uint32_t n = 0;
  for (uint32_t priority = 0; priority < k_priorities; priority++) {
    for (uint32_t blended = 0; blended < 2; blended++) {
      for (uint32_t v = 0; v < k_viewports; v++) {
        if (uint32_t(k_viewport_priority[v]) != priority) continue;
        const uint32_t list = 2 * v + blended;
        const r3d_gpu_draw_t* items = b.lists + size_t(k_draws) * list;
        for (uint32_t i = 0; i < list_counts[list]; i++) b.order[n++] = items[i];
      }
    }
  }
  return n;
}

void build_draws(const build_buffers& b, xorshift64& rng) {
  uint32_t list_counts[2 * k_viewports] = {};
  walk_leaves(b.leaves, rng);
  convert_viewports(b.vp);
  convert_leaves(b, list_counts);
  keep(gather_draws(b, list_counts));
  keep(b.order);
}

// ---- allocations ----

// k_blocks allocations of 1 KB, each written to, then all freed; 0 when one
// failed.
int allocate_blocks(void** blocks) {
  int all = 1;
  for (uint32_t i = 0; i < k_blocks; i++) {
    blocks[i] = std::malloc(k_block_bytes);
    if (blocks[i]) {
      static_cast<uint8_t*>(blocks[i])[0] = uint8_t(i);
    } else {
      all = 0;
    }
  }
  keep(blocks);
  for (uint32_t i = 0; i < k_blocks; i++) std::free(blocks[i]);
  return all;
}

// ---- the measurements ----

void measure_memory(const xbench_memory& m, xorshift64& rng, xbench_results* r) {
  r->cache_load_ns = load_ns(m.cache_nodes, k_cache_nodes, k_cache_laps, rng);
  r->memory_load_ns = load_ns(m.memory_nodes, k_memory_nodes, 1, rng);
  r->records_us = double(best_of_runs([&](int run) { write_records(m.records, uint32_t(run)); }));
  const size_t words = k_table_bytes / sizeof(uint64_t);
  for (size_t i = 0; i < words; i++) m.table[i] = i * k_seed;
  r->scan_us = double(best_of_runs([&](int) { keep(scan_table(m.table, words)); }));
}

// 0 when an allocation failed.
int measure_processor(const xbench_memory& m, xorshift64& rng, xbench_results* r) {
  const auto fill_entries = [&](int) {
    for (uint32_t i = 0; i < k_sort_entries; i++) m.entries[i] = sort_entry{uint32_t(rng.next() >> 32), i};
  };
  r->sort_us = double(best_of_runs(fill_entries, [&](int) { sort_entries(m.entries); }));
  const uint32_t start = uint32_t(rng.next());
  r->convert_ns = ns_each(best_of_runs([&](int) { keep(convert_in_registers(start)); }), k_conversions);
  r->convert_memory_ns = ns_each(best_of_runs([&](int) { keep(convert_through_memory(start)); }), k_conversions);
  r->madd_ns = ns_each(best_of_runs([&](int) { keep(multiply_add_chain(k_normal_offset)); }), k_madds);
  r->madd_denormal_ns = ns_each(best_of_runs([&](int) { keep(multiply_add_chain(k_denormal_offset)); }), k_madds);
  r->build_cold_us = double(best_of_runs([&](int run) { build_draws(m.builds[run], rng); }));
  r->build_warm_us = double(best_of_runs([&](int) { build_draws(m.builds[0], rng); }));
  int allocated = 1;
  const uint64_t block_us = best_of_runs([&](int) { allocated &= allocate_blocks(m.blocks); });
  r->block_ns = ns_each(block_us, k_blocks);
  return allocated;
}

void print_lines(const xbench_results& r, double total_ms, kt_xbench_print_fn print) {
  const size_t record_bytes = size_t(k_records) * sizeof(bench_record);
  char line[512];
  std::snprintf(line, sizeof line,
                "[build-bench] memory: dependent load %.2f ns in cache (%u nodes), %.1f ns in memory (%u nodes); "
                "%u records of %zu B written in %.1f us (%.2f GB/s); %.0f MB scanned in %.1f us (%.2f GB/s)",
                r.cache_load_ns, k_cache_nodes, r.memory_load_ns, k_memory_nodes, k_records, sizeof(bench_record),
                r.records_us, gb_a_second(record_bytes, r.records_us), double(k_table_bytes) / k_bytes_a_mb,
                r.scan_us, gb_a_second(k_table_bytes, r.scan_us));
  print(line);
  std::snprintf(line, sizeof line,
                "[build-bench] processor: sort of %u entries %.1f us; int to float %.2f ns, through memory %.2f ns; "
                "multiply-add %.2f ns normal, %.2f ns denormal; build of %u draws %.1f us cold, %.1f us warm; "
                "%.0f KB allocation and free %.1f ns; whole benchmark %.1f ms",
                k_sort_entries, r.sort_us, r.convert_ns, r.convert_memory_ns, r.madd_ns, r.madd_denormal_ns, k_draws,
                r.build_cold_us, r.build_warm_us, double(k_block_bytes) / k_bytes_a_kb, r.block_ns, total_ms);
  print(line);
}

}  // namespace

// ---- the benchmark ----

int kt_xbench_wanted() { return kt_switch_is(kt_sw::KT_BUILD_BENCH, "1"); }

void kt_xbench_run(kt_xbench_print_fn print) {
  if (!print) return;
  const uint64_t start = kt_stage_now_us();
  xbench_memory m{};
  const size_t bytes = lay_out(carver{nullptr}, &m);
  void* arena = std::aligned_alloc(k_align, bytes);
  if (!arena) {
    char line[128];
    std::snprintf(line, sizeof line, "[build-bench] not run: no memory for its %.1f MB of buffers",
                  double(bytes) / k_bytes_a_mb);
    print(line);
    return;
  }
  (void)lay_out(carver{static_cast<uint8_t*>(arena)}, &m);
  xorshift64 rng;
  xbench_results r{};
  measure_memory(m, rng, &r);
  const int allocated = measure_processor(m, rng, &r);
  std::free(arena);
  if (!allocated) {
    print("[build-bench] not run: a 1 KB allocation failed");
    return;
  }
  print_lines(r, double(kt_stage_now_us() - start) / 1000.0, print);
}
