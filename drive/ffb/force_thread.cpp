// The haptic thread "ffb2" (see drive/ffb/force_thread.h). This module owns the
// thread: ffb2_thread_start creates it, ffb2_thread_stop (reached through
// the one shut-down) joins it.
//
// Threads: the thread alone steps the runtime record, under g_mx; the main
// thread takes g_mx only for snapshots and statistics. The read and apply
// callbacks run outside g_mx (they take the wheel's locks), so no two locks
// are held at once. The override list is written before the thread starts
// and only read afterwards.
#include "drive/ffb/force_thread.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/os_thread.h"
#include "runtime/core/switches.h"

// Runs a real-time loop that turns a snapshot of settings, telemetry and wheel input into output
// commands for a force-feedback device. Each pass of thread_main reads a snapshot, lets
// ffb2_rt_step work out one command under the lock, applies it if it holds anything, then sleeps
// to the next deadline. The step picks the modern model, the legacy centring or neither, closes a
// gate when output must cease, and otherwise limits the torque and decides whether it differs
// enough to be sent. What was last sent stays in g_rt, so steps depend on their predecessors.
// Overrides go in before ffb2_thread_start, and ffb2_thread_stop must come before a restart.
const char* const ffb2_gate_name[k_ffb2_gates] = {"open",  "legacy", "no-device",
                                                  "stall", "stale",  "out-of-race"};

namespace {

// The two rates appear only in log messages; the loop is paced by the periods below, so a rate and
// its period must be changed together.
constexpr int k_rate_hz = 500;
constexpr int k_backoff_hz = 250;
constexpr double k_period_s = 0.002;
constexpr double k_backoff_period_s = 0.004;
constexpr double k_late_s = 0.05;
constexpr double k_dt_max_s = 0.25;
constexpr double k_limit_dt_s = 0.01;
constexpr double k_stale_s = 0.4;
constexpr double k_refresh_s = 0.1;
constexpr float k_legacy_threshold = 0.00025f;
constexpr float k_modern_threshold = 0.002f;
constexpr float k_pulse_torque = 0.3f;
constexpr float k_kick_max = 8.0f;
constexpr float k_spring_gain_max = 4.0f;
constexpr int32_t k_level_max = 32767;

// The order must match ffb2_gate_name, which the log line indexes with these values.
enum : int32_t { gate_open, gate_legacy, gate_no_device, gate_stall, gate_stale, gate_out_of_race };

std::mutex g_mx;
ffb2_rt g_rt;
ffb2_stats g_stats;
ffb2_io g_io;
std::atomic<int> g_quit{0};
std::thread g_thread;
std::atomic<int> g_running{0};

struct override_row {
  char name[k_ffb2_override_name_max + 1];
  float value;
};
override_row g_overrides[k_ffb2_overrides_max];
int g_override_count;

// Set by thread_main on its own thread, so default_sleep_until measures against the same clock
// that produced the deadline.
thread_local double (*t_sleep_now)();

float clampf(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
// NaN gives 0.
float clamp0(float x, float lo, float hi) { return std::isnan(x) ? 0.0f : clampf(x, lo, hi); }

// NaN and negative coefficients give 0 and anything above 1 gives 32767. For example, 0.25 becomes
// 8192.
int32_t condition_level(float coefficient) {
  return int32_t(std::lrintf(float(k_level_max) * clamp0(coefficient, 0.0f, 1.0f)));
}

// Catches a fall to exactly zero that is smaller than the send threshold. Without it a torque last
// sent as 0.0015 would linger on the device in modern mode, whose threshold is 0.002.
bool to_zero(float now_value, float sent) { return now_value == 0.0f && sent != 0.0f; }

void send_constant(ffb2_rt* rt, ffb2_cmd* cmd, float T, float F, int32_t level, double now) {
  cmd->constant_valid = 1;
  cmd->level = level;
  rt->sent_T = T;
  rt->sent_F = F;
  rt->last_const_time = now;
}

// Clearing active makes the stop a single command: later steps with the gate still closed find it
// 0 and send nothing. The sent values and last_T are zeroed too, so a reopened gate ramps up from
// zero torque.
void close_gate(ffb2_rt* rt, int32_t gate, int reset_slew, ffb2_cmd* cmd) {
  rt->gate = gate;
  if (rt->active) {
    cmd->stop = 1;
    rt->stops++;
  }
  rt->active = 0;
  rt->last_T = 0.0f;
  rt->sent_T = rt->sent_F = 0.0f;
  rt->sent_damper = rt->sent_friction = 0;
  if (reset_slew) rt->model.prev_T = 0.0f;
}

// The change beyond (int)(5 % of the last sent value), or a zero edge.
bool condition_changed(int32_t value, int32_t sent) {
  // Going to or from zero counts however small the step.
  if ((value == 0) != (sent == 0)) return true;
  int32_t diff = value > sent ? value - sent : sent - value;
  // With 10000 last sent, 10500 is held back and 10501 goes out. Below 20 the margin truncates to
  // 0, so any difference counts.
  return diff > int32_t(0.05 * double(sent));
}

void thread_body() {
  (void)os_thread_raise_priority("ffb2");
  thread_main(g_io, g_quit);
}

int log_on() { return kt_switch_on(kt_sw::KT_FFB2_THREAD_LOG); }

}  // namespace

// ---- overrides ---------------------------------------------------------------------------

int ffb2_rt_set_overrides(const char* const* names, const float* values, int count) {
  // A new call replaces the earlier list rather than adding to it.
  g_override_count = 0;
  for (int i = 0; i < count && g_override_count < k_ffb2_overrides_max; i++) {
    const char* name = names[i] ? names[i] : "";
    ffb2_gains probe;
    ffb2_reference(&probe);
    // The scratch gains serve only to test whether the name exists. The prefix check keeps the
    // seven user knobs out of reach of overrides.
    if (std::strncmp(name, "prof.", 5) != 0 || !ffb2_gain_set(&probe, name, double(values[i]))) {
      std::fprintf(stderr,
                   "ffb2: ini: unknown constant %s (only prof.* names of the ffb2 knob table)\n",
                   name);
      continue;
    }
    // Rejected names take no slot. The value is stored as given and is limited to its knob's range
    // when a step applies it.
    override_row& row = g_overrides[g_override_count++];
    std::snprintf(row.name, sizeof row.name, "%s", name);
    row.value = values[i];
  }
  return g_override_count;
}

// ---- one step ------------------------------------------------------------------------------

void ffb2_rt_step(ffb2_rt* rt, const ffb2_snapshot* snap, double now, double dt, ffb2_cmd* cmd) {
  *cmd = ffb2_cmd{};
  // Written so that NaN fails the test as well. A zero dt gives a zero allowance, so after a clock
  // jump or a long pause the torque holds for one step instead of leaping.
  if (!(dt >= 0.0 && dt <= k_dt_max_s)) dt = 0.0;

  // 1. Gains, the output limit and the change allowance.
  ffb2_gains g;
  // Gains are rebuilt on every step, so a changed setting acts at once. Overrides follow, and so
  // win over whatever the settings put in the profile.
  ffb2_gains_from_settings(&g, &snap->settings);
  for (int i = 0; i < g_override_count; i++) {
    ffb2_gain_set(&g, g_overrides[i].name, double(g_overrides[i].value));
  }
  rt->steps++;
  const float limit = g.max_force;
  const float slew = g.prof.slew_rate[g.slew];
  // At a slew rate of 10 per second, a 2 ms step may move the torque by 0.02. A 100 ms step is
  // treated as 10 ms and may move it by 0.1, not 1.0.
  const float allowance = slew * float(std::fmin(dt, k_limit_dt_s));
  const float slew_allowance = slew * float(dt);

  // Modern takes precedence; legacy input counts only when it is marked valid.
  const int modern = snap->settings.mode == k_ffb_mode_modern;
  const int legacy = !modern && snap->legacy.valid;
  int pulse = 0;
  float target = 0.0f;
  int32_t gate = gate_open;

  if (modern) {
    // 2. A new record, else the model ticks on.
    if (snap->count != 0 && (snap->count != rt->last_count || !rt->has_record)) {
      // A count of 0 means no record yet. Testing has_record as well lets an unchanged count be
      // taken again after the mode was switched away and back.
      ffb2_field(&snap->telemetry, &g, &rt->model, &rt->out);
      rt->has_record = 1;
      rt->records++;
      rt->last_count = snap->count;
      rt->last_time = now;
    } else if (rt->has_record) {
      // Ticking comes before the gate checks, so the model keeps moving while the output is gated
      // off.
      ffb2_tick(&rt->model, dt, &rt->out);
    }
    if (!snap->device_ready) {
      gate = gate_no_device;
    } else if (snap->stall) {
      gate = gate_stall;
    } else {
      pulse = ffb_test_pulse(&rt->pulse, snap->test, now);
      // A test pulse passes the stale and out-of-race gates, but not the device and stall gates
      // above. The 0.4 s allowed is about 23 fields.
      if (!pulse && (!rt->has_record || now - rt->last_time > k_stale_s)) {
        gate = gate_stale;
      } else if (!pulse && snap->telemetry.words[1] == 0) {
        gate = gate_out_of_race;
      }
    }
    target = pulse ? float(pulse) * std::fmin(k_pulse_torque, limit) : rt->out.T;
  } else if (legacy) {
    // 3. The centring as a constant force.
    const ffb2_legacy_in& in = snap->legacy;
    if (!snap->device_ready) {
      gate = gate_no_device;
      rt->pulse = ffb_pulse_state{};
    } else if (snap->stall) {
      gate = gate_stall;
    } else {
      pulse = ffb_test_pulse(&rt->pulse, snap->test, now);
      float x = clamp0(in.position, -1.0f, 1.0f);
      float k = (std::isnan(in.spring_gain) || in.spring_gain < 0.0f)
                    ? 0.0f
                    : -float(in.sign) * std::fmin(in.spring_gain, k_spring_gain_max);
      // With sign 1, gain 2, centre 0.5 and position 0.5, k is -2 and the centring is -0.5. A kick
      // of 0.2 makes the target -0.3, before the limit. A negative or NaN gain or centre switches
      // the centring off.
      float centring = (std::isnan(in.centre) || in.centre < 0.0f)
                           ? 0.0f
                           : k * std::fmin(in.centre, 1.0f) * x;
      float kick = std::isnan(in.kick) ? 0.0f : clampf(in.kick, -k_kick_max, k_kick_max);
      target = pulse ? clampf(float(pulse) * std::fmin(k_pulse_torque, limit), -limit, limit)
                     : clampf(centring + kick, -limit, limit);
      rt->legacy_position = x;
      rt->legacy_centring = centring;
      rt->legacy_kick = kick;
    }
  } else {
    // 4. Neither: the model starts afresh when it comes back.
    if (rt->has_record) {
      // Done once per switch, because has_record is cleared straight after.
      ffb2_init(&rt->model, 0);
      rt->out = ffb2_out{};
    }
    rt->has_record = 0;
    rt->pulse = ffb_pulse_state{};
    gate = gate_legacy;
  }

  // 10. A closed gate stops the output once.
  if (gate != gate_open) {
    // Returning here leaves the command empty apart from a possible stop. The model's own slew
    // state is reset too, except in legacy mode, which does not use the model.
    close_gate(rt, gate, !legacy, cmd);
    return;
  }
  rt->gate = gate_open;

  // 5. The change limiter.
  float T = rt->active ? rt->last_T + clampf(target - rt->last_T, -allowance, allowance)
                       : clampf(target, -allowance, allowance);
  // Turns a NaN target into zero torque. A lowered limit can also pull T further here than the
  // allowance permits, which is what max_overshoot records.
  T = clamp0(T, -limit, limit);
  float change = std::fabs(T - rt->last_T);
  if (change > rt->max_change) rt->max_change = change;
  if (change - slew_allowance > rt->max_overshoot) rt->max_overshoot = change - slew_allowance;
  rt->last_T = T;
  float F = clampf(T, -1.0f, 1.0f);
  // The device level has the opposite sign to the torque: 0.25 gives -8192, or 8192 when inverted.
  int64_t level = std::lrintf(F * -float(k_level_max));
  if (snap->invert) level = -level;
  level = level < -k_level_max ? -k_level_max : level > k_level_max ? k_level_max : level;

  // 6-7. The constant force.
  bool changed_by = [&](float threshold) {
    // Compares with the last value sent, not the last step, so a slow drift adds up until it
    // crosses the threshold.
    return std::fabs(T - rt->sent_T) > threshold || std::fabs(F - rt->sent_F) > threshold ||
           to_zero(T, rt->sent_T) || to_zero(F, rt->sent_F);
  }(modern ? k_modern_threshold : k_legacy_threshold);
  bool refresh_due = now - rt->last_const_time >= k_refresh_s;
  // The first step after the gate opens sends both force and conditions whatever their size. That
  // is why active is set only at the very end.
  if (!rt->active) {
    send_constant(rt, cmd, T, F, int32_t(level), now);
    // Modern changes are spaced by the measured cost of an update; legacy changes go out at once.
    rt->const_sends++;
  } else if (changed_by && (!modern || now - rt->last_const_time >= rt->min_spacing)) {
    send_constant(rt, cmd, T, F, int32_t(level), now);
    rt->const_sends++;
  } else {
    // A held change is not lost: sent_T is untouched, so the next step sees the difference again
    // and sends the torque of that moment.
    if (changed_by) rt->held++;
    if (refresh_due) {
      send_constant(rt, cmd, T, F, int32_t(level), now);
      rt->refreshes++;
    }
  }

  // 8. The damper and friction.
  int32_t damper = condition_level(legacy ? snap->legacy.damper : rt->out.damper);
  int32_t friction = legacy ? 0 : condition_level(rt->out.friction);
  // Conditions drop to zero for the length of a pulse, and the zero edge gets that sent
  // immediately.
  if (pulse) damper = friction = 0;
  if (!rt->active || condition_changed(damper, rt->sent_damper) ||
      condition_changed(friction, rt->sent_friction)) {
    cmd->conditions_valid = 1;
    cmd->damper = damper;
    cmd->friction = friction;
    rt->cond_sends++;
    rt->sent_damper = damper;
    rt->sent_friction = friction;
    rt->last_cond_time = now;
  } else if ((rt->sent_damper || rt->sent_friction) && now - rt->last_cond_time >= k_refresh_s) {
    // Repeats the values already sent, not the current ones, so a difference within the 5 % margin
    // stays unsent. When both are zero there is nothing to keep alive.
    cmd->conditions_valid = 1;
    cmd->damper = rt->sent_damper;
    cmd->friction = rt->sent_friction;
    cmd->refresh = 1;
    rt->refreshes++;
    rt->last_cond_time = now;
  }

  // 9.
  rt->active = 1;
}

// ---- the loop ---------------------------------------------------------------------------------

// A stop ends the wait too, so that the join never waits on a clock that
// has stopped moving.
void default_sleep_until(double deadline) {
  double (*now)() = t_sleep_now ? t_sleep_now : g_io.now;
  while (!g_quit.load(std::memory_order_acquire)) {
    double remaining = deadline - now();
    if (remaining <= 0.0003) return;
    // Sleeps short of the target and looks again: 3.5 ms left gives a 2 ms sleep, then 1 ms naps
    // until 0.3 ms or less remains.
    int ms = remaining >= 0.002 ? int(remaining * 1000.0) - 1 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void thread_main(const ffb2_io& io, const std::atomic<int>& quit) {
  t_sleep_now = io.now;
  const double start = io.now();
  double period = k_period_s;
  double deadline = start, window_start = start, previous = start;
  uint64_t loops = 0, updates = 0;
  double total_ms = 0.0, max_ms = 0.0, avg_cost_s = 0.0;
  while (!quit.load(std::memory_order_acquire)) {
    ffb2_snapshot snap;
    // Whatever the read callback leaves unset is then zero, which means no record and no valid
    // legacy input.
    std::memset(&snap, 0, sizeof snap);
    io.read(&snap);
    double t = io.now();
    double dt = t - previous;
    ffb2_cmd cmd;
    {
      std::lock_guard<std::mutex> lock(g_mx);
      // An average cost of 1 ms gives a spacing of 4 ms, or every second step at the 2 ms period.
      g_rt.min_spacing = 4.0 * avg_cost_s;
      ffb2_rt_step(&g_rt, &snap, t, dt, &cmd);
    }
    if (cmd.stop || cmd.constant_valid || cmd.conditions_valid) {
      double before = io.now();
      io.apply(&cmd);
      double cost_s = io.now() - before;
      if (cmd.constant_valid) {
        updates++;
        total_ms += cost_s * 1000.0;
        if (cost_s * 1000.0 > max_ms) max_ms = cost_s * 1000.0;
        // A moving average in which a new cost weighs 5 %, so one slow update barely widens the
        // spacing: a single 1 ms cost starting from 0 yields 0.05 ms.
        avg_cost_s += 0.05 * (cost_s - avg_cost_s);
      }
    }
    loops++;
    if (t - window_start >= 1.0) {
      std::lock_guard<std::mutex> lock(g_mx);
      double window = t - window_start;
      g_stats.loop_hz = double(loops) / window;
      g_stats.updates_per_s = double(updates) / window;
      g_stats.avg_cost_ms = updates ? total_ms / double(updates) : 0.0;
      g_stats.max_cost_ms = max_ms;
      // The change lasts for the rest of this run, since nothing here restores the shorter period.
      // A new start begins at 2 ms again.
      if (g_stats.avg_cost_ms > 1.0 && period == k_period_s) {
        std::fprintf(stderr,
                     "ffb2: constant updates cost %.3f ms on average: haptic rate backed off to "
                     "%d Hz\n",
                     g_stats.avg_cost_ms, k_backoff_hz);
        period = k_backoff_period_s;
      }
      g_stats.period_us = int32_t(std::lround(period * 1e6));
      g_stats.steps = g_rt.steps;
      g_stats.records = g_rt.records;
      g_stats.const_sends = g_rt.const_sends;
      if (log_on()) {
        std::fprintf(stderr,
                     "ffb2: %.1f Hz, period %d us, records %llu, updates %.1f/s, spacing %.3f ms, "
                     "held %llu, cost avg %.3f max %.3f ms, gate %s, T %.4f, damper %d, friction "
                     "%d\n",
                     g_stats.loop_hz, g_stats.period_us, (unsigned long long)g_rt.records,
                     g_stats.updates_per_s, g_rt.min_spacing * 1000.0,
                     (unsigned long long)g_rt.held, g_stats.avg_cost_ms, max_ms,
                     ffb2_gate_name[g_rt.gate], double(g_rt.last_T), g_rt.sent_damper,
                     g_rt.sent_friction);
      }
      loops = updates = 0;
      total_ms = max_ms = 0.0;
      window_start = t;
    }
    // Adding to the old deadline keeps a steady grid, so a slightly late step does not shift those
    // after it. When more than 50 ms behind, the grid restarts from now, which avoids a burst of
    // catch-up steps.
    deadline += period;
    double late_check = io.now();
    if (late_check - deadline > k_late_s) deadline = late_check + period;
    if (io.sleep_until) {
      io.sleep_until(deadline);
    } else {
      default_sleep_until(deadline);
    }
    previous = t;
  }
  int active;
  {
    std::lock_guard<std::mutex> lock(g_mx);
    active = g_rt.active;
  }
  // Leaving the loop bypasses the gates, so an output still running has to be stopped here.
  if (active) {
    ffb2_cmd stop{};
    stop.stop = 1;
    io.apply(&stop);
  }
}

// ---- the owner ---------------------------------------------------------------------------------

int ffb2_thread_start(const ffb2_io* io) {
  if (g_running.load(std::memory_order_acquire)) return 1;
  // sleep_until may be null, in which case default_sleep_until is used.
  if (!io || !io->read || !io->apply || !io->now) return 0;
  // Must be in place before the thread is created, because the thread holds a reference to g_io
  // and reads it without a lock.
  g_io = *io;
  {
    std::lock_guard<std::mutex> lock(g_mx);
    g_rt = ffb2_rt{};
    ffb2_init(&g_rt.model, 0);
    g_stats = ffb2_stats{};
  }
  // A flag left at 1 by an earlier stop would end the new loop before its first step.
  g_quit.store(0, std::memory_order_release);
  try {
    g_thread = std::thread(thread_body);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "ffb2: cannot start the haptic thread: %s\n", e.what());
    return 0;
  }
  g_running.store(1, std::memory_order_release);
  std::fprintf(stderr, "ffb2: haptic thread started (%d Hz target)\n", k_rate_hz);
  return 1;
}

void ffb2_thread_stop() {
  if (!g_running.load(std::memory_order_acquire)) return;
  g_quit.store(1, std::memory_order_release);
  // The join must finish before g_running is cleared: assigning a new thread over one still
  // joinable would terminate the program.
  if (g_thread.joinable()) g_thread.join();
  g_running.store(0, std::memory_order_release);
  std::fprintf(stderr, "ffb2: haptic thread stopped\n");
}

int ffb2_thread_running() { return g_running.load(std::memory_order_acquire); }

// Leaves the output untouched and returns 0 when the thread is not running.
int ffb2_thread_snapshot(ffb2_rt* out) {
  if (!g_running.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(g_mx);
  *out = g_rt;
  return 1;
}

void ffb2_thread_stats(ffb2_stats* out) {
  std::lock_guard<std::mutex> lock(g_mx);
  *out = g_stats;
  // The stored statistics are refreshed about once a second; these three counters are replaced
  // with their live values.
  out->steps = g_rt.steps;
  out->records = g_rt.records;
  out->const_sends = g_rt.const_sends;
}

void ffb2_thread_reset() {
  // Stopping first matters, because the thread reads g_io and the overrides without the lock. The
  // overrides are dropped too and must be set again before the next start.
  ffb2_thread_stop();
  std::lock_guard<std::mutex> lock(g_mx);
  g_rt = ffb2_rt{};
  ffb2_init(&g_rt.model, 0);
  g_stats = ffb2_stats{};
  g_override_count = 0;
  g_io = ffb2_io{};
}
