// What the host asks of the boards: the drive board's force output (its
// wheel and pad, its settings keys, its thread and the board's fitting) and
// the sound board's gains, as two records of function pointers. They are
// the other direction of the host services: each board fills its row, the
// composition root installs the rows into the host, and the host includes
// no board of its own. Without a row the host runs with none (its null
// rows: nothing opens, every query answers 0, the gains are ignored).
// The records live here, in the neutral core, because the board filling a
// row and the host calling it may not include each other.
#pragma once
#include <cstdint>
#include <cstdio>

// No joystick: a pad that is not open, or a simulated wheel.
constexpr int32_t k_force_no_joystick = -1;

// The wheel's live steering position for the force output's thread: (game
// lock in degrees, in/out position -1..1) -> nonzero when it wrote one.
using kt_steer_source = int (*)(int game_lock, float* position);

struct kt_force_ops {
  // ---- the host's joysticks ----

  // Before the host starts its joysticks: reads the pad keys of the
  // settings file; 1 when the joystick driver is to read pads through the
  // platform's gamepad interface.
  int (*pad_backend_hints)(const char* settings_path);
  // Whether the host's joysticks are limited to the direct-input driver.
  void (*set_di_only)(int flag);
  // The host's pad (its joystick id) came or went.
  void (*pad_open)(int32_t pad);
  void (*pad_close)();

  // ---- the wheel ----

  // Opens the force device of the wheel's joystick (k_force_no_joystick: a
  // simulated wheel without one); name is the wheel's, for the report.
  void (*wheel_open)(int32_t joystick, const char* name);
  // Stops every effect and closes the wheel's device; safe when none is open.
  void (*close)();
  // 1 while a force device of the wheel is open (or simulated).
  int (*has_haptic)();
  // Fits the drive board for a steering wheel (nonzero) or removes that
  // fit; answers the flag as 0 or 1.
  int (*board_fit)(int flag);

  // ---- settings and the live steering ----

  // Reads the force keys of the settings file (nothing without a path or a
  // file); appends them to a settings file being saved.
  void (*ini_load)(const char* settings_path);
  void (*ini_write)(FILE* file);
  // The wheel's live steering source for the force thread.
  void (*set_steer_source)(kt_steer_source source);
  // 1 asks the live steering source to update the joysticks itself before
  // it reads; 1 when the legacy centring plays as a constant force on the
  // force thread.
  int (*legacy_poll)();
  int (*legacy_const)();

  // ---- the force thread ----

  // Stops and joins it when it runs; whether it runs.
  void (*thread_stop)();
  int (*thread_running)();
};

struct kt_sound_ops {
  // The music's and the effects' gains, percent, each clamped to 0..100.
  void (*gains)(int music, int effects);
};
