#include <string>
#include <utility>
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "game/system/system_routines.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/game/hud_test.h"

namespace {

using kt_test::blanked;
using kt_test::drawn;
using kt_test::opened;
using kt_test::peek32;
using kt_test::plant16;
using kt_test::plant32;
using kt_test::plant8;
using kt_test::plant_f32;
using kt_test::screen_op;

class HudLaps : public kt_test::HudTest {
 protected:
  static constexpr uint32_t k_page_b = 0xF10FA000;
  static uint32_t at_b(uint32_t column, uint32_t row) { return k_page_b + 128 * row + 2 * column; }
  static ops_t screen() {
    ops_t out;
    for (const screen_op& op : kt_test::screen_ops()) {
      if (op.kind != 'T') out.push_back(op);
    }
    return out;
  }
};

// The lap list by laps completed and the race-over word: lap k took 200 + 2k
// fields (100 + k seconds), lap 3 is the best (attribute 17), the running
// lap has driven 100.5 fields; nine rows at most, the first listed lap
// one earlier once the race is over, which also drops the current lap.
TEST_F(HudLaps, TheLapListByLapsAndRaceOver) {
  for (uint32_t lap = 1; lap <= 12; lap++) {
    plant32(k_lap_times + 4 * lap, 200 + 2 * lap);
    plant_f32(k_line_fraction_by_lap + 4 * lap, 0.0f);
  }
  plant16(k_car + k_car_best_lap, 206);
  plant_f32(k_car + k_car_line_fraction, 0.0f);
  plant32(k_race_fields, 1000);
  plant32(k_car + k_car_lap_start, 900);
  plant_f32(k_car + k_car_race_fraction, 0.5f);
  struct Case {
    const char* name;
    uint8_t completed;
    int32_t race_over;
    uint32_t first, rows;
    bool current;
  } cases[] = {
      {"no lap yet", 0, 0, 1, 0, true},
      {"three laps", 3, 0, 1, 3, true},
      {"eight laps", 8, 0, 1, 8, true},
      {"nine laps", 9, 0, 1, 9, true},
      {"ten laps running", 10, 0, 2, 9, true},
      {"ten laps, the race over", 10, -1, 1, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant8(k_car + k_car_lap_shown, c.completed);
    plant32(k_race_over, uint32_t(c.race_over));
    hud_lap_list(k_car);
    texts_t expect;
    std::vector<uint32_t> time_attributes;
    for (uint32_t j = 0; j < c.rows; j++) {
      const uint32_t lap = c.first + j;
      expect.push_back({at(1, 5 + 2 * j), "#" + std::to_string(lap)});
      const std::string time = "1:" + std::to_string(40 + lap) + ".00";
      expect.push_back({at(4, 5 + 2 * j), lap == 3 ? "*" + time : time});
      time_attributes.push_back(lap == 3 ? 17 : 1);
    }
    if (c.current) {
      const uint32_t current = c.first + c.rows;
      expect.push_back(current >= 10 ? std::pair{at(3, 2), "c" + std::to_string(current)}
                                      : std::pair{at(4, 2), "C" + std::to_string(current)});
      expect.push_back({at(1, 5 + 2 * c.rows), "N" + std::to_string(current)});
      expect.push_back({at(4, 5 + 2 * c.rows), "0:50.25"});
    }
    EXPECT_EQ(texts(), expect);
    const std::vector<kt_test::printed_text> printed = kt_test::printed();
    for (uint32_t j = 0; j < c.rows; j++) {
      EXPECT_EQ(printed[2 * j].attribute, 23u);
      EXPECT_EQ(printed[2 * j + 1].attribute, time_attributes[j]) << j;
    }
  }
}

// The race clock by its value: printed above 570 fields and at it, blanked
// at 228, blinking between by the masks 0x18 and then 0x08; three digits
// take the wider cell; the tick sounds only in a blanked field.
TEST_F(HudLaps, TheRaceClockByItsValue) {
  struct Case {
    int32_t clock;
    texts_t texts;
    bool tick;
  } cases[] = {
      {-1, {}, false},
      {6000, {{at(25, 4), "~"}, {at(25, 4), "105"}}, false},
      {600, {{at(25, 4), "~"}, {at(23, 4), "10"}}, false},
      {570, {{at(25, 4), "~"}, {at(23, 4), "10"}}, false},
      {392, {{at(25, 4), "~"}, {at(23, 4), "6"}}, false},
      {384, {{at(23, 4), "_"}}, false},
      {228, {{at(23, 4), "_"}}, false},
      {232, {{at(25, 4), "~"}, {at(23, 4), "4"}}, false},
      {104, {{at(25, 4), "~"}, {at(23, 4), "1"}}, false},
      {199, {{at(23, 4), "_"}}, true},
      {0, {{at(23, 4), "_"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    kt_test::reset_board();
    hud_image().install();
    flow_ready();
    hud_ready();
    plant32(k_race_clock, uint32_t(c.clock));
    hud_race_clock();
    EXPECT_EQ(texts(), c.texts);
    EXPECT_EQ(!kt_test::sound_commands().empty(), c.tick);
  }
}

// After the race: -1 shows 0, the seconds held at 999.
TEST_F(HudLaps, TheStoppedClockShowsZeroTo999) {
  struct Case {
    int32_t clock;
    const char* seconds;
    uint32_t column;
  } cases[] = {{-1, "s0", 23}, {570, "s10", 23}, {57 * 100, "s100", 25}, {57 * 1000, "s999", 25},
               {57 * 2000, "s999", 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    kt_test::command_list_reset();
    plant32(k_race_clock, uint32_t(c.clock));
    hud_race_clock_stopped();
    EXPECT_EQ(texts(), (texts_t{{at(25, 4), "x"}, {at(c.column, 4), c.seconds}}));
  }
}

// The place among the cars and among the linked units: a place at or past
// the count draws none (the cars gone still print); a race without rivals
// shows its banner instead, by region.
TEST_F(HudLaps, ThePlaceByCountAndRivals) {
  kt_test::program_window w = hud_image();
  w.table(k_place_suffix_tilesets, {0x01F501F6, 0x01F701F8});
  w.install();
  flow_ready();
  hud_ready();
  plant32(k_race_cars, 6);
  plant8(k_link_racers, 2);
  plant8(k_cars_gone, 3);
  struct Case {
    const char* name;
    bool link;
    uint32_t alone;
    uint8_t region;
    int8_t place;
    texts_t texts;
    ops_t ops;
  } cases[] = {
      {"third of six", false, 0, 1, 2, {{at(52, 11), "G3"}, {at(50, 2), "P3"}}, {drawn(0x1F7, at(56, 5))}},
      {"at the count", false, 0, 1, 6, {{at(52, 11), "G3"}}, {}},
      {"second unit of two", true, 0, 1, 1, {{at(50, 2), "Q2"}}, {drawn(0x1F6, at(56, 5))}},
      {"unit at the count", true, 0, 1, 2, {}, {}},
      {"no rivals", false, 1, 1, 0, {}, {opened(352, 16, 480, 56), drawn(148, at_b(46, 2))}},
      {"no rivals, region 0", true, 1, 0, 0, {}, {opened(352, 16, 480, 56), drawn(103, at_b(46, 2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::command_list_reset();
    plant32(k_word_1051A0, c.alone);
    plant8(k_region, c.region);
    plant8(k_car + (c.link ? k_car_link_place : k_car_place), uint8_t(c.place));
    if (c.link) {
      hud_link_position(k_car);
    } else {
      hud_position(k_car);
    }
    EXPECT_EQ(texts(), c.texts);
    EXPECT_EQ(screen(), c.ops);
  }
}

// The set-ups: the plate by car, the count label and number, the frame and
// the radar height unless the race has no rivals; the frame's removal; the
// band's line mask.
TEST_F(HudLaps, TheSetUpsAndTheFrame) {
  kt_test::program_window w = hud_image();
  w.table(k_car_plate_tilesets, {0x01110112, 0x01130114});
  w.table(k_radar_height_k, {kt_float_bits(3.5f)});
  w.install();
  flow_ready();
  hud_ready();
  plant8(k_chosen_car, 3);
  plant32(k_race_cars, 6);
  plant8(k_region, 0);
  for (uint32_t alone : {0u, 1u}) {
    SCOPED_TRACE(alone);
    kt_test::command_list_reset();
    plant32(k_word_1051A0, alone);
    plant32(k_record + k_hud_radar_height, 0);
    hud_car_plate_setup();
    hud_car_count_setup();
    hud_speedo_setup(k_record);
    hud_speedo_frame_clear();
    const texts_t count = {{at(54, 8), "K6"}};
    EXPECT_EQ(texts(), alone ? texts_t{} : count);
    const ops_t plate = {drawn(0x114, at(19, 1))};
    const ops_t all = {drawn(0x114, at(19, 1)), drawn(18, at(52, 1)), drawn(102, at(49, 13)),
                       blanked(at(49, 13))};
    EXPECT_EQ(screen(), alone ? plate : all);
    EXPECT_EQ(kt_bits_float(peek32(k_record + k_hud_radar_height)), alone ? 0.0f : 3.5f);
  }
  kt_test::command_list_reset();
  hud_band_unmask();
  EXPECT_EQ(screen(), (ops_t{opened(192, 8, 312, 64)}));
}

}  // namespace
