// Polygon-model words for the benchmarks that decode or build models.
#pragma once
#include <cstdint>
#include <vector>

// A vertex at (x, y, 0) in 1/2048 units with a smooth normal along +z and
// the texel word uv.
void bench_add_vertex(std::vector<uint32_t>& words, int32_t x, int32_t y, uint32_t uv);
