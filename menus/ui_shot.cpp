// The front end's diagnostic screenshots: a picture or an overlay as a
// binary PPM file's bytes.
#include "menus/ui_shot.h"

#include <cstdio>

std::vector<uint8_t> ui_shot_ppm(const uint32_t* pixels, int w, int h, int over_grey) {
  if (!pixels || w <= 0 || h <= 0) return {};
  char header[32];
  const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
  std::vector<uint8_t> out(header, header + n);
  out.reserve(size_t(n) + size_t(w) * size_t(h) * 3);
  for (size_t i = 0, count = size_t(w) * size_t(h); i < count; ++i) {
    const uint32_t p = pixels[i];
    const int a = int(p >> 24);
    for (int shift = 16; shift >= 0; shift -= 8) {
      const int c = int(p >> shift & 0xFF);
      out.push_back(uint8_t(over_grey ? (a * (c - 96) + 24607) / 255 : c));
    }
  }
  return out;
}
