// The path objects: a model that moves along its kind's path of waypoints
// in the banked CROM while the player car is within the path's node range.
// Kinds below 40 ease out along each leg, wait for the player at a hold
// node and turn only about Y, between the leg's heading and the camera's;
// kinds from 40 move evenly, pitch along the leg and turn from the
// previous leg's heading and pitch during it, some stretching their legs
// while the player is slow. A trigger node holds the object at the start
// of leg 0's timing. The path data is read through the bus, as it lies in
// the CROM window of the bank that the course object step selects.
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

// The kinds that stretch their legs for a slow player; the speed at which
// they stop stretching and the fields a unit of speed below it adds.
constexpr uint32_t k_stretch_kinds[] = {40, 41, 42, 43, 44, 50, 58};
constexpr int32_t k_stretch_speed = 170;
constexpr int32_t k_stretch_divisor = 24;
// Kinds below 40 whose leg heading is the other way round.
constexpr uint32_t k_reversed_kinds[] = {4, 5, 8, 10, 11};
// The start legs: 7 a kind from kind 51 to 56, 11 from 62 to 65.
constexpr uint32_t k_late_first_a = 51, k_late_last_a = 56, k_late_base_a = 50, k_late_step_a = 7;
constexpr uint32_t k_late_first_b = 62, k_late_last_b = 65, k_late_base_b = 61, k_late_step_b = 11;
// The turn towards the camera's heading: a fifth at a leg's start, a
// twentieth while it moves.
constexpr int32_t k_camera_share_start = 5;
constexpr int32_t k_camera_share_moving = 20;

template <size_t N>
bool listed(const uint32_t (&kinds)[N], uint32_t kind) {
  for (uint32_t k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

double path_f32(uint32_t a) { return kt_bits_float(bus_read32(a)); }

uint32_t waypoint(uint32_t path, uint32_t leg) {
  return path + k_path_waypoints + k_path_point_bytes * leg;
}

uint32_t leg_after(uint32_t leg, uint32_t legs) { return leg + 1 < legs ? leg + 1 : 0; }

bool g_legs_cut_told;

// The legs the search for a leg of some length looks at: the path's
// count, cut to what the record's leg word can name (a damaged table can
// hold any count, and one of all ones would search for minutes). The cut
// is logged once.
uint32_t legs_searched(uint32_t path, uint32_t legs) {
  if (legs <= k_object_legs_most) return legs;
  if (!g_legs_cut_told) {
    g_legs_cut_told = true;
    kt_log_write("[cobj] the path at %08X has %u legs, more than the %u of its leg word: %u searched\n", path,
                 legs, k_object_legs_most, k_object_legs_most);
  }
  return k_object_legs_most;
}

// The stretch a leg that starts gets: (170 - speed) / 24, the speed kept
// within 0..170.
uint32_t leg_stretch(uint32_t kind) {
  if (!listed(k_stretch_kinds, kind)) return 0;
  int32_t speed = static_cast<int32_t>(kt_r32(kt_r32(k_player_car) + k_car_speed));
  speed = speed < 0 ? 0 : speed > k_stretch_speed ? k_stretch_speed : speed;
  return static_cast<uint32_t>((k_stretch_speed - speed) / k_stretch_divisor);
}

// The progress of an easing leg after one more field.
uint32_t eased(uint32_t o) {
  return o == 0 ? 1 : o + (k_path_progress_full - o) / k_path_progress_divisor;
}

}  // namespace

void path_objects_reset() { g_legs_cut_told = false; }

void cobj4_path_object_start(uint32_t r) {
  const uint32_t kind = kt_r8(r + k_cobj_kind);
  kt_w32(r + k_cobj_routine, k_fn_path_object_step);
  kt_w8(r + k_cobj_counter, 0);
  kt_w8(r + k_cobj_counter_phase, (kind & 3) * 6);
  uint32_t leg = 0;
  if (kind >= k_late_first_a && kind <= k_late_last_a) leg = k_late_step_a * (kind - k_late_base_a);
  if (kind >= k_late_first_b && kind <= k_late_last_b) leg = k_late_step_b * (kind - k_late_base_b);
  kt_w16(r + k_path_leg, leg);
  kt_w16(r + k_path_progress, 0);
  kt_w16(r + k_path_last_heading, kt_r16(r + k_cobj_yaw));
  kt_w32(r + k_path_serial, vorn_next_serial());
}

// A leg whose length (with the stretch) is 0 would divide by 0: it is
// skipped to the next; a path of such legs alone draws nothing.
path_step path_object_step_work(uint32_t r) {
  const uint32_t kind = kt_r8(r + k_cobj_kind);
  const bool even = kind >= k_path_even_kinds;
  const uint32_t path = bus_read32(bus_read32(k_path_table_word) + 4 * kind);
  const uint32_t node = kt_r16(kt_r32(k_player_car) + k_car_path_node);
  const uint32_t legs = even ? bus_read32(path) : bus_read16(path);
  const int32_t hold = static_cast<int32_t>(bus_read16(path + k_path_hold)) - 1;
  if (node < bus_read16(path + k_path_first_node) || node > bus_read16(path + k_path_last_node)) {
    return {};
  }

  uint32_t leg = kt_r16(r + k_path_leg);
  uint32_t at = waypoint(path, leg);  // the trigger keeps this leg's waypoint
  const bool trigger = node == bus_read32(path + k_path_trigger);
  uint32_t stored_leg = trigger ? 0 : leg;
  uint32_t o = trigger ? 0 : kt_r16(r + k_path_progress);
  uint32_t d = 0;
  if (o != 0) {
    d = kt_r32(r + k_path_length);
  } else {
    const uint32_t stretch = leg_stretch(kind);
    d = bus_read32(at + k_path_point_length) + stretch;
    const uint32_t searched = d == 0 ? legs_searched(path, legs) : 0;
    for (uint32_t tries = 1; d == 0 && tries < searched; tries++) {
      leg = leg_after(leg, legs);
      at = waypoint(path, leg);
      d = bus_read32(at + k_path_point_length) + stretch;
      if (!trigger) stored_leg = leg;
    }
    if (d == 0) return {};
    kt_w32(r + k_path_length, d);
  }
  const uint32_t to = at + k_path_point_bytes;

  const double wx = path_f32(at), wy = path_f32(at + 4), wz = path_f32(at + 8);
  const double vx = path_f32(to), vy = path_f32(to + 4), vz = path_f32(to + 8);
  const uint32_t j = static_cast<uint32_t>(vorn_atan2(kt_single(wx - vx), kt_single(wz - vz), 0));
  if (even) {
    kt_w16(r + k_cobj_yaw, j - 0x3FFF);
  } else {
    kt_w16(r + k_path_heading, listed(k_reversed_kinds, kind) ? j + 0x4000 : j - 0x3FFF);
  }
  const double dx = kt_single(vx - wx), dz = kt_single(vz - wz);
  const double len = vorn_sqrt_keep(kt_fmadds(dz, dz, kt_single(dx * dx)));
  const uint32_t pitch = static_cast<uint32_t>(
      vorn_atan2(kt_single(kt_rf32(k_image_zero) - len), kt_single(wy - vy), k_path_pitch_flat) +
      0x3FFF);

  const mtx_saved saved = mtx_save();
  const double t = static_cast<double>(o) / static_cast<double>(d);
  const auto along = [t](double w, double v) {
    return kt_single(static_cast<float>(kt_single(v - w) * t) + w);
  };
  mtx_identity();
  mtx_translate(along(wx, vx), along(wy, vy), along(wz, vz));
  const uint32_t angle_x = bus_read16(at + k_path_point_angle_x);
  if (!even) {
    const bool starting = o == 0;
    const uint32_t b = kt_r16(r + (starting ? k_cobj_yaw : k_path_heading));
    const int32_t share = starting ? k_camera_share_start : k_camera_share_moving;
    const uint32_t camera = kt_r16(kt_r32(k_camera_director_word) + k_director_heading);
    mtx_turn(1, (b + static_cast<uint32_t>(kt_angle16(camera - b) / share)) & 0xFFFF);
  } else if (stored_leg != 0 && o < d) {
    leg_turn_blend(1, kt_r16(r + k_cobj_yaw), kt_r16(r + k_path_last_heading), o, d);
    leg_turn_blend(2, pitch, kt_r16(r + k_path_last_pitch), o, d);
  } else {
    mtx_turn(1, kt_r16(r + k_cobj_yaw));
    mtx_turn(2, pitch & 0xFFFF);
    mtx_turn(0, angle_x);
  }
  const double scale = kt_rf32(r + k_cobj_position);
  mtx_scale(scale, scale, scale);

  static_cast<void>(node_add_object(frame_list_step(r)));
  mtx_restore(saved);

  uint32_t next = o + 1;
  if (!even) next = static_cast<int32_t>(node) < hold ? o : eased(o);
  if (next < d) {
    kt_w16(r + k_path_progress, next);
    kt_w16(r + k_path_leg, stored_leg);
  } else {
    kt_w16(r + k_path_last_pitch, pitch);
    if (even) kt_w16(r + k_path_last_heading, kt_r16(r + k_cobj_yaw));
    kt_w16(r + k_path_last_angle_x, angle_x);
    kt_w16(r + k_path_leg, leg_after(stored_leg, legs));
    kt_w16(r + k_path_progress, 0);
  }
  return {true, o, d};
}

void path_object_step(uint32_t r) { static_cast<void>(path_object_step_work(r)); }

COURSE_PATH_ROUTINES(KT_ROUTINE_FORMS)
