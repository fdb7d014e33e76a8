// Scene nodes, display lists and matrix slots: the words each call leaves in
// the culling copy (as the board reads them), the calls it hands the scene
// model, and the registers its guest entry leaves.
#include "game/world/nodes.h"

#include <array>
#include <memory>
#include <vector>

#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/runtime/rng.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::scene_call;

constexpr uint32_t k_level0 = 0x804DA8;
constexpr uint32_t k_level1 = 0x8058A8;
constexpr uint32_t k_level2 = 0x805BA8;

uint32_t bits(float v) { return kt_float_bits(v); }

// The current matrix: X axis, Y axis, Z axis, translation.
void set_matrix(const std::array<float, 12>& m) {
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = m[i];
}
const std::array<float, 12> k_turned = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10.5f, -2, 3};

uint32_t position(uint32_t level) { return peek32(k_list_positions + 4 * level); }
uint32_t last_word(uint32_t level) { return peek32(k_list_lasts + 4 * level); }
uint32_t depth_level() { return peek32(k_list_depth) / 4; }

class WorldNodes : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    for (uint32_t id = 0; id < 16; id++) plant32(k_object_models + 4 * id, 0x100000 + 0x40 * id);
    r3d_lists_init();
    r3d_frame_begin();
    set_matrix(k_turned);
    rec->clear();
  }

  // The list words of a level from its start to its position.
  static std::vector<uint32_t> level_words(uint32_t level) {
    std::vector<uint32_t> words;
    for (uint32_t id = peek32(k_list_starts + 4 * level); id < position(level); id++) {
      words.push_back(cull_read(id));
    }
    return words;
  }
};

// ---- list words --------------------------------------------------------------------------

// Each word lands byte-reversed at the level's position, becomes its last
// word and is mirrored at its id; the guest entry at its own address does
// the same.
TEST_F(WorldNodes, ListWordsGoInByteReversedAtTheLevelsPosition) {
  list_put_word(0x11223344);
  kt_ctx.r[3] = 0xAABBCCDD;
  kt_call(k_fn_queue_put);
  EXPECT_EQ(peek32(k_guest_cull_hi_copy + 4 * (k_level0 - k_cull_hi_word_base)), 0x44332211u);
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{0x11223344, 0xAABBCCDD}));
  EXPECT_EQ(last_word(0), 0xAABBCCDDu);
  ASSERT_EQ(rec->count(scene_call::list_word), 2u);
  EXPECT_EQ(rec->last(scene_call::list_word).a, k_level0 + 1);
  EXPECT_EQ(rec->last(scene_call::list_word).b, 0xAABBCCDDu);
}

// A position whose bit 23 is set folds back into the copy: the rotated bit
// lands on bit 25, which the address rule clears.
TEST_F(WorldNodes, TheAddressRuleRotatesAndClearsBit25) {
  EXPECT_EQ(cull_guest(0xE0010, 0x800001), 0xE0010u + 4);
  EXPECT_EQ(cull_guest(0xE0010, 0x40000001), 0xE0010u + 5);  // bit 30 rotates into bit 0
  plant32(k_list_positions, 0x800002);
  list_put_word(0x01020304);
  EXPECT_EQ(peek32(0xE0010 + 8), 0x04030201u);
}

// The edge cases of closing lists and of the objects' models.
TEST_F(WorldNodes, ListCloseAndObjectEdgeCases) {
  // An empty list closes with exactly one word.
  r3d_list_close();
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{k_list_empty}));

  // The close marks the last word that put_objects wrote, not the array's first.
  r3d_frame_begin();
  plant32(0x170000, 2), plant32(0x170004, 3), plant32(0x170008, 5);
  r3d_list_put_objects(0x170000, 3);
  EXPECT_EQ(peek32(0x170000), 0x100080u);  // the caller's array holds the models afterwards
  EXPECT_EQ(last_word(0), 0x100140u);
  r3d_list_close();
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{0x100080, 0x1000C0, 0x100140 | k_list_end_mark}));
  std::vector<kt_test::scene_event> refs = rec->of(scene_call::static_ref);
  ASSERT_EQ(refs.size(), 3u);  // the empty list above took none
  EXPECT_EQ(refs[0].a, 2u);
  EXPECT_EQ(refs[2].a, 5u);

  // A count of 0 (or less) writes nothing and leaves the array alone.
  for (int32_t count : {0, -1}) {
    r3d_frame_begin();
    rec->clear();
    plant32(0x170000, 7);
    r3d_list_put_objects(0x170000, count);
    EXPECT_EQ(position(0), k_level0);
    EXPECT_EQ(peek32(0x170000), 7u);
    EXPECT_TRUE(rec->events().empty());
  }

  // One object's model, after its static reference.
  r3d_list_put_object(9);
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{0x100240}));
  ASSERT_EQ(rec->events().size(), 2u);
  EXPECT_EQ(rec->events()[0].call, scene_call::static_ref);
  EXPECT_EQ(rec->events()[0].a, 9u);
}

// The imported car's nine parts take their models from the scene model;
// the id after them is an ordinary object.
TEST_F(WorldNodes, ImportedCarIdsTakeTheirPartsModels) {
  rec->set_halvex_child(3, 0x010E0123);
  plant32(k_object_models + 4 * 0xE009, 0x55AA);
  plant32(k_object_models + 4 * 0xE003, 0x77);
  struct Case {
    uint32_t object;
    uint32_t model;
  };
  for (const Case& c : {Case{0xE003, 0x010E0123}, Case{0xE008, 0}, Case{0xE009, 0x55AA},
                        Case{0xDFFF, 0}}) {
    uint32_t node = node_add_object(c.object);
    EXPECT_EQ(cull_read(node + 7), c.model) << std::hex << c.object;
    EXPECT_EQ(rec->last(scene_call::node).node.link, c.model);
  }
  EXPECT_EQ(rec->count(scene_call::halvex_child), 2u);
  // The object at a position reads the table whatever the id.
  uint32_t placed = node_add_object_at(0xE003);
  EXPECT_EQ(cull_read(placed + 7), 0x77u);
}

// ---- nodes --------------------------------------------------------------------------------

TEST_F(WorldNodes, ObjectNodeWordsSlotAndRecord) {
  plant32(k_node_word1, 0x1111);
  plant32(k_node_word2, 0x0000C222);
  uint32_t node = node_add_object(4);
  EXPECT_EQ(node, k_cull_node_pool);
  const uint32_t expected[10] = {6, 0x1111, 0xC222, 33 | 0x20000000, 0, 0, 0, 0x100100,
                                 0x01000000, 0x7FFF7FFF};
  for (uint32_t w = 0; w < 10; w++) EXPECT_EQ(cull_read(node + w), expected[w]) << w;
  EXPECT_EQ(peek32(k_node_word1), 0u);        // used once
  EXPECT_EQ(peek32(k_node_word2), 0x4222u);  // its bit 0x8000 lasts one node
  EXPECT_EQ(peek32(k_next_node), k_cull_node_pool + 10);
  EXPECT_EQ(peek32(k_next_node_slot), 34u);
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{node}));

  // The slot: translation, then the rotation row by row.
  const uint32_t slot[12] = {bits(10.5f), bits(-2), bits(3), 0, bits(-1), 0, bits(1), 0, 0,
                             0, 0, bits(1)};
  for (uint32_t i = 0; i < 12; i++) {
    EXPECT_EQ(cull_read(k_cull_matrix_table + 12 * 33 + i), slot[i]) << i;
  }
  // The calls: slot, list word, node, in that order.
  ASSERT_EQ(rec->events().size(), 3u);
  EXPECT_EQ(rec->events()[0].call, scene_call::mtx_slot);
  EXPECT_EQ(rec->events()[0].a, 33u);
  EXPECT_EQ(rec->events()[1].call, scene_call::list_word);
  const r3d_api_node_t& n = rec->events()[2].node;
  EXPECT_EQ(n.kind, k_node_object);
  EXPECT_EQ(n.address, node);
  EXPECT_EQ(n.object, 4u);
  EXPECT_EQ(n.words1_3[0], 0x1111u);
  EXPECT_EQ(n.words1_3[1], 0xC222u);
  EXPECT_EQ(n.words1_3[2], 33u | 0x20000000);
  EXPECT_EQ(n.link, 0x100100u);
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(n.matrix[i], slot[i]) << i;
}

// An object at a position carries the translation rounded to single
// precision, takes no slot, and leaves the record's matrix words as the
// previous node left them.
TEST_F(WorldNodes, ObjectAtAPositionKeepsTheRecordsMatrixWords) {
  node_add_object(1);
  std::array<uint32_t, 12> before;
  for (int i = 0; i < 12; i++) before[i] = world_api_node().matrix[i];
  set_matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  kt_ctx.f[k_mtx_first_reg + 9] = 0.1;  // not a single-precision value
  uint32_t node = node_add_object_at(2);
  EXPECT_EQ(cull_read(node), 22u);
  EXPECT_EQ(cull_read(node + 3), 34u | 0x20000000);  // the next slot, which stays free
  EXPECT_EQ(cull_read(node + 4), bits(0.1f));
  EXPECT_EQ(peek32(k_next_node_slot), 34u);
  const r3d_api_node_t& n = rec->last(scene_call::node).node;
  EXPECT_EQ(n.kind, k_node_translated);
  EXPECT_EQ(n.translation[0], bits(0.1f));
  for (int i = 0; i < 12; i++) EXPECT_EQ(n.matrix[i], before[i]) << i;
}

// Groups nest one list level each; a group's child list starts where its
// level stood at the opening; an empty child list is the empty-list word.
TEST_F(WorldNodes, GroupsOpenChildListsOneLevelDown) {
  node_group_begin();
  uint32_t group = k_cull_node_pool;
  EXPECT_EQ(depth_level(), 1u);
  EXPECT_EQ(cull_read(group + 7), k_level1 | k_list_child);
  uint32_t inner = node_add_object(3);
  node_group_begin();  // empty
  uint32_t empty_group = k_cull_node_pool + 20;
  node_group_end();
  node_group_end();
  EXPECT_EQ(depth_level(), 0u);
  // Level 0's list stays open for the viewport's close.
  EXPECT_EQ(level_words(0), (std::vector<uint32_t>{group}));
  EXPECT_EQ(level_words(1), (std::vector<uint32_t>{inner, empty_group | k_list_end_mark}));
  EXPECT_EQ(cull_read(empty_group + 7), k_level2 | k_list_child);
  EXPECT_EQ(level_words(2), (std::vector<uint32_t>{k_list_empty}));
  EXPECT_EQ(rec->count(scene_call::group_end), 2u);
  EXPECT_EQ(rec->of(scene_call::node)[0].node.kind, k_node_group);
  EXPECT_EQ(rec->of(scene_call::node)[0].node.object, 0xFFFFu);
  EXPECT_EQ(rec->of(scene_call::node)[0].node.link, k_level1 | k_list_child);
}

// The group value stack: a group begin pushes the top's value, or the
// override once a group end has set node word 1's bit 0; the end pops back
// to the value below and hands it to the next node as its word 1.
TEST_F(WorldNodes, TheGroupValueStackAcrossSixLevels) {
  EXPECT_EQ(peek32(k_group_stack), bits(1));  // frame begin's copy of the one
  for (uint32_t level = 1; level <= 6; level++) {
    plant32(peek32(k_group_top), 0x100 * level);  // what this level's begin pushes
    node_group_begin();
    EXPECT_EQ(peek32(k_group_top), k_group_stack + 4 * level);
    EXPECT_EQ(peek32(k_group_stack + 4 * level), 0x100u * level);
  }
  EXPECT_EQ(depth_level(), 6u);
  EXPECT_EQ(peek32(k_group_stack + 4 * 6), 0x600u);  // not past the stack's 16 words
  for (uint32_t level = 6; level >= 1; level--) {
    EXPECT_EQ(node_group_end(), (0x100u * level) | 1) << level;
    EXPECT_EQ(peek32(k_node_word1), (0x100u * level) | 1);
    EXPECT_EQ(peek32(k_group_value), 0x100u * level);
    EXPECT_EQ(peek32(k_group_top), k_group_stack + 4 * (level - 1));
  }
  EXPECT_EQ(depth_level(), 0u);
  // With the override bit set, the next begin pushes the override value,
  // and the group node takes word 1 as it stands.
  plant32(k_group_value, 0xABC0);
  plant32(k_node_word1, 1);
  node_group_begin();
  EXPECT_EQ(peek32(k_group_stack + 4), 0xABC0u);
  EXPECT_EQ(cull_read(peek32(k_next_node) - 10 + 1), 1u);
}

// ---- guest entries -------------------------------------------------------------------------

TEST_F(WorldNodes, NodeEntriesLeaveTheirRegisters) {
  kt_ctx.r[1] = 0x1EFF00;
  kt_ctx.xer = 0;
  kt_ctx.r[3] = 4;
  kt_call(k_fn_node_add_object);
  EXPECT_EQ(kt_ctx.r[3], k_cull_node_pool);
  EXPECT_EQ(kt_ctx.r[5], cull_guest(k_guest_cull_hi_copy, k_cull_node_pool));
  EXPECT_EQ(kt_ctx.r[4], k_list_positions);
  EXPECT_EQ(kt_ctx.r[6], k_level0 + 1);
  EXPECT_EQ(kt_ctx.r[2], (k_level0 * 4) & ~0x02000000u);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_EQ(kt_ctx.r[10], 0x1EFF00u - 16);
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_eq);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);

  kt_ctx.r[3] = 5;
  kt_call(k_fn_node_add_object_at);
  EXPECT_EQ(kt_ctx.r[3], k_cull_node_pool + 10);
  EXPECT_EQ(kt_ctx.r[6], k_level0 + 2);

  kt_ctx.r[10] = 0;
  kt_call(k_fn_node_group_begin);
  EXPECT_EQ(kt_ctx.r[10], 0x1EFF00u - 16);
  EXPECT_EQ(depth_level(), 1u);

  // An empty child list: EQ, r6 the position after the empty-list word.
  kt_call(k_fn_node_group_end);
  EXPECT_EQ(kt_ctx.cr >> 28 & 0xE, k_cr_eq);
  EXPECT_EQ(kt_ctx.r[2], (k_level1 * 4) & ~0x02000000u);
  EXPECT_EQ(kt_ctx.r[6], k_level1 + 1);
  EXPECT_EQ(kt_ctx.r[4], k_group_stack);
  EXPECT_EQ(kt_ctx.r[3], peek32(k_node_word1));

  // A child list whose last word is a node id (positive): GT, r6 that word's id.
  kt_call(k_fn_node_group_begin);
  kt_ctx.r[3] = 1;
  kt_call(k_fn_node_add_object);
  kt_call(k_fn_node_group_end);
  EXPECT_EQ(kt_ctx.cr >> 28 & 0xE, k_cr_gt);
  EXPECT_EQ(kt_ctx.r[6], k_level1 + 1);
  EXPECT_EQ(kt_ctx.r[2], ((k_level1 + 1) * 4) & ~0x02000000u);

  // A negative last word: LT.
  kt_call(k_fn_node_group_begin);
  kt_ctx.r[3] = 0x80000001;
  kt_call(k_fn_queue_put);
  kt_call(k_fn_node_group_end);
  EXPECT_EQ(kt_ctx.cr >> 28 & 0xE, k_cr_lt);
}

TEST_F(WorldNodes, ListEntriesLeaveTheirRegisters) {
  plant32(0x170000, 2), plant32(0x170004, 3);
  kt_ctx.xer = 0;
  kt_ctx.r[3] = 0x170000;
  kt_ctx.r[4] = 2;
  kt_call(k_fn_list_put_objects);
  EXPECT_EQ(kt_ctx.r[3], 0x1000C0u);
  EXPECT_EQ(kt_ctx.r[4], k_list_positions);
  EXPECT_EQ(kt_ctx.r[6], k_level0 + 2);
  EXPECT_EQ(kt_ctx.r[2], cull_guest(k_guest_cull_hi_copy, k_level0 + 2));
  EXPECT_EQ(kt_ctx.r[10], 0x170008u);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.cr >> 28 & 0xE, k_cr_eq);

  kt_ctx.cr = 0;
  kt_ctx.r[3] = 0x170000;
  kt_ctx.r[4] = 0;
  kt_ctx.r[6] = 0x5A5A;
  kt_call(k_fn_list_put_objects);
  EXPECT_EQ(kt_ctx.cr >> 28 & 0xE, k_cr_eq);
  EXPECT_EQ(kt_ctx.r[6], 0x5A5Au);

  kt_ctx.r[3] = 6;
  kt_call(k_fn_list_put_object);
  EXPECT_EQ(kt_ctx.r[6], k_level0 + 3);
  EXPECT_EQ(kt_ctx.r[2], ((k_level0 + 2) * 4) & ~0x02000000u);

  kt_call(k_fn_list_close);
  EXPECT_EQ(cull_read(k_level0 + 2), 0x100180u | k_list_end_mark);

  for (uint32_t entry : {k_fn_mtx_to_slot, k_fn_mtx_to_slot2}) {
    kt_ctx.r[3] = 40;
    kt_call(entry);
    EXPECT_EQ(cull_read(k_cull_matrix_table + 12 * 40), bits(10.5f));
    EXPECT_EQ(rec->last(scene_call::mtx_slot).a, 40u);
    plant32(k_guest_cull_hi_copy + 4 * (k_cull_matrix_table + 12 * 40 - k_cull_hi_word_base), 0);
  }
}

// ---- the mirror -------------------------------------------------------------------------------

// A seeded random build of at most 717 nodes in groups up to 6 deep, with
// list words and object lists between them.
void random_build(uint32_t seed) {
  kt_test::rng_t rng(seed);
  r3d_frame_begin();
  uint32_t nodes = 0;
  for (int step = 0; step < 900 && nodes < 700; step++) {
    uint32_t depth = depth_level();
    uint32_t choice = rng.bits(3);
    for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = rng.uniform(-100, 100);
    plant32(k_node_word1, rng.bits(2) == 0 ? rng.bits(32) : 0);
    plant32(k_node_word2, rng.bits(32));
    if (choice < 3) {
      node_add_object(rng.bits(4));
      nodes++;
    } else if (choice == 3) {
      node_add_object_at(rng.bits(4));
      nodes++;
    } else if (choice == 4 && depth < 6) {
      node_group_begin();
      nodes++;
    } else if (choice == 5 && depth > 0) {
      node_group_end();
    } else if (choice == 6) {
      list_put_word(rng.bits(24));
    } else {
      for (uint32_t i = 0; i < 3; i++) plant32(0x170000 + 4 * i, rng.bits(4));
      r3d_list_put_objects(0x170000, 3);
    }
  }
  while (depth_level() > 0) node_group_end();
  r3d_list_close();
}

// Every culling word the world wrote is what the calls mirrored, both in
// the recording fake and in the scene model's own copy.
TEST_F(WorldNodes, TheMirrorEqualsTheCullingCopy) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    rec->clear();
    random_build(seed);
    EXPECT_GT(peek32(k_next_node), k_cull_node_pool + 10 * 300);
    for (uint32_t id = k_cull_viewports; id < k_list_area_end; id++) {
      ASSERT_EQ(rec->mirror_word(id), cull_read(id)) << std::hex << id;
    }
  }
}

TEST_F(WorldNodes, TheSceneModelsCopyEqualsTheCullingCopy) {
  rec.reset();  // the scene model's own calls
  r3d_api_prealloc();
  r3d_lists_init();
  random_build(7);
  kt_test::scene_writer().dma_all().flush();
  size_t size = 0;
  const uint32_t* hi = r3d_api_native_hi(&size);
  ASSERT_NE(hi, nullptr);
  for (uint32_t id = k_cull_viewports; id < k_list_area_end; id++) {
    ASSERT_EQ(hi[id - k_cull_hi_word_base], cull_read(id)) << std::hex << id;
  }
}

}  // namespace
