// The call stream's decoder over small hand-made culling memories: the
// calls each node shape gives, sibling order and the depth limit, the node
// fields, static-image reads, hand-overs in chunks with the buffer reused,
// the fast feed's calls, arrays that cannot grow, lists that loop, and the
// stream's draw list held against the direct walk's.
#include "r3d/walk/r3d_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/walk/r3d_eval.h"
#include "r3d/walk/r3d_walk.h"
#include "tests/support/runtime/guest_fixture.h"

namespace {

constexpr uint32_t k_lo_words = 0x100000;
constexpr uint32_t k_hi_words = 0x40000;
constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_model = 0x01000000;
constexpr uint32_t k_list = 0x04000000;
constexpr uint32_t k_last = 0x02000000;
constexpr uint32_t k_lod_table = 0x800740;
constexpr uint32_t k_matrices = 0x802A80;
constexpr uint32_t k_pool = 0x800B40;
constexpr uint32_t k_lists = 0x804DA8;
constexpr uint32_t k_lod_calls = 128;
// FRAME_BEGIN, VIEWPORT, LIGHTS and the LOD table come before a tree.
constexpr uint32_t k_header_calls = 3 + k_lod_calls;

uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }

using node_words = std::array<uint32_t, 10>;

// Switched on, no sibling, LOD size 1.
node_words plain_node(uint32_t link_word, uint32_t sibling = k_no_sibling) {
  return {1, 0, 0, 0, 0, 0, 0, link_word, sibling, 0};
}

// One call as the tests read it: kind and address (and child for models).
std::string call_text(const r3d_call_t& c) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %X", r3d_call_kind_name(c.kind),
                c.kind == k_call_instance || c.kind == k_call_model ? c.child : c.address);
  return text;
}

std::vector<std::pair<uint32_t, uint32_t>> g_ranges;
r3d_stream_t* g_hooked;
std::vector<r3d_call_t> g_handed;

void record_range(uint32_t first, uint32_t end) {
  g_ranges.emplace_back(first, end);
  for (uint32_t i = first; i < end; i++) g_handed.push_back(g_hooked->calls[i]);
}

class R3dStream : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_stream_reset();
    r3d_eval_reset();
    lo_.assign(k_lo_words, 0);
    hi_.assign(k_hi_words, 0);
    r3d_work_t* w = r3d_work();
    w->mem.cull_lo = lo_.data();
    w->mem.cull_lo_bytes = 4ull * k_lo_words;
    w->mem.cull_hi = hi_.data();
    w->mem.cull_hi_bytes = 4ull * k_hi_words;
    g_ranges.clear();
    g_handed.clear();
    g_hooked = &stream_;
  }
  void TearDown() override {
    r3d_stream_free(&stream_);
    r3d_alloc_reset();
    r3d_stream_reset();
    r3d_eval_reset();
  }

  uint32_t& at(uint32_t address) { return address >= 0x800000 ? hi_.at(address & 0x3FFFF) : lo_.at(address); }
  template <size_t n>
  void put(uint32_t address, const std::array<uint32_t, n>& words) {
    for (size_t i = 0; i < n; i++) at(address + uint32_t(i)) = words[i];
  }
  void put_list(uint32_t address, const std::vector<uint32_t>& nodes) {
    for (size_t i = 0; i < nodes.size(); i++) at(address + uint32_t(i)) = nodes[i] | (i + 1 == nodes.size() ? k_last : 0);
  }
  // Every LOD slot: thresholds 0 and a fade that is full at once.
  void put_lod_table() {
    for (uint32_t s = 0; s < k_lod_calls; s++) {
      for (uint32_t i = 0; i < 4; i++) at(k_lod_table + 8 * s + 2 * i + 1) = fw(1e30f);
    }
  }
  // A 100 x 50 viewport with its matrix table and LOD table; lit: usable
  // projection terms.
  void put_viewport(uint32_t address, uint32_t word0, uint32_t next, uint32_t root, bool lit = true) {
    std::array<uint32_t, 44> v{};
    v[0] = word0;
    v[1] = next;
    v[2] = root;
    v[8] = lit ? fw(1) : 0;
    v[9] = fw(1);
    v[20] = 200u << 16 | 400u;
    v[22] = k_matrices;
    v[23] = k_lod_table;
    put(address, v);
  }
  void decode_root(uint32_t root) {
    put_viewport(0x800000, 0, 0x01000000, root);
    r3d_stream_decode(&stream_);
  }
  // The calls between the LOD table and FRAME_END.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (uint32_t i = k_header_calls; i + 1 < stream_.count; i++) out.push_back(call_text(stream_.calls[i]));
    return out;
  }
  std::vector<uint8_t> kinds() const {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < stream_.count; i++) out.push_back(stream_.calls[i].kind);
    return out;
  }
  // n groups of per_group instances under one root group: 2 + n x (2 +
  // per_group) calls.
  void put_wide_tree(uint32_t groups, uint32_t per_group) {
    std::vector<uint32_t> roots;
    uint32_t list = k_lists + 64;
    for (uint32_t g = 0; g < groups; g++) {
      const uint32_t group = k_pool + 10 * g;
      roots.push_back(group);
      put(group, plain_node(k_list | list));
      std::vector<uint32_t> members;
      for (uint32_t k = 0; k < per_group; k++) {
        const uint32_t n = 0x808000 + 10 * (g * per_group + k);
        put(n, plain_node(k_model | (0x1000 + g * per_group + k)));
        members.push_back(n);
      }
      put_list(list, members);
      list += per_group;
    }
    put(0x807000, plain_node(k_list | k_lists));
    put_list(k_lists, roots);
  }

  std::vector<uint32_t> lo_, hi_;
  r3d_stream_t stream_{};
};

// ---- viewports ----

TEST_F(R3dStream, ViewportsGiveLodTablesAndTreesOnlyWhenLitAndSwitchedOn) {
  struct row {
    const char* name;
    uint32_t word0;
    bool lit;
    uint32_t lod_sets, nodes;
  };
  const row rows[] = {
      {"lit and on", 0, true, k_lod_calls, 1},
      {"no usable projection", 0, false, 0, 0},
      {"not walked", 0x20, true, k_lod_calls, 0},
  };
  for (const row& r : rows) {
    SetUp();
    put(k_pool, plain_node(k_model | 0x300));
    put_viewport(0x800000, r.word0, 0x01000000, k_pool, r.lit);
    r3d_stream_decode(&stream_);
    const std::vector<uint8_t> k = kinds();
    ASSERT_GE(k.size(), 4u) << r.name;
    EXPECT_EQ(k[0], k_call_frame_begin);
    EXPECT_EQ(k[1], k_call_viewport);
    EXPECT_EQ(k[2], k_call_lights);
    EXPECT_EQ(k.back(), k_call_frame_end);
    EXPECT_EQ(k.size(), 4 + r.lod_sets + r.nodes) << r.name;
    const r3d_call_t& vp = stream_.calls[1];
    const r3d_call_t& lights = stream_.calls[2];
    EXPECT_EQ(vp.flags, r.word0 ? k_cf_vp_off : 0) << r.name;
    EXPECT_EQ(lights.flags, r.lit ? k_cf_valid : 0) << r.name;
    ASSERT_EQ(stream_.item_count, 2u);
    EXPECT_EQ(vp.vp_item, 0);
    EXPECT_EQ(lights.vp_item, 1);
    EXPECT_EQ(stream_.items[0].address, 0x800000u);
    EXPECT_EQ(stream_.items[1].address, 0u);  // the lights item holds only the lighting values
    if (r.lit) {
      EXPECT_EQ(stream_.items[1].light.lod_base, k_lod_table);
    }
    if (r.lod_sets) {
      const r3d_call_t& slot5 = stream_.calls[3 + 5];
      EXPECT_EQ(slot5.kind, k_call_lod_set);
      EXPECT_EQ(slot5.slot, 5);
      EXPECT_EQ(slot5.address, k_lod_table);
      EXPECT_EQ(slot5.flags, k_cf_valid);
      EXPECT_EQ(vp.matbase, k_matrices);
    }
  }
}

// A LOD table whose words run off culling RAM hi gives its slots without
// values.
TEST_F(R3dStream, LodSlotsBeyondTheMemoryHoldNoValues) {
  put_viewport(0x800000, 0, 0x01000000, 0);
  at(0x800000 + 23) = 0x83FFF0;  // two slots fit
  at(0x83FFF0 + 2) = fw(3);
  at(0x83FFF0 + 3) = fw(0.25f);
  r3d_stream_decode(&stream_);
  ASSERT_EQ(stream_.count, 4 + k_lod_calls);
  EXPECT_EQ(stream_.calls[3].flags, k_cf_valid);
  EXPECT_EQ(stream_.calls[3].matrix[1], 3.0f);
  EXPECT_EQ(stream_.calls[3].matrix[5], 0.25f);
  EXPECT_EQ(stream_.calls[4].flags, k_cf_valid);
  EXPECT_EQ(stream_.calls[5].flags, 0);
}

TEST_F(R3dStream, ViewportChainEndsAtItsEndWordOr64Viewports) {
  put_viewport(0x800000, 0, 0x800100, 0, false);
  put_viewport(0x800100, 0, 0x800000, 0, false);  // loops back
  r3d_stream_decode(&stream_);
  uint32_t viewports = 0;
  for (uint8_t k : kinds()) viewports += k == k_call_viewport;
  EXPECT_EQ(viewports, 64u);
  EXPECT_EQ(stream_.item_count, 128u);
}

// ---- nodes ----

TEST_F(R3dStream, EachNodeShapeGivesItsCalls) {
  struct row {
    const char* name;
    node_words root;
    std::vector<std::string> calls;
  };
  auto lod = [](uint32_t word0, uint32_t word3) {
    node_words n = plain_node(k_lists);
    n[0] = word0;
    n[3] = word3;
    return n;
  };
  const row rows[] = {
      {"model link", plain_node(k_model | 0x300), {"INSTANCE 300"}},
      {"model link of address 0", plain_node(k_model), {"GROUP_BEGIN 800B40", "GROUP_END 800B40"}},
      {"both link bits", plain_node(k_model | k_list | 0x800C00), {"GROUP_BEGIN 800B40", "GROUP_END 800B40"}},
      {"node link", plain_node(0x800C00), {"GROUP_BEGIN 800B40", "INSTANCE 400", "GROUP_END 800B40"}},
      {"pointer list", plain_node(k_list | 0x804E00),
       {"GROUP_BEGIN 800B40", "INSTANCE 400", "INSTANCE 500", "GROUP_END 800B40"}},
      {"LOD levels as models", lod(0x9, 0),
       {"GROUP_BEGIN 800B40", "LOD_CHILD 800B40", "MODEL 600", "LOD_CHILD 800B40", "MODEL 601",
        "LOD_CHILD 800B40", "MODEL 602", "LOD_CHILD 800B40", "MODEL 603", "GROUP_END 800B40"}},
      {"LOD levels as nodes", lod(0x9, 1u << 29),
       {"GROUP_BEGIN 800B40", "LOD_CHILD 800B40", "LOD_CHILD 800B40", "LOD_CHILD 800B40", "LOD_CHILD 800B40",
        "INSTANCE 400", "GROUP_END 800B40"}},
      {"switched off", lod(0x301, 0), {}},
      {"no enable bits", lod(0x8, 0), {}},
  };
  for (const row& r : rows) {
    SetUp();
    put(k_pool, r.root);
    put(0x800C00, plain_node(k_model | 0x400));
    put(0x800D00, plain_node(k_model | 0x500));
    // Entries: a node, a node with the last mark, a node never reached.
    put(0x804E00, std::array<uint32_t, 3>{0x800C00, k_last | 0x800D00, 0x800C00});
    // LOD words: models 0x600-0x603, the last level word naming a node.
    put(k_lists, std::array<uint32_t, 4>{k_model | 0x600, 0x601, k_model | 0x602, 0x603});
    if (r.root[3] & (1u << 29)) put(k_lists, std::array<uint32_t, 4>{0, 0, 0, 0x800C00});
    decode_root(k_pool);
    EXPECT_EQ(tree(), r.calls) << r.name;
  }
}

// Ends: a group's is the index after its GROUP_END, a level's the next
// LOD_CHILD or the GROUP_END; a level's bit 24 marks it present.
TEST_F(R3dStream, GroupAndLevelEndsAndLevelFlags) {
  node_words n = plain_node(k_lists);
  n[0] = 0x9;
  put(k_pool, n);
  put(k_lists, std::array<uint32_t, 4>{k_model | 0x600, 0x601, k_model | 0x602, 0x603});
  decode_root(k_pool);
  const uint32_t g = k_header_calls;
  ASSERT_EQ(stream_.count, g + 10 + 1);
  EXPECT_EQ(stream_.calls[g].flags, k_cf_lod_group);
  EXPECT_EQ(stream_.calls[g].end, g + 10);
  const uint16_t present[] = {k_cf_level_present, 0, k_cf_level_present, 0};
  for (uint32_t level = 0; level < 4; level++) {
    const r3d_call_t& c = stream_.calls[g + 1 + 2 * level];
    EXPECT_EQ(c.slot, level);
    EXPECT_EQ(c.flags, present[level]) << level;
    EXPECT_EQ(c.end, g + 3 + 2 * level) << level;
  }
}

TEST_F(R3dStream, SiblingsStandLastFirstAndChainsStopAtDepth64) {
  put(k_pool, plain_node(k_model | 0xA00, k_pool + 10));
  put(k_pool + 10, plain_node(k_model | 0xB00));
  decode_root(k_pool);
  EXPECT_EQ(tree(), (std::vector<std::string>{"INSTANCE B00", "INSTANCE A00"}));

  SetUp();
  for (uint32_t i = 0; i < 70; i++) put(k_pool + 10 * i, plain_node(k_model | (0x100 + i), k_pool + 10 * (i + 1)));
  put(k_pool + 10 * 69, plain_node(k_model | (0x100 + 69)));
  decode_root(k_pool);
  const std::vector<std::string> calls = tree();
  ASSERT_EQ(calls.size(), 64u);
  EXPECT_EQ(calls.front(), "INSTANCE 13F");  // the 64th node, at depth 64
  EXPECT_EQ(calls.back(), "INSTANCE 100");
}

// A list whose entries lead back to the node that owns it: the decode ends
// at its read limit and says so once.
TEST_F(R3dStream, ListsLoopingBackEndAtTheReadLimit) {
  put(k_pool, plain_node(k_list | k_lists));
  put(k_lists, std::array<uint32_t, 2>{k_pool, k_last | k_pool});
  kt_test::capture_log_begin();
  decode_root(k_pool);
  r3d_stream_decode(&stream_);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(stream_.count, k_header_calls + 2 * k_stream_max_visits + 1);
  const size_t first = log.find("node reads");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("node reads", first + 1), std::string::npos);
}

TEST_F(R3dStream, NodeFieldsFollowTheWordsAndTheBoardStep) {
  float supplied[16];
  for (int i = 0; i < 16; i++) supplied[i] = float(i);
  node_words w{};
  w[0] = 0x4 | 0x80;
  w[1] = fw(0.5f) | 3;
  w[2] = 0x8000 | 3u << 7 | 5 | 1u << 14 | 1u << 13;
  w[3] = 0x1ABCu << 19 | 9u << 12 | 2;
  w[7] = 0x90000000u | 0x07654321u;
  w[8] = 5u << 25;
  w[9] = 0x0FC00u << 16;  // LOD size 0.5
  for (int step : {20, 21}) {
    r3d_step_set(step);
    r3d_call_t c{};
    r3d_stream_node_fields(&c, w.data(), supplied);
    EXPECT_EQ(c.ctab, 0x1ABCu | 0x9u << 13 | 5u << 17);
    EXPECT_EQ(c.slot, 9);
    EXPECT_EQ(c.child, 0x07654321u);
    EXPECT_EQ(c.radius, 0.5f);
    EXPECT_EQ(c.matrix[5], 5.0f);
    if (step == 20) {
      EXPECT_EQ(c.flags, k_cf_ctab | k_cf_matrix | k_cf_reset_rotation);
      EXPECT_EQ(c.scale, 0.0f);
      EXPECT_EQ(c.tex_x, 0);
      continue;
    }
    EXPECT_EQ(c.flags, k_cf_ctab | k_cf_scale | k_cf_no_cull | k_cf_tex | k_cf_matrix | k_cf_reset_rotation);
    EXPECT_EQ(c.scale, 0.5f);
    EXPECT_EQ(c.tex_x, 96);
    EXPECT_EQ(c.tex_y, 160);
    EXPECT_EQ(c.page, 1);  // the private page is not armed
  }
  // A translation replaces any matrix; without a matrix slot nothing is taken.
  node_words t{};
  t[0] = 0x10;
  t[3] = 2;
  t[4] = fw(1), t[5] = fw(2), t[6] = fw(3);
  r3d_call_t c{};
  r3d_stream_node_fields(&c, t.data(), supplied);
  EXPECT_EQ(c.flags, k_cf_matrix | k_cf_translate);
  const float translated[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; i++) EXPECT_EQ(c.matrix[i], translated[i]);
  r3d_call_t none{};
  r3d_stream_node_fields(&none, plain_node(0).data(), supplied);
  EXPECT_EQ(none.flags, 0);
}

// The decoder reads a node's matrix from the viewport's table.
TEST_F(R3dStream, NodeMatricesComeFromTheViewportsTable) {
  node_words n = plain_node(k_model | 0x300);
  n[3] = 2;
  put(k_pool, n);
  for (uint32_t i = 0; i < 12; i++) at(k_matrices + 24 + i) = fw(float(i + 1));
  decode_root(k_pool);
  const r3d_call_t& c = stream_.calls[k_header_calls];
  EXPECT_EQ(c.flags, k_cf_matrix);
  EXPECT_EQ(c.matrix[3], 1.0f);  // words 0-2 are the translation
  EXPECT_EQ(c.matrix[0], 4.0f);
}

// ---- the static image ----

uint32_t g_image[0x100];
int static_on() { return 1; }
const uint32_t* image_words(uint32_t address, uint32_t count) {
  return (address & 0xFFFFFF) + count <= 0x100 ? g_image + (address & 0xFFFFFF) : nullptr;
}

TEST_F(R3dStream, NodesBelowTheHiMemoryComeFromTheStaticImageWhileItIsActive) {
  const r3d_stream_providers_t providers{static_on, image_words, nullptr, nullptr, nullptr};
  const node_words in_image = plain_node(k_model | 0x700);
  std::copy(in_image.begin(), in_image.end(), g_image + 0x40);
  for (bool active : {false, true}) {
    SetUp();
    put(0x40, plain_node(k_model | 0x800));  // culling RAM lo holds another node
    r3d_stream_set_providers(active ? &providers : nullptr);
    decode_root(0x40);
    EXPECT_EQ(tree(), std::vector<std::string>{active ? "INSTANCE 700" : "INSTANCE 800"});
    EXPECT_EQ(stream_.calls[k_header_calls].flags, k_cf_cull_lo);
  }
}

// ---- hand-overs ----

// 20 groups of 97 instances: a tree of 1,982 calls after 131 header calls.
TEST_F(R3dStream, ChunksOf512AreHandedOverExactlyWithTheBufferReused) {
  put_lod_table();
  put_wide_tree(20, 97);
  put_viewport(0x800000, 0, 0x01000000, 0x807000);
  r3d_stream_decode_chunked(&stream_, 0, record_range, 512, 1);

  const uint32_t total = k_header_calls + 2 + 20 * 99 + 1;
  ASSERT_GE(g_ranges.size(), 3u);
  for (size_t i = 0; i + 2 < g_ranges.size(); i++) {
    EXPECT_EQ(g_ranges[i].first, 0u);
    EXPECT_EQ(g_ranges[i].second, 512u) << i;
  }
  EXPECT_EQ(g_ranges[g_ranges.size() - 2].second, (total - 1) % 512);  // the rest, at the viewport's end
  EXPECT_EQ(g_ranges.back(), (std::pair<uint32_t, uint32_t>{0, 1}));  // FRAME_END
  EXPECT_EQ(g_handed.size(), total);
  EXPECT_EQ(stream_.count, 0u);
  EXPECT_EQ(r3d_stream_decode_base(), total);

  // The stream decoded whole, for comparison: a group's end is set only
  // when it closed in the buffer it began in, and is then local to it.
  r3d_stream_t whole{};
  r3d_stream_decode(&whole);
  ASSERT_EQ(whole.count, total);
  uint32_t set = 0, unset = 0;
  for (uint32_t i = 0; i < total; i++) {
    if (whole.calls[i].kind != k_call_group_begin) continue;
    const uint32_t buffer_start = i - i % 512;
    const bool same_buffer = whole.calls[i].end - 1 - buffer_start < 512 && whole.calls[i].end - 1 >= buffer_start;
    EXPECT_EQ(g_handed[i].end, same_buffer ? whole.calls[i].end - buffer_start : 0u) << i;
    (same_buffer ? set : unset)++;
  }
  EXPECT_GT(set, 0u);
  EXPECT_GT(unset, 0u);
  r3d_stream_free(&whole);
}

// Without nested cuts the tree goes over whole, after it returns.
TEST_F(R3dStream, TopLevelCutsFallBetweenRootSiblingsOnly) {
  put_wide_tree(20, 97);
  put_viewport(0x800000, 0, 0x01000000, 0x807000);
  r3d_stream_decode_chunked(&stream_, 0, record_range, 512, 0);
  const uint32_t tree_calls = 2 + 20 * 99;
  EXPECT_EQ(g_ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, k_header_calls + tree_calls}, {0, 1}}));

  // Two root siblings of 80 instances each cut after the first one decoded
  // (the second in the chain) once 100 calls wait.
  SetUp();
  std::vector<uint32_t> a, b;
  for (uint32_t k = 0; k < 80; k++) {
    put(0x808000 + 10 * k, plain_node(k_model | 0x1000));
    a.push_back(0x808000 + 10 * k);
  }
  put_list(k_lists, a);
  put(k_pool, plain_node(k_list | k_lists, k_pool + 10));
  put(k_pool + 10, plain_node(k_list | k_lists));
  put_viewport(0x800000, 0, 0x01000000, k_pool);
  r3d_stream_decode_chunked(&stream_, 0, record_range, 100, 0);
  EXPECT_EQ(g_ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0, k_header_calls + 82}, {0, 82}, {0, 1}}));
}

std::vector<uint32_t> g_applied;
int g_apply_edges;
void apply_begin() { g_apply_edges += 1; }
void apply_one(r3d_stream_t* s, uint32_t index) {
  ASSERT_LT(index, s->count);
  g_applied.push_back(index);
  s->calls[index].identity = 0x5000 + index;  // the feed may rewrite the call it is given
}
void apply_end() { g_apply_edges += 10; }

// Every call reaches the fast feed once, as it is made and before the hook
// sees it; a hook without reuse leaves the whole field in the buffer.
TEST_F(R3dStream, FusedDecodeAppliesEveryCallAndKeepsTheBufferWithoutReuse) {
  const r3d_stream_providers_t providers{nullptr, nullptr, apply_begin, apply_one, apply_end};
  r3d_stream_set_providers(&providers);
  g_applied.clear();
  g_apply_edges = 0;
  put(k_pool, plain_node(0x800C00));
  put(0x800C00, plain_node(k_model | 0x400));
  put_viewport(0x800000, 0, 0x01000000, k_pool);
  r3d_stream_decode_fused(&stream_, 1, record_range, 0);
  EXPECT_EQ(g_apply_edges, 11);
  ASSERT_EQ(stream_.count, k_header_calls + 3 + 1);
  ASSERT_EQ(g_applied.size(), stream_.count);
  for (uint32_t i = 0; i < stream_.count; i++) EXPECT_EQ(g_applied[i], i);
  EXPECT_EQ(g_handed.size(), stream_.count);
  EXPECT_EQ(g_handed[k_header_calls].identity, 0x5000u + k_header_calls);
  EXPECT_EQ(stream_.calls[k_header_calls].end, k_header_calls + 3);

  // Apply off: the feed is not called.
  g_applied.clear();
  r3d_stream_decode_fused(&stream_, 0, nullptr, 1);
  EXPECT_TRUE(g_applied.empty());
}

// ---- arrays that cannot grow ----

// Calls beyond the first 4,096 are dropped; no call gets an end of a call
// that was not stored, and every end lies within the buffer.
TEST_F(R3dStream, CallsThatCannotBeStoredAreDroppedCleanly) {
  put_wide_tree(50, 97);
  put_viewport(0x800000, 0, 0x01000000, 0x807000);
  r3d_alloc_install({.modules = k_r3d_alloc_drawlist, .succeed = 2});  // the calls' first array and the items'
  r3d_stream_decode(&stream_);
  r3d_alloc_reset();
  ASSERT_EQ(stream_.count, k_stream_first_calls);
  for (uint32_t i = 0; i < stream_.count; i++) {
    const r3d_call_t& c = stream_.calls[i];
    if (c.kind == k_call_group_begin) {
      EXPECT_TRUE(c.end == 0 || (c.end > i && c.end <= stream_.count)) << i;
    } else {
      EXPECT_EQ(c.end, 0u) << i;
    }
  }
}

TEST_F(R3dStream, ViewportItemsGrowReserveAndReportIndexZeroWhenFull) {
  r3d_dl_vp_t item{};
  for (uint32_t i = 0; i < 65; i++) {
    item.address = i;
    EXPECT_EQ(r3d_stream_vp_add(&stream_, &item), i);
  }
  EXPECT_EQ(stream_.item_capacity, 128u);
  EXPECT_EQ(r3d_stream_vp_reserve(&stream_, 100), 0);
  EXPECT_EQ(stream_.item_capacity, 128u);
  EXPECT_EQ(r3d_stream_vp_reserve(&stream_, 300), 0);
  EXPECT_EQ(stream_.item_capacity, 300u);
  EXPECT_EQ(stream_.items[64].address, 64u);
  const auto refused = kt_test::r3d_alloc_failing(k_r3d_alloc_drawlist);
  EXPECT_EQ(r3d_stream_vp_reserve(&stream_, 301), -1);
  stream_.item_count = 300;
  EXPECT_EQ(r3d_stream_vp_add(&stream_, &item), 0u);
  EXPECT_EQ(stream_.item_count, 300u);
}

TEST_F(R3dStream, SwapBufferExchangesTheCallsAndKeepsTheCount) {
  put(k_pool, plain_node(k_model | 0x300));
  decode_root(k_pool);
  const uint32_t count = stream_.count;
  r3d_call_t spare[8] = {};
  r3d_call_t* old = nullptr;
  uint32_t old_capacity = 0;
  r3d_stream_swap_buffer(&stream_, spare, 8, &old, &old_capacity);
  EXPECT_EQ(stream_.calls, spare);
  EXPECT_EQ(stream_.capacity, 8u);
  EXPECT_EQ(stream_.count, count);
  EXPECT_EQ(old_capacity, k_stream_first_calls);
  EXPECT_EQ(old[0].kind, k_call_frame_begin);
  r3d_stream_swap_buffer(&stream_, old, old_capacity, nullptr, nullptr);
}

// ---- diagnostics ----

TEST_F(R3dStream, ComparedStreamsReportTheirFirstDifferenceFiveTimesAtMost) {
  put(k_pool, plain_node(k_model | 0x300));
  decode_root(k_pool);
  r3d_stream_t other{};
  r3d_stream_decode(&other);
  int counter = 0;
  EXPECT_EQ(compare_streams_t(&stream_, &other, "same", &counter), 0);
  other.calls[k_header_calls].matrix[7] = 1.0f;
  other.items[0].record.width = 1.0f;
  kt_test::capture_log_begin();
  for (int i = 0; i < 7; i++) EXPECT_EQ(compare_streams_t(&stream_, &other, "test", &counter), 1);
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(counter, 7);
  size_t lines = 0;
  for (size_t at = log.find("[r3d] streams test differ"); at != std::string::npos; at = log.find("[r3d] streams", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, 5u);
  EXPECT_NE(log.find("at call 1: viewport item"), std::string::npos) << log;
  r3d_stream_free(&other);
}

TEST_F(R3dStream, DumpAndReportDescribeTheTree) {
  put(k_pool, plain_node(k_list | 0x804E00));
  put(0x800C00, plain_node(k_model | 0x400));
  put_list(0x804E00, {0x800C00});
  decode_root(k_pool);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  r3d_stream_dump(&stream_, f);
  r3d_stream_report(&stream_, f);
  std::rewind(f);
  std::string text;
  for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(char(ch));
  std::fclose(f);
  EXPECT_NE(text.find("  GROUP_BEGIN node 800B40"), std::string::npos) << text;
  EXPECT_NE(text.find("    INSTANCE node 800C00"), std::string::npos) << text;
  EXPECT_NE(text.find("list 804E00: 800C00"), std::string::npos) << text;
  EXPECT_NE(text.find("2 of the pool, 0 in culling RAM lo, 1 entry points"), std::string::npos) << text;
}

// ---- the stream against the walk ----

// A scene of siblings, lists, matrices, texture offsets, a colour-table
// switch, culled and faded nodes and LOD levels, walked directly and
// decoded and evaluated: the two draw lists agree.
TEST_F(R3dStream, EvaluatedStreamGivesTheWalksDrawList) {
  put_lod_table();
  for (uint32_t i = 0; i < 4; i++) {  // slot 3: cross-fades; slot 4: culls far nodes
    at(k_lod_table + 8 * 3 + 2 * i) = fw(0.05f * float(4 - i));
    at(k_lod_table + 8 * 3 + 2 * i + 1) = fw(8.0f);
  }
  at(k_lod_table + 8 * 4 + 6) = fw(0.02f);
  at(k_lod_table + 8 * 4 + 7) = fw(40.0f);
  for (uint32_t m = 0; m < 12; m++) {
    for (uint32_t i = 0; i < 12; i++) at(k_matrices + 12 * m + i) = fw(i == 3 || i == 7 || i == 11 ? 1.0f : 0.0f);
    at(k_matrices + 12 * m + 2) = fw(-3.0f * float(m));
    at(k_matrices + 12 * m + 0) = fw(float(m % 3));
  }
  std::vector<uint32_t> members;
  for (uint32_t k = 0; k < 40; k++) {
    const uint32_t a = 0x808000 + 10 * k;
    node_words n = plain_node(k_model | (0x2000 + k));
    n[3] = (k % 11 + 1) | (k % 2 ? 4u : 3u) << 12;
    if (k % 5 == 0) {  // a LOD node with model levels
      n[0] = 0x9;
      n[7] = 0x80C000 + 4 * k;
      put(0x80C000 + 4 * k, std::array<uint32_t, 4>{0x3000 + k, k_model | 0x3100, k_model | 0x3200, 0x3300});
    }
    if (k == 7) n[0] |= 0x4, n[3] |= 0x123u << 19;
    if (k % 7 == 3) n[2] = 0x8000 | 2u << 7 | 1;
    if (k % 9 == 4) n[0] |= 0x80;
    put(a, n);
    members.push_back(a);
  }
  put_list(k_lists, members);
  node_words root = plain_node(k_list | k_lists, k_pool + 10);
  root[0] = 0x11;
  root[4] = fw(0.5f);
  put(k_pool, root);
  put(k_pool + 10, plain_node(k_list | k_lists));
  put_viewport(0x800000, 0, 0x800100, k_pool);
  put_viewport(0x800100, 0x20, 0x01000000, k_pool);

  const uint32_t ctab_before = r3d_work()->ctab;
  r3d_work()->recording = 1;
  walk_viewports();
  r3d_work()->recording = 0;
  r3d_sc_walk_drawlist()->final_ctab = r3d_work()->ctab;
  r3d_work()->ctab = ctab_before;

  r3d_stream_decode(&stream_);
  r3d_drawlist_t list{};
  r3d_stream_eval(&stream_, &list);
  EXPECT_GT(list.leaf_count, 60u);
  EXPECT_EQ(list.viewport_count, 2u);
  EXPECT_EQ(compare_lists(&list), 0);
  std::free(list.viewports);
  std::free(list.leaves);
  std::free(list.path_words);
}

}  // namespace
