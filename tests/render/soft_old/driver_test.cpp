// The older renderer's field driver on a board with emulated memories and
// the recording host's canvas: the viewport passes, projections, the
// selection by KT_OLD3D on the software picture path, and the raster
// threads, whose pictures must be the one thread's; and the project's GPU
// test scene put into the board's memories, held to its GL picture.
#include "render/soft_old/r3dref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "r3d/front/r3d_rows.h"
#include "render/field.h"
#include "runtime/core/host_services.h"
#include "tests/render/soft_old/board_words.h"
#include "tests/support/host/host_fake.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/switch_env.h"

namespace {

using kt_test::board_words;
using kt_test::f32_word;
using kt_test::polygon_words;

constexpr uint32_t k_vp0 = 0x800000;
constexpr uint32_t k_matbase = 0x810000;

// A viewport over a whole width x height canvas with its own projection
// (scale half its width, centre in the middle), drawing root.
std::vector<uint32_t> viewport(uint32_t priority, uint32_t next, uint32_t root, int width, int height) {
  std::vector<uint32_t> w(38, 0);
  w[0] = priority << 3;
  w[1] = next;
  w[2] = root;
  w[7] = f32_word(1);
  w[8] = f32_word(0.5f);
  w[9] = f32_word(0.5f * float(width) / float(height));
  w[10] = f32_word(0.5f);
  w[11] = f32_word(0.5f);
  w[20] = uint32_t(height * 4) << 16 | uint32_t(width * 4);
  w[22] = k_matbase;
  return w;
}

polygon_words square(uint32_t rgb, float x, float y, float half, float z) {
  polygon_words p = polygon_words::facing(rgb, true);
  p.verts = {{x - half, y - half, z}, {x + half, y - half, z}, {x + half, y + half, z}, {x - half, y + half, z}};
  for (auto& v : p.verts) v.nz = -127;
  return p;
}

class FieldDriver : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3dref_reset();
    ASSERT_TRUE(kt_host()->init(64, 48, "test"));
  }
  // The pool's threads are stopped and joined whatever the test did.
  void TearDown() override { r3dref_reset(); }

  // One field drawn into a black canvas; answers its pixels.
  std::vector<uint32_t> field() {
    board_.plant_on_board();
    int w = 0, h = 0;
    uint32_t* canvas = kt_host()->framebuffer(&w, &h);
    std::fill(canvas, canvas + w * h, 0xFF000000u);
    r3dref_render();
    return std::vector<uint32_t>(canvas, canvas + w * h);
  }
  static uint32_t at(const std::vector<uint32_t>& px, int x, int y) { return px[y * 64 + x] & 0xFFFFFF; }

  // A scene of several models in a list under the viewport, overlapping in
  // depth, with a translucent one, fog and a model behind the near plane.
  void busy_scene() {
    board_.model(0x1000, {square(0xFF0000, -1, 0, 1.5f, 10), square(0x00FF00, 1, 0.5f, 1.5f, 12)});
    polygon_words glass = square(0x0000FF, 0, -1, 2, 8);
    glass.h[6] = 12u << 18 | 4u << 11;  // translucent, fogged
    polygon_words tilted = square(0xFFFF00, 2, -2, 1, 9);
    tilted.verts[0].z = 0.01f;
    tilted.h[1] |= 0x10;  // two-sided
    board_.model(0x2000, {glass, tilted});
    board_.node(0x100, 0x10, 0x01001000, 0x101 + 9);
    board_.node(0x10A, 6 | 0x10, 0x01002000, 0);
    board_.cull_words(0x100 + 4, {f32_word(0), f32_word(0), f32_word(0)});
    board_.cull_words(0x10A + 4, {f32_word(0.5f), f32_word(0), f32_word(0)});
    std::vector<uint32_t> vp = viewport(0, 0, 0x100, 64, 48);
    vp[35] = f32_word(0.05f);               // fog density
    vp[34] = 0x204060;                      // fog colour
    vp[37] = 0xFFu << 16 | 0;               // colour scale 1, start 0
    vp[32] = 0x40;                          // fog fill
    board_.cull_words(k_vp0, vp);
  }

  board_words board_;
  kt_test::emulated_memories emulated_;
};

TEST_F(FieldDriver, PassesDrawLowerPrioritiesFirst) {
  board_.model(0x1000, {square(0xFF0000, 0, 0, 20, 10)});
  board_.model(0x2000, {square(0x0000FF, 0, 0, 20, 10)});
  // The chain holds priority 3 first, then priority 0; each viewport's
  // depth starts afresh, so the one drawn last shows.
  board_.cull_words(k_vp0, viewport(3, 0x800100, 0x01001000, 64, 48));
  board_.cull_words(0x800100, viewport(0, 0x800100, 0x01002000, 64, 48));  // links to itself
  std::vector<uint32_t> px = field();
  EXPECT_EQ(at(px, 32, 24) & 0xFF0000, at(px, 32, 24));  // red: priority 3 drawn last
  EXPECT_NE(at(px, 32, 24), 0u);
  EXPECT_EQ(r3dref_last_tri_count(), 4u);  // each viewport once
  // Light words all 0: the light (0.3, 0.5, -0.81) on a face turned to -z:
  // (0.8 x 0.81 + 0.2) x 255.
  EXPECT_EQ(at(px, 32, 24), uint32_t(std::trunc(255 * (0.8 * 0.81 + 0.2))) << 16);
  // A disabled viewport is not drawn.
  std::vector<uint32_t> off = viewport(3, 0, 0x01001000, 64, 48);
  off[0] |= 0x20;
  board_.cull_words(k_vp0, off);
  px = field();
  EXPECT_EQ(at(px, 32, 24), 0u);
}

TEST_F(FieldDriver, ViewportProjections) {
  std::vector<uint32_t> w = viewport(0, 0, 0, 64, 48);
  // Its own: scale x = 0.5 x 64, clip rectangle from the position and size.
  w[26] = (8u * 16) << 16 | (4u * 16);
  w[20] = (20u * 4) << 16 | (30u * 4);
  r3dref_proj p = r3dref_viewport_projection(w.data(), 64, 48);
  EXPECT_DOUBLE_EQ(p.scale_x, 15.0);
  EXPECT_DOUBLE_EQ(p.centre_x, 19.0);
  EXPECT_EQ(p.x0, 4);
  EXPECT_EQ(p.y0, 8);
  EXPECT_EQ(p.x1, 33);
  EXPECT_EQ(p.y1, 27);
  // Word 8 of 0: the default, over the whole canvas. Sines 0.5 and 1.5
  // (clamped to 1): v is the single-precision tan of asin(1).
  w[8] = 0;
  w[12] = f32_word(0.5f);
  w[14] = f32_word(1.5f);
  p = r3dref_viewport_projection(w.data(), 64, 48);
  EXPECT_DOUBLE_EQ(p.scale_y, -24.0 / double(-22877332.0f));
  EXPECT_GT(p.scale_y, 0);
  EXPECT_NEAR(p.scale_x, 32.0 / std::tan(std::asin(0.5)), 1e-4);
  EXPECT_EQ(p.x1, 63);
  EXPECT_EQ(p.y1, 47);
  // An angle below 0.001: the fixed default.
  w[14] = 0;
  p = r3dref_viewport_projection(w.data(), 64, 48);
  EXPECT_DOUBLE_EQ(p.scale_y, -24.0 / 0.26816422);
}

TEST_F(FieldDriver, ThreadsDrawTheOneThreadsPicture) {
  busy_scene();
  std::vector<uint32_t> one, eight;
  {
    kt_test::scoped_switch threads("KT_RENDER_THREADS", "1");
    one = field();
    EXPECT_EQ(r3dref_pool_threads(), 1);
  }
  r3dref_reset();
  {
    kt_test::scoped_switch threads("KT_RENDER_THREADS", "8");
    eight = field();
    EXPECT_EQ(r3dref_pool_threads(), 8);
    EXPECT_EQ(field(), eight);  // and run to run
  }
  EXPECT_TRUE(kt_test::pictures_within("soft_old_threads", eight.data(), one.data(), 64, 48, kt_test::k_exact_picture));
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/field_scene.ppm", one.data(), 64, 48));
}

TEST_F(FieldDriver, StatisticsLinesDrawOnOneThread) {
  busy_scene();
  kt_test::scoped_switch threads("KT_RENDER_THREADS", "4");
  kt_test::scoped_switch stats("KT_R3DREF_STATS", "1");
  kt_test::capture_log_begin();
  (void)field();
  (void)field();  // the same field again: no second field line
  const std::string log = kt_test::capture_log_end();
  EXPECT_EQ(r3dref_pool_threads(), 1);
  EXPECT_NE(log.find("[r3dref]   vp0 @800000 rect 00000000/00C00100  8 tris"), std::string::npos) << log;
  EXPECT_NE(log.find("[r3dref]     nodes: 2 by translation"), std::string::npos) << log;
  EXPECT_NE(log.find("[r3dref] field 0 trig 0 fifo 0 scene "), std::string::npos) << log;
  EXPECT_EQ(log.find("[r3dref] field 1 "), std::string::npos) << log;
}

TEST_F(FieldDriver, ThePickedPixelNamesItsTriangle) {
  board_.model(0x1000, {square(0xFF0000, 0, 0, 1, 10), square(0x00FF00, 0, 0, 1, 8)});
  board_.cull_words(k_vp0, viewport(0, 0, 0x01001000, 64, 48));
  for (const auto& [at, line] : {std::pair{"32,24", "[pick] vp0 tri 2 tex 0 at 0,0 page 0 32x32 fmt 0 alpha 255"},
                                 std::pair{"1,1", "[pick] vp0 tri -1"}}) {
    kt_test::scoped_switch threads("KT_RENDER_THREADS", "4");
    kt_test::scoped_switch pick("KT_PICK", at);
    kt_test::capture_log_begin();
    (void)field();
    const std::string log = kt_test::capture_log_end();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(r3dref_pool_threads(), 1);
  }
}

TEST_F(FieldDriver, BandsSplitTheRows) {
  struct row {
    int k, n, y0, y1, first, last;
  };
  const row rows[] = {
      {0, 8, 0, 0, 0, -1}, {6, 8, 0, 0, 0, -1}, {7, 8, 0, 0, 0, 0},  // one row: only the last band
      {0, 3, 10, 19, 10, 12}, {1, 3, 10, 19, 13, 15}, {2, 3, 10, 19, 16, 19},
  };
  for (const row& r : rows) {
    int first = 0, last = 0;
    r3dref_band(r.k, r.n, r.y0, r.y1, &first, &last);
    EXPECT_EQ(first, r.first) << r.k << "/" << r.n;
    EXPECT_EQ(last, r.last) << r.k << "/" << r.n;
  }
  // A canvas one pixel high with eight threads draws its row.
  ASSERT_TRUE(kt_host()->init(64, 1, "test"));
  kt_test::scoped_switch threads("KT_RENDER_THREADS", "8");
  board_.model(0x1000, {square(0xFF0000, 0, 0, 20, 10)});
  board_.cull_words(k_vp0, viewport(0, 0, 0x01001000, 64, 1));
  board_.plant_on_board();
  int w = 0, h = 0;
  uint32_t* canvas = kt_host()->framebuffer(&w, &h);
  ASSERT_EQ(h, 1);
  std::fill(canvas, canvas + w, 0xFF000000u);
  r3dref_render();
  EXPECT_NE(canvas[32] & 0xFFFFFF, 0u);
}

// ---- the project's GPU test scene ----

// The scene as the GL tests draw it: its 496 x 384 canvas on the GL
// background, and the GL golden picture of it, drawn at a quarter.
constexpr int k_scene_w = 496, k_scene_h = 384, k_quarter = 4;
constexpr int k_gl_w = k_scene_w / k_quarter, k_gl_h = k_scene_h / k_quarter;
constexpr uint32_t k_gl_background = 0x182030;

// The older renderer samples a pixel at its integer coordinates, GL at its
// centre, so GL's pixel (i, j) at a quarter sees the point of this canvas's
// pixel (4i + 2, 4j + 2).
std::vector<uint32_t> gl_samples(const std::vector<uint32_t>& canvas) {
  std::vector<uint32_t> out(size_t(k_gl_w) * k_gl_h);
  for (int j = 0; j < k_gl_h; j++)
    for (int i = 0; i < k_gl_w; i++)
      out[size_t(j) * k_gl_w + i] =
          canvas[size_t(k_quarter * j + k_quarter / 2) * k_scene_w + size_t(k_quarter * i + k_quarter / 2)] & 0xFFFFFF;
  return out;
}

// White where something was drawn (the pixel is not the background).
std::vector<uint32_t> coverage(const std::vector<uint32_t>& picture) {
  std::vector<uint32_t> out(picture.size());
  for (size_t k = 0; k < picture.size(); k++) out[k] = (picture[k] & 0xFFFFFF) == k_gl_background ? 0 : 0xFFFFFF;
  return out;
}

// The GPU test scene with its models in polygon RAM and its texture in the
// FIFO, read at the flush through the taps the program installs when
// KT_OLD3D selects this renderer; the camera and light in its axes.
class GpuTestScene : public kt_test::GuestTest {
 protected:
  void SetUp() override {
    kt_test::GuestTest::SetUp();
    r3d_set_old_renderer_taps(&taps_);
  }
  void TearDown() override {
    r3d_set_old_renderer_taps(nullptr);
    r3dref_reset();
  }
  // The renderer from its start (its texture memory too) on raster
  // threads, the scene written afresh, and one field drawn.
  static std::vector<uint32_t> field_on(const char* threads) {
    kt_test::scoped_switch count("KT_RENDER_THREADS", threads);
    r3dref_reset();
    kt_test::reset_board();
    [] {
      ASSERT_TRUE(kt_host()->init(k_scene_w, k_scene_h, "test"));
      ASSERT_NO_FATAL_FAILURE(kt_test::write_gpu_scene(kt_test::gpu_scene_memories::board));
      ASSERT_NO_FATAL_FAILURE(kt_test::gpu_scene_older_renderer_view());
    }();
    EXPECT_EQ(r3dref_tex_uploads(), 1u);  // the floor's texture, taken at the flush
    return field();
  }
  static std::vector<uint32_t> field() {
    int w = 0, h = 0;
    uint32_t* canvas = kt_host()->framebuffer(&w, &h);
    std::fill(canvas, canvas + w * h, 0xFF000000u | k_gl_background);
    r3dref_render();
    return std::vector<uint32_t>(canvas, canvas + w * h);
  }

  const r3d_old_renderer_taps taps_ = {r3dref_fifo_flush, r3dref_vrom_texture};
  kt_test::emulated_memories emulated_;
  kt_test::scoped_switch camera_{"KT_CAM0", "1"};
};

TEST_F(GpuTestScene, CoversWhatGlCoversAndDrawsTheSamePictureOnAnyThreads) {
  const std::vector<uint32_t> one = field_on("1");
  ASSERT_FALSE(HasFatalFailure());
  // Two viewports: the main one's floor, ball, cube, pane, flag and wall,
  // the inset's backdrop, ball and cube.
  EXPECT_EQ(r3dref_last_tri_count(), (2u + 120 + 12 + 2 + 1 + 2) + (2u + 120 + 12));
  const std::vector<uint32_t> eight = field_on("8");
  EXPECT_EQ(r3dref_pool_threads(), 8);
  EXPECT_EQ(field(), eight);  // and run to run
  EXPECT_TRUE(kt_test::pictures_within("soft_old_gpu_scene_threads", eight.data(), one.data(), k_scene_w, k_scene_h,
                                       kt_test::k_exact_picture));
  const std::vector<uint32_t> picture = gl_samples(one);
  EXPECT_TRUE(kt_test::golden_picture_matches(kt_test::golden_dir(__FILE__) + "/gpu_scene.ppm", picture.data(),
                                              k_gl_w, k_gl_h));
  std::vector<uint32_t> gl;
  int gw = 0, gh = 0;
  ASSERT_TRUE(kt_test::read_ppm(kt_test::golden_dir(__FILE__) + "/../../gl/golden/gl_gpu_scene.ppm", &gl, &gw, &gh));
  ASSERT_EQ(gw, k_gl_w);
  ASSERT_EQ(gh, k_gl_h);
  // Coverage, not colour: this renderer lights and fogs by laws of its own
  // (a textured polygon whose vertices carry no normals is not lit, the
  // back of a two-sided one gets the ambient alone, fog grows linearly with
  // depth), so its colours are held by its own golden above. Where each
  // picture drew something, the two agree on every sample as measured;
  // allowed to differ are the samples within one canvas pixel of the edge
  // of what is drawn (82 of the 11,904, 0.69%), where an edge placed a
  // fraction of a pixel otherwise by either renderer flips a sample. A
  // wrong axis, camera, projection, clip rectangle or missing model
  // differs by far more.
  constexpr kt_test::picture_tolerance k_coverage_but_the_edges{0, 0.007, 255};
  const std::vector<uint32_t> ours = coverage(picture), theirs = coverage(gl);
  EXPECT_TRUE(kt_test::pictures_within("soft_old_gpu_scene_coverage", ours.data(), theirs.data(), k_gl_w, k_gl_h,
                                       k_coverage_but_the_edges));
}

TEST(OlderRendererSelection, DrawsBetweenTheLayersOnlyWithTheBoardsMemories) {
  kt_test::reset_board();
  r3dref_reset();
  kt_test::scoped_switch old3d("KT_OLD3D", "1");
  ASSERT_TRUE(kt_host()->init(64, 48, "test"));
  kt_test::fake_host().gpu3d = 0;
  // Without the emulated memories it says so and draws nothing.
  kt_test::capture_log_begin();
  render_field(nullptr, 64, 48);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[r3dref] KT_OLD3D draws from the board's own memories"), std::string::npos) << log;
  r3dref_reset();
  {
    kt_test::emulated_memories emulated;
    kt_test::reset_board();
    board_words board;
    board.model(0x1000, {square(0xFF0000, 0, 0, 20, 10)});
    board.cull_words(k_vp0, viewport(0, 0, 0x01001000, 64, 48));
    board.plant_on_board();
    render_field(nullptr, 64, 48);
    int w = 0, h = 0;
    uint32_t* canvas = kt_host()->framebuffer(&w, &h);
    EXPECT_NE(canvas[24 * 64 + 32] & 0xFF0000, 0u);
    EXPECT_EQ(r3dref_last_tri_count(), 2u);
  }
  r3dref_reset();
  kt_test::reset_board();
}

}  // namespace
