// The scene model's one reallocation and the record tests install in it.
#include "r3d/base/r3d_alloc.h"

#include <cstdlib>

namespace {

r3d_alloc_t g_alloc;

}  // namespace

void* r3d_realloc(r3d_alloc_module module, void* old, size_t bytes) {
  if (!(g_alloc.modules & module)) return std::realloc(old, bytes);
  if (g_alloc.succeed != k_r3d_alloc_never_fail) {
    if (g_alloc.succeed == 0) return nullptr;
    g_alloc.succeed--;
  }
  return g_alloc.grow ? g_alloc.grow(old, bytes) : std::realloc(old, bytes);
}

// ---- tests, benchmarks and start-up ----

void r3d_alloc_install(const r3d_alloc_t& record) { g_alloc = record; }

void r3d_alloc_reset() { g_alloc = r3d_alloc_t{}; }
