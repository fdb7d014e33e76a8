// The older renderer's rasterizer. Every pixel is found by its three
// barycentric weights at integer coordinates over the triangle's clipped
// box; the pixel is inside when every weight is >= 0, so a pixel on a
// shared edge belongs to both triangles and the strict depth test keeps
// the first.
#include "render/soft_old/raster.h"

#include <algorithm>
#include <cmath>

#include "render/soft_old/texmem.h"
#include "runtime/core/log.h"
#include "runtime/ppc/bits.h"

namespace {

// Clipping to this depth keeps every z that is later divided by positive, so nothing at or behind
// the eye is projected.
constexpr double k_near = 0.05;
constexpr uint32_t k_huge_lines = 24;

struct corner {
  double x, y, z, u, v;
};

// Clips the triangle against z >= k_near; the corners kept, at most 4.
int clip_near(const r3dref_tri_t& t, corner out[4]) {
  corner in[3];
  for (int i = 0; i < 3; i++) in[i] = {t.pos[i][0], t.pos[i][1], t.pos[i][2], t.uv[i][0], t.uv[i][1]};
  int n = 0;
  for (int i = 0; i < 3; i++) {
    const corner& a = in[i];
    const corner& b = in[(i + 1) % 3];
    // A corner exactly at k_near counts as inside. The edges are walked in order, so the winding
    // is kept: one corner behind the plane gives 4 corners, two give 3, and three give 0.
    const bool a_in = a.z >= k_near, b_in = b.z >= k_near;
    if (a_in && n < 4) out[n++] = a;
    if (a_in != b_in && n < 4) {
      // The ends lie on opposite sides of the plane, so the divisor is not zero. An edge from z
      // 0.01 to 0.09 is cut at s = 0.5.
      const double s = (k_near - a.z) / (b.z - a.z);
      out[n++] = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, k_near, a.u + (b.u - a.u) * s,
                  a.v + (b.v - a.v) * s};
    }
  }
  return n;
}

int32_t trunc_i(double v) { return kt_sat_i32(v); }

// A caller that wants rounding adds 0.5 first, as fog() does.
uint32_t min255(double v) {
  int32_t i = trunc_i(v);
  return i > 255 ? 255 : i < 0 ? 0 : uint32_t(i);
}

// The light factor of a surface turned by d to the light.
double light_factor(const r3dref_view& view, const r3dref_tri_t& t, double d) {
  if (t.self_lit) return view.intensity;
  // With ambient 0.25 and d 0.5 the factor is 0.625 before intensity; at d = 0 only the ambient
  // share is left.
  return ((1.0 - view.ambient) * d + view.ambient) * view.intensity;
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The box range of one axis: lo and hi of the corners, within 0 to limit.
void box_axis(double lo, double hi, int limit, int* first, int* last) {
  *first = lo < 0 ? 0 : lo > limit ? limit : trunc_i(lo);
  *last = hi < 0 ? 0 : hi > limit ? limit : std::min(trunc_i(hi) + 1, limit);
}

// Textures are told apart by position and page. Once the table is full, a new one raises only the
// total, while those already listed go on counting.
void note_missing(r3dref_raster_stats* st, const r3dref_tri_t& t) {
  st->missing++;
  for (uint32_t i = 0; i < st->missing_slots; i++) {
    r3dref_missing& m = st->missing_at[i];
    if (m.x == t.tex_x && m.y == t.tex_y && m.page == t.page) {
      m.count++;
      return;
    }
  }
  if (st->missing_slots < k_ref_missing_slots) {
    st->missing_at[st->missing_slots++] = {t.tex_x, t.tex_y, t.page, t.width, t.height, 1};
  }
}

// The deepest level whose shorter side is still at least 8 texels, the size at which
// upload_texture stops too: 64 x 256 gives level 3, which is 8 x 32.
uint32_t last_level(const r3dref_tri_t& t) {
  const uint32_t side = std::min(t.width, t.height);
  uint32_t k = 0;
  while ((side >> (k + 1)) > 7) k++;
  return k;
}

int64_t sample_at(const r3dref_tri_t& t, double u, double v, uint32_t level) {
  return sample_level(t.tex_x, t.tex_y, t.width, t.height, t.page, t.format, t.alpha_test, t.mirror, u, v, level);
}

// Each channel is mixed with weight t out of 256, and the 128 rounds: 100 and 200 at t = 64 give
// 125.
uint32_t blend_levels(uint32_t a, uint32_t b, uint32_t t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= ((ca * (256 - t) + cb * t + 128) >> 8) << shift;
  }
  return out;
}

// The texel of (u, v) at the level of detail lambda; -1 when even level 0
// cannot be sampled.
int64_t fetch(const r3dref_tri_t& t, double u, double v, double lambda, bool mips) {
  if (mips && lambda > 0) {
    const uint32_t m = last_level(t);
    // From the last level on there is no deeper one to blend with. If it cannot be sampled, level
    // 0 is tried, except when m is 0 and the answer would be the same.
    if (lambda >= double(m)) {
      int64_t c = sample_at(t, u, v, m);
      if (c >= 0 || m == 0) return c;
    } else {
      // lambda is below m here, so lv + 1 is at most the last level. At 1.25, levels 1 and 2 are
      // mixed with frac 64; if either lacks a texel, level 0 is sampled instead.
      const uint32_t lv = uint32_t(trunc_i(lambda));
      const int64_t a = sample_at(t, u, v, lv), b = sample_at(t, u, v, lv + 1);
      if (a >= 0 && b >= 0) {
        const uint32_t frac = uint32_t(trunc_i((lambda - double(lv)) * 256.0));
        return blend_levels(uint32_t(a), uint32_t(b), frac);
      }
    }
  }
  return sample_at(t, u, v, 0);
}

// One screen-space triangle of a fan, with its plane equations.
struct fan_tri {
  corner c[3];
  double X[3], Y[3], det;
};

struct pixel_rgb {
  double r, g, b;
};

// Holds the target, row band and counters of one raster() call. triangle() culls, clips and
// projects; fan_triangle() walks the pixels of each piece and calls shade() for those that pass
// the depth test; shade() finishes with light() and fog(). The view is kept by reference and must
// outlive the drawer.
class drawer {
 public:
  drawer(const r3dref_view& view, uint32_t* canvas, int width, int height, int r0, int r1, r3dref_raster_stats* st)
      : view_(view), canvas_(canvas), width_(width), height_(height), r0_(r0), r1_(r1), st_(st) {}

  void triangle(const r3dref_tri_t& t, uint32_t index);

 private:
  void fan_triangle(const r3dref_tri_t& t, const fan_tri& f, const uint32_t flat[3], uint32_t index);
  bool shade(const r3dref_tri_t& t, const fan_tri& f, double b0, double b1, double b2, const uint32_t flat[3],
             uint32_t out[3]);
  void light(const r3dref_tri_t& t, double b0, double b1, double b2, uint32_t rgb[3]);
  void fog(const r3dref_tri_t& t, double w, uint32_t rgb[3]);

  const r3dref_view& view_;
  uint32_t* canvas_;
  int width_, height_, r0_, r1_;
  r3dref_raster_stats* st_;
};

void drawer::triangle(const r3dref_tri_t& t, uint32_t index) {
  if (!t.two_sided) {
    double dot = 0;
    // The eye is at the origin, so the triangle's centre doubles as the viewing direction. A
    // positive dot product means the normal points away from the eye; an edge-on triangle (0) is
    // kept.
    for (int a = 0; a < 3; a++) dot += (double(t.pos[0][a]) + t.pos[1][a] + t.pos[2][a]) / 3.0 * t.normal[a];
    if (dot > 0) {
      st_->back++;
      return;
    }
  }
  corner kept[4];
  const int m = clip_near(t, kept);
  if (m < 3) {
    st_->near++;
    return;
  }
  // The flat colour, from the face normal.
  double d = 0;
  for (int a = 0; a < 3; a++) d += double(t.normal[a]) * view_.light[a];
  const double f = light_factor(view_, t, clamp01(d));
  // Worked out once for the whole fan. Untextured pixels keep this colour when their interpolated
  // normal is too short for light().
  const uint32_t flat[3] = {min255(t.red * f), min255(t.green * f), min255(t.blue * f)};
  (t.textured ? st_->textured_tris : st_->flat_tris)++;
  const r3dref_proj& p = view_.proj;
  // The clipped polygon is split around corner 0: four corners give the pieces 0,1,2 and 0,2,3.
  // Degenerate and off-screen pieces are counted one by one, not per source triangle.
  for (int k = 1; k + 1 < m; k++) {
    fan_tri ft;
    ft.c[0] = kept[0];
    ft.c[1] = kept[k];
    ft.c[2] = kept[k + 1];
    for (int i = 0; i < 3; i++) {
      ft.X[i] = ft.c[i].x / ft.c[i].z * p.scale_x + p.centre_x;
      ft.Y[i] = ft.c[i].y / ft.c[i].z * p.scale_y + p.centre_y;
    }
    // Twice the signed area on screen. Its sign cancels out in the weights, so both windings are
    // drawn.
    ft.det = (ft.Y[0] - ft.Y[2]) * (ft.X[2] - ft.X[1]) + (ft.X[0] - ft.X[2]) * (ft.Y[1] - ft.Y[2]);
    // Written as a negated test so that a NaN is dropped too; the weights divide by det.
    if (!(std::fabs(ft.det) >= 1e-9)) {
      st_->degenerate++;
      continue;
    }
    fan_triangle(t, ft, flat, index);
  }
}

void drawer::fan_triangle(const r3dref_tri_t& t, const fan_tri& f, const uint32_t flat[3], uint32_t index) {
  const r3dref_proj& p = view_.proj;
  int x0, x1, y0, y1;
  // The upper end is widened by one: X from 2.3 to 7.6 gives columns 2 to 8. A triangle wholly
  // left of the canvas becomes column 0 alone, and the weight test then rejects its pixels.
  box_axis(std::min({f.X[0], f.X[1], f.X[2]}), std::max({f.X[0], f.X[1], f.X[2]}), width_ - 1, &x0, &x1);
  box_axis(std::min({f.Y[0], f.Y[1], f.Y[2]}), std::max({f.Y[0], f.Y[1], f.Y[2]}), height_ - 1, &y0, &y1);
  x0 = std::max(x0, p.x0);
  x1 = std::min(x1, p.x1);
  // Limiting the rows to r0_ and r1_ is what keeps bands on separate threads off each other's
  // canvas and depth rows. A triangle outside this band counts as off_screen here even if another
  // band draws it.
  y0 = std::max({y0, p.y0, r0_});
  y1 = std::min({y1, p.y1, r1_});
  if (x0 > x1 || y0 > y1) {
    st_->off_screen++;
    return;
  }
  // The limit applies to the box left after clipping to the band, not to the triangle's area. With
  // a limit of 10000, a 200 x 100 box is skipped whole, whether or not it is logged.
  if (view_.tri_max > 0 && int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > view_.tri_max) {
    if (st_->huge++ < k_huge_lines) {
      kt_log_write("[r3dref] huge tri %ld px  rgb %02X%02X%02X  tex %d lum %d  z %.1f %.1f %.1f  v0 %.0f,%.0f,%.0f\n",
                   long(int64_t(x1 - x0 + 1) * (y1 - y0 + 1)), t.red, t.green, t.blue, t.textured, t.self_lit,
                   f.c[0].z, f.c[1].z, f.c[2].z, f.c[0].x, f.c[0].y, f.c[0].z);
    }
    return;
  }
  const bool opaque = t.alpha == 255;
  for (int y = y0; y <= y1; y++) {
    uint32_t* row = canvas_ + size_t(y) * size_t(width_);
    float* zrow = view_.zbuf + size_t(y) * size_t(width_);
    for (int x = x0; x <= x1; x++) {
      const double b0 = ((f.Y[1] - f.Y[2]) * (x - f.X[2]) + (f.X[2] - f.X[1]) * (y - f.Y[2])) / f.det;
      const double b1 = ((f.Y[2] - f.Y[0]) * (x - f.X[2]) + (f.X[0] - f.X[2]) * (y - f.Y[2])) / f.det;
      const double b2 = 1.0 - b0 - b1;
      if (!(b0 >= 0 && b1 >= 0 && b2 >= 0)) continue;
      // Rounded to float before the test because the buffer holds floats; otherwise an equal depth
      // could pass as nearer and replace the earlier triangle.
      const float z = float(b0 * f.c[0].z + b1 * f.c[1].z + b2 * f.c[2].z);
      if (!(z < zrow[x])) continue;
      uint32_t rgb[3];
      // Must come before any write: a pixel dropped by the alpha test leaves both colour and depth
      // as they were.
      if (!shade(t, f, b0, b1, b2, flat, rgb)) continue;
      if (opaque) {
        row[x] = 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        zrow[x] = z;
      } else {
        // Blended pixels are tested against the depth but do not store theirs, so a later blended
        // triangle behind this one still shows. With alpha 51, 200 over 100 gives 120.
        const uint32_t under = row[x], a = t.alpha;
        uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; c++) {
          const uint32_t below = (under >> (16 - 8 * c)) & 0xFF;
          out |= ((below * (255 - a) + rgb[c] * a) / 255) << (16 - 8 * c);
        }
        row[x] = out;
      }
      if (x == view_.pick_x && y == view_.pick_y) {
        st_->pick_tri = index;
        st_->pick_z = z;
      }
      st_->pixels++;
      (t.textured ? st_->textured_pixels : st_->flat_pixels)++;
    }
  }
}

// The pixel's colour before the write; false when the alpha test drops it.
bool drawer::shade(const r3dref_tri_t& t, const fan_tri& f, double b0, double b1, double b2,
                   const uint32_t flat[3], uint32_t rgb[3]) {
  // The interpolated 1/z, which is linear across the screen as z itself is not.
  const double w = b0 / f.c[0].z + b1 / f.c[1].z + b2 / f.c[2].z;
  rgb[0] = flat[0], rgb[1] = flat[1], rgb[2] = flat[2];
  if (t.textured && w > 1e-12) {
    double su = 0, sv = 0;
    const double bs[3] = {b0, b1, b2};
    for (int i = 0; i < 3; i++) {
      su += bs[i] * f.c[i].u / f.c[i].z;
      sv += bs[i] * f.c[i].v / f.c[i].z;
    }
    // Dividing by w undoes the perspective. Halfway between corners at z 1 and 3 with u 0 and 30,
    // su is 5 and w is 2/3, so u is 7.5 and not 15.
    const double u = su / w, v = sv / w;
    double lambda = 0;
    if (!view_.no_mips) {
      // The weights' screen derivatives, from the plane equations.
      const double dbx[3] = {(f.Y[1] - f.Y[2]) / f.det, (f.Y[2] - f.Y[0]) / f.det,
                             -((f.Y[1] - f.Y[2]) / f.det) - (f.Y[2] - f.Y[0]) / f.det};
      const double dby[3] = {(f.X[2] - f.X[1]) / f.det, (f.X[0] - f.X[2]) / f.det,
                             -((f.X[2] - f.X[1]) / f.det) - (f.X[0] - f.X[2]) / f.det};
      double wx = 0, wy = 0, ux = 0, uy = 0, vx = 0, vy = 0;
      for (int i = 0; i < 3; i++) {
        const double iz = 1.0 / f.c[i].z;
        wx += dbx[i] * iz, wy += dby[i] * iz;
        ux += dbx[i] * f.c[i].u * iz, uy += dby[i] * f.c[i].u * iz;
        vx += dbx[i] * f.c[i].v * iz, vy += dby[i] * f.c[i].v * iz;
      }
      // Quotient rule: u is su / w, so its step per pixel is (ux * w - su * wx) / w2, and likewise
      // for v and for y.
      const double w2 = w * w;
      const double dux = (ux * w - su * wx) / w2, duy = (uy * w - su * wy) / w2;
      const double dvx = (vx * w - sv * wx) / w2, dvy = (vy * w - sv * wy) / w2;
      const double rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
      // rho2 is a squared length, hence the half: 4 texels per pixel give rho2 16 and lambda 2.
      // Magnified textures stay at 0.
      if (rho2 > 1) lambda = 0.5 * std::log2(rho2);
    }
    st_->texels++;
    const int64_t texel = fetch(t, u, v, lambda, !view_.no_mips);
    if (texel < 0) {
      note_missing(st_, t);  // the flat colour stands in, unmodulated and untested
    } else {
      const uint32_t c = uint32_t(texel);
      // The test uses the filtered alpha, so the cut falls about halfway between a clear and a
      // solid texel. Format 0 is tested on every triangle, other formats only when the triangle
      // asks.
      if ((c >> 24) < 0x80 && (t.format == 0 || t.alpha_test || t.tex_alpha)) {
        st_->transparent++;
        return false;
      }
      const uint32_t tri[3] = {t.red, t.green, t.blue};
      for (int k = 0; k < 3; k++) rgb[k] = ((c >> (16 - 8 * k)) & 0xFF) * tri[k] / 255;
    }
  }
  light(t, b0, b1, b2, rgb);
  fog(t, w, rgb);
  return true;
}

void drawer::light(const r3dref_tri_t& t, double b0, double b1, double b2, uint32_t rgb[3]) {
  double n[3];
  for (int a = 0; a < 3; a++) n[a] = b0 * t.vnormal[0][a] + b1 * t.vnormal[1][a] + b2 * t.vnormal[2][a];
  const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // Without usable vertex normals the colour passes through unchanged, and no highlight is added.
  if (!(n2 > 1e-6)) return;
  const double len = std::sqrt(n2);
  const double* L = view_.light;
  const double d = clamp01((n[0] * L[0] + n[1] * L[1] + n[2] * L[2]) / len);
  const double f = light_factor(view_, t, d);
  // Untextured pixels start again from the raw triangle colour, since the flat colour already
  // contains the face's light.
  const uint32_t base[3] = {t.textured ? rgb[0] : t.red, t.textured ? rgb[1] : t.green,
                            t.textured ? rgb[2] : t.blue};
  for (int k = 0; k < 3; k++) rgb[k] = min255(base[k] * f);
  if (t.specular == 0 || t.self_lit) return;
  // The half vector between the light and the direction back to the eye, taken as (0, 0, -1) for
  // every pixel. It vanishes when the light is (0, 0, 1), hence the check below.
  const double H[3] = {L[0], L[1], L[2] - 1.0};
  const double h2 = H[0] * H[0] + H[1] * H[1] + H[2] * H[2];
  if (!(h2 > 1e-12)) return;
  const double e = (n[0] * H[0] + n[1] * H[1] + n[2] * H[2]) / (len * std::sqrt(h2));
  if (!(e > 0)) return;
  // Exponent codes 0 to 3 give powers 16 to 128. At e = 1 a specular of 63 adds the full 255 to
  // each channel, so the highlight is white.
  double k = t.specular * std::pow(e, double(16 << t.exponent_code)) / 63.0;
  if (view_.intensity < 1) k *= view_.intensity;
  const int32_t add = trunc_i(k * 255.0);
  for (int c = 0; c < 3; c++) rgb[c] = uint32_t(std::min<int64_t>(255, int64_t(rgb[c]) + add));
}

void drawer::fog(const r3dref_tri_t& t, double w, uint32_t rgb[3]) {
  const r3dref_fog& fg = view_.fog;
  if (!fg.on || t.fog == 0) return;
  // 1 / w is the pixel's depth, so fog grows linearly with distance. With start -0.5 and density
  // 0.01 it sets in at z 50.
  const double q = w > 1e-12 ? fg.density / w : 1.0;
  double g = fg.start + q;
  if (!(g >= 0)) return;
  // The triangle's own fog value scales the amount in sixteenths: 0.6 with a value of 8 gives 0.3.
  g = std::min(std::min(g, 1.0) * t.fog * 0.0625, 1.0);
  if (!(g > 0)) return;
  const double to[3] = {fg.red, fg.green, fg.blue};
  for (int k = 0; k < 3; k++) rgb[k] = min255(rgb[k] + (to[k] - rgb[k]) * g + 0.5);
}

}  // namespace

void raster(const r3dref_view& view, uint32_t* canvas, int width, int height, int r0, int r1,
            r3dref_raster_stats* stats) {
  // Neither the canvas, the depth buffer nor the counters are cleared here; the caller must
  // prepare them, with pick_tri at -1.
  if (!canvas || !view.zbuf || width <= 0 || height <= 0 || r0 > r1) return;
  drawer d(view, canvas, width, height, r0, r1, stats);
  const uint32_t n = view.ntris;
  // Two passes over one list: with n = 3, i 0 to 2 draws the opaque triangles and 3 to 5 the
  // blended ones, which thus meet the band's finished opaque depth. An empty list never reaches i
  // % n.
  for (uint32_t i = 0; i < 2 * n; i++) {
    const r3dref_tri_t& t = view.tris[i % n];
    const bool opaque = t.alpha == 255;
    if (opaque != (i < n)) continue;
    d.triangle(t, i % n);
  }
}
