// The fixtures of the Direct3D 11 back end's test under wine and of their
// GL golden pictures. See wine_fixtures.h.
#include "tests/render/d3d11/wine_fixtures.h"

#include <cmath>
#include <cstring>

#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/walk/r3d_tex.h"
#include "render/core/filters.h"
#include "render/core/render_thread.h"

namespace kt_test::wine {

const fixture k_fixtures[k_fixture_count] = {
    {k_cpu_scene, "cpu_scene",
     "the CPU path's hand-built scene: a fogged, spot-lit floor of mip levels, a cut-out sprite, a translucent "
     "triangle, an inset viewport",
     soft::k_picture_width, soft::k_picture_height, 2 * soft::k_canvas_width, 2 * soft::k_canvas_height,
     soft::k_golden_background, {"vs3d", "ps3d", "vs2d", "ps2d"}, 1000, {nullptr, nullptr}},
    {k_gpu_field, "gpu_field",
     "a GPU frame: lit, textured, table-coloured, culled and translucent draws in one viewport, a cut-out "
     "texture over a deeper backdrop in an inset of the next priority",
     496, 384, 248, 192, 0xFF182030u, {"vs3dg", "ps3dg", "vs2d", "ps2d"}, 1000, {nullptr, nullptr}},
    {k_gpu_field, "gpu_field_bright",
     "the GPU frame at brightness 1.5, which the presenter's full-screen programs draw over the composed picture",
     496, 384, 248, 192, 0xFF182030u, {"vs3dg", "ps3dg", "vs2d", "ps2d"}, 1500, {"fullscreen_vs", "fullscreen_ps"}},
};

std::string golden_name(const fixture& f, bool forms) {
  return std::string("wine_") + f.name + (forms ? "_forms" : "_real") + ".ppm";
}

// ---- the GPU field -------------------------------------------------------------------------

namespace {

// The board step the field is built for: below 1.7, so light is limited
// to 1.
constexpr int32_t k_step = 10;
// The fog level of a state word: 16 is the whole fog term.
constexpr uint32_t fog_level(uint32_t sixteenths) { return sixteenths << k_gm_fog_shift; }

constexpr uint16_t rgb15(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r << 10 | g << 5 | b); }

struct v3 {
  float x, y, z;
};
v3 unit(v3 a) {
  const float n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return {a.x / n, a.y / n, a.z / n};
}

// A 32 x 32 texture at (x, 0) of page 0: level 0 from the function, every
// smaller level one flat texel (the simplified forms read level 0 only; the
// real programs read the chain where a texture is minified).
template <class F>
void put_texture(std::vector<uint16_t>* sheet, uint32_t x, F level0, uint16_t flat) {
  constexpr uint32_t k_side = 32;
  for (uint32_t level = 0; (k_side >> level) >= 1; ++level)
    for (uint32_t j = 0; j < (k_side >> level); ++j)
      for (uint32_t i = 0; i < (k_side >> level); ++i) {
        const uint32_t column = k_mip_x[level] + (x >> level) + i, row = k_mip_y[level] + j;
        (*sheet)[size_t(row) * k_tex_width + column] = level == 0 ? level0(i, j) : flat;
      }
}

// The word of a 32 x 32 texture at (x, 0) of page 0 of the format.
uint32_t texture_word(uint32_t x, uint32_t format) { return x | format << k_gm_tex_format_shift; }

// The textures: a checker of four colours in 8-texel tiles (format 0), and
// a grey ramp with a round hole (format 8, nibble 15 transparent).
constexpr uint32_t k_checker_x = 0, k_ring_x = 64;
constexpr uint32_t k_table_column = 5;
constexpr uint32_t k_table_colour = 0x30C050;

struct corner {
  v3 p;
  float u, v;
  v3 normal;  // the vertex normal
};

struct look {
  uint32_t state;    // k_gm_* bits with the fog level
  uint32_t texture;  // the texture word, when textured
  uint32_t colour;   // the direct colour (0xRRGGBB)
  float alpha;       // the material's
  v3 face;           // the polygon's normal
};

}  // namespace

field::field(fixture_kind kind) {
  if (kind == k_cpu_scene) {
    scene_ = soft::golden_scene();
    frame_ = scene_.frame();
    return;
  }
  build_gpu_field();
}

void field::build_gpu_field() {
  sheet_.assign(size_t(k_r3d_sheet_width) * k_r3d_sheet_rows, rgb15(16, 16, 16));
  constexpr uint16_t k_tiles[4] = {rgb15(31, 20, 6), rgb15(6, 10, 24), rgb15(10, 26, 12), rgb15(26, 8, 22)};
  put_texture(
      &sheet_, k_checker_x, [&](uint32_t i, uint32_t j) { return k_tiles[(i / 8) % 2 + (j / 8) % 2 * 2]; },
      rgb15(18, 16, 16));
  put_texture(
      &sheet_, k_ring_x,
      [](uint32_t i, uint32_t j) {
        const int dx = int(i) - 16, dy = int(j) - 16;
        return uint16_t(dx * dx + dy * dy < 64 ? 15 : (i + 2 * j) / 8);
      },
      uint16_t(6));
  colour_table_.assign(k_gd_ctab_words, 0);
  colour_table_[k_table_column] = k_table_colour;

  // The main view over the whole canvas (priority 0, fog), and an inset at
  // the top right (priority 1, none). Each view's frustum is 1 wide at unit
  // distance and as high as its shape gives; the sun comes from the upper
  // left behind the camera.
  r3d_vp_t main_view{};
  main_view.width = 496, main_view.height = 384;
  main_view.fog_scaled[0] = 0.55f, main_view.fog_scaled[1] = 0.6f, main_view.fog_scaled[2] = 0.7f;
  std::memcpy(main_view.fog_colour, main_view.fog_scaled, sizeof main_view.fog_colour);
  r3d_vp_t inset = main_view;
  inset.x = 304, inset.y = 16, inset.width = 176, inset.height = 112;
  inset.priority = 1;
  inset.fog_scaled[0] = inset.fog_scaled[1] = inset.fog_scaled[2] = 0;
  viewports_ = {main_view, inset};
  gpu_viewports_.assign(k_r3d_max_viewports, r3d_gpu_vp_t{});
  const v3 sun = unit({-0.35f, 0.5f, 0.8f});
  for (int k = 0; k < 2; ++k) {
    r3d_gpu_vp_t& g = gpu_viewports_[size_t(k)];
    g.proj[0] = 1;
    g.proj[2] = viewports_[size_t(k)].width / viewports_[size_t(k)].height;
    g.sun[0] = sun.x, g.sun[1] = sun.y, g.sun[2] = sun.z;
    g.sun_level = 0.7f;
    g.ambient = 0.3f;
    g.no_negative_light = 1;
  }
  gpu_viewports_[0].fog_density = 0.06f;

  // Instance 0 stands where the model is; instance 1 moves its model right
  // and away.
  const r3d_gpu_inst_t placed{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
  r3d_gpu_inst_t moved = placed;
  moved.r0[3] = 0.5f, moved.r2[3] = -1;
  instances_ = {placed, moved};

  // A quad of four corners with its look, drawn in the viewport with the
  // draw state (0 opaque, 2 blended without depth writes).
  auto quad = [&](const corner (&c)[4], const look& l, uint8_t viewport, uint8_t state, uint32_t instance) {
    const uint32_t base = uint32_t(arena_v_.size()), first = uint32_t(arena_i_.size());
    float sum[3] = {0, 0, 0};
    for (const corner& k : c) sum[0] += k.p.x, sum[1] += k.p.y, sum[2] += k.p.z;
    for (const corner& k : c) {
      gm_vertex_t v{};
      v.position[0] = k.p.x, v.position[1] = k.p.y, v.position[2] = k.p.z;
      v.normal[0] = k.normal.x, v.normal[1] = k.normal.y, v.normal[2] = k.normal.z;
      v.vertex_count = 4;
      v.face_normal[0] = l.face.x, v.face_normal[1] = l.face.y, v.face_normal[2] = l.face.z;
      v.side = 1;
      std::memcpy(v.position_sum, sum, sizeof sum);
      v.material_alpha = l.alpha;
      v.uv[0] = k.u, v.uv[1] = k.v;
      v.state = l.state;
      v.texture = l.texture;
      v.colour_index = k_table_column;
      v.direct_colour = l.colour;
      arena_v_.push_back(v);
    }
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) arena_i_.push_back(k);
    draws_.push_back(r3d_gpu_draw_t{first, 6, base, instance, viewport, state, 0, 0});
  };
  const v3 towards{0, 0, 1};
  auto flat = [&](v3 p, float u = 0, float v = 0) { return corner{p, u, v, towards}; };

  // Left: the checker, lit, mirrored across in one and a half periods,
  // wrapped down in one.
  quad({flat({-3.6f, 1.2f, -4}, 0, 0), flat({-0.4f, 1.2f, -4}, 48, 0), flat({-0.4f, -2, -4}, 48, 32),
        flat({-3.6f, -2, -4}, 0, 32)},
       {k_gm_lit | k_gm_textured | k_gm_mirror_u | fog_level(8), texture_word(k_checker_x, 0), 0xFFFFFF, 1, towards},
       0, 0, 0);
  // Right: a smooth-lit quad of the colour table's colour, its corners'
  // normals leaning out, in the whole fog.
  const float lean = 0.45f;
  quad({{{0.5f, 1, -5}, 0, 0, unit({-lean, lean, 1})},
        {{3.5f, 1, -5}, 0, 0, unit({lean, lean, 1})},
        {{3.5f, -2, -5}, 0, 0, unit({lean, -lean, 1})},
        {{0.5f, -2, -5}, 0, 0, unit({-lean, -lean, 1})}},
       {k_gm_lit | k_gm_smooth | k_gm_table_colour | fog_level(16), 0, 0, 1, towards}, 0, 0, 0);
  // Near the eye and across the middle, but facing away: culled.
  const v3 away{0, 0, -1};
  quad({{{-1, 1, -2}, 0, 0, away}, {{1, 1, -2}, 0, 0, away}, {{1, -1, -2}, 0, 0, away}, {{-1, -1, -2}, 0, 0, away}},
       {0, 0, 0xFF0000, 1, away}, 0, 0, 0);
  // A translucent pane over the lower middle, lit.
  quad({flat({-1.5f, 0, -3}), flat({1.5f, 0, -3}), flat({1.5f, -1.8f, -3}), flat({-1.5f, -1.8f, -3})},
       {k_gm_lit, 0, 0x3380FF, 0.5f, towards}, 0, 2, 0);
  // The inset: a backdrop far deeper than the main view's quads, which only
  // the depth cleared at the priority change lets it cover, and the cut-out
  // ramp, moved by its instance, over it.
  quad({flat({-30, 20, -20}), flat({30, 20, -20}), flat({30, -20, -20}), flat({-30, -20, -20})},
       {0, 0, 0x283C64, 1, towards}, 1, 0, 0);
  quad({flat({-1.7f, 1.5f, -1.5f}, 0, 0), flat({1.3f, 1.5f, -1.5f}, 32, 0), flat({1.3f, -1.5f, -1.5f}, 32, 32),
        flat({-1.7f, -1.5f, -1.5f}, 0, 32)},
       {k_gm_textured | k_gm_contour, texture_word(k_ring_x, 8), 0xF0E0C0, 1, towards}, 1, 0, 1);

  gpu_.verts = arena_v_.data();
  gpu_.nverts = uint32_t(arena_v_.size());
  gpu_.idx = arena_i_.data();
  gpu_.nidx = uint32_t(arena_i_.size());
  gpu_.arena_gen = 1;
  gpu_.ndirty = -1;
  gpu_.vp = gpu_viewports_.data();
  gpu_.inst = instances_.data();
  gpu_.ninst = uint32_t(instances_.size());
  gpu_.draws = draws_.data();
  gpu_.ndraws = uint32_t(draws_.size());
  gpu_.ctab = colour_table_.data();
  gpu_.nctab = 1;
  gpu_.step = k_step;
  frame_.viewports = viewports_.data();
  frame_.viewport_count = uint32_t(viewports_.size());
  frame_.sheet = sheet_.data();
  frame_.sheet_generation = 1;
  frame_.sheet_rows = k_r3d_sheet_rows;
  frame_.gpu = &gpu_;
}

// ---- drawing -------------------------------------------------------------------------------

std::vector<uint32_t> draw(const render_device_ops* device, const fixture& f, const r3d_frame_t* frame) {
  const uint64_t layer_pixels = uint64_t(f.canvas_width) * uint64_t(f.canvas_height);
  std::vector<uint32_t> canvas(layer_pixels, f.background), overlay(layer_pixels, 0);
  rc_set_fx(0, 0, 0, 0, 0, f.brightness_milli);
  rc_frame(frame, canvas.data(), overlay.data(), layer_pixels, 0, 0, f.view_width, f.view_height, 0);
  std::vector<uint32_t> pixels(size_t(f.view_width) * size_t(f.view_height), 0);
  if (!device->read_back(pixels.data(), f.view_width, f.view_height)) pixels.clear();
  fx_settings_reset();
  return pixels;
}

}  // namespace kt_test::wine
