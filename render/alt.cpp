// The older reference renderer's state. Its memories are allocated
// zero-filled on first use, so their blocks keep their sizes in every file.
#include "render/alt.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/core/log.h"
#include "runtime/core/state_stream.h"

namespace {

constexpr uint32_t k_ref_cull_bytes = 8 * 1024 * 1024;
constexpr uint32_t k_ref_poly_bytes = 4 * 1024 * 1024;

uint8_t* g_ref_cull;
uint8_t* g_ref_poly;
uint64_t g_ref_frames;
uint32_t g_ref_flags;

bool ensure_memories() {
  if (!g_ref_cull) g_ref_cull = static_cast<uint8_t*>(std::calloc(k_ref_cull_bytes, 1));
  if (!g_ref_poly) g_ref_poly = static_cast<uint8_t*>(std::calloc(k_ref_poly_bytes, 1));
  return g_ref_cull && g_ref_poly;
}

}  // namespace

void r3dref_state(kt_state_stream* s) {
  if (!ensure_memories()) {
    kt_log_write("[r3dref] out of memory for the reference renderer's state\n");
    kt_state_fail(s);
    return;
  }
  kt_state_io(s, g_ref_cull, k_ref_cull_bytes);
  kt_state_io(s, g_ref_poly, k_ref_poly_bytes);
  kt_state_io(s, &g_ref_frames, sizeof g_ref_frames);
  kt_state_io(s, &g_ref_flags, sizeof g_ref_flags);
}

void r3dref_reset() {
  std::free(g_ref_cull);
  std::free(g_ref_poly);
  g_ref_cull = g_ref_poly = nullptr;
  g_ref_frames = 0;
  g_ref_flags = 0;
}
