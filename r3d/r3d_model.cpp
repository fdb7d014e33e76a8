// The CPU model decode: the board's polygon words into clip-space vertices,
// lit per vertex, and batches of equal render state per viewport. It owns
// no state of its own beyond the merge switch's cached value; everything it
// writes lies in the work state it is handed.
#include "r3d/r3d_model.h"

#include <cstring>

#include "r3d/r3d_drawlist.h"
#include "r3d/r3d_los_decode.h"
#include "r3d/r3d_model_words.h"
#include "runtime/core/switches.h"

namespace {

using namespace r3d_model_words;

// ---- the word format ----

constexpr uint32_t k_poly_ram_index_mask = 0xFFFFF;

// First capacities of the growing arrays.
constexpr uint32_t k_first_vertices = 65536;
constexpr uint32_t k_first_batches = 256;

kt_switch_kept g_nomerge_switch;
// Presence alone counts: any text, "0" included, turns the switch on.
int value_given(const char* value) { return value != nullptr; }

// The index wraps at 20 bits, and a word past the end of the memory, or with no memory at all,
// reads as 0. The 64-bit byte offset keeps the bounds test from overflowing.
uint32_t poly_word(const r3d_mem_view_t& view, uint32_t index) {
  const uint64_t at = uint64_t(index & k_poly_ram_index_mask) * 4;
  if (!view.poly || at + 4 > view.poly_bytes) return 0;
  return view.poly[at / 4];
}

// ---- one polygon ----

using slot_t = r3d_model_slot_t;
using state_t = r3d_model_state_t;

// One polygon on its way through the decode, filled in stages: r3d_model_decode copies the header,
// read_polygon takes the slots and flags, and draw_polygon adds colour, alpha, state and view
// positions before a side is emitted.
struct polygon_t {
  uint32_t h[k_header_words];
  uint32_t count;  // 3 or 4
  slot_t s[4];
  float view[4][3];  // view-space positions
  float normal[3];
  float colour[3];
  float alpha;
  float uv_scale;
  // smooth and fixed exclude each other: fixed takes the stored shade as its light instead of sun
  // and normal.
  bool smooth, fixed, luminous, specular;
  state_t state;
};

// What stays the same for a whole model, apart from remembered, which each polygon rewrites for
// the next one.
struct decoder_t {
  r3d_work_t* w;
  const float* m;  // row-major 4 x 4
  r3d_node_state_t node;
  r3d_model_opts_t opts;
  uint32_t model;
  uint32_t viewport;
  r3d_model_clip_t clip;
  // Undoes the node's scale in rotated normals: at scale 2 a unit normal comes out 2 long and is
  // halved again.
  float inv_scale;
  slot_t remembered[4];
};

// Turns directions only: the matrix's translation column is left out, which r3d_model_place adds
// for positions.
void rotate(const float* m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Codes 0-5 give 32 to 1024 texels; codes 6 and 7 fall back to 32.
uint32_t texture_span(uint32_t code) { return code < 6 ? 32u << code : 32u; }

void polygon_normal(const uint32_t h[k_header_words], float n[3]) {
  for (int c = 0; c < 3; c++) n[c] = float(signed24(h[1 + c])) * k_normal_scale;
}

void polygon_colour(const decoder_t& d, polygon_t& p) {
  uint32_t rgb;
  // The colour is either held in the header itself or is a 12-bit index into the colour table that
  // starts at the work state's ctab.
  if (bit(p.h[1], 1)) {
    rgb = p.h[4] >> 8;
  } else {
    rgb = poly_word(d.w->mem, d.w->ctab + ((p.h[4] >> 8) & 0xFFF));
  }
  p.colour[0] = float((rgb >> 16) & 0xFF) / 255.0f;
  p.colour[1] = float((rgb >> 8) & 0xFF) / 255.0f;
  p.colour[2] = float(rgb & 0xFF) / 255.0f;
}

// Reads the header at word index at and everything the passes need.
// Answers the words the polygon occupies.
uint64_t read_polygon(decoder_t& d, const r3d_model_mem_t& mem, uint64_t at, polygon_t& p) {
  p.count = r3d_model_vertex_count(p.h);
  polygon_normal(p.h, p.normal);
  p.uv_scale = r3d_model_uv_scale(p.h);
  p.smooth = bit(p.h[1], 3);
  p.fixed = !p.smooth && bit(p.h[1], 5);
  p.luminous = bit(p.h[6], 16);
  p.specular = bit(p.h[0], 7);
  // This must run for undrawn polygons too, since it updates the remembered slots and gives the
  // distance to the next header.
  return r3d_model_slots(mem, at, p.h, d.remembered, p.s);
}

// ---- lighting ----

float clamp_light(const decoder_t& d, float s, float alpha) {
  // Negative light takes away from the ambient level: with sun level 0.8 and ambient 0.3, a light
  // of -0.5 gives -0.1. Where it is not allowed, the light stops at 0 and the level at 0.3.
  const bool no_negative = d.w->light.no_negative_light || alpha < k_opaque_alpha;
  if (s > 1) return 1;
  if (s < -1) return no_negative ? 0 : -1;
  if (s < 0 && no_negative) return 0;
  return s;
}

float specular_add(const decoder_t& d, const polygon_t& p, float s, const float n[3]) {
  const float* sun = d.w->light.sun;
  const float level = float(p.h[0] >> 26) / 63.0f * d.w->light.sun_level;
  if (p.smooth) {
    const int sel = (p.h[6] >> 5) & 3;
    float e = s > 0 ? s : 0;
    // Each round doubles the exponent, so three rounds raise 0.5 to the 8th power, about 0.004.
    for (int i = squarings(k_exp[sel]); i > 0; i--) e *= e;
    return level * (e * k_mult[sel]);
  }
  // The z component of the sun direction mirrored about the normal. With both along z it is 2 * 1
  // * 1 - 1 = 1, the full highlight; with the normal tilted 60 degrees it is -0.5 and gives none.
  const float e = 2 * dot(sun, n) * n[2] - sun[2];
  return e > 0 ? level * e : 0.0f;
}

void light_vertex(const decoder_t& d, const polygon_t& p, const slot_t& s, float sign, r3d_vertex_t& v) {
  const r3d_lighting_t& light = d.w->light;
  float k = 1;
  if (p.luminous) {
    // Luminous polygons ignore the sun and return early, so they get no specular and keep the
    // light_term of -1 that make_vertex set.
    if (d.opts.step == k_step_luminous_boost) k = p.fixed ? 1 + s.shade + light.ambient : 1.5f;
    for (int c = 0; c < 3; c++) v.colour[c] = p.colour[c] * k;
    return;
  }
  float n[3];
  rotate(d.m, s.normal, n);
  // The sign turns the normal round for the polygon's back, so each side is lit by its own
  // direction.
  for (float& c : n) c = sign * c * d.inv_scale;
  const float lit = clamp_light(d, p.fixed ? s.shade : dot(light.sun, n), p.alpha);
  const float level = lit * light.sun_level + light.ambient;
  // With the spot on, the unlit colour and the light level are also kept apart, beside the lit
  // colour computed below.
  if (d.w->viewports[d.viewport].spot_on) {
    std::memcpy(v.light_colour, p.colour, sizeof p.colour);
    v.light_term = level;
  }
  // At this step light cannot brighten a colour beyond its own value: 0.5 at level 1.2 stays 0.5
  // instead of becoming 0.6.
  const bool unscaled = d.opts.step == k_step_light_clamp && level > 1;
  for (int c = 0; c < 3; c++) v.colour[c] = unscaled ? p.colour[c] : p.colour[c] * level;
  if (!p.specular) return;
  v.specular = specular_add(d, p, lit, n);
  // A highlight stays visible on a translucent surface: with alpha 0.25 and specular 0.6 the
  // vertex alpha becomes 0.6.
  if (p.alpha < 1 && v.specular > p.alpha) v.colour[3] = v.specular;
}

void make_vertex(const decoder_t& d, const polygon_t& p, uint32_t i, float sign, r3d_vertex_t& v) {
  const float* q = p.view[i];
  v = r3d_vertex_t{};
  r3d_model_to_clip(d.clip, q, v.position);
  v.uv[0] = float(p.s[i].uv >> 16) * p.uv_scale;
  v.uv[1] = float(p.s[i].uv & 0xFFFF) * p.uv_scale;
  v.colour[3] = p.alpha;
  // Alpha and this default must be set before light_vertex, which may replace either.
  v.light_term = -1;
  light_vertex(d, p, p.s[i], sign, v);
  // View space looks down negative z, so -q[2] is the distance ahead.
  float fog = -q[2] * d.w->light.fog_density + d.w->light.fog_offset;
  fog = fog < 0 ? 0 : fog > 1 ? 1 : fog;
  // The polygon's 5-bit fog factor counts in sixteenths, so 16 leaves the fog as it is and 31
  // takes it up to 1.9375.
  v.fog = fog * (float((p.h[6] >> 11) & 0x1F) / 16.0f);
}

// ---- output ----

// Extends the list's last batch when the polygon's vertices follow it with
// the same render state, else appends one. A list that cannot grow is
// emptied and the polygon's vertices stay without a batch.
void add_batch(const decoder_t& d, const state_t& st, uint32_t first, uint32_t count) {
  r3d_batch_list_t& list =
      (st.flags & k_batch_translucent) ? d.w->translucent[d.viewport] : d.w->opaque[d.viewport];
  // Merging needs adjacent vertices as well as equal state: a batch of 6 from vertex 12 takes only
  // a polygon starting at 18. The model is not compared, so a merged batch names the model of its
  // first polygon.
  if (d.opts.merge && list.count && list.batches) {
    r3d_batch_t& last = list.batches[list.count - 1];
    if (last.flags == st.flags && last.tex_origin == st.origin && last.tex_size == st.size &&
        last.format == st.format && uint64_t(last.first_vertex) + last.vertex_count == first) {
      last.vertex_count += count;
      return;
    }
  }
  if (!r3d_dl_room(&list.batches, &list.count, &list.capacity, list.count + 1ull, k_first_batches)) return;
  r3d_batch_t& b = list.batches[list.count++];
  b = r3d_batch_t{};
  b.flags = st.flags;
  b.tex_origin = st.origin;
  b.tex_size = st.size;
  b.format = st.format;
  b.viewport = uint8_t(d.viewport);
  b.first_vertex = first;
  b.vertex_count = count;
  b.model = d.model;
}

// One side of the polygon. Answers false when the vertex array could not
// grow, which ends the model.
bool emit_pass(const decoder_t& d, const polygon_t& p, float sign) {
  // A side facing away is no failure; the model goes on.
  if (!r3d_model_faces(d.m, p.h, p.view, p.count, sign)) return true;
  r3d_vertex_t v[4];
  for (uint32_t i = 0; i < p.count; i++) make_vertex(d, p, i, sign, v[i]);
  // A quad becomes the triangles 0-1-2 and 0-2-3; a triangle uses the first three entries.
  static constexpr uint32_t k_order[6] = {0, 1, 2, 0, 2, 3};
  const uint32_t emitted = p.count == 4 ? 6 : 3;
  r3d_work_t* w = d.w;
  const uint32_t first = w->vertex_count;
  // Growing may replace the array, so w->vertices is read only after this call.
  if (!r3d_dl_room(&w->vertices, &w->vertex_count, &w->vertex_capacity, uint64_t(first) + emitted,
                   k_first_vertices)) {
    return false;
  }
  for (uint32_t i = 0; i < emitted; i++) w->vertices[first + i] = v[k_order[i]];
  w->vertex_count = first + emitted;
  add_batch(d, p.state, first, emitted);
  w->polygon_count++;
  return true;
}

// Answers false when the model must end.
bool draw_polygon(decoder_t& d, polygon_t& p) {
  polygon_colour(d, p);
  p.alpha = r3d_model_alpha(p.h, d.node.opacity);
  // Polygons with no alpha, or with mode 3 in these bits, are skipped without ending the model.
  if (p.alpha <= 0 || ((p.h[0] >> 8) & 3) == 3) return true;
  p.state = r3d_model_render_state(p.h, p.alpha, d.node);
  for (uint32_t i = 0; i < p.count; i++) r3d_model_place(d.m, p.s[i].pos, p.view[i]);
  if (!emit_pass(d, p, 1.0f)) return false;
  // Bit 4 asks for the back as well. The facing test usually drops one of the two sides, but an
  // exactly edge-on polygon passes it both ways.
  return !bit(p.h[1], 4) || emit_pass(d, p, -1.0f);
}

void setup(decoder_t& d, r3d_work_t* w, uint32_t address, const float* m, r3d_node_state_t state,
           const r3d_model_opts_t& opts) {
  // Clearing also zeroes the remembered slots, so a first polygon that reuses vertices gets zeros
  // and nothing from the model before.
  d = decoder_t{};
  d.w = w;
  d.m = m;
  d.node = state;
  d.opts = opts;
  d.model = address;
  d.viewport = w->current_viewport;
  d.clip = r3d_model_clip(w->light);
  d.inv_scale = state.scale == 0 ? 1.0f : 1.0f / state.scale;
}

}  // namespace

// ---- memories ----

int r3d_model_mem(const r3d_mem_view_t* view, uint32_t address, r3d_model_mem_t* out) {
  *out = r3d_model_mem_t{};
  // The address counts 32-bit words. An offset into VROM wraps at its size below, while one past
  // the polygon memory is refused by the header test.
  const uint64_t offset = uint64_t(address & 0xFFFFFF) * 4;
  if ((address & k_vrom_select) == 0) {
    *out = {view->poly, view->poly ? view->poly_bytes : 0, 0, offset};
  } else if (view->vrom && view->vrom_bytes) {
    *out = {view->vrom, view->vrom_bytes, 1, offset % view->vrom_bytes};
  }
  return out->words && header_fits(*out, 0) ? 1 : 0;
}

int mem_model_at(uint32_t address, r3d_model_mem_t* out) {
  return r3d_model_mem(&r3d_work()->mem, address, out);
}

uint32_t mem_poly_word(uint32_t index) { return poly_word(r3d_work()->mem, index); }

// ---- pieces shared with the line-of-sight pass ----

void r3d_model_vertex(const r3d_model_mem_t& mem, uint64_t at, bool unsigned_shade, r3d_model_slot_t& s) {
  // The first three words each carry one position coordinate and one normal component; the fourth
  // holds the texture coordinates.
  for (int c = 0; c < 3; c++) {
    const uint32_t word = model_word(mem, at + c);
    s.pos[c] = float(signed24(word)) * k_position_scale;
    s.normal[c] = signed_byte(word);
  }
  const uint32_t w0 = model_word(mem, at);
  // The shade shares its byte with the normal's first component, read as 0 to 1 or as signed.
  s.shade = unsigned_shade ? float(w0 & 0xFF) / 255.0f : signed_byte(w0);
  s.uv = model_word(mem, at + 3);
  s.words_at = int32_t(at * 4);
}

// Reused vertices first, in the order of their flags, then new ones from
// the words after the header. A flat polygon's slots all take its normal.
uint64_t r3d_model_slots(const r3d_model_mem_t& mem, uint64_t at, const uint32_t h[k_header_words],
                         r3d_model_slot_t remembered[4], r3d_model_slot_t slots[4]) {
  const uint32_t count = r3d_model_vertex_count(h);
  uint32_t filled = 0;
  // With flags 0 and 2 set on a quad, slots 0 and 1 take remembered vertices 0 and 2, and two new
  // ones fill slots 2 and 3.
  for (int i = 0; i < 4 && filled < count; i++) {
    if (bit(h[0], i)) slots[filled++] = remembered[i];
  }
  const uint32_t fresh = count - filled;
  for (uint32_t n = 0; n < fresh; n++) {
    r3d_model_vertex(mem, at + k_header_words + uint64_t(k_vertex_words) * n, bit(h[0], 7), slots[filled + n]);
  }
  // This comes before the slots are remembered, so a later smooth polygon reusing these vertices
  // inherits the flat normal.
  if (!bit(h[1], 3)) {
    float normal[3];
    polygon_normal(h, normal);
    for (uint32_t i = 0; i < count; i++) std::memcpy(slots[i].normal, normal, sizeof normal);
  }
  // A triangle leaves the fourth remembered slot as an earlier quad set it.
  std::memcpy(remembered, slots, count * sizeof(slot_t));
  return k_header_words + uint64_t(k_vertex_words) * fresh;
}

uint32_t r3d_model_vertex_count(const uint32_t h[k_header_words]) { return bit(h[0], 6) ? 4 : 3; }

float r3d_model_alpha(const uint32_t h[k_header_words], float opacity) {
  // Without the opaque bit, alpha counts in 32nds: 16 at full opacity is 0.5, and mode 2 halves it
  // to 0.25.
  float alpha = bit(h[6], 23) ? 1.0f : float((h[6] >> 18) & 0x1F) / 32.0f;
  alpha *= opacity;
  if (((h[0] >> 8) & 3) == 2) alpha *= 0.5f;
  return alpha;
}

// Contour polygons of formats 1-4 use the contour variants 8-11 of those
// formats.
r3d_model_state_t r3d_model_render_state(const uint32_t h[k_header_words], float alpha, r3d_node_state_t node) {
  state_t st{};
  const bool translucent = alpha < k_opaque_alpha;
  // Untextured polygons keep origin, size and format at 0, so they can merge whatever their
  // texture words hold.
  if (!bit(h[6], 10)) {
    st.flags = translucent ? k_batch_translucent | k_batch_poly_alpha : 0;
    return st;
  }
  uint32_t format = (h[6] >> 7) & 7;
  const bool contour = bit(h[6], 31) && format != 7;
  if (contour && format >= 1 && format <= 4) format += 7;
  st.flags = k_batch_textured;
  if (bit(h[2], 1)) st.flags |= k_batch_mirror_u;
  if (bit(h[2], 0)) st.flags |= k_batch_mirror_v;
  if (contour) st.flags |= k_batch_contour;
  // Texture alpha alone sends a polygon to the translucent list, even at full polygon alpha.
  if (h[6] & 7) st.flags |= k_batch_translucent | k_batch_tex_alpha;
  if (translucent) st.flags |= k_batch_translucent | k_batch_poly_alpha;
  const uint32_t x = ((h[4] & 0x1F) * 64 + ((h[5] >> 7) & 1) * 32 + uint32_t(node.tex_x)) & 2047;
  const uint32_t y = ((h[5] & 0x1F) * 32 + uint32_t(node.tex_y)) & 1023;
  // Node bit 1 forces page 2; otherwise node bit 0 flips the polygon's own choice between pages 0
  // and 1.
  const uint32_t page = (node.page_bits & 2) ? 2 : (((h[4] >> 6) & 1) ^ (node.page_bits & 1));
  // The low half is x and the high half is y with 1024 rows per page, so row 32 of page 1 is
  // stored as 1056.
  st.origin = x | (y + page * 1024) << 16;
  st.size = texture_span((h[3] >> 3) & 7) | texture_span(h[3] & 7) << 16;
  st.format = uint8_t(format);
  return st;
}

float r3d_model_uv_scale(const uint32_t h[k_header_words]) { return bit(h[1], 6) ? 1.0f : 0.125f; }

// Scales and offsets that put the view's edges at plus and minus w: with left -0.5 and right 0.5,
// x 0.5 at distance 1 gives clip x 1 and w 1.
r3d_model_clip_t r3d_model_clip(const r3d_lighting_t& l) {
  return {2.0f / (l.right - l.left), (l.right + l.left) / (l.right - l.left), 2.0f / (l.top - l.bottom),
          (l.top + l.bottom) / (l.top - l.bottom)};
}

void r3d_model_place(const float m[16], const float v[3], float out[3]) {
  for (int r = 0; r < 3; r++) {
    out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3];
  }
}

void r3d_model_to_clip(const r3d_model_clip_t& c, const float q[3], float out[4]) {
  out[0] = q[0] * c.sx + q[2] * c.ox;
  out[1] = q[1] * c.sy + q[2] * c.oy;
  // Clip z is a constant, so it carries no depth; the distance survives only in w.
  out[2] = k_clip_z;
  out[3] = -q[2];
}

bool r3d_model_faces(const float m[16], const uint32_t h[k_header_words], const float view[][3], uint32_t count,
                     float sign) {
  float normal[3], n[3];
  polygon_normal(h, normal);
  rotate(m, normal, n);
  for (float& c : n) c = sign * c;
  // The camera is the origin, so the summed corners point from it towards the polygon; only the
  // sign matters, so no average is needed. A normal of (0, 0, 1) at z -5 gives a negative product
  // and is drawn, while sign -1 culls it.
  float sum[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; i++) {
    for (int c = 0; c < 3; c++) sum[c] += view[i][c];
  }
  // Facing away: the product is positive. A NaN product draws.
  return !(dot(n, sum) > 0);
}

// ---- the decode ----

void r3d_model_decode(r3d_work_t* w, uint32_t address, const float matrix[16], r3d_node_state_t state,
                      const r3d_model_opts_t& opts) {
  w->model_count++;
  if (w->current_viewport >= k_r3d_max_viewports) return;
  // The line-of-sight pass tests the ray against the triangles; it wants no
  // vertices.
  if (w->los_mode) {
    r3d_los_decode(w, address, matrix, state);
    return;
  }
  r3d_model_mem_t mem;
  if (!r3d_model_mem(&w->mem, address, &mem)) return;
  decoder_t d;
  setup(d, w, address, matrix, state, opts);
  uint64_t at = 0;
  // The polygon limit and the header test end the walk even when the data holds no end mark.
  for (uint32_t n = 0; n < k_max_polygons && header_fits(mem, at); n++) {
    polygon_t p{};
    for (uint32_t i = 0; i < k_header_words; i++) p.h[i] = model_word(mem, at + i);
    // A zero word here ends the model before anything of this polygon is read.
    if (p.h[6] == 0) return;
    at += read_polygon(d, mem, at, p);
    if (!draw_polygon(d, p)) return;
    // The last-polygon bit is tested after drawing, so the polygon that carries it is still drawn.
    if (bit(p.h[1], 2)) return;
  }
}

void draw_model_impl(uint32_t model, const float matrix[16], r3d_node_state_t state) {
  const int nomerge = kt_switch_keep(&g_nomerge_switch, "R3D_NOMERGE", value_given);
  const r3d_model_opts_t opts{r3d_step(), nomerge ? 0 : 1};
  r3d_model_decode(r3d_work(), model, matrix, state, opts);
}
