// The MODERN receive: once every unit's comm board runs its ring, the ring
// no longer waits for late units. Each field runs on its own schedule of
// one period a field; the block of another unit is chosen by time from the
// frames that have arrived (never skipping a change of the game's state),
// and the car image in it is dead-reckoned to the picture's time. This
// module owns the session's MODERN record MD: the schedule, the per-sender
// receive records with their arrival timing, one-way samples and
// statistics, and the lines the session's end prints. The field begin
// (silence, resends, the clock messages and the status text) and the
// clock smoothing are link/modern/md_begin.h.
//
// It stands above the lockstep ring, whose frames and sends it uses, and
// the ring and the session reach it only through the session's neighbours
// record (md_neighbours_fill). Main thread only.
#pragma once
#include <cstdint>

#include "link/modern/dead_reckoning.h"
#include "link/modern/md_setup.h"
#include "link/session_record.h"

// The schedule's history of offsets and its late run.
inline constexpr int k_md_history = 64;
inline constexpr double k_md_late_periods = 6.0;
inline constexpr int k_md_late_restart = 16;
// The receive looks at most this far back; a sender 62 or more fields
// ahead of what was played jumps to its newest frame.
inline constexpr uint32_t k_md_behind_jump = 62;
inline constexpr uint32_t k_md_look_back = 61;
// The one-way sample's windows: 4 of 500,000 us divided by the time scale.
inline constexpr int k_md_windows = 4;
inline constexpr double k_md_window_us = 500000.0;
inline constexpr double k_md_jitter_most = 12.0;
inline constexpr double k_md_jitter_step_down = 0.002;
inline constexpr double k_md_fields_most_extra = 6.0;  // the jitter fields a target or cap gives up at most
inline constexpr double k_md_no_sample = 1e18;
// Histograms: 80 bins of a quarter field.
inline constexpr int k_md_bins = 80;
inline constexpr double k_md_bins_per_field = 4.0;

struct md_window {
  int64_t number;  // -1 none
  double least;
  uint32_t count;
};

// One sender's receive record, units 1 to 8.
struct md_sender {
  // What has arrived: a frame, the newest and first fields.
  uint8_t seen;
  uint32_t latest, first;
  // What the receive shows: the field of the frame it took and that
  // frame's state bytes (block bytes 12, 28, 31 and 35).
  uint8_t playing;
  uint32_t current;
  uint8_t current_state[4];
  // The last arrival (us, 0 none; keep-alives count too) and the schedule
  // position at the newest field's arrival.
  uint64_t arrival_us;
  double arrival_position;
  uint8_t arrival_valid;
  md_window windows[k_md_windows];
  // Sample a: this side's one-way sample in fields, the least lateness of
  // the recent windows; sample b: the sender's of ours.
  double a;
  uint8_t a_valid;
  double b;
  uint8_t b_valid;
  // The smoothed lag (mean of a and b) with a pending jump's start (us, 0
  // none), and the smoothed skew (half of b - a).
  double lag;
  uint8_t lag_set;
  uint64_t jump_since_us;
  double skew;
  uint8_t skew_set;
  double jitter;  // fields, 0 to 12
  // The last picture's lead (the target minus the sample's field) and
  // whether its extrapolation hit the cap.
  double age;
  uint8_t frozen;
  link_dr_state dr;
  // Statistics.
  uint64_t frames, older, resets, advances, holds, skipped, stops, capped;
  uint64_t lateness[k_md_bins];
  double lead_sum, lead_most;
  uint64_t leads;
  uint64_t lead_bins[k_md_bins];
  double unprobed_most;  // the largest x/z difference the road height made
};

// The MODERN record.
struct md_record {
  link_md_setup set;
  uint8_t on;
  // The schedule: field F is due at anchor_us + (F - anchor_field) x period.
  uint32_t anchor_field;
  uint64_t anchor_us;
  uint8_t anchored;
  double history[k_md_history];
  int history_count;
  double origin;
  int late_run;
  uint64_t restarts, reanchors, late_paces;
  // Other units' blocks presented with their running clocks aged
  // (KT_LINK_TIMERS), and those passed through as their frames had them.
  uint64_t timers_aged, timers_passed;
  uint32_t live_from;
  // The field begin's: the newest own frame and its timers (us, 0: at once).
  uint32_t newest_own;
  uint8_t newest_own_set;
  uint64_t next_gone_us, next_clock_us, next_status_us, next_trace_us;
  char status[201];
  md_sender senders[k_link_units_most + 1];  // [0] unused
};

extern md_record MD;

// The session-up release: MD cleared; the set-up (md_setup) when MODERN is
// wanted.
void md_clear();
void md_session_setup();
// Once every board runs, at field f: on, the schedule anchored at f now.
void md_switch_on(uint32_t field);
// A sender's record, or null outside 1 to 8.
md_sender* md_sender_of(int unit);

// The schedule position now: (now - origin) / period once anchored, else
// the field counter.
double md_position(uint64_t now_us);
// 1 with the origin and period once anchored.
int md_schedule(double* origin_us, double* period_us);

// The receives while MODERN is on.
int md_token_recv(uint8_t* token);
int md_block_recv(int index, uint8_t* block);
// The field's end (after this unit's frame went out and the network was
// serviced; the ring then counts the field): the schedule's history and,
// when paced, the wait for the next field's time.
void md_field_end();

// What arrives while MODERN is wanted: a frame stored in the ring (its
// timing, the one-way sample, the car sample), a clock report's sample b
// (the hub's HCLOCK too) and a keep-alive.
void md_arrival(int unit, const link_frame* frame);
void md_clock_sample(int unit, double sample_fields);
void md_keepalive(int unit);

// The MODERN lines at the session's end.
void md_end_lines();

// Fills the MODERN entries of the session's neighbours record.
void md_neighbours_fill(link_sess_neighbours* neighbours);

// Tests only: what the paced wait does in place of its sleep of 0 (null:
// the sleep), so a test can move its clock on meanwhile.
void md_set_yield(void (*yield)());
