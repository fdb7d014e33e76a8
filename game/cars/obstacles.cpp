// Round obstacles: the two slots and the push-out of the player body's box.
//
// Rounding: each helper of guest_single is one single-precision operation on
// single-precision operands, so every product and sum is rounded in the
// order written.
#include "game/cars/obstacles.h"

#include <cmath>
#include <cstdint>

#include "game/cars/body_walls.h"
#include "game/cars/car_map.h"
#include "game/cars/ground_under.h"
#include "game/cars/rigid_body.h"
#include "game/system/matrix.h"
#include "game/system/trig.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_centre_logged = false;

inline uint32_t slot_at(uint32_t s) { return k_round_object_slots + k_round_slot_bytes * s; }

// The object's slot, or k_round_slot_count when its slot byte names none.
inline uint32_t slot_of(uint32_t object) {
  const uint32_t s = kt_r8(object + k_round_object_slot);
  return s < k_round_slot_count ? s : k_round_slot_count;
}

// Whether slot s holds an object the body can be pushed out of; its
// address in *object.
bool slot_usable(uint32_t s, uint32_t* object) {
  const uint32_t at = slot_at(s);
  const uint32_t need = k_round_slot_registered | k_round_slot_solid;
  if ((kt_r32(at + k_round_slot_flags) & need) != need) return false;
  const uint32_t o = kt_r32(at + k_round_slot_object);
  if (static_cast<int32_t>(o) < static_cast<int32_t>(k_round_object_lowest)) return false;
  if (!(kt_r32(o + k_round_object_flags) & k_round_object_active)) return false;
  *object = o;
  return true;
}

// The obstacle's surface plane towards the body into the plane record at
// plane; false when the obstacle is out of reach or the body stands at its
// centre (no direction to push along).
bool obstacle_plane(uint32_t object, uint32_t body, double zero, uint32_t plane) {
  double o[3], b[3], d[3];
  vec_load(object + k_round_object_position, o);
  vec_load(body + k_body_position, b);
  for (int i = 0; i < 3; i++) d[i] = sub(o[i], b[i]);
  const double q = add(add(mul(d[1], d[1]), mul(d[0], d[0])), mul(d[2], d[2]));
  if (q > kt_rf32(k_round_reach2_k)) return false;
  double r = vorn_rsqrtf(static_cast<float>(q));
  if (std::isnan(r)) r = 0.0;
  const double n[3] = {sub(zero, mul(d[0], r)), zero, sub(zero, mul(d[2], r))};
  // At the centre (q = 0) r is infinite and the normal has no direction:
  // a plane made of it would lift the box by NaN, so the obstacle is passed
  // over.
  if (q == 0.0 || !std::isfinite(n[0]) || !std::isfinite(n[2])) {
    if (!g_centre_logged) {
      kt_log_write("round obstacle: body at obstacle %08X's centre, not pushed\n", object);
      g_centre_logged = true;
    }
    return false;
  }
  const double radius = kt_rf32(k_round_radius_k);
  const double raise = kt_rf32(k_round_raise_k);
  double p[3], up[3];
  for (int i = 0; i < 3; i++) {
    p[i] = add(o[i], mul(radius, n[i]));
    up[i] = add(p[i], mul(raise, n[i]));
  }
  vec_store(plane + k_ground_plane_normal, n);
  vec_store(plane + k_ground_plane_raised, up);
  vec_store(plane + k_ground_plane_point, p);
  return true;
}

}  // namespace

void round_object_register(uint32_t object) {
  const uint32_t s = slot_of(object);
  if (s == k_round_slot_count) return;
  const uint32_t at = slot_at(s);
  kt_w32(at + k_round_slot_flags, kt_r32(at + k_round_slot_flags) | k_round_slot_registered);
  kt_w32(at + k_round_slot_object, object);
}

void round_object_solid(uint32_t object) {
  const uint32_t s = slot_of(object);
  if (s == k_round_slot_count) return;
  const uint32_t at = slot_at(s);
  kt_w32(at + k_round_slot_flags, kt_r32(at + k_round_slot_flags) | k_round_slot_solid);
}

void round_objects_clear() {
  for (uint32_t s = 0; s < k_round_slot_count; s++) kt_w32(slot_at(s) + k_round_slot_flags, 0);
}

void body_round_objects(uint32_t car, uint32_t body, double zero) {
  const mtx_saved saved = mtx_save();
  const uint32_t sp = kt_ctx.r[1];
  // The plane record sits in a block of its own below the stack pointer;
  // the stack pointer goes below it so that the lift's own scratch lies
  // underneath.
  const uint32_t plane = (sp - k_round_scratch_below) & ~uint32_t{15};
  kt_ctx.r[1] = plane - k_round_stack_drop;
  for (uint32_t s = 0; s < k_round_slot_count; s++) {
    uint32_t object = 0;
    if (!slot_usable(s, &object)) continue;
    if (!obstacle_plane(object, body, zero, plane)) continue;
    mtx_load_body_shell(car, body);
    double depth = 0;
    (void)box_push_out(body, plane, body + k_body_box, &depth);
  }
  kt_ctx.r[1] = sp;
  mtx_restore(saved);
}

void obstacles_reset() { g_centre_logged = false; }

// ---- adapters ------------------------------------------------------------------------------

CARS_OBSTACLE_ROUTINES(KT_ROUTINE_FORMS)
