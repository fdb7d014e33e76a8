// The front end's pictures and the pixel operations they are scaled and
// drawn with. Pixels are 0xAARRGGBB with straight (not premultiplied)
// alpha, rows top to bottom. Pure functions over pixel buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The target of every drawing primitive.
struct ui_canvas {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
};

// Owned arrays from the heap. Pictures are large (a 4K canvas is 33 MB), so
// an allocation that fails is an empty array the caller handles, not an
// exception.
struct ui_heap_free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using ui_array = std::unique_ptr<T[], ui_heap_free>;
// n elements, not cleared; empty for 0, for a size that overflows, or when
// there is no memory.
template <class T>
ui_array<T> ui_array_alloc(uint64_t n) {
  if (n == 0 || n > SIZE_MAX / sizeof(T)) return ui_array<T>();
  return ui_array<T>(static_cast<T*>(std::malloc(size_t(n) * sizeof(T))));
}

using ui_pixels = ui_array<uint32_t>;
// width x height pixels, not cleared; empty when either is not positive or
// above the int32 range, or when there is no memory.
ui_pixels ui_pixels_alloc(int64_t width, int64_t height);

// src drawn over dst by the over operator for straight alpha: alpha 0
// leaves dst, alpha 255 replaces it, an opaque dst stays opaque.
uint32_t blend(uint32_t dst, uint32_t src);

// The source index that destination index i of a border-preserving
// stretch takes, from a source of n to a destination of dst_n: the three
// outermost source pixels of each side keep about the canvas scale (1 to
// 12 destination pixels), the inside is stretched by nearest pixel.
int edge_map(int i, int n, int dst_n);

// Area resampling of a src_w x src_h picture onto dst_w x dst_h: each
// destination pixel is the coverage-weighted mean of the source area it
// covers, so transparent pixels add no colour. 0 with dst left as it was
// when the sizes are not positive or memory runs out, else 1.
int resample_area(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_w,
                     int dst_h);
