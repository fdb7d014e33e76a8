/*
 * Lays out a three-level node tree, its lists and one viewport as raw words at fixed culling RAM
 * addresses. A small writer turns those addresses into indices of hi. Nodes and lists refer to
 * each other by address, so the parts can be written in any order. Words not set here keep what
 * the caller left in them; the LOD table, for one, is pointed to but not filled.
 */
#include "bench/support/scene_words.h"

#include <bit>
#include <initializer_list>

namespace {

constexpr uint32_t k_hi_base = 0x800000;
constexpr uint32_t k_matrices = 0x802A80;
constexpr uint32_t k_lod_table = 0x800740;
constexpr uint32_t k_nodes = 0x808000;
constexpr uint32_t k_lists = 0x80C000;
constexpr uint32_t k_lod_lists = 0x80E000;
constexpr uint32_t k_per_group = 25;

constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_model = 0x01000000;
constexpr uint32_t k_list = 0x04000000;
constexpr uint32_t k_last_entry = 0x02000000;
constexpr uint32_t k_visited = 0x01;
constexpr uint32_t k_lod_list = 0x08;
constexpr uint32_t k_translated = 0x10;

struct writer {
  uint32_t* hi;
  uint32_t objects;
  uint32_t model_stride;

  uint32_t& word(uint32_t address) const { return hi[address - k_hi_base]; }
  static uint32_t node_at(uint32_t index) { return k_nodes + 10 * index; }

  void put_node(uint32_t index, uint32_t word0, uint32_t link) const {
    uint32_t a = node_at(index);
    word(a) = word0;
    word(a + 7) = link;
    word(a + 8) = k_no_sibling;
  }

  // Each object at its own distance, its LOD list naming two models.
  void put_object(uint32_t o) const {
    // Object nodes follow the root and the 40 groups, so object 0 is node 41.
    uint32_t index = 1 + k_bench_scene_groups + o;
    uint32_t lod = k_lod_lists + 4 * o;
    put_node(index, k_visited | k_lod_list | k_translated, lod);
    uint32_t a = node_at(index);
    // x runs over -3 to 3 and y over -2 to 2 while z recedes: object 8 lands at (-2, 1, -18).
    word(a + 4) = std::bit_cast<uint32_t>(float(o % 7) - 3);
    word(a + 5) = std::bit_cast<uint32_t>(float(o % 5) - 2);
    word(a + 6) = std::bit_cast<uint32_t>(-10.0f - float(o));
    word(lod) = k_model | (model_stride * 2 * o);
    word(lod + 1) = k_model | (model_stride * (2 * o + 1));
  }

  template <class Entry>
  void put_list(uint32_t address, uint32_t count, Entry entry) const {
    // The end mark goes on the last entry, so a count of 0 would write none.
    for (uint32_t i = 0; i < count; i++) word(address + i) = entry(i) | (i + 1 == count ? k_last_entry : 0);
  }
};

}  // namespace

// Keep objects within 1 to 1,597: the listing takes a remainder by it, and at ten words a node
// 1,638 nodes just fit below the lists at 0x80C000.
uint32_t bench_scene_put(uint32_t* hi, uint32_t objects, uint32_t model_stride) {
  const writer w{hi, objects, model_stride};
  w.put_node(0, k_visited, k_list | k_lists);
  w.put_list(k_lists, k_bench_scene_groups, [](uint32_t g) { return writer::node_at(1 + g); });
  for (uint32_t g = 0; g < k_bench_scene_groups; g++) {
    uint32_t list = k_lists + 64 * (g + 1);
    w.put_node(1 + g, k_visited, k_list | list);
    w.put_list(list, k_per_group, [g, objects](uint32_t k) {
      // Wraps round when objects run short: with 30 of them, entry 10 of group 1 is object 35 % 30
      // = 5.
      return writer::node_at(1 + k_bench_scene_groups + (g * k_per_group + k) % objects);
    });
  }
  for (uint32_t o = 0; o < objects; o++) w.put_object(o);
  for (uint32_t i : {3u, 7u, 11u}) w.word(k_matrices + i) = std::bit_cast<uint32_t>(1.0f);
  // The one viewport: full canvas, priority 0, projection terms set.
  w.word(k_hi_base + 1) = 0x01000000;
  w.word(k_hi_base + 2) = writer::node_at(0);
  w.word(k_hi_base + 8) = std::bit_cast<uint32_t>(1.0f);
  w.word(k_hi_base + 9) = std::bit_cast<uint32_t>(1.0f);
  // Both sizes are stored times four, the height (1536) in the upper half and the width (1984) in
  // the lower.
  w.word(k_hi_base + 20) = (384u * 4) << 16 | 496u * 4;
  w.word(k_hi_base + 22) = k_matrices;
  w.word(k_hi_base + 23) = k_lod_table;
  return 1 + k_bench_scene_groups + objects;
}
