// The software rasterizer's drawing with eight lanes. The build compiles this
// file alone for 256-bit vectors (VORN_SOFT_AVX2) where the compiler and the
// platform allow it; the rest of the program keeps to what every x86-64
// processor has, and uses this only where the processor says it can.
#include "render/r3d_soft_fill.h"

#if defined(VORN_SOFT_AVX2)
#include <cmath>
#include <cstdint>
#include <immintrin.h>

#include "r3d/walk/r3d_tex.h"

namespace r3d_soft_lanes8 {
#define R3D_SOFT_LANES 8
#include "render/r3d_soft_fill.inc"

bool available() { return __builtin_cpu_supports("avx2"); }
}  // namespace r3d_soft_lanes8

#else

namespace r3d_soft_lanes8 {
bool available() { return false; }
void fill(const r3d_soft_target&) {}
void place(const r3d_soft_target&, r3d_soft_bins*, int) {}
void fill_listed(const r3d_soft_target&, const r3d_soft_bins&, int) {}
}  // namespace r3d_soft_lanes8

#endif
