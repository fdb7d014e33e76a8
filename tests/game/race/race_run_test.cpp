// The race state: its exits (each with one drive command 201), the clock of
// single and linked races, the records watch's distance steps, the race
// results of our finish and of a sighting, and the line fraction.
#include "game/race/race_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/race/race_map.h"
#include "game/system/car_record_map.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "runtime/core/switches.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/startup/savestate.h"
#include "tests/support/game/car_record.h"
#include "tests/support/game/flow_readers.h"
#include "tests/support/game/flow_test.h"
#include "tests/support/game/program_window.h"

namespace {

using kt_test::car_record;
using kt_test::peek16;
using kt_test::peek32;
using kt_test::peek8;
using kt_test::plant32;
using kt_test::plant8;

constexpr uint32_t k_cars = 0x200000;
uint32_t car(uint32_t i) { return k_cars + k_car_record_bytes * i; }
float peek_f32(uint32_t a) { return kt_bits_float(peek32(a)); }

// The unit records of a two-unit link seen from unit 1: unit 2's in slot 0,
// ours in slot 1.
constexpr uint32_t k_unit2_record = k_link_records;
constexpr uint32_t k_own_record = k_link_records + 64;
constexpr uint8_t k_record_state = 27;
constexpr uint32_t k_record_clock = 40;
constexpr uint8_t k_record_cabinet = 48;

class RaceRun : public kt_test::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    race_ready();
  }
  // Eight car records, the player car first (car 1 becomes unit 2's car),
  // a course of 200 nodes, three laps, the race state, the watch disarmed.
  static void race_ready() {
    race_records_disarm();
    for (uint32_t i = 0; i < 8; i++) car_record().plant(car(i));
    plant32(k_player_car, car(0));
    plant32(k_course_length, 200);
    plant8(k_race_laps, 3);
    plant8(k_game_state, 21);
  }
  void TearDown() override {
    race_records_disarm();
    FlowTest::TearDown();
  }
  // A race of two linked units, this one unit 1; `first` keeps the clock.
  static void linked(uint8_t first) {
    plant8(k_link_count, 2);
    plant8(k_link_own, 1);
    plant8(k_link_racers, 2);
    plant8(k_link_racer_units, first);
    plant8(k_link_racer_units + 1, first == 1 ? 2 : 1);
    plant32(k_link_lineup, k_unit2_record);
    plant8(k_unit2_record + k_record_cabinet, 1);
  }
  // Unit 2's car (unit byte 1), at a race distance.
  static void unit2_car(int32_t distance, uint8_t lap = 0) {
    car_record()
        .u32(k_car_state_routine, k_car_routine_linked)
        .u8(k_car_link_unit, 1)
        .s32(k_car_race_distance, distance)
        .u8(k_car_lap_shown, lap)
        .plant(car(1));
  }
  // The field: race_run with the race field counter as given.
  static void field(uint32_t race_field) {
    plant32(k_race_fields, race_field);
    race_run();
  }
};

// Every way the race ends, and the fields in which it goes on.
TEST_F(RaceRun, ExitsEachWithOneDriveCommand) {
  struct row {
    const char* name;
    uint8_t first;  // 0: a single race, else the line-up's first unit
    int online;
    int32_t clock;
    uint32_t flags, race_over;
    uint8_t keeper_state;
    int32_t keeper_clock;
    uint8_t state_after;
    int32_t clock_after;
    uint32_t fields_after;  // from 10
    std::vector<uint32_t> sounds;
    std::vector<uint8_t> result_kinds;
  } rows[] = {
      {"single: the clock runs out", 0, 0, 0, 0, 0, 0, 0, 26, -1, 10, {0xAF0318}, {}},
      {"single: the clock stands in the pit", 0, 0, 0, k_car_flag_in_pit, 0, 0, 0, 21, 0, 11, {},
       {}},
      {"single: the clock counts down", 0, 0, 40, 0, 0, 0, 0, 21, 39, 11, {}, {}},
      {"single: our last lap", 0, 0, 40, 0, 0xFFFFFFFF, 0, 0, 22, 39, 10, {}, {}},
      {"linked: the keeper's clock runs out", 1, 0, 0, 0, 0, 0, 0, 30, -1, 10, {}, {}},
      {"linked: the keeper counts down", 1, 0, 40, 0, 0, 0, 0, 21, 39, 11, {}, {}},
      {"linked: the others copy the keeper's clock", 2, 0, 40, 0, 0, 0, 500, 21, 500, 11, {},
       {}},
      {"linked: a negative copied clock", 2, 0, 40, 0, 0, 0, -1, 30, -1, 10, {}, {}},
      {"linked: the keeper in its game over (26)", 2, 0, 40, 0, 0, 26, 500, 30, 40, 10, {}, {}},
      {"linked: the keeper in its game over (27)", 2, 0, 40, 0, 0, 27, 500, 30, 40, 10, {}, {}},
      {"linked: our last lap, online: our record", 1, 1, 40, 0, 0xFFFFFFFF, 0, 0, 22, 39, 10, {},
       {1}},
      {"linked: our last lap, offline", 1, 0, 40, 0, 0xFFFFFFFF, 0, 0, 22, 39, 10, {}, {}},
      {"linked: our last lap without the record bit", 1, 1, 40, 0, 0x80000000, 0, 0, 22, 39, 10,
       {}, {}},
      {"linked: another unit finished (22), online: the sighting", 1, 1, 40, 0, 0, 22, 0, 30, 39,
       10, {}, {2}},
      {"linked: another unit finished (23), offline", 1, 0, 40, 0, 0, 23, 0, 30, 39, 10, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    kt_test::reset_board();
    kt_test::program_window().install();
    flow_ready();
    race_ready();
    port->results.clear();
    port->online_race = r.online;
    if (r.first != 0) linked(r.first);
    plant32(k_race_clock, uint32_t(r.clock));
    plant32(car(0) + k_car_flags, r.flags);
    plant32(k_race_over, r.race_over);
    plant8(k_unit2_record + k_record_state, r.keeper_state);
    plant32(k_unit2_record + k_record_clock, uint32_t(r.keeper_clock));
    kt_test::capture_log_begin();
    field(10);
    static_cast<void>(kt_test::capture_log_end());
    EXPECT_EQ(peek8(k_game_state), r.state_after);
    EXPECT_EQ(int32_t(peek32(k_race_clock)), r.clock_after);
    EXPECT_EQ(peek32(k_race_fields), r.fields_after);
    EXPECT_EQ(kt_test::drive_commands(),
              r.state_after == 21 ? std::vector<uint8_t>{} : std::vector<uint8_t>{201});
    EXPECT_EQ(kt_test::sound_commands(), r.sounds);
    std::vector<uint8_t> kinds;
    for (const auto& bytes : port->results) kinds.push_back(bytes[4]);
    EXPECT_EQ(kinds, r.result_kinds);
    EXPECT_EQ(peek8(k_rolling_start_flag), 0u);
  }
}

// The watch's steps of unit 2's car, course length 200, allowance
// 7 (dt + 1): a steady step, one past the allowance, wraps of about a
// course length (a lap adjustment of 1, steady) and a second wrap (0x7FFF,
// not steady, logged once).
TEST_F(RaceRun, WatchJudgesEachStepAgainstTheAllowance) {
  struct step {
    uint32_t race_field;
    int32_t distance;
  };
  struct row {
    const char* name;
    std::vector<step> steps;
    int32_t largest;
    uint8_t not_steady;
    int8_t adjustment;
    std::string log;
  } rows[] = {
      {"a steady step", {{0, 100}, {1, 105}}, 5, 0, 0, ""},
      {"the allowance + 1", {{0, 100}, {1, 115}}, 15, 1, 0,
       "[records] unit 2's car moved 15 nodes in 1 field (race field 1): not steady\n"},
      {"the allowance of two fields", {{0, 100}, {2, 121}}, 21, 0, 0, ""},
      {"one past it, two fields", {{0, 100}, {2, 122}}, 22, 1, 0,
       "[records] unit 2's car moved 22 nodes in 2 fields (race field 2): not steady\n"},
      {"a wrap back by a course length", {{0, 195}, {1, 3}}, 8, 0, 1, ""},
      {"a wrap forward by a course length", {{0, 5}, {1, 198}}, 0, 0, -1, ""},
      {"a wrap beyond the allowance stays a step", {{0, 195}, {1, 30}}, 0, 1, 0,
       "[records] unit 2's car moved -165 nodes in 1 field (race field 1): not steady\n"},
      {"a second wrap: every step after it unsteady, logged once",
       {{0, 195}, {1, 3}, {2, 10}, {3, -185}, {4, -180}}, 0x7FFF, 1, 2,
       "[records] unit 2's car moved 32767 nodes in 1 field (race field 3): not steady\n"},
      {"no move: nothing", {{0, 100}, {5, 100}}, 0, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    race_records_disarm();
    linked(1);
    port->online_race = 1;
    plant32(k_race_clock, 1000);
    kt_test::capture_log_begin();
    for (const step& s : r.steps) {
      unit2_car(s.distance);
      field(s.race_field);
    }
    EXPECT_EQ(kt_test::capture_log_end(), r.log);
    const race_unit_watch& w = race_records().units[1];
    EXPECT_EQ(w.seen, 1u);
    EXPECT_EQ(w.largest_step, r.largest);
    EXPECT_EQ(w.not_steady, r.not_steady);
    EXPECT_EQ(w.lap_adjustment, r.adjustment);
    EXPECT_EQ(w.last_distance, r.steps.back().distance);
    EXPECT_EQ(race_records().units[0].seen, 0u) << "unit 1 has no car of a linked unit";
  }
}

// A result record's bytes as the host receives them, by offset in host
// byte order: zeros but for the fields given.
struct result_fields {
  uint8_t kind, unit, course, game_mode, difficulty, car, checks;
  uint32_t race_fields;
  uint16_t fraction;
  uint32_t go_field, link_field;
};
std::array<uint8_t, 36> result_bytes(const result_fields& f) {
  std::array<uint8_t, 36> bytes{};
  const uint8_t small[] = {f.kind, f.unit, f.course, f.game_mode, f.difficulty, f.car, 0, f.checks};
  std::memcpy(&bytes[4], small, sizeof small);
  std::memcpy(&bytes[12], &f.race_fields, 4);
  std::memcpy(&bytes[16], &f.fraction, 2);
  std::memcpy(&bytes[20], &f.go_field, 4);
  std::memcpy(&bytes[24], &f.link_field, 4);
  return bytes;
}

// Our finish: every byte of the record, the fraction from the player car's
// line fraction, and its line.
TEST_F(RaceRun, OurFinishRecordBytes) {
  struct row {
    float line_fraction;
    uint16_t fraction;
    const char* shown;
  } rows[] = {
      {0.25f, 0, "0.000"}, {-0.5f, 0x8000, "0.500"}, {-1.0f, 0xFFFE, "1.000"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line_fraction);
    race_records_disarm();
    port->results.clear();
    linked(1);
    port->online_race = 1;
    port->link_field = 5000;
    plant8(k_car_number, 2);
    plant8(k_course, 4);
    plant8(k_game_mode, 1);
    plant8(k_difficulty, 3);
    plant8(k_chosen_car, 5);
    plant32(k_race_clock, 1000);
    plant32(k_race_over, 0xFFFFFFFF);
    car_record().f32(k_car_race_fraction, r.line_fraction).plant(car(0));
    kt_test::capture_log_begin();
    field(1234);
    const std::string log = kt_test::capture_log_end();
    ASSERT_EQ(port->results.size(), 1u);
    EXPECT_EQ(port->results[0], result_bytes({.kind = 1, .unit = 3, .course = 4, .game_mode = 1,
                                              .difficulty = 3, .car = 5, .checks = 0,
                                              .race_fields = 1234, .fraction = r.fraction,
                                              .go_field = 5000 - 1234, .link_field = 5000}));
    EXPECT_EQ(log, std::string("[records] our finish: 1234 race fields (+") + r.shown +
                       "), GO field 3766, finish field 5000, course 4 mode 1 diff 3 car 5\n");
    EXPECT_EQ(race_records().armed, 0u);
    EXPECT_EQ(peek8(k_game_state), 22u);
  }
}

// A sighting of unit 2's finish: the checks by its car's laps, distance
// and watch, and the record's bytes.
TEST_F(RaceRun, SightingChecksByLapsDistanceAndWatch) {
  // Three laps of 200: 400 needed.
  struct row {
    const char* name;
    bool has_car;
    uint8_t lap;
    int32_t distance;
    int32_t first_distance;  // the field before; a jump is not steady
    uint8_t checks;
    std::string log;
  } rows[] = {
      {"laps and distance, steady", true, 3, 405, 400, 3,
       "[records] unit 2 reached the finish (its car: lap 3 of 3, distance 405 of 400 needed, "
       "largest step 5 nodes)\n"},
      {"the lap count short of the distance, steady", true, 3, 305, 300, 2,
       "[records] unit 2 reached the finish (its car: lap 3 of 3, distance 305 of 400 needed, "
       "largest step 5 nodes)\n"},
      {"a lap short", true, 2, 405, 400, 2,
       "[records] unit 2 reached the finish (its car: lap 2 of 3, distance 405 of 400 needed, "
       "largest step 5 nodes)\n"},
      {"short of the distance, not steady", true, 3, 305, 200, 0,
       "[records] unit 2's car moved 105 nodes in 1 field (race field 1): not steady\n"
       "[records] unit 2 reached the finish (its car: lap 3 of 3, distance 305 of 400 needed, "
       "largest step 105 nodes, NOT steady)\n"},
      {"not among the eight", false, 3, 405, 400, 0,
       "[records] unit 2 reached the finish but its car is not ours to see\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    race_records_disarm();
    port->results.clear();
    car_record().plant(car(1));
    linked(1);
    port->online_race = 1;
    port->link_field = 700;
    plant8(k_course, 2);
    plant8(k_game_mode, 0);
    plant8(k_difficulty, 1);
    plant8(k_chosen_car, 6);
    plant32(k_race_clock, 1000);
    plant8(k_unit2_record + k_record_state, 0);
    kt_test::capture_log_begin();
    if (r.has_car) unit2_car(r.first_distance, r.lap);
    field(0);
    if (r.has_car) unit2_car(r.distance, r.lap);
    plant8(k_unit2_record + k_record_state, 22);
    port->link_field = 701;
    field(1);
    EXPECT_EQ(kt_test::capture_log_end(), r.log);
    ASSERT_EQ(port->results.size(), 1u);
    EXPECT_EQ(port->results[0], result_bytes({.kind = 2, .unit = 2, .course = 2, .game_mode = 0,
                                              .difficulty = 1, .car = 0, .checks = r.checks,
                                              .race_fields = 0, .fraction = 0, .go_field = 700,
                                              .link_field = 701}));
    EXPECT_EQ(peek8(k_game_state), 30u);
  }
}

// A cabinet number from another unit's record that names no unit gives no
// record; the race still ends.
TEST_F(RaceRun, ACabinetNumberBeyondEightSendsNoRecord) {
  linked(1);
  port->online_race = 1;
  plant32(k_race_clock, 1000);
  plant8(k_unit2_record + k_record_state, 22);
  plant8(k_unit2_record + k_record_cabinet, 8);
  field(0);
  EXPECT_TRUE(port->results.empty());
  EXPECT_EQ(peek8(k_game_state), 30u);
  EXPECT_EQ(kt_test::drive_commands(), std::vector<uint8_t>{201});
}

// The diagnostic finish: at its race field our car is given its last lap,
// and the same field sends our record.
TEST_F(RaceRun, DiagnosticFinishGivesOurCarItsLastLap) {
  setenv("KT_DEBUG_FINISH_AT", "7", 1);
  kt_switches_reset();
  linked(1);
  port->online_race = 1;
  plant32(k_race_clock, 1000);
  kt_test::capture_log_begin();
  field(6);
  EXPECT_EQ(peek8(k_game_state), 21u);
  field(7);
  const std::string log = kt_test::capture_log_end();
  unsetenv("KT_DEBUG_FINISH_AT");
  kt_switches_reset();
  EXPECT_EQ(peek8(car(0) + k_car_lap_shown), 3u);
  EXPECT_EQ(peek32(k_race_over), 0xFFFFFFFFu);
  EXPECT_EQ(peek8(k_game_state), 22u);
  EXPECT_EQ(port->results.size(), 1u);
  EXPECT_EQ(log.rfind("[records] KT_DEBUG_FINISH_AT: our car given its last lap at race field 7\n",
                      0),
            0u);
}

// The watch lies in host memory: a save-state load disarms it, and the next
// field of the online race arms it again with the loaded field counter.
TEST_F(RaceRun, AStateLoadDisarmsTheWatch) {
  linked(1);
  port->online_race = 1;
  port->link_field = 300;
  plant32(k_race_clock, 1000);
  field(0);
  ASSERT_EQ(race_records().armed, 1u);
  uint32_t size = 0;
  uint8_t* state = kt_state_mem_save(&size);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(kt_state_mem_load(state, size), 1);
  std::free(state);
  EXPECT_EQ(race_records().armed, 0u);
  port->link_field = 420;
  field(20);
  EXPECT_EQ(race_records().armed, 1u);
  EXPECT_EQ(race_records().go_field, 400u);
}

// ---- the line fraction -------------------------------------------------------------

// The line z = q (p = 0, q = -10) and a car at the origin travelling at 45
// degrees (k = 1): it meets the line at (-10, -10), 14.142 away; at 28.284
// a field that is half a field. NaN and negative fractions give 0, one
// above 1 gives 1.
TEST_F(RaceRun, LineFractionOnAHandSolvedLine) {
  ASSERT_EQ(vorn_tan(0x2000), 1.0f);
  plant8(k_course, 3);
  plant32(k_finish_lines + 8 * 3, kt_float_bits(0.0f));
  plant32(k_finish_lines + 8 * 3 + 4, kt_float_bits(-10.0f));
  struct row {
    const char* name;
    float z, speed, fraction;
  } rows[] = {
      {"half a field to the line", 0.0f, 28.284271f, 0.5f},
      {"more than a field: 1", 0.0f, 1.0f, 1.0f},
      {"a negative speed: 0", 0.0f, -28.284271f, 0.0f},
      {"on the line at no speed (NaN): 0", -10.0f, 0.0f, 0.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    car_record()
        .u16(k_car_travel_dir, 0x2000)
        .f32(k_car_z, r.z)
        .f32(k_car_pace, r.speed)
        .f32(k_car_race_fraction, 0.75f)
        .u8(k_car_lap_shown, 2)
        .plant(car(0));
    const float diff = car_line_fraction(car(0));
    EXPECT_NEAR(peek_f32(car(0) + k_car_race_fraction), r.fraction, 1e-6);
    EXPECT_NEAR(diff, 0.75f - r.fraction, 1e-6);
    EXPECT_EQ(peek32(car(0) + k_car_line_difference), kt_float_bits(diff));
    EXPECT_EQ(peek32(k_line_fraction_by_lap + 4 * 2), kt_float_bits(diff));
  }
}

}  // namespace
