// The tile generator's inner loops: one layer's tiles on one line written
// into a canvas row in the forms the processor has. Each form gives a whole
// tile row's 8 colours and writes the opaque ones over the row; a run's
// partial tiles at either end are masked to their pixels. Every form gives
// the same pixels, which the tests hold to the reference renderer.
#include "render/tilegen_rows.h"

#include <algorithm>

#include "render/tilegen.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#define TILEGEN_ROWS_SHUFFLE 1
#endif
// Not for Windows, whose compiler here cannot keep 32-byte stack slots
// aligned.
#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define TILEGEN_ROWS_LANES 1
#endif

namespace {

// ---- a pixel at a time ---------------------------------------------------------------------

// The palette offset of pixel x of a tile row: in 4-bit mode the nibbles of
// the row's little-endian word from the top down, in 8-bit mode byte x ^ 3.
template <bool four_bit>
inline uint32_t pixel_at(const uint8_t* px, int x) {
  if (four_bit) return tilegen_le32(px) >> (28 - 4 * x) & 15;
  return px[x ^ 3];
}

// The tile row's 8 colours (0 where transparent).
template <bool four_bit>
inline void decode_tile(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t out[8]) {
  const uint8_t* px = t.pixels + l.row_offset;
#pragma GCC unroll 8
  for (int x = 0; x < 8; x++) out[x] = t.colours[pixel_at<four_bit>(px, x)];
}

// Writes the opaque ones of n colours over out, without a branch on
// transparency: four at a time where the processor has SSE2.
inline void put_direct(uint32_t* out, const uint32_t* colours, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + i));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(colour, zero), old);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(colour, keep));
  }
#endif
  for (; i < n; i++) out[i] = colours[i] | (out[i] & (0u - uint32_t(colours[i] == 0)));
}

// ---- the loop every form shares ---------------------------------------------------------------
// A form gives full(l, tile, out), the tile row's opaque pixels over the 8
// at out, and part(l, tile, out, a, b), only its pixels a .. b - 1 of them;
// and colours(l, tile, out), the row's 8 colours into out.

// Pixels a .. b - 1 of a tile, its pixel 0 landing at canvas x `at`: in one
// step when all 8 lie inside the row, else through colours and only those.
template <class Form, bool four_bit>
[[gnu::always_inline]] inline void put_part(const tilegen_tile_line& l, const tilegen_tile& t, int a, int b,
                                            uint32_t* row, int width, int at) {
  if (at >= 0 && at + 8 <= width) {
    Form::template part<four_bit>(l, t, row + at, a, b);
    return;
  }
  alignas(32) uint32_t colours[8];
  Form::template colours<four_bit>(l, t, colours);
  put_direct(row + at + a, colours + a, b - a);
}

// The line is copied so that its fields stay in registers across the
// writes to the row, which could otherwise alias them.
template <class Form, bool four_bit>
[[gnu::always_inline]] inline void draw_rows(const tilegen_tile_line& line, int x, int n, uint32_t* row, int width,
                                             int at) {
  const tilegen_tile_line l = line;
  const tilegen_tile* t = l.tiles + (x >> 3);
  if (const int skip = x & 7) {
    const int m = std::min(8 - skip, n);
    put_part<Form, four_bit>(l, *t, skip, skip + m, row, width, at - skip);
    t++;
    at += m;
    n -= m;
  }
  uint32_t* out = row + at;
  for (const tilegen_tile* const end = t + n / 8; t != end; t++, out += 8) Form::template full<four_bit>(l, *t, out);
  if (n & 7) put_part<Form, four_bit>(l, *t, 0, n & 7, row, width, int(out - row));
}

// The spans of a pair's line, 4-bit layers drawn through Four, 8-bit ones
// through Eight.
template <class Four, class Eight>
[[gnu::always_inline]] inline void draw_spans(const tilegen_pair_row& pair, const tilegen_span* spans, int count,
                                              uint32_t* row, int width) {
  for (int i = 0; i < count; i++) {
    const tilegen_span& s = spans[i];
    const tilegen_tile_line& l = pair.layer[s.which];
    const int x = s.from + pair.x_scroll[s.which];
    if (pair.four_bit[s.which]) {
      draw_rows<Four, true>(l, x, s.n, row, width, s.at);
    } else {
      draw_rows<Eight, false>(l, x, s.n, row, width, s.at);
    }
  }
}

// ---- a colour lookup a pixel -----------------------------------------------------------------

#if defined(__SSE2__)
// Lanes of -1 between two runs of 0, so that lanes loaded from
// k_lane_ones + 8 - a are set from lane a on, from + 16 - b below lane b.
alignas(32) constexpr int32_t k_lane_ones[24] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 0, 0, 0, 0, 0, 0, 0, 0};

inline __m128i lanes(int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_lane_ones + at)); }

// Four colours over out where they are opaque.
inline void put_four(uint32_t* out, __m128i colour) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(colour, _mm_setzero_si128()), old);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(colour, keep));
}

// The colours of pixels a .. a + 3 of a tile row, in lanes 0 .. 3.
template <bool four_bit>
inline __m128i four_colours(const uint32_t* colour, const uint8_t* px, int a) {
  return _mm_setr_epi32(int(colour[pixel_at<four_bit>(px, a)]), int(colour[pixel_at<four_bit>(px, a + 1)]),
                        int(colour[pixel_at<four_bit>(px, a + 2)]), int(colour[pixel_at<four_bit>(px, a + 3)]));
}
#endif

struct lookup_form {
  template <bool four_bit>
  static void colours(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
    decode_tile<four_bit>(l, t, out);
  }
  template <bool four_bit>
  static void full(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
#if defined(__SSE2__)
    const uint8_t* px = t.pixels + l.row_offset;
    put_four(out, four_colours<four_bit>(t.colours, px, 0));
    put_four(out + 4, four_colours<four_bit>(t.colours, px, 4));
#else
    uint32_t colours[8];
    decode_tile<four_bit>(l, t, colours);
    put_direct(out, colours, 8);
#endif
  }
  // The other pixels of the 8 are written back as they were.
  template <bool four_bit>
  static void part(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out, int a, int b) {
#if defined(__SSE2__)
    const uint8_t* px = t.pixels + l.row_offset;
    put_four(out, _mm_and_si128(four_colours<four_bit>(t.colours, px, 0), _mm_and_si128(lanes(8 - a), lanes(16 - b))));
    put_four(out + 4,
             _mm_and_si128(four_colours<four_bit>(t.colours, px, 4), _mm_and_si128(lanes(12 - a), lanes(20 - b))));
#else
    uint32_t colours[8];
    decode_tile<four_bit>(l, t, colours);
    put_direct(out + a, colours + a, b - a);
#endif
  }
};

void rows_lookup(const tilegen_pair_row& pair, const tilegen_span* spans, int count, uint32_t* row, int width) {
  draw_spans<lookup_form, lookup_form>(pair, spans, count, row, width);
}

// ---- 4-bit rows through byte shuffles ------------------------------------------------------------
// The row's 8 nibbles become byte indices, and one shuffle of each colour
// plane looks all 8 pixels up.

#if defined(TILEGEN_ROWS_SHUFFLE)
// Plane n's bytes at the indices.
[[gnu::target("ssse3")]] inline __m128i plane_bytes(const uint8_t* planes, int n, __m128i index) {
  return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(planes + 16 * n)), index);
}

// Pixels 0 .. 3 and 4 .. 7 of a 4-bit tile row from its group's planes.
[[gnu::target("ssse3")]] inline void shuffle_colours(const tilegen_tile_line& l, const tilegen_tile& t,
                                                     __m128i* low, __m128i* high) {
  const uint8_t* planes = l.planes + 4 * (t.colours - l.colour_base);
  // Each byte of the row's word twice, top byte first; then the high
  // nibble of the first copy and the low nibble of the second, so that
  // byte x holds pixel x.
  const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(tilegen_le32(t.pixels + l.row_offset))),
                                          _mm_setr_epi8(3, 3, 2, 2, 1, 1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i index = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(spread, 4), _mm_set1_epi16(0x000F)),
                                     _mm_and_si128(spread, _mm_set1_epi16(0x0F00)));
  const __m128i blue_green = _mm_unpacklo_epi8(plane_bytes(planes, 0, index), plane_bytes(planes, 1, index));
  const __m128i red_alpha = _mm_unpacklo_epi8(plane_bytes(planes, 2, index), plane_bytes(planes, 3, index));
  *low = _mm_unpacklo_epi16(blue_green, red_alpha);
  *high = _mm_unpackhi_epi16(blue_green, red_alpha);
}

struct shuffle_form {
  template <bool four_bit>
  static void colours(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
    decode_tile<four_bit>(l, t, out);
  }
  template <bool four_bit>
  [[gnu::target("ssse3")]] static void full(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
    __m128i low, high;
    shuffle_colours(l, t, &low, &high);
    put_four(out, low);
    put_four(out + 4, high);
  }
  template <bool four_bit>
  [[gnu::target("ssse3")]] static void part(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out, int a,
                                            int b) {
    __m128i low, high;
    shuffle_colours(l, t, &low, &high);
    put_four(out, _mm_and_si128(low, _mm_and_si128(lanes(8 - a), lanes(16 - b))));
    put_four(out + 4, _mm_and_si128(high, _mm_and_si128(lanes(12 - a), lanes(20 - b))));
  }
};

[[gnu::target("ssse3")]] void rows_shuffle(const tilegen_pair_row& pair, const tilegen_span* spans, int count,
                                           uint32_t* row, int width) {
  draw_spans<shuffle_form, lookup_form>(pair, spans, count, row, width);
}
#endif

// ---- rows as 8 lanes ----------------------------------------------------------------------------
// A 4-bit row's nibbles pick from its group's 16 colours by two lane
// permutes; an 8-bit row's bytes look their colours up one by one, which
// this processor does faster than a gather.

#if defined(TILEGEN_ROWS_LANES)
// Lanes a .. b - 1 all ones, the others 0.
[[gnu::target("avx2")]] inline __m256i lane_range(int a, int b) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k_lane_ones + 8 - a)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k_lane_ones + 16 - b)));
}

// The colours of a tile row's 8 pixels, lane x holding pixel x.
template <bool four_bit>
[[gnu::target("avx2")]] inline __m256i row_colours(const tilegen_tile_line& l, const tilegen_tile& t) {
  const uint8_t* px = t.pixels + l.row_offset;
  const uint32_t* colours = t.colours;
  if (four_bit) {
    // Pixel x's nibble moved to the bottom of its lane: its low three bits
    // pick one of 8 colours, its bit 3 (moved up to the sign) the half.
    const __m256i index = _mm256_srlv_epi32(_mm256_set1_epi32(int(tilegen_le32(px))),
                                            _mm256_setr_epi32(28, 24, 20, 16, 12, 8, 4, 0));
    const __m256i low =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours)), index);
    const __m256i high =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + 8)), index);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high),
                                                _mm256_castsi256_ps(_mm256_slli_epi32(index, 28))));
  }
  return _mm256_setr_epi32(int(colours[px[3]]), int(colours[px[2]]), int(colours[px[1]]), int(colours[px[0]]),
                           int(colours[px[7]]), int(colours[px[6]]), int(colours[px[5]]), int(colours[px[4]]));
}

// Eight colours over out where they are opaque.
[[gnu::target("avx2")]] inline void put_eight(uint32_t* out, __m256i colour) {
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
  const __m256i clear = _mm256_cmpeq_epi32(colour, _mm256_setzero_si256());
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(colour, old, clear));
}

struct lanes_form {
  template <bool four_bit>
  [[gnu::target("avx2")]] static void colours(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), row_colours<four_bit>(l, t));
  }
  template <bool four_bit>
  [[gnu::target("avx2")]] static void full(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out) {
    put_eight(out, row_colours<four_bit>(l, t));
  }
  template <bool four_bit>
  [[gnu::target("avx2")]] static void part(const tilegen_tile_line& l, const tilegen_tile& t, uint32_t* out, int a,
                                           int b) {
    put_eight(out, _mm256_and_si256(row_colours<four_bit>(l, t), lane_range(a, b)));
  }
};

[[gnu::target("avx2")]] void rows_lanes(const tilegen_pair_row& pair, const tilegen_span* spans, int count,
                                        uint32_t* row, int width) {
  draw_spans<lanes_form, lanes_form>(pair, spans, count, row, width);
}
#endif

}  // namespace

int tilegen_rows_best_form() {
  __builtin_cpu_init();  // this may run before the processor's features are read otherwise
#if defined(TILEGEN_ROWS_LANES)
  if (__builtin_cpu_supports("avx2")) return k_tilegen_form_lanes;
#endif
#if defined(TILEGEN_ROWS_SHUFFLE)
  if (__builtin_cpu_supports("ssse3")) return k_tilegen_form_shuffle;
#endif
  return k_tilegen_form_lookup;
}

tilegen_rows_fn tilegen_rows_for(int form) {
  static const int best = tilegen_rows_best_form();
  form = std::min(form, best);
#if defined(TILEGEN_ROWS_LANES)
  if (form == k_tilegen_form_lanes) return rows_lanes;
#endif
#if defined(TILEGEN_ROWS_SHUFFLE)
  if (form == k_tilegen_form_shuffle) return rows_shuffle;
#endif
  return rows_lookup;
}

void tilegen_rows_decode(const tilegen_tile_line& l, bool four_bit, int x, int n, uint32_t* out) {
  uint32_t colours[8 * k_tilegen_row_tiles];
  uint32_t* tile = colours;
  for (int column = x >> 3; column <= (x + n - 1) >> 3; column++, tile += 8) {
    if (four_bit) {
      decode_tile<true>(l, l.tiles[column], tile);
    } else {
      decode_tile<false>(l, l.tiles[column], tile);
    }
  }
  std::copy(colours + (x & 7), colours + (x & 7) + n, out);
}
