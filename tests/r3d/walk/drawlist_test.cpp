// The walk's draw list: the model hook with recording off and on, the leaf
// it makes and its path, the arrays that cannot grow, the CPU rendering of
// a list and the GPU switch's choice. A fake model decoder notes what it
// was handed, with the work state it saw, and adds a batch to the current
// viewport's opaque list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "r3d/base/r3d_alloc.h"
#include "r3d/front/r3d_output.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_drawlist.h"
#include "tests/support/runtime/switch_env.h"

namespace {

constexpr float k_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr r3d_node_state_t k_root{1.0f, 1.0f, 0, 0, 0, 0};

struct decoded {
  uint32_t model;
  uint32_t viewport;
  uint32_t ctab;
  float sun_level;  // of the lighting values in force
};
std::vector<decoded> g_decoded;

void fake_decode(uint32_t model, const float*, r3d_node_state_t) {
  r3d_work_t* w = r3d_work();
  g_decoded.push_back({model, w->current_viewport, w->ctab, w->light.sun_level});
  r3d_batch_list_t& list = w->opaque[w->current_viewport];
  if (list.count == list.capacity) {
    list.capacity = list.capacity ? 2 * list.capacity : 4;
    list.batches = static_cast<r3d_batch_t*>(std::realloc(list.batches, list.capacity * sizeof(r3d_batch_t)));
  }
  list.batches[list.count] = r3d_batch_t{};
  list.batches[list.count++].model = model;
}

r3d_dl_leaf_t leaf_of(uint32_t viewport, uint32_t model, uint32_t ctab) {
  r3d_dl_leaf_t leaf{};
  leaf.viewport = viewport;
  leaf.model = model;
  leaf.ctab = ctab;
  return leaf;
}

// Every growth of the list's arrays refused.
constexpr r3d_alloc_t k_refused{.modules = k_r3d_alloc_drawlist, .succeed = 0};

class R3dDrawList : public ::testing::Test {
 protected:
  void SetUp() override {
    r3d_scene_reset();
    g_decoded.clear();
    r3d_dl_test_decoder(fake_decode);
  }
  void TearDown() override {
    r3d_alloc_reset();
    r3d_scene_reset();
  }

  static const r3d_drawlist_t& list() { return *r3d_sc_walk_drawlist(); }
  static r3d_dl_leaf_t* leaf(uint32_t model) { return draw_model(model, k_identity, k_root); }
};

TEST_F(R3dDrawList, RecordingOffDecodesAtOnceAndLeavesTheListAlone) {
  r3d_work()->recording = 1;
  ASSERT_NE(leaf(5), nullptr);
  r3d_work()->recording = 0;
  EXPECT_EQ(leaf(6), nullptr);
  EXPECT_EQ(list().leaf_count, 1u);
  EXPECT_EQ(list().leaves[0].model, 5u);
  ASSERT_EQ(g_decoded.size(), 1u);
  EXPECT_EQ(g_decoded[0].model, 6u);
}

TEST_F(R3dDrawList, ALeafKeepsItsWalkStateAndAtMost96PathWords) {
  r3d_work_t* w = r3d_work();
  w->recording = 1;
  w->current_viewport = 3;
  w->ctab = 0x12345;
  for (uint32_t i = 0; i < k_r3d_path_words; i++) w->path[i] = 0x800000 + i;
  w->path_depth = 120;
  float matrix[16];
  for (int i = 0; i < 16; i++) matrix[i] = float(i) * 0.5f;
  r3d_node_state_t state{2.0f, 0.25f, 64, 96, 3, 1};
  r3d_dl_leaf_t* deep = draw_model(0x777, matrix, state);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->viewport, 3u);
  EXPECT_EQ(deep->model, 0x777u);
  EXPECT_EQ(deep->ctab, 0x12345u);
  EXPECT_EQ(deep->path_offset, 0u);
  EXPECT_EQ(deep->path_length, 96u);
  EXPECT_EQ(std::vector<float>(deep->matrix, deep->matrix + 16), std::vector<float>(matrix, matrix + 16));
  EXPECT_EQ(deep->state.opacity, 0.25f);
  EXPECT_EQ(deep->state.tex_y, 96);
  EXPECT_EQ(deep->state.no_cull, 1);
  EXPECT_EQ(deep->identity, 0u);
  EXPECT_EQ(deep->snap, 0u);
  EXPECT_EQ(deep->owner, 0u);

  w->path_depth = 2;
  r3d_dl_leaf_t* shallow = leaf(0x778);
  ASSERT_NE(shallow, nullptr);
  EXPECT_EQ(shallow->path_offset, 96u);
  EXPECT_EQ(shallow->path_length, 2u);
  ASSERT_EQ(list().path_word_count, 98u);
  for (uint32_t i = 0; i < 96; i++) ASSERT_EQ(list().path_words[i], 0x800000 + i) << i;
  EXPECT_EQ(list().path_words[96], 0x800000u);
  EXPECT_EQ(list().path_words[97], 0x800001u);
}

// Each array that cannot grow loses its contents and the record is not
// made; leaves whose path words were lost keep their models without paths.
TEST_F(R3dDrawList, AnArrayThatCannotGrowIsEmptied) {
  r3d_work_t* w = r3d_work();
  w->recording = 1;

  for (uint32_t i = 0; i < 4096; i++) ASSERT_NE(leaf(i), nullptr);
  r3d_alloc_install(k_refused);
  EXPECT_EQ(leaf(4096), nullptr);
  EXPECT_EQ(list().leaf_count, 0u);
  r3d_alloc_reset();
  ASSERT_NE(leaf(1), nullptr);  // starts again from the first size
  EXPECT_EQ(list().leaf_count, 1u);

  // The first path growth holds 96 + 16,384 words: 171 leaves of 96 words.
  r3d_dl_clear();
  w->path_depth = 96;
  for (uint32_t i = 0; i < 171; i++) ASSERT_NE(leaf(i), nullptr);
  r3d_alloc_install(k_refused);
  EXPECT_EQ(leaf(171), nullptr);
  EXPECT_EQ(list().leaf_count, 171u);
  EXPECT_EQ(list().path_word_count, 0u);
  for (uint32_t i = 0; i < list().leaf_count; i++) {
    ASSERT_EQ(list().leaves[i].path_length, 0u) << i;
    ASSERT_EQ(list().leaves[i].model, i);
  }

  r3d_alloc_reset();
  w->viewport_count = 1;
  w->current_viewport = 0;
  for (int i = 0; i < 16; i++) r3d_dl_add_viewport(0x800000, k_identity);
  EXPECT_EQ(list().viewport_count, 16u);
  r3d_alloc_install(k_refused);
  r3d_dl_add_viewport(0x800000, k_identity);
  EXPECT_EQ(list().viewport_count, 0u);
}

TEST_F(R3dDrawList, AViewportItemTakesTheRecordLightingAndCameraRows) {
  r3d_work_t* w = r3d_work();
  w->viewport_count = 2;
  w->current_viewport = 1;
  w->viewports[1].x = 40;
  w->viewports[1].priority = 2;
  w->light.sun_level = 0.75f;
  w->light.lod_base = 0x800740;
  float camera[16];
  for (int i = 0; i < 16; i++) camera[i] = float(i + 1);
  r3d_dl_add_viewport(0x800100, camera);
  ASSERT_EQ(list().viewport_count, 1u);
  const r3d_dl_vp_t& item = list().viewports[0];
  EXPECT_EQ(item.address, 0x800100u);
  EXPECT_EQ(item.record.x, 40.0f);
  EXPECT_EQ(item.record.priority, 2);
  EXPECT_EQ(item.light.sun_level, 0.75f);
  EXPECT_EQ(item.light.lod_base, 0x800740u);
  EXPECT_EQ(item.camera[0][0], 1.0f);
  EXPECT_EQ(item.camera[2][3], 12.0f);
}

// Three items, leaves of viewport 1 only (and one of a viewport without an
// item): every record replaced, every list emptied, only viewport 1 drawn,
// with its own lighting values and each leaf's colour table.
TEST_F(R3dDrawList, RenderingReplacesTheRecordsAndDrawsOnlyLeavesWithAnItem) {
  r3d_work_t* w = r3d_work();
  w->viewport_count = 5;
  for (uint32_t v = 0; v < 5; v++) {  // stale records and batches
    w->viewports[v].x = 999;
    w->current_viewport = v;
    fake_decode(0xDEAD, nullptr, k_root);
    w->translucent[v].batches = static_cast<r3d_batch_t*>(std::calloc(1, sizeof(r3d_batch_t)));
    w->translucent[v].count = w->translucent[v].capacity = 1;
  }
  g_decoded.clear();

  r3d_dl_vp_t items[3] = {};
  for (uint32_t i = 0; i < 3; i++) {
    items[i].record.x = float(10 * (i + 1));
    items[i].light.sun_level = 0.1f * float(i + 1);
  }
  r3d_dl_leaf_t leaves[3] = {leaf_of(1, 100, 7), leaf_of(4, 101, 8), leaf_of(1, 102, 9)};
  r3d_drawlist_t dl{items, 3, leaves, 3, nullptr, 0, 0x4444};

  EXPECT_EQ(render_drawlist(&dl), 0x4444u);
  EXPECT_EQ(w->viewport_count, 3u);
  for (uint32_t v = 0; v < 3; v++) EXPECT_EQ(w->viewports[v].x, float(10 * (v + 1)));
  EXPECT_EQ(w->opaque[0].count, 0u);
  EXPECT_EQ(w->opaque[2].count, 0u);
  for (uint32_t v = 0; v < 3; v++) EXPECT_EQ(w->translucent[v].count, 0u) << v;
  ASSERT_EQ(w->opaque[1].count, 2u);
  EXPECT_EQ(w->opaque[1].batches[0].model, 100u);
  EXPECT_EQ(w->opaque[1].batches[1].model, 102u);
  ASSERT_EQ(g_decoded.size(), 2u);
  EXPECT_EQ(g_decoded[0].ctab, 7u);
  EXPECT_EQ(g_decoded[1].ctab, 9u);
  EXPECT_EQ(g_decoded[1].viewport, 1u);
  EXPECT_EQ(g_decoded[1].sun_level, items[1].light.sun_level);
  EXPECT_EQ(w->ctab, 0x4444u);
}

// The switch as read, with and without a GPU back end. A GPU frame alone
// decodes no leaf on the CPU; CPU batches beside it, or the comparison,
// decode every leaf.
TEST_F(R3dDrawList, TheGpuSwitchFallsBackToTheBackEndAndChoosesTheOutput) {
  struct Case {
    const char* value;  // null: unset
    int backend;
    int expected;
  } cases[] = {
      {nullptr, 0, 0}, {nullptr, 1, 1}, {"0", 1, 0},  {"1", 0, 1}, {"2", 0, 2},
      {"7", 1, 1},     {"7", 0, 0},     {"-1", 0, 0}, {"", 1, 0},
  };
  r3d_dl_vp_t item{};
  r3d_dl_leaf_t leaves[2] = {leaf_of(0, 1, 0), leaf_of(0, 2, 0)};
  r3d_drawlist_t dl{&item, 1, leaves, 2, nullptr, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    kt_test::scoped_switch gpu("KT_R3D_GPU", c.value);
    r3d_drawlist_reset();
    r3d_dl_test_decoder(fake_decode);
    r3d_gpu_enable(c.backend);
    EXPECT_EQ(r3d_gpu_switch(), c.expected);
    for (int batches = 0; batches < 2; batches++) {
      r3d_gpu_want_batches(batches);
      g_decoded.clear();
      render_any(&dl);
      const bool gpu_only = c.expected == 1 && !batches;
      EXPECT_EQ(g_decoded.size(), gpu_only ? 0u : 2u) << batches;
    }
    r3d_gpu_want_batches(0);
  }
}

}  // namespace
