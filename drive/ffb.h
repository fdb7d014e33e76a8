// Force feedback on pads and wheels: what the host platform tells it and
// asks of it.
#pragma once
#include <cstdio>

struct _SDL_GameController;
struct _SDL_Joystick;

// Before SDL starts: reads the force-feedback module's pad keys from the
// settings file and may set SDL's joystick hints. 1 when it set them.
int ffb_pad_backend_hints(const char* settings_path);
// Whether SDL's joysticks are limited to the direct-input driver.
void ffb_set_di_only(int flag);
// The platform's pad came or went.
void ffb_pad_open(_SDL_GameController* pad);
void ffb_pad_close();
// The per-field step for the open pad (null when none).
void ffb_field(_SDL_GameController* pad);

// ---- the wheel ----------------------------------------------------------------

// Opens the wheel's haptic device (closing any earlier one) and keeps it when
// it can play a constant force; with no joystick, a simulated wheel without
// one. name is the wheel's, for the report on standard error.
void ffb_open(_SDL_Joystick* joy, const char* name);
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

// 1 asks the live steering source to update SDL's joysticks itself before it
// reads; 1 when the legacy centring is rendered as a constant force on the
// force-feedback thread.
int ffb_legacy_poll();
int ffb_legacy_const();

// The modern force model's thread: stops it when it runs; whether it runs.
void ffb2_thread_stop();
int ffb2_thread_running();
