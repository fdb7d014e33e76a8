// The viewport and render-state upload: the words each part packs into the
// viewport node image (as the board reads them), the viewport and root node
// it copies into the culling copy, the close with its screen node, the
// calls it hands the scene model, and the registers the guest entries
// leave. Expected values are worked out here in float arithmetic from the
// program window's tables and constants.
#include "game/world/viewport.h"

#include <array>
#include <string>
#include <vector>

#include "game/system/fprf.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/frame_cycle.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "r3d/front/r3d_recorder.h"
#include "r3d/front/r3d_scene.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "tests/support/runtime/guest_fixture.h"
#include "tests/support/game/program_window.h"
#include "tests/support/r3d/scene_fixture.h"
#include "tests/support/r3d/scene_recorder.h"
#include "tests/support/game/world_test.h"

namespace {

using kt_test::peek32;
using kt_test::plant32;
using kt_test::scene_call;

// The program image's scale of the second screen-space term, which the
// window leaves as a marker word.
constexpr uint32_t k_u1_scale_at = 0x5EF68;
constexpr float k_u1_scale = 0.25f;
// The window's constants: K (the half), k1 and k2. Its fog and spot scales
// from 0x5EF50 are 2, 3, 5, 6, 7 and 9.
constexpr float k_half = 0.5f;
constexpr float k_k1 = 1.25f;
constexpr float k_k2 = 0.75f;

constexpr uint32_t k_first_viewport = 0x800000;

uint32_t bits(float v) { return kt_float_bits(v); }
uint32_t angle(int32_t a) { return static_cast<uint32_t>(a); }
float tan_of(int32_t a) { return vorn_tan(angle(a)); }
float sin_of(int32_t a) { return vorn_sin(angle(a)); }
float cos_of(int32_t a) { return vorn_cos(angle(a)); }
// Word w of the window's viewport and root templates.
uint32_t vp_template(uint32_t w) { return kt_test::k_window_marker_viewport | w; }
uint32_t root_template(uint32_t w) { return kt_test::k_window_marker_root | w; }

uint32_t image(uint32_t w) { return __builtin_bswap32(peek32(k_vp_image + 4 * w)); }
float image_f(uint32_t w) { return kt_bits_float(image(w)); }
float state_f(uint32_t address) { return kt_bits_float(peek32(address)); }
void plant_f(uint32_t address, float v) { plant32(address, bits(v)); }

void set_rect(float x0, float y0, float x1, float y1) {
  plant_f(k_vp_rect, x0), plant_f(k_vp_rect + 4, y0);
  plant_f(k_vp_rect + 8, x1), plant_f(k_vp_rect + 12, y1);
}
void set_frustum(int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
  const int32_t a[4] = {a0, a1, a2, a3};
  for (uint32_t i = 0; i < 4; i++) plant32(k_frustum_angles + 4 * i, angle(a[i]));
}
void set_flags(uint32_t flags) { plant32(k_render_flags, flags); }

// The screen-space terms from the four edge tangents and the rectangle.
std::array<float, 4> screen_terms(const float t[4], float width, float height) {
  float k = width / (t[0] - t[1]);
  return {k_half * (t[0] + t[1]) * k, k_u1_scale * (t[2] + t[3]) * k, -k,
          (width / height) * (t[2] - t[3]) / (t[0] - t[1])};
}

class WorldViewport : public kt_test::WorldTest {
 protected:
  void SetUp() override {
    kt_test::WorldTest::SetUp();
    kt_test::program_window().f32(k_u1_scale_at, k_u1_scale).install();
    r3d_lists_init();  // the image from the template, and the defaults
    r3d_frame_begin();
    rec->clear();
  }

  std::vector<scene_call> calls() const {
    std::vector<scene_call> out;
    for (const kt_test::scene_event& e : rec->events()) out.push_back(e.call);
    return out;
  }
};

// ---- packing ------------------------------------------------------------------------------

// One value of the render state and the word it packs into, after an
// upload of every part from the defaults.
TEST_F(WorldViewport, PackingTable) {
  struct Packing {
    const char* field;
    void (*set)();
    uint32_t (*read)();
    uint32_t expected;
  };
  // The default rectangle is 432 x 336; the field of view's half angle
  // 0x2000.
  const float t0 = tan_of(0x2000), t1 = tan_of(-0x2000);
  const float t2 = tan_of(0x1800), t3 = tan_of(-0x1800);
  const float full_vertical = t0 * (384.0f / 496.0f);
  const float widened = static_cast<float>(double{t0} * 682 / 496);
  const Packing table[] = {
      {"level 301 packs as 255", [] { plant_f(k_spot_fog_level, 43); },
       [] { return image(36) >> 16 & 0xFF; }, 255},
      {"level 245 stays", [] { plant_f(k_ambient_level, 35); },
       [] { return image(36) >> 8 & 0xFF; }, 245},
      {"level of word 32 (x 5) packs as 255", [] { plant_f(k_word32_low_level, 60); },
       [] { return image(32) & 0xFF; }, 255},
      {"fog offset 40,005 packs as 0x7FFF", [] { plant_f(k_fog_offset, 4445); },
       [] { return image(37) & 0xFFFF; }, 0x7FFF},
      {"fog offset -40,005 packs as -0x7FFF", [] { plant_f(k_fog_offset, -4445); },
       [] { return image(37) & 0xFFFF; }, 0x8001},
      {"fog offset -900 stays", [] { plant_f(k_fog_offset, -100); },
       [] { return image(37) & 0xFFFF; }, static_cast<uint32_t>(-900) & 0xFFFF},
      {"zero sun: word 4", [] { for (uint32_t i = 0; i < 3; i++) plant_f(k_sun_dir + 4 * i, 0); },
       [] { return image(4); }, 0},
      {"zero sun: word 5", [] { for (uint32_t i = 0; i < 3; i++) plant_f(k_sun_dir + 4 * i, 0); },
       [] { return image(5); }, 0},
      {"zero sun: word 6", [] { for (uint32_t i = 0; i < 3; i++) plant_f(k_sun_dir + 4 * i, 0); },
       [] { return image(6); }, 0},
      {"fov 0x4000: sine of h = 0x2000", [] { plant32(k_field_of_view, 0x4000); },
       [] { return image(12); }, bits(sin_of(0x2000))},
      {"fov 0x4000: cosine of h", [] { plant32(k_field_of_view, 0x4000); },
       [] { return image(13); }, bits(cos_of(0x2000))},
      {"fov 0x4000: u3 from the vertical 3h/4 = 0x1800", [] { plant32(k_field_of_view, 0x4000); },
       [] { return peek32(k_screen_term_3); },
       bits((432.0f / 336.0f) * (t2 - t3) / (t0 - t1))},
      {"aspect 1 widened: px over the scaled tangent",
       [] { set_rect(0, 0, 496, 384), kt_test::plant8(k_setting_aspect, 1); },
       [] { return image(8); }, bits(k_half / widened)},
      {"aspect 1 widened: py unchanged",
       [] { set_rect(0, 0, 496, 384), kt_test::plant8(k_setting_aspect, 1); },
       [] { return image(9); }, bits(k_half / full_vertical)},
      {"aspect 1 widened: 682 wide",
       [] { set_rect(0, 0, 496, 384), kt_test::plant8(k_setting_aspect, 1); },
       [] { return image(20) & 0xFFF; }, 510},  // 682 x 0.75 = 511.5
      {"aspect 1, a part viewport moves right by 93",
       [] { set_rect(16, 0, 200, 100), kt_test::plant8(k_setting_aspect, 1); },
       [] { return image(26) & 0x3FFF; }, 136},  // 109 x 1.25
      {"aspect 6 unscaled", [] { set_rect(0, 0, 496, 384), kt_test::plant8(k_setting_aspect, 6); },
       [] { return image(8); }, bits(k_half / t0)},
  };
  for (const Packing& p : table) {
    r3d_frame_begin();
    r3d_render_state_defaults();
    kt_test::plant8(k_setting_aspect, 0);
    p.set();
    r3d_render_state_upload();
    EXPECT_EQ(p.read(), p.expected) << p.field;
  }
}

// ---- the parts ------------------------------------------------------------------------------

TEST_F(WorldViewport, NodeInitLoadsTheTemplateAndSeedsTheShadow) {
  for (uint32_t w = 0; w < k_vp_words; w++) plant32(k_vp_image + 4 * w, 0);
  kt_call(k_fn_viewport_node_init);
  for (uint32_t w = 0; w < k_vp_words; w++) {
    uint32_t expected = w == 21   ? vp_template(21) & ~0xFFFu
                        : w == 22 ? (vp_template(22) & 0xFF000000) | 0x802A80
                        : w == 23 ? (vp_template(23) & 0xFF000000) | 0x800740
                                  : vp_template(w);
    EXPECT_EQ(image(w), expected) << w;
    EXPECT_EQ(rec->last(scene_call::vp_seed).words.at(w), expected) << w;
  }
  EXPECT_EQ(peek32(k_vp_image), __builtin_bswap32(vp_template(0)));  // byte-reversed
}

// Each flag value goes in rotated under its mask, in word 0 and again in
// word 27; what lies outside the masks stays.
TEST_F(WorldViewport, FlagsGoIntoWordsZeroAnd27) {
  const uint32_t mask = 0x18 | 0x300 | 0x04 | 0x20 | 0x80;
  struct Case {
    uint32_t priority, bits8_9, bit2, bit5, bit7;
    uint32_t inserted;
  };
  for (const Case& c : {Case{7, 6, 3, 1, 0x80000001, 0x18 | 0x200 | 0x04 | 0x20 | 0x80},
                        Case{0, 0, 0, 0, 0, 0}}) {
    plant32(k_vp_priority, c.priority), plant32(k_vp_flag_bits8_9, c.bits8_9);
    plant32(k_vp_flag_bit2, c.bit2), plant32(k_vp_flag_bit5, c.bit5);
    plant32(k_vp_flag_bit7, c.bit7);
    set_flags(k_dirty_vp_flags);
    r3d_render_state_upload();
    EXPECT_EQ(image(0), (vp_template(0) & ~mask) | c.inserted);
    EXPECT_EQ(image(27), (vp_template(27) & ~mask) | c.inserted);
    EXPECT_EQ(rec->last(scene_call::vp_flags).words,
              (std::vector<uint32_t>{c.priority, c.bits8_9, c.bit2, c.bit5, c.bit7}));
  }
}

// Rectangle and projection from the field of view: truncation toward zero,
// the unwidened ratio for the vertical tangent, the pixel size term, and
// the screen-space terms with the vertical half angle (3h) >> 2.
TEST_F(WorldViewport, FieldOfViewRectangleAndProjection) {
  const float x0 = 16.7f, y0 = -3.3f;
  set_rect(x0, y0, 400, 300);
  plant32(k_field_of_view, 0x3006);  // h = 0x1803, (3h) >> 2 = 0x1202
  set_flags(k_dirty_rect);
  r3d_render_state_upload();

  const float width = 400.0f - x0, height = 300.0f - y0;
  const int32_t ry0 = static_cast<int32_t>(y0 * k_k1);  // -4: toward zero
  const int32_t rx0 = static_cast<int32_t>(x0 * k_k1);
  const int32_t rh = static_cast<int32_t>(height * k_k2);
  const int32_t rw = static_cast<int32_t>(width * k_k2) - 1;
  EXPECT_EQ(ry0, -4);
  EXPECT_EQ(image(26), (vp_template(26) & ~0x3FFF3FFFu) | (angle(ry0) << 16 & 0x3FFF0000) |
                           angle(rx0));
  EXPECT_EQ(image(20), (vp_template(20) & ~0x0FFF0FFFu) | angle(rh) << 16 | angle(rw));
  EXPECT_EQ(rec->last(scene_call::vp_rect).words,
            (std::vector<uint32_t>{angle(ry0), angle(rx0), angle(rh), angle(rw)}));

  const int32_t h = 0x1803;
  const float tangent = tan_of(h);
  const float vertical = tangent * (height / width);
  const float px = k_half / tangent, py = k_half / vertical;
  const std::vector<uint32_t> projection = {bits(px), bits(py), bits(k_half), bits(k_half)};
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(image(8 + i), projection[i]) << i;
  EXPECT_EQ(rec->last(scene_call::vp_projection).words, projection);
  const float g = 1.0f / (px * width), e = 1.0f / (py * height);
  EXPECT_EQ(image_f(3), vorn_rsqrtf(g * g + e * e));

  const int32_t v = vorn_atan(vertical);
  const float normals[8] = {sin_of(h), cos_of(h), sin_of(v), cos_of(v),
                            sin_of(h), -cos_of(h), sin_of(v), -cos_of(v)};
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(image(12 + i), bits(normals[i])) << i;
  // Floats pass through the scratch word; the last normal went last.
  EXPECT_EQ(peek32(k_float_scratch), bits(normals[7]));
  const float t[4] = {tangent, tan_of(-h), tan_of(0x1202), tan_of(-0x1202)};
  const std::array<float, 4> u = screen_terms(t, width, height);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(k_screen_terms + 4 * i), bits(u[i])) << i;
  // Nothing else of the image moved.
  for (uint32_t w : {4u, 7u, 24u, 28u, 37u}) EXPECT_EQ(image(w), vp_template(w)) << w;
}

// The explicit frustum's projection, normals and screen-space terms; the
// pixel size term takes the tangent of the span on a side that does not
// straddle the centre.
TEST_F(WorldViewport, ExplicitFrustum) {
  struct Case {
    int32_t a1;
    bool straddles;
  };
  for (const Case& c : {Case{-0x800, true}, Case{0x400, false}}) {
    SCOPED_TRACE(c.a1);
    const int32_t a[4] = {0x1000, c.a1, 0x0C00, 0x0400};
    set_frustum(a[0], a[1], a[2], a[3]);
    set_flags(k_dirty_explicit_frustum | k_dirty_rect);
    r3d_render_state_upload();

    float t[4];
    for (int i = 0; i < 4; i++) t[i] = tan_of(a[i]);
    const float px = 1.0f / (t[0] - t[1]), py = 1.0f / (t[2] - t[3]);
    const float projection[4] = {px, py, -(t[3] * py), -(t[1] * px)};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(image(8 + i), bits(projection[i])) << i;
    const float g = c.straddles ? 1.0f / (px * 432.0f) : tan_of(a[0] - a[1]) / 432.0f;
    const float e = tan_of(0x0800) / 336.0f;  // the vertical pair lies above the centre
    EXPECT_EQ(image_f(3), vorn_rsqrtf(g * g + e * e));
    const float normals[8] = {-sin_of(a[1]), cos_of(a[1]), -sin_of(a[3]), cos_of(a[3]),
                              sin_of(a[0]),  -cos_of(a[0]), sin_of(a[2]), -cos_of(a[2])};
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(image(12 + i), bits(normals[i])) << i;
    const std::array<float, 4> u = screen_terms(t, 432, 336);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(k_screen_terms + 4 * i), bits(u[i])) << i;
    // The explicit bit stays; the change bits are cleared.
    EXPECT_EQ(peek32(k_render_flags), k_dirty_explicit_frustum);
  }
}

// The view matrix goes into the next view slot and its inverse into the
// state block; the sun is turned into view space, normalised and packed as
// (z, -x, y); the current matrix is kept.
TEST_F(WorldViewport, ViewMatrixSunLevelAndSunDirection) {
  const std::array<float, 12> view = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3};
  for (uint32_t i = 0; i < 12; i++) plant_f(k_view_matrix + 4 * i, view[i]);
  plant_f(k_sun_dir, 3), plant_f(k_sun_dir + 4, 0), plant_f(k_sun_dir + 8, 4);
  plant_f(k_sun_level, 0.625f);
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = 0.1 * (i + 1);
  set_flags(k_dirty_view_matrix | k_dirty_sun_level | k_dirty_sun_dir);
  r3d_render_state_upload();

  EXPECT_EQ(peek32(k_next_view_slot), 2u);
  EXPECT_EQ(peek32(k_view_slot), 1u);
  kt_test::scene_event slot = rec->last(scene_call::mtx_slot);
  EXPECT_EQ(slot.a, 1u);
  EXPECT_EQ(slot.words, (std::vector<uint32_t>{bits(1), bits(2), bits(3), 0, bits(-1), 0,
                                               bits(1), 0, 0, 0, 0, bits(1)}));
  // The inverse turns back the quarter turn and brings the origin back.
  const std::array<float, 12> inverse = {0, -1, 0, 1, 0, 0, 0, 0, 1, -2, 1, -3};
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(state_f(k_view_inverse + 4 * i), inverse[i]) << i;

  EXPECT_EQ(image(7), bits(0.625f));
  EXPECT_EQ(rec->last(scene_call::vp_sun_level).words, (std::vector<uint32_t>{bits(0.625f)}));
  // The sun (3, 0, 4) in view space is (0, 3, 4), of length 5.
  const float r = vorn_rsqrtf(25.0f);
  const std::vector<uint32_t> sun = {bits(4.0f * r), bits(-(0.0f * r)), bits(3.0f * r)};
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(image(4 + i), sun[i]) << i;
  EXPECT_EQ(rec->last(scene_call::vp_sun_dir).words, sun);
  EXPECT_EQ(peek32(k_float_scratch), sun[2]);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], kt_single(0.1 * (i + 1))) << i;
  }
}

// Every fog and spot field into its record entry and its bits; the other
// bits of each word are the template's.
TEST_F(WorldViewport, FogAndSpotFieldsLandInTheirBits) {
  plant_f(k_los_pixel_y, 10), plant_f(k_los_pixel_x, 7.6f);
  plant_f(k_spot_y, 11), plant_f(k_spot_x, -4);
  plant32(k_spot_extent_y, 0x12), plant32(k_spot_extent_x, 0x345);
  plant32(k_spot_attenuation, bits(0.25f));
  plant32(k_spot_colour, 0xF), plant32(k_spot_fog_colour, 2);
  plant_f(k_word32_low_level, 10);
  plant_f(k_spot_depth, 2);  // below the floor of 6
  plant32(k_fog_red, 0x11), plant32(k_fog_green, 0x22), plant32(k_fog_blue, 0x133);
  plant32(k_fog_density, bits(0.125f));
  plant_f(k_spot_fog_level, 10), plant_f(k_ambient_level, 20), plant_f(k_word36_low_level, 30);
  plant_f(k_fog_colour_level, 43);
  plant_f(k_fog_offset, 100);
  plant32(k_vp_lod_slot, 5);
  set_flags(k_dirty_fog_spot);
  r3d_render_state_upload();

  const uint32_t spot_depth = bits(1.0f / 6.0f);
  const uint32_t minus_12 = static_cast<uint32_t>(-12);
  EXPECT_EQ(rec->last(scene_call::vp_fog_spot).words,
            (std::vector<uint32_t>{20, 15, 33, minus_12, 0x12, 0x345, bits(0.25f), 0xF, 2, 50,
                                   spot_depth, 0x11, 0x22, 0x133, bits(0.125f), 70, 140, 210,
                                   255, 900, 0x800740 + 8 * 5}));
  struct Word {
    uint32_t w, expected;
  };
  const Word words[] = {
      {23, (vp_template(23) & 0xFF000000) | (0x800740 + 8 * 5)},
      {28, (vp_template(28) & 0xC000C000) | 20 << 16 | 15},
      {29, (vp_template(29) & 0xFF000000) | 0x12 << 16 | 33},
      {30, (vp_template(30) & 0xFF000000) | 0x45 << 16 | (minus_12 & 0xFFFF)},
      {31, bits(0.25f)},
      {32, (vp_template(32) & ~0x3FFFu) | 7 << 11 | 2 << 8 | 50},
      {33, spot_depth},
      {34, (vp_template(34) & 0xFF000000) | 0x11 << 16 | 0x22 << 8 | 0x33},
      {35, bits(0.125f)},
      {36, (vp_template(36) & 0xFF000000) | 70 << 16 | 140 << 8 | 210},
      {37, (vp_template(37) & 0xFF000000) | 255 << 16 | 900},
  };
  for (const Word& w : words) EXPECT_EQ(image(w.w), w.expected) << w.w;
  EXPECT_EQ(peek32(k_float_scratch), bits(0.125f));  // the fog density went last
}

// ---- the viewport, its root node and the scene model's calls --------------------------------

// Every part in order, then the verify against the finished image, the
// words and the commit; the enabled test guards the seed, the verify and
// the words only.
TEST_F(WorldViewport, AnUploadCallsTheSceneModelInOrder) {
  set_flags(0xBF123456);
  r3d_render_state_upload();
  EXPECT_EQ(calls(), (std::vector<scene_call>{
                         scene_call::vp_seeded, scene_call::vp_seed, scene_call::vp_flags,
                         scene_call::vp_rect, scene_call::vp_projection, scene_call::mtx_slot,
                         scene_call::vp_sun_level, scene_call::vp_sun_dir,
                         scene_call::vp_fog_spot, scene_call::vp_verify,
                         scene_call::viewport_words, scene_call::viewport_commit}));
  EXPECT_EQ(peek32(k_render_flags), 0x80123456u);
  // The seed took the image before the parts, the verify after them.
  EXPECT_EQ(rec->last(scene_call::vp_seed).words.at(12), vp_template(12));
  EXPECT_EQ(rec->last(scene_call::vp_verify).words.at(12), image(12));
  // The words handed over are the viewport in the culling copy, links and all.
  kt_test::scene_event words = rec->last(scene_call::viewport_words);
  EXPECT_EQ(words.a, k_first_viewport);
  for (uint32_t w = 0; w < k_vp_words; w++) {
    EXPECT_EQ(words.words[w], cull_read(k_first_viewport + w)) << w;
    EXPECT_EQ(rec->mirror_word(k_first_viewport + w), cull_read(k_first_viewport + w)) << w;
  }
  EXPECT_EQ(cull_read(k_first_viewport + 1), (vp_template(1) & 0xFF000000) | 0x80003A);
  EXPECT_EQ(cull_read(k_first_viewport + 2), (vp_template(2) & 0xFF000000) | 0x800030);

  rec->clear();
  rec->set_enabled(0);
  render_dirty(0x3F000000);
  r3d_render_state_upload();
  EXPECT_EQ(calls(), (std::vector<scene_call>{
                         scene_call::vp_flags, scene_call::vp_rect, scene_call::vp_projection,
                         scene_call::mtx_slot, scene_call::vp_sun_level, scene_call::vp_sun_dir,
                         scene_call::vp_fog_spot, scene_call::viewport_commit}));
}

// With no dirty bit the upload still writes a whole viewport: the previous
// image with new links, and a fresh root node.
TEST_F(WorldViewport, NoDirtyBitStillWritesAWholeViewport) {
  r3d_render_state_upload();
  std::array<uint32_t, k_vp_words> first;
  for (uint32_t w = 0; w < k_vp_words; w++) first[w] = cull_read(k_first_viewport + w);
  set_flags(k_dirty_viewport_open);
  rec->clear();
  r3d_render_state_upload();

  EXPECT_EQ(calls(), (std::vector<scene_call>{scene_call::vp_seeded, scene_call::vp_verify,
                                              scene_call::viewport_words,
                                              scene_call::viewport_commit}));
  const uint32_t second = k_first_viewport + k_viewport_words;
  for (uint32_t w = 0; w < k_vp_words; w++) {
    uint32_t expected = w == 1   ? (first[1] & 0xFF000000) | (second + 58)
                        : w == 2 ? (first[2] & 0xFF000000) | (second + 48)
                                 : first[w];
    EXPECT_EQ(cull_read(second + w), expected) << w;
    EXPECT_EQ(cull_read(k_first_viewport + w), first[w]) << w;  // the first stays as it was
  }
  EXPECT_EQ(rec->last(scene_call::viewport_commit).a, second);
  EXPECT_EQ(rec->last(scene_call::viewport_commit).words.at(1), second + 48);
  EXPECT_EQ(cull_read(second + 48), (root_template(0) & ~7u) | 5);
  EXPECT_EQ(peek32(k_next_viewport), second + 58);
  EXPECT_EQ(peek32(k_render_flags), k_dirty_viewport_open);
}

// The root node's words from the template and the state block, the words
// it uses up, and the group value stack restarted for the viewport.
TEST_F(WorldViewport, RootNodeAndTheViewportsGroupStack) {
  struct Case {
    uint32_t word1;
    uint32_t stack_value;
  };
  for (const Case& c : {Case{0x6, 0xAAAA}, Case{0x4, 0xBBBB}}) {
    SCOPED_TRACE(c.word1);
    r3d_frame_begin();
    plant32(k_group_value, 0xAAAA), plant32(k_group_stack, 0xBBBB);
    plant32(k_node_word1, c.word1);
    plant32(k_node_word2, 0x00018123);
    plant32(k_view_slot, 7);
    plant32(k_list_positions, 0x804DB0);
    plant32(k_list_lasts, 0x1234);
    set_flags(0);
    rec->clear();
    r3d_render_state_upload();

    const uint32_t root = k_first_viewport + 48;
    const uint32_t expected[10] = {(root_template(0) & ~7u) | 5, c.word1,
                                   (root_template(2) & 0xFFFF0000) | 0x8123, 7 | 0x20000000,
                                   root_template(4), root_template(5), root_template(6),
                                   (root_template(7) & 0xFF000000) | 0x804DB0,
                                   root_template(8), root_template(9)};
    kt_test::scene_event commit = rec->last(scene_call::viewport_commit);
    EXPECT_EQ(commit.a, k_first_viewport);
    EXPECT_EQ(commit.words.at(0), 3u);
    EXPECT_EQ(commit.words.at(1), root);
    for (uint32_t w = 0; w < 10; w++) {
      EXPECT_EQ(cull_read(root + w), expected[w]) << w;
      EXPECT_EQ(commit.words.at(22 + w), expected[w]) << w;
    }
    EXPECT_EQ(peek32(k_node_word1), 0u);
    EXPECT_EQ(peek32(k_node_word2), 0x00010123u);  // its bit 0x8000 used up
    EXPECT_EQ(peek32(k_list_lasts), 0u);
    EXPECT_EQ(peek32(k_group_top), k_group_stack_viewport);
    EXPECT_EQ(peek32(k_group_stack_viewport), c.stack_value);
    EXPECT_EQ(peek32(k_next_viewport), k_first_viewport + 58);
  }
}

// The close: the screen node from the inverse view moved by u0-u2 with its
// Y axis scaled by u3, added under the screen's owner, then the root list
// closed; the registers its entry leaves.
TEST_F(WorldViewport, CloseAddsTheScreenNode) {
  r3d_render_state_upload();  // identity view, 432 x 336, field of view 0x4000
  const float t[4] = {tan_of(0x2000), tan_of(-0x2000), tan_of(0x1800), tan_of(-0x1800)};
  const std::array<float, 4> u = screen_terms(t, 432, 336);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(peek32(k_screen_terms + 4 * i), bits(u[i])) << i;

  plant32(k_word_100010, 9);
  plant32(k_object_models + 4 * 9, 0x100240);
  rec->set_owner(0x1234);
  rec->clear();
  for (int i = 0; i < 12; i++) kt_ctx.f[k_mtx_first_reg + i] = 0.1 * (i + 1);
  kt_ctx.xer = 0;
  kt_ctx.fpscr = 0;
  kt_call(k_fn_viewport_close);

  EXPECT_EQ(calls(), (std::vector<scene_call>{scene_call::owner_swap, scene_call::mtx_slot,
                                              scene_call::list_word, scene_call::node,
                                              scene_call::owner_swap, scene_call::list_word}));
  std::vector<kt_test::scene_event> owners = rec->of(scene_call::owner_swap);
  EXPECT_EQ(owners[0].a, k_screen_owner);
  EXPECT_EQ(owners[1].a, 0x1234u);
  const r3d_api_node_t& node = rec->last(scene_call::node).node;
  EXPECT_EQ(node.address, k_cull_node_pool);
  EXPECT_EQ(node.object, 9u);
  EXPECT_EQ(node.link, 0x100240u);
  EXPECT_EQ(node.words1_3[0], 0x2u);  // the screen node's word 1 bit
  // Translation (u0, u1, u2) through the identity, then the rows with Y
  // scaled by u3.
  const float slot[12] = {u[0], u[1], u[2], 1, 0, 0, 0, u[3], 0, 0, 0, 1};
  for (uint32_t i = 0; i < 12; i++) EXPECT_EQ(kt_bits_float(node.matrix[i]), slot[i]) << i;
  // The root list ends on the screen node.
  EXPECT_EQ(cull_read(peek32(k_list_positions) - 1), k_cull_node_pool | k_list_end_mark);

  EXPECT_EQ(kt_ctx.r[5], cull_guest(k_guest_cull_hi_copy, k_cull_node_pool));
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_gt);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
  EXPECT_EQ(kt_ctx.f[1], u[3]);
  EXPECT_EQ(kt_ctx.f[2], u[1]);
  EXPECT_EQ(kt_ctx.f[3], u[2]);
  EXPECT_EQ(kt_ctx.fpscr & k_fprf_mask, 0x2000u);  // u3 times the inverse's Y.z, 0
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(kt_ctx.f[k_mtx_first_reg + i], kt_single(0.1 * (i + 1))) << i;
  }
}

// ---- guest entries --------------------------------------------------------------------------

// The upload's entry leaves its integer registers, the view inverse's
// unscaled translation terms, and the registers its parts keep rounded.
TEST_F(WorldViewport, UploadEntryLeavesItsRegisters) {
  const std::array<float, 12> view = {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3};
  for (uint32_t i = 0; i < 12; i++) plant_f(k_view_matrix + 4 * i, view[i]);
  kt_ctx.r[1] = 0x1EFF00;
  kt_ctx.xer = 0;
  for (int i = 9; i <= 19; i++) kt_ctx.f[i] = 0.1 * i;
  kt_call(k_fn_render_state_upload);  // every change bit, from the defaults

  EXPECT_EQ(kt_ctx.r[2], cull_guest(k_guest_cull_hi_copy, k_first_viewport + 58));
  EXPECT_EQ(kt_ctx.r[3], 0u);
  EXPECT_EQ(kt_ctx.r[4], peek32(k_group_stack_viewport));
  EXPECT_EQ(kt_ctx.r[5], 0x1EFF00u - 64);
  EXPECT_EQ(kt_ctx.r[6], k_first_viewport + 58);
  EXPECT_EQ(kt_ctx.r[9], 0u);
  EXPECT_EQ(kt_ctx.r[10], 0x1EFF00u - 24);
  EXPECT_EQ(kt_ctx.cr >> 28, k_cr_eq);
  EXPECT_NE(kt_ctx.xer & k_xer_ca, 0u);
  // The cofactor terms of 2I with translation (1, 2, 3): -4 x the
  // translation, not the inverse's -T / 2.
  EXPECT_EQ(kt_ctx.f[9], -4.0);
  EXPECT_EQ(kt_ctx.f[10], -8.0);
  EXPECT_EQ(kt_ctx.f[11], -12.0);
  EXPECT_EQ(state_f(k_view_inverse + 36), -0.5f);
  for (int i = 12; i <= 19; i++) {
    EXPECT_EQ(kt_ctx.f[i], kt_single(0.1 * i)) << i;
  }
}

// The parts' entries take the image's address from r18 and the explicit
// frustum from bit 0x40000000 of r16.
TEST_F(WorldViewport, PartEntriesTakeTheImageFromR18AndTheFrustumFromR16) {
  constexpr uint32_t other_image = 0x170000;
  set_frustum(0x1000, -0x800, 0x0C00, -0x0400);
  plant32(k_vp_lod_slot, 3);
  auto other = [](uint32_t w) { return __builtin_bswap32(peek32(other_image + 4 * w)); };
  const float explicit_px = 1.0f / (tan_of(0x1000) - tan_of(-0x800));
  const float fov_px = k_half / tan_of(0x2000);
  struct Case {
    uint32_t r16;
    float px;
  };
  for (const Case& c : {Case{0x40000000, explicit_px}, Case{0xBFFFFFFF, fov_px}}) {
    kt_ctx.r[18] = other_image;
    kt_ctx.r[16] = c.r16;
    kt_call(k_fn_viewport_upload);
    EXPECT_EQ(other(8), bits(c.px)) << std::hex << c.r16;
  }
  kt_call(k_fn_fog_spot_upload);
  EXPECT_EQ(other(23), 0x800740u + 8 * 3);
  EXPECT_EQ(image(8), vp_template(8));  // the state block's image is not touched
  EXPECT_EQ(image(23), (vp_template(23) & 0xFF000000) | 0x800740);
}

// ---- the scene model's own shadow -------------------------------------------------------------

// The scene model's viewport shadow, built from the calls alone, matches
// the image the game packed: the verify finds no difference, so both
// viewports are recorded.
TEST_F(WorldViewport, TheSceneModelsShadowEqualsTheImage) {
  rec.reset();  // the scene model's own calls
  r3d_api_prealloc();
  r3d_lists_init();
  r3d_frame_begin();
  plant_f(k_spot_fog_level, 43), plant_f(k_fog_offset, -4445), plant_f(k_spot_x, -4);
  plant32(k_vp_priority, 2), plant32(k_vp_flag_bit5, 1);
  kt_test::plant8(k_setting_aspect, 1);
  set_rect(0, 0, 496, 384);  // widened to 682
  kt_test::capture_log_begin();
  r3d_render_state_flush();
  set_rect(16.7f, -3.3f, 300, 200);
  set_frustum(0x1000, -0x800, 0x0C00, 0x0400);
  render_dirty(k_dirty_explicit_frustum | k_dirty_rect | k_dirty_fog_spot | k_dirty_sun_dir);
  plant_f(k_sun_dir, 0), plant_f(k_sun_dir + 4, 0), plant_f(k_sun_dir + 8, 0);
  r3d_render_state_upload();
  std::string log = kt_test::capture_log_end();
  kt_test::scene_writer().dma_all().flush();

  EXPECT_EQ(log.find("viewport node word"), std::string::npos) << log;
  const r3d_snap_set_t* set = r3d_snap_read();
  ASSERT_EQ(set->viewport_count, 2u);
  for (uint32_t v = 0; v < 2; v++) {
    const r3d_vp_rec_t& record = set->viewports[v];
    uint32_t id = k_first_viewport + 58 * v;
    EXPECT_EQ(record.address, id);
    EXPECT_EQ(record.shadow[0] & 0x38, record.node[0] & 0x38);
    EXPECT_EQ(record.shadow[20] & 0xFFFFF000, record.node[20] & 0xFFFFF000);
    for (uint32_t w : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 23u, 26u, 28u, 29u, 30u, 31u, 32u, 33u,
                       34u, 35u, 36u, 37u}) {
      EXPECT_EQ(record.shadow[w], record.node[w]) << v << " " << w;
      EXPECT_EQ(record.node[w], cull_read(id + w)) << v << " " << w;
    }
  }
}

}  // namespace
