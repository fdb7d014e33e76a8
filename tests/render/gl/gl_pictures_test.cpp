// Whole pictures through the whole GL stack with no window: the picture
// core's set-up on the GL device, a field handed over as the platform hands
// it (rc_frame, drawn at once with the render thread off) and the
// back buffer read back. The CPU path draws the software rasterizer's own
// golden scene; the GPU path draws a scene written through the scene model
// whose CPU batches the software rasterizer draws. Each GL picture is held
// to the software picture within a stated tolerance and to a golden file of
// its own (tests/render/gl/golden; VORN_REWRITE_GOLDEN=1 rewrites them). Last, a
// program the device refuses: the presenter does not start, or starts on
// the CPU path, and leaves no GL object behind.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "r3d/front/r3d_scene.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_poly.h"
#include "render/core/filters.h"
#include "render/core/render_thread.h"
#include "render/core/setup.h"
#include "render/gl/gl_device.h"
#include "render/gl/gl_presenter.h"
#include "render/r3d_soft.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/render/golden_picture.h"
#include "tests/support/render/gpu_scene.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/render/soft_scene.h"
#include "tests/support/runtime/switch_env.h"

namespace {

namespace soft = kt_test::soft;

// ---- tolerances ----------------------------------------------------------------------------
//
// Measured on llvmpipe (Mesa 22.3) against the software rasterizer; each
// bound is set a little above what was seen, for the reason given.

// The CPU path against the software rasterizer's golden picture of the same
// field, in two steps. Inside polygons the two differ by at most 1 (the GL
// programs expand the texels' 5-bit channels and interpolate colour, fog
// and the spot light with the GPU's own arithmetic), except on the floor's
// odd rows: the GPU takes the mip level from derivatives shared by each
// 2 x 2 block of pixels, the software rasterizer from each pixel's own, so
// those rows blend the levels differently (431 pixels, 14% of the picture,
// by 3 to 27). And the inset triangle's long edge
// runs through pixel centres: the software rasterizer draws such pixels
// with every triangle that shares the edge, GL with one side only by the
// top-left rule, so those 24 pixels (0.8%) are the triangle's colour or the
// background. No cap can hold those, so the second step bounds their share.
constexpr kt_test::picture_tolerance k_cpu_path_nearly_everywhere{2, 0.18, 255};
constexpr kt_test::picture_tolerance k_cpu_path_but_the_edge_pixels{32, 0.015, 255};
// The GPU path against the software rasterizer's picture of the CPU
// batches of the same field: at most 1 inside polygons and under the
// translucent pane (GL blends in 8 bits), up to 8 on the floor's odd rows
// for the reason above (6% of the pixels differ by more than 2). No edge of
// this scene runs through pixel centres, so every pixel is capped: a
// missing or misplaced polygon differs by far more.
constexpr kt_test::picture_tolerance k_gpu_path_against_software{2, 0.08, 12};
// A GL picture against its own golden file: the same machine draws it to
// the bit, but llvmpipe on another processor (other vector widths, other
// code) may round the last bit of a channel, or a mip level or 5-bit step
// on a few pixels, differently.
constexpr kt_test::picture_tolerance k_gl_against_its_golden{1, 0.005, 16};

// ---- the picture core on the GL device -----------------------------------------------------

class GlPictures : public kt_test::gl_core_test {};

using kt_test::gl_golden;

// The software rasterizer's golden picture, beside its own test.
std::string software_golden(const char* name) {
  std::string dir = kt_test::golden_dir(__FILE__);  // .../tests/render/gl/golden
  dir.erase(dir.size() - std::string("gl/golden").size());
  return dir + "golden/" + name;
}

// ---- the CPU path --------------------------------------------------------------------------

// The software rasterizer's scene (a 64 x 48 canvas of the 512 x 384
// picture) as CPU batches: layers of 512 x 384 drawn into a 64 x 48 view
// give its scale of 1/8.
TEST_F(GlPictures, CpuPathDrawsTheSoftwareRasterizersScene) {
  ASSERT_NO_FATAL_FAILURE(start(soft::k_picture_width, soft::k_picture_height, soft::k_canvas_width,
                                soft::k_canvas_height));
  if (IsSkipped()) return;
  const soft::scene scene = soft::golden_scene();
  const r3d_frame_t field = scene.frame();
  const std::vector<uint32_t> picture = draw(&field, soft::k_golden_background);
  const int w = view_w_, h = view_h_;

  std::vector<uint32_t> software;
  int sw = 0, sh = 0;
  ASSERT_TRUE(kt_test::read_ppm(software_golden("r3d_soft_scene.ppm"), &software, &sw, &sh));
  ASSERT_EQ(sw, w);
  ASSERT_EQ(sh, h);
  EXPECT_TRUE(kt_test::pictures_within("gl_cpu_scene.against_software", picture.data(), software.data(), w, h,
                                       k_cpu_path_nearly_everywhere));
  EXPECT_TRUE(kt_test::pictures_within("gl_cpu_scene.against_software_but_edges", picture.data(), software.data(),
                                       w, h, k_cpu_path_but_the_edge_pixels));
  EXPECT_TRUE(kt_test::golden_picture_within(gl_golden("gl_cpu_scene.ppm"), picture.data(), w, h,
                                             k_gl_against_its_golden));

  // The same field again: the sheet, whose generation did not move, is not
  // uploaded again, and the picture is the same to the bit.
  const std::vector<uint32_t> again = draw(&field, soft::k_golden_background);
  EXPECT_TRUE(kt_test::pictures_within("gl_cpu_scene.again", again.data(), picture.data(), w, h,
                                       kt_test::k_exact_picture));
}

// ---- the picture's finishing passes on the whole picture ------------------------------------

// The finishing passes act on the composed picture, on the device itself:
// brightness raises every channel that is not already full, the curved CRT
// blacks out the bezel at the corners and leaves the middle lit, and a 3D
// picture drawn at four times the view and halved back comes out close to
// the one drawn at the view's size. The passes' own arithmetic is held to
// its references elsewhere; this holds their wiring into the picture.
TEST_F(GlPictures, FinishingPassesActOnTheComposedPicture) {
  ASSERT_NO_FATAL_FAILURE(start(soft::k_picture_width, soft::k_picture_height, 4 * soft::k_canvas_width,
                                4 * soft::k_canvas_height));
  if (IsSkipped()) return;
  const soft::scene scene = soft::golden_scene();
  const r3d_frame_t field = scene.frame();
  const int w = view_w_, h = view_h_;
  const std::vector<uint32_t> plain = draw(&field, soft::k_golden_background);

  rc_set_fx(0, 0, 0, 0, 0, 1500);
  const std::vector<uint32_t> bright = draw(&field, soft::k_golden_background);
  int raised = 0, lowered = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = int(plain[i] >> shift & 0xFF), b = int(bright[i] >> shift & 0xFF);
      if (b + 1 < a) ++lowered;
      if (a > 8 && a < 160 && b > a + a / 4) ++raised;
    }
  }
  EXPECT_EQ(lowered, 0) << "brightness 1.5 made channels darker";
  EXPECT_GT(raised, int(plain.size()) / 2) << "brightness 1.5 raised too few channels";

  rc_set_fx(0, 0, 0, 2, 1, 1000);
  const std::vector<uint32_t> crt = draw(&field, soft::k_golden_background);
  for (int corner = 0; corner < 4; ++corner) {
    const int x = corner & 1 ? w - 1 : 0, y = corner & 2 ? h - 1 : 0;
    EXPECT_EQ(crt[size_t(y) * w + x] & 0xFFFFFFu, 0u) << "the curved CRT's bezel at corner " << corner;
  }
  uint64_t lit = 0;
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) lit += (crt[size_t(y) * w + x] & 0xFFFFFFu) != 0;
  EXPECT_GT(lit, uint64_t(w) * h / 8) << "the CRT's middle is dark";

  rc_set_fx(0, 0, 0, 0, 0, 1000);
  rc_set_internal(4 * w, 4 * h);
  const std::vector<uint32_t> halved = draw(&field, soft::k_golden_background);
  rc_set_internal(0, 0);
  // Edges and the floor's fine checker (its texture levels) land
  // differently at the larger size, about 5 % of the pixels by more than
  // 24; the picture itself must be the same.
  EXPECT_TRUE(kt_test::pictures_within("gl_halved_against_direct", halved.data(), plain.data(), w, h,
                                       kt_test::picture_tolerance{24, 0.08, 255}));
}

// ---- the GPU path: a scene through the scene model -----------------------------------------

using kt_test::write_gpu_scene;
constexpr uint32_t k_canvas_bg = 0x182030;

// The canvas of the scene model's 496 x 384 picture drawn at 1/4.
constexpr int k_gpu_canvas_w = 496, k_gpu_canvas_h = 384, k_gpu_view_w = 124, k_gpu_view_h = 96;

// One field written through the scene model, built twice: with KT_R3D_GPU
// at 2 (CPU batches, and the GPU frame compared with them vertex by vertex
// but not handed over) for the software rasterizer, then with the GL
// device's GPU frames for GL. The two pictures are held to each other.
TEST_F(GlPictures, GpuPathDrawsWhatTheSoftwareRasterizerDrawsOfTheSameField) {
  ASSERT_NO_FATAL_FAILURE(start(k_gpu_canvas_w, k_gpu_canvas_h, k_gpu_view_w, k_gpu_view_h));
  if (IsSkipped()) return;
  ASSERT_EQ(rc_objects_made().gpu_geometry, 1);
  ASSERT_NO_FATAL_FAILURE(write_gpu_scene());
  const int w = view_w_, h = view_h_;

  soft::canvas software(w, h, k_canvas_bg);
  {
    kt_test::scoped_switch compared("KT_R3D_GPU", "2");
    r3d_drawlist_reset();  // reads the switch again
    gm_cmp_counts_t before{};
    gm_cmp_counts(&before);
    const r3d_frame_t* f = r3d_build();
    ASSERT_EQ(f->gpu, nullptr);
    ASSERT_EQ(f->viewport_count, 2u);
    ASSERT_GT(f->batch_count, 0u);
    ASSERT_NE(f->sheet, nullptr);
    r3d_soft_draw(f, software.px.data(), w, h);
    // The GPU vertex program's CPU statement agrees with the CPU batches.
    gm_cmp_counts_t after{};
    gm_cmp_counts(&after);
    EXPECT_GT(after.cpu_tris, before.cpu_tris);
    EXPECT_EQ(after.differing, before.differing);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.bad_draw_state, before.bad_draw_state);
    EXPECT_EQ(after.count_mismatch, before.count_mismatch);
  }
  r3d_drawlist_reset();
  r3d_gpu_enable(rc_objects_made().gpu_geometry);  // the reset forgot the set-up's choice
  const r3d_frame_t* f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  EXPECT_EQ(f->batch_count, 0u);
  const std::vector<uint32_t> picture = draw(f, k_canvas_bg);
  EXPECT_TRUE(kt_test::pictures_within("gl_gpu_scene.against_software", picture.data(), software.px.data(), w, h,
                                       k_gpu_path_against_software));
  EXPECT_TRUE(kt_test::golden_picture_within(gl_golden("gl_gpu_scene.ppm"), picture.data(), w, h,
                                             k_gl_against_its_golden));

  // A second build of the scene finds its meshes uploaded (the direct
  // path acknowledged them): nothing of the arenas goes up again, and the
  // picture is the same to the bit.
  f = r3d_build();
  ASSERT_NE(f->gpu, nullptr);
  EXPECT_EQ(f->gpu->ndirty, 0);
  const std::vector<uint32_t> again = draw(f, k_canvas_bg);
  EXPECT_TRUE(
      kt_test::pictures_within("gl_gpu_scene.again", again.data(), picture.data(), w, h, kt_test::k_exact_picture));
}

// ---- a refused program ---------------------------------------------------------------------

// Every GL object alive in the test context, as "kind name". Names in use
// lie below the next name GL hands out, or in gaps below it when it reuses
// names, so the names up to it and a margin past it hold every live one.
std::set<std::string> live_gl_objects(render_native_window* window) {
  struct kind {
    const char* name;
    GLuint (*make)();
    void (*drop)(GLuint);
    GLboolean (*is)(GLuint);
  };
  const kind kinds[] = {
      {"buffer", [] { GLuint n = 0; glCreateBuffers(1, &n); return n; }, [](GLuint n) { glDeleteBuffers(1, &n); },
       [](GLuint n) { return glIsBuffer(n); }},
      {"texture", [] { GLuint n = 0; glCreateTextures(GL_TEXTURE_2D, 1, &n); return n; },
       [](GLuint n) { glDeleteTextures(1, &n); }, [](GLuint n) { return glIsTexture(n); }},
      {"framebuffer", [] { GLuint n = 0; glCreateFramebuffers(1, &n); return n; },
       [](GLuint n) { glDeleteFramebuffers(1, &n); }, [](GLuint n) { return glIsFramebuffer(n); }},
      {"vertex array", [] { GLuint n = 0; glCreateVertexArrays(1, &n); return n; },
       [](GLuint n) { glDeleteVertexArrays(1, &n); }, [](GLuint n) { return glIsVertexArray(n); }},
      {"sampler", [] { GLuint n = 0; glCreateSamplers(1, &n); return n; },
       [](GLuint n) { glDeleteSamplers(1, &n); }, [](GLuint n) { return glIsSampler(n); }},
      {"query", [] { GLuint n = 0; glCreateQueries(GL_TIMESTAMP, 1, &n); return n; },
       [](GLuint n) { glDeleteQueries(1, &n); }, [](GLuint n) { return glIsQuery(n); }},
      {"shader", [] { return glCreateShader(GL_VERTEX_SHADER); }, [](GLuint n) { glDeleteShader(n); },
       [](GLuint n) { return glIsShader(n); }},
      {"program", [] { return glCreateProgram(); }, [](GLuint n) { glDeleteProgram(n); },
       [](GLuint n) { return glIsProgram(n); }},
  };
  constexpr GLuint k_margin = 4096;
  std::set<std::string> live;
  if (!window->make_current(window->user, 1)) {
    ADD_FAILURE() << "the context cannot be made current on the test's thread: it is held elsewhere";
    return live;
  }
  for (const kind& k : kinds) {
    const GLuint next = k.make();
    k.drop(next);
    for (GLuint n = 1; n < next + k_margin; n++)
      if (k.is(n)) live.insert(std::string(k.name) + " " + std::to_string(n));
  }
  window->make_current(window->user, 0);
  return live;
}

// After the presenter stopped, or did not start: no context current on the
// test's thread, and no GL object more than before.
void expect_nothing_left(render_native_window* window, const std::set<std::string>& before) {
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "the context is still current on the test's thread";
  const std::set<std::string> now = live_gl_objects(window);
  std::vector<std::string> left;
  for (const std::string& object : now)
    if (!before.count(object)) left.push_back(object);
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

class GlPresenterRefusal : public kt_test::GuestTest {
 protected:
  void TearDown() override {
    render_gl_presenter()->shutdown();
    gl_device_test_refuse(nullptr);
  }
};

// The presenter with its render thread, as the platform starts it. A
// required program refused ends the start with every GL object released
// and the context given up; a refused geometry layout starts on the CPU
// path (the scene model then builds CPU batches); an optional program
// refused changes nothing. Each time the presenter starts on the GPU path
// once the refusal is lifted, and its shutdown leaves nothing behind.
TEST_F(GlPresenterRefusal, ARefusedProgramStopsTheStartOrLeavesTheCpuPathAndNothingBehind) {
  VORN_GL_WINDOW(window);
  kt_test::gl_test_set_drawable(64, 48);
  rc_presenter_threading(k_pk_thread_auto);
  const render_presenter_ops* presenter = render_gl_presenter();
  struct row {
    const char* what;
    const char* program;
    gl_test_refusal how;
    int starts, gpu;
    const char* log;
  };
  const row rows[] = {
      {"the CPU path's pixel program is required", "ps3d", k_gl_refuse_program, 0, 0,
       "[gl] program ps3d: refused for a test\n"},
      {"a geometry program that does not compile ends the set-up as well", "vs3dg", k_gl_refuse_program, 0, 0,
       "[gl] program vs3dg: refused for a test\n"},
      {"a refused geometry layout leaves the CPU path", "vs3dg", k_gl_refuse_layout, 1, 0,
       "[gl] GPU geometry shaders unavailable, using the CPU path\n"},
      {"the jinc2 filter's vertex program is optional", "vs2dc", k_gl_refuse_program, 1, 1,
       "[gl] program vs2dc: refused for a test\n"},
  };
  const std::set<std::string> before = live_gl_objects(window);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    gl_device_test_refuse(r.program, r.how);
    kt_test::capture_log_begin();
    const int started = presenter->start(window, k_gpu_canvas_w, k_gpu_canvas_h);
    const std::string log = kt_test::capture_log_end();
    EXPECT_EQ(started, r.starts);
    EXPECT_NE(log.find(r.log), std::string::npos) << log;
    if (started) {
      EXPECT_EQ(rc_objects_made().gpu_geometry, r.gpu);
      EXPECT_EQ(r3d_gpu_active(), r.gpu);
      presenter->shutdown();
    }
    EXPECT_EQ(r3d_gpu_active(), 0);
    expect_nothing_left(window, before);

    gl_device_test_refuse(nullptr);
    ASSERT_EQ(presenter->start(window, k_gpu_canvas_w, k_gpu_canvas_h), 1);
    EXPECT_EQ(rc_objects_made().gpu_geometry, 1);
    EXPECT_EQ(r3d_gpu_active(), 1);
    presenter->shutdown();
    expect_nothing_left(window, before);
  }
}

}  // namespace
