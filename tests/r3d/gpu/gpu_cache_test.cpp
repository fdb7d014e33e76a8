// The GPU mesh cache: meshes of models in a test's own polygon RAM kept
// across builds (reuse, texture-coordinate patch, rebuild in place or at the
// ends and down into holes), the free lists, eviction by recency, the
// start-of-build drops, the dirty ranges and the order of a field's draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_work.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

// The first corner alone is given texture coordinates, 8 and 8. A coordinate unit is 1/8, as the
// patch test below shows, so both come to 1.0.
const std::vector<vertex_words> k_square = {vertex(1, 0, 0, 8, 8), vertex(1, 1, 0), vertex(0, 1, 0),
                                            vertex(0, 0, 0)};

// The smallest model used here: 3 vertices and 6 indices. A mesh keeps its indices as two lists
// one after the other, the opaque triangles and then all triangles, so an opaque triangle counts
// twice, 3 + 3, and an opaque quad takes 6 + 6 = 12.
model_words triangle() {
  return model_words().add(header(0, k_last), {vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 0)});
}
// One quad of 4 vertices and 12 indices; 8 and 24 when double-sided.
model_words quad(uint32_t sides = 0) { return model_words().add(header(k_quad, k_last | sides), k_square); }

// Gives each test empty caches and a zeroed polygon RAM of its own. Models are written with
// place(), a build is played by field(), and the static helpers read the cache's state back
// through its public calls, so the tests drive the cache without a scene or a draw list.
class GpuCache : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_scene_reset();
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    // Sized before data() is taken below. The work area keeps the bare pointer, so poly_ must not
    // be resized during a test.
    poly_.assign(0x10000, 0);
    r3d_work()->mem.poly = poly_.data();
    // The size is passed in bytes: 0x10000 words of 4 bytes are 0x40000.
    r3d_work()->mem.poly_bytes = poly_.size() * 4;
  }
  // Runs while poly_ still exists, so the caches are emptied before the words they were built from
  // go away.
  void TearDown() override {
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    r3d_scene_reset();
  }

  // The address counts words, not bytes. There is no bounds check: at plus the model's length must
  // stay within 0x10000. Writing a shorter model over a longer one leaves the old tail behind it.
  void place(const model_words& m, uint32_t at) {
    std::copy(m.words.begin(), m.words.end(), poly_.begin() + at);
  }
  // One GPU build that uses the models in order.
  static void field(const std::vector<uint32_t>& models = {}) {
    // The start must come before the uses: it raises the stamp that marks meshes as used and makes
    // the pending drops. The first field after a reset has stamp 2, and calling field() without
    // models just lets the cache age by one build.
    gm_build_start();
    for (uint32_t model : models) gm_mesh_use(model);
  }
  // A running total over builds, so a test that wants one build's work compares it with an earlier
  // reading.
  static uint64_t built() {
    uint64_t meshes = 0;
    gm_built_counts(&meshes, nullptr);
    return meshes;
  }
  // One past the highest vertex in use. Holes below it are included, so it can exceed the number
  // of live vertices.
  static uint32_t vertex_end() {
    uint32_t end = 0;
    gm_vertex_arena(&end, nullptr);
    return end;
  }
  // Asks for the arena's base on every call instead of holding it, because a build may grow the
  // arena.
  static const gm_vertex_t& vert(uint32_t i) { return gm_vertex_arena(nullptr, nullptr)[i]; }
  // Returns a copy, since the next build or acknowledgement changes the list. An empty result does
  // not by itself mean that nothing needs uploading: when the whole arena is dirty the list is
  // empty too and the flag named all is set.
  static std::vector<gm_dirty_t> dirty_ranges() {
    const gm_dirty_list_t* d = gm_dirty();
    return std::vector<gm_dirty_t>(d->ranges, d->ranges + d->count);
  }
  // Keeps the order of the list itself, so comparing with a literal also checks that the blocks
  // are sorted by start.
  static std::vector<std::pair<uint32_t, uint32_t>> blocks(const gm_free_list_t* list) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < list->count; i++) out.emplace_back(list->at[i].start, list->at[i].count);
    return out;
  }

  // The words are in the host's byte order, unlike those of the VROM, which the reuse test has to
  // swap.
  std::vector<uint32_t> poly_;
};

using block_list = std::vector<std::pair<uint32_t, uint32_t>>;

// ---- free lists ----

TEST_F(GpuCache, FreeBlocksMergeWithTheBlocksTheyTouch) {
  // Blocks are {start, count}: {10, 5} covers 10 to 14 and so touches a block that starts at 15.
  // In the bridging row {5, 5} ends where {10, 5} starts and starts where {0, 5} ends, so three
  // blocks become {0, 15}.
  struct Case {
    const char* what;
    block_list added;
    block_list held;
  } cases[] = {
      {"after the previous", {{10, 5}, {15, 5}}, {{10, 10}}},
      {"before the next", {{15, 5}, {10, 5}}, {{10, 10}}},
      {"bridging two blocks", {{0, 5}, {10, 5}, {5, 5}}, {{0, 15}}},
      {"a gap keeps them apart, sorted by start", {{20, 5}, {0, 5}, {10, 5}}, {{0, 5}, {10, 5}, {20, 5}}},
      {"an empty block is nothing", {{4, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A zeroed list is a valid empty one; its array appears when the first block is added.
    gm_free_list_t list{};
    for (const auto& [start, count] : c.added) gfree_add(&list, start, count);
    EXPECT_EQ(blocks(&list), c.held);
    // The list is local, so the test owns its array. In the row with the empty block the pointer
    // may still be null, which free accepts.
    std::free(list.at);
  }
}

TEST_F(GpuCache, TakingABlockPicksTheSmallestThatFitsAndShrinksIt) {
  gm_free_list_t list{};
  // Both blocks of 4 fit a request for 3, and the one at 20 wins and leaves {23, 1}. The request
  // for 4 then uses up {40, 4}, and the one for 5 takes the front of {0, 8} and leaves {5, 3}.
  for (const auto& [start, count] : block_list{{0, 8}, {20, 4}, {40, 4}, {60, 16}})
    gfree_add(&list, start, count);
  // 99 is none of the expected starts, so a take that reported success without writing the start
  // would be noticed.
  uint32_t start = 99;
  ASSERT_EQ(gfree_take(&list, 3, &start), 1);
  EXPECT_EQ(start, 20u);  // the earliest of the two smallest
  ASSERT_EQ(gfree_take(&list, 4, &start), 1);
  EXPECT_EQ(start, 40u);  // used up
  ASSERT_EQ(gfree_take(&list, 5, &start), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(blocks(&list), (block_list{{5, 3}, {23, 1}, {60, 16}}));
  // The largest block left holds 16 and blocks that do not touch cannot be joined, so 17 must be
  // refused.
  EXPECT_EQ(gfree_take(&list, 17, &start), 0);
  std::free(list.at);
}

// ---- reuse, patch and rebuild ----

TEST_F(GpuCache, ACachedMeshCostsNothingUntilItsWordsChange) {
  place(quad(), 0x100);
  field({0x100});
  const gm_mesh_t* mesh = gm_mesh_find(0x100);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->incomplete, 0);
  EXPECT_EQ(mesh->stamp, gm_stamp());
  EXPECT_EQ(built(), 1u);
  // Marks the upload as done. Without it the ranges of the first build would still be pending and
  // the check for an empty list below would fail.
  r3d_gpu_ack();

  // Used again, in the same build and the next: no build, nothing to upload.
  gm_mesh_use(0x100);
  field({0x100, 0x100});
  EXPECT_EQ(built(), 1u);
  EXPECT_TRUE(dirty_ranges().empty());

  // A VROM model is never compared again.
  std::vector<uint32_t> vrom(64, 0);
  const model_words tri = triangle();
  // VROM words are stored with their bytes reversed, so the host-order words of the model are
  // swapped on the way in.
  for (size_t i = 0; i < tri.words.size(); i++) vrom[i] = __builtin_bswap32(tri.words[i]);
  r3d_work()->mem.vrom = vrom.data();
  r3d_work()->mem.vrom_bytes = vrom.size() * 4;
  // 0x100000 is the first address past the 2^20 words of the polygon range, and it reads from the
  // start of vrom.
  field({0x100000});
  ASSERT_EQ(built(), 2u);
  // The model's words are wiped, so a comparison or a second decoding would show in the counts
  // below. Assigning the same 64 words keeps the storage where it is, and the pointer in the work
  // area stays valid.
  vrom.assign(64, 0);
  field({0x100000});
  EXPECT_EQ(built(), 2u);
  EXPECT_EQ(gm_mesh_find(0x100000)->vertex_count, 3u);
  // The vector dies with this function, before TearDown runs, so the work area must not keep
  // pointing at it.
  r3d_work()->mem.vrom = nullptr;
}

TEST_F(GpuCache, OnlyChangedTextureCoordinatesArePatchedInPlace) {
  // A model starts with 7 header words, and a vertex with 3 position words; the word after those
  // holds both coordinates.
  constexpr uint32_t k_uv_word = 0x100 + 7 + 3;  // the first vertex's coordinates
  // The coordinate word carries one value in each half: 32 in the upper and 4 in the lower, which
  // become 4.0 and 0.5. Changing any other word of the model needs a rebuild.
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t value;
    const char* uvpatch;
    bool patched;
  } cases[] = {
      {"a coordinate word", k_uv_word, 32u << 16 | 4, nullptr, true},
      {"a coordinate word, the patch switched off", k_uv_word, 32u << 16 | 4, "0", false},
      {"a position word", 0x100 + 7, coord(2), nullptr, false},
      {"a header word", 0x100 + 4, 0x12345600, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    kt_test::scoped_switch uvpatch("KT_R3D_UVPATCH", c.uvpatch);
    place(quad(), 0x100);
    // The triangle takes vertices 4 to 6, right behind the quad. The quad is therefore not the
    // last mesh in the arena, and finding it at vertex 0 afterwards shows that its own range was
    // used again.
    place(triangle(), 0x200);
    field({0x100, 0x200});
    const uint64_t before = built();
    r3d_gpu_ack();
    poly_[c.word] = c.value;
    field({0x100});
    const gm_mesh_t* mesh = gm_mesh_find(0x100);
    // A patch rewrites coordinates without decoding the model, so it is not counted as a built
    // mesh.
    EXPECT_EQ(built(), before + (c.patched ? 0 : 1));
    // Both ways the mesh stays where it was: patched, or rebuilt in place.
    EXPECT_EQ(mesh->first_vertex, 0u);
    ASSERT_EQ(dirty_ranges().size(), 1u);
    const gm_dirty_t range = dirty_ranges()[0];
    EXPECT_EQ(range.first_vertex, 0u);
    EXPECT_EQ(range.vertex_count, 4u);
    // A patch leaves the indices alone and has none to upload; a rebuild writes all 12 again.
    EXPECT_EQ(range.index_count, c.patched ? 0u : 12u);
    // uv_only runs parallel to the ranges, so entry 0 belongs to the range checked above.
    EXPECT_EQ(gm_dirty()->uv_only[0], c.patched ? 1 : 0);
    gm_cache_counts_t counts{};
    gm_cache_counts(&counts);
    EXPECT_EQ(counts.uv_patches, c.patched ? 1u : 0u);
    if (c.word == k_uv_word) {
      EXPECT_EQ(vert(0).uv[0], 32.0f * 0.125f);
      EXPECT_EQ(vert(0).uv[1], 4.0f * 0.125f);
    }
    // The copy follows the words, so the next build reuses the mesh.
    r3d_gpu_ack();
    field({0x100});
    EXPECT_TRUE(dirty_ranges().empty());
  }
}

TEST_F(GpuCache, AMeshThatOutgrowsItsRangeGoesToTheEndsAndLeavesAHole) {
  place(quad(), 0x100);      // vertices 0-3, indices 0-11
  place(triangle(), 0x200);  // vertices 4-6, indices 12-17
  field({0x100, 0x200});
  r3d_gpu_ack();

  // Double-sided, the quad needs 8 vertices: built at the ends.
  place(quad(k_double_sided), 0x100);
  field({0x100});
  const gm_mesh_t* grown = gm_mesh_find(0x100);
  // The arenas ended at vertex 7 and index 18, so the 8 new vertices take 7 to 14 and the 24
  // indices 18 to 41. The quad's old ranges, 4 vertices and 12 indices, become the holes.
  EXPECT_EQ(grown->first_vertex, 7u);
  EXPECT_EQ(grown->vertex_count, 8u);
  EXPECT_EQ(grown->first_opaque, 18u);
  EXPECT_EQ(blocks(gm_free_vertices()), (block_list{{0, 4}}));
  EXPECT_EQ(blocks(gm_free_indices()), (block_list{{0, 12}}));
  ASSERT_EQ(dirty_ranges().size(), 1u);
  EXPECT_EQ(dirty_ranges()[0].first_vertex, 7u);
  EXPECT_EQ(dirty_ranges()[0].index_count, 24u);

  // A new triangle is built at the ends, then moved down into the hole.
  place(triangle(), 0x300);
  // Built at vertex 15 and index 42, the triangle fits both holes and goes to 0 in each arena. The
  // ends fall back to 15 and 42, and 4 - 3 = 1 vertex and 12 - 6 = 6 indices stay free.
  field({0x300});
  const gm_mesh_t* moved = gm_mesh_find(0x300);
  EXPECT_EQ(moved->first_vertex, 0u);
  EXPECT_EQ(moved->first_opaque, 0u);
  // The opaque list takes indices 0 to 2, so the list of all triangles starts at 3.
  EXPECT_EQ(moved->first_all, 3u);
  EXPECT_EQ(vert(0).position[0], 1.0f);
  EXPECT_EQ(vertex_end(), 15u);
  uint32_t index_end = 0;
  gm_index_arena(&index_end, nullptr);
  EXPECT_EQ(index_end, 42u);
  EXPECT_EQ(blocks(gm_free_vertices()), (block_list{{3, 1}}));
  EXPECT_EQ(blocks(gm_free_indices()), (block_list{{6, 6}}));
  gm_cache_counts_t counts{};
  gm_cache_counts(&counts);
  EXPECT_EQ(counts.moved_meshes, 1u);
}

TEST_F(GpuCache, IndicesThatOutgrowTheirRangeMoveAloneToTheIndexEnd) {
  const std::vector<vertex_words> corners = {vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 0)};
  // Three triangles: 9 vertices, 18 indices.
  place(model_words().add(header(), corners).add(header(), corners).add(header(0, k_last), corners), 0x100);
  place(triangle(), 0x200);  // vertices 9-11, indices 18-23
  field({0x100, 0x200});
  r3d_gpu_ack();

  // Two quads: 8 vertices fit the 9, 24 indices do not fit the 18.
  place(model_words().add(header(k_quad), k_square).add(header(k_quad, k_last), k_square), 0x100);
  field({0x100});
  const gm_mesh_t* mesh = gm_mesh_find(0x100);
  EXPECT_EQ(mesh->first_vertex, 0u);
  // The range is the room the mesh holds, not what it uses: it stays 9 although the quads need 8,
  // and the spare vertex is not put on the free list.
  EXPECT_EQ(mesh->vertex_range, 9u);
  // The index arena ended at 18 + 6 = 24, where the 24 new indices begin; the end moves to 48 and
  // the 18 left behind become a hole.
  EXPECT_EQ(mesh->first_opaque, 24u);
  EXPECT_EQ(mesh->index_range, 24u);
  EXPECT_EQ(vertex_end(), 12u);
  uint32_t index_end = 0;
  gm_index_arena(&index_end, nullptr);
  EXPECT_EQ(index_end, 48u);
  EXPECT_TRUE(blocks(gm_free_vertices()).empty());
  EXPECT_EQ(blocks(gm_free_indices()), (block_list{{0, 18}}));
  ASSERT_EQ(dirty_ranges().size(), 1u);
  EXPECT_EQ(dirty_ranges()[0].first_index, 24u);
}

TEST_F(GpuCache, AFailedGrowthLeavesTheMeshUndrawnAndDropsTheCacheAtTheNextBuild) {
  place(triangle(), 0x100);
  // Makes the mesh module's allocations fail. The arenas are empty after the reset, so the first
  // mesh has to ask for memory and is refused.
  r3d_alloc_install({.modules = k_r3d_alloc_mesh, .succeed = 0});
  field({0x100});
  const gm_mesh_t* mesh = gm_mesh_find(0x100);
  EXPECT_EQ(mesh->incomplete, 1);
  // The mesh counts as used in this build even though it has no range and cannot be drawn.
  EXPECT_EQ(mesh->stamp, gm_stamp());
  EXPECT_EQ(mesh->vertex_range, 0u);
  EXPECT_EQ(gm_drop_requested(), 1);

  // Memory must be available again before the next build, or the mesh decoded after the drop would
  // fail in the same way.
  r3d_alloc_reset();
  const uint32_t generation = gm_arena_gen();
  kt_test::capture_log_begin();
  field({0x100});
  EXPECT_EQ(
      kt_test::capture_log_end(),
      "[r3d-gpu] the mesh cache dropped after a failed arena growth (0 vertices live): decoded again from "
      "nothing\n");
  // The generation goes up by one with the drop, which tells a holder of arena contents that they
  // are out of date. The mesh is looked up again below because the drop emptied the table.
  EXPECT_EQ(gm_arena_gen(), generation + 1);
  EXPECT_EQ(gm_drop_requested(), 0);
  EXPECT_EQ(gm_mesh_find(0x100)->incomplete, 0);
}

// ---- eviction ----

TEST_F(GpuCache, EvictionSparesEveryMeshUsedInTheLastEightBuilds) {
  // The cast gives both list elements the type const char*; with a bare nullptr beside "0" the
  // loop's type could not be deduced. The body runs once for each way of finding the oldest
  // meshes, and both must evict the same ones.
  for (const char* walk : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(walk ? "sorted by stamp" : "by the recency list");
    r3d_gpu_mesh_reset();
    r3d_gpu_cache_reset();
    kt_test::scoped_switch lrulist("KT_R3D_GPU_LRULIST", walk);
    for (uint32_t at : {0x100u, 0x200u, 0x300u}) place(quad(), at);
    field({0x100});  // stamp 2: vertices 0-3
    field({0x200});  // stamp 3: vertices 4-7
    field({0x300});  // stamp 4: vertices 8-11
    while (gm_stamp() < 11) field();

    // Wanting more than all of them: the quad of stamp 4 is one of the last 8.
    gm_evict(1000);
    // An evicted mesh stays in the table without a range and marked incomplete, so its next use
    // builds it again.
    EXPECT_EQ(gm_mesh_find(0x100)->vertex_range, 0u);
    EXPECT_EQ(gm_mesh_find(0x200)->incomplete, 1);
    EXPECT_EQ(gm_mesh_find(0x300)->vertex_range, 4u);
    EXPECT_EQ(blocks(gm_free_vertices()), (block_list{{0, 8}}));
    gm_cache_counts_t counts{};
    gm_cache_counts(&counts);
    EXPECT_EQ(counts.evicted_meshes, 2u);
    EXPECT_EQ(counts.evicted_vertices, 8u);

    // Once it is old, its block joins the hole below and both ends come down.
    field();
    // Now at stamp 12 the last quad is 8 builds old. The hole holds 8 vertices and 9 are wanted,
    // so it must go; {0, 8} and {8, 4} join up to the arena's end, which drops to 0 and leaves no
    // free block.
    gm_evict(9);
    EXPECT_EQ(gm_mesh_find(0x300)->vertex_range, 0u);
    EXPECT_TRUE(blocks(gm_free_vertices()).empty());
    EXPECT_EQ(vertex_end(), 0u);

    // Enough already free: nothing is evicted.
    field({0x100, 0x200});
    while (gm_stamp() < 30) field();
    // Both quads are far older than eight builds, so it is the request for 0 vertices that spares
    // them, not their age.
    gm_evict(0);
    EXPECT_EQ(gm_mesh_find(0x100)->vertex_range, 4u);
  }
}

TEST_F(GpuCache, PastTheLimitANewMeshEvictsTheOldestAndTakesTheirPlace) {
  r3d_gpu_set_vert_limit(16);
  for (uint32_t at : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u}) place(quad(), at);
  field({0x100, 0x200, 0x300, 0x400});  // the limit exactly
  while (gm_stamp() < 12) field({0x300, 0x400});
  // One quad frees 4 vertices, short of the 5 wanted, so a second goes too and the hole is {0, 8}.
  // The new quad moves from 16 down to 0, which leaves {4, 4} and brings the end back to the limit
  // of 16.
  field({0x500});  // 20 vertices: 5 are wanted free, the two oldest go
  EXPECT_EQ(gm_mesh_find(0x100)->vertex_range, 0u);
  EXPECT_EQ(gm_mesh_find(0x200)->vertex_range, 0u);
  EXPECT_EQ(gm_mesh_find(0x300)->first_vertex, 8u);
  EXPECT_EQ(gm_mesh_find(0x500)->first_vertex, 0u);
  EXPECT_EQ(vertex_end(), 16u);
  EXPECT_EQ(blocks(gm_free_vertices()), (block_list{{4, 4}}));
}

TEST_F(GpuCache, ACacheStillPastTheLimitIsDroppedAtTheNextBuild) {
  r3d_gpu_set_vert_limit(16);
  for (uint32_t at : {0x100u, 0x200u, 0x300u, 0x400u, 0x500u}) place(quad(), at);
  // The limit does not stop a build. None of these meshes is old enough to evict, so the fifth
  // quad goes past 16 and the drop waits for the next start.
  field({0x100, 0x200, 0x300, 0x400, 0x500});  // 20 vertices, all recent
  const uint32_t generation = gm_arena_gen();
  kt_test::capture_log_begin();
  field();
  EXPECT_EQ(
      kt_test::capture_log_end(),
      "[r3d-gpu] mesh arena full (20 vertices; live: 5 polygon-RAM meshes 20 verts, 0 VROM meshes 0 verts): "
      "dropped and rebuilt\n");
  EXPECT_EQ(gm_arena_gen(), generation + 1);
  EXPECT_EQ(gm_mesh_count(), 0u);
  EXPECT_EQ(vertex_end(), 0u);
  EXPECT_EQ(gm_dirty()->all, 1);
}

TEST_F(GpuCache, TheTableDoublesAndKeepsItsMeshesInRecencyOrder) {
  constexpr uint32_t k_models = 2100;  // past half of the first 4096 slots
  const model_words tri = triangle();
  // The models stand 20 words apart and must not be longer than that. The last starts at 4096 + 20
  // x 2099 = 46076, still inside the 65536 words.
  for (uint32_t m = 0; m < k_models; m++) place(tri, 0x1000 + 20 * m);
  gm_build_start();
  for (uint32_t m = 0; m < k_models; m++) gm_mesh_use(0x1000 + 20 * m);
  uint32_t slots = 0;
  const gm_mesh_t* table = gm_mesh_table(&slots);
  EXPECT_EQ(slots, 8192u);
  EXPECT_EQ(gm_mesh_count(), k_models);
  // From the most recent: the models in reverse order of use.
  int32_t head = -1;
  // The most recent mesh is the one with no newer neighbour. Empty slots are skipped, as they are
  // not part of the list.
  for (uint32_t s = 0; s < slots; s++) {
    if (table[s].present && table[s].newer == -1) head = int32_t(s);
  }
  ASSERT_NE(head, -1);
  uint32_t expected = k_models;
  // Links are slot numbers, so doubling the table has to carry them over to the new slots. The
  // check inside the loop also ends the walk if the links run in a circle.
  for (int32_t s = head; s != -1; s = table[s].older) {
    ASSERT_GT(expected, 0u);
    EXPECT_EQ(table[s].model, 0x1000 + 20 * --expected);
  }
  EXPECT_EQ(expected, 0u);
  // The arenas see the table through the hooks.
  const gm_mesh_range_t* ranges = nullptr;
  EXPECT_EQ(r3d_gpu_meshes(&ranges), k_models);
}

// ---- dirty ranges ----

TEST_F(GpuCache, The32769thDirtyRangeMakesTheWholeArenaDirty) {
  // A cache fresh from its reset has the whole arena dirty, and no ranges are recorded in that
  // state; the acknowledgement clears it.
  r3d_gpu_ack();
  // Neighbouring ranges touch but are not merged, so 32768 calls fill the list exactly.
  for (uint32_t i = 0; i < 0x8000; i++) gm_dirty_k(i, 1, i, 3, 0);
  EXPECT_EQ(gm_dirty()->count, 0x8000u);
  EXPECT_EQ(gm_dirty()->all, 0);
  gm_dirty_k(0x8000, 1, 0x8000, 3, 0);
  EXPECT_EQ(gm_dirty()->count, 0u);
  EXPECT_EQ(gm_dirty()->all, 1);
  // While the whole arena is dirty a further range adds nothing, and this one leaves the list
  // empty.
  gm_dirty_k(0, 1, 0, 3, 1);
  EXPECT_EQ(gm_dirty()->count, 0u);
  r3d_gpu_ack();
  EXPECT_EQ(gm_dirty()->all, 0);
}

// ---- draw order ----

// Three viewports; draws name their list by instance (viewport x 10, +5 for
// translucent) and their place in it by first index.
std::vector<r3d_gpu_draw_t> g_pool;
// These are globals because the hook is a plain function that is given nothing but the structure
// to fill.
r3d_vp_t g_vps[3];
gm_draw_list_t g_opaque[3], g_translucent[3];

void fake_draw_lists(gm_draw_lists_t* out) {
  *out = gm_draw_lists_t{
      g_pool.data(), uint32_t(g_pool.size() / k_gm_draw_page), g_vps, g_opaque, g_translucent, 3};
}

// pages must name a page for each full or partly filled page of count. Items are written just for
// the 8 pages the pool has, so a list can also name a page that does not exist.
void fill_list(gm_draw_list_t& list, uint32_t instance, uint32_t count, std::vector<uint16_t> pages) {
  list.count = count;
  for (size_t p = 0; p < pages.size(); p++) list.pages[p] = pages[p];
  for (uint32_t k = 0; k < count && pages[k / k_gm_draw_page] < 8; k++) {
    g_pool[pages[k / k_gm_draw_page] * k_gm_draw_page + k % k_gm_draw_page] =
        r3d_gpu_draw_t{k, 3, 0, instance, 0, 0, 0, 0};
  }
}

TEST_F(GpuCache, DrawsGoByPriorityAndEachPrioritysOpaqueListsFirst) {
  g_pool.assign(8 * k_gm_draw_page, r3d_gpu_draw_t{});
  const int32_t priority[3] = {1, 0, 1};
  for (int v = 0; v < 3; v++) {
    g_vps[v] = r3d_vp_t{};
    g_vps[v].priority = priority[v];
  }
  // Items 0 to 255 lie on page 3 and item 256 is the first of page 0, so reading straight on in
  // the pool would give the wrong draw.
  fill_list(g_opaque[0], 0, 257, {3, 0});  // a second page, not the next one
  fill_list(g_translucent[0], 5, 1, {1});
  fill_list(g_opaque[1], 10, 2, {2});
  fill_list(g_translucent[1], 15, 1, {4});
  fill_list(g_opaque[2], 20, 1, {5});
  fill_list(g_translucent[2], 25, 2, {200});  // a page the pool does not hold: skipped
  const gm_frame_hooks_t hooks{fake_draw_lists};
  gm_set_frame_hooks(&hooks);
  gm_order_draws();

  uint32_t count = 0;
  const r3d_gpu_draw_t* draws = gm_draws(&count);
  // Neighbouring draws of one instance are counted as a run, so a list that was split up would
  // appear twice.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (uint32_t i = 0; i < count; i++) {
    if (order.empty() || order.back().first != draws[i].instance) order.emplace_back(draws[i].instance, 0);
    order.back().second++;
  }
  // Viewport 1 has priority 0 and comes first, opaque and then translucent. Viewports 0 and 2
  // share priority 1: both opaque lists come before the translucent one, and equal priorities keep
  // their viewport order.
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 2}, {15, 1}, {0, 257}, {20, 1}, {5, 1}}));
  EXPECT_EQ(draws[2 + 1 + 256].first_index, 256u);  // the first draw of the second page
  // hooks is a local and must be taken out before it goes. With no hooks there are no lists, and
  // the order is empty.
  gm_set_frame_hooks(nullptr);
  gm_order_draws();
  gm_draws(&count);
  EXPECT_EQ(count, 0u);
}

// ---- working lists ----

TEST_F(GpuCache, AWorkingListThatCannotGrowEndsTheProgram) {
  // The statement runs in a child process, so neither the failing allocator nor the exit reaches
  // the other tests.
  EXPECT_EXIT(
      {
        r3d_alloc_install({.modules = k_r3d_alloc_cache, .succeed = 0});
        gfree_add(gm_free_vertices(), 0, 4);
      },
      ::testing::ExitedWithCode(1),
      "\\[r3d-gpu\\] out of memory: the free vertex list could not grow to 2048 bytes -- stopping");
}

}  // namespace
