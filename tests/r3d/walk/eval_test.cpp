// Call-stream evaluation over streams written call by call: culling and
// fading by LOD slot, the choice and cross-fade of LOD levels, leaf
// identities from the path, cameras, colour tables, viewports that draw
// nothing, the limits that make an evaluation die, the list's arrays and
// their capacities, and the recursive and streaming evaluators held to the
// same list whatever the cut.
#include "r3d/walk/r3d_eval.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "runtime/core/hash.h"
#include "tests/support/r3d/drawlist_compare.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr uint32_t k_pool = 0x800B40;
constexpr uint32_t k_header = 0x800010;  // below the pool: tagged by address

// A stream written call by call; groups get their ends when closed.
class stream_writer {
 public:
  stream_writer() {
    frame_begin(1024);
    viewport();
  }
  ~stream_writer() { r3d_stream_free(&s_); }
  stream_writer(const stream_writer&) = delete;
  stream_writer& operator=(const stream_writer&) = delete;

  stream_writer& frame_begin(uint32_t ctab) {
    r3d_call_t& c = add(k_call_frame_begin, 0);
    c.ctab = ctab;
    return *this;
  }
  // A viewport with an identity camera (walked unless off) and its lights.
  stream_writer& viewport(uint16_t flags = 0, bool lit = true) {
    r3d_dl_vp_t item{};
    item.address = 0x800000;
    item.record.width = 100;
    r3d_call_t& vp = add(k_call_viewport, 0x800000);
    vp.flags = flags;
    vp.vp_item = uint16_t(r3d_stream_vp_add(&s_, &item));
    set_translation(&vp, 0, 0, 0);
    item = r3d_dl_vp_t{};
    item.light.lod_base = 0x800740;
    r3d_call_t& lights = add(k_call_lights, 0x800000);
    lights.flags = lit ? k_cf_valid : 0;
    lights.vp_item = uint16_t(r3d_stream_vp_add(&s_, &item));
    return *this;
  }
  stream_writer& lod_set(uint8_t slot, const float start[4], const float scale[4]) {
    r3d_call_t& c = add(k_call_lod_set, 0x800740);
    c.slot = slot;
    c.flags = k_cf_valid;
    std::memcpy(c.matrix, start, 4 * sizeof(float));
    std::memcpy(c.matrix + 4, scale, 4 * sizeof(float));
    return *this;
  }
  // A node at distance z along -z, translated by its matrix.
  r3d_call_t& node(uint8_t kind, uint32_t address, float z, uint8_t slot = 0, uint16_t flags = 0) {
    r3d_call_t& c = add(kind, address);
    c.flags = flags | k_cf_matrix | k_cf_translate;
    c.slot = slot;
    c.radius = 1.0f;
    set_translation(&c, 0, 0, -z);
    if (kind == k_call_group_begin) open_.push_back(s_.count - 1);
    return c;
  }
  r3d_call_t& instance(uint32_t address, uint32_t model, float z = 0, uint8_t slot = 0) {
    r3d_call_t& c = node(k_call_instance, address, z, slot);
    c.child = model;
    return c;
  }
  r3d_call_t& group(uint32_t address, float z = 0, uint8_t slot = 0, uint16_t flags = 0) {
    return node(k_call_group_begin, address, z, slot, flags);
  }
  stream_writer& end() {
    const uint32_t begin = open_.back();
    open_.pop_back();
    if (level_ != UINT32_MAX && level_ > begin) close_level();
    add(k_call_group_end, s_.calls[begin].address);
    s_.calls[begin].end = s_.count;
    return *this;
  }
  stream_writer& level(bool present) {
    close_level();
    r3d_call_t& c = add(k_call_lod_child, 0);
    c.slot = uint8_t(levels_++ % 4);
    c.flags = present ? k_cf_level_present : 0;
    level_ = s_.count - 1;
    return *this;
  }
  stream_writer& model(uint32_t model) {
    add(k_call_model, 0).child = model;
    return *this;
  }
  stream_writer& frame_end() {
    add(k_call_frame_end, 0);
    return *this;
  }
  r3d_stream_t* stream() { return &s_; }

 private:
  r3d_call_t& add(uint8_t kind, uint32_t address) {
    if (s_.count == s_.capacity) {
      s_.capacity = s_.capacity ? 2 * s_.capacity : 64;
      s_.calls = static_cast<r3d_call_t*>(std::realloc(s_.calls, s_.capacity * sizeof(r3d_call_t)));
    }
    r3d_call_t& c = s_.calls[s_.count++];
    c = r3d_call_t{};
    c.kind = kind;
    c.address = address;
    return c;
  }
  void close_level() {
    if (level_ == UINT32_MAX) return;
    s_.calls[level_].end = s_.count;
    level_ = UINT32_MAX;
  }
  static void set_translation(r3d_call_t* c, float x, float y, float z) {
    std::memset(c->matrix, 0, sizeof c->matrix);
    c->matrix[0] = c->matrix[5] = c->matrix[10] = c->matrix[15] = 1;
    c->matrix[3] = x, c->matrix[7] = y, c->matrix[11] = z;
  }

  r3d_stream_t s_{};
  std::vector<uint32_t> open_;
  uint32_t level_ = UINT32_MAX;
  uint32_t levels_ = 0;
};

using kt_test::owned_list;

void eval_recursive(stream_writer& w, owned_list* out) { r3d_stream_eval(w.stream(), &out->list); }

void eval_streaming(stream_writer& w, owned_list* out, uint32_t range = UINT32_MAX) {
  const r3d_stream_t* s = w.stream();
  r3d_stream_eval_begin(s, &out->list);
  for (uint32_t first = 0; first < s->count; first += std::min(range, s->count - first)) {
    r3d_stream_eval_stream(s, first, first + std::min(range, s->count - first));
  }
  r3d_stream_eval_end();
}

// The two draw lists are the same, or the failure names the first
// difference.
void expect_same_lists(const r3d_drawlist_t& a, const r3d_drawlist_t& b, const char* what) {
  EXPECT_TRUE(kt_test::same_lists(a, b)) << what;
}

class R3dEval : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_eval_reset();
  }
  void TearDown() override {
    r3d_alloc_reset();
    r3d_eval_reset();
  }
};

// Both evaluators give this stream's list; answers the recursive one's.
void eval_both(stream_writer& w, owned_list* out) {
  owned_list streamed;
  eval_streaming(w, &streamed);
  eval_recursive(w, out);
  expect_same_lists(out->list, streamed.list, "streaming");
}

// ---- culling and fading ----

// start3 = 10, scale3 = 0.5; the metric is radius x scale over distance.
TEST_F(R3dEval, SlotCullsBelowStart3AndFadesAboveIt) {
  struct row {
    float metric;
    uint32_t leaves;
    float opacity;
  };
  const row rows[] = {{9, 0, 0}, {11, 1, 0.5f}, {13, 1, 1}, {10, 1, 0}};
  const float start[4] = {0, 0, 0, 10}, scale[4] = {0, 0, 0, 0.5f};
  for (const row& r : rows) {
    for (bool as_group : {false, true}) {
      stream_writer w;
      w.lod_set(7, start, scale);
      if (as_group) {
        w.group(k_pool, 1, 7).scale = r.metric;
        w.stream()->calls[w.stream()->count - 1].flags |= k_cf_scale;
        w.instance(k_pool + 10, 0x300);
        w.end();
      } else {
        r3d_call_t& c = w.instance(k_pool, 0x300, 1, 7);
        c.flags |= k_cf_scale;
        c.scale = r.metric;
      }
      owned_list out;
      eval_both(w, &out);
      ASSERT_EQ(out.list.leaf_count, r.leaves) << r.metric;
      if (r.leaves) {
        EXPECT_EQ(out[0].state.opacity, r.opacity) << r.metric;
      }
    }
  }
}

// No-cull gives the metric FLT_MAX: never culled; a slot not set neither
// culls nor fades; the node's scale reaches the leaves' state.
TEST_F(R3dEval, NoCullAndUnsetSlotsNeverCull) {
  const float start[4] = {0, 0, 0, 1e30f}, scale[4] = {0, 0, 0, 1};
  stream_writer w;
  w.lod_set(1, start, scale);
  w.instance(k_pool, 0x300, 5, 1).flags |= k_cf_no_cull;
  w.instance(k_pool + 10, 0x301, 5, 1);  // culled
  w.instance(k_pool + 20, 0x302, 1e9f, 2);  // slot 2 never set
  owned_list out;
  eval_both(w, &out);
  ASSERT_EQ(out.list.leaf_count, 2u);
  EXPECT_EQ(out[0].model, 0x300u);
  EXPECT_EQ(out[0].state.no_cull, 1);
  EXPECT_EQ(out[0].state.opacity, 1.0f);
  EXPECT_EQ(out[1].model, 0x302u);
  EXPECT_EQ(out[1].state.opacity, 1.0f);
}

// ---- levels of detail ----

TEST_F(R3dEval, LodLevelsAreChosenAndCrossFaded) {
  struct leaf_seen {
    uint32_t model;
    float opacity;
  };
  struct row {
    const char* name;
    float metric;
    uint32_t present;  // bit i: level i present
    uint16_t flags;
    std::vector<leaf_seen> drawn;
  };
  // Starts 20, 10, 5, 1 with scales 0.1, 0.1, 0.1, 0.1 (one to a step):
  // a metric of 15 reaches level 1 with v = 0.5.
  const row rows[] = {
      {"level 1 and 2 at half", 15, 0xF, 0, {{0x601, 0.5f}, {0x602, 0.5f}}},
      {"0.97 counts as 1", 19.7f, 0xF, 0, {{0x601, 1}}},
      {"0.03 counts as 0", 10.3f, 0xF, 0, {{0x601, 0}, {0x602, 1}}},
      {"level 1 absent", 15, 0xD, 0, {{0x602, 1}}},
      {"only level 3", 15, 0x0, 0, {{0x603, 1}}},
      {"no-cull draws level 0 alone", 0, 0xF, k_cf_no_cull, {{0x600, 1}}},
  };
  const float start[4] = {20, 10, 5, 1}, scale[4] = {0.1f, 0.1f, 0.1f, 0.1f};
  for (const row& r : rows) {
    for (bool nodes : {false, true}) {
      stream_writer w;
      w.lod_set(3, start, scale);
      r3d_call_t& g = w.group(k_pool, 1, 3, uint16_t(k_cf_lod_group | k_cf_scale | r.flags | (nodes ? k_cf_lod_nodes : 0)));
      g.scale = r.metric;
      for (uint32_t i = 0; i < 4; i++) {
        w.level((r.present >> i) & 1);
        if (nodes) {
          w.instance(k_pool + 10 * (i + 1), 0x600 + i);
        } else {
          w.model(0x600 + i);
        }
      }
      w.end();
      owned_list out;
      eval_both(w, &out);
      ASSERT_EQ(out.list.leaf_count, r.drawn.size()) << r.name << " nodes " << nodes;
      for (size_t i = 0; i < r.drawn.size(); i++) {
        EXPECT_EQ(out[uint32_t(i)].model, r.drawn[i].model) << r.name;
        EXPECT_NEAR(out[uint32_t(i)].state.opacity, r.drawn[i].opacity, 1e-6) << r.name;
      }
    }
  }
}

// A LOD group whose four levels are not there draws nothing.
TEST_F(R3dEval, LodGroupWithoutItsFourLevelsDrawsNothing) {
  stream_writer w;
  w.group(k_pool, 1, 0, k_cf_lod_group);
  w.level(true).model(0x600).level(true).model(0x601);
  w.end();
  owned_list out;
  eval_recursive(w, &out);
  EXPECT_EQ(out.list.leaf_count, 0u);
}

// ---- identities ----

uint64_t leaf_hash(const std::vector<uint64_t>& identities, uint32_t model) {
  uint64_t h = k_fnv1a64_basis;
  for (uint64_t id : identities) {
    h = (h ^ id) * k_fnv1a64_prime;
    h ^= h >> 29;
  }
  const uint64_t x = (uint64_t(model) ^ h) * k_fnv1a64_prime;
  return (x ^ (x >> 32)) | 1;
}

TEST_F(R3dEval, LeafIdentitiesMixThePathAndAreOddAndStable) {
  stream_writer w;
  w.group(k_header);  // tagged by address
  r3d_call_t& b = w.group(k_pool + 10);
  b.identity = 0x1234'0000'0042ull;
  b.fresh = 1;
  w.instance(k_pool + 20, 0x300).identity = 0x1234'0001'0043ull;
  w.instance(k_pool + 30, 0x300).identity = 0x1234'0001'0044ull;
  w.end();
  w.end();
  w.group(k_pool + 40);  // in the pool without an identity
  w.instance(k_pool + 50, 0x300).identity = 0x77;
  w.end();
  owned_list out;
  eval_both(w, &out);
  ASSERT_EQ(out.list.leaf_count, 3u);
  const uint64_t tag = k_eval_address_tag | k_header;
  EXPECT_EQ(out[0].identity, leaf_hash({tag, 0x1234'0000'0042ull, 0x1234'0001'0043ull}, 0x300));
  EXPECT_EQ(out[0].owner, 0x1234'0001'0043ull);
  EXPECT_EQ(out[0].snap, 1u);
  EXPECT_NE(out[1].identity, out[0].identity);
  EXPECT_EQ(out[1].identity & 1, 1u);
  EXPECT_EQ(out[2].identity, 0u);
  EXPECT_EQ(out[0].path_length, 3u);
  EXPECT_EQ(out.list.path_words[out[0].path_offset], k_header);

  // The same stream again gives the same identities.
  owned_list again;
  eval_recursive(w, &again);
  EXPECT_EQ(again[0].identity, out[0].identity);
  EXPECT_EQ(again[1].identity, out[1].identity);
}

// Levels past the 96th are counted, not recorded: such a leaf has no
// identity.
TEST_F(R3dEval, PathsDeeperThan96HaveNoIdentity) {
  for (uint32_t depth : {96u, 97u}) {
    stream_writer w;
    for (uint32_t i = 0; i + 1 < depth; i++) w.group(k_header + i);
    w.instance(k_header + depth, 0x300);
    for (uint32_t i = 0; i + 1 < depth; i++) w.end();
    owned_list out;
    eval_both(w, &out);
    ASSERT_EQ(out.list.leaf_count, 1u);
    EXPECT_EQ(out[0].path_length, 96u);
    EXPECT_EQ(out[0].identity != 0, depth == 96) << depth;
  }
}

// ---- viewports, cameras, colour tables ----

TEST_F(R3dEval, ViewportsThatAreOffOrUnlitAreListedAndDrawNothing) {
  for (bool off : {true, false}) {
    stream_writer w;
    w.viewport(off ? k_cf_vp_off : 0, off);  // off and lit, or on and unlit
    w.instance(k_pool, 0x300);
    w.group(k_pool + 10);
    w.instance(k_pool + 20, 0x301);
    w.end();
    owned_list out;
    eval_both(w, &out);
    EXPECT_EQ(out.list.viewport_count, 2u);
    EXPECT_EQ(out.list.leaf_count, 0u);
  }
}

// A top-level node below the pool sets the listed viewport's camera; one
// after leaves counts as late.
TEST_F(R3dEval, StaticTopLevelNodesSetTheCameraLateOnesAreCounted) {
  stream_writer w;
  w.instance(k_pool, 0x300, 4);
  w.group(k_header, 7);
  w.instance(k_pool + 10, 0x301);
  w.end();
  w.group(0x000100, 9, 0, k_cf_cull_lo);  // culling RAM lo: no camera
  w.end();
  owned_list out;
  eval_recursive(w, &out);
  EXPECT_EQ(out.list.viewports[0].camera[2][3], -7.0f);
  EXPECT_EQ(r3d_stream_cam_late(), 1u);
  EXPECT_EQ(out[1].matrix[11], -7.0f);
}

// A colour-table switch holds for everything after it, not just its tree,
// and is the list's final base.
TEST_F(R3dEval, ColourTableSwitchHoldsForTheRestOfTheStream) {
  stream_writer w;
  w.instance(k_pool, 0x300);
  r3d_call_t& g = w.group(k_pool + 10);
  g.flags |= k_cf_ctab;
  g.ctab = 0x4321;
  w.end();
  w.instance(k_pool + 20, 0x301);
  owned_list out;
  eval_both(w, &out);
  ASSERT_EQ(out.list.leaf_count, 2u);
  EXPECT_EQ(out[0].ctab, 1024u);
  EXPECT_EQ(out[1].ctab, 0x4321u);
  EXPECT_EQ(out.list.final_ctab, 0x4321u);
}

// ---- limits ----

// 193 nested groups overflow the stack: the evaluation dies, and keeps
// nothing of what follows, nor its final colour-table base.
TEST_F(R3dEval, NestingBeyondTheStackKillsTheEvaluation) {
  for (uint32_t nesting : {k_eval_max_frames, k_eval_max_frames + 1}) {
    stream_writer w;
    for (uint32_t i = 0; i < nesting; i++) w.group(k_header + i);
    w.instance(k_pool, 0x300);
    for (uint32_t i = 0; i < nesting; i++) w.end();
    r3d_call_t& after = w.group(k_pool + 10);
    after.flags |= k_cf_ctab;
    after.ctab = 0x999;
    w.end();
    owned_list streamed, recursive;
    streamed.list.final_ctab = recursive.list.final_ctab = 7;
    eval_streaming(w, &streamed);
    eval_recursive(w, &recursive);
    const bool dies = nesting > k_eval_max_frames;
    for (const owned_list* out : {&streamed, &recursive}) {
      EXPECT_EQ(out->list.final_ctab, dies ? 7u : 0x999u) << nesting;
    }
    EXPECT_EQ(streamed.list.leaf_count, dies ? 0u : 1u);
  }
}

// ---- the list's arrays ----

// 5,000 leaves: the leaf array grows once past 4,096.
void many_leaves(stream_writer& w, uint32_t n) {
  w.group(k_pool);
  for (uint32_t i = 0; i < n; i++) w.instance(k_pool + 10, 0x1000 + i);
  w.end();
}

TEST_F(R3dEval, ListsKeepTheirCapacitiesBetweenEvaluations) {
  stream_writer w;
  many_leaves(w, 5000);
  owned_list lists[5];
  eval_recursive(w, &lists[0]);
  const uint64_t after_first = r3d_dl_allocs();
  eval_recursive(w, &lists[0]);
  EXPECT_EQ(r3d_dl_allocs(), after_first);  // nothing grows again
  for (int i = 1; i < 5; i++) eval_recursive(w, &lists[i]);
  const uint64_t after_five = r3d_dl_allocs();
  for (int i = 0; i < 3; i++) eval_recursive(w, &lists[i]);
  EXPECT_EQ(r3d_dl_allocs(), after_five);
  eval_recursive(w, &lists[3]);  // its entry was taken by the fifth list
  EXPECT_GT(r3d_dl_allocs(), after_five);
  EXPECT_EQ(lists[3].list.leaf_count, 5000u);
  EXPECT_EQ(lists[3][4999].model, 0x1000u + 4999);
}

TEST_F(R3dEval, KeptLeafArraysAreRetiredNotMoved) {
  stream_writer w;
  many_leaves(w, 5000);
  owned_list out;
  r3d_stream_leaf_keep(1);
  eval_streaming(w, &out);
  r3d_stream_leaf_keep(0);
  EXPECT_EQ(out.list.leaf_count, 5000u);
  EXPECT_EQ(out[100].model, 0x1000u + 100);
  EXPECT_EQ(r3d_stream_leaf_retire(), 1u);
  EXPECT_EQ(r3d_stream_leaf_retire(), 0u);
}

// A leaf array that cannot grow is emptied and the leaf dropped; when the
// path words are lost, the leaves kept name none of them.
TEST_F(R3dEval, ArraysThatCannotGrowAreEmptied) {
  stream_writer w;
  many_leaves(w, 4097);
  owned_list out;
  r3d_alloc_install({.modules = k_r3d_alloc_drawlist, .succeed = 3});  // viewports, leaves, path words
  eval_recursive(w, &out);
  EXPECT_EQ(out.list.leaf_count, 0u);
  EXPECT_EQ(out.list.viewport_count, 1u);

  // Three path words a leaf: the first 16,384 + 3 words hold 5,462 leaves.
  stream_writer deep;
  deep.group(k_pool);
  deep.group(k_pool + 10);
  for (uint32_t i = 0; i < 6000; i++) deep.instance(k_pool + 20, 0x300);
  deep.end();
  deep.end();
  owned_list paths;
  r3d_alloc_install({.modules = k_r3d_alloc_drawlist, .succeed = 4});  // viewports, leaves twice, path words once
  eval_recursive(deep, &paths);
  r3d_alloc_reset();
  ASSERT_EQ(paths.list.leaf_count, 5462u);
  EXPECT_EQ(paths.list.path_word_count, 0u);
  for (uint32_t i = 0; i < paths.list.leaf_count; i++) {
    ASSERT_EQ(paths[i].path_length, 0u) << i;
    ASSERT_EQ(paths[i].path_offset, 0u) << i;
  }
}

// ---- the evaluators against each other ----

// A stream of 3,000 calls with LOD groups, fades, culled subtrees and
// identities: the recursive evaluator, streaming in one range, in ranges of
// 512 and in ranges of 7 all give the same list.
TEST_F(R3dEval, StreamingInAnyRangesMatchesRecursive) {
  const float start[4] = {3, 2, 1, 0.5f}, scale[4] = {0.7f, 0.9f, 1.3f, 2};
  stream_writer w;
  w.lod_set(1, start, scale);
  uint32_t n = 0;
  while (w.stream()->count < 3000) {
    const float z = 0.2f + 0.37f * float(n % 11);
    r3d_call_t& g = w.group(k_pool + 10 * (n % 700), z, uint8_t(n % 3));
    g.identity = n % 4 ? 0x100 + n : 0;
    if (n % 6 == 0) {
      g.flags |= k_cf_lod_group;
      for (uint32_t i = 0; i < 4; i++) w.level(i != 1).model(0x500 + i);
    } else {
      w.instance(k_pool + 10, 0x400 + n % 13, 0.5f * float(n % 3), 1).identity = n;
      w.group(k_header, z, 1);
      w.instance(k_pool + 20, 0x300).flags |= k_cf_no_cull;
      w.end();
    }
    w.end();
    n++;
  }
  w.frame_end();
  owned_list recursive;
  eval_recursive(w, &recursive);
  EXPECT_GT(recursive.list.leaf_count, 300u);
  for (uint32_t range : {UINT32_MAX, 512u, 7u}) {
    owned_list streamed;
    eval_streaming(w, &streamed, range);
    expect_same_lists(recursive.list, streamed.list, "ranges");
  }
}

// The vector unit's products are checked against the plain ones, which
// stay in use.
TEST_F(R3dEval, VectorUnitCheckCountsProductsAndKeepsThePlainOne) {
  stream_writer w;
  r3d_call_t& g = w.group(k_pool, 3);
  g.matrix[0] = 1.1f, g.matrix[1] = 0.3f;
  r3d_call_t& i = w.instance(k_pool + 10, 0x300, 1.7f);
  i.matrix[4] = 1e-39f;  // a denormal input: element 4 of the product is 1e-39
  i.matrix[1] = 0.7f;
  w.end();
  owned_list plain, checked, emulated;
  eval_streaming(w, &plain);
  {
    kt_test::scoped_switch check("KT_R3D_VMX_CHECK", "1");
    r3d_eval_reset();
    eval_streaming(w, &checked);
  }
  uint64_t products = 0, differing = 0, elements = 0, maximum = 0;
  r3d_stream_vmx_stats(&products, &differing, &elements, &maximum);
  EXPECT_EQ(products, 2u);
  EXPECT_EQ(differing, 1u);
  EXPECT_GE(elements, 1u);
  EXPECT_GT(maximum, 0u);
  expect_same_lists(plain.list, checked.list, "checked");
  {
    kt_test::scoped_switch emu("KT_R3D_VMX_EMU", "1");
    r3d_eval_reset();
    eval_streaming(w, &emulated);
  }
  ASSERT_EQ(emulated.list.leaf_count, 1u);
  EXPECT_EQ(plain[0].matrix[4], 1e-39f);
  EXPECT_EQ(emulated[0].matrix[4], 0.0f);
  EXPECT_EQ(emulated[0].matrix[11], plain[0].matrix[11]);
}

}  // namespace
