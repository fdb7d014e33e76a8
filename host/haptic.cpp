// The host's haptic devices: the force-feedback module opens and closes
// the wheel's haptic device through the host services, and SDL's haptic
// subsystem stands behind them. A device is known to the module by its
// number, a slot of this table plus one.
#include <SDL.h>

#include <cstdio>

#include "drive/ffb.h"
#include "host/platform_internal.h"
#include "runtime/core/host_services.h"

namespace {

constexpr int k_haptic_slots = 4;

SDL_Haptic* g_devices[k_haptic_slots];

uint32_t effects_of(unsigned query) {
  uint32_t effects = 0;
  if (query & SDL_HAPTIC_CONSTANT) effects |= k_haptic_constant;
  if (query & SDL_HAPTIC_SPRING) effects |= k_haptic_spring;
  if (query & SDL_HAPTIC_SINE) effects |= k_haptic_sine;
  return effects;
}

void say_why(char* why, int why_size, const char* text) {
  if (why && why_size > 0) std::snprintf(why, size_t(why_size), "%s", text ? text : "");
}

}  // namespace

int platform_haptic_open(int32_t joystick, uint32_t* effects, char* why, int why_size) {
  if (effects) *effects = 0;
  say_why(why, why_size, "");
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(joystick);
  if (!joy || SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0 || SDL_JoystickIsHaptic(joy) != 1) return 0;
  int slot = 0;
  while (slot < k_haptic_slots && g_devices[slot]) slot++;
  if (slot == k_haptic_slots) {
    say_why(why, why_size, "every haptic slot of the host is in use");
    return -1;
  }
  SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joy);
  if (!haptic) {
    say_why(why, why_size, SDL_GetError());
    return -1;
  }
  g_devices[slot] = haptic;
  if (effects) *effects = effects_of(SDL_HapticQuery(haptic));
  return slot + 1;
}

void platform_haptic_close(int device) {
  if (device < 1 || device > k_haptic_slots || !g_devices[device - 1]) return;
  SDL_HapticClose(g_devices[device - 1]);
  g_devices[device - 1] = nullptr;
}

void haptic_close_all() {
  for (int device = 1; device <= k_haptic_slots; device++) platform_haptic_close(device);
}

void ffb_open(SDL_Joystick* joystick, const char* name) {
  ffb_wheel_open(joystick ? SDL_JoystickInstanceID(joystick) : k_ffb_no_joystick, name);
}
