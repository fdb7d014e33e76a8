// The picture file writer as the Windows test gives it (the picture
// core's own, render/core/shot.cpp, comes with the core, which this test
// does not link): P6, the bytes of each pixel 0x??RRGGBB in the order red,
// green, blue.
#include <string>

#include "render/core/shot.h"

std::vector<uint8_t> shot_ppm(const uint32_t* pixels, uint32_t width, uint32_t height) {
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  out.reserve(out.size() + size_t(width) * height * 3);
  for (size_t k = 0; k < size_t(width) * height; ++k)
    for (int shift : {16, 8, 0}) out.push_back(uint8_t(pixels[k] >> shift));
  return out;
}
