// The GPU mesh builder and its arenas: models in a test's own polygon RAM
// (and a VROM image) built into mesh vertices and index lists, the arenas'
// growth and reservation with an allocator that fails on demand, in-place
// rebuilds inside their limits, and the back ends' operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_work.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using namespace kt_test;

constexpr uint32_t k_half = 16u << 18;  // translucency level 16: alpha 0.5

const std::vector<vertex_words> k_triangle = {vertex(1, 0, 0), vertex(0, 1, 0), vertex(0, 0, 0)};
const std::vector<vertex_words> k_square = {vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0),
                                            vertex(0, 0, 0)};

// quads single-sided quads of four new vertices each.
model_words quads(uint32_t count) {
  // Only the final quad carries k_last, so the quads form one model; a count of 0 would give no
  // header at all, and so nothing that ends the model. A quad takes 23 words: 7 of header and 4
  // for each of its 4 vertices.
  model_words m;
  for (uint32_t q = 0; q < count; q++) m.add(header(k_quad, q + 1 == count ? k_last : 0), k_square);
  return m;
}

// The arenas' allocator: refuses any call for exactly g_refuse_bytes.
size_t g_refuse_bytes;
// The match is on the exact size, so a test can refuse the doubling of an arena and still let the
// smaller fallback request through.
void* refusing_realloc(void* old, size_t bytes) { return bytes == g_refuse_bytes ? nullptr : std::realloc(old, bytes); }

// Borrowed, not owned: a test points g_table at its own array and sets g_table_slots to match
// before the mesh code asks for the table.
gm_mesh_t* g_table;
uint32_t g_table_slots, g_reserved_slots;
gm_mesh_t* test_table(uint32_t* slots) {
  *slots = g_table_slots;
  return g_table;
}
// Allocates nothing; it only records the request, so that a test can check how many slots were
// asked for.
void test_reserve_table(uint32_t slots) { g_reserved_slots = slots; }

// The arenas and the work state are global, so the fixture resets them around each test. It owns
// the two things that outlive a single build: the polygon RAM words and the mesh records.
class GpuMesh : public kt_test::GuestTest {
 protected:
  static constexpr uint32_t k_at = 0x10;  // where fixtures put their model

  // 4096 words hold the small models at 0x10, 0x800 and 0x900 without growth; place() enlarges the
  // memory for the big ones.
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_scene_reset();
    r3d_gpu_mesh_reset();
    g_refuse_bytes = 0;
    poly_.assign(4096, 0);
    use_poly();
  }
  // A record's copy and uv list belong to the record, so they are released one by one while
  // meshes_ still exists.
  void TearDown() override {
    for (gm_mesh_t& m : meshes_) gm_release_words(&m);
    r3d_gpu_mesh_reset();
    r3d_scene_reset();
  }

  // Has to run again after anything that may move or resize poly_, because the work state holds a
  // bare pointer and a length in bytes.
  void use_poly() {
    r3d_work()->mem.poly = poly_.data();
    r3d_work()->mem.poly_bytes = poly_.size() * 4;
  }
  // Keeps at least 64 words of memory after the model. Words of a longer model placed there
  // earlier are not cleared, so a model needs k_last or a written terminator to end where it
  // should.
  void place(const model_words& m, uint32_t at = k_at) {
    if (poly_.size() < at + m.words.size() + 64) {
      poly_.resize(at + m.words.size() + 64, 0);
      use_poly();
    }
    std::copy(m.words.begin(), m.words.end(), poly_.begin() + at);
  }
  // A mesh record whose words the fixture releases.
  gm_mesh_t& fresh() { return meshes_.emplace_back(); }
  // The address counts words, not bytes: k_at (0x10) comes back as a model_start of 64. Without
  // limits the mesh is appended at the arenas' ends.
  static int build(gm_mesh_t* mesh, uint32_t address = k_at, const gm_limits_t* limits = nullptr) {
    return gm_build(mesh, address, limits);
  }
  // Fetches the arena anew on each call, since a growth may move it. For the same reason the
  // reference must not be kept across a build.
  static const gm_vertex_t& vert(uint32_t i) { return gm_vertex_arena(nullptr, nullptr)[i]; }
  // first is a position in the whole arena, while the values found there count from the mesh's own
  // first vertex.
  static std::vector<uint32_t> indices(uint32_t first, uint32_t count) {
    const uint32_t* arena = gm_index_arena(nullptr, nullptr);
    return std::vector<uint32_t>(arena + first, arena + first + count);
  }
  // The arena's end in use, not its capacity; the tests read it to see that a failed build has
  // taken back its vertices.
  static uint32_t vertex_end() {
    uint32_t end = 0;
    gm_vertex_arena(&end, nullptr);
    return end;
  }

  std::vector<uint32_t> poly_;
  // A deque, because fresh() hands out references and adding at the end of a deque leaves earlier
  // references valid; a vector could move the records.
  std::deque<gm_mesh_t> meshes_;
};

// ---- mesh vertices ----

TEST_F(GpuMesh, ADoubleSidedQuadIsTwoPassesOfFourVertices) {
  header_t h{};
  h[0] = k_quad | k_specular | 5u << 26;
  h[1] = k_smooth | k_double_sided | k_whole_texels | k_last;  // table colour
  h[2] = 0x2;                                                  // mirror U
  h[3] = normal(1) | 2u << 3 | 1;                              // 128 x 64 texels
  h[4] = 0x123u << 8 | 0x40 | 3;
  h[5] = 0x80 | 2;
  h[6] = k_opaque | k_textured | 3u << 7 | 9u << 11 | 2u << 5;
  // The low byte is read twice, as the normal's x (51/127) and as the shade (51/255).
  const uint32_t bytes = 127u << 16 | 51;  // normal (51/127, 0, 1), shade 51/255
  place(model_words().add(h, {vertex(1, 0, 0, 16, 8, bytes), vertex(1, 1, 0, 0, 0, bytes),
                              vertex(0, 1, 0, 0, 0, bytes), vertex(0, 0, 0, 0, 0, bytes)}));
  gm_mesh_t& mesh = fresh();
  ASSERT_EQ(build(&mesh), k_gm_built);

  EXPECT_EQ(mesh.incomplete, 0);
  EXPECT_EQ(mesh.poly_ram, 1);
  // Four corners times two passes; the back pass gets vertices of its own because side differs.
  EXPECT_EQ(mesh.vertex_count, 8u);
  EXPECT_EQ(mesh.vertex_range, 8u);
  // Each pass is a fan from its first corner, 0-1-2 and 0-2-3. The second pass repeats it with 4
  // added and the winding unchanged.
  const std::vector<uint32_t> both = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(mesh.all_count, 12u);
  EXPECT_EQ(indices(mesh.first_all, mesh.all_count), both);
  EXPECT_EQ(mesh.opaque_count, 12u);
  EXPECT_EQ(indices(mesh.first_opaque, mesh.opaque_count), both);
  // The range covers both lists: 12 indices for the whole mesh and 12 for its opaque part, stored
  // separately even though they are equal here.
  EXPECT_EQ(mesh.index_range, 24u);
  EXPECT_EQ(mesh.run_count, 0u);

  // Numbers moved from the header: 2 from bit 5 of word 6 to bit 12, 9 from bit 11 of word 6 to
  // bit 14, and 5 from bit 26 of word 0 to bit 19.
  const uint32_t state = k_gm_lit | k_gm_smooth | k_gm_specular | k_gm_textured | k_gm_mirror_u |
                         k_gm_table_colour | 2u << 12 | 9u << 14 | 5u << 19;
  // The texture's x is 3 * 64 from word 4 plus 32 for the 0x80 in word 5, which makes 224; its y
  // is 2 * 32 = 64. Bit 21 comes from the 0x40 in word 4, then follow format 3 and the size codes
  // 2 and 1.
  const uint32_t texture = 224u | 64u << 11 | 1u << 21 | 3u << 22 | 2u << 26 | 1u << 29;
  for (uint32_t i = 0; i < 8; i++) {
    SCOPED_TRACE(i);
    const gm_vertex_t& v = vert(i);
    EXPECT_EQ(v.side, i < 4 ? 1.0f : -1.0f);
    EXPECT_EQ(v.vertex_count, 4.0f);
    EXPECT_EQ(v.normal[0], 51 / 127.0f);
    EXPECT_EQ(v.normal[2], 1.0f);
    EXPECT_EQ(v.shade, 51 / 255.0f);
    EXPECT_EQ(v.face_normal[2], 1.0f);
    // The sum over the polygon's corners, repeated in each of its vertices: x is 1 + 1 + 0 + 0 and
    // y is 0 + 1 + 1 + 0. Divided by vertex_count it gives the centre (0.5, 0.5).
    EXPECT_EQ(v.position_sum[0], 2.0f);
    EXPECT_EQ(v.position_sum[1], 2.0f);
    EXPECT_EQ(v.material_alpha, 1.0f);
    EXPECT_EQ(v.state, state);
    EXPECT_EQ(v.texture, texture);
    EXPECT_EQ(v.colour_index, 0x123u);
    EXPECT_EQ(v.direct_colour, 0u);
  }
  // Vertices 4 and 5 are the first two corners again in the back pass, so position and uv must
  // match the front. With k_whole_texels the uv of 16 and 8 arrives unscaled.
  EXPECT_EQ(vert(5).position[0], 1.0f);
  EXPECT_EQ(vert(5).position[1], 1.0f);
  EXPECT_EQ(vert(4).uv[0], 16.0f);
  EXPECT_EQ(vert(4).uv[1], 8.0f);
}

// The state and texture words follow the header alone: no node offset, and
// the texture bits only for textured polygons.
TEST_F(GpuMesh, StateAndTextureWordsFollowTheHeader) {
  // The w fields are the seven header words. In the contour case words 4 and 5 give x = 31 * 64 +
  // 32 = 2016 and y = 31 * 32 = 992. Colours come from word 4 shifted down by 8: 0xFF804012 gives
  // the direct colour 0xFF8040, and 0xABC00 the table index 0xABC.
  struct Case {
    const char* what;
    uint32_t w0, w1, w2, w3, w4, w5, w6;
    uint32_t state, texture, colour_index, direct;
  } cases[] = {
      {"luminous flat fixed direct colour, untextured: no texture bits", 0, k_fixed | k_direct_colour, 3, 0,
       0xFF804012, 0, k_opaque | k_luminous | 7u | 31u << 11, k_gm_fixed | 31u << 14, 0, 0, 0xFF8040},
      {"format 3 with the contour bit is 10; codes 6 and 7 store 0", 0, k_direct_colour, 1, 6u << 3 | 7, 31,
       31 | 0x80, k_opaque | k_textured | 3u << 7 | k_contour_bit,
       k_gm_lit | k_gm_textured | k_gm_mirror_v | k_gm_contour, 2016u | 992u << 11 | 10u << 22, 0, 0},
      {"format 7 is never contour; texture alpha sets bits 8 and 9", 0, k_direct_colour, 0, 0, 0, 0,
       k_opaque | k_textured | 7u << 7 | k_contour_bit | 2, k_gm_lit | k_gm_textured | k_gm_tex_alpha,
       7u << 22, 0, 0},
      {"smooth shading overrules fixed", 0, k_smooth | k_fixed, 0, 0, 0xABC00, 0, k_opaque,
       k_gm_lit | k_gm_smooth | k_gm_table_colour, 0, 0xABC, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the arenas so that the case's triangle starts at vertex 0, where the checks look.
    r3d_gpu_mesh_reset();
    // k_last and the face normal are added here for all cases, so the table leaves them out.
    header_t h = {c.w0, c.w1 | k_last, c.w2, normal(1) | c.w3, c.w4, c.w5, c.w6};
    place(model_words().add(h, k_triangle));
    gm_mesh_t& mesh = fresh();
    ASSERT_EQ(build(&mesh), k_gm_built);
    ASSERT_EQ(mesh.vertex_count, 3u);
    EXPECT_EQ(vert(0).state, c.state);
    EXPECT_EQ(vert(0).texture, c.texture);
    EXPECT_EQ(vert(0).colour_index, c.colour_index);
    EXPECT_EQ(vert(0).direct_colour, c.direct);
  }
}

// ---- index lists ----

TEST_F(GpuMesh, TranslucentPolygonsFormRunsByKindAfterTheOpaqueList) {
  // This mesh goes first so that arena positions and mesh-relative values differ: the next mesh
  // starts at vertex 3 and index 6, yet its index values still begin at 0.
  gm_mesh_t& first = fresh();
  place(model_words().add(header(0, k_last), k_triangle), 0x800);
  ASSERT_EQ(build(&first, 0x800), k_gm_built);  // 6 indices before the model's

  // The number in each note is the polygon's first vertex within the mesh. Polygons 0 and 4 are
  // opaque; the other four are translucent.
  model_words m;
  m.add(header(), k_triangle)                                                // 0 opaque
      .add(header(0, 0, k_half | k_textured | 1), k_triangle)                // 3 alpha beats texture alpha
      .add(header(0, 0, k_half), k_triangle)                                 // 6 same kind: same run
      .add(header(0, 0, k_opaque | k_textured | 4), k_triangle)              // 9 texture translucency
      .add(header(0, 0, k_opaque | k_textured | k_contour_bit), k_triangle)  // 12 opaque contour
      .add(header(k_half_alpha, k_last), k_triangle);                        // 15 halved: alpha
  place(m);
  gm_mesh_t& mesh = fresh();
  ASSERT_EQ(build(&mesh), k_gm_built);

  EXPECT_EQ(mesh.first_vertex, 3u);
  EXPECT_EQ(mesh.first_opaque, 6u);
  // The build gathers the opaque polygons from either side of the translucent ones, so vertices
  // 12-14 follow 0-2 directly.
  EXPECT_EQ(indices(mesh.first_opaque, mesh.opaque_count), (std::vector<uint32_t>{0, 1, 2, 12, 13, 14}));
  EXPECT_EQ(indices(12, 12), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17}));
  // The layout in the arena is opaque at 6-11, translucent at 12-23, then the list of all polygons
  // in model order at 24-41: 6 + 12 + 18 = 36 indices.
  EXPECT_EQ(mesh.first_all, 24u);
  ASSERT_EQ(mesh.all_count, 18u);
  for (uint32_t i = 0; i < 18; i++) EXPECT_EQ(indices(mesh.first_all, 18)[i], i);
  EXPECT_EQ(mesh.index_range, 36u);
  EXPECT_EQ(mesh.has_contour, 1);
  // The last polygon has an opaque word 6; its 0.5 comes from k_half_alpha alone.
  EXPECT_EQ(vert(3 + 15).material_alpha, 0.5f);

  ASSERT_EQ(mesh.run_count, 3u);
  uint32_t runs = 0;
  // The run list is shared by the meshes, so a mesh's runs start at its first_run.
  const gm_run_t* run = gm_runs(&runs) + mesh.first_run;
  EXPECT_EQ(runs, 3u);
  // first_index is a position in the arena. Polygons 1 and 2 are of one kind and merge into 6
  // indices; the last one is alpha again but opens a new run, because the texture run lies between
  // and the model's order is kept.
  const uint32_t expected[3][3] = {
      {12, 6, k_gm_run_alpha}, {18, 3, k_gm_run_texture}, {21, 3, k_gm_run_alpha}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run[i].first_index, expected[i][0]);
    EXPECT_EQ(run[i].count, expected[i][1]);
    EXPECT_EQ(run[i].kind, expected[i][2]);
  }

  // A translucent contour polygon does not mark the mesh.
  place(model_words().add(header(0, k_last, k_half | k_textured | k_contour_bit), k_triangle), 0x900);
  gm_mesh_t& translucent = fresh();
  ASSERT_EQ(build(&translucent, 0x900), k_gm_built);
  EXPECT_EQ(translucent.has_contour, 0);
  EXPECT_EQ(translucent.opaque_count, 0u);
  EXPECT_EQ(translucent.all_count, 3u);
}

// ---- the model copy and the uv list ----

TEST_F(GpuMesh, PolygonRamModelsKeepTheirWordsAndWhereTheirCoordinatesLie) {
  // A vertex's uv word is the last of its four, so the quad's lie at words 10, 14, 18 and 22, and
  // the new vertex of the second polygon has its at 33.
  model_words m;
  m.add(header(k_quad, k_whole_texels), k_square)  // words 0-22
      .add(header(0xC), {vertex(2, 2, 0)});        // 23-33: reuses slots 2 and 3
  // A zero word 6 ends the model: its header belongs to the copy.
  place(m);
  poly_[k_at + m.words.size() + 6] = 0;
  poly_[k_at + m.words.size()] = 0xDEAD;  // inside the terminating header
  gm_mesh_t& mesh = fresh();
  ASSERT_EQ(build(&mesh), k_gm_built);
  EXPECT_EQ(mesh.vertex_count, 7u);
  EXPECT_EQ(mesh.model_start, k_at * 4);
  // 34 words of polygons and the 7 words of the terminating header.
  ASSERT_EQ(mesh.model_bytes, (34u + 7) * 4);
  ASSERT_NE(mesh.copy, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(mesh.copy, mesh.copy + 41),
            std::vector<uint32_t>(poly_.begin() + k_at, poly_.begin() + k_at + 41));
  ASSERT_EQ(mesh.uv_valid, 1);
  ASSERT_EQ(mesh.uv_count, 7u);
  const uint32_t whole = k_gm_uv_whole;
  // The reused corners point back to words 18 and 22 of the quad but without the whole-texel mark,
  // since that mark follows the polygon using the corner and not the one that brought it.
  const std::vector<int32_t> uv = {
      int32_t(10 | whole), int32_t(14 | whole), int32_t(18 | whole), int32_t(22 | whole), 18, 22, 33};
  EXPECT_EQ(std::vector<int32_t>(mesh.uv, mesh.uv + 7), uv);

  // A rebuild of a model no longer than before writes over the same copy.
  const uint32_t* copy = mesh.copy;
  ASSERT_EQ(build(&mesh), k_gm_built);
  EXPECT_EQ(mesh.copy, copy);

  // A triangle's header with no vertex words behind it. It still builds three vertices, but each
  // uv entry is marked as missing and no copy is kept.
  const header_t k_lone = header(0, k_last);
  struct Case {
    const char* what;
    std::vector<uint32_t> memory;
    bool copy;
    uint8_t uv_valid;
    std::vector<int32_t> uv;
  } cases[] = {
      {"a slot reused before any polygon filled it: no uv list",
       model_words().add(header(0x1, k_last), {vertex(1, 0, 0), vertex(0, 1, 0)}).words,
       true,
       0,
       {}},
      {"vertex words past the memory: no copy, marked uv words",
       std::vector<uint32_t>(k_lone.begin(), k_lone.end()),
       false,
       1,
       {k_gm_uv_missing, k_gm_uv_missing, k_gm_uv_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> memory = c.memory;
    // The memory ends exactly where the words do, with none of the spare words place() leaves, so
    // the second case really runs past its end.
    r3d_work()->mem.poly = memory.data();
    r3d_work()->mem.poly_bytes = memory.size() * 4;
    gm_mesh_t& other = fresh();
    ASSERT_EQ(build(&other, 0), k_gm_built);
    EXPECT_EQ(other.vertex_count, 3u);
    EXPECT_EQ(other.copy != nullptr, c.copy);
    EXPECT_EQ(other.uv_valid, c.uv_valid);
    const std::vector<int32_t> uv =
        other.uv ? std::vector<int32_t>(other.uv, other.uv + other.uv_count) : std::vector<int32_t>{};
    EXPECT_EQ(uv, c.uv);
  }
  // The case's memory is gone by now, so the work state has to point at poly_ again.
  use_poly();
}

TEST_F(GpuMesh, AVromModelHasNoCopyAndNoUvList) {
  std::vector<uint32_t> vrom(32, 0);
  const model_words m = model_words().add(header(0, k_last), k_triangle);
  // VROM words are stored with their bytes in the opposite order to polygon RAM. Starting at word
  // 1 makes the address 0x100001, which checks that the offset into the image is used.
  for (size_t i = 0; i < m.words.size(); i++) vrom[1 + i] = __builtin_bswap32(m.words[i]);
  r3d_work()->mem.vrom = vrom.data();
  r3d_work()->mem.vrom_bytes = vrom.size() * 4;
  place(m);

  // The record held a polygon RAM model before: its words go.
  gm_mesh_t& mesh = fresh();
  ASSERT_EQ(build(&mesh), k_gm_built);
  ASSERT_NE(mesh.copy, nullptr);
  ASSERT_EQ(build(&mesh, 0x100001), k_gm_built);
  EXPECT_EQ(mesh.poly_ram, 0);
  EXPECT_EQ(mesh.vertex_count, 3u);
  EXPECT_EQ(vert(mesh.first_vertex).position[0], 1.0f);
  EXPECT_EQ(mesh.copy, nullptr);
  EXPECT_EQ(mesh.model_bytes, 0u);
  EXPECT_EQ(mesh.uv, nullptr);
  EXPECT_EQ(mesh.uv_valid, 0);
}

// ---- arena growth ----

TEST_F(GpuMesh, ArenasDoubleFromTheirFirstSizeAndFallBackWhenDoublingIsRefused) {
  const kt_test::scoped_r3d_alloc refusing({.grow = refusing_realloc, .modules = k_r3d_alloc_mesh});
  // Refuses only the doubling from 65,536 to 131,072 vertices; the fallback asks for a different
  // size and passes.
  g_refuse_bytes = 131072 * sizeof(gm_vertex_t);
  place(quads(16385));  // 65,540 vertices
  gm_mesh_t& mesh = fresh();
  ASSERT_EQ(build(&mesh), k_gm_built);
  uint32_t vertices = 0, indices = 0;
  gm_vertex_arena(nullptr, &vertices);
  gm_index_arena(nullptr, &indices);
  // 65,540 + 8,192 + 4,096 = 77,828. The division drops its fraction.
  EXPECT_EQ(vertices, 65540u + 65540u / 8 + 4096);  // the need when the first 65,536 were full
  EXPECT_EQ(indices, 262144u);                      // 196,620 indices: doubled twice
  // A refused doubling does not count as a failure as long as the fallback succeeds.
  EXPECT_EQ(r3d_gpu_grow_failures(), 0u);
  EXPECT_EQ(gm_drop_requested(), 0);
}

// A growth that fails leaves the mesh undrawn and the arena's live meshes
// where they were, and asks for the cache to be dropped. A live triangle
// (3 vertices, 6 indices) has given each arena its first 65,536 entries.
TEST_F(GpuMesh, AnArenaThatCannotGrowLeavesTheMeshIncompleteAndAsksForADrop) {
  // The sizes in the logs are need + need / 8 + 4096. After the live triangle's 3 vertices the
  // first quad that does not fit ends at 65,539, which gives 77,827. For the indices, 6 + 2 *
  // 32,772 = 65,550 gives 77,839; that case needs only 21,851 vertices, so the vertex arena does
  // not grow.
  struct Case {
    const char* what;
    uint32_t quads;
    uint64_t grows;        // growths allowed before the allocator refuses
    const char* failgrow;  // KT_R3D_GPU_FAILGROW
    const char* log;
  } cases[] = {
      {"vertices: doubling and fallback refused", 16385, 2, nullptr,
       "[r3d-gpu] the vertex arena could not grow from 65536 to 77827 entries (6.5 MB): out of memory -- the "
       "mesh cache is dropped at the next build and refilled from nothing (1 times so far)\n"},
      {"indices: doubling and fallback refused", 5462, 2, nullptr,
       "[r3d-gpu] the index arena could not grow from 65536 to 77839 entries (0.3 MB): out of memory -- the "
       "mesh cache is dropped at the next build and refilled from nothing (1 times so far)\n"},
      {"one vertex growth past KT_R3D_GPU_FAILGROW", 16385, k_r3d_alloc_never_fail, "65536",
       "[r3d-gpu] the vertex arena could not grow from 65536 to 77827 entries (6.5 MB): out of memory -- the "
       "mesh cache is dropped at the next build and refilled from nothing (1 times so far)\n"},
  };
  // Far past the quads of every case.
  constexpr uint32_t k_live = 0x80000;
  place(model_words().add(header(0, k_last), k_triangle), k_live);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3d_gpu_mesh_reset();
    kt_test::scoped_switch failgrow("KT_R3D_GPU_FAILGROW", c.failgrow);
    // Installed before the live triangle is built: its two first allocations, one for each arena,
    // use up the two permitted growths, and the next request is the one refused.
    r3d_alloc_install({.modules = k_r3d_alloc_mesh, .succeed = c.grows});
    gm_mesh_t& live = fresh();
    ASSERT_EQ(build(&live, k_live), k_gm_built);
    place(quads(c.quads));
    kt_test::capture_log_begin();
    gm_mesh_t& mesh = fresh();
    EXPECT_EQ(build(&mesh), k_gm_failed);
    EXPECT_EQ(kt_test::capture_log_end(), c.log);
    EXPECT_EQ(mesh.incomplete, 1);
    // Only the live triangle's vertices remain; those already written for the failed mesh are
    // given back.
    EXPECT_EQ(vertex_end(), 3u);
    EXPECT_EQ(vert(0).position[0], 1.0f);
    EXPECT_EQ(indices(0, 3), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(gm_drop_requested(), 1);
    EXPECT_EQ(r3d_gpu_grow_failures(), 1u);
    // The refusal was for that growth only.
    r3d_alloc_reset();
    // The same record can be built again after a failure. In the last case the switch is still
    // set, so this also shows that it refuses one growth only.
    EXPECT_EQ(build(&mesh), k_gm_built);
  }
}

TEST_F(GpuMesh, GrowthFailuresAreLoggedForTheFirstEightAndEveryThousandth) {
  // Nothing can be allocated, so even the first entries of an empty arena are refused and each
  // build counts one failure.
  const auto refused = kt_test::r3d_alloc_failing(k_r3d_alloc_mesh);
  place(model_words().add(header(0, k_last), k_triangle));
  gm_mesh_t& mesh = fresh();
  kt_test::capture_log_begin();
  for (int i = 0; i < 1001; i++) ASSERT_EQ(build(&mesh), k_gm_failed);
  const std::string log = kt_test::capture_log_end();
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  // Failures 1 to 8 and number 1000; the 1001st is counted but not logged.
  EXPECT_EQ(lines, 9u);
  EXPECT_NE(log.find("(8 times so far)\n"), std::string::npos);
  EXPECT_NE(log.find("(1000 times so far)\n"), std::string::npos);
  EXPECT_EQ(r3d_gpu_grow_failures(), 1001u);
}

TEST_F(GpuMesh, AReservationIsAllocatedOnceAndNeverGrown) {
  r3d_gpu_set_vert_limit(3000000);
  uint32_t vertices = 0, indices = 0;
  r3d_gpu_reserve_sizes(&vertices, &indices);
  // The limit plus an eighth plus 0x4000: 3,000,000 + 375,000 + 16,384. The index reservation
  // stays the same for the smaller limits below.
  EXPECT_EQ(vertices, 3391384u);
  EXPECT_EQ(indices, 0x160000u);
  EXPECT_EQ(gm_vert_limit(), 3000000u);

  // 1000 + 125 + 16,384 = 17,509 vertices, small enough for the test to fill.
  r3d_gpu_set_vert_limit(1000);
  const gm_cache_hooks_t hooks{test_table, test_reserve_table};
  gm_set_cache_hooks(&hooks);
  kt_test::capture_log_begin();
  r3d_gpu_reserve();
  // The second call must find the reservation made and log nothing.
  r3d_gpu_reserve();
  EXPECT_EQ(kt_test::capture_log_end(),
            "[r3d-gpu] the vertex arena allocated at 17509 vertices (1.5 MB) once\n"
            "[r3d-gpu] the index arena allocated at 1441792 indices (5.5 MB) once\n");
  EXPECT_EQ(g_reserved_slots, 0x8000u);
  uint32_t capacity = 0;
  gm_vertex_arena(nullptr, &capacity);
  EXPECT_EQ(capacity, 17509u);

  // Three vertices more than the reservation holds; 4377 quads (17,508) would still fit.
  place(quads(4378));  // 17,512 vertices
  kt_test::capture_log_begin();
  gm_mesh_t& mesh = fresh();
  EXPECT_EQ(build(&mesh), k_gm_failed);
  EXPECT_NE(kt_test::capture_log_end().find("[r3d-gpu] the vertex arena is at its reservation of 17509"),
            std::string::npos);
  gm_vertex_arena(nullptr, &capacity);
  EXPECT_EQ(capacity, 17509u);
  EXPECT_EQ(vertex_end(), 0u);
  EXPECT_EQ(gm_drop_requested(), 1);
  EXPECT_EQ(r3d_gpu_grow_failures(), 1u);
  // The request stays up until the cache reports the drop as done.
  gm_drop_done();
  EXPECT_EQ(gm_drop_requested(), 0);
}

TEST_F(GpuMesh, TheVertexLimitSwitchOverridesTheBackEnd) {
  kt_test::scoped_switch limit("KT_R3D_GPU_VLIMIT", "5000");
  r3d_gpu_set_vert_limit(1000);
  uint32_t vertices = 0, indices = 0;
  r3d_gpu_reserve_sizes(&vertices, &indices);
  EXPECT_EQ(gm_vert_limit(), 5000u);
  // The formula is the same but starts from the switch's 5000; the 1000 passed by the back end has
  // no effect.
  EXPECT_EQ(vertices, 5000u + 625 + 0x4000);
  EXPECT_EQ(indices, 0x160000u);
}

// ---- in-place rebuilds ----

TEST_F(GpuMesh, AnInPlaceRebuildStaysInsideItsRangesOrReportsOverflow) {
  place(quads(1), 0x800);
  place(model_words().add(header(0, k_last), k_triangle), 0x900);
  gm_mesh_t& old = fresh();
  ASSERT_EQ(build(&old, 0x800), k_gm_built);  // vertices 0-3, indices 0-11
  gm_mesh_t& after = fresh();
  ASSERT_EQ(build(&after, 0x900), k_gm_built);  // vertices 4-6, indices 12-17
  // The caller points the ends at the mesh's ranges: 4 vertices, and 6
  // indices as if a smaller mesh had been built there last.
  const gm_limits_t limits{4, 6, 18, 0, 1};

  // The translucent triangle needs 3 indices for its run and 3 for the whole list, which just fit
  // in 6. The quad needs 12, so its indices move while its 4 vertices stay in place. The
  // double-sided quad needs 8 vertices, and vertices have no such way out: the build reports
  // overflow.
  struct Case {
    const char* what;
    model_words model;
    int result;
    uint32_t first_index, index_range;
  } cases[] = {
      {"fits", model_words().add(header(0, k_last, k_half), k_triangle), k_gm_built, 0, 6},
      {"the indices go to the arena's end", quads(1), k_gm_built, 18, 12},
      {"too many vertices", model_words().add(header(k_quad, k_last | k_double_sided), k_square),
       k_gm_overflow, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(c.model);
    // An earlier case may have changed the ranges, so they are set back, and the ends are rewound
    // to the mesh's start as the caller of an in-place rebuild must do.
    old.vertex_range = 4;
    old.index_range = 6;
    gm_set_ends(0, 0, 0);
    EXPECT_EQ(build(&old, k_at, &limits), c.result);
    EXPECT_EQ(vertex_end(), c.result == k_gm_built ? old.vertex_count : 0u);
    if (c.result != k_gm_built) {
      EXPECT_EQ(old.incomplete, 1);
      continue;
    }
    EXPECT_EQ(old.first_vertex, 0u);
    // The range is the room the mesh owns, not what it uses: it stays 4 when the triangle fills
    // only 3.
    EXPECT_EQ(old.vertex_range, 4u);
    EXPECT_EQ(old.first_opaque, c.first_index);
    EXPECT_EQ(old.index_range, c.index_range);
  }
  // The mesh after it was never touched.
  EXPECT_EQ(indices(after.first_all, 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(vert(after.first_vertex).position[0], 1.0f);
}

// ---- the back ends' operations ----

TEST_F(GpuMesh, TheBackEndSeesCompleteMeshesAndAcknowledgesItsUploads) {
  EXPECT_EQ(r3d_gpu_batches_wanted(), 0);
  // Any non-zero value counts as a yes and reads back as 1.
  r3d_gpu_want_batches(5);
  EXPECT_EQ(r3d_gpu_batches_wanted(), 1);

  gm_dirty_list_t* dirty = gm_dirty();
  EXPECT_EQ(dirty->all, 1);  // nothing uploaded yet
  // The range list needs its storage before an entry can be written to it.
  gm_reserve_lists();
  ASSERT_GE(dirty->capacity, 8192u);
  dirty->ranges[0] = {0, 3, 0, 6};
  dirty->count = 1;
  r3d_gpu_ack();
  EXPECT_EQ(dirty->count, 0u);
  EXPECT_EQ(dirty->all, 0);

  const gm_mesh_range_t* ranges = nullptr;
  EXPECT_EQ(r3d_gpu_meshes(&ranges), 0u);  // no table yet
  place(model_words().add(header(0, k_last), k_triangle));
  std::deque<gm_mesh_t>& table = meshes_;
  // Slot 0 stays empty, and slots 2 and 3 are spoiled after their builds, so only slot 1 qualifies
  // for the back end.
  table.resize(4);
  ASSERT_EQ(build(&table[1]), k_gm_built);
  ASSERT_EQ(build(&table[2]), k_gm_built);
  ASSERT_EQ(build(&table[3]), k_gm_built);
  table[2].incomplete = 1;
  table[3].index_range = 0;
  // The hook must return a contiguous array, which a deque is not. The copies share their word
  // pointers with the records in meshes_, so only the originals are released, in TearDown.
  std::vector<gm_mesh_t> slots(table.begin(), table.end());
  g_table = slots.data();
  g_table_slots = 4;
  const gm_cache_hooks_t hooks{test_table, nullptr};
  gm_set_cache_hooks(&hooks);
  ASSERT_EQ(r3d_gpu_meshes(&ranges), 1u);
  EXPECT_EQ(ranges[0].first_vertex, 0u);
  EXPECT_EQ(ranges[0].vertex_range, 3u);
  EXPECT_EQ(ranges[0].first_index, 0u);
  EXPECT_EQ(ranges[0].index_range, 6u);

  uint64_t built = 0, built_vertices = 0;
  gm_built_counts(&built, &built_vertices);
  // Counts builds and not usable meshes: the two records spoiled afterwards are still included, 3
  // meshes of 3 vertices.
  EXPECT_EQ(built, 3u);
  EXPECT_EQ(built_vertices, 9u);

  // Records the arenas' current ends as peaks, so it has to come before the peaks are read: 3 * 3
  // vertices and 3 * 6 indices.
  gm_note_peaks();
  uint32_t peak_v = 0, peak_i = 0, cap_v = 0, cap_i = 0;
  double mib = 0;
  r3d_gpu_arena_peaks(&peak_v, &peak_i, &cap_v, &cap_i, &mib);
  EXPECT_EQ(peak_v, 9u);
  EXPECT_EQ(peak_i, 18u);
  // Measures the capacity and not the use, at 88 bytes a vertex and 4 an index.
  EXPECT_EQ(mib, (double(cap_v) * 88 + double(cap_i) * 4) / 1048576.0);
}

TEST_F(GpuMesh, AWorkingListThatCannotGrowEndsTheProgram) {
  // The call runs in a child process, so the exit does not end the test run. The text is a regular
  // expression matched against stderr, hence the escaped brackets.
  EXPECT_EXIT(
      gm_oom("the opaque list", 65536), ::testing::ExitedWithCode(1),
      "\\[r3d-gpu\\] out of memory: the opaque list could not grow to 65536 bytes -- stopping \\(the log "
      "above: what filled the memory\\)");
}

}  // namespace
