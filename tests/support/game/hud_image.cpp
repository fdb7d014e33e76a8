// The program image of the race HUD's tests and benchmark.
#include "tests/support/game/hud_image.h"

#include <utility>

#include "game/race/hud_map.h"
#include "runtime/ppc/bits.h"

namespace kt_test {

// Adds the HUD's texts and constants to a default program_window. Nothing reaches guest memory
// here: the caller's install() plants them.
program_window hud_program_image() {
  program_window w;
  // Different letters show which format printed a value: 7 prints "L7" through k_hud_laps_format
  // but "W7" through k_hud_laps_wide_format. The lap banner, other-lap and running-time formats
  // share one text, so a test tells those apart by their cell.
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
  // Each factor is a one-word table holding the float's bits: 100.0 is 0x42C80000, planted as the
  // bytes 42 C8 00 00.
  for (uint32_t k : {k_lap_banner_hundredths_k, k_lap_best_hundredths_k,
                     k_lap_other_hundredths_k, k_lap_running_hundredths_k}) {
    w.table(k, {kt_float_bits(100.0f)});
  }
  // At two fields a second, 3 fields times 0.5 make 1.5 seconds.
  w.table(k_time_scale, {kt_float_bits(0.5f)});
  // A text's end ends its cell walk.
  w.table(k_advance_handlers, {k_advance_end});
  // The window goes back by value, so a test can change its own without touching another's.
  return w;
}

}  // namespace kt_test
