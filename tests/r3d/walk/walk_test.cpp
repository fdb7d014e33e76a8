// The display-list walk over small hand-made culling memories: addressing
// and its bounds, matrices and the camera, the order in which nodes,
// siblings and lists are visited, levels of detail with their cross-fades
// and culling, the board-step node words, the limits that end cyclic lists,
// the viewport chain and the line-of-sight gates. Models are recorded as
// draw-list leaves, so each case reads what the walk handed on.
#include "r3d/walk/r3d_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_viewport.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using mat4 = std::array<float, 16>;

constexpr uint32_t k_lo_words = 0x100000;
constexpr uint32_t k_hi_words = 0x40000;
constexpr uint32_t k_no_sibling = 0x01000000;
constexpr uint32_t k_model = 0x01000000;
constexpr uint32_t k_list = 0x04000000;
// An address in the gap between the two culling memories: nothing reads.
constexpr uint32_t k_unreadable = 0x100000;
constexpr uint32_t k_lod_table = 0x800740;
constexpr uint32_t k_matrices = 0x802A80;
constexpr uint32_t k_ctab_before = 1024;

uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }

constexpr mat4 k_identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr r3d_node_state_t k_root{1.0f, 1.0f, 0, 0, 0, 0};

mat4 translation(float x, float y, float z) {
  mat4 m = k_identity;
  m[3] = x;
  m[7] = y;
  m[11] = z;
  return m;
}

// A node that is switched on, has no sibling and LOD size 1, linking link.
std::array<uint32_t, 10> plain_node(uint32_t link_word) {
  return {1, 0, 0, 0, 0, 0, 0, link_word, k_no_sibling, 0};
}

struct leaf_seen {
  uint32_t model;
  float opacity;
};

class R3dWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    r3d_work_reset();
    r3d_drawlist_reset();
    r3d_walk_reset();
    lo_.assign(k_lo_words, 0);
    hi_.assign(k_hi_words, 0);
    r3d_work_t* w = r3d_work();
    w->mem.cull_lo = lo_.data();
    w->mem.cull_lo_bytes = 4ull * k_lo_words;
    w->mem.cull_hi = hi_.data();
    w->mem.cull_hi_bytes = 4ull * k_hi_words;
    w->recording = 1;
    w->ctab = k_ctab_before;
    w->light.lod_base = k_unreadable;  // every threshold 0, no fade
  }
  void TearDown() override {
    r3d_work_reset();
    r3d_drawlist_reset();
    r3d_walk_reset();
  }

  uint32_t& at(uint32_t address) {
    return address >= 0x800000 ? hi_.at(address & 0x3FFFF) : lo_.at(address);
  }
  template <size_t n>
  void put(uint32_t address, const std::array<uint32_t, n>& words) {
    for (size_t i = 0; i < n; i++) at(address + uint32_t(i)) = words[i];
  }
  // A matrix slot in table order: translation, then the three rows.
  void put_matrix(uint32_t index, const std::array<float, 12>& values) {
    for (uint32_t i = 0; i < 12; i++) at(k_matrices + 12 * index + i) = fw(values[i]);
  }
  void put_lod_slot(uint32_t slot, const std::array<float, 4>& starts, const std::array<float, 4>& fades) {
    r3d_work()->light.lod_base = k_lod_table;
    for (uint32_t i = 0; i < 4; i++) {
      at(k_lod_table + 8 * slot + 2 * i) = fw(starts[i]);
      at(k_lod_table + 8 * slot + 2 * i + 1) = fw(fades[i]);
    }
  }

  static void visit(uint32_t address, const mat4& parent = k_identity, r3d_node_state_t s = k_root,
                    int depth = 1) {
    node(address, parent.data(), s, depth);
  }
  static const r3d_drawlist_t& list() { return *r3d_sc_walk_drawlist(); }
  static std::vector<uint32_t> models() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < list().leaf_count; i++) out.push_back(list().leaves[i].model);
    return out;
  }
  static std::vector<uint32_t> path_of(uint32_t leaf) {
    const r3d_dl_leaf_t& l = list().leaves[leaf];
    return {list().path_words + l.path_offset, list().path_words + l.path_offset + l.path_length};
  }
  static mat4 matrix_of(uint32_t leaf) {
    mat4 m;
    std::copy(list().leaves[leaf].matrix, list().leaves[leaf].matrix + 16, m.begin());
    return m;
  }

  std::vector<uint32_t> lo_, hi_;
};

// ---- culling RAM ----

TEST_F(R3dWalk, CullAddressesMapToTheirMemoryWithinItsSize) {
  struct row {
    uint32_t address, count;
    const uint32_t* expected;
  };
  const uint32_t* lo = lo_.data();
  const uint32_t* hi = hi_.data();
  const row rows[] = {
      {0x000000, 1, lo},
      {0x0FFFFF, 1, lo + 0xFFFFF},
      {0x0FFFFF, 2, nullptr},  // runs past the end of lo
      {0x0FFFF0, 16, lo + 0xFFFF0},
      {0x100000, 1, nullptr},  // the gap between the memories
      {0x7FFFFF, 1, nullptr},
      {0x800000, 1, hi},
      {0x83FFFF, 1, hi + 0x3FFFF},
      {0x83FFFE, 3, nullptr},  // runs past the end of hi
      {0x840000, 1, nullptr},
      {0xFFFFFF, 1, nullptr},
      {0xAB800010, 1, hi + 0x10},        // bits above 23 do not count
      {0x800010, 0xFFFFFFF8u, nullptr},  // a count whose end wraps in 32 bits
  };
  for (const row& r : rows) {
    EXPECT_EQ(mem_cull(r.address, r.count), r.expected) << std::hex << r.address << " x " << r.count;
    EXPECT_EQ(r3d_sc_cull(r.address, r.count), r.expected);
  }
  r3d_work()->mem.cull_hi_bytes = 16;  // a short memory: only its size counts
  EXPECT_EQ(mem_cull(0x800003, 1), hi + 3);
  EXPECT_EQ(mem_cull(0x800004, 1), nullptr);
  r3d_work()->mem.cull_lo = nullptr;
  EXPECT_EQ(mem_cull(0x000000, 1), nullptr);
}

// ---- matrices ----

TEST_F(R3dWalk, MatrixWordsExpandWithTranslationInTheFourthColumn) {
  put_matrix(3, {4, 8, 12, 1, 2, 3, 5, 6, 7, 9, 10, 11});
  r3d_sc_set_matbase(k_matrices);
  mat4 m{};
  ASSERT_EQ(r3d_sc_matrix(3, m.data()), 1);
  EXPECT_EQ(m, (mat4{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1}));

  mat4 untouched;
  untouched.fill(7);
  EXPECT_EQ(mem_matrix(0x83FFF8, 0, untouched.data()), 0);  // 12 words do not fit
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(R3dWalk, CameraExchangesTheViewAxesOrTakesTheExchangeAlone) {
  put_matrix(0, {4, 8, 12, 1, 2, 3, 5, 6, 7, 9, 10, 11});
  mat4 k{};
  r3d_walk_camera(k_matrices, k.data());
  EXPECT_EQ(k, (mat4{5, 6, 7, 8, -9, -10, -11, -12, -1, -2, -3, -4, 0, 0, 0, 1}));
  r3d_walk_camera(k_unreadable, k.data());
  EXPECT_EQ(k, (mat4{0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1}));
}

// The rotation of a scaled rotation goes, the row scales stay on the
// diagonal and the translation stays; a row of length 0 is not divided.
TEST_F(R3dWalk, ResetRotationKeepsRowScalesAndTranslation) {
  // Scales 2, 3, 4 after a quarter turn about z: exact in floats.
  mat4 quarter = {0, -2, 0, 7, 3, 0, 0, 8, 0, 0, 4, 9, 0, 0, 0, 1};
  reset_rotation(quarter.data());
  EXPECT_EQ(quarter, (mat4{2, 0, 0, 7, 0, 3, 0, 8, 0, 0, 4, 9, 0, 0, 0, 1}));

  // A 3-4-5 turn about x with scales 5, 2, 10.
  mat4 turned = {5, 0, 0, 1, 0, 2 * 0.6f, -2 * 0.8f, 2, 0, 10 * 0.8f, 10 * 0.6f, 3, 0, 0, 0, 1};
  r3d_sc_reset_rotation(turned.data());
  const mat4 expected = {5, 0, 0, 1, 0, 2, 0, 2, 0, 0, 10, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; i++) EXPECT_NEAR(turned[i], expected[i], 1e-5) << i;

  mat4 flat = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  reset_rotation(flat.data());
  EXPECT_EQ(flat, (mat4{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(R3dWalk, SmallFloatsTakeSignedExponentAndSignOnlyInBit16) {
  struct row {
    uint32_t word;
    float value;
  };
  const row rows[] = {
      {0x00000, 1.0f},                   // no zero: exponent 0, mantissa 0
      {0x10000, -1.0f},                  // bit 16 is the sign
      {0x0FC00, 0.5f},                   // exponent -1
      {0x00600, 3.0f},                   // (1 + 512/1024) x 2
      {0x08000, std::ldexp(1.0f, -32)},  // the most negative exponent
      {0x07FFF, std::ldexp(2047.0f / 1024.0f, 31)},
  };
  for (const row& r : rows) EXPECT_EQ(r3d_sc_pro_float16(r.word), r.value) << std::hex << r.word;
}

// ---- nodes ----

// child = parent x local, for a table matrix and then a translation, with
// the path of both nodes on the leaf.
TEST_F(R3dWalk, LeavesCarryTheComposedMatrixAndTheirPath) {
  r3d_sc_set_matbase(k_matrices);
  put_matrix(2, {10, 20, 30, 0, -1, 0, 1, 0, 0, 0, 0, 1});
  auto a = plain_node(0x800B50);
  a[3] = 2;
  put(0x800B40, a);
  auto b = plain_node(k_model | 0x300);
  b[0] = 0x11;
  b[4] = fw(1), b[5] = fw(1), b[6] = fw(1);
  put(0x800B50, b);
  // Parent: scale 2 and translation (1, 2, 3).
  visit(0x800B40, {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1});

  ASSERT_EQ(models(), (std::vector<uint32_t>{0x300}));
  EXPECT_EQ(matrix_of(0), (mat4{0, -2, 0, 19, 2, 0, 0, 44, 0, 0, 2, 65, 0, 0, 0, 1}));
  EXPECT_EQ(path_of(0), (std::vector<uint32_t>{0x800B40, 0x800B50}));
  EXPECT_EQ(r3d_work()->node_count, 2u);
  EXPECT_EQ(r3d_work()->path_depth, 0u);
}

TEST_F(R3dWalk, NodeWithResetBitFacesTheCamera) {
  r3d_sc_set_matbase(k_matrices);
  put_matrix(1, {7, 8, 9, 0, -2, 0, 3, 0, 0, 0, 0, 4});
  auto n = plain_node(k_model | 0x300);
  n[0] = 0x81;
  n[3] = 1;
  put(0x800B40, n);
  visit(0x800B40);
  ASSERT_EQ(list().leaf_count, 1u);
  EXPECT_EQ(matrix_of(0), (mat4{2, 0, 0, 7, 0, 3, 0, 8, 0, 0, 4, 9, 0, 0, 0, 1}));
}

// Word 0 decides whether the node is visited and whether its sibling is;
// a sibling goes first, with the parent's matrix and state and without the
// node on its path, and a colour-table switch holds from its node onwards.
TEST_F(R3dWalk, SiblingsGoFirstUnlessTheNodeIsOffOrOfKindSix) {
  struct row {
    uint32_t word0;
    std::vector<uint32_t> models;
    uint32_t nodes;
  };
  const row rows[] = {
      {0x005, {0xB00, 0xA00}, 2}, {0x002, {0xB00, 0xA00}, 2}, {0x007, {0xB00, 0xA00}, 2},
      {0x006, {0xA00}, 1},        {0x301, {}, 1},             {0x300, {}, 1},
      {0x004, {}, 1},
  };
  for (const row& r : rows) {
    SetUp();
    auto a = plain_node(0x90000000 | k_model | 0xA00);  // word 7 bits 28-31: colour table
    a[0] = r.word0 | 0x10;
    a[3] = 0x1ABCu << 19;
    a[4] = fw(5);
    a[8] = 5u << 25 | 0x800B50;
    put(0x800B40, a);
    put(0x800B50, plain_node(k_model | 0xB00));
    visit(0x800B40);

    EXPECT_EQ(models(), r.models) << std::hex << r.word0;
    EXPECT_EQ(r3d_work()->node_count, r.nodes) << std::hex << r.word0;
    if (r.models.size() != 2) continue;
    EXPECT_EQ(path_of(0), std::vector<uint32_t>{0x800B50});
    EXPECT_EQ(path_of(1), std::vector<uint32_t>{0x800B40});
    EXPECT_EQ(matrix_of(0), k_identity);
    EXPECT_EQ(matrix_of(1), translation(5, 0, 0));
    const uint32_t expected_ctab = (r.word0 & 4) ? 0x1ABCu | 0x9u << 13 | 5u << 17 : k_ctab_before;
    EXPECT_EQ(list().leaves[0].ctab, k_ctab_before);
    EXPECT_EQ(list().leaves[1].ctab, expected_ctab);
    EXPECT_EQ(r3d_work()->ctab, expected_ctab);
  }
}

TEST_F(R3dWalk, PointerListsEndAtTheirMarksTheMemoryOr4096Entries) {
  struct row {
    std::string name;
    uint32_t list_address;
    std::vector<uint32_t> entries;
    uint32_t leaves;
  };
  const uint32_t n = 0x800C00;
  std::vector<uint32_t> long_list(5000, n);
  const row rows[] = {
      {"last mark after use", 0x804DA8, {n, n | 0x02000000, n}, 2},
      {"stop mark unused", 0x804DA8, {n, 0x01000000 | n, n}, 1},
      {"end of hi", 0x83FFFE, {n, n}, 2},
      {"5000 entries", 0x804DA8, long_list, 4096},
  };
  for (const row& r : rows) {
    SetUp();
    put(n, plain_node(k_model | 0x300));
    for (size_t i = 0; i < r.entries.size(); i++) at(r.list_address + uint32_t(i)) = r.entries[i];
    link(k_list | r.list_address, k_identity.data(), k_root, 0);
    EXPECT_EQ(list().leaf_count, r.leaves) << r.name;
    EXPECT_EQ(r3d_work()->node_count, r.leaves) << r.name;
  }
}

TEST_F(R3dWalk, LinkKindsDrawVisitOrIgnore) {
  put(0x800C00, plain_node(k_model | 0x300));
  link(k_model | 0x400, k_identity.data(), k_root, 0);
  link(0x800C00, k_identity.data(), k_root, 0);
  link(k_model | k_list | 0x800C00, k_identity.data(), k_root, 0);
  link(k_model, k_identity.data(), k_root, 0);  // address 0: nothing
  EXPECT_EQ(models(), (std::vector<uint32_t>{0x400, 0x300}));
}

// A self-linked sibling nests one level per visit and a self-linked list
// one level per round; both stop at depth 64.
TEST_F(R3dWalk, CyclicSiblingsAndListsEndAtDepth64) {
  auto a = plain_node(k_model | 0x300);
  a[8] = 0x800B40;
  put(0x800B40, a);
  visit(0x800B40);
  EXPECT_EQ(list().leaf_count, 64u);
  EXPECT_EQ(r3d_work()->node_count, 64u);
  EXPECT_EQ(path_of(63), std::vector<uint32_t>{0x800B40});
  EXPECT_EQ(r3d_work()->path_depth, 0u);

  SetUp();
  put(0x800B40, plain_node(k_list | 0x804DA8));
  put(0x800C00, plain_node(k_model | 0x300));
  put(0x804DA8, std::array<uint32_t, 2>{0x800C00, 0x02800B40});
  visit(0x800B40);
  // The list's node under a list at depth 64 would be at 65.
  EXPECT_EQ(list().leaf_count, 63u);
  EXPECT_EQ(r3d_work()->node_count, 64u + 63u);
  uint32_t deepest = 0;
  for (uint32_t i = 0; i < list().leaf_count; i++) deepest = std::max(deepest, list().leaves[i].path_length);
  EXPECT_EQ(deepest, 64u);
  EXPECT_EQ(r3d_work()->path_depth, 0u);
}

// A list whose two entries both lead back to the node that owns it keeps to
// the depth limit yet doubles its visits at every level: the walk ends at
// its visit limit, says so once, and leaves the path balanced.
TEST_F(R3dWalk, ListsBranchingBackOnThemselvesEndAtTheVisitLimit) {
  put(0x800B40, plain_node(k_list | 0x804DA8));
  put(0x804DA8, std::array<uint32_t, 2>{0x800B40, 0x02800B40});
  kt_test::capture_log_begin();
  visit(0x800B40);
  visit(0x800B40);
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(r3d_work()->node_count, k_walk_max_visits);
  EXPECT_EQ(r3d_work()->path_depth, 0u);
  size_t first = log.find("node visits");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("node visits", first + 1), std::string::npos) << log;
}

TEST_F(R3dWalk, PathDeeperThan96IsCountedNotStored) {
  put(0x800B40, plain_node(0x800B50));
  put(0x800B50, plain_node(k_model | 0x300));
  r3d_work()->path_depth = 95;
  visit(0x800B40);
  EXPECT_EQ(r3d_work()->path_depth, 95u);
  ASSERT_EQ(list().leaf_count, 1u);
  EXPECT_EQ(path_of(0).size(), 96u);
  EXPECT_EQ(path_of(0).back(), 0x800B40u);
}

// Step 2.1 reads the scale, no-cull flag and texture offset of words 1 and
// 2; step 2.0 keeps the parent's.
TEST_F(R3dWalk, BoardStepDecidesWhetherNodeWords1And2Count) {
  auto n = plain_node(k_model | 0x300);
  n[1] = fw(0.5f) | 3;
  n[2] = 0x8000 | 3u << 7 | 5 | 1u << 14 | 1u << 13;  // private page not armed
  const r3d_node_state_t parent{1.0f, 1.0f, 7, 9, 2, 0};
  for (int step : {20, 21}) {
    SetUp();
    r3d_step_set(step);
    put(0x800B40, n);
    visit(0x800B40, k_identity, parent);
    ASSERT_EQ(list().leaf_count, 1u);
    const r3d_node_state_t& s = list().leaves[0].state;
    if (step == 20) {
      EXPECT_EQ(s.scale, 1.0f);
      EXPECT_EQ(s.no_cull, 0);
      EXPECT_EQ(s.tex_x, 7);
      EXPECT_EQ(s.tex_y, 9);
      EXPECT_EQ(s.page_bits, 2u);
    } else {
      EXPECT_EQ(s.scale, 0.5f);
      EXPECT_EQ(s.no_cull, 1);
      EXPECT_EQ(s.tex_x, 96);
      EXPECT_EQ(s.tex_y, 160);
      EXPECT_EQ(s.page_bits, 1u);
    }
  }
}

// ---- levels of detail ----

// The metric is LOD size x scale over distance (here 2); below start3, or
// not a number, the node is culled unless no-cull is set.
TEST_F(R3dWalk, NodesSmallerThanStart3AreCulled) {
  struct row {
    std::string name;
    uint32_t word9;
    float scale;
    int no_cull;
    bool slot;
    float start3;
    bool drawn;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const row rows[] = {
      {"size 1 at start3", 0, 1, 0, true, 0.5f, true},
      {"size 1 below start3", 0, 1, 0, true, std::nextafter(0.5f, 1.0f), false},
      {"size 0.5, bit 15 no sign", 0xFC00u << 16, 1, 0, true, 0.25f, true},
      {"size 0.5 below start3", 0xFC00u << 16, 1, 0, true, 0.26f, false},
      {"scale 0 culled", 0, 0, 0, true, 0.1f, false},
      {"scale 0 no slot", 0, 0, 0, false, 0, true},
      {"NaN metric", 0, nan, 0, false, 0, false},
      {"no-cull", 0, 1, 1, true, 1e9f, true},
  };
  for (const row& r : rows) {
    SetUp();
    if (r.slot) put_lod_slot(0, {0, 0, 0, r.start3}, {0, 0, 0, 1});
    auto n = plain_node(k_model | 0x300);
    n[9] = r.word9;
    put(0x800B40, n);
    visit(0x800B40, translation(0, 0, -2), {r.scale, 1.0f, 0, 0, 0, r.no_cull});
    EXPECT_EQ(list().leaf_count, r.drawn ? 1u : 0u) << r.name;
  }
}

// Without a LOD list the opacity fades in over start3: F = (w - start3) x
// fade3 within 0..1, 1 without a slot; the metric here is 4.
TEST_F(R3dWalk, NodeWithoutLodListFadesItsOpacity) {
  struct row {
    bool slot;
    float start3, fade3, parent_opacity, opacity;
  };
  const row rows[] = {
      {true, 2, 0.25f, 1, 0.5f},
      {true, 2, 0.25f, 0.5f, 0.25f},
      {true, 2, 1, 1, 1},  // F = 2
      {true, 4, 1, 1, 0},
      {true, 2, -1, 1, 0},  // F = -2
      {false, 0, 0, 0.5f, 0.5f},
  };
  for (const row& r : rows) {
    SetUp();
    if (r.slot) put_lod_slot(0, {0, 0, 0, r.start3}, {0, 0, 0, r.fade3});
    put(0x800B40, plain_node(k_model | 0x300));
    visit(0x800B40, translation(0, 0, -1), {4, r.parent_opacity, 0, 0, 0, 0});
    ASSERT_EQ(list().leaf_count, 1u);
    EXPECT_EQ(list().leaves[0].state.opacity, r.opacity) << r.start3 << " " << r.fade3;
  }
}

// The metric is 16. Starts 100, 12, 1, 0.5: level 0 is out of reach, level
// 1 is the first present level reached, F = 4 x fade1.
TEST_F(R3dWalk, LodListCrossFadesTheChosenLevelWithTheNext) {
  struct row {
    std::string name;
    float start0, fade1;
    uint32_t present;  // bit i: level i's bit 24
    bool nodes;
    std::vector<leaf_seen> drawn;
  };
  const row rows[] = {
      {"F 0.5", 100, 0.125f, 0x7, false, {{0x1001, 0.5f}, {0x1002, 0.5f}}},
      {"F 0.99", 100, 0.2475f, 0x7, false, {{0x1001, 1}}},
      {"F 0.01", 100, 0.0025f, 0x7, false, {{0x1001, 0}, {0x1002, 1}}},
      {"level 0 absent though reached", 1, 1, 0x6, false, {{0x1001, 1}}},
      {"level 0 present and reached", 1, 1, 0x7, false, {{0x1000, 0}, {0x1001, 1}}},
      {"only level 3, no partner", 100, 1, 0x0, false, {{0x1003, 0}}},
      {"levels as nodes", 100, 0.125f, 0x7, true, {{0x2001, 0.5f}, {0x2002, 0.5f}}},
  };
  for (const row& r : rows) {
    SetUp();
    put_lod_slot(5, {r.start0, 12, 1, 0.5f}, {0, r.fade1, 0, 0});
    put_lod_slot(1, {0, 0, 0, 0}, {0, 0, 0, 1e30f});  // the level nodes' own: no fade
    std::array<uint32_t, 4> lod{};
    for (uint32_t i = 0; i < 4; i++) {
      const uint32_t target = r.nodes ? 0x800C00 + 0x10 * i : 0x1000 + i;
      lod[i] = target | ((r.present >> i & 1) ? 0x01000000u : 0);
      auto level = plain_node(k_model | (0x2000 + i));
      level[3] = 1u << 12;
      put(0x800C00 + 0x10 * i, level);
    }
    put(0x804DA8, lod);
    auto n = plain_node(0x804DA8);
    n[0] = 0x09;
    n[3] = 5u << 12 | (r.nodes ? 1u << 29 : 0);
    put(0x800B40, n);
    visit(0x800B40, translation(0, 0, -1), {16, 1, 0, 0, 0, 0});

    ASSERT_EQ(list().leaf_count, r.drawn.size()) << r.name;
    for (size_t i = 0; i < r.drawn.size(); i++) {
      EXPECT_EQ(list().leaves[i].model, r.drawn[i].model) << r.name;
      EXPECT_NEAR(list().leaves[i].state.opacity, r.drawn[i].opacity, 1e-6) << r.name;
    }
  }
}

// ---- line of sight ----

// The ray runs down -z; the node's sphere has radius 1.5 (LOD size 1).
TEST_F(R3dWalk, LineOfSightSkipsNodesTheRayCannotReach) {
  struct row {
    float x, z;
    int no_cull;
    bool visited;
  };
  const row rows[] = {
      {0, -10, 0, true},  {1, -10, 0, true},  // 1 from the ray, inside the sphere
      {2, -10, 0, false}, {2, -10, 1, true},  // no-cull: no test
      {0, 5, 0, false},                       // behind the eye
      {0, 1, 0, true},                        // the eye inside the sphere
  };
  for (const row& r : rows) {
    SetUp();
    r3d_work()->los_mode = 1;
    r3d_work()->ray[0] = 0, r3d_work()->ray[1] = 0, r3d_work()->ray[2] = -1;
    put(0x800B40, plain_node(k_model | 0x300));
    visit(0x800B40, translation(r.x, 0, r.z), {1, 1, 0, 0, 0, r.no_cull});
    EXPECT_EQ(list().leaf_count, r.visited ? 1u : 0u) << r.x << " " << r.z;
  }
}

// ---- viewports ----

class R3dWalkViewports : public R3dWalk {
 protected:
  // A viewport of 100 x 50 pixels at (0, 0) with frustum edges +-0.5, the
  // matrix table at k_matrices and no readable LOD table.
  void put_viewport(uint32_t address, uint32_t word0, uint32_t next, uint32_t root, bool lit = true) {
    std::array<uint32_t, 44> v{};
    v[0] = word0;
    v[1] = next;
    v[2] = root;
    v[8] = lit ? fw(1) : 0;
    v[9] = fw(1);
    v[10] = fw(0.5f);
    v[11] = fw(0.5f);
    v[20] = 200u << 16 | 400u;
    v[22] = k_matrices;
    v[23] = k_unreadable;
    put(address, v);
  }
  void put_scene() {
    put_matrix(0, {4, 8, 12, 1, 2, 3, 5, 6, 7, 9, 10, 11});
    put_matrix(1, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    auto n = plain_node(k_model | 0x300);
    n[1] = 2;  // no LOD culling, so the line-of-sight sphere is not tested
    n[3] = 1;
    put(0x800B40, n);
  }
  static mat4 camera_of(uint32_t item) {
    mat4 m = k_identity;
    std::copy(&list().viewports[item].camera[0][0], &list().viewports[item].camera[0][0] + 12, m.begin());
    return m;
  }
};

constexpr mat4 k_camera = {5, 6, 7, 8, -9, -10, -11, -12, -1, -2, -3, -4, 0, 0, 0, 1};
constexpr mat4 k_exchange = {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 1};

// Only a lit, switched-on viewport whose root is a node is walked; every
// viewport with a record gets an item with its camera.
TEST_F(R3dWalkViewports, ChainWalksOnlyLitSwitchedOnViewportsWithANodeRoot) {
  put_scene();
  put_viewport(0x800000, 0x00, 0x800100, 0x800B40);
  put_viewport(0x800100, 0x08, 0x800200, k_model | 0x500);  // a model at the root
  put_viewport(0x800200, 0x20, 0x800300, 0x800B40);          // switched off
  put_viewport(0x800300, 0x00, 0x01000000, 0x800B40, false);  // no lighting values
  EXPECT_EQ(walk_viewports(), 0);

  EXPECT_EQ(r3d_work()->viewport_count, 4u);
  ASSERT_EQ(models(), std::vector<uint32_t>{0x300});
  EXPECT_EQ(list().leaves[0].viewport, 0u);
  // K x T(1, 0, 0).
  EXPECT_EQ(matrix_of(0), (mat4{5, 6, 7, 13, -9, -10, -11, -21, -1, -2, -3, -5, 0, 0, 0, 1}));
  EXPECT_EQ(path_of(0), std::vector<uint32_t>{0x800B40});
  ASSERT_EQ(list().viewport_count, 4u);
  const uint32_t addresses[] = {0x800000, 0x800100, 0x800200, 0x800300};
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(list().viewports[i].address, addresses[i]);
    EXPECT_EQ(camera_of(i), i < 3 ? k_camera : k_exchange) << i;
  }
  EXPECT_EQ(r3d_work()->node_count, 1u);
  EXPECT_EQ(r3d_work()->path_depth, 0u);
}

TEST_F(R3dWalkViewports, ChainEndsAtItsEndWordZeroItselfOr64Nodes) {
  struct row {
    uint32_t next;
    uint32_t records;
  };
  const row rows[] = {
      {0x01000000, 1}, {0, 1}, {0x800000, 1}, {0xFF800100, 2}, {0x01800100, 2},
  };
  for (const row& r : rows) {
    SetUp();
    put_viewport(0x800000, 0, r.next, 0);
    put_viewport(0x800100, 0, 0x01000000, 0);
    walk_viewports();
    EXPECT_EQ(r3d_work()->viewport_count, r.records) << std::hex << r.next;
  }
  SetUp();
  put_viewport(0x800000, 0, 0x800100, 0);
  put_viewport(0x800100, 0, 0x800000, 0);
  walk_viewports();
  EXPECT_EQ(r3d_work()->viewport_count, 64u);
}

TEST_F(R3dWalkViewports, WalkStartsFromZeroedCounts) {
  put_viewport(0x800000, 0, 0x01000000, 0);
  r3d_work_t* w = r3d_work();
  w->viewport_count = 9, w->node_count = 9, w->model_count = 9, w->polygon_count = 9;
  w->vertex_count = 9, w->batch_count = 9, w->path_depth = 9;
  walk_viewports();
  EXPECT_EQ(w->viewport_count, 1u);
  for (uint32_t count : {w->node_count, w->model_count, w->polygon_count, w->vertex_count, w->batch_count,
                         w->path_depth}) {
    EXPECT_EQ(count, 0u);
  }
}

int g_pixel_priority;
float g_pixel_x, g_pixel_y;
int g_cancel_answer;

int query_pixel(int priority, float* px, float* py) {
  if (priority != g_pixel_priority) return 0;
  *px = g_pixel_x;
  *py = g_pixel_y;
  return 1;
}
int cancel_answer() { return g_cancel_answer; }

// A line-of-sight walk with the query pixel at (px, py) for one priority.
void walk_for_pixel(int priority, float px, float py, r3d_los_pixel_fn hook) {
  r3d_work()->los_mode = 1;
  g_pixel_priority = priority, g_pixel_x = px, g_pixel_y = py;
  r3d_walk_set_los_pixel(hook);
  EXPECT_EQ(walk_viewports(), 0);
}

// A line-of-sight walk enters a viewport only through its priority's query
// pixel, bounds included, and aims the ray through it.
TEST_F(R3dWalkViewports, LineOfSightEntersThroughTheQueryPixel) {
  struct row {
    int priority;
    float px, py;
    r3d_los_pixel_fn hook;
    bool walked;
  };
  const row rows[] = {
      {2, 25, 12.5f, query_pixel, true},    {2, 100, 50, query_pixel, true},
      {2, 0, 0, query_pixel, true},         {2, 100.5f, 10, query_pixel, false},
      {2, 10, -0.5f, query_pixel, false},   {1, 25, 12.5f, query_pixel, false},
      {2, 25, 12.5f, nullptr, false},
  };
  for (const row& r : rows) {
    SetUp();
    put_scene();
    put_viewport(0x800000, 2u << 3, 0x01000000, 0x800B40);
    walk_for_pixel(r.priority, r.px, r.py, r.hook);
    EXPECT_EQ(list().leaf_count, r.walked ? 1u : 0u) << r.px << " " << r.py;
    EXPECT_EQ(list().viewport_count, 1u);
    if (r.px != 25 || !r.walked) continue;
    // A quarter across and a quarter down between the edges +-0.5.
    EXPECT_EQ(r3d_work()->ray[0], -0.25f);
    EXPECT_EQ(r3d_work()->ray[1], 0.25f);
    EXPECT_EQ(r3d_work()->ray[2], -1.0f);
  }
}

TEST_F(R3dWalkViewports, LineOfSightCancelEndsTheWalkWithItsAnswer) {
  put_scene();
  put_viewport(0x800000, 0, 0x01000000, 0x800B40);
  r3d_walk_set_cancel(cancel_answer);
  g_cancel_answer = 7;
  r3d_work()->los_mode = 1;
  EXPECT_EQ(walk_viewports(), 7);
  EXPECT_EQ(r3d_work()->viewport_count, 0u);
  // A build's walk does not ask.
  r3d_work()->los_mode = 0;
  EXPECT_EQ(walk_viewports(), 0);
  EXPECT_EQ(list().leaf_count, 1u);
}

TEST_F(R3dWalk, NonFiniteMatricesAreReportedThreeTimes) {
  kt_test::scoped_switch nan_switch("KT_R3D_NAN", "1");
  put(0x800B40, plain_node(k_model | 0x300));
  kt_test::capture_log_begin();
  for (int i = 0; i < 5; i++) visit(0x800B40, translation(std::numeric_limits<float>::infinity(), 0, 0));
  const std::string log = kt_test::capture_log_end();
  size_t lines = 0;
  for (size_t at = log.find("[r3d] non-finite matrix"); at != std::string::npos;
       at = log.find("[r3d] non-finite matrix", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(list().leaf_count, 5u);  // nothing else changes
}

}  // namespace
