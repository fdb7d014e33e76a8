// Dead reckoning of the remote cars: decoding a car image into a sample,
// the sample history, the estimator and the presentation that writes the
// predicted car back with its correction blended out. The estimate works in
// doubles; the image gets single-precision words, rounded once from them.
#include "link/modern/dead_reckoning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "runtime/ppc/bits.h"

// ---- the car image ------------------------------------------------------------------

uint32_t link_dr_rd32(link_dr_image_view data, uint32_t offset) {
  return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
         uint32_t(data[offset + 3]) << 24;
}

void link_dr_wr32(link_dr_image data, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) data[offset + i] = uint8_t(value >> (8 * i));
}

namespace {

// Guest bytes and halfwords, each byte at its guest offset XOR 3.
uint8_t rd8(link_dr_image_view data, uint32_t offset) { return data[offset ^ 3]; }
void wr8(link_dr_image data, uint32_t offset, uint8_t value) { data[offset ^ 3] = value; }
uint16_t rd16(link_dr_image_view data, uint32_t offset) {
  return uint16_t(rd8(data, offset) << 8 | rd8(data, offset + 1));
}
void wr16(link_dr_image data, uint32_t offset, uint16_t value) {
  wr8(data, offset, uint8_t(value >> 8));
  wr8(data, offset + 1, uint8_t(value));
}
double rdf(link_dr_image_view data, uint32_t offset) { return kt_bits_float(link_dr_rd32(data, offset)); }
void wrf(link_dr_image data, uint32_t offset, double value) {
  link_dr_wr32(data, offset, kt_float_bits(static_cast<float>(value)));
}

// A peer's value, or 0 when it is not finite or too large.
double judged(double value, double most) { return std::isfinite(value) && std::fabs(value) <= most ? value : 0.0; }

constexpr double k_turn = 65536.0;
constexpr double k_pi = 3.14159265358979323846;

// An angle or an angle difference in -32,768 to 32,768.
double wrap_angle(double v) { return v - k_turn * std::floor((v + 32768.0) / k_turn); }
int32_t wrap_angle_diff(int32_t a, int32_t b) { return kt_angle16(uint32_t(a - b)); }
// A direction difference in -pi to pi.
double wrap_pi(double a) {
  if (a > k_pi) return a - 2 * k_pi;
  if (a < -k_pi) return a + 2 * k_pi;
  return a;
}
// An angle rounded into its 16-bit word.
uint16_t angle_word(double v) { return uint16_t(kt_round_i32(wrap_angle(v))); }

}  // namespace

// ---- samples and parameters --------------------------------------------------------------

void link_dr_decode(link_dr_image_view image, link_dr_sample* s) {
  s->x = judged(rdf(image, k_dr_at_x), k_link_dr_position_most);
  s->y = judged(rdf(image, k_dr_at_y), k_link_dr_position_most);
  s->z = judged(rdf(image, k_dr_at_z), k_link_dr_position_most);
  s->vx = judged(rdf(image, k_dr_at_vx), k_link_dr_velocity_most);
  s->vy = judged(rdf(image, k_dr_at_vy), k_link_dr_velocity_most);
  s->vz = judged(rdf(image, k_dr_at_vz), k_link_dr_velocity_most);
  s->heading = int16_t(rd16(image, k_dr_at_heading));
  s->angle2 = int16_t(rd16(image, k_dr_at_angle2));
  for (int i = 0; i < 4; ++i) s->extra[i] = int16_t(rd16(image, k_dr_at_extra + 2 * uint32_t(i)));
  s->counter = int32_t(link_dr_rd32(image, k_dr_at_counter));
  s->reset_a = rd16(image, k_dr_at_reset_a);
  s->reset_b = rd8(image, k_dr_at_reset_b);
  // The height word is a position too: the game shows it as one.
  s->height = judged(rdf(image, k_dr_at_height), k_link_dr_position_most);
  s->word144 = link_dr_rd32(image, k_dr_at_word144);
  s->flags = link_dr_rd32(image, k_dr_at_flags);
  s->word76 = link_dr_rd32(image, k_dr_at_word76);
}

void link_dr_params_default(link_dr_params* p) {
  *p = link_dr_params{};
  p->gravity = k_link_dr_gravity;
  p->air = k_link_dr_air;
  p->height = 1;
  p->lead = k_link_dr_lead;
  p->blend = k_link_dr_blend;
  p->snap = k_link_dr_snap;
  p->cap = k_link_dr_cap;
  p->blend_floor = k_link_dr_blend_floor;
}

int link_dr_params_env(link_dr_params* p, const char* text) {
  double v[6] = {};
  const int n = text ? std::sscanf(text, "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) : 0;
  if (n >= 1 && std::isfinite(v[0])) p->lead = v[0];
  if (n >= 2 && v[1] >= 1) p->blend = kt_sat_i32(v[1]);
  if (n >= 3 && v[2] > 0) p->snap = v[2];
  if (n >= 4 && v[3] >= 0) p->cap = v[3];
  if (n >= 5) p->mode = kt_sat_i32(v[4]);
  if (n >= 6 && v[5] >= 0) p->blend_floor = v[5];
  return n < 0 ? 0 : n;
}

link_ground_probe link_dr_probe_for(int height, int game_state, link_ground_probe installed) {
  return height && game_state >= 19 && game_state <= 22 ? installed : nullptr;
}

// ---- the sample history --------------------------------------------------------------------

void link_dr_reset(link_dr_state* state) { std::memset(state, 0, sizeof *state); }

int link_dr_take(link_dr_state* state, link_dr_image_view image, uint32_t field) {
  link_dr_input& in = state->now;
  if (in.count > 0 && field <= in.field[0]) {
    const int64_t behind = int64_t(field) - int64_t(in.field[0]);
    return int(std::max<int64_t>(behind, INT32_MIN));
  }
  if (in.count >= 2) {
    in.field[2] = in.field[1];
    in.sample[2] = in.sample[1];
  }
  in.field[1] = in.field[0];
  in.sample[1] = in.sample[0];
  in.field[0] = field;
  link_dr_decode(image, &in.sample[0]);
  in.count = std::min(in.count + 1, k_link_dr_samples);
  return 2;
}

// ---- the estimator ---------------------------------------------------------------------------

namespace {

struct usable_samples {
  int64_t d1, d2;
  bool two, three;
};

usable_samples usable(const link_dr_input& in) {
  usable_samples u{};
  u.d1 = int64_t(in.field[0]) - int64_t(in.field[1]);
  u.d2 = int64_t(in.field[1]) - int64_t(in.field[2]);
  u.two = in.count >= 2 && u.d1 >= 1 && u.d1 <= 8;
  u.three = u.two && in.count == 3 && u.d2 >= 1 && u.d2 <= 8;
  return u;
}

constexpr double k_turn_speed_least = 0.05;
constexpr double k_turn_least = 1e-7;
constexpr double k_turn_most = 0.08;

// The change of horizontal direction from velocity (ax, az) to (bx, bz),
// or nothing (false) when either is too slow to have one.
bool direction_change(double ax, double az, double bx, double bz, double* change) {
  if (!(std::sqrt(ax * ax + az * az) > k_turn_speed_least) || !(std::sqrt(bx * bx + bz * bz) > k_turn_speed_least))
    return false;
  *change = wrap_pi(std::atan2(bz, bx) - std::atan2(az, ax));
  return true;
}

// Velocity and turn rate (radians per field, 0 none) by the params' mode.
void velocity(const link_dr_input& in, const usable_samples& u, int32_t mode, double v[3], double* w) {
  const link_dr_sample &s0 = in.sample[0], &s1 = in.sample[1], &s2 = in.sample[2];
  const double d1 = double(u.d1), d2 = double(u.d2);
  if (mode < 2 && u.two) {
    v[0] = (s0.x - s1.x) / d1;
    v[1] = (s0.y - s1.y) / d1;
    v[2] = (s0.z - s1.z) / d1;
  } else {
    v[0] = s0.vx;
    v[1] = s0.vy;
    v[2] = s0.vz;
  }
  *w = 0;
  double change = 0;
  if (mode == 1 && u.three &&
      direction_change((s1.x - s2.x) / d2, (s1.z - s2.z) / d2, v[0], v[2], &change)) {
    *w = change / ((d1 + d2) / 2);
  } else if (mode == 3 && u.two && direction_change(s1.vx, s1.vz, s0.vx, s0.vz, &change)) {
    *w = change / d1;
  }
}

// The horizontal way covered in t fields at velocity (vx, vz) turning by w
// a field: the velocity turned field by field and summed.
void horizontal(double vx, double vz, double w, double t, double* dx, double* dz) {
  if (std::fabs(w) < k_turn_least) {
    *dx = vx * t;
    *dz = vz * t;
    return;
  }
  w = std::clamp(w, -k_turn_most, k_turn_most);
  const double a = w * (t + 1) / 2;
  const double k = std::sin(w * t / 2) / std::sin(w / 2);
  *dx = (vx * std::cos(a) - vz * std::sin(a)) * k;
  *dz = (vx * std::sin(a) + vz * std::cos(a)) * k;
}

// The rates a field of the angles and values (0 with fewer than two samples).
constexpr double k_angle_rate_most = 2048;
constexpr double k_counter_rate_most = 4096;
constexpr double k_unlimited = std::numeric_limits<double>::infinity();
double angle_rate(int32_t a, int32_t b, const usable_samples& u, double most) {
  const double rate = double(wrap_angle_diff(a, b)) / double(u.d1);
  return std::fabs(rate) > most ? 0.0 : rate;
}

void ground(const link_dr_input& in, const usable_samples& u, const link_dr_params& p, link_dr_estimate* e) {
  const link_dr_sample &s0 = in.sample[0], &s1 = in.sample[1];
  if (!in.ground.valid || !p.ground) return;
  double h = 0;
  if (p.ground(e->x, s0.y, e->z, &h)) e->y = h + in.ground.offset;
  if (!in.ground.in_air) return;
  const double rate = u.two ? (s0.height - s1.height) / double(u.d1) : s0.vy;
  const double t = e->t;
  e->height_offset = std::max(rate * t + s0.height - p.gravity / 2 * t * t - e->y, in.ground.air_floor);
  e->airborne = 1;
}

}  // namespace

void raw_est(const link_dr_input& in, const link_dr_params& p, double target, link_dr_estimate* e) {
  *e = link_dr_estimate{};
  const link_dr_sample &s0 = in.sample[0], &s1 = in.sample[1];
  const usable_samples u = usable(in);
  e->gap = double(u.d1);

  double t = target - double(in.field[0]);
  if (t > in.base_lead + p.cap) {
    t = in.base_lead + p.cap;
    e->capped = 1;
  }
  e->t = t = std::max(t, -2.0);

  double v[3], w;
  velocity(in, u, p.mode, v, &w);
  double dx, dz;
  horizontal(v[0], v[2], w, t, &dx, &dz);
  e->x = s0.x + dx;
  e->y = s0.y + v[1] * t;
  e->z = s0.z + dz;
  e->height_offset = s0.height - s0.y;
  e->y_before_ground = e->y;
  ground(in, u, p, e);

  const double rate_heading = u.two ? angle_rate(s0.heading, s1.heading, u, k_angle_rate_most) : 0;
  const double rate_angle2 = u.two ? angle_rate(s0.angle2, s1.angle2, u, k_angle_rate_most) : 0;
  e->heading = s0.heading + rate_heading * t;
  e->angle2 = s0.angle2 + rate_angle2 * t;
  for (int i = 0; i < 4; ++i) {
    const double rate = u.two ? angle_rate(s0.extra[i], s1.extra[i], u, k_unlimited) : 0;
    e->extra[i] = s0.extra[i] + rate * t;
  }
  double rate_counter = u.two ? double(int64_t(s0.counter) - int64_t(s1.counter)) / double(u.d1) : 0;
  if (std::fabs(rate_counter) > k_counter_rate_most) rate_counter = 0;
  e->counter = s0.counter + rate_counter * t;
}

// ---- the presentation --------------------------------------------------------------------------

namespace {

// The ground under the newest sample, worked out once for it while a probe
// is given.
void update_ground(link_dr_state* st, const link_dr_params& p) {
  link_dr_input& in = st->now;
  if (!p.ground || (st->ground_computed && st->ground_field == in.field[0])) return;
  st->ground_computed = 1;
  st->ground_field = in.field[0];
  const link_dr_sample& s0 = in.sample[0];
  link_dr_ground& g = in.ground;
  g = link_dr_ground{};
  double h = 0;
  if (!p.ground(s0.x, s0.y, s0.z, &h)) return;
  g.valid = 1;
  g.offset = s0.y - h;
  const double height = s0.height - s0.y;
  if (p.air > 0 && height > p.air) {
    g.in_air = 1;
    g.air_floor = st->on_ground_height;
  } else {
    st->on_ground_height = height;
    g.air_floor = height;
  }
}

double estimate_value(const link_dr_estimate& e, int i) {
  const double values[k_link_dr_corrected] = {e.x, e.y, e.z, e.heading, e.angle2};
  return values[i];
}

// The correction this field shows (x, y, z, heading, angle 2), and the
// result of taking in a new sample when one came. The stored correction is
// the whole jump; a field shows its share of what is left.
int correct(link_dr_state* st, const link_dr_params& p, double target, const link_dr_estimate& e,
            double shown[k_link_dr_corrected]) {
  for (int i = 0; i < k_link_dr_corrected; ++i) shown[i] = 0;
  if (!st->presented) return k_dr_same;
  const int32_t blend = std::max(p.blend, 1);
  const double share = double(st->blend_left) / double(blend);
  if (st->shown.field[0] == st->now.field[0]) {
    for (int i = 0; i < k_link_dr_corrected; ++i) shown[i] = st->correction[i] * share;
    st->blend_left = std::max(st->blend_left - 1, 0);
    return k_dr_same;
  }
  link_dr_estimate old{};
  raw_est(st->shown, p, target, &old);
  double jump[k_link_dr_corrected];
  for (int i = 0; i < k_link_dr_corrected; ++i) {
    jump[i] = st->correction[i] * share + estimate_value(old, i) - estimate_value(e, i);
    if (i >= 3) jump[i] = wrap_angle(jump[i]);
  }
  const double d = std::sqrt(jump[0] * jump[0] + jump[2] * jump[2]);
  const link_dr_sample &was = st->shown.sample[0], &is = st->now.sample[0];
  int result = k_dr_new_sample;
  if (d > p.snap || old.capped) {
    result = k_dr_snapped;
  } else if ((was.reset_a == 0 && is.reset_a != 0) || (was.reset_b == 0 && is.reset_b != 0)) {
    result = k_dr_snapped_reset;
  }
  const bool blended = result == k_dr_new_sample && d > p.blend_floor;
  for (int i = 0; i < k_link_dr_corrected; ++i) st->correction[i] = shown[i] = blended ? jump[i] : 0.0;
  st->blend_left = blended ? blend - 1 : 0;
  if (result != k_dr_new_sample) st->snaps++;
  return result;
}

}  // namespace

namespace {

// The shown car into the image. A capped picture stands still where it is
// shown; any other is written two fields back along the sample's velocity,
// which the game then carries forward. Every word the decoding judges is
// written from the decoded sample or the estimate, so a peer's value that
// decoding refused never reaches the game.
void write_car(link_dr_image image, const link_dr_params& p, const link_dr_sample& s0, const link_dr_estimate& e,
               const double shown[k_link_dr_corrected]) {
  double x = e.x + shown[0], y = e.y + shown[1], z = e.z + shown[2];
  double vx = s0.vx, vy = s0.vy, vz = s0.vz;
  if (e.capped) {
    vx = vy = vz = 0;
    wrf(image, k_dr_at_pace, 0.0);
  } else {
    x -= 2 * vx;
    y -= 2 * vy;
    z -= 2 * vz;
  }
  wrf(image, k_dr_at_x, x);
  wrf(image, k_dr_at_y, y);
  wrf(image, k_dr_at_z, z);
  wrf(image, k_dr_at_vx, vx);
  wrf(image, k_dr_at_vy, vy);
  wrf(image, k_dr_at_vz, vz);
  wrf(image, k_dr_at_height, p.height ? y + e.height_offset : s0.height);
  wr16(image, k_dr_at_heading, angle_word(e.heading + shown[3]));
  wr16(image, k_dr_at_angle2, angle_word(e.angle2 + shown[4]));
  for (int i = 0; i < 4; ++i) wr16(image, k_dr_at_extra + 2 * uint32_t(i), angle_word(e.extra[i]));
  link_dr_wr32(image, k_dr_at_counter, uint32_t(kt_round_i32(e.counter)));
}

}  // namespace

int link_dr_present(link_dr_state* st, const link_dr_params& p, double target, link_dr_image image) {
  link_dr_input& in = st->now;
  if (in.count == 0) return k_dr_no_sample;
  update_ground(st, p);
  if (!st->presented || st->shown.field[0] != in.field[0]) in.base_lead = target - double(in.field[0]);

  link_dr_estimate e{};
  raw_est(in, p, target, &e);
  double shown[k_link_dr_corrected];
  int result = correct(st, p, target, e, shown);
  write_car(image, p, in.sample[0], e, shown);

  if (e.capped) {
    result += k_dr_capped;
    st->capped++;
    st->capped_run++;
    st->capped_run_longest = std::max(st->capped_run_longest, st->capped_run);
  } else {
    st->capped_run = 0;
  }
  if (e.airborne) st->airborne++;
  st->shown = in;
  st->presented = 1;
  st->presentations++;
  st->last_x = e.x;
  st->last_y = e.y;
  st->last_z = e.z;
  st->last_lead = target - double(in.field[0]);
  st->last_result = result;
  return result;
}
