// The D9 presentation pacer: for each display refresh, which applied
// packet to show and at which point t between its previous and current
// poses, so that pictures come at the display's rate while the game makes
// a field every 17.38404839719074 ms. The picture is kept a lead of L
// fields behind the field clock (3 fixed by default, or adaptive), so that
// a packet is normally in hand before it is needed. Taken packets wait
// pending and are applied only when the refresh that needs them comes, or
// earlier when a backlog builds up. The caller hands in every time: the
// pacer reads no clock and never waits, so a test drives it with a clock
// of its own. One pacer per back end, consumer's thread only; only the
// releases take the queue's lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/d9/packet.h"

constexpr double k_d9_field_ms = 17.38404839719074;
constexpr int k_d9_pace_ring = 64;
constexpr int k_d9_pace_pending = 4;

// Applies a packet's uploads (a back end passes r3d_d9_apply with its
// table).
using r3d_d9_apply_fn = void (*)(r3d_d9_packet_t* packet, void* user);

struct r3d_d9_pace_ring_t {
  double value[k_d9_pace_ring];
  int count, next;
};

struct r3d_d9_pace_t {
  double lead;                  // L, in fields
  r3d_d9_pace_ring_t lateness;  // fields after its field each packet came (below 3)
  r3d_d9_pace_ring_t intervals; // refresh intervals in ms (0 to below 200)
  double lead_min, lead_max;
  r3d_d9_packet_t* showing;  // the applied packet shown, held
  r3d_d9_packet_t* pending[k_d9_pace_pending];
  int n_pending;
  uint64_t last_serial;
  float last_t;
  int have_last;
  // Statistics.
  int pictures, by_tenth[10], second_draws, identical, held_newest, no_pair;
  double no_blend_instances;
  int taken, applied_early;
  double lead_sum, delay_sum, delay_max;
  int lead_mode;  // the newest field at its refresh, extrapolated between packets
  int fixed;      // L does not move
  int extrapolated, clamped;
  double extra_sum, extra_max;
  double late_sum, late_max;
  int late_count;
};

// Clears the pacer and chooses its lead: KT_PACE_LEAD beginning "1" for
// lead mode, KT_PACE_LMAX the largest adaptive lead, KT_PACE_MODE
// "adaptive" or a fixed lead of 0.5 to 8 (else 3 fixed), KT_PACE_L a fixed
// lead in any mode.
void r3d_d9_pace_init(r3d_d9_pace_t* pacer);
// A packet taken from the queue, lateness fields after its field's end.
void r3d_d9_pace_take(r3d_d9_pace_t* pacer, r3d_d9_packet_t* packet, double lateness, r3d_d9_apply_fn apply,
                      void* user);
// One refresh at time ms (from the same origin as origin_ms, the time of
// field 0's end), interval ms after the last: the packet to draw and its t,
// or null with t = 1 when none is held. position (may be null) gets the
// field position shown.
r3d_d9_packet_t* r3d_d9_pace_refresh(r3d_d9_pace_t* pacer, double time_ms, double interval_ms, double origin_ms,
                                     double field_ms, r3d_d9_apply_fn apply, void* user, float* t, double* position);
// Every pending packet applied, then the held one released.
void r3d_d9_pace_flush(r3d_d9_pace_t* pacer, r3d_d9_apply_fn apply, void* user);
// The statistics texts; each resets its part of the counters.
void r3d_d9_pace_lead_window(r3d_d9_pace_t* pacer, char* text, size_t size);
void r3d_d9_pace_window(r3d_d9_pace_t* pacer, char* text, size_t size);
