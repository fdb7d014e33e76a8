// The wheel routines of the car drawing (and its one object-node helper): a
// car's four wheels from a model's wheel rows, steered and spinning, for the
// car draw task and the car select screen.
#include "game/course/car_draw.h"

#include "game/course/cardraw_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"

namespace {

// A wheel row's object ids follow its centre: detail 0, 1 and 2.
constexpr uint32_t k_wheel_row_objects = 12;
constexpr uint32_t k_wheel_details = 3;
constexpr uint32_t k_front_wheels = 2;

}  // namespace

void car_object_add(uint32_t object) {
  if (object != k_no_object) static_cast<void>(node_add_object(object));
}

uint32_t car_body_list_length(uint32_t list) {
  for (uint32_t n = 0; n < k_body_list_most; n++) {
    if (kt_r16(list + 2 * n) == k_body_list_end) return n;
  }
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[car] a body list at %08X has no end mark within %u entries; only those are drawn\n",
                 list, k_body_list_most);
  }
  return k_body_list_most;
}

void wheel_draw(uint32_t row, uint32_t car, uint32_t k, uint32_t detail) {
  if (k < k_front_wheels) mtx_rotate_y_neg(kt_r16(car + k_car_steer_angle));
  mtx_rotate_x_neg(kt_r16(car + k_car_wheel_roll + 2 * k));
  const uint32_t pick = detail < k_wheel_details ? detail : k_wheel_details - 1;
  car_object_add(kt_r16(row + k_wheel_row_objects + 2 * pick));
}

void car_draw_wheels(uint32_t row, uint32_t car, uint32_t detail, uint32_t use_rows) {
  const mtx_saved saved = mtx_save();
  for (uint32_t k = 0; k < 4; k++) {
    mtx_restore(saved);
    const uint32_t wheel = row + k_wheel_row_bytes * k;
    const uint32_t at = use_rows != 0 ? wheel : car + k_car_wheel_centres + k_wheel_centre_bytes * k;
    mtx_translate(kt_rf32(at), kt_rf32(at + 4), kt_rf32(at + 8));
    wheel_draw(wheel, car, k, detail);
  }
  mtx_restore(saved);
}
