// The modern force model and its telemetry log format (see drive/ffb/force_model.h).
// Arithmetic is single precision except the oscillator phases, which are
// kept and reduced modulo 2*pi in double precision so that long drives do
// not lose their frequency resolution. Every input the model takes is made
// finite or clamped where it enters, so the torque stays within -1..1.
#include "drive/ffb/force_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double k_two_pi = 6.283185307179586;
constexpr float k_two_pi_f = 6.2831853f;
// Starting angle for a landing thump, where its sine is at its peak.
constexpr double k_half_pi = 1.5707963267948966;
constexpr float k_big = 10000000.0f;  // the range that cornering and lateral values are made finite in
// Repeated float subtraction in run_steps can leave a tiny residue; a rest at or below this ends
// the loop instead of costing one more step.
constexpr float k_step_floor = 1e-9f;

// ---- small helpers ----

float clampf(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
// NaN gives lo.
float clamp_nan_lo(float x, float lo, float hi) { return std::isnan(x) ? lo : clampf(x, lo, hi); }
// Infinite or NaN counts as 0.
float finite_in(float x, float limit) { return std::isfinite(x) ? clampf(x, -limit, limit) : 0.0f; }
int32_t clampi(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }
float signf(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }
double wrap_phase(double phase) { return std::fmod(phase, k_two_pi); }

int32_t word(const kaltorrecomp_ffb_telemetry* t, int column) { return t->words[column]; }
// A float column lies in its int32 word as a bit pattern, so the bytes are copied out; a plain
// cast would convert the integer's value instead.
float fword(const kaltorrecomp_ffb_telemetry* t, int column) {
  float f;
  std::memcpy(&f, &t->words[column], sizeof f);
  return f;
}

// Column numbers the model reads.
enum : int {
  // Each number is the row of the same quantity in ffb2_tel_cols, whose byte offset is four times
  // the number: speed_kmh at offset 84 is column 21. Inserting or moving a row there means
  // renumbering here.
  c_in_race = 1,
  c_paused = 2,
  c_wheel = 4,
  c_front_cornering = 7,
  c_front_lateral = 9,
  c_front_grip = 10,
  c_rear_yaw_rate = 19,
  c_speed_kmh = 21,
  c_surf0 = 32,
  c_gnd0 = 36,
  c_wp0y = 42,  // wheel i's height is column 42 + 3i
  c_hit_side = 55,
  c_hit_1f7 = 56,
  c_spark_life = 57,
  c_spin_hold = 58,
  c_spin_angle = 59,
  c_level_count = 60,
  c_state = 61,
  c_front_wheel_speed = 64,
  c_time_up = 72,
};

constexpr int32_t k_surface_kerb = 0x100;
// Two bits, either of which marks the wheel's surface as rough.
constexpr int32_t k_surface_rough = 0x0C;
constexpr int32_t k_hit_left = 0x2;
// The count is compared with crash_kick_fields, whose knob tops out at 100, so stopping at 1000
// changes no decision and keeps a long run from overflowing.
constexpr int32_t k_repeats_max = 1000;
constexpr float k_spark_full = 43.0f;

// The reference column of the knob table, row by row.
constexpr float k_reference[k_ffb2_knobs] = {
    1, 1, 1, 0.5f, 1, 1, 1,                                // user knobs
    2000, 1, 0.9f, 1.3f, 0.3f, 60, 1,                      // sat
    350, -1, 60, 16, 0.45f, 0.5f,                          // drift
    0.2f, 0.5f, 1.7f, -1, 12,                              // kerb
    0.08f, 150, 30, 25,                                    // rough and vibration
    2, 0.35f, 12, 0.08f,                                   // thump
    0.3f, 6, 0.9f, 0.12f,                                  // air trail, impact
    0.2f, 35, 0.35f,                                       // scrape, spin
    0.05f, 0.3f, 200, 0.04f,                               // damper, friction
    8, 16, 40,                                             // slew rates
    0.1f, 64, 1,                                           // centre, crash kick fields
    1, 1, 0.35f, 207,                                      // arcade
    0.6f, 0.4f, 12,                                        // car kick and jolt
};

// The offset is the field's byte position in ffb2_gains, taken with offsetof in the knob table.
// The caller must look at is_int first, since this reads the four bytes as a float whatever they
// hold.
float* knob_float(ffb2_gains* g, const ffb2_knob& k) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(g) + k.offset);
}
int32_t* knob_int(ffb2_gains* g, const ffb2_knob& k) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(g) + k.offset);
}

// Every row into [minimum, maximum]: a float that is not a number becomes
// the minimum; integer rows compare as integers.
void clamp_gains(ffb2_gains* g) {
  for (const ffb2_knob& k : ffb2_knobs) {
    if (k.is_int) {
      int32_t* v = knob_int(g, k);
      *v = clampi(*v, int32_t(k.min), int32_t(k.max));
    } else {
      float* v = knob_float(g, k);
      *v = clamp_nan_lo(*v, k.min, k.max);
    }
  }
}

// ---- one step ----

void breakdown(const ffb2_state* s, const float terms[k_ffb2_terms], float road_l, float road_r,
               float impact, float scrape, float sum, float T, ffb2_out* out) {
  // The parts are reported as they enter the sum, before max_force and the slew limit, so they add
  // up to sum and not to T.
  if (!out) return;
  out->sat = terms[k_ffb2_sat];
  out->drift = terms[k_ffb2_drift];
  out->road_l = road_l;
  out->road_r = road_r;
  out->impact = impact;
  out->scrape = scrape;
  out->spin = terms[k_ffb2_spin];
  out->centre = terms[k_ffb2_centre];
  out->arcade = terms[k_ffb2_arcade];
  out->sum = sum;
  out->T = T;
  out->damper = s->damper;
  out->friction = s->friction;
  out->sat_trail = s->sat_trail;
  out->demand = s->demand;
}

// One step of a 32-bit congruential generator, smoothed by a one-pole low-pass with weight k. The
// top 24 bits fit a float exactly and map to -1 up to just under 1: 8388608 gives 0, 12582912
// gives 0.5. Both sides draw from the same seed, so changing the order of the calls changes both
// noise streams.
float next_noise(ffb2_state* s, float noise, float k) {
  s->seed = s->seed * 1664525u + 1013904223u;
  float u = float(s->seed >> 8) * (1.0f / 8388608.0f) - 1.0f;
  return noise + (u - noise) * k;
}

// Moves the oscillators, noise and envelopes on by dt, then mixes the terms into one torque and
// limits its rate of change. The amplitudes and targets it reads are set by ffb2_field and hold
// still between records. With dt 0 nothing advances and the slew limit is 0, so T stays at prev_T
// while the breakdown is still filled.
void step(ffb2_state* s, float dt, ffb2_out* out) {
  const ffb2_gains& g = s->gains;
  const ffb2_profile& p = g.prof;
  s->stepped += dt;
  // Progress from the previous targets to the present ones. It stops at 1, so a late record leaves
  // the terms resting on their targets rather than overshooting.
  float frac = clamp_nan_lo(s->stepped / k_ffb2_field_s, 0.0f, 1.0f);
  // A zero dt would make k zero, and the noise gain below divides by k.
  if (dt > 0.0f) {
    float k = 1.0f - std::exp(-k_two_pi_f * p.rough_hz * dt);
    // The low-pass shrinks the noise more the smaller k is. Uniform noise has variance 1/3 and the
    // filter leaves k / (2 - k) of it, so this gain brings it back to a variance of 1 at any step
    // length; k = 0.5 gives a gain of 3.
    s->noise_gain = std::sqrt(3.0f * (2.0f - k) / k);
    // The rate is in radians per second. In road mode 1 it follows the front wheel speed, already
    // scaled by kerb_pitch; otherwise it is a fixed frequency and needs the factor of two pi.
    double kerb_rate = g.road_mode == 1 ? double(s->kerb_rate) : k_two_pi * double(p.kerb_classic_hz);
    s->kerb_phase = wrap_phase(s->kerb_phase + kerb_rate * dt);
    s->scrape_phase = wrap_phase(s->scrape_phase + k_two_pi * double(p.scrape_hz) * dt);
    s->vib_phase = wrap_phase(s->vib_phase + k_two_pi * double(p.vib_classic_hz) * dt);
    float thump_decay = std::exp(-dt / p.thump_tau);
    double thump_turn = k_two_pi * double(p.thump_hz) * dt;
    s->noise_l = next_noise(s, s->noise_l, k);
    s->thump_l *= thump_decay;
    s->thump_phase_l = float(wrap_phase(double(s->thump_phase_l) + thump_turn));
    s->noise_r = next_noise(s, s->noise_r, k);
    s->thump_r *= thump_decay;
    s->thump_phase_r = float(wrap_phase(double(s->thump_phase_r) + thump_turn));
    float impact_decay = std::exp(-dt / p.impact_tau);
    s->impact_env *= impact_decay;
    s->jolt_env *= impact_decay;
    s->jolt_phase = wrap_phase(s->jolt_phase + k_two_pi * double(p.car_jolt_hz) * dt);
  }
  float terms[k_ffb2_terms];
  for (int i = 0; i < k_ffb2_terms; i++) terms[i] = s->start[i] + (s->target[i] - s->start[i]) * frac;

  // A raised cosine from 0 to 1, so a kerb pulses towards one side and never pulls back: the left
  // and right kerbs enter the road terms below with opposite signs.
  float rc = 0.5f - 0.5f * std::cos(float(s->kerb_phase));
  float nl = clamp_nan_lo(s->noise_gain * s->noise_l, -4.0f, 4.0f);
  float nr = clamp_nan_lo(s->noise_gain * s->noise_r, -4.0f, 4.0f);
  // Each side carries half of the vibration with the same sign, so the two road terms together
  // give it once at full strength.
  float vib = (s->classic_vib + s->board_vib) * 0.5f * std::sin(float(s->vib_phase));
  float road_l = (s->rough_l * nl - p.kerb_side * s->kerb_l * rc -
                  p.kerb_side * s->thump_l * std::sin(s->thump_phase_l) + vib) *
                 g.road_detail;
  float road_r = (s->rough_r * nr + p.kerb_side * s->kerb_r * rc +
                  p.kerb_side * s->thump_r * std::sin(s->thump_phase_r) + vib) *
                 g.road_detail;
  float impact =
      (s->impact_dir * s->impact_env + s->jolt_env * std::sin(float(s->jolt_phase))) * g.impact;
  // The sine is lifted to 0..1, so the scrape throbs but keeps pushing in scrape_dir.
  float scrape =
      g.impact * s->scrape_dir * s->scrape_amp * (0.5f * std::sin(float(s->scrape_phase)) + 0.5f);

  float sum = terms[k_ffb2_sat] + terms[k_ffb2_drift] + road_l + road_r + impact + scrape +
              terms[k_ffb2_spin] + terms[k_ffb2_centre] + terms[k_ffb2_arcade];
  if (!std::isfinite(sum)) sum = 0.0f;
  // max_force scales the mix before the clip and is not a ceiling on it: a sum of 1.5 at 0.5 gives
  // 0.75, and at 1 it is clipped to 1.
  float t0 = clamp_nan_lo(sum * g.max_force, -1.0f, 1.0f);

  // The rate is full-scale units per second. At 16, a step of 0.005 s may move the torque by 0.08,
  // and a swing from -1 to 1 takes 0.125 s. The index relies on clamp_gains keeping slew within
  // 0..2.
  float limit = p.slew_rate[g.slew] * dt;
  float T;
  // Without a usable last torque the ramp starts from 0, so the force still comes in gradually.
  if (!std::isfinite(s->prev_T)) {
    T = clampf(t0, -limit, limit);
  } else {
    T = s->prev_T + clampf(t0 - s->prev_T, -limit, limit);
  }
  T = clamp_nan_lo(T, -1.0f, 1.0f);
  s->prev_T = T;
  breakdown(s, terms, road_l, road_r, impact, scrape, sum, T, out);
}

// Runs R seconds in steps of at most one field; at least one step, maybe
// of length 0.
void run_steps(ffb2_state* s, float rest, ffb2_out* out) {
  // A rest of two and a half fields runs as steps of 1, 1 and 0.5. Each step overwrites out, so
  // the caller sees the last one.
  do {
    float length = rest > k_ffb2_field_s ? k_ffb2_field_s : rest;
    step(s, length, out);
    rest -= length;
  } while (rest > k_step_floor);
}

// ---- taking a record ----

struct wheel_flags {
  // Indices 0 and 1 are the front left and right wheels, 2 and 3 the rear left and right. The
  // flags are exactly 0 or 1, since they are later added up and used as factors.
  int ground[4], kerb[4], rough[4];
};

wheel_flags wheels_of(const kaltorrecomp_ffb_telemetry* t) {
  wheel_flags w{};
  for (int i = 0; i < 4; i++) {
    int32_t surface = word(t, c_surf0 + i);
    w.ground[i] = word(t, c_gnd0 + i) != 0;
    // A wheel off the ground gets no kerb or rough flag, whatever its surface word still says.
    w.kerb[i] = w.ground[i] && (surface & k_surface_kerb);
    w.rough[i] = w.ground[i] && (surface & k_surface_rough);
  }
  return w;
}

// The share of the aligning torque left at a given lateral demand: 1 up to sat_peak_lo, then a
// smoothstep down to sat_trail_min at sat_peak_hi. With the reference 0.9, 1.3 and 0.3, a demand
// of 1.1 is halfway and gives 0.65.
float trail_of(const ffb2_profile& p, float demand) {
  float lo = p.sat_peak_lo;
  // The two knobs are set independently, so the upper one is pushed above the lower when needed;
  // otherwise the division below could be by zero or run backwards.
  float hi = p.sat_peak_hi <= lo ? lo + 0.001f : p.sat_peak_hi;
  if (!(demand > lo)) return 1.0f;
  float x = (demand - lo) / (hi - lo);
  float smooth = (x < 0.0f || std::isnan(x)) ? 0.0f : x > 1.0f ? 1.0f : x * x * (3.0f - 2.0f * x);
  return 1.0f - (1.0f - p.sat_trail_min) * smooth;
}

// Sets how strong the surface effects are until the next record. Road mode 1 treats left and right
// separately and adds the rear wheels at reduced weight; the other mode uses the front wheels
// alone. Each branch also zeroes what just the other one uses, so a change of mode leaves nothing
// sounding.
void road_amplitudes(ffb2_state* s, const kaltorrecomp_ffb_telemetry* t, const wheel_flags& w,
                     float v) {
  const ffb2_gains& g = s->gains;
  const ffb2_profile& p = g.prof;
  // Speed scales roughness, not kerb strength. With the reference 150 km/h, 75 gives 0.5 and
  // anything from 225 up gives 1.5.
  float m = clampf(v / p.rough_kmh, 0.0f, 1.5f);
  if (g.road_mode == 1) {
    s->kerb_l = (float(w.kerb[0]) + p.kerb_rear * float(w.kerb[2])) * p.kerb_amp;
    s->kerb_r = (float(w.kerb[1]) + p.kerb_rear * float(w.kerb[3])) * p.kerb_amp;
    s->kerb_rate = std::fabs(finite_in(fword(t, c_front_wheel_speed), 10000.0f)) * p.kerb_pitch;
    s->rough_l = (float(w.rough[0]) + 0.5f * float(w.rough[2])) * m * p.rough_amp;
    s->rough_r = (float(w.rough[1]) + 0.5f * float(w.rough[3])) * m * p.rough_amp;
    s->classic_vib = 0.0f;
  } else {
    s->kerb_l = float(w.kerb[0]) * p.kerb_amp;
    s->kerb_r = float(w.kerb[1]) * p.kerb_amp;
    s->kerb_rate = s->rough_l = s->rough_r = 0.0f;
    // The doubling cancels the half taken in step, so each side swings by rough_amp once the speed
    // reaches rough_kmh.
    s->classic_vib = (w.rough[0] || w.rough[1]) ? 2.0f * p.rough_amp * std::fmin(m, 1.0f) : 0.0f;
  }
}

// A landing is a wheel on the ground now that was off it at the last record; its strength comes
// from the height change between the two. Heights and ground flags are stored even when run is 0,
// so switching the thumps on later does not compare against stale values.
void thumps(ffb2_state* s, const kaltorrecomp_ffb_telemetry* t, const wheel_flags& w, int run) {
  const ffb2_profile& p = s->gains.prof;
  for (int i = 0; i < 4; i++) {
    float height = finite_in(fword(t, c_wp0y + 3 * i), 1000000.0f);
    if (run && w.ground[i] && !s->prev_ground[i]) {
      // With the reference amplitude 2 and limit 0.35, a change of 0.1 gives 0.2 at the front and
      // 0.1 at the rear. The rear is halved before the limit, so a big enough drop there still
      // reaches 0.35.
      float h = std::fabs(height - s->prev_height[i]) * p.thump_amp;
      if (i >= 2) h *= 0.5f;
      h = clampf(h, 0.0f, p.thump_max);
      float* env = (i & 1) ? &s->thump_r : &s->thump_l;
      float* phase = (i & 1) ? &s->thump_phase_r : &s->thump_phase_l;
      // A landing weaker than what remains of an earlier one on that side is ignored, so it cannot
      // cut the stronger one short. A new one starts at the sine's peak and is felt at once.
      if (h > *env) {
        *env = h;
        *phase = float(k_half_pi);
      }
    }
    s->prev_height[i] = height;
    s->prev_ground[i] = w.ground[i];
  }
}

void scrape_from(ffb2_state* s, int32_t spark_life) {
  const ffb2_profile& p = s->gains.prof;
  // Grows in proportion up to a life of 43, then stays at scrape_amp: with the reference 0.2, a
  // life of 21 gives about 0.098.
  s->scrape_amp =
      spark_life >= 1 ? p.scrape_amp * std::fmin(float(spark_life) / k_spark_full, 1.0f) : 0.0f;
}

// Turns changes between records into kicks and jolts, which step then lets decay. The first record
// has nothing to compare with, so it stores the values and may set the scrape, but starts no kick.
void hits(ffb2_state* s, const kaltorrecomp_ffb_telemetry* t, int active, int spinning) {
  const ffb2_profile& p = s->gains.prof;
  int32_t side = word(t, c_hit_side);
  int32_t level = clampi(word(t, c_level_count), 0, 255);
  int32_t h = word(t, c_hit_1f7);
  int32_t h_kept = clampi(h, 0, 255);
  float d = (side & k_hit_left) ? -1.0f : 1.0f;
  int time_up = word(t, c_time_up) != 0;
  if (!s->have_prev) {
    s->prev_hit_side = side;
    s->hit_repeats = 0;
    if (active && !time_up) scrape_from(s, word(t, c_spark_life));
  } else {
    // Counts how many records in a row have kept the same side word; a change starts again at 0.
    if (side == s->prev_hit_side) {
      if (s->hit_repeats < k_repeats_max) s->hit_repeats++;
    } else {
      s->hit_repeats = 0;
      s->prev_hit_side = side;
    }
    if (active && time_up) {
      s->scrape_amp = s->impact_env = s->jolt_env = 0.0f;
    } else if (active) {
      // A rise of the level triggers a hit, not the level itself. During a spin the rise counts
      // only while the side word is fresh: with the reference crash_kick_fields of 1, in the
      // record where it changed or the one after.
      if (level > s->prev_level && (!spinning || float(s->hit_repeats) <= p.crash_kick_fields)) {
        // With the reference 6 and 0.9, a level of 3 gives 0.5 and a level of 12 is cut from 2 to
        // 0.9.
        float e = std::fmin(float(level) / p.impact_ref, p.impact_max);
        if (!(e >= 0.0f)) e = 0.0f;
        if (e >= s->impact_env) {
          s->impact_env = e;
          s->impact_dir = d;
        }
      }
      // The range test uses the raw word and the change test the clamped one, so going from 0 to a
      // negative value is no new event. A 2 kicks left, 0 or less kicks right, and 1 or 3 start a
      // jolt, which swings both ways and has no side.
      if (h <= 3 && h_kept != s->prev_hit_1f7) {
        if (h == 2 || h <= 0) {
          if (p.car_kick >= s->impact_env) {
            s->impact_env = p.car_kick;
            s->impact_dir = h == 2 ? -1.0f : 1.0f;
          }
        } else if (p.car_jolt >= s->jolt_env) {
          s->jolt_env = p.car_jolt;
          s->jolt_phase = 0.0;
        }
      }
      scrape_from(s, word(t, c_spark_life));
    }
  }
  // Stored for inactive records too, so a change that happened during a pause is not taken for a
  // new hit when the race resumes.
  s->prev_hit_1f7 = h_kept;
  s->prev_level = level;
  s->scrape_dir = d;
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------------

#define TEL_I(name, offset) {#name, 0, offset}
// The middle value is is_float; it decides whether the log writes and reads the word as a float's
// bits or as an integer.
#define TEL_F(name, offset) {#name, 1, offset}
const ffb2_tel_col ffb2_tel_cols[k_ffb_tel_words] = {
    TEL_I(field, 0),
    TEL_I(in_race, 4),
    TEL_I(paused, 8),
    TEL_I(game_state, 12),
    TEL_I(wheel, 16),
    TEL_I(steer, 20),
    TEL_I(steer_in, 24),
    TEL_F(front_cornering, 28),
    TEL_F(front_side_force, 32),
    TEL_F(front_lateral, 36),
    TEL_F(front_grip, 40),
    TEL_F(front_drive, 44),
    TEL_I(front_yaw, 48),
    TEL_F(front_slip, 52),
    TEL_F(rear_cornering, 56),
    TEL_F(rear_side_force, 60),
    TEL_F(rear_lateral, 64),
    TEL_F(rear_grip, 68),
    TEL_I(rear_yaw, 72),
    TEL_I(rear_yaw_rate, 76),
    TEL_F(rear_slip, 80),
    TEL_I(speed_kmh, 84),
    TEL_F(speed, 88),
    TEL_F(accel, 92),
    TEL_F(vel_x, 96),
    TEL_F(vel_y, 100),
    TEL_F(vel_z, 104),
    TEL_I(heading, 108),
    TEL_I(pitch, 112),
    TEL_I(roll, 116),
    TEL_I(track_heading, 120),
    TEL_I(surface_all, 124),
    TEL_I(surf0, 128),
    TEL_I(surf1, 132),
    TEL_I(surf2, 136),
    TEL_I(surf3, 140),
    TEL_I(gnd0, 144),
    TEL_I(gnd1, 148),
    TEL_I(gnd2, 152),
    TEL_I(gnd3, 156),
    TEL_I(flags2, 160),
    TEL_F(wp0x, 164),
    TEL_F(wp0y, 168),
    TEL_F(wp0z, 172),
    TEL_F(wp1x, 176),
    TEL_F(wp1y, 180),
    TEL_F(wp1z, 184),
    TEL_F(wp2x, 188),
    TEL_F(wp2y, 192),
    TEL_F(wp2z, 196),
    TEL_F(wp3x, 200),
    TEL_F(wp3y, 204),
    TEL_F(wp3z, 208),
    TEL_I(shake_rough, 212),
    TEL_F(offroad_drag, 216),
    TEL_I(hit_side, 220),
    TEL_I(hit_1f7, 224),
    TEL_I(spark_life, 228),
    TEL_I(spin_hold, 232),
    TEL_I(spin_angle, 236),
    TEL_I(level_count, 240),
    TEL_I(state, 244),
    TEL_I(rpm, 248),
    TEL_F(engine_speed, 252),
    TEL_F(front_wheel_speed, 256),
    TEL_F(drive_speed, 260),
    TEL_F(front_brake, 264),
    TEL_F(rear_brake, 268),
    TEL_I(fx_locked, 272),
    TEL_I(fx_smoke, 276),
    TEL_I(gear, 280),
    TEL_I(race_time_left, 284),
    TEL_I(time_up, 288),
    TEL_I(board_on, 292),
    TEL_I(board_torque, 296),
    TEL_I(board_spring, 300),
    TEL_I(board_vib, 304),
};
#undef TEL_I
#undef TEL_F

#define KNOB(name, field, lo, hi) {name, 0, offsetof(ffb2_gains, field), lo, hi}
#define KNOB_INT(name, field, lo, hi) {name, 1, offsetof(ffb2_gains, field), lo, hi}
// Rows must stay in the order of k_reference, which is matched by position alone. The limits also
// protect the arithmetic: the knobs used directly as divisors have minimums above zero.
const ffb2_knob ffb2_knobs[k_ffb2_knobs] = {
    KNOB("steering_load", steering_load, 0, 1.5f),
    KNOB("road_detail", road_detail, 0, 1.5f),
    KNOB("impact", impact, 0, 2),
    KNOB("damping", damping, 0, 1),
    KNOB_INT("road_mode", road_mode, 0, 1),
    KNOB("max_force", max_force, 0.1f, 1),
    KNOB_INT("slew", slew, 0, 2),
    KNOB("prof.sat_force_ref", prof.sat_force_ref, 1, 1000000),
    KNOB("prof.sat_sign", prof.sat_sign, -1, 1),
    KNOB("prof.sat_peak_lo", prof.sat_peak_lo, 0, 10),
    KNOB("prof.sat_peak_hi", prof.sat_peak_hi, 0, 10),
    KNOB("prof.sat_trail_min", prof.sat_trail_min, 0, 1),
    KNOB("prof.sat_ramp_kmh", prof.sat_ramp_kmh, 1, 500),
    KNOB("prof.sat_max", prof.sat_max, 0, 1),
    KNOB("prof.drift_rate_ref", prof.drift_rate_ref, 1, 100000),
    KNOB("prof.drift_sign", prof.drift_sign, -1, 1),
    KNOB("prof.drift_ramp_kmh", prof.drift_ramp_kmh, 1, 500),
    KNOB("prof.drift_deadband", prof.drift_deadband, 0, 10000),
    KNOB("prof.drift_max", prof.drift_max, 0, 1),
    KNOB("prof.drift_filter", prof.drift_filter, 0.01f, 1),
    KNOB("prof.kerb_amp", prof.kerb_amp, 0, 1),
    KNOB("prof.kerb_rear", prof.kerb_rear, 0, 2),
    KNOB("prof.kerb_pitch", prof.kerb_pitch, 0, 100),
    KNOB("prof.kerb_side", prof.kerb_side, -1, 1),
    KNOB("prof.kerb_classic_hz", prof.kerb_classic_hz, 0, 200),
    KNOB("prof.rough_amp", prof.rough_amp, 0, 1),
    KNOB("prof.rough_kmh", prof.rough_kmh, 1, 500),
    KNOB("prof.rough_hz", prof.rough_hz, 1, 250),
    KNOB("prof.vib_classic_hz", prof.vib_classic_hz, 0, 200),
    KNOB("prof.thump_amp", prof.thump_amp, 0, 1000),
    KNOB("prof.thump_max", prof.thump_max, 0, 1),
    KNOB("prof.thump_hz", prof.thump_hz, 0, 200),
    KNOB("prof.thump_tau", prof.thump_tau, 0.001f, 2),
    KNOB("prof.air_trail", prof.air_trail, 0, 1),
    KNOB("prof.impact_ref", prof.impact_ref, 0.1f, 1000),
    KNOB("prof.impact_max", prof.impact_max, 0, 1),
    KNOB("prof.impact_tau", prof.impact_tau, 0.001f, 2),
    KNOB("prof.scrape_amp", prof.scrape_amp, 0, 1),
    KNOB("prof.scrape_hz", prof.scrape_hz, 0, 200),
    KNOB("prof.spin_amp", prof.spin_amp, 0, 1),
    KNOB("prof.damper_lo", prof.damper_lo, 0, 1),
    KNOB("prof.damper_hi", prof.damper_hi, 0, 1),
    KNOB("prof.damper_kmh", prof.damper_kmh, 1, 500),
    KNOB("prof.friction", prof.friction, 0, 1),
    KNOB("prof.slew_rate[0]", prof.slew_rate[0], 0.1f, 1000),
    KNOB("prof.slew_rate[1]", prof.slew_rate[1], 0.1f, 1000),
    KNOB("prof.slew_rate[2]", prof.slew_rate[2], 0.1f, 1000),
    KNOB("prof.centre_amp", prof.centre_amp, 0, 1),
    KNOB("prof.centre_wheel", prof.centre_wheel, 1, 127),
    KNOB("prof.crash_kick_fields", prof.crash_kick_fields, 0, 100),
    KNOB("prof.arcade_torque", prof.arcade_torque, 0, 3),
    KNOB("prof.arcade_vib", prof.arcade_vib, 0, 1),
    KNOB("prof.arcade_loose", prof.arcade_loose, 0, 1),
    KNOB("prof.arcade_spring_ref", prof.arcade_spring_ref, 1, 255),
    KNOB("prof.car_kick", prof.car_kick, 0, 1),
    KNOB("prof.car_jolt", prof.car_jolt, 0, 1),
    KNOB("prof.car_jolt_hz", prof.car_jolt_hz, 0, 200),
};
#undef KNOB
#undef KNOB_INT

// ---- gains -----------------------------------------------------------------------------------

void ffb2_reference(ffb2_gains* gains) {
  for (int i = 0; i < k_ffb2_knobs; i++) {
    const ffb2_knob& k = ffb2_knobs[i];
    if (k.is_int) {
      *knob_int(gains, k) = int32_t(k_reference[i]);
    } else {
      *knob_float(gains, k) = k_reference[i];
    }
  }
}

// Answers 1 when the name is a knob and 0 when it is not, leaving the gains alone. An out-of-range
// value is clamped rather than refused and NaN becomes the minimum; the clamp comes before the
// integer cast, which truncates, so slew 1.9 becomes 1.
int ffb2_gain_set(ffb2_gains* gains, const char* name, double value) {
  if (!name) return 0;
  for (const ffb2_knob& k : ffb2_knobs) {
    if (std::strcmp(k.name, name) != 0) continue;
    double v = (std::isnan(value) || value < double(k.min)) ? double(k.min)
                                                            : std::fmin(double(k.max), value);
    if (k.is_int) {
      *knob_int(gains, k) = int32_t(v);
    } else {
      *knob_float(gains, k) = float(v);
    }
    return 1;
  }
  return 0;
}

// Starts from the reference, so the prof rows keep their reference values whatever was set before.
// Percentages become factors and then meet the knob's limits: a load of 200 becomes 2 and is held
// at 1.5.
void ffb2_gains_from_settings(ffb2_gains* gains, const kaltorrecomp_ffb2_settings* settings) {
  ffb2_reference(gains);
  if (!settings) return;
  ffb2_gain_set(gains, "steering_load", double(settings->load) / 100.0);
  ffb2_gain_set(gains, "road_detail", double(settings->road) / 100.0);
  ffb2_gain_set(gains, "impact", double(settings->impact) / 100.0);
  ffb2_gain_set(gains, "damping", double(settings->damping) / 100.0);
  ffb2_gain_set(gains, "road_mode", double(settings->road_mode));
  ffb2_gain_set(gains, "max_force", double(settings->maximum) / 100.0);
  ffb2_gain_set(gains, "slew", double(settings->slew));
}

void ffb2_gain_print(FILE* file, const ffb2_gains* gains) {
  // The row accessors need a writable record, so they work on a copy of the const one.
  ffb2_gains g = *gains;
  for (const ffb2_knob& k : ffb2_knobs) {
    if (k.is_int) {
      std::fprintf(file, "%s=%d\n", k.name, *knob_int(&g, k));
    } else {
      std::fprintf(file, "%s=%g\n", k.name, double(*knob_float(&g, k)));
    }
  }
}

// ---- the model -------------------------------------------------------------------------------

void ffb2_init(ffb2_state* state, uint32_t seed) {
  std::memset(state, 0, sizeof *state);
  state->initialised = 1;
  // A seed of 0 stands for the default seed.
  state->seed = seed ? seed : k_ffb2_seed;
  ffb2_reference(&state->gains);
  // Marks the interpolation as finished, so the first record starts from the zeroed targets.
  state->stepped = k_ffb2_field_s;
  state->prev_hit_1f7 = 255;
}

// Takes one telemetry record: works out new targets and amplitudes, restarts the interpolation and
// runs whatever part of the field ffb2_tick has not yet covered. Between records ffb2_tick moves
// the same state on in smaller steps, so both must be called one at a time on a state.
void ffb2_field(const kaltorrecomp_ffb_telemetry* t, const ffb2_gains* gains, ffb2_state* s,
                ffb2_out* out) {
  // 1. Gains and the interpolation's progress.
  ffb2_gains g;
  if (gains) {
    g = *gains;
  } else {
    ffb2_reference(&g);
  }
  clamp_gains(&g);
  // Must come before the gains are stored and stepped is read, because the set-up clears the whole
  // state and puts in the reference gains.
  if (!s->initialised) ffb2_init(s, 0);
  float alpha = s->stepped / k_ffb2_field_s;
  s->gains = g;
  const ffb2_profile& p = s->gains.prof;

  // 2-4. Gates, speed and the lateral demand.
  int active = word(t, c_in_race) != 0 && word(t, c_paused) == 0;
  int car_state = word(t, c_state);
  float v = float(clampi(word(t, c_speed_kmh), 0, 600));
  float a = finite_in(fword(t, c_front_lateral), k_big);
  float grip = finite_in(fword(t, c_front_grip), k_big);
  // Almost no grip would make the quotient explode, so it counts as no demand, which leaves the
  // trail at its full 1.
  float demand = grip > 0.001f ? std::fmin(std::fabs(a) / grip, 10.0f) : 0.0f;

  // 5-8. Self-aligning torque.
  float trail = trail_of(p, demand);
  wheel_flags w = wheels_of(t);
  int front_ground = w.ground[0] + w.ground[1];
  // One front wheel on the ground lies midway between both and none: with the reference air_trail
  // of 0.3 the factors are 1, 0.65 and 0.3.
  float contact = front_ground == 2 ? 1.0f : front_ground == 1 ? (p.air_trail + 1.0f) / 2.0f
                                                               : p.air_trail;
  float ramp = clampf(v / p.sat_ramp_kmh, 0.0f, 1.0f);
  float c = finite_in(fword(t, c_front_cornering), k_big);
  // With the reference knobs, a cornering value of 1000 at trail 0.65, both wheels down and 30
  // km/h gives 1000 / 2000 x 0.65 x 0.5 = 0.1625. steering_load is applied after the clamp, so it
  // can lift the result above sat_max.
  float sat = clamp_nan_lo(p.sat_sign * c / p.sat_force_ref * trail * contact * ramp, -p.sat_max,
                           p.sat_max) *
              g.steering_load;

  // 9. Drift from the filtered rear yaw rate.
  float y = float(clampi(word(t, c_rear_yaw_rate), -32768, 32767));
  float f = s->yaw_filtered + (y - s->yaw_filtered) * p.drift_filter;
  float excess = 0.0f;
  if (active && car_state == 0) {
    // The deadband is subtracted, so the force grows from 0 at its edge instead of jumping. With
    // the reference knobs, a filtered rate of 200 leaves 184, or about -0.53, held at -0.45 from
    // 60 km/h up; at 30 km/h it is about -0.26.
    excess = signf(f) * std::fmax(std::fabs(f) - p.drift_deadband, 0.0f);
  } else {
    // Clearing the filter keeps the yaw of an earlier slide from returning as force once drift is
    // allowed again.
    f = 0.0f;
  }
  s->yaw_filtered = f;
  float j = excess * p.drift_sign / p.drift_rate_ref;
  float drift_ramp = v / p.drift_ramp_kmh;
  if (drift_ramp <= 1.0f) j *= drift_ramp;
  float drift = clampf(j, -p.drift_max, p.drift_max) * g.steering_load;

  // 10. Targets of sat, drift, spin and centre.
  float target[k_ffb2_terms] = {};
  int spinning = word(t, c_spin_hold) >= 1;
  if (spinning) {
    float angle = float(clampi(word(t, c_spin_angle), -32768, 32767));
    // The angle gives the direction, never the strength: the push is a fixed amount against its
    // sign. Drift and centring stay 0 during a spin.
    target[k_ffb2_spin] = angle == 0.0f ? 0.0f : -signf(angle) * p.spin_amp * g.impact;
    target[k_ffb2_sat] = car_state == 0 ? sat : 0.0f;
  } else if (active && car_state == 0) {
    target[k_ffb2_sat] = sat;
    target[k_ffb2_drift] = drift;
    // A light spring for a moving car whose front wheels report exactly no force, when the
    // aligning torque is 0 too. With the reference knobs, wheel 32 at 60 km/h gives -0.05.
    if (v > 0.0f && c == 0.0f && a == 0.0f) {
      float wheel = float(clampi(word(t, c_wheel), -127, 127));
      target[k_ffb2_centre] = -p.centre_amp * clampf(wheel / p.centre_wheel, -1.0f, 1.0f) * ramp;
    }
  }
  // Zero targets let these terms fade out over the next field, while the amplitudes cleared
  // further down stop at once.
  if (!active) target[k_ffb2_sat] = target[k_ffb2_drift] = target[k_ffb2_spin] =
      target[k_ffb2_centre] = 0.0f;

  // 11. The drive board's torque, spring and vibration.
  if (active && word(t, k_ffb_tel_board_on) != 0) {
    target[k_ffb2_arcade] = float(clampi(word(t, k_ffb_tel_board_torque), -128, 127)) * g.impact *
                            p.arcade_torque / 127.0f;
    float spring = float(clampi(word(t, k_ffb_tel_board_spring), 0, 255));
    float held = clampf(spring / p.arcade_spring_ref, 0.0f, 1.0f);
    // A weak board spring loosens the aligning torque. With the reference 0.35 and 207, spring 0
    // keeps 35 percent of it, 69 about 57 percent, and 207 or more all of it.
    target[k_ffb2_sat] *= (1.0f - p.arcade_loose) * held + p.arcade_loose;
    s->board_vib = float(clampi(word(t, k_ffb_tel_board_vib), 0, 255)) * g.road_detail *
                   p.arcade_vib / 255.0f;
  } else {
    s->board_vib = 0.0f;
  }

  // 12. Restart the interpolation from where the last one had got to.
  float reached = clamp_nan_lo(alpha, 0.0f, 1.0f);
  // Starting from the value reached, not from the old target, keeps a term from jumping when a
  // record comes early: halfway from 0 to 0.6, the new start is 0.3.
  for (int i = 0; i < k_ffb2_terms; i++) {
    s->start[i] = s->start[i] + (s->target[i] - s->start[i]) * reached;
    s->target[i] = target[i];
  }
  s->stepped = 0.0f;

  // 13-16. Road, thumps and hits.
  road_amplitudes(s, t, w, v);
  thumps(s, t, w, active && g.road_mode == 1 && s->have_prev);
  hits(s, t, active, spinning);
  // Set after thumps and hits, which both need to know that this was the first record.
  s->have_prev = 1;
  // The road amplitudes were worked out without regard to the race state, so this has to follow
  // them.
  if (!active) {
    s->classic_vib = s->rough_l = s->rough_r = s->kerb_l = s->kerb_r = 0.0f;
    s->thump_l = s->thump_r = s->impact_env = s->jolt_env = s->scrape_amp = 0.0f;
  }

  // 17. Conditions.
  float full = clampf(v / p.damper_kmh, 0.0f, 1.0f);
  // Neither damper nor friction enters T; they are handed out beside it. With the reference knobs,
  // 100 km/h gives 0.5 x (0.05 + 0.25 x 0.5) = 0.0875.
  s->damper = active ? g.damping * (p.damper_lo + (p.damper_hi - p.damper_lo) * full)
                     : g.damping * p.damper_lo;
  s->friction = g.damping * p.friction;
  s->sat_trail = trail;
  s->demand = demand;

  // 18. The rest of the field not already ticked.
  float rest = k_ffb2_field_s - s->ticked;
  s->ticked = 0.0f;
  if (!(rest > 0.0f) || !std::isfinite(rest)) rest = 0.0f;
  if (rest > 1.0f) rest = 1.0f;
  run_steps(s, rest, out);
}

void ffb2_tick(ffb2_state* state, double dt, ffb2_out* out) {
  if (!state->initialised) ffb2_init(state, 0);
  if (dt > 0.0 && std::isfinite(dt)) {
    state->ticked += float(dt);
    run_steps(state, float(std::fmin(dt, 1.0)), out);
  } else {
    // A zero, negative or non-finite dt advances nothing and just refreshes the output.
    step(state, 0.0f, out);
  }
}

// ---- the telemetry log -----------------------------------------------------------------------

namespace {

// The order must match the values array in ffb2_csv_row, which is written by position.
const char* const k_breakdown_names =
    "sat,drift,road_l,road_r,impact,scrape,spin,sum,T,damper,friction,sat_trail,demand,centre,"
    "arcade";

bool line_end(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// The name ends at a comma, not at a null, so the length is compared as well; a prefix such as
// surf does not match surf0. Unknown names give -1.
int column_named(const char* name, size_t length) {
  for (int i = 0; i < k_ffb_tel_words; i++) {
    const char* col = ffb2_tel_cols[i].name;
    if (std::strlen(col) == length && std::memcmp(col, name, length) == 0) return i;
  }
  return -1;
}

// Casting a double outside the int32 range is undefined, so it is pinned to the nearest end first.
// NaN would pass both tests, so the caller has to refuse it beforehand.
int32_t saturate_i32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

}  // namespace

void ffb2_csv_header(FILE* file) {
  for (const ffb2_tel_col& c : ffb2_tel_cols) std::fprintf(file, "%s,", c.name);
  std::fprintf(file, "%s\n", k_breakdown_names);
}

void ffb2_csv_row(FILE* file, const kaltorrecomp_ffb_telemetry* t, const ffb2_out* o) {
  for (int i = 0; i < k_ffb_tel_words; i++) {
    if (ffb2_tel_cols[i].is_float) {
      // Nine significant digits are enough to read the same float back.
      std::fprintf(file, "%.9g,", double(fword(t, i)));
    } else {
      std::fprintf(file, "%d,", word(t, i));
    }
  }
  const float values[15] = {o->sat,    o->drift, o->road_l,   o->road_r, o->impact,
                            o->scrape, o->spin,  o->sum,      o->T,      o->damper,
                            o->friction, o->sat_trail, o->demand, o->centre, o->arcade};
  for (int i = 0; i < 15; i++) std::fprintf(file, i ? ",%.6f" : "%.6f", double(values[i]));
  std::fprintf(file, "\n");
}

// Keeps one entry per field, with -1 for names that are not telemetry columns, so positions still
// line up with the rows: steer,foo,rpm maps to 5, -1, 62. Answers 1 when at least one name was
// known.
int ffb2_csv_parse_header(const char* line, ffb2_csv_map* map) {
  map->count = 0;
  if (!line || line_end(*line)) return 0;
  int mapped = 0;
  const char* p = line;
  while (map->count < k_ffb2_csv_fields_max) {
    const char* end = p;
    while (*end != ',' && !line_end(*end)) end++;
    int column = column_named(p, size_t(end - p));
    map->column[map->count++] = column;
    if (column >= 0) mapped = 1;
    // A comma at the very end of the line adds no empty field.
    if (*end != ',' || line_end(end[1])) break;
    p = end + 1;
  }
  return mapped;
}

int ffb2_csv_parse_row(const char* line, const ffb2_csv_map* map,
                       kaltorrecomp_ffb_telemetry* t) {
  // A line that does not start like a number, such as a header, is refused before the record is
  // touched. A failure further on leaves the record partly filled, so it must not be used after a
  // 0.
  if (!line || !((*line >= '0' && *line <= '9') || *line == '-')) return 0;
  *t = kaltorrecomp_ffb_telemetry{};
  int read = 0;
  const char* p = line;
  for (int i = 0; i < map->count && i < k_ffb2_csv_fields_max; i++) {
    char* end = nullptr;
    double v = std::strtod(p, &end);
    // An empty or non-numeric field refuses the row, even in a column the map ignores.
    if (end == p) return 0;
    read = 1;
    int column = map->column[i];
    if (column >= 0 && column < k_ffb_tel_words) {
      if (ffb2_tel_cols[column].is_float) {
        float f = float(v);
        std::memcpy(&t->words[column], &f, sizeof f);
      } else {
        if (!std::isfinite(v)) return 0;
        t->words[column] = saturate_i32(v);
      }
    }
    // A row shorter than the header is accepted; the columns it does not reach stay 0.
    if (*end != ',' || end[1] == '\0') return 1;
    p = end + 1;
  }
  return read;
}
