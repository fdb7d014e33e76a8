// Hand-built 3D fields. See soft_scene.h.
#include "tests/support/render/soft_scene.h"

#include "r3d/walk/r3d_tex.h"
#include "render/r3d_soft.h"

namespace kt_test::soft {

r3d_vertex_t at(float sx, float sy, float z, rgba c, float w) {
  r3d_vertex_t v{};
  float nx = sx / (k_canvas_width / 2.0f) - 1.0f, ny = 1.0f - sy / (k_canvas_height / 2.0f);
  v.position[0] = nx * w;
  v.position[1] = ny * w;
  v.position[2] = z * w;
  v.position[3] = w;
  v.colour[0] = c.r;
  v.colour[1] = c.g;
  v.colour[2] = c.b;
  v.colour[3] = c.a;
  v.light_term = -1.0f;
  return v;
}

r3d_vp_t viewport(int32_t priority, float x, float y, float w, float h) {
  r3d_vp_t vp{};
  vp.x = x;
  vp.y = y;
  vp.width = w;
  vp.height = h;
  vp.priority = priority;
  return vp;
}

// ---- the scene ----

r3d_batch_t& scene::batch(uint32_t flags, uint8_t vp, std::vector<r3d_vertex_t> v) {
  r3d_batch_t b{};
  b.flags = flags;
  b.viewport = vp;
  b.first_vertex = uint32_t(verts.size());
  b.vertex_count = uint32_t(v.size());
  verts.insert(verts.end(), v.begin(), v.end());
  batches.push_back(b);
  return batches.back();
}

r3d_batch_t& scene::rect(uint32_t flags, uint8_t vp, float x0, float y0, float x1, float y1, float z, rgba c) {
  return batch(flags, vp, {at(x0, y0, z, c), at(x1, y0, z, c), at(x1, y1, z, c), at(x0, y0, z, c),
                           at(x1, y1, z, c), at(x0, y1, z, c)});
}

void scene::make_sheet(int rows) {
  sheet.assign(size_t(rows) * k_r3d_sheet_width, 0);
  sheet_rows = rows;
}

r3d_frame_t scene::frame() const {
  r3d_frame_t f{};
  f.viewports = vps.data();
  f.viewport_count = uint32_t(vps.size());
  f.vertices = verts.data();
  f.vertex_count = uint32_t(verts.size());
  f.batches = batches.data();
  f.batch_count = uint32_t(batches.size());
  f.sheet = sheet.empty() ? nullptr : sheet.data();
  f.sheet_rows = sheet_rows;
  return f;
}

void canvas::draw(const scene& s) {
  r3d_frame_t f = s.frame();
  r3d_soft_draw(&f, px.data(), w, h);
}

// ---- the golden scene ----

void checker_with_mips(scene* s) {
  // A whole sheet as builds hand it over, so that a GPU back end may upload
  // it as it stands; the texture uses rows 0-1023 of it.
  s->make_sheet(k_r3d_sheet_rows);
  const uint16_t tints[6] = {0x7C00, 0x03E0, 0x001F, 0x7FE0, 0x7C1F, 0x03FF};
  for (int level = 0; level < 6; level++) {
    uint32_t side = 32u >> level;
    for (uint32_t y = 0; y < side; y++) {
      for (uint32_t x = 0; x < side; x++) {
        bool dark = ((x >> 1) ^ (y >> 1)) & 1;
        s->texel(k_mip_x[level] + x, k_mip_y[level] + y) = dark ? 0x0421 : tints[level];
      }
    }
  }
}

scene golden_scene() {
  scene s;
  s.vps = {viewport(0), viewport(1, 256, 0, 256, 192)};
  r3d_vp_t& vp = s.vps[0];
  vp.spot_on = 1;
  vp.spot_centre_x = 256;
  vp.spot_centre_y = 300;
  vp.spot_extent_x = 160;
  vp.spot_extent_y = 90;
  vp.spot_depth_limit = 0.1f;
  vp.spot_attenuation = 0.5f;
  vp.spot_colour[0] = vp.spot_colour[1] = 1;
  vp.spot_fog_colour[0] = 1;
  vp.spot_fog_level = 0.5f;
  vp.fog_colour[0] = 0.3f, vp.fog_colour[1] = 0.4f, vp.fog_colour[2] = 0.6f;
  for (int i = 0; i < 3; i++) vp.fog_scaled[i] = vp.fog_colour[i] * 0.8f;
  checker_with_mips(&s);
  // Row 40 of the sheet: a 32 x 32 sprite of format 8, transparent (15)
  // inside a circle, a grey ramp elsewhere.
  for (uint32_t y = 0; y < 32; y++) {
    for (uint32_t x = 0; x < 32; x++) {
      int dx = int(x) - 16, dy = int(y) - 16;
      s.texel(64 + x, y) = dx * dx + dy * dy < 80 ? 15 : uint16_t((x + y) / 5);
    }
  }
  // The floor: near edge at w = 1, far edge at w = 8, three texture repeats
  // each way.
  auto floor_vertex = [](float x, float w, float u, float v) {
    r3d_vertex_t p{};
    p.position[0] = x;
    p.position[1] = -0.9f + (w - 1) * 0.13f;
    p.position[2] = 0.1f * w;
    p.position[3] = w;
    p.uv[0] = u;
    p.uv[1] = v;
    p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 1;
    p.fog = (w - 1) / 8;
    p.specular = 0.02f;
    p.light_colour[0] = p.light_colour[1] = p.light_colour[2] = 0.9f;
    p.light_term = 0.4f;
    return p;
  };
  r3d_vertex_t a = floor_vertex(-1.2f, 1, 0, 0), b = floor_vertex(1.2f, 1, 96, 0);
  r3d_vertex_t c = floor_vertex(8 * 1.2f, 8, 96, 96), d = floor_vertex(-8 * 1.2f, 8, 0, 96);
  r3d_batch_t& floor = s.batch(k_batch_textured, 0, {a, b, c, a, c, d});
  floor.tex_size = 32u | 32u << 16;
  // The sprite, upright and near, a texel a pixel (level 0 only).
  rgba tint{1, 0.9f, 0.7f, 1};
  r3d_batch_t& sprite =
      s.batch(k_batch_textured | k_batch_contour, 0,
              {at(2, 2, 0.8f, tint), at(34, 2, 0.8f, tint), at(34, 34, 0.8f, tint), at(2, 2, 0.8f, tint),
               at(34, 34, 0.8f, tint), at(2, 34, 0.8f, tint)});
  sprite.tex_origin = 64;
  sprite.tex_size = 32u | 32u << 16;
  sprite.format = 8;
  const float uv[6][2] = {{0, 0}, {32, 0}, {32, 32}, {0, 0}, {32, 32}, {0, 32}};
  for (int i = 0; i < 6; i++) {
    s.verts[s.verts.size() - 6 + i].uv[0] = uv[i][0];
    s.verts[s.verts.size() - 6 + i].uv[1] = uv[i][1];
  }
  // Translucent, over the sprite and the floor.
  s.batch(k_batch_translucent | k_batch_poly_alpha, 0,
          {at(2, 40, 0.9f, {0.2f, 0.3f, 1, 0.6f}), at(40, 12, 0.9f, {1, 1, 0.2f, 0.3f}),
           at(44, 44, 0.9f, {0.2f, 1, 0.3f, 0.5f})});
  // The inset viewport (top right quarter), drawn over everything at the
  // next priority: a triangle reaching past its edges.
  s.batch(0, 1, {at(-40, -20, 0.05f, k_red), at(60, 0, 0.05f, k_green), at(0, 60, 0.05f, k_blue)});
  return s;
}

}  // namespace kt_test::soft
