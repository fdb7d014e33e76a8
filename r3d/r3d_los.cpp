// Line of sight: the provider hook in front of the scene model's own answer,
// and that answer.
#include "r3d/r3d_los.h"

namespace {
r3d_los_fn g_provider;
void* g_provider_user;
}  // namespace

void r3d_api_set_los(r3d_los_fn fn, void* user) {
  g_provider = fn;
  g_provider_user = user;
}

uint32_t r3d_api_los(uint32_t reg) {
  return g_provider ? g_provider(g_provider_user, reg) : r3d_los_reg(reg);
}

void r3d_los_provider_reset() { r3d_api_set_los(nullptr, nullptr); }

// There is no scene walk yet, so no ray hits anything.
uint32_t r3d_los_reg(uint32_t) { return 0; }
