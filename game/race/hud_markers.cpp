// Where the other cars are, in three scene slots: markers over the cars
// the other linked units drive (scene 6), a radar turning with the player
// car that shows the cars within ten path nodes of it (scene 7), and the
// course map with the player's marker and the leader's or the car
// behind's, or in a linked race the other units' (scene 8).
#include "game/race/hud.h"

#include <cstdlib>

#include "game/race/hud_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/camera_views.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

// Keeps a unit number within 0 to 7, and also wraps the blink phase at eight steps.
constexpr uint32_t k_unit_mask = 7;
constexpr uint32_t k_linked_indices = 8;
// Angles are 16-bit with 0x10000 a full turn, so they wrap by themselves.
constexpr uint32_t k_quarter_turn = 0x4000;
// One blink phase lasts 8 fields, and the eight phases 64.
constexpr uint32_t k_marker_phase_shift = 3;

// The current matrix lives in the floating-point registers, three to a vector: the Y axis starts
// at the fourth and the translation at the tenth. The code here reads and writes them directly
// between the matrix calls.
constexpr int y_axis = k_mtx_first_reg + 3;
constexpr int translation = k_mtx_first_reg + 9;

// The translation moved by d along the current Y axis.
void move_along_y(double d) {
  // The step follows the Y axis as it stands, so the turns and scales made before the call decide
  // its direction and length.
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[translation + i] = guest_single::madd(d, kt_ctx.f[y_axis + i], kt_ctx.f[translation + i]);
  }
}

// The cars of the race-order list to walk: the count, which never passes
// the list; a larger one in guest memory walks the list once.
uint32_t cars_walked(uint32_t count) {
  // The count is read as signed, so zero and negative values walk nothing.
  const int32_t n = static_cast<int32_t>(count);
  if (n <= 0) return 0;
  if (n <= int32_t(k_order_table_entries)) return uint32_t(n);
  // The static flag keeps the message to one line for the whole run, since this is called for each
  // draw.
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[hud] a car count of %d passes the race order's %u entries; only those are shown\n",
                 n, k_order_table_entries);
  }
  return k_order_table_entries;
}

// The list holds guest addresses of car records, four bytes each, in race order.
uint32_t list_car(const hud_cars& cars, uint32_t i) { return kt_r32(cars.list + 4 * i); }

// A car driven by another linked unit: its index among the first eight
// with its bit set.
bool unit_driven(const hud_cars& cars, uint32_t car) {
  const uint32_t index = kt_r8(car + k_car_grid_slot);
  return index < k_linked_indices && (cars.unit_bits >> index & 1) != 0;
}

// Masked so that the result stays within the eight entries of the unit object tables.
uint32_t unit_of(uint32_t car) { return kt_r8(car + k_car_unit_byte) & k_unit_mask; }

// The mask brings the negative back to 16 bits: 0x4000 becomes 0xC000, and 0 stays 0.
uint32_t negated_heading(uint32_t car) { return (0u - kt_r16(car + k_car_travel_dir)) & 0xFFFF; }

// The player's frame turned flat under the scene's view, lifted by height.
void flat_frame(double height, uint32_t player) {
  // The order matters: the lift runs along the Y axis as the quarter turn leaves it. The negated
  // heading then turns the picture against the car, so that the player's direction stays fixed on
  // the screen.
  mtx_rotate_x_neg(k_quarter_turn);
  move_along_y(height);
  mtx_rotate_y_neg(negated_heading(player));
}

// ---- the markers ---------------------------------------------------------------------------

void marker_draw(uint32_t car, uint32_t object, double scale) {
  const double b = kt_rf32(k_marker_lift_k);
  // The lift is b * scale + b: scale 1 gives 2b and scale 3 gives 4b, so a larger marker sits
  // higher.
  const double lift = guest_single::madd(b, scale, b);
  const mtx_saved saved = mtx_save();
  // Only the translation is replaced. The axes stay those of the camera-facing matrix, which turns
  // each marker to the camera.
  for (int i = 0; i < 3; i++) kt_ctx.f[translation + i] = kt_rf32(car + k_car_x + 4 * i);
  mtx_scale(kt_rf32(k_pole_scale_x_k), kt_rf32(k_pole_scale_y_k), kt_rf32(k_pole_scale_z_k));
  move_along_y(kt_rf32(k_image_ten));
  static_cast<void>(node_add_object(k_marker_pole_object));
  // There is no restore after the pole, so the marker's move and scale come on top of the pole's.
  move_along_y(lift);
  mtx_scale(scale, scale, scale);
  static_cast<void>(node_add_object(object));
  mtx_restore(saved);
}

// ---- the radar --------------------------------------------------------------------------------

bool radar_shows(uint32_t car, uint32_t player) {
  const int32_t d = std::abs(int32_t(kt_r16(car + k_car_path_node)) -
                             int32_t(kt_r16(player + k_car_path_node)));
  const int32_t length = static_cast<int32_t>(kt_r32(k_course_length));
  // The second test catches cars across the lap line, where node numbers start again. On a course
  // of length 200, nodes 195 and 3 differ by 192, which is not below 191, so the car is shown.
  return d <= k_radar_nodes || d >= length - k_radar_lap_margin;
}

void blip_draw(const hud_cars& cars, uint32_t car, uint32_t blip) {
  const mtx_saved saved = mtx_save();
  // The position is relative to the player, with the height set to zero so that all blips lie in
  // one plane.
  mtx_translate(guest_single::sub(kt_rf32(car + k_car_x), cars.x), kt_rf32(k_image_zero),
                guest_single::sub(kt_rf32(car + k_car_z), cars.z));
  // The frame already carries the player's negated heading, so the blip ends up showing the
  // difference between the two.
  mtx_rotate_y_neg(kt_r16(car + k_car_travel_dir));
  mtx_scale(kt_rf32(k_blip_scale_x_k), kt_rf32(k_image_one), kt_rf32(k_blip_scale_z_k));
  static_cast<void>(node_add_object(blip));
  mtx_restore(saved);
}

}  // namespace

// ---- the cars record ------------------------------------------------------------------------

hud_cars race_cars_of(uint32_t player) {
  hud_cars cars;
  cars.list = k_race_order;
  cars.count = kt_r32(k_race_cars);
  cars.unit_bits = kt_r32(k_link_racer_mask);
  // A linked race needs the link setting on and a racer count other than 1, since one racer has no
  // other unit to show.
  cars.linked = kt_r8(k_link_setting) != 0 && kt_r8(k_link_racers) != 1 ? 1 : 0;
  cars.x = kt_rf32(player + k_car_x);
  cars.z = kt_rf32(player + k_car_z);
  return cars;
}

// ---- the markers ------------------------------------------------------------------------------

double marker_depth(uint32_t car, uint32_t camera) {
  // Only x and z enter: the depth is measured on the ground along the camera's heading, and a
  // difference in height does not change it.
  const double dx = guest_single::sub(kt_rf32(car + k_car_x), kt_rf32(camera + k_dir_world_eye));
  const double dz =
      guest_single::sub(kt_rf32(car + k_car_z), kt_rf32(camera + k_dir_world_eye + 8));
  double across = 0, depth = 0;
  static_cast<void>(vorn_rotate2d(kt_r16(camera + k_director_heading), dx, dz, &across, &depth));
  return depth;
}

double hud_marker_scale(uint32_t car, uint32_t camera, double factor) {
  const double q = marker_depth(car, camera);
  // Both limits are exclusive. 0 means "do not draw" and cannot be mistaken for a size, because a
  // drawn marker has a scale of at least 1.
  if (!(kt_rf32(k_marker_far_k) > q && q > kt_rf32(k_marker_near_k))) return 0;
  // The scale grows with depth to offset the shrinking by distance: with a factor of 0.5, depth 10
  // gives 5.
  const double s = guest_single::mul(q, factor);
  const double one = kt_rf32(k_image_one);
  return guest_single::sub(s, one) >= 0 ? s : one;
}

void rival_markers_draw(const hud_cars& cars, uint32_t player) {
  mtx_load(k_camera_facing_matrix);
  const uint32_t camera = kt_r32(k_camera_director_word);
  // The tangent of half the view angle ties the marker's size to the zoom. It is the same for all
  // cars, so it is taken once before the loop.
  const int32_t half_angle = int32_t(kt_rs16(camera + k_dir_view_angle)) >> 1;
  const double factor =
      guest_single::mul(kt_rf32(k_marker_size_k), vorn_tan(uint32_t(half_angle)));
  // A frame counter of 100 gives 12, masked to 4, so unit 4 is hidden through fields 96 to 103.
  const uint32_t phase = (kt_r32(k_frame_counter) >> k_marker_phase_shift) & k_unit_mask;
  const uint32_t n = cars_walked(cars.count);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t car = list_car(cars, i);
    if (car == player || !unit_driven(cars, car)) continue;
    // Each unit's marker is hidden for 8 fields in 64.
    if (kt_r8(car + k_car_unit_byte) == phase) continue;
    const uint32_t object = kt_r16(k_unit_marker_objects + 2 * unit_of(car));
    const double scale = hud_marker_scale(car, camera, factor);
    if (scale == 0) continue;
    marker_draw(car, object, scale);
  }
}

// ---- the radar --------------------------------------------------------------------------------

double hud_radar_height(uint32_t record) {
  // The height is kept in the record, so each call moves it on from the last. With start held, one
  // view switch adds 1 and the other takes 1 off; both together cancel out.
  double h = kt_rf32(record + k_hud_radar_height);
  const uint32_t held = kt_r32(k_switch_record_main);
  if (held & k_switch_start) {
    const double one = kt_rf32(k_image_one);
    if (held & k_switch_view_1) h = guest_single::add(h, one);
    if (held & k_switch_view_2) h = guest_single::sub(h, one);
  }
  const double low = kt_rf32(k_radar_low_k);
  const double high = kt_rf32(k_radar_high_k);
  // The limits apply even with no switch held, so the stored height always ends up within them.
  if (h < low) h = low;
  if (h > high) h = high;
  kt_wf32(record + k_hud_radar_height, h);
  return h;
}

void radar_draw(uint32_t record, const hud_cars& cars, uint32_t player) {
  flat_frame(hud_radar_height(record), player);
  const uint32_t n = cars_walked(cars.count);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t car = list_car(cars, i);
    // The player has no blip, and neither has a car whose active flag is clear.
    if (car == player || (kt_r32(car + k_car_flags) & k_car_flag_active) == 0) continue;
    uint32_t blip = k_radar_blip_object;
    // Cars driven by other units get their unit's own blip; the rest share the common one.
    if (cars.linked == 1 && unit_driven(cars, car)) {
      blip = kt_r16(k_unit_blip_objects + 2 * unit_of(car));
    }
    if (radar_shows(car, player)) blip_draw(cars, car, blip);
  }
}

// ---- the course map ---------------------------------------------------------------------------

void map_draw_car(uint32_t car, uint32_t object, double height, double scale) {
  const uint32_t model = kt_r8(car + k_car_model);
  const uint32_t unit = kt_r8(car + k_car_unit_byte);
  // The texture offset must be in the node word before the object is added below. The usual case
  // is (table + 3 * unit) << 3: a table value of 10 with unit 2 gives 16 << 3 = 128. This one
  // model and unit takes a fixed value instead.
  if (model == k_map_own_texture_model && unit == k_map_own_texture_unit) {
    kt_w8(k_node_word3_flags, k_map_own_texture_byte);
    kt_w8(k_node_word3_flags + 1, 0);
  } else {
    kt_w16(k_node_word3_flags, (kt_r16(k_model_map_textures + 2 * model) + 3 * unit) << 3);
  }
  kt_w16(k_node_word3_flags + 2, 0);
  const mtx_saved saved = mtx_save();
  // World coordinates go in unchanged, unlike the radar's, because the course object is drawn in
  // the same frame.
  mtx_translate(kt_rf32(car + k_car_x), height, kt_rf32(car + k_car_z));
  mtx_rotate_y_neg(kt_r16(car + k_car_travel_dir));
  mtx_scale(scale, scale, scale);
  static_cast<void>(node_add_object(object));
  mtx_restore(saved);
}

void course_map_draw(const hud_cars& cars, uint32_t player) {
  const uint32_t course = kt_r8(k_course);
  // Height and marker scale alternate in one table, 8 bytes a course: course 2 has its height at
  // byte 16 and its scale at byte 20.
  flat_frame(kt_rf32(k_course_map_heights + k_course_map_stride * course), player);
  static_cast<void>(node_add_object(kt_r16(k_course_map_objects + 2 * course)));
  const double scale = kt_rf32(k_course_map_scales + k_course_map_stride * course);
  double height = kt_rf32(k_map_marker_height_k);
  if (cars.linked != 1) {
    // Without a link one other car is shown: the second in the order when the player leads,
    // otherwise the first.
    if (kt_r8(player + k_car_place) == 0) {
      map_draw_car(list_car(cars, 1), k_map_behind_object, height, scale);
    } else {
      map_draw_car(list_car(cars, 0), k_map_leader_object, height, scale);
    }
  } else {
    const uint32_t n = cars_walked(cars.count);
    const double step = kt_rf32(k_map_marker_step_k);
    for (uint32_t i = 0; i < n; i++) {
      const uint32_t car = list_car(cars, i);
      if (car == player || !unit_driven(cars, car)) continue;
      map_draw_car(car, kt_r16(k_unit_map_objects + 2 * unit_of(car)), height, scale);
      // Each marker drawn lowers the next by a step, so overlapping ones do not share a height.
      // Skipped cars use up no step.
      height = guest_single::sub(height, step);
    }
  }
  // The player's marker comes last, with a height and scale factor of its own.
  map_draw_car(player, k_map_player_object, kt_rf32(k_map_player_height_k),
               guest_single::mul(scale, kt_rf32(k_map_player_scale_k)));
}

// ---- the parts and their registry routines ---------------------------------------------------

void hud_rival_markers(uint32_t car) {
  // The scene slot is chosen first, since the objects added afterwards go into it.
  scene_draw(k_markers_scene);
  rival_markers_draw(race_cars_of(car), car);
}

void hud_rival_markers_if_linked(uint32_t car) {
  if (race_cars_of(car).linked == 1) hud_rival_markers(car);
}

// Moves the height by the switches without drawing. radar_draw does so too, so using both in one
// field moves it twice.
void radar_height(uint32_t record) { static_cast<void>(hud_radar_height(record)); }

void hud_radar(uint32_t record, uint32_t car) {
  scene_draw(k_radar_scene);
  radar_draw(record, race_cars_of(car), car);
}

void hud_course_map(uint32_t car) {
  scene_draw(k_map_scene);
  course_map_draw(race_cars_of(car), car);
}

void hud_other_cars(uint32_t record, uint32_t car) {
  // One cars record serves all three scenes, so they agree on the count, the link state and the
  // player's position.
  const hud_cars cars = race_cars_of(car);
  if (cars.linked == 1) {
    scene_draw(k_markers_scene);
    rival_markers_draw(cars, car);
  }
  scene_draw(k_radar_scene);
  radar_draw(record, cars, car);
  scene_draw(k_map_scene);
  course_map_draw(cars, car);
}

void hud_other_cars_if_any(uint32_t record, uint32_t car) {
  if (!hud_alone_race()) hud_other_cars(record, car);
}
