// The course object kinds that show a model changing every field: the
// frame lists (the film object with its blank frames, the slider, which
// also slides along its own x axis at a random speed each cycle, and the
// plain film), the 64-frame animations that follow the field counter (the
// plain one, the one with its kind's texture cell and the lap animation,
// scaled by course, whose texture switches on the final lap), and the
// camera-facing models (the billboard and the facers). The animations mark
// their frame node as a flipbook's, so that the object keeps one identity
// whatever frame it shows.
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

uint32_t camera_heading() { return kt_r16(kt_r32(k_camera_director_word) + k_director_heading); }
void flipbook_mark() { world_scene().id_flipbook(); }

// The current matrix at the object's position, turned by its yaw.
void place_turned(uint32_t r) {
  object_place(r);
  mtx_turn_y_tr(kt_r16(r + k_cobj_yaw));
}

// A speed in (-K, K) from a hash value in [0, 1).
double slide_speed(uint32_t range, float hash) {
  const double k = kt_rf32(range);
  return kt_fmadds(kt_single(k + k), hash, -k);
}

// The id of entry i of a list whose ids begin a word past its address;
// blank entries draw nothing.
void add_listed(uint32_t list, uint32_t i) {
  const uint32_t id = kt_r32(list + 4 + 4 * i);
  if (id != k_course_none) static_cast<void>(node_add_object(id));
}

// The facers' list ends at an id of all ones; a list without one within
// k_facer_entries_most entries is cut there.
bool facer_list_cut(uint32_t i, uint32_t list) {
  if (i < k_facer_entries_most) return false;
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[cobj] a facers list at %08X has no end within %u entries; only those are "
                 "drawn\n",
                 list, k_facer_entries_most);
  }
  return true;
}

}  // namespace

uint32_t anim_model(uint32_t r) {
  const uint32_t frame = (kt_r16(r + k_cobj_counter) + kt_r32(k_frame_counter)) % k_anim_frames;
  return kt_r32(kt_r32(r + k_cobj_object) + 4 * frame);
}

void node_texture_from(uint32_t entry) {
  node_texture_at(kt_r8(entry + 1), kt_r8(entry + 2), kt_r8(entry + 3));
}

// ---- frame lists -------------------------------------------------------------------------

// The kind byte is the list's length; the frame word starts with whatever
// the record held, as the kind has no start.
void cobj3_film_object_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  place_turned(r);
  const uint32_t next = kt_r16(r + k_cobj_counter) + 1;
  const uint32_t entry = next < kt_r8(r + k_cobj_kind) ? next : 0;
  kt_w16(r + k_cobj_counter, entry);
  add_listed(kt_r32(r + k_cobj_object), entry);
  mtx_restore(saved);
}

// The row's sight word is the first frame here.
void cobj3_slider_start(uint32_t r) {
  kt_w16(r + k_cobj_counter, kt_r32(r + k_object_sight_row) & 0xFFFF);
  kt_w32(r + k_cobj_routine, k_fn_cobj3_slider_draw);
  kt_w32(r + k_slider_frames, kt_r32(kt_r32(r + k_cobj_object)));
  kt_w32(r + k_slider_serial, vorn_next_serial());
  kt_wf32(r + k_slider_offset, 0.0);
  kt_wf32(r + k_slider_speed,
          slide_speed(k_slider_range_first, ran4(kt_r32(r + k_slider_serial), 0)));
}

// A cycle that ends draws at the offset it reached, then starts again at
// 0 with a new speed from the hash of the serial and this field.
void cobj3_slider_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  place_turned(r);
  const double offset = kt_single(kt_rf32(r + k_slider_offset) + kt_rf32(r + k_slider_speed));
  kt_wf32(r + k_slider_offset, offset);
  object_move_along(0, offset);
  const int32_t next = static_cast<int32_t>(kt_r16(r + k_cobj_counter)) + 1;
  uint32_t entry = static_cast<uint32_t>(next);
  if (next >= static_cast<int32_t>(kt_r32(r + k_slider_frames))) {
    const float hash = ran4(kt_r32(r + k_slider_serial), kt_r32(k_frame_counter));
    kt_wf32(r + k_slider_offset, 0.0);
    kt_wf32(r + k_slider_speed, slide_speed(k_slider_range_later, hash));
    entry = 0;
  }
  kt_w16(r + k_cobj_counter, entry);
  add_listed(kt_r32(r + k_cobj_object), entry & 0xFFFF);
  mtx_restore(saved);
}

void cobj3_film_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_film_draw);
  kt_w16(r + k_cobj_counter, 0);
}

void cobj3_film_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  place_turned(r);
  const uint32_t id = frame_list_step(r);
  flipbook_mark();
  static_cast<void>(node_add_object(id));
  mtx_restore(saved);
}

// The next object file's tilted film starts here.
void cobj3_next_batch_object_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_tilted_film_draw);
  kt_w16(r + k_cobj_counter, 0);
}

// ---- the 64-frame animations -------------------------------------------------------------

void cobj3_anim_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_anim_draw);
  kt_w16(r + k_cobj_counter, 0);
  object_sight_resolve(r);
}

void cobj3_anim_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  place_turned(r);
  flipbook_mark();
  static_cast<void>(node_add_object(anim_model(r)));
  mtx_restore(saved);
}

// The kind's texture entry gives the phase.
void cobj3_tex_anim_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_tex_anim_draw);
  kt_w8(r + k_cobj_counter, 0);
  kt_w8(r + k_cobj_counter_phase, kt_r8(k_tex_anim_textures + 4 * kt_r8(r + k_cobj_kind)));
  object_sight_resolve(r);
}

void cobj3_tex_anim_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  node_texture_from(k_tex_anim_textures + 4 * kt_r8(r + k_cobj_kind));
  const mtx_saved saved = mtx_save();
  place_turned(r);
  flipbook_mark();
  static_cast<void>(node_add_object(anim_model(r)));
  mtx_restore(saved);
}

void cobj3_lap_anim_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_lap_anim_draw);
  const uint32_t scales = k_lap_anim_scales + k_lap_anim_scale_bytes * kt_r8(k_course);
  for (uint32_t i = 0; i < 3; i++) kt_w32(r + k_lap_anim_scale + 4 * i, kt_r32(scales + 4 * i));
  kt_w16(r + k_cobj_counter, 0);
  kt_w32(r + k_lap_anim_texture, 0);
  object_sight_resolve(r);
}

// From the final lap on the texture entry stays the second.
void cobj3_lap_anim_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const int32_t shown = kt_r8(kt_r32(k_player_car) + k_car_lap_shown);
  uint32_t entry = k_lap_anim_textures + 4 * kt_r32(r + k_lap_anim_texture);
  if (shown == static_cast<int32_t>(kt_r8(k_race_laps)) - 1) {
    kt_w32(r + k_lap_anim_texture, 1);
    entry = k_lap_anim_final_texture;
  }
  node_texture_from(entry);
  const mtx_saved saved = mtx_save();
  place_turned(r);
  mtx_scale(kt_rf32(r + k_lap_anim_scale), kt_rf32(r + k_lap_anim_scale + 4),
            kt_rf32(r + k_lap_anim_scale + 8));
  flipbook_mark();
  static_cast<void>(node_add_object(anim_model(r)));
  mtx_restore(saved);
}

// ---- camera-facing models ----------------------------------------------------------------

void cobj3_billboard_start(uint32_t r) {
  const uint32_t kind = kt_r8(r + k_cobj_kind);
  kt_w32(r + k_cobj_routine, k_fn_cobj3_billboard_draw);
  kt_w16(r + k_cobj_counter, kt_r16(k_billboard_first_frames + 2 * kind));
  kt_w32(r + k_billboard_scale, kt_r32(k_billboard_scales + 4 * kind));
  kt_w32(r + k_billboard_frames, kt_r16(kt_r32(r + k_cobj_object) - 2));
  object_sight_resolve(r);
}

// A negative id is a blank frame.
void cobj3_billboard_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_turn_y_tr(camera_heading());
  uint32_t f = kt_r16(r + k_cobj_counter) + 1;
  if (f >= kt_r32(r + k_billboard_frames)) f = 0;
  kt_w16(r + k_cobj_counter, f);
  const int32_t id = kt_angle16(kt_r16(kt_r32(r + k_cobj_object) + 2 * f));
  if (id >= 0) {
    const double scale = kt_rf32(r + k_billboard_scale);
    mtx_scale(scale, scale, scale);
    static_cast<void>(node_add_object(static_cast<uint32_t>(id)));
  }
  mtx_restore(saved);
}

void cobj3_facers_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj3_facers_draw);
  object_sight_table(r);
}

// Each point is turned towards the camera: its direction in the camera's
// frame gives the angle, added to the camera's heading. A sight base of 0
// draws every entry.
void cobj3_facers_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  mtx_load(k_camera_matrix);
  const uint32_t heading = camera_heading();
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const uint32_t list = kt_r32(r + k_cobj_object);
  for (uint32_t i = 0;; i++) {
    const uint32_t e = list + k_facer_entry_bytes * i;
    const uint32_t id = kt_r32(e + k_facer_entry_object);
    if (id == k_course_none || facer_list_cut(i, list)) break;
    if (base != 0 && !member_in_sight(r, base, i)) continue;
    const double point[3] = {kt_rf32(e), kt_rf32(e + 4), kt_rf32(e + 8)};
    double q[3];
    mtx_apply_point(point, q);
    const int32_t a = vorn_atan(kt_single(q[0] / q[2]));
    mtx_load_translation(point[0], point[1], point[2]);
    mtx_turn_y_tr(static_cast<uint32_t>(a) + heading);
    static_cast<void>(node_add_object(id));
    mtx_load(k_camera_matrix);
  }
  kt_w32(r + k_object_sight_row, base);
  mtx_restore(saved);
}

COURSE_ANIMATED_ROUTINES(KT_ROUTINE_FORMS)
