// The D9 presentation pacer. See pacer.h.
#include "render/d9/pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/d9/queue.h"
#include "runtime/core/switches.h"

namespace {

// Turns refresh times into field positions and chooses the packet and blend point for each. Taken
// packets queue in pending; a refresh moves the lead, subtracts it from the field clock, applies
// the packets due by then and picks t within the one held. Applying a packet makes it the held one
// and releases its predecessor, so the pacer owns the pending packets plus at most one shown. Init
// comes before any other call, and flush gives every packet back. The counters gathered on the way
// feed two text reports, which clear them.
constexpr double k_lead_first = 2.0, k_lead_fixed = 3.0;
constexpr double k_lead_least = 1.0, k_lead_most = 4.0;
constexpr double k_fixed_least = 0.5, k_fixed_most = 8.0;
constexpr double k_step_up = 0.05, k_step_down = 0.002;
constexpr double k_margin = 0.05;
constexpr double k_late_kept = 3.0;
constexpr double k_interval_most = 200.0;
constexpr float k_extrapolate_most = 2.0f;

// Once the ring is full, next points at the oldest value, which is overwritten. The readers sort
// or scan, so the wrapped order does not matter.
void ring_put(r3d_d9_pace_ring_t* ring, double value) {
  ring->value[ring->next] = value;
  ring->next = (ring->next + 1) % k_d9_pace_ring;
  ring->count = std::min(ring->count + 1, k_d9_pace_ring);
}

// The value at count x 9 / 10 of the sorted ring; 0 when it is empty.
double ring_p90(const r3d_d9_pace_ring_t& ring) {
  if (ring.count == 0) return 0;
  double sorted[k_d9_pace_ring];
  std::copy(ring.value, ring.value + ring.count, sorted);
  std::sort(sorted, sorted + ring.count);
  // The index stays below count: 64 values give 57, a single value gives 0.
  return sorted[ring.count * 9 / 10];
}

double ring_max(const r3d_d9_pace_ring_t& ring) {
  double most = 0;
  for (int k = 0; k < ring.count; ++k) most = std::max(most, ring.value[k]);
  return most;
}

// A number from a switch's value; 0 when it is unset or empty.
int switch_double(kt_sw key, double* out) {
  const char* value = kt_switch_value(key);
  if (!value || !value[0]) return 0;
  *out = std::strtod(value, nullptr);
  return 1;
}

// Equal limits keep move_lead's clamp from shifting a fixed lead.
void fix_lead(r3d_d9_pace_t* p, double lead) {
  p->lead = lead;
  p->fixed = 1;
  p->lead_min = p->lead_max = lead;
}

// The pending packet oldest, applied and held; the one held before it
// released.
void apply_oldest(r3d_d9_pace_t* p, r3d_d9_apply_fn apply, void* user) {
  // Needs at least one pending packet: with none, the size of the move below would wrap round.
  r3d_d9_packet_t* oldest = p->pending[0];
  std::memmove(p->pending, p->pending + 1, sizeof(p->pending[0]) * size_t(p->n_pending - 1));
  p->n_pending--;
  apply(oldest, user);
  if (p->showing) r3d_d9_release(p->showing);
  p->showing = oldest;
}

// A packet with previous poses to blend from: its GPU frame has them,
// stamped before its current ones, and it is no shot.
int has_pair(const r3d_d9_packet_t* packet) {
  const r3d_gpu_frame_t* g = packet->frame.gpu;
  return g && g->pmv && g->prev_field != 0 && g->prev_field < g->field && !packet->shot;
}

// The field position from which a packet is wanted. With poses for fields 100 and 102 that is 100,
// where t = 0; lead mode waits for 102, where t = 1.
double due_time(const r3d_d9_pace_t* p, const r3d_d9_packet_t* packet) {
  if (p->lead_mode) return double(packet->field);
  if (has_pair(packet)) return double(packet->frame.gpu->prev_field);
  return double(packet->field) - 1.0;
}

void move_lead(r3d_d9_pace_t* p, double field_ms) {
  double target = p->lead;
  if (!p->fixed)
    target = ring_p90(p->intervals) / field_ms + (p->lead_mode ? 0.0 : 1.0) + ring_max(p->lateness) + k_margin;
  target = std::clamp(target, p->lead_min, p->lead_max);
  if (target > p->lead)
    p->lead += std::min(k_step_up, target - p->lead);
  else
    p->lead -= std::min(k_step_down, p->lead - target);
}

// t of the held packet at field position o; E gets the position shown.
float pick_t(r3d_d9_pace_t* p, const r3d_d9_packet_t* packet, double o, double* shown) {
  if (!has_pair(packet)) {
    p->no_pair++;
    p->by_tenth[9]++;
    *shown = double(packet->field);
    return 1.0f;
  }
  const r3d_gpu_frame_t* g = packet->frame.gpu;
  const double e0 = double(g->prev_field), d = double(g->field) - e0;
  // Between fields 100 and 102, position 101 gives 0.5 and position 103 gives 1.5: lead mode draws
  // the latter as it is, one field past the newest pose, and otherwise t is held at 1.
  const double f = (o - e0) / d;
  float t;
  if (p->lead_mode && f > 1.0) {
    t = f > 2.0 ? k_extrapolate_most : float(f);
    if (f > 2.0) p->clamped++;
    const double by = (double(t) - 1.0) * d;
    p->extrapolated++;
    p->extra_sum += by;
    p->extra_max = std::max(p->extra_max, by);
  } else if (f > 1.0) {
    t = 1.0f;
    p->held_newest++;
  } else {
    // Below 0 when the packet was applied before it was due, as by a backlog or when nothing was
    // held yet.
    t = f < 0.0 ? 0.0f : float(f);
  }
  *shown = e0 + d * double(t);
  // Extrapolated values of t reach 2, so all from 1 up share the last bucket to stay inside the
  // array.
  p->by_tenth[t >= 1.0f ? 9 : int(t * 10.0f)]++;
  return t;
}

// Returns either a literal or text, so the caller must use the result and not its buffer.
const char* mode_text(const r3d_d9_pace_t* p, char* text, size_t size) {
  if (p->lead_mode)
    return "present=vsync_lead: the newest field at the refresh it belongs to, extrapolated between packets";
  if (p->fixed && p->lead == k_lead_fixed)
    return "present=vsync (interpolated), the fixed lead (round 28: L 3.00 fields), a late packet held at the newest";
  if (p->fixed) {
    std::snprintf(text, size,
                  "present=vsync (interpolated), a fixed lead of L %.2f fields (KT_PACE_MODE or KT_PACE_L), a late "
                  "packet held at the newest",
                  p->lead);
  } else {
    std::snprintf(text, size,
                  "present=vsync (interpolated), the adaptive lead (KT_PACE_MODE=adaptive: L %.2f fields within "
                  "%.2f..%.2f, from the refresh intervals and the packets' lateness), a late packet held at the "
                  "newest",
                  p->lead, p->lead_min, p->lead_max);
  }
  return text;
}

}  // namespace

void r3d_d9_pace_init(r3d_d9_pace_t* p) {
  *p = r3d_d9_pace_t{};
  p->lead_min = k_lead_least;
  p->lead_max = k_lead_most;
  p->lead = k_lead_first;
  const char* lead = kt_switch_value(kt_sw::KT_PACE_LEAD);
  if (lead && lead[0] == '1') {
    p->lead_mode = 1;
    p->lead_min = 0;
    p->lead = 1.0;
  }
  double value = 0;
  if (switch_double(kt_sw::KT_PACE_LMAX, &value)) p->lead_max = value;
  if (!p->lead_mode) {
    const char* mode = kt_switch_value(kt_sw::KT_PACE_MODE);
    char* end = nullptr;
    // end tells a parsed number from text without one; such text, or a number outside 0.5 to 8,
    // falls back to the fixed 3.
    const double fixed = mode ? std::strtod(mode, &end) : 0;
    if (mode && std::strncmp(mode, "adaptive", 8) == 0)
      p->lead = k_lead_first;
    else if (mode && end != mode && fixed >= k_fixed_least && fixed <= k_fixed_most)
      fix_lead(p, fixed);
    else
      fix_lead(p, k_lead_fixed);
  }
  // Read last, so it overrides the lead chosen above and, through the limits, KT_PACE_LMAX too.
  if (switch_double(kt_sw::KT_PACE_L, &value)) fix_lead(p, value);
}

void r3d_d9_pace_take(r3d_d9_pace_t* p, r3d_d9_packet_t* packet, double lateness, r3d_d9_apply_fn apply,
                      void* user) {
  // Makes room first, as the new packet is stored without a further check.
  if (p->n_pending == k_d9_pace_pending) {
    p->applied_early++;
    apply_oldest(p, apply, user);
  }
  // A packet 3 or more fields late stays out of the ring, so that a stall does not stretch the
  // adaptive lead, but it still counts in the sums. An early one enters as 0.
  if (lateness < k_late_kept) ring_put(&p->lateness, std::max(lateness, 0.0));
  p->late_sum += lateness > 0 ? lateness : 0;
  p->late_max = std::max(p->late_max, lateness);
  p->late_count++;
  p->taken++;
  p->pending[p->n_pending++] = packet;
  if (packet->staging->sync) {
    // Its producer waits for its apply, and the older ones go first.
    p->applied_early += p->n_pending - 1;
    while (p->n_pending) apply_oldest(p, apply, user);
  }
}

r3d_d9_packet_t* r3d_d9_pace_refresh(r3d_d9_pace_t* p, double a, double b, double c, double e,
                                     r3d_d9_apply_fn apply, void* user, float* t, double* position) {
  // Written this way round so that a NaN also gets the default.
  if (!(e > 0)) e = k_d9_field_ms;
  // A long pause is no refresh interval and would distort the percentile.
  if (b >= 0 && b < k_interval_most) ring_put(&p->intervals, b);
  move_lead(p, e);
  // Time since field 0's end in fields, less the lead: 1,738.4 ms at 17.384 ms a field is position
  // 100, and a lead of 3 makes it 97.
  const double o = (a - c) / e - p->lead;
  if (position) *position = o;
  // Several packets may fall due at once; each is applied in order, since its uploads build on the
  // earlier ones, and only the last is drawn. With nothing held, the first is applied even before
  // it is due.
  while (p->n_pending) {
    if (p->showing && o < due_time(p, p->pending[0])) break;
    apply_oldest(p, apply, user);
  }
  r3d_d9_packet_t* shown = p->showing;
  if (!shown) {
    *t = 1.0f;
    return nullptr;
  }
  p->pictures++;
  double at = 0;
  const float pick = pick_t(p, shown, o, &at);
  // The same packet at another t is a new picture; at the same t it repeats the last one.
  if (p->have_last && p->last_serial == shown->serial) {
    if (pick != p->last_t)
      p->second_draws++;
    else
      p->identical++;
  }
  p->have_last = 1;
  p->last_serial = shown->serial;
  p->last_t = pick;
  if (const r3d_gpu_frame_t* g = shown->frame.gpu) p->no_blend_instances += has_pair(shown) ? g->nnewest : g->ninst;
  p->lead_sum += p->lead;
  // at * e + c is when the shown field position ended, so position 97 shown at position 100 is 3
  // fields, about 52 ms, behind.
  const double delay = a - (at * e + c);
  p->delay_sum += delay;
  p->delay_max = std::max(p->delay_max, delay);
  *t = pick;
  return shown;
}

void r3d_d9_pace_flush(r3d_d9_pace_t* p, r3d_d9_apply_fn apply, void* user) {
  while (p->n_pending) apply_oldest(p, apply, user);
  if (p->showing) r3d_d9_release(p->showing);
  p->showing = nullptr;
  // The next picture then starts afresh and is not compared with one from before the flush.
  p->have_last = 0;
}

void r3d_d9_pace_lead_window(r3d_d9_pace_t* p, char* text, size_t size) {
  if (!text || size == 0) return;
  char mode[256];
  std::snprintf(text, size,
                "%s; packets late %.2f fields on average (max %.2f) after their field's end -- the builder's term of "
                "L; extrapolated pictures %lu of %lu, by %.2f fields on average (max %.2f), clamped at %.1f packet "
                "interval (the next packet later) %lu",
                mode_text(p, mode, sizeof mode), p->late_count ? p->late_sum / p->late_count : 0.0, p->late_max,
                (unsigned long)p->extrapolated, (unsigned long)p->pictures,
                p->extrapolated ? p->extra_sum / p->extrapolated : 0.0, p->extra_max, 1.0, (unsigned long)p->clamped);
  // pictures is only read here; r3d_d9_pace_window clears it, so this report must come first for
  // both to cover the same pictures.
  p->late_sum = p->late_max = 0;
  p->late_count = 0;
  p->extrapolated = 0;
  p->extra_sum = p->extra_max = 0;
}

void r3d_d9_pace_window(r3d_d9_pace_t* p, char* text, size_t size) {
  if (!text || size == 0) return;
  // Avoids dividing by zero when no picture was drawn; the sums are then 0 as well.
  const double n = p->pictures ? double(p->pictures) : 1.0;
  std::snprintf(text, size,
                "%lu pictures from %lu packets; t by tenths %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu; second draws %lu "
                "(the same pair at a later t); identical consecutive pictures %lu; held at the newest (the next "
                "packet late) %lu, no pair (a cut / the 2D alone / no previous) %lu, packets applied early (backlog) "
                "%lu; no-blend instances %.1f a picture; L %.2f fields; shown %.1f ms after the field's end (max "
                "%.1f) at the scan-out",
                (unsigned long)p->pictures, (unsigned long)p->taken, (unsigned long)p->by_tenth[0],
                (unsigned long)p->by_tenth[1], (unsigned long)p->by_tenth[2], (unsigned long)p->by_tenth[3],
                (unsigned long)p->by_tenth[4], (unsigned long)p->by_tenth[5], (unsigned long)p->by_tenth[6],
                (unsigned long)p->by_tenth[7], (unsigned long)p->by_tenth[8], (unsigned long)p->by_tenth[9],
                (unsigned long)p->second_draws, (unsigned long)p->identical, (unsigned long)p->held_newest,
                (unsigned long)p->no_pair, (unsigned long)p->applied_early, p->no_blend_instances / n,
                p->pictures ? p->lead_sum / n : p->lead, p->delay_sum / n, p->delay_max);
  // Only statistics are cleared: the lead, the rings and the held packet carry on, so reporting
  // does not disturb the pacing.
  p->pictures = p->taken = p->second_draws = p->identical = p->held_newest = p->no_pair = p->applied_early = 0;
  std::memset(p->by_tenth, 0, sizeof p->by_tenth);
  p->no_blend_instances = p->lead_sum = p->delay_sum = p->delay_max = 0;
}
