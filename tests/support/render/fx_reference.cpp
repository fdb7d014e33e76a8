// The presenter programs' CPU statements. See fx_reference.h. Arithmetic is
// in double, so that what these give is the value the programs aim at and
// the tests' tolerances hold only the GPU's float and filtering error.
#include "tests/support/render/fx_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kt_test {

namespace {

struct rgb {
  double r, g, b;
};

rgb operator+(rgb x, rgb y) { return {x.r + y.r, x.g + y.g, x.b + y.b}; }
rgb operator*(rgb x, double k) { return {x.r * k, x.g * k, x.b * k}; }
rgb operator*(rgb x, rgb y) { return {x.r * y.r, x.g * y.g, x.b * y.b}; }
rgb rgb_of(const fx_rgba& c) { return {c.r, c.g, c.b}; }
double saturate(double v) { return std::clamp(v, 0.0, 1.0); }
fx_rgba opaque(rgb c) { return {float(c.r), float(c.g), float(c.b), 1.0f}; }

const fx_rgba& texel(const fx_image& image, int x, int y) {
  return image.at(std::clamp(x, 0, image.width - 1), std::clamp(y, 0, image.height - 1));
}

// Runs shade(u, v, x, y) for every pixel of a width x height viewport at its
// centre.
template <class Shade>
fx_image over_viewport(int width, int height, Shade shade) {
  fx_image out = fx_image_filled(width, height, {0, 0, 0, 0});
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) out.at(x, y) = shade((x + 0.5) / width, (y + 0.5) / height, x, y);
  }
  return out;
}

}  // namespace

fx_image fx_image_filled(int width, int height, fx_rgba colour) {
  fx_image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * size_t(height), colour);
  return image;
}

fx_image fx_image_from_bytes(const uint8_t* rgba, int width, int height) {
  fx_image image = fx_image_filled(width, height, {0, 0, 0, 0});
  for (size_t k = 0; k < image.pixels.size(); k++) {
    const uint8_t* p = rgba + 4 * k;
    image.pixels[k] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
  return image;
}

std::vector<uint8_t> fx_image_bytes(const fx_image& image) {
  std::vector<uint8_t> bytes;
  bytes.reserve(image.pixels.size() * 4);
  for (const fx_rgba& c : image.pixels) {
    for (float v : {c.r, c.g, c.b, c.a}) bytes.push_back(uint8_t(std::lround(saturate(v) * 255.0)));
  }
  return bytes;
}

fx_rgba fx_sample_point(const fx_image& image, double u, double v) {
  return texel(image, int(std::floor(u * image.width)), int(std::floor(v * image.height)));
}

fx_rgba fx_sample_linear(const fx_image& image, double u, double v) {
  // Texel centres sit at half-integers: the four around the point, weighted
  // by its fraction between them.
  const double x = u * image.width - 0.5, y = v * image.height - 0.5;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  const fx_rgba* t[4] = {&texel(image, x0, y0), &texel(image, x0 + 1, y0), &texel(image, x0, y0 + 1),
                         &texel(image, x0 + 1, y0 + 1)};
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  double r = 0, g = 0, b = 0, a = 0;
  for (int k = 0; k < 4; k++) {
    r += t[k]->r * w[k];
    g += t[k]->g * w[k];
    b += t[k]->b * w[k];
    a += t[k]->a * w[k];
  }
  return {float(r), float(g), float(b), float(a)};
}

// ---- brightness and the glow ----

fx_image fx_ref_brightness(const fx_image& source, int width, int height, float gain) {
  return over_viewport(width, height, [&](double u, double v, int, int) {
    const rgb c = rgb_of(fx_sample_linear(source, u, v)) * gain;
    return opaque({saturate(c.r), saturate(c.g), saturate(c.b)});
  });
}

fx_image fx_ref_bloom(const fx_image& source, int width, int height) {
  constexpr double threshold = 0.40;
  return over_viewport(width, height, [&](double u, double v, int, int) {
    const rgb c = rgb_of(fx_sample_linear(source, u, v));
    const double brightest = std::max({c.r, c.g, c.b});
    return opaque(c * saturate((brightest - threshold) / (1 - threshold)));
  });
}

fx_image fx_ref_blur(const fx_image& source, float step_u, float step_v) {
  // Weights of the taps 0 (the centre) to 4 away on either side.
  constexpr double weight[5] = {0.227027, 0.194595, 0.121622, 0.054054, 0.016216};
  return over_viewport(source.width, source.height, [&](double u, double v, int, int) {
    rgb sum{0, 0, 0};
    for (int k = -4; k <= 4; k++)
      sum =
          sum + rgb_of(fx_sample_linear(source, u + k * double(step_u), v + k * double(step_v))) * weight[std::abs(k)];
    return opaque(sum);
  });
}

// ---- the CRT composite ----

fx_image fx_ref_crt(const fx_image& picture, const fx_image& glow, int width, int height, int left, int top,
                    const fx_crt_constants& k) {
  return over_viewport(width, height, [&](double u, double v, int x, int y) {
    // Barrel warp: each axis bends by the square of the other's offset from
    // the centre, a third of it across, a quarter of it down.
    const double cx = u * 2 - 1, cy = v * 2 - 1;
    const double bend_x = std::fabs(cy) / 3, bend_y = std::fabs(cx) / 4;
    const double wu = (cx + cx * bend_x * bend_x * k.curvature) * 0.5 + 0.5;
    const double wv = (cy + cy * bend_y * bend_y * k.curvature) * 0.5 + 0.5;
    if (wu < 0 || wu > 1 || wv < 0 || wv > 1) return fx_rgba{0, 0, 0, 1};

    const rgb src = rgb_of(fx_sample_linear(picture, wu, wv));
    const double luma = 0.299 * src.r + 0.587 * src.g + 0.114 * src.b;
    const double from_line_centre = (wv * k.lines - std::floor(wv * k.lines)) - 0.5;
    const double beam_width = std::max(k.beam_min + (k.beam_max - k.beam_min) * luma, 0.001);
    const double beam = std::exp(-2 * std::pow(from_line_centre / beam_width, 2));
    rgb c = src * ((1 - k.scanline) + k.scanline * beam);

    // The mask by target pixel: columns in threes, red, green, blue; the
    // shadow mask's odd rows start half a triad along.
    const double pixel_x = left + x + 0.5;
    const int row = top + y;
    const double shift = k.mask_type > 0.5 && row % 2 == 1 ? 1.5 : 0.0;
    const int column = int(std::fmod(pixel_x + shift, 3.0));
    const rgb phosphor = column == 0 ? rgb{1, 0, 0} : column == 1 ? rgb{0, 1, 0} : rgb{0, 0, 1};
    c = c * (rgb{1, 1, 1} * (1 - k.mask) + phosphor * k.mask);

    c = c + rgb_of(fx_sample_linear(glow, wu, wv)) * k.glow;
    c = c * saturate(1 - (cx * cx + cy * cy) * k.vignette);
    c = c * k.gain;
    return opaque({saturate(c.r), saturate(c.g), saturate(c.b)});
  });
}

// ---- jinc2 ----

fx_image fx_ref_jinc2(const fx_image& source, int width, int height) {
  const double pi = std::acos(-1.0);
  const double a = 0.44 * pi, b = 0.82 * pi;
  auto weight_at = [&](double distance) {
    return distance == 0 ? a * b : std::sin(distance * a) * std::sin(distance * b) / (distance * distance);
  };
  return over_viewport(width, height, [&](double u, double v, int, int) {
    // The sample in texels; the texel whose centre is nearest above-left of
    // it, and the 4 x 4 block from one before it to two after.
    const double sx = u * source.width, sy = v * source.height;
    const int nx = int(std::floor(sx - 0.5)), ny = int(std::floor(sy - 0.5));
    double sum[4] = {0, 0, 0, 0}, total = 0;
    for (int ty = ny - 1; ty <= ny + 2; ty++) {
      for (int tx = nx - 1; tx <= nx + 2; tx++) {
        const double w = weight_at(std::hypot(sx - (tx + 0.5), sy - (ty + 0.5)));
        const fx_rgba& t = texel(source, tx, ty);
        sum[0] += t.r * w, sum[1] += t.g * w, sum[2] += t.b * w, sum[3] += t.a * w;
        total += w;
      }
    }
    double out[4];
    for (int c = 0; c < 4; c++) out[c] = sum[c] / total;
    // Anti-ringing on the colour: toward the range of the 2 x 2 nearest.
    const fx_rgba* near[4] = {&texel(source, nx, ny), &texel(source, nx + 1, ny), &texel(source, nx, ny + 1),
                              &texel(source, nx + 1, ny + 1)};
    for (int c = 0; c < 3; c++) {
      auto channel = [c](const fx_rgba* t) { return c == 0 ? t->r : c == 1 ? t->g : t->b; };
      double low = channel(near[0]), high = low;
      for (const fx_rgba* t : near) low = std::min(low, double(channel(t))), high = std::max(high, double(channel(t)));
      out[c] += (std::clamp(out[c], low, high) - out[c]) * 0.8;
    }
    out[3] = saturate(out[3]);
    return fx_rgba{float(out[0]), float(out[1]), float(out[2]), float(out[3])};
  });
}

// ---- MMPX ----
//
// The rules of each family are stated once, for one side or corner, in a
// frame of their own; the family applies them in each of its frames in the
// algorithm's order, later rules over earlier ones. A frame maps an offset
// (dx, dy) of the rule (y down) to an offset of the picture, and a
// sub-pixel corner (-1 or 1 each way) the same way.

namespace {

struct frame {
  int xx, xy, yx, yy;  // picture offset = (xx dx + xy dy, yx dx + yy dy)
};
constexpr frame k_same{1, 0, 0, 1}, k_mirror_x{-1, 0, 0, 1}, k_mirror_y{1, 0, 0, -1}, k_turn_half{-1, 0, 0, -1};
constexpr frame k_swap{0, 1, 1, 0};         // (y, x)
constexpr frame k_swap_down{0, 1, -1, 0};   // (y, -x)
constexpr frame k_swap_up{0, -1, 1, 0};     // (-y, x)
constexpr frame k_swap_back{0, -1, -1, 0};  // (-y, -x)

constexpr fx_rgba k_outside{1.234f, 1.234f, 1.234f, 1.0f};

bool same(const fx_rgba& p, const fx_rgba& q) { return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a; }
double luminance(const fx_rgba& c) { return (double(c.r) + c.g + c.b) * c.a; }

// One source pixel's neighbourhood and sub-pixels, seen through a frame.
struct view {
  const fx_image& source;
  int x, y;
  frame f;
  fx_rgba (*sub)[2];  // [row][column] of the 2 x 2 result

  [[nodiscard]] fx_rgba at(int dx, int dy) const {
    const int px = x + f.xx * dx + f.xy * dy, py = y + f.yx * dx + f.yy * dy;
    if (px < 0 || py < 0 || px >= source.width || py >= source.height) return k_outside;
    return source.at(px, py);
  }
  [[nodiscard]] fx_rgba& corner(int cx, int cy) const {
    const int px = f.xx * cx + f.xy * cy, py = f.yx * cx + f.yy * cy;
    return sub[(py + 1) / 2][(px + 1) / 2];
  }
};

// A diagonal edge across the top-left corner: the neighbours left and above
// match, and neither matches the one below or the one right. The corner
// takes their colour when E is at least as bright or E's colour goes on
// to the top-left pixel, E's colour reaches one of the diagonals, and E is
// not a bright cross into that colour (the top-left pixel theirs, and E's
// colour again two pixels above and two to the left).
void diagonal(const view& n) {
  const fx_rgba E = n.at(0, 0), D = n.at(-1, 0), B = n.at(0, -1), H = n.at(0, 1), F = n.at(1, 0);
  const fx_rgba A = n.at(-1, -1), C = n.at(1, -1), G = n.at(-1, 1), P = n.at(0, -2), Q = n.at(-2, 0);
  const bool edge = same(D, B) && !same(D, H) && !same(D, F);
  const bool bright_or_joined = luminance(E) >= luminance(D) || same(E, A);
  const bool e_continues = same(E, A) || same(E, C) || same(E, G);
  const bool not_a_bright_cross = luminance(E) < luminance(D) || !same(A, D) || !same(E, P) || !same(E, Q);
  if (edge && bright_or_joined && e_continues && not_a_bright_cross) n.corner(-1, -1) = D;
}

// Another colour above, below and right of E (but not three pixels right),
// with E's colour at the right-hand corners and in the two pixels to the
// left: E's right half takes the other colour.
void intersection(const view& n) {
  const fx_rgba E = n.at(0, 0), F = n.at(1, 0);
  const bool e_around = same(E, n.at(1, -1)) && same(E, n.at(1, 1)) && same(E, n.at(-1, 0)) && same(E, n.at(-2, 0));
  const bool line = same(F, n.at(0, -1)) && same(F, n.at(0, 1)) && !same(F, n.at(3, 0));
  if (!same(E, F) && e_around && line) n.corner(1, -1) = n.corner(1, 1) = F;
}

// E the tip of a wedge of its colour pointing up (its colour below, across
// the row below and two below; none of it left, right or at the upper
// corners), with a darker pixel above: E's upper half takes that pixel.
void tip(const view& n) {
  const fx_rgba E = n.at(0, 0), B = n.at(0, -1);
  const bool below = same(E, n.at(-1, 1)) && same(E, n.at(0, 1)) && same(E, n.at(1, 1)) && same(E, n.at(0, 2));
  const bool alone = !same(E, n.at(-1, -1)) && !same(E, n.at(-1, 0)) && !same(E, n.at(1, -1)) && !same(E, n.at(1, 0));
  if (luminance(B) < luminance(E) && below && alone) n.corner(-1, -1) = n.corner(1, -1) = B;
}

// A shallow edge: H's colour runs along the row below to the left and
// along E's row to the right for two pixels, with none of it in the row
// above, at E, left of E or above R: the lower-left sub-pixel copies the
// lower-right one (which the diagonal rule gave H's colour).
void shallow(const view& n) {
  const fx_rgba E = n.at(0, 0), H = n.at(0, 1);
  const bool crossing = !same(H, n.at(0, -1));
  const bool row_above_clear = !same(H, n.at(-1, -1)) && !same(H, E) && !same(H, n.at(1, -1));
  const bool run = same(H, n.at(-1, 1)) && same(H, n.at(1, 0)) && same(H, n.at(2, 0));
  const bool ends = !same(H, n.at(-1, 0)) && !same(H, n.at(2, -1));
  if (crossing && row_above_clear && run && ends) n.corner(-1, 1) = n.corner(1, 1);
}

template <size_t N>
void apply(void (*rule)(const view&), const std::array<frame, N>& frames, const fx_image& source, int x, int y,
           fx_rgba (*sub)[2]) {
  for (const frame& f : frames) rule(view{source, x, y, f, sub});
}

}  // namespace

fx_image fx_ref_mmpx(const fx_image& source) {
  fx_image out = fx_image_filled(source.width * 2, source.height * 2, {0, 0, 0, 0});
  for (int y = 0; y < source.height; y++) {
    for (int x = 0; x < source.width; x++) {
      const fx_rgba e = source.at(x, y);
      fx_rgba sub[2][2] = {{e, e}, {e, e}};
      // Corners top-left, top-right, bottom-left, bottom-right.
      apply(diagonal, std::array{k_same, k_mirror_x, k_mirror_y, k_turn_half}, source, x, y, sub);
      // Sides right, left, bottom, top.
      apply(intersection, std::array{k_same, k_mirror_x, k_swap, k_swap_down}, source, x, y, sub);
      // Tips pointing up, down, right, left.
      apply(tip, std::array{k_same, k_mirror_y, k_swap_up, k_swap}, source, x, y, sub);
      // The eight 2:1 slopes.
      apply(shallow,
            std::array{k_same, k_mirror_x, k_mirror_y, k_turn_half, k_swap_up, k_swap_back, k_swap, k_swap_down},
            source, x, y, sub);
      for (int row = 0; row < 2; row++) {
        for (int column = 0; column < 2; column++) out.at(2 * x + column, 2 * y + row) = sub[row][column];
      }
    }
  }
  return out;
}

}  // namespace kt_test
