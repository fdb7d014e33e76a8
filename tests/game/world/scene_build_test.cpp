// The 3D world's frame reaching the scene model's build: viewports uploaded
// from the render state and an object node added between a frame begin and
// a frame end come out of the field's build as its viewports and as a
// model walked in the viewport that holds it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/system/matrix.h"
#include "game/world/frame_cycle.h"
#include "game/world/lod.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_game.h"
#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_static.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/runtime/transfers_ready.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::plant32;

// The models the build's walk hands the decoder, with the viewport each
// was walked in and where the model lies in view space.
struct walked {
  uint32_t model;
  uint32_t viewport;
  std::array<float, 3> at;
};
std::vector<walked> g_walked;

void note_model(uint32_t model, const float* m, r3d_node_state_t) {
  g_walked.push_back({model, r3d_work()->current_viewport, {m[3], m[7], m[11]}});
}

constexpr uint32_t k_object = 7;
constexpr uint32_t k_model = 0x00012340;
constexpr uint32_t k_screen_object = 9;
constexpr uint32_t k_screen_model = 0x00045670;

// The course's static scene in culling RAM lo: one node per object, as the
// scene data holds them. An object table entry is a 24-bit culling word
// address with the top byte zero, which the board follows as a node link;
// the static node's word 7 is the model pointer proper (bit 24 set).
constexpr uint32_t k_static_nodes = 0x30000;  // culling word address, byte 0xC0000
constexpr uint32_t k_model_link = 0x01000000;

// Enabled without a sibling, no matrix of its own, LOD slot 0, the model,
// and the largest LOD size.
std::array<uint32_t, k_cull_node_words> static_node(uint32_t model) {
  return {6, 0, 0, 0, 0, 0, 0, k_model_link | model, 0x01000000, 0x7FFF7FFF};
}

// Static node n at its place in culling RAM lo, handed over as the scene
// loading hands over a block, and named by the object's table entry.
void static_object(uint32_t n, uint32_t object, uint32_t model) {
  const uint32_t at = k_static_nodes + k_cull_node_words * n;
  const auto words = static_node(model);
  r3d_api_scene_block(k_static_lo, 4 * at, words.data(), k_cull_node_words);
  plant32(k_object_models + 4 * object, at);
}

class WorldSceneBuild : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    rec.reset();  // the scene model's own calls
    r3d_api_prealloc();
    r3d_scene_reset();
    r3d_dl_test_decoder(note_model);
    g_walked.clear();
    // Rectangle scales as the scene model reads the words: the corner in
    // sixteenths of a pixel, the extent in quarters; template words
    // without the window's markers under the rectangle's fields.
    kt_test::program_window image;
    image.f32(k_vp_rect_k1, 16).f32(k_vp_rect_k2, 4);
    for (uint32_t w = 0; w < k_vp_words; w++) image.word(k_viewport_template + 4 * w, 0);
    // The root node a plain group whose word 7 names its child list.
    for (uint32_t w = 0; w < k_cull_node_words; w++) image.word(k_root_template + 4 * w, 0);
    image.word(k_root_template + 4 * 7, k_list_child);
    // Slot 0, which every camera starts from, the identity: the board looks
    // along +x, so with the identity view the world's +x lies ahead.
    image.matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    image.install();
    static_object(0, k_object, k_model);
    static_object(1, k_screen_object, k_screen_model);
    plant32(k_word_100010, k_screen_object);
    kt_ctx.r[1] = 0x1EFF00;
    r3d_lists_init();
    kt_test::transfers_ready();
  }
  void TearDown() override {
    r3d_dl_test_decoder(nullptr);
    r3d_scene_reset();
    kt_test::WorldTest::TearDown();
  }

  static void rectangle(float x0, float y0, float x1, float y1) {
    plant32(k_vp_rect, kt_float_bits(x0));
    plant32(k_vp_rect + 4, kt_float_bits(y0));
    plant32(k_vp_rect + 8, kt_float_bits(x1));
    plant32(k_vp_rect + 12, kt_float_bits(y1));
    render_dirty(k_dirty_rect);
  }
};

TEST_F(WorldSceneBuild, AFieldsViewportsAndObjectsReachTheBuild) {
  const double near_and_far[8] = {0, 1000, 0, 1000, 0, 1000, 0, 1000};
  r3d_lod_set(0, near_and_far);
  r3d_frame_begin();
  rectangle(0, 0, 248, 384);
  r3d_render_state_flush();
  rectangle(248, 0, 496, 384);
  plant32(k_vp_priority, 1);
  render_dirty(k_dirty_vp_flags);
  r3d_render_state_flush();
  mtx_load_translation(10, 0, 0);  // in front of the view
  node_add_object(k_object);
  r3d_frame_end();

  const r3d_frame_t* build = r3d_build();
  ASSERT_EQ(build->viewport_count, 2u);
  const r3d_vp_t& left = build->viewports[0];
  const r3d_vp_t& right = build->viewports[1];
  // The extent field holds width x 4 - 1 quarter pixels, which the scene
  // model reads back as a quarter pixel short of the rectangle's 248.
  EXPECT_EQ(left.x, 0.0f);
  EXPECT_EQ(left.width, 247.75f);
  EXPECT_EQ(left.height, 384.0f);
  EXPECT_EQ(left.priority, 0);
  EXPECT_EQ(right.x, 248.0f);
  EXPECT_EQ(right.width, 247.75f);
  EXPECT_EQ(right.priority, 1);

  // The object in the second viewport, straight ahead; each viewport's
  // screen node last.
  std::vector<uint32_t> first, second;
  for (const walked& w : g_walked) (w.viewport == 0 ? first : second).push_back(w.model);
  EXPECT_EQ(first, std::vector<uint32_t>({k_screen_model}));
  EXPECT_EQ(second, std::vector<uint32_t>({k_model, k_screen_model}));
  for (const walked& w : g_walked) {
    if (w.model == k_model) {
      EXPECT_EQ(w.at, (std::array<float, 3>{0, 0, -10}));
    }
  }
}

}  // namespace
