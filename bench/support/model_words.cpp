/*
 * Packs each vertex into four words, coordinates shifted up eight bits so that their low byte
 * stays free.
 */
#include "bench/support/model_words.h"

namespace {

uint32_t coord(int32_t units_2048) { return uint32_t(units_2048) << 8; }

}  // namespace

void bench_add_vertex(std::vector<uint32_t>& words, int32_t x, int32_t y, uint32_t uv) {
  words.push_back(coord(x));
  words.push_back(coord(y));
  words.push_back(coord(0) | 127);  // smooth normal +z
  words.push_back(uv);
}
