// Render pacing and the field-time fit, shared by every GPU back end.
//
// The render thread keeps in step with the display: after each present it
// notices a driver whose present does not wait for vertical blank and then
// waits in software for the display period. For pictures between fields it
// keeps a running least-squares fit of submission time against field
// number, which says where the present moment lies between two fields.
//
// Both halves are pure functions over small records and an injected clock,
// so tests drive them with a clock of their own. Around them sits the render
// thread's own instance (file-scope state) with the one clock that stamps
// submissions and presents alike: a blend weight compares the two, so they
// must come from the same clock.
#pragma once
#include <cstdint>

// ---- the clock -----------------------------------------------------------------------------

// A monotonic microsecond clock and a sleep in whole milliseconds (0: give
// up the rest of the time slice).
struct rc_clock_t {
  uint64_t (*now_us)();
  void (*sleep_ms)(uint32_t ms);
};

// The clock of the render core: the host's performance counter unless a
// test set another.
const rc_clock_t* rc_clock();
// Tests only: replaces the clock; null restores the real one.
void rc_set_clock(const rc_clock_t* clock);
// The current time on that clock; submissions stamp their packets with it.
uint64_t rc_now_us();

// ---- the display period ----------------------------------------------------------------------

// The display period until a rate is known.
constexpr uint32_t k_rc_default_period_us = 16667;
// Rates outside this range are taken as unknown.
constexpr int k_rc_min_display_hz = 2;
constexpr int k_rc_max_display_hz = 999;
// Presents in a row that return this early (under a third of the period)
// mean that the driver does not wait for vertical blank.
constexpr uint32_t k_rc_early_presents = 20;

struct rc_pace_t {
  uint32_t period_us;  // the display period
  uint64_t last;       // time of the last present, 0 for none yet
  uint32_t fast;       // presents in a row that returned too early
  int manual;          // software pacing on
  int manual_env;      // software pacing asked for by the diagnostic switch
  int nosync;          // presents do not wait for vertical blank
};

// The pacing state at render-thread start: the period from the display rate
// (0 or a rate out of range: unknown, the default period stays), then, with
// a forced rate above 0, software pacing from the start at that rate with
// presents that do not wait for vertical blank.
[[nodiscard]] rc_pace_t rc_pace_setup(int display_hz, int32_t forced_hz);
// After a present. Nothing waits unless the vsync option is on or software
// pacing was asked for; otherwise the early count is reset. An early present
// counts towards the switch to software pacing, which stays on once made;
// with software pacing on, waits until a period after the previous present.
void rc_pace_after_present(rc_pace_t* pace, int vsync_on, const rc_clock_t* clock);

// ---- the field-time fit ----------------------------------------------------------------------

// Samples the fit holds; older ones drop out.
constexpr uint32_t k_rc_fit_samples = 48;
// Below this many samples the fit takes the guest's nominal field period.
constexpr uint32_t k_rc_fit_min_samples = 8;
// A gap longer than this (a pause, loading) restarts the fit.
constexpr double k_rc_fit_gap_us = 250000.0;
// The guest's nominal field period (57.524 fields a second).
constexpr double k_rc_field_us = 1000000.0 / 57.524;
// A fitted period outside these bounds is taken at the bound.
constexpr double k_rc_fit_min_us = 4000.0;
constexpr double k_rc_fit_max_us = 250000.0;

// A ring of {field number, submission time} samples; head is the oldest.
struct rc_fit_t {
  double f[k_rc_fit_samples];
  double t[k_rc_fit_samples];
  uint32_t head;
  uint32_t n;
};

// Adds a sample. After a gap of more than a quarter second, or when the
// field number does not increase (a save state was loaded), the ring starts
// again with this sample alone.
void rc_fit_push(rc_fit_t* fit, double field, double time_us);
// The fitted line time = b + a x field: a the field period in microseconds.
void fit_eval(const rc_fit_t* fit, double* b, double* a);

// ---- the render thread's instance ------------------------------------------------------------

// The platform hands over its display's refresh rate (0 when it does not
// know it) before the render thread starts.
void rc_set_display_hz(int hz);
// At render-thread start: the period from that rate, and the diagnostic
// switch KT_RENDER_HZ, which forces software pacing at its rate. Also
// empties the fit.
void rc_pacing_start();
// After every present of the render thread.
void rc_pacing_present(int vsync_on);
// For every taken packet whose frame rate is unlocked.
void rc_fit_record(uint64_t field, uint64_t submit_us);
// The fit of the render thread.
const rc_fit_t* rc_fit();
// Software pacing asked for by the switch: the render loop repeats pictures
// as it does with the vsync option on.
[[nodiscard]] int rc_pacing_forced();
// Presents must not wait for vertical blank.
[[nodiscard]] int rc_present_nosync();
// The display period and the whole pacing state, for reports and tests.
[[nodiscard]] uint32_t rc_period_us();
[[nodiscard]] rc_pace_t rc_pacing_state();
// Tests only: the pacing state back to the start of a run.
void rc_pacing_reset();
