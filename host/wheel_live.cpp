// The live steering sampler: the force-feedback thread renders the wheel's
// forces several times a field and asks here for the wheel's present
// steering position, read from SDL at that moment rather than latched once
// a field.
//
// The sampler runs on that thread while the main thread samples, rebinds
// and switches wheels. It never reads the module's own tables: the main
// thread hands it a copy of what it needs (the steering binding, the
// binding devices, the open wheel and its layout) under the sampler's lock,
// and the sampler reads only that copy, holding the same lock for its whole
// read. Joysticks are reached through their instance ids under SDL's
// joystick lock, so a handle closed meanwhile is simply not found.
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "host/platform_internal.h"
#include "host/wheel.h"
#include "host/wheel_internal.h"
#include "runtime/core/host_boards.h"

namespace {

struct live_view {
  int started;
  int replay;
  int steer_set;
  int nsrc;
  bind_src src[k_bind_sources];  // the steering binding's sources
  int ndev;
  bind_dev dev[k_bind_devs];
  int32_t id[k_bind_devs];
  int32_t wheel_id;  // -1: no wheel open
  int32_t steer_axis;
  int32_t lock;
};

std::atomic<SDL_mutex*> g_live_mx{nullptr};
SDL_atomic_t g_live_off;
live_view g_view;    // guarded by g_live_mx
uint64_t g_pump_ms;  // when the pump last updated SDL's joysticks

// The main thread's copy for the sampler; called with the lock held.
void fill_view(live_view* v) {
  std::memset(v, 0, sizeof *v);
  const wheel_state& w = wheel_shared();
  v->started = w.inited;
  v->replay = w.sim_on;
  const bind_set& b = w.bset.act[k_ba_steer];
  v->steer_set = b.set;
  for (int s = 0; s < b.count && s < k_bind_sources; s++) {
    if (b.src[s].kind == k_src_axis) v->src[v->nsrc++] = b.src[s];
  }
  v->ndev = bd_count();
  if (v->ndev > k_bind_devs) v->ndev = k_bind_devs;
  std::memcpy(v->dev, bd_table(), sizeof(bind_dev) * size_t(v->ndev));
  for (int i = 0; i < v->ndev; i++) v->id[i] = bd_instance(i);
  v->wheel_id = wheel_open_id();
  const whl_row* lay = wheel_layout();
  v->steer_axis = lay->steer_axis;
  v->lock = lay->lock;
}

// An axis of the joystick with this instance id, read now; 0 when the
// joystick is gone or has no such axis. Called under SDL's joystick lock.
int read_axis(int32_t id, int axis, int16_t* value) {
  SDL_Joystick* joy = id >= 0 ? SDL_JoystickFromInstanceID(id) : nullptr;
  if (!joy || axis < 0 || axis >= SDL_JoystickNumAxes(joy)) return 0;
  *value = SDL_JoystickGetAxis(joy, axis);
  return 1;
}

// The steering value from the copy: the bound axes (the largest magnitude
// wins, the first on a tie), else the layout's axis of the open wheel.
int live_value(live_view* v, int* value) {
  if (v->steer_set) {
    int found = 0, best = 0;
    for (int s = 0; s < v->nsrc; s++) {
      bind_src* src = &v->src[s];
      int match[k_bind_devs];
      int n = bind_match(src, v->dev, v->ndev, match, k_bind_devs);
      for (int k = 0; k < n; k++) {
        int16_t raw = 0;
        if (!read_axis(v->id[match[k]], src->number, &raw)) continue;
        int a = raw;
        if (src->invert) a = a == -32768 ? 32767 : -a;
        if (!found || std::abs(a) > std::abs(best)) best = a;
        found = 1;
      }
    }
    *value = best;
    return found;
  }
  int16_t raw = 0;
  if (!read_axis(v->wheel_id, v->steer_axis, &raw)) return 0;
  *value = raw;
  return 1;
}

}  // namespace

float live_position(int value, int game_lock, int wheel_lock) {
  float x = float(value) / 32767.0f;
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  if (game_lock < 0) return x;
  int lock = wheel_lock < 1 ? 1 : wheel_lock;
  int used = game_lock == 0 ? lock : game_lock;
  if (used < 1) used = 1;
  float t = (float(lock) * 0.5f * x) / (float(used) * 0.5f);
  if (t > 1.0f) return 0.625f;
  if (t < -1.0f) return -0.625f;
  return t * 80.0f / 128.0f;
}

void live_init() {
  if (!g_live_mx.load()) g_live_mx.store(SDL_CreateMutex());
}

void live_set_off(int off) {
  SDL_mutex* mx = g_live_mx.load();
  if (mx) SDL_LockMutex(mx);
  SDL_AtomicSet(&g_live_off, off);
  if (mx) SDL_UnlockMutex(mx);
}

void live_publish() {
  SDL_mutex* mx = g_live_mx.load();
  if (!mx) return;
  SDL_LockMutex(mx);
  fill_view(&g_view);
  SDL_UnlockMutex(mx);
}

void live_release() {
  SDL_mutex* mx = g_live_mx.load();
  if (mx) SDL_LockMutex(mx);
  fill_view(&g_view);
  SDL_AtomicSet(&g_live_off, 0);
  if (mx) SDL_UnlockMutex(mx);
}

void wheel_live_pause(int paused) { live_set_off(paused ? 1 : 0); }

int wheel_steer_live(int game_lock, float* position) {
  SDL_mutex* mx = g_live_mx.load();
  if (!mx || !position || SDL_AtomicGet(&g_live_off)) return 0;
  SDL_LockMutex(mx);
  if (SDL_AtomicGet(&g_live_off) || !g_view.started || g_view.replay) {
    SDL_UnlockMutex(mx);
    return 0;
  }
  if (platform_force().legacy_poll()) SDL_JoystickUpdate();
  SDL_LockJoysticks();
  int value = 0;
  int got = live_value(&g_view, &value);
  int lock = g_view.lock;
  SDL_UnlockJoysticks();
  SDL_UnlockMutex(mx);
  if (!got) return 0;
  *position = live_position(value, game_lock, lock);
  return 1;
}

int wheel_live_pump(uint64_t now_us) {
  const wheel_state& w = wheel_shared();
  if (!w.inited || w.sim_on || wheel_open_id() < 0 || SDL_AtomicGet(&g_live_off)) return 0;
  if (!platform_force().thread_running() || !platform_force().legacy_const()) return 0;
  // On a clock of whole milliseconds, as the wait's clock counts them.
  uint64_t now_ms = now_us / 1000;
  if (now_ms - g_pump_ms > 1999) {
    g_pump_ms = now_ms;
    SDL_JoystickUpdate();
  }
  return 1;
}
