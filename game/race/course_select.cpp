// Course select: state 16's set-up, state 17's eight sub-state rows (the
// program image's table k_course_select_substates) and the link counters
// they wait on.
#include "game/race/course_select.h"

#include "game/cars/car_map.h"
#include "game/course/course_map.h"

#include "game/race/link_entry.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/drive.h"
#include "game/system/link.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/tilegen.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "game/world/world_routines.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"

namespace {

constexpr uint8_t k_state_race_start = 18;

enum : uint8_t {
  k_cs_choosing = 1,
  k_cs_gathering = 2,
  k_cs_picking = 3,
  k_cs_decided = 4,
  k_cs_selecting = 5,
  k_cs_waiting_cars = 6,
  k_cs_finishing = 7,
};

constexpr uint32_t k_sound_select = 0xA00002;
constexpr uint32_t k_drive_select = 194;
// The lamp byte's leader and start lamps, cleared as the select begins.
constexpr uint8_t k_select_lamps_off = 0x80 | 0x04;
// The link-entry state that link_count_ready counts.
constexpr uint8_t k_link_entry_state = 15;
// The state timer that holds the select task's waiting steps.
constexpr int32_t k_hold_timer = 10;
// A counted vote adds one to the tally's high byte.
constexpr uint16_t k_vote = 256;
// Select steps: past the course steps, past the car and transmission
// steps, the summary's last.
constexpr uint32_t k_step_course_last = 1;
constexpr uint32_t k_step_cars_done = 5;
constexpr uint32_t k_step_summary_last = 8;
// The members a record lists.
constexpr uint32_t k_members_max = 8;

constexpr uint32_t k_own_record = k_link_send_record;
// The unit record's course vote.
constexpr uint32_t k_rec_course_vote = 0x14;

constexpr task_stop_row k_select_stops[] = {
    {k_scene_slot_table_word, k_scene_slot_records},
    {k_slot_demo_overlay, 0},
    {k_slot_logo_page, 0},
    {k_slot_overlay, 0},
    {k_player_car, 0},
    {k_other_cars, k_rival_group_records},
    {k_slot_link_entry, 0},
    {k_course_objects_word, 0},
    {k_slot_best_times, 0},
    {k_slot_object_spawner, 0},
    {k_slot_course_objects, k_course_object_records},
    {k_slot_skid_marks, 0},
    {k_slot_race_order, 0},
    {k_camera_task_slot, 0},
    {k_camera_director_word, 0},
    {k_drive_friction_task, 0},
    {k_crew_group_slot, k_figure_records},
    {k_sun_task_slot, 0},
    {k_slot_cameo, 0},
};

bool linked() { return kt_r8(k_link_setting) != 0; }
bool link_down() { return int8_t(kt_r8(k_link_state)) < 0; }
bool is_host() { return kt_r32(k_link_own_record) == kt_r32(k_link_lineup); }
uint32_t followed() { return kt_r32(k_link_lineup); }
uint8_t sub_state() { return kt_r8(k_sub_state); }
void sub_state_set(uint8_t s) { kt_w8(k_sub_state, s); }
void timer_set(int32_t t) { kt_w32(k_state_timer, uint32_t(t)); }
int16_t own_countdown() { return int16_t(kt_r16(k_entry_countdown)); }
void own_countdown_set(int32_t t) { kt_w16(k_entry_countdown, uint32_t(t)); }
uint32_t select_step() { return kt_r32(kt_r32(k_slot_select) + k_sel_step); }

// A unit number from a peer names a unit on the ring only from 1 to the
// unit count.
bool unit_on_ring(uint32_t unit) { return unit >= 1 && unit <= link_unit_count(); }
uint32_t unit_record(uint32_t unit) { return link_record(link_slot(unit)); }

// One hop along the chain of hosts: the followed record's host becomes the
// followed record and the own record's host. A host number off the ring
// names no record: the followed record stays.
uint32_t follow_host() {
  const uint32_t host = kt_r8(followed() + k_rec_chosen_host);
  if (!unit_on_ring(host)) return followed();
  kt_w8(k_own_record + k_rec_chosen_host, host);
  const uint32_t record = unit_record(host);
  kt_w32(k_link_lineup, record);
  return record;
}

// The racers whose record shows 1 at offset k agree by majority (a tie
// gives 0): the host takes the majority into the option word, a member
// only once the host's record shows it. 0 once every racer shows 1 or none
// does.
uint32_t racer_vote(uint32_t k, uint32_t word) {
  const uint32_t racers = kt_r8(k_link_racers);
  if (!linked() || racers < 2) return 0;
  const uint32_t walked = racers < k_members_max ? racers : k_members_max;
  uint32_t ones = 0;
  for (uint32_t i = 0; i < walked; i++) {
    const uint32_t unit = kt_r8(k_link_racer_units + i);
    if (unit_on_ring(unit) && kt_r8(unit_record(unit) + k) == 1) ones++;
  }
  const uint32_t majority = 2 * ones > racers ? 1 : 0;
  if (is_host() || kt_r8(followed() + k) == majority) kt_w32(word, majority);
  return ones == racers ? 0 : ones;
}

kt_log_repeat g_no_members;

}  // namespace

// ---- state 16 --------------------------------------------------------------------------------

void course_select_init() {
  race_sound(k_sound_select);
  screen_reset();
  screen_normal();
  view_lamps_off();
  kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & uint8_t(~k_select_lamps_off));
  static_cast<void>(drive_cmd(k_drive_select));
  tasks_stop(k_select_stops);
  scene_task_start(0, k_fn_scene_fixed_5_init);
  task_start(k_model_work, k_fn_polyanim_start);
  task_start(k_slot_polyanim_wait, k_fn_polyanim_dma_wait);
  kt_w8(k_game_state, kt_r8(k_game_state) + 1);
  sub_state_set(0);
  course_select_run();
}

// ---- the sub-state rows ----------------------------------------------------------------------

void cs_begin() {
  kt_w8(k_voters_mask, 0);
  kt_w8(k_votes_counted, 0);
  for (uint32_t c = 0; c < k_tally_courses; c++) {
    kt_w16(k_course_tallies + 2 * c, kt_r16(k_tally_start_values + 2 * c));
  }
  task_start(k_slot_select, k_fn_select_task_start);
  sub_state_set(k_cs_choosing);
  if (!linked()) {
    timer_set(k_entry_countdown_start);
  } else if (!is_host()) {
    timer_set(int16_t(kt_r16(follow_host() + k_rec_countdown)));
    own_countdown_set(0);
  } else {
    own_countdown_set(k_entry_countdown_start);
    kt_w8(k_own_record + k_rec_chosen_host, kt_r8(k_link_own));
    timer_set(k_entry_countdown_start);
  }
}

void cs_choose() {
  if (!linked()) {
    sub_state_set(k_cs_decided);
    return;
  }
  static_cast<void>(link_pick_host());
  if (is_host()) {
    static_cast<void>(link_host_collect_members());
    static_cast<void>(course_vote_tally());
    own_countdown_set(own_countdown() - 1);
  } else {
    static_cast<void>(follow_host());
  }
  if (select_step() > 0) sub_state_set(k_cs_gathering);
}

void cs_gather_votes() {
  if (linked()) {
    kt_w8(k_own_record + k_rec_flow, 1);
    static_cast<void>(link_pick_host());
    timer_set(k_hold_timer);
  }
  if (link_down()) {
    sub_state_set(k_cs_decided);
    return;
  }
  if (!is_host()) {
    if (kt_r8(follow_host() + k_rec_sub_state) >= k_cs_picking) sub_state_set(k_cs_decided);
    return;
  }
  own_countdown_set(own_countdown() - 1);
  static_cast<void>(link_host_collect_members());
  if (link_count_ready() != 0) return;
  if (course_vote_tally() != 0) return;
  if (own_countdown() > 0 && link_pick_host() != 0) return;
  own_countdown_set(0);
  sub_state_set(k_cs_picking);
}

void cs_pick_course() {
  uint32_t best = 0;
  uint32_t winner = 0;
  for (uint32_t c = 0; c < k_tally_courses; c++) {
    const uint32_t tally = kt_r16(k_course_tallies + 2 * c);
    if (tally > best) {
      best = tally;
      winner = c;
    }
  }
  kt_w8(k_course, winner);
  sub_state_set(k_cs_decided);
}

void cs_course_decided() {
  if (!linked()) {
    sub_state_set(k_cs_finishing);
    return;
  }
  sub_state_set(k_cs_selecting);
  if (select_step() <= k_step_course_last) timer_set(0);
}

void cs_wait_select() {
  if (select_step() > k_step_cars_done) sub_state_set(k_cs_waiting_cars);
}

void cs_wait_cars() {
  timer_set(k_hold_timer);
  if (!link_down() && link_count_choosing() != 0) return;
  timer_set(0);
  sub_state_set(k_cs_finishing);
}

void cs_finish() {
  if (racer_vote_a() != 0) return;
  if (racer_vote_b() != 0) return;
  if (int32_t(kt_r32(k_state_timer)) > 0) return;
  if (!linked() && select_step() <= k_step_summary_last) return;
  task_stop(k_slot_select);
  kt_w8(k_game_state, k_state_race_start);
  sub_state_set(0);
}

// ---- the link counters -----------------------------------------------------------------------

uint32_t course_vote_tally() {
  const uint32_t host = followed();
  const uint32_t members = kt_r8(host + k_rec_lineup_count);
  const uint32_t walked = members < k_members_max ? members : k_members_max;
  for (uint32_t i = 0; i < walked; i++) {
    const uint32_t unit = kt_r8(host + k_rec_host_unit + i);
    if (!unit_on_ring(unit)) continue;
    const uint32_t record = unit_record(unit);
    if (kt_r8(record + k_rec_sub_state) < k_cs_gathering) continue;
    const uint8_t bit = uint8_t(1u << (unit - 1));
    if (kt_r8(k_voters_mask) & bit) continue;
    const uint32_t vote = kt_r8(record + k_rec_course_vote);
    if (vote >= k_tally_courses) continue;
    kt_w8(k_voters_mask, kt_r8(k_voters_mask) | bit);
    kt_w8(k_votes_counted, kt_r8(k_votes_counted) + 1);
    const uint32_t tally = k_course_tallies + 2 * vote;
    kt_w16(tally, kt_r16(tally) + k_vote);
  }
  return members - kt_r8(k_votes_counted);
}

uint32_t link_count_ready() {
  if (link_down()) return 0;
  uint32_t ready = 0;
  for (uint32_t unit = 1; unit <= link_unit_count(); unit++) {
    if (kt_r8(unit_record(unit) + k_rec_running) == k_link_entry_state) ready++;
  }
  return ready;
}

// A host record that lists no members gives -1: a member keeps waiting
// while the link stays up.
int32_t link_count_choosing() {
  if (link_down()) return 0;
  const uint32_t host = followed();
  const uint32_t members = kt_r8(host + k_rec_lineup_count);
  if (members == 0) {
    if (kt_log_repeat_take(&g_no_members, "[race] host record lists no members")) {
      kt_log_write("[race] the followed host record lists no members: waiting for them\n");
    }
    return -1;
  }
  const uint32_t walked = members < k_members_max ? members : k_members_max;
  int32_t choosing = int32_t(members);
  for (uint32_t i = 0; i < walked; i++) {
    const uint32_t unit = kt_r8(host + k_rec_host_unit + i);
    if (!unit_on_ring(unit)) continue;
    if (kt_r8(unit_record(unit) + k_rec_sub_state) >= k_cs_waiting_cars) choosing--;
  }
  return choosing;
}

uint32_t racer_vote_a() { return racer_vote(k_rec_byte_1e, k_word_1051A0); }
uint32_t racer_vote_b() { return racer_vote(k_rec_catch_up, k_catch_up_off); }
