// The self-test's controls: twelve flat squares each drawn by another
// road of the 3D path (the 2D quad, the 3D program from memory, from the
// vertex buffer, from both buffers, a probe of each attribute row and the
// colour path), and the cull and colour-table controls, whose verdicts
// choose the 3D vertex program's variant for the run. See selftest.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/d3d9/selftest.h"
#include "render/d3d9/selftest_parts.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// Draws known colours into fixed cells of a test picture, reads the picture back and judges each
// control by how many pixels of its cell match. st_controls makes one picture and logs the result.
// st_cull makes a second one, whose cull counts set S.vs3d and S.vs_name through st_vs_choice,
// while its colour-table results go to the log. Both work on the shared device state S and follow
// the same order: buffers first, then st_pic_begin, the draws, st_pic_read, and the verdict from
// the copied pixels.
d3d9_state_t& S = g_d3d9;

constexpr uint32_t k_cell = 96, k_cell_pixels = k_cell * k_cell;  // 9,216
constexpr uint32_t k_face = 48, k_face_pixels = k_face * k_face;   // 2,304
// set_instance fills five registers from c5, so c5 to c9 are taken and the probe's selector starts
// at c10, just past them.
constexpr uint32_t k_reg_sun = 1, k_reg_ambient = 2, k_reg_inst = 5, k_reg_probe = 10;
// st_table_a and st_table_b test for 77 as a literal, so a change here must be made there too.
constexpr uint32_t k_table_entry = 77;
constexpr uint32_t k_table_flags = 0x400;
constexpr int k_cx[6] = {0, 1, 0, 0, 1, 1}, k_cy[6] = {0, 0, 1, 1, 0, 1};
// The strip of a square's two triangles: corners (0, 0), (1, 0), (0, 1), (1, 1).
constexpr int k_strip[4] = {0, 1, 2, 5};

const char* const k_control_name[k_st_controls] = {
    "2D path (vsquad, DrawPrimitiveUP)", "vs3d9 from user memory", "vs3d9, vertex buffer, not indexed",
    "vs3d9, vertex + index buffer",      "probe TEXCOORD1",       "probe TEXCOORD2",
    "probe TEXCOORD3",                   "probe TEXCOORD4",       "probe TEXCOORD5",
    "probe TEXCOORD6",                   "probe TEXCOORD7",       "vscol from user memory (EXP=3)"};

// Compares the three colour bytes one by one and ignores the top byte. Against 0xFF0000, 0xFD0200
// passes (2, 2 and 0 apart) and 0xFC0000 does not (red is 3 apart).
bool within2(uint32_t p, uint32_t want) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = int(p >> shift & 0xFF) - int(want >> shift & 0xFF);
    if (d > 2 || d < -2) return false;
  }
  return true;
}

// The right and bottom edges are exclusive: control cell 0 spans 16 to 111 both ways, which gives
// exactly 96 x 96 pixels.
bool inside(const st_quad_t& q, uint32_t x, uint32_t y) { return x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1; }
uint32_t pixel_at(const uint32_t* pixels, uint32_t x, uint32_t y) { return pixels[y * k_st_w + x] & 0xFFFFFF; }

// Controls 4 to 10 expect the pattern of slots 1 to 7 (control 6 expects slot 3's), the same
// colour controls_probe hands to square().
uint32_t expected(uint32_t k) { return k >= 4 && k <= 10 ? st_slot_pattern(k - 3) : k_sa_col[k]; }

// A square of packed vertices from memory as the strip of its two triangles.
void draw_up(const r3d_d9_vertex_t six[6]) {
  // Of the six corners, 3 repeats 2 and 4 repeats 1. Corners 0, 1, 2 and 5 therefore cover the
  // same square as a strip.
  r3d_d9_vertex_t strip[4];
  for (int k = 0; k < 4; ++k) strip[k] = six[k_strip[k]];
  S.dev->draw_strip_up(strip[0].f, 4, k_d3d9_vertex_bytes);
}

void square(uint32_t k, uint32_t colour, gm_vertex_t out[6]) {
  const st_quad_t q = st_control_cell(k);
  for (int j = 0; j < 6; ++j) out[j] = st_vertex(float(k_cx[j] ? q.x1 : q.x0), float(k_cy[j] ? q.y1 : q.y0), colour);
}

void set_instance(const r3d_d9_inst_consts_t& i) { S.dev->set_consts(k_d3d9_vertex, k_reg_inst, i.f, 5); }

void control_2d() {
  // Without a texture nothing is drawn, so the cell gets no red pixels and control 0 fails in the
  // verdict.
  d3d9_tex t = mk_tex_(4, 4, k_d3d9_argb8, "other textures");
  if (!t.id) return;
  d3d9_locked l{};
  if (S.dev->lock_texture(t, nullptr, &l) && l.bits) {
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t red = 0xFFFF0000u;
        // Each row is addressed through the pitch, because a locked row may be longer than its 16
        // bytes of texels.
        std::memcpy(l.bits + size_t(y) * l.pitch + 4 * x, &red, 4);
      }
    S.dev->unlock_texture(t);
  }
  quad_state(0, 0);
  S.dev->set_texture(0, t);
  // These are the edges of control cell 0 in clip space. On the 512 x 384 picture, x -0.9375 is
  // pixel 16 and -0.5625 is 112; y 0.9166667 is 16 and 0.4166667 is 112. They must follow any
  // change to st_control_cell.
  quad(-0.9375f, 0.4166667f, -0.5625f, 0.9166667f, k_st_w, k_st_h);
  // Unbound before its release, so sampler 0 is not left pointing at a texture this function no
  // longer owns.
  S.dev->set_texture(0, d3d9_tex{0});
  d3d9_release_tex(&t);
}

void controls_3d() {
  gm_vertex_t v[6];
  r3d_d9_vertex_t packed[6];
  square(1, k_sa_col[1], v);
  r3d_d9_pack_vertices(v, packed, 6);
  draw_up(packed);
  // The vertex buffer alone: the device record draws only indexed, so
  // control 2 takes indices of its own that name its vertices as they are.
  static const uint32_t k_six[6] = {0, 1, 2, 3, 4, 5};
  square(2, k_sa_col[2], v);
  if (S.vb.id) upload_vertices(37, v, 6);
  // The indices count from 0 and the vertices start at 37. The start is passed here, and the draw
  // below gives a base vertex of 0.
  upload_indices(2001, k_six, 6, 37);
  // The used-vertex count must reach past the vertices just written: 37 + 6 = 43 lies under 64,
  // and 101 + 6 = 107 under the 128 set for control 3.
  S.vn = std::max<uint32_t>(S.vn, 64);
  st_bind();
  S.dev->draw_indexed(0, 0, S.vb_cap, 2001, 2);
  // Control 3 repeats the draw at other offsets in both buffers and relies on the st_bind call
  // made for control 2.
  square(3, k_sa_col[3], v);
  if (S.vb.id) upload_vertices(101, v, 6);
  upload_indices(1001, k_six, 6, 101);
  S.vn = std::max<uint32_t>(S.vn, 128);
  S.in = std::max<uint32_t>(S.in, 1024);
  S.dev->draw_indexed(0, 0, S.vb_cap, 1001, 2);
}

void controls_probe() {
  const d3d9_shader probe = S.vs[k_row_vsprobe], pass = S.ps[k_row_pspass];
  // If either program is missing, none of the seven probe squares is drawn, and controls 4 to 10
  // find no pattern in their cells.
  if (!probe.id || !pass.id) return;
  S.dev->set_shader(k_d3d9_vertex, probe);
  S.dev->set_shader(k_d3d9_pixel, pass);
  // The pixel program is set on the device directly, so the record of the current one is updated
  // by hand to agree with it.
  S.cur_ps = pass;
  for (uint32_t s = 1; s <= 7; ++s) {
    gm_vertex_t v[6];
    r3d_d9_vertex_t packed[6];
    square(s + 3, st_slot_pattern(s), v);
    r3d_d9_pack_vertices(v, packed, 6);
    // Overwrites rows 1 to 7 of each vertex with a colour that names the row, and leaves row 0 as
    // packed. Row 3 gets red 96, green 64 and blue 191, so the colour that arrives tells which row
    // the program really read.
    for (auto& p : packed)
      for (uint32_t r = 1; r <= 7; ++r) {
        const float row[4] = {float(32 * r) / 255.0f, 64.0f / 255.0f, 191.0f / 255.0f, 1.0f};
        std::memcpy(p.f + 4 * r, row, sizeof row);
      }
    float sel[8] = {};
    sel[s] = 1.0f;  // c10.y for row 1 ... c11.w for row 7
    S.dev->set_consts(k_d3d9_vertex, k_reg_probe, sel, 2);
    draw_up(packed);
  }
}

void control_colour() {
  const d3d9_shader vs = S.vs[k_row_vscol], pass = S.ps[k_row_pspass];
  // The colour path needs its own declaration as well as both programs. Without any one of them
  // the square is left out and control 11 fails.
  if (!vs.id || !S.decl_colour || !pass.id) return;
  S.dev->set_decl(k_d3d9_decl_colour);
  S.dev->set_shader(k_d3d9_vertex, vs);
  S.dev->set_shader(k_d3d9_pixel, pass);
  S.cur_ps = pass;
  // Control cell 11 (x 400 to 496, y 272 to 368) in clip space, moved half a pixel left and up
  // because Direct3D 9 puts pixel centres on whole coordinates. For the left edge, 400 / 256 - 1 =
  // 0.5625, less 1 / 512, gives 0.560547.
  const float x0 = 0.560547f, x1 = 0.935547f, y0 = -0.414062f, y1 = -0.914062f;
  // Each vertex is eight floats, x y z w and then r g b a, which makes the 32-byte stride below.
  // The colour 0, 1, 1 is the cyan of k_sa_col[11].
  const float strip[4][8] = {{x0, y0, 0.5f, 1, 0, 1, 1, 1},
                             {x1, y0, 0.5f, 1, 0, 1, 1, 1},
                             {x0, y1, 0.5f, 1, 0, 1, 1, 1},
                             {x1, y1, 0.5f, 1, 0, 1, 1, 1}};
  S.dev->draw_strip_up(strip[0], 4, 32);
}

}  // namespace

// Tests each pixel that is not black against all twelve expected colours, then logs a line per
// control and returns how many pass.
int st_controls_verdict(const uint32_t* pixels) {
  uint32_t in_place[k_st_controls] = {}, elsewhere[k_st_controls] = {};
  st_quad_t cells[k_st_controls];
  for (uint32_t k = 0; k < k_st_controls; ++k) cells[k] = st_control_cell(k);
  for (uint32_t y = 0; y < k_st_h; ++y)
    for (uint32_t x = 0; x < k_st_w; ++x) {
      const uint32_t p = pixel_at(pixels, x, y);
      if (p == k_st_black) continue;
      for (uint32_t k = 0; k < k_st_controls; ++k) {
        if (!within2(p, expected(k))) continue;
        // A match outside its cell counts against controls 0 to 3 and 11 alone. A probe that reads
        // the wrong row shows another slot's pattern, and counting that would also fail the slot
        // whose colour turned up.
        if (inside(cells[k], x, y))
          in_place[k]++;
        else if (k <= 3 || k == 11)
          elsewhere[k]++;
      }
    }
  int passed = 0;
  for (uint32_t k = 0; k < k_st_controls; ++k) {
    // A pass takes at least 8,755 of the 9,216 pixels, about 95%, which leaves room for edge
    // pixels, and no more than 400 strays of that colour.
    const bool pass = in_place[k] > 8754 && elsewhere[k] <= 400;
    passed += pass;
    const uint32_t centre = pixel_at(pixels, cells[k].x0 + 48, cells[k].y0 + 48);
    if (k >= 4 && k <= 10)
      kt_log_write("[d9-selftest] control %2d %-36s %s: %5u of %u pixels; the centre %06X = slot %u's pattern%s\n",
                   int(k), k_control_name[k], pass ? "PASS" : "FAIL", in_place[k], k_cell_pixels, centre,
                   st_probe_slot(centre), st_probe_is_pattern(centre) ? "" : " (not a slot pattern)");
    else
      kt_log_write("[d9-selftest] control %2d %-36s %s: %5u of %u pixels in place, %u elsewhere (centre %06X)\n",
                   int(k), k_control_name[k], pass ? "PASS" : "FAIL", in_place[k], k_cell_pixels, elsewhere[k],
                   centre);
  }
  kt_log_write("[d9-selftest] controls: %d of %d pass (0 fails = the read-back; 1 = vs3d9 / its constants / the "
               "declaration; 2 = the vertex buffer; 3 = the index buffer; 4-10 = which slot reaches TEXCOORDk; 11 = "
               "EXP=3's path)\n",
               passed, int(k_st_controls));
  return passed;
}

namespace {

// ---- the cull controls ----

const char* const k_variant_name[3] = {"vs3d9 (flat)", "vs3d9r10", "vs3d9nc"};
// The three variant arrays share one index. Its order matters: st_vs_choice prefers the lower
// index, and st_cull expects culling from indices 0 and 1.
const char* const k_variant_short[3] = {"flat", "r10", "nocull"};
const int k_variant_row[3] = {k_row_vs3d9, k_row_vs3d9r10, k_row_vs3d9nc};

void draw_face(uint32_t cell, uint32_t colour, const float n[3], const float s[3], uint32_t flags,
               uint32_t colour_index) {
  r3d_d9_vertex_t packed[6];
  sc_face(cell, colour, n, s, flags, colour_index, packed);
  draw_up(packed);
}

// Draws the eight faces into cells 8v to 8v + 7, so the three variants fill cells 0 to 23 and the
// table faces start at 24.
void draw_variant(uint32_t v) {
  S.dev->set_shader(k_d3d9_vertex, S.vs[k_variant_row[v]]);
  set_instance(st_instance(0, 0));
  for (uint32_t f = 0; f < 8; ++f) {
    const st_face_t& face = k_sc_faces[f];
    // The second vector is the normal times s_sign, so it opposes the normal on seven faces and
    // equals it on "back".
    const float s[3] = {face.n[0] * face.s_sign, face.n[1] * face.s_sign, face.n[2] * face.s_sign};
    draw_face(8 * v + f, face.colour, face.n, s, face.flags, 0);
  }
}

// Table A then B through the colour-table operation, a face from each,
// and the table texel alone through the table probe.
void draw_tables() {
  // Static because 4,096 words are 16 KB, much for the stack. The loop rewrites the whole table on
  // each pass.
  static uint32_t table[k_d3d9_ctab_w];
  const float n[3] = {0, 1, 0}, s[3] = {0, -1, 0};
  S.dev->set_shader(k_d3d9_vertex, S.vs[k_row_vs3d9]);
  for (int t = 0; t < 2; ++t) {
    for (uint32_t k = 0; k < k_d3d9_ctab_w; ++k) table[k] = t == 0 ? st_table_a(k) : st_table_b(k);
    uint32_t rows = 1;
    be_ctab(S.ops->ctx, table, 1, &rows);
    r3d_d9_inst_consts_t i = st_instance(0, 0);
    // Points at the centre of the table's first row, whatever the texture's height: with 8 rows,
    // 0.5 / 8 = 0.0625. Element 14 is the z of the fourth instance register, c8.
    i.f[14] = 0.5f / float(rows ? rows : 1);
    set_instance(i);
    // The vertex colour is 0, so the colours that table_line looks for cannot have come from the
    // vertices.
    draw_face(24 + uint32_t(t), 0, n, s, k_table_flags, k_table_entry);
  }
  if (S.vs[k_row_vsctab].id) {
    // The probe hands its texel on as a plain colour, which the
    // pass-through pixel program draws; the 3D pixel program reads other
    // inputs and would draw it black.
    S.dev->set_shader(k_d3d9_vertex, S.vs[k_row_vsctab]);
    if (S.ps[k_row_pspass].id) {
      S.dev->set_shader(k_d3d9_pixel, S.ps[k_row_pspass]);
      S.cur_ps = S.ps[k_row_pspass];
    }
    draw_face(26, 0, n, s, k_table_flags, k_table_entry);
  }
}

void table_readback() {
  // The current table texture must still hold table B, so this has to run after draw_tables and
  // before another table is uploaded.
  const d3d9_tex t = S.ctab[S.ctab_i];
  d3d9_locked l{};
  if (!t.id || !S.dev->lock_texture(t, nullptr, &l) || !l.bits) {
    kt_log_write("[d9-selftest] ctab (c) the texture read back: FAIL: LockRect failed\n");
    return;
  }
  uint32_t same = 0, word77 = 0;
  for (uint32_t k = 0; k < k_d3d9_ctab_w; ++k) {
    uint32_t w;
    std::memcpy(&w, l.bits + 4 * k, 4);
    same += (w == st_table_b(k));
  }
  std::memcpy(&word77, l.bits + 4 * k_table_entry, 4);
  const uint8_t* b = l.bits + 4 * k_table_entry;
  kt_log_write("[d9-selftest] ctab (c) the texture read back: %s: %u of 4096 words as written; word 77 = 0x%08X "
               "(written 0x%08X), bytes in memory %02X %02X %02X %02X, pitch %d\n",
               same == k_d3d9_ctab_w ? "PASS" : "FAIL", same, word77, st_table_b(k_table_entry), b[0], b[1], b[2],
               b[3], int(l.pitch));
  S.dev->unlock_texture(t);
}

// Passes with at least 2,188 of the 2,304 pixels, about 95%, and prints the centre pixel as a hint
// when the face came out in another colour.
void table_line(const char* head, const uint32_t* pixels, uint32_t cell, uint32_t colour) {
  const st_quad_t q = st_cull_cell(cell);
  const uint32_t n = st_cell_within(pixels, q, colour);
  kt_log_write("[d9-selftest] %s: %s: %u of %u pixels %06X, the centre %06X\n", head, n > 2187 ? "PASS" : "FAIL", n,
               k_face_pixels, colour, pixel_at(pixels, q.x0 + 24, q.y0 + 24));
}

void choose_vs(const bool good[3]) {
  const char* forced = kt_switch_value(kt_sw::KT_D9_VS);
  // A forced variant leaves S.vs3d and S.vs_name as they were, whatever the controls found. An
  // unset or empty switch counts as "auto".
  if (forced && forced[0] && std::strcmp(forced, "auto") != 0) {
    kt_log_write("[d9-selftest] the game's vertex shader: %s (KT_D9_VS=%s)\n", S.vs_name, forced);
    return;
  }
  const int v = st_vs_choice(good);
  S.vs3d = k_variant_row[v];
  S.vs_name = k_variant_short[v];
  kt_log_write("[d9-selftest] the game's vertex shader: %s (KT_D9_VS=auto: the first of flat, r10 whose cull "
               "controls all pass, else nocull, else flat; KT_D9_VS=flat / r10 / nocull forces one)\n",
               S.vs_name);
}

}  // namespace

// ---- tables and cells ----

const uint32_t k_sa_col[k_st_controls] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0, 0, 0, 0, 0, 0, 0, 0x00FFFF};

// "back" has the same normal as "DOWN" and differs in s_sign, which makes it the one face a
// culling variant must drop. "lit-down" is "DOWN" again with flag 1 set.
const st_face_t k_sc_faces[8] = {
    {"up", {0, 1, 0}, -1, 0, 0xE03020},   {"DOWN", {0, -1, 0}, -1, 0, 0x20E030},
    {"+x", {1, 0, 0}, -1, 0, 0x3020E0},   {"-x", {-1, 0, 0}, -1, 0, 0xE0E020},
    {"+z", {0, 0, 1}, -1, 0, 0x20E0E0},   {"-z", {0, 0, -1}, -1, 0, 0xE020E0},
    {"back", {0, -1, 0}, 1, 0, 0x8080F0}, {"lit-down", {0, -1, 0}, -1, 1, 0xF08040},
};

// Four cells to a row, 128 pixels apart: k = 6 gives x 272 and y 144. Twelve cells fill the 512 x
// 384 picture.
st_quad_t st_control_cell(uint32_t k) {
  const uint32_t x0 = 16 + 128 * (k % 4), y0 = 16 + 128 * (k / 4);
  return st_quad_t{x0, y0, x0 + k_cell, y0 + k_cell};
}

// Eight cells to a row, 64 pixels apart, so each variant has a row to itself. Cell 26 starts at x
// 136, y 200.
st_quad_t st_cull_cell(uint32_t c) {
  const uint32_t x0 = 8 + 64 * (c % 8), y0 = 8 + 64 * (c / 8);
  return st_quad_t{x0, y0, x0 + k_face, y0 + k_face};
}

// Rounds red to the nearest multiple of 32: 96 gives (96 + 16) / 32 = 3, as does anything from 80
// to 111. Black gives slot 0, which no probe uses.
uint32_t st_probe_slot(uint32_t centre) { return ((centre >> 16 & 0xFF) + 16) / 32; }

// Looks at green and blue alone, each within 2 of 64 and 191, since red carries the slot number.
bool st_probe_is_pattern(uint32_t centre) {
  const uint32_t g = centre >> 8 & 0xFF, b = centre & 0xFF;
  return (centre & 0xFFFF) == 0x40BF || (g >= 62 && g <= 66 && b >= 189 && b <= 193);
}

// Entry 77 stands out from its neighbours, so a lookup one entry off shows: entry 78 is 14 x
// 0x010203 = 0x0E1C2A. The factor stops at 63, so no channel carries into the next.
uint32_t st_table_a(uint32_t k) { return k == 77 ? 0x3366CCu : (k % 64) * 0x010203u; }
// Table B's ordinary entries are the complement of table A's (entry 78 is 0xF1E3D5), so a face
// still drawn from table A cannot pass for table B.
uint32_t st_table_b(uint32_t k) { return k == 77 ? 0xC08020u : 0xFFFFFFu - (k % 64) * 0x010203u; }

// All six vertices carry the same normal and the same s, so the whole face is kept or dropped as
// one.
void sc_face_vertices(uint32_t cell, uint32_t colour, const float n[3], const float s[3], uint32_t flags,
                      uint32_t colour_index, gm_vertex_t out[6]) {
  const st_quad_t q = st_cull_cell(cell);
  for (int j = 0; j < 6; ++j) {
    gm_vertex_t v = st_vertex(float(k_cx[j] ? q.x1 : q.x0), float(k_cy[j] ? q.y1 : q.y0), colour);
    for (int a = 0; a < 3; ++a) {
      v.normal[a] = n[a];
      v.face_normal[a] = n[a];
      v.position_sum[a] = s[a];
    }
    v.side = 1.0f;
    v.state = flags;
    v.colour_index = colour_index;
    out[j] = v;
  }
}

void sc_face(uint32_t cell, uint32_t colour, const float n[3], const float s[3], uint32_t flags,
             uint32_t colour_index, r3d_d9_vertex_t out[6]) {
  gm_vertex_t v[6];
  sc_face_vertices(cell, colour, n, s, flags, colour_index, v);
  r3d_d9_pack_vertices(v, out, 6);
}

uint32_t st_cell_within(const uint32_t* pixels, const st_quad_t& cell, uint32_t colour) {
  uint32_t n = 0;
  for (uint32_t y = cell.y0; y < cell.y1; ++y)
    for (uint32_t x = cell.x0; x < cell.x1; ++x) n += within2(pixel_at(pixels, x, y), colour);
  return n;
}

uint32_t st_cell_not_black(const uint32_t* pixels, const st_quad_t& cell) {
  uint32_t n = 0;
  for (uint32_t y = cell.y0; y < cell.y1; ++y)
    for (uint32_t x = cell.x0; x < cell.x1; ++x) n += pixel_at(pixels, x, y) != k_st_black;
  return n;
}

st_cull_result_t st_cull_verdict(const uint32_t* pixels, uint32_t variant, const char* name, int culls) {
  char head[64];
  std::snprintf(head, sizeof head, "[d9-selftest] cull %-13s:", name);
  st_cull_result_t r{head, 0};
  for (uint32_t f = 0; f < 8; ++f) {
    const st_face_t& face = k_sc_faces[f];
    const st_quad_t q = st_cull_cell(8 * variant + f);
    // For a culling variant the "back" face has to be missing, so its cell is counted for pixels
    // that are not black. With culls 0 the same face must appear in its own colour.
    const bool culled = culls && face.s_sign > 0;
    const uint32_t n = culled ? st_cell_not_black(pixels, q) : st_cell_within(pixels, q, face.colour);
    // The limits mirror each other: at most 115 stray pixels (5% of 2,304) in a culled cell, at
    // least 2,188 matching ones in a drawn cell.
    const bool pass = culled ? n <= 115 : n > 2187;
    r.passed += pass;
    // A long line stops growing here, but the face has already been counted in r.passed.
    if (r.line.size() > 359) continue;
    char part[96];
    if (pass)
      std::snprintf(part, sizeof part, " %s PASS", face.name);
    else
      std::snprintf(part, sizeof part, " %s FAIL(%u px, %06X)", face.name, n, pixel_at(pixels, q.x0 + 24, q.y0 + 24));
    r.line += part;
  }
  return r;
}

// Takes the lowest passing index, so {false, true, true} gives 1. With no pass at all it falls
// back to 0.
int st_vs_choice(const bool good[3]) {
  for (int v = 0; v < 3; ++v)
    if (good[v]) return v;
  return 0;
}

// ---- the checks ----

void st_controls() {
  st_drop();
  st_set(0, S.vb_max, 0, S.st_on);
  if (arena_buffers(4096, 4096) != 0) {
    kt_log_write("[d9-selftest] controls: no buffers\n");
    return;
  }
  st_pic_begin();
  control_2d();
  // control_2d leaves the 2D state set and sampler 0 empty, so the 3D state and the sheet are set
  // again before the 3D squares.
  set3d();
  S.dev->set_texture(0, S.sheet);
  S.dev->set_state(k_d3d9_rs_depth_test, 1);
  S.dev->set_state(k_d3d9_rs_blend, 0);
  S.dev->set_state(k_d3d9_rs_depth_write, 1);
  set_instance(st_instance(0, 0));
  controls_3d();
  // The probes replace the programs set3d chose, and control_colour also replaces the declaration.
  // They therefore follow controls_3d, and set3d is called again after them.
  controls_probe();
  control_colour();
  set3d();
  std::vector<uint32_t> pic;
  const bool read = st_pic_read(&pic);
  st_drop();
  if (!read) {
    kt_log_write("[d9-selftest] controls: the picture could not be read back: no verdict\n");
    return;
  }
  st_controls_verdict(pic.data());
}

void st_cull() {
  // Without the flat program there is no check and the current choice stands. Past this point
  // st_vs_choice's fallback to index 0 names a program that exists.
  if (!S.vs[k_row_vs3d9].id) return;
  kt_log_write("[d9-selftest] colour table: FMT_ARGB = D3DFMT 0x%08X, the vertex sampler index %u "
               "(D3DVERTEXTEXTURESAMPLER0), the sheet on sampler 0; NCT %d textures, 4096 wide, rows = slots + 8\n",
               21u, k_d3d9_vsampler, 3);
  st_drop();
  S.idx_mode = 0;
  if (arena_buffers(4096, 4096) != 0) {
    kt_log_write("[d9-selftest] cull controls: no buffers\n");
    return;
  }
  st_pic_begin();
  S.dev->set_state(k_d3d9_rs_depth_test, 1);
  S.dev->set_state(k_d3d9_rs_blend, 0);
  S.dev->set_state(k_d3d9_rs_depth_write, 1);
  const float sun[4] = {0, 0, 1, 0}, ambient[4] = {1, 0, 0, 0};
  // The verdict compares with each face's plain colour, so these constants must let the faces come
  // out unscaled, "lit-down" included.
  S.dev->set_consts(k_d3d9_vertex, k_reg_sun, sun, 1);
  S.dev->set_consts(k_d3d9_vertex, k_reg_ambient, ambient, 1);
  for (uint32_t v = 0; v < 3; ++v)
    if (S.vs[k_variant_row[v]].id) draw_variant(v);
  draw_tables();
  set3d();
  std::vector<uint32_t> pic;
  const bool read = st_pic_read(&pic);
  table_readback();
  st_drop();
  if (!read) {
    kt_log_write("[d9-selftest] cull controls: the picture could not be read back: no verdict\n");
    return;
  }
  bool good[3] = {false, false, false};
  for (uint32_t v = 0; v < 3; ++v) {
    // A variant that was not built keeps good[v] false, so choose_vs cannot pick it.
    if (!S.vs[k_variant_row[v]].id) {
      kt_log_write("[d9-selftest] cull %-13s: not built\n", k_variant_name[v]);
      continue;
    }
    const st_cull_result_t r = st_cull_verdict(pic.data(), v, k_variant_name[v], v < 2);
    good[v] = r.passed == 8;
    kt_log_write("%s -- %u of %d\n", r.line.c_str(), r.passed, 8);
  }
  table_line("ctab (a) table A's entry 77 through vs3d9", pic.data(), 24, 0x3366CC);
  table_line("ctab (b) after a second be_ctab (the ring's next texture), table B's entry 77", pic.data(), 25,
             0xC08020);
  if (S.vs[k_row_vsctab].id)
    table_line("ctab (d) vsctab, the texel alone (table B's entry 77)", pic.data(), 26, 0xC08020);
  // The choice rests on the cull results alone; the table lines above do not enter into it.
  choose_vs(good);
}
