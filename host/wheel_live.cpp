// The live steering sampler for the force-feedback thread.
#include <SDL.h>

#include "drive/ffb.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"

namespace {
SDL_mutex* g_live_mx;
SDL_atomic_t g_live_off;
}  // namespace

void live_init() {
  if (!g_live_mx) g_live_mx = SDL_CreateMutex();
}

void live_set_off(int off) {
  if (g_live_mx) SDL_LockMutex(g_live_mx);
  SDL_AtomicSet(&g_live_off, off);
  if (g_live_mx) SDL_UnlockMutex(g_live_mx);
}

void wheel_live_pause(int paused) { live_set_off(paused ? 1 : 0); }

int wheel_steer_live(int, float*) { return 0; }

int wheel_live_pump(uint64_t) {
  if (!g_inited || !wheel_present() || SDL_AtomicGet(&g_live_off)) return 0;
  return ffb2_thread_running() ? 1 : 0;
}
