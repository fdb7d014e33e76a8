// The GPU test scene, written through the scene model as the game writes
// a field: a main view (priority 0, the whole 496 x 384 canvas, fog) with
// a textured floor, a glossy smooth ball, a glossy flat cube, a
// translucent pane in front of them, a double-sided triangle seen from its
// back and a far wall in the fog; an inset (priority 1, top right) with a
// backdrop, the ball and the cube closer and no fog. The inset's backdrop
// lies deeper than the wall it covers: only the depth cleared at the
// priority change lets it cover the wall. The GL pictures and the D9
// core's call stream are both made of it; the older software renderer draws
// it with its models and texture in the board's own memories.
#include "tests/support/render/gpu_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "r3d/front/r3d_scene.h"
#include "r3d/walk/r3d_poly.h"
#include "runtime/devices/bus.h"
#include "tests/support/r3d/model_words.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/runtime/guest_fixture.h"

namespace kt_test {
namespace {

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
  return {w0, k_direct_colour | w1 | normal(n.x), normal(n.y), normal(n.z), rgb << 8, 0, w6};
}

// A vertex with its own normal in the coordinates' low bytes (smooth
// shading reads it).
vertex_words smooth_vertex(v3 p, v3 n) {
  auto byte = [](float c) { return uint32_t(uint8_t(int8_t(std::lround(c * 127)))); };
  return vertex(p.x, p.y, p.z, 0, 0, byte(n.x) | byte(n.y) << 8 | byte(n.z) << 16);
}
vertex_words flat_vertex(v3 p, uint32_t u = 0, uint32_t v = 0) { return vertex(p.x, p.y, p.z, u, v); }

// The last polygon of a model ends it.
void end_model(model_words* m, size_t last_header) { m->words[last_header + 1] |= k_last; }

// A quad from corner a along edges e1 and e2, facing n.
void add_quad(model_words* m, uint32_t w0, uint32_t w1, uint32_t w6, v3 n, uint32_t rgb, v3 a, v3 e1, v3 e2) {
  m->add(polygon(k_quad | w0, w1, w6, n, rgb),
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
      m.add(polygon(k_quad | k_specular | specular_level(63), k_smooth,
                    k_opaque | k_gloss_16 | k_fog_full, unit(c[0] + c[1] + c[2] + c[3]), rgb),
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
    add_quad(&m, k_specular | specular_level(40), 0, k_opaque | k_fog_full, f.n, rgb, f.a,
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
  m.add(polygon(0, k_double_sided, k_opaque | k_fog_full, k_away_from_camera, rgb),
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
  m.add(polygon(k_quad, k_whole_texels, k_opaque | k_textured | k_fog_full,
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
constexpr uint32_t k_checker_header = 1u << 23;  // 16-bit texels, 32 x 32, level 0 and its chain

std::vector<uint8_t> checker_texture() {
  constexpr uint16_t k_warm = 31 << 10 | 16 << 5 | 4, k_cool = 4 << 10 | 8 << 5 | 20;
  constexpr uint16_t k_average = 18 << 10 | 12 << 5 | 12;
  std::vector<uint8_t> bytes;
  auto units = [&](uint32_t count, uint16_t texel) {
    for (uint32_t k = 0; k < count; k++) bytes.insert(bytes.end(), {uint8_t(texel), uint8_t(texel >> 8)});
  };
  for (uint32_t tile = 0; tile < 16; tile++) units(64, ((tile >> 2) ^ tile) & 1 ? k_cool : k_warm);
  units(4 * 64 + 64 + 16 + 4, k_average);  // levels 1-4: 16, 8, 4 and 2 texels a side
  return bytes;
}

// Models at their word addresses in polygon RAM (or the scene model's
// mirror of it).
constexpr uint32_t k_floor = 0x1000, k_ball = 0x2000, k_cube = 0x4000, k_glass = 0x5000, k_flag = 0x5100,
                   k_wall = 0x5200, k_backdrop = 0x5300;

struct placed_model {
  uint32_t address;
  model_words model;
};

std::vector<placed_model> scene_models() {
  return {{k_floor, floor_model(1.6f)},
          {k_ball, ball(1.2f, 0xD04030)},
          {k_cube, cube(0.7f, 0x4070D0)},
          {k_glass, panel(k_half_translucent, 0x30E0B0, -0.6f, -1.0f, 2.0f, 1.6f)},
          {k_flag, double_sided_triangle(0xF0C030)},
          {k_wall, panel(k_opaque, 0x8090A0, 4, -6, 12, 7.6f)},
          {k_backdrop, panel(k_opaque, 0x405060, -24, -14, 48, 28)}};
}

// The field's models, and the texture the floor reads, which the next
// trigger commits: through the scene model's calls.
void send_to_scene_model() {
  const std::vector<uint8_t> texture = checker_texture();
  r3d_api_tex_send(k_checker_header, texture.data(), uint32_t(texture.size()), 0);
  for (const placed_model& m : scene_models()) {
    ASSERT_NE(r3d_api_model_write(k_model_kind_upload, k_cause_other, m.address, m.model.words.data(),
                                  uint32_t(m.model.words.size())),
              0u);
  }
}

// The same into the board's own memories: the models' words into polygon
// RAM (low byte first, as the board keeps them) and the texture as one
// entry of the texture FIFO, written as the game writes the FIFO's window
// (each word most significant byte first, so the board reads its bytes
// reversed): a length word of twice the entry's bytes less 4, the header,
// then the data.
void send_to_board() {
  uint64_t poly_bytes = 0;
  uint8_t* poly = bus_poly(&poly_bytes);
  ASSERT_NE(poly, nullptr);
  for (const placed_model& m : scene_models()) {
    const std::vector<uint32_t>& words = m.model.words;
    ASSERT_LE((uint64_t(m.address) + words.size()) * 4, poly_bytes);
    std::memcpy(poly + size_t(m.address) * 4, words.data(), words.size() * 4);  // the host is little-endian too
  }
  ASSERT_NE(bus_texfifo(nullptr, nullptr), nullptr);
  const std::vector<uint8_t> texture = checker_texture();
  auto put = [](uint32_t le) { device_write_word(k_texfifo_base, __builtin_bswap32(le)); };
  put(uint32_t(texture.size() + 8) * 2 - 4);
  put(k_checker_header);
  for (size_t i = 0; i + 4 <= texture.size(); i += 4) {
    uint32_t le;
    std::memcpy(&le, texture.data() + i, 4);
    put(le);
  }
}

// A rotation about the vertical by yaw, then a tilt towards the camera by
// pitch, at (x, y, z).
matrix_words turned(float yaw, float pitch, float x, float y, float z) {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Ry(pitch) Rz(yaw), rows.
  const float r[9] = {cp * cy, -cp * sy, sp, sy, cy, 0, -sp * cy, sp * sy, cp};
  matrix_words m{float_word(x), float_word(y), float_word(z)};
  for (int k = 0; k < 9; k++) m[3 + k] = float_word(r[k]);
  return m;
}

// A viewport of the 496 x 384 canvas at (x, y), w x h, at priority, its
// scene rooted at root, its frustum 1 wide at unit distance and as high as
// its shape gives, lit by a sun from the upper left behind the camera.
viewport_words viewport(uint32_t priority, uint32_t next, uint32_t root, uint32_t x, uint32_t y,
                                 uint32_t w, uint32_t h, uint32_t ambient) {
  viewport_words vp{};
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
void fog(viewport_words* vp, uint32_t rgb, float density) {
  (*vp)[34] = rgb;
  (*vp)[35] = float_word(density);
  (*vp)[37] = 255u << 16;
}

constexpr uint32_t k_end_of_list = 0x02000000;
constexpr uint32_t k_vp_stride = 64;

// A group node (pool slot n) whose child list at list names the nodes
// given.
void group(scene_writer* w, uint32_t n, uint32_t list, std::initializer_list<uint32_t> children) {
  w->node(group_node(n, list));
  uint32_t at = list;
  for (uint32_t child : children) {
    const bool last = at - list + 1 == children.size();
    w->list_word(at++, pool_node(child) | (last ? k_end_of_list : 0));
  }
}

}  // namespace

void write_gpu_scene(gpu_scene_memories memories, float turn, bool models) {
  r3d_api_prealloc();
  if (models && memories == gpu_scene_memories::board) {
    ASSERT_NO_FATAL_FAILURE(send_to_board());
  } else if (models) {
    ASSERT_NO_FATAL_FAILURE(send_to_scene_model());
  }
  viewport_words main_vp =
      viewport(0, k_cull_viewports + k_vp_stride, pool_node(0), 0, 0, 496, 384, 0x40);
  fog(&main_vp, 0x8CA6CC, 0.015f);
  const viewport_words inset_vp = viewport(1, 0x01000000, pool_node(10), 304, 16, 176, 112, 0x60);
  const matrix_words cube_main = turned(0.6f + turn, 0.45f, 7.5f, 2.0f, 0.7f);
  const matrix_words cube_inset = turned(-0.5f - turn, 0.4f, 4.5f, 1.1f, 0.1f);

  scene_writer w;
  w.begin()
      .matrix(0, identity_matrix())
      .matrix(1, cube_main)
      .matrix(2, cube_inset)
      .lod_words(0, {0, float_word(1), 0, float_word(1), 0, float_word(1), 0, float_word(1)});
  group(&w, 0, k_cull_lists, {1, 2, 3, 4, 5, 6});
  w.node(translated_node(1, k_floor, 0, 0, 0))
      .node(translated_node(2, k_ball, 9, -1.4f, 0.3f))
      .node(object_node(3, k_cube, 1, cube_main))
      .node(translated_node(4, k_glass, 5.5f, 0, 0))
      .node(translated_node(5, k_flag, 7, -2.4f, 0))
      .node(translated_node(6, k_wall, 32, 0, 0))
      .group_end();
  group(&w, 10, k_cull_lists + 16, {11, 12, 13});
  w.node(translated_node(11, k_backdrop, 40, 0, 0))
      .node(translated_node(12, k_ball, 5, -1.0f, 0.1f))
      .node(object_node(13, k_cube, 2, cube_inset))
      .group_end()
      .viewport(k_cull_viewports, main_vp)
      .viewport(k_cull_viewports + k_vp_stride, inset_vp)
      .end()
      .dma_all()
      .flush();
}

namespace {

uint8_t* cull_hi_word(uint32_t word_address) {
  uint8_t* hi = bus_cull_hi(nullptr);
  return hi ? hi + size_t(word_address - k_cull_hi_word_base) * 4 : nullptr;
}

uint32_t cull_hi_get(uint32_t word_address) {
  uint32_t w;
  std::memcpy(&w, cull_hi_word(word_address), 4);
  return w;
}

void cull_hi_set(uint32_t word_address, uint32_t word) { std::memcpy(cull_hi_word(word_address), &word, 4); }

}  // namespace

void gpu_scene_older_renderer_view() {
  ASSERT_NE(bus_cull_hi(nullptr), nullptr);
  // The scene model's camera is its axis exchange times matrix 0; the older
  // renderer's is matrix 0 itself, so matrix 0 takes the exchange to its
  // axes: rows 1, -2 and 0 of the old one, translation included (words 0
  // to 2 the translation, 3 to 11 the rows).
  matrix_words m0;
  for (uint32_t k = 0; k < k_cull_matrix_words; k++) m0[k] = cull_hi_get(k_cull_matrix_table + k);
  const uint32_t from_row[3] = {1, 2, 0}, negated[3] = {0, 0x80000000u, 0};
  for (uint32_t r = 0; r < 3; r++) {
    cull_hi_set(k_cull_matrix_table + r, m0[from_row[r]] ^ negated[r]);
    for (uint32_t c = 0; c < 3; c++)
      cull_hi_set(k_cull_matrix_table + 3 + 3 * r + c, m0[3 + 3 * from_row[r] + c] ^ negated[r]);
  }
  // The light words are in the board's axes; the older renderer reads them
  // in its own: (w5, -w6, w4).
  for (uint32_t vp : {k_cull_viewports, k_cull_viewports + k_vp_stride}) {
    const uint32_t w4 = cull_hi_get(vp + 4), w5 = cull_hi_get(vp + 5), w6 = cull_hi_get(vp + 6);
    cull_hi_set(vp + 4, w5);
    cull_hi_set(vp + 5, w6 ^ 0x80000000u);
    cull_hi_set(vp + 6, w4);
  }
}

}  // namespace kt_test
