// The rival car pass (rival_cars.h).
#include "game/course/rival_cars.h"

#include "game/cars/road.h"
#include "game/course/car_draw.h"
#include "game/course/car_trail.h"
#include "game/course/cardraw_map.h"
#include "game/course/draw_order.h"
#include "game/race/rivals_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"

namespace {

// Node word 2's texture offset: its enable bit and the unit's x field.
constexpr uint32_t k_texture_offset_on = 0x8000;
constexpr uint32_t k_texture_offset_x = 0x3F80;

// The first level from 5 down whose count is left takes the car (that
// count goes down); level 1's count is never used up.
uint32_t level_take() {
  for (uint32_t level = k_detail_levels; level > 1; level--) {
    const uint32_t at = k_detail_counts + level - 1;
    const uint32_t left = kt_r8(at);
    if (left > 0) {
      kt_w8(at, static_cast<uint8_t>(left - 1));
      return level;
    }
  }
  return 1;
}

// Current = current x a saved matrix (its translation, then its rotation).
void concat_saved(const mtx_saved& m) {
  mtx_translate(m.values[9], m.values[10], m.values[11]);
  double rotation[k_mtx_rot_values];
  for (int k = 0; k < k_mtx_rot_values; k++) rotation[k] = m.values[k];
  mtx_rotate_by_m(rotation);
}

void translation_set(double x, double y, double z) {
  kt_ctx.f[k_mtx_first_reg + 9] = x;
  kt_ctx.f[k_mtx_first_reg + 10] = y;
  kt_ctx.f[k_mtx_first_reg + 11] = z;
}

uint32_t id_at(uint32_t column, uint32_t r, uint32_t offset) { return kt_r16(kt_r32(column + r) + offset); }

// The body pose: the body height, then the body angles z, y, x.
mtx_saved body_pose(uint32_t car) {
  const double c = kt_rf32(k_image_zero);
  mtx_load_translation(c, kt_rf32(car + k_car_shell_height), c);
  mtx_rotate_z_neg(kt_r16(car + k_car_shell_angles + 4));
  mtx_rotate_y_neg(kt_r16(car + k_car_shell_angles + 2));
  mtx_rotate_x_neg(kt_r16(car + k_car_shell_angles));
  return mtx_save();
}

// The world frame: the car's rotation at its position.
mtx_saved world_frame(uint32_t car) {
  static_cast<void>(object_rotation(car));
  translation_set(kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z));
  return mtx_save();
}

// The shadow, squashed and posed while a body pose plays; the car frame
// of the group is left current.
void shadow_and_frame(uint32_t car, uint32_t r, const mtx_saved& pose, const mtx_saved& world) {
  const bool posed = kt_r16(car + k_car_view_override) != 0;
  if (posed) {
    mtx_scale(1.0, kt_rf32(k_rival_shadow_squash), 1.0);
    concat_saved(pose);
  }
  car_object_add(id_at(k_rival_shadows, r, 0));
  mtx_restore(world);
  if (posed) concat_saved(pose);
}

void list_put(uint32_t object) {
  if (object != k_no_object) r3d_list_put_object(object);
}

// Linked play: the unit's colour (models below 12), the marker at the
// group's origin and the linked body; answers the lamp selector.
bool linked_body(uint32_t car, uint32_t r, uint32_t model, uint32_t level) {
  const double c = kt_rf32(k_image_zero);
  translation_set(c, c, c);
  if (model < k_wheeled_model_least) {
    const uint32_t unit = kt_r8(k_link_racers) < 2 ? model % k_link_colour_models + 1 : kt_r8(car + k_car_unit_byte);
    const uint32_t word = kt_r32(k_node_word2);
    kt_w32(k_node_word2, (word & 0xFFFF0000) | k_texture_offset_on | ((unit << 7) & k_texture_offset_x));
  }
  const bool selector = (kt_r32(car + k_car_contact) & k_selector_clear_bits) == 0;
  const uint32_t marker = id_at(selector ? k_rival_markers_alt : k_rival_markers, r, 2 * level);
  if (marker != k_no_object) static_cast<void>(node_add_object_at(marker));
  kt_w16(k_node_word2 + 2, k_texture_offset_on);
  list_put(id_at(selector ? k_rival_linked_bodies_alt : k_rival_linked_bodies, r, 2 * level));
  return selector;
}

void spinner() {
  mtx_load_translation(kt_rf32(k_spinner_x), kt_rf32(k_spinner_y), kt_rf32(k_image_half));
  mtx_rotate_x((0u - kt_r32(k_frame_counter) * k_spinner_turn) & 0xFFFF);
  static_cast<void>(node_add_object(k_spinner_object));
}

void wheels(uint32_t car, uint32_t r, uint32_t model, uint32_t level, bool linked) {
  const uint32_t rows = kt_r32(k_rival_wheel_rows + r);
  if (model == k_wheels_always_model) {
    car_draw_wheels_in_group(rows, car, 0);
  } else if (level > 2 && (linked || model >= k_wheeled_model_least || level > 3)) {
    car_draw_wheels_in_group(rows, car, k_detail_levels - level);
  }
}

// Steps 3 to 13 of a drawn car: its shadow, then its group.
void rival_draw(uint32_t car, uint32_t level, bool& selector) {
  const uint32_t owner = world_scene().owner_swap(car);
  const uint32_t model = kt_r8(car + k_car_model);
  const uint32_t r = kt_r8(k_model_table + model);
  const mtx_saved pose = body_pose(car);
  const mtx_saved world = world_frame(car);
  shadow_and_frame(car, r, pose, world);
  car_trail_call(car, level);
  kt_w16(k_node_word3_flags, k_link_colour_base + k_link_colour_step * kt_r8(car + k_car_unit_byte));
  kt_w16(k_node_word3_flags + 2, 0);
  node_group_begin();
  const bool linked = kt_r8(k_link_setting) != 0;
  if (linked) {
    selector = linked_body(car, r, model, level);
  } else {
    list_put(id_at(k_rival_bodies, r, 2 * level));
  }
  const bool braking = static_cast<int32_t>(kt_r32(car + k_car_brake)) > k_brake_lamps_above;
  list_put(id_at(selector ? k_rival_lamps_alt : k_rival_lamps, r, 4 * level + (braking ? 2 : 0)));
  if (model == k_spinner_model) spinner();
  wheels(car, r, model, level, linked);
  static_cast<void>(node_group_end());
  static_cast<void>(world_scene().owner_swap(owner));
}

// The entries the pass reads: the rival count, at most what the order
// list can hold (the cut logged once).
uint32_t pass_entries(int32_t rivals) {
  const uint32_t n = static_cast<uint32_t>(rivals);
  if (n <= k_rival_pass_most) return n;
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[car] the rival count %u passes the draw order's %u entries; only those are drawn\n", n,
                 k_rival_pass_most);
  }
  return k_rival_pass_most;
}

}  // namespace

void cars_draw_rivals(bool selector) {
  const int32_t rivals = static_cast<int32_t>(kt_r32(k_rival_count));
  if (rivals <= 0) return;
  kt_w8(k_trail_counter, 0);
  uint32_t drawable = 0;
  for (uint32_t l = 0; l + 1 < k_detail_levels; l++) drawable += kt_r8(k_detail_counts + l);
  kt_w8(k_drawn_car_count, static_cast<uint8_t>(drawable));
  const uint32_t entries = pass_entries(rivals);
  for (uint32_t n = 0; n < entries; n++) {
    const uint32_t car = kt_r32(k_draw_order + k_draw_order_entry_bytes * n);
    uint32_t level = 0;
    if (kt_r8(car + k_car_draw_tier) != 0) {
      level = level_take();
      rival_draw(car, level, selector);
    }
    kt_w32(k_node_word3_flags, k_rival_colour_rest);
    car_trail_check(car, level);
  }
}

void car_draw_wheels_in_group(uint32_t row, uint32_t car, uint32_t detail) {
  for (uint32_t k = 0; k < 4; k++) {
    const uint32_t wheel = row + k_wheel_row_bytes * k;
    mtx_load_translation(kt_rf32(wheel), kt_rf32(wheel + 4), kt_rf32(wheel + 8));
    wheel_draw(wheel, car, k, detail);
  }
}

COURSE_RIVAL_PASS_ROUTINES(KT_ROUTINE_FORMS)
