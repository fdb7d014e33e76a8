// The modern force model: turns the game's per-field telemetry of the
// player car into a steering torque and its fifteen-term breakdown, and
// between records synthesises oscillations, noise, decaying impacts and a
// slew-limited torque in small time steps. Pure computation on a state
// record the caller owns: no device, no clock, no global state, no
// allocation. Also the comma-separated telemetry log format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/core/port_records.h"

// ---- the game's records ---------------------------------------------------------------

// The game's settings (kaltorrecomp_ffb2_settings) and the player car's
// telemetry record (kaltorrecomp_ffb_telemetry, k_ffb_tel_*) are the port's
// records: runtime/core/port_records.h.

struct ffb2_tel_col {
  const char* name;
  uint32_t is_float;
  uint64_t offset;  // bytes into kaltorrecomp_ffb_telemetry
};
extern const ffb2_tel_col ffb2_tel_cols[k_ffb_tel_words];

// ---- the tuning -----------------------------------------------------------------------

// The fifty profile constants; a knob's name is "prof." and the field's.
struct ffb2_profile {
  float sat_force_ref, sat_sign, sat_peak_lo, sat_peak_hi, sat_trail_min, sat_ramp_kmh, sat_max;
  float drift_rate_ref, drift_sign, drift_ramp_kmh, drift_deadband, drift_max, drift_filter;
  float kerb_amp, kerb_rear, kerb_pitch, kerb_side, kerb_classic_hz;
  float rough_amp, rough_kmh, rough_hz, vib_classic_hz;
  float thump_amp, thump_max, thump_hz, thump_tau;
  float air_trail, impact_ref, impact_max, impact_tau;
  float scrape_amp, scrape_hz, spin_amp;
  float car_kick, car_jolt, car_jolt_hz;
  float damper_lo, damper_hi, damper_kmh, friction;
  float slew_rate[3];
  float centre_amp, centre_wheel, crash_kick_fields;
  float arcade_torque, arcade_vib, arcade_loose, arcade_spring_ref;
};

// The seven user knobs, then the profile.
struct ffb2_gains {
  float steering_load, road_detail, impact, damping;
  int32_t road_mode;  // 1 ENHANCED, 0 CLASSIC
  float max_force;
  int32_t slew;  // 0 SOFT, 1 NORMAL, 2 SHARP
  ffb2_profile prof;
};
static_assert(sizeof(ffb2_gains) == 228);
static_assert(offsetof(ffb2_gains, prof) == 28);
static_assert(offsetof(ffb2_gains, prof.car_kick) == 160);
static_assert(offsetof(ffb2_gains, prof.damper_lo) == 172);
static_assert(offsetof(ffb2_gains, prof.slew_rate) == 188);
static_assert(offsetof(ffb2_gains, prof.arcade_spring_ref) == 224);

constexpr int k_ffb2_knobs = 57;
struct ffb2_knob {
  const char* name;
  uint32_t is_int;
  uint64_t offset;  // bytes into ffb2_gains
  float min, max;
};
extern const ffb2_knob ffb2_knobs[k_ffb2_knobs];

// ---- the breakdown and the state ---------------------------------------------------------

struct ffb2_out {
  float sat, drift, road_l, road_r, impact, scrape, spin, centre, arcade;
  float sum;       // of the nine before
  float T;         // the final torque, -1..1
  float damper;    // condition coefficients, 0..1
  float friction;
  float sat_trail;  // the trail factor of sat, 0..1
  float demand;     // the lateral demand ratio, 0..10
};
static_assert(sizeof(ffb2_out) == 15 * 4);

// The interpolated terms.
constexpr int k_ffb2_sat = 0, k_ffb2_drift = 1, k_ffb2_spin = 2, k_ffb2_centre = 3,
              k_ffb2_arcade = 4, k_ffb2_terms = 5;

// One user's model; all zero is uninitialised.
struct ffb2_state {
  int32_t initialised;
  uint32_t seed;
  ffb2_gains gains;  // clamped, from the last record
  float start[k_ffb2_terms], target[k_ffb2_terms];
  float stepped;  // seconds stepped since the last record
  float ticked;   // seconds ffb2_tick ticked since the last record
  float kerb_l, kerb_r, kerb_rate, rough_l, rough_r, scrape_amp, scrape_dir, classic_vib, board_vib;
  double kerb_phase, scrape_phase, vib_phase;
  float noise_l, noise_r, noise_gain;
  float impact_env, impact_dir, jolt_env;
  double jolt_phase;
  float thump_l, thump_r, thump_phase_l, thump_phase_r;
  float prev_T;
  float yaw_filtered;
  int32_t prev_level;
  int32_t prev_ground[4];
  float prev_height[4];
  int32_t have_prev;
  int32_t prev_hit_side, hit_repeats;
  int32_t prev_hit_1f7;
  float damper, friction, sat_trail, demand;
};

// One field's time, in seconds.
constexpr float k_ffb2_field_s = 0.017385f;
// The seed ffb2_init takes for 0.
constexpr uint32_t k_ffb2_seed = 96525006u;

// ---- the model ----------------------------------------------------------------------------

void ffb2_reference(ffb2_gains* gains);
// Finds a row by exact name and stores the value, limited to the row's
// range (below it or not a number: the minimum; integer rows truncate).
// 1 when found, 0 (nothing changed) otherwise.
int ffb2_gain_set(ffb2_gains* gains, const char* name, double value);
// The reference, then the game's settings (null: the reference alone).
void ffb2_gains_from_settings(ffb2_gains* gains, const kaltorrecomp_ffb2_settings* settings);
void ffb2_gain_print(FILE* file, const ffb2_gains* gains);
void ffb2_init(ffb2_state* state, uint32_t seed);
// Takes one record (gains null: the reference); out may be null.
void ffb2_field(const kaltorrecomp_ffb_telemetry* telemetry, const ffb2_gains* gains,
                ffb2_state* state, ffb2_out* out);
// Advances the model between records by dt seconds; out may be null.
void ffb2_tick(ffb2_state* state, double dt, ffb2_out* out);

// ---- the telemetry log -------------------------------------------------------------------

// A reader's map of a header's fields to telemetry columns (-1: none).
constexpr int k_ffb2_csv_fields_max = 160;
struct ffb2_csv_map {
  int32_t column[k_ffb2_csv_fields_max];
  int32_t count;
};

void ffb2_csv_header(FILE* file);
void ffb2_csv_row(FILE* file, const kaltorrecomp_ffb_telemetry* telemetry, const ffb2_out* out);
// 1 when a field of the line names a telemetry column; the map is filled
// either way.
int ffb2_csv_parse_header(const char* line, ffb2_csv_map* map);
// 1 when the row was read into *telemetry (cleared first).
int ffb2_csv_parse_row(const char* line, const ffb2_csv_map* map,
                       kaltorrecomp_ffb_telemetry* telemetry);
