// The course object framework: the course object task and its spawn, the
// list-end record, the sight tables and the drawing steps the object kinds
// share. An object is a task record of the 112-record object group; its
// row's start routine becomes its first routine word and writes the
// object's per-field routine there.
#include "game/course/course_objects.h"

#include "game/cars/obstacles.h"
#include "game/course/course_map.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_slots.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/routine.h"

namespace {

void select_objects_bank() {
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_objects_crom_bank, &old_bank, &word));
}

void spawn_row(uint32_t record, uint32_t row) {
  for (uint32_t i = 0; i < 3; i++) {
    kt_w32(record + k_cobj_position + 4 * i, kt_r32(row + k_cobj_row_position + 4 * i));
  }
  kt_w8(record + k_cobj_kind, kt_r8(row + k_cobj_row_kind));
  kt_w32(record + k_cobj_object, kt_r32(row + k_cobj_row_object));
  kt_w32(record + k_object_sight_row, kt_r32(row + k_cobj_row_sight));
  kt_w32(record + k_cobj_routine, kt_r32(row + k_cobj_row_start));
  kt_w16(record + k_cobj_angle_x, 0);
  kt_w16(record + k_cobj_angle_z, 0);
  kt_w16(record + k_cobj_yaw, kt_r16(row + k_cobj_row_yaw));
  if (kt_r8(row + k_cobj_row_flags) & k_cobj_row_angles) {
    kt_w16(record + k_cobj_angle_x, kt_r16(row + k_cobj_row_parameter));
    kt_w16(record + k_cobj_angle_z, kt_r16(row + k_cobj_row_parameter + 2));
  } else {
    kt_w32(record + k_cobj_parameter, kt_r32(row + k_cobj_row_parameter));
  }
}

}  // namespace

// ---- the course object task ------------------------------------------------------------

void course_objects_init(uint32_t record) {
  select_objects_bank();
  kt_w32(k_prop_count, 0);
  round_objects_clear();
  static_cast<void>(course_objects_spawn());
  kt_w32(record + k_cobj_routine, k_fn_course_objects_step);
}

void course_objects_step(uint32_t) {
  scene_draw(k_objects_scene);
  select_objects_bank();
}

// The record after the last row is made active before the end test, so
// the list end itself runs.
uint32_t course_objects_spawn() {
  uint32_t record = kt_r32(k_slot_course_objects);
  uint32_t row = kt_r32(k_course_object_rows_word);
  uint32_t last = 0;
  for (uint32_t copied = 0;; copied++) {
    kt_w32(record + k_cobj_flags, kt_r32(record + k_cobj_flags) | k_cobj_active);
    if (kt_r32(row) == k_course_none) break;
    if (copied == k_cobj_rows_max) {
      kt_log_write("[cobj] the object table holds more than %u rows; only the first %u are "
                   "spawned\n",
                   k_cobj_rows_max, k_cobj_rows_max);
      break;
    }
    spawn_row(record, row);
    last = row;
    record += kt_r32(record + k_cobj_size);
    row += k_cobj_row_bytes;
  }
  kt_w32(record + k_cobj_routine, k_fn_course_objects_end);
  return last;
}

// The task list goes on from the record in r12 and lowers its count once
// more for it, so the records between here and the group's end are not
// visited.
void course_objects_end(uint32_t record) {
  const uint32_t last = kt_r32(k_slot_course_objects_last);
  const int32_t size = static_cast<int32_t>(kt_r32(record + k_cobj_size));
  if (size != 0) {
    // Widened so that the one quotient 32 bits cannot hold wraps instead of
    // trapping.
    const int64_t span = static_cast<int32_t>(last - record);
    const uint32_t skipped = static_cast<uint32_t>(span / size);
    kt_w32(k_task_countdown, kt_r32(k_task_countdown) - skipped);
  }
  kt_ctx.r[12] = last;
}

// ---- sight ---------------------------------------------------------------------------

void object_sight_table(uint32_t object) {
  const uint32_t word = kt_r32(object + k_object_sight_row) - k_sight_word_bias;
  kt_w32(object + k_object_sight_row, kt_r32(word));
}

uint32_t object_sight_row(uint32_t object) {
  const uint32_t zones = kt_r32(kt_r32(k_sight_table_word));
  const uint32_t kind = kt_r8(object + k_object_sight_kind);
  const uint32_t row = kt_r32(object + k_object_sight_row) + ((zones >> 5) * 4 + 4) * kind;
  kt_w32(object + k_object_sight_row, row);
  return row;
}

uint32_t cobj_in_sight(uint32_t object) {
  const uint32_t zone = kt_r32(kt_r32(k_player_car) + k_car_ground_polygon);
  const uint32_t bit = kt_r16(kt_r32(k_sight_table_word) + 4 + 2 * zone);
  const uint32_t row = kt_r32(kt_r32(object + k_object_sight_row) + 4 * (bit >> 5));
  return (row >> (bit & 31)) & 1;
}

// The result in r3 and condition field 0 (its comparison with 0).
void object_in_sight_abi() {
  const uint32_t seen = cobj_in_sight(kt_ctx.r[3]);
  kt_ctx.r[3] = seen;
  kt_set_cr0(static_cast<int32_t>(seen));
}

// ---- drawing ------------------------------------------------------------------------

void object_place(uint32_t object) {
  const double one = kt_rf32(k_image_one);
  for (int k = 0; k < k_mtx_rot_values; k++) {
    kt_ctx.f[k_mtx_first_reg + k] = k % 4 == 0 ? one : 0.0;
  }
  for (uint32_t i = 0; i < 3; i++) {
    kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values + i] =
        kt_rf32(object + k_cobj_position + 4 * i);
  }
}

void object_offset(uint32_t object) {
  mtx_translate(kt_rf32(object + k_cobj_position), kt_rf32(object + k_cobj_position + 4),
                kt_rf32(object + k_cobj_position + 8));
}

void object_draw_turned(uint32_t object, uint32_t angle) {
  const mtx_saved saved = mtx_save();
  object_place(object);
  mtx_rotate_y_neg(angle);
  static_cast<void>(node_add_object(kt_r32(object + k_cobj_object)));
  mtx_restore(saved);
}

void cobj_draw(uint32_t object) { object_draw_turned(object, kt_r16(object + k_cobj_yaw)); }

void mtx_turn(uint32_t axis, uint32_t angle) {
  if (axis == 0) {
    mtx_rotate_x_neg(angle);
  } else if (axis == 1) {
    mtx_rotate_y_neg(angle);
  } else {
    mtx_rotate_z_neg(angle);
  }
}

void mtx_turn_y_tr(uint32_t angle) { mtx_rotate_y_neg(angle); }

void objects_draw_scene_1(uint32_t) { scene_draw(k_objects_scene); }
void objects_draw_scene_3(uint32_t) { scene_draw(k_objects_scene_late); }

// ---- the player's lap --------------------------------------------------------------------

uint32_t player_lap(uint32_t* half_way) {
  const uint32_t car = kt_r32(k_player_car);
  const bool past_half = kt_r16(car + k_car_checkpoint_node) >= (kt_r32(k_course_length) >> 1);
  const bool counted = static_cast<int8_t>(kt_r8(car + k_car_lap)) >= 0;
  const uint32_t flag = past_half && counted ? 1 : 0;
  if (half_way) *half_way = flag;
  return kt_r8(car + k_car_lap_shown) + flag;
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_object_draw KT_NATIVE(cobj_draw)
#define KT_ROUTINE_OF_cobj2_sighted_object_start KT_NATIVE(object_sight_table)
COURSE_FRAMEWORK_ROUTINES(KT_ROUTINE_FORMS)
