// Force feedback, not yet driven: no hint is set and no motor turns. The
// wheel's haptic device is opened and checked for a constant force, so that
// the wheel choice knows whether the wheel has force feedback; no effect is
// played. No force-feedback key is read, and none is written: a save keeps
// the file's own force-feedback lines as they stand.
#include "drive/ffb.h"

#include <SDL.h>

namespace {
SDL_Haptic* g_haptic;
int g_simulated;
ffb_steer_source g_steer_source;
}  // namespace

int ffb_pad_backend_hints(const char*) { return 0; }
void ffb_set_di_only(int) {}
void ffb_pad_open(_SDL_GameController*) {}
void ffb_pad_close() {}
void ffb_field(_SDL_GameController*) {}

void ffb_open(SDL_Joystick* joy, const char* name) {
  ffb_close();
  if (!name || !*name) name = "?";
  if (!joy) {
    g_simulated = 1;
    std::fprintf(stderr,
                 "ffb: %s constant=no spring=no sine=no, effects 0 (simulated wheel: no haptic "
                 "device)\n",
                 name);
    return;
  }
  g_simulated = 0;
  if (SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0 || SDL_JoystickIsHaptic(joy) != 1) {
    std::fprintf(stderr, "ffb: %s has no haptic device\n", name);
    return;
  }
  SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joy);
  if (!haptic) {
    std::fprintf(stderr, "ffb: %s: haptic device does not open: %s\n", name, SDL_GetError());
    return;
  }
  unsigned caps = SDL_HapticQuery(haptic);
  std::fprintf(stderr, "ffb: %s constant=%s spring=%s sine=%s, effects 0\n", name,
               caps & SDL_HAPTIC_CONSTANT ? "yes" : "no", caps & SDL_HAPTIC_SPRING ? "yes" : "no",
               caps & SDL_HAPTIC_SINE ? "yes" : "no");
  if (caps & SDL_HAPTIC_CONSTANT) {
    g_haptic = haptic;
  } else {
    SDL_HapticClose(haptic);
  }
}

void ffb_close() {
  if (g_haptic) SDL_HapticClose(g_haptic);
  g_haptic = nullptr;
  g_simulated = 0;
}

int ffb_has_haptic() { return g_haptic ? 1 : 0; }

void ffb_ini_load(const char*) {}
void ffb_ini_write(FILE*) {}

void ffb_set_steer_source(ffb_steer_source source) { g_steer_source = source; }
ffb_steer_source ffb_steer_source_get() { return g_steer_source; }

// The settings' defaults: no polling of its own, centring as a constant force.
int ffb_legacy_poll() { return 0; }
int ffb_legacy_const() { return 1; }

void ffb2_thread_stop() {}
int ffb2_thread_running() { return 0; }
