// The host's haptic devices: the force-feedback module opens the wheel's
// haptic device, plays its effects on it and keeps its stall timer through
// the host services, and SDL's haptic subsystem and timer thread stand
// behind them. A device is known to the module by its number, a slot of
// this table plus one; an effect by SDL's id on that device.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/platform_internal.h"
#include "runtime/core/host_boards.h"
#include "runtime/core/host_services.h"

namespace {

// Devices are numbered 1 to 4 outside this table, which leaves 0 free to mean that none was
// opened.
constexpr int k_haptic_slots = 4;
constexpr int k_timer_slots = 4;

SDL_Haptic* g_devices[k_haptic_slots];

// The module's timers: their ticks, read on SDL's timer thread.
std::atomic<kt_host_tick> g_ticks[k_timer_slots];
SDL_TimerID g_timer_ids[k_timer_slots];

constexpr struct {
  unsigned sdl;
  uint32_t bit;
} k_capabilities[] = {
    {SDL_HAPTIC_CONSTANT, k_haptic_constant}, {SDL_HAPTIC_SPRING, k_haptic_spring},
    {SDL_HAPTIC_SINE, k_haptic_sine},         {SDL_HAPTIC_DAMPER, k_haptic_damper},
    {SDL_HAPTIC_FRICTION, k_haptic_friction}, {SDL_HAPTIC_GAIN, k_haptic_gain},
    {SDL_HAPTIC_AUTOCENTER, k_haptic_autocenter},
};

// Translates SDL's capability bits into the module's own; a bit missing from the table is dropped.
uint32_t effects_of(unsigned query) {
  uint32_t effects = 0;
  for (const auto& c : k_capabilities) {
    if (query & c.sdl) effects |= c.bit;
  }
  return effects;
}

void say_why(char* why, int why_size, const char* text) {
  if (why && why_size > 0) std::snprintf(why, size_t(why_size), "%s", text ? text : "");
}

// Gives null both for a number out of range and for an empty slot, so the calls below need only
// one check to refuse a closed device.
SDL_Haptic* device_of(int device) {
  if (device < 1 || device > k_haptic_slots) return nullptr;
  return g_devices[device - 1];
}

// The range is symmetric: 40000 becomes 32767, and -32768 becomes -32767, so a force can be as
// strong one way as the other.
int16_t clamp16(int32_t v) { return int16_t(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

// The module's record as SDL's: every effect on the steering axis with all
// direction values 0, no delay, button, interval or envelope.
SDL_HapticEffect sdl_effect_of(const kt_haptic_effect& e) {
  SDL_HapticEffect s;
  // SDL's effect is a union of structures, so the whole of it is cleared and the fields not set
  // below stay 0.
  std::memset(&s, 0, sizeof s);
  SDL_HapticDirection direction;
  std::memset(&direction, 0, sizeof direction);
  direction.type = SDL_HAPTIC_STEERING_AXIS;
  uint32_t length = e.length_ms;
  switch (e.kind) {
    case k_haptic_constant:
      s.type = SDL_HAPTIC_CONSTANT;
      s.constant.direction = direction;
      s.constant.length = length;
      s.constant.level = clamp16(e.level);
      break;
    case k_haptic_sine:
      s.type = SDL_HAPTIC_SINE;
      s.periodic.direction = direction;
      s.periodic.length = length;
      s.periodic.period = e.period_ms;
      s.periodic.magnitude = clamp16(e.level);
      break;
    // Every remaining kind is treated as a condition effect, and one that is neither spring nor
    // damper becomes friction.
    default: {
      s.type = e.kind == k_haptic_spring   ? SDL_HAPTIC_SPRING
               : e.kind == k_haptic_damper ? SDL_HAPTIC_DAMPER
                                           : SDL_HAPTIC_FRICTION;
      SDL_HapticCondition& c = s.condition;
      c.type = s.type;
      c.direction = direction;
      c.length = length;
      // Only the first axis is filled, with the same values on both sides, so the effect acts
      // alike to the left and to the right of the centre.
      c.right_sat[0] = c.left_sat[0] = e.saturation;
      c.right_coeff[0] = c.left_coeff[0] = clamp16(e.coefficient);
      break;
    }
  }
  return s;
}

// On SDL's timer thread: the slot's tick, while it has one; a removed
// timer's last call finds none and ends the SDL timer.
Uint32 timer_fired(Uint32 interval, void* param) {
  // The parameter is the slot number itself, cast by platform_timer_add, and does not point to
  // anything.
  intptr_t slot = reinterpret_cast<intptr_t>(param);
  kt_host_tick tick = g_ticks[slot].load(std::memory_order_acquire);
  if (!tick) return 0;
  tick();
  // Returning the interval makes SDL call again after the same time; returning 0 ends the timer.
  return interval;
}

}  // namespace

// The id returned is SDL's and means something only together with this device; -1 covers a closed
// device, a null record and SDL's refusal.
int platform_haptic_new(int device, const kt_haptic_effect* effect) {
  SDL_Haptic* h = device_of(device);
  if (!h || !effect) return -1;
  SDL_HapticEffect s = sdl_effect_of(*effect);
  int id = SDL_HapticNewEffect(h, &s);
  return id < 0 ? -1 : id;
}

int platform_haptic_update(int device, int id, const kt_haptic_effect* effect) {
  SDL_Haptic* h = device_of(device);
  if (!h || !effect) return -1;
  SDL_HapticEffect s = sdl_effect_of(*effect);
  // The effect keeps its id. SDL cannot turn an existing effect into another type, so the record
  // must have the kind it was created with.
  return SDL_HapticUpdateEffect(h, id, &s) < 0 ? -1 : 0;
}

int platform_haptic_run(int device, int id) {
  SDL_Haptic* h = device_of(device);
  // The effect is played once, for the length in its record. A closed device makes the condition
  // false and gives -1.
  return h && SDL_HapticRunEffect(h, id, 1) >= 0 ? 0 : -1;
}

int platform_haptic_stop(int device, int id) {
  SDL_Haptic* h = device_of(device);
  return h && SDL_HapticStopEffect(h, id) >= 0 ? 0 : -1;
}

void platform_haptic_destroy(int device, int id) {
  if (SDL_Haptic* h = device_of(device)) SDL_HapticDestroyEffect(h, id);
}

uint32_t platform_haptic_query(int device) {
  SDL_Haptic* h = device_of(device);
  return h ? effects_of(SDL_HapticQuery(h)) : 0;
}

int platform_haptic_effects_max(int device) {
  SDL_Haptic* h = device_of(device);
  return h ? SDL_HapticNumEffects(h) : 0;
}

// SDL takes a gain from 0 to 100; the value is passed on as it comes.
int platform_haptic_gain(int device, int gain) {
  SDL_Haptic* h = device_of(device);
  return h && SDL_HapticSetGain(h, gain) >= 0 ? 0 : -1;
}

// The strength also runs from 0 to 100, and 0 switches autocentering off.
int platform_haptic_autocenter(int device, int strength) {
  SDL_Haptic* h = device_of(device);
  return h && SDL_HapticSetAutocenter(h, strength) >= 0 ? 0 : -1;
}

const char* platform_haptic_error() { return SDL_GetError(); }

// -1 means that no open joystick has this id, which keeps it apart from a joystick with 0 axes.
int platform_joystick_axes(int32_t joystick) {
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(joystick);
  return joy ? SDL_JoystickNumAxes(joy) : -1;
}

// The pad's motors through SDL's game-controller calls; an id that is no
// open controller answers as SDL does for a null controller.
int platform_pad_rumble(int32_t pad, uint16_t low, uint16_t high, uint32_t ms) {
  SDL_GameController* c = SDL_GameControllerFromInstanceID(pad);
  return SDL_GameControllerRumble(c, low, high, ms) == 0 ? 0 : -1;
}
int platform_pad_rumble_triggers(int32_t pad, uint16_t left, uint16_t right, uint32_t ms) {
  SDL_GameController* c = SDL_GameControllerFromInstanceID(pad);
  return SDL_GameControllerRumbleTriggers(c, left, right, ms) == 0 ? 0 : -1;
}
int platform_pad_has_rumble(int32_t pad) {
  return SDL_GameControllerHasRumble(SDL_GameControllerFromInstanceID(pad)) == SDL_TRUE ? 1 : 0;
}
int platform_pad_has_triggers(int32_t pad) {
  SDL_GameController* c = SDL_GameControllerFromInstanceID(pad);
  return SDL_GameControllerHasRumbleTriggers(c) == SDL_TRUE ? 1 : 0;
}
const char* platform_pad_name(int32_t pad) {
  return SDL_GameControllerName(SDL_GameControllerFromInstanceID(pad));
}
const char* platform_pad_path(int32_t pad) {
  return SDL_GameControllerPath(SDL_GameControllerFromInstanceID(pad));
}
// An unknown id gives 16 zero bytes, so the output is written in either case.
void platform_pad_guid(int32_t pad, uint8_t out[16]) {
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(pad);
  SDL_JoystickGUID guid{};
  if (joy) guid = SDL_JoystickGetGUID(joy);
  std::memcpy(out, guid.data, 16);
}
// The full text is 32 hex digits and a closing zero, so it needs 33 bytes.
void platform_pad_guid_text(int32_t pad, char* out, int size) {
  if (!out || size <= 0) return;
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(pad);
  SDL_JoystickGUID guid{};
  if (joy) guid = SDL_JoystickGetGUID(joy);
  SDL_JoystickGetGUIDString(guid, out, size);
}

uint64_t platform_ticks_ms() { return SDL_GetTicks64(); }
uint64_t platform_counter() { return SDL_GetPerformanceCounter(); }
uint64_t platform_counter_frequency() { return SDL_GetPerformanceFrequency(); }

// Takes the first slot without a tick and returns its number plus one; 0 means no tick was given,
// no slot was free or SDL refused the timer. Looking for a slot and taking it are separate steps,
// so two threads must not add timers at once.
int platform_timer_add(uint32_t interval_ms, void (*tick)()) {
  if (!tick) return 0;
  for (int slot = 0; slot < k_timer_slots; slot++) {
    if (g_ticks[slot].load(std::memory_order_acquire)) continue;
    // The tick is stored before the SDL timer starts: a timer that fired first would find an empty
    // slot, return 0 and end itself.
    g_ticks[slot].store(tick, std::memory_order_release);
    SDL_TimerID id = SDL_AddTimer(interval_ms, timer_fired, reinterpret_cast<void*>(intptr_t(slot)));
    if (id == 0) {
      // Gives the slot back, since a stored tick is what marks it as taken.
      g_ticks[slot].store(nullptr, std::memory_order_release);
      return 0;
    }
    g_timer_ids[slot] = id;
    return slot + 1;
  }
  return 0;
}

void platform_timer_remove(int timer) {
  if (timer < 1 || timer > k_timer_slots) return;
  int slot = timer - 1;
  // The SDL timer is removed before the tick is cleared, so the slot does not look free while its
  // timer is still registered.
  if (g_timer_ids[slot]) SDL_RemoveTimer(g_timer_ids[slot]);
  g_timer_ids[slot] = 0;
  g_ticks[slot].store(nullptr, std::memory_order_release);
}


// Returns the device's number, 0 when the joystick is not open or offers no haptics, and -1 when
// it does but no slot is free or the opening fails. Only the -1 cases leave a reason in why.
int platform_haptic_open(int32_t joystick, uint32_t* effects, char* why, int why_size) {
  if (effects) *effects = 0;
  say_why(why, why_size, "");
  SDL_Joystick* joy = SDL_JoystickFromInstanceID(joystick);
  // The order matters: the haptic subsystem must be running before SDL is asked whether the
  // joystick is haptic.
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
  // A number out of range or already closed is ignored, which lets haptic_close_all go through
  // every slot without checking.
  if (!device_of(device)) return;
  SDL_HapticClose(g_devices[device - 1]);
  g_devices[device - 1] = nullptr;
}

void haptic_close_all() {
  for (int device = 1; device <= k_haptic_slots; device++) platform_haptic_close(device);
}

// The force row is given the joystick's instance id instead of SDL's handle, and
// k_force_no_joystick when there is none.
void ffb_open(SDL_Joystick* joystick, const char* name) {
  platform_force().wheel_open(joystick ? SDL_JoystickInstanceID(joystick) : k_force_no_joystick,
                              name);
}
