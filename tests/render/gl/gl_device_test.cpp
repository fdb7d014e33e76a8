// The GL device record drawn through a real GL 4.5 core context with no
// window: the conventions the programs rely on (upper-left origin, reversed
// depth, first-vertex flat attributes, nearest fetches of integer
// textures), clears, blending, samplers, targets, buffers, programs and
// their layouts, indexed draws, queries and the present. Every test fails
// on any GL error the debug output reports. Colours are flat and pixels are
// taken well inside what is drawn, so no rasterizer rounding is relied on.
#include "render/gl/gl_device.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "render/core/constants.h"
#include "render/gl/gl_programs.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/runtime/wait.h"

namespace {

// The drawable size differs from the 496 by 384 passed to gl_device_open, so a back buffer of the
// wrong source shows at once. Both sides divide by 4, which keeps the halves and quarters used
// below on whole pixels: 48 / 4 = 12 rows.
constexpr int k_width = 64;
constexpr int k_height = 48;

// Pixels are 0xAARRGGBB, both as read_back returns them and as k_rd_bgra8 texels are given, so a
// texel drawn without blending can be compared with the word it was made from.
constexpr uint32_t k_red = 0xFFFF0000u;
constexpr uint32_t k_green = 0xFF00FF00u;
constexpr uint32_t k_blue = 0xFF0000FFu;
constexpr uint32_t k_black = 0xFF000000u;

// The 64-byte vertex of the CPU path.
struct cpu_vertex {
  // Clip space x, y, z, w. draw_quad writes w as 1, so x and y run from -1 to 1 and z is the depth
  // that gets tested.
  float pos[4];
  float uv[2];
  float col[4];
  float fs[2];
  float light[4];
};
// 16 + 8 + 16 + 8 + 16 bytes with no padding. The size is also the stride given to bind_vertices,
// so a field added here would shift each vertex after the first away from what k_rd_layout_cpu
// reads.
static_assert(sizeof(cpu_vertex) == 64);

// A global because the GL callback is a plain function registered with a null user pointer. SetUp
// empties it and TearDown turns what it holds into test failures.
std::vector<std::string> g_gl_errors;

// Keeps messages of type error and drops the rest, such as performance hints, which vary with the
// driver. The push needs no lock because SetUp asks for synchronous output, so the call comes on
// the thread that made the GL call.
void GLAPIENTRY note_gl_message(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*) {
  if (type == GL_DEBUG_TYPE_ERROR) g_gl_errors.push_back(message);
}

// The device's entries take raw bytes; this spares a cast at each call that hands over typed
// arrays.
const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

// Shift 24 is alpha, 16 red, 8 green and 0 blue: channel(0x40FF0000, 24) is 0x40. The result is
// signed so that EXPECT_NEAR can subtract either way.
int channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }

// A program of the test's own, for what the shared programs do not read.
GLuint link_glsl(const char* vertex, const char* fragment) {
  // The caller owns the program and deletes it. Failures are reported with EXPECT because gtest's
  // ASSERT needs a void function; the handle is returned even then.
  GLuint program = glCreateProgram();
  for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE) << text;
    glAttachShader(program, shader);
    // Deleting an attached shader merely marks it. GL keeps it until the program that holds it
    // goes, so callers have one object to delete.
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  return program;
}

// One triangle over the whole viewport, from the vertex index, with
// texture coordinates 0 to 1 over the viewport, v down.
constexpr const char* k_cover_vertex = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  uv = corner;
  gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
})";

// Opens the device on a fresh 64 by 48 back buffer for each test and closes it afterwards. The
// draw helpers leave their programs, textures and samplers bound, and some tests go on drawing
// with that state. A failed ASSERT inside a helper returns from the helper, not from the test.
class GlDevice : public testing::Test {
 protected:
  void SetUp() override {
    VORN_GL_WINDOW(window);
    // Must come before the opening, which takes the size of the back buffer from the drawable.
    kt_test::gl_test_set_drawable(k_width, k_height);
    dev = gl_device_open(window, 496, 384);
    ASSERT_NE(dev, nullptr);
    // The list outlives a single test, so what an earlier one left is dropped before the callback
    // is set. The debug calls need a current context, hence their place after gl_device_open.
    g_gl_errors.clear();
    glEnable(GL_DEBUG_OUTPUT);
    // Makes GL report inside the failing call. Without it a message could come late or from
    // another thread, after TearDown has gone through the list.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(note_gl_message, nullptr);
  }

  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped early; without a device there may be no current
    // context for the GL calls below.
    if (!dev) return;
    // Read while the context is still current. The error flag catches what the debug output might
    // not deliver.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (const std::string& e : g_gl_errors) ADD_FAILURE() << "GL error: " << e;
    // Taken off before the close, so that nothing is added to a list already reported.
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
    gl_device_close();
  }

  // Creates a program on first use and keeps the handle for the rest of the test. The name alone
  // is the key: asking for the same name with another stage returns the first handle, so a test of
  // such a mismatch must call create_program itself.
  rd_program program(rd_stage stage, const char* name) {
    auto at = programs_.find(name);
    if (at != programs_.end()) return at->second;
    rd_program p = dev->create_program(stage, name);
    EXPECT_NE(p.id, 0u) << name;
    programs_[name] = p;
    return p;
  }

  // The back buffer's pixels, rows top first.
  std::vector<uint32_t> picture(int width = k_width, int height = k_height) {
    // The fill is a colour no test expects, so a read_back that reports success without writing
    // cannot pass for a picture.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0x12345678u);
    EXPECT_EQ(dev->read_back(pixels.data(), width, height), 1);
    return pixels;
  }
  // Reads back the whole picture for one pixel, and counts rows by k_width. It therefore suits a
  // back buffer of the fixture's size; after a resize, use picture with the new size.
  uint32_t pixel(int x, int y) { return picture()[size_t(y) * k_width + size_t(x)]; }

  // Creates a texture and fills it whole from tightly packed rows: the pitch is width times
  // texel_bytes, 16 for four 32-bit texels. The caller releases it.
  rd_texture texture(rd_texture_format format, int width, int height, const void* texels, uint32_t texel_bytes) {
    rd_texture t = dev->create_texture(format, width, height, k_rd_tex_default);
    EXPECT_NE(t.id, 0u);
    EXPECT_EQ(dev->write_texture(t, 0, 0, width, height, bytes_of(texels), uint32_t(width) * texel_bytes), 1);
    return t;
  }
  // Texels run along row 0 first: {red, green} as 1 by 2 is a red row above a green one.
  rd_texture colour_texture(std::vector<uint32_t> texels, int width, int height) {
    return texture(k_rd_bgra8, width, height, texels.data(), 4);
  }

  // The 2D programs: t1 over the viewport through sampler slot 0.
  void draw_layer(rd_texture layer, rd_filter filter = k_rd_point) {
    // The three vertices come from no buffer, hence k_rd_layout_none. Viewport, scissor, blend and
    // depth are left as the caller set them.
    ASSERT_EQ(dev->set_programs(program(k_rd_vertex_stage, "vs2d"), program(k_rd_pixel_stage, "ps2d"),
                                k_rd_layout_none),
              1);
    dev->bind_texture(k_rd_pixel_stage, k_rc_slot_layer, layer);
    dev->bind_sampler(k_rd_pixel_stage, k_rc_sampler_layer, filter);
    dev->draw(3, 0);
  }

  // Binds one block at slot 0 of both stages, since the vertex and the pixel program each read it
  // there. With no argument the block is zeroed, which is what draw_quad uses. The caller releases
  // the buffer.
  rd_buffer constants(const rc_cb_t& block = rc_cb_t{}) {
    rd_buffer b = dev->create_buffer(k_rd_constants, sizeof block, bytes_of(&block), sizeof block);
    EXPECT_NE(b.id, 0u);
    dev->bind_constants(k_rd_vertex_stage, 0, b);
    dev->bind_constants(k_rd_pixel_stage, 0, b);
    return b;
  }

  // The CPU-path programs: a rectangle of clip space at depth z in a flat
  // opaque colour, from a dynamic vertex buffer.
  void draw_quad(float left, float top, float right, float bottom, float z, uint32_t rgb) {
    // Two triangles that share the diagonal from the right top to the left bottom, both clockwise
    // with y up, so that culling by winding would treat them alike.
    const float corners[6][2] = {{left, top}, {right, top}, {left, bottom},
                                 {right, top}, {right, bottom}, {left, bottom}};
    // The zeroes stay in uv, fs and light; position and colour are all this quad sets.
    cpu_vertex v[6] = {};
    for (int k = 0; k < 6; ++k) {
      v[k].pos[0] = corners[k][0];
      v[k].pos[1] = corners[k][1];
      v[k].pos[2] = z;
      v[k].pos[3] = 1;
      // The shift runs 16, 8, 0 for red, green, blue: 0x00FF00 gives 0, 1, 0. Tests use channels
      // of 00 or FF, which become exactly 0 and 1 and come back without rounding.
      for (int c = 0; c < 3; ++c) v[k].col[c] = float((rgb >> (16 - 8 * c)) & 0xFF) / 255.0f;
      v[k].col[3] = 1;
    }
    rd_buffer cb = constants();
    rd_buffer vb = dev->create_buffer(k_rd_dynamic_vertex, sizeof v, nullptr, 0);
    // A dynamic buffer is created empty here and filled afterwards, the path the CPU vertices
    // take.
    ASSERT_EQ(dev->fill_dynamic(vb, bytes_of(v), sizeof v), 1);
    ASSERT_EQ(dev->set_programs(program(k_rd_vertex_stage, "vs3d"), program(k_rd_pixel_stage, "ps3d"),
                                k_rd_layout_cpu),
              1);
    // The {0} is the second stream, that of the instances, which this layout has no use for.
    dev->bind_vertices(vb, sizeof(cpu_vertex), {0}, 0);
    dev->draw(6, 0);
    // Released straight after the draw: GL completes commands already issued with the data they
    // were given.
    dev->release_buffer(vb);
    dev->release_buffer(cb);
  }
  // Covers clip space, which is the viewport and not necessarily the back buffer. A larger z is
  // nearer, as depth is reversed.
  void draw_full_quad(float z, uint32_t rgb) { draw_quad(-1, 1, 1, -1, z, rgb); }

  // Expects every pixel of the picture to be what expected says of it.
  template <typename Expected>
  void expect_picture(Expected expected, const char* what) {
    // One read serves the whole comparison. Coordinates given to expected count from the top left.
    std::vector<uint32_t> p = picture();
    int wrong = 0;
    for (int y = 0; y < k_height; ++y)
      for (int x = 0; x < k_width; ++x) {
        const uint32_t want = expected(x, y);
        // The count goes up for each wrong pixel, but just the first three are printed, so that a
        // picture wrong throughout does not give 3072 messages. The total is reported at the end.
        if (p[size_t(y) * k_width + size_t(x)] != want && ++wrong <= 3)
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                        << p[size_t(y) * k_width + size_t(x)] << ", not " << want;
      }
    EXPECT_EQ(wrong, 0) << what;
  }

  // Null until SetUp has opened the device, which TearDown uses to tell whether there is something
  // to close. The record belongs to the device: gl_device_close ends its use.
  const render_device_ops* dev = nullptr;

 private:
  // Lives as long as the fixture object, and gtest makes a new one for each test, so no handle is
  // carried over to a device opened later.
  std::map<std::string, rd_program> programs_;
};

// ---- opening ----

TEST(GlDeviceOpen, RefusesAContextItCannotTakeOrThatIsNotFourFiveCore) {
  VORN_GL_WINDOW(window);
  // The other members are null, so the refusal has to come before the opening calls them.
  render_native_window refusing{[](void*, int) { return 0; }, nullptr, nullptr, nullptr};
  kt_test::capture_log_begin();
  EXPECT_EQ(gl_device_open(&refusing, 496, 384), nullptr);
  std::string log = kt_test::capture_log_end();
  EXPECT_NE(log.find("[gl] the window's context cannot be made current\n"), std::string::npos) << log;

  // Mesa answers a request for 3.0 with a compatibility profile.
  static EGLDisplay display;
  // Static, so that the lambda below can reach both without capturing; a lambda with captures
  // would not convert to a plain function pointer.
  static EGLContext compat;
  display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  compat = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  // A driver that gives no such context skips this part without a failure.
  if (compat != EGL_NO_CONTEXT) {
    render_native_window old{[](void*, int on) {
                               // Made current without surfaces, as the window is never drawn to.
                               // Switching off has to pass EGL_NO_CONTEXT, which is what lets the
                               // check after the refusal see that the device let go.
                               return int(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                                         on ? compat : EGL_NO_CONTEXT) == EGL_TRUE);
                             },
                             nullptr, window->drawable_size, nullptr};
    kt_test::capture_log_begin();
    EXPECT_EQ(gl_device_open(&old, 496, 384), nullptr);
    log = kt_test::capture_log_end();
    EXPECT_NE(log.find("OpenGL 4.5 core is needed\n"), std::string::npos) << log;
    // Also needed for the next line: EGL puts off destroying a context that is still current.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "the refused context is left current";
    eglDestroyContext(display, compat);
  }

  // Nothing of the refusals stays behind: the real context opens, twice.
  for (int k = 0; k < 2; ++k) {
    const render_device_ops* dev = gl_device_open(window, 496, 384);
    ASSERT_NE(dev, nullptr);
    int width = 0, height = 0;
    EXPECT_EQ(dev->back_buffer_size(&width, &height), 1);
    gl_device_close();
  }
}

TEST_F(GlDevice, BackBufferHasTheDrawableSizeAndFollowsResize) {
  int width = 0, height = 0;
  ASSERT_EQ(dev->back_buffer_size(&width, &height), 1);
  EXPECT_EQ(width, k_width);
  EXPECT_EQ(height, k_height);
  // New pixels are zero with their alpha, not opaque black, so 0 here differs from k_black.
  expect_picture([](int, int) { return 0u; }, "a new back buffer");
  dev->clear_colour(0, 0, 1, 1);
  expect_picture([](int, int) { return k_blue; }, "cleared");

  EXPECT_EQ(dev->resize_back_buffer(32, 16), 1);
  ASSERT_EQ(dev->back_buffer_size(&width, &height), 1);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  // Sized for the old 64 by 48, so that if the refusal below failed the read would still stay
  // inside the vector.
  std::vector<uint32_t> p(size_t(k_width) * k_height);
  EXPECT_EQ(dev->read_back(p.data(), k_width, k_height), 0) << "more than the back buffer holds";
  // A size of zero or less is refused and leaves the 32 by 16 buffer in place, as the width read
  // afterwards confirms.
  EXPECT_EQ(dev->resize_back_buffer(0, 16), 0);
  EXPECT_EQ(dev->resize_back_buffer(16, -1), 0);
  ASSERT_EQ(dev->back_buffer_size(&width, &height), 1);
  EXPECT_EQ(width, 32);

  // The resize leaves no target bound: a clear goes nowhere until one is.
  dev->clear_colour(1, 0, 0, 1);
  std::vector<uint32_t> small = picture(32, 16);
  EXPECT_EQ(small[0], 0u);
  // {0} names the back buffer, and the 1 asks for its depth too. After a resize this call is what
  // makes clears and draws land again.
  dev->bind_target({0}, 1);
  dev->clear_colour(1, 0, 0, 1);
  small = picture(32, 16);
  EXPECT_EQ(small[0], k_red);
  // First and last pixel, index 511 of 512, stand for the whole small picture.
  EXPECT_EQ(small[32 * 16 - 1], k_red);
}

// A window with no area yet (started minimised) gets a back buffer of the
// canvas size.
TEST(GlDeviceOpen, AWindowWithNoAreaGetsTheCanvasSize) {
  VORN_GL_WINDOW(window);
  kt_test::gl_test_set_drawable(0, 0);
  const render_device_ops* dev = gl_device_open(window, 496, 384);
  // Put back before the ASSERT, which may leave the test: later tests would otherwise start with a
  // drawable of no area.
  kt_test::gl_test_set_drawable(k_width, k_height);
  ASSERT_NE(dev, nullptr);
  int width = 0, height = 0;
  EXPECT_EQ(dev->back_buffer_size(&width, &height), 1);
  // 496 and 384 are the canvas arguments of the opening, used here because the drawable gives no
  // size.
  EXPECT_EQ(width, 496);
  EXPECT_EQ(height, 384);
  gl_device_close();
}

// ---- the upper-left origin ----

TEST_F(GlDevice, ViewportAtTheTopLeftShowsTextureRowZeroFirst) {
  // One texel wide and two high, so point sampling splits the viewport into a red upper and a
  // green lower half.
  rd_texture layer = colour_texture({k_red, k_green}, 1, 2);
  dev->clear_colour(0, 0, 1, 1);
  dev->set_viewport(0, 0, k_width / 2, k_height / 2, 0, 1);
  draw_layer(layer);
  expect_picture(
      [](int x, int y) {
        if (x >= k_width / 2 || y >= k_height / 2) return k_blue;
        // The viewport is 32 by 24 from the corner: rows 0 to 11 show texel row 0 and rows 12 to
        // 23 row 1. With GL's own lower-left origin the picture would appear at the bottom.
        return y < k_height / 4 ? k_red : k_green;
      },
      "texture rows in the top-left quarter");

  // A viewport's y counts from the top too.
  dev->clear_colour(0, 0, 1, 1);
  dev->set_viewport(k_width / 2, k_height / 2, k_width / 2, k_height / 2, 0, 1);
  draw_layer(layer);
  expect_picture(
      [](int x, int y) {
        if (x < k_width / 2 || y < k_height / 2) return k_blue;
        // This viewport starts at row 24, so the change from red to green falls at 24 + 12 = 36.
        return y < k_height * 3 / 4 ? k_red : k_green;
      },
      "texture rows in the bottom-right quarter");
  dev->release_texture(layer);
}

TEST_F(GlDevice, ClipSpaceUpIsThePictureTop) {
  dev->clear_colour(0, 0, 0, 1);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  draw_quad(-1, 1, 0, 0, 0.5f, 0x00FF00);  // the upper left quarter of clip space
  expect_picture([](int x, int y) { return x < k_width / 2 && y < k_height / 2 ? k_green : k_black; },
                 "clip x < 0, y > 0");
}

// ---- clears, scissor, depth ----

TEST_F(GlDevice, ScissorCutsDrawsButNotClears) {
  rd_texture red = colour_texture({k_red}, 1, 1);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  // Columns 8 to 23 and rows 4 to 11, counted from the top. Counted from the bottom the same
  // numbers would cut rows 36 to 43.
  dev->set_scissor(8, 4, 16, 8);
  dev->set_scissor_test(1);
  // The second round's clear must also remove the red rectangle of the first, so a clear that kept
  // to the scissor, or one that spared it, would show.
  for (uint32_t clear : {k_blue, k_green}) {
    dev->clear_colour(0, clear == k_green ? 1.0f : 0.0f, clear == k_blue ? 1.0f : 0.0f, 1);
    expect_picture([&](int, int) { return clear; }, "a clear with the scissor on");
    draw_layer(red);
    expect_picture([&](int x, int y) { return x >= 8 && x < 24 && y >= 4 && y < 12 ? k_red : clear; },
                   "a draw inside the scissor");
  }
  dev->set_scissor_test(0);
  draw_layer(red);
  expect_picture([](int, int) { return k_red; }, "the scissor off");
  dev->release_texture(red);
}

TEST_F(GlDevice, DepthClearIgnoresTheWriteMaskAndTheScissor) {
  dev->bind_target({0}, 1);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  dev->clear_colour(0, 0, 0, 1);
  // GL applies the depth write mask and the scissor to clears, so the device has to set both aside
  // for the next clear_depth. This state and the 4 by 4 scissor would otherwise leave the old
  // depth nearly everywhere.
  dev->set_depth(k_rd_depth_nowrite);
  dev->set_scissor(0, 0, 4, 4);
  dev->set_scissor_test(1);
  dev->clear_depth(0.5f);
  dev->set_scissor_test(0);
  // The test passes on greater depth: 0.4 fails against the cleared 0.5 and leaves black, while
  // 0.6 passes. The two draws together bracket the cleared value.
  draw_full_quad(0.4f, 0xFF0000);
  expect_picture([](int, int) { return k_black; }, "nearer than 0.4 everywhere");
  draw_full_quad(0.6f, 0x00FF00);
  expect_picture([](int, int) { return k_green; }, "0.6 is nearer than the clear");
}

TEST_F(GlDevice, DepthStatesTestGreaterAndWriteAsAsked) {
  struct depth_case {
    rd_depth depth;
    float clear;
    uint32_t expected;  // the first quad at 0.5 is red, the second at 0.3 green
    const char* why;
  };
  // Traced with the greater test. In the first case 0.5 passes over 0 and is stored, so 0.3 fails.
  // Unwritten, both pass over 0 and the later green stays. Over 0.4 just the red passes. With
  // depth off even 0.9 holds back neither.
  const depth_case cases[] = {
      {k_rd_depth_write, 0.0f, k_red, "the first quad's depth holds the second back"},
      {k_rd_depth_nowrite, 0.0f, k_green, "no depth was written, both pass"},
      {k_rd_depth_nowrite, 0.4f, k_red, "the test stays on without writes"},
      {k_rd_depth_off, 0.9f, k_green, "no test at all"},
  };
  dev->bind_target({0}, 1);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  for (const depth_case& c : cases) {
    dev->clear_colour(0, 0, 0, 1);
    // Runs under the depth state of the previous case, possibly without writes, and so depends on
    // clears ignoring the write mask, as the test above checks.
    dev->clear_depth(c.clear);
    dev->set_depth(c.depth);
    draw_full_quad(0.5f, 0xFF0000);
    draw_full_quad(0.3f, 0x00FF00);
    EXPECT_EQ(pixel(k_width / 2, k_height / 2), c.expected) << c.why;
  }
}

// ---- blending and sampling ----

TEST_F(GlDevice, AlphaBlendMixesColourByTheSourceAlphaAndKeepsTheSourceAlpha) {
  // 64 / 255 is about 0.251, so over blue the mix is red 64 and blue 255 - 64 = 191. The tolerance
  // of 1 allows for rounding in the blend.
  rd_texture quarter = colour_texture({0x40FF0000u}, 1, 1);  // red at alpha 64/255
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  dev->clear_colour(0, 0, 1, 1);
  dev->set_blend(k_rd_blend_alpha);
  draw_layer(quarter);
  const uint32_t mixed = pixel(10, 10);
  // Alpha has its own factors. Mixed like the colour it would be 64 x 0.251 + 255 x 0.749, about
  // 207.
  EXPECT_EQ(channel(mixed, 24), 0x40) << "alpha = source x 1 + destination x 0";
  EXPECT_NEAR(channel(mixed, 16), 64, 1) << "red = 1 x source alpha";
  EXPECT_EQ(channel(mixed, 8), 0);
  EXPECT_NEAR(channel(mixed, 0), 191, 1) << "blue = 1 x (1 - source alpha)";
  dev->set_blend(k_rd_blend_off);
  draw_layer(quarter);
  // With blending off the texel passes through untouched, alpha included.
  EXPECT_EQ(pixel(10, 10), 0x40FF0000u);
  dev->release_texture(quarter);
}

// The layer at t1 follows sampler slot 0 and the atlas at t4 slot 1,
// whatever the other slot says: one texture of two texels, black then
// white, read at both over four pixels.
TEST_F(GlDevice, LayerFollowsSamplerSlotZeroAndAtlasSlotOne) {
  // Four pixel centres over two texels fall at texel positions -0.25, 0.25, 0.75 and 1.25. Linear
  // filtering gives 0, 64, 191 and 255, and the outer two hold because reads stop at the edge:
  // wrapping round would give 64 in the first pixel. Point sampling takes texels 0, 0, 1, 1.
  const int point[4] = {0, 0, 255, 255}, linear[4] = {0, 64, 191, 255};
  rd_texture two = colour_texture({k_black, 0xFFFFFFFFu}, 2, 1);
  dev->bind_texture(k_rd_pixel_stage, k_rc_slot_layer, two);
  dev->bind_texture(k_rd_pixel_stage, k_rc_slot_atlas, two);
  // Reads both textures in one draw, with the atlas in red and the layer in green, so that each
  // pixel shows the effect of both slots at once.
  GLuint both = link_glsl(k_cover_vertex, R"(#version 450
layout(binding = 1) uniform sampler2D layer;
layout(binding = 4) uniform sampler2D atlas;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(texture(atlas, uv).g, texture(layer, uv).g, 0.0, 1.0); })");
  dev->set_viewport(0, 0, 4, 1, 0, 1);
  for (rd_filter slot0 : {k_rd_point, k_rd_linear})
    for (rd_filter slot1 : {k_rd_point, k_rd_linear}) {
      dev->bind_sampler(k_rd_pixel_stage, k_rc_sampler_layer, slot0);
      dev->bind_sampler(k_rd_pixel_stage, k_rc_sampler_atlas, slot1);
      // Set through GL itself, not through the device, whose textures, samplers and viewport still
      // apply.
      glUseProgram(both);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      std::vector<uint32_t> p = picture();
      for (int x = 0; x < 4; ++x) {
        // Green carries the layer, red the atlas. The tolerance of 2 covers the limited precision
        // of a driver's filter weights.
        EXPECT_NEAR(channel(p[size_t(x)], 8), (slot0 == k_rd_linear ? linear : point)[x], 2)
            << "layer, slot 0 " << slot0 << ", slot 1 " << slot1 << ", pixel " << x;
        EXPECT_NEAR(channel(p[size_t(x)], 16), (slot1 == k_rd_linear ? linear : point)[x], 2)
            << "atlas, slot 0 " << slot0 << ", slot 1 " << slot1 << ", pixel " << x;
      }
    }
  // Taken out of use first, since GL merely marks a program that is still current and deletes it
  // later.
  glUseProgram(0);
  glDeleteProgram(both);
  dev->release_texture(two);
}

// The sheet at t0 and a table at t2 are fetched whole even while slot 0 and
// slot 1 filter linearly; rectangles written with a row pitch land at their
// place, row 0 on top.
TEST_F(GlDevice, IntegerTexturesReadTheirTexelsWhateverTheSamplerSlotsSay) {
  // Each row is four texels and two of padding, a pitch of 12 bytes for 8 bytes of data. If the
  // pitch were ignored, row 1 would begin with the 0xDEAD padding.
  const uint16_t sheet_rows[2][6] = {{0x0102, 0x0304, 0x0506, 0x0708, 0xDEAD, 0xDEAD},
                                     {0x1112, 0x1314, 0x1516, 0x1718, 0xDEAD, 0xDEAD}};
  const uint16_t patch[1][3] = {{0xBEEF, 0xCAFE, 0xDEAD}};
  const uint32_t table[4] = {0x80000001u, 0x40000002u, 0x20000003u, 0x10000004u};
  rd_texture sheet = dev->create_texture(k_rd_r16ui, 4, 2, k_rd_tex_default);
  ASSERT_EQ(dev->write_texture(sheet, 0, 0, 4, 2, bytes_of(sheet_rows), sizeof sheet_rows[0]), 1);
  // A 2 by 1 rectangle at (2, 1): it replaces 0x1516 and 0x1718 and must leave the rest of the
  // sheet as it was.
  ASSERT_EQ(dev->write_texture(sheet, 2, 1, 2, 1, bytes_of(patch), sizeof patch[0]), 1);
  rd_texture ctab = texture(k_rd_r32ui, 4, 1, table, 4);
  dev->bind_texture(k_rd_pixel_stage, k_rc_slot_sheet, sheet);
  // Bound for the vertex stage but read below by a fragment shader: GL's texture units are shared
  // between the stages, so the slot number alone decides what binding 2 sees.
  dev->bind_texture(k_rd_vertex_stage, k_rc_slot_ctab, ctab);
  // GL treats an integer texture under a linear filter as incomplete, and fetches from it give no
  // usable texels. The filter asked for at slots 0 and 1 must therefore not reach the units of the
  // sheet and the table.
  dev->bind_sampler(k_rd_pixel_stage, 0, k_rd_linear);
  dev->bind_sampler(k_rd_pixel_stage, 1, k_rd_linear);

  GLuint fetch = link_glsl(k_cover_vertex, R"(#version 450
layout(binding = 0) uniform usampler2D sheet;
layout(binding = 2) uniform usampler2D ctab;
layout(location = 0) out vec4 colour;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uint s = texelFetch(sheet, at, 0).r;
  uint c = texelFetch(ctab, ivec2(at.x, 0), 0).r;
  colour = vec4(float(s >> 8), float(s & 255u), float(c & 255u), float(c >> 24)) / 255.0;
})");
  dev->clear_colour(0, 0, 0, 0);
  dev->set_viewport(0, 0, 4, 2, 0, 1);
  glUseProgram(fetch);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glUseProgram(0);
  glDeleteProgram(fetch);

  // The sheet without its padding, with the patch in the last two texels of row 1.
  const uint16_t expected_sheet[2][4] = {{0x0102, 0x0304, 0x0506, 0x0708}, {0x1112, 0x1314, 0xBEEF, 0xCAFE}};
  std::vector<uint32_t> p = picture();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t s = expected_sheet[y][x], c = table[x];
      // Mirrors the shader: table top byte in alpha, sheet high byte in red, low byte in green,
      // table low byte in blue. Texel 0,0 has s = 0x0102 and c = 0x80000001, giving 0x80010201.
      // Whole bytes divided by 255 survive the 8-bit target exactly.
      const uint32_t want = (c >> 24) << 24 | (s >> 8) << 16 | (s & 0xFF) << 8 | (c & 0xFF);
      EXPECT_EQ(p[size_t(y) * k_width + size_t(x)], want) << "texel " << x << "," << y;
    }
  dev->release_texture(sheet);
  dev->release_texture(ctab);
}

TEST_F(GlDevice, FlatAttributesComeFromTheFirstVertex) {
  // Vertices 0, 1 and 2 carry red, green and blue. GL's default takes flat values from the last
  // vertex, which would give a blue picture, so red shows that the device has switched to the
  // first.
  GLuint flat = link_glsl(R"(#version 450
layout(location = 0) flat out vec4 colour;
void main() {
  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  colour = vec4(gl_VertexID == 0 ? 1.0 : 0.0, gl_VertexID == 1 ? 1.0 : 0.0, gl_VertexID == 2 ? 1.0 : 0.0, 1.0);
})",
                          R"(#version 450
layout(location = 0) flat in vec4 colour;
layout(location = 0) out vec4 result;
void main() { result = colour; })");
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  glUseProgram(flat);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glUseProgram(0);
  glDeleteProgram(flat);
  expect_picture([](int, int) { return k_red; }, "vertex 0's colour");
}

// ---- targets ----

TEST_F(GlDevice, TargetsDrawWithOrWithoutTheirDepthAndAreReadAsTextures) {
  rd_target target = dev->create_target(16, 8, 1);
  ASSERT_NE(target.id, 0u);
  // A size of zero and one beyond what the driver can hold both give the none handle. Neither may
  // raise a GL error, as TearDown would report it.
  EXPECT_EQ(dev->create_target(0, 8, 1).id, 0u);
  EXPECT_EQ(dev->create_target(1 << 20, 8, 0).id, 0u);

  dev->bind_target(target, 1);
  dev->set_viewport(0, 0, 16, 8, 0, 1);
  dev->clear_colour(0, 0, 0, 1);
  dev->clear_depth(0.9f);
  dev->set_depth(k_rd_depth_write);
  // The same target without its depth: GL passes fragments when no depth is attached, though the
  // state still asks for the test. Bound with depth again, 0.5 fails against 0.9, so red remains.
  dev->bind_target(target, 0);
  draw_full_quad(0.5f, 0xFF0000);  // no depth bound: drawn
  dev->bind_target(target, 1);
  draw_full_quad(0.5f, 0x00FF00);  // behind the cleared 0.9: not drawn

  // Bound for drawing, a target is not bound for reading.
  dev->bind_target_texture(k_rd_pixel_stage, k_rc_slot_layer, target);
  dev->bind_target({0}, 1);
  // Turned off so that the back buffer's own depth, not cleared in this test, has no say in the
  // draws that follow.
  dev->set_depth(k_rd_depth_off);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  // Blue, so that the black expected next proves the draw took place and read nothing.
  dev->clear_colour(0, 0, 1, 1);
  ASSERT_EQ(dev->set_programs(program(k_rd_vertex_stage, "vs2d"), program(k_rd_pixel_stage, "ps2d"),
                              k_rd_layout_none),
            1);
  dev->draw(3, 0);
  // The alpha of a read from an empty slot is left out of the comparison.
  EXPECT_EQ(pixel(5, 5) & 0xFFFFFFu, 0u) << "the slot is empty, not the target";

  // Now the back buffer is the one drawn to, so the target can be read. The programs set above are
  // still in use.
  dev->bind_target_texture(k_rd_pixel_stage, k_rc_slot_layer, target);
  dev->draw(3, 0);
  expect_picture([](int, int) { return k_red; }, "the target's colour");
  dev->release_target(target);
}

TEST_F(GlDevice, CopyBackBufferTakesTheRectangleToTheTargetsCorner) {
  rd_texture rows = colour_texture({k_red, k_green}, 1, 2);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  draw_layer(rows);  // top half red, bottom half green
  rd_target copy = dev->create_target(4, 4, 0);
  ASSERT_NE(copy.id, 0u);
  // Rows 23 to 26: the first is the last red row, the other three are green. That one red row on
  // top shows both the right start and that the copy is not upside down.
  dev->copy_back_buffer(copy, 10, k_height / 2 - 1, 4, 4);
  dev->copy_back_buffer(copy, -1, 0, 4, 4);  // refused: starts outside
  // Starts at column 62 of 64, so two columns fit. They replace columns 0 and 1 of the copy with
  // red, while columns 2 and 3 keep the first copy.
  dev->copy_back_buffer(copy, k_width - 2, 0, 4, 4);  // cut to what fits

  dev->clear_colour(0, 0, 1, 1);
  // Four pixels for four texels, so each pixel shows one texel of the copy.
  dev->set_viewport(0, 0, 4, 4, 0, 1);
  dev->bind_target_texture(k_rd_pixel_stage, k_rc_slot_layer, copy);
  dev->bind_sampler(k_rd_pixel_stage, k_rc_sampler_layer, k_rd_point);
  // Uses the programs that draw_layer left set.
  dev->draw(3, 0);
  expect_picture(
      [](int x, int y) {
        if (x >= 4 || y >= 4) return k_blue;
        if (x < 2) return k_red;  // the last copy: two columns of the top rows
        return y == 0 ? k_red : k_green;
      },
      "the copied rectangle");
  dev->release_target(copy);
  dev->release_texture(rows);
}

// ---- programs and layouts ----

TEST_F(GlDevice, CheckLayoutMatchesTheVertexProgramsInputs) {
  struct layout_case {
    const char* program;
    rd_layout layout;
    int expected;
  };
  // A layout fits when it supplies what the program reads; more than that does no harm, which is
  // why vs2d, accepted with no layout, also accepts the CPU one. An input the layout lacks makes
  // it 0.
  const layout_case cases[] = {
      {"vs3d", k_rd_layout_cpu, 1},  {"vs3dg", k_rd_layout_gpu, 1},  {"vs2d", k_rd_layout_none, 1},
      {"vs3dg", k_rd_layout_cpu, 0}, {"vs3d", k_rd_layout_none, 0},  {"vs3dg", k_rd_layout_none, 0},
      {"vs2d", k_rd_layout_cpu, 1},
  };
  for (const layout_case& c : cases) {
    EXPECT_EQ(dev->check_layout(program(k_rd_vertex_stage, c.program), c.layout), c.expected)
        << c.program << " with layout " << c.layout;
  }
  EXPECT_EQ(dev->check_layout(program(k_rd_pixel_stage, "ps3d"), k_rd_layout_cpu), 0) << "not a vertex program";
  EXPECT_EQ(dev->set_programs(program(k_rd_vertex_stage, "vs3dg"), program(k_rd_pixel_stage, "ps3dg"),
                              k_rd_layout_cpu),
            0);
}

// The GPU layout has float4s at locations 0 and 2 as the CPU vertex has:
// its float2 texture coordinates at location 1 tell the two apart.
TEST_F(GlDevice, CheckLayoutRefusesTheCpuProgramOnTheGpuLayout) {
  // The refusal rests on the type of the input at location 1, so the test is skipped when the
  // program text declares no vec2 there.
  if (!std::strstr(gl_program_find("vs3d")->glsl, "layout(location = 1) in vec2"))
    GTEST_SKIP() << "vs3d of the program text reads no texture coordinates yet";
  EXPECT_EQ(dev->check_layout(program(k_rd_vertex_stage, "vs3d"), k_rd_layout_gpu), 0);
}

TEST_F(GlDevice, RefusedProgramsAreLoggedAndLeaveLaterDrawsEmpty) {
  kt_test::capture_log_begin();
  // Calls the device directly, since the fixture's program expects a handle other than 0.
  rd_program unknown = dev->create_program(k_rd_vertex_stage, "vs_nothing");
  rd_program crossed = dev->create_program(k_rd_pixel_stage, "vs3d");
  std::string log = kt_test::capture_log_end();
  EXPECT_EQ(unknown.id, 0u);
  EXPECT_EQ(crossed.id, 0u);
  EXPECT_NE(log.find("[gl] program vs_nothing: no such program\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[gl] program vs3d: no such pixel program\n"), std::string::npos) << log;

  // ps3d reads what vs2d does not write: the pair is refused, and said so once.
  const rd_program vs2d = program(k_rd_vertex_stage, "vs2d"), ps2d = program(k_rd_pixel_stage, "ps2d");
  // vs2d and ps2d are fetched before the capture, to keep the log to the refused pair.
  kt_test::capture_log_begin();
  EXPECT_EQ(dev->set_programs(vs2d, program(k_rd_pixel_stage, "ps3d"), k_rd_layout_none), 0);
  EXPECT_EQ(dev->set_programs(vs2d, program(k_rd_pixel_stage, "ps3d"), k_rd_layout_none), 0);
  log = kt_test::capture_log_end();
  EXPECT_EQ(log.find("[gl] program vs2d with ps3d: "), 0u) << log;
  // The search starts at 1 to step over the message at position 0, so a second message for the
  // repeated pair would be found.
  EXPECT_EQ(log.find("[gl] program", 1), std::string::npos) << log;

  rd_texture red = colour_texture({k_red}, 1, 1);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  dev->clear_colour(0, 0, 1, 1);
  // Three ways to be refused: no pixel program, a vertex program in the pixel place, a pixel
  // program in the vertex place. draw_layer then sets a good pair and must draw as usual.
  EXPECT_EQ(dev->set_programs(vs2d, {0}, k_rd_layout_none), 0);
  EXPECT_EQ(dev->set_programs(vs2d, vs2d, k_rd_layout_none), 0);
  EXPECT_EQ(dev->set_programs(ps2d, ps2d, k_rd_layout_none), 0);
  draw_layer(red);
  EXPECT_EQ(pixel(1, 1), k_red);
  // Follows a good pair on purpose: the refusal has to drop that pair, or the next draw would
  // still paint red over the blue.
  EXPECT_EQ(dev->set_programs(vs2d, {0}, k_rd_layout_none), 0);
  dev->clear_colour(0, 0, 1, 1);
  dev->draw(3, 0);
  EXPECT_EQ(pixel(1, 1), k_blue) << "a draw after a refused set";
  dev->release_texture(red);
}

// ---- indexed draws ----

// Nine mesh vertices, three whole-view triangles in red, green and blue; the
// index arena holds 3 4 5 then 0 1 2; instance 0 lies outside the view,
// instance 1 on it.
TEST_F(GlDevice, IndexedDrawsPickRowsByFirstIndexBaseVertexAndFirstInstance) {
  // One triangle reaching to 3 on both axes covers the view from -1 to 1, so the centre pixel is
  // inside whichever triangle is drawn.
  const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
  const uint32_t colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  gm_vertex_t vertices[9] = {};
  for (int k = 0; k < 9; ++k) {
    vertices[k].position[0] = corners[k % 3][0];
    vertices[k].position[1] = corners[k % 3][1];
    vertices[k].vertex_count = 3;
    vertices[k].side = 1;
    vertices[k].material_alpha = 1;
    // Vertices 0 to 2 are red, 3 to 5 green, 6 to 8 blue. The colour seen thus tells which rows
    // the index plus the base vertex reached.
    vertices[k].direct_colour = colours[k / 3];
  }
  r3d_gpu_inst_t instances[2] = {};
  for (r3d_gpu_inst_t& in : instances) {
    in.r0[0] = in.r1[1] = in.r2[2] = 1;
    in.r2[3] = -1;  // one unit in front: clip w 1
    in.im[0] = in.im[1] = 1;
  }
  // Moves the triangle's left edge from -1 to 9, and with w at 1 anything beyond 1 is clipped
  // away.
  instances[0].r0[3] = 10;  // far right of the view
  const uint32_t indices[6] = {3, 4, 5, 0, 1, 2};
  rc_cb_t block{};
  block.gproj[0] = block.gproj[2] = 1;

  rd_buffer vb = dev->create_buffer(k_rd_vertex_arena, sizeof vertices, bytes_of(vertices), sizeof vertices);
  rd_buffer ib = dev->create_buffer(k_rd_index_arena, sizeof indices, bytes_of(indices), sizeof indices);
  rd_buffer inst = dev->create_buffer(k_rd_dynamic_vertex, sizeof instances, nullptr, 0);
  // The instances go through a dynamic buffer, while vertices and indices lie in arenas filled at
  // creation.
  ASSERT_EQ(dev->fill_dynamic(inst, bytes_of(instances), sizeof instances), 1);
  rd_buffer cb = constants(block);
  ASSERT_EQ(dev->set_programs(program(k_rd_vertex_stage, "vs3dg"), program(k_rd_pixel_stage, "ps3dg"),
                              k_rd_layout_gpu),
            1);
  dev->bind_vertices(vb, sizeof(gm_vertex_t), inst, sizeof(r3d_gpu_inst_t));
  dev->bind_indices(ib);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);

  struct draw_case {
    uint32_t count, instances, first_index;
    int32_t base_vertex;
    uint32_t first_instance;
    uint32_t expected;
    const char* why;
  };
  // Cases that differ in one argument isolate it: the first and third in base vertex (3 + 0 1 2
  // against 6 + 0 1 2), the first and fourth in first instance. For six indices from position 3,
  // just three are left, and for four instances from 1, one is left. The device must cut these
  // counts itself.
  const draw_case cases[] = {
      {3, 1, 3, 3, 1, k_green, "indices 0 1 2 from vertex 3, instance 1"},
      {3, 1, 0, 0, 1, k_green, "indices 3 4 5"},
      {3, 1, 3, 6, 1, k_blue, "indices 0 1 2 from vertex 6"},
      {3, 1, 3, 3, 0, k_black, "instance 0 lies outside"},
      {3, 2, 3, 0, 0, k_red, "instances 0 and 1"},
      {6, 1, 3, 3, 1, k_green, "an index count past the arena draws what it holds"},
      {3, 4, 3, 3, 1, k_green, "an instance count past the stream draws what it holds"},
      {3, 1, 6, 0, 1, k_black, "a first index past the arena draws nothing"},
  };
  for (const draw_case& c : cases) {
    // Black before each case, so a draw that does nothing cannot pass on the colour of the case
    // before.
    dev->clear_colour(0, 0, 0, 1);
    dev->draw_indexed_instanced(c.count, c.instances, c.first_index, c.base_vertex, c.first_instance);
    EXPECT_EQ(pixel(k_width / 2, k_height / 2), c.expected) << c.why;
  }
  for (rd_buffer b : {vb, ib, inst, cb}) dev->release_buffer(b);
}

// ---- buffers ----

TEST_F(GlDevice, BuffersRoundTripAndRefuseWhatDoesNotFit) {
  const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t back[32] = {};
  // Eight bytes given for a buffer of 32: the other 24 must read as zero.
  rd_buffer arena = dev->create_buffer(k_rd_vertex_arena, 32, first, 8);
  ASSERT_NE(arena.id, 0u);
  ASSERT_EQ(dev->read_buffer(arena, 0, back, 32), 1);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(back[k], k < 8 ? k + 1 : 0) << "byte " << k;

  const uint8_t tail[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  // Ends exactly at 32, the last place where four bytes fit.
  dev->write_buffer(arena, 28, tail, 4);
  dev->write_buffer(arena, 30, first, 4);           // past the end: refused whole
  // The sum of offset and size wraps round to 2, which a plain comparison of the end with the size
  // would let through.
  dev->write_buffer(arena, UINT64_MAX - 1, first, 4);  // the end wraps: refused
  // Starts two bytes before the tail. A3 and A4, at 30 and 31, show that the refused write did not
  // put down even the part that would have fitted.
  ASSERT_EQ(dev->read_buffer(arena, 26, back, 6), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{0, 0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(dev->read_buffer(arena, 30, back, 4), 0);
  EXPECT_EQ(dev->fill_dynamic(arena, first, 8), 0) << "an arena is not CPU-writable";
  EXPECT_EQ(dev->map_write(arena, 0, first, 8, 1), 0);

  // More data than buffer: it is cut to the first four bytes, not refused, unlike a write past the
  // end.
  rd_buffer short_one = dev->create_buffer(k_rd_index_arena, 4, first, 8);
  ASSERT_EQ(dev->read_buffer(short_one, 0, back, 4), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(dev->create_buffer(k_rd_constants, 0, nullptr, 0).id, 0u);

  rd_buffer dynamic = dev->create_buffer(k_rd_dynamic_vertex, 16, nullptr, 0);
  ASSERT_EQ(dev->fill_dynamic(dynamic, tail, 4), 1);
  ASSERT_EQ(dev->read_buffer(dynamic, 0, back, 4), 1);
  EXPECT_EQ(std::memcmp(back, tail, 4), 0);
  // One byte over the 16 it holds. back has 32 bytes, so the source is long enough and the size
  // alone is the reason to refuse.
  EXPECT_EQ(dev->fill_dynamic(dynamic, back, 17), 0);

  rd_buffer upload = dev->create_buffer(k_rd_upload, 64, nullptr, 0);
  EXPECT_EQ(dev->map_write(upload, 0, first, 8, 1), 1);
  // Written with a last argument of 0 and next to the first eight bytes, which must still be there
  // when the copy below takes all twelve.
  EXPECT_EQ(dev->map_write(upload, 8, tail, 4, 0), 1);
  EXPECT_EQ(dev->map_write(upload, 62, tail, 4, 0), 0);
  dev->copy_buffer(arena, 0, upload, 0, 12);
  // The three copies from here return nothing. GL would raise an error for each, and TearDown
  // fails on errors, so the device has to drop them before GL sees them.
  dev->copy_buffer(arena, 0, upload, 60, 8);   // past the source's end
  dev->copy_buffer(arena, 30, upload, 0, 4);   // past the destination's end
  dev->copy_buffer(upload, 4, upload, 0, 8);   // overlapping
  ASSERT_EQ(dev->read_buffer(arena, 0, back, 12), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 12),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xA2, 0xA3, 0xA4}));
  ASSERT_EQ(dev->read_buffer(upload, 0, back, 12), 1);
  // Byte 4 is still the 5 of the first write. A copy of bytes 0 to 7 onto 4 to 11 would have made
  // it 1.
  EXPECT_EQ(back[4], 5) << "the overlapping copy wrote";
  for (rd_buffer b : {arena, short_one, dynamic, upload}) dev->release_buffer(b);
}

TEST_F(GlDevice, TextureWritesAreCutToTheTextureOrRefused) {
  rd_texture layer = dev->create_texture(k_rd_bgra8, 2, 2, k_rd_tex_dynamic);
  ASSERT_NE(layer.id, 0u);
  const uint32_t all[4] = {k_red, k_red, k_red, k_red};
  const uint32_t corner[4] = {k_green, k_green, k_green, k_blue};  // 2 x 2 from (1, 1): one texel lands
  ASSERT_EQ(dev->write_texture(layer, 0, 0, 2, 2, bytes_of(all), 8), 1);
  EXPECT_EQ(dev->write_texture(layer, 1, 1, 2, 2, bytes_of(corner), 8), 1);
  // Cut on the left and the top: the source must skip one row of 8 bytes and one texel to reach
  // corner[3]. The write before it is cut on the other sides, so corner[0] lands at (1, 1).
  EXPECT_EQ(dev->write_texture(layer, -1, -1, 2, 2, bytes_of(corner), 8), 1);  // lands corner[3] at (0, 0)
  EXPECT_EQ(dev->write_texture(layer, 2, 0, 1, 1, bytes_of(corner), 4), 0) << "misses the texture";
  // Two texels need 8 bytes a row and the pitch says 4.
  EXPECT_EQ(dev->write_texture(layer, 0, 0, 2, 1, bytes_of(corner), 4), 0) << "rows shorter than the width";
  EXPECT_EQ(dev->create_texture(k_rd_r16ui, 0, 4, k_rd_tex_default).id, 0u);
  EXPECT_EQ(dev->create_texture(k_rd_r16ui, 4, 1 << 20, k_rd_tex_default).id, 0u);

  // A 2 by 2 viewport gives one pixel for each texel. The rows of the picture are still k_width
  // apart.
  dev->set_viewport(0, 0, 2, 2, 0, 1);
  draw_layer(layer);
  std::vector<uint32_t> p = picture();
  EXPECT_EQ(p[0], k_blue);
  EXPECT_EQ(p[1], k_red);
  EXPECT_EQ(p[size_t(k_width)], k_red);
  EXPECT_EQ(p[size_t(k_width) + 1], k_green);
  dev->release_texture(layer);
}

// ---- fence, present, queries, none ----

TEST_F(GlDevice, PresentWithNoWindowKeepsThePictureAndTheFenceWaits) {
  dev->clear_colour(0, 1, 0, 1);
  dev->present(1);
  dev->present(0);
  // Checks that the fence reports the work done, 1, and does not run out of time.
  EXPECT_EQ(dev->wait_idle(10000), 1);
  expect_picture([](int, int) { return k_green; }, "after the presents");
}

TEST_F(GlDevice, TimestampsAreReadWithoutWaitingAndTheDisjointQueryIsAlwaysTrusted) {
  rd_query disjoint = dev->create_query(k_rd_query_disjoint);
  rd_query before = dev->create_query(k_rd_query_timestamp);
  rd_query after = dev->create_query(k_rd_query_timestamp);
  ASSERT_NE(disjoint.id, 0u);
  ASSERT_NE(before.id, 0u);
  ASSERT_NE(after.id, 0u);
  uint64_t value = 0;
  // Starts at 1, so the 0 expected later must have been written by the query.
  int is_disjoint = 1;
  EXPECT_EQ(dev->query_result(before, &value, nullptr), 0) << "not stamped yet";
  EXPECT_EQ(dev->query_result(disjoint, &value, &is_disjoint), 0) << "not ended yet";

  // The disjoint query encloses the work, while timestamps are only ended: a stamp marks one
  // moment and has no beginning.
  dev->begin_query(disjoint);
  dev->end_query(before);
  dev->set_viewport(0, 0, k_width, k_height, 0, 1);
  draw_full_quad(0.5f, 0xFF0000);
  dev->end_query(after);
  dev->end_query(disjoint);
  ASSERT_EQ(dev->query_result(disjoint, &value, &is_disjoint), 1);
  // GL timestamps count nanoseconds, so the rate is 1000000000 ticks a second. This result is
  // expected right after the end, without polling.
  EXPECT_EQ(value, 1000000000u);
  EXPECT_EQ(is_disjoint, 0);

  uint64_t first = 0, second = 0;
  // Polls the later stamp, since a result that is not ready gives 0 instead of waiting. Once it is
  // there, the earlier one is read in a single try.
  EXPECT_TRUE(kt_test::wait_until([&] { return dev->query_result(after, &second, nullptr) == 1; }));
  ASSERT_EQ(dev->query_result(before, &first, nullptr), 1);
  EXPECT_GT(first, 0u);
  // Equal stamps are allowed, as a timer may be too coarse for one small draw.
  EXPECT_LE(first, second);
  for (rd_query q : {disjoint, before, after}) dev->release_query(q);
  EXPECT_EQ(dev->query_result(after, &second, nullptr), 0) << "released";
}

// Every entry takes {0} and handles it never gave out.
TEST_F(GlDevice, NoneAndUnknownHandlesDoNothing) {
  uint8_t bytes[16] = {};
  // 0 is the none handle and 777 one this device has not given out. Many of the calls return
  // nothing; what checks them is TearDown, which fails on any GL error they cause.
  for (uint32_t id : {0u, 777u}) {
    const rd_buffer b{id};
    const rd_texture t{id};
    const rd_program p{id};
    const rd_query q{id};
    // With 0 this must leave the back buffer alone, although bind_target takes the same {0} to
    // mean it.
    dev->release_target({id});
    dev->copy_back_buffer({id}, 0, 0, 4, 4);
    dev->release_buffer(b);
    dev->write_buffer(b, 0, bytes, 4);
    EXPECT_EQ(dev->fill_dynamic(b, bytes, 4), 0);
    EXPECT_EQ(dev->read_buffer(b, 0, bytes, 4), 0);
    EXPECT_EQ(dev->map_write(b, 0, bytes, 4, 1), 0);
    dev->copy_buffer(b, 0, b, 8, 4);
    dev->release_texture(t);
    EXPECT_EQ(dev->write_texture(t, 0, 0, 1, 1, bytes, 4), 0);
    EXPECT_EQ(dev->check_layout(p, k_rd_layout_none), 0);
    EXPECT_EQ(dev->set_programs(p, p, k_rd_layout_none), 0);
    dev->bind_vertices(b, 64, b, 80);
    dev->bind_indices(b);
    dev->bind_texture(k_rd_pixel_stage, 0, t);
    dev->bind_target_texture(k_rd_pixel_stage, 1, {id});
    dev->bind_constants(k_rd_vertex_stage, 0, b);
    // Drawn with refused programs and no usable buffers, so it must end without reaching GL in a
    // state that raises an error.
    dev->draw(3, 0);
    dev->draw_indexed_instanced(3, 1, 0, 0, 0);
    dev->release_query(q);
    dev->begin_query(q);
    dev->end_query(q);
    uint64_t value = 0;
    EXPECT_EQ(dev->query_result(q, &value, nullptr), 0);
  }
  dev->bind_target({777}, 1);  // unknown: the back buffer stays bound
  // Slot 99 lies past the slots the device has, for textures, samplers and constants alike.
  dev->bind_texture(k_rd_pixel_stage, 99, {0});
  dev->bind_sampler(k_rd_pixel_stage, 99, k_rd_linear);
  dev->bind_constants(k_rd_pixel_stage, 99, {0});
  // GL raises an error for a negative width or height, so both this and the scissor have to be
  // stopped in the device.
  dev->set_viewport(0, 0, -4, 4, 0, 1);
  dev->set_scissor(0, 0, -1, -1);
  EXPECT_EQ(dev->read_back(nullptr, 4, 4), 0);
  // Values cast from outside the enumerations, which must give the none handle.
  EXPECT_EQ(dev->create_query(rd_query_kind(7)).id, 0u);
  EXPECT_EQ(dev->create_texture(rd_texture_format(9), 4, 4, k_rd_tex_default).id, 0u);
  // After all the refusals a plain clear still reaches the back buffer, so none of them changed
  // the bound target.
  dev->clear_colour(1, 0, 0, 1);
  EXPECT_EQ(pixel(0, 0), k_red);
}

}  // namespace
