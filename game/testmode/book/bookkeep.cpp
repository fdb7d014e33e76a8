// The operator counters and the routines that add to them. Every counter
// is read and written through its cell in the backup RAM (bk_get32,
// bk_put32): the game keeps no copy elsewhere.
#include "game/testmode/book/bookkeep.h"

#include "game/race/race_flow.h"
#include "game/system/backup.h"
#include "game/system/car_record_map.h"
#include "game/testmode/testmode_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// Histogram bins: 90 s at 57 fields a second, then 15 s a bin.
constexpr int32_t k_bin1_from = 5130;
constexpr uint32_t k_bin_origin = 4275;
constexpr uint32_t k_bin_fields = 855;

// The key of the current course's slot of a table.
uint32_t course_key(uint32_t first) { return first + 4 * kt_r8(k_course); }

// The OR of a zero-ended list of words; a list that runs to the end of
// guest RAM stops there.
uint32_t list_or(uint32_t list) {
  uint32_t bits = 0;
  for (uint32_t at = list; at < k_ram_size - 3; at += 4) {
    const uint32_t word = kt_r32(at);
    if (word == 0) return bits;
    bits |= word;
  }
  kt_log_write("[test] state list at %08X has no end within guest RAM: the rest not read\n", list);
  return bits;
}

}  // namespace

uint32_t bookkeep_bin(int32_t t) {
  if (t < k_bin1_from) return 0;
  const uint32_t bin = (uint32_t(t) - k_bin_origin) / k_bin_fields;
  return bin < k_bookkeep_bins - 1 ? bin : k_bookkeep_bins - 1;
}

// ---- routines ---------------------------------------------------------------------------------

void bookkeep_init_masks() {
  kt_w32(k_play_states, list_or(k_play_state_list));
  kt_w32(k_race_states, list_or(k_race_state_list));
}

void bookkeep_field() {
  const uint32_t n = bk_get32(k_bookkeep_power_on) + 1;
  bk_put32(k_bookkeep_power_on, n);
  if (kt_r32(k_state_mask) & k_state_bit_game_start) kt_w32(k_game_start_stamp, n);
  (void)bookkeep_view_field();
}

uint32_t bookkeep_view_field() {
  if ((kt_r32(k_race_states) & kt_r32(k_state_mask)) == 0) return 0;
  const uint32_t view = kt_r8(k_bookkeep_view);
  if (view == k_no_view) return 0;
  bk_add(k_bookkeep_by_view + 4 * (view & 3), 1);
  return 1;
}

void bookkeep_crash() { bk_add(course_key(k_bookkeep_crashes), 1); }
void bookkeep_big_crash() { bk_add(course_key(k_bookkeep_big_crashes), 1); }
void bookkeep_call_1107() { bk_add(course_key(k_bookkeep_calls_1107), 1); }
void bookkeep_call_1109() { bk_add(course_key(k_bookkeep_calls_1109), 1); }
void bookkeep_rival_call() { bk_add(course_key(k_bookkeep_rival_calls), 1); }

void bookkeep_big_crash_call() {
  kt_dcall(k_fn_bookkeep_big_crash, [] { bookkeep_big_crash(); });
}

// A stored 0 counts as no record yet: the first game sets both.
int32_t bookkeep_game_end() {
  bk_add(k_bookkeep_games, 1);
  const int32_t t = int32_t(bk_get32(k_bookkeep_power_on) - kt_r32(k_game_start_stamp));
  const int32_t longest = int32_t(bk_get32(k_bookkeep_play_longest));
  if (longest == 0 || t >= longest) bk_put32(k_bookkeep_play_longest, uint32_t(t));
  const int32_t shortest = int32_t(bk_get32(k_bookkeep_play_shortest));
  if (shortest == 0 || t <= shortest) bk_put32(k_bookkeep_play_shortest, uint32_t(t));
  bk_add(k_bookkeep_play_total, uint32_t(t));
  (void)bookkeep_game(t);
  return t;
}

uint32_t bookkeep_game(int32_t t) {
  const uint32_t course = kt_r8(k_course);
  bk_add(k_bookkeep_histogram + 4 * (course + k_bookkeep_courses * bookkeep_bin(t)), 1);
  bk_add(k_bookkeep_by_car + 4 * kt_r8(k_chosen_car), 1);
  bk_add(k_bookkeep_by_transmission + 4 * kt_r8(k_transmission), 1);
  bk_add(k_bookkeep_by_course + 4 * course, 1);
  const uint32_t car = kt_r32(k_player_car);
  bk_add(k_bookkeep_places + 4 * course, kt_r8(car + k_car_place) + 1);
  bk_add(k_bookkeep_play_by_course + 4 * course, uint32_t(t));
  if ((kt_r32(car + k_car_flags) & k_car_flag_counted_end) == 0 ||
      (kt_r32(k_race_over) & k_race_over_finished) != 0) {
    return 0;
  }
  bk_add(k_bookkeep_flagged_ends + 4 * course, 1);
  return 1;
}

TESTMODE_BOOKKEEP_ROUTINES(KT_ROUTINE_FORMS)
