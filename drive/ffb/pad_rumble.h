// Force feedback on pads and wheels: what the host platform tells it and
// asks of it. Pads and wheels are the host's joysticks, known here by the
// id the host gave them; their haptic devices are reached through the host
// services.
#pragma once
#include <cstdint>
#include <cstdio>

#include "drive/ffb/force_model.h"

// No joystick: a pad that is not open, or a simulated wheel.
constexpr int32_t k_ffb_no_joystick = -1;

// ---- what the module reads of the game and the runtime --------------------------

// The game's declared settings and the runtime's counts, as start-up hands
// them down (this layer stands below the runtime). The indexes are the
// runtime's records': input settings 5 steer lock (-1 none), 6 input device
// (0 auto, 1 pad, 2 wheel), 7 kicks %, 8 invert, 9 centre %, 10 vibration %,
// 11 rumble %; force-feedback settings 0 mode (1 MODERN, else LEGACY), 6
// maximum force %.
constexpr int k_ffb_input_words = 12;
constexpr int k_ffb2_setting_words = 8;
constexpr int k_ffb_in_steer_lock = 5;
constexpr int k_ffb_in_device = 6;
constexpr int k_ffb_in_kicks = 7;
constexpr int k_ffb_in_invert = 8;
constexpr int k_ffb_in_centre = 9;
constexpr int k_ffb_in_vibration = 10;
constexpr int k_ffb_in_rumble = 11;
constexpr int k_ffb2_mode = 0;
constexpr int k_ffb2_maximum = 6;
constexpr int32_t k_ffb_device_pad = 1;
constexpr int32_t k_ffb_mode_modern = 1;
// The settings EEPROM image: 128 bytes, 64 16-bit words in host order.
constexpr int k_ffb_eeprom_bytes = 128;

struct ffb_port_inputs {
  void (*input_get)(int32_t out[k_ffb_input_words]);
  void (*ffb2_get)(int32_t out[k_ffb2_setting_words]);
  // The game's test request: -1 left, 0 none, 1 right.
  int32_t (*test_get)();
  // Fields since start.
  uint64_t (*frame_count)();
  const uint8_t* (*eeprom)();
  // Any thread: the latest telemetry record into out (may be null) and the
  // number published so far.
  uint32_t (*telemetry_get)(kaltorrecomp_ffb_telemetry* out);
};

// Installs the record (null: the game's defaults, no request, field 0 and
// a blank EEPROM); it must stay valid while installed.
void ffb_port_install(const ffb_port_inputs* inputs);
const ffb_port_inputs& ffb_port();

// Before the host starts its joysticks: reads the pad keys pad_wgi and
// pad_sdl_wgi of the settings file; 1 when the host's joystick driver is to
// read pads through the platform's gamepad interface (pad_sdl_wgi on).
int ffb_pad_backend_hints(const char* settings_path);
// Whether the host's joysticks are limited to the direct-input driver.
void ffb_set_di_only(int flag);
// The platform's pad (its joystick id) came or went.
void ffb_pad_open(int32_t pad);
void ffb_pad_close();
// The per-field step, after the drive board's field: the wheel's effects
// from the board's output, then the open pad (k_ffb_no_joystick when none).
void ffb_field(int32_t pad);

// ---- the wheel ----------------------------------------------------------------

// Opens the haptic device of the wheel's joystick (closing any earlier one)
// and keeps it when it can play a constant force; with k_ffb_no_joystick, a
// simulated wheel without one. name is the wheel's, for the report on
// standard error. The wheel's effects are then kept up by ffb_field and
// stopped by a stall timer when fields stop coming.
void ffb_wheel_open(int32_t joystick, const char* name);
// Stops every effect and closes the wheel's haptic device, with the
// session's summary; safe when nothing is open.
void ffb_close();
// 1 while a haptic device of the wheel is open (or simulated).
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

// The haptic thread (drive/ffb/force_thread.h starts it): stops and joins it
// when it runs; whether it runs.
void ffb2_thread_stop();
int ffb2_thread_running();
