// The props knocked by cars and the scenery lists.
//
// A prop's record holds its rigid body, three contact planes (ground, wall,
// the knocking car's face) and a push list of six entries. Each field a
// resting prop is only tested against the cars and drawn; a moving one also
// meets the ground and the walls and is stepped. Every product and sum is
// rounded to single precision in the order written, sums of three products
// as ((x x' + y y') + z z').
#include "game/course/props.h"

#include <cmath>

#include "game/cars/contacts.h"
#include "game/cars/ground_patch.h"
#include "game/cars/rigid_body.h"
#include "game/cars/road.h"
#include "game/cars/walls.h"
#include "game/course/course_objects.h"
#include "game/course/object_kinds.h"
#include "game/system/matrix.h"
#include "game/system/sound_queue.h"
#include "game/system/trig.h"
#include "game/world/nodes.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/guest_ram.h"
#include "runtime/ppc/ppc.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using namespace guest_single;

bool g_list_cut_logged = false;

double k(uint32_t address) { return kt_rf32(address); }

uint32_t body_of(uint32_t r) { return r + k_prop_body; }
uint32_t push_list_of(uint32_t r) { return r + k_prop_push_list; }

void set_flags(uint32_t address, uint32_t bits) { kt_w32(address, kt_r32(address) | bits); }
void clear_flags(uint32_t address, uint32_t bits) { kt_w32(address, kt_r32(address) & ~bits); }

// v made unit by the reciprocal square root of its squared length; the zero
// vector for a length of 0.
void unit(const double v[3], double out[3]) {
  const double q = dot(v, v);
  if (q == 0.0) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const double r = vorn_rsqrtf_keep(static_cast<float>(q));
  for (int i = 0; i < 3; i++) out[i] = mul(v[i], r);
}

// A direction into the body's frame: its rotation loaded, then turned back.
void to_body(uint32_t body, const double world[3], double out[3]) {
  mtx_load_rot(body + k_body_matrix);
  mtx_unapply_dir(world, out);
}

void push(uint32_t r, uint32_t kind, const double vector[3], const double point[3]) {
  static_cast<void>(push_list_add(push_list_of(r), kind, vector, point));
}

// A contact with the plane at the record's offset: the plane's normal into
// the body frame, the bouncing push at the contact point, both ways at once.
void plane_push(uint32_t r, uint32_t plane, const double point[3]) {
  const uint32_t body = body_of(r);
  double n[3], local[3], j[3];
  vec_load(r + plane + k_plane_normal, n);
  to_body(body, n, local);
  static_cast<void>(body_contact_push(body, local, point, j));
  push(r, k_push_both, j, point);
}

// Corner k (0 to 3) of ground quad q: x, the corner height, z; straight
// from RAM where the quad lies whole there.
void poly_corner(int32_t q, uint32_t corner, double out[3]) {
  const uint32_t quad = kt_r32(k_ground_quads_word) + 64 * static_cast<uint32_t>(q);
  const uint32_t x = quad + 8 * corner, height = quad + 32 + 4 * corner;
  if (uint64_t{quad} + 64 <= k_ram_size) [[likely]] {
    out[0] = kt_bits_float(kt_ram_r32(x));
    out[1] = kt_bits_float(kt_ram_r32(height));
    out[2] = kt_bits_float(kt_ram_r32(x + 4));
    return;
  }
  out[0] = kt_rf32(x);
  out[1] = kt_rf32(height);
  out[2] = kt_rf32(x + 4);
}

bool game_sounds() { return kt_r8(k_state_running) >= k_state_sounds; }

// The car's point: its position, the stored height in its place while the
// car's flag says so.
void car_point(uint32_t car, double p[3]) {
  vec_load(car + k_car_x, p);
  if (kt_r32(car + k_car_flags) & k_car_flag_stored_height) {
    p[1] = kt_rf32(car + k_car_stored_height);
  }
}

// The car plane: the car's face that looks at the prop, from the car's
// box scales, written into the record's car plane.
void car_face(uint32_t r, const double p[3], const double local[3]) {
  const double scales[3] = {k(k_image_one), k(k_knock_scale_y_k), k(k_knock_scale_z_k)};
  const double ax = mul(std::fabs(local[0]), scales[0]);
  const double ay = mul(std::fabs(local[1]), scales[1]);
  const double az = mul(std::fabs(local[2]), scales[2]);
  const int axis = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
  const double half = k(k_image_half);
  const double h = quo(add(half, half), scales[axis]);
  double n[3];
  for (int i = 0; i < 3; i++) {
    const double a = kt_ctx.f[k_mtx_first_reg + 3 * axis + i];
    n[i] = local[axis] <= 0.0 ? -a : a;
  }
  double face[3], contact[3];
  const double skin = k(k_knock_skin_k);
  for (int i = 0; i < 3; i++) face[i] = add(p[i], mul(n[i], h));
  for (int i = 0; i < 3; i++) contact[i] = add(face[i], mul(n[i], skin));
  vec_store(r + k_prop_car_plane + k_plane_normal, n);
  vec_store(r + k_prop_car_plane + k_plane_contact, contact);
  vec_store(r + k_prop_car_plane + k_plane_surface, face);
}

// The knock's two pushes at the contact point: a spin by the car's speed
// and a throw along the face normal by the car's closing speed, and upward.
void knock_pushes(uint32_t car, uint32_t r, const double p[3], const double point[3]) {
  const uint32_t body = body_of(r);
  double pos[3], v[3], local[3], u[3];
  vec_load(body + k_body_position, pos);
  for (int i = 0; i < 3; i++) v[i] = sub(pos[i], p[i]);
  to_body(body, v, local);
  unit(local, u);
  const double spin =
      mul(mul(k(k_knock_spin_k), kt_rf32(body + k_body_inv_mass)), kt_rf32(car + k_car_pace));
  double spin_push[3];
  for (int i = 0; i < 3; i++) spin_push[i] = mul(u[i], spin);
  push(r, k_push_angular, spin_push, point);

  double n[3], vc[3];
  vec_load(r + k_prop_car_plane + k_plane_normal, n);
  vec_load(car + k_car_vx, vc);
  double s = mul(dot(vc, n), k(k_knock_throw_k));
  if (s < 0) s = 0;
  const double throw_world[3] = {mul(n[0], s), k(k_knock_up_k), mul(n[2], s)};
  double throw_local[3];
  mtx_unapply_dir(throw_world, throw_local);
  push(r, k_push_linear, throw_local, point);
}

// Whether the car's point lies within the squared reach of the body's
// position: the first step of the knock test, which rejects nearly every
// car. Single-precision operations on floats round as the guest's do (the
// build keeps multiplies and adds apart); a difference that is not a
// number is not beyond the reach, as the guest's comparison has it. The
// words are read through `read`, straight from RAM where the car's record
// lies whole there.
template <uint32_t (*read)(uint32_t)>
[[gnu::always_inline]] inline bool within_reach(const float pos[3], uint32_t car, uint32_t flags,
                                                float reach) {
  const uint32_t height = (flags & k_car_flag_stored_height) ? k_car_stored_height : k_car_y;
  const float dx = pos[0] - kt_bits_float(read(car + k_car_x));
  const float dy = pos[1] - kt_bits_float(read(car + height));
  const float dz = pos[2] - kt_bits_float(read(car + k_car_z));
  const float d2 = (dx * dx + dy * dy) + dz * dz;
  return !(d2 > reach);
}

void load_position(uint32_t body, float pos[3]) {
  for (uint32_t i = 0; i < 3; i++) pos[i] = kt_bits_float(kt_r32(body + k_body_position + 4 * i));
}

// The end of the record's words that the reach test reads, the stored
// height the last of them.
constexpr uint32_t k_reach_words_end = k_car_stored_height + 4;
static_assert(k_car_flags < k_reach_words_end && k_car_stride < k_reach_words_end &&
              k_car_z < k_reach_words_end);

// The cars in chain order from the player car, the first that knocks
// ending the walk; a car that is not active is passed over but counted.
// A car within reach may lift the body out of its face, so the position is
// read again after it.
void knock_search(uint32_t r, uint32_t s) {
  const int32_t n = static_cast<int32_t>(kt_r32(k_race_cars));
  uint32_t car = kt_r32(k_player_car);
  const uint32_t cars = n > 0 ? std::min<uint32_t>(static_cast<uint32_t>(n), k_cars_most) : 0;
  const uint32_t body = body_of(r);
  const float reach = kt_bits_float(kt_r32(k_knock_reach_k));
  float pos[3];
  load_position(body, pos);
  for (uint32_t i = 0; i < cars; i++) {
    bool near;
    if (car <= k_ram_size - k_reach_words_end) [[likely]] {
      const uint32_t flags = kt_ram_r32(car + k_car_flags);
      near = (flags & k_car_flag_active) && within_reach<kt_ram_r32>(pos, car, flags, reach);
    } else {
      const uint32_t flags = kt_r32(car + k_car_flags);
      near = (flags & k_car_flag_active) && within_reach<kt_r32>(pos, car, flags, reach);
    }
    if (near) {
      if (prop_knock(car, r, s)) return;
      load_position(body, pos);
    }
    car += kt_r32(car + k_car_stride);
  }
}

// The ground under the body: false when there is none (or of kind 0) and
// the prop is gone. Otherwise the ground plane from the quad's corners 0,
// 1 and 3.
bool ground_plane(uint32_t r, uint32_t* surface, int32_t* polygon) {
  const uint32_t body = body_of(r);
  double pos[3];
  vec_load(body + k_body_position, pos);
  uint32_t half = 0, e = 0;
  const int32_t q = ground_polygon_at(pos[0], pos[1], pos[2], &half, &e);
  if (e & k_prop_off_course) {
    set_flags(r + k_prop_flags, k_prop_gone);
    return false;
  }
  kt_w32(r + k_prop_polygon, static_cast<uint32_t>(q));
  kt_w32(r + k_prop_polygon_word,
         e == k_prop_polygon_surface ? static_cast<uint32_t>(q) : kt_r32(k_ground_attributes_word));
  kt_w32(r + k_prop_surface, e);
  double c0[3], c1[3], c3[3], a[3], b[3], n[3], un[3], contact[3];
  poly_corner(q, 0, c0);
  poly_corner(q, 1, c1);
  poly_corner(q, 3, c3);
  vec_store(r + k_prop_ground_plane + k_plane_surface, c0);
  for (int i = 0; i < 3; i++) {
    a[i] = sub(c1[i], c0[i]);
    b[i] = sub(c3[i], c0[i]);
  }
  cross(a, b, n);
  unit(n, un);
  vec_store(r + k_prop_ground_plane + k_plane_normal, un);
  const double skin = k(k_ground_skin_k);
  for (int i = 0; i < 3; i++) contact[i] = add(c0[i], mul(un[i], skin));
  vec_store(r + k_prop_ground_plane + k_plane_contact, contact);
  clear_flags(r + k_prop_flags, k_prop_on_wall);
  *surface = e;
  *polygon = q;
  return true;
}

// The wall of a wall-side polygon: its plane, the lift-out, and on contact
// the push and, in the game proper, the cue near the camera.
void wall_contact(uint32_t r, uint32_t s, int32_t q) {
  const uint32_t body = body_of(r);
  const wall_strip strip = wall_strip_of(q);
  double on[3], n[3], front[3], other[3];
  wall_face(strip, kt_rf32(body + k_body_position), kt_rf32(body + k_body_position + 8), on, n,
            front, other);
  // The four vectors stand in the current matrix as the guest's wall routine
  // leaves them, until the body's matrix is loaded.
  for (int i = 0; i < 3; i++) {
    kt_ctx.f[k_mtx_first_reg + i] = on[i];
    kt_ctx.f[k_mtx_first_reg + 3 + i] = n[i];
    kt_ctx.f[k_mtx_first_reg + 6 + i] = front[i];
    kt_ctx.f[k_mtx_first_reg + 9 + i] = other[i];
  }
  vec_store(r + k_prop_wall_plane + k_plane_normal, n);
  vec_store(r + k_prop_wall_plane + k_plane_contact, front);
  vec_store(r + k_prop_wall_plane + k_plane_surface, on);
  double depth = 0, point[3];
  const uint32_t box = s + k_prop_spec_box;
  const uint32_t mask = body_box_lift_out(body, r + k_prop_wall_plane, box, &depth);
  if (!box_contact(body, r + k_prop_wall_plane, box, mask, point)) return;
  set_flags(r + k_prop_flags, k_prop_on_wall);
  plane_push(r, k_prop_wall_plane, point);
  if (!game_sounds()) return;
  const uint32_t r3 = kt_ctx.r[3];
  const double f1 = kt_ctx.f[1], f2 = kt_ctx.f[2], f3 = kt_ctx.f[3];
  kt_ctx.r[3] = kt_r32(s + k_prop_spec_wall_cue);
  kt_ctx.f[1] = kt_rf32(body + k_body_position);
  kt_ctx.f[2] = kt_rf32(body + k_body_position + 4);
  kt_ctx.f[3] = kt_rf32(body + k_body_position + 8);
  kt_call(k_fn_cue_near_camera);
  kt_ctx.r[3] = r3;
  kt_ctx.f[1] = f1, kt_ctx.f[2] = f2, kt_ctx.f[3] = f3;
}

// A moving prop's field: ground (or gone), wall, rest rule, ground contact
// and the step. False when the prop left the course.
bool prop_move(uint32_t r, uint32_t s) {
  uint32_t e = 0;
  int32_t q = 0;
  if (!ground_plane(r, &e, &q)) return false;
  if (e & k_prop_wall_surface) wall_contact(r, s, q);
  const uint32_t body = body_of(r);
  const uint32_t box = s + k_prop_spec_box;
  mtx_load(body + k_body_matrix);
  double depth = 0;
  const uint32_t mask = body_box_lift_out(body, r + k_prop_ground_plane, box, &depth);
  if (!(kt_r32(r + k_prop_flags) & (k_prop_on_wall | k_prop_knocked))) {
    body_rest_if_still(body, r + k_prop_ground_plane, box, mask);
  }
  clear_flags(r + k_prop_flags, k_prop_on_ground);
  double point[3];
  if (box_contact(body, r + k_prop_ground_plane, box, mask, point)) {
    set_flags(r + k_prop_flags, k_prop_on_ground);
    plane_push(r, k_prop_ground_plane, point);
  }
  body_step(push_list_of(r), body);
  return true;
}

}  // namespace

void frame_epilogue(uint32_t first, uint32_t bytes) {
  const uint32_t sp = kt_ctx.r[1];
  for (int i = 0; i < 8; i++) kt_ctx.f[12 + i] = kt_rf32(sp + 4 * i);
  for (uint32_t g = first; g <= 31; g++) kt_ctx.r[g] = kt_r32(sp + 32 + 4 * (g - first));
  kt_ctx.r[1] = sp + bytes;
  kt_ctx.r[0] = kt_ctx.lr;
}

void props_reset() { g_list_cut_logged = false; }

// ---- the pool ----------------------------------------------------------------------------

uint32_t prop_alloc() {
  const int32_t taken = static_cast<int32_t>(kt_r32(k_prop_count));
  if (taken > static_cast<int32_t>(k_prop_records_most) - 1) return 0;
  kt_w32(k_prop_count, static_cast<uint32_t>(taken + 1));
  return prop_record(static_cast<uint32_t>(taken));
}

// The pool count is raised; no result register is left.
void prop_alloc_abi() { static_cast<void>(prop_alloc()); }

// ---- the prop ----------------------------------------------------------------------------

// The prop's body at rest in the object's place and turn.
void prop_start(uint32_t o) {
  const uint32_t r = prop_alloc();
  if (r == 0) {
    kt_w32(o + k_cobj_routine, k_prop_no_routine);
    return;
  }
  const uint32_t s = kt_r32(o + k_cobj_object);
  kt_w32(o + k_cobj_prop, r);
  const uint32_t body = body_of(r);
  const mtx_saved saved = mtx_save();
  mtx_load_translation(kt_rf32(o + k_cobj_position), kt_rf32(o + k_cobj_position + 4),
                       kt_rf32(o + k_cobj_position + 8));
  mtx_rotate_y_neg(kt_r16(o + k_cobj_yaw));
  mtx_rotate_x_neg(kt_r16(o + k_cobj_angle_x));
  mtx_rotate_z_neg(kt_r16(o + k_cobj_angle_z));
  mtx_store_rot(body + k_body_matrix);
  double centre[3];
  vec_load(s + k_prop_spec_centre, centre);
  mtx_apply_point(centre, centre);
  vec_store(body + k_body_position, centre);
  body_clear_velocity(body);
  body_clear_spin(body);
  const double one = k(k_image_one);
  kt_wf32(body + k_body_inv_mass, quo(one, kt_rf32(s + k_prop_spec_mass)));
  for (uint32_t a = 0; a < 3; a++) {
    kt_wf32(body + k_body_ang_response + 4 * a, quo(one, kt_rf32(s + k_prop_spec_inertia + 4 * a)));
  }
  const double gravity[3] = {0.0, -k(k_body_gravity_k), 0.0};
  vec_store(body + k_body_gravity, gravity);
  kt_w32(body + k_body_restitution, kt_r32(s + k_prop_spec_restitution));
  kt_w32(body + k_body_friction, kt_r32(s + k_prop_spec_friction));
  clear_flags(body + k_body_flags, k_body_awake);
  clear_flags(r + k_prop_flags, k_prop_gone);
  kt_w32(o + k_cobj_routine, k_fn_prop_update);
  mtx_restore(saved);
}

bool prop_knock(uint32_t car, uint32_t r, uint32_t s) {
  const uint32_t body = body_of(r);
  double p[3], pos[3], d[3];
  car_point(car, p);
  vec_load(body + k_body_position, pos);
  for (int i = 0; i < 3; i++) d[i] = sub(pos[i], p[i]);
  if (dot(d, d) > k(k_knock_reach_k)) return false;
  static_cast<void>(object_rotation(car));
  double local[3];
  mtx_unapply_dir(d, local);
  car_face(r, p, local);
  double depth = 0, point[3];
  const uint32_t box = s + k_prop_spec_box;
  // The lift-out moves the body out of the car's face even when no contact
  // follows and the prop rests.
  const uint32_t mask = body_box_lift_out(body, r + k_prop_car_plane, box, &depth);
  if (!box_contact(body, r + k_prop_car_plane, box, mask, point)) return false;
  knock_pushes(car, r, p, point);
  set_flags(body + k_body_flags, k_body_awake);
  set_flags(r + k_prop_flags, k_prop_knocked);
  if (car == kt_r32(k_player_car) && game_sounds()) {
    static_cast<void>(sound_queue_command(kt_r32(s + k_prop_spec_knock_sound)));
  }
  return true;
}

void prop_update(uint32_t o) {
  const uint32_t r = kt_r32(o + k_cobj_prop);
  const uint32_t s = kt_r32(o + k_cobj_object);
  if (kt_r32(r + k_prop_flags) & k_prop_gone) return;
  const uint32_t body = body_of(r);
  const mtx_saved saved = mtx_save();
  if (!(kt_r32(k_view_editor_flags) & k_editor_hold)) {
    kt_w8(push_list_of(r) + k_push_count, 0);
    clear_flags(r + k_prop_flags, k_prop_knocked);
    knock_search(r, s);
    if ((kt_r32(body + k_body_flags) & k_body_awake) && !prop_move(r, s)) {
      mtx_restore(saved);
      return;
    }
  }
  const double d[3] = {kt_rf32(s + k_prop_spec_centre), kt_rf32(s + k_prop_spec_centre + 4),
                       kt_rf32(s + k_prop_spec_centre + 8)};
  static_cast<void>(body_draw_object_at(body, kt_r32(s + k_prop_spec_object), -d[0], -d[1], -d[2]));
  mtx_restore(saved);
}

void prop_start_frame_abi() {
  prop_start(kt_ctx.r[12]);
  frame_epilogue(29, k_prop_start_frame);
}

void prop_update_frame_abi() {
  prop_update(kt_ctx.r[12]);
  frame_epilogue(23, k_prop_update_frame);
}

// ---- the scenery list --------------------------------------------------------------------

void scenery_start(uint32_t o) {
  const uint32_t row = k_props_rows + k_scenery_list_row_bytes * kt_r8(k_course);
  kt_w32(o + k_cobj_prop, row);
  kt_w32(o + k_object_sight_row, kt_r32(row + k_scenery_list_sight));
  object_sight_table(o);
  kt_w32(o + k_cobj_routine, k_fn_scenery_draw_37F98);
}

// Every entry is handled before the next address is compared with the
// end; a list whose end no step meets is cut, logged once.
void scenery_draw_37F98(uint32_t o) {
  const uint32_t row = kt_r32(o + k_cobj_prop);
  const uint32_t end = kt_r32(row + k_scenery_list_end);
  const uint32_t base = kt_r32(o + k_object_sight_row);
  const mtx_saved saved = mtx_save();
  uint32_t entry = kt_r32(row + k_scenery_list_first);
  for (uint32_t n = 0;; n++) {
    if (n == k_scenery_list_most) {
      if (!g_list_cut_logged) {
        g_list_cut_logged = true;
        kt_log_write("[course] a scenery list at %08X does not meet its end within %u entries; "
                     "only those are drawn\n",
                     row, k_scenery_list_most);
      }
      break;
    }
    kt_w32(o + k_object_sight_row, base);
    kt_w8(o + k_cobj_kind, kt_r32(entry) & 0xFF);
    static_cast<void>(object_sight_row(o));
    if (cobj_in_sight(o)) {
      const uint32_t at = entry + k_scenery_entry_position;
      mtx_load_translation(kt_rf32(at), kt_rf32(at + 4), kt_rf32(at + 8));
      mtx_rotate_y_neg(kt_r16(entry + k_scenery_entry_yaw));
      static_cast<void>(node_add_object(kt_r32(entry + k_scenery_entry_object)));
    }
    entry += k_scenery_entry_bytes;
    if (entry == end) break;
  }
  kt_w32(o + k_object_sight_row, base);
  mtx_restore(saved);
}

COURSE_PROP_ROUTINES(KT_ROUTINE_FORMS)
