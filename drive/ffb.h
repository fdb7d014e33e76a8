// Force feedback on pads and wheels: what the host platform tells it and
// asks of it. Pads and wheels are the host's joysticks, known here by the
// id the host gave them; their haptic devices are reached through the host
// services.
#pragma once
#include <cstdint>
#include <cstdio>

// No joystick: a pad that is not open, or a simulated wheel.
constexpr int32_t k_ffb_no_joystick = -1;

// Before the host starts its joysticks: reads the force-feedback module's
// pad keys from the settings file and may set the host's joystick driver
// hints. 1 when it set them.
int ffb_pad_backend_hints(const char* settings_path);
// Whether the host's joysticks are limited to the direct-input driver.
void ffb_set_di_only(int flag);
// The platform's pad (its joystick id) came or went.
void ffb_pad_open(int32_t pad);
void ffb_pad_close();
// The per-field step for the open pad (k_ffb_no_joystick when none).
void ffb_field(int32_t pad);

// ---- the wheel ----------------------------------------------------------------

// Opens the haptic device of the wheel's joystick (closing any earlier one)
// and keeps it when it can play a constant force; with k_ffb_no_joystick, a
// simulated wheel without one. name is the wheel's, for the report on
// standard error.
void ffb_wheel_open(int32_t joystick, const char* name);
// Closes the wheel's haptic device; safe when nothing is open.
void ffb_close();
// 1 while a haptic device of the wheel is open.
int ffb_has_haptic();

// Reads the force-feedback keys of the settings file (nothing without a path
// or a file); appends them to a settings file being saved.
void ffb_ini_load(const char* settings_path);
void ffb_ini_write(FILE* file);

// The wheel's live steering position for the force-feedback thread: (game
// lock in degrees, in/out position -1..1) -> nonzero when it wrote one.
using ffb_steer_source = int (*)(int game_lock, float* position);
void ffb_set_steer_source(ffb_steer_source source);
ffb_steer_source ffb_steer_source_get();

// 1 asks the live steering source to update the host's joysticks itself
// before it reads; 1 when the legacy centring is rendered as a constant
// force on the force-feedback thread.
int ffb_legacy_poll();
int ffb_legacy_const();

// The modern force model's thread: stops it when it runs; whether it runs.
void ffb2_thread_stop();
int ffb2_thread_running();
