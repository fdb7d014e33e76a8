// The small course object kinds of the fourth object file: the tilted
// film and the circler, which play their frame lists at half speed; the
// seen objects and the swell boat, which wait for the race's first field
// and then draw while in sight; the boats, which heave and rock with a
// wave height from the banked CROM; the crowd of 77 spectators that face
// the camera; the ring of 30 turned copies; and the row of copies drawn as
// one group.
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/course/objects_map.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/guest/guest_sys.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"

namespace {

// The most copies a row entry draws before it is cut.
constexpr uint32_t k_row_copies_most = 4096;

// The routine word, then the sight base and the row of the object's kind.
void start_in_sight(uint32_t r, uint32_t routine) {
  kt_w32(r + k_cobj_routine, routine);
  object_sight_resolve(r);
}

// The waits end once the race's field counter is 0 or more.
void wait_for_race(uint32_t r, uint32_t draw) {
  if (static_cast<int32_t>(kt_r32(k_race_fields)) >= 0) kt_w32(r + k_cobj_routine, draw);
}

void seen_object_draw(uint32_t r) {
  if (!cobj_in_sight(r)) return;
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_turn(1, kt_r16(r + k_cobj_yaw));
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
}

uint32_t row_copies(uint32_t entry) {
  const uint32_t n = kt_r32(entry);
  if (n <= k_row_copies_most) return n;
  static bool logged = false;
  if (!logged) {
    logged = true;
    kt_log_write("[cobj] a row entry at %08X asks %u copies; only %u are drawn\n", entry, n,
                 k_row_copies_most);
  }
  return k_row_copies_most;
}

}  // namespace

uint32_t film_advance_slow(uint32_t r) {
  const uint32_t list = kt_r32(r + k_cobj_object);
  uint32_t f = kt_r16(r + k_cobj_counter);
  if (!(kt_r8(k_frame_counter_low) & 1)) f++;
  if (f < kt_r32(list - 4)) {
    kt_w16(r + k_cobj_counter, f);
    return kt_r32(list + 4 * f);
  }
  kt_w16(r + k_cobj_counter, 0);
  return kt_r32(list);
}

int32_t boat_draw(uint32_t r, uint32_t mask, uint32_t heave) {
  if (!cobj_in_sight(r)) return 0;
  uint32_t old_bank = 0, word = 0;
  static_cast<void>(crom_set_bank(k_objects_crom_bank, &old_bank, &word));
  const uint32_t at = (k_wave_phase_fields * kt_r8(r + k_cobj_kind) + kt_r32(k_frame_counter)) & mask;
  const int32_t w = kt_angle16(bus_read16(k_noise_window + 2 * at));
  const mtx_saved saved = mtx_save();
  object_place(r);
  object_move_along(1, kt_single(static_cast<double>(w) * kt_rf32(heave)));
  mtx_turn(1, kt_r16(r + k_cobj_yaw));
  mtx_turn(0, static_cast<uint32_t>(w >> 3) & 0xFFFF);
  mtx_turn(2, static_cast<uint32_t>(w >> 4) & 0xFFFF);
  static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  mtx_restore(saved);
  return w;
}

// ---- half-speed films --------------------------------------------------------------------

void cobj4_tilted_film_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_turn(1, kt_r16(r + k_cobj_yaw));
  mtx_turn(0, kt_r16(r + k_cobj_angle_x));
  mtx_turn(2, kt_r16(r + k_cobj_angle_z));
  static_cast<void>(node_add_object(film_advance_slow(r)));
  mtx_restore(saved);
}

void cobj4_circler_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_circler_draw);
  kt_w16(r + k_cobj_counter, 0);
}

// The model stands at the radius along the turned Z axis: a full circle
// in 0x10000 / 4 fields.
void cobj4_circler_draw(uint32_t r) {
  const uint32_t yaw = (kt_r16(r + k_cobj_yaw) + k_circler_turn) & 0xFFFF;
  kt_w16(r + k_cobj_yaw, yaw);
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_turn(1, yaw);
  object_move_along(2, kt_rf32(k_circler_radius));
  static_cast<void>(node_add_object(film_advance_slow(r)));
  mtx_restore(saved);
}

// ---- seen objects and boats --------------------------------------------------------------

void cobj4_seen_object_a_start(uint32_t r) { start_in_sight(r, k_fn_cobj4_seen_object_a_wait); }
void cobj4_seen_object_a_wait(uint32_t r) { wait_for_race(r, k_fn_cobj4_seen_object_a_draw); }
void cobj4_seen_object_a_draw(uint32_t r) { seen_object_draw(r); }
void cobj4_seen_object_b_start(uint32_t r) { start_in_sight(r, k_fn_cobj4_seen_object_b_wait); }
void cobj4_seen_object_b_wait(uint32_t r) { wait_for_race(r, k_fn_cobj4_seen_object_b_draw); }
void cobj4_seen_object_b_draw(uint32_t r) { seen_object_draw(r); }

void cobj4_swell_boat_start(uint32_t r) { start_in_sight(r, k_fn_cobj4_swell_boat_wait); }
void cobj4_swell_boat_wait(uint32_t r) { wait_for_race(r, k_fn_cobj4_swell_boat_draw); }
void cobj4_swell_boat_draw(uint32_t r) {
  static_cast<void>(boat_draw(r, k_swell_mask, k_swell_heave));
}
void cobj4_ripple_boat_start(uint32_t r) { start_in_sight(r, k_fn_cobj4_ripple_boat_draw); }
void cobj4_ripple_boat_draw(uint32_t r) {
  static_cast<void>(boat_draw(r, k_ripple_mask, k_ripple_heave));
}

// ---- the crowd ---------------------------------------------------------------------------

void cobj4_crowd_start(uint32_t r) {
  kt_w32(r + k_cobj_routine, k_fn_cobj4_crowd_draw);
  object_sight_table(r);
}

// Each member faces the camera (its sight kind stands for the angle of a
// camera on the member's spot) and shows a frame every 4 fields from its
// phase. A member whose list counts no frames is not drawn.
void cobj4_crowd_draw(uint32_t r) {
  const uint32_t count = (kt_r16(r + k_cobj_counter) + 1) & 0xFFFF;
  kt_w16(r + k_cobj_counter, count);
  const uint32_t base = kt_r32(r + k_object_sight_row);
  const uint32_t camera = kt_r32(k_camera_director_word);
  const double cx = kt_rf32(camera + k_director_position);
  const double cz = kt_rf32(camera + k_director_position + 8);
  const mtx_saved saved = mtx_save();
  for (uint32_t i = 0; i < k_crowd_table_members; i++) {
    const uint32_t m = k_crowd_table + k_crowd_entry_bytes * i;
    const uint32_t kind = kt_r8(m + k_crowd_entry_kind);
    if (!member_in_sight(r, base, kind)) continue;
    const uint32_t list = kt_r32(m + k_crowd_entry_frames);
    const uint32_t frames = kt_r32(list - 4);
    if (frames == 0) continue;
    const double x = kt_rf32(m), y = kt_rf32(m + 4), z = kt_rf32(m + 8);
    mtx_load_translation(x, y, z);
    const int32_t a = vorn_atan2(kt_single(cx - x), kt_single(cz - z), kind);
    mtx_turn(1, (kt_r16(m + k_crowd_entry_yaw) + static_cast<uint32_t>(a)) & 0xFFFF);
    const double scale = kt_rf32(m + k_crowd_entry_scale);
    mtx_scale(scale, scale, kt_rf32(k_image_one));
    const uint32_t frame = ((count >> 2) + kt_r8(m + k_crowd_entry_phase)) % frames;
    static_cast<void>(node_add_object(kt_r16(list + 2 * frame)));
  }
  kt_w32(r + k_object_sight_row, base);
  mtx_restore(saved);
}

// ---- the ring and the row ----------------------------------------------------------------

void cobj4_ring_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_cobj4_ring_draw); }

void cobj4_ring_draw(uint32_t r) {
  const mtx_saved saved = mtx_save();
  object_place(r);
  for (uint32_t a = 0; a != k_ring_end; a += k_ring_step) {
    mtx_identity_rot();
    mtx_turn(1, a);
    static_cast<void>(node_add_object(kt_r32(r + k_cobj_object)));
  }
  mtx_restore(saved);
}

void cobj4_row_start(uint32_t r) { kt_w32(r + k_cobj_routine, k_fn_row_draw); }

// The copies stand in the group's frame, each a step further than the
// last; an entry of no copies draws an empty group.
void cobj4_row_draw(uint32_t r) {
  const uint32_t entry = k_row_table + k_row_entry_bytes * kt_r8(r + k_cobj_kind);
  const uint32_t n = row_copies(entry);
  const double dx = kt_rf32(entry + 4), dy = kt_rf32(entry + 8), dz = kt_rf32(entry + 12);
  const mtx_saved saved = mtx_save();
  object_place(r);
  mtx_identity_rot();
  mtx_turn(1, kt_r16(r + k_cobj_yaw));
  node_group_begin();
  mtx_identity_rot();
  const double zero = kt_rf32(k_image_zero);
  double x = zero, y = zero, z = zero;
  double* t = &kt_ctx.f[k_mtx_first_reg + k_mtx_rot_values];
  for (uint32_t i = 0; i < n; i++) {
    t[0] = x;
    t[1] = y;
    t[2] = z;
    static_cast<void>(node_add_object_at(kt_r32(r + k_cobj_object)));
    x = kt_single(x + dx);
    y = kt_single(y + dy);
    z = kt_single(z + dz);
  }
  static_cast<void>(node_group_end());
  mtx_restore(saved);
}

#define KT_ROUTINE_OF_tilted_film_draw KT_NATIVE(cobj4_tilted_film_draw)
#define KT_ROUTINE_OF_circler_start KT_NATIVE(cobj4_circler_start)
#define KT_ROUTINE_OF_circler_draw KT_NATIVE(cobj4_circler_draw)
#define KT_ROUTINE_OF_row_start KT_NATIVE(cobj4_row_start)
#define KT_ROUTINE_OF_row_draw KT_NATIVE(cobj4_row_draw)
COURSE_SMALL_ROUTINES(KT_ROUTINE_FORMS)
