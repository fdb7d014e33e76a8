// The build driver: the build result and its hashes, the canvas-width rule,
// batch gathering by priority, the memories a build reads, the flush's
// snapshots and texture FIFO in emulated-memory mode, the phase totals, and
// a fixture scene built the same way twice, through both walk roads and
// across a save and load. A fake model decoder turns each model into one
// vertex and one batch that carry what the walk handed it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "r3d/front/r3d_board.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/state_stream.h"
#include "runtime/devices/bus.h"
#include "tests/support/r3d/drawlist_compare.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::float_word;
using kt_test::pool_node;
using kt_test::scene_writer;

// FNV-1a over bytes, written out here so the expected hashes do not come
// from the code under test.
struct fnv {
  uint64_t h = 0xCBF29CE484222325ull;
  void add(const void* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001B3ull;
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    add(b, 4);
  }
};

template <class T>
void grow_one(T** array, uint32_t count, uint32_t* capacity) {
  if (count < *capacity) return;
  *capacity = *capacity ? 2 * *capacity : 16;
  *array = static_cast<T*>(std::realloc(*array, *capacity * sizeof(T)));
}

// One vertex at the model's position, carrying the lighting values in
// force, and one opaque batch naming the model and the colour table.
void fake_decode(uint32_t model, const float* m, r3d_node_state_t state) {
  r3d_work_t* w = r3d_work();
  grow_one(&w->vertices, w->vertex_count, &w->vertex_capacity);
  r3d_vertex_t& v = w->vertices[w->vertex_count];
  v = r3d_vertex_t{};
  v.position[0] = m[3];
  v.position[1] = m[7];
  v.position[2] = m[11];
  v.uv[0] = state.opacity;
  v.uv[1] = state.scale;
  v.specular = w->light.sun_level;
  std::memcpy(v.light_colour, w->light.sun, sizeof v.light_colour);
  r3d_batch_list_t& list = w->opaque[w->current_viewport];
  grow_one(&list.batches, list.count, &list.capacity);
  r3d_batch_t& b = list.batches[list.count++];
  b = r3d_batch_t{};
  b.tex_origin = w->ctab;
  b.first_vertex = w->vertex_count++;
  b.vertex_count = 3;
  b.model = model;
}

r3d_vp_t rect(float x, float y, float width, float height) {
  r3d_vp_t vp{};
  vp.x = x;
  vp.y = y;
  vp.width = width;
  vp.height = height;
  return vp;
}

class R3dBuild : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_api_prealloc();
    fresh_scene_model();
  }
  void TearDown() override { r3d_scene_reset(); }

  static void fresh_scene_model() {
    r3d_scene_reset();
    r3d_dl_test_decoder(fake_decode);
  }
  static r3d_frame_t frame_of(const std::vector<r3d_vp_t>& viewports) {
    r3d_frame_t f{};
    f.viewports = viewports.data();
    f.viewport_count = uint32_t(viewports.size());
    return f;
  }
};

class R3dBuildEmulated : public R3dBuild {
 protected:
  kt_test::emulated_memories emulated_;
};

// ---- the build result ----

// Without a scene the zeroed culling RAM holds one empty viewport node.
TEST_F(R3dBuild, TheBuildResultIsOneRecordAndDrawsNothingWithoutAScene) {
  const r3d_frame_t* first = r3d_build();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(r3d_build(), first);
  EXPECT_EQ(first->viewports, r3d_work()->viewports);
  EXPECT_EQ(first->vertex_count, 0u);
  EXPECT_EQ(first->batch_count, 0u);
  EXPECT_EQ(first->sheet_rows, k_r3d_sheet_rows);
  EXPECT_EQ(first->gpu, nullptr);
  EXPECT_EQ(r3d_canvas_width(first), 496);
}

TEST_F(R3dBuild, InitStartsTheColourTablesOnceAndTheStepEachTime) {
  EXPECT_EQ(r3d_init(20), 1);
  EXPECT_EQ(r3d_step(), 20);
  EXPECT_EQ(r3d_work_main()->ctab, k_r3d_ctab_start);
  EXPECT_EQ(r3d_work_los()->ctab, k_r3d_ctab_start);
  r3d_work_main()->ctab = 5;
  r3d_init(21);
  EXPECT_EQ(r3d_step(), 21);
  EXPECT_EQ(r3d_work_main()->ctab, 5u);
  r3d_reset();
  EXPECT_EQ(r3d_work_main()->ctab, k_r3d_ctab_start);
}

// In order, each case seeing what the cases before it left remembered.
TEST_F(R3dBuild, TheCanvasIsAsWideAsTheWidestViewportOnThePicture) {
  struct Case {
    const char* what;
    bool null_frame;
    std::vector<r3d_vp_t> viewports;
    int expected;
  } cases[] = {
      {"no frame before any build", true, {}, 496},
      {"no viewports", false, {}, 496},
      {"x + width 3000", false, {rect(1000, 0, 2000, 384)}, 2048},
      {"no frame: the width last found", true, {}, 2048},
      {"y + height exactly 384.5 counts", false, {rect(0, 0.5f, 600, 384)}, 600},
      {"y + height above 384.5 is ignored", false, {rect(0, 0.75f, 900, 384)}, 600},
      {"narrow viewports", false, {rect(0, 0, 300, 200), rect(300, 0, 100, 0)}, 496},
      {"the right edge rounded up", false, {rect(0.25f, 0, 700.5f, 384)}, 701},
      {"an off-picture viewport beside one that counts",
       false,
       {rect(0, 400, 1500, 100), rect(0, 0, 800, 384)},
       800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r3d_frame_t f = frame_of(c.viewports);
    EXPECT_EQ(r3d_canvas_width(c.null_frame ? nullptr : &f), c.expected);
  }
}

// ---- hashes ----

TEST_F(R3dBuild, NoFrameHashesToZero) {
  EXPECT_EQ(r3d_frame_hash(nullptr), 0u);
  uint64_t parts[8];
  std::fill(parts, parts + 8, 0xEEEEu);
  EXPECT_EQ(r3d_frame_hash_parts(nullptr, parts), parts);
  for (uint64_t p : parts) EXPECT_EQ(p, 0u);
}

TEST_F(R3dBuild, TheFrameHashCoversCountsRecordsVerticesAndBatchesButNotReservedBytes) {
  r3d_vp_t vp;
  float vp_fields[26];
  for (int i = 0; i < 26; i++) vp_fields[i] = float(i) + 0.5f;
  std::memcpy(&vp, vp_fields, sizeof vp);
  r3d_vertex_t vertices[2];
  float vertex_fields[32];
  for (int i = 0; i < 32; i++) vertex_fields[i] = float(i) * 0.25f - 3;
  std::memcpy(vertices, vertex_fields, sizeof vertices);
  r3d_batch_t batch{0x11, 0x22, 0x33, 4, 5, {0xAA, 0xBB}, 6, 3, 0x77};
  r3d_frame_t f{&vp, 1, vertices, 2, &batch, 1, nullptr, 9, 2048, nullptr};

  // The batch's bytes but its reserved two (offsets 14 and 15).
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&batch);
  fnv head;
  for (uint32_t count : {1u, 2u, 1u, 9u}) head.u32(count);
  head.add(vp_fields, sizeof vp_fields);
  fnv whole = head;
  whole.add(vertex_fields, sizeof vertex_fields);
  fnv batches;
  for (fnv* h : {&whole, &batches}) {
    h->add(b, 14);
    h->add(b + 16, 12);
  }
  EXPECT_EQ(r3d_frame_hash(&f), whole.h);

  // Each part over its own bytes of every vertex.
  struct Span {
    size_t offset, bytes;
  } spans[6] = {{0, 16}, {16, 8}, {24, 16}, {40, 4}, {44, 4}, {48, 16}};
  uint64_t parts[8];
  r3d_frame_hash_parts(&f, parts);
  EXPECT_EQ(parts[0], head.h);
  for (int p = 0; p < 6; p++) {
    fnv h;
    for (const r3d_vertex_t& v : vertices)
      h.add(reinterpret_cast<const uint8_t*>(&v) + spans[p].offset, spans[p].bytes);
    EXPECT_EQ(parts[p + 1], h.h) << "part " << p + 1;
  }
  EXPECT_EQ(parts[7], batches.h);

  uint64_t before = r3d_frame_hash(&f);
  batch.reserved[0] = 0;
  EXPECT_EQ(r3d_frame_hash(&f), before);
  f.sheet_generation = 10;
  EXPECT_NE(r3d_frame_hash(&f), before);
}

// ---- batch gathering ----

void put_list(r3d_batch_list_t* list, uint32_t count, uint32_t mark) {
  list->batches = static_cast<r3d_batch_t*>(std::calloc(count, sizeof(r3d_batch_t)));
  for (uint32_t i = 0; i < count; i++) list->batches[i].model = mark + i;
  list->count = list->capacity = count;
}

std::vector<uint32_t> gathered_marks(const r3d_work_t* w) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < w->batch_count; i++) {
    uint32_t m = w->batches[i].model;
    if (out.empty() || out.back() != m / 10000) out.push_back(m / 10000);
  }
  return out;
}

int g_refusals;  // growths still to refuse
void* refuse_first(void* old, size_t bytes) {
  if (g_refusals > 0) {
    g_refusals--;
    return nullptr;
  }
  return std::realloc(old, bytes);
}

// Viewports of priorities 1, 1 and 0: priority 0's opaque and translucent
// lists, then the two priority-1 viewports' opaque lists in viewport order,
// then their translucent lists. A list of 1,500 takes the array past its
// first size; a growth that fails empties the array and gathering goes on.
TEST_F(R3dBuild, BatchesGatherByPriorityOpaqueBeforeTranslucent) {
  r3d_work_t* w = r3d_work();
  w->viewport_count = 3;
  const int priorities[3] = {1, 1, 0};
  for (uint32_t v = 0; v < 3; v++) {
    w->viewports[v].priority = priorities[v];
    put_list(&w->opaque[v], v == 0 ? 1500 : 2, 10000 * (1 + v));
    put_list(&w->translucent[v], 3, 10000 * (4 + v));
  }
  r3d_gather_batches(w);
  EXPECT_EQ(gathered_marks(w), (std::vector<uint32_t>{3, 6, 1, 2, 4, 5}));
  EXPECT_EQ(w->batch_count, 1500u + 2 + 2 + 9);
  EXPECT_EQ(w->batches[1].model, 30001u);
  EXPECT_EQ(w->batches[5 + 1499].model, 11499u);  // the long list copied whole

  std::free(w->batches);
  w->batches = nullptr;
  w->batch_count = w->batch_capacity = 0;
  const kt_test::scoped_r3d_alloc refusing({.grow = refuse_first, .modules = k_r3d_alloc_drawlist});
  g_refusals = 1;
  r3d_gather_batches(w);
  EXPECT_EQ(gathered_marks(w), (std::vector<uint32_t>{6, 1, 2, 4, 5}));
}

// ---- memories ----

TEST_F(R3dBuild, NativeBuildsReadTheNativeCopiesAndThePolygonMirror) {
  select_memories_as(0);
  const r3d_mem_view_t& m = r3d_work()->mem;
  size_t hi_size = 0, poly_size = 0;
  EXPECT_EQ(m.cull_hi, r3d_api_native_hi(&hi_size));
  EXPECT_EQ(m.cull_hi_bytes, hi_size);
  EXPECT_EQ(m.cull_lo, reinterpret_cast<const uint32_t*>(r3d_api_native_lo(nullptr)));
  EXPECT_EQ(m.poly, r3d_api_model_poly(&poly_size));
  EXPECT_EQ(m.poly_bytes, 0x400000u);
  EXPECT_EQ(poly_size, 0x400000u);
}

// Without a mirror (the model mode off) the polygon RAM reads as empty.
TEST_F(R3dBuild, NativeBuildsWithoutAMirrorReadAZeroPolygonRam) {
  kt_test::scoped_switch off("KT_R3D_MODEL", "0");
  r3d_poly_reset();
  select_memories_as(0);
  const r3d_mem_view_t& m = r3d_work()->mem;
  ASSERT_NE(m.poly, nullptr);
  EXPECT_EQ(m.poly_bytes, 0u);
}

// The snapshot is the flush's copy: later board writes reach a build only
// with KT_R3D_LIVE. The snapshot buffers are made once for their sizes.
TEST_F(R3dBuildEmulated, BuildsReadTheFlushSnapshotUnlessLive) {
  uint64_t size = 0;
  uint32_t* hi = reinterpret_cast<uint32_t*>(bus_cull_hi(&size));
  ASSERT_NE(hi, nullptr);
  hi[5] = 0xA5A5A5A5;
  r3d_flush();
  hi[5] = 0x5A5A5A5A;
  select_memories_as(0);
  const r3d_mem_view_t& m = r3d_work()->mem;
  ASSERT_NE(m.cull_hi, nullptr);
  EXPECT_NE(m.cull_hi, hi);
  EXPECT_EQ(m.cull_hi_bytes, size);
  EXPECT_EQ(m.cull_hi[5], 0xA5A5A5A5u);
  uint64_t poly_size = 0;
  bus_poly(&poly_size);
  EXPECT_EQ(m.poly_bytes, poly_size);
  EXPECT_EQ(r3d_scene_allocs(), 3u);
  r3d_flush();
  EXPECT_EQ(r3d_scene_allocs(), 3u);
  EXPECT_EQ(r3d_work()->mem.cull_hi[5], 0x5A5A5A5Au);
  EXPECT_EQ(r3d_los_dirty(), 1);

  kt_test::scoped_switch live("KT_R3D_LIVE", "1");
  hi[5] = 0x12345678;
  select_memories_as(0);
  EXPECT_EQ(r3d_work()->mem.cull_hi, hi);
}

// ---- the texture FIFO ----

std::vector<uint32_t> g_fifo_words;
void note_fifo_word(uint32_t word) { g_fifo_words.push_back(word); }

TEST_F(R3dBuildEmulated, AFlushHandsOnWholeFifoWordsMostSignificantByteFirst) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> words;
    uint64_t left;
  } cases[] = {
      {"three bytes wait", {1, 2, 3}, {}, 3},
      {"one word and two bytes", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x11223344}, 0},
      {"two words", {1, 2, 3, 4, 5, 6, 7, 8}, {0x01020304, 0x05060708}, 0},
  };
  r3d_tex_test_fifo_hook(note_fifo_word);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus_texfifo_reset();
    g_fifo_words.clear();
    for (size_t i = 0; i < c.bytes.size(); i++) bus_write8(k_texfifo_base + uint32_t(i), c.bytes[i]);
    uint64_t used = 0;
    ASSERT_NE(bus_texfifo(&used, nullptr), nullptr);
    ASSERT_EQ(used, c.bytes.size());
    r3d_flush();
    EXPECT_EQ(g_fifo_words, c.words);
    bus_texfifo(&used, nullptr);
    EXPECT_EQ(used, c.left);
  }
}

// ---- statistics ----

TEST_F(R3dBuild, PhaseTotalsCountBuildsOnlyWhilePhaseTimingIsOn) {
  double phases[k_ph_count];
  uint64_t stages[k_ph_stages];
  int32_t builds = -1;
  r3d_build();
  r3d_build_stats_publish();
  r3d_build_phase_take(phases, stages, &builds);
  EXPECT_EQ(builds, 0);
  for (double p : phases) EXPECT_EQ(p, 0.0);  // no take before this one

  kt_test::scoped_switch on("KT_R3D_PHASES", "1");
  r3d_build();
  r3d_build();
  EXPECT_EQ(r3d_build_stats_publish(), 1);  // the default road is the fused build
  r3d_build_phase_take(phases, stages, &builds);
  EXPECT_EQ(builds, 2);
  for (uint64_t s : stages) EXPECT_EQ(s, 0u);
  r3d_build_phase_take(nullptr, nullptr, &builds);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(r3d_build_fused(), 1);
}

// ---- a fixture scene ----

constexpr uint32_t k_end_of_list = 0x02000000;

// A viewport whose root group lists two objects at their own positions.
void write_scene() {
  kt_test::viewport_words vp = kt_test::canvas_viewport(pool_node(0));
  vp[4] = float_word(0.5f);
  scene_writer()
      .begin()
      .matrix(0, kt_test::identity_matrix())
      .matrix(1, kt_test::identity_matrix(1, 2, -10))
      .node(kt_test::group_node(0, k_cull_lists))
      .list_word(k_cull_lists, pool_node(1))
      .list_word(k_cull_lists + 1, pool_node(2) | k_end_of_list)
      .node(kt_test::object_node(1, 0x11, 1, kt_test::identity_matrix(1, 2, -10)))
      .node(kt_test::translated_node(2, 0x22, -3, 0, -20))
      .group_end()
      .viewport(k_cull_viewports, vp)
      .end()
      .dma_all()
      .flush();
}

FILE* save_scene_state() {
  FILE* f = std::tmpfile();
  kt_state_stream s{f, kt_state_save, 1};
  r3d_scene_state(&s);
  EXPECT_TRUE(s.ok);
  return f;
}

void load_scene_state(FILE* f) {
  std::rewind(f);
  kt_state_stream s{f, kt_state_load, 1};
  r3d_scene_state(&s);
  EXPECT_TRUE(s.ok);
  std::fclose(f);
}

TEST_F(R3dBuild, AFixtureSceneBuildsTheSameFrameEachTimeByTheFusedRoadAndBothWalkRoads) {
  write_scene();
  const r3d_frame_t* f = r3d_build();
  ASSERT_EQ(f->viewport_count, 1u);
  ASSERT_EQ(f->vertex_count, 2u);
  ASSERT_EQ(f->batch_count, 2u);
  EXPECT_EQ(f->batches[0].model, 0x11u);
  EXPECT_EQ(f->vertices[1].specular, 0.75f);
  uint64_t fused = r3d_frame_hash(f);
  EXPECT_EQ(r3d_frame_hash(r3d_build()), fused);
  ASSERT_NE(r3d_stream(), nullptr);
  EXPECT_EQ(r3d_drawlist()->leaf_count, 2u);

  kt_test::scoped_switch walk("KT_R3D_STREAM", "0");
  fresh_scene_model();
  EXPECT_EQ(r3d_frame_hash(r3d_build()), fused);
  EXPECT_EQ(r3d_drawlist(), nullptr);
  EXPECT_EQ(r3d_stream(), nullptr);

  kt_test::scoped_switch recorded("KT_R3D_DRAWLIST", "1");
  fresh_scene_model();
  f = r3d_build();
  EXPECT_EQ(r3d_frame_hash(f), fused);
  ASSERT_NE(r3d_drawlist(), nullptr);
  EXPECT_EQ(r3d_drawlist()->leaf_count, 2u);
  EXPECT_EQ(r3d_drawlist()->viewport_count, 1u);
  EXPECT_EQ(r3d_stream(), nullptr);
}

// Every road of the call stream gives the direct walk's frame and draw list,
// but for what the stream adds: leaf identities and the camera rows.
TEST_F(R3dBuild, TheCallStreamRoadsGiveTheDirectWalksFrameAndList) {
  write_scene();
  kt_test::owned_list walked;
  uint64_t walk_hash = 0;
  {
    kt_test::scoped_switch direct("KT_R3D_STREAM", "0");
    kt_test::scoped_switch recorded("KT_R3D_DRAWLIST", "1");
    fresh_scene_model();
    walk_hash = r3d_frame_hash(r3d_build());
    ASSERT_NE(r3d_drawlist(), nullptr);
    kt_test::copy_list(*r3d_drawlist(), &walked);
  }
  ASSERT_EQ(walked.list.leaf_count, 2u);
  struct road {
    const char* name;
    const char* value;
  };
  const road roads[] = {{"KT_R3D_STREAM", "1"}, {"KT_R3D_STREAM", "2"},      {"KT_R3D_STREAM", "3"},
                        {"KT_R3D_STREAM", "4"}, {"KT_R3D_FUSE", "0"},        {"KT_R3D_FUSE", "1"},
                        {"KT_R3D_FUSE", "2"},   {"KT_R3D_FUSE_REUSE", "0"},  {"KT_R3D_CHUNK", "0"},
                        {"KT_R3D_CHUNK", "1"},  {"KT_R3D_CHUNK_NESTED", "0"}};
  for (const road& r : roads) {
    SCOPED_TRACE(std::string(r.name) + "=" + r.value);
    kt_test::scoped_switch chosen(r.name, r.value);
    fresh_scene_model();
    const r3d_frame_t* f = r3d_build();
    EXPECT_EQ(r3d_frame_hash(f), walk_hash);
    ASSERT_NE(r3d_stream(), nullptr);
    ASSERT_NE(r3d_drawlist(), nullptr);
    EXPECT_TRUE(kt_test::same_lists(walked.list, *r3d_drawlist(), {true, true}));
  }
}

// A build after a load starts from the loaded colour-table base, and gives
// the same frame but for the sheet's generation, which the load moves on
// once as it marks every row of the sheet changed.
TEST_F(R3dBuild, ASaveAndLoadBetweenBuildsKeepsTheFrameAndTheColourTable) {
  write_scene();
  const r3d_frame_t* before = r3d_build();
  uint64_t first = r3d_frame_hash(before);
  int32_t generation = before->sheet_generation;
  uint32_t ctab = r3d_work()->ctab;
  FILE* f = save_scene_state();
  r3d_work()->ctab = ctab + 77;
  load_scene_state(f);
  EXPECT_EQ(r3d_work()->ctab, ctab);
  r3d_frame_t after = *r3d_build();
  EXPECT_EQ(after.sheet_generation, generation + 1);
  after.sheet_generation = generation;
  EXPECT_EQ(r3d_frame_hash(&after), first);
}

}  // namespace

namespace {

// The counts' diagnostic: a line every 60th build, and with the dump the
// viewports one build later.
TEST_F(R3dBuild, CountsAreReportedEverySixtiethBuildAndTheDumpFollows) {
  kt_test::scoped_switch stats("KT_R3D_STATS", "1");
  kt_test::scoped_switch dump("KT_R3D_DUMP", "1");
  fresh_scene_model();
  kt_test::capture_log_begin();
  for (int i = 0; i < 59; i++) r3d_build();
  std::string before = kt_test::capture_log_end();
  EXPECT_EQ(before.find("[r3d]"), std::string::npos) << before;
  kt_test::capture_log_begin();
  r3d_build();
  r3d_build();
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[r3d] build 60: 1 viewports, 0 nodes, 0 models"), std::string::npos) << log;
  EXPECT_NE(log.find("[r3d] viewport 0: priority 0"), std::string::npos) << log;
}

}  // namespace
