// The radar.
#include "game/testmode/dev/radar.h"

#include "game/system/console.h"
#include "game/system/car_record_map.h"
#include "game/system/matrix.h"
#include "game/testmode/menu/console.h"
#include "game/testmode/testmode_map.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/routine.h"

namespace {

// The radar's frame: a tile set of each kind of settings, at row 12,
// column 49 of layer 0.
constexpr uint32_t k_radar_frame_wide = 280;
constexpr uint32_t k_radar_frame = 102;
// text_cell gives 2 * 49 + 128 * 12 = 1634 bytes past the start of layer 0.
constexpr uint32_t k_radar_frame_cell = text_cell(k_text_layer_0, 49, 12);
constexpr uint32_t k_quarter_turn = 0x4000;

// Only the value 1 turns the radar off; 0 or any other value leaves it on.
bool radar_off() { return kt_r32(k_radar_off) == 1; }
double f32(uint32_t address) { return kt_rf32(address); }

// The current matrix is saved and restored around the marker, so one car's translation, turn and
// scale do not pile up on the next. The car's height is ignored: k_image_zero takes the place of
// y, which keeps the markers on the map's plane.
void marker(uint32_t car, uint32_t object, uint32_t scale_x, uint32_t scale_z) {
  const mtx_saved saved = mtx_save();
  mtx_translate(f32(car + k_car_x), f32(k_image_zero), f32(car + k_car_z));
  mtx_rotate_y_neg(kt_r16(car + k_car_travel_dir));
  mtx_scale(f32(scale_x), f32(k_image_one), f32(scale_z));
  (void)node_add_object(object);
  mtx_restore(saved);
}

}  // namespace

// The scene slot is started before the setting is tested, so it is started even when 0 is returned
// and no frame is drawn.
uint32_t radar_start() {
  scene_start(k_radar_slot, k_fn_scene_fixed_4c_init);
  if (radar_off()) return 0;
  const uint32_t frame = kt_r8(k_setting_high_credit_max) != 0 ? k_radar_frame_wide : k_radar_frame;
  cmd_tileset_draw(frame, k_radar_frame_cell);
  return 1;
}

uint32_t radar_draw() {
  if (radar_off()) return 0;
  (void)scene_task(k_radar_slot);
  scene_draw(k_radar_slot);
  // The turn and the lift stay in the current matrix, so the map and the markers after it share
  // one frame of reference.
  mtx_rotate_x_neg(k_quarter_turn);
  const double zero = f32(k_image_zero);
  mtx_translate(zero, f32(k_radar_lift), zero);
  (void)node_add_object(kt_r16(k_course_map_objects + 2 * kt_r8(k_course)));
  const uint32_t player = kt_r32(k_player_car);
  const uint32_t own = kt_r8(player + k_car_place);
  // The race order holds at most its table's cars.
  uint32_t cars = kt_r32(k_rival_count) + 1;
  if (cars > k_order_table_entries) cars = k_order_table_entries;
  // The player's own entry is skipped here and drawn after the loop with its own object and scale.
  for (uint32_t i = 0; i < cars; i++) {
    if (i == own) continue;
    marker(kt_r32(k_race_order + 4 * i), k_radar_other_marker, k_radar_other_scale_x,
           k_radar_other_scale_z);
  }
  marker(player, k_radar_player_marker, k_radar_player_scale_x, k_radar_player_scale_z);
  return 1;
}

TESTMODE_RADAR_ROUTINES(KT_ROUTINE_FORMS)
