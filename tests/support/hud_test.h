// The fixture of the race HUD's tests: the race flow's, with the HUD record
// at k_record, the player car at k_car (its address in the player car's
// word and the HUD record's in the HUD slot), and a program image whose
// HUD formats print what they are:
//   laps           "L%d" one digit, "W%d" two; racers "R%d"; the catch-up
//                  notice "NC"
//   sector lines   "S%d/%d", "NEW", "OLD", "B%d:%02d.%02d", "LAST",
//                  "T%d:%02d.%02d", and the blanks "-1" to "-5"
//   lap banner     "%d:%02d.%02d", blank "--"
//   lap list       "#%d", best "*%d:%02d.%02d", other "%d:%02d.%02d",
//                  current "C%d" and "c%d", running "N%d" and "%d:%02d.%02d"
//   counts, place  cars "K%d", gone "G%d", place "P%d", racers "U%d", link
//                  place "Q%d"
//   clock          blank "_", clear "~", "%d"; stopped "x", "s%d"
//   gear, speed    label blank " ", gear "g%d", neutral "N", speeds "a%d",
//                  "m%d", "A%d", "M%d", view "V%d"
// (each text fits the room before the next format). The hundredths factors
// are 100.0, the float times' scale 0.5 (two fields a second), and a
// text's terminating zero ends the console's cell walk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/race/hud.h"
#include "game/race/hud_map.h"
#include "runtime/devices/guest_mem.h"
#include "tests/support/car_record.h"
#include "tests/support/flow_readers.h"
#include "tests/support/flow_test.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/program_window.h"

namespace kt_test {

class HudTest : public FlowTest {
 protected:
  static constexpr uint32_t k_record = 0x180000;
  static constexpr uint32_t k_car = 0x190000;
  static constexpr uint32_t k_page = 0xF10F8000;

  void SetUp() override {
    FlowTest::SetUp();
    hud_image().install();
    flow_ready();
    hud_ready();
  }

  // The record and the car in place, the car's record all zeros.
  static void hud_ready() {
    plant32(k_player_car, k_car);
    plant32(k_hud_record, k_record);
    car_record().plant(k_car);
  }

  static program_window hud_image() {
    program_window w;
    const std::pair<uint32_t, const char*> texts[] = {
        {k_hud_racers_format, "R%d"},
        {k_hud_no_catchup_text, "NC"},
        {k_hud_laps_format, "L%d"},
        {k_hud_laps_wide_format, "W%d"},
        {k_sect_numbers_format, "S%d/%d"},
        {k_sect_new_best_format, "NEW"},
        {k_sect_plain_format, "OLD"},
        {k_sect_best_format, "B%d:%02d.%02d"},
        {k_sect_label_format, "LAST"},
        {k_sect_time_format, "T%d:%02d.%02d"},
        {k_sect_blank_1, "-1"},
        {k_sect_blank_2, "-2"},
        {k_sect_blank_3, "-3"},
        {k_sect_blank_4, "-4"},
        {k_sect_blank_5, "-5"},
        {k_lap_banner_format, "%d:%02d.%02d"},
        {k_lap_banner_blank, "--"},
        {k_lap_number_format, "#%d"},
        {k_lap_best_format, "*%d:%02d.%02d"},
        {k_lap_other_format, "%d:%02d.%02d"},
        {k_current_lap_format, "C%d"},
        {k_current_lap_wide_format, "c%d"},
        {k_running_label_format, "N%d"},
        {k_running_time_format, "%d:%02d.%02d"},
        {k_car_count_format, "K%d"},
        {k_cars_gone_format, "G%d"},
        {k_place_format, "P%d"},
        {k_racer_count_format, "U%d"},
        {k_link_place_format, "Q%d"},
        {k_clock_blank, "_"},
        {k_clock_clear_format, "~"},
        {k_clock_number_format, "%d"},
        {k_clock_stopped_clear_format, "x"},
        {k_clock_stopped_number_format, "s%d"},
        {k_gear_label_blank, " "},
        {k_gear_format, "g%d"},
        {k_neutral_format, "N"},
        {k_speed_auto_format, "a%d"},
        {k_speed_manual_format, "m%d"},
        {k_speed_region_1_auto_format, "A%d"},
        {k_speed_region_1_manual_format, "M%d"},
        {k_view_number_format, "V%d"},
    };
    for (const auto& [address, text] : texts) w.text(address, text);
    for (uint32_t k : {k_lap_banner_hundredths_k, k_lap_best_hundredths_k,
                       k_lap_other_hundredths_k, k_lap_running_hundredths_k}) {
      w.table(k, {kt_float_bits(100.0f)});
    }
    w.table(k_time_scale, {kt_float_bits(0.5f)});
    // A text's end ends its cell walk.
    w.table(k_advance_handlers, {k_advance_end});
    return w;
  }

  // The cell of a column and row of the first text page.
  static uint32_t at(uint32_t column, uint32_t row) { return k_page + 128 * row + 2 * column; }

  // The texts queued, as (cell, text).
  static std::vector<std::pair<uint32_t, std::string>> texts() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const printed_text& t : printed()) out.push_back({t.cell, t.text});
    return out;
  }
  // The tileset draws and blanks queued, in order.
  static std::vector<screen_op> tiles() {
    std::vector<screen_op> out;
    for (const screen_op& op : screen_ops()) {
      if (op.kind == 'D' || op.kind == 'B') out.push_back(op);
    }
    return out;
  }
};

}  // namespace kt_test
