// The race state (21) and the online race records: the clock, the ends of
// the race, the records watch over the other units' cars, the race results
// for the host, and the line fraction of a counted lap.
#include "game/race/race_run.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/drive.h"
#include "game/system/link.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"
#include "runtime/startup/port.h"
#include "runtime/startup/savestate.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

race_records_watch g_watch{};

// The ends of the race: the drive command every end queues, and the states
// of our finish and of a linked race ended otherwise (a single race whose
// clock ran out goes to the game over).
constexpr uint32_t k_drive_race_end = 201;
constexpr uint8_t k_state_our_finish = 22;
constexpr uint8_t k_state_link_end = 30;
// The sound of the single race's clock running out.
constexpr uint32_t k_sound_time_out = 0xAF0318;
// A unit record's running state of a unit that finished (22, 23) or is in
// its game over (26, 27).
constexpr uint8_t k_unit_finished = 22;
constexpr uint8_t k_unit_game_over = 26;
// The race-over word of the last lap completed, and its bit that makes
// our finish a record.
constexpr int32_t k_race_over_mark = -1;
constexpr uint32_t k_race_over_reported = 0x40000000u;

// The line-up: a byte a unit, eight at most; the records' +27 state, +40
// the clock keeper's race clock, +48 the cabinet number; 64 bytes a record.
constexpr uint32_t k_lineup_most = 8;
constexpr uint32_t k_unit_record_state = 27;
constexpr uint32_t k_unit_record_clock = 40;
constexpr uint32_t k_unit_record_cabinet = 48;
constexpr uint32_t k_unit_record_bytes = 64;
constexpr uint32_t k_units = 8;
// The cars the watch looks through, from the player car's.
constexpr uint32_t k_watched_cars = 8;
constexpr uint32_t k_unit_bits = 7;

// The watch's allowance of nodes a field, and its mark of a step that no
// lap wrap explains.
constexpr int64_t k_step_allowance = 7;
constexpr int32_t k_step_unexplained = 0x7FFF;

// The result record's kinds and checks.
constexpr uint8_t k_result_ours = 1;
constexpr uint8_t k_result_seen = 2;
constexpr uint8_t k_check_plausible = 0x01;
constexpr uint8_t k_check_steady = 0x02;
// The fraction field's largest value and the fraction it stands for.
constexpr uint16_t k_fraction_most = 0xFFFE;
constexpr double k_fraction_most_value = 0.99998;

uint8_t state_of(uint32_t record) { return kt_r8(record + k_unit_record_state); }
bool finished(uint8_t state) { return state == k_unit_finished || state == k_unit_finished + 1; }
bool game_over(uint8_t state) { return state == k_unit_game_over || state == k_unit_game_over + 1; }

void race_end(uint8_t state) {
  static_cast<void>(drive_cmd(k_drive_race_end));
  kt_w8(k_game_state, state);
}

void count_field() { kt_w32(k_race_fields, kt_r32(k_race_fields) + 1); }

// The diagnostic race field of a forced finish; negative when unset.
int32_t finish_at() {
  int32_t field = -1;
  if (!kt_switch_number(kt_sw::KT_DEBUG_FINISH_AT, &field)) return -1;
  return field;
}

// The car of linked unit `unit` (1 to 8): the first of the eight records
// from the player car's that a linked unit drives with that unit byte; 0
// for none.
uint32_t unit_car(uint32_t unit) {
  const uint32_t player = kt_r32(k_player_car);
  const uint32_t stride = kt_r32(player + k_car_stride);
  for (uint32_t i = 0; i < k_watched_cars; i++) {
    const uint32_t car = player + i * stride;
    if (kt_r32(car + k_car_state_routine) == k_car_routine_linked &&
        (kt_r8(car + k_car_link_unit) & k_unit_bits) + 1 == unit) {
      return car;
    }
  }
  return 0;
}

// ---- the records watch -------------------------------------------------------------

void watch_arm(uint32_t race_field, uint32_t link_field) {
  g_watch = {};
  g_watch.armed = 1;
  g_watch.go_field = link_field - race_field;
}

// One unit's car at distance d in race field rf.
void watch_unit(uint32_t unit, race_unit_watch& w, int32_t d, uint32_t rf) {
  if (!w.seen) {
    w.last_distance = d;
    w.last_field = rf;
    w.seen = 1;
    return;
  }
  if (d == w.last_distance) return;
  int64_t step = int64_t{d} - int64_t{w.last_distance};
  const int64_t dt = int64_t{rf - w.last_field};
  const int64_t allowance = k_step_allowance * (dt + 1);
  const int64_t length = static_cast<int32_t>(kt_r32(k_course_length));
  const int64_t half = length >> 1;
  int32_t adjust = w.lap_adjustment;
  auto within = [allowance](int64_t v) { return v >= -allowance && v <= allowance; };
  if (length > 0 && step > half && within(step - length)) {
    step -= length;
    adjust--;
  } else if (length > 0 && step < -half && within(step + length)) {
    step += length;
    adjust++;
  }
  w.lap_adjustment = static_cast<int8_t>(adjust);
  bool steady;
  if (w.lap_adjustment >= -1 && w.lap_adjustment <= 1) {
    if (step > w.largest_step) w.largest_step = static_cast<int32_t>(step);
    steady = within(step);
  } else {
    if (w.largest_step <= k_step_unexplained - 1) w.largest_step = k_step_unexplained;
    steady = allowance > k_step_unexplained - 1;
    if (!steady) step = k_step_unexplained;
  }
  if (!steady && !w.not_steady) {
    kt_log_write("[records] unit %d's car moved %d nodes in %d field%s (race field %u): not steady\n",
                 static_cast<int>(unit), static_cast<int>(step), static_cast<int>(dt),
                 dt == 1 ? "" : "s", rf);
    w.not_steady = 1;
  }
  w.last_distance = d;
  w.last_field = rf;
}

void records_watch() {
  const uint32_t rf = kt_r32(k_race_fields);
  const uint32_t lf = kaltorrecomp_hooks().link_field();
  if (rf == 0 || !g_watch.armed) watch_arm(rf, lf);
  for (uint32_t unit = 1; unit <= k_units; unit++) {
    const uint32_t car = unit_car(unit);
    if (car == 0) continue;
    watch_unit(unit, g_watch.units[unit - 1],
               static_cast<int32_t>(kt_r32(car + k_car_race_distance)), rf);
  }
  const int32_t at = finish_at();
  if (at >= 0 && static_cast<uint32_t>(at) == rf && kt_r8(k_car_number) == 0) {
    kt_w8(kt_r32(k_player_car) + k_car_lap_shown, kt_r8(k_race_laps));
    kt_w32(k_race_over, static_cast<uint32_t>(k_race_over_mark));
    kt_log_write("[records] KT_DEBUG_FINISH_AT: our car given its last lap at race field %u\n", rf);
  }
}

// ---- the race results --------------------------------------------------------------

link_race_result result_begin(uint8_t kind, uint8_t unit) {
  link_race_result r;
  std::memset(&r, 0, sizeof r);
  r.kind = kind;
  r.unit = unit;
  r.course = kt_r8(k_course);
  r.game_mode = kt_r8(k_game_mode);
  r.difficulty = kt_r8(k_difficulty);
  r.go_field = g_watch.go_field;
  return r;
}

void result_send(const link_race_result& r) {
  kaltorrecomp_hooks().link_result(&r);
  g_watch.armed = 0;
}

void send_our_finish() {
  link_race_result r = result_begin(k_result_ours, kt_r8(k_car_number) + 1);
  r.car = kt_r8(k_chosen_car);
  r.race_fields = kt_r32(k_race_fields);
  // The part of a field by which the car was past the line: the line
  // fraction +224 measures the time to the line, so a positive one (and
  // one that is not a number) gives 0.
  const double v = kt_rf32(kt_r32(k_player_car) + k_car_race_fraction);
  double shown = 0.0;
  if (v < -k_fraction_most_value) {
    r.fraction = k_fraction_most;
    shown = k_fraction_most_value;
  } else if (v < 0.0) {
    r.fraction = static_cast<uint16_t>(-v * 65536.0);
    shown = -v;
  }
  r.link_field = kaltorrecomp_hooks().link_field();
  kt_log_write("[records] our finish: %u race fields (+%.3f), GO field %u, finish field %u, "
               "course %u mode %u diff %u car %u\n",
               r.race_fields, shown, r.go_field, r.link_field, r.course, r.game_mode,
               r.difficulty, r.car);
  result_send(r);
}

void send_sighting(uint32_t cabinet) {
  const uint32_t unit = cabinet + 1;
  link_race_result r = result_begin(k_result_seen, static_cast<uint8_t>(unit));
  r.link_field = kaltorrecomp_hooks().link_field();
  const uint32_t car = unit_car(unit);
  if (car != 0) {
    const race_unit_watch& w = g_watch.units[unit - 1];
    const int32_t d = static_cast<int32_t>(kt_r32(car + k_car_race_distance));
    const uint32_t lap = kt_r8(car + k_car_lap_shown);
    const uint32_t laps = kt_r8(k_race_laps);
    const int64_t need =
        (int64_t{laps} - 1) * int64_t{static_cast<int32_t>(kt_r32(k_course_length))};
    if (lap >= laps && (d >= need || finish_at() >= 0)) r.checks |= k_check_plausible;
    if (w.seen && !w.not_steady) r.checks |= k_check_steady;
    kt_log_write("[records] unit %d reached the finish (its car: lap %u of %u, distance %d of %d "
                 "needed, largest step %d nodes%s)\n",
                 static_cast<int>(unit), lap, laps, d, static_cast<int>(need), w.largest_step,
                 w.not_steady ? ", NOT steady" : "");
  } else {
    kt_log_write("[records] unit %d reached the finish but its car is not ours to see\n",
                 static_cast<int>(unit));
  }
  result_send(r);
}

// ---- the race ----------------------------------------------------------------------

void single_race() {
  g_watch.armed = 0;
  kt_w8(k_rolling_start_flag, 0);
  const uint32_t player = kt_r32(k_player_car);
  if ((kt_r32(player + k_car_flags) & k_car_flag_in_pit) == 0) {
    const int32_t clock = static_cast<int32_t>(kt_r32(k_race_clock)) - 1;
    kt_w32(k_race_clock, static_cast<uint32_t>(clock));
    if (clock < 0) {
      static_cast<void>(drive_cmd(k_drive_race_end));
      race_sound(k_sound_time_out);
      kt_w8(k_game_state, k_state_game_over);
      return;
    }
  }
  if (kt_r32(k_race_over) != 0) {
    race_end(k_state_our_finish);
    return;
  }
  count_field();
}

// The race clock of a linked race: the line-up's first unit keeps it, the
// others copy the clock keeper's. False when the race ended.
bool linked_clock() {
  int32_t clock;
  if (kt_r8(k_link_racer_units) == kt_r8(k_link_own)) {
    clock = static_cast<int32_t>(kt_r32(k_race_clock)) - 1;
  } else {
    const uint32_t keeper = kt_r32(k_link_lineup);
    if (game_over(state_of(keeper))) {
      race_end(k_state_link_end);
      return false;
    }
    clock = static_cast<int32_t>(kt_r32(keeper + k_unit_record_clock));
  }
  kt_w32(k_race_clock, static_cast<uint32_t>(clock));
  if (clock < 0) {
    race_end(k_state_link_end);
    return false;
  }
  return true;
}

void linked_race(uint32_t units) {
  const bool online = kaltorrecomp_hooks().link_online_race() != 0;
  if (online) {
    records_watch();
  } else {
    g_watch.armed = 0;
  }
  kt_w8(k_rolling_start_flag, 0);
  if (!linked_clock()) return;
  const uint32_t over = kt_r32(k_race_over);
  if (over != 0) {
    if (g_watch.armed && online && (over & k_race_over_reported) != 0) send_our_finish();
    race_end(k_state_our_finish);
    return;
  }
  // The line-up and the cabinet numbers are the other units' data: only a
  // record among the eight and a cabinet number below eight are taken.
  const uint32_t lineup = units < k_lineup_most ? units : k_lineup_most;
  for (uint32_t j = 0; j < lineup; j++) {
    const uint32_t index = link_slot(kt_r8(k_link_racer_units + j));
    if (index >= k_units) continue;
    const uint32_t record = k_link_records + k_unit_record_bytes * index;
    if (!finished(state_of(record))) continue;
    const uint32_t cabinet = kt_r8(record + k_unit_record_cabinet);
    if (g_watch.armed && online && cabinet < k_units) send_sighting(cabinet);
    race_end(k_state_link_end);
    return;
  }
  count_field();
}

}  // namespace

void race_run() {
  const uint32_t units = kt_r8(k_link_racers);
  if (units <= 1) {
    single_race();
  } else {
    linked_race(units);
  }
}

// ---- the line fraction -------------------------------------------------------------

float car_line_fraction(uint32_t car) {
  const double k = quo(1.0, vorn_tan(kt_r16(car + k_car_travel_dir)));
  const uint32_t line = k_finish_lines + k_finish_line_bytes * kt_r8(k_course);
  const double p = kt_rf32(line);
  const double q = kt_rf32(line + 4);
  const double x = kt_rf32(car + k_car_x);
  const double z = kt_rf32(car + k_car_z);
  // h in double precision, then rounded once.
  const double h = kt_single(kt_nan_of(kt_fmul(k, x) - z, kt_fmul(k, x), z));
  const double cross_x = quo(add(q, h), sub(k, p));
  const double cross_z = sub(mul(k, cross_x), h);
  const double dx = sub(cross_x, x);
  const double dz = sub(cross_z, z);
  const double dist = vorn_sqrt_keep(add(mul(dx, dx), mul(dz, dz)));
  double m = quo(dist, kt_rf32(car + k_car_pace));
  if (std::isnan(m) || m < 0.0) {
    m = 0.0;
  } else if (m > 1.0) {
    m = 1.0;
  }
  const float diff = float(sub(kt_rf32(car + k_car_race_fraction), m));
  car_set_f32(car, k_car_line_difference, diff);
  car_set_f32(car, k_car_race_fraction, float(m));
  kt_w32(k_line_fraction_by_lap + 4 * kt_r8(car + k_car_lap_shown), kt_float_bits(diff));
  return diff;
}

// ---- the watch ---------------------------------------------------------------------

const race_records_watch& race_records() { return g_watch; }

void race_records_disarm() { g_watch.armed = 0; }

namespace {
__attribute__((constructor)) void records_load_reg() {
  static_cast<void>(kt_state_on_loaded(race_records_disarm));
}
}  // namespace
