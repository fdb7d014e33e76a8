// The rules every device back end holds the record's arguments to, so that
// a call with handles, ranges or rectangles that do not fit its objects is
// refused or cut the same way whichever back end draws: the handle tables,
// the range and rectangle checks, and the cut of a draw to whole triangles.
#pragma once
#include <algorithm>
#include <cstdint>

namespace rd_rules {

// The next free handle after *last, never 0; *last moves on to it.
template <typename Table>
uint32_t new_handle(uint32_t* last, const Table& table) {
  do {
    ++*last;
  } while (*last == 0 || table.count(*last));
  return *last;
}

// The table's object of the handle, or null.
template <typename Table>
auto* find(Table& table, uint32_t id) {
  auto at = table.find(id);
  return at == table.end() ? nullptr : &at->second;
}

// [offset, offset + bytes) lies inside an object of size bytes.
inline bool inside(uint64_t offset, uint64_t bytes, uint64_t size) { return bytes <= size && offset <= size - bytes; }

// 0..1, NaN giving 0.
inline float clamp_unit(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

// The count of a run of elements from first cut to whole triangles inside
// the elements there are.
inline uint32_t triangles_inside(uint32_t count, uint64_t first, uint64_t available) {
  if (first >= available) return 0;
  const uint64_t n = std::min<uint64_t>(count, available - first);
  return uint32_t(n - n % 3);
}

// A write of a width x height rectangle at (x, y) from rows of row_pitch
// bytes into a texture: the part inside the texture, and where its first
// texel lies in the source.
struct write_cut {
  int64_t x0, y0, x1, y1;
  const uint8_t* first;
};
enum class cut_result { refused, nothing, cut };

// Refused when the rows are shorter than the rectangle or it misses the
// texture; nothing to do for an empty rectangle.
inline cut_result cut_write(int x, int y, int width, int height, int texture_width, int texture_height,
                            uint32_t texel_bytes, const uint8_t* source, uint32_t row_pitch, write_cut* out) {
  if (width <= 0 || height <= 0) return cut_result::nothing;
  if (uint64_t(row_pitch) < uint64_t(width) * texel_bytes) return cut_result::refused;
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(x) + width, texture_width);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + height, texture_height);
  if (x0 >= x1 || y0 >= y1) return cut_result::refused;
  *out = {x0, y0, x1, y1, source + uint64_t(y0 - y) * row_pitch + uint64_t(x0 - x) * texel_bytes};
  return cut_result::cut;
}

// A read of a rectangle must lie inside the texture, and its rows of
// row_pitch bytes hold it; an empty one reads nothing.
inline cut_result check_read(int x, int y, int width, int height, int texture_width, int texture_height,
                             uint32_t texel_bytes, uint32_t row_pitch) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return cut_result::refused;
  if (int64_t(x) + width > texture_width || int64_t(y) + height > texture_height) return cut_result::refused;
  if (width == 0 || height == 0) return cut_result::nothing;
  if (uint64_t(row_pitch) < uint64_t(width) * texel_bytes) return cut_result::refused;
  return cut_result::cut;
}

}  // namespace rd_rules
