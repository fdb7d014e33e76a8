// A seeded random source for the tests that draw random scenes, meshes and
// instances: the same seed gives the same cases on every machine.
#pragma once
#include <cstdint>
#include <random>

namespace kt_test {

struct rng_t {
  std::mt19937 g;
  explicit rng_t(uint32_t seed) : g(seed) {}
  // Uniform in [lo, hi), from the top 24 bits so that every value is a
  // float exactly.
  float uniform(float lo, float hi) { return lo + (hi - lo) * float(g() >> 8) / 16777216.0f; }
  uint32_t bits(int n) { return n >= 32 ? uint32_t(g()) : uint32_t(g()) & ((1u << n) - 1); }
  bool chance(float p) { return uniform(0, 1) < p; }
};

}  // namespace kt_test
