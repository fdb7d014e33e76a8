// The D9 checker's per-draw comparison. See check.h. Every index of a draw
// is range-checked against both sides before anything is read; no
// difference stops the walk, each kind is counted and the first few are
// printed.
#include "render/check/check.h"

#include <cmath>
#include <cstring>

#include "r3d/gpu/r3d_gpu_vs.h"
#include "render/d9/apply.h"
#include "render/d9/atlas.h"
#include "render/d9/draw.h"
#include "render/d9/slots.h"
#include "render/d9/texel.h"
#include "runtime/core/log.h"

namespace {

// Used by chk_value as an absolute bound for magnitudes up to 1 and as a relative one above it, so
// values near 100 may be 0.002 apart.
constexpr float k_tolerance = 2e-5f;
constexpr uint32_t k_pose_floats = 12, k_proj_floats = 4;
constexpr uint32_t k_sheet_w = 2048, k_page_rows = 1024, k_shadow_rows = 2048;
constexpr uint32_t k_grid = 32;
// The outputs compared, by their place among the 16: z is left out.
constexpr int k_compared[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int k_light_term = 15;

// Kept outside chk_ctx_t and bumped without a lock by whichever thread applies packets, so another
// thread may read it only once that one has been joined.
chk_counts_t g_n{};

chk_ctx_t* ctx_of(r3d_d9_ctx_t* ctx) { return reinterpret_cast<chk_ctx_t*>(ctx); }

// The hashes take a float's bit pattern, so 0.0 and -0.0 hash differently although chk_value calls
// them equal.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

uint32_t hash_words(uint32_t hash, const float* words, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) hash = chk_hash(hash, bits_of(words[k]));
  return hash;
}

// ---- the reference's inputs ----

struct reference_t {
  r3d_gpu_inst_t inst;
  r3d_gpu_vp_t vp;
};

// Copies the producer's instance and viewport, then moves the copy to blend position u, so the
// producer's frame is never written. With u at 0, or without both previous arrays, the copy keeps
// the current pose. It runs once per draw, which makes blend_draws a count of draws and not of
// vertices.
void reference_of(const r3d_gpu_frame_t& g, const r3d_gpu_draw_t& d, float u, reference_t* ref) {
  ref->inst = g.inst[d.instance];
  ref->vp = g.vp[d.viewport];
  if (u == 0.0f || !g.pmv || !g.pproj) return;
  float rows[k_pose_floats];
  // The current pose is an input here, so the result goes to a temporary array before r0, r1 and
  // r2 are overwritten.
  r3d_d9_blend_rows(ref->inst.r0, g.pmv + size_t(d.instance) * k_pose_floats, u, rows);
  std::memcpy(ref->inst.r0, rows, 4 * sizeof(float));
  std::memcpy(ref->inst.r1, rows + 4, 4 * sizeof(float));
  std::memcpy(ref->inst.r2, rows + 8, 4 * sizeof(float));
  // A viewport index past the limit has its pose blended but keeps the current projection.
  if (d.viewport < k_r3d_max_viewports) {
    float proj[k_proj_floats];
    r3d_d9_blend_proj(ref->vp.proj, g.pproj + size_t(d.viewport) * k_proj_floats, u, proj);
    std::memcpy(ref->vp.proj, proj, sizeof proj);
  }
  g_n.blend_draws++;
}

// The instance constants the emulation takes for one vertex; false when
// the vertex's slot names no row (a slot fault and a differing vertex).
bool emulation_consts(const chk_ctx_t* c, const r3d_d9_ops_t* ops, const r3d_d9_inst_consts_t* given,
                      const r3d_d9_vertex_t& v, r3d_d9_inst_consts_t* out) {
  // The same u as chk_one hands to reference_of, so both sides stand at the same point between the
  // two poses.
  const float u = ops->blend_u.value;
  const float* previous = ops->prev_row;
  if (given) {
    *out = *given;
  } else {
    // In a merged run each vertex carries its own slot as a float in its last component. Slot 3
    // takes row 3 and the previous pose starting at float 36.
    const float slot = v.f[31];
    // Written as a negated comparison so that NaN is refused too, before the value is turned into
    // an array index.
    if (!(slot >= 0) || slot >= float(k_d9_slots) || !c->rows) {
      g_n.slot_faults++;
      return false;
    }
    const uint32_t s = uint32_t(slot);
    *out = c->rows[s];
    previous = ops->prev_rows ? ops->prev_rows + size_t(s) * k_pose_floats : nullptr;
  }
  if (u == 0.0f) return true;
  // A missing previous pose is counted, but the vertex is still compared, using its unblended
  // constants.
  if (!previous) {
    g_n.slot_faults++;
    return true;
  }
  // Only the first 12 floats, the pose, are blended; the rest of the row stays as copied.
  float rows[k_pose_floats];
  r3d_d9_blend_rows(out->f, previous, u, rows);
  std::memcpy(out->f, rows, sizeof rows);
  return true;
}

// ---- messages ----

bool message_due(chk_ctx_t* c) { return c->messages++ < k_chk_messages; }

// Element 2 is not printed, because z is not among the compared outputs.
void print_vertex(const float e[16], const float r[16]) {
  kt_log_write(
      "[d9-check] vertex differs: emul %g %g w %g uv %g %g rgba %g %g %g %g fog %g sp"
      "ec %g lc %g %g %g %g | ref %g %g w %g uv %g %g rgba %g %g %g %g fog %g sp"
      "ec %g lc %g %g %g %g\n",
      e[0], e[1], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13], e[14], e[15], r[0], r[1], r[3],
      r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
}

// The reference's batch as a texture state.
r3d_d9_tex_state_t state_of(const r3d_batch_t& b) {
  r3d_d9_tex_state_t t{};
  t.flags = b.flags;
  // Origin and size each pack two 16-bit halves, horizontal in the low one: an origin of
  // 0x01000200 is x 512, y 256.
  t.x = uint16_t(b.tex_origin & 0xFFFF);
  t.y = uint16_t(b.tex_origin >> 16);
  t.width = uint16_t(b.tex_size & 0xFFFF);
  t.height = uint16_t(b.tex_size >> 16);
  t.format = b.format;
  return t;
}

bool states_differ(const r3d_d9_tex_state_t& e, const r3d_d9_tex_state_t& r) {
  if (e.flags != r.flags) return true;
  // The flags are equal by now, so one side's textured bit speaks for both. For an untextured
  // vertex the region fields are ignored.
  if (!(e.flags & k_batch_textured)) return false;
  return e.x != r.x || e.y != r.y || e.width != r.width || e.height != r.height || e.format != r.format;
}

// ---- the atlas sample ----

// The texel at (sx, sy) of a level, wrapped (and mirrored) into it.
int32_t wrap_into(int32_t s, int32_t size, bool mirror) {
  // Integer division truncates toward zero, so a negative remainder is moved up and the quotient
  // lowered to get the floor. With size 32, s = -1 gives q = -1, r = 31: texel 31 when repeating,
  // and texel 0 when mirrored, since odd repeats run backwards.
  int32_t q = s / size, r = s % size;
  if (r < 0) {
    r += size;
    q--;
  }
  return mirror && (q & 1) ? size - 1 - r : r;
}

bool texel_outside(const r3d_d9_tex_state_t& t, const r3d_d9_tc_at_t& at, uint32_t level, int32_t sx, int32_t sy) {
  // Texels outside the atlas, texels that differ and refused atlas writes share this counter, so
  // together they also use up the eight messages.
  if (g_n.atlas_bad++ < k_chk_messages)
    kt_log_write(
        "[d9-check] texture cache: tex %u,%u fmt %u %ux%u: region %u,%u level %u texel (%d,%d) outside the atlas\n",
        t.x, t.y, t.format, t.width, t.height, at.x, at.y, level, sx, sy);
  return false;
}

// Compares six texels of one level: the first and last texel, two neighbours of the first, and one
// border texel beyond each of two opposite corners. The border ones show whether the edge was
// filled by the right wrap or mirror rule.
void sample_level(const r3d_d9_tex_state_t& t, const r3d_d9_tc_at_t& at, uint32_t level, const uint16_t* sheet,
                  const uint32_t* atlas, uint32_t atlas_w, uint32_t atlas_h) {
  const int32_t w = t.width, h = t.height;
  // Shifting can reach zero on the narrow side of a long texture, so each side is held at 1 or
  // more.
  const int32_t wl = (w >> level) ? (w >> level) : 1, hl = (h >> level) ? (h >> level) : 1;
  const int32_t positions[6][2] = {{-1, -1}, {0, 0}, {1, 0}, {0, 1}, {wl - 1, hl - 1}, {wl, hl}};
  const bool mirror_u = t.flags & k_batch_mirror_u, mirror_v = t.flags & k_batch_mirror_v;
  const bool alpha_only = t.flags & k_batch_contour;
  // Rows wrap inside their own 1024-row page. For y = 1500 the sum starts from 476, is wrapped at
  // 1024, and only then gets the page's 1024 back.
  const uint32_t page_row = t.y >= k_page_rows ? k_page_rows : 0;
  for (const auto& p : positions) {
    const int32_t sx = p[0], sy = p[1];
    const uint32_t column = (r3d_d9_tc_level_x(t.x % k_sheet_w, level) + uint32_t(wrap_into(sx, wl, mirror_u))) % k_sheet_w;
    const uint32_t row =
        (r3d_d9_tc_level_y(t.y % k_page_rows, level) + uint32_t(wrap_into(sy, hl, mirror_v))) % k_page_rows + page_row;
    const uint32_t expected = r3d_d9_tc_texel(t.format, sheet[size_t(row) * k_sheet_w + column]);
    // Level 0 sits one texel inside its region to leave room for the border. Smaller levels lie
    // side by side below it, each with a border on both sides: for w = 64, level 1 starts at
    // offset 0, level 2 at 64 + 4 - 2 - 32 = 34 (32 texels and two borders on), level 3 at 52. The
    // sums are signed so that a border texel left of the atlas shows as negative.
    const int64_t ax = level == 0 ? int64_t(at.x) + 1 + sx
                                  : int64_t(at.x) + 1 + w + 2 * int64_t(level) - 2 - ((2 * w) >> level) + sx;
    const int64_t ay = level == 0 ? int64_t(at.y) + 1 + sy : int64_t(at.y) + 1 + h + 2 + sy;
    if (ax < 0 || ay < 0 || ax >= atlas_w || ay >= atlas_h) {
      texel_outside(t, at, level, sx, sy);
      continue;
    }
    const uint32_t got = atlas[size_t(ay) * atlas_w + size_t(ax)];
    g_n.texels++;
    // For contour textures only the top byte, the alpha, has to agree.
    const bool same = alpha_only ? (got >> 24) == (expected >> 24) : got == expected;
    if (same) continue;
    if (g_n.atlas_bad++ < k_chk_messages)
      kt_log_write("[d9-check] texture cache: tex %u,%u fmt %u %ux%u level %u texel (%d,%d): atlas %08X, sheet %08X\n",
                   t.x, t.y, t.format, t.width, t.height, level, sx, sy, got, expected);
  }
}

void atlas_sample(const r3d_d9_tex_state_t& t) {
  // Takes textured vertices 0, 16, 32 and so on; the count runs on across draws and frames.
  if (g_n.textured++ % k_chk_sample_every != 0) return;
  g_n.sampled++;
  uint32_t atlas_w = 0, atlas_h = 0;
  const uint32_t* atlas = chk_atlas(&atlas_w, &atlas_h);
  const uint32_t* control = chk_control();
  const uint16_t* sheet = r3d_d9_shadow();
  if (!atlas || !control || !sheet) return;
  if (t.x % k_grid || t.y % k_grid || t.y >= k_shadow_rows || t.format >= k_d9_tc_formats) return;
  // These bits are part of the control table's index, so the same sheet region with another mirror
  // or contour setting has its own entry.
  const uint32_t wrap = (t.flags & k_batch_mirror_u ? 4u : 0u) | (t.flags & k_batch_mirror_v ? 2u : 0u) |
                        (t.flags & k_batch_contour ? 1u : 0u);
  // The row is split into page and row within the page: y = 1056 becomes row 32 of page 1.
  const uint32_t index =
      r3d_d9_tc_index(r3d_d9_tc_place_t{t.x, t.y % k_page_rows, uint32_t(t.y / k_page_rows), t.format, wrap});
  const uint32_t word = control[index];
  const r3d_d9_tc_at_t at = r3d_d9_tc_word_at(word);
  // A region that is not resident, or is held at another size, is left out and not counted as a
  // difference. The size codes count doublings of 32, so code 1 means 64.
  if (!(word & k_d9_tc_resident) || (32u << at.width_code) != t.width || (32u << at.height_code) != t.height) return;
  g_n.in_atlas++;
  sample_level(t, at, 0, sheet, atlas, atlas_w, atlas_h);
  sample_level(t, at, r3d_d9_tc_levels(at.width_code, at.height_code), sheet, atlas, atlas_w, atlas_h);
}

// ---- one vertex ----

// The arena's and the index's agreement for index position at; the vertex
// number, or -1 counted as an arena or index difference.
int64_t vertex_of(chk_ctx_t* c, const r3d_gpu_frame_t& g, const r3d_gpu_draw_t& d, uint64_t at) {
  // Both lengths are tested before either array is read, as the copy and the producer's frame may
  // differ in size.
  if (at >= c->index_high || at >= g.nidx) return -1;
  uint64_t vertex;
  // In mode 0 the copied indices already include the base vertex: index 5 with base 100 must be
  // held as 105. In the other modes they are held as produced, and the base is added in 64 bits so
  // the sum cannot wrap past the range check.
  if (r3d_d9_idx_mode() == 0) {
    if (c->indices[at] != g.idx[at] + d.base_vertex) return -1;
    vertex = c->indices[at];
  } else {
    if (c->indices[at] != g.idx[at]) return -1;
    vertex = uint64_t(g.idx[at]) + d.base_vertex;
  }
  if (vertex >= c->vertex_high || vertex >= g.nverts) return -1;
  // Compared byte for byte with no tolerance, since this is meant to be a plain copy.
  if (std::memcmp(&c->raw[vertex], &g.verts[vertex], sizeof(gm_vertex_t)) != 0) return -1;
  return int64_t(vertex);
}

// The vertex gets its worst single output's verdict, which relies on chk_verdict's values rising
// from exact to differing.
chk_verdict outputs_verdict(const float e[16], const float r[16]) {
  chk_verdict worst = k_chk_exact;
  for (int k : k_compared) {
    // Two negative light terms count as agreeing whatever their sizes.
    if (k == k_light_term && e[k] < 0 && r[k] < 0) continue;
    const chk_verdict v = chk_value(e[k], r[k]);
    if (v > worst) worst = v;
  }
  return worst;
}

void count_verdict(chk_ctx_t* c, chk_verdict v) {
  if (v == k_chk_exact)
    c->exact++;
  else if (v == k_chk_within)
    c->within++;
  else
    c->differing++;
}

void compare_vertex(chk_ctx_t* c, const r3d_gpu_frame_t& g, const r3d_gpu_draw_t& d, uint32_t vertex,
                    const r3d_d9_inst_consts_t* given, const reference_t& ref) {
  const r3d_d9_ops_t* ops = chk_table();
  const r3d_d9_vertex_t& packed = c->packed[vertex];
  c->vertices++;
  // Hashed before anything can end the comparison, so culled vertices and those without a row are
  // included. The vertex number is mixed in as well, which ties the hash to the order of the
  // draws.
  c->packed_hash = chk_hash(hash_words(c->packed_hash, packed.f, 32), vertex);
  r3d_d9_inst_consts_t ic;
  if (!emulation_consts(c, ops, given, packed, &ic)) {
    c->differing++;
    return;
  }
  float e[16];
  r3d_d9_tex_state_t et;
  const int drawn = r3d_d9_vs_emul(&packed, &c->vc, &ic, r3d_d9_ctab_view_t{c->ctab, c->ctab_rows, c->ctab_held}, e, &et);
  r3d_vertex_t rv;
  r3d_batch_t rb;
  const int spot = c->build->viewports[d.viewport].spot_on;
  const int ref_drawn = r3d_gpu_vs_ref(&g.verts[vertex], &ref.inst, &ref.vp, g.step, g.ctab, g.nctab, spot, &rv, &rb);
  // Covers the first six outputs, z included, although z is not compared.
  if (drawn) c->output_hash = hash_words(c->output_hash, e, 6);
  if (!drawn || !ref_drawn) {
    if (!drawn && !ref_drawn) {
      c->culled++;
      return;
    }
    // A culling disagreement ends the vertex here: it enters none of the exact, within or
    // differing counts, as one side has no outputs to compare.
    c->cull_differs++;
    if (message_due(c))
      kt_log_write("[d9-check] culling differs (draw inst %u vertex %u): emul %d ref %d\n", d.instance, vertex, drawn,
                   ref_drawn);
    return;
  }
  float r[16];
  // Relies on r3d_vertex_t starting with 16 floats in the same order as the emulation's outputs.
  std::memcpy(r, &rv, sizeof r);
  const chk_verdict verdict = outputs_verdict(e, r);
  const r3d_d9_tex_state_t rt = state_of(rb);
  if (states_differ(et, rt)) {
    // A state difference does not stop the value comparison, so one vertex can count both here and
    // as exact.
    c->state_differs++;
    if (message_due(c))
      kt_log_write("[d9-check] state differs: emul fl %x tex %u,%u %ux%u f%u  ref fl %x tex %u,%u %ux%u f%u\n", et.flags,
                   et.x, et.y, et.width, et.height, et.format, rt.flags, rt.x, rt.y, rt.width, rt.height, rt.format);
  }
  if (et.flags & k_batch_textured) atlas_sample(et);
  count_verdict(c, verdict);
  // Culling, state and vertex messages draw on one allowance of eight, and message_due uses one up
  // on each call. The verdict is therefore tested first.
  if (verdict == k_chk_differs && message_due(c)) print_vertex(e, r);
}

}  // namespace

chk_verdict chk_value(float emulated, float reference) {
  if (emulated == reference || (std::isnan(emulated) && std::isnan(reference))) return k_chk_exact;
  // One NaN against a number always differs. It has to be caught here because fmax returns the
  // other operand and would hide it.
  if (std::isnan(emulated) || std::isnan(reference)) return k_chk_differs;
  const float m = std::fmax(std::fabs(emulated), std::fabs(reference));
  const float bound = m > 1 ? k_tolerance * m : k_tolerance;
  // For 100 and 100.001 the bound is about 0.002, so they are within; for 0.5 and 0.50003 it is
  // 0.00002, so they differ.
  return std::fabs(emulated - reference) <= bound ? k_chk_within : k_chk_differs;
}

void chk_counts(chk_counts_t* out) { *out = g_n; }
void chk_atlas_refused() { g_n.atlas_bad++; }
void chk_counts_reset() { g_n = chk_counts_t{}; }

void chk_draw(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance) {
  chk_one(ctx, draw, instance);
}

void chk_run(r3d_d9_ctx_t* ctx, uint32_t, const r3d_d9_run_t* run, const r3d_gpu_draw_t* first,
             const r3d_d9_inst_consts_t* instance) {
  g_n.runs++;
  if (run->merged) g_n.merged_runs++;
  uint64_t indices = 0;
  for (uint32_t k = 0; k < run->draws; ++k) {
    // A merged run spans several instances, so null is passed and each vertex looks up its own
    // row.
    chk_one(ctx, first + k, run->merged ? nullptr : instance);
    indices += first[k].index_count;
  }
  // The draws' index counts must add up to what the run claims to cover; a mismatch counts with
  // the slot faults.
  if (indices != run->indices) g_n.slot_faults++;
}

void chk_one(r3d_d9_ctx_t* ctx, const r3d_gpu_draw_t* draw, const r3d_d9_inst_consts_t* instance) {
  chk_ctx_t* c = ctx_of(ctx);
  const r3d_gpu_draw_t& d = *draw;
  // The row found here from the mesh's base vertex serves the constants hash only. compare_vertex
  // still gets the original null and goes by the slot in each vertex.
  const r3d_d9_inst_consts_t* hashed = instance;
  if (!hashed) {
    const uint16_t slot = r3d_d9_slot_of_mesh(d.base_vertex);
    if (slot == k_d9_no_slot || !c->rows) {
      g_n.slot_faults++;
      return;
    }
    hashed = &c->rows[slot];
  }
  // Hashes and the draw count come before the build test, so they are kept up even when there is
  // no producer frame to compare with.
  c->consts_hash = hash_words(hash_words(c->consts_hash, hashed->f, 20), c->vc.f, 20);
  c->draws++;
  if (!c->build || !c->build->gpu || c->grow_failed) return;
  const r3d_gpu_frame_t& g = *c->build->gpu;
  reference_t ref;
  reference_of(g, d, chk_table()->blend_u.value, &ref);
  for (uint32_t i = 0; i < d.index_count; ++i) {
    const int64_t vertex = vertex_of(c, g, d, uint64_t(d.first_index) + i);
    if (vertex < 0) {
      // A bad index costs only its own vertex; the rest of the draw is still compared.
      c->arena_differs++;
      continue;
    }
    compare_vertex(c, g, d, uint32_t(vertex), instance, ref);
  }
}
