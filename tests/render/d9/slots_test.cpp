// The D9 mesh slots and vertex packing: the free stack's order, ranges
// that overlap live meshes, the table's limits, the slot memo, texture
// learning, the index mode, the 128-byte vertex and the fixed tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/slots.h"
#include "tests/render/d9/d9_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::D9Core;

class D9Slots : public D9Core {};

// Returns a copy taken at the call, so a test must call it again after each change.
r3d_d9_slot_counts_t counts() {
  r3d_d9_slot_counts_t c;
  r3d_d9_slot_counts(&c);
  return c;
}

// Ranges take slots from a stack whose top is at first 0, then 1, then 2. Sending a live mesh's
// range again pushes its slot and pops it straight back, so an updated mesh keeps its slot.
TEST_F(D9Slots, FreeSlotsAreHandedOutFromZeroAndAFreedOneComesBackFirst) {
  r3d_d9_slot_range(0, 10);
  r3d_d9_slot_range(10, 10);
  r3d_d9_slot_range(20, 10);
  EXPECT_EQ(r3d_d9_mesh_slot(0), 0);
  EXPECT_EQ(r3d_d9_mesh_slot(10), 1);
  EXPECT_EQ(r3d_d9_mesh_slot(20), 2);
  r3d_d9_slot_range(10, 10);  // slot 1 freed, then taken again
  EXPECT_EQ(r3d_d9_mesh_slot(10), 1);
  EXPECT_EQ(counts().live, 3u);
}

// The new range covers vertices 5 to 14 and so cuts into both 0 to 9 and 10 to 19. Slots 0 and 1
// are freed in that order and 1 is taken again, which with slot 2 for 30 to 34 leaves two live.
TEST_F(D9Slots, ARangeOverTwoMeshesFreesBothAndTakesOneSlot) {
  r3d_d9_slot_range(0, 10);
  r3d_d9_slot_range(10, 10);
  r3d_d9_slot_range(30, 5);
  r3d_d9_slot_range(5, 10);
  EXPECT_EQ(counts().live, 2u);
  EXPECT_EQ(r3d_d9_mesh_slot(0), -1);
  EXPECT_EQ(r3d_d9_mesh_slot(10), -1);
  EXPECT_EQ(r3d_d9_mesh_slot(5), 1);  // the last freed, on top of the stack
  // Vertices the old meshes kept outside the new range belong to nobody.
  EXPECT_EQ(r3d_d9_vertex_slot(2), -1.0f);
  EXPECT_EQ(r3d_d9_vertex_slot(17), -1.0f);
  EXPECT_EQ(r3d_d9_vertex_slot(14), 1.0f);
  EXPECT_EQ(r3d_d9_vertex_slot(31), 2.0f);
}

// A mesh is looked up by its first vertex alone, while the owner table answers for each vertex.
// For the range 100 to 119, vertex 105 has slot 0 but names no mesh, and 120 is already outside.
TEST_F(D9Slots, AVertexInsideAMeshHasTheMeshsSlotButStartsNone) {
  r3d_d9_slot_range(100, 20);
  EXPECT_EQ(r3d_d9_slot_of_mesh(105), k_d9_no_slot);
  EXPECT_EQ(r3d_d9_vertex_slot(105), 0.0f);
  EXPECT_EQ(r3d_d9_vertex_slot(120), -1.0f);
  EXPECT_EQ(r3d_d9_vertex_slot(1u << 30), -1.0f);  // past the owner table
  // The memo answers within a picture; a reset makes it stale.
  EXPECT_EQ(r3d_d9_slot_of_mesh(100), 0);
  EXPECT_EQ(r3d_d9_slot_of_mesh(100), 0);
  // The memo just answered for mesh 100, so this shows that it does not outlive the slots it was
  // filled from.
  r3d_d9_slots_reset();
  EXPECT_EQ(r3d_d9_slot_of_mesh(100), k_d9_no_slot);
}

TEST_F(D9Slots, WithEverySlotLiveANewRangeGetsNoneAndCountsAFailure) {
  // The ranges abut without overlapping, so none frees another's slot and each takes a new one.
  for (uint32_t k = 0; k < k_d9_slots; ++k) r3d_d9_slot_range(k * 2, 2);
  EXPECT_EQ(counts().live, k_d9_slots);
  EXPECT_EQ(counts().failures, 0u);
  // This range overlaps no live mesh either, so there is nothing to free for it. Its vertices stay
  // without an owner, and the live meshes keep their slots.
  r3d_d9_slot_range(k_d9_slots * 2, 4);
  EXPECT_EQ(counts().failures, 1u);
  EXPECT_EQ(r3d_d9_mesh_slot(k_d9_slots * 2), -1);
  EXPECT_EQ(r3d_d9_vertex_slot(k_d9_slots * 2 + 1), -1.0f);
  EXPECT_EQ(counts().most_live, k_d9_slots);
}

// The new size follows from the end of the range: 1010 + 505 + 65536 = 67051.
TEST_F(D9Slots, TheOwnerTableGrowsByHalfAndSixtyFourThousand) {
  r3d_d9_slot_range(1000, 10);
  EXPECT_EQ(counts().owners, 1010u + 505 + 65536);
  // A range whose end passes 32 bits finds no room and changes nothing.
  r3d_d9_slot_range(0xFFFFFFF0u, 0x20);
  EXPECT_EQ(counts().live, 1u);
}

// Textures 0 to 16 come first, then 3 three more times, each vertex doubled. The first sixteen
// fill the slot's list, texture 16 is counted past it at both sightings, and the repeats of 3 are
// already known and count for nothing.
TEST_F(D9Slots, ASlotLearnsUpToSixteenDistinctTexturesWithTheirWrapCodes) {
  std::vector<gm_vertex_t> vertices;
  for (uint32_t k = 0; k < 20; ++k) {
    gm_vertex_t v{};
    v.state = k_gm_textured | (k == 0 ? k_gm_mirror_u | k_gm_contour : 0);
    v.texture = k < 17 ? k : 3;  // 17 distinct, then repeats
    vertices.push_back(v);
    vertices.push_back(v);  // the same pair twice in a row
  }
  gm_vertex_t plain{};
  plain.texture = 99;  // not textured: not learned
  vertices.push_back(plain);
  // This form of the call also hands over the vertices, which the slot learns its textures from.
  r3d_d9_slot_range_with(0, uint32_t(vertices.size()), vertices.data());
  r3d_d9_tex_pair_t pairs[k_d9_slot_textures];
  ASSERT_EQ(r3d_d9_slot_textures(0, pairs), 16u);
  EXPECT_EQ(pairs[0].texture, 0u);
  EXPECT_EQ(pairs[0].wrap, 5u);  // mirror in u, alpha-tested
  EXPECT_EQ(pairs[15].texture, 15u);
  EXPECT_EQ(pairs[15].wrap, 0u);
  EXPECT_EQ(counts().textures_past, 2u);  // texture 16, seen twice
  EXPECT_EQ(r3d_d9_slot_epoch(0), 0u);
}

// The texts of both switches, null for unset, and the mode they should give.
struct mode_case {
  const char* name;
  const char* idx16;
  const char* base;
  int mode;
};

// The 16-bit switch wins when both are on. A text such as yes does not turn it on, so that case
// falls through to the base switch and gives 1.
TEST_F(D9Slots, TheIndexModeComesFromItsTwoSwitches) {
  const mode_case cases[] = {
      {"neither", nullptr, nullptr, 0},
      {"base", nullptr, "1", 1},
      {"16-bit", "1", nullptr, 2},
      {"16-bit before base", "1", "1", 2},
      {"base of 0", nullptr, "0", 0},
      {"16-bit of yes", "yes", "1", 1},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::scoped_switch idx16("KT_D9_IDX16", c.idx16);
    kt_test::scoped_switch base("KT_D9_BASE", c.base);
    // The mode is kept once read, so the reset makes each case read its own switches.
    r3d_d9_mesh_reset();
    EXPECT_EQ(r3d_d9_idx_mode(), c.mode);
  }
}

// ---- the 128-byte vertex ----

struct size_case {
  // A code c stands for 32 << c texels: 3 gives 256 and 7 gives 4096. The level count follows the
  // smaller side, 7 for 256, 6 for 128 and 4 for 32, and is 10 for 4096 square.
  uint32_t width_code, height_code;
  float width, height, levels;
};

TEST_F(D9Slots, TheTextureSizeCodesPackToTexelsAndALevelCount) {
  const size_case cases[] = {
      {3, 5, 256, 1024, 7},
      {7, 7, 4096, 4096, 10},
      {0, 6, 32, 2048, 4},
      {7, 2, 4096, 128, 6},
  };
  for (const size_case& c : cases) {
    gm_vertex_t v{};
    // Three bits each: the width code from bit 26, the height code in the top bits from 29.
    v.texture = c.width_code << 26 | c.height_code << 29;
    r3d_d9_vertex_t out;
    r3d_d9_pack_vertex(&v, &out);
    EXPECT_EQ(out.f[28], c.width) << c.width_code;
    EXPECT_EQ(out.f[29], c.height) << c.height_code;
    EXPECT_EQ(out.f[30], c.levels) << c.width_code << " " << c.height_code;
  }
}

TEST_F(D9Slots, EveryFieldOfTheArenaVertexLandsInItsFloat) {
  gm_vertex_t v = kt_test::d9_vertex(3);
  v.uv[1] = -2.5f;
  // Each bit field gets its own value, so one read from the wrong place shows up as a wrong float
  // below.
  v.state = 0x7FF | 2u << 12 | 17u << 14 | 45u << 19;
  v.texture = 2047u | 1023u << 11 | 1u << 21 | 9u << 22 | 1u << 26 | 4u << 29;
  // The bits above the low 12 are set on purpose and must be masked off, as must the top byte of
  // the direct colour. The 24 bits left, 16777215, still fit a float exactly.
  v.colour_index = 0xABC | 0xF000;
  v.direct_colour = 0xFFFFFF | 0xFF000000u;
  r3d_d9_vertex_t out;
  r3d_d9_pack_vertex(&v, &out);
  // The first 18 floats are copied bit for bit; the packed words are spread over floats 18 to 31.
  // The size codes 1 and 4 become 64 and 512 with 5 levels.
  EXPECT_EQ(std::memcmp(out.f, &v, 18 * 4), 0);
  const float expect[] = {0xABC, 16777215, 2047, 2, 17, 45, 2047, 1023, 1, 9, 64, 512, 5, 0};
  for (int k = 0; k < 14; ++k) EXPECT_EQ(out.f[18 + k], expect[k]) << "float " << 18 + k;
  EXPECT_EQ(r3d_d9_pack_check(), 0u);
}

// Float 31 holds the slot of the vertex's arena index. Packing five from index 10 covers 10 to 14:
// two in slot 0, two in slot 1, and 14 with no owner, so -1.
TEST_F(D9Slots, PackedAtAnArenaIndexAVertexCarriesItsSlot) {
  r3d_d9_slot_range(10, 2);
  r3d_d9_slot_range(12, 2);
  std::vector<gm_vertex_t> in(5, kt_test::d9_vertex(1));
  std::vector<r3d_d9_vertex_t> out(5);
  r3d_d9_pack_vertices_at(in.data(), out.data(), 5, 10);
  const float expect[] = {0, 0, 1, 1, -1};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k].f[31], expect[k]);
  // Packed without an arena index, the slot float is plain 0, which does not mean that the vertex
  // is in slot 0.
  r3d_d9_pack_vertices(in.data(), out.data(), 5);
  EXPECT_EQ(out[0].f[31], 0.0f);
  uint32_t indices[] = {0, 1, 0xFFFFFFFFu}, rebased[3];
  r3d_d9_rebase(rebased, indices, 3, 5);
  EXPECT_EQ(rebased[1], 6u);
  EXPECT_EQ(rebased[2], 4u);  // wraps
}

// ---- the fixed tables ----

TEST_F(D9Slots, AfterThePreallocationTheTablesNeverGrow) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(r3d_d9_prealloc(2000), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[d9] round 25: the consumer's tables made at the boot (the sheet 8 MB, the slots' textures, "
                     "the instance rows, the texture cache's tables and decode buffers (round 26: 135168 + 136708 "
                     "texels, 8192 resident), 68536 vertex owners, 6400 runs)\n"),
            std::string::npos);
  // The same growth rule as for a range ending at 2000: 2000 + 1000 + 65536 = 68536.
  EXPECT_EQ(counts().owners, 2000u + 1000 + 65536);
  // Ends at 68010, inside the table, so it gets a slot. The next range ends at 68540, four past
  // the table, and is turned down without taking one.
  r3d_d9_slot_range(68000, 10);
  EXPECT_EQ(counts().live, 1u);
  r3d_d9_slot_range(68530, 10);  // would need more owners
  EXPECT_EQ(counts().live, 1u);
  EXPECT_EQ(counts().owners, 68536u);
  EXPECT_EQ(r3d_d9_prealloc(5000000), 0);  // made already
  EXPECT_EQ(counts().owners, 68536u);
  // The consumer's other tables are made; the atlas's decode buffers hold a
  // 512 x 256 texture and refuse a larger one rather than grow.
  EXPECT_NE(r3d_d9_shadow(), nullptr);
  EXPECT_TRUE(r3d_d9_tc_ready());
  kt_test::d9_ops_record rec;
  // Size codes 4 and 3 are 512 x 256, or 131072 texels, which fits the buffer of 135168. Codes 4
  // and 4 need 262144, so the second call returns -2 and counts one refusal.
  EXPECT_EQ(r3d_d9_tc_make(&rec.ops, 0, 0, 0, 0, 0, 0, 4, 3), 0);
  EXPECT_EQ(r3d_d9_tc_make(&rec.ops, 1, 32, 0, 0, 0, 0, 4, 4), -2);
  r3d_d9_tc_stats_t stats;
  r3d_d9_tc_stats(&stats);
  EXPECT_EQ(stats.refusals, 1u);
}

// The 512 x 512 request refused after the preallocation succeeds here, because the buffers may
// still grow.
TEST_F(D9Slots, WithoutThePreallocationTheAtlasBuffersGrowToATexture) {
  kt_test::d9_ops_record rec;
  kt_test::d9_hand_packet hand;
  // The sheet comes from an applied packet here, where the test above has it from the
  // preallocation.
  r3d_d9_apply(hand.chunk(0, 1, [](uint32_t, uint32_t) { return 1; }).sheet_packet(), &rec.ops);
  EXPECT_EQ(r3d_d9_tc_make(&rec.ops, 1, 32, 0, 0, 0, 0, 4, 4), 0);
}

}  // namespace
