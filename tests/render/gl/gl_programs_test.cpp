// The R3D programs of the shared program text, run on GL through the raw
// rig: the mesh vertex program held to its CPU statement gm_vs over seeded
// random meshes and instances, its culling edges, its own step rules and
// its atlas look-up; the
// pixel core through the CPU path (texel formats, addressing, mip placement,
// the contour threshold, spot light, fog, specular and alpha); the mesh
// programs' drawn sides; and the 2D programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "r3d/gpu/r3d_gpu_vs.h"
#include "tests/render/gl/gl_program_rig.h"
#include "tests/render/gl/gl_fixtures.h"
#include "tests/render/gl/gl_test_context.h"
#include "tests/support/runtime/rng.h"

namespace {

using namespace kt_test;

constexpr int k_size = 128;  // the rig's picture, square
constexpr int k_tile = 16;   // cases are drawn in tiles of 16 x 16 pixels, 8 a row
constexpr int k_tiles_a_row = k_size / k_tile;
constexpr int k_sheet_width = 2048, k_sheet_rows = 3072;
constexpr gl_rgba8 k_clear = {10, 20, 30, 40};

class GlPrograms : public kt_test::gl_rig_test {
 protected:
  void SetUp() override { open_rig(k_size, k_size); }
  GLuint capture_program(const char* vertex, const std::vector<std::string>& outputs) {
    std::string why;
    const GLuint p = gl_rig_capture_program(&rig_, vertex, outputs, &why);
    EXPECT_NE(p, 0u) << why;
    return p;
  }
};

// ---- shared helpers ----

// Equal to the bit, or within 2e-5 (relative above magnitude 1).
double excess_of(float cpu, float gpu) {
  if (std::bit_cast<uint32_t>(cpu) == std::bit_cast<uint32_t>(gpu)) return 0;
  const double scale = std::fmax(1.0, std::fmax(std::fabs(double(cpu)), std::fabs(double(gpu))));
  return std::fabs(double(cpu) - double(gpu)) / scale;
}
constexpr double k_tolerance = 2e-5;

std::string rgba_text(gl_rgba8 c) {
  char text[40];
  std::snprintf(text, sizeof text, "(%u, %u, %u, %u)", c.r, c.g, c.b, c.a);
  return text;
}
bool near_rgba(gl_rgba8 a, gl_rgba8 b) {
  auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}
bool same_rgba(gl_rgba8 a, gl_rgba8 b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// A format-7 texel 0xRGBA as the bytes it decodes to.
constexpr gl_rgba8 nibbles(uint16_t t) {
  return {uint8_t((t >> 12) * 17), uint8_t(((t >> 8) & 15) * 17), uint8_t(((t >> 4) & 15) * 17),
          uint8_t((t & 15) * 17)};
}

// The pixel probed for a tile: one near its middle.
int probe_x(int tile) { return (tile % k_tiles_a_row) * k_tile + k_tile / 2; }
int probe_y(int tile) { return (tile / k_tiles_a_row) * k_tile + k_tile / 2; }

// Two triangles over a tile at view depth w (clip w; z / w = 0.5), every
// vertex with the attributes of a; u grows by du per pixel to the right.
std::vector<r3d_vertex_t> tile_quad(int tile, float w, const r3d_vertex_t& a, float du = 0) {
  const float x0 = float((tile % k_tiles_a_row) * k_tile), y0 = float((tile / k_tiles_a_row) * k_tile);
  auto corner = [&](float px, float py) {
    r3d_vertex_t v = a;
    v.position[0] = (px / k_size * 2 - 1) * w;
    v.position[1] = (1 - py / k_size * 2) * w;
    v.position[2] = 0.5f * w;
    v.position[3] = w;
    v.uv[0] = a.uv[0] + (px - x0) * du;
    return v;
  };
  const r3d_vertex_t tl = corner(x0, y0), tr = corner(x0 + k_tile, y0), bl = corner(x0, y0 + k_tile),
                     br = corner(x0 + k_tile, y0 + k_tile);
  return {tl, tr, bl, tr, br, bl};
}

// ---- the mesh vertex program against gm_vs ----

// vs3dg's outputs as the capture lays them out.
struct captured_t {
  float pos[4];
  float uv[2];
  float col[4];
  float fs[2];
  float light[4];
  int32_t tex[4];
  int32_t ff[4];  // format, flags, atlas x, atlas y
};
static_assert(sizeof(captured_t) == 96);

// The outputs as the converted program names them.
const std::vector<std::string> k_mesh_outputs = {
    "gl_Position",          "_entryPointOutput_uv",    "_entryPointOutput_col",
    "_entryPointOutput_fs", "_entryPointOutput_light", "_entryPointOutput_tex",
    "_entryPointOutput_ff"};

constexpr int32_t k_flag_atlas = 64;  // the vertex program's mark of an atlas copy
constexpr uint32_t k_tables = 3;

// The constant block of a viewport's lighting at a board step.
rc_cb_t mesh_block(const r3d_gpu_vp_t& vp, int step, int spot) {
  rc_cb_t b{};
  std::memcpy(b.gproj, vp.proj, sizeof b.gproj);
  std::memcpy(b.gsun, vp.sun, sizeof vp.sun);
  b.gsun[3] = vp.sun_level;
  b.gamb[0] = vp.ambient;
  b.gamb[1] = vp.no_negative_light ? 1.0f : 0.0f;
  b.gamb[2] = vp.fog_density;
  b.gamb[3] = vp.fog_offset;
  b.gmisc[0] = float(step);
  b.gmisc[1] = spot ? 1.0f : 0.0f;
  return b;
}

// The program's texture flags for a batch's flags.
int32_t program_flags(uint32_t batch) {
  int32_t f = int32_t(batch & (k_batch_textured | k_batch_mirror_u | k_batch_mirror_v | k_batch_contour));
  if (batch & (k_batch_translucent | k_batch_poly_alpha)) f |= k_rc_tex_keep_alpha;
  if (batch & k_batch_tex_alpha) f |= k_rc_tex_alpha;
  return f;
}

gm_vertex_t random_vertex(rng_t& r) {
  gm_vertex_t v{};
  for (float& c : v.position) c = r.uniform(-3, 3);
  v.shade = r.uniform(-1.5f, 1.5f);
  for (float& c : v.normal) c = r.uniform(-1, 1);
  v.vertex_count = r.chance(0.5f) ? 3.0f : 4.0f;
  for (float& c : v.face_normal) c = r.uniform(-1, 1);
  v.side = r.chance(0.3f) ? -1.0f : 1.0f;
  for (int k = 0; k < 3; k++) v.position_sum[k] = v.position[k] * v.vertex_count + r.uniform(-4, 4);
  const float alphas[4] = {1, 0.9995f, r.uniform(0.02f, 1), r.chance(0.3f) ? 0.0f : 0.5f};
  v.material_alpha = alphas[r.bits(2)];
  v.uv[0] = r.uniform(-300, 300);
  v.uv[1] = r.uniform(-300, 300);
  v.state = r.bits(25);  // every flag, the specular selector, fog and specular levels
  v.texture = r.bits(32);
  v.colour_index = r.bits(12);
  v.direct_colour = r.bits(32);  // the upper byte is not read
  return v;
}

r3d_gpu_inst_t random_instance(rng_t& r) {
  r3d_gpu_inst_t inst{};
  float* rows[3] = {inst.r0, inst.r1, inst.r2};
  for (float* row : rows) {
    for (int c = 0; c < 3; c++) row[c] = r.uniform(-1, 1);
  }
  inst.r0[3] = r.uniform(-2, 2);
  inst.r1[3] = r.uniform(-2, 2);
  inst.r2[3] = r.uniform(-30, -8);
  inst.im[0] = r.chance(0.1f) ? 0.0f : r.chance(0.3f) ? r.uniform(0, 1) : 1.0f;
  inst.im[1] = r.chance(0.5f) ? 1.0f : r.uniform(0.25f, 4);
  inst.iu[0] = r.bits(32) % (k_tables + 2);  // two rows past the tables read 0
  inst.iu[1] = r.bits(32);
  inst.iu[2] = r.bits(32);
  inst.iu[3] = r.bits(2);
  return inst;
}

r3d_gpu_vp_t random_viewport(rng_t& r, int no_negative) {
  r3d_gpu_vp_t vp{};
  vp.proj[0] = r.uniform(0.5f, 3);
  vp.proj[1] = r.uniform(-0.5f, 0.5f);
  vp.proj[2] = r.uniform(0.5f, 3);
  vp.proj[3] = r.uniform(-0.5f, 0.5f);
  for (float& c : vp.sun) c = r.uniform(-1, 1);
  vp.sun_level = r.uniform(0, 1.2f);
  vp.ambient = r.uniform(0, 0.8f);
  vp.no_negative_light = no_negative;
  vp.fog_density = r.uniform(0, 0.1f);
  vp.fog_offset = r.uniform(-0.5f, 1);
  return vp;
}

// The worst float difference seen, and where.
struct worst_t {
  double excess = 0;
  std::string where;
  void note(double e, const std::string& what) {
    if (e > excess) excess = e, where = what;
  }
};

// One captured vertex against gm_vs's: floats within the tolerance, texture
// fields equal. Appends what differs to faults.
void compare_vertex(const captured_t& gpu, const r3d_vertex_t& cpu, const r3d_batch_t& batch, const std::string& at,
                    worst_t* worst, std::string* faults, int* nfaults) {
  struct field_t {
    const char* name;
    float cpu, gpu;
  };
  const field_t fields[] = {
      {"clip x", cpu.position[0], gpu.pos[0]},
      {"clip y", cpu.position[1], gpu.pos[1]},
      {"clip w", cpu.position[3], gpu.pos[3]},
      {"u", cpu.uv[0], gpu.uv[0]},
      {"v", cpu.uv[1], gpu.uv[1]},
      {"red", cpu.colour[0], gpu.col[0]},
      {"green", cpu.colour[1], gpu.col[1]},
      {"blue", cpu.colour[2], gpu.col[2]},
      {"alpha", cpu.colour[3], gpu.col[3]},
      {"fog", cpu.fog, gpu.fs[0]},
      {"specular", cpu.specular, gpu.fs[1]},
      {"light red", cpu.light_colour[0], gpu.light[0]},
      {"light green", cpu.light_colour[1], gpu.light[1]},
      {"light blue", cpu.light_colour[2], gpu.light[2]},
      {"light term", cpu.light_term, gpu.light[3]},
  };
  auto fault = [&](const std::string& text) {
    if ((*nfaults)++ < 12) *faults += "\n  " + at + ": " + text;
  };
  for (const field_t& f : fields) {
    if (std::strcmp(f.name, "light term") == 0 && f.cpu < 0 && f.gpu < 0) continue;
    const double e = excess_of(f.cpu, f.gpu);
    char text[160];
    std::snprintf(text, sizeof text, "%s: gpu %.9g, cpu %.9g (difference %.3g)", f.name, double(f.gpu), double(f.cpu),
                  e);
    worst->note(e, at + " " + text);
    if (e > k_tolerance) fault(text);
  }
  if (gpu.pos[2] != 0.001f) fault("clip z " + std::to_string(gpu.pos[2]));
  const int32_t tex[4] = {int32_t(batch.tex_origin & 0xFFFF), int32_t(batch.tex_origin >> 16),
                          int32_t(batch.tex_size & 0xFFFF), int32_t(batch.tex_size >> 16)};
  const int32_t ff[4] = {batch.format, program_flags(batch.flags), 0, 0};
  if (std::memcmp(tex, gpu.tex, sizeof tex) != 0 || std::memcmp(ff, gpu.ff, sizeof ff) != 0) {
    char text[200];
    std::snprintf(text, sizeof text, "texture %d,%d %dx%d format %d flags %d atlas %d,%d; cpu %d,%d %dx%d %d %d",
                  gpu.tex[0], gpu.tex[1], gpu.tex[2], gpu.tex[3], gpu.ff[0], gpu.ff[1], gpu.ff[2], gpu.ff[3], tex[0],
                  tex[1], tex[2], tex[3], ff[0], ff[1]);
    fault(text);
  }
}

bool is_culled(const captured_t& c) {
  return c.pos[0] == 0 && c.pos[1] == 0 && c.pos[2] == 0 && c.pos[3] == 1 && !std::signbit(c.pos[0]) &&
         !std::signbit(c.pos[1]);
}

TEST_F(GlPrograms, MeshVertexProgramMatchesItsCpuStatement) {
  const GLuint vs3dg = capture_program("vs3dg", k_mesh_outputs);
  ASSERT_NE(vs3dg, 0u);
  rng_t r(0x5EED);
  std::vector<uint32_t> tables(k_tables * k_gd_ctab_words);
  for (uint32_t& w : tables) w = r.bits(32);
  gl_rig_texture_u32(&rig_, k_rc_slot_ctab, int(k_gd_ctab_words), int(k_tables), tables.data());
  const uint32_t no_atlas = 0;
  gl_rig_texture_u32(&rig_, k_rc_slot_tctl, 1, 1, &no_atlas);

  // Board steps 21 and 16, where the program and gm_vs share their rules,
  // with and without the spot light and negative light.
  struct pass_t {
    int step, spot, no_negative;
  };
  const pass_t passes[] = {{21, 1, 0}, {16, 0, 1}, {21, 0, 1}, {16, 1, 0}};
  constexpr uint32_t k_verts = 32, k_insts = 12;
  worst_t worst;
  std::string faults;
  int nfaults = 0, compared = 0, culled = 0;
  for (int p = 0; p < 4; p++) {
    const pass_t& pass = passes[p];
    std::vector<gm_vertex_t> verts(k_verts);
    std::vector<r3d_gpu_inst_t> insts(k_insts);
    for (gm_vertex_t& v : verts) v = random_vertex(r);
    for (r3d_gpu_inst_t& i : insts) i = random_instance(r);
    const r3d_gpu_vp_t vp = random_viewport(r, pass.no_negative);
    gl_rig_constants(&rig_, mesh_block(vp, pass.step, pass.spot));
    const std::vector<uint8_t> out =
        gl_rig_capture_meshes(&rig_, vs3dg, verts.data(), k_verts, insts.data(), k_insts, sizeof(captured_t));
    ASSERT_EQ(gl_rig_errors(), "");
    for (uint32_t i = 0; i < k_insts; i++) {
      for (uint32_t k = 0; k < k_verts; k++) {
        captured_t gpu;
        std::memcpy(&gpu, out.data() + (size_t(i) * k_verts + k) * sizeof gpu, sizeof gpu);
        r3d_vertex_t cpu;
        r3d_batch_t batch;
        const int drawn = gm_vs(&verts[k], &insts[i], &vp, pass.step, tables.data(), k_tables, pass.spot, &cpu, &batch);
        const std::string at =
            "pass " + std::to_string(p) + " instance " + std::to_string(i) + " vertex " + std::to_string(k);
        compared++;
        if (!drawn || is_culled(gpu)) {
          culled += !drawn;
          if (drawn != !is_culled(gpu)) {
            if (nfaults++ < 12) faults += "\n  " + at + (drawn ? ": culled, gm_vs draws it" : ": gm_vs culls it");
          }
          continue;
        }
        compare_vertex(gpu, cpu, batch, at, &worst, &faults, &nfaults);
      }
    }
  }
  EXPECT_EQ(nfaults, 0) << nfaults << " differences in " << compared << " vertices:" << faults
                        << "\nworst difference: " << worst.where;
  // The random meshes reach both sides of the culling often.
  EXPECT_GT(culled, compared / 8);
  EXPECT_LT(culled, compared * 7 / 8);
}

// A lit or unlit vertex of a polygon facing the viewer, 10 units ahead.
struct single_vertex_t {
  gm_vertex_t v{};
  r3d_gpu_inst_t inst{};
  r3d_gpu_vp_t vp{};
  single_vertex_t() {
    v.vertex_count = 3;
    v.face_normal[2] = 1;
    v.side = 1;
    v.material_alpha = 1;
    v.normal[2] = 1;
    v.direct_colour = 0x406080;
    inst.r0[0] = inst.r1[1] = inst.r2[2] = 1;
    inst.r2[3] = -10;
    inst.im[0] = inst.im[1] = 1;
    vp.proj[0] = vp.proj[2] = 1;
  }
};

TEST_F(GlPrograms, MeshVertexProgramCullsExactlyWhatFacesAwayOrHasNoAlpha) {
  const GLuint vs3dg = capture_program("vs3dg", k_mesh_outputs);
  ASSERT_NE(vs3dg, 0u);
  struct row_t {
    const char* name;
    void (*change)(single_vertex_t&);
    bool drawn;
  };
  const row_t rows[] = {
      {"facing the viewer", [](single_vertex_t&) {}, true},
      {"instance alpha 0", [](single_vertex_t& s) { s.inst.im[0] = 0; }, false},
      {"material alpha 0", [](single_vertex_t& s) { s.v.material_alpha = 0; }, false},
      {"negative alpha", [](single_vertex_t& s) { s.v.material_alpha = -0.5f; }, false},
      {"facing away", [](single_vertex_t& s) { s.v.face_normal[2] = -1; }, false},
      {"the second side of a polygon facing away", [](single_vertex_t& s) { s.v.face_normal[2] = s.v.side = -1; },
       true},
      {"edge on: exactly 0 is drawn", [](single_vertex_t& s) { s.v.face_normal[0] = 1, s.v.face_normal[2] = 0; }, true},
      // S' = sum + count x T: 35 - 3 x 10 faces away, 35 - 4 x 10 does not.
      {"a triangle's translation counts three times", [](single_vertex_t& s) { s.v.position_sum[2] = 35; }, false},
      {"a quad's four times", [](single_vertex_t& s) { s.v.position_sum[2] = 35, s.v.vertex_count = 4; }, true},
      {"a NaN product draws", [](single_vertex_t& s) { s.v.position_sum[2] = NAN; }, true},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_vertex_t s;
    s.v.state = k_gm_lit;
    row.change(s);
    gl_rig_constants(&rig_, mesh_block(s.vp, 21, 0));
    const std::vector<uint8_t> out = gl_rig_capture_meshes(&rig_, vs3dg, &s.v, 1, &s.inst, 1, sizeof(captured_t));
    captured_t gpu;
    std::memcpy(&gpu, out.data(), sizeof gpu);
    EXPECT_EQ(!is_culled(gpu), row.drawn);
    r3d_vertex_t cpu;
    r3d_batch_t batch;
    EXPECT_EQ(gm_vs(&s.v, &s.inst, &s.vp, 21, nullptr, 0, 0, &cpu, &batch), int(row.drawn)) << "gm_vs";
  }
}

TEST_F(GlPrograms, MeshVertexProgramLightRulesFollowTheBoardStep) {
  const GLuint vs3dg = capture_program("vs3dg", k_mesh_outputs);
  ASSERT_NE(vs3dg, 0u);
  // Lit with fixed shading 1, sun level 1 and ambient 0.5: I = 1.5, limited
  // to 1 below step 17. Unlit with fixed shading 0.2 and ambient 0.3: the
  // colour x 1.5 above step 20.
  struct row_t {
    const char* name;
    float step;
    bool lit;
    float shade, ambient, factor;
  };
  const row_t rows[] = {
      {"lit at step 15 is limited to 1", 15, true, 1.0f, 0.5f, 1.0f},
      {"lit at step 16 is limited to 1", 16, true, 1.0f, 0.5f, 1.0f},
      {"lit at step 17 is not", 17, true, 1.0f, 0.5f, 1.5f},
      {"lit at step 21 is not", 21, true, 1.0f, 0.5f, 1.5f},
      {"lit below 1 at step 15 keeps its level", 15, true, 0.25f, 0.5f, 0.75f},
      {"unlit at step 21 glows by 1 + shade + ambient", 21, false, 0.2f, 0.3f, 1.5f},
      {"unlit at step 20 keeps its colour", 20, false, 0.2f, 0.3f, 1.0f},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_vertex_t s;
    s.v.state = k_gm_fixed | (row.lit ? k_gm_lit : 0);
    s.v.shade = row.shade;
    s.vp.sun_level = 1;
    s.vp.ambient = row.ambient;
    gl_rig_constants(&rig_, mesh_block(s.vp, int(row.step), 0));
    const std::vector<uint8_t> out = gl_rig_capture_meshes(&rig_, vs3dg, &s.v, 1, &s.inst, 1, sizeof(captured_t));
    captured_t gpu;
    std::memcpy(&gpu, out.data(), sizeof gpu);
    const float base[3] = {0x40 / 255.0f, 0x60 / 255.0f, 0x80 / 255.0f};
    for (int c = 0; c < 3; c++) EXPECT_NEAR(gpu.col[c], base[c] * row.factor, 1e-6) << "channel " << c;
  }
}

TEST_F(GlPrograms, MeshVertexProgramFindsAtlasCopiesByTheirKey) {
  const GLuint vs3dg = capture_program("vs3dg", k_mesh_outputs);
  ASSERT_NE(vs3dg, 0u);
  // Control words: present, height code, width code, atlas y, atlas x.
  auto word = [](uint32_t wc, uint32_t hc, uint32_t ax, uint32_t ay) {
    return 1u << 31 | hc << 28 | wc << 25 | ay << 13 | ax;
  };
  // Twice the back end's width, so that a key computed for the private page
  // (columns 4096 and up) would find a word instead of reading off the table.
  constexpr uint32_t k_ctl_width = 8192, k_ctl_rows = 96;
  std::vector<uint32_t> ctl(k_ctl_width * k_ctl_rows, 0);
  // Key column x / 32 + ((page x 1024 + y) / 32) x 64, row format x 8 +
  // mirror U x 4 + mirror V x 2 + contour. A 64 x 32 texture of format 3
  // at (64, 96) of page 0 with mirror U and contour:
  ctl[(3 * 8 + 4 + 1) * k_ctl_width + (2 + 3 * 64)] = word(1, 0, 5000, 3000);
  // The same place with mirror V only, for a texture of other size codes.
  ctl[(3 * 8 + 2) * k_ctl_width + (2 + 3 * 64)] = word(2, 2, 100, 200);
  // Where the private page's rows would put that texture's key.
  ctl[(3 * 8 + 4 + 1) * k_ctl_width + (2 + (2048 + 96) / 32 * 64)] = word(1, 0, 5000, 3000);
  // Format 0 at (0, 0) of page 1.
  ctl[0 * k_ctl_width + 32 * 64] = word(0, 0, 8191, 4095);
  gl_rig_texture_u32(&rig_, k_rc_slot_tctl, int(k_ctl_width), int(k_ctl_rows), ctl.data());
  const uint32_t table = 0;
  gl_rig_texture_u32(&rig_, k_rc_slot_ctab, 1, 1, &table);

  constexpr uint32_t k_mu = 1u << 5, k_mv = 1u << 6, k_ct = 1u << 7;
  auto texture = [](uint32_t x, uint32_t y, uint32_t page, uint32_t format, uint32_t wc, uint32_t hc) {
    return x | y << 11 | page << 21 | format << 22 | wc << 26 | hc << 29;
  };
  struct row_t {
    const char* name;
    uint32_t state, texture, x_offset, page_bits;
    int32_t atlas_x, atlas_y;  // -1: no copy
  };
  const row_t rows[] = {
      {"a copy with the texture's size codes", k_mu | k_ct, texture(32, 96, 0, 3, 1, 0), 32, 0, 5000, 3000},
      {"other size codes fall back to the sheet", k_mv, texture(64, 96, 0, 3, 1, 0), 0, 0, -1, -1},
      {"the instance's page flip picks page 1", 0, texture(0, 0, 0, 0, 0, 0), 0, 1, 8191, 4095},
      {"the texture word's page bit picks page 1", 0, texture(0, 0, 1, 0, 0, 0), 0, 0, 8191, 4095},
      {"a flipped page 1 is page 0", 0, texture(0, 0, 1, 0, 0, 0), 0, 1, -1, -1},
      {"the private page never uses the atlas", k_mu | k_ct, texture(64, 96, 0, 3, 1, 0), 0, 2, -1, -1},
      {"a texture off the 32-texel grid does not", k_mu | k_ct, texture(65, 96, 0, 3, 1, 0), 0, 0, -1, -1},
      {"another format has another key", k_mu | k_ct, texture(64, 96, 0, 4, 1, 0), 0, 0, -1, -1},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    single_vertex_t s;
    s.v.state = k_gm_textured | row.state;
    s.v.texture = row.texture;
    s.inst.iu[1] = row.x_offset;
    s.inst.iu[3] = row.page_bits;
    rc_cb_t block = mesh_block(s.vp, 21, 0);
    block.gmisc[2] = 1;  // the atlas is in use
    gl_rig_constants(&rig_, block);
    const std::vector<uint8_t> out = gl_rig_capture_meshes(&rig_, vs3dg, &s.v, 1, &s.inst, 1, sizeof(captured_t));
    captured_t gpu;
    std::memcpy(&gpu, out.data(), sizeof gpu);
    if (row.atlas_x < 0) {
      EXPECT_EQ(gpu.ff[1] & k_flag_atlas, 0);
      EXPECT_EQ(gpu.ff[2] | gpu.ff[3], 0);
    } else {
      EXPECT_NE(gpu.ff[1] & k_flag_atlas, 0);
      EXPECT_EQ(gpu.ff[2], row.atlas_x);
      EXPECT_EQ(gpu.ff[3], row.atlas_y);
    }
    // The sheet's fields stay those of the texture either way.
    EXPECT_EQ(gpu.ff[1] & k_rc_tex_textured, k_rc_tex_textured);
  }
  EXPECT_EQ(gl_rig_errors(), "");
}

// ---- the pixel core through the CPU path ----

struct plant_t {
  uint32_t column, row;
  uint16_t texel;
};

// The texture fields of the block on the CPU path.
struct texture_t {
  int32_t x, y, w, h;  // y with the page's rows
  int32_t format, flags;
};

// One textured tile: its texture, where its left edge samples, what the
// sheet holds, and the colour expected (or a hole).
struct sample_case {
  std::string name;
  texture_t tex;
  float u, v;
  float du;  // texels per pixel to the right; 0 samples one point everywhere
  std::vector<plant_t> plants = {};
  gl_rgba8 expected = {};
  bool hole = false;
};

constexpr int32_t k_textured = k_rc_tex_textured;

// Each format decodes texel (0, 0) of a texture of its own; the texture's
// alpha is used and kept, so the output alpha is the texel's. Transparent
// texels leave holes (alpha below 1/32).
void add_format_cases(std::vector<sample_case>* cases) {
  struct row_t {
    int32_t format;
    uint16_t texel;
    gl_rgba8 expected;
    bool hole;
  };
  const row_t rows[] = {
      {0, 0x7E01, {255, 132, 8, 255}, false},  // 31, 16, 1 of 31
      {0, 0x8000 | 0x7E01, {}, true},
      {1, 0x3CA5, {85, 85, 85, 170}, false},
      {2, 0x3CA5, {170, 170, 170, 85}, false},
      {3, 0x3CA5, {204, 204, 204, 51}, false},
      {4, 0x3CA5, {51, 51, 51, 204}, false},
      {5, 0x3CA5, {165, 165, 165, 255}, false},
      {5, 0x12FF, {}, true},
      {6, 0x3CA5, {60, 60, 60, 255}, false},
      {6, 0xFF12, {}, true},
      {7, 0x3CA5, {51, 204, 170, 85}, false},
      {8, 0x3CA5, {85, 85, 85, 255}, false},
      {8, 0xFFFF, {}, true},
      {9, 0x3CA5, {170, 170, 170, 255}, false},
      {10, 0x3CA5, {204, 204, 204, 255}, false},
      {11, 0x3CA5, {51, 51, 51, 255}, false},
      {11, 0xF000, {}, true},
      {12, 0x3CA5, {51, 51, 51, 204}, false},  // 12-15 read as 4-7
      {15, 0x3CA5, {51, 204, 170, 85}, false},
  };
  const int32_t flags = k_textured | k_rc_tex_keep_alpha | k_rc_tex_alpha;
  int32_t x = 0;
  for (const row_t& row : rows) {
    cases->push_back({"format " + std::to_string(row.format) + " texel " + std::to_string(row.texel),
                      {x, 0, 32, 32, row.format, flags}, 0.5f, 0.5f, 0, {{uint32_t(x), 0, row.texel}},
                      row.expected, row.hole});
    x += 32;
  }
}

// Wrapping and mirroring per axis, the sheet's column wrap, pages and the
// row wrap inside a page: format-7 texels A at the texel that should be
// read, B where a mistaken address would land.
void add_address_cases(std::vector<sample_case>* cases) {
  constexpr uint16_t A = 0xF00F, B = 0x0F0F;
  constexpr int32_t t = k_textured, mu = k_rc_tex_mirror_u, mv = k_rc_tex_mirror_v;
  const std::vector<sample_case> rows = {
      {"mirror U: texel -1 reads texel 0", {1024, 64, 32, 32, 7, t | mu}, -0.5f, 0.5f, 0,
       {{1024, 64, A}, {1024 + 31, 64, B}}},
      {"no mirror: texel -1 reads texel 31", {1056, 64, 32, 32, 7, t}, -0.5f, 0.5f, 0,
       {{1056 + 31, 64, A}, {1056, 64, B}}},
      {"mirror U: texel 32 reads texel 31", {1088, 64, 32, 32, 7, t | mu}, 32.5f, 0.5f, 0,
       {{1088 + 31, 64, A}, {1088, 64, B}}},
      {"mirror V: texel row -1 reads row 0", {1120, 64, 32, 32, 7, t | mv}, 0.5f, -0.5f, 0,
       {{1120, 64, A}, {1120, 64 + 31, B}}},
      {"mirror U does not mirror V", {1152, 64, 32, 32, 7, t | mu}, 0.5f, -0.5f, 0,
       {{1152, 64 + 31, A}, {1152, 64, B}}},
      {"a 64-wide texture wraps at 64", {1184, 128, 64, 32, 7, t}, -0.5f, 0.5f, 0,
       {{1184 + 63, 128, A}, {1184 + 31, 128, B}}},
      {"columns wrap at the sheet's edge", {2016, 160, 64, 32, 7, t}, 40.5f, 0.5f, 0,
       {{8, 160, A}, {2047, 160, B}}},
      {"page 1's rows", {1280, 1024 + 64, 32, 32, 7, t}, 0.5f, 0.5f, 0,
       {{1280, 1024 + 64, A}, {1280, 64, B}}},
      {"rows wrap inside the page", {1312, 1024 + 1008, 32, 32, 7, t}, 0.5f, 20.5f, 0,
       {{1312, 1024 + 4, A}, {1312, 2048 + 4, B}}},
      {"the private page's rows", {1344, 2048 + 32, 32, 32, 7, t}, 0.5f, 0.5f, 0,
       {{1344, 2048 + 32, A}, {1344, 32, B}}},
  };
  for (sample_case c : rows) {
    c.expected = nibbles(A);
    c.expected.a = 255;  // without flag 16 the alpha is 1
    cases->push_back(c);
  }
}

// The top mip level is the last at which the smaller side has 2 texels:
// every texel of the levels around it is planted, and a texture sampled
// far below level 0's size reads only the top level's.
void add_mip_cases(std::vector<sample_case>* cases) {
  struct row_t {
    int32_t x, y, w, h, top;
  };
  const row_t rows[] = {{128, 64, 64, 32, 4}, {512, 256, 128, 256, 6}, {256, 384, 32, 32, 4}};
  const uint16_t colours[3] = {0x0F0F, 0xF00F, 0x00FF};  // levels top - 1, top, top + 1
  for (const row_t& row : rows) {
    sample_case c{"a " + std::to_string(row.w) + " x " + std::to_string(row.h) + " texture's top level is " +
                      std::to_string(row.top),
                  {row.x, row.y, row.w, row.h, 7, k_textured}, 0.5f, 0.5f, 1000.0f};
    for (int k = 0; k < 3; k++) {
      const uint32_t level = uint32_t(row.top - 1 + k);
      const uint32_t column = 2048 - (2048 >> level) + (uint32_t(row.x) >> level);
      const uint32_t line = 1024 - (1024 >> level) + (uint32_t(row.y) >> level);
      const uint32_t w = std::max(uint32_t(row.w) >> level, 1u), h = std::max(uint32_t(row.h) >> level, 1u);
      for (uint32_t j = 0; j < h; j++) {
        for (uint32_t i = 0; i < w; i++) c.plants.push_back({column + i, line + j, colours[k]});
      }
    }
    c.expected = nibbles(colours[1]);
    cases->push_back(c);
  }
}

// Bilinear fractions fx, fy on the 2^-24 grid of u = 0.5 + fx (both below
// 0.5) whose product rounds to target.
bool fractions_for(float target, float* fx, float* fy) {
  for (uint32_t a = 7000000; a < 8388608; a++) {
    const float x = std::ldexp(float(a), -24);
    const float y = std::ldexp(std::nearbyint(double(target) / x * 16777216.0), -24);
    if (y < 0.5f && x * y == target) {
      *fx = x;
      *fy = y;
      return true;
    }
  }
  return false;
}

// The contour threshold: a 2 x 2 texel block whose only opaque texel is the
// last tap, sampled where the filtered alpha is fx * fy: at exactly 32/255
// the pixel stays (red: the transparent taps borrow its colour), just below
// it is a hole.
void add_contour_cases(std::vector<sample_case>* cases) {
  const float threshold = 32.0f / 255.0f;
  const struct {
    const char* name;
    float alpha;
    bool hole;
  } rows[] = {{"contour alpha of exactly 32/255 is kept", threshold, false},
              {"contour alpha just below 32/255 is a hole", std::nextafter(threshold, 0.0f), true}};
  constexpr uint16_t k_clear_texel = 0x8000, k_red = 0x7C00;  // format 0
  uint32_t x = 1536;
  for (const auto& row : rows) {
    float fx = 0, fy = 0;
    if (!fractions_for(row.alpha, &fx, &fy)) {
      ADD_FAILURE() << "no fractions for " << row.name;
      continue;
    }
    cases->push_back({row.name, {int32_t(x), 512, 32, 32, 0, k_textured | k_rc_tex_contour}, 0.5f + fx, 0.5f + fy, 0,
                      {{x, 512, k_clear_texel}, {x + 1, 512, k_clear_texel}, {x, 513, k_clear_texel},
                       {x + 1, 513, k_red}},
                      {255, 0, 0, 255}, row.hole});
    x += 32;
  }
}

TEST_F(GlPrograms, CpuPathPixelsSampleTheSheet) {
  const GLuint ps3d = program("vs3d", "ps3d");
  ASSERT_NE(ps3d, 0u);
  std::vector<sample_case> cases;
  add_format_cases(&cases);
  add_address_cases(&cases);
  add_mip_cases(&cases);
  add_contour_cases(&cases);
  ASSERT_LE(cases.size(), size_t(k_tiles_a_row * k_tiles_a_row));

  std::vector<uint16_t> sheet(size_t(k_sheet_width) * k_sheet_rows, 0);
  for (const sample_case& c : cases) {
    for (const plant_t& p : c.plants) sheet[size_t(p.row) * k_sheet_width + p.column] = p.texel;
  }
  gl_rig_texture_u16(&rig_, k_rc_slot_sheet, k_sheet_width, k_sheet_rows, sheet.data());
  gl_rig_clear(&rig_, k_clear);
  for (size_t t = 0; t < cases.size(); t++) {
    const sample_case& c = cases[t];
    rc_cb_t block{};
    block.texinfo[0] = c.tex.x;
    block.texinfo[1] = c.tex.y;
    block.texinfo[2] = c.tex.w;
    block.texinfo[3] = c.tex.h;
    block.fmt = c.tex.format;
    block.flags = c.tex.flags;
    gl_rig_constants(&rig_, block);
    r3d_vertex_t a{};
    a.uv[0] = c.u;
    a.uv[1] = c.v;
    for (float& ch : a.colour) ch = 1;
    a.light_term = -1;
    const std::vector<r3d_vertex_t> quad = tile_quad(int(t), 1, a, c.du);
    gl_rig_draw_cpu(&rig_, ps3d, quad.data(), uint32_t(quad.size()));
  }
  ASSERT_EQ(gl_rig_errors(), "");
  const std::vector<gl_rgba8> picture = gl_rig_read(&rig_);
  for (size_t t = 0; t < cases.size(); t++) {
    const sample_case& c = cases[t];
    const gl_rgba8 got = picture[size_t(probe_y(int(t))) * k_size + size_t(probe_x(int(t)))];
    if (c.hole) {
      EXPECT_TRUE(same_rgba(got, k_clear)) << c.name << ": drew " << rgba_text(got);
    } else {
      EXPECT_TRUE(near_rgba(got, c.expected))
          << c.name << ": " << rgba_text(got) << ", expected " << rgba_text(c.expected);
    }
  }
}

// One untextured tile shaded with the spot, fog, specular and alpha steps.
struct shade_case {
  const char* name;
  float w = 2;  // the tile's view depth
  float colour[4] = {0, 0, 0, 1};
  float light[4] = {1, 1, 1, -1};  // light colour and term
  float fog = 0, specular = 0;
  int32_t flags = 0;
  bool spot = false;
  bool spot_here = true;  // the ellipse centred on the probed pixel, else far off
  float spot_limit = 1, spot_attenuation = 1;
  float spot_colour[4] = {0.5f, 0.5f, 0.5f, 0};  // w: the light is limited to 1
  float fog_scaled[3] = {0, 0, 0};
  float spot_fog[3] = {0, 0, 0};
  float spot_fog_level = 0;
  float fog_colour[3] = {0, 0, 0};
  gl_rgba8 expected = {};
  bool hole = false;
};

TEST_F(GlPrograms, CpuPathPixelsTakeSpotLightFogSpecularAndAlpha) {
  const GLuint ps3d = program("vs3d", "ps3d");
  ASSERT_NE(ps3d, 0u);
  // With the spot at full strength (at its centre, within its depth) the
  // light is 0.25 + 0.5 x 1 = 0.75 (191); without it 0.25 (64).
  const shade_case cases[] = {
      {.name = "at the spot's depth limit the spot lights", .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_limit = 2, .expected = {191, 191, 191, 255}},
      {.name = "just nearer than the limit it does not", .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_limit = std::nextafter(2.0f, 3.0f), .expected = {64, 64, 64, 255}},
      {.name = "the limit is in view depth: beyond it", .w = 5, .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_limit = 4.99f, .expected = {191, 191, 191, 255}},
      {.name = "the limit is in view depth: nearer", .w = 5, .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_limit = 5.01f, .expected = {64, 64, 64, 255}},
      // d = min(1 + 1 - 4, 0) = -2, k = -2 / 2 - 1 = -2: a quarter.
      {.name = "past limit + attenuation the spot weakens", .w = 4, .light = {1, 1, 1, 0.25f}, .spot = true,
       .expected = {96, 96, 96, 255}},
      {.name = "the attenuation's sign does not count", .w = 4, .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_attenuation = -1, .expected = {96, 96, 96, 255}},
      {.name = "without attenuation the spot does not light", .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_attenuation = 0, .expected = {64, 64, 64, 255}},
      {.name = "outside the ellipse the spot does not light", .light = {1, 1, 1, 0.25f}, .spot = true,
       .spot_here = false, .expected = {64, 64, 64, 255}},
      {.name = "the light colour scales the light", .light = {0.4f, 0.4f, 0.4f, 1}, .spot = true,
       .expected = {153, 153, 153, 255}},
      {.name = "the light clamp limits the light to 1", .light = {0.4f, 0.4f, 0.4f, 1}, .spot = true,
       .spot_colour = {0.5f, 0.5f, 0.5f, 1}, .expected = {102, 102, 102, 255}},
      {.name = "a negative light term keeps the vertex colour", .colour = {0.2f, 0.4f, 0.6f, 1}, .spot = true,
       .expected = {51, 102, 153, 255}},
      {.name = "fog moves towards the fog colour", .colour = {0, 0, 1, 1}, .fog = 0.25f,
       .fog_scaled = {1, 0, 0}, .expected = {64, 0, 191, 255}},
      {.name = "the spot adds its fog colour", .fog = 1, .spot = true, .fog_scaled = {0.2f, 0, 0},
       .spot_fog = {1, 1, 1}, .spot_fog_level = 0.5f, .fog_colour = {0, 0.8f, 0}, .expected = {51, 102, 0, 255}},
      {.name = "no spot fog outside the ellipse", .fog = 1, .spot = true, .spot_here = false,
       .fog_scaled = {0.2f, 0, 0}, .spot_fog = {1, 1, 1}, .spot_fog_level = 0.5f, .fog_colour = {0, 0.8f, 0},
       .expected = {51, 0, 0, 255}},
      // (1, 0.6, 0.5) fogged a quarter of the way to black; unclamped, red
      // would end at 0.9.
      {.name = "the specular add clamps at 1 before the fog", .colour = {0.8f, 0.2f, 0.1f, 1}, .fog = 0.25f,
       .specular = 0.4f, .expected = {191, 115, 96, 255}},
      {.name = "a translucent pixel keeps its alpha", .colour = {0.2f, 0.4f, 0.6f, 0.4f},
       .flags = k_rc_tex_keep_alpha, .expected = {51, 102, 153, 102}},
      {.name = "without flag 16 the alpha is 1", .colour = {0.2f, 0.4f, 0.6f, 0.4f},
       .expected = {51, 102, 153, 255}},
      {.name = "alpha below 1/32 is not drawn", .colour = {1, 1, 1, 0.03f}, .flags = k_rc_tex_keep_alpha,
       .hole = true},
  };
  constexpr int k_cases = sizeof cases / sizeof cases[0];
  gl_rig_clear(&rig_, k_clear);
  for (int t = 0; t < k_cases; t++) {
    const shade_case& c = cases[t];
    rc_cb_t block{};
    block.flags = c.flags;
    std::memcpy(block.fogc, c.fog_scaled, sizeof c.fog_scaled);
    const float far_off = 1000;
    block.spe[0] = c.spot_here ? float(probe_x(t)) + 0.5f : far_off;
    block.spe[1] = c.spot_here ? float(probe_y(t)) + 0.5f : far_off;
    block.spe[2] = block.spe[3] = 4;
    block.spr[0] = c.spot_limit;
    block.spr[1] = c.spot_attenuation;
    block.spr[2] = c.spot_fog_level;
    block.spr[3] = c.spot ? 1.0f : 0.0f;
    std::memcpy(block.spc, c.spot_colour, sizeof c.spot_colour);
    std::memcpy(block.spf, c.spot_fog, sizeof c.spot_fog);
    std::memcpy(block.fgr, c.fog_colour, sizeof c.fog_colour);
    gl_rig_constants(&rig_, block);
    r3d_vertex_t a{};
    std::memcpy(a.colour, c.colour, sizeof a.colour);
    a.fog = c.fog;
    a.specular = c.specular;
    std::memcpy(a.light_colour, c.light, 3 * sizeof(float));
    a.light_term = c.light[3];
    const std::vector<r3d_vertex_t> quad = tile_quad(t, c.w, a);
    gl_rig_draw_cpu(&rig_, ps3d, quad.data(), uint32_t(quad.size()));
  }
  ASSERT_EQ(gl_rig_errors(), "");
  const std::vector<gl_rgba8> picture = gl_rig_read(&rig_);
  for (int t = 0; t < k_cases; t++) {
    const shade_case& c = cases[t];
    const gl_rgba8 got = picture[size_t(probe_y(t)) * k_size + size_t(probe_x(t))];
    if (c.hole) {
      EXPECT_TRUE(same_rgba(got, k_clear)) << c.name << ": drew " << rgba_text(got);
    } else {
      EXPECT_TRUE(near_rgba(got, c.expected))
          << c.name << ": " << rgba_text(got) << ", expected " << rgba_text(c.expected);
    }
  }
}

// ---- the mesh programs together ----

// Three textured, unlit quads 10 units ahead, one a tile: facing the
// viewer; facing away; facing away but the second side of a double-sided
// polygon. The texture fields reach the pixels through the flat varyings.
TEST_F(GlPrograms, MeshProgramsDrawOnlySidesFacingTheViewer) {
  const GLuint mesh = program("vs3dg", "ps3dg");
  ASSERT_NE(mesh, 0u);
  std::vector<uint16_t> sheet(size_t(k_sheet_width) * k_sheet_rows, 0);
  constexpr uint16_t k_texel = 0x36CF;
  sheet[size_t(1024 + 96) * k_sheet_width + 160] = k_texel;  // texel (0, 0) at (160, 96) of page 1
  gl_rig_texture_u16(&rig_, k_rc_slot_sheet, k_sheet_width, k_sheet_rows, sheet.data());
  const uint32_t table = 0;
  gl_rig_texture_u32(&rig_, k_rc_slot_ctab, 1, 1, &table);
  gl_rig_texture_u32(&rig_, k_rc_slot_tctl, 1, 1, &table);

  struct side_t {
    float normal_z, side;
    bool drawn;
  };
  const side_t sides[3] = {{1, 1, true}, {-1, 1, false}, {-1, -1, true}};
  constexpr float k_depth = 10;
  std::vector<gm_vertex_t> verts;
  for (int tile = 0; tile < 3; tile++) {
    // The tile's corners in view space (projection scale 1: x / depth).
    const float x0 = float(tile * k_tile), y0 = 0;
    auto at = [&](float px, float py, float out[3]) {
      out[0] = (px / k_size * 2 - 1) * k_depth;
      out[1] = (1 - py / k_size * 2) * k_depth;
      out[2] = 0;
    };
    float corners[4][3];
    at(x0, y0, corners[0]);
    at(x0 + k_tile, y0, corners[1]);
    at(x0, y0 + k_tile, corners[2]);
    at(x0 + k_tile, y0 + k_tile, corners[3]);
    gm_vertex_t v{};
    v.vertex_count = 4;
    v.face_normal[2] = sides[tile].normal_z;
    v.side = sides[tile].side;
    for (const float* c : corners) {
      for (int k = 0; k < 3; k++) v.position_sum[k] += c[k];
    }
    v.material_alpha = 1;
    v.uv[0] = v.uv[1] = 0.5f;
    v.state = k_gm_textured;
    v.texture = 160 | 96u << 11 | k_gm_tex_page | 7u << k_gm_tex_format_shift;
    v.direct_colour = 0xFFFFFF;
    for (int k : {0, 1, 2, 1, 3, 2}) {
      std::memcpy(v.position, corners[k], sizeof v.position);
      verts.push_back(v);
    }
  }
  r3d_gpu_inst_t inst{};
  inst.r0[0] = inst.r1[1] = inst.r2[2] = 1;
  inst.r2[3] = -k_depth;
  inst.im[0] = inst.im[1] = 1;
  r3d_gpu_vp_t vp{};
  vp.proj[0] = vp.proj[2] = 1;
  gl_rig_constants(&rig_, mesh_block(vp, 16, 0));
  gl_rig_clear(&rig_, k_clear);
  gl_rig_draw_meshes(&rig_, mesh, verts.data(), uint32_t(verts.size()), &inst, 1);
  ASSERT_EQ(gl_rig_errors(), "");
  const std::vector<gl_rgba8> picture = gl_rig_read(&rig_);
  for (int tile = 0; tile < 3; tile++) {
    SCOPED_TRACE(tile);
    const gl_rgba8 got = picture[size_t(probe_y(tile)) * k_size + size_t(probe_x(tile))];
    gl_rgba8 texel = nibbles(k_texel);
    texel.a = 255;
    if (sides[tile].drawn) {
      EXPECT_TRUE(near_rgba(got, texel)) << rgba_text(got) << ", expected " << rgba_text(texel);
    } else {
      EXPECT_TRUE(same_rgba(got, k_clear)) << "drew " << rgba_text(got);
    }
  }
}

// ---- the 2D programs ----

TEST_F(GlPrograms, TwoDProgramsCoverTheTarget) {
  const GLuint copy = program("vs2d", "ps2d");
  ASSERT_NE(copy, 0u);
  // A 4 x 4 layer of distinct texels, read unfiltered: each covers 32 x 32
  // pixels, the layer's first row at the top.
  constexpr int k_layer = 4;
  std::vector<gl_rgba8> layer(k_layer * k_layer);
  for (int i = 0; i < k_layer * k_layer; i++) layer[i] = {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(i), 255};
  gl_rig_texture_rgba8(&rig_, k_rc_slot_layer, k_layer, k_layer, layer.data(), false);
  gl_rig_clear(&rig_, k_clear);
  gl_rig_draw_2d(&rig_, copy);
  ASSERT_EQ(gl_rig_errors(), "");
  const std::vector<gl_rgba8> picture = gl_rig_read(&rig_);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < k_size; y++) {
    for (int x = 0; x < k_size; x++) {
      const gl_rgba8 want = layer[(y * k_layer / k_size) * k_layer + x * k_layer / k_size];
      const gl_rgba8 got = picture[size_t(y) * k_size + size_t(x)];
      if (!same_rgba(got, want) && wrong++ == 0) {
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + rgba_text(got) + " for " + rgba_text(want);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " pixels differ from the layer, first " << first;

  // vs2dc: the same triangle, every vertex white.
  const GLuint coloured = capture_program("vs2dc", {"gl_Position", "_entryPointOutput_uv", "_entryPointOutput_col"});
  ASSERT_NE(coloured, 0u);
  struct out_t {
    float pos[4], uv[2], col[4];
  };
  const std::vector<uint8_t> out = gl_rig_capture_ids(&rig_, coloured, 3, sizeof(out_t));
  ASSERT_EQ(gl_rig_errors(), "");
  const out_t want[3] = {{{-1, 1, 0, 1}, {0, 0}, {1, 1, 1, 1}},
                         {{3, 1, 0, 1}, {2, 0}, {1, 1, 1, 1}},
                         {{-1, -3, 0, 1}, {0, 2}, {1, 1, 1, 1}}};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    out_t got;
    std::memcpy(&got, out.data() + k * sizeof got, sizeof got);
    EXPECT_EQ(std::memcmp(&got, &want[k], sizeof got), 0)
        << "position " << got.pos[0] << ", " << got.pos[1] << ", " << got.pos[2] << ", " << got.pos[3] << " uv "
        << got.uv[0] << ", " << got.uv[1] << " colour " << got.col[0] << ", " << got.col[1] << ", " << got.col[2]
        << ", " << got.col[3];
  }
}

}  // namespace
