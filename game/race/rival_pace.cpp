// The rivals' pace: the catch-up offset that waits for or chases the
// player (or, in a linked race, follows the line-up's distances), the
// traffic watch of the undrawn rivals that brakes ahead of a meeting with
// the player or behind a slower car in the lane, and the target pace that
// the speed step moves toward.
#include <cmath>

#include "game/race/race_cars.h"
#include "game/race/rivals.h"
#include "game/race/rivals_map.h"
#include "game/system/trig.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::sub;

constexpr uint32_t k_mask_linked_attract = 0x80000000u >> 13;
// More units than this in the race make it a linked race.
constexpr uint32_t k_single_unit = 1;
// Ring gaps to the player up to this one predict a meeting with it.
constexpr uint32_t k_watch_player_gap = 4;
// The car ahead is watched from this place on, and only when it lies at
// a plausible record address (above this one).
constexpr uint32_t k_watch_place_first = 5;
constexpr uint32_t k_watch_address_least = 0x95;
// Fields ahead the meeting is predicted.
constexpr int k_predict_fields = 3;
// Places up to this one brake with the stronger value.
constexpr uint32_t k_brake_strong_place_most = 19;
constexpr uint32_t k_brake_strong = 5;
constexpr uint32_t k_brake_weak = 4;

uint32_t player() { return kt_r32(k_player_car); }
double rf(uint32_t address) { return kt_rf32(address); }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The linked race's target: the line-up's distance less ours, as an entry
// of the table of offsets by distance.
void handicap_linked(uint32_t car) {
  const int32_t lineup = kt_rs16(car + k_car_lineup_distance);
  const int32_t ours = int32_t(kt_r32(car + k_car_race_distance));
  const int32_t e = clamp(int32_t(uint32_t(lineup) - uint32_t(ours)), -k_offsets_by_distance_end,
                          k_offsets_by_distance_end);
  kt_w32(car + k_car_target_offset, kt_r32(k_offsets_by_distance + uint32_t(4 * e)));
  handicap_step(car, k_offset_step_linked_low_k, k_offset_step_linked_high_k);
}

// A single race's new target from the player's lead in nodes, held to the
// window of the number of cars drawn and corrected by the place difference.
void handicap_new_target(uint32_t car) {
  const uint32_t p = player();
  if (kt_r32(p + k_car_flags) & k_car_flag_against_path) {
    kt_w32(car + k_car_target_offset, kt_r32(k_image_zero));
    return;
  }
  int32_t lead = int32_t(kt_r32(p + k_car_race_distance) - kt_r32(car + k_car_race_distance));
  const uint32_t drawn = kt_r8(k_drawn_car_count);
  const int32_t lo = int8_t(kt_r8(k_lead_windows + 2 * drawn));
  const int32_t hi = int32_t(kt_r8(k_lead_windows + 2 * drawn + 1));
  lead = lead < lo ? lo : (lead < hi ? lead : hi);
  const int32_t places = int32_t(kt_r8(p + k_car_place)) - int32_t(kt_r8(car + k_car_place));
  const int32_t v = clamp(lead + int8_t(kt_r8(k_lead_by_place + uint32_t(places))),
                          -k_offsets_by_lead_end, k_offsets_by_lead_end);
  kt_w32(car + k_car_target_offset, kt_r32(k_offsets_by_lead + uint32_t(4 * v)));
}

}  // namespace

// ---- pace ------------------------------------------------------------------------------------

double car_path_speed(uint32_t car) {
  return rf(kt_r32(car + k_car_lane_table) + kt_r16(car + k_car_node_row) + 12);
}

void rival_pace_by_path(uint32_t car) {
  rival_car_handicap(car);
  kt_dcall(k_fn_rival_watch_traffic, [car] { rival_watch_traffic(car); });
  const double target =
      add(mul(car_path_speed(car), rf(car + k_car_pace_factor)), rf(car + k_car_pace_offset));
  kt_wf32(car + k_car_target_speed, target);
  static_cast<void>(car_speed_step(car));
}

void rival_car_handicap(uint32_t car) {
  if (kt_r8(k_link_racers) > k_single_unit) {
    handicap_linked(car);
    return;
  }
  if ((kt_r32(k_state_mask) & k_mask_linked_attract) &&
      int32_t(kt_r32(car + k_car_race_distance)) != kt_rs16(car + k_car_lineup_distance)) {
    handicap_linked(car);
    return;
  }
  // A NaN difference is not equal: the offset keeps stepping.
  const double left = sub(rf(car + k_car_target_offset), rf(car + k_car_pace_offset));
  if (left != rf(k_image_zero)) {
    handicap_step(car, k_offset_step_low_k, k_offset_step_high_k);
    return;
  }
  handicap_new_target(car);
}

void handicap_step(uint32_t car, uint32_t low, uint32_t high) {
  double d = sub(rf(car + k_car_target_offset), rf(car + k_car_pace_offset));
  if (d < rf(low)) d = rf(low);
  if (d >= rf(high)) d = rf(high);
  kt_wf32(car + k_car_pace_offset, add(rf(car + k_car_pace_offset), d));
}

void rival_brake_ease(uint32_t car) {
  const uint32_t brake = kt_r32(car + k_car_brake);
  if (brake != 0) kt_w32(car + k_car_brake, brake - 1);
}

// ---- traffic -------------------------------------------------------------------------------

uint32_t rival_car_ahead_to_watch(uint32_t car, uint32_t p) {
  const uint32_t ahead = kt_r32(car + k_car_next);
  if (kt_r8(car + k_car_lap_shown) == 0) return 0;
  if (kt_r8(car + k_car_place) < k_watch_place_first) return 0;
  if (ahead == p) return 0;
  if (int32_t(kt_r32(car + k_car_speed)) < int32_t(kt_r32(ahead + k_car_speed))) return 0;
  if (ahead <= k_watch_address_least) return 0;
  const double apart = sub(rf(car + k_car_road_lateral), rf(ahead + k_car_road_lateral));
  if (std::fabs(apart) > rf(k_lane_width_k)) return 0;
  return ahead;
}

uint32_t rival_brake(uint32_t car) {
  const uint32_t b =
      kt_r8(car + k_car_place) <= k_brake_strong_place_most ? k_brake_strong : k_brake_weak;
  kt_w32(car + k_car_brake, b);
  kt_w8(car + k_car_level_count, b);
  return b;
}

uint32_t rival_brake_if_near(uint32_t car, uint32_t other) {
  const double dx = sub(rf(other + k_car_x), rf(car + k_car_x));
  const double dz = sub(rf(other + k_car_z), rf(car + k_car_z));
  const double distance = vorn_sqrtf(float(add(mul(dx, dx), mul(dz, dz))));
  if (distance > rf(k_far_distance_k)) return 0;
  return rival_brake(car);
}

namespace {

double distance2(double dx, double dz) { return add(mul(dx, dx), mul(dz, dz)); }

// The squared horizontal distance of the car and the player car, both
// moved t fields on by their own velocities.
double predicted_distance2(uint32_t car, uint32_t p, double t) {
  const double kx = add(rf(car + k_car_x), mul(t, rf(car + k_car_vx)));
  const double kz = add(rf(car + k_car_z), mul(t, rf(car + k_car_vz)));
  const double px = add(rf(p + k_car_x), mul(t, rf(p + k_car_vx)));
  const double pz = add(rf(p + k_car_z), mul(t, rf(p + k_car_vz)));
  return distance2(sub(kx, px), sub(kz, pz));
}

}  // namespace

void rival_watch_traffic(uint32_t car) {
  if (kt_r8(car + k_car_detail_tier) != 0) return;
  const uint32_t p = player();
  if (rival_ring_gap(car, p) > k_watch_player_gap) {
    const uint32_t ahead = rival_car_ahead_to_watch(car, p);
    if (ahead != 0) static_cast<void>(rival_brake_if_near(car, ahead));
    return;
  }
  const double now =
      distance2(sub(rf(car + k_car_x), rf(p + k_car_x)), sub(rf(car + k_car_z), rf(p + k_car_z)));
  double next[k_predict_fields];
  for (int t = 0; t < k_predict_fields; t++) next[t] = predicted_distance2(car, p, t + 1);
  if (next[0] > add(now, rf(k_parting_margin_k))) return;
  const double meet = kt_r8(car + k_car_place) < k_watch_place_first
                          ? rf(k_meet_distance2_front_k)
                          : rf(k_meet_distance2_back_k);
  for (int t = 0; t < k_predict_fields; t++) {
    if (next[t] < meet) {
      static_cast<void>(rival_brake(car));
      return;
    }
  }
}
