// The pit stop and the drive after the goal.
//
// Calls made "as a guest call" are charged through kt_dcall on the
// callee's row; the others are plain native calls. Constants are read from
// guest memory when used.
#include "game/cars/pit.h"

#include "game/cars/car_map.h"
#include "game/cars/car_record.h"
#include "game/cars/car_states.h"
#include "game/cars/chassis.h"
#include "game/cars/gears.h"
#include "game/cars/ground.h"
#include "game/cars/ground_under.h"
#include "game/cars/path.h"
#include "game/cars/road.h"
#include "game/cars/view_shake.h"
#include "game/cars/walls.h"
#include "game/course/course_map.h"
#include "game/course/course_services.h"
#include "game/race/race_cars.h"
#include "game/system/fprf.h"
#include "game/system/sound_queue.h"
#include "game/system/system_map.h"
#include "game/system/tasks.h"
#include "game/system/trig.h"
#include "game/world/world_routines.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

using guest_single::add;
using guest_single::mul;
using guest_single::sub;

namespace {

uint32_t course() { return kt_r8(k_course); }
uint32_t car_number() { return kt_r8(k_chosen_car); }

// The flags word of the object whose bits the figure props and the drive
// board read.
uint32_t pit_object() { return kt_r32(k_drive_friction_task); }
// Clears before it sets, so a bit named in both masks ends up set. The flags are the first word of
// the object, whose address is read again on each call.
void pit_object_change(uint32_t clear, uint32_t set) {
  const uint32_t object = pit_object();
  kt_w32(object, (kt_r32(object) & ~clear) | set);
}

// Moves the height as a raw word, so the float's bits arrive unchanged with no conversion or
// rounding.
void copy_height(uint32_t car) { kt_w32(car + k_car_stored_height, kt_r32(car + k_car_y)); }

// The box record before the car's box number (the collision weight's), or
// at it (the crew's).
uint32_t box_record(uint32_t car, uint32_t offset) {
  // The offset is in bytes and steps back from the car's own entry: with box number 3 and offset
  // 4, the word at list + 8 is read. An offset of 4 needs a box number of at least 1, or the read
  // falls before the list.
  const uint32_t list = kt_r32(k_pit_box_lists + 4u * course());
  return kt_r32(list + 4u * kt_r8(car + k_car_link_unit) - offset);
}

// Both flags must be up; either one alone counts as outside the pit.
bool in_pit(uint32_t car) {
  const uint32_t both = k_car_flag_race_reset | k_car_flag_in_pit;
  return (kt_r32(car + k_car_flags) & both) == both;
}

// The road and bookkeeping steps that the work and leaving fields share.
void sit_and_track(uint32_t car) {
  // The road default is whatever r4 holds on entry, so a step put in front of this call that
  // changes r4 also changes what car_sit_on_road is given.
  const uint32_t entry_road = kt_ctx.r[4];
  kt_dcall(k_fn_car_sit_on_road, [=] { car_sit_on_road(car, entry_road); });
  kt_dcall(k_fn_car_track_node, [=] { (void)car_track_node(car); });
}

// The default polygons the approach gives the ground plane, from what the
// gearbox did.
void gear_polygons(const gear_change_record& g, int32_t* polygon, int32_t* road) {
  // An automatic change picks by the sign of its result. From gear 3, an upshift gives road 4 and
  // a downshift gives road 2; with no shift, the running timer is the polygon and road is the gear
  // times 4, here 12.
  if (g.kind == k_gear_kind_auto) {
    if (g.result > 0) {
      *polygon = k_shift_timer_up;
      *road = g.gear + 1;
    } else if (g.result < 0) {
      *polygon = k_shift_timer_down;
      *road = g.gear - 1;
    } else {
      *polygon = g.timer;
      *road = int32_t(uint32_t(g.gear) * 4u);
    }
    return;
  }
  // For the other kinds the road default is the lever code, whatever the polygon turns out to be.
  const int32_t code = int32_t(g.lever_bits >> k_gear_lever_shift);
  *road = code;
  // A lever value other than "no gate" decides alone. Without a gate the gear decides: in a
  // nonzero gear the neutral delay is passed on, where a stored 0xFF is a decrement from 0 that
  // wrapped and so goes out as -1, not 255.
  if (g.lever_value != k_gear_lever_no_gate) {
    *polygon = g.lever_value == k_gear_lever_hold ? int32_t(g.lever_bits) : 0;
  } else if (g.gear != 0) {
    // The neutral delay's decrement, before its byte store.
    *polygon = g.neutral_delay == 0xFF ? -1 : int32_t(g.neutral_delay);
  } else {
    *polygon = int32_t(g.lever_bits);
  }
}

// ---- the adapters' notes ------------------------------------------------------------------

// What the collision weight's last run left, for the adapters' registers.
struct weight_note {
  // While this is false the three values below are zero and weight_left does not read them.
  bool boxed;        // both pit flags set and a box number
  uint32_t offset;   // 4 x box - 4
  double box_z;
  double car_z;
};
// Written by car_update_b4 and read by weight_left, so an adapter must call weight_left before
// another car's weight is worked out.
weight_note g_weight{};
// The gate's last result.
uint32_t g_gate = 0;
// Whether a crew write out of bounds was logged.
bool g_crew_logged = false;

// One message in all, whichever check fails first; pit_reset allows the next one.
void crew_log(const char* what, uint32_t record) {
  if (g_crew_logged) return;
  g_crew_logged = true;
  kt_log_write("[pit] crew record %08X: %s; it is not written\n", record, what);
}

}  // namespace

// Clears only the state held on the native side; guest memory is left alone.
void pit_reset() {
  g_weight = weight_note{};
  g_gate = 0;
  g_crew_logged = false;
}

// ---- entry -------------------------------------------------------------------------------

void car_check_pit_entry(uint32_t car) {
  // Three tests must pass before the state routine changes: the surface, the laps left and the
  // facing. Nothing of the pit stop itself runs here.
  if ((kt_r16(car + k_car_surface_mask) & k_pit_entry_surface) == 0) return;
  // Refuses entry from the last lap on: in a 3-lap race a shown lap of 1 may enter and 2 may not.
  // The signed compare turns a lap count of 0 into a limit of -1, which refuses every lap.
  if (int32_t(kt_r8(car + k_car_lap_shown)) >= int32_t(kt_r8(k_race_laps)) - 1) return;
  if (kt_r32(car + k_car_flags) & k_car_flag_backwards) return;
  kt_w32(car + k_car_state_routine, k_fn_car_pit_enter);
}

void car_pit_enter(uint32_t car) {
  // The weight is saved before anything else because the approach run at the end overwrites it.
  // car_update_b4 gives this copy back once the car no longer counts as in the pit.
  kt_w8(car + k_car_pit_weight, kt_r8(car + k_car_weight));
  scene_flash_off();
  task_start(k_camera_task_slot, k_camera_routine_pit_lane);
  kt_w8(k_byte_104050, k_pit_stage_entry);
  sound_queue_command(k_sound_pit_entry);
  chassis_clear_708();
  kt_w8(k_byte_1042C2, k_pit_camera_entry);

  // The in-pit flag has to be up before the approach runs below, since car_update_b4 tests it
  // there.
  car_flags_change(car, k_pit_flags_cleared, k_car_flag_in_pit);
  kt_w8(car + k_car_stop_count, 0);
  kt_w8(car + k_car_spin_count, 0);
  kt_w8(car + k_car_spark_strength, 0);
  kt_w8(car + k_car_stop_force, 0);
  pit_object_change(k_pit_object_lifting, 0);

  kt_w16(car + k_car_steer_angle, 0);
  kt_w32(car + k_car_state_routine, k_fn_car_pit_approach);
  // Travel and pit headings start on the road's direction, so the limited turns of car_pit_steer
  // begin from the road and not from the angle of a slide.
  const uint32_t road = kt_r16(car + k_car_road_dir);
  kt_w16(car + k_car_travel_dir, road);
  kt_w16(car + k_car_pit_heading, road);
  kt_w32(car + k_car_steering, 0);
  // Index 0 makes car_pit_steer aim at the first point of the box's list.
  kt_w32(car + k_car_pit_point, 0);
  kt_w32(car + k_car_front_slip, 0);
  kt_wf32(car + k_car_pit_cleared, 0.0);

  // The pace is replaced only at a speed of 250 or more, while the target speed is set for a
  // slower car too. That target serves the first car_speed_step; car_pit_steer then replaces it
  // with the point's own.
  const double d = mul(kt_rf32(k_pit_entry_speed_k), kt_rf32(k_pit_speed_scale_k));
  if (int32_t(kt_r32(car + k_car_speed)) > 249) kt_wf32(car + k_car_pace, d);
  kt_w32(car + k_car_wear, 0);
  kt_wf32(car + k_car_target_speed, d);

  // The crew is placed first, then the first approach step runs in the same field, so no field
  // passes without the car being driven.
  pit_crew_place(car, 0);
  car_pit_approach(car);
}

// ---- the approach ------------------------------------------------------------------------

void car_pit_approach(uint32_t car) {
  // The timer word is rewritten from the speed on each approach step; car_pit_stopped later puts
  // the work count in the same word.
  kt_w32(car + k_car_pit_timer, kt_r32(car + k_car_speed) * uint32_t(k_pit_revs_factor));
  (void)car_pit_check_gate(car);
  (void)car_speed_step(car);
  // Steering comes before the roll because the roll follows the travel heading set here. The
  // target speed it stores is used by the speed step of the next field.
  car_pit_steer(car);
  car_roll_on(car);

  // The road height and path node are taken after the roll, so they belong to the car's new
  // position.
  sit_and_track(car);
  car_motion_update_call(car);
  kt_dcall(k_fn_car_walls, [=] { car_walls(car); });
  crash_shake_step();
  car_checkpoint_time(car);
  kt_dcall(k_fn_car_watch_path, [=] { car_watch_path(car); });
  car_set_distance(car);

  gear_change_record g{};
  gear_change(car, &g);
  int32_t polygon = 0, road = 0;
  gear_polygons(g, &polygon, &road);
  kt_dcall(k_fn_car_find_ground_plane, [=] { car_find_ground_plane(car, polygon, road); });
  kt_dcall(k_fn_car_view_frame, [=] { car_view_frame_on_course(car); });

  // Tested after the gate, so a car standing still goes to the stop even if the gate check above
  // had already chosen car_pit_done.
  if (kt_r32(car + k_car_speed) == 0) kt_w32(car + k_car_state_routine, k_fn_car_pit_stopped);
  // Copied only now, after car_sit_on_road and the wall step have run.
  copy_height(car);
  car_update_b4(car);
}

// Turns the car by a limited amount toward the current point of its box's list, takes that point's
// speed and moves on by at most one point a call.
void car_pit_steer(uint32_t car) {
  const uint32_t lists = kt_r32(k_pit_point_lists + 4u * course());
  // Two levels of tables: the course picks a set of lists, and the masked box number picks one
  // list in it.
  const uint32_t list = kt_r32(lists + 4u * (kt_r8(car + k_car_link_unit) & k_pit_point_list_mask));
  const uint32_t index = kt_r32(car + k_car_pit_point);
  const uint32_t point = list + k_pit_point_bytes * index;

  // The differences run from the point to the car, so the angle follows that sense. The third
  // argument of vorn_atan2 is the angle returned when the car stands exactly on the point.
  const double dx = sub(kt_rf32(car + k_car_x), kt_rf32(point + k_pit_point_x));
  const double dz = sub(kt_rf32(car + k_car_z), kt_rf32(point + k_pit_point_z));
  const int32_t e = vorn_atan2(dx, dz, index * k_pit_point_bytes);

  // The clamp works on the plain 32-bit difference and the sum is then cut to 16 bits: a heading
  // of -16 turned by 8 is stored as 0xFFF8. Travel heading, yaw and view yaw get the same value,
  // so the car shows no slip angle.
  const int32_t heading = kt_rs16(car + k_car_travel_dir);
  int32_t turn = e - heading;
  if (turn > k_pit_turn_limit) turn = k_pit_turn_limit;
  if (turn < -k_pit_turn_limit) turn = -k_pit_turn_limit;
  const uint32_t turned = uint32_t(heading + turn) & 0xFFFF;
  kt_w16(car + k_car_travel_dir, turned);
  kt_w16(car + k_car_yaw, turned);
  kt_w16(car + k_car_view_yaw, turned);
  // The yaw has just changed, so a rotation built from the old one no longer counts as valid.
  car_flags_clear(car, k_car_flag_rotation_valid);

  kt_wf32(car + k_car_target_speed,
          mul(kt_rf32(k_pit_speed_scale_k), kt_rf32(point + k_pit_point_speed)));

  // A point more than a quarter turn off the road heading lies behind.
  if (uint32_t(e - kt_rs16(car + k_car_road_dir) + 0x3FFF) > 0x7FFF) {
    // The unsigned compare checks both ends at once: differences from -0x3FFF to 0x4000 map to
    // 0..0x7FFF and keep the point, while -0x4000 wraps to a huge value and 0x4001 gives 0x8000,
    // which both step on.
    kt_w32(car + k_car_pit_point, index + 1);
  }
}

void car_update_b4(uint32_t car) {
  // Cleared first so that both early returns leave the note unboxed and weight_left does not
  // report an earlier run's values.
  g_weight = weight_note{};
  if (!in_pit(car)) {
    // Outside the pit the weight saved by car_pit_enter is put back.
    kt_w8(car + k_car_weight, kt_r8(car + k_car_pit_weight));
    return;
  }
  // Box 0 has no entry before it, so it is settled here without reading the list.
  const uint32_t box = kt_r8(car + k_car_link_unit);
  if (box == 0) {
    kt_w8(car + k_car_weight, k_pit_weight_solid);
    return;
  }
  const uint32_t record = box_record(car, 4);
  g_weight.boxed = true;
  g_weight.offset = 4u * box - 4u;
  g_weight.box_z = kt_rf32(record + k_pit_box_z);
  g_weight.car_z = kt_rf32(car + k_car_z);
  // The compare is strict: a car level with the previous box's z is still solid.
  kt_w8(car + k_car_weight,
        g_weight.car_z > g_weight.box_z ? k_pit_weight_past_box : k_pit_weight_solid);
}

// ---- the crew ----------------------------------------------------------------------------

void pit_crew_place(uint32_t car, uint32_t group) {
  // Uses the entry at the box number itself, one further on than the entry car_update_b4 compares
  // against.
  const uint32_t box = box_record(car, 0);
  const uint32_t number = car_number();
  const uint32_t offsets = kt_r32(k_crew_offsets + 4u * number);
  const uint32_t adjusts = kt_r32(k_crew_probe_adjusts + 4u * number);
  // Held in 64 bits so that adding the record offsets cannot wrap past 4 GB and slip through the
  // range check below.
  const uint64_t first = kt_r32(k_crew_group_slot);
  const double bx = kt_rf32(box + k_pit_box_x);
  const double by = kt_rf32(box + k_pit_box_y);
  const double bz = kt_rf32(box + k_pit_box_z);

  // Members start at record 1; record 0 of the group is not written. The offset table counts from
  // 0, hence k - 1, while the probe adjustments are indexed by k itself.
  for (uint32_t k = 1; k <= k_crew_members; ++k) {
    const uint64_t at = first + uint64_t(k_crew_record_bytes) * k;
    // The whole record must lie in RAM before any of it is written. A failure ends the placing,
    // and members already placed stay as they are.
    if (at > 0xFFFFFFFFull || !bus_in_ram(uint32_t(at), k_crew_record_bytes)) {
      crew_log("outside guest RAM", uint32_t(at));
      return;
    }
    const uint32_t m = uint32_t(at);
    const uint32_t o = offsets + k_crew_offset_bytes * (k - 1);
    kt_w16(m + k_crew_cleared_66, 0);
    kt_w8(m + k_crew_cleared_85, 0);
    kt_w8(m + k_crew_pose_group, group & 0xFF);
    kt_w8(m + k_crew_figure_kind, k_crew_figure_kinds[k - 1]);

    const double x = sub(bx, kt_rf32(o + k_crew_offset_dx));
    const double z = sub(bz, kt_rf32(o + k_crew_offset_dz));
    kt_wf32(m + k_crew_x, x);
    // The box height serves as the start of the ground probe and is replaced by the height found.
    // The probe's z has its own adjustment, which is not part of the stored position.
    kt_wf32(m + k_crew_y, by);
    const double probe_z = sub(z, kt_rf32(adjusts + 4u * k));
    ground_probe_result found{};
    kt_dcall(k_fn_ground_probe, [&] { ground_probe_car(&found, x, by, probe_z, 0, 0); });
    kt_wf32(m + k_crew_y, found.height);
    // The record holds z negated, while the probe above works with the course's own sign.
    kt_wf32(m + k_crew_z, -z);

    kt_w16(m + k_crew_yaw, kt_r16(o + k_crew_offset_yaw));
    kt_w16(m + k_crew_cleared_1332, 0);
    const uint32_t pose = kt_r16(o + k_crew_offset_pose);
    kt_w16(m + k_crew_pose, pose);
    // Pose 0 replaces the group byte set above with one that depends on the car, kept to 8 bits:
    // car 5 with group 1 gives 20 + 1 - 16 = 5.
    if (pose == 0) kt_w8(m + k_crew_pose_group, (4u * number + group - 16u) & 0xFF);
    kt_w32(m + k_crew_routine, k_fn_figure_init);
    // The active flag goes in last, once position, pose and routine are complete, and it replaces
    // the whole flags word.
    kt_w32(m + k_crew_flags, k_car_flag_active);
  }
}

// ---- stopped, work, done, leave -----------------------------------------------------------

void car_pit_stopped(uint32_t car) {
  // Copies the view byte before the camera task is started.
  kt_w8(k_byte_1042C0, kt_r8(k_byte_1042C1));
  task_start(k_camera_task_slot, k_camera_routine_pit_stopped);
  kt_w8(k_byte_104050, k_pit_stage_stopped);
  kt_w32(car + k_car_state_routine, k_fn_car_pit_work);
  kt_w32(k_pit_timer_word, uint32_t(k_pit_work_fields));
  // The count goes into two words, but car_pit_work counts down only k_pit_timer_word. The first
  // work step runs at once, so its first value is k_pit_work_fields - 1.
  kt_w32(car + k_car_pit_timer, uint32_t(k_pit_work_fields));
  pit_crew_place(car, 1);
  (void)car_pit_work(car);
}

// One field of the stop: counts down, moves the shell by the phase the count is in, then does the
// shared bookkeeping. The gate result is handed back for the adapter.
uint32_t car_pit_work(uint32_t car) {
  const uint32_t gate = car_pit_check_gate(car);

  const int32_t old = int32_t(kt_r32(k_pit_timer_word));
  const int32_t t = int32_t(uint32_t(old) - 1u);
  kt_w32(k_pit_timer_word, uint32_t(t));
  // An old value of 1 means the count has just reached 0. The test is for equality, so the end is
  // chosen once, not again on values below it.
  if (old == 1) kt_w32(car + k_car_state_routine, k_fn_car_pit_done);

  const double s = kt_rf32(k_pit_lift_step_k);
  // These two counts are tested before the ranges, so they lift the shell and play the sound
  // whichever range they lie in. The ranges below rely on the count falling: lift, then hold, then
  // lower, then nothing below k_pit_lower_to.
  if (t == k_pit_sound_field_a || t == k_pit_sound_field_b) {
    sound_queue_command(k_sound_pit_lift);
    pit_object_change(0, k_pit_object_lifting);
    kt_wf32(car + k_car_shell_height, add(kt_rf32(car + k_car_shell_height), s));
  } else if (t > k_pit_lift_above) {
    pit_object_change(0, k_pit_object_lifting);
    kt_wf32(car + k_car_shell_height, add(kt_rf32(car + k_car_shell_height), s));
  } else if (t >= k_pit_lift_held) {
    // The height stays put, and the lifting bit stays up beside the working one until the lowering
    // clears both.
    pit_object_change(0, k_pit_object_working);
  } else if (t >= k_pit_lower_to) {
    pit_object_change(k_pit_object_lifting | k_pit_object_working, 0);
    kt_wf32(car + k_car_shell_height, sub(kt_rf32(car + k_car_shell_height), s));
  }

  car_update_gear(car);
  sit_and_track(car);
  car_set_distance(car);
  car_checkpoint_time(car);
  copy_height(car);
  car_update_b4(car);
  return gate;
}

// Reached from the end of the work or straight from the gate, possibly with the shell still
// raised, so the height is set to 0 here and not left to the lowering steps. The leaving count
// starts with the next run of the state routine.
void car_pit_done(uint32_t car) {
  kt_w32(car + k_car_state_routine, k_fn_car_pit_leave);
  kt_w32(k_pit_timer_word, uint32_t(k_pit_leave_fields));
  kt_w8(k_byte_1042C2, k_pit_camera_after);
  kt_wf32(car + k_car_shell_height, 0.0);
  car_contact_change(car, k_pit_done_contact_cleared, 0);
  copy_height(car);
  car_update_b4(car);
}

// Counts the leaving fields and returns true on the last one, when the crew is switched off and
// the car is handed to its next driver.
bool car_pit_leave(uint32_t car) {
  const int32_t old = int32_t(kt_r32(k_pit_timer_word));
  kt_w32(k_pit_timer_word, uint32_t(old) - 1u);
  const bool last = old == 1;
  if (last) {
    // The members follow the group's first record, each found by the size
    // word of the one before; only records inside the members' seven
    // 2,048-byte records are touched.
    const uint64_t first = kt_r32(k_crew_group_slot);
    // The allowed span starts at record 1 and ends after the last member, so a bad size word
    // cannot lead the writes to the group's first record or past the crew.
    const uint64_t low = first + k_crew_record_bytes;
    const uint64_t high = first + uint64_t(k_crew_record_bytes) * (k_crew_members + 1);
    uint64_t record = first;
    for (uint32_t k = 1; k <= k_crew_members; ++k) {
      // The step is read from the record just left, so the range check must pass before the new
      // record is used, both for the write and for the next step.
      record += kt_r32(uint32_t(record) + k_car_stride);
      if (record < low || record + 4 > high || record > 0xFFFFFFFFull) {
        crew_log("outside the crew's records", uint32_t(record));
        break;
      }
      const uint32_t r = uint32_t(record);
      kt_w32(r, kt_r32(r) & ~k_car_flag_active);
    }
    // The flag must go down before car_update_b4 below: only then does that call restore the
    // weight saved on entry instead of choosing a pit weight.
    car_flags_clear(car, k_car_flag_in_pit);
    kt_w32(car + k_car_state_routine, kt_r8(k_game_state) == k_game_state_demo
                                          ? k_fn_car_autopilot
                                          : k_fn_player_car_restart);
    car_update_b4(car);
  }
  sit_and_track(car);
  car_set_distance(car);
  car_checkpoint_time(car);
  copy_height(car);
  return last;
}

// ---- the gate and the way out -------------------------------------------------------------

bool pit_gate_passed(uint32_t car, uint32_t direction) {
  // Direction 1 asks for one side of the gate and direction 0 for the other: at a left gate, 1
  // means x below the gate and 0 means x above it; other kinds swap the two. A car exactly on the
  // line has passed in neither direction.
  const uint32_t gate = k_pit_gates + k_pit_gate_bytes * course();
  const uint32_t kind = kt_r32(gate + k_pit_gate_kind);
  if (kind == k_pit_gate_none) return false;
  const double x = kt_rf32(car + k_car_x);
  const double gx = kt_rf32(gate + k_pit_gate_x);
  if ((kind == k_pit_gate_left ? 1u : 0u) == direction) return x < gx;
  return x > gx;
}

// Once the gate is passed, the car goes to car_pit_done and the camera task is made active with
// the normal view routine. Callers run this first, so a later store of the state routine in the
// same field replaces the one made here.
uint32_t car_pit_check_gate(uint32_t car) {
  if (!pit_gate_passed(car, 1)) {
    g_gate = 0;
    return 0;
  }
  kt_w32(car + k_car_state_routine, k_fn_car_pit_done);
  const uint32_t camera = kt_r32(k_camera_task_slot);
  kt_w32(camera, kt_r32(camera) | k_car_flag_active);
  kt_w32(camera + k_car_state_routine, k_fn_camera_view_update);
  kt_w32(camera + k_camera_gate_word_a, k_camera_gate_value);
  kt_w32(camera + k_camera_gate_word_b, k_camera_gate_value);
  kt_w32(k_collide_view_word, 0);
  // The yaw comes from the car k_player_car points to, not from the car passed in.
  kt_w16(k_pit_gate_yaw, kt_r16(kt_r32(k_player_car) + k_car_yaw));
  g_gate = 1;
  return 1;
}

// Short of the gate the lane table stays as it was. Past it, the car's x picks one of the course's
// two words: the second when x is above the dividing value, the first otherwise, equality
// included.
void car_pit_pick_way_out(uint32_t car) {
  if (!pit_gate_passed(car, 0)) return;
  const bool above = kt_rf32(car + k_car_x) > kt_rf32(k_way_out_divide_k);
  kt_w32(car + k_car_lane_table,
         kt_r32(k_way_out_lanes + k_way_out_bytes * course() + (above ? 4u : 0u)));
}

// ---- the drive after the goal --------------------------------------------------------------

void car_goal_start(uint32_t car) {
  // Leaves the car with no brake or steering and the accelerator at 255, sets the state routine
  // for later fields, then starts the drive at once. The resets come first because that start
  // already runs one full field.
  car_flags_clear(car, k_pit_flags_cleared);
  car_contact_change(car, k_goal_contact_cleared, 0);
  kt_w32(car + k_car_state_routine, k_fn_car_pit_out_field);
  kt_w8(car + k_car_weight, k_pit_weight_solid);
  kt_w32(car + k_car_brake, 0);
  kt_w32(car + k_car_steering, 0);
  kt_w8(car + k_car_stop_count, 0);
  kt_w8(car + k_car_spin_count, 0);
  kt_w8(car + k_car_spark_strength, 0);
  kt_w8(car + k_car_stop_force, 0);
  kt_w32(car + k_car_accelerator, 255);
  kt_w8(k_byte_1042C0, k_goal_camera_view);
  kt_w8(k_byte_1042C2, k_pit_camera_after);
  car_state_1C23C_start(car);
}

// The way out is chosen before the field routine runs, so the first step already follows the new
// lane table.
void car_state_1C23C_start(uint32_t car) {
  car_pit_pick_way_out(car);
  chassis_clear_708();
  player_car_set_wheels();
  scene_flash_off();
  kt_dcall(k_fn_car_pit_out_field, [=] { car_pit_out_field(car); });
}

// No roll is needed here, as car_follow_path_kept moves the car itself. The steering word is
// derived after it, with the travel heading it has just left as the default angle.
void car_pit_out_field(uint32_t car) {
  const uint32_t angle = car_speed_step(car);
  (void)car_follow_path_kept(car, angle);
  (void)car_steer_along_path(car, kt_r16(car + k_car_travel_dir));
  sit_and_track(car);
  car_motion_update_call(car);
  kt_dcall(k_fn_car_walls, [=] { car_walls(car); });
  const int32_t v = car_view_shake(car);
  int32_t t;
  // Picks the road default for the ground plane: the shake value during a short shake, a fixed
  // value at low speed, otherwise twice the shake phase.
  if (kt_r32(car + k_car_short_shake) != 0) {
    t = v;
  } else if (int32_t(kt_r32(car + k_car_speed)) < k_shake_slow_speed) {
    t = int32_t(k_shake_slow_polygon);
  } else {
    t = int32_t(2u * kt_r16(car + k_car_shake_phase));
  }
  kt_dcall(k_fn_car_find_ground_plane, [=] { car_find_ground_plane(car, v, t); });
  kt_dcall(k_fn_car_view_frame, [=] { car_view_frame_on_course(car); });
  copy_height(car);
}

// ---- adapters -------------------------------------------------------------------------------

namespace {

// The 16-byte guest stack frame holding LR that the pit routines open.
struct guest_frame {
  uint32_t sp;
};
// Writes the caller's stack pointer at the bottom of the new frame and LR at the caller's sp + 4,
// the PowerPC layout, so guest code called from inside finds a proper stack.
guest_frame frame_open() {
  const uint32_t sp = kt_ctx.r[1];
  kt_w32(sp - 16, sp);
  kt_w32(sp + 4, kt_ctx.lr);
  kt_ctx.r[1] = sp - 16;
  return guest_frame{sp};
}
// r0 gets the saved LR back from guest memory, as after a guest return; LR itself is not written.
void frame_close(const guest_frame& f) {
  kt_ctx.r[0] = kt_r32(f.sp + 4);
  kt_ctx.r[1] = f.sp;
}

// The registers the collision weight leaves.
void weight_left(uint32_t car) {
  // Call this after the routine, since it reports the weight now stored. In the boxed case it also
  // overwrites r4, f1 and CR0.
  kt_ctx.r[3] = kt_r8(car + k_car_weight);
  if (g_weight.boxed) {
    kt_ctx.r[4] = course() * 4u;
    kt_ctx.r[6] = g_weight.offset;
    kt_ctx.f[1] = g_weight.box_z;
    kt_ctx.f[2] = g_weight.car_z;
    kt_set_crf_bits(0, fcmp_bits(g_weight.box_z, g_weight.car_z));
  } else {
    // Without a box the last compare was an equal one: EQ is set and the summary overflow bit is
    // copied from the top of XER.
    kt_set_crf_bits(0, k_cr_eq | kt_ctx.xer >> 31);
  }
}

// XER[CA] from the surface mask, and the checkpoint timing's registers:
// what it leaves depends on whether a checkpoint event was pending when it
// ran (`flags`: the car's flags before the routine; the timing clears the
// pending bit, and nothing else in these routines touches it).
void checkpoint_left(uint32_t car, uint32_t flags) {
  if (kt_r16(car + k_car_surface_mask) & k_pit_surface_carry_mask) {
    kt_ctx.xer |= k_xer_ca;
  } else {
    kt_ctx.xer &= ~k_xer_ca;
  }
  const uint32_t state = kt_r8(k_game_state);
  // These are the values for no pending event; the race branch below replaces r4 and CR0 when
  // there was one.
  kt_ctx.r[4] = kt_r32(k_course_length);
  kt_ctx.r[5] = kt_r16(car + k_car_path_node);
  kt_set_crf_cmp(0, int32_t(state), int32_t(k_game_state_race));
  if (state == k_game_state_race && (flags & k_car_flag_checkpoint_note)) {
    const uint32_t clock_switch = kt_r32(k_checkpoint_clock_switch);
    kt_ctx.r[4] = clock_switch != 0 ? kt_r32(k_race_clock) : k_checkpoint_left_r4;
    kt_set_crf(0, int32_t(clock_switch));
  }
}

}  // namespace

void car_pit_enter_abi() {
  const uint32_t car = kt_ctx.r[12];
  const guest_frame f = frame_open();
  car_pit_enter(car);
  frame_close(f);
  kt_ctx.ctr = 1;
  weight_left(car);
}

void car_pit_approach_abi() {
  const uint32_t car = kt_ctx.r[12];
  const guest_frame f = frame_open();
  car_pit_approach(car);
  frame_close(f);
  weight_left(car);
}

void car_update_b4_abi() {
  const uint32_t car = kt_ctx.r[12];
  car_update_b4(car);
  weight_left(car);
}

void car_pit_stopped_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t flags = kt_r32(car + k_car_flags);
  const guest_frame f = frame_open();
  car_pit_stopped(car);
  frame_close(f);
  kt_ctx.ctr = 1;
  // The order matters: both helpers set CR0 and may set r4, and the weight is worked out after the
  // checkpoint timing, so its values must be the ones that remain.
  checkpoint_left(car, flags);
  weight_left(car);
}

void car_pit_work_abi() {
  const uint32_t car = kt_ctx.r[12];
  // Read before the routine runs, because the pending checkpoint bit may be gone afterwards.
  const uint32_t flags = kt_r32(car + k_car_flags);
  const guest_frame f = frame_open();
  const uint32_t gate = car_pit_work(car);
  frame_close(f);
  kt_ctx.ctr = gate;
  checkpoint_left(car, flags);
  weight_left(car);
}

void car_pit_done_abi() {
  const uint32_t car = kt_ctx.r[12];
  const guest_frame f = frame_open();
  car_pit_done(car);
  frame_close(f);
  // Set before weight_left, which replaces r4 and f1 when the car has a box.
  kt_ctx.r[4] = k_pit_done_contact_cleared;
  kt_ctx.f[1] = 0.0;
  weight_left(car);
}

void car_pit_leave_abi() {
  const uint32_t car = kt_ctx.r[12];
  const uint32_t flags = kt_r32(car + k_car_flags);
  const guest_frame f = frame_open();
  const bool last = car_pit_leave(car);
  frame_close(f);
  // No weight_left here: the weight is updated only on the last field, and before the checkpoint
  // timing, whose registers are therefore the ones left.
  checkpoint_left(car, flags);
  kt_ctx.r[3] = kt_r32(car + k_car_y);
  if (last) kt_ctx.ctr = 0;
}

void car_goal_start_abi() {
  // LR is taken on entry, since the calls inside may change it, and ends in r0; no stack frame is
  // opened here.
  const uint32_t lr = kt_ctx.lr;
  car_goal_start(kt_ctx.r[12]);
  kt_ctx.r[0] = lr;
}

void car_state_1C23C_start_abi() {
  const uint32_t lr = kt_ctx.lr;
  car_state_1C23C_start(kt_ctx.r[12]);
  kt_ctx.r[0] = lr;
}

void car_pit_out_field_abi() {
  const uint32_t lr = kt_ctx.lr;
  const uint32_t car = kt_ctx.r[12];
  car_pit_out_field(car);
  // The last step copied the car's height to this field, so r3 ends with that same word.
  kt_ctx.r[3] = kt_r32(car + k_car_stored_height);
  kt_ctx.r[0] = lr;
}

CARS_PIT_ROUTINES(KT_ROUTINE_FORMS)
