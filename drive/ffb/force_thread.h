// The haptic thread "ffb2": renders the wheel's constant force, damper and
// friction 500 times a second, independent of the field rate. In MODERN it
// runs the force model on the game's telemetry; in LEGACY it turns the live
// wheel position, the board's kick and centring strength into one constant
// force plus a damper. It reaches the rest of the system only through four
// callbacks: read a snapshot, apply a command, read the clock, sleep.
#pragma once
#include <atomic>
#include <cstdint>

#include "drive/ffb/pad_rumble.h"
#include "drive/ffb/force_model.h"
#include "drive/ffb/wheel_force.h"

// The LEGACY part of a snapshot: all 0 unless the legacy box is valid.
struct ffb2_legacy_in {
  int32_t valid;
  float kick;
  float centre;
  float position;  // -1..1
  int32_t live;    // the position came from the live steering source
  float spring_gain;
  float damper;
  int32_t sign;  // +1 or -1
};

// The input of one step, zeroed before every read.
struct ffb2_snapshot {
  uint64_t count;  // the telemetry's publication count, 0 none yet
  kaltorrecomp_ffb_telemetry telemetry;
  kaltorrecomp_ffb2_settings settings;
  int32_t test;    // -1, 0, 1
  int32_t invert;  // FFB INVERT is on
  int32_t stall;   // the last field is more than 400 ms old
  int32_t device_ready;
  ffb2_legacy_in legacy;
};

// The output of one step; nothing to apply when stop, constant_valid and
// conditions_valid are all 0.
struct ffb2_cmd {
  int32_t stop;
  int32_t constant_valid;
  int32_t level;  // -32767..32767
  int32_t conditions_valid;
  int32_t damper;    // 0..32767
  int32_t friction;  // 0..32767
  int32_t refresh;   // re-push unchanged conditions
};

struct ffb2_io {
  void (*read)(ffb2_snapshot* snapshot);
  void (*apply)(const ffb2_cmd* command);
  double (*now)();                      // seconds
  void (*sleep_until)(double deadline);  // null: default_sleep_until
};

// Gates: why the output is off (0 open).
constexpr int k_ffb2_gates = 6;
extern const char* const ffb2_gate_name[k_ffb2_gates];

// The thread's runtime record, under its lock.
struct ffb2_rt {
  ffb2_state model;
  ffb2_out out;
  uint64_t last_count;
  double last_time;
  int32_t has_record;
  ffb_pulse_state pulse;
  int32_t active;
  float last_T;
  float sent_T, sent_F;
  int32_t sent_damper, sent_friction;
  int32_t gate;
  uint64_t records, steps, const_sends, cond_sends, stops, refreshes;
  double last_const_time, last_cond_time;
  float max_change, max_overshoot;
  float legacy_position, legacy_centring, legacy_kick;
  double min_spacing;  // seconds between MODERN constant sends
  uint64_t held;
};

// The last one-second window.
struct ffb2_stats {
  double loop_hz;
  double updates_per_s;
  double avg_cost_ms, max_cost_ms;
  int32_t period_us;
  uint64_t steps, records, const_sends;
};

// Starts the thread with a copy of the callbacks: 1 when it runs (or
// already ran), 0 when a callback is missing or it cannot start.
int ffb2_thread_start(const ffb2_io* io);
// ffb2_thread_stop and ffb2_thread_running are in drive/ffb/pad_rumble.h.
// A copy of the runtime record: 0 when the thread does not run.
int ffb2_thread_snapshot(ffb2_rt* out);
// The last window's statistics with fresh counters.
void ffb2_thread_stats(ffb2_stats* out);

// Keeps up to 64 "prof." overrides that the knob table knows, printing a
// line for each other name; returns the number kept. Called before the
// thread starts.
constexpr int k_ffb2_overrides_max = 64;
constexpr int k_ffb2_override_name_max = 47;
int ffb2_rt_set_overrides(const char* const* names, const float* values, int count);

// One step of the runtime record: pure in the snapshot, now and dt.
void ffb2_rt_step(ffb2_rt* rt, const ffb2_snapshot* snapshot, double now, double dt, ffb2_cmd* cmd);

// The thread's body: steps every 2 ms (4 ms once backed off) until quit is
// set; exposed so that tests run it with a clock and a sleep of their own.
void thread_main(const ffb2_io& io, const std::atomic<int>& quit);
// Sleeps until now() is within 0.3 ms of the deadline, in milliseconds.
void default_sleep_until(double deadline);

// Tests only: the runtime record, the statistics and the overrides back
// to the start (the thread must not run).
void ffb2_thread_reset();
