// The D9 oracle. See oracle.h. It draws each triangle of the GPU frame as
// the GPU would: corners by the scene model's vertex program, a near-plane
// clip, a fan of the clipped polygon, pixel centres by barycentric
// weights, depth near / w with a strictly-greater test, a depth group
// clearing both depth planes.
#include "render/check/oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/gpu/r3d_gpu_frame.h"
#include "r3d/gpu/r3d_gpu_mesh.h"
#include "r3d/gpu/r3d_gpu_vs.h"
#include "r3d/walk/r3d_model_words.h"
#include "render/d9/packet.h"
#include "render/d9/slots.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/ppc/bits.h"

namespace {

using r3d_model_words::k_opaque_alpha;

// Replays one field's draw list in order on a CPU canvas and records what became of its triangles
// and pixels. r3d_d9_oracle builds a field_t, draw_one resolves a draw's viewport and instance,
// draw_triangle sorts each triangle into culled, behind, straddling or whole, and raster_tri
// updates the planes. Counts build up along the way in two places, per draw in recs and per field
// in totals_t. The pixels a draw finally won are counted from the owner plane after the last draw,
// so the log lines and files must follow that step. The shot list and folder are globals, while
// the planes live for one call.
constexpr int k_formats = 12;
constexpr int k_untextured = 12;
constexpr float k_guard = 8192.0f;
// Start values for the running minima and maxima: the first number noted replaces them, and
// shown_min and shown_max turn an untouched range into 0 for the table.
constexpr float k_unset_min = 1e30f, k_unset_max = -1e30f;
constexpr uint16_t k_owner_most = 0xFFFF;
constexpr uint8_t k_px_clipped = 1, k_px_guard = 2, k_px_alpha_test = 4, k_px_blended = 8, k_px_table = 16;
constexpr uint32_t k_table_words = 4096;

// ---- the shot list ----

std::mutex g_shots_lock;
// Set after the first parse even when the switch is absent, so an empty list is not parsed again
// until the reset.
bool g_shots_read;
uint64_t g_shots[k_d9_shot_most];
int g_shot_count;
std::string g_folder;

void shots_read() {
  const char* v = kt_switch_value(kt_sw::KT_D9_SHOT);
  g_shot_count = v ? r3d_d9_shot_parse(v, g_shots) : 0;
}

// ---- the per-draw record ----

struct draw_rec_t {
  uint32_t tris, culled, behind, straddle, guard, drawn_px, won_px;
  uint32_t formats[k_formats + 1];
  uint32_t alpha_test, tex_alpha, blend, ctab, ctab_black, lit, fixed;
  float w_min, w_max, c_min, c_max, sh_min, sh_max;
};
// Seven counts, thirteen format counts, seven more counts and six floats make 33 four-byte members
// with no padding; adding a member means changing the 33.
static_assert(sizeof(draw_rec_t) == 33 * 4);

draw_rec_t fresh_rec() {
  draw_rec_t r{};
  r.w_min = r.c_min = r.sh_min = k_unset_min;
  r.w_max = r.c_max = r.sh_max = k_unset_max;
  return r;
}

float shown_min(float v) { return v == k_unset_min ? 0.0f : v; }
float shown_max(float v) { return v == k_unset_max ? 0.0f : v; }

// ---- the canvas ----

struct planes_t {
  int w = 0, h = k_d9_oracle_rows;
  // Both planes hold near / w, so larger is nearer and 0 is the cleared value. The solid plane
  // takes depths from draws without the discard flag, and only after they pass the depth test, so
  // it never exceeds depth at a pixel.
  std::vector<float> depth, solid;
  // The draw number plus one, which leaves 0 to mean that no draw reached the pixel.
  std::vector<uint16_t> owner;
  std::vector<uint8_t> flags;
  std::vector<int32_t> tri_owner;  // with KT_D9_ORA_TRIS
  std::vector<uint8_t> vcol;       // with KT_D9_ORA_VCOL
};

struct totals_t {
  uint32_t tris, culled, behind, straddle, guard;
  uint32_t formats[k_formats + 1];
  uint32_t alpha_test, tex_alpha, blended_draws, no_depth_draws;
  // Pixel counts over the whole field, with overdraw included. A passing pixel is also in front of
  // the solid plane, and a pixel in front is also covered, so passing <= in_front <= covered.
  uint64_t covered, in_front, passing, discard_draws, discard_tris, discard_px;
};

// A corner after the vertex program, or a clip vertex.
struct corner_t {
  // Clip-space values before the divide. No z is kept, because the depth used here is derived from
  // w.
  float x, y, w;
  float colour[3];  // the hypothesis colour (vertex-colour picture)
};

// What one field's walk keeps.
struct field_t {
  const r3d_frame_t* build;
  const r3d_gpu_frame_t* g;
  planes_t p;
  // One record per draw, with at least one even for an empty field. draw_ctx_t keeps pointers into
  // it, so it must not be resized while draws run.
  std::vector<draw_rec_t> recs;
  totals_t t{};
  float near_w;
  int hypothesis;  // -1: no vertex-colour picture
  std::string trace;
  bool tracing;
};

// ---- the vertex-colour hypotheses ----

void hypothesis_colour(const field_t& f, const gm_vertex_t& v, const r3d_gpu_inst_t& inst, const r3d_gpu_vp_t& vp,
                       int h, float out[3]) {
  const r3d_gpu_frame_t& g = *f.g;
  uint32_t c = v.direct_colour;
  if (v.state & k_gm_table_colour) {
    // Each table slot spans 4096 words and the index is masked to stay inside its slot: slot 2
    // with index 5 reads word 8197. A missing table or a slot past nctab gives black.
    const uint64_t at = uint64_t(inst.iu[0]) * k_table_words + (v.colour_index & (k_table_words - 1));
    c = g.ctab && inst.iu[0] < g.nctab ? g.ctab[at] : 0;
  }
  float rgb[3] = {float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f};
  const float n_scale = h == 4 ? 1.0f : inst.im[1];
  const float* rows[3] = {inst.r0, inst.r1, inst.r2};
  float k = 1;
  if (v.state & k_gm_lit) {
    float sun;
    if (v.state & k_gm_fixed) {
      sun = v.shade;
    } else {
      float n[3];
      for (int r = 0; r < 3; ++r)
        n[r] = v.side * n_scale * (rows[r][0] * v.normal[0] + rows[r][1] * v.normal[1] + rows[r][2] * v.normal[2]);
      sun = vp.sun[0] * n[0] + vp.sun[1] * n[1] + vp.sun[2] * n[2];
    }
    if (h == 1) {
      sun = sun < -1 ? -1 : sun > 1 ? 1 : sun;
    } else if (h != 2) {
      // Negative light is cut to 0 when the viewport asks for it or when the combined alpha falls
      // below the opaque limit; otherwise it may go down to -1. A sun term of -0.4 therefore
      // becomes 0 in the first case and stays -0.4 in the second.
      const bool no_negative = vp.no_negative_light || inst.im[0] * v.material_alpha < k_opaque_alpha;
      if (sun > 1)
        sun = 1;
      else if (sun < -1)
        sun = no_negative ? 0.0f : -1.0f;
      else if (no_negative && sun < 0)
        sun = 0;
    }
    const float intensity = sun * vp.sun_level + (h == 3 ? 0.0f : vp.ambient);
    // The upper limit of 1 applies to the sum of sun and ambient, and only in the light-clamp
    // step; in other steps a lit corner may exceed its base colour, and channel cuts it at 255
    // later.
    k = g.step == r3d_model_words::k_step_light_clamp && intensity > 1 ? 1.0f : intensity;
  } else if (g.step == r3d_model_words::k_step_luminous_boost) {
    k = (v.state & k_gm_fixed) ? 1 + v.shade + vp.ambient : 1.5f;
  }
  for (int i = 0; i < 3; ++i) out[i] = rgb[i] * k;
  if (h == 5) {
    const float fy = v.side * (inst.r1[0] * v.face_normal[0] + inst.r1[1] * v.face_normal[1] + inst.r1[2] * v.face_normal[2]);
    if (fy < 0) out[0] = out[1] = out[2] = 0;
  }
}

// ---- text ----

void append(std::string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* s, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf answers the length the text would have needed, so a longer result is cut to the 1023
  // characters the buffer really holds, and a negative answer appends nothing.
  if (n > 0) s->append(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// Writes one text line per corner: draw, triangle and corner numbers, the view position worked out
// here from the instance rows, the vertex program's output, then its inputs. The rows and light
// values use nine significant digits, enough to read a float back exactly.
void trace_corner(field_t* f, uint32_t draw, uint32_t tri, int corner, const gm_vertex_t& v, const r3d_gpu_inst_t& inst,
                  const r3d_gpu_vp_t& vp, const r3d_vertex_t& out) {
  const float* rows[3] = {inst.r0, inst.r1, inst.r2};
  float view[3];
  for (int r = 0; r < 3; ++r)
    view[r] = rows[r][0] * v.position[0] + rows[r][1] * v.position[1] + rows[r][2] * v.position[2] + rows[r][3];
  std::string& s = f->trace;
  append(&s, "%u %u %d vv %g %g %g clip %g %g %g col %g %g %g in", draw, tri, corner, view[0], view[1], view[2],
         out.position[0], out.position[1], out.position[3], out.colour[0], out.colour[1], out.colour[2]);
  r3d_d9_vertex_t packed;
  r3d_d9_pack_vertex(&v, &packed);
  for (float x : packed.f) append(&s, " %g", x);
  s += " mv";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) append(&s, " %.9g", rows[r][c]);
  append(&s, " inst %.9g %.9g vp %.9g %.9g %.9g %.9g %.9g %d\n", inst.im[0], inst.im[1], vp.sun[0], vp.sun[1],
         vp.sun[2], vp.sun_level, vp.ambient, f->g->step);
}

// ---- the raster ----

// The polygon clipped against w = near: corners in front kept in order,
// each crossing edge a vertex on the plane.
int clip_near(const corner_t in[3], float near_w, corner_t out[4]) {
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const corner_t& a = in[i];
    const corner_t& b = in[(i + 1) % 3];
    const bool a_in = a.w >= near_w, b_in = b.w >= near_w;
    if (a_in) out[n++] = a;
    if (a_in != b_in) {
      // The ends lie on different sides, so the divisor cannot be 0. With near 0.125, a.w 0.625
      // and b.w -0.375, s is -0.5 / -1 = 0.5. Interpolating before the divide by w keeps the new
      // vertex on the original edge.
      const float s = (near_w - a.w) / (b.w - a.w);
      corner_t c;
      c.x = a.x + (b.x - a.x) * s;
      c.y = a.y + (b.y - a.y) * s;
      // Set outright and not interpolated, so that rounding cannot leave the vertex slightly
      // behind the plane; its depth near / w is then exactly 1.
      c.w = near_w;
      for (int k = 0; k < 3; ++k) c.colour[k] = a.colour[k] + (b.colour[k] - a.colour[k]) * s;
      if (n < 4) out[n++] = c;
    }
  }
  return n;
}

struct window_t {
  // Pixel bounds cut to the canvas, with x1 and y1 exclusive. The floats below keep the uncut
  // viewport, because projection must not shift when part of the viewport lies off the canvas.
  int x0, y0, x1, y1;
  float vx, vy, vw, vh;
};

struct tri_paint_t {
  uint32_t draw;
  uint32_t tri;
  uint8_t flags;
  uint8_t state;
  uint8_t kill;
};

// Rounds to the nearest byte, so 0.5 gives 128. The negated test also sends NaN to 0, which a
// plain c < 0 would let through to the conversion.
uint8_t channel(float v) {
  const float c = v * 255.0f + 0.5f;
  if (!(c >= 0)) return 0;
  return c > 255 ? 255 : uint8_t(c);
}

// Paints one triangle of the clipped fan by testing each pixel centre in its bounding box. The
// corners must have w at or beyond the near plane, which draw_triangle ensures by clipping;
// otherwise the divides below would fold points from behind the viewer onto the canvas.
void raster_tri(field_t* f, const window_t& win, const corner_t* c[3], const tri_paint_t& t, draw_rec_t* rec) {
  float X[3], Y[3], D[3];
  for (int k = 0; k < 3; ++k) {
    X[k] = win.vx + (c[k]->x / c[k]->w * 0.5f + 0.5f) * win.vw;
    // Clip-space y points up and canvas rows run down, hence the subtraction.
    Y[k] = win.vy + (0.5f - c[k]->y / c[k]->w * 0.5f) * win.vh;
    // Runs from 1 at the near plane towards 0 with distance. Being proportional to 1 / w it is
    // linear on the screen, so plain barycentric weights interpolate it correctly.
    D[k] = f->near_w / c[k]->w;
  }
  const float area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  // Drops degenerate triangles and those with infinite or NaN corners. The sign of the area is
  // kept, and dividing the weights by it makes both windings pass the inside test; culling has
  // already been settled by the vertex program.
  if (!(area != 0) || !std::isfinite(area)) return;
  const float left = std::fmin(X[0], std::fmin(X[1], X[2])), right = std::fmax(X[0], std::fmax(X[1], X[2]));
  const float top = std::fmin(Y[0], std::fmin(Y[1], Y[2])), bottom = std::fmax(Y[0], std::fmax(Y[1], Y[2]));
  // The box is cut to the window, whose bounds lie within the canvas, and this keeps the plane
  // index below in range. The extra pixel on the far sides is harmless because the weights decide
  // coverage.
  const int px0 = std::max(win.x0, int(kt_sat_i32(left))), py0 = std::max(win.y0, int(kt_sat_i32(top)));
  const int px1 = std::min(win.x1 - 1, int(kt_sat_i32(right)) + 1);
  const int py1 = std::min(win.y1 - 1, int(kt_sat_i32(bottom)) + 1);
  planes_t& p = f->p;
  for (int py = py0; py <= py1; ++py) {
    for (int px = px0; px <= px1; ++px) {
      const float sx = float(px) + 0.5f, sy = float(py) + 0.5f;
      const float b0 = ((X[1] - sx) * (Y[2] - sy) - (X[2] - sx) * (Y[1] - sy)) / area;
      const float b1 = ((X[2] - sx) * (Y[0] - sy) - (X[0] - sx) * (Y[2] - sy)) / area;
      const float b2 = ((X[0] - sx) * (Y[1] - sy) - (X[1] - sx) * (Y[0] - sy)) / area;
      // Edges count as inside, so a centre exactly on an edge shared by two triangles is counted
      // as covered by both. If their depths are equal there, the strict test below leaves the
      // pixel with the first.
      if (!(b0 >= 0 && b1 >= 0 && b2 >= 0)) continue;
      const float d = b0 * D[0] + b1 * D[1] + b2 * D[2];
      const size_t at = size_t(py) * size_t(p.w) + size_t(px);
      f->t.covered++;
      if (t.kill) f->t.discard_px++;
      // Counted before the depth test and against the solid plane, so that it measures what would
      // still be shaded if discarding draws contributed no early rejection.
      if (d > p.solid[at]) f->t.in_front++;
      if (!(d > p.depth[at])) continue;
      f->t.passing++;
      rec->drawn_px++;
      // State 2 tests depth but does not write it. Such a draw still becomes the pixel's owner,
      // and a later draw behind it can take the pixel if it beats the depth stored earlier.
      if (t.state != 2) {
        p.depth[at] = d;
        if (!t.kill) p.solid[at] = d;
      }
      // Draw numbers from 65534 up share the value 0xFFFF, and the final count of won pixels
      // leaves that value out because it no longer names one draw.
      p.owner[at] = t.draw + 1 >= k_owner_most ? k_owner_most : uint16_t(t.draw + 1);
      p.flags[at] = t.flags;
      // The upper half holds the draw number plus one and the lower half the triangle number: draw
      // 2, triangle 5 gives 0x00030005. Triangle numbers past 65535 wrap.
      if (!p.tri_owner.empty()) p.tri_owner[at] = int32_t(uint32_t(t.draw + 1) << 16 | (t.tri & 0xFFFF));
      if (!p.vcol.empty()) {
        // Colour, unlike depth, needs perspective correction. Midway on the screen between corners
        // with w 1 and 3, the terms are 0.5 and 0.167, so the nearer corner gets weight 0.75 and
        // the farther one 0.25.
        const float q0 = b0 / c[0]->w, q1 = b1 / c[1]->w, q2 = b2 / c[2]->w, sum = q0 + q1 + q2;
        for (int k = 0; k < 3; ++k)
          p.vcol[at * 3 + size_t(k)] =
              channel((q0 * c[0]->colour[k] + q1 * c[1]->colour[k] + q2 * c[2]->colour[k]) / sum);
      }
    }
  }
}

// ---- one draw ----

window_t window_of(const field_t& f, const r3d_vp_t& vp) {
  window_t w;
  w.x0 = vp.x < 0 ? 0 : int(kt_sat_i32(vp.x));
  w.y0 = vp.y < 0 ? 0 : int(kt_sat_i32(vp.y));
  // Adding 0.999 before the conversion makes a partly covered last column or row count as part of
  // the window, and the canvas size then limits it.
  w.x1 = std::min(f.p.w, int(kt_sat_i32(vp.x + vp.width + 0.999f)));
  w.y1 = std::min(f.p.h, int(kt_sat_i32(vp.y + vp.height + 0.999f)));
  w.vx = vp.x;
  w.vy = vp.y;
  w.vw = vp.width;
  w.vh = vp.height;
  return w;
}

// Runs for triangles that were not culled, including those wholly behind the near plane, so w_min
// can be negative. The lit and fixed counts are per corner, up to three for a triangle; the colour
// range follows the largest channel.
void note_corner(draw_rec_t* rec, const gm_vertex_t& v, const r3d_vertex_t& out) {
  const float w = out.position[3];
  rec->w_min = std::fmin(rec->w_min, w);
  rec->w_max = std::fmax(rec->w_max, w);
  const float c = std::fmax(out.colour[0], std::fmax(out.colour[1], out.colour[2]));
  rec->c_min = std::fmin(rec->c_min, c);
  rec->c_max = std::fmax(rec->c_max, c);
  if (v.state & k_gm_lit) rec->lit++;
  if (v.state & k_gm_fixed) {
    rec->fixed++;
    rec->sh_min = std::fmin(rec->sh_min, v.shade);
    rec->sh_max = std::fmax(rec->sh_max, v.shade);
  }
}

// The triangle's classes from its corners' batches, and its pixel flags.
uint8_t classify(field_t* f, draw_rec_t* rec, const r3d_batch_t& third, const gm_vertex_t& first,
                 const r3d_gpu_inst_t& inst) {
  const r3d_gpu_frame_t& g = *f->g;
  // Texture formats above 11 are counted in slot 11, and slot 12 is kept for untextured triangles.
  // Each triangle that was not culled adds to exactly one slot, so the slots sum to tris minus
  // culled.
  const int format = (third.flags & k_batch_textured) ? std::min(int(third.format), k_formats - 1) : k_untextured;
  rec->formats[format]++;
  f->t.formats[format]++;
  uint8_t flags = 0;
  if (third.flags & k_batch_contour) {
    rec->alpha_test++;
    f->t.alpha_test++;
    flags |= k_px_alpha_test;
  }
  if (third.flags & k_batch_tex_alpha) {
    rec->tex_alpha++;
    f->t.tex_alpha++;
  }
  if (third.flags & k_batch_translucent) {
    // Counted per triangle from the batch and kept in the draw's record alone; the field's blended
    // total counts draws by their state, in draw_one.
    rec->blend++;
    flags |= k_px_blended;
  }
  if (first.state & k_gm_table_colour) {
    rec->ctab++;
    const uint64_t at = uint64_t(inst.iu[0]) * k_table_words + (first.colour_index & (k_table_words - 1));
    // Counts triangles whose first corner finds no table, a slot out of range or a word with zero
    // colour bits; the top byte is ignored.
    if (!g.ctab || inst.iu[0] >= g.nctab || (g.ctab[at] & 0xFFFFFF) == 0) rec->ctab_black++;
    flags |= k_px_table;
  }
  return flags;
}

// What one draw's triangles share.
struct draw_ctx_t {
  uint32_t k;
  const r3d_gpu_draw_t* d;
  const r3d_vp_t* vp;
  const r3d_gpu_vp_t* gvp;
  const r3d_gpu_inst_t* inst;
  window_t win;
  draw_rec_t* rec;
};

// The corners of the triangle at index position t through the vertex
// program; false when one is out of range or culled.
bool corners_of(const field_t& f, const draw_ctx_t& dc, uint32_t t, r3d_vertex_t out[3], r3d_batch_t batch[3],
                const gm_vertex_t* v[3]) {
  const r3d_gpu_frame_t& g = *f.g;
  for (uint32_t c = 0; c < 3; ++c) {
    const uint64_t at = uint64_t(dc.d->first_index) + t + c;
    // Index positions are added in 64 bits so that a large first_index cannot wrap. A position
    // past the index list becomes UINT64_MAX, which the following range test rejects.
    const uint64_t vertex = at < g.nidx ? uint64_t(g.idx[at]) + dc.d->base_vertex : UINT64_MAX;
    if (vertex >= g.nverts) return false;
    v[c] = &g.verts[vertex];
    // A failure leaves the remaining corners unfilled, so the caller must not read out, batch or v
    // after false.
    if (!r3d_gpu_vs_ref(v[c], dc.inst, dc.gvp, g.step, g.ctab, g.nctab, dc.vp->spot_on, &out[c], &batch[c])) return false;
  }
  return true;
}

void draw_triangle(field_t* f, const draw_ctx_t& dc, uint32_t t) {
  draw_rec_t* rec = dc.rec;
  const uint32_t tri = t / 3;
  rec->tris++;
  f->t.tris++;
  r3d_vertex_t out[3];
  r3d_batch_t batch[3];
  const gm_vertex_t* v[3];
  if (!corners_of(*f, dc, t, out, batch, v)) {
    rec->culled++;
    f->t.culled++;
    return;
  }
  corner_t corners[3];
  int behind = 0;
  for (int c = 0; c < 3; ++c) {
    // Corners are noted and traced before the near-plane decision, so the table and trace also
    // describe triangles that paint nothing.
    note_corner(rec, *v[c], out[c]);
    if (out[c].position[3] < f->near_w) behind++;
    if (f->tracing) trace_corner(f, dc.k, tri, c, *v[c], *dc.inst, *dc.gvp, out[c]);
    corners[c] = corner_t{out[c].position[0], out[c].position[1], out[c].position[3], {0, 0, 0}};
    if (f->hypothesis >= 0) hypothesis_colour(*f, *v[c], *dc.inst, *dc.gvp, f->hypothesis, corners[c].colour);
  }
  // The batch comes from the third corner and the vertex state from the first.
  uint8_t flags = classify(f, rec, batch[2], *v[0], *dc.inst);
  if (behind == 3) {
    rec->behind++;
    f->t.behind++;
    return;
  }
  corner_t poly[4];
  int n = 3;
  if (behind) {
    rec->straddle++;
    f->t.straddle++;
    flags |= k_px_clipped;
    n = clip_near(corners, f->near_w, poly);
  } else {
    std::memcpy(poly, corners, sizeof corners);
  }
  for (int i = 0; i < n; ++i) {
    // Distance in pixels from the viewport's centre, taken after clipping so that w is not near 0.
    // With x / w of 40 and a width of 496 it is 9920, past the limit of 8192. The triangle is
    // flagged and counted but still drawn.
    const float gx = poly[i].x / poly[i].w * 0.5f * dc.vp->width, gy = poly[i].y / poly[i].w * 0.5f * dc.vp->height;
    if (gx > k_guard || gx < -k_guard || gy > k_guard || gy < -k_guard) flags |= k_px_guard;
  }
  if (flags & k_px_guard) {
    rec->guard++;
    f->t.guard++;
  }
  const tri_paint_t paint{dc.k, tri, flags, dc.d->state, dc.d->kill};
  // The clipped polygon is convex, so a fan from vertex 0 covers it: four vertices give 0-1-2 and
  // 0-2-3, three give a single triangle.
  for (int i = 1; i + 1 < n; ++i) {
    const corner_t* fan[3] = {&poly[0], &poly[i], &poly[i + 1]};
    raster_tri(f, dc.win, fan, paint, rec);
  }
}

void draw_one(field_t* f, uint32_t k, int* have_group, int32_t* group) {
  const r3d_gpu_frame_t& g = *f->g;
  const r3d_gpu_draw_t& d = g.draws[k];
  // A draw with a viewport or instance out of range leaves its record fresh and does not touch the
  // depth group.
  if (d.viewport >= f->build->viewport_count || d.instance >= g.ninst) return;
  const r3d_vp_t& vp = f->build->viewports[d.viewport];
  const draw_ctx_t dc{k, &d, &vp, &g.vp[d.viewport], &g.inst[d.instance], window_of(*f, vp), &f->recs[k]};
  // Consecutive draws of equal priority share depth. A change clears both planes, so the new group
  // paints over the old one whatever its distance, and a priority that comes back later starts
  // afresh. The owner and flag planes are kept, since they describe the final picture.
  if (!*have_group || vp.priority != *group) {
    std::fill(f->p.depth.begin(), f->p.depth.end(), 0.0f);
    std::fill(f->p.solid.begin(), f->p.solid.end(), 0.0f);
    *have_group = 1;
    *group = vp.priority;
  }
  if (d.kill) {
    f->t.discard_draws++;
    f->t.discard_tris += d.index_count / 3;
  }
  if (d.state != 0) f->t.blended_draws++;
  if (d.state == 2) f->t.no_depth_draws++;
  // One or two leftover indices are ignored: seven indices give triangles at 0 and 3, in step with
  // the index_count / 3 counted above.
  for (uint32_t t = 0; t + 2 < d.index_count; t += 3) draw_triangle(f, dc, t);
}

// ---- the files ----

std::string path_of(const char* name) {
  if (g_folder.empty()) return name;
  return g_folder + "/" + name;
}

void write_file(const char* name, const void* bytes, size_t n) { (void)os_file_replace(path_of(name).c_str(), bytes, n); }

// Written low byte first whatever the host's byte order, which fixes the layout of the dumps.
void put_u16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>* out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

std::string draws_text(const field_t& f, uint64_t field) {
  const r3d_gpu_frame_t& g = *f.g;
  std::string s;
  append(&s,
         "# field %llu canvas %dx%d depth_k %g: draw vp pri state inst model base first tris culled behind straddle "
         "wmin wmax drawn_px won_px atest texa blend f0..f11 untex guard ctab ctab0 slot lit fixed cmin cmax shmin "
         "shmax | vp x y w h\n",
         (unsigned long long)field, f.p.w, f.p.h, double(f.near_w));
  for (uint32_t k = 0; k < g.ndraws; ++k) {
    const r3d_gpu_draw_t& d = g.draws[k];
    const draw_rec_t& r = f.recs[k];
    // Repeats draw_one's test, because skipped draws still get a row here, with zeros for what
    // cannot be looked up; this keeps row numbers equal to draw numbers. The values must follow
    // the order of the heading line.
    const bool known = d.viewport < f.build->viewport_count && d.instance < g.ninst;
    const r3d_vp_t vp = known ? f.build->viewports[d.viewport] : r3d_vp_t{};
    const uint32_t model = known && g.meta ? g.meta[d.instance].model : 0;
    const uint32_t slot = known ? g.inst[d.instance].iu[0] : 0;
    append(&s, "%u %u %d %u %u %06X %d %u %u %u %u %u %g %g %u %u %u %u %u", k, d.viewport, vp.priority, d.state,
           d.instance, model, int32_t(d.base_vertex), d.first_index, r.tris, r.culled, r.behind, r.straddle,
           double(shown_min(r.w_min)), double(shown_max(r.w_max)), r.drawn_px, r.won_px, r.alpha_test, r.tex_alpha,
           r.blend);
    for (uint32_t n : r.formats) append(&s, " %u", n);
    append(&s, " %u %u %u %u %u %u %g %g %g %g | %g %g %g %g\n", r.guard, r.ctab, r.ctab_black, slot, r.lit, r.fixed,
           double(shown_min(r.c_min)), double(shown_max(r.c_max)), double(shown_min(r.sh_min)),
           double(shown_max(r.sh_max)), double(vp.x), double(vp.y), double(vp.width), double(vp.height));
  }
  return s;
}

void write_files(const field_t& f, uint64_t field) {
  char name[96];
  const std::string text = draws_text(f, field);
  std::snprintf(name, sizeof name, "d9draws_%06llu.txt", (unsigned long long)field);
  write_file(name, text.data(), text.size());
  const size_t pixels = size_t(f.p.w) * size_t(f.p.h);
  std::vector<uint8_t> ids;
  // Twelve bytes of header, then two bytes of owner and one of flags per pixel, as two separate
  // planes. A 496 by 384 canvas makes 571,404 bytes.
  ids.reserve(12 + pixels * 3);
  ids.insert(ids.end(), {'D', '9', 'I', 'D'});
  put_u32(&ids, uint32_t(f.p.w));
  put_u32(&ids, uint32_t(f.p.h));
  for (uint16_t o : f.p.owner) put_u16(&ids, o);
  ids.insert(ids.end(), f.p.flags.begin(), f.p.flags.end());
  std::snprintf(name, sizeof name, "d9ids_%06llu.bin", (unsigned long long)field);
  write_file(name, ids.data(), ids.size());
  if (!f.p.tri_owner.empty()) {
    std::vector<uint8_t> tri;
    tri.reserve(pixels * 4);
    for (int32_t o : f.p.tri_owner) put_u32(&tri, uint32_t(o));
    std::snprintf(name, sizeof name, "d9tripx_%06llu.bin", (unsigned long long)field);
    write_file(name, tri.data(), tri.size());
  }
  if (f.tracing) {
    std::snprintf(name, sizeof name, "d9tris_%06llu.txt", (unsigned long long)field);
    write_file(name, f.trace.data(), f.trace.size());
  }
}

void write_vcol(const field_t& f, uint64_t field) {
  char name[96];
  std::snprintf(name, sizeof name, "d9oravcol%d_%06llu.ppm", f.hypothesis, (unsigned long long)field);
  std::string ppm;
  append(&ppm, "P6\n%d %d\n255\n", f.p.w, f.p.h);
  // The pixels may contain zero bytes, so they are appended with an explicit length.
  ppm.append(reinterpret_cast<const char*>(f.p.vcol.data()), f.p.vcol.size());
  write_file(name, ppm.data(), ppm.size());
  kt_log_write("[d9-frame] field %llu: wrote %s (the vertex colour, hypothesis %d)\n", (unsigned long long)field, name,
               f.hypothesis);
}

// ---- the lines ----

void print_lines(const field_t& f, uint64_t field, int32_t ranges, uint64_t vertices, int whole) {
  const r3d_gpu_frame_t& g = *f.g;
  uint32_t winning = 0;
  for (const draw_rec_t& r : f.recs) winning += r.won_px > 0;
  if (g.ndraws == 0) winning = 0;
  const totals_t& t = f.t;
  kt_log_write(
      "[d9-frame] field %llu: %u draws (%u win pixels), %u instances, %u triangles: %u culled, %u behind the near "
      "plane (w < %g), %u straddling it, %u past the guard band; formats (triangles) f0 %u f1 %u f2 %u f3 %u f4 %u f5 "
      "%u f6 %u f7 %u f8 %u f9 %u f10 %u f11 %u untextured %u; alpha-test %u, texture alpha %u; draws blended %u (no "
      "depth write %u); colour tables %u; uploads %s%u ranges, %lu vertices\n",
      (unsigned long long)field, g.ndraws, winning, g.ninst, t.tris, t.culled, t.behind, double(f.near_w), t.straddle,
      t.guard, t.formats[0], t.formats[1], t.formats[2], t.formats[3], t.formats[4], t.formats[5], t.formats[6],
      t.formats[7], t.formats[8], t.formats[9], t.formats[10], t.formats[11], t.formats[12], t.alpha_test,
      t.tex_alpha, t.blended_draws, t.no_depth_draws, g.nctab, whole ? "THE WHOLE ARENA, " : "", uint32_t(ranges),
      (unsigned long)vertices);
  // Cannot be 0, since the width was made at least 1 and the row count is fixed. On 496 by 384,
  // 380,928 covered pixels print as 2.00.
  const double area = double(f.p.w) * double(f.p.h);
  kt_log_write(
      "[d9-cost] field %llu: pixels shaded per canvas pixel (%dx%d): %.2f covered (round 15: every one shaded -- no "
      "draw wrote the hierarchical Z), %.2f in front of the no-discard draws' depth (round 16 with an ideal "
      "hierarchical Z), %.2f passing the depth test; draws with the discarding shader %llu of %u (%llu triangles), "
      "their pixels %.2f\n",
      (unsigned long long)field, f.p.w, f.p.h, double(t.covered) / area, double(t.in_front) / area,
      double(t.passing) / area, (unsigned long long)t.discard_draws, g.ndraws, (unsigned long long)t.discard_tris,
      double(t.discard_px) / area);
}

int oracle_wanted(uint64_t field) { return r3d_d9_shot_listed(field); }

const r3d_d9_oracle_t k_oracle_row{oracle_wanted, r3d_d9_oracle};

}  // namespace

// An empty item reads as 0 and parsing goes on, so "12,,30" gives 12, 0, 30. In "12,x,30" the x
// also reads as 0 but is not followed by a comma, so the list ends as 12, 0. A trailing comma adds
// nothing.
int r3d_d9_shot_parse(const char* text, uint64_t out[k_d9_shot_most]) {
  int n = 0;
  const char* at = text;
  while (at && *at && n < k_d9_shot_most) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(at, &end, 10);
    out[n++] = end == at ? 0 : uint64_t(v);
    if (*end != ',') break;
    at = end + 1;
  }
  return n;
}

int r3d_d9_shot_listed(uint64_t field) {
  {
    // The lock covers the one-time parse; the search below runs without it and relies on the list
    // staying unchanged until a reset.
    std::lock_guard<std::mutex> hold(g_shots_lock);
    if (!g_shots_read) shots_read();
    g_shots_read = true;
  }
  for (int i = 0; i < g_shot_count; ++i)
    if (g_shots[i] == field) return 1;
  return 0;
}

void r3d_d9_oracle(const r3d_frame_t* build, uint64_t field, int width, int32_t ranges, uint64_t vertices, int whole,
                   float near_w) {
  if (!build || !build->gpu) return;
  field_t f{};
  f.build = build;
  f.g = build->gpu;
  f.near_w = near_w;
  f.p.w = width < 1 ? k_d9_oracle_width_default : width;
  const size_t pixels = size_t(f.p.w) * size_t(f.p.h);
  f.p.depth.assign(pixels, 0.0f);
  f.p.solid.assign(pixels, 0.0f);
  f.p.owner.assign(pixels, 0);
  f.p.flags.assign(pixels, 0);
  // The spare record for an empty field keeps recs from being empty.
  f.recs.assign(f.g->ndraws ? f.g->ndraws : 1, fresh_rec());
  f.tracing = kt_switch_set(kt_sw::KT_D9_ORA_TRIS) != 0;
  if (f.tracing) f.p.tri_owner.assign(pixels, 0);
  int32_t h = -1;
  f.hypothesis = kt_switch_number(kt_sw::KT_D9_ORA_VCOL, &h) && h >= 0 ? int(h) : -1;
  if (f.hypothesis >= 0) f.p.vcol.assign(pixels * 3, 0);
  int have_group = 0;
  int32_t group = 0;
  for (uint32_t k = 0; k < f.g->ndraws; ++k) draw_one(&f, k, &have_group, &group);
  // Runs after the last draw, when the owner plane is final. A draw's won_px is thus at most its
  // drawn_px, and the difference is what later painting took away.
  for (uint16_t o : f.p.owner)
    if (o && o != k_owner_most && o - 1u < f.g->ndraws) f.recs[o - 1u].won_px++;
  print_lines(f, field, ranges, vertices, whole);
  write_files(f, field);
  kt_log_write("[d9-frame] field %llu: wrote %sd9draws_%06llu.txt and %sd9ids_%06llu.bin (%dx%d)\n",
               (unsigned long long)field, "", (unsigned long long)field, "", (unsigned long long)field, f.p.w, f.p.h);
  if (f.hypothesis >= 0) write_vcol(f, field);
}

void r3d_d9_oracle_install() { r3d_d9_set_oracle(&k_oracle_row); }

void r3d_d9_oracle_folder(const char* folder) { g_folder = folder ? folder : ""; }

void r3d_d9_oracle_reset() {
  std::lock_guard<std::mutex> hold(g_shots_lock);
  g_shots_read = false;
  g_shot_count = 0;
  g_folder.clear();
}
