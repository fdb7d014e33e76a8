// The race camera's driver views and its director (camera_views.h).
#include "game/world/camera_views.h"

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/course/course_services.h"
#include "game/system/backup.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/trig.h"
#include "game/world/camera.h"
#include "game/world/camera_scripts.h"
#include "game/world/scene_calls.h"
#include "game/world/scene_keys.h"
#include "game/world/scene_params.h"
#include "runtime/core/log.h"
#include "runtime/devices/bus.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::quo;
using guest_single::sub;

// Cells other modules name for their own use of them.
constexpr uint32_t k_current_view = k_byte_1042C0;   // u8
// Refreshed with the current view whenever the buttons are asked, so during an override it still
// holds the view from before it; an override word of 1 brings it back.
constexpr uint32_t k_saved_view = k_byte_1042C1;     // u8
constexpr uint32_t k_script_running = k_collide_view_word;  // u32: 1 while a script runs
constexpr uint32_t k_last_car_yaw = k_pit_gate_yaw;  // s16: car yaw at the last update
constexpr uint32_t k_switched_task = k_crew_group_slot;  // u32: the task the view update switches
constexpr uint32_t k_camera_inverse = k_camera_facing_matrix;
constexpr uint32_t k_switch_held = k_switch_record_main;
constexpr uint32_t k_switch_pressed = k_switch_record_main + 4;
// The byte of the linked unit's record that holds its view.
constexpr uint32_t k_link_view_byte = 26;
// The dirty bits camera_apply sets: view matrix and sun direction.
constexpr uint32_t k_apply_dirty = k_dirty_view_matrix | k_dirty_sun_dir;
// The task flags' active bit.
constexpr uint32_t k_task_active = 0x00000001;
// The car that carries the imported car's raised eye point.
constexpr uint32_t k_lift_car = 7;
// The raised eye: full lift at the frame's floor (z <= 0), none from the
// lift's height up, linear between.
constexpr float k_lift_height = 1.5f;
constexpr float k_lift_full = 0.2182f;
constexpr uint32_t k_max_view = k_cam_view_count - 1;
constexpr uint32_t k_link_units_side_by_side = 2;  // more units than this stand side by side

// Null means the scene's own state decides. A hook set here replaces only the scene's two answers
// in imported_car_lift, not the script, car and link conditions.
bool (*g_imported_car)() = nullptr;
// Counts out-of-range view choices and view records replaced by their defaults. It goes up each
// time, while the flags below hold each log message to one until camera_views_reset.
uint32_t g_mended = 0;
bool g_view_logged = false;
bool g_frame_logged = false;
bool g_shot_frame_logged = false;

float f32(uint32_t address) { return static_cast<float>(kt_rf32(address)); }
void wf32(uint32_t address, float value) { kt_wf32(address, value); }
uint32_t angle_of(int32_t value) { return static_cast<uint16_t>(value); }
uint32_t neg_angle(int32_t value) { return static_cast<uint16_t>(-value); }

uint32_t player_car() { return kt_r32(k_player_car); }

// The selected lamp's bit: lamp L lights bit 3 + L; lamp numbers above 3
// reach the byte's bit 7 (4) or beyond the byte, up to 28 still inside the
// word the guest shifts, and none after that.
uint32_t lamp_bit() {
  const int32_t lamp = static_cast<int8_t>(kt_r8(k_view_lamp_number));
  // The number is a signed byte, so 0xFF reads as -1 and lights nothing. Lamp 28 reaches bit 31; a
  // larger one would shift past the 32-bit word, which C++ leaves undefined.
  if (lamp < 0 || lamp > 28) return 0;
  return 1u << (k_view_lamp_first_bit + static_cast<uint32_t>(lamp));
}

// A 48-byte matrix that lies whole and aligned in guest RAM.
bool matrix_in_ram(uint32_t address) {
  // The sum is taken in 64 bits because a 32-bit one could wrap: 0xFFFFFFF0 + 48 would become 0x20
  // and pass as an address in RAM.
  return (address & 3) == 0 && uint64_t{address} + k_mtx_bytes <= k_ram_size;
}

// The rotation of a shot frame into the current matrix. The world frame
// (-1) has none: identity. A frame outside guest RAM is taken as the world.
void load_frame_rotation(uint32_t frame) {
  if (matrix_in_ram(frame)) {
    mtx_load_rot(frame);
    return;
  }
  // The world value -1 is 0xFFFFFFFF, which fails the alignment test above, so the normal world
  // case arrives here too and must not be logged.
  if (frame != static_cast<uint32_t>(k_dir_world) && !g_shot_frame_logged) {
    g_shot_frame_logged = true;
    kt_log_write("[camera] shot frame %08X is not a matrix in RAM: taken as the world\n", frame);
  }
  mtx_identity_rot();
}

// The local camera matrix: translation, then the turns about y, x and z.
void local_matrix(float x, float y, float z, int32_t ax, int32_t ay, int32_t az, float out[12]) {
  mtx_load_translation(x, y, z);
  mtx_rotate_y_neg(angle_of(ay));
  mtx_rotate_x_neg(angle_of(ax));
  mtx_rotate_z_neg(angle_of(az));
  // The matrix is built in the live registers and the next mtx call overwrites it, so the caller
  // gets a copy. blend_shot depends on this to hold two matrices at once.
  for (int i = 0; i < k_mtx_values; i++) out[i] = static_cast<float>(kt_ctx.f[k_mtx_first_reg + i]);
}

// A live reference into the current matrix: 0..2, 3..5 and 6..8 are the X, Y and Z rows, 9..11 the
// translation. mtx_normalize_row takes register numbers instead, so 20, 23 and 26 there are rows
// X, Y and Z.
double& m(int i) { return kt_ctx.f[k_mtx_first_reg + i]; }

// Step 6: the frame rides from the shot's towards the view's.
void blend_frame(uint32_t director, uint32_t view_frame, float v) {
  // The car's turn since the last update, applied to the old frame so that it follows the car. The
  // 16-bit cast takes the short way round: from 32760 to -32760 the difference is -65520, which
  // becomes 16.
  const int32_t turn =
      static_cast<int16_t>(kt_rs16(player_car() + k_car_yaw) - kt_rs16(k_last_car_yaw));
  load_frame_rotation(kt_r32(director + k_dir_frame));
  mtx_rotate_y_neg(angle_of(turn));
  for (int i = 0; i < k_mtx_rot_values; i++) {
    // The old rotation keeps its full weight and v times the view's is added, so the sum is not a
    // rotation until the rows are rebuilt below. With v = 0.5 the view's share of the sum is one
    // third.
    const double product = mul(v, f32(view_frame + 4 * i));
    m(i) = add(static_cast<float>(m(i)), product);
  }
  // Z normalised; X made orthogonal to Z and normalised; Y = Z x X.
  mtx_normalize_row(26);
  const float zx = float(m(6)), zy = float(m(7)), zz = float(m(8));
  float xx = float(m(0)), xy = float(m(1)), xz = float(m(2));
  const double dot = add(add(mul(xx, zx), mul(xy, zy)), mul(xz, zz));
  // Takes out X's part along Z, which needs Z at unit length, hence the normalising first. Z keeps
  // its direction and X gives way.
  xx = float(sub(xx, mul(dot, zx)));
  xy = float(sub(xy, mul(dot, zy)));
  xz = float(sub(xz, mul(dot, zz)));
  m(0) = xx;
  m(1) = xy;
  m(2) = xz;
  mtx_normalize_row(20);
  xx = float(m(0));
  xy = float(m(1));
  xz = float(m(2));
  m(3) = sub(mul(zy, xz), mul(zz, xy));
  m(4) = sub(mul(zz, xx), mul(zx, xz));
  m(5) = sub(mul(zx, xy), mul(zy, xx));
  mtx_normalize_row(23);
  // The translation is not blended: it is the view frame's at once, so only the orientation lags
  // during a transition.
  for (int i = 9; i < k_mtx_values; i++) m(i) = f32(view_frame + 4 * i);
  mtx_store(k_view_blend_frame);
  // The director now rides on the blend buffer, leaving the view's own matrix untouched. The next
  // field blends on from this result, until copy_view puts the view's frame back.
  kt_w32(director + k_dir_frame, k_view_blend_frame);
}

// Step 7: eye, angles and lens move 1/n of the way.
void blend_shot(uint32_t director, uint32_t view, int32_t n, float v, call_log* log) {
  // Moving 1/n of the remaining way while n falls by one each field gives even steps. With 100 to
  // go and n = 4, a quarter of 100, a third of 75, half of 50 and all of 25 are each 25.
  float current[12];
  float target[12];
  local_matrix(f32(director + k_dir_eye), f32(director + k_dir_eye + 4),
               f32(director + k_dir_eye + 8), kt_rs16(director + k_dir_angles),
               kt_rs16(director + k_dir_angles + 2), kt_rs16(director + k_dir_angles + 4),
               current);
  local_matrix(f32(view + k_cam_view_eye), f32(view + k_cam_view_eye + 4),
               f32(view + k_cam_view_eye + 8), kt_rs16(view + k_cam_view_angles),
               kt_rs16(view + k_cam_view_angles + 2), kt_rs16(view + k_cam_view_angles + 4),
               target);
  call_log_entry* entry = log ? call_log_add(log, k_log_view_blend, 0) : nullptr;
  for (int i = 0; i < k_mtx_values; i++) {
    const float difference = float(sub(target[i], current[i]));
    // Kept for camera_view_update and camera_view_start, which replay the log into the guest
    // registers; the plain forms pass no log.
    if (entry) entry->v[i] = difference;
    m(i) = add(current[i], mul(difference, v));
  }
  for (int i = 0; i < 3; i++) wf32(director + k_dir_eye + 4 * i, float(m(9 + i)));
  int32_t angles[3];
  // The angles are recovered from the blended matrix instead of being blended as numbers, so a
  // turn across the 16-bit wrap needs no special case.
  mtx_angles(log, angles);
  for (int i = 0; i < 3; i++) kt_w16(director + k_dir_angles + 2 * i, angle_of(angles[i]));
  const float nf = static_cast<float>(n);
  for (uint32_t at : {k_dir_shift_x, k_dir_shift_y}) {
    const uint32_t from = at == k_dir_shift_x ? k_cam_view_shift_x : k_cam_view_shift_y;
    const float d = f32(director + at);
    wf32(director + at, float(add(d, quo(sub(f32(view + from), d), nf))));
  }
  const int32_t angle = static_cast<int32_t>(kt_r16(director + k_dir_view_angle));
  const int32_t wanted = static_cast<int32_t>(kt_r16(view + k_cam_view_angle));
  // Integer division truncates, but the remainder stays in the next difference. A gap of 10 from n
  // = 4 moves 2, 2, 3 and 3, and at n = 1 lands exactly on the wanted angle.
  kt_w16(director + k_dir_view_angle, static_cast<uint32_t>(angle + (wanted - angle) / n));
}

// The exact copy that ends a transition.
void copy_view(uint32_t director, uint32_t view) {
  // Copied as raw words, so no rounding from the blend remains. The frustum shifts are not part of
  // the copy and keep their present values.
  for (int i = 0; i < 3; i++) {
    kt_w32(director + k_dir_eye + 4 * i, kt_r32(view + k_cam_view_eye + 4 * i));
  }
  // Four halfwords, not three: the one that follows the three angles is carried over too.
  for (int i = 0; i < 4; i++) {
    kt_w16(director + k_dir_angles + 2 * i, kt_r16(view + k_cam_view_angles + 2 * i));
  }
  kt_w32(director + k_dir_frame, kt_r32(view + k_cam_view_frame));
}

// Step 4: the car's and the task's switches for the view tested.
void switch_car_and_task(uint32_t task, uint32_t tested, int32_t n) {
  const uint32_t car = player_car();
  const uint32_t switched = kt_r32(k_switched_task);
  const int32_t count = static_cast<int32_t>(kt_r8(task + k_ct_view0_count));
  // Any view but the first takes effect at once: the count falls by one towards 0, the car's flag
  // is cleared and the switched task is made active again. The task word may be 0, meaning there
  // is none to switch.
  if (tested != k_view_first) {
    int32_t c = count - 1;
    if (c < 0) c = 0;
    if (c > static_cast<int32_t>(k_ct_view0_max)) c = k_ct_view0_max;
    kt_w8(task + k_ct_view0_count, static_cast<uint32_t>(c));
    kt_w32(car, kt_r32(car) & ~k_car_view0_flag);
    if (switched) kt_w32(switched, kt_r32(switched) | k_task_active);
    return;
  }
  // A running script holds the count where it is; otherwise it rises by one per call and stops at
  // k_ct_view0_max.
  if (kt_r32(k_script_running) != 1) {
    const int32_t c = count + 1 > static_cast<int32_t>(k_ct_view0_max) ? k_ct_view0_max : count + 1;
    kt_w8(task + k_ct_view0_count, static_cast<uint32_t>(c));
  }
  if (n <= 0) {
    kt_w32(car, kt_r32(car) | k_car_view0_flag);
    if (switched) kt_w32(switched, kt_r32(switched) & ~k_task_active);
  }
}

uint32_t view_buttons(uint32_t current) {
  const uint32_t held_word = kt_r32(k_switch_held);
  const uint32_t pressed = kt_r32(k_switch_pressed);
  // While the special switch is held, only a press of view 3 has an effect, and the latch below is
  // neither set nor released.
  if (held_word & k_sw_special) return (pressed & k_sw_view3) ? k_view_special : current;
  uint32_t latch = kt_r8(k_view4_latch);
  // The latch is set only while view 4 is held without views 2 and 3, and lasts until view 4 is
  // let go. So view 4 must come first, and adding 2 and 3 then selects k_view_latched; all three
  // pressed together do not set it.
  if (latch == 0 && (held_word & (k_sw_view2 | k_sw_view3 | k_sw_view4)) == k_sw_view4) latch = 1;
  if (latch != 0 && !(held_word & k_sw_view4)) latch = 0;
  kt_w8(k_view4_latch, latch);
  if (latch != 0 && (held_word & (k_sw_view2 | k_sw_view3)) == (k_sw_view2 | k_sw_view3)) {
    return k_view_latched;
  }
  // With several presses in one field the first test that matches wins, in the order 1, 2, 3, 4.
  if (pressed & k_sw_view1) return k_view_first;
  if (pressed & k_sw_view2) {
    const uint32_t car_number = kt_r8(k_chosen_car);
    // Repeated presses alternate: with car 3, view 3 gives way to 3 + k_view_car_alt, and since
    // that is not the car number the next press returns to 3.
    return current == car_number ? current + k_view_car_alt : car_number;
  }
  if (pressed & k_sw_view3) return k_view_reset;
  if (pressed & k_sw_view4) return k_view_far;
  return current;
}

// The fields-left word drives a transition: above 0 the shot is blended, 0 takes the exact copy,
// and -1 marks it finished, after which the shot record stays as it is until another view is
// wanted. Callers without need of the register trace pass a null log.
void view_update(uint32_t task, call_log* log) {
  player_car_matrices();
  const uint32_t director = kt_r32(k_camera_director_word);
  const uint32_t current = kt_r8(k_current_view);
  // Looked up before the choice, so on the field of a change the blend still aims at the view
  // being left. The new view's record becomes the target from the next field on.
  const uint32_t view = cam_view_at(current);
  const uint32_t wanted = camera_view_choose(current);
  uint32_t tested = current;
  int32_t n;
  if (wanted != current) {
    kt_w32(task + k_ct_left_frame, kt_r32(view + k_cam_view_frame));
    kt_w8(k_view_previous, current);
    // A change during a transition starts again at full length from wherever the shot stands now.
    n = static_cast<int32_t>(kt_r32(task + k_ct_length));
    tested = wanted;
  } else {
    n = static_cast<int32_t>(kt_r32(task + k_ct_fields_left));
  }
  if (wanted == current && n == 0) {
    copy_view(director, view);
    kt_w8(k_view_previous, current);
    kt_w32(task + k_ct_fields_left, static_cast<uint32_t>(-1));
  } else if (wanted != current || n > 0) {
    switch_car_and_task(task, tested, n);
    // A length that is not positive is outside the design; one field then
    // finishes the way.
    const int32_t steps = n > 0 ? n : 1;
    const float v = float(quo(f32(k_image_one), static_cast<float>(steps)));
    const uint32_t view_frame = kt_r32(view + k_cam_view_frame);
    // The frames are compared by address: views that ride on the same matrix skip this blend, and
    // once it has begun the director holds the blend buffer, so it goes on until the copy.
    if (kt_r32(director + k_dir_frame) != view_frame) blend_frame(director, view_frame, v);
    blend_shot(director, view, steps, v, log);
    kt_w8(k_current_view, wanted);
    // Counted from n, not from steps: n = 1 leaves 0, which makes the next field take the exact
    // copy.
    kt_w32(task + k_ct_fields_left, static_cast<uint32_t>(n - 1));
  }
  view_lamp_flash();
  // Uses the same frame-counter bit as view_lamp_flash, so the lamp entry is logged only on fields
  // that light the lamp.
  if (log && (kt_r8(k_frame_counter_low) & 0x08)) {
    call_log_entry* entry = call_log_add(log, k_log_lamp_flash, static_cast<int32_t>(lamp_bit()));
    entry->v[0] = 1;
  }
  // Has to come last: blend_frame measures the car's turn against the previous update's yaw.
  kt_w16(k_last_car_yaw, kt_r16(player_car() + k_car_yaw));
}

// The guest registers as the update's adapters leave them.
void update_leftovers(const guest_regs& saved, const call_log& log) {
  // The order matters: the saved registers go back first, the logged calls write over them, and
  // the fixed values below go on top of both.
  guest_regs_put(saved);
  call_log_replay(log);
  for (int i = 12; i <= 18; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
  kt_ctx.r[17] = saved.r[18];
  kt_ctx.r[18] = saved.r[19];
  kt_ctx.r[19] = saved.r[20];
  kt_ctx.r[27] = kt_r32(k_switch_held);
}

// The inverse's terms the director's routines leave: the cofactors in f0
// and f4..f8, the inverse translation's terms in f9..f11.
void inverse_leftovers() {
  double terms[12];
  invert_terms_all(terms);
  kt_ctx.f[0] = terms[0];
  for (int i = 4; i < 12; i++) kt_ctx.f[i] = terms[i];
}

bool imported_car_lift() {
  // No lift while a script runs, so the eye height of scripted shots is left alone.
  if (kt_r32(k_script_running) == 1) return false;
  const bool others = kt_r8(k_chosen_car) == k_lift_car && kt_r8(k_link_setting) == 0;
  if (g_imported_car) return g_imported_car() && others;
  return world_scene().halvex_latched() && others && world_scene().halvex_resident();
}

// The view table's word k in backup RAM.
uint32_t backup_word(uint32_t k) { return k_cam_views_backup + 4 * k; }

}  // namespace

// ---- view choice and update --------------------------------------------------------------

void camera_view_reset(uint32_t task) {
  kt_w8(k_current_view, k_view_reset);
  // Clears the script mark, and with 0 fields left the next update copies the view exactly unless
  // another one is wanted by then. Storing the yaw now stops that update from seeing a turn left
  // over from earlier.
  kt_w32(k_script_running, 0);
  kt_w16(k_last_car_yaw, kt_r16(player_car() + k_car_yaw));
  kt_w32(task + k_ct_fields_left, 0);
  kt_w8(task + k_ct_view0_count, 0);
  kt_w32(task + k_ct_length, k_ct_transition);
  kt_w32(task + k_ct_routine, k_fn_camera_view_update);
}

// A linked unit's view comes before the car's override word, and the override before the buttons.
// A rejected number returns the current view, so the caller sees no change.
uint32_t camera_view_choose(uint32_t current) {
  uint32_t wanted;
  if (kt_r32(k_state_mask) & k_state_link_view) {
    wanted = kt_r8(kt_r32(k_link_lineup) + k_link_view_byte);
  } else {
    const uint32_t override_word = kt_r16(player_car() + k_car_view_override);
    if (override_word >= 2) {
      wanted = k_view_forced;
    } else if (override_word == 1) {
      wanted = kt_r8(k_saved_view);
    } else {
      kt_w8(k_saved_view, current);
      wanted = view_buttons(current);
    }
  }
  // The table holds sixteen views: any other number (a linked unit's byte,
  // a saved byte, a car number above 11) leaves the view as it is.
  if (wanted > k_max_view) {
    g_mended++;
    if (!g_view_logged) {
      g_view_logged = true;
      kt_log_write("[camera] view %u wanted: not a view, the view stays %u\n", wanted, current);
    }
    wanted = current;
  }
  return wanted;
}

void camera_view_update_run(uint32_t task) { view_update(task, nullptr); }

void camera_view_start_run(uint32_t task) {
  camera_view_reset(task);
  view_update(task, nullptr);
}

// For callers that need the guest registers unchanged: whatever the update does to them is undone.
void camera_view_update_kept(uint32_t task) {
  guest_regs saved;
  guest_regs_get(&saved);
  view_update(task, nullptr);
  guest_regs_put(saved);
}

void camera_view_update(uint32_t task) {
  guest_regs saved;
  guest_regs_get(&saved);
  call_log log;
  call_log_clear(&log);
  view_update(task, &log);
  update_leftovers(saved, log);
}

void camera_view_start(uint32_t task) {
  guest_regs saved;
  guest_regs_get(&saved);
  // One log covers the whole entry, and the registers are saved ahead of the reset so that
  // update_leftovers starts from the values on entry.
  call_log log;
  call_log_clear(&log);
  camera_view_reset(task);
  view_update(task, &log);
  update_leftovers(saved, log);
}

// ---- the director ------------------------------------------------------------------------

float camera_eye_lift(float z) {
  if (!imported_car_lift()) return 0.0f;
  // For example z = 0.75 gives g = 0.5 and a lift of 0.1091, while z = -0.5 gives g of about 1.33,
  // which is held to the full lift.
  const float g = float(quo(sub(k_lift_height, z), k_lift_height));
  if (g < 0.0f) return 0.0f;
  if (g > 1.0f) return k_lift_full;
  return float(mul(k_lift_full, g));
}

// Turns the director's shot into the view: the world eye, the camera matrix and its inverse, the
// heading and the frustum. For a world shot the eye is already a world point, so it gets neither a
// frame nor a lift.
void camera_apply_run(uint32_t director) {
  const uint32_t frame = kt_r32(director + k_dir_frame);
  const bool world = frame == static_cast<uint32_t>(k_dir_world);
  const float x = f32(director + k_dir_eye);
  const float z = f32(director + k_dir_eye + 8);
  float lift = 0.0f;
  double eye[3] = {x, f32(director + k_dir_eye + 4), z};
  if (!world) {
    lift = camera_eye_lift(z);
    const double point[3] = {x, add(f32(director + k_dir_eye + 4), lift), z};
    mtx_load(frame);
    // The point must be transformed before mtx_invert, which replaces the current matrix with its
    // inverse.
    mtx_apply_point(point, eye);
    mtx_invert();
    mtx_store(k_shot_frame_inverse);
  }
  for (int i = 0; i < 3; i++) wf32(director + k_dir_world_eye + 4 * i, static_cast<float>(eye[i]));

  mtx_identity();
  // This is the inverse of the turns in local_matrix: the same angles negated and taken in the
  // opposite order, z, x, y, with the negated eye last. The shake yaw goes in before the
  // translation, so it swings the view about the eye.
  mtx_rotate_z_neg(neg_angle(kt_rs16(director + k_dir_angles + 4)));
  mtx_rotate_x_neg(neg_angle(kt_rs16(director + k_dir_angles)));
  mtx_rotate_y_neg(neg_angle(kt_rs16(director + k_dir_angles + 2)));
  mtx_rotate_y_neg(neg_angle(kt_rs16(k_crash_shake_yaw)));
  const float y = float(add(f32(director + k_dir_eye + 4), lift));
  mtx_translate(-x, -y, -z);
  // The frame's inverse goes after the eye's, so that world points are brought into the frame
  // before the shot's own offset and turns act on them.
  if (!world) mtx_concat(k_shot_frame_inverse);
  mtx_store(k_camera_matrix);
  mtx_store(k_view_matrix);
  kt_w32(k_render_flags, kt_r32(k_render_flags) | k_apply_dirty);

  // m() reads the live registers, so the heading has to be taken while the camera matrix is still
  // the current one.
  const int32_t heading = vorn_atan2(m(2), m(8), 0);
  kt_w16(director + k_director_heading, angle_of(heading));

  float shift = f32(director + k_dir_shift_x);
  if (kt_r8(k_setting_drive_index) != 0) {
    const int32_t steps = static_cast<int8_t>(kt_r8(k_view_shift_steps));
    const uint32_t task = kt_r32(k_camera_task_slot);
    // A nonzero fixed step count takes precedence over a script's slot shift; the two are never
    // added. The count is signed, so -2 adds two units where 2 subtracts them.
    if (steps != 0) {
      const double unit = add(f32(k_view_shift_b), f32(k_view_shift_a));
      shift = float(sub(shift, mul(unit, static_cast<float>(steps))));
    } else if (kt_r32(k_script_running) == 1 && kt_r8(k_link_setting) != 0 &&
               kt_r8(k_link_count) > k_link_units_side_by_side && kt_r8(k_link_group) == 0 &&
               kt_r32(task + k_cs_slot_switch) != 0) {
      shift = float(add(shift, f32(task + k_cs_shift)));
    }
  }
  scene_set_frustum(1, kt_r16(director + k_dir_view_angle), shift, f32(director + k_dir_shift_y));
  mtx_load(k_camera_matrix);
  mtx_invert();
  mtx_store(k_camera_inverse);
  // Callers are left with the camera matrix as the current one, not the inverse just stored.
  mtx_load(k_camera_matrix);
}

void camera_director_start_run(uint32_t director) {
  // Later calls go straight to the apply routine, while this one also applies the shot so that the
  // first field has a view.
  kt_w32(director + k_dir_routine, k_fn_camera_apply);
  camera_apply_run(director);
}

void camera_apply(uint32_t director) {
  camera_apply_run(director);
  inverse_leftovers();
}

void camera_director_start(uint32_t director) {
  guest_regs saved;
  guest_regs_get(&saved);
  camera_director_start_run(director);
  // The registers must be restored before inverse_leftovers, or the restore could wipe out the
  // terms it puts there.
  guest_regs_put(saved);
  inverse_leftovers();
  for (int i = 12; i <= 14; i++) kt_ctx.f[i] = kt_single(kt_ctx.f[i]);
}

// ---- lamps -------------------------------------------------------------------------------

uint32_t view_lamp_select() {
  const uint32_t view = cam_view_at(kt_r8(k_current_view));
  kt_w8(k_view_lamp_number, kt_r8(view + k_cam_view_lamp));
  return view;
}

void view_lamps_off() {
  kt_w8(k_lamp_shadow, kt_r8(k_lamp_shadow) & ~uint32_t{k_view_lamps_mask});
}

void view_lamp_on() {
  // A negative number leaves the shadow byte alone: lamps already lit stay lit here, and only
  // view_lamps_off clears them.
  if (static_cast<int8_t>(kt_r8(k_view_lamp_number)) < 0) return;
  // The other view lamps are cleared first so that one at most is lit. Lamp 5 would be bit 8,
  // which the mask drops, leaving all of them off.
  kt_w8(k_lamp_shadow, ((kt_r8(k_lamp_shadow) & ~uint32_t{k_view_lamps_mask}) | lamp_bit()) & 0xFF);
}

void view_lamp_flash() {
  (void)view_lamp_select();
  // The bit changes every 8 counts, giving 8 on and 8 off. The lamp is selected anew on each call,
  // so the flash follows a view change at once.
  if (kt_r8(k_frame_counter_low) & 0x08) {
    view_lamp_on();
  } else {
    view_lamps_off();
  }
}

void view_lamp_flash_abi() {
  view_lamp_flash();
  // r2 is set only in the lit phase; in the dark phase it is not touched here.
  if (kt_r8(k_frame_counter_low) & 0x08) kt_ctx.r[2] = lamp_bit();
}

// ---- the view table in backup RAM --------------------------------------------------------

void cam_views_store_defaults() {
  for (uint32_t k = 0; k < k_cam_view_table_words; k++) {
    key_backup_write(backup_word(k), kt_r32(k_cam_view_defaults + 4 * k));
  }
}

void cam_views_load() {
  for (uint32_t k = 0; k < k_cam_view_table_words; k++) {
    kt_w32(k_cam_views + 4 * k, key_backup_read(backup_word(k)));
  }
  // A view must ride on a matrix in guest RAM: one that does not takes its
  // default record.
  for (uint32_t view = 0; view < k_cam_view_count; view++) {
    const uint32_t at = cam_view_at(view);
    const uint32_t frame = kt_r32(at + k_cam_view_frame);
    // Checked once after loading, because camera_apply_run loads a shot's frame by address without
    // testing it.
    if (matrix_in_ram(frame)) continue;
    g_mended++;
    if (!g_frame_logged) {
      g_frame_logged = true;
      kt_log_write("[camera] view %u rides on %08X, not a matrix in RAM: its defaults taken\n",
                   view, frame);
    }
    const uint32_t defaults = k_cam_view_defaults + k_cam_view_bytes * view;
    // The whole record is replaced, not just its frame word, so eye, angles and frame still belong
    // together. Only the working table changes; the backup copy stays as it was.
    for (uint32_t w = 0; w < k_cam_view_words; w++) kt_w32(at + 4 * w, kt_r32(defaults + 4 * w));
  }
}

void cam_views_save() {
  for (uint32_t view = 0; view < k_cam_view_count; view++) {
    // Each view is its own block, opened, filled with that view's words and committed before the
    // next one is begun.
    bkup_block_begin();
    for (uint32_t w = 0; w < k_cam_view_words; w++) {
      const uint32_t k = view * k_cam_view_words + w;
      bkup_block_queue(bkup_record{kt_r32(k_cam_views + 4 * k), 0, backup_word(k), 4});
    }
    bkup_block_commit();
  }
}

// ---- tests -------------------------------------------------------------------------------

void camera_views_use_imported_car(bool (*present)()) { g_imported_car = present; }

uint32_t camera_views_mended() { return g_mended; }

void camera_views_reset() {
  g_mended = 0;
  g_view_logged = false;
  g_frame_logged = false;
  g_shot_frame_logged = false;
  // Also removes the test hook, so a test has to install its hook after this call.
  g_imported_car = nullptr;
}

WORLD_CAMERA_VIEW_ROUTINES(KT_ROUTINE_FORMS)
