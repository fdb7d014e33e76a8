// The car draw task and the player's car: the task's start (the rivals'
// models, the wheels, the driver figure in seat A), and each field the
// driver seat, the player's car in display-list order (shadow, body group,
// body parts, eye marker, lamps, wheels, steering wheel) between the car
// effects' two calls, then the sight zone, the draw order, the detail
// budget and the rival pass. The imported car's parts (halvex_parts.cpp)
// replace the body, the shadow's placement and the wheels when it is the
// car driven.
#include "game/course/car_draw.h"

#include <cmath>

#include "game/cars/car_routines.h"
#include "game/cars/chassis.h"
#include "game/course/car_trail.h"
#include "game/course/cardraw_map.h"
#include "game/course/course_services.h"
#include "game/course/rival_cars.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"

namespace {

uint32_t player_car() { return kt_r32(k_player_car); }
uint32_t car_number() { return kt_r8(k_chosen_car); }
uint32_t model_offset(uint32_t n) { return kt_r8(k_model_table + n); }
bool race_over() { return (kt_r32(k_state_mask) & k_race_over_states) != 0; }
bool script_running() { return kt_r32(k_camera_script_word) == 1; }

// The driver figure restarted in a seat: its pose from the start, the
// seat row's place (z negated) and heading, then its start routine.
void figure_seat(uint32_t table, uint32_t kind) {
  const uint32_t figure = kt_r32(k_crew_group_slot);
  const uint32_t row = kt_r32(table + 4 * car_number());
  kt_w16(figure + k_driver_frame, 0);
  kt_w8(figure + k_driver_step_a, 1);
  kt_w8(figure + k_driver_step_b, 2);
  kt_w8(figure + k_driver_kind, static_cast<uint8_t>(kind));
  kt_w32(figure + k_driver_x, kt_r32(row));
  kt_w32(figure + k_driver_x + 4, kt_r32(row + 4));
  kt_w32(figure + k_driver_x + 8, kt_r32(row + 8) ^ 0x80000000u);
  kt_w16(figure + k_driver_heading, kt_r16(row + k_seat_heading));
  kt_w16(figure + k_driver_extra, kt_r16(row + k_seat_extra));
  kt_w16(figure + k_driver_pose, 0);
  kt_w32(figure + k_driver_flags, k_driver_started);
  kt_w32(figure + k_driver_routine, k_fn_figure_init);
}

void seat_a() { driver_seat(k_seat_a_rows, k_seat_a_kind, k_wheel_seat_a); }
void seat_b() { driver_seat(k_seat_b_rows, k_seat_b_kind, k_wheel_seat_b); }

// The views from the driver's seat: the car number and the car number + 4.
bool own_view(uint32_t v, uint32_t n) { return v == n || v == n + 4; }

// The seat for the view: 88 forces seat A, 99 waits for a view other than
// 99, otherwise the seat follows a change of view while no script runs.
void seat_choose(uint32_t n) {
  const uint32_t prev = kt_r8(k_seat_view);
  const uint32_t v = kt_r8(k_byte_1042C0);
  if (prev == k_seat_view_start) {
    kt_w8(k_seat_view, static_cast<uint8_t>(v));
    seat_a();
  } else if (prev == k_seat_view_script) {
    kt_w8(k_seat_view, static_cast<uint8_t>(v));
    if (v != k_seat_view_script) own_view(v, n) ? seat_b() : seat_a();
  } else if (!script_running()) {
    kt_w8(k_seat_view, static_cast<uint8_t>(v));
    if (v != prev) (v == 0 || own_view(v, n)) ? seat_b() : seat_a();
  }
}

// The body frame: slot 17 shaken and, outside the driver's views, rolled.
void body_frame(uint32_t n) {
  mtx_load(k_slot_seat_view);
  mtx_rotate_x_neg(kt_r16(k_view_shake_value));
  const uint32_t v = kt_r8(k_byte_1042C0);
  if (v != 0 && !own_view(v, n)) mtx_rotate_z_neg(kt_r16(k_chassis_roll));
}

// The body group in the car's link colour: the body list, or nothing for
// the imported car.
void body_group(uint32_t car, uint32_t list, bool imported) {
  const uint32_t unit = kt_r8(car + k_car_unit_byte) & k_link_unit_bits;
  kt_w16(k_node_word3_flags, k_link_colour_base + k_link_colour_step * unit);
  kt_w16(k_node_word3_flags + 2, 0);
  node_group_begin();
  if (!imported) {
    const uint32_t n = car_body_list_length(list);
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t object = kt_r16(list + 2 * i);
      if (object != k_no_object) r3d_list_put_object(object);
    }
  }
  static_cast<void>(node_group_end());
}

// A body part with the body frame's Y axis scaled, when a scale applies.
void part_scaled(uint32_t object, bool scaled, uint32_t scale_address) {
  if (!scaled) {
    car_object_add(object);
    return;
  }
  const mtx_saved frame = mtx_save();
  mtx_scale(1.0, kt_rf32(scale_address), 1.0);
  car_object_add(object);
  mtx_restore(frame);
}

// The body row's parts for the closeness, from the body frame.
void body_parts(uint32_t car, uint32_t n, uint32_t row, uint32_t closeness) {
  const uint32_t variants = kt_r32(car + k_car_contact);
  const uint32_t sel = (variants & k_variant_a_bits) >> 4;
  const uint32_t sel2 = (variants & k_variant_b_bits) >> 6;
  const bool over = race_over();
  if (closeness == 2) {
    car_object_add(kt_r16(row + k_body_near_variant + sel));
    car_object_add(kt_r16(row + k_body_near_a));
    if (over) car_object_add(kt_r16(row + k_body_near_b));
    return;
  }
  const bool near = closeness == 0;
  part_scaled(kt_r16(row + k_body_variant_a + sel), near && sel != 0, k_variant_a_y_scales + 4 * n);
  part_scaled(kt_r16(row + k_body_variant_b + sel2), near && sel2 != 0,
              k_variant_b_y_scales + 4 * n);
  if (over || closeness == 1) {
    car_object_add(kt_r16(row + k_body_near_a));
    car_object_add(kt_r16(row + k_body_near_b));
  } else {
    car_object_add(kt_r16(row + k_body_plain));
  }
}

// The lamps between scene slots 6 and 0 while braking, else off; the
// imported car switches the slots but adds no lamp.
void lamps(uint32_t car, uint32_t m, bool imported) {
  uint32_t at = kt_r32(k_car_lamp_rows + m) + ((kt_r32(car + k_car_contact) & k_variant_b_bits) >> 5);
  if (static_cast<int32_t>(kt_r32(car + k_car_brake)) > k_brake_lamps_above) {
    scene_draw(k_scene_lamps);
    at += 2;
  }
  if (!imported) car_object_add(kt_r16(at));
  scene_draw(0);
}

void wheels(uint32_t task, uint32_t car, uint32_t m, bool imported) {
  mtx_load(k_slot_seat_view);
  const uint32_t rows = kt_r32(k_model_wheel_rows + m);
  if (imported) {
    halvex_draw_wheels(task, car, rows);
  } else if (kt_r32(task) & k_draw_task_one_wheel) {
    car_object_add(kt_r16(kt_r32(k_car_wheels_one + m)));
  } else {
    car_draw_wheels(rows, car, 0, 0);
  }
}

// The steering wheel: tilted, then turned by the steering control's high
// bits, at the row of the seat in use (or of the race's end).
void steering_wheel(uint32_t car, uint32_t n) {
  mtx_load(k_slot_seat_view);
  const bool over = race_over();
  const uint32_t wheel = kt_r16(k_steering_wheel_id);
  const uint32_t table =
      over ? k_steering_rows_over : wheel == k_wheel_seat_a ? k_steering_rows_a : k_steering_rows_b;
  const uint32_t row = kt_r32(table + 4 * n);
  mtx_rotate_x_neg(kt_r16(k_view_shake_value));
  halvex_steering_move(kt_rf32(row), kt_rf32(row + 4), kt_rf32(row + 8), over);
  mtx_rotate_x_neg(k_steering_tilt);
  const int32_t steering = static_cast<int32_t>(kt_r32(car + k_car_steering));
  mtx_rotate_y_neg(static_cast<uint32_t>((steering >> 8) * k_steering_turn) & 0xFFFF);
  car_object_add(wheel);
}

// Steps 6 to 12 of the field: the player's car itself.
void player_car_draw(uint32_t task, uint32_t car, uint32_t n, uint32_t m) {
  const uint32_t closeness = player_car_seen(n);
  const bool imported = halvex_active();
  const uint32_t base = k_car_body_lists + m;
  if (imported) {
    world_scene().halvex_drawn_in(kt_r8(k_game_state));
    if (closeness == 0) halvex_draw_shadow(car, base);
  } else if (closeness == 0) {
    static_cast<void>(player_car_draw_shadow(car, base));
  }
  body_frame(n);
  const mtx_saved frame = mtx_save();
  if (kt_r32(k_view_editor_flags) & k_editor_markers) {
    car_object_add(k_body_marker);
    mtx_load(k_camera_facing_matrix);
    car_object_add(k_camera_marker);
  } else {
    body_group(car, kt_r32(base), imported);
    mtx_restore(frame);
    const uint32_t state = kt_r8(k_state_running);
    if (state != k_state_no_trail_a && state != k_state_no_trail_b) {
      kt_w8(k_trail_counter, 0);
      car_trail_call(car, k_player_trail_level);
      mtx_restore(frame);
    }
    imported ? halvex_draw_parts(closeness) : body_parts(car, n, kt_r32(k_car_body_rows + m), closeness);
    if (kt_r32(k_view_editor_flags) & k_editor_eye) kt_call(k_fn_eye_marker_draw);
    if (closeness == 0) lamps(car, m, imported);
  }
  if (closeness == 0) wheels(task, car, m, imported);
  mtx_restore(frame);
  steering_wheel(car, n);
  mtx_restore(frame);
  car_update_stub();
}

}  // namespace

// ---- the task ------------------------------------------------------------------------------

void player_car_draw_init(uint32_t task) {
  rivals_pick_models_abi();
  kt_w32(task + k_draw_task_copied, kt_r32(kt_ctx.r[3] + 4));
  player_car_set_wheels();
  kt_call(k_fn_draw_order_init);
  kt_w32(task + k_draw_task_routine, k_fn_cars_draw_step);
  figure_seat(k_seat_a_rows, k_seat_a_kind);
  kt_w16(k_steering_wheel_id, k_wheel_seat_a);
  kt_w8(k_seat_view, k_seat_view_start);
  const uint32_t car = player_car();
  kt_w32(car + k_car_flags, kt_r32(car + k_car_flags) & ~k_car_flag_not_drawn);
  kt_w32(task, kt_r32(task) & ~(k_draw_task_one_wheel | k_draw_task_cleared));
}

void cars_draw_step(uint32_t task) {
  const mtx_saved entry = mtx_save();
  const uint32_t car = player_car();
  const uint32_t n = car_number();
  const uint32_t m = model_offset(n);
  scene_draw(0);
  seat_choose(n);
  kt_call(k_fn_player_car_effects_start);
  const uint32_t owner = world_scene().owner_swap(car);
  const uint32_t flags = kt_r32(car + k_car_flags);
  // The rivals' lamp tables follow the view editor's flag as the player
  // car's drawing reads it; clear when the player car is not drawn.
  bool selector = false;
  if (!((flags & k_car_flag_not_drawn) && !(flags & k_car_flag_in_pit))) {
    player_car_draw(task, car, n, m);
    selector = (kt_r32(k_view_editor_flags) & k_editor_lamp_selector) != 0;
  }
  static_cast<void>(world_scene().owner_swap(owner));
  kt_call(k_fn_player_car_effects_draw);
  kt_call(k_fn_player_sight_zone);
  kt_call(k_fn_draw_order_update);
  kt_call(k_fn_detail_fit_budget);
  cars_draw_rivals(selector);
  mtx_restore(entry);
}

// ---- the driver seat, closeness and shadow -------------------------------------------------

void driver_seat(uint32_t table, uint32_t kind, uint32_t wheel) {
  if (kt_r16(k_steering_wheel_id) == wheel) return;
  const uint32_t figure = kt_r32(k_crew_group_slot);
  if (!(kt_r32(figure + k_driver_flags) & k_driver_held)) figure_seat(table, kind);
  kt_w16(k_steering_wheel_id, wheel);
}

uint32_t player_car_seen(uint32_t n) {
  const uint32_t mode = kt_r8(k_camera_mode);
  if (script_running() || mode > 1) return 0;
  if (mode == 0) return 1;
  const double d = kt_rf32(kt_r32(k_camera_director_word) + k_camera_distance);
  const double a = kt_rf32(k_camera_rows_a + k_camera_row_bytes * n);
  const double b = kt_rf32(k_camera_rows_b + k_camera_row_bytes * n);
  const double most = kt_single(a - b) >= 0 ? a : b;
  if (d > kt_rf32(k_closeness_far_k)) return 0;
  if (d > kt_single(kt_rf32(k_closeness_near_k) + most)) return 1;
  return 2;
}

uint32_t player_shadow_step(uint32_t car) {
  double h = kt_rf32(car + k_car_shell_height);
  const double ground = kt_single(kt_rf32(car + k_car_stored_height) - kt_rf32(car + k_car_y));
  if ((kt_r32(car + k_car_contact) & k_shadow_height_bits) && h < ground) h = ground;
  const double step = std::nearbyint(kt_single(kt_rf32(k_shadow_height_factor_k) * h));
  if (!(step > 0)) return 0;  // NaN too, as the guest's conversion gives the least word
  return step > k_shadow_last_step ? k_shadow_last_step : static_cast<uint32_t>(step);
}

uint32_t player_car_shadow_add(uint32_t car, uint32_t base, const halvex_placement* placement) {
  mtx_load(k_slot_shadow);
  if (placement) concat_local(*placement);
  const uint32_t row = kt_r32(base + (k_car_shadow_rows - k_car_body_lists));
  const uint32_t object = kt_r16(row + 2 * player_shadow_step(car));
  return object != k_no_object ? node_add_object(object) : k_no_object;
}

uint32_t player_car_draw_shadow(uint32_t car, uint32_t base) {
  return player_car_shadow_add(car, base, nullptr);
}

// r18 the car, r15 the draw tables' base; r3 the node id when one is added.
void player_car_draw_shadow_abi() {
  const uint32_t id = player_car_draw_shadow(kt_ctx.r[18], kt_ctx.r[15]);
  if (id != k_no_object) kt_ctx.r[3] = id;
}

void eye_marker_draw() {
  const mtx_saved saved = mtx_save();
  const double c = kt_rf32(k_image_zero);
  mtx_load(k_camera_facing_matrix);
  mtx_translate(c, c, kt_rf32(k_eye_marker_distance_k));
  static_cast<void>(node_add_object(k_eye_marker));
  mtx_restore(saved);
}

COURSE_CAR_DRAW_ROUTINES(KT_ROUTINE_FORMS)
