// The D9 packet apply: the shadow sheet's tile compares and the uploads
// they make with each kind of back end, the private page, a second apply,
// the stale atlas textures, and the mesh slots a whole arena and its
// ranges leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/slots.h"
#include "tests/render/d9/d9_fixture.h"

namespace {

using kt_test::D9Core;
using kt_test::d9_hand_packet;
using kt_test::d9_ops_record;

// The tests hand-build packets, pass them to the packet apply with a recording back end, and check
// two results: the calls the back end received, in order, and the state the core keeps. That state
// (shadow sheet, tile masks, dirty blocks, atlas, mesh slots) is global, so one apply's outcome
// depends on those before it. The fixture clears it around each test, and most table-driven tests
// clear it again per case. A hand packet points into its own vectors, so it has to outlive the
// apply that reads it.
class D9Apply : public D9Core {};

// Never 0, so every texel differs from a cleared shadow and marks its tile. The largest value used
// here, at (2055, 2047), is 20,527: nothing wraps, and 0xBEEF cannot match it.
uint16_t texel_of(uint32_t r, uint32_t c) { return uint16_t(r * 7 + c * 3 + 1); }

std::vector<std::string> sheet_calls(const d9_ops_record& rec) {
  std::vector<std::string> out;
  // Cuts at whichever marker comes first. A call with neither gives npos twice, and substr then
  // keeps it whole, as for "sheet_done".
  for (const std::string& call : rec.calls) out.push_back(call.substr(0, std::min(call.find(" masks"), call.find(" #"))));
  return out;
}

TEST_F(D9Apply, AChunkPastRow2047GoesUpAsTwoTileCallsAndLandsAtTheTop) {
  d9_ops_record rec;
  d9_hand_packet hand;
  // 2,040 + 16 passes the sheet's end by 8, so the chunk splits into rows 2,040 to 2,047 and rows
  // 0 to 7.
  r3d_d9_apply(hand.chunk(2040, 16, texel_of).sheet_packet(), &rec.ops);
  EXPECT_EQ(sheet_calls(rec), (std::vector<std::string>{"sheet_tiles 2040 8", "sheet_tiles 0 8", "sheet_done"}));
  const uint16_t* shadow = r3d_d9_shadow();
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow[2040 * 2048 + 5], texel_of(2040, 5));
  // Row 2,055 of the chunk lands on shadow row 2,055 - 2,048 = 7; row 8 is the first left
  // untouched.
  EXPECT_EQ(shadow[7 * 2048 + 2047], texel_of(2055, 2047));
  EXPECT_EQ(shadow[8 * 2048], 0);
  EXPECT_EQ(r3d_d9_tile_masks()[3], ~0ull);
  EXPECT_EQ(hand.staging.applied, 1);
}

TEST_F(D9Apply, ARowLikeItsShadowChangesNoTileAndARowChangedOnceOneTile) {
  d9_ops_record rec;
  d9_hand_packet first(1);
  r3d_d9_apply(first.chunk(100, 1, texel_of).sheet_packet(), &rec.ops);
  d9_hand_packet same(2);
  r3d_d9_apply(same.chunk(100, 1, texel_of).sheet_packet(), &rec.ops);
  // Masks and dirty blocks tell of the latest apply alone: the first apply's marks are gone after
  // an identical second one.
  EXPECT_EQ(r3d_d9_tile_masks()[100], 0u);
  const uint8_t* dirty = r3d_d9_dirty_blocks();
  EXPECT_EQ(std::count(dirty, dirty + k_d9_blocks, 0), int(k_d9_blocks));
  d9_hand_packet one(3);
  r3d_d9_apply(one.chunk(100, 1, [](uint32_t r, uint32_t c) { return c == 70 ? 0xBEEF : texel_of(r, c); })
                   .sheet_packet(),
               &rec.ops);
  // A mask bit stands for 32 texels, so column 70 sets bit 70 / 32 = 2.
  EXPECT_EQ(r3d_d9_tile_masks()[100], 1ull << 2);
  EXPECT_EQ(std::count(dirty, dirty + k_d9_blocks, 0), int(k_d9_blocks) - 1);
  // Blocks are 32 x 32 texels, 64 to a row of blocks: row 100 is in block row 3, giving index 3 *
  // 64 + 2 = 194.
  EXPECT_EQ(dirty[(100 / 32) * 64 + 2], 1);
  // Each apply still hands its rows up; a tile call with an empty mask is
  // the back end's to skip.
  EXPECT_EQ(rec.count("sheet_tiles 100 1"), 3);
}

struct backend_case {
  const char* name;
  bool tiles, rows, done, whole;
  std::vector<std::string> calls;
};

TEST_F(D9Apply, EachKindOfBackEndGetsTheRowsItCanTake) {
  // Tiles win over rows when both are there, and the whole sheet is sent only when neither is. The
  // done call follows tiles only: the rows case has it, yet gets none.
  const backend_case cases[] = {
      {"tiles and done", true, true, true, true, {"sheet_tiles 5 3", "sheet_private 10 2", "sheet_done"}},
      {"tiles alone", true, false, false, true, {"sheet_tiles 5 3", "sheet_private 10 2"}},
      {"rows", false, true, true, true, {"sheet_rows 5 3", "sheet_private 10 2"}},
      {"the whole sheet", false, false, true, true, {"sheet_private 10 2", "sheet"}},
      {"nothing", false, false, false, false, {"sheet_private 10 2"}},
  };
  for (const backend_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    d9_ops_record rec;
    if (!c.tiles) rec.ops.sheet_tiles = nullptr;
    if (!c.rows) rec.ops.sheet_rows = nullptr;
    if (!c.done) rec.ops.sheet_done = nullptr;
    if (!c.whole) rec.ops.sheet = nullptr;
    d9_hand_packet hand;
    // A chunk that starts at 2,048 or later belongs to the private page and does not wrap: 2,058
    // is its row 10.
    hand.chunk(5, 3, texel_of).chunk(2058, 2, [](uint32_t, uint32_t c) { return c; });
    r3d_d9_apply(hand.sheet_packet(), &rec.ops);
    EXPECT_EQ(sheet_calls(rec), c.calls);
    // The private rows went up as staged, after the shadow's.
    EXPECT_EQ(r3d_d9_shadow()[6 * 2048 + 9], texel_of(6, 9));
  }
}

TEST_F(D9Apply, APacketAppliedOnceIsNotAppliedAgain) {
  d9_ops_record rec;
  d9_hand_packet hand;
  r3d_d9_packet_t* p = hand.chunk(0, 4, texel_of).sheet_packet();
  r3d_d9_apply(p, &rec.ops);
  // Counted between the two applies, so that one extra call of any kind would show.
  const size_t calls = rec.calls.size();
  r3d_d9_apply(p, &rec.ops);
  EXPECT_EQ(rec.calls.size(), calls);
}

// ---- stale atlas textures ----

struct stale_case {
  const char* name;
  uint32_t row, column;  // the texel changed
  bool evicted;
};

TEST_F(D9Apply, ATextureGoesStaleWhenAnyOfItsLevelsLiesOnAChangedBlock) {
  // A 32 x 32 texture at (64, 32) of page 1: level 0 is rows 1,056 to
  // 1,087 of the sheet, level 3 (4 x 4) starts at (1,800, 1,924).
  const stale_case cases[] = {
      {"level 0", 1060, 70, true},
      {"level 3 alone", 1925, 1801, true},
      {"level 4 alone", 1986, 1928, true},  // (2 x 2 at (1,924, 1,986))
      {"another page", 60, 70, false},
      {"beside it", 1060, 130, false},
  };
  // Staleness goes by 32 x 32 block, not by texel: column 1,928 is outside the 2 x 2 level at
  // 1,924, but both are in block column 60.
  for (const stale_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    d9_ops_record rec;
    d9_hand_packet first(1);
    // Only row 0 is filled, so the rows changed later are still 0 in the shadow. The second
    // packet's zeros then match, and its one odd texel dirties a single block.
    r3d_d9_apply(first.chunk(0, 1, texel_of).sheet_packet(), &rec.ops);
    const uint32_t index = r3d_d9_tc_index({64, 32, 1, 0, 0});
    ASSERT_EQ(r3d_d9_tc_make(&rec.ops, index, 64, 32, 1, 0, 0, 0, 0), 0);
    const uint32_t epoch = r3d_d9_tc_epoch();
    d9_hand_packet change(2);
    r3d_d9_apply(change.chunk(c.row, 1, [&](uint32_t, uint32_t col) { return col == c.column ? 0x1234 : 0; })
                     .sheet_packet(),
                 &rec.ops);
    EXPECT_EQ(r3d_d9_tc_control(index) == 0, c.evicted);
    // The epoch has to move with an eviction and stand still without one.
    EXPECT_EQ(r3d_d9_tc_epoch() != epoch, c.evicted);
    r3d_d9_tc_stats_t stats;
    r3d_d9_tc_stats(&stats);
    EXPECT_EQ(stats.resident, c.evicted ? 0u : 1u);
  }
}

// ---- the arena and the mesh slots ----

TEST_F(D9Apply, AWholeArenaGivesEveryLiveMeshASlotThatLearnsItsTextures) {
  d9_ops_record rec;
  std::vector<gm_vertex_t> arena(40);
  for (gm_vertex_t& v : arena) {
    v.state = k_gm_textured;
    v.texture = 7;
  }
  const std::vector<uint32_t> indices(30, 0);
  // The third mesh runs to 35 + 10 = 45, past the 40 vertices. It still gets a slot, but one with
  // no textures.
  const gm_mesh_range_t meshes[] = {{0, 10, 0, 12}, {10, 20, 12, 18}, {35, 10, 0, 3}};  // the last past the end
  // This slot must not survive the whole arena: mesh 0 takes slot 0 afresh, and the others follow
  // in table order.
  r3d_d9_slot_range(0, 5);                                                                 // given up
  d9_hand_packet hand;
  r3d_d9_upload_t& u = hand.entry();
  u.whole = u.by_ref = 1;
  u.arena = arena.data();
  u.n_vertices = 40;
  u.index_arena = indices.data();
  u.n_indices = 30;
  u.meshes = meshes;
  u.n_meshes = 3;
  hand.staging.whole = 1;
  r3d_d9_apply(&hand.packet, &rec.ops);
  ASSERT_EQ(rec.calls.size(), 1u);
  // The prefix ends in a space so that a count such as 30 would not pass for 3.
  EXPECT_EQ(rec.calls[0].rfind("reset 40 30 meshes 3 ", 0), 0u);
  EXPECT_EQ(r3d_d9_mesh_slot(0), 0);
  EXPECT_EQ(r3d_d9_mesh_slot(10), 1);
  EXPECT_EQ(r3d_d9_mesh_slot(35), 2);
  r3d_d9_tex_pair_t pairs[k_d9_slot_textures];
  EXPECT_EQ(r3d_d9_slot_textures(1, pairs), 1u);
  EXPECT_EQ(r3d_d9_slot_textures(2, pairs), 0u);  // its vertices lie past the arena
}

struct keep_case {
  const char* name;
  int by_ref;
  uint32_t count;
  int uv_only;
  int kept;
};

TEST_F(D9Apply, ATextureCoordinateRangeOfAWholeMeshKeepsItsSlot) {
  // A slot is kept only if the range is marked uv-only and its vertex count equals the slot's,
  // here 10.
  const keep_case cases[] = {
      {"staged, the mesh's count", 0, 10, 1, 1},
      {"staged, another count", 0, 8, 1, 0},
      {"staged, not uv-only", 0, 10, 0, 0},
      {"by reference, the mesh's count", 1, 10, 1, 1},
      {"by reference, another count", 1, 8, 1, 0},
  };
  for (const keep_case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    d9_ops_record rec;
    std::vector<gm_vertex_t> arena(30);
    for (uint32_t k = 0; k < 30; ++k) {
      arena[k].state = k_gm_textured;
      arena[k].texture = k < 20 ? 5 : 9;
    }
    const std::vector<uint32_t> indices(60, 1);
    r3d_d9_slot_range_with(20, 10, arena.data() + 20);  // slot 0
    r3d_d9_slot_range_with(0, 10, arena.data());        // slot 1
    // Changed after slot 0 has learned texture 9, so the texture read back tells a kept slot (9)
    // from a new one (11).
    for (uint32_t k = 20; k < 30; ++k) arena[k].texture = 11;
    d9_hand_packet hand;
    hand.range(20, c.count, 6, 6, c.uv_only).range(0, 2, 0, 3, 0);
    // Staged, the two ranges' vertices stand back to back.
    std::vector<gm_vertex_t> staged(arena.begin() + 20, arena.begin() + 20 + c.count);
    staged.insert(staged.end(), arena.begin(), arena.begin() + 2);
    r3d_d9_packet_t* p = c.by_ref ? hand.ranges_by_ref(arena, indices) : hand.staged_ranges(staged.data(), indices.data());
    r3d_d9_apply(p, &rec.ops);
    ASSERT_EQ(rec.calls.size(), 2u);
    // The count is recorded without the uv-only bit that staged ranges carry in it.
    EXPECT_EQ(rec.calls[0].rfind("range 20 " + std::to_string(c.count) + " 6 6 kept " + std::to_string(c.kept), 0),
              0u)
        << rec.calls[0];
    EXPECT_EQ(rec.calls[1].rfind("range 0 2 0 3 kept 0", 0), 0u) << rec.calls[1];
    // The kept flag speaks for one range at a time and must be 0 again once the apply returns.
    EXPECT_EQ(rec.ops.rows_compact_range_kept.second, 0u);
    // A kept slot keeps what it learned; a new one learns the range's
    // vertices.
    const int slot = r3d_d9_mesh_slot(20);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(r3d_d9_slot_at(uint32_t(slot)).count, c.count);
    r3d_d9_tex_pair_t pairs[k_d9_slot_textures];
    ASSERT_EQ(r3d_d9_slot_textures(uint32_t(slot), pairs), 1u);
    EXPECT_EQ(pairs[0].texture, c.kept ? 9u : 11u);
  }
}

TEST_F(D9Apply, ARangeByReferencePastTheArenasIsSkipped) {
  d9_ops_record rec;
  const std::vector<gm_vertex_t> arena(16);
  const std::vector<uint32_t> indices(12, 0);
  d9_hand_packet hand;
  // The first range needs 18 of 16 vertices and the second 13 of 12 indices. The third fits and
  // must still go up after the two skipped.
  hand.range(10, 8, 0, 3, 0).range(0, 4, 10, 3, 0).range(2, 4, 0, 6, 0);
  r3d_d9_apply(hand.ranges_by_ref(arena, indices), &rec.ops);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].rfind("range 2 4 0 6 ", 0), 0u);
}

TEST_F(D9Apply, TheWorstApplyIsKeptUntilItsWindowIsRead) {
  char text[320];
  r3d_d9_apply_window(text, sizeof text);
  EXPECT_STREQ(text, "none");
  d9_ops_record rec;
  d9_hand_packet hand(42);
  r3d_d9_apply(hand.chunk(0, 64, texel_of).sheet_packet(), &rec.ops);
  // Reading the window also empties it, so the next read gives "none" until another apply.
  r3d_d9_apply_window(text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("field 42 ", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("(64 rows: compare + copy"), std::string::npos) << text;
  r3d_d9_apply_window(text, sizeof text);
  EXPECT_STREQ(text, "none");
}

}  // namespace
