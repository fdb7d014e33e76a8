// The course object kinds that draw a whole set of members from one
// record, each member with a sight row of its own: the chaser lights, 160
// lamps along which a lit pattern runs, each lit lamp with a glow by the
// camera's heading; the billboards, which face the camera; the crowd,
// whose figures play frame lists chosen by their flags; and the scenery
// group, a group node of scenery objects whose texture cell animates, with
// a near and a far set by the camera's height. Every member passes a
// sub-key before its node, so that it keeps its identity between fields.
#include "game/course/course_map.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/world/nodes.h"
#include "game/world/scene_calls.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

uint32_t camera() { return kt_r32(k_camera_director_word); }
bool even_field() { return !(kt_r8(k_frame_counter_low) & 1); }
void subkey(uint32_t key) { static_cast<void>(world_scene().id_subkey(key)); }

// The glow by the camera's heading, in four bands of a quarter.
uint32_t glow_model() {
  const uint32_t a = (kt_r16(camera() + k_director_heading) + 0x3000) & 0x7FFF;
  if (a <= 0x2000) return k_lamp_glow_narrow;
  if (a <= 0x4000) return k_lamp_glow_narrow - 1;
  if (a <= 0x6000) return k_lamp_glow_narrow - 2;
  return k_lamp_glow_wide;
}

// The sets whose count past their table was logged.
enum member_set : uint32_t { k_set_billboards, k_set_crowd, k_set_far, k_set_near, k_sets };
bool g_set_cut_told[k_sets];
constexpr const char* k_set_names[k_sets] = {"billboards", "crowd", "far scenery", "near scenery"};

// A set's member count from the program image, cut to its table: a
// damaged image or state can hold any word there, and the walk would read
// on past the table (a count of all ones for minutes). The cut is logged
// once a set.
uint32_t members(member_set set, uint32_t count_at, uint32_t most) {
  const uint32_t count = kt_r32(count_at);
  if (count <= most) return count;
  if (!g_set_cut_told[set]) {
    g_set_cut_told[set] = true;
    kt_log_write("[cobj] the %s set has %u members, more than the %u of its table: %u drawn\n", k_set_names[set],
                 count, most, most);
  }
  return most;
}

}  // namespace

void object_sets_reset() {
  for (bool& told : g_set_cut_told) told = false;
}

bool member_in_sight(uint32_t r, uint32_t base, uint32_t kind) {
  kt_w8(r + k_cobj_kind, kind);
  kt_w32(r + k_object_sight_row, base);
  static_cast<void>(object_sight_row(r));
  return cobj_in_sight(r) != 0;
}

// ---- the chaser lights -------------------------------------------------------------------

void cobj_034AD0_start(uint32_t r) {
  kt_w16(r + k_cobj_counter, 0);
  kt_w32(r + k_cobj_routine, k_fn_cobj2_chaser_lights_draw);
  object_sight_table(r);
}

// The pattern steps back one byte every second field (80 after 0); lamp i
// shows the pattern's byte at the counter plus its offset. The node flag
// bytes are written whether or not a lamp was seen.
void cobj2_chaser_lights_draw(uint32_t r) {
  uint32_t c = kt_r16(r + k_cobj_counter);
  if (even_field()) c = c == 0 ? k_lamp_steps_last : c - 1;
  kt_w16(r + k_cobj_counter, c);
  const uint32_t glow = glow_model();
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const mtx_saved saved = mtx_save();
  for (uint32_t i = k_lamp_count; i-- > 0;) {
    if (!member_in_sight(r, base, i)) continue;
    const uint32_t at = k_lamp_positions + 12 * i;
    mtx_load_translation(kt_rf32(at), kt_rf32(at + 4), kt_rf32(at + 8));
    subkey(2 * i);
    if (kt_r8(k_lamp_pattern + c + kt_r8(k_lamp_offsets + i)) == 0) {
      static_cast<void>(node_add_object_at(k_lamp_unlit));
    } else {
      static_cast<void>(node_add_object_at(k_lamp_lit));
      subkey(2 * i + 1);
      static_cast<void>(node_add_object_at(glow));
    }
  }
  kt_w32(r + k_object_sight_row, base);
  mtx_restore(saved);
  kt_w8(k_vp_flag_bit2 + 2, 0);
  kt_w16(k_vp_flag_bit2, 0);
  kt_w8(k_render_flags, kt_r8(k_render_flags) | k_lamp_render_dirty);
  kt_w8(k_vp_flag_bit2 + 3, kt_r32(k_frame_counter) & 1);
}

// ---- the billboards ----------------------------------------------------------------------

void cobj2_billboards_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj2_billboards_draw);
  object_sight_table(r);
}

// Every board turned as the camera frame, so that it faces the camera. A
// count of 0 draws none (the walk would otherwise visit board 0 first); a
// count past the position table draws its 50 boards.
void cobj2_billboards_draw(uint32_t r) {
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const uint32_t count = members(k_set_billboards, k_billboard_count, k_billboards_most);
  const mtx_saved saved = mtx_save();
  mtx_load_rot(k_camera_facing_matrix);
  for (uint32_t i = 0; i < count; i++) {
    if (!member_in_sight(r, base, i)) continue;
    for (uint32_t k = 0; k < 3; k++) {
      kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values + k] =
          kt_rf32(k_billboard_positions + 12 * i + 4 * k);
    }
    subkey(i);
    static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  }
  kt_w32(r + k_object_sight_row, base);
  mtx_restore(saved);
}

// ---- the crowd ---------------------------------------------------------------------------

void cobj2_crowd_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj2_crowd_draw);
  object_phase_from_kind(r);
  kt_w32(r + k_crowd_frames, kt_r32(kt_r32(r + k_cobj_object)));
  object_sight_table(r);
}

// Each member plays the frame list of its flags' low four bits and bit
// 0x10 at the record's frame, under the state byte of its bits 8 to 11.
void cobj2_crowd_draw(uint32_t r) {
  uint32_t f = kt_r16(r + k_cobj_counter) + 1;
  if (static_cast<int32_t>(f) >= static_cast<int32_t>(kt_r32(r + k_crowd_frames))) f = 0;
  kt_w16(r + k_cobj_counter, f);
  const uint32_t table = kt_r32(r + k_cobj_object);
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const mtx_saved saved = mtx_save();
  uint32_t drawn = 0;
  for (uint32_t j = members(k_set_crowd, k_crowd_count, k_crowd_members_most); j-- > 0;) {
    if (!member_in_sight(r, base, j)) continue;
    const uint32_t m = k_crowd_members + k_crowd_member_bytes * j;
    mtx_load_translation(kt_rf32(m), kt_rf32(m + 4), kt_rf32(m + 8));
    mtx_rotate_y_neg(kt_r16(m + 12));
    const uint32_t flags = kt_r16(m + 14);
    kt_w8(k_node_word3_flags, k_crowd_state);
    kt_w8(k_node_word3_flags + 1, ((flags >> 8) & 15) * 8);
    kt_w16(k_node_word3_flags + 2, 0);
    subkey(j);
    const uint32_t list = kt_r32(table + 4 + 16 * ((flags >> 4) & 1) + 4 * (flags & 15));
    static_cast<void>(node_add_object(kt_r32(list + 4 * f)));
    drawn++;
  }
  kt_w32(r + k_object_sight_row, base);
  mtx_restore(saved);
  kt_w8(k_course1_progress, drawn);
}

// ---- the scenery group -------------------------------------------------------------------

void cobj2_scenery_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj2_scenery_draw);
  object_phase_from_kind(r);
  kt_w8(r + k_cobj_kind, kt_r32(kt_r32(r + k_cobj_object) - 4) & 0xFF);
  object_sight_table(r);
}

uint32_t cobj2_view_from_car() {
  const bool scripted = kt_r32(k_collide_view_word) == 1;
  const bool near = kt_r8(k_view_lamp_number) < 2 &&
                    kt_rf32(camera() + k_director_distance) <= kt_rf32(k_close_view_distance);
  return !scripted && near ? k_close_view : 0;
}

// The cell index steps on even fields through the near list's cells
// (their count is kept in +4 between fields); a camera height that rounds
// to at most 19 (or is not a number) draws the near set.
void cobj2_scenery_draw(uint32_t r) {
  const uint32_t cells = kt_r8(r + k_cobj_kind);
  uint32_t f = kt_r16(r + k_cobj_counter);
  if (even_field()) {
    f++;
    if (f >= cells) f = 0;
  }
  kt_w16(r + k_cobj_counter, f);
  const mtx_saved saved = mtx_save();
  mtx_identity();
  const bool near =
      kt_round_i32(kt_rf32(camera() + k_director_height)) <= k_scenery_near_height;
  const uint32_t cell = near ? kt_r32(r + k_cobj_object) + 4 * f : k_scenery_far_cells + 4 * f;
  const uint32_t items = near ? k_scenery_near_items : k_scenery_far_items;
  const uint32_t first_kind = near ? k_scenery_near_kinds : 0;
  node_texture_at(kt_r8(cell), kt_r8(cell + 1), kt_r8(cell + 2));
  node_group_begin();
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const uint32_t count = near ? members(k_set_near, k_scenery_near_count, k_scenery_near_most)
                              : members(k_set_far, k_scenery_far_count, k_scenery_far_most);
  for (uint32_t j = count; j-- > 0;) {
    if (!member_in_sight(r, base, j + first_kind)) continue;
    const uint32_t item = items + 4 * j;
    if (kt_r16(item + 2) == 1 || cobj2_view_from_car() != k_close_view) {
      r3d_list_put_object(kt_r16(item));
    }
  }
  kt_w32(r + k_object_sight_row, base);
  kt_w8(r + k_cobj_kind, cells);
  static_cast<void>(node_group_end());
  mtx_restore(saved);
}

COURSE_SET_ROUTINES(KT_ROUTINE_FORMS)
