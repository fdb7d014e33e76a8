// Render pacing and the field-time fit: the pure functions over their
// records, and the render thread's instance of both.
#include "render/core/pacing.h"

#include <chrono>
#include <thread>

#include "runtime/core/log.h"
#include "runtime/core/stage.h"
#include "runtime/core/switches.h"

namespace {

void sleep_real(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr rc_clock_t k_real_clock{kt_stage_now_us, sleep_real};
const rc_clock_t* g_clock = &k_real_clock;

// The render thread's pacing and fit. The display rate is written by the
// game thread before the render thread exists; everything else belongs to
// the render thread.
rc_pace_t g_pace = rc_pace_setup(0, 0);
rc_fit_t g_fit;
int g_display_hz;

// Remaining time of a software-paced wait: whole milliseconds less one while
// two or more remain, so that the wake-up comes before the deadline and the
// last stretch is spent yielding.
uint32_t sleep_for_remaining(uint64_t remaining_us) {
  return remaining_us >= 2000 ? uint32_t(remaining_us / 1000 - 1) : 0;
}

uint64_t wait_until(uint64_t deadline, const rc_clock_t* clock) {
  uint64_t now = clock->now_us();
  while (now < deadline) {
    clock->sleep_ms(sleep_for_remaining(deadline - now));
    now = clock->now_us();
  }
  return now;
}

// Index of the newest sample of a ring that holds some.
uint32_t newest(const rc_fit_t* fit) { return (fit->head + fit->n - 1) % k_rc_fit_samples; }

// Least squares over the samples relative to the oldest, which keeps the
// sums small enough for doubles to stay exact at large field numbers.
void fit_least_squares(const rc_fit_t* fit, double* b, double* a) {
  double f0 = fit->f[fit->head], t0 = fit->t[fit->head];
  double sum_df = 0, sum_dt = 0;
  for (uint32_t k = 0; k < fit->n; ++k) {
    uint32_t i = (fit->head + k) % k_rc_fit_samples;
    sum_df += fit->f[i] - f0;
    sum_dt += fit->t[i] - t0;
  }
  double mean_df = sum_df / fit->n, mean_dt = sum_dt / fit->n;
  double numerator = 0, denominator = 0;
  for (uint32_t k = 0; k < fit->n; ++k) {
    uint32_t i = (fit->head + k) % k_rc_fit_samples;
    double df = fit->f[i] - f0 - mean_df, dt = fit->t[i] - t0 - mean_dt;
    numerator += df * dt;
    denominator += df * df;
  }
  double slope = k_rc_field_us;
  if (denominator > 0) {
    slope = numerator / denominator;
    slope = slope < k_rc_fit_min_us ? k_rc_fit_min_us : slope > k_rc_fit_max_us ? k_rc_fit_max_us : slope;
  }
  *a = slope;
  *b = t0 + mean_dt - slope * (mean_df + f0);
}

uint32_t period_of(int hz, uint32_t otherwise) {
  if (hz < k_rc_min_display_hz || hz > k_rc_max_display_hz) return otherwise;
  return uint32_t(1000000 / hz);
}

}  // namespace

// ---- the clock -----------------------------------------------------------------------------

const rc_clock_t* rc_clock() { return g_clock; }
void rc_set_clock(const rc_clock_t* clock) { g_clock = clock ? clock : &k_real_clock; }
uint64_t rc_now_us() { return g_clock->now_us(); }

// ---- the display period ----------------------------------------------------------------------

rc_pace_t rc_pace_setup(int display_hz, int32_t forced_hz) {
  rc_pace_t pace{};
  pace.period_us = period_of(display_hz, k_rc_default_period_us);
  if (forced_hz > 0) {
    pace.manual = pace.manual_env = pace.nosync = 1;
    pace.period_us = uint32_t(1000000 / forced_hz);
  }
  return pace;
}

void rc_pace_after_present(rc_pace_t* pace, int vsync_on, const rc_clock_t* clock) {
  if (!vsync_on && !pace->manual_env) {
    pace->fast = 0;
    return;
  }
  uint64_t now = clock->now_us();
  bool early = pace->last != 0 && now - pace->last < pace->period_us / 3;
  pace->fast = early ? pace->fast + 1 : 0;
  if (pace->fast == k_rc_early_presents && !pace->manual) {
    pace->manual = 1;
    kt_log_write("[render] Present does not wait for vsync: pacing at %u us\n", pace->period_us);
  }
  if (pace->manual && pace->last != 0) {
    uint64_t deadline = pace->last + pace->period_us;
    now = wait_until(deadline, clock);
    if (now < deadline) now = deadline;
  }
  pace->last = now;
}

// ---- the field-time fit ----------------------------------------------------------------------

void rc_fit_push(rc_fit_t* fit, double field, double time_us) {
  if (fit->n > 0) {
    uint32_t last = newest(fit);
    if (time_us > fit->t[last] + k_rc_fit_gap_us || field <= fit->f[last]) fit->n = 0;
  }
  if (fit->n == 0) fit->head = 0;
  if (fit->n < k_rc_fit_samples) {
    uint32_t at = (fit->head + fit->n) % k_rc_fit_samples;
    fit->f[at] = field;
    fit->t[at] = time_us;
    ++fit->n;
    return;
  }
  fit->f[fit->head] = field;
  fit->t[fit->head] = time_us;
  fit->head = (fit->head + 1) % k_rc_fit_samples;
}

void fit_eval(const rc_fit_t* fit, double* b, double* a) {
  if (fit->n == 0) {
    *a = k_rc_field_us;
    *b = 0;
    return;
  }
  if (fit->n < k_rc_fit_min_samples) {
    uint32_t last = newest(fit);
    *a = k_rc_field_us;
    *b = fit->t[last] - k_rc_field_us * fit->f[last];
    return;
  }
  fit_least_squares(fit, b, a);
}

// ---- the render thread's instance ------------------------------------------------------------

void rc_set_display_hz(int hz) { g_display_hz = hz; }

void rc_pacing_start() {
  int32_t forced_hz = 0;
  if (!kt_switch_number(kt_sw::KT_RENDER_HZ, &forced_hz)) forced_hz = 0;
  g_pace = rc_pace_setup(g_display_hz, forced_hz);
  g_fit = rc_fit_t{};
}

void rc_pacing_present(int vsync_on) { rc_pace_after_present(&g_pace, vsync_on, g_clock); }
void rc_fit_record(uint64_t field, uint64_t submit_us) { rc_fit_push(&g_fit, double(field), double(submit_us)); }
const rc_fit_t* rc_fit() { return &g_fit; }
int rc_pacing_forced() { return g_pace.manual_env; }
int rc_present_nosync() { return g_pace.nosync; }
uint32_t rc_period_us() { return g_pace.period_us; }
rc_pace_t rc_pacing_state() { return g_pace; }

void rc_pacing_reset() {
  g_pace = rc_pace_setup(0, 0);
  g_fit = rc_fit_t{};
  g_display_hz = 0;
  g_clock = &k_real_clock;
}
