// The player car's sparks, backfire flames and the scene flash. The car
// simulation starts a spark in one of four slots (life 43 to 46, a kind and
// the side that touched); here each slot ages by one a field, takes its
// geometry once at life 42 and is drawn from then on under scene slot 6's
// glow set-up, raising the flash at lives 42 to 40 unless a backfire runs.
#include "game/course/car_effects.h"

#include <cstdlib>

#include "game/course/cardraw_map.h"
#include "game/course/course_services.h"
#include "game/system/field_time.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_exhaust_cut_logged = false;

double k(uint32_t address) { return kt_rf32(address); }
int32_t s8(uint32_t address) { return static_cast<int8_t>(kt_r8(address)); }
int32_t s16(uint32_t address) { return static_cast<int16_t>(kt_r16(address)); }
uint32_t camera_mode() { return kt_r8(k_camera_mode); }
bool backfire_running() { return s8(kt_r32(k_player_car) + k_car_backfire_timer) != 0; }

uint32_t life_of(uint32_t car, uint32_t slot) {
  return slot == 0 ? car + k_car_spark_strength : k_spark_strengths + slot - 1;
}

// The angle between the direction of travel and the road's, folded to
// 0..0x4000; the turn of the view frame from the heading, at most 0x1FFE;
// the roll's size.
void capture(uint32_t car, uint32_t slot) {
  const int32_t road = s16(car + k_car_road_dir);
  uint32_t a = static_cast<uint32_t>(std::abs(road - s16(car + k_car_travel_dir)));
  if (a > 0x8000) a = 0x10000 - a;
  if (a > 0x4000) a = 0x7FFF - a;
  const int16_t turn = static_cast<int16_t>(kt_r16(car + k_car_view_yaw) - kt_r16(car + k_car_yaw));
  uint32_t b = static_cast<uint32_t>(std::abs(int32_t{turn}));
  if (b > k_spark_b_most) b = k_spark_b_most;
  const uint32_t d = static_cast<uint32_t>(std::abs(s16(car + k_car_roll)));
  kt_w16(k_spark_a + 2 * slot, a);
  kt_w16(k_spark_b + 2 * slot, b);
  kt_w16(k_spark_d + 2 * slot, d);
}

// The left or right x of the spark for the car number.
double spark_x(bool right) {
  switch (kt_r8(k_chosen_car)) {
    case k_spark_car3:
      return right ? k(k_image_one) : k(k_spark_x_left_car3_k);
    case k_spark_car4:
      return right ? k(k_spark_x_right_car4_k) : k(k_spark_x_left_car4_k);
    default:
      return right ? k(k_spark_x_right_k) : k(k_spark_x_left_k);
  }
}

// The screen point of a point in the car body frame (slot 9), the current
// matrix kept.
void screen_point(const double p[3], double* sx, double* sy) {
  const mtx_saved saved = mtx_save();
  mtx_load(k_slot_car_tilted);
  double w[3];
  mtx_apply_point(p, w);
  mtx_restore(saved);
  static_cast<void>(scene_project_point(scene_task(k_scene_plain), w, sx, sy));
}

struct spark_place {
  double x, z, length;
};

// Where the spark lies and how long it is, by its side and geometry.
spark_place place(uint32_t side, uint32_t a, uint32_t b, uint32_t row) {
  const double one = k(k_image_one);
  spark_place s;
  if (side == 1 || side == 2) {
    const double bs = static_cast<double>(static_cast<int16_t>(b));
    s.x = add(spark_x(side == 2), mul(k(row + 8), bs));
    s.z = add(k(row + 4), mul(k(row + 12), bs));
    s.length = add(one, mul(k(row + 16), bs));
  } else {
    s.x = spark_x(side == 3);
    s.z = add(k(k_spark_z_base_k), mul(vorn_sin(a), k(k_spark_z_factor_k)));
    s.length = add(one, mul(k(k_spark_length_k), static_cast<double>(a)));
  }
  return s;
}

// The flash on the spark's screen point, its size by the camera mode and
// the spark's kind.
void spark_flash(uint32_t mode, uint32_t kind, double x) {
  double p[3];
  if (mode == 2 || mode == 3) {
    p[0] = x, p[1] = k(k_flash_y_far_k), p[2] = k(k_image_one);
  } else {
    p[0] = mul(k(k_flash_x_factor_k), x), p[1] = k(k_flash_y_k), p[2] = k(k_flash_z_k);
  }
  double sx = 0, sy = 0;
  screen_point(p, &sx, &sy);
  double w;
  if (mode == 1) {
    w = k(k_flash_size_mode1_k);
  } else {
    const uint32_t by_kind = kind == 2  ? k_flash_size_kind2_k
                             : kind < 2 ? k_flash_size_kind1_k
                                        : k_flash_size_kind3_k;
    w = k(by_kind);
    if (mode == 3) w = mul(w, k(k_flash_size_mode3_k));
  }
  scene_flash_set(sx, sy, w, w);
}

// Kind 3 (any kind above 2) is drawn at every life, kind 2 from life 13
// on, kinds 0 and 1 from 23 on; the object by kind and life.
bool spark_shown(uint32_t kind, int32_t life) {
  return kind > 2 || life >= (kind == 2 ? k_spark_kind2_first : k_spark_kind1_first);
}
uint32_t spark_object(uint32_t kind, int32_t life) {
  const uint32_t l = static_cast<uint32_t>(life);
  if (kind == 2) return kt_r32(k_spark_ids_kind2 + 4 * (l - k_spark_kind2_first));
  if (kind < 2) return kt_r32(k_spark_ids_kind1 + 4 * (l - k_spark_kind1_first));
  return kt_r32(k_spark_ids_kind3 + 4 * l);
}

// One live slot at life L: placed from slot 7, turned by the roll, moved
// and scaled by the camera mode; the flash; the object. False when the
// side stops the pass.
bool spark_draw(uint32_t slot, int32_t life) {
  const uint32_t side = static_cast<uint32_t>(s8(k_spark_sides + slot));
  const uint32_t a = kt_r16(k_spark_a + 2 * slot);
  const uint32_t b = kt_r16(k_spark_b + 2 * slot);
  const uint32_t d = kt_r16(k_spark_d + 2 * slot);
  if (side > 3) return false;
  const bool right = side >= 2;
  if ((side == 0 || side == 3) && a > k_spark_side_angle_most) return true;
  const uint32_t row = right ? k_spark_row_right : k_spark_row_left;
  const uint32_t cam = right ? k_spark_camera_right : k_spark_camera_left;
  mtx_identity();
  mtx_load(k_slot_car_at);
  if (d > k_spark_turn_from) {
    uint32_t u = d >> 1;
    if (u > k_spark_turn_most) u = k_spark_turn_most;
    mtx_rotate_y_neg(right ? (0x10000 - u) & 0xFFFF : u);
    const double move = mul(k(row), static_cast<double>(u));
    for (int i = 0; i < 3; i++) {
      double& t = kt_ctx.f[k_mtx_first_reg + 9 + i];
      t = add(t, mul(move, kt_ctx.f[k_mtx_first_reg + 3 + i]));
    }
  }
  spark_place s = place(side, a, b, row);
  const uint32_t mode = camera_mode();
  if (mode == 0) {
    if (!backfire_running()) scene_flash_off();
    return true;
  }
  if (mode == 2) {
    mtx_translate(s.x, k(cam + 8), s.z);
  } else if (mode == 3) {
    mtx_translate(s.x, k(cam + 16), s.z);
    s.length = mul(s.length, k(cam + 12));
  } else {
    mtx_translate(s.x, k(cam), k(cam + 4));
  }
  const double one = k(k_image_one);
  mtx_scale(one, one, s.length);
  if (life > k_spark_capture_life) return true;
  const uint32_t kind = kt_r8(k_spark_kinds + slot);
  if (!backfire_running()) {
    if (life < k_spark_flash_life) {
      scene_flash_off();
    } else {
      spark_flash(mode, kind, s.x);
    }
  }
  if (spark_shown(kind, life)) static_cast<void>(node_add_object(spark_object(kind, life)));
  return true;
}

}  // namespace

void sparks_reset() { g_exhaust_cut_logged = false; }

// ---- the flash ---------------------------------------------------------------------------

void scene_flash_set(double x, double y, double a, double b) {
  for (uint32_t n = 0; n < 2; n++) {
    const uint32_t slot = scene_task(n);
    kt_w32(slot + k_scene_flash, k_scene_flash_on);
    kt_w32(slot + k_scene_flash_second, 0);
    kt_wf32(slot + k_scene_flash_size_a, a);
    kt_wf32(slot + k_scene_flash_size_b, b);
    kt_wf32(slot + k_scene_flash_x, x);
    kt_wf32(slot + k_scene_flash_y, y);
    kt_w32(slot + k_scene_flash_c, kt_r32(k_image_zero));
    kt_w32(slot + k_scene_flash_d, kt_r32(k_flash_spot_k));
  }
}

void scene_flash_off() {
  kt_w32(scene_task(0) + k_scene_flash, 0);
  kt_w32(scene_task(1) + k_scene_flash, 0);
}

// ---- the sparks --------------------------------------------------------------------------

// The pass's early stops (a body angle beyond +-0x1000, which the car
// simulation keeps 0, or a side outside 0..3) come back to the caller with
// the current matrix restored.
uint32_t sparks_draw(uint32_t car) {
  const mtx_saved saved = mtx_save();
  scene_draw(k_scene_glow);
  for (uint32_t slot = 0; slot < k_spark_slots; slot++) {
    const uint32_t life_at = life_of(car, slot);
    const int32_t life = s8(life_at);
    if (life <= 0) continue;
    const int32_t l = life - 1;
    kt_w8(life_at, static_cast<uint32_t>(l));
    if (l == k_spark_capture_life) capture(car, slot);
    const int32_t angle = s16(car + k_car_body_angle);
    if (angle < -k_spark_angle_most || angle > k_spark_angle_most) {
      scene_draw(k_scene_plain);
      kt_w8(car + k_car_spark_strength, 0);
      mtx_restore(saved);
      return k_sparks_stopped_angle;
    }
    if (!spark_draw(slot, l)) {
      scene_draw(k_scene_plain);
      mtx_restore(saved);
      return k_sparks_stopped_side;
    }
  }
  mtx_restore(saved);
  scene_draw(k_scene_plain);
  return k_sparks_done;
}

void car_sparks_draw(uint32_t car) { static_cast<void>(sparks_draw(car)); }

// ---- the backfire ------------------------------------------------------------------------

// A flame at every exhaust point of the car, turned as the camera frame;
// at the last point the flash, on in phases 7 to 1 in the camera modes
// above 1, else off. A list longer than a car has exhausts is cut.
void car_backfire_draw(uint32_t phase) {
  scene_draw(k_scene_glow);
  const uint32_t list = kt_r32(k_exhaust_lists + 4 * kt_r8(k_chosen_car));
  uint32_t n = kt_r32(list);
  if (n > k_exhaust_points_most) {
    if (!g_exhaust_cut_logged) {
      g_exhaust_cut_logged = true;
      kt_log_write("[car] an exhaust list at %08X holds %u points; only the first %u are drawn\n",
                   list, n, k_exhaust_points_most);
    }
    n = k_exhaust_points_most;
  }
  const uint32_t id = kt_r32(k_backfire_ids + 4 * (phase & 31));
  for (uint32_t j = 0; j < n; j++) {
    const uint32_t at = list + 4 + 12 * j;
    const mtx_saved saved = mtx_save();
    mtx_translate(k(at), k(at + 4), k(at + 8));
    mtx_load_rot(k_slot_camera_frame);
    if (j == n - 1) {
      const uint32_t mode = camera_mode();
      if (phase != 0 && mode > 1) {
        const double p[3] = {k(k_image_zero), k(k_backfire_flash_y_k), k(k_backfire_flash_z_k)};
        double sx = 0, sy = 0;
        screen_point(p, &sx, &sy);
        double a = k(k_backfire_size_a_k), b = k(k_backfire_size_b_k);
        if (mode == 3) {
          a = mul(a, k(k_backfire_size_mode3_k));
          b = mul(b, k(k_backfire_size_mode3_k));
        }
        scene_flash_set(sx, sy, a, b);
      } else {
        scene_flash_off();
      }
    }
    static_cast<void>(node_add_object(id));
    mtx_restore(saved);
  }
  scene_draw(k_scene_plain);
}

COURSE_SPARK_ROUTINES(KT_ROUTINE_FORMS)
