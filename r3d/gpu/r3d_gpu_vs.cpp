// The GPU vertex program stated on the CPU, the comparison of a field's two
// paths, and the statistics of extrapolated poses. gm_vs follows the CPU
// model decode's arithmetic operation by operation (same operands, same
// order, no fused multiply-add), so that for every polygon the CPU path
// draws it gives the CPU vertex to the bit; only the back-face test works
// from the polygon's model-space position sum, as the vertex program must.
#include "r3d/gpu/r3d_gpu_vs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "r3d/gpu/r3d_gpu_cache.h"
#include "r3d/walk/r3d_drawlist.h"
#include "r3d/walk/r3d_model_words.h"
#include "r3d/walk/r3d_work.h"
#include "runtime/core/log.h"

namespace {

using namespace r3d_model_words;

// ---- the vertex program ----

constexpr uint32_t k_tex_x_mask = 2047;
// The texture word keeps x in bits 0-10, y in bits 11-20 and the page in bit 21, so this mask
// isolates y from the page once the word is shifted.
constexpr uint32_t k_tex_y_mask = 1023;
// Follows pages 0 and 1, so with 1024 rows to a page its first row is 2048.
constexpr uint32_t k_private_page = 2;
constexpr uint32_t k_page_rows = 1024;
// The two bits of k_gm_tex_alpha are tested separately: bit 8 reaches the batch as the texture
// alpha flag of textured polygons, bit 9 as the translucent flag whether textured or not.
constexpr uint32_t k_tex_alpha_bit = 1u << 8;
constexpr uint32_t k_translucent_bit = 1u << 9;

// Borrows the instance's three matrix rows. Each must hold four floats, the translation last,
// because place and faces_away read element 3.
struct rows_t {
  const float* r[3];
};

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Leaves the translation out, as directions need. The output must not overlap v: out[0] is written
// before v[0] is read again for the second row.
void rotate(const rows_t& m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m.r[r][0] * v[0] + m.r[r][1] * v[1] + m.r[r][2] * v[2];
}

void place(const rows_t& m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m.r[r][0] * v[0] + m.r[r][1] * v[1] + m.r[r][2] * v[2] + m.r[r][3];
}

// S' . N' > 0: the side the vertex belongs to faces away. A NaN draws.
bool faces_away(const gm_vertex_t& v, const rows_t& m) {
  // The position sum is the sum of the polygon's 3 or 4 corners, so the translation has to be
  // added once per corner. With four corners and a z translation of -10 the rotated sum gets -40.
  // The sum points the same way as the centre seen from the eye, so no division is needed for a
  // sign test.
  float sum[3], n[3];
  rotate(m, v.position_sum, sum);
  for (int r = 0; r < 3; r++) sum[r] += v.vertex_count * m.r[r][3];
  rotate(m, v.face_normal, n);
  for (float& c : n) c = v.side * c;
  return dot(sum, n) > 0;
}

// The 64-bit product keeps a large table number from wrapping back into range. A null table or an
// entry past the end gives 0, which base_colour turns into black.
uint32_t table_entry(const uint32_t* ctab, uint32_t nctab, uint32_t table, uint32_t index) {
  const uint64_t at = uint64_t(table) * k_gd_ctab_words + index;
  return ctab && at < uint64_t(nctab) * k_gd_ctab_words ? ctab[at] : 0;
}

// The table number comes from the instance, the index from the vertex, so one cached mesh can be
// drawn with different colour tables without a rebuild.
void base_colour(const gm_vertex_t& v, const r3d_gpu_inst_t& inst, const uint32_t* ctab, uint32_t nctab, float rgb[3]) {
  const uint32_t c =
      (v.state & k_gm_table_colour) ? table_entry(ctab, nctab, inst.iu[0], v.colour_index) : v.direct_colour;
  rgb[0] = float((c >> 16) & 0xFF) / 255.0f;
  rgb[1] = float((c >> 8) & 0xFF) / 255.0f;
  rgb[2] = float(c & 0xFF) / 255.0f;
}

// Limits the light to -1..1, or to 0..1 when the viewport forbids negative light or the polygon is
// translucent. A value of -0.4 stays -0.4 on an opaque polygon but becomes 0 on one with alpha
// 0.5.
float clamp_light(float s, const r3d_gpu_vp_t& vp, float alpha) {
  const bool no_negative = vp.no_negative_light || alpha < k_opaque_alpha;
  if (s > 1) return 1;
  if (s < -1) return no_negative ? 0 : -1;
  if (s < 0 && no_negative) return 0;
  return s;
}

// Smooth polygons raise the clamped light s to a power. Others ignore s and use the z component of
// the sun direction reflected about the normal, with no exponent. The 6-bit level maps 0..63 to
// 0..1 before the sun level scales it.
float specular_add(const gm_vertex_t& v, const r3d_gpu_vp_t& vp, float s, const float n[3]) {
  const float level = float((v.state >> k_gm_spec_level_shift) & 0x3F) / 63.0f * vp.sun_level;
  if (v.state & k_gm_smooth) {
    const int sel = (v.state >> k_gm_spec_exp_shift) & 3;
    float e = s > 0 ? s : 0;
    // Each round doubles the exponent, so three rounds turn 0.5 into 0.5 to the 8th, 0.00390625. A
    // pow call could round differently and lose bit equality with the CPU path.
    for (int i = squarings(k_exp[sel]); i > 0; i--) e *= e;
    return level * (e * k_mult[sel]);
  }
  const float e = 2 * dot(vp.sun, n) * n[2] - vp.sun[2];
  return e > 0 ? level * e : 0.0f;
}

// Expects out.colour[3] to hold the polygon's alpha already and replaces it only when a highlight
// is stronger.
void light_lit(const gm_vertex_t& v, const rows_t& m, const r3d_gpu_inst_t& inst, const r3d_gpu_vp_t& vp, int step,
               int spot, const float rgb[3], float alpha, r3d_vertex_t& out) {
  float n[3];
  rotate(m, v.normal, n);
  // The second pass of a double-sided polygon has side -1, which turns the normal towards the
  // viewer's side; the instance's factor multiplies in as well. The normal is needed even with a
  // fixed shade, since the flat highlight reads it.
  for (float& c : n) c = v.side * c * inst.im[1];
  const float s = clamp_light((v.state & k_gm_fixed) ? v.shade : dot(vp.sun, n), vp, alpha);
  const float level = s * vp.sun_level + vp.ambient;
  // With a spot light the unlit colour and the light level are also passed on separately. Without
  // one, light_term keeps the -1 that gm_vs stored.
  if (spot) {
    std::memcpy(out.light_colour, rgb, sizeof out.light_colour);
    out.light_term = level;
  }
  // At this step a level above 1 leaves the colour as it is: 0.8 at level 1.25 stays 0.8, where
  // the other steps give 1.0. Levels of 1 or less scale it in either case.
  const bool unscaled = step == k_step_light_clamp && level > 1;
  for (int c = 0; c < 3; c++) out.colour[c] = unscaled ? rgb[c] : rgb[c] * level;
  if (!(v.state & k_gm_specular)) return;
  out.specular = specular_add(v, vp, s, n);
  // A highlight on a translucent polygon may make the vertex more opaque, never less: alpha 0.4
  // with specular 0.7 gives 0.7.
  if (alpha < 1 && out.specular > alpha) out.colour[3] = out.specular;
}

// The colour passes unchanged except at the luminous boost step. There a fixed shade of 0.25 with
// ambient 0.25 gives a factor of 1.5, the same as the constant used without a fixed shade. The sun
// level plays no part.
void light_unlit(const gm_vertex_t& v, const r3d_gpu_vp_t& vp, int step, const float rgb[3], r3d_vertex_t& out) {
  float k = 1;
  if (step == k_step_luminous_boost) k = (v.state & k_gm_fixed) ? 1 + v.shade + vp.ambient : 1.5f;
  for (int c = 0; c < 3; c++) out.colour[c] = rgb[c] * k;
}

// View z is negative in front of the eye, so -view_z is the depth. Depth 100, density 0.01 and
// offset -0.5 give 0.5, and a polygon level of 8 halves that to 0.25. The clamp comes before the
// level, so levels 17 to 31 can take the result above 1, up to 1.9375.
float fog_factor(const gm_vertex_t& v, const r3d_gpu_vp_t& vp, float view_z) {
  float fog = -view_z * vp.fog_density + vp.fog_offset;
  fog = fog < 0 ? 0 : fog > 1 ? 1 : fog;
  return fog * (float((v.state >> k_gm_fog_shift) & 0x1F) / 16.0f);
}

// Flags and texture words. The translucency flags follow the polygon's
// alpha before any specular raised a vertex's.
void batch_state(const gm_vertex_t& v, const r3d_gpu_inst_t& inst, float alpha, r3d_batch_t& b) {
  if (v.state & k_gm_textured) {
    const uint32_t t = v.texture;
    // The instance's offset wraps within the 2048-texel width: x 2040 plus 16 gives 8. The y below
    // wraps within its 1024-row page, so an offset cannot move it into another page.
    const uint32_t x = ((t & k_tex_x_mask) + inst.iu[1]) & k_tex_x_mask;
    const uint32_t y = (((t >> k_gm_tex_y_shift) & k_tex_y_mask) + inst.iu[2]) & k_tex_y_mask;
    // Bit 1 of the instance word selects the private page whatever the polygon says. Otherwise bit
    // 0 flips the polygon's own page, so page 1 becomes 0 and page 0 becomes 1.
    const uint32_t page = (inst.iu[3] & 2) ? k_private_page : (((t & k_gm_tex_page) ? 1u : 0u) ^ (inst.iu[3] & 1));
    // Packs x into the low half and the absolute row into the high half; y 5 on page 2 becomes row
    // 2053.
    b.tex_origin = x | (y + page * k_page_rows) << 16;
    // Each 3-bit size code n stands for 32 << n texels, so code 3 is 256 and code 7 is 4096. Width
    // goes in the low half, height in the high half.
    b.tex_size = 32u << ((t >> k_gm_tex_width_shift) & 7) | (32u << ((t >> k_gm_tex_height_shift) & 7)) << 16;
    b.format = uint8_t((t >> k_gm_tex_format_shift) & 0xF);
    // State bits 5-7 (mirror u, mirror v, contour) move as one group to flag bits 1-3; mirror v
    // alone adds 4. Renumbering the state bits or the batch flags breaks this line.
    b.flags = k_batch_textured + 2 * ((v.state >> 5) & 7) + ((v.state & k_tex_alpha_bit) ? k_batch_tex_alpha : 0);
  }
  if (v.state & k_translucent_bit) b.flags |= k_batch_translucent;
  if (alpha < k_opaque_alpha) b.flags |= k_batch_translucent | k_batch_poly_alpha;
}

}  // namespace

// Returns 0 for an invisible or back-facing vertex, with both outputs zeroed, and 1 otherwise. The
// decision uses values shared by the whole polygon pass, so its vertices agree.
int gm_vs(const gm_vertex_t* v, const r3d_gpu_inst_t* inst, const r3d_gpu_vp_t* vp, int step, const uint32_t* ctab,
          uint32_t nctab, int spot, r3d_vertex_t* out, r3d_batch_t* batch) {
  *out = r3d_vertex_t{};
  *batch = r3d_batch_t{};
  const float alpha = v->material_alpha * inst->im[0];
  if (alpha <= 0) return 0;
  const rows_t m{{inst->r0, inst->r1, inst->r2}};
  if (faces_away(*v, m)) return 0;
  float view[3];
  place(m, v->position, view);
  // The second term is proportional to z and w is -z, so after the perspective divide it becomes a
  // constant shift of the picture centre.
  out->position[0] = vp->proj[0] * view[0] + vp->proj[1] * view[2];
  out->position[1] = vp->proj[2] * view[1] + vp->proj[3] * view[2];
  out->position[2] = k_clip_z;
  out->position[3] = -view[2];
  float rgb[3];
  base_colour(*v, *inst, ctab, nctab, rgb);
  // Must be set before lighting, since light_lit may raise it for a highlight. batch_state later
  // gets the local alpha, which is unaffected by that.
  out->colour[3] = alpha;
  out->light_term = -1;
  if (v->state & k_gm_lit) {
    light_lit(*v, m, *inst, *vp, step, spot, rgb, alpha, *out);
  } else {
    light_unlit(*v, *vp, step, rgb, *out);
  }
  out->fog = fog_factor(*v, *vp, view[2]);
  out->uv[0] = v->uv[0];
  out->uv[1] = v->uv[1];
  batch_state(*v, *inst, alpha, *batch);
  return 1;
}

int r3d_gpu_vs_ref(const gm_vertex_t* v, const r3d_gpu_inst_t* inst, const r3d_gpu_vp_t* vp, int step,
                   const uint32_t* ctab, uint32_t nctab, int spot, r3d_vertex_t* out, r3d_batch_t* batch) {
  return gm_vs(v, inst, vp, step, ctab, nctab, spot, out, batch);
}

// ---- extrapolated poses ----

namespace {

// Overshoots are kept in 256 buckets of a quarter pixel; larger ones fall
// into the last.
constexpr uint32_t k_lead_buckets = 256;
// With 256 buckets the histogram spans 64 pixels.
constexpr double k_lead_bucket_px = 0.25;
constexpr double k_lead_percentile = 0.99;

struct lead_stats_t {
  uint64_t count;
  double sum_half, sum_refresh, sum_own;
  double max_refresh;
  uint64_t half[k_lead_buckets];
  uint64_t refresh[k_lead_buckets];
};
lead_stats_t g_lead;

// Zero, negative and NaN inputs go to bucket 0. The limit is tested on the double before the
// conversion, so huge or infinite values reach the last bucket instead of overflowing the cast.
// For example 0.6 px is 2.4 widths, bucket 2.
uint32_t lead_bucket(float px) {
  if (!(px > 0)) return 0;
  const double at = double(px) / k_lead_bucket_px;
  return at < k_lead_buckets - 1 ? uint32_t(at) : k_lead_buckets - 1;
}

// The upper edge of the first bucket at which the running sum passes 99% of
// the samples; the histogram's end when none does.
double percentile_99(const uint64_t* histogram, uint64_t count) {
  // With 200 samples the sum has to pass 198, so the bucket of the 199th smallest decides; bucket
  // 2 reports 0.75. The result is a bucket edge, and overshoots beyond the histogram still report
  // as 64.
  uint64_t running = 0;
  for (uint32_t b = 0; b < k_lead_buckets; b++) {
    running += histogram[b];
    if (double(running) > k_lead_percentile * double(count)) return (b + 1) * k_lead_bucket_px;
  }
  return k_lead_buckets * k_lead_bucket_px;
}

}  // namespace

void r3d_gpu_lead_note(float half_field_px, float refresh_px, float own_motion_px) {
  g_lead.count++;
  g_lead.sum_half += half_field_px;
  g_lead.sum_refresh += refresh_px;
  g_lead.sum_own += own_motion_px;
  if (refresh_px > g_lead.max_refresh) g_lead.max_refresh = refresh_px;
  g_lead.half[lead_bucket(half_field_px)]++;
  g_lead.refresh[lead_bucket(refresh_px)]++;
}

int r3d_gpu_lead_check_line(char* text, uint32_t size) {
  if (!text || size == 0) return 0;
  text[0] = 0;
  const lead_stats_t& s = g_lead;
  if (s.count == 0) return 0;
  const double n = double(s.count);
  std::snprintf(text, size,
                "[r3d-lead] %llu blending instances: present=vsync_lead's overshoot (extrapolated pose against "
                "the next field's motion), in pixels of the 3D canvas -- half a field past: mean %.3f, 99th %% "
                "%.2f; one refresh (0.96 field) past: mean %.3f, 99th %% %.2f, max %.1f; the field's own "
                "motion on screen (one field of latency) mean %.2f px",
                (unsigned long long)s.count, s.sum_half / n, percentile_99(s.half, s.count), s.sum_refresh / n,
                percentile_99(s.refresh, s.count), s.max_refresh, s.sum_own / n);
  // Each line covers only the samples since the previous one. The reset has to follow the
  // formatting, because s refers to g_lead itself.
  r3d_gpu_lead_reset();
  return 0;
}

void r3d_gpu_lead_reset() { g_lead = lead_stats_t{}; }

// ---- the comparison of a field ----

namespace {

constexpr int k_gpu_switch_compared = 2;
// Absolute for magnitudes up to 1, relative above.
constexpr float k_tolerance = 2e-5f;
// The first differences are logged, up to these running counts.
constexpr uint32_t k_logged_draw_states = 4;
constexpr uint32_t k_logged_differences = 8;

constexpr uint32_t k_list_opaque = 0;
constexpr uint32_t k_list_translucent = 1;

// Draw passes by the polygon's flags.
constexpr uint8_t k_pass_opaque = 0;
constexpr uint8_t k_pass_texture = 1;
constexpr uint8_t k_pass_alpha = 2;

gm_cmp_counts_t g_cmp;
// One count shared by vertex, state and draw-state reports, so many of one kind use up the room of
// the others. The totals in g_cmp go on counting regardless.
uint32_t g_reports;  // differences logged
kt_log_repeat g_short_lists, g_long_lists;
bool g_report_registered;  // once a process: exit handlers cannot be removed

// Ordered from best to worst; compare_vertex relies on this when it keeps the largest.
enum class agreement { exact, close, differs };

// Both sides of one triangle.
struct triangle_t {
  r3d_vertex_t gpu[3];
  r3d_batch_t gpu_batch;
  const r3d_vertex_t* cpu;  // three vertices
  const r3d_batch_t* cpu_batch;
};

// What one field's comparison reads.
struct field_t {
  const r3d_work_t* w;
  gd_view_t view;
  const gm_vertex_t* verts;
  uint32_t nverts;
  const uint32_t* idx;
  uint32_t nidx;
  int step;
};

// The CPU triangles of one batch list in order.
struct cpu_cursor_t {
  const r3d_batch_list_t* list;
  uint32_t batch, vertex;  // the next triangle: vertex within batch
};

// Counts from the batch records alone. Triangles whose vertices lie outside the vertex array are
// counted here but skipped by next_cpu_triangle, so such a list shows up as short.
uint32_t cpu_triangles(const r3d_batch_list_t& list) {
  uint32_t n = 0;
  for (uint32_t b = 0; list.batches && b < list.count; b++) n += list.batches[b].vertex_count / 3;
  return n;
}

// The next CPU triangle whose vertices lie inside the vertex array, or
// false at the list's end.
bool next_cpu_triangle(const r3d_work_t* w, cpu_cursor_t& c, triangle_t& t) {
  while (c.list->batches && c.batch < c.list->count) {
    const r3d_batch_t& b = c.list->batches[c.batch];
    // 64 bits wide, so the bounds test below cannot wrap. A batch of 6 vertices yields triangles
    // at 0 and 3; at 6 the test fails and the cursor moves to the next batch.
    const uint64_t first = uint64_t(b.first_vertex) + c.vertex;
    if (c.vertex + 3 <= b.vertex_count && w->vertices && first + 3 <= w->vertex_count) {
      c.vertex += 3;
      t.cpu = w->vertices + first;
      t.cpu_batch = &b;
      return true;
    }
    c.batch++;
    c.vertex = 0;
  }
  return false;
}

// Equal bits count as exact, even for NaN; +0 against -0 is only close. A NaN against a number
// fails the last comparison and differs. At magnitude 500 a gap of 0.01 is allowed, at 0.5 only
// 0.00002.
agreement compare_float(float cpu, float gpu) {
  uint32_t a, b;
  std::memcpy(&a, &cpu, 4);
  std::memcpy(&b, &gpu, 4);
  if (a == b) return agreement::exact;
  const float larger = std::fmax(std::fabs(cpu), std::fabs(gpu));
  const float allowed = larger > 1 ? k_tolerance * larger : k_tolerance;
  return std::fabs(cpu - gpu) <= allowed ? agreement::close : agreement::differs;
}

// A vertex agrees as its worst float; clip z is not compared, and two
// negative light terms (no spot light) are equal.
agreement compare_vertex(const r3d_vertex_t& cpu, const r3d_vertex_t& gpu) {
  // Treats the vertex as 16 consecutive floats, with clip z at index 2 and light_term at 15.
  // Reordering r3d_vertex_t means changing these indices.
  float a[16], b[16];
  std::memcpy(a, &cpu, sizeof a);
  std::memcpy(b, &gpu, sizeof b);
  agreement worst = agreement::exact;
  for (int i = 0; i < 16; i++) {
    if (i == 2 || (i == 15 && a[i] < 0 && b[i] < 0)) continue;
    const agreement f = compare_float(a[i], b[i]);
    if (f > worst) worst = f;
  }
  return worst;
}

// Nine significant digits identify a float exactly, so differences in the last bit remain visible
// in the log.
void log_vertex(const char* side, int k, const r3d_vertex_t& v) {
  const float* f = v.position;
  kt_log_write(
      "  %s %d: pos %.9g %.9g %.9g %.9g  uv %.9g %.9g  rgba %.9g %.9g %.9g %.9g  fog %.9g  specular %.9g  light "
      "%.9g %.9g %.9g %.9g\n",
      side, k, f[0], f[1], f[2], f[3], v.uv[0], v.uv[1], v.colour[0], v.colour[1], v.colour[2], v.colour[3], v.fog,
      v.specular, v.light_colour[0], v.light_colour[1], v.light_colour[2], v.light_term);
}

// Counts per vertex but logs per triangle, printing all three corners of both sides even if only
// one differs.
void compare_vertices(const triangle_t& t, uint32_t vp, uint32_t list, uint32_t model) {
  bool differs = false;
  for (int k = 0; k < 3; k++) {
    const agreement a = compare_vertex(t.cpu[k], t.gpu[k]);
    if (a == agreement::exact) g_cmp.exact++;
    if (a == agreement::close) g_cmp.close++;
    if (a == agreement::differs) g_cmp.differing++, differs = true;
  }
  if (!differs || g_reports >= k_logged_differences) return;
  g_reports++;
  kt_log_write("[r3d-gpu] triangle differs (vp %u list %u model %06X):\n", vp, list, model);
  for (int k = 0; k < 3; k++) {
    log_vertex("cpu", k, t.cpu[k]);
    log_vertex("gpu", k, t.gpu[k]);
  }
}

void compare_state(const triangle_t& t, uint32_t model) {
  const r3d_batch_t& c = *t.cpu_batch;
  const r3d_batch_t& g = t.gpu_batch;
  if (c.flags == g.flags && c.tex_origin == g.tex_origin && c.tex_size == g.tex_size && c.format == g.format) {
    return;
  }
  g_cmp.state++;
  if (g_reports >= k_logged_differences) return;
  g_reports++;
  kt_log_write("[r3d-gpu] state differs: cpu fl %x tex %u,%u %ux%u f%u  gpu fl %x tex %u,%u %ux%u f%u (model %06X)\n",
               c.flags, c.tex_origin & 0xFFFF, c.tex_origin >> 16, c.tex_size & 0xFFFF, c.tex_size >> 16, c.format,
               g.flags, g.tex_origin & 0xFFFF, g.tex_origin >> 16, g.tex_size & 0xFFFF, g.tex_size >> 16, g.format,
               model & 0xFFFFFF);
}

// The pass a polygon of these flags belongs to.
uint8_t polygon_pass(uint32_t flags) {
  // Alpha is tested first because batch_state sets the translucent flag along with the alpha flag;
  // in the other order every alpha polygon would land in the texture pass.
  if (flags & k_batch_poly_alpha) return k_pass_alpha;
  return (flags & k_batch_translucent) ? k_pass_texture : k_pass_opaque;
}

void check_draw_state(const r3d_gpu_draw_t& d, const r3d_batch_t& b) {
  const uint8_t pass = polygon_pass(b.flags);
  if (d.state == pass) return;
  g_cmp.bad_draw_state++;
  if (g_reports > k_logged_draw_states) return;
  g_reports++;
  kt_log_write("[r3d-gpu] draw state %d, polygon state %d (flags %x)\n", d.state, pass, b.flags);
}

// Evaluates triangle n of the draw: 1 drawn, 0 culled, -1 when the draw
// points outside the arenas or the frame's records.
int evaluate(const field_t& f, const r3d_gpu_draw_t& d, uint32_t n, triangle_t& t) {
  if (d.instance >= f.view.ninst || d.viewport >= k_r3d_max_viewports) return -1;
  const r3d_gpu_inst_t& inst = f.view.inst[d.instance];
  const r3d_gpu_vp_t& vp = f.view.vp[d.viewport];
  const int spot = f.w->viewports[d.viewport].spot_on;
  // A culled vertex does not end the loop: the remaining indices are still checked, so a bad index
  // reports -1 rather than a cull.
  int drawn = 1;
  for (uint32_t k = 0; k < 3; k++) {
    const uint64_t at = uint64_t(d.first_index) + 3ull * n + k;
    if (at >= f.nidx) return -1;
    const uint64_t vertex = uint64_t(d.base_vertex) + f.idx[at];
    if (vertex >= f.nverts) return -1;
    r3d_batch_t batch;
    if (!gm_vs(&f.verts[vertex], &inst, &vp, f.step, f.view.ctab, f.view.nctab, spot, &t.gpu[k], &batch)) {
      drawn = 0;
    }
    // One vertex is enough for the batch state, as the state, texture and alpha words are repeated
    // on every vertex of a polygon.
    if (k == 0) t.gpu_batch = batch;
  }
  return drawn;
}

// The cursor lives as long as the list, not the draw, because CPU batches and GPU draws may split
// the same triangles at different places.
struct list_pass_t {
  uint32_t vp, list;
  const gm_draw_list_t* draws;
  cpu_cursor_t cpu;
  uint32_t matched;  // GPU triangles given a CPU triangle
  uint32_t surplus;  // GPU triangles beyond the CPU list's end
};

void compare_draw(const field_t& f, const r3d_gpu_draw_t& d, list_pass_t& l) {
  // Serves only the log. It needs its own bounds test because it runs before evaluate has checked
  // the instance.
  const uint32_t model = d.instance < f.view.ninst ? f.view.meta[d.instance].model : 0;
  for (uint32_t n = 0; n < d.index_count / 3; n++) {
    triangle_t t{};
    const int drawn = evaluate(f, d, n, t);
    if (drawn < 0) {
      g_cmp.bad_draw_state++;
      continue;
    }
    // Culled triangles leave the CPU cursor where it is, since the CPU list holds only what that
    // path draws.
    if (drawn == 0) {
      g_cmp.culled++;
      continue;
    }
    g_cmp.gpu_tris++;
    check_draw_state(d, t.gpu_batch);
    // Pairing is purely by order: one extra or missing triangle shifts every later pair in the
    // list, and their differences then follow from that one.
    if (!next_cpu_triangle(f.w, l.cpu, t)) {
      l.surplus++;
      continue;
    }
    l.matched++;
    compare_state(t, model);
    compare_vertices(t, l.vp, l.list, model);
  }
}

// A list whose two sides hold different numbers of triangles counts once.
void close_list(const list_pass_t& l, uint32_t cpu_total) {
  // If the CPU list has 10 triangles and the GPU draws 12, matched is 10 and surplus 2, so the
  // second branch reports. If the GPU draws 8, the first reports 2 missing.
  if (l.matched < cpu_total) {
    g_cmp.count_mismatch++;
    if (kt_log_repeat_take(&g_short_lists, "[r3d-gpu] GPU path short of triangles")) {
      kt_log_write("[r3d-gpu] vp %u list %u: CPU path has %u more triangles (cpu %u vs emu %u so far)\n", l.vp, l.list,
                   cpu_total - l.matched, cpu_total, l.matched);
    }
  } else if (l.surplus) {
    g_cmp.count_mismatch++;
    if (kt_log_repeat_take(&g_long_lists, "[r3d-gpu] GPU path past the CPU's triangles")) {
      kt_log_write("[r3d-gpu] vp %u list %u: GPU path has %u more triangles (cpu %u vs emu %u)\n", l.vp, l.list,
                   l.surplus, cpu_total, l.matched + l.surplus);
    }
  }
}

void compare_list(const field_t& f, uint32_t vp, uint32_t list) {
  const bool opaque = list == k_list_opaque;
  const r3d_batch_list_t& cpu = opaque ? f.w->opaque[vp] : f.w->translucent[vp];
  list_pass_t l{vp, list, opaque ? &f.view.lists.opaque[vp] : &f.view.lists.translucent[vp], {&cpu, 0, 0}, 0, 0};
  const uint32_t cpu_total = cpu_triangles(cpu);
  g_cmp.lists++;
  g_cmp.cpu_tris += cpu_total;
  for (uint32_t i = 0; i < l.draws->count; i++) {
    const r3d_gpu_draw_t* d = gd_list_item(l.draws, i);
    if (d) compare_draw(f, *d, l);
  }
  close_list(l, cpu_total);
}

// Silent when nothing was compared since the last reset (tests reset it).
void report_at_exit() {
  if (g_cmp.lists) gm_cmp_report();
}

}  // namespace

// Does nothing unless the environment switch has the comparing value. It only reads the field's
// results and adds to the running totals.
void gm_compare() {
  int value = 0;
  if (!r3d_gpu_env(&value) || value != k_gpu_switch_compared) return;
  if (!g_report_registered) {
    g_report_registered = true;
    std::atexit(report_at_exit);
  }
  // Has to come before the view is taken, since triangles are paired by their place in the draw
  // lists.
  gm_order_draws();
  field_t f{};
  f.w = r3d_work();
  gd_view(&f.view);
  f.verts = gm_vertex_arena(&f.nverts, nullptr);
  f.idx = gm_index_arena(&f.nidx, nullptr);
  f.step = r3d_step();
  if (!f.view.lists.opaque || !f.view.lists.translucent) return;
  const uint32_t viewports = f.view.nvp < k_r3d_max_viewports ? f.view.nvp : k_r3d_max_viewports;
  for (uint32_t vp = 0; vp < viewports; vp++) {
    compare_list(f, vp, k_list_opaque);
    compare_list(f, vp, k_list_translucent);
  }
}

// Prints running totals over all compared fields and leaves them in place, so a later report
// includes them again.
void gm_cmp_report() {
  const gm_cmp_counts_t& c = g_cmp;
  kt_log_write(
      "[r3d-gpu] compare: lists %llu  cpu tris %llu  gpu-emulated tris %llu  exact %llu  within 2e-5 %llu  "
      "differing vertices %llu  differing state %llu  bad draw state %llu  count mismatch %llu  (GPU-culled "
      "tris %llu)\n",
      (unsigned long long)c.lists, (unsigned long long)c.cpu_tris, (unsigned long long)c.gpu_tris,
      (unsigned long long)c.exact, (unsigned long long)c.close, (unsigned long long)c.differing,
      (unsigned long long)c.state, (unsigned long long)c.bad_draw_state, (unsigned long long)c.count_mismatch,
      (unsigned long long)c.culled);
}

void gm_cmp_counts(gm_cmp_counts_t* out) { *out = g_cmp; }

// ---- tests and start-up ----

void r3d_gpu_vs_reset() {
  // g_report_registered is left alone on purpose of the exit handler: clearing it would register
  // the handler twice and print the report twice.
  g_cmp = gm_cmp_counts_t{};
  g_reports = 0;
  g_short_lists = g_long_lists = kt_log_repeat{};
  r3d_gpu_lead_reset();
}
