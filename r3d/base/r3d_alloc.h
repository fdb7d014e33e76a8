// The scene model's one reallocation. The growing arrays of the draw list
// (and the call stream and model decode that grow through it), the mesh
// arenas, the mesh cache, the GPU frame, the previous poses and the
// interpolation all grow through r3d_realloc, which is realloc itself until
// a test or benchmark installs a record that counts, refuses or filters.
#pragma once
#include <cstddef>
#include <cstdint>

// The modules that grow through the record, one bit each.
enum r3d_alloc_module : uint32_t {
  k_r3d_alloc_drawlist = 1u << 0,  // the draw list, call stream and model decode's arrays
  k_r3d_alloc_mesh = 1u << 1,      // the mesh arenas
  k_r3d_alloc_cache = 1u << 2,     // the mesh cache's table, draw array and working lists
  k_r3d_alloc_frame = 1u << 3,     // the GPU frame's pool, instances and colour tables
  k_r3d_alloc_prev = 1u << 4,      // the previous poses' tables and pose array
  k_r3d_alloc_interp = 1u << 5,    // the interpolation states and their arrays
  k_r3d_alloc_every = (1u << 6) - 1,
};

using r3d_realloc_fn = void* (*)(void* old, size_t bytes);

constexpr uint64_t k_r3d_alloc_never_fail = UINT64_MAX;

// How the modules in `modules` reallocate: through grow (null: realloc),
// the first `succeed` of their reallocations going through and every later
// one refused without a call. The other modules keep realloc, uncounted.
struct r3d_alloc_t {
  r3d_realloc_fn grow = nullptr;
  uint32_t modules = k_r3d_alloc_every;
  uint64_t succeed = k_r3d_alloc_never_fail;
};

// The reallocation of a module's growing array, as realloc: null when
// refused, the old block then untouched.
void* r3d_realloc(r3d_alloc_module module, void* old, size_t bytes);

// ---- tests, benchmarks and start-up ----

// The record read from then on, its countdown starting afresh. The record
// is plain state: install it while no build thread grows an array.
void r3d_alloc_install(const r3d_alloc_t& record);
// Realloc for every module again, never failing.
void r3d_alloc_reset();
