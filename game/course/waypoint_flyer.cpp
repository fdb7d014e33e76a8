// The waypoint flyer: a model that flies the legs of its kind's flight
// record, each leg straight from one waypoint to the next over its fields,
// heading and pitching along the leg and, from the second leg on, turning
// from the previous leg's heading and pitch during it. A trigger node
// restarts the flight while the player car is on it; kind 40 stretches
// its legs while the player is slow. The model runs through its frame
// list a frame a field.
#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

void cobj2_flyer_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj2_flyer_draw);
  kt_w16(r + k_flyer_leg, kt_r8(r + k_cobj_kind) == k_flyer_late_kind ? k_flyer_late_leg : 0);
  kt_w16(r + k_flyer_frame, 0);
  kt_w16(r + k_flyer_done, 0);
  kt_w16(r + k_flyer_last_heading, kt_r16(r + k_cobj_yaw));
  kt_w32(r + k_flyer_serial, vorn_next_serial());
}

namespace {

uint32_t waypoint(uint32_t record, uint32_t leg) {
  return record + k_flyer_waypoints + k_flyer_point_bytes * leg;
}

uint32_t leg_after(uint32_t record, uint32_t leg) {
  return leg + 1 < kt_r32(record) ? leg + 1 : 0;
}

bool g_legs_cut_told;

// The legs the search for a leg of some fields looks at: the record's
// count, cut to what the record's leg word can name (a damaged image or
// state can hold any count, and one of all ones would search for minutes).
// The cut is logged once.
uint32_t legs_searched(uint32_t record) {
  const uint32_t legs = kt_r32(record);
  if (legs <= k_object_legs_most) return legs;
  if (!g_legs_cut_told) {
    g_legs_cut_told = true;
    kt_log_write("[cobj] the flight record at %08X has %u legs, more than the %u of its leg word: %u "
                 "searched\n",
                 record, legs, k_object_legs_most, k_object_legs_most);
  }
  return k_object_legs_most;
}

}  // namespace

void flyer_reset() { g_legs_cut_told = false; }

void leg_turn_blend(uint32_t axis, uint32_t now, uint32_t before, uint32_t c, uint32_t fields) {
  const int32_t step = kt_angle16(now - before) / static_cast<int32_t>(fields);
  mtx_turn(axis, (static_cast<uint32_t>(step) * c) & 0xFFFF);
  mtx_turn(axis, before);
}

uint32_t frame_list_step(uint32_t r) {
  const uint32_t list = kt_r32(r + k_cobj_object);
  uint32_t frame = kt_r16(r + k_cobj_counter) + 1;
  if (frame >= kt_r32(list - 4)) frame = 0;
  kt_w16(r + k_cobj_counter, frame);
  return kt_r32(list + 4 * frame);
}

// A leg whose fields (with the stretch) are 0 would divide by 0: it is
// skipped to the next; a record of such legs alone draws nothing.
void cobj2_flyer_draw(uint32_t r) {
  const uint32_t kind = kt_r8(r + k_cobj_kind);
  const uint32_t record = kt_r32(k_flyer_records + 4 * kind);
  uint32_t leg = kt_r16(r + k_flyer_leg);

  uint32_t stretch = 0;
  if (kind == k_flyer_slow_kind) {
    int32_t speed = static_cast<int32_t>(kt_r32(kt_r32(k_player_car) + k_car_speed));
    speed = speed < 0 ? 0 : speed > k_flyer_slow_speed ? k_flyer_slow_speed : speed;
    stretch = static_cast<uint32_t>((k_flyer_slow_speed - speed) / k_flyer_slow_divisor);
  }

  const bool trigger =
      kt_r16(kt_r32(k_player_car) + k_car_path_node) == kt_r32(record + k_flyer_trigger);
  uint32_t at = waypoint(record, leg);  // the trigger keeps this leg's waypoint
  uint32_t c = trigger ? 0 : kt_r16(r + k_flyer_done);
  uint32_t fields = 0;
  if (trigger) leg = 0;
  if (c != 0) {
    fields = kt_r32(r + k_flyer_fields);
  } else {
    fields = kt_r32(at + k_flyer_point_fields) + stretch;
    const uint32_t legs = fields == 0 ? legs_searched(record) : 0;
    for (uint32_t tries = 1; fields == 0 && tries < legs; tries++) {
      leg = leg_after(record, leg);
      at = waypoint(record, leg);
      fields = kt_r32(at + k_flyer_point_fields) + stretch;
    }
    if (fields == 0) return;
    kt_w32(r + k_flyer_fields, fields);
  }
  const bool turning = !trigger && leg != 0;
  const uint32_t next = c + 1;
  const uint32_t to = at + k_flyer_point_bytes;

  const double wx = kt_rf32(at), wy = kt_rf32(at + 4), wz = kt_rf32(at + 8);
  const double vx = kt_rf32(to), vy = kt_rf32(to + 4), vz = kt_rf32(to + 8);
  const int32_t heading = vorn_atan2(kt_single(wx - vx), kt_single(wz - vz), 0) - 0x3FFF;
  kt_w16(r + k_flyer_heading, static_cast<uint32_t>(heading));
  const double dx = kt_single(vx - wx), dz = kt_single(vz - wz);
  const double d = vorn_sqrt_keep(kt_fmadds(dx, dx, kt_single(dz * dz)));
  const int32_t pitch =
      vorn_atan2(kt_single(kt_rf32(k_image_zero) - d), kt_single(wy - vy), 0) + 0x3FFF;

  const mtx_saved saved = mtx_save();
  const double t = static_cast<double>(c) / static_cast<double>(fields);
  const auto along = [t](double w, double v) {
    return kt_single(static_cast<float>(kt_single(v - w) * t) + w);
  };
  mtx_load_translation(along(wx, vx), along(wy, vy), along(wz, vz));
  if (turning && c < fields) {
    leg_turn_blend(1, static_cast<uint32_t>(heading), kt_r16(r + k_flyer_last_heading), c, fields);
    leg_turn_blend(2, static_cast<uint32_t>(pitch), kt_r16(r + k_flyer_last_pitch), c, fields);
  } else {
    mtx_rotate_y_neg(static_cast<uint32_t>(heading) & 0xFFFF);
    mtx_rotate_z_neg(static_cast<uint32_t>(pitch) & 0xFFFF);
    mtx_rotate_x_neg(kt_r16(at + k_flyer_point_angle_x));
  }
  const double scale = kt_rf32(r + k_flyer_scale);
  mtx_scale(scale, scale, scale);

  static_assert(k_flyer_frame == k_cobj_counter);
  static_cast<void>(node_add_object(frame_list_step(r)));
  mtx_restore(saved);

  if (next < fields) {
    kt_w16(r + k_flyer_done, next);
    kt_w16(r + k_flyer_leg, leg);
  } else {
    kt_w16(r + k_flyer_last_pitch, static_cast<uint32_t>(pitch));
    kt_w16(r + k_flyer_last_heading, kt_r16(r + k_flyer_heading));
    kt_w16(r + k_flyer_last_angle_x, kt_r16(at + k_flyer_point_angle_x));
    kt_w16(r + k_flyer_leg, leg_after(record, leg));
    kt_w16(r + k_flyer_done, 0);
  }
}

COURSE_FLYER_ROUTINES(KT_ROUTINE_FORMS)
