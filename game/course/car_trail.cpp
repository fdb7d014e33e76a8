// The car trail (car_trail.h).
#include "game/course/car_trail.h"

#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

namespace {

// Decides for each car whether it leaves a trail this field, then records points and draws objects
// at them. car_draw_trail applies the gates and either resets the car's bytes and slots or hands
// over to trail_draw, which expects the car's frame as the current matrix. Ring position, life
// count and points persist in guest memory between fields, so a reset makes the next trail start
// at slot 0 with a full life.
uint32_t point_a(uint32_t i, uint32_t k) { return k_trail_points_a + k_trail_index_bytes * i + k_trail_slot_bytes * k; }
uint32_t point_b(uint32_t i, uint32_t k) { return k_trail_points_b + k_trail_index_bytes * i + k_trail_slot_bytes * k; }

// Whether the car's state leaves a trail this field.
bool trail_state(uint32_t car) {
  const int32_t slip = static_cast<int16_t>(kt_r16(car + k_car_rear_slip));
  // Exactly 4095 either way does not count; 4096 or -4096 does.
  if (slip < -k_trail_slip_most || slip > k_trail_slip_most) return true;
  if (kt_r8(car + k_car_wheelspin_timer) != 0) return true;
  return kt_round_i32(kt_rf32(car + k_car_shell_height)) <= 0 &&
         kt_r16(car + k_car_shell_angles + 2) >= k_trail_body_angle_least;
}

// A local point of the car's frame through the current matrix, stored.
void point_record(uint32_t at, uint32_t x, uint32_t z) {
  const double local[3] = {kt_rf32(x), kt_rf32(k_image_zero), kt_rf32(z)};
  double world[3];
  mtx_apply_point(local, world);
  for (uint32_t c = 0; c < 3; c++) kt_wf32(at + 4 * c, world[c]);
}

// Every fourth field a point pair into the ring; then the camera frame and
// an object by age at each point held.
void trail_draw(uint32_t i) {
  uint32_t life = kt_r8(k_trail_life + i);
  if (life % 4 == 0) {
    const uint32_t slot = kt_r8(k_trail_ring + i);
    kt_w8(k_trail_ring + i, static_cast<uint8_t>((slot + 1) % k_trail_slots));
    if (life == 0) life = k_trail_life_full;
    // Recording must come before the camera matrix is loaded, because the points are transformed
    // by the car's frame still current here.
    point_record(point_a(i, slot), k_trail_a_x, k_trail_a_z);
    point_record(point_b(i, slot), k_trail_b_x, k_trail_b_z);
  }
  mtx_load(k_camera_facing_matrix);
  kt_w8(k_trail_life + i, static_cast<uint8_t>(life - 1));
  for (uint32_t k = 0; k < k_trail_slots; k++) {
    if (kt_r32(point_a(i, k)) == k_trail_empty) continue;
    // The sum life + 4k lines up the slots by age: slot 0 recorded at life 16 and slot 1 at life
    // 12 both start at entry 16, and each entry then falls by one a field.
    const uint32_t object = kt_r32(k_trail_objects + 4 * (life + 4 * k));
    node_add_object_at_pos(object, point_a(i, k));
    node_add_object_at_pos(object, point_b(i, k));
  }
}

}  // namespace

void car_draw_trail(uint32_t car, uint32_t level) {
  const uint32_t state = kt_r8(k_state_running);
  if (state == k_trail_state_none) return;
  const uint32_t i = kt_r8(car + k_car_grid_slot);
  // An index past the arrays would reach into the next array: no trail.
  if (i >= k_trail_indexes) return;
  if (i != kt_r8(k_racer_index) && static_cast<int32_t>(level) <= 1) return car_trail_reset(car);
  if (!trail_state(car)) return car_trail_reset(car);
  // The count rises before the view test, so a car turned away there has still used one of the
  // three.
  const uint32_t drawn = (kt_r8(k_trail_counter) + 1) & 0xFF;
  kt_w8(k_trail_counter, static_cast<uint8_t>(drawn));
  if (drawn > k_trail_most) return car_trail_reset(car);
  const uint32_t view = kt_r8(k_camera_mode);
  if (state != k_trail_state_demo && view <= 1) return car_trail_reset(car);
  const mtx_saved frame = mtx_save();
  trail_draw(i);
  mtx_restore(frame);
}

void car_trail_check(uint32_t car, uint32_t level) {
  if (level == 0) car_trail_reset(car);
}

void car_trail_reset(uint32_t car) {
  const uint32_t i = kt_r8(car + k_car_grid_slot);
  if (i >= k_trail_indexes) return;
  kt_w8(k_trail_ring + i, 0);
  kt_w8(k_trail_life + i, 0);
  // Emptying point A is enough, since trail_draw skips both points of such a slot and always
  // records them together.
  for (uint32_t k = 0; k < k_trail_slots; k++) kt_w32(point_a(i, k), k_trail_empty);
}

void node_add_object_at_pos(uint32_t object, uint32_t point) {
  // Only the translation changes, so the loaded rotation serves every point in turn.
  for (uint32_t c = 0; c < 3; c++) kt_ctx.f[k_mtx_first_reg + 9 + c] = kt_rf32(point + 4 * c);
  static_cast<void>(node_add_object(object));
}

void car_trail_call(uint32_t car, uint32_t level) {
  const uint32_t r19 = kt_ctx.r[19];
  const uint32_t r23 = kt_ctx.r[23];
  kt_ctx.r[19] = car;
  kt_ctx.r[23] = level;
  kt_call(k_fn_car_draw_trail);
  kt_ctx.r[19] = r19;
  kt_ctx.r[23] = r23;
}

COURSE_CAR_TRAIL_ROUTINES(KT_ROUTINE_FORMS)
