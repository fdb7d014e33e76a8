// Steering wheels: discovery, the live sampler, the wheel log and the wheel
// keys of the settings file, as the rest of the platform calls them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

union SDL_Event;

void wheel_init(const char* settings_path);
void wheel_shutdown();

// Before SDL starts: below 0 when it cannot tell whether a force-feedback
// wheel is attached, 0 when none is, above 0 when one is. Fills text (128
// bytes: the wheel's name, or the reason) and pads (96 bytes: the pads
// seen) and counts the pads.
[[nodiscard]] int wheel_backend_probe(char* text, char* pads, int* pad_count);
// The pads SDL opens now, described in desc (96 bytes).
int wheel_count_pads(char* desc);
void wheel_live_pause(int paused);
// The force-feedback thread's steering source: (game lock in degrees,
// negative none; in/out position -1..1) -> 1 when it wrote a live position.
int wheel_steer_live(int game_lock, float* position);
void wheel_virt_reattach();
// The live sampler's turn while pacing waits; 1 while it runs.
int wheel_live_pump(uint64_t now_us);

// Events: joystick input (for the wheel log) and devices coming and going;
// wheel_handle_event answers nonzero when the settings should be saved.
void wheel_joy_event(const SDL_Event* event);
int wheel_handle_event(const SDL_Event* event);
// 1 when the wheel module keeps the controller at this device index for
// itself, so the platform does not open it as the pad.
int wheel_claims_controller(int device_index);
void wheel_set_pad_id(int32_t instance_id);
void wheel_toggle_log();

// Quick setup: bind a control by moving it. kind 0 the steering axis, 1 a
// pedal axis, 2 a button or hat. poll answers 1 once something was
// detected, with its description in text.
void wheel_cap_reset();
[[nodiscard]] int wheel_cap_begin(int kind);
int wheel_cap_poll(char* text, size_t size);
void wheel_cap_stop();
[[nodiscard]] int wheel_cap_spec(char* text, size_t size);
[[nodiscard]] int wheel_cap_apply(const char* action, char* text, size_t size);
[[nodiscard]] int wheel_cap_now(const char* action, char* text, size_t size);

// Writes the wheel keys into the settings file being saved; nothing before
// the module has started.
void wheel_ini_write(FILE* file);

// Tests and start-up only: the module not started, no wheel, no binding,
// no override, no dead or probed joystick remembered.
void wheel_reset();
