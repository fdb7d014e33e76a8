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

using kt_test::header_t;
using kt_test::model_words;
using kt_test::vertex_words;

struct v3 {
  float x, y, z;
};
v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 operator*(float k, v3 a) { return {k * a.x, k * a.y, k * a.z}; }
v3 unit(v3 a) {
  float n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return n > 0 ? (1 / n) * a : a;
}

// Model axes as the board has them: x away from the camera, y to the
// right, z down.
constexpr v3 k_towards_camera{-1, 0, 0}, k_away_from_camera{1, 0, 0}, k_up{0, 0, -1};

// Header bits beside those of model_words.h.
constexpr uint32_t k_fog_full = 16u << 11;  // the fog level: the whole fog term
constexpr uint32_t k_half_translucent = 16u << 18;
constexpr uint32_t k_gloss_16 = 1u << 5;  // smooth specular: exponent 16
// The specular level, in 63rds of the sun's.
uint32_t specular_level(uint32_t sixty_thirds) { return sixty_thirds << 26; }

header_t polygon(uint32_t w0, uint32_t w1, uint32_t w6, v3 n, uint32_t rgb) {
  using kt_test::normal;
  return {w0, kt_test::k_direct_colour | w1 | normal(n.x), normal(n.y), normal(n.z), rgb << 8, 0, w6};
}

// A vertex with its own normal in the coordinates' low bytes (smooth
// shading reads it).
vertex_words smooth_vertex(v3 p, v3 n) {
  auto byte = [](float c) { return uint32_t(uint8_t(int8_t(std::lround(c * 127)))); };
  return kt_test::vertex(p.x, p.y, p.z, 0, 0, byte(n.x) | byte(n.y) << 8 | byte(n.z) << 16);
}
vertex_words flat_vertex(v3 p, uint32_t u = 0, uint32_t v = 0) { return kt_test::vertex(p.x, p.y, p.z, u, v); }

// The last polygon of a model ends it.
void end_model(model_words* m, size_t last_header) { m->words[last_header + 1] |= kt_test::k_last; }

// A quad from corner a along edges e1 and e2, facing n.
void add_quad(model_words* m, uint32_t w0, uint32_t w1, uint32_t w6, v3 n, uint32_t rgb, v3 a, v3 e1, v3 e2) {
  m->add(polygon(kt_test::k_quad | w0, w1, w6, n, rgb),
         {flat_vertex(a), flat_vertex(a + e1), flat_vertex(a + e1 + e2), flat_vertex(a + e2)});
}

// A ball of quads, smooth and glossy: 6 bands of 10, their vertex normals
// pointing out of its centre (the bands at the poles have a corner twice).
model_words ball(float radius, uint32_t rgb) {
  constexpr int k_bands = 6, k_sides = 10;
  const float pi = 3.14159265f;
  auto at = [&](int band, int side) {
    float t = pi * float(band) / k_bands, p = 2 * pi * float(side) / k_sides;
    return v3{std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), -std::cos(t)};
  };
  model_words m;
  size_t last = 0;
  for (int b = 0; b < k_bands; b++) {
    for (int s = 0; s < k_sides; s++) {
      const v3 c[4] = {at(b, s), at(b, s + 1), at(b + 1, s + 1), at(b + 1, s)};
      last = m.words.size();
      m.add(polygon(kt_test::k_quad | kt_test::k_specular | specular_level(63), kt_test::k_smooth,
                    kt_test::k_opaque | k_gloss_16 | k_fog_full, unit(c[0] + c[1] + c[2] + c[3]), rgb),
            {smooth_vertex(radius * c[0], c[0]), smooth_vertex(radius * c[1], c[1]),
             smooth_vertex(radius * c[2], c[2]), smooth_vertex(radius * c[3], c[3])});
    }
  }
  end_model(&m, last);
  return m;
}

// A cube of side 2 h about its centre, flat and a little glossy.
model_words cube(float h, uint32_t rgb) {
  struct face {
    v3 n, a, e1, e2;
  };
  const float s = 2 * h;
  const face faces[6] = {
      {{-1, 0, 0}, {-h, -h, -h}, {0, s, 0}, {0, 0, s}}, {{1, 0, 0}, {h, -h, -h}, {0, 0, s}, {0, s, 0}},
      {{0, -1, 0}, {-h, -h, -h}, {0, 0, s}, {s, 0, 0}}, {{0, 1, 0}, {-h, h, -h}, {s, 0, 0}, {0, 0, s}},
      {{0, 0, -1}, {-h, -h, -h}, {s, 0, 0}, {0, s, 0}}, {{0, 0, 1}, {-h, -h, h}, {0, s, 0}, {s, 0, 0}},
  };
  model_words m;
  size_t last = 0;
  for (const face& f : faces) {
    last = m.words.size();
    add_quad(&m, kt_test::k_specular | specular_level(40), 0, kt_test::k_opaque | k_fog_full, f.n, rgb, f.a,
             f.e1, f.e2);
  }
  end_model(&m, last);
  return m;
}

// A quad in the plane x = 0 facing the camera, its top-left corner at
// (0, y, z), w wide and h high.
model_words panel(uint32_t w6, uint32_t rgb, float y, float z, float w, float h) {
  model_words m;
  add_quad(&m, 0, 0, w6 | k_fog_full, k_towards_camera, rgb, {0, y, z}, {0, w, 0}, {0, 0, h});
  end_model(&m, 0);
  return m;
}

// A triangle whose first side faces away from the camera: only its second
// side, lit as facing the other way, is drawn.
model_words double_sided_triangle(uint32_t rgb) {
  model_words m;
  m.add(polygon(0, kt_test::k_double_sided, kt_test::k_opaque | k_fog_full, k_away_from_camera, rgb),
        {flat_vertex({0, -0.7f, -0.8f}), flat_vertex({0, 0.8f, 0.1f}), flat_vertex({0, -0.5f, 1.0f})});
  end_model(&m, 0);
  return m;
}

// The floor: 60 x 60 units at height z, textured with the 32 x 32 texture
// at the sheet's origin repeating every 4 units (texels whole).
model_words floor_model(float z) {
  model_words m;
  const float x0 = 1.5f, x1 = 61.5f, y0 = -30, y1 = 30;
  auto texel = [](float units) { return uint32_t(std::lround(units * 8)); };
  m.add(polygon(kt_test::k_quad, kt_test::k_whole_texels, kt_test::k_opaque | kt_test::k_textured | k_fog_full,
                k_up, 0xFFFFFF),
        {flat_vertex({x0, y0, z}, texel(0), texel(0)), flat_vertex({x1, y0, z}, texel(0), texel(x1 - x0)),
         flat_vertex({x1, y1, z}, texel(y1 - y0), texel(x1 - x0)), flat_vertex({x0, y1, z}, texel(y1 - y0), 0)});
  end_model(&m, 0);
  return m;
}

// A 32 x 32 texture of format 0 at (0, 0) of page 0 with its mip chain, in
// the upload's own tiled order: 8 x 8 tiles one after the other, each of
// one colour, so the order of the texels within a tile does not matter.
// Level 0 is a checker of its tiles, the smaller levels their average.
void send_checker_texture() {
  constexpr uint16_t k_warm = 31 << 10 | 16 << 5 | 4, k_cool = 4 << 10 | 8 << 5 | 20;
  constexpr uint16_t k_average = 18 << 10 | 12 << 5 | 12;
  constexpr uint32_t k_header = 1u << 23;  // 16-bit texels, 32 x 32, level 0 and its chain
  std::vector<uint8_t> bytes;
  auto units = [&](uint32_t count, uint16_t texel) {
    for (uint32_t k = 0; k < count; k++) bytes.insert(bytes.end(), {uint8_t(texel), uint8_t(texel >> 8)});
  };
  for (uint32_t tile = 0; tile < 16; tile++) units(64, ((tile >> 2) ^ tile) & 1 ? k_cool : k_warm);
  units(4 * 64 + 64 + 16 + 4, k_average);  // levels 1-4: 16, 8, 4 and 2 texels a side
  r3d_api_tex_send(k_header, bytes.data(), uint32_t(bytes.size()), 0);
}

// Models in the polygon mirror.
constexpr uint32_t k_floor = 0x1000, k_ball = 0x2000, k_cube = 0x4000, k_glass = 0x5000, k_flag = 0x5100,
                   k_wall = 0x5200, k_backdrop = 0x5300;

void put_model(uint32_t address, const model_words& m) {
  ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, address, m.words.data(),
                                uint32_t(m.words.size())),
            0u);
}

using kt_test::float_word;

// A rotation about the vertical by yaw, then a tilt towards the camera by
// pitch, at (x, y, z).
kt_test::matrix_words turned(float yaw, float pitch, float x, float y, float z) {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Ry(pitch) Rz(yaw), rows.
  const float r[9] = {cp * cy, -cp * sy, sp, sy, cy, 0, -sp * cy, sp * sy, cp};
  kt_test::matrix_words m{float_word(x), float_word(y), float_word(z)};
  for (int k = 0; k < 9; k++) m[3 + k] = float_word(r[k]);
  return m;
}

// A viewport of the 496 x 384 canvas at (x, y), w x h, at priority, its
// scene rooted at root, its frustum 1 wide at unit distance and as high as
// its shape gives, lit by a sun from the upper left behind the camera.
kt_test::viewport_words viewport(uint32_t priority, uint32_t next, uint32_t root, uint32_t x, uint32_t y,
                                 uint32_t w, uint32_t h, uint32_t ambient) {
  kt_test::viewport_words vp{};
  vp[0] = priority << 3;
  vp[1] = next;
  vp[2] = root;
  const v3 sun = unit({-0.35f, 0.6f, 0.72f});  // the view's right, up and towards the viewer
  vp[4] = float_word(-sun.z);
  vp[5] = float_word(sun.x);
  vp[6] = float_word(-sun.y);
  vp[7] = float_word(0.75f);
  vp[8] = float_word(1.0f);
  vp[9] = float_word(float(w) / float(h));
  vp[10] = vp[11] = float_word(0.5f);
  vp[20] = (h * 4) << 16 | w * 4;
  vp[22] = k_cull_matrix_table;
  vp[23] = k_cull_lod_table;
  vp[26] = (y * 16) << 16 | x * 16;
  vp[36] = (ambient & 0xFF) << 8;
  return vp;
}

// Fog of colour rgb growing by density a unit of depth from none at the
// eye.
void fog(kt_test::viewport_words* vp, uint32_t rgb, float density) {
  (*vp)[34] = rgb;
  (*vp)[35] = float_word(density);
  (*vp)[37] = 255u << 16;
}

constexpr uint32_t k_end_of_list = 0x02000000;
constexpr uint32_t k_vp_stride = 64;
constexpr uint32_t k_canvas_bg = 0x182030;

// The field's models, and the texture the floor reads, which the next
// trigger commits.
void put_models() {
  send_checker_texture();
  put_model(k_floor, floor_model(1.6f));
  put_model(k_ball, ball(1.2f, 0xD04030));
  put_model(k_cube, cube(0.7f, 0x4070D0));
  put_model(k_glass, panel(k_half_translucent, 0x30E0B0, -0.6f, -1.0f, 2.0f, 1.6f));
  put_model(k_flag, double_sided_triangle(0xF0C030));
  put_model(k_wall, panel(kt_test::k_opaque, 0x8090A0, 4, -6, 12, 7.6f));
  put_model(k_backdrop, panel(kt_test::k_opaque, 0x405060, -24, -14, 48, 28));
}

// A group node (pool slot n) whose child list at list names the nodes
// given.
void group(kt_test::scene_writer* w, uint32_t n, uint32_t list, std::initializer_list<uint32_t> children) {
  w->node(kt_test::group_node(n, list));
  uint32_t at = list;
  for (uint32_t child : children) {
    const bool last = at - list + 1 == children.size();
    w->list_word(at++, kt_test::pool_node(child) | (last ? k_end_of_list : 0));
  }
}

// The whole field: the main view (priority 0, the whole canvas, fog) with
// a textured floor, a glossy smooth ball, a glossy flat cube, a
// translucent pane in front of them, a double-sided triangle seen from its
// back and a far wall in the fog; an inset (priority 1, top right) with a
// backdrop, the ball and the cube closer and no fog. The inset's backdrop
// lies deeper than the wall it covers: only the depth cleared at the
// priority change lets it cover the wall.
void write_gpu_scene() {
  r3d_api_prealloc();
  ASSERT_NO_FATAL_FAILURE(put_models());
  using kt_test::pool_node;
  using kt_test::translated_node;
  kt_test::viewport_words main_vp =
      viewport(0, k_cull_viewports + k_vp_stride, pool_node(0), 0, 0, 496, 384, 0x40);
  fog(&main_vp, 0x8CA6CC, 0.015f);
  const kt_test::viewport_words inset_vp = viewport(1, 0x01000000, pool_node(10), 304, 16, 176, 112, 0x60);
  const kt_test::matrix_words cube_main = turned(0.6f, 0.45f, 7.5f, 2.0f, 0.7f);
  const kt_test::matrix_words cube_inset = turned(-0.5f, 0.4f, 4.5f, 1.1f, 0.1f);

  kt_test::scene_writer w;
  w.begin()
      .matrix(0, kt_test::identity_matrix())
      .matrix(1, cube_main)
      .matrix(2, cube_inset)
      .lod_words(0, {0, float_word(1), 0, float_word(1), 0, float_word(1), 0, float_word(1)});
  group(&w, 0, k_cull_lists, {1, 2, 3, 4, 5, 6});
  w.node(translated_node(1, k_floor, 0, 0, 0))
      .node(translated_node(2, k_ball, 9, -1.4f, 0.3f))
      .node(kt_test::object_node(3, k_cube, 1, cube_main))
      .node(translated_node(4, k_glass, 5.5f, 0, 0))
      .node(translated_node(5, k_flag, 7, -2.4f, 0))
      .node(translated_node(6, k_wall, 32, 0, 0))
      .group_end();
  group(&w, 10, k_cull_lists + 16, {11, 12, 13});
  w.node(translated_node(11, k_backdrop, 40, 0, 0))
      .node(translated_node(12, k_ball, 5, -1.0f, 0.1f))
      .node(kt_test::object_node(13, k_cube, 2, cube_inset))
      .group_end()
      .viewport(k_cull_viewports, main_vp)
      .viewport(k_cull_viewports + k_vp_stride, inset_vp)
      .end()
      .dma_all()
      .flush();
}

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
