// The signs, heading boards and films: the heading board turned to the
// camera's heading and the final-lap sign, both drawn when in sight; the
// facer's start; the film board (facing the camera), the film (placed
// without rotation), whose texture offsets run through 32 cells, and the
// slideshow, which shows the next model of its list every third field.
#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

uint32_t camera_heading() { return kt_r16(kt_r32(k_camera_director_word) + k_director_heading); }

// The routine word, then the sight base and the row of the object's kind.
void start_in_sight(uint32_t r, uint32_t routine) {
  kt_w32(r + k_cobj_routine, routine);
  object_sight_resolve(r);
}

// The counter starts at the kind: a phase.
void start_phased(uint32_t r, uint32_t routine) {
  object_phase_from_kind(r);
  kt_w32(r + k_cobj_routine, routine);
}

// The film's cell f: column f mod 8, row f / 8, page 0.
void film_cell(uint32_t f) { node_texture_at(f % 8, f / 8, 0); }

}  // namespace

void node_texture_at(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t word = kt_r32(k_node_word2);
  kt_w32(k_node_word2,
         (word & 0xFFFF8000) | 0x8000 | ((c & 1) << 14) | ((a & 0x7F) << 7) | (b & 0x7F));
}

// ---- starts ------------------------------------------------------------------------------

void cobj2_heading_object_start(uint32_t r) {
  start_in_sight(r, k_fn_cobj2_heading_object_draw);
}
void cobj2_final_lap_sign_start(uint32_t r) {
  start_in_sight(r, k_fn_cobj2_final_lap_sign_draw);
}
// Its routine word names no routine: the task list's rule for such an
// address holds for it.
void cobj2_facer_start(uint32_t r) { start_in_sight(r, k_fn_cobj2_facer_draw); }
void cobj2_film_board_start(uint32_t r) { start_phased(r, k_fn_cobj2_film_board_draw); }
void cobj2_film_start(uint32_t r) { start_phased(r, k_fn_cobj2_film_draw); }
void cobj2_slideshow_start(uint32_t r) { start_phased(r, k_fn_cobj2_slideshow_draw); }

// ---- signs -------------------------------------------------------------------------------

void cobj2_heading_object_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_rotate_y_neg(camera_heading());
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

void cobj2_final_lap_sign_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_rotate_y_neg(kt_r16(r + k_cobj_yaw));
  const int32_t done = kt_r8(kt_r32(k_player_car) + k_car_lap_shown);
  const bool final_lap = done == static_cast<int32_t>(kt_r8(k_race_laps)) - 1;
  static_cast<void>(node_add_object(final_lap ? k_sign_final_lap : k_sign_other_lap));
  mtx_restore(saved);
}

// ---- films -------------------------------------------------------------------------------

// With a yaw of 0 the film stands still on odd fields.
uint32_t film_advance(uint32_t r) {
  uint32_t f = kt_r16(r + k_cobj_counter);
  if (kt_r16(r + k_cobj_yaw) != 0 || !(kt_r8(k_frame_counter_low) & 1)) {
    f++;
    if (f >= k_film_cells) f = 0;
  }
  kt_w16(r + k_cobj_counter, f);
  return f;
}

// A yaw that is not 0 leans the board by the camera's heading less the
// yaw, at most a sixteenth of a turn either way.
void cobj2_film_board_draw(uint32_t r) {
  const uint32_t f = film_advance(r);
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_load_rot(k_camera_facing_matrix);
  const uint32_t yaw = kt_r16(r + k_cobj_yaw);
  if (yaw != 0) {
    int32_t d = kt_angle16(camera_heading() - yaw);
    if (d > k_film_lean_most) d = k_film_lean_most;
    if (d < -k_film_lean_most) d = -k_film_lean_most;
    mtx_rotate_z_neg(static_cast<uint32_t>(d) & 0xFFFF);
  }
  film_cell(f);
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

void cobj2_film_draw(uint32_t r) {
  const uint32_t f = film_advance(r);
  const mtx_saved saved = mtx_save();
  object_place(r);
  film_cell(f);
  static_cast<void>(node_add_object_at(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

// The list at +20 holds the slides' ids, its count in the word before it.
void cobj2_slideshow_draw(uint32_t r) {
  const uint32_t list = kt_r32(r + k_cobj_object);
  uint32_t s = kt_r16(r + k_cobj_counter);
  if (kt_r32(k_frame_counter) % 3 == 0) {
    s++;
    if (s >= kt_r32(list - 4)) s = 0;
  }
  kt_w16(r + k_cobj_counter, s);
  const mtx_saved saved = mtx_save();
  object_place(r);
  static_cast<void>(node_add_object_at(kt_r32(list + 4 * s)));
  mtx_restore(saved);
}

COURSE_BOARD_ROUTINES(KT_ROUTINE_FORMS)
