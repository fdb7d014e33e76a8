// The wheel's force output, inside: the settings keys it reads, the LEGACY
// values of a field, the test pulse, the legacy box it publishes for the
// haptic thread, and the device operations the haptic thread's side shares
// with the field. The public face is drive/ffb/pad_rumble.h; this header serves the
// haptic thread's module and the tests.
#pragma once
#include <cstdint>
#include <mutex>

#include "drive/board/drive_board.h"
#include "drive/ffb/pad_rumble.h"
#include "runtime/core/host_services.h"

// ---- the settings keys ---------------------------------------------------------------

// The force-feedback keys of the settings file that the wheel reads, at
// their defaults until the keys' reader sets them.
struct ffb_keys {
  int32_t vib_period_ms = 40;  // the sine's period, read when the device opens
  int32_t kick_boost = 100;    // percent on top of FFB KICKS, 100..300
  int32_t spring_flip = 0;     // reverses the LEGACY centring's sign
  int32_t legacy_effect = 0;   // ffb_legacy_spring is "effect": never mode 1
  float legacy_k_spring = 1.0f;  // the haptic thread's LEGACY centring gain, 0..4
  float legacy_damper = 0.05f;   // and its damper, 0..1
  int32_t legacy_thread_poll = 0;
  float rumble_k_spring = 0.5f;  // the board's spring on the pad's triggers, 0..4
  float rumble_k_vib = 0.7f;     // the board's vibration on the pad's motors, 0..4
  int32_t rumble_trigger_flip = 0;
  int32_t pad_wgi = 1;
  int32_t pad_sdl_wgi = 0;
};
const ffb_keys& ffb_keys_get();
// Reads only the keys pad_wgi and pad_sdl_wgi of the settings file into the
// two flags, which keep their values when the file or the key is missing.
void ffb_pad_keys_read(const char* settings_path, int* pad_wgi, int* pad_sdl_wgi);
void ffb_keys_set(const ffb_keys& keys);

// The "ffb2_prof." lines the loader kept, as read (name from "prof." on),
// written back by ffb_ini_write whether the haptic thread took them or not.
constexpr int k_ffb_prof_lines_max = 64;
int ffb_prof_lines(const char** names, float* values);

// ---- the haptic thread's callbacks ---------------------------------------------------------

struct ffb2_snapshot;
struct ffb2_cmd;
// The snapshot of the game's telemetry, settings and test request, the
// wheel's readiness and the legacy box (under g_lmx only).
void m_read(ffb2_snapshot* snapshot);
// Plays a command on the wheel, under the wheel's lock only.
void m_apply(const ffb2_cmd* command);
// The host's performance counter in seconds.
double m_now();
// Tests only: the callbacks the wheel starts the haptic thread with (null:
// it does not start it); ffb_wheel_io gives the wheel's own, the default.
void ffb_wheel_thread_io(const struct ffb2_io* io);
const struct ffb2_io* ffb_wheel_io();

// ---- the LEGACY values of a field -------------------------------------------------------

// What the drive board's output of a field asks of the wheel's three LEGACY
// effects, in integers, each division truncating toward zero.
struct ffb_legacy_values_t {
  int32_t constant;  // the constant force's level, -32767..32767
  int32_t spring;    // the spring's coefficient (0 when it is emulated)
  int32_t sine;      // the sine's magnitude, at most 32767
};
// out: the board's field; steer: the steering byte it ran with (128
// centre); input: the game's input settings; emulate_spring: the device
// has no spring, so the centring is folded into the constant force.
ffb_legacy_values_t ffb_legacy_values(const drive_board_out& out, int steer,
                                      const int32_t input[k_ffb_input_words], const ffb_keys& keys,
                                      int emulate_spring);

// ---- the test pulse -------------------------------------------------------------------

// Turns a held test request into one pulse of 0.5 s.
struct ffb_pulse_state {
  int last;      // the last request's direction
  int pulse;     // the active pulse's direction
  double end_s;  // when it ends
};
// request: -1, 0 or 1 (any sign counts); now in seconds. The pulse's
// direction while it lasts, else 0; a new pulse needs a 0 or the other
// direction in between.
int ffb_test_pulse(ffb_pulse_state* state, int32_t request, double now_s);

// ---- the legacy box -------------------------------------------------------------------

// What the field publishes for the haptic thread's LEGACY centring.
struct ffb_legacy_box {
  int32_t valid;  // 0: the thread renders no LEGACY centring
  int32_t steer;  // the field's steering byte, 128 centre
  int32_t sign;   // -1 with ffb_spring_flip, else +1
  float kick;
  float centre;
};
// A copy, taken under the box's own lock.
ffb_legacy_box ffb_legacy_box_get();

// ---- the device and its effects --------------------------------------------------------

// The five effect slots.
constexpr int k_fx_constant = 0;
constexpr int k_fx_spring = 1;
constexpr int k_fx_sine = 2;
constexpr int k_fx_damper = 3;
constexpr int k_fx_friction = 4;
constexpr int k_fx_slots = 5;
// A slot's last value that forces the next push.
constexpr int32_t k_fx_unset = -99999;

// The wheel's lock: every haptic call and all slot state are under it. It
// lives for the whole run.
std::mutex& ffb_wheel_lock();

// Under the wheel's lock. Sends an effect record to the device: made or
// updated, then run once; rebuilt once when that fails, and the device
// reopened when a slot that worked cannot be rebuilt. 1 when it plays.
int eff_push_safe(const kt_haptic_effect* effect, int* id, int* running, const char* name,
                  int slot);
// Sets the spring (1) or sine (2) to a value and pushes it; 0 stops it.
void fx_send(int slot, int32_t value);
// Pushes the damper (0) or friction (1) with its stored coefficient, when
// the device plays that kind.
void m_cond_send(int slot);
// Stores the damper's (0) or friction's (1) coefficient for m_cond_send.
void m_cond_store(int slot, int32_t coefficient);
// Closes and reopens the device, at most once a second: 1 when it opened.
int hap_reopen(const char* reason);

// ffb_field's work with the board's output and steering in hand.
void ffb_field_with(const drive_board_out& out, int steer, int32_t pad);

// The wheel's state, for tests and diagnostics (a copy under the lock).
struct ffb_wheel_view {
  int device;
  int32_t joystick;
  uint32_t sup;
  int emulate_spring, stalled, own, sim_wheel, sim_haptic;
  int id[k_fx_slots];
  int running[k_fx_slots];
  int32_t value[k_fx_slots];  // the last values; damper and friction: their coefficients
  int since[3];
  uint64_t fields, push_fields, pushes;
  uint32_t rebuilds, reopens;
};
ffb_wheel_view ffb_wheel_view_get();

// Tests only: the wheel closed and every state back to the start of a run
// (the mode, the once-a-run flags and the keys included).
void ffb_wheel_reset();
