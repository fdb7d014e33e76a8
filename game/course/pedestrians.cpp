// The pedestrians: the circle walker, which walks an ellipse round its
// start point as a solid round obstacle and, while the player car is near,
// walks only in fields in which one of its corners is in the camera's view
// (and then throws the player's car into a crash); and the wanderer, which
// walks forward at a speed that grows with the player car's pace, turns
// for 40 fields now and then at random or when its area pushes it back,
// stands on one of two sloping planes and bobs with its frames, drawn only
// while the player car is on a stretch of path nodes. Neither tests sight.
#include "game/cars/obstacles.h"
#include "game/course/car_motions.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/camera_views.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

// The walker's corners about its position: {x sign, z sign}.
constexpr int32_t WALKER_CORNERS[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

namespace {

uint32_t camera() { return kt_r32(k_camera_director_word); }
uint32_t player_car() { return kt_r32(k_player_car); }

// A plane's height at (x, z): base + a x + b z, the floats at plane.
double plane_height(uint32_t plane, double x, double z) {
  const double h = kt_fmadds(kt_rf32(plane), x, kt_rf32(plane + 8));
  return kt_fmadds(kt_rf32(plane + 4), z, h);
}

}  // namespace

// ---- the circle walker -------------------------------------------------------------------

void cobj3_walker_start(uint32_t r) {
  kt_w16(r + k_cobj_counter, 0);
  kt_w16(r + k_circle_angle, 0);
  const double x = kt_rf32(r + k_cobj_position), z = kt_rf32(r + k_cobj_position + 8);
  const double s = vorn_sin(0);
  kt_wf32(r + k_cobj_position, kt_fmadds(kt_rf32(k_circle_start_x), s, x));
  kt_wf32(r + k_cobj_position + 8, kt_fmadds(kt_rf32(k_circle_start_z), s, z));
  kt_wf32(r + k_circle_centre_x, x);
  kt_wf32(r + k_circle_centre_z, z);
  kt_w16(r + k_circle_step, kt_r16(r + k_cobj_yaw));
  kt_w32(r + k_cobj_routine, k_fn_cobj3_walker_step);
  round_object_register(r);
}

// One step on the ellipse; the walker turns along the way it went from
// (px, pz).
void walker_walk(uint32_t r, double px, double pz) {
  const uint32_t a = (kt_r16(r + k_circle_angle) + kt_r16(r + k_circle_step)) & 0xFFFF;
  kt_w16(r + k_circle_angle, a);
  const double x = kt_fmadds(kt_rf32(k_circle_radius_x), vorn_sin(a), kt_rf32(r + k_circle_centre_x));
  const double z = kt_fmadds(kt_rf32(k_circle_radius_z), vorn_cos(a), kt_rf32(r + k_circle_centre_z));
  const int32_t heading = vorn_atan2(kt_single(px - x), kt_single(pz - z), 0) - 0x4000;
  kt_w16(r + k_cobj_yaw, static_cast<uint32_t>(heading));
  kt_wf32(r + k_cobj_position, x);
  kt_wf32(r + k_cobj_position + 8, z);
}

void walker_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_turn_y_tr(kt_r16(r + k_cobj_yaw));
  const uint32_t id = frame_list_step(r);
  world_scene().id_flipbook();
  static_cast<void>(node_add_object(id));
  mtx_restore(saved);
}

uint32_t cobj3_walker_corner_in_view(double a, double b, uint32_t heading, uint32_t half,
                                     uint32_t yaw, double cx, double cz) {
  double rx = 0, rz = 0;
  static_cast<void>(vorn_rotate2d(yaw, cx, cz, &rx, &rz));
  const int32_t d = kt_angle16(
      static_cast<uint32_t>(vorn_atan2(kt_single(a + rx), kt_single(b + rz), 0)) - heading);
  const uint32_t t = static_cast<uint32_t>(d < 0 ? -d : d);
  return t <= half ? 1 : 0;
}

namespace {

// A corner in view throws the player's car, holds its motions a field and
// lets the walker walk.
void walker_hit(uint32_t r) {
  static_cast<void>(car_crash_throw_player(r));
  kt_w32(k_crash_hold, 1);
  walker_walk(r, kt_rf32(r + k_cobj_position), kt_rf32(r + k_cobj_position + 8));
}

}  // namespace

void cobj3_walker_step(uint32_t r) {
  round_object_solid(r);
  const uint32_t car = player_car();
  const double wx = kt_rf32(r + k_cobj_position), wz = kt_rf32(r + k_cobj_position + 8);
  const double dx = kt_single(kt_rf32(car + k_car_x) - wx);
  const double dz = kt_single(kt_rf32(car + k_car_z) - wz);
  const double d = vorn_sqrt_keep(kt_fmadds(dz, dz, kt_single(dx * dx)));
  if (d > kt_rf32(k_circle_near)) {
    walker_walk(r, wx, wz);
  } else {
    const uint32_t cam = camera();
    const double a = kt_single(kt_rf32(cam + k_director_position) - wx);
    const double b = kt_single(kt_rf32(cam + k_director_position + 8) - wz);
    const uint32_t heading = kt_r16(cam + k_director_heading);
    const uint32_t half = kt_r16(cam + k_dir_view_angle) >> 1;
    const uint32_t yaw = kt_r16(r + k_cobj_yaw);
    for (const auto& corner : WALKER_CORNERS) {
      const double cx = kt_single(static_cast<double>(corner[0]) * kt_rf32(k_circle_half_width));
      const double cz = kt_single(static_cast<double>(corner[1]) * kt_rf32(k_image_one));
      if (cobj3_walker_corner_in_view(a, b, heading, half, yaw, cx, cz)) {
        walker_hit(r);
        break;
      }
    }
  }
  walker_draw(r);
}

// The guest jumps here from inside its step with one corner's terms in
// registers and the record in r12; the step's own end follows.
void walker_corner_abi() {
  const uint32_t r = kt_ctx.r[12];
  if (cobj3_walker_corner_in_view(kt_ctx.f[1], kt_ctx.f[2], kt_ctx.r[17], kt_ctx.r[18],
                                  kt_ctx.r[19], kt_ctx.f[3], kt_ctx.f[4])) {
    walker_hit(r);
    walker_draw(r);
  }
  frame_epilogue(k_circle_saved_first, k_circle_frame_bytes);
}

// ---- the wanderer ------------------------------------------------------------------------

void cobj3_wanderer_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_wanderer_step);
  kt_w8(r + k_cobj_counter, 0);
  kt_w8(r + k_cobj_counter_phase, kt_r8(r + k_cobj_kind));
  kt_w16(r + k_wanderer_timer, 0);
  kt_w32(r + k_wanderer_x, kt_r32(r + k_cobj_position));
  kt_w32(r + k_wanderer_z, kt_r32(r + k_cobj_position + 8));
  kt_w16(r + k_wanderer_heading, kt_r16(r + k_cobj_yaw));
  kt_w32(r + k_wanderer_seed, vorn_next_serial());
}

namespace {

// Whether the wanderer turns this field: while its timer runs, or when the
// hash of its seed and the field hits (one field in 64 on average), which
// starts the timer.
bool wanderer_turning(uint32_t r) {
  const int32_t t = kt_angle16(kt_r16(r + k_wanderer_timer) - 1);
  if (t >= 0) {
    kt_w16(r + k_wanderer_timer, static_cast<uint32_t>(t));
    return true;
  }
  uint32_t lword = kt_r32(r + k_wanderer_seed), irword = kt_r32(k_frame_counter);
  psdes(&lword, &irword);
  if ((irword & k_wanderer_hash_mask) != k_wanderer_hash_mask) return false;
  kt_w16(r + k_wanderer_timer, k_wanderer_turn_fields);
  return true;
}

// The step held inside the four-sided area: x at least the slanted line
// and below its limit, z at least its limit and below the line over x.
spot_xz wanderer_area(double nx, double nz) {
  double x = nx;
  const double line = kt_fmadds(kt_rf32(k_wanderer_line_slope), nz, kt_rf32(k_wanderer_line_base));
  if (x < line) x = line;
  if (!(x < kt_rf32(k_wanderer_x_most))) x = kt_rf32(k_wanderer_x_most);
  double z = nz;
  if (z < kt_rf32(k_wanderer_z_least)) z = kt_rf32(k_wanderer_z_least);
  const double z_most = kt_single(kt_rf32(k_wanderer_z_span) + x);
  if (!(z < z_most)) z = z_most;
  return {x, z};
}

}  // namespace

spot_xz wanderer_move(uint32_t r) {
  if (wanderer_turning(r)) {
    const uint32_t h = kt_r16(r + k_wanderer_heading);
    kt_w16(r + k_wanderer_heading, (kt_r8(r + k_cobj_kind) & 1) ? h - 0xFF : h + 0x100);
  }
  double v = kt_single(kt_rf32(k_image_tenth) * kt_rf32(player_car() + k_car_pace));
  if (v < kt_rf32(k_image_zero)) v = kt_rf32(k_image_zero);
  if (!(v < kt_rf32(k_wanderer_speed_most))) v = kt_rf32(k_wanderer_speed_most);
  const uint32_t a = kt_r16(r + k_wanderer_heading) - 0x3FFF;
  const double nx = kt_fmadds(kt_single(kt_rf32(k_wanderer_step_x) + v), vorn_sin(a),
                              kt_rf32(r + k_wanderer_x));
  const double nz = kt_fmadds(kt_single(kt_rf32(k_wanderer_step_z) + v), vorn_cos(a),
                              kt_rf32(r + k_wanderer_z));
  const spot_xz held = wanderer_area(nx, nz);
  if ((held.x != nx || held.z != nz) && kt_r16(r + k_wanderer_timer) == 0) {
    kt_w16(r + k_wanderer_timer, k_wanderer_turn_fields);
  }
  kt_wf32(r + k_wanderer_x, held.x);
  kt_wf32(r + k_wanderer_z, held.z);
  return {held.x, held.z};
}

void wanderer_draw(uint32_t r, double x, double z) {
  const bool plane_b = kt_single(kt_rf32(k_wanderer_divider) - z) > x;
  const double h = plane_height(plane_b ? k_wanderer_plane_b : k_wanderer_plane_a, x, z);
  const uint32_t tilt = plane_b ? k_wanderer_tilt_b : k_wanderer_tilt_a;
  const mtx_saved saved = mtx_save();
  mtx_load_translation(x, kt_rf32(k_wanderer_height), z);
  object_move_along(1, h);
  const uint32_t heading = kt_r16(r + k_wanderer_heading);
  mtx_turn_y_tr(heading);
  const uint32_t id = frame_list_step(r);
  object_move_along(1, kt_rf32(k_wanderer_bobs + 4 * kt_r16(r + k_cobj_counter)));
  const uint32_t node = kt_r16(player_car() + k_car_path_node);
  if (node >= k_wanderer_first_node && node <= k_wanderer_last_node) {
    static_cast<void>(node_add_object(id));
    float s = 0, c = 0;
    vorn_sincos(heading, &s, &c);
    mtx_rotate_axis(c, kt_rf32(k_image_zero), s, tilt);
    object_move_along(1, kt_rf32(k_wanderer_lift));
    static_cast<void>(node_add_object(k_wanderer_base_model));
  }
  mtx_restore(saved);
}

void cobj3_wanderer_step(uint32_t r) {
  const spot_xz at = wanderer_move(r);
  wanderer_draw(r, at.x, at.z);
}

COURSE_PEDESTRIAN_ROUTINES(KT_ROUTINE_FORMS)
