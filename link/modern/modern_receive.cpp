// The MODERN receive: the token and block receives once the receive is on,
// the schedule kept at each field's end, the arrival timing with the
// one-way samples, and the session's end lines.
#include "link/modern/modern_receive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "link/leavers.h"
#include "link/link_session.h"
#include "link/modern/md_begin.h"
#include "link/modern/probe_test.h"
#include "link/ring/lockstep.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

// Answers the ring's receives from frames already held, so a late unit shows an older or reckoned
// picture instead of stalling the field. Arrivals and clock messages update the sender's entry in
// MD; a block receive picks a field from that entry, copies its block and moves the car to the
// present schedule position. Each field's end refits the schedule that turns the clock into a
// fractional field number, which arrivals and receives both read. Clearing wipes the set-up values
// too, so a session needs clear, then set-up, then switch-on.
md_record MD;

namespace {

// Null means the thread's ordinary yield; md_set_yield puts another function in its place for the
// pacing wait.
void (*g_yield)() = nullptr;

uint64_t now_us() { return link_sess_now_us(); }

// The jitter fields a target or a cap gives up: the depth rounded up, at
// most 6 (the tiny step keeps a whole depth from rounding up once more).
double jitter_fields(const md_sender& r) { return std::min(k_md_fields_most_extra, std::ceil(r.jitter - 1e-9)); }

// Histogram slot for a value in fields. The negated test sends NaN as well as zero and negative
// values to slot 0, and everything past the range shares the last slot, so the index is always
// valid.
int bin_of(double fields) {
  const double at = std::floor(fields * k_md_bins_per_field);
  if (!(at > 0)) return 0;
  return at >= k_md_bins - 1 ? k_md_bins - 1 : int(at);
}

// A negative end field means no end has been set. The signed 64-bit comparison keeps that negative
// value from turning into a huge unsigned one.
int ready_or_ended() {
  return S.end_field >= 0 && int64_t(S.field) >= S.end_field ? k_ring_ended : k_ring_ready;
}

// ---- choosing a sender's frame ----------------------------------------------------------

const link_frame* held(int unit, int64_t field) {
  // Early in a session the target can be below zero; without this test the cast would turn it into
  // a very large field number.
  return field >= 0 ? link_sess_frame(unit, uint32_t(field)) : nullptr;
}

bool has_block(const link_frame* f) { return f && (f->flags & k_frame_block); }

// Keeps the state bytes of the frame now shown, which advance compares later frames against. A
// frame without a block leaves the earlier bytes standing.
void note_state(md_sender& r, const link_frame* f) {
  if (!has_block(f)) return;
  for (int i = 0; i < 4; ++i) r.current_state[i] = f->block[k_block_state_bytes[i]];
}

bool state_changes(const md_sender& r, const link_frame* f) {
  if (!has_block(f)) return false;
  for (int i = 0; i < 4; ++i)
    if (f->block[k_block_state_bytes[i]] != r.current_state[i]) return true;
  return false;
}

// The field the receive wants to show of a sender: its latest, or, with a
// one-way sample, the schedule position less the sample and the jitter.
int64_t target_field(const md_sender& r, double t) {
  // Example: at t 100.7 with a = 2.2 and a jitter of 1.3, floor(98.5) is 98, less 2 jitter fields
  // gives 96. The result never exceeds the latest field.
  int64_t target = r.latest;
  if (r.a_valid) target = std::min<int64_t>(target, int64_t(std::floor(t - r.a)) - int64_t(jitter_fields(r)));
  return target;
}

// Playing and close behind: the frames after the current one up to the
// target are looked at, stopping on the first that shows a state change.
void advance(int unit, md_sender& r, int64_t target) {
  // Example: with 10 shown, target 14 and only 11 and 13 held, an unchanged state takes 13 and
  // adds 2 to skipped, which counts missing fields as well as passed ones. If 11 changes the
  // state, 11 is taken and a stop is counted, so the change is not jumped over.
  const int64_t current = r.current;
  int64_t taken = -1, last = -1;
  for (int64_t g = current + 1; g <= target; ++g) {
    const link_frame* f = held(unit, g);
    if (!f) continue;
    if (state_changes(r, f)) {
      taken = g;
      if (g < target) r.stops++;
      break;
    }
    last = g;
  }
  if (taken < 0) taken = last;
  // Nothing newer is held, or the target has not moved past the current field: the same frame is
  // shown again.
  if (taken < 0) {
    r.holds++;
    return;
  }
  r.advances++;
  r.skipped += uint64_t(taken - current - 1);
  r.current = uint32_t(taken);
  note_state(r, held(unit, taken));
}

// Not playing yet, or too far behind: the newest held frame of the last 62
// fields up to the target, else the latest field.
void jump(int unit, md_sender& r, int64_t target) {
  // A target before the sender's first field is raised to that first field. If the search starts
  // below its lower bound, the loop does not run and the latest field stands.
  const int64_t first = r.first;
  const int64_t low = std::max<int64_t>(int64_t(r.latest) - int64_t(k_md_look_back), first);
  int64_t taken = r.latest;
  for (int64_t g = std::max(target, first); g >= low; --g) {
    if (held(unit, g)) {
      taken = g;
      break;
    }
  }
  r.playing = 1;
  r.advances++;
  r.current = uint32_t(taken);
  note_state(r, held(unit, taken));
}

// ---- the timers of a presented block -----------------------------------------------------------

bool timers_on() { return kt_switch_is(kt_sw::KT_LINK_TIMERS, "1"); }

// With KT_LINK_TIMERS, a block that lags the schedule has the clocks its
// sender's frames show running aged by the fields it lags, and is sealed
// anew; otherwise it passes through as it came.
void age_timers(int unit, const md_sender& r, double t, uint8_t* block) {
  // Example: t 120.8 with field 117 shown is a lag of 3 whole fields.
  const int64_t lag = int64_t(std::floor(t)) - int64_t(r.current);
  const uint8_t running = timers_on() && lag > 0 ? link_clocks_running(unit, block, r.current) : 0;
  if (!running) {
    MD.timers_passed++;
    return;
  }
  // Ageing changes bytes of the block, so the seal has to be made after it.
  link_block_age_clocks(block, running, lag);
  link_block_seal(block);
  MD.timers_aged++;
}

// ---- dead reckoning of a presented block ----------------------------------------------------

// The dead-reckoning log's lines (KT_LINK_DRLOG), after its header: "T"
// the field a read chose (this field, unit, target, shown), "P" a
// presentation (field, unit, target time, x, y, z as shown, result), "V" a
// sample taken (field, unit, its field, velocity) and "A" an arrival (field,
// unit, its field, us).
void dr_log_target(int unit, int64_t target, uint32_t shown) {
  if (FILE* log = md_dr_log()) std::fprintf(log, "T %u %d %lld %u\n", S.field, unit, static_cast<long long>(target), shown);
}

void dr_log_presented(int unit, double target, const link_dr_image_view car, int result) {
  FILE* log = md_dr_log();
  if (!log) return;
  link_dr_sample shown{};
  link_dr_decode(car, &shown);
  std::fprintf(log, "P %u %d %.3f %.3f %.3f %.3f %d\n", S.field, unit, target, shown.x, shown.y, shown.z, result);
}

void keep_lead(md_sender& r, double lead) {
  r.age = lead;
  r.lead_sum += lead;
  r.leads++;
  if (lead > r.lead_most) r.lead_most = lead;
  r.lead_bins[bin_of(lead)]++;
}

void present_car(int unit, md_sender& r, double t, uint8_t* block) {
  link_dr_state& dr = r.dr;
  // The newest dead-reckoning sample can come from a later field than the block being shown. The
  // car image is taken from that sample's own frame, if still held, so that image and sample
  // belong together.
  const uint32_t sampled = dr.now.field[0];
  const link_frame* source = held(unit, sampled);
  if (!has_block(source)) source = nullptr;
  if (source) std::memcpy(block + k_link_dr_image_at, source->block + k_link_dr_image_at, k_link_dr_image_bytes);
  link_dr_params params = MD.set.dr;
  double target = (r.skew_set ? r.skew : 0.0) + t + params.lead;
  // Bounds how far ahead the car is reckoned by what the newest arrival supports. Example: sample
  // field 500, arrival at position 502.5, t 503.5, lag 2, one jitter field and no lead give 500 +
  // 1 + 2 + 1 + 1 = 505; a skew of 3 asks for 506.5 and is cut to 505.
  if (source && r.arrival_valid && r.lag_set) {
    const double cap = double(sampled) + (t - r.arrival_position) + std::max(0.0, r.lag) + jitter_fields(r) + 1.0 +
                       params.lead;
    if (target > cap) {
      target = cap;
      r.capped++;
    }
  }
  params.ground = link_dr_probe_for(MD.set.height, link_sess_kept().own_state, link_sess_ground_probe());
  const link_dr_image image(block + k_link_dr_image_at, k_link_dr_image_bytes);
  if (MD.set.dr_off) {
    // With dead reckoning off, the sample's own position is recorded and the image stays as it was
    // copied, but the lead is still measured for the statistics.
    dr.last_lead = target - double(sampled);
    dr.last_x = dr.now.sample[0].x;
    dr.last_y = dr.now.sample[0].y;
    dr.last_z = dr.now.sample[0].z;
    r.frozen = 0;
  } else {
    const int result = link_dr_present(&dr, params, target, image);
    r.frozen = (result & k_dr_capped) ? 1 : 0;
    dr_log_presented(unit, target, image, result);
    if (params.ground) {
      // The road height moves only y; this keeps the claim checked.
      link_dr_params unprobed = params;
      unprobed.ground = nullptr;
      link_dr_estimate plain{};
      raw_est(dr.now, unprobed, target, &plain);
      const double differs = std::max(std::fabs(plain.x - dr.last_x), std::fabs(plain.z - dr.last_z));
      r.unprobed_most = std::max(r.unprobed_most, differs);
    }
  }
  // The lead is the distance in fields from the sample to the time shown, taken after the cap has
  // been applied.
  keep_lead(r, target - double(sampled));
}

// ---- the schedule -------------------------------------------------------------------------

void history_restart(double x) {
  MD.history_count = 0;
  MD.late_run = 0;
  MD.origin = x;
}

// x is the clock time at which field 0 would have begun, judged from the end of field f. Example:
// period 17,384 us and field 10 ending at 1,000,000 us give x = 826,160. The least x of the recent
// fields becomes the origin, so one slow field does not shift the schedule.
void history_take(uint32_t f, double x) {
  if (MD.history_count == 0) {
    MD.origin = x;
  } else if (x - MD.origin <= k_md_late_periods * MD.set.period_us) {
    MD.late_run = 0;
  } else if (++MD.late_run >= k_md_late_restart) {
    // Only an unbroken run of late fields gets here, since one field within the limit zeroes the
    // run. The old, smaller values are dropped because their minimum would hold the origin back
    // for as long as they stayed in the history.
    MD.restarts++;
    history_restart(x);
  }
  MD.history[f % k_md_history] = x;
  MD.history_count = std::min(MD.history_count + 1, k_md_history);
  double least = x;
  // Walks back from f through consecutive fields; the count keeps it off slots not yet written
  // since the last restart.
  for (int i = 0; i < MD.history_count; ++i) least = std::min(least, MD.history[(f - uint32_t(i)) % k_md_history]);
  MD.origin = least;
}

void yield_once() {
  if (g_yield) {
    g_yield();
  } else {
    std::this_thread::yield();
  }
}

// ---- the one-way sample ----------------------------------------------------------------------

void take_lateness(md_sender& r, double d, uint64_t now) {
  // Windows are numbered by wall time and last longer at a slower time scale, in step with the
  // longer field period.
  const double window_us = k_md_window_us / MD.set.time_scale;
  const int64_t q = int64_t(double(now) / window_us);
  md_window& slot = r.windows[q % k_md_windows];
  if (slot.number == q) {
    slot.least = std::min(slot.least, d);
    slot.count++;
    // From the eighth sample in a window, if even its least lateness is more than
    // k_md_fields_most_extra above the current minimum, the delay has really shifted. The other
    // windows are emptied, so the minimum rises now and not when they expire.
    if (r.a_valid && slot.count > 7 && r.a + k_md_fields_most_extra < slot.least) {
      for (md_window& w : r.windows)
        if (&w != &slot) w = md_window{-1, 0, 0};
      r.resets++;
      r.jitter = 0;
    }
  } else {
    slot = md_window{q, d, 1};
  }
  // The base delay is the least lateness in this window and the three before it. Older slots may
  // still hold numbers from an earlier round and are passed over.
  double a = k_md_no_sample;
  for (const md_window& w : r.windows)
    if (w.number >= 0 && w.number >= q - 3 && w.number <= q) a = std::min(a, w.least);
  r.a = a;
  r.a_valid = 1;
  // Jitter depth rises to a new excess immediately, up to its limit, and falls by one small step
  // per sample. With a depth of 0.5, an excess of 2.3 sets 2.3, if the limit allows.
  const double excess = std::max(0.0, d - r.a);
  if (excess <= r.jitter) {
    r.jitter = std::max(0.0, r.jitter - k_md_jitter_step_down);
  } else {
    r.jitter = std::min(k_md_jitter_most, excess);
  }
  r.lateness[bin_of(excess)]++;
}

}  // namespace

// ---- the record ---------------------------------------------------------------------------------

void md_clear() {
  MD = md_record{};
  for (md_sender& r : MD.senders) {
    // Window 0 is a real number, so empty slots are marked -1, which the minimum search ignores.
    for (md_window& w : r.windows) w.number = -1;
    link_dr_reset(&r.dr);
  }
}

void md_session_setup() { md_setup(&MD.set); }

void md_switch_on(uint32_t field) {
  MD.on = 1;
  // Until the first field end sets the anchor, md_position returns the plain field number.
  MD.anchored = 0;
  MD.anchor_field = field;
  MD.anchor_us = now_us();
  MD.live_from = field;
  MD.history_count = 0;
  MD.late_run = 0;
}

// Units count from 1 and index the array directly. Any other number gives null, which callers must
// test.
md_sender* md_sender_of(int unit) { return unit >= 1 && unit <= k_link_units_most ? &MD.senders[unit] : nullptr; }

double md_position(uint64_t now) {
  if (!MD.anchored) return double(S.field);
  return (double(now) - MD.origin) / MD.set.period_us;
}

int md_schedule(double* origin_us, double* period_us) {
  // Both outputs are left untouched when there is no schedule yet.
  if (!MD.anchored) return 0;
  *origin_us = MD.origin;
  *period_us = MD.set.period_us;
  return 1;
}

void md_set_yield(void (*yield)()) { g_yield = yield; }

// ---- the receives ---------------------------------------------------------------------------------

int md_token_recv(uint8_t* token) {
  if (S.cut) return k_ring_wait;
  // The token is this unit's own, so nothing from the network is waited for.
  std::memcpy(token, S.making.token, k_ring_token_bytes);
  return ready_or_ended();
}

int md_block_recv(int index, uint8_t* block) {
  link_session& s = S;
  if (s.cut || s.units < 1) return k_ring_wait;
  const int unit = ls_ring_unit(s.unit, s.units, index);
  // Cleared first, so a unit with no usable frame yields a block of zeros and not the caller's old
  // bytes.
  std::memset(block, 0, k_ring_block_bytes);
  const link_unit* state = link_sess_unit_state(unit);
  md_sender* r = md_sender_of(unit);
  if (!state || !r) return ready_or_ended();
  const bool other = unit != s.unit && !state->parked;
  const double t = md_position(now_us());
  if (!other) {
    // This unit itself and parked units are read at exactly the previous field, without schedule
    // or dead reckoning; at field 0 there is no previous field.
    const link_frame* f = s.field > 0 ? frame_at(unit, s.field - 1) : nullptr;
    if (has_block(f)) std::memcpy(block, f->block, k_ring_block_bytes);
  } else if (r->seen) {
    const int64_t target = target_field(*r, t);
    // The shown field never passes the latest one, because the target is limited to it, so this
    // subtraction cannot wrap.
    if (r->playing && r->latest - r->current < k_md_behind_jump) {
      advance(unit, *r, target);
    } else {
      jump(unit, *r, target);
    }
    dr_log_target(unit, target, r->current);
    const link_frame* f = held(unit, r->current);
    if (has_block(f)) {
      std::memcpy(block, f->block, k_ring_block_bytes);
      age_timers(unit, *r, t, block);
    }
    link_probe_test_read(unit, link_dr_image_view(block + k_link_dr_image_at, k_link_dr_image_bytes));
  }
  if (any_out_of_roster()) roster_filter(block);
  // Needs at least one sample, because present_car reads the newest one without checking.
  if (other && r->dr.now.count > 0) present_car(unit, *r, t, block);
  return ready_or_ended();
}

// ---- the field's end --------------------------------------------------------------------------------

void md_field_end() {
  if (!MD.on) return;
  const uint32_t f = S.field;
  MD.newest_own = f;
  MD.newest_own_set = 1;
  uint64_t now = now_us();
  MD.anchored = 1;
  history_take(f, double(now) - double(f) * MD.set.period_us);
  if (!MD.set.paced) return;
  const double period = MD.set.period_us;
  // Example: anchored at field 100, the end of field 100 is due one period after the anchor time
  // and the end of field 101 two periods after.
  const double due = double(MD.anchor_us) + double(int64_t(f) + 1 - int64_t(MD.anchor_field)) * period;
  // Too late to catch up: the next field is anchored at this moment, so its end is due one period
  // from now and the missed time is not made up by a burst of short fields. The history restarts
  // with this field as its only entry.
  if (double(now) > due + k_md_late_periods * period) {
    MD.anchor_field = f + 1;
    MD.anchor_us = now;
    MD.reanchors++;
    history_restart(double(now) - double(f) * period);
    MD.history[f % k_md_history] = MD.origin;
    MD.history_count = 1;
    return;
  }
  if (double(now) > due + period) MD.late_paces++;
  // The network is serviced throughout the wait, so frames that arrive meanwhile are taken in
  // before the next field.
  while (double(now) < due) {
    ls_service();
    yield_once();
    now = now_us();
  }
}

// ---- arrivals -----------------------------------------------------------------------------------------

void md_arrival(int unit, const link_frame* frame) {
  md_sender* r = md_sender_of(unit);
  if (!r || !frame) return;
  const uint64_t now = now_us();
  const uint32_t field = frame->field;
  r->frames++;
  r->arrival_us = now;
  // Must be worked out before seen is set. The signed difference keeps the order right when field
  // numbers wrap, and a repeat of the latest field does not count as newer.
  const bool newest = !r->seen || int32_t(field - r->latest) > 0;
  if (!r->seen) {
    r->seen = 1;
    r->first = field;
  }
  if (newest) r->latest = field;
  // Counts frames that came when their field, or a later one, was already on show.
  if (r->playing && int32_t(field - r->current) <= 0) r->older++;
  // Before the switch-on only the field numbers and car samples are kept; lateness has no schedule
  // to be measured against.
  if (MD.on) {
    const double t = md_position(now);
    if (newest) {
      // Kept for the newest frame only, since the cap in present_car measures the time passed
      // since that arrival.
      r->arrival_position = t;
      r->arrival_valid = 1;
    }
    take_lateness(*r, t - double(field), now);
    // Smoothing needs both one-way samples, so whichever of the two arrives runs it once the other
    // is valid; md_clock_sample does the same from its side.
    if (r->b_valid) md_theta(r);
  }
  if (has_block(frame) &&
      link_dr_take(&r->dr, link_dr_image_view(frame->block + k_link_dr_image_at, k_link_dr_image_bytes), field) > 0) {
    if (FILE* log = md_dr_log()) {
      const link_dr_sample& s = r->dr.now.sample[0];
      std::fprintf(log, "V %u %d %u %.4f %.4f %.4f\n", S.field, unit, field, s.vx, s.vy, s.vz);
    }
  }
  if (FILE* log = md_dr_log())
    std::fprintf(log, "A %u %d %u %llu\n", S.field, unit, field, static_cast<unsigned long long>(now));
  if (S.trace)
    std::fprintf(S.trace, "A %u %llu %d %u\n", S.field, static_cast<unsigned long long>(now), unit, field);
}

void md_clock_sample(int unit, double sample_fields) {
  md_sender* r = md_sender_of(unit);
  if (!r) return;
  r->b = sample_fields;
  r->b_valid = 1;
  if (r->a_valid) md_theta(r);
}

void md_keepalive(int unit) {
  // Renews only the time the unit was last heard; the latest field and the lateness stay as they
  // are.
  if (md_sender* r = md_sender_of(unit)) r->arrival_us = now_us();
}

// ---- the session's end ---------------------------------------------------------------------------------

namespace {

using ull = unsigned long long;

// The value below which a share of a histogram's counts lie, in fields.
double percentile(const uint64_t (&bins)[k_md_bins], double share) {
  uint64_t total = 0;
  for (uint64_t b : bins) total += b;
  if (total == 0) return 0;
  const double wanted = share * double(total);
  uint64_t seen = 0;
  for (int i = 0; i < k_md_bins; ++i) {
    seen += bins[i];
    // Gives the lower edge of the slot in which the running count reaches the share, so the result
    // is only as fine as one slot.
    if (double(seen) >= wanted) return double(i) / k_md_bins_per_field;
  }
  return double(k_md_bins - 1) / k_md_bins_per_field;
}

void sender_lines(int unit, const md_sender& r) {
  const double span = r.seen ? double(r.latest - r.first + 1) : 0;
  // Example: fields 100 to 199 span 100, so 95 frames mean 5% missing. Every arrival is counted,
  // so repeats can exceed the span; the result is then held at 0.
  const double missing = span > 0 ? std::max(0.0, 100.0 * (1.0 - double(r.frames) / span)) : 0;
  const double mean_age = r.leads ? r.lead_sum / double(r.leads) : 0;
  kt_log_write(
      "[link] MODERN sender U%d: %llu frames (%.2f%% of its fields missing), %llu after a newer packet, min delay "
      "%.2f f (theirs of ours %.2f), theta %+.2f f, lateness p50 %.2f p95 %.2f f, jitter depth now %d; packets: "
      "%llu advances, %llu holds, %llu skipped, %llu stops at a state change; car image age mean %.2f p95 %.2f max "
      "%.2f f; dead reckoning: %llu snaps, %llu frozen fields, longest freeze %u; %llu pictures' tau bounded by "
      "the newest arrival, %llu schedule shifts\n",
      unit, ull(r.frames), missing, ull(r.older), r.a_valid ? r.a : 0.0, r.b_valid ? r.b : 0.0,
      r.skew_set ? r.skew : 0.0, percentile(r.lateness, 0.5), percentile(r.lateness, 0.95), int(std::ceil(r.jitter)),
      ull(r.advances), ull(r.holds), ull(r.skipped), ull(r.stops), mean_age, percentile(r.lead_bins, 0.95),
      r.lead_most, ull(r.dr.snaps), ull(r.dr.capped), r.dr.capped_run_longest, ull(r.capped), ull(r.resets));
  kt_log_write("[link] MODERN sender U%d: road height %s: %llu ballistic pictures, x/z differs from the model without "
               "it by at most %.9f m\n",
               unit, MD.set.height ? "on" : "OFF (KT_LINK_DR_HEIGHT=0)", ull(r.dr.airborne), r.unprobed_most);
}

}  // namespace

void md_end_lines() {
  const link_session& s = S;
  kt_log_write("[link] MODERN: clock schedule restarted %llu times; running timers aged in %llu presented packets "
               "(%llu passed through)%s\n",
               ull(MD.restarts), ull(MD.timers_aged), ull(MD.timers_passed),
               timers_on() ? " (KT_LINK_TIMERS=1)" : " (off: KT_LINK_TIMERS=1 turns it on)");
  const double mean = s.frames_sent ? double(s.bytes_sent) / double(s.frames_sent) : 0;
  const double live_mean = s.live_frames_sent ? double(s.live_bytes_sent) / double(s.live_frames_sent) : 0;
  // If the receive was never switched on, the present field is printed as the start too, giving an
  // empty range.
  kt_log_write("[link] MODERN: live from field %u to %u, pace late %llu fields, re-anchored %llu times; %llu frames "
               "sent, mean %.0f bytes (live: %llu, mean %.0f bytes)\n",
               MD.on ? MD.live_from : s.field, s.field, ull(MD.late_paces), ull(MD.reanchors), ull(s.frames_sent),
               mean, ull(s.live_frames_sent), live_mean);
  for (int u = 1; u <= s.units && u <= k_link_units_most; ++u)
    if (u != s.unit) sender_lines(u, MD.senders[u]);
}

// ---- the neighbours ------------------------------------------------------------------------------------

void md_neighbours_fill(link_sess_neighbours* n) {
  // Except for md_begin, the functions entered here are defined above. The pacing entry must be
  // called at each field's end even without pacing, since it also keeps the schedule.
  n->modern_clear = md_clear;
  n->modern_setup = md_session_setup;
  n->modern_end_lines = md_end_lines;
  n->modern_frame = md_arrival;
  n->modern_clock = md_clock_sample;
  n->modern_keepalive = md_keepalive;
  n->modern_begin = md_begin;
  n->modern_pacing = md_field_end;
  n->modern_switch_on = md_switch_on;
  n->modern_token_recv = md_token_recv;
  n->modern_block_recv = md_block_recv;
  n->modern_schedule = md_schedule;
}
