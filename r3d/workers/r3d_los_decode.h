// The line-of-sight pass of the model decode: every model the line-of-sight
// walk reaches hands its front-facing triangles to the ray test instead of
// producing vertices. A cache of bounds per model and per group of 8
// polygons lets the pass skip whole models and groups that the ray cannot
// meet; models in polygon RAM are compared with a copy of their words on
// every use and rebuilt when they changed.
#pragma once
#include <cstdint>

#include "r3d/base/r3d_los_pass.h"
#include "r3d/walk/r3d_work.h"

// Bytes of model words the cache holds copies of, at most 32 MiB.
constexpr uint64_t k_mb_copy_cap = 0x2000000;

struct r3d_mb_counts_t {
  uint64_t polygons;       // polygons the pass looked at
  uint64_t model_rejects;  // models whose bounds the ray missed
  uint64_t group_skips;    // groups of 8 polygons skipped
  uint64_t builds;         // cache entries built or rebuilt
  uint64_t uncached;       // models decoded without the cache
  uint64_t copy_bytes;     // bytes held in copies now
};
[[nodiscard]] r3d_mb_counts_t r3d_mb_counts();

// Tests only: the cache off (every model decoded in full, as without it)
// or back on.
void r3d_mb_set_enabled(int enabled);

// Tests and start-up only: every entry released and the counts cleared.
void r3d_mb_reset();
