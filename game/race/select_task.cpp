// The select task: its start, the step machine of every later field, the
// end of a step and the early end from outside.
#include "game/cars/car_map.h"
#include "game/race/race_flow.h"
#include "game/race/race_map.h"
#include "game/race/select.h"
#include "game/system/drive.h"
#include "game/system/screen.h"
#include "game/system/system_map.h"
#include "game/system/tilegen.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/startup/port.h"

namespace {

constexpr uint32_t k_drive_select = 196;
constexpr uint32_t k_layers_select = 0x2300;
constexpr uint32_t k_car_at_start = 4;
constexpr uint32_t k_course_shown_none = 9;
constexpr uint8_t k_ramp_at_start = 0xFF;
constexpr uint8_t k_touched_at_start = 0x80;  // bit 7 of the service byte
// The start's sounds: a single cabinet, a linked one alone on the link.
constexpr uint32_t k_sound_single = 0xAF6F06;
constexpr uint32_t k_sound_linked_alone = 0xA01001;
// The screens: the frame by region (0, others), then the choices'.
constexpr uint32_t k_screen_frame[2] = {17, 18};
constexpr uint32_t k_screen_choices = 13;

// A press counts from the step's tenth field.
constexpr uint32_t k_press_fields_ignored = 9;
// The steering's range and the sixteenths of the wheel map.
constexpr int32_t k_steering_most = 127;
constexpr int32_t k_wheel_map_shift = 4;
// The marker's travel state.
constexpr uint32_t k_travel_rest = 0;
constexpr uint32_t k_travel_arrived = 1;
constexpr uint32_t k_travel_moving = 2;
constexpr uint32_t k_sound_arrived = 0xA0112B;

// The steps whose end the step machine counts, and the greatest time the
// course step leaves.
constexpr uint32_t k_step_course = 0;
constexpr uint32_t k_step_course_wait = 1;
constexpr uint32_t k_step_course_done = 2;
constexpr uint32_t k_step_car = 3;
constexpr uint32_t k_step_trans = 5;
constexpr uint32_t k_step_trans_wait = 6;
constexpr uint32_t k_step_trans_done = 7;
constexpr int32_t k_course_left_most = 912;
constexpr uint32_t k_sound_step_end = 0xA01150;

// The CROM bank the select screens' tiles lie in.
constexpr uint32_t k_select_crom_bank = 4;

uint32_t row_time(uint32_t step) {
  return kt_r16(k_select_steps + k_select_step_bytes * step + k_row_time);
}

// A step's routine by guest address with the task in r12 and the time left
// in r16, which it leaves as it found them: the task list's way for the
// dispatch entries, the registry's for the others.
void step_call(uint32_t routine, uint32_t task, int32_t left) {
  const uint32_t r12 = kt_ctx.r[12];
  const uint32_t r16 = kt_ctx.r[16];
  kt_ctx.r[12] = task;
  kt_ctx.r[16] = static_cast<uint32_t>(left);
  if (dq_thunk_fn thunk = dq_handler(routine, 1)) {
    thunk(task);
  } else {
    dq_dispatch_fallback(routine);
  }
  kt_ctx.r[12] = r12;
  kt_ctx.r[16] = r16;
}

// The host's report of an interactive step: the step, the last choice, the
// choice the marker shows and the wheel map's low bytes.
void select_report(uint32_t task, uint32_t row) {
  int8_t table[k_select_table_bytes];
  const uint32_t map = kt_r32(row + k_row_wheel_map);
  for (int i = 0; i < k_select_table_bytes; i++) {
    table[i] = static_cast<int8_t>(kt_r32(map + 4 * static_cast<uint32_t>(i)) & 0xFF);
  }
  kaltorrecomp_hooks().port_select(
      static_cast<int32_t>(kt_r32(task + k_sel_step)), static_cast<int32_t>(kt_r16(row + k_row_last)),
      static_cast<int32_t>(kt_r32(task + k_sel_marker)) / k_marker_fifths, table);
}

// The choice the steering points at: the s32 word is held to the wheel's
// range first, so that every value picks one of the map's sixteen words.
uint32_t wheel_target(uint32_t row) {
  int32_t steering = static_cast<int32_t>(kt_r32(k_wheel_word));
  if (steering < -k_steering_most) steering = -k_steering_most;
  if (steering > k_steering_most) steering = k_steering_most;
  const uint32_t index = static_cast<uint32_t>(steering + k_steering_most) >> k_wheel_map_shift;
  const uint32_t target = kt_r32(kt_r32(row + k_row_wheel_map) + 4 * index);
  const uint32_t last = kt_r16(row + k_row_last);
  return target > last ? last : target;
}

// One fifth of a choice toward the target; at rest on whole choices.
void marker_step(uint32_t task, uint32_t target) {
  int32_t p = static_cast<int32_t>(kt_r32(task + k_sel_marker));
  const int32_t at = p / k_marker_fifths;
  const int32_t want = static_cast<int32_t>(target);
  uint32_t moving = 1;
  if (at < want) {
    p++;
  } else if (at > want || p != k_marker_fifths * at) {
    p--;
  } else {
    moving = 0;
  }
  kt_w32(task + k_sel_marker, static_cast<uint32_t>(p));
  kt_w32(task + k_sel_moving, moving);
  // Every arrival on a choice sounds one field later.
  const uint32_t travel = kt_r16(task + k_sel_travel);
  const bool whole = p % k_marker_fifths == 0;
  if (travel == k_travel_arrived) {
    race_sound(k_sound_arrived);
    kt_w16(task + k_sel_travel, k_travel_rest);
  } else if (travel == k_travel_rest) {
    if (!whole) kt_w16(task + k_sel_travel, k_travel_moving);
  } else if (whole) {
    kt_w16(task + k_sel_travel, k_travel_arrived);
  }
}

// The chosen value goes to the row's byte through the row's value table;
// both addresses are the program image's, written through the accessors.
void choice_store(uint32_t task, uint32_t row) {
  const uint32_t choice =
      static_cast<uint32_t>(static_cast<int32_t>(kt_r32(task + k_sel_marker)) / k_marker_fifths);
  const uint32_t values = kt_r32(row + k_row_values);
  const uint32_t value = values != k_row_none ? kt_r32(values + 4 * choice) : choice;
  const uint32_t target = kt_r32(row + k_row_target);
  if (target != k_row_none) kt_w8(target, static_cast<uint8_t>(value));
}

// The interactive part of a field: the report, an early confirmation, the
// marker. Returns true when the confirmation ran instead of the step.
bool choice_field(uint32_t task, uint32_t row, int32_t left) {
  const uint32_t fields = (kt_r16(task + k_sel_fields) + 1) & 0xFFFF;
  select_report(task, row);
  kt_w16(task + k_sel_fields, fields);
  if (kt_r32(k_control_accelerator_edge) != 0 && fields > k_press_fields_ignored) {
    step_call(kt_r32(row + k_row_confirm), task, left);
    return true;
  }
  if (kt_r32(k_wheel_word) != 0 || kt_r8(task + k_sel_touched) != 0) {
    kt_w8(task + k_sel_touched, 1);
    marker_step(task, wheel_target(row));
    choice_store(task, row);
  }
  return false;
}

int32_t clamp_left(int32_t value) {
  if (value < 0) return 0;
  return value > k_course_left_most ? k_course_left_most : value;
}

}  // namespace

// ---- the start -------------------------------------------------------------------------------

void select_task_start(uint32_t task) {
  static_cast<void>(drive_cmd(k_drive_select));
  kt_w32(task + k_task_routine_word, k_fn_select_task_field);
  kt_w16(k_course, 0);
  kt_w8(k_chosen_car, k_car_at_start);
  kt_w8(k_transmission, 0);
  kt_w16(task + k_sel_fields, 0);
  kt_w32(task + k_sel_step, 0);
  kt_w32(task + k_sel_car_shown, 0);
  kt_w16(task + k_sel_touched - 1, 0);
  kt_w16(task + k_sel_travel, 0);
  for (uint32_t word : {k_sel_countdown, k_sel_marker, k_sel_moving, k_sel_car_fields,
                        k_sel_course_fields, k_sel_trans_fields}) {
    kt_w32(task + word, 0);
  }
  for (uint32_t half : {k_sel_course_left, k_sel_car_left, k_sel_trans_left, k_sel_course_start}) {
    kt_w16(task + half, 0);
  }
  kt_w32(task + k_sel_course_drawn, 0);
  kt_w32(k_word_1051A0, 0);
  kt_w32(k_catch_up_off, 0);
  kt_w8(task + k_sel_ramp, k_ramp_at_start);
  kt_w8(task + k_sel_touched, (kt_r8(k_service_record) & k_touched_at_start) ? 1 : 0);
  kt_w8(task + k_sel_course_shown, k_course_shown_none);
  static_cast<void>(layer_ctrl_set(k_layers_select));
  if (kt_r8(k_link_setting) == 0) {
    race_sound(k_sound_single);
  } else if (kt_r8(k_link_racers) < 2) {
    race_sound(k_sound_linked_alone);
  }
  static_cast<void>(screen_tiles_load(k_screen_frame[select_region_other()]));
  static_cast<void>(screen_tiles_load(k_screen_choices));
}

// ---- the step machine ------------------------------------------------------------------------

void select_task_field(uint32_t task) {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_select_crom_bank, &old_bank, &word));
  const uint32_t row = select_step_row(task);
  const int32_t left = static_cast<int32_t>(kt_r32(k_state_timer)) - 1;
  kt_w32(k_state_timer, static_cast<uint32_t>(left));
  scene_draw(0);
  if (left <= 0) {
    select_step_end(task);
  } else {
    kt_w32(task + k_sel_moving, 0);
    const bool confirmed = kt_r32(row + k_row_no_choice) == 0 && choice_field(task, row, left);
    if (!confirmed) {
      step_call(kt_r32(row + k_row_routine), task, left);
      if (kt_r32(task + k_sel_step) <= k_step_course_wait) {
        kt_w8(k_select_course_vote, kt_r8(k_course_seen));
      }
    }
  }
  static_cast<void>(crom_set_bank(old_bank, nullptr, nullptr));
}

// ---- the end of a step -----------------------------------------------------------------------

uint32_t select_step_next(uint32_t task) {
  const uint32_t step = kt_r32(task + k_sel_step);
  const bool linked = kt_r8(k_link_setting) != 0;
  uint32_t next = step + 1;
  if (step == k_step_course) {
    kt_w16(task + k_sel_course_left,
           static_cast<uint32_t>(clamp_left(static_cast<int32_t>(kt_r16(task + k_sel_course_start)) -
                                            static_cast<int32_t>(kt_r32(task + k_sel_course_fields)))));
    next = linked ? k_step_course_wait : k_step_course_done;
  } else if (step == k_step_car) {
    kt_w16(task + k_sel_car_left, row_time(k_step_car) - kt_r32(task + k_sel_car_fields));
  } else if (step == k_step_trans) {
    kt_w16(task + k_sel_trans_left, row_time(k_step_trans) - kt_r32(task + k_sel_trans_fields));
    next = linked ? k_step_trans_wait : k_step_trans_done;
  } else if (step >= k_select_last_step) {
    next = k_select_last_step;
  }
  kt_w32(task + k_sel_step, next);
  kt_w32(task + k_sel_car_fields, 0);
  kt_w32(task + k_sel_course_fields, 0);
  kt_w32(task + k_sel_trans_fields, 0);
  kt_w32(k_state_timer, row_time(next));
  kt_w16(task + k_sel_fields, 0);
  kt_w32(task + k_sel_marker, 0);
  race_sound(k_sound_step_end);
  return next;
}

void select_step_end(uint32_t task) { static_cast<void>(select_step_next(task)); }

void select_screen_flag_clear() { kt_w32(k_state_timer, 0); }

SELECT_ROUTINES(KT_ROUTINE_FORMS)
