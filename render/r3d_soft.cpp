// The software 3D rasterizer. Every batch's triangles are clipped at the
// near plane, set up in canvas pixels and filled pixel by pixel at pixel
// centres inside the triangle's box within its viewport; each pixel that
// passes the depth test ("greater" on z/w, cleared to 0 whenever the
// viewport priority changes) is textured, lit, fogged and blended the way
// the GPU path's pixel programs do it. One thread; the only state kept is
// the depth buffer.
#include "render/r3d_soft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "r3d/r3d_tex.h"
#include "runtime/core/switches.h"

namespace {

// ---- constants ----------------------------------------------------------------------------

// Vertices nearer than this (clip w) are cut away.
constexpr float k_near_w = 0.0001f;
// Triangles of a smaller signed screen area are not drawn.
constexpr float k_min_area = 0.000001f;
// Viewport records are in units of the board's 384-line picture.
constexpr float k_board_lines = 384.0f;
// Contour texels more transparent than this are holes.
constexpr float k_contour_alpha = 32.0f / 255.0f;
// Pixels more transparent than this are not drawn.
constexpr float k_min_alpha = 1.0f / 32.0f;
// A second mip level joins only past this fraction.
constexpr float k_trilinear_min = 0.01f;
// Texel coordinates are held to this range before they become integers;
// past it a float has no fraction left anyway.
constexpr float k_uv_limit = 16777216.0f;

// The perspective-corrected attributes, in this order.
enum attr : int {
  k_u, k_v, k_red, k_green, k_blue, k_alpha, k_fog, k_spec, k_light_r, k_light_g, k_light_b,
  k_light_term, k_attr_count
};
static_assert(k_attr_count % 4 == 0, "attributes are blended four at a time");

// ---- depth buffer -------------------------------------------------------------------------

float* g_depth;
size_t g_depth_capacity;  // floats

// Room for n floats; false (the old buffer kept) when memory runs out.
bool depth_reserve(size_t n) {
  if (n <= g_depth_capacity) return true;
  void* grown = std::realloc(g_depth, n * sizeof(float));
  if (!grown) return false;
  g_depth = static_cast<float*>(grown);
  g_depth_capacity = n;
  return true;
}

// ---- the pick switch ----------------------------------------------------------------------

struct pick_t {
  bool on;
  int x, y;
};

pick_t read_pick() {
  pick_t p{};
  const char* text = kt_switch_value("R3D_PICK");
  if (text && std::sscanf(text, "%d,%d", &p.x, &p.y) == 2) p.on = true;
  return p;
}

// ---- per-call and per-batch context -------------------------------------------------------

struct canvas_t {
  const r3d_frame_t* build;
  uint32_t* pixels;
  int width, height;
  float s;  // canvas lines per board line
  pick_t pick;
};

// Where one mip level of a batch's texture lies and how it wraps.
struct level_map {
  const uint16_t* sheet;
  int32_t sheet_rows;
  uint32_t column, row;  // the level's first texel: column, row within the page
  uint32_t page_row;     // the page's first row
  uint32_t period_u, period_v, mask_u, mask_v;
  bool mirror_u, mirror_v;
  uint32_t format;
};

struct batch_ctx {
  const r3d_batch_t* batch;
  uint32_t index;
  const r3d_vp_t* vp;
  bool textured;  // textured with a sheet to sample
  int top_level;
  uint32_t texel_format;  // the format the batch's fill was built for
  level_map levels[k_mip_levels];
  float clip_x0, clip_x1, clip_y0, clip_y1;  // pixel columns and rows the viewport allows
};

// floor(log2(min(width, height))) - 1, at most 10, and 0 below 4 texels.
int top_level_of(uint32_t tex_size) {
  uint32_t w = tex_size & 0xFFFF, h = tex_size >> 16;
  uint32_t m = w < h ? w : h;
  if (m < 4) return 0;
  int level = 31 - __builtin_clz(m) - 1;
  return level > 10 ? 10 : level;
}

// The first and last pixel the viewport's edges allow on one axis.
void viewport_span(float start, float size, float s, int limit, float* lo, float* hi) {
  *lo = std::floor(start * s);
  *hi = std::fmin(std::ceil((start + size) * s), float(limit)) - 1.0f;
  if (!(*lo > 0.0f)) *lo = 0.0f;
}

level_map map_level(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                    uint32_t width, uint32_t height, uint32_t format, int level);

// The texel formats that decode differently: 12-15 read as 4-7.
uint32_t format_class(uint32_t format) {
  format &= 15;
  return format >= 12 ? format & 7 : format;
}

batch_ctx batch_context(const canvas_t& c, uint32_t index) {
  batch_ctx b{};
  b.batch = &c.build->batches[index];
  b.index = index;
  b.vp = &c.build->viewports[b.batch->viewport];
  b.textured = (b.batch->flags & k_batch_textured) && c.build->sheet;
  b.top_level = top_level_of(b.batch->tex_size);
  b.texel_format = format_class(b.batch->format);
  for (int level = 0; level < k_mip_levels; level++) {
    b.levels[level] = map_level(c.build->sheet, c.build->sheet_rows, b.batch->flags, b.batch->tex_origin,
                                b.batch->tex_size & 0xFFFF, b.batch->tex_size >> 16, b.batch->format, level);
  }
  viewport_span(b.vp->x, b.vp->width, c.s, c.width, &b.clip_x0, &b.clip_x1);
  viewport_span(b.vp->y, b.vp->height, c.s, c.height, &b.clip_y0, &b.clip_y1);
  return b;
}

// ---- near clipping ------------------------------------------------------------------------

constexpr int k_vertex_floats = 16;

r3d_vertex_t lerp_vertex(const r3d_vertex_t& a, const r3d_vertex_t& b, float t) {
  float fa[k_vertex_floats], fb[k_vertex_floats], out[k_vertex_floats];
  std::memcpy(fa, &a, sizeof fa);
  std::memcpy(fb, &b, sizeof fb);
  for (int i = 0; i < k_vertex_floats; i++) out[i] = fa[i] + (fb[i] - fa[i]) * t;
  r3d_vertex_t v;
  std::memcpy(&v, out, sizeof v);
  return v;
}

// The triangle cut at w = k_near_w: 0, 3 or 4 vertices, in fan order.
int clip_near(const r3d_vertex_t* in, r3d_vertex_t out[4]) {
  int n = 0;
  for (int i = 0; i < 3; i++) {
    const r3d_vertex_t& a = in[i];
    const r3d_vertex_t& b = in[(i + 1) % 3];
    bool a_in = a.position[3] >= k_near_w, b_in = b.position[3] >= k_near_w;
    if (a_in) out[n++] = a;
    if (a_in != b_in) {
      float t = (k_near_w - a.position[3]) / (b.position[3] - a.position[3]);
      out[n++] = lerp_vertex(a, b, t);
    }
  }
  return n < 3 ? 0 : n;
}

// Four floats side by side. Each lane's arithmetic is the plain float
// operation, so a lane computes exactly what the scalar code would.
typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));

// ---- triangle set-up ----------------------------------------------------------------------

// A vertex on the canvas, its attributes divided by w.
struct screen_vertex {
  float x, y;
  float iw, z_w;
  float a[k_attr_count];  // divided by w
  f4 groups[k_attr_count / 4];  // a, four at a time
  f4 quv;                       // iw, a[k_u], a[k_v], 0: what the level of detail blends
};

struct triangle {
  screen_vertex v[3];
  float orientation;  // 1 or -1: the sign of the area
  float inv_area;     // 1 / |area|
};

screen_vertex to_screen(const r3d_vertex_t& in, const r3d_vp_t& vp, float s) {
  screen_vertex o;
  float w = in.position[3];
  o.x = ((in.position[0] / w * 0.5f + 0.5f) * vp.width + vp.x) * s;
  o.y = ((0.5f - in.position[1] / w * 0.5f) * vp.height + vp.y) * s;
  o.iw = 1.0f / w;
  o.z_w = in.position[2] / w;
  const float attrs[k_attr_count] = {in.uv[0],          in.uv[1],          in.colour[0],
                                     in.colour[1],      in.colour[2],      in.colour[3],
                                     in.fog,            in.specular,       in.light_colour[0],
                                     in.light_colour[1], in.light_colour[2], in.light_term};
  for (int i = 0; i < k_attr_count; i++) o.a[i] = attrs[i] / w;
  std::memcpy(o.groups, o.a, sizeof o.a);
  o.quv = f4{o.iw, o.a[k_u], o.a[k_v], 0.0f};
  return o;
}

// Weights of the three vertices at a point given by its offsets from them
// (vertex minus point), b2 as the complement of the two others; false when
// the point lies outside (edges are inside). The edge function of a-b is
// (a.x - x)(b.y - y) - (b.x - x)(a.y - y): swapping a and b negates it
// exactly, so a pixel centre on an edge two triangles share gets 0 in both
// and each side a consistent sign: no gaps and no double cover off the edge.
inline bool weights(const triangle& t, const float dx[3], const float dy[3], float b[3]) {
  float e0 = (dx[1] * dy[2] - dx[2] * dy[1]) * t.orientation;
  float e1 = (dx[2] * dy[0] - dx[0] * dy[2]) * t.orientation;
  float e2 = (dx[0] * dy[1] - dx[1] * dy[0]) * t.orientation;
  b[0] = e0 * t.inv_area;
  b[1] = e1 * t.inv_area;
  b[2] = 1.0f - b[0] - b[1];
  return e0 >= 0.0f && e1 >= 0.0f && e2 >= 0.0f;
}

// The weighted sum of three vertices' values, four values at once.
inline f4 blend4(const f4& a0, const f4& a1, const f4& a2, const float b[3]) {
  return b[0] * a0 + b[1] * a1 + b[2] * a2;
}

inline float q_of(const triangle& t, const float b[3]) {
  return b[0] * t.v[0].iw + b[1] * t.v[1].iw + b[2] * t.v[2].iw;
}

// ---- texture sampling ---------------------------------------------------------------------

int clamp_level(int level) { return level < 0 ? 0 : level >= k_mip_levels ? k_mip_levels - 1 : level; }

level_map map_level(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                    uint32_t width, uint32_t height, uint32_t format, int level) {
  level = clamp_level(level);
  level_map m;
  m.sheet = sheet;
  m.sheet_rows = sheet_rows;
  m.column = k_mip_x[level] + ((tex_origin & 0x7FF) >> level);
  m.row = k_mip_y[level] + (((tex_origin >> 16) & 0x3FF) >> level);
  m.page_row = ((tex_origin >> 26) & 3) * 1024;
  m.period_u = width >> level;
  m.period_v = height >> level;
  m.mask_u = m.period_u ? m.period_u - 1 : 0;
  m.mask_v = m.period_v ? m.period_v - 1 : 0;
  m.mirror_u = flags & k_batch_mirror_u;
  m.mirror_v = flags & k_batch_mirror_v;
  m.format = format;
  return m;
}

// One axis: wrapped by the level's size, mirrored in odd periods.
inline uint32_t wrap_axis(int32_t c, uint32_t period, uint32_t mask, bool mirror) {
  uint32_t u = uint32_t(c);
  if (mirror && (u & period)) u = ~u;
  return u & mask;
}

// The sheet column of the level's texel column u.
inline uint32_t texel_column(const level_map& m, int32_t u) {
  return (m.column + wrap_axis(u, m.period_u, m.mask_u, m.mirror_u)) & 2047;
}

// The sheet row of the level's texel row v; null for rows the sheet does
// not have (their texels read 0).
inline const uint16_t* texel_row(const level_map& m, int32_t v) {
  uint32_t row = ((m.row + wrap_axis(v, m.period_v, m.mask_v, m.mirror_v)) & 1023) + m.page_row;
  return int64_t(row) < int64_t(m.sheet_rows) ? m.sheet + size_t(row) * k_r3d_sheet_width : nullptr;
}

// A texel of a row as 0xAARRGGBB. F is the texel format when the caller
// fixes it (the decoder then folds to that format's few operations), -1 to
// read it from the map.
template <int F>
inline uint32_t texel_of(const level_map& m, const uint16_t* row, uint32_t column) {
  return r3d_texel(F < 0 ? m.format : uint32_t(F), row ? row[column] : uint16_t(0));
}

inline void texel_floats(uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 0xFF);
  out[1] = float((argb >> 8) & 0xFF);
  out[2] = float(argb & 0xFF);
  out[3] = float(argb >> 24);
}

// Level L's texel coordinate of a level-0 coordinate, moved to texel
// centres and held to a range an int takes.
// Scaling by the exact power 2^-L rounds as the division by 2^L does.
constexpr float k_level_scale[k_mip_levels] = {1.0f,          0.5f,          0.25f,        0.125f,
                                               0.0625f,       0.03125f,      0.015625f,    0.0078125f,
                                               0.00390625f,   0.001953125f,  0.0009765625f};

inline float level_coord(float c, int level) {
  float v = c * k_level_scale[level] - 0.5f;
  if (!(v > -k_uv_limit)) return -k_uv_limit;  // NaN too
  return v < k_uv_limit ? v : k_uv_limit;
}

// floor of a value already held within +-2^24 (level_coord does that), by
// truncation and a step down for a negative fraction: no library call.
inline float floor_held(float v) {
  float i = float(int32_t(v));
  return i > v ? i - 1.0f : i;
}

// fmin and fmax as the C library answers them (a NaN argument gives way to
// the other), inline.
inline float min_num(float a, float b) { return a < b || b != b ? a : b; }
inline float max_num(float a, float b) { return a > b || b != b ? a : b; }

// A texel 0xAARRGGBB as red, green, blue, alpha in 0..255.
inline f4 texel_f4(uint32_t argb) {
#if defined(__SSE2__)
  // The four bytes widened in place (blue, green, red, alpha), then put in
  // channel order: a handful of instructions instead of a lane at a time.
  __m128i zero = _mm_setzero_si128();
  __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(argb)), zero), zero);
  return f4(_mm_cvtepi32_ps(_mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 0, 1, 2))));
#else
  i4 bytes = {int32_t((argb >> 16) & 0xFF), int32_t((argb >> 8) & 0xFF), int32_t(argb & 0xFF),
              int32_t(argb >> 24)};
  return __builtin_convertvector(bytes, f4);
#endif
}

// a moved towards b by t, each lane.
inline f4 mix4(f4 a, f4 b, float t) { return a + (b - a) * t; }

// One bilinear sample of a mapped level at level-0 texel coordinates, as
// red, green, blue, alpha.
template <int F>
f4 bilinear_level(const level_map& m, uint32_t flags, int level, float u, float v) {
  float fu = level_coord(u, level), fv = level_coord(v, level);
  float iu = floor_held(fu), iv = floor_held(fv);
  int32_t i = int32_t(iu), j = int32_t(iv);
  uint32_t c0 = texel_column(m, i), c1 = texel_column(m, i + 1);
  const uint16_t *r0 = texel_row(m, j), *r1 = texel_row(m, j + 1);
  uint32_t argb[4] = {texel_of<F>(m, r0, c0), texel_of<F>(m, r0, c1), texel_of<F>(m, r1, c0),
                      texel_of<F>(m, r1, c1)};
  if (flags & k_batch_contour) {
    // Transparent taps take the colour of the most opaque one, so that the
    // edge of a cut-out does not darken towards its holes.
    int best = 0;
    for (int k = 1; k < 4; k++) {
      if ((argb[k] >> 24) > (argb[best] >> 24)) best = k;
    }
    for (int k = 0; k < 4; k++) {
      if ((argb[k] >> 24) < (argb[best] >> 24)) argb[k] = (argb[k] & 0xFF000000u) | (argb[best] & 0xFFFFFF);
    }
  }
  float tu = fu - iu, tv = fv - iv;
  f4 top = mix4(texel_f4(argb[0]), texel_f4(argb[1]), tu);
  f4 bottom = mix4(texel_f4(argb[2]), texel_f4(argb[3]), tu);
  return mix4(top, bottom, tv);
}

// log2 for the level of detail, from the exponent and a short series for
// the mantissa in plain float steps, so that every machine picks the same
// levels and weights (the C library's log2f may differ between processors).
inline float lod_log2(float x) {
  if (!(x < INFINITY)) return x;  // infinity, NaN
  int e = 0;
  float m;
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  uint32_t field = (bits >> 23) & 0xFF;
  if (field == 0 || field == 0xFF) {
    m = std::frexp(x, &e);  // zero, subnormal, -infinity
  } else {
    // x = m * 2^e with m in [0.5, 1): the exponent field set to that of 0.5.
    e = int(field) - 126;
    bits = (bits & 0x807FFFFFu) | (126u << 23);
    std::memcpy(&m, &bits, sizeof m);
  }
  if (m < 0.70710678f) {
    m *= 2.0f;
    e -= 1;
  }
  float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  float ln_m = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
  return float(e) + ln_m * 1.44269504f;
}

// Two mip levels' samples, mixed by the fraction of the level of detail:
// red, green, blue, alpha in 0..255.
template <int F>
f4 sample(const batch_ctx& bc, float u, float v, float lambda) {
  uint32_t flags = bc.batch->flags;
  f4 texel;
  if (!(lambda >= 0.0f)) {  // NaN as well
    texel = bilinear_level<F>(bc.levels[0], flags, 0, u, v);
  } else if (lambda > float(bc.top_level)) {
    texel = bilinear_level<F>(bc.levels[bc.top_level], flags, bc.top_level, u, v);
  } else {
    int l0 = int(lambda);
    float t = lambda - float(l0);
    texel = bilinear_level<F>(bc.levels[l0], flags, l0, u, v);
    if (t > k_trilinear_min && l0 < bc.top_level) {
      texel = mix4(texel, bilinear_level<F>(bc.levels[l0 + 1], flags, l0 + 1, u, v), t);
    }
  }
  return texel;
}

// A pixel centre and its offsets from the vertices, with the lower
// neighbour's vertical offsets that the level of detail needs.
struct pixel_at {
  int x, y;
  float cx, cy;
  float dx[3], dy[3];
  const float* dy_down;  // the row below's dy, shared by the row
};

// The planes' q, u / w and v / w at a canvas point (planes extend past the
// edges).
inline f4 quv_at(const triangle& t, const float dx[3], const float dy[3]) {
  float b[3];
  weights(t, dx, dy, b);
  return blend4(t.v[0].quv, t.v[1].quv, t.v[2].quv, b);
}

// The level of detail from the texel steps to the right and downwards.
float lod_at(const triangle& t, const pixel_at& p, float u, float v) {
  float cx_right = p.cx + 1.0f;
  float dx_right[3];
  for (int i = 0; i < 3; i++) dx_right[i] = t.v[i].x - cx_right;
  f4 right_quv = quv_at(t, dx_right, p.dy), down_quv = quv_at(t, p.dx, p.dy_down);
  // Both neighbours' texel coordinates in one division: u and v to the
  // right, then u and v below.
  f4 uv = f4{right_quv[1], right_quv[2], down_quv[1], down_quv[2]} /
          f4{right_quv[0], right_quv[0], down_quv[0], down_quv[0]};
  float dur = uv[0] - u, dvr = uv[1] - v, dud = uv[2] - u, dvd = uv[3] - v;
  float right = dur * dur + dvr * dvr, down = dud * dud + dvd * dvd;
  return 0.5f * lod_log2(max_num(right, down) + 1e-12f);
}

// ---- shading ------------------------------------------------------------------------------

struct fragment {
  float c[3];
  float alpha;
  float tex[3];  // the texel's colour, 0..1 (white untextured)
};

// Steps of the textured colour: false when a contour hole drops the pixel.
template <int F>
bool apply_texture(const batch_ctx& bc, const triangle& t, const pixel_at& p, const float* attrs,
                   fragment* f) {
  float lambda = lod_at(t, p, attrs[k_u], attrs[k_v]);
  f4 texel = sample<F>(bc, attrs[k_u], attrs[k_v], lambda) / 255.0f;
  uint32_t flags = bc.batch->flags;
  float texel_alpha = texel[3];
  if ((flags & k_batch_contour) && texel_alpha < k_contour_alpha) return false;
  for (int i = 0; i < 3; i++) {
    f->tex[i] = texel[i];
    f->c[i] *= f->tex[i];
  }
  if (flags & (k_batch_contour | k_batch_tex_alpha)) f->alpha *= texel_alpha;
  return true;
}

// The spot-light model; answers the spot strength d that the fog uses.
float apply_spot(const canvas_t& c, const r3d_vp_t& vp, float cx, float cy, float view_depth,
                 const float* attrs, fragment* f) {
  float x = (cx - vp.spot_centre_x * c.s) / (vp.spot_extent_x * c.s);
  float y = (cy - vp.spot_centre_y * c.s) / (vp.spot_extent_y * c.s);
  float e = 1.0f - (x * x + y * y);
  float gate = vp.spot_depth_limit <= view_depth ? 1.0f : 0.0f;
  float d;
  if (e < 0.0f) {
    e = 0.0f;
    d = 0.0f;
  } else {
    d = e * gate;
  }
  float a = std::fabs(vp.spot_attenuation);
  if (a != 0.0f) {
    float k = std::fmin(vp.spot_depth_limit + a - view_depth, 0.0f) / (a + 1.0f) - 1.0f;
    gate = gate / (k * k);
  } else {
    gate = 0.0f;
  }
  float term = attrs[k_light_term];
  if (term >= 0.0f) {
    for (int i = 0; i < 3; i++) {
      float lit = attrs[k_light_r + i] * f->tex[i] * (vp.spot_colour[i] * gate * e + term);
      f->c[i] = vp.light_clamp && lit > 1.0f ? 1.0f : lit;
    }
  }
  return d;
}

inline void apply_fog(const r3d_vp_t& vp, float fog, float d, fragment* f) {
  float dd = vp.spot_on ? d * vp.spot_fog_level : 0.0f;
  for (int i = 0; i < 3; i++) {
    float target = vp.fog_scaled[i] + vp.spot_fog_colour[i] * dd * vp.fog_colour[i];
    f->c[i] = f->c[i] + (target - f->c[i]) * fog;
  }
}

void blend_with(uint32_t under, fragment* f) {
  const float canvas[3] = {float((under >> 16) & 0xFF) / 255.0f, float((under >> 8) & 0xFF) / 255.0f,
                           float(under & 0xFF) / 255.0f};
  for (int i = 0; i < 3; i++) f->c[i] = f->c[i] * f->alpha + canvas[i] * (1.0f - f->alpha);
}

// A channel as a byte, held to 0..255 as unsigned-normalised targets do, so
// a channel past 1 (a spot fog term can make one) cannot spill into its
// neighbour.
inline uint32_t channel_byte(float c) {
  float v = c * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;  // NaN too
  return v >= 255.0f ? 255u : uint32_t(int(v));
}

inline uint32_t pack(const fragment& f) {
  return channel_byte(f.c[0]) << 16 | channel_byte(f.c[1]) << 8 | channel_byte(f.c[2]);
}

// The colour of a pixel that passed the depth test; false when it is not
// drawn after all (a contour hole or too transparent).
template <int F>
bool shade(const canvas_t& c, const batch_ctx& bc, const triangle& t, const pixel_at& p, float view_depth,
           const float* attrs, fragment* f) {
  for (int i = 0; i < 3; i++) {
    f->c[i] = attrs[k_red + i];
    f->tex[i] = 1.0f;
  }
  f->alpha = attrs[k_alpha];
  if (bc.textured && !apply_texture<F>(bc, t, p, attrs, f)) return false;
  if (f->alpha < k_min_alpha) return false;
  const r3d_vp_t& vp = *bc.vp;
  float d = vp.spot_on ? apply_spot(c, vp, p.cx, p.cy, view_depth, attrs, f) : 0.0f;
  for (int i = 0; i < 3; i++) f->c[i] = min_num(1.0f, f->c[i] + attrs[k_spec]);
  if (attrs[k_fog] > 0.0f) apply_fog(vp, attrs[k_fog], d, f);
  return true;
}

void report_pick(const batch_ctx& bc, uint32_t colour, float depth) {
  const r3d_batch_t& b = *bc.batch;
  std::fprintf(stderr,
               "[r3d-soft] pick: batch %u flags 0x%02X texture origin 0x%08X size 0x%08X format %u "
               "colour 0x%06X depth %.9g\n",
               bc.index, b.flags, b.tex_origin, b.tex_size, unsigned(b.format), colour, double(depth));
}

// ---- filling ------------------------------------------------------------------------------

// One pixel of a triangle.
template <int F>
void fill_pixel(const canvas_t& c, const batch_ctx& bc, const triangle& t, const pixel_at& p) {
  float b[3];
  if (!weights(t, p.dx, p.dy, b)) return;
  float q = q_of(t, b);
  if (q <= 0.0f) return;
  float depth = b[0] * t.v[0].z_w + b[1] * t.v[1].z_w + b[2] * t.v[2].z_w;
  size_t at = size_t(p.y) * size_t(c.width) + size_t(p.x);
  if (!(depth > g_depth[at])) return;
  float inv_q = 1.0f / q;
  f4 groups[k_attr_count / 4];
  for (int i = 0; i < k_attr_count / 4; i++) {
    groups[i] = blend4(t.v[0].groups[i], t.v[1].groups[i], t.v[2].groups[i], b) * inv_q;
  }
  float attrs[k_attr_count];
  std::memcpy(attrs, groups, sizeof attrs);
  fragment f;
  if (!shade<F>(c, bc, t, p, inv_q, attrs, &f)) return;
  if (bc.batch->flags & k_batch_translucent) blend_with(c.pixels[at], &f);
  if (!(bc.batch->flags & k_batch_poly_alpha)) g_depth[at] = depth;
  c.pixels[at] = pack(f);
  if (c.pick.on && c.pick.x == p.x && c.pick.y == p.y) report_pick(bc, c.pixels[at], depth);
}

// The first and last pixel of the triangle's box on one axis, within the
// viewport's; false when none is left.
bool box_span(float a, float b, float d, float clip_lo, float clip_hi, int* lo, int* hi) {
  float flo = clip_lo, fhi = clip_hi;
  float low = std::floor(std::fmin(a, std::fmin(b, d)));
  float high = std::ceil(std::fmax(a, std::fmax(b, d)));
  if (low > flo) flo = low;
  if (high < fhi) fhi = high;
  if (!(flo <= fhi)) return false;
  *lo = int(flo);
  *hi = int(fhi);
  return true;
}

// The box's rows and columns; the vertices' vertical offsets are shared by
// each row.
template <int F>
void fill_box(const canvas_t& c, const batch_ctx& bc, const triangle& t, int x0, int x1, int y0, int y1) {
  pixel_at p;
  float dy_down[3];
  p.dy_down = dy_down;
  for (int y = y0; y <= y1; y++) {
    p.y = y;
    p.cy = float(y) + 0.5f;
    float cy_down = p.cy + 1.0f;
    for (int i = 0; i < 3; i++) {
      p.dy[i] = t.v[i].y - p.cy;
      dy_down[i] = t.v[i].y - cy_down;
    }
    for (int x = x0; x <= x1; x++) {
      p.x = x;
      p.cx = float(x) + 0.5f;
      for (int i = 0; i < 3; i++) p.dx[i] = t.v[i].x - p.cx;
      fill_pixel<F>(c, bc, t, p);
    }
  }
}

template <int F>
void fill_triangle(const canvas_t& c, const batch_ctx& bc, const r3d_vertex_t& a, const r3d_vertex_t& b,
                   const r3d_vertex_t& d) {
  triangle t;
  t.v[0] = to_screen(a, *bc.vp, c.s);
  t.v[1] = to_screen(b, *bc.vp, c.s);
  t.v[2] = to_screen(d, *bc.vp, c.s);
  const screen_vertex &p0 = t.v[0], &p1 = t.v[1], &p2 = t.v[2];
  float area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
  if (!(std::fabs(area) >= k_min_area) || !std::isfinite(area)) return;
  t.orientation = area < 0.0f ? -1.0f : 1.0f;
  t.inv_area = 1.0f / std::fabs(area);
  int x0, x1, y0, y1;
  if (!box_span(p0.x, p1.x, p2.x, bc.clip_x0, bc.clip_x1, &x0, &x1)) return;
  if (!box_span(p0.y, p1.y, p2.y, bc.clip_y0, bc.clip_y1, &y0, &y1)) return;
  fill_box<F>(c, bc, t, x0, x1, y0, y1);
}

// A batch's triangles, with the texel decoder fixed to format class F.
template <int F>
void draw_batch(const canvas_t& c, const batch_ctx& bc) {
  const r3d_frame_t& f = *c.build;
  const r3d_batch_t& b = *bc.batch;
  // Vertices past the build's array are not drawn.
  if (b.first_vertex > f.vertex_count) return;
  uint32_t count = b.vertex_count;
  if (count > f.vertex_count - b.first_vertex) count = f.vertex_count - b.first_vertex;
  const r3d_vertex_t* v = f.vertices + b.first_vertex;
  for (uint32_t i = 0; i + 3 <= count; i += 3) {
    r3d_vertex_t poly[4];
    int n = clip_near(v + i, poly);
    for (int k = 1; k + 1 < n; k++) fill_triangle<F>(c, bc, poly[0], poly[k], poly[k + 1]);
  }
}

using draw_fn = void (*)(const canvas_t&, const batch_ctx&);

// draw_batch for each format class (0-11).
constexpr draw_fn k_draw_by_format[12] = {draw_batch<0>, draw_batch<1>, draw_batch<2>,  draw_batch<3>,
                                          draw_batch<4>, draw_batch<5>, draw_batch<6>,  draw_batch<7>,
                                          draw_batch<8>, draw_batch<9>, draw_batch<10>, draw_batch<11>};

}  // namespace

// ---- sampling -----------------------------------------------------------------------------

void r3d_soft_texel4(const uint16_t* sheet, int32_t sheet_rows, uint32_t flags, uint32_t tex_origin,
                     uint32_t width, uint32_t height, uint32_t format, int level, int32_t u, int32_t v,
                     float out[4]) {
  level_map m = map_level(sheet, sheet_rows, flags, tex_origin, width, height, format, level);
  texel_floats(texel_of<-1>(m, texel_row(m, v), texel_column(m, u)), out);
}

void r3d_soft_bilinear(const uint16_t* sheet, int32_t sheet_rows, const r3d_batch_t& batch, int level,
                       float u, float v, float out[4]) {
  level = clamp_level(level);
  level_map m = map_level(sheet, sheet_rows, batch.flags, batch.tex_origin, batch.tex_size & 0xFFFF,
                          batch.tex_size >> 16, batch.format, level);
  f4 texel = bilinear_level<-1>(m, batch.flags, level, u, v);
  for (int i = 0; i < 4; i++) out[i] = texel[i];
}

// ---- drawing ------------------------------------------------------------------------------

void r3d_soft_draw(const r3d_frame_t* build, uint32_t* pixels, int width, int height) {
  if (!build || !pixels || width <= 0 || height <= 0) return;
  size_t n = size_t(width) * size_t(height);
  if (!depth_reserve(n)) return;
  canvas_t c{build, pixels, width, height, float(height) / k_board_lines, read_pick()};
  int32_t priority = 0;
  bool cleared = false;
  for (uint32_t i = 0; i < build->batch_count; i++) {
    uint8_t vp = build->batches[i].viewport;
    // A batch naming a viewport the field does not have is not drawn.
    if (vp >= build->viewport_count) continue;
    int32_t p = build->viewports[vp].priority;
    if (!cleared || p != priority) {
      std::memset(g_depth, 0, n * sizeof(float));
      priority = p;
      cleared = true;
    }
    if (build->batches[i].vertex_count < 3) continue;
    batch_ctx bc = batch_context(c, i);
    k_draw_by_format[bc.texel_format](c, bc);
  }
}
