// The fast feed over fields written through the recording calls: records
// taken where the board holds what they say and left where it does not,
// the fast path and the rebuild of node calls, stale records, emulated
// memories without records, and the per-kind rules (flag masks, the lights
// call's address, LOD slots and the LOD-table base) on hand-made streams.
#include "r3d/front/r3d_feed.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_walk.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/devices/bus.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::float_word;
using kt_test::identity_matrix;
using kt_test::object_node;
using kt_test::pool_node;
using kt_test::scene_writer;
using kt_test::translated_node;

constexpr uint32_t k_vp = k_cull_viewports;
constexpr uint32_t k_header = k_vp + k_vp_words;  // the viewport's header node
constexpr uint32_t k_list = k_cull_lists;
constexpr uint32_t k_model_link = 0x01000000;
constexpr uint32_t k_list_link = 0x04000000;
constexpr uint32_t k_list_last = 0x02000000;
constexpr uint32_t k_no_sibling = 0x01000000;
// The rectangle's width in quarter pixels needs more than the 12 bits word
// 20 keeps: the board's words say 226 pixels, the shadow's record 1250.
constexpr uint32_t k_wide_width = 5000;
constexpr float k_record_width = 1250.0f;
constexpr float k_board_width = float(k_wide_width & 0xFFF) / 4.0f;

const std::array<float, 4> k_game_starts = {1, 2, 3, 4};
const std::array<float, 4> k_game_scales = {0.5f, 0.25f, 0.125f, 0.0625f};

void guest_words(uint32_t address, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    kt_test::plant32(kt_test::guest_copy_address(address + i), __builtin_bswap32(words[i]));
  }
}

// A lit viewport whose scene is its header node, before the rectangle.
kt_test::viewport_words viewport_seed() {
  kt_test::viewport_words v{};
  v[0] = 0x08;  // priority 1
  v[1] = 0x01000000;
  v[2] = k_header;
  v[4] = float_word(0.25f), v[5] = float_word(0.5f), v[6] = float_word(-1);
  v[7] = float_word(0.75f);
  v[8] = float_word(2), v[9] = float_word(2), v[10] = float_word(0.5f), v[11] = float_word(0.5f);
  v[22] = k_cull_matrix_table;
  v[23] = k_cull_lod_table;
  v[36] = 0x80u << 8;
  return v;
}

r3d_api_root_t header_root() {
  r3d_api_root_t root{};
  root.address = k_header;
  const uint32_t words[k_cull_node_words] = {6, 0, 0, 0, 0, 0, 0, k_list_link | k_list, k_no_sibling, 0x7FFF7FFF};
  std::memcpy(root.node, words, sizeof words);
  return root;
}

// The viewport as the game sends it: seed, rectangle, its finished image,
// the words and the commit with the header node.
void record_viewport() {
  kt_test::viewport_words image = viewport_seed();
  r3d_api_game_vp_seed(image.data());
  r3d_api_game_vp_rect(16 * 10, 16 * 20, 4 * 100 - 1, k_wide_width);
  image[26] = (16u * 10) << 16 | 16 * 20;
  image[20] = (4u * 100 - 1) << 16 | (k_wide_width & 0xFFF);
  r3d_api_game_vp_verify(image.data());
  scene_writer().viewport(k_vp, image);
  const r3d_api_root_t root = header_root();
  guest_words(k_header, root.node, k_cull_node_words);  // the game's own copy, for the board
  r3d_api_game_viewport_commit(k_vp, &root);
}

// The board's culling RAM hi as a build reads it: the read set's copy, or
// the emulated memory when there is no native copy.
void view_board() {
  r3d_work_t* w = r3d_work();
  size_t size = 0;
  const uint32_t* hi = r3d_api_native_hi(&size);
  if (!hi) {
    uint64_t bytes = 0;
    hi = reinterpret_cast<const uint32_t*>(bus_cull_hi(&bytes));
    size = bytes;
  }
  w->mem.cull_hi = hi;
  w->mem.cull_hi_bytes = size;
}

class R3dFeed : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    r3d_feed_reset();
    r3d_api_prealloc();
    r3d_feed_install();
  }
  void TearDown() override {
    r3d_stream_free(&stream_);
    r3d_stream_reset();
    r3d_feed_reset();
  }

  // One field: the viewport, nodes 0 (with a matrix) and 1 (translated)
  // listed under the header, node 2 recorded but listed nowhere, and LOD
  // slot 3 whose board words differ from the game's values. board_tweak
  // runs between the frame end and the DMA: what it changes reaches the
  // board but not the records.
  template <typename Tweak>
  void record_field(Tweak board_tweak) {
    scene_writer w;
    w.begin().matrix(1, identity_matrix(1, 2, 3));
    w.node(object_node(0, 7, 1, identity_matrix(1, 2, 3))).node(translated_node(1, 8, 4, 5, 6));
    w.node(object_node(2, 9, 0));
    w.list_word(k_list, pool_node(0)).list_word(k_list + 1, k_list_last | pool_node(1));
    w.lod_slot(3, k_game_starts, k_game_scales);
    record_viewport();
    w.end().lod_words(3, {float_word(7), float_word(7), 0, 0, 0, 0, 0, 0});
    board_tweak();
    w.dma_all().flush();
  }
  void record_field() {
    record_field([] {});
  }
  // The board word at address made different after the field was recorded.
  static void board_word(uint32_t address, uint32_t word) { scene_writer().list_word(address, word); }

  void decode_applied() {
    view_board();
    r3d_stream_decode_fused(&stream_, 1, nullptr, 0);
  }
  const r3d_call_t& call(uint8_t kind, uint32_t address, uint32_t slot = 0) {
    for (uint32_t i = 0; i < stream_.count; i++) {
      const r3d_call_t& c = stream_.calls[i];
      if (c.kind == kind && c.address == address && (kind != k_call_lod_set || c.slot == slot)) return c;
    }
    ADD_FAILURE() << "no " << r3d_call_kind_name(kind) << " call at " << std::hex << address;
    static const r3d_call_t none{};
    return none;
  }
  const r3d_dl_vp_t& item_of(const r3d_call_t& c) const { return stream_.items[c.vp_item]; }
  static const r3d_node_rec_t& record(uint32_t n) { return r3d_snap_read()->nodes[n]; }

  r3d_stream_t stream_{};
};

// ---- records the board holds ----

TEST_F(R3dFeed, RecordsAreTakenWhereTheBoardHoldsWhatTheySay) {
  record_field();
  decode_applied();

  const r3d_call_t& vp = call(k_call_viewport, k_vp);
  EXPECT_EQ(item_of(vp).record.width, k_record_width);
  EXPECT_EQ(item_of(vp).record.priority, 1);
  EXPECT_EQ(item_of(vp).address, k_vp);
  EXPECT_EQ(vp.flags, 0);
  const r3d_call_t& lights = stream_.calls[2];
  ASSERT_EQ(lights.kind, k_call_lights);
  EXPECT_EQ(lights.address, k_vp);
  EXPECT_EQ(lights.flags, k_cf_valid);
  EXPECT_EQ(item_of(lights).light.lod_base, k_cull_lod_table);
  EXPECT_EQ(item_of(lights).light.sun_level, 0.75f);
  EXPECT_EQ(item_of(lights).record.width, 0.0f);

  const r3d_call_t& slot3 = call(k_call_lod_set, k_cull_lod_table, 3);
  EXPECT_EQ(slot3.flags, k_cf_valid);
  EXPECT_EQ(slot3.matrix[0], 1.0f);  // the game's values, not the board's 7
  EXPECT_EQ(slot3.matrix[7], 0.0625f);
  EXPECT_EQ(call(k_call_lod_set, k_cull_lod_table, 4).matrix[1], 0.0f);  // no game values: the board's

  EXPECT_EQ(call(k_call_group_begin, k_header).identity, 0u);  // a root record has none
  for (uint32_t n : {0u, 1u}) {
    const r3d_call_t& node = call(k_call_instance, pool_node(n));
    ASSERT_NE(record(n).identity, 0u);
    EXPECT_EQ(node.identity, record(n).identity) << n;
    EXPECT_EQ(node.fresh, 1) << n;
  }

  const r3d_feed_stats_t s = r3d_feed_stats();
  EXPECT_EQ(s.vp_misses + s.vp_foreign + s.node_misses + s.node_foreign + s.node_rebuilt, 0u);
  EXPECT_EQ(s.vp_changed, 1u);  // the record's width
  EXPECT_EQ(s.node_fast, 3u);
  EXPECT_EQ(s.lod_changed, 1u);
  EXPECT_EQ(s.unreached, 1u);  // node 2
  EXPECT_EQ(s.matrix_differences + s.list_differences, 0u);
  EXPECT_EQ(r3d_feed_lod_table(), k_cull_lod_table);
}

// One word of the board differs from the records: a viewport or header node
// that the board holds differently keeps its decode; a pool node is rebuilt
// from its record and keeps its identity; words the check leaves out do
// not matter.
TEST_F(R3dFeed, OneBoardWordDifferingLeavesViewportsAndRootsAsDecodedAndRebuildsNodes) {
  struct row {
    const char* name;
    uint32_t address, word;
    bool vp_taken;
    uint64_t node_foreign, node_rebuilt;
  };
  const row rows[] = {
      {"a projection word", k_vp + 8, float_word(3), false, 0, 0},
      {"the priority in word 0", k_vp, 0x10, false, 0, 0},
      {"word 0 outside bits 3-5", k_vp, 0x08 | 0x04, true, 0, 0},
      {"word 3, not checked", k_vp + 3, 0x1234, true, 0, 0},
      {"the header node's word 9", k_header + 9, 0x7FFE7FFF, true, 1, 0},
      {"a pool node's word 9", pool_node(0) + 9, 0x3C003C00, true, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    record_field([&] { board_word(r.address, r.word); });
    decode_applied();
    const r3d_feed_stats_t s = r3d_feed_stats();
    EXPECT_EQ(item_of(call(k_call_viewport, k_vp)).record.width, r.vp_taken ? k_record_width : k_board_width);
    EXPECT_EQ(s.vp_foreign, r.vp_taken ? 0u : 1u);
    EXPECT_EQ(s.node_foreign, r.node_foreign);
    EXPECT_EQ(s.node_rebuilt, r.node_rebuilt);
    const r3d_call_t& node = call(k_call_instance, pool_node(0));
    EXPECT_EQ(node.identity, record(0).identity);
    EXPECT_EQ(node.radius, r3d_sc_pro_float16(0x7FFF));  // the record's word 9, rebuilt or not
    TearDown();
  }
}

// The fast path's matrix rule: a translation-only node needs no matrix
// check (its record's matrix is an older node's), a node with a matrix
// takes the fast path only when the board's matrix is the recorded one;
// with the fast path switched off every node is rebuilt, to the same call.
TEST_F(R3dFeed, FastPathComparesMatricesOnlyWhereTheNodeHasOne) {
  struct row {
    const char* name;
    const char* fast_switch;
    float board_x;  // the translation the board's matrix slot 1 holds
    uint64_t fast, rebuilt;
  };
  const row rows[] = {
      {"matrices agree", nullptr, 1, 3, 0},
      {"the board's matrix differs", nullptr, 9, 2, 1},
      {"fast path off", "0", 1, 0, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    kt_test::scoped_switch fast("KT_R3D_OVR_FAST", r.fast_switch);
    record_field([&] {
      // Node 1 was a node with a matrix before it became translation-only,
      // and names matrix slot 2 still.
      r3d_api_node_t older = object_node(1, 8, 2, identity_matrix(5, 5, 5));
      r3d_api_game_node(&older);
      r3d_api_node_t translated = translated_node(1, 8, 4, 5, 6);
      translated.words1_3[2] = 2;
      scene_writer().node(translated).matrix(1, identity_matrix(r.board_x, 2, 3));
    });
    decode_applied();
    const r3d_feed_stats_t s = r3d_feed_stats();
    EXPECT_EQ(s.node_fast, r.fast);
    EXPECT_EQ(s.node_rebuilt, r.rebuilt);
    EXPECT_EQ(s.node_rebuild_changed, r.board_x == 1 ? 0u : 1u);
    const r3d_call_t& moved = call(k_call_instance, pool_node(1));
    EXPECT_EQ(moved.identity, record(1).identity);
    EXPECT_EQ(moved.matrix[3], 4.0f);
    EXPECT_EQ(moved.flags & (k_cf_matrix | k_cf_translate), k_cf_matrix | k_cf_translate);
    EXPECT_EQ(call(k_call_instance, pool_node(0)).matrix[3], 1.0f);  // the record's matrix
    const r3d_call_t& header = call(k_call_group_begin, k_header);  // rebuilt with the fast path off
    ASSERT_GT(header.end, 0u);
    EXPECT_EQ(stream_.calls[header.end - 1].kind, k_call_group_end);
    TearDown();
  }
}

// ---- records that cannot be used ----

// A node the game did not add this field keeps its decoded call, even where
// its old record would change it.
TEST_F(R3dFeed, RecordOfAnOlderFieldLeavesTheDecodedCall) {
  record_field();
  scene_writer w;
  w.begin().matrix(1, identity_matrix(1, 2, 3)).node(translated_node(1, 8, 4, 5, 6));
  record_viewport();
  w.end();
  board_word(pool_node(0) + 9, 0x3C003C00);
  w.dma_all().flush();
  decode_applied();
  const r3d_call_t& old = call(k_call_instance, pool_node(0));
  EXPECT_EQ(old.identity, 0u);
  EXPECT_EQ(old.fresh, 0);
  EXPECT_EQ(old.radius, r3d_sc_pro_float16(0x3C00));
  EXPECT_EQ(call(k_call_instance, pool_node(1)).identity, record(1).identity);
  EXPECT_EQ(call(k_call_instance, pool_node(1)).fresh, 0);  // the same instance as last field
  EXPECT_EQ(r3d_feed_stats().node_misses, 1u);
}

// The board links a list where the game recorded a model: the decoder has
// made a group with its own end, so the record's instance is not taken.
TEST_F(R3dFeed, RecordThatWouldTurnAGroupIntoAnInstanceLeavesTheCall) {
  record_field([] {
    board_word(pool_node(0) + 7, k_list_link | (k_list + 8));
    board_word(k_list + 8, 0x01000000);  // an empty list
  });
  decode_applied();
  const r3d_call_t& group = call(k_call_group_begin, pool_node(0));
  EXPECT_EQ(group.identity, 0u);
  ASSERT_GT(group.end, 0u);
  EXPECT_EQ(stream_.calls[group.end - 1].kind, k_call_group_end);
  EXPECT_EQ(r3d_feed_stats().node_kind_kept, 1u);
  EXPECT_EQ(r3d_feed_stats().unreached, 2u);
}

// With emulated memories nothing is recorded: every lookup misses and the
// stream stays the board's.
TEST_F(R3dFeed, EmulatedMemoriesGiveMissesOnly) {
  kt_test::emulated_memories emulated;
  kt_test::reset_board();
  r3d_feed_install();
  record_field();
  decode_applied();
  ASSERT_GT(stream_.count, 4u);
  for (uint32_t i = 0; i < stream_.count; i++) EXPECT_EQ(stream_.calls[i].identity, 0u) << i;
  EXPECT_EQ(item_of(call(k_call_viewport, k_vp)).record.width, k_board_width);
  EXPECT_EQ(call(k_call_lod_set, k_cull_lod_table, 3).matrix[0], 7.0f);
  const r3d_feed_stats_t s = r3d_feed_stats();
  EXPECT_EQ(s.vp_misses, 1u);
  EXPECT_EQ(s.node_misses, 3u);
  EXPECT_EQ(s.node_fast + s.node_rebuilt + s.vp_foreign + s.node_foreign, 0u);
}

// ---- the rules on hand-made streams ----

class R3dFeedRules : public R3dFeed {
 protected:
  static r3d_call_t make(uint8_t kind, uint32_t address, uint16_t flags = 0) {
    r3d_call_t c{};
    c.kind = kind;
    c.address = address;
    c.flags = flags;
    return c;
  }
  void apply() {
    r3d_stream_t s{calls_.data(), uint32_t(calls_.size()), uint32_t(calls_.size()),
                   items_.data(), uint32_t(items_.size()), uint32_t(items_.size())};
    r3d_api_game_apply(&s);
  }
  std::vector<r3d_call_t> calls_;
  std::vector<r3d_dl_vp_t> items_;
};

// Each kind keeps its own flags; viewport items out of range and kinds
// without a rule are left alone.
TEST_F(R3dFeedRules, EachKindKeepsItsFlags) {
  record_field();
  view_board();
  items_.resize(2);
  struct row {
    r3d_call_t call;
    uint16_t kept;
  };
  std::vector<row> rows = {
      {make(k_call_viewport, 0x800100, 0xFFFF), k_cf_vp_off},
      {make(k_call_lights, 0x800100, 0xFFFF), k_cf_valid},
      {make(k_call_lod_set, 0x800744, 0xFFFF), k_cf_valid},
      {make(k_call_group_begin, pool_node(0), 0xFFFF), 0x5FF},  // a LOD group
      {make(k_call_instance, pool_node(5), 0xFF7F), 0x57F},     // no record
      {make(k_call_lod_child, pool_node(0), 0xFFFF), k_cf_level_present},
      {make(k_call_model, pool_node(0), 0xFFFF), 0xFFFF},
      {make(k_call_group_end, pool_node(0), 0xFFFF), 0xFFFF},
  };
  rows[0].call.vp_item = 0;
  rows[1].call.vp_item = 7;  // no such item
  rows[3].call.child = 0x1234;
  rows[3].call.radius = 2.5f;
  // Board words and matrix as recorded: the override would take the record.
  std::memcpy(rows[3].call.matrix, record(0).matrix, sizeof rows[3].call.matrix);
  for (const row& r : rows) calls_.push_back(r.call);
  apply();
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(r3d_call_kind_name(rows[i].call.kind));
    EXPECT_EQ(calls_[i].flags, rows[i].kept);
  }
  // The LOD group keeps its fields and takes no identity from node 0's record.
  EXPECT_EQ(calls_[3].identity, 0u);
  EXPECT_EQ(calls_[3].child, 0x1234u);
  EXPECT_EQ(calls_[3].radius, 2.5f);
  EXPECT_EQ(items_[0].address, 0x800100u);
}

// A lights call names the viewport just before it, or none; its LOD-table
// base addresses the LOD_SET calls after it and is kept for the next build.
TEST_F(R3dFeedRules, LightsTakeTheViewportBeforeThemAndSetTheLodTableBase) {
  items_.resize(2);
  items_[1].light.lod_base = 0x800780;
  calls_ = {make(k_call_lights, 0x800100), make(k_call_lod_set, 0x800740)};
  calls_[0].vp_item = 1;
  apply();
  EXPECT_EQ(calls_[0].address, 0u);
  EXPECT_EQ(calls_[1].address, 0x800780u);
  EXPECT_EQ(r3d_feed_lod_table(), 0x800780u);

  calls_ = {make(k_call_lod_set, 0x800740), make(k_call_viewport, 0x800100), make(k_call_lights, 0x800100)};
  calls_[1].vp_item = 0;
  calls_[2].vp_item = 1;
  items_[1].light.lod_base = 0x8007C0;
  apply();
  EXPECT_EQ(calls_[0].address, 0x800780u);  // the last build's base
  EXPECT_EQ(calls_[2].address, 0x800100u);
  EXPECT_EQ(items_[1].address, 0u);
  EXPECT_EQ(r3d_feed_lod_table(), 0x8007C0u);
}

// LOD slots from the game's table (256 slots from the board's table base)
// or the static master table; addresses that name no slot keep the
// decoded values. Every LOD_SET gets the current base as its address.
TEST_F(R3dFeedRules, LodSlotsComeFromTheGameOrTheStaticMaster) {
  // The static master table at slot 0 holds two slots of 10.5.
  ASSERT_EQ(r3d_api_scene_wanted(), 1);
  std::vector<uint32_t> header(24, 0);
  header[2] = k_cull_lists;
  header[23] = k_cull_lod_table;
  r3d_api_scene_block(k_static_hi, 0, header.data(), 24);
  const std::vector<uint32_t> master(16, float_word(10.5f));
  r3d_api_scene_block(k_static_hi, 4 * (k_cull_lod_table - k_cull_hi_word_base), master.data(), 16);
  const uint32_t lo = 0;
  r3d_api_scene_block(k_static_lo, 0, &lo, 1);
  r3d_api_scene_commit();
  ASSERT_EQ(r3d_api_static_active(), 1);
  const float starts[4] = {1, 2, 3, 4}, scales[4] = {5, 6, 7, 8};
  for (uint32_t slot : {3u, 200u, 255u}) r3d_api_game_lod_set(slot, starts, scales);
  r3d_api_native_flush();

  struct row {
    uint32_t address, slot;
    float first;  // start 0 after the apply; the decoded value is -1
    uint16_t flags;
  };
  const row rows[] = {
      {0x800740, 3, 1.0f, k_cf_valid},          // the game's slot 3
      {0x800740 + 8 * 100, 100, 1.0f, k_cf_valid},  // table slot 200
      {0x800740 + 8 * 127, 128, 1.0f, k_cf_valid},  // table slot 255
      {0x800740 + 8 * 127, 129, -1.0f, 0},      // table slot 256
      {0x800740, 1, 10.5f, k_cf_valid},         // the static master's slot 1
      {0x800744, 3, -1.0f, 0},                  // not a multiple of 8
      {0x800738, 3, -1.0f, 0},                  // below the table
      {0x800740, 2, 0.0f, k_cf_valid},          // past the master's count
  };
  for (const row& r : rows) {
    r3d_call_t c = make(k_call_lod_set, r.address, 0x2000);
    c.slot = uint8_t(r.slot);
    c.matrix[0] = -1.0f;
    calls_.push_back(c);
  }
  r3d_feed_set_lod_table(0x800800);
  apply();
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(testing::Message() << std::hex << rows[i].address << " slot " << std::dec << rows[i].slot);
    EXPECT_EQ(calls_[i].matrix[0], rows[i].first);
    EXPECT_EQ(calls_[i].flags, rows[i].flags);
    EXPECT_EQ(calls_[i].address, 0x800800u);
  }
  EXPECT_EQ(calls_[0].matrix[7], 8.0f);
}

// The apply over a finished stream gives what the decoder's own apply gives,
// rebuilt groups keeping the ends the decoder set.
TEST_F(R3dFeed, ApplyOverAFinishedStreamEqualsTheFusedApply) {
  kt_test::scoped_switch rebuild_all("KT_R3D_OVR_FAST", "0");
  record_field([] { board_word(pool_node(0) + 9, 0x3C003C00); });
  decode_applied();
  r3d_stream_t later{};
  r3d_feed_reset();
  r3d_stream_decode(&later);
  r3d_api_game_apply(&later);
  int differences = 0;
  EXPECT_EQ(compare_streams_t(&stream_, &later, "feed", &differences), 0);
  EXPECT_EQ(r3d_feed_stats().node_rebuilt, 3u);
  EXPECT_EQ(r3d_feed_stats().node_rebuild_changed, 1u);
  r3d_stream_free(&later);
}

}  // namespace
