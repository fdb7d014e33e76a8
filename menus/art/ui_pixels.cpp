// Pixel buffers, blending, the border-preserving index map and area
// resampling.
#include "menus/art/ui_pixels.h"

#include <algorithm>
#include <cstring>

#include "runtime/ppc/bits.h"

namespace {

constexpr uint32_t channel(uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

// ---- area resampling --------------------------------------------------------------

// The taps of one axis: destination index i covers the source interval
// [i n / N, (i + 1) n / N), and takes each source pixel it touches with the
// length of its overlap as the weight.
struct taps {
  int per;  // taps a destination index at most: n / N + 3
  ui_array<int> first;
  ui_array<int> count;
  ui_array<double> weight;  // per a destination index
  ui_array<double> sum;
};

bool axis_taps(int n, int dst_n, taps* t) {
  t->per = n / dst_n + 3;
  t->first = ui_array_alloc<int>(uint64_t(dst_n));
  t->count = ui_array_alloc<int>(uint64_t(dst_n));
  t->weight = ui_array_alloc<double>(uint64_t(dst_n) * uint64_t(t->per));
  t->sum = ui_array_alloc<double>(uint64_t(dst_n));
  if (!t->first || !t->count || !t->weight || !t->sum) return false;
  for (int i = 0; i < dst_n; i++) {
    double lo = double(i) * n / dst_n;
    double hi = double(i + 1) * n / dst_n;
    int first = int(lo);
    int last = std::min(int(hi), n - 1);
    int count = std::min(last - first + 1, t->per);
    double* w = &t->weight[size_t(i) * size_t(t->per)];
    double sum = 0;
    for (int k = 0; k < count; k++) {
      int j = first + k;
      w[k] = std::max(0.0, std::min(hi, double(j + 1)) - std::max(lo, double(j)));
      sum += w[k];
    }
    t->first[i] = first;
    t->count[i] = count;
    t->sum[i] = sum;
  }
  return true;
}

// One source row resampled across: per destination column the coverage
// (alpha / 255) and the coverage-weighted R, G and B, each a mean over the
// column's taps.
void horizontal_row(const uint32_t* row, const taps& t, int dst_w, double* out) {
  for (int x = 0; x < dst_w; x++) {
    const double* w = &t.weight[size_t(x) * size_t(t.per)];
    double a = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < t.count[x]; k++) {
      uint32_t p = row[t.first[x] + k];
      uint32_t alpha = channel(p, 24);
      if (alpha == 0) continue;
      double cover = w[k] * (alpha / 255.0);
      a += cover;
      r += cover * channel(p, 16);
      g += cover * channel(p, 8);
      b += cover * channel(p, 0);
    }
    double* o = out + 4 * size_t(x);
    if (t.sum[x] > 0) {
      o[0] = a / t.sum[x], o[1] = r / t.sum[x], o[2] = g / t.sum[x], o[3] = b / t.sum[x];
    } else {
      o[0] = o[1] = o[2] = o[3] = 0;
    }
  }
}

// A mean coverage and its weighted colour sums back to a straight-alpha
// pixel; coverage too small to hold a colour gives transparent black.
uint32_t unweighted_pixel(const double m[4]) {
  if (!(m[0] > 0.0005)) return 0;
  auto to_byte = [](double v) { return uint32_t(std::min(255, kt_sat_i32(v + 0.5))); };
  return to_byte(255 * m[0]) << 24 | to_byte(m[1] / m[0]) << 16 | to_byte(m[2] / m[0]) << 8 |
         to_byte(m[3] / m[0]);
}

}  // namespace

ui_pixels ui_pixels_alloc(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return ui_pixels();
  return ui_array_alloc<uint32_t>(uint64_t(width) * uint64_t(height));
}

uint32_t blend(uint32_t dst, uint32_t src) {
  uint32_t a = channel(src, 24);
  if (a == 0) return dst;
  if (a == 255) return src;
  uint32_t d = channel(dst, 24);
  uint32_t out = 0;
  if (d == 255) {
    for (int shift = 0; shift < 24; shift += 8) {
      uint32_t c = (channel(src, shift) * a + channel(dst, shift) * (255 - a) + 127) / 255;
      out |= c << shift;
    }
    return out | 0xFF000000u;
  }
  uint32_t e = a * 255 + (255 - a) * d;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t c = (channel(src, shift) * a * 255 + channel(dst, shift) * (255 - a) * d + e / 2) / e;
    out |= std::min(c, 255u) << shift;
  }
  return out | (e + 127) / 255 << 24;
}

int edge_map(int i, int n, int dst_n) {
  if (n <= 0 || dst_n <= 0) return 0;
  auto nearest = [&] { return int64_t((i + 0.5) * n / dst_n); };
  int64_t at;
  int64_t b = std::clamp<int64_t>(int64_t(3.0 * dst_n / n + 0.5), 1, 12);
  if (n <= 6 || 2 * b >= dst_n) {
    at = nearest();
  } else if (i < b) {
    at = 3 * int64_t(i) / b;
  } else if (i < dst_n - b) {
    at = int64_t((i - b + 0.5) * (n - 6) / double(dst_n - 2 * b)) + 3;
  } else {
    at = n - 3 + 3 * (int64_t(i) - (dst_n - b)) / b;
  }
  return int(std::clamp<int64_t>(at, 0, n - 1));
}

int resample_area(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_w,
                     int dst_h) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return 0;
  // At the same size every destination pixel takes its own source pixel
  // with weight 1, which gives back each pixel with alpha and transparent
  // black for the rest: done directly, it is the common case of a canvas
  // the design's size.
  if (src_w == dst_w && src_h == dst_h) {
    for (size_t i = 0, n = size_t(src_w) * size_t(src_h); i < n; i++) dst[i] = src[i] >> 24 ? src[i] : 0;
    return 1;
  }
  taps across, down;
  if (!axis_taps(src_w, dst_w, &across) || !axis_taps(src_h, dst_h, &down)) return 0;
  // The horizontal pass's rows are made as the vertical pass first needs
  // them, into a ring as deep as a destination row's taps: a row's taps are
  // contiguous source rows, so they never share a slot, and the rows move
  // only forwards.
  const int ring = down.per;
  ui_array<double> rows = ui_array_alloc<double>(uint64_t(ring) * uint64_t(dst_w) * 4);
  ui_array<int> row_in = ui_array_alloc<int>(uint64_t(ring));
  if (!rows || !row_in) return 0;
  std::fill(row_in.get(), row_in.get() + ring, -1);
  const size_t stride = 4 * size_t(dst_w);
  for (int y = 0; y < dst_h; y++) {
    const double* w = &down.weight[size_t(y) * size_t(down.per)];
    for (int k = 0; k < down.count[y]; k++) {
      int r = down.first[y] + k;
      if (row_in[r % ring] == r) continue;
      horizontal_row(src + size_t(r) * size_t(src_w), across, dst_w, &rows[size_t(r % ring) * stride]);
      row_in[r % ring] = r;
    }
    uint32_t* out = dst + size_t(y) * size_t(dst_w);
    for (int x = 0; x < dst_w; x++) {
      double m[4] = {0, 0, 0, 0};
      for (int k = 0; k < down.count[y]; k++) {
        const double* h = &rows[size_t((down.first[y] + k) % ring) * stride + 4 * size_t(x)];
        for (int c = 0; c < 4; c++) m[c] += w[k] * h[c];
      }
      if (down.sum[y] > 0) {
        for (int c = 0; c < 4; c++) m[c] /= down.sum[y];
      }
      out[x] = unweighted_pixel(m);
    }
  }
  return 1;
}
