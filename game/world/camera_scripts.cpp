// Camera scripts: the seek through the waypoints, the step's frames, eye
// points, look angles and the Hermite curve, the step itself and the
// entries that pick a script. All arithmetic is single precision in the
// guest's order; angles wrap as 16-bit values.
#include "game/world/camera_scripts.h"

#include <cmath>

#include "game/cars/car_map.h"
#include "game/course/course_map.h"
#include "game/course/course_services.h"
#include "game/system/matrix.h"
#include "game/system/system_map.h"
#include "game/system/textures.h"
#include "game/system/trig.h"
#include "game/world/camera.h"
#include "game/world/camera_views.h"
#include "game/world/world_map.h"
#include "runtime/core/log.h"
#include "runtime/devices/guest_map.h"
#include "runtime/devices/guest_mem.h"
#include "runtime/ppc/bits.h"
#include "runtime/ppc/routine.h"
#include "runtime/ppc/single.h"

namespace {

using guest_single::add;
using guest_single::mul;
using guest_single::sub;

// The walks through a script are bounded: well-formed scripts end far
// sooner, and a walk that meets no end ends the script instead of reading
// guest memory without limit.
constexpr uint32_t k_walk_limit = 4096;
constexpr uint32_t k_task_active = 0x00000001;
constexpr uint32_t k_goal_second = 0x00000004;  // the player car's flag choosing the second goal script
constexpr uint32_t k_car_screen = 155;          // u8: the player car's screen number
constexpr uint32_t k_state_lamp_flash = 18;     // from this game state on the lamps flash

uint32_t g_mended;
bool g_logged;

// Every call counts, but only the first after a camera_scripts_reset writes the log line, since a
// broken script could otherwise log on field after field.
void mended(const char* what) {
  g_mended++;
  if (!g_logged) {
    g_logged = true;
    kt_log_write("camera script: %s; the script ends\n", what);
  }
}

float f32_at(uint32_t a) { return static_cast<float>(kt_rf32(a)); }
int32_t s32_at(uint32_t a) { return static_cast<int32_t>(kt_r32(a)); }
int32_t time_of(uint32_t wp) { return s32_at(wp + k_wp_time); }
// Waypoint links are signed words: a positive one is a guest address, while 0, -1 (the end) and -2
// (a cut) are codes. Test a link with this before using it as an address.
bool is_address(int32_t w) { return w > 0; }
bool corner(uint32_t wp) { return kt_r8(wp + k_wp_corner) == 1; }
// The mask runs from the top bit down: slot 0 tests 0x80, slot 3 tests 0x10 and slot 7 tests 0x01.
// The slot has to be 0..7, because a larger shift leaves no bit to test and no waypoint would
// apply.
bool applies(uint32_t wp, uint32_t slot) { return (kt_r8(wp + k_wp_mask) & (0x80u >> slot)) != 0; }
uint32_t player_car() { return kt_r32(k_player_car); }
uint32_t director() { return kt_r32(k_camera_director_word); }

// 1.0 / (b - a) for two waypoint times: the integer span as a double, the
// quotient rounded to single.
float step_of(int32_t span) {
  return static_cast<float>(kt_rf32(k_image_one) / static_cast<double>(span));
}

// Named references are tested first, because the arithmetic only fits the numbered ones: the view
// is the high part less one, so 0x100 gives view 0 and 0x300 gives view 2.
uint32_t view_of_ref(int32_t ref) {
  if (ref == k_ref_view_0) return 0;
  if (ref == k_ref_chosen_view) return kt_r8(k_chosen_car);
  return static_cast<uint32_t>((ref >> 8) - 1);
}
// Frame B also passes the range test against k_ref_views, so it is ruled out by name. It is a
// frame for the waypoint's own point and has no view record to look up.
bool is_view_ref(int32_t ref) {
  return ref == k_ref_view_0 || ref == k_ref_chosen_view || (ref >= k_ref_views && ref != k_ref_frame_b);
}

// The operand comes from a signed 16-bit read, so negating it cannot overflow. The result is not
// masked: 0x100 becomes 0xFFFFFF00, whose low 16 bits are the opposite turn.
uint32_t neg16(int32_t a) { return static_cast<uint32_t>(-a); }

// The current matrix = a car's frame: translation, then the turns by yaw,
// pitch and roll; the player car's frame also turns by the view roll.
void load_car_frame(int32_t number) {
  // Car records lie one after another from the player's, so number 0 is the player's own car. The
  // number is not checked against a count of cars.
  const uint32_t car = player_car() + static_cast<uint32_t>(number) * k_car_record_bytes;
  mtx_load_translation(kt_rf32(car + k_car_x), kt_rf32(car + k_car_y), kt_rf32(car + k_car_z));
  mtx_rotate_y_neg(static_cast<uint32_t>(kt_rs16(car + k_car_yaw)));
  mtx_rotate_x_neg(static_cast<uint32_t>(kt_rs16(car + k_car_pitch)));
  mtx_rotate_z_neg(static_cast<uint32_t>(kt_rs16(car + k_car_roll)));
  if (number == 0) mtx_rotate_z_neg(static_cast<uint32_t>(kt_rs16(k_chassis_roll)));
}

// A frame word of the director: -1 is the world.
void load_frame(uint32_t address) {
  if (address == static_cast<uint32_t>(k_dir_world))
    mtx_identity();
  else
    mtx_load(address);
}

// The input is copied into a local first, so in and out may be the same array; several callers
// transform a point in place that way.
void apply(const float in[3], float out[3]) {
  double p[3] = {in[0], in[1], in[2]};
  mtx_apply_point(p, p);
  for (int i = 0; i < 3; i++) out[i] = static_cast<float>(p[i]);
}

void read3(uint32_t a, float out[3]) {
  for (int i = 0; i < 3; i++) out[i] = f32_at(a + 4 * i);
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A shot's angles from an angle triple in guest memory minus the current
// matrix's angles, each a 16-bit difference.
void angles_against_matrix(uint32_t s16_triple, float out[3]) {
  // The cast to int16_t brings a difference across the wrap back to the short way round: a stored
  // angle of 100 against a matrix angle of 65000 gives -64900, which becomes 636.
  int32_t m[3];
  mtx_angles(nullptr, m);
  for (int i = 0; i < 3; i++)
    out[i] = static_cast<float>(static_cast<int16_t>(kt_rs16(s16_triple + 2 * i) - m[i]));
}

// The script ends: the camera task returns to the view update, which
// blends into the current driver view over 31 fields, starting now.
void script_end(uint32_t task) {
  // The new routine word takes effect at the task's next dispatch, so the view update is also
  // called directly at the end to cover the present one. Counter and length start equal, which
  // puts the blend at its beginning; all the words are written before that call.
  kt_w32(task, kt_r32(task) | k_task_active);
  kt_w32(task + k_cs_routine, k_fn_camera_view_update);
  kt_w32(task + k_cs_counter, static_cast<uint32_t>(k_cs_end_blend));
  kt_w32(task + k_cs_length, static_cast<uint32_t>(k_cs_end_blend));
  kt_w32(k_collide_view_word, 0);
  kt_w16(k_pit_gate_yaw, kt_r16(player_car() + k_car_yaw));
  camera_view_update_kept(task);
}

void view_lamps_for_state() {
  if (kt_r8(k_state_running) < k_state_lamp_flash)
    view_lamp_select();
  else
    view_lamp_flash();
}

}  // namespace

uint32_t camera_scripts_mended() { return g_mended; }
void camera_scripts_reset() {
  g_mended = 0;
  g_logged = false;
}

// ---- screen slot and reference kinds ----------------------------------------------------

uint32_t screen_slot_of_cabinet() {
  // Linked cabinets take a centred run of the eight slots. With 3 units the first slot is (8 - 3)
  // >> 1 = 2, so cars 0, 1 and 2 get slots 2, 3 and 4; with 8 units they get 0 to 7. A cabinet
  // that is not linked uses slot 0.
  if (kt_r8(k_link_setting) == 0) return 0;
  const int32_t units = static_cast<int32_t>(kt_r8(k_link_count));
  return static_cast<uint32_t>(((8 - units) >> 1) + static_cast<int32_t>(kt_r8(k_car_number))) & 7;
}

uint32_t camera_screen_slot(uint32_t task) {
  const uint32_t slot = screen_slot_of_cabinet();
  kt_w8(task + k_cs_slot, slot);
  return slot;
}

uint32_t camera_ref_kind(int32_t ref) {
  if (ref == k_ref_world) return k_ref_kind_world;
  // The camera reference has no fixed frame: it follows the view lamp number, read as a signed
  // byte, so that values from 0x80 up count as negative and give frame A like 0 and 1.
  if (ref == k_ref_camera)
    return static_cast<int8_t>(kt_r8(k_view_lamp_number)) < 2 ? k_ref_kind_frame_a : k_ref_kind_frame_b;
  if (ref == k_ref_view_0 || ref == k_ref_chosen_view) return k_ref_kind_frame_a;
  if (ref >= k_ref_views) return k_ref_kind_frame_b;  // the views and frame B
  // What is left after the named and the numbered references is a plain car number, which
  // load_car_frame takes as it is.
  return k_ref_kind_car;
}

// ---- seek -------------------------------------------------------------------------------

cs_seek_result camera_script_seek(uint32_t task, uint32_t from) {
  // Needs the slot byte that camera_screen_slot stored in the task. Besides the pair it returns,
  // the seek writes the neighbours, the slot shifts and the slot switch into the task; the caller
  // has to store current and next itself.
  const uint32_t slot = kt_r8(task + k_cs_slot) & 7;
  uint32_t c = from;
  uint32_t walked = 0;
  // The walk includes the starting waypoint, so a seek from one that already applies to this slot
  // returns it as current.
  while (!applies(c, slot)) {
    if (++walked >= k_walk_limit) {
      mended("no waypoint for this screen");
      kt_w32(task + k_cs_previous, static_cast<uint32_t>(-1));
      kt_w32(task + k_cs_after, static_cast<uint32_t>(-1));
      return {from, -1};
    }
    c += k_wp_bytes;
  }
  // The next waypoint: a terminator ends the walk whatever its mask.
  int32_t next = -1;
  uint32_t w = c + k_wp_bytes;
  for (walked = 0;; w += k_wp_bytes) {
    if (++walked >= k_walk_limit) {
      mended("a script without an end");
      next = -1;
      break;
    }
    const int32_t t = time_of(w);
    if (t == -1) {
      // The terminator's eye reference word is the link that follows the script: -1 ends it, and a
      // positive value is the address of a waypoint to carry on with.
      next = s32_at(w + k_wp_eye_ref);
      break;
    }
    if (!applies(w, slot)) continue;
    // Time 0 marks the first waypoint of a new shot. It is reported as -2 and not as an address,
    // so that the step jumps to it instead of moving the camera across the cut.
    next = t == 0 ? -2 : static_cast<int32_t>(w);
    break;
  }
  // The one before: none at a cut.
  int32_t previous = -1;
  // A waypoint at time 0 opens a shot, and what lies before it belongs to another one. Leaving
  // previous at -1 keeps that point from bending the start of the new curve.
  if (time_of(c) != 0) {
    uint32_t p = c - k_wp_bytes;
    for (walked = 0; walked < k_walk_limit; walked++, p -= k_wp_bytes) {
      if (applies(p, slot)) {
        previous = static_cast<int32_t>(p);
        break;
      }
    }
  }
  // The one after the next, over waypoints with positive times only.
  int32_t after = -1;
  if (is_address(next) && time_of(static_cast<uint32_t>(next)) > 0) {
    uint32_t a = static_cast<uint32_t>(next) + k_wp_bytes;
    for (walked = 0; walked < k_walk_limit; walked++, a += k_wp_bytes) {
      // A cut (0) or a terminator (-1) stops the walk before its mask is looked at, so the curve's
      // far neighbour comes from the same shot or stays at -1.
      if (time_of(a) <= 0) break;
      if (applies(a, slot)) {
        after = static_cast<int32_t>(a);
        break;
      }
    }
  }
  // The slot shifts: this slot's distance from the waypoint's screen
  // centre times the width of a screen.
  const float width = f32_at(k_cs_slot_width_a) + f32_at(k_cs_slot_width_b + 4 * kt_r8(k_setting_drive_index));
  const float centre = f32_at(k_image_half) + static_cast<float>(slot);
  // Adjacent slots differ by exactly one width, which lines the cabinets' pictures up side by
  // side. A waypoint centred on this slot's own centre gives a shift of 0.
  auto shift = [&](uint32_t wp) { return (f32_at(wp + k_wp_centre) - centre) * width; };
  kt_wf32(task + k_cs_shift_current, shift(c));
  // Without a real next waypoint both ends get the current shift, so the blend in the step stays
  // constant.
  kt_wf32(task + k_cs_shift_next, next >= 1 ? shift(static_cast<uint32_t>(next)) : shift(c));
  kt_w32(task + k_cs_previous, static_cast<uint32_t>(previous));
  kt_w32(task + k_cs_after, static_cast<uint32_t>(after));
  kt_w32(task + k_cs_slot_switch, kt_r8(c + k_wp_slot_switch));
  return {c, next};
}

// ---- start and join ---------------------------------------------------------------------

namespace {

void script_begin(uint32_t task, uint32_t script, bool join) {
  // The slot has to be stored before the seek, which reads it from the task to decide which
  // waypoints apply.
  camera_screen_slot(task);
  const cs_seek_result s = camera_script_seek(task, script);
  kt_w32(task + k_cs_current, s.current);
  kt_w32(task + k_cs_next, static_cast<uint32_t>(s.next));
  kt_w8(task + k_cs_cleared, 0);
  if (join) {
    // A join starts as if two fields had already run, and the curve parameter has to agree with
    // the counter: from time 0 to a next waypoint at time 30 it starts at 2/30. Without a next
    // waypoint there is no span to divide by and it stays 0.
    kt_w32(task + k_cs_counter, 2);
    float param = 0.0f;
    if (is_address(s.next)) param = 2.0f * step_of(time_of(static_cast<uint32_t>(s.next)) - time_of(s.current));
    kt_wf32(task + k_cs_param, param);
    kt_w8(k_byte_104050, 0);
  } else {
    kt_w32(task + k_cs_counter, 0);
    kt_wf32(task + k_cs_param, f32_at(k_image_zero));
    kt_w8(k_byte_104050, 255);
  }
  // This word and the routine word are set before the first step runs, because that step may
  // already end the script. script_end then clears this word and installs the view update, and
  // writing them afterwards would undo that.
  kt_w32(k_collide_view_word, 1);
  kt_w32(task + k_cs_routine, k_fn_camera_script_step);
  camera_script_step_run(task);
}

}  // namespace

void camera_script_start(uint32_t task, uint32_t script) { script_begin(task, script, false); }
void camera_script_join(uint32_t task, uint32_t script) { script_begin(task, script, true); }

// ---- frames, eye points, look angles ------------------------------------------------------

void camera_build_frames(uint32_t task, uint32_t current, int32_t next) {
  // The routine builds its frames in the current matrix, so the caller's matrix is kept here and
  // put back at the end.
  const mtx_saved kept = mtx_save();
  const int32_t previous = s32_at(task + k_cs_previous);
  const int32_t after = s32_at(task + k_cs_after);
  // p and l collect the reference kinds of up to four waypoints, because the whole curve has to be
  // worked out in one common frame. If one of them rides on a car, the car frame wins for all;
  // then comes frame B, then frame A, then the world.
  uint32_t p = 0, l = 0;
  auto add = [&](uint32_t wp) {
    p |= camera_ref_kind(s32_at(wp + k_wp_eye_ref));
    l |= camera_ref_kind(s32_at(wp + k_wp_look_ref));
  };
  if (previous != -1) add(static_cast<uint32_t>(previous));
  if (after != -1) add(static_cast<uint32_t>(after));
  add(current);
  // A next waypoint counts only with a positive time, so the terminator or cut that a link may
  // lead to has no say in the choice of frame.
  if (is_address(next) && time_of(static_cast<uint32_t>(next)) > 0) add(static_cast<uint32_t>(next));

  // The position frame: world to the frame the waypoints move in.
  if (p & k_ref_kind_car) {
    const uint32_t car = player_car();
    mtx_identity();
    // This is the inverse of load_car_frame(0), built directly: the same turns with opposite signs
    // in reverse order, and the translation last. A turn added to one of the two has to be added
    // to the other as well.
    mtx_rotate_z_neg(neg16(kt_rs16(k_chassis_roll)));
    mtx_rotate_z_neg(neg16(kt_rs16(car + k_car_roll)));
    mtx_rotate_x_neg(neg16(kt_rs16(car + k_car_pitch)));
    mtx_rotate_y_neg(neg16(kt_rs16(car + k_car_yaw)));
    mtx_translate(-kt_rf32(car + k_car_x), -kt_rf32(car + k_car_y), -kt_rf32(car + k_car_z));
  } else if (p & (k_ref_kind_frame_b | k_ref_kind_frame_a)) {
    mtx_load((p & k_ref_kind_frame_b) ? k_slot_car_at : k_slot_car_frame);
    mtx_invert();
  } else {
    mtx_identity();
  }
  mtx_store(k_cs_position_frame);
  // The director's eye is stored in position frame coordinates, so its frame word is pointed at
  // the inverse, which takes the eye back to the world.
  mtx_invert();
  mtx_store(k_cs_position_inverse);
  kt_w32(director() + k_dir_frame, k_cs_position_inverse);

  // The look-target frame.
  if (l & k_ref_kind_car)
    load_car_frame(0);
  else if (l & k_ref_kind_frame_b)
    mtx_load(k_slot_car_at);
  else if (l & k_ref_kind_frame_a)
    mtx_load(k_slot_car_frame);
  else
    mtx_identity();
  mtx_store(k_cs_look_frame);
  mtx_restore(kept);
}

void camera_wp_position(uint32_t dir, uint32_t wp, float out[3]) {
  // The result is in position frame coordinates, so camera_build_frames has to run first. The
  // current matrix is left holding the position frame; callers that need theirs save it around the
  // call.
  const int32_t ref = s32_at(wp + k_wp_eye_ref);
  float p[3];
  read3(wp + k_wp_eye, p);
  if (ref == k_ref_world) {
    // a world point as it is
  } else if (ref == k_ref_camera) {
    float eye[3];
    read3(dir + k_dir_eye, eye);
    load_frame(kt_r32(dir + k_dir_frame));
    apply(eye, p);
  } else if (ref == k_ref_frame_b) {
    mtx_load(k_slot_car_at);
    apply(p, p);
  } else if (is_view_ref(ref)) {
    // A view reference takes the eye from the view's record and goes through that view's own
    // frame; the point read from the waypoint is overwritten.
    const uint32_t view = cam_view_at(view_of_ref(ref));
    float eye[3];
    read3(view + k_cam_view_eye, eye);
    mtx_load(kt_r32(view + k_cam_view_frame));
    apply(eye, p);
  } else {
    load_car_frame(ref);
    apply(p, p);
  }
  mtx_load(k_cs_position_frame);
  apply(p, out);
}

// There are two ways to the angles: a camera or view reference reuses stored angles, and any other
// eye is aimed at the look point. Both are relative to the position frame. The current matrix is
// left changed, and the aimed form reads the director's eye, so that has to be up to date.
void shot_angles(uint32_t wp, float out[3]) {
  const int32_t eye_ref = s32_at(wp + k_wp_eye_ref);
  const uint32_t dir = director();
  if (eye_ref == k_ref_camera) {
    load_frame(kt_r32(dir + k_dir_frame));
    mtx_concat(k_cs_position_frame);
    angles_against_matrix(dir + k_dir_angles, out);
    return;
  }
  if (is_view_ref(eye_ref)) {
    mtx_load(eye_ref >= k_ref_views ? k_slot_car_at : k_slot_car_frame);
    mtx_concat(k_cs_position_frame);
    angles_against_matrix(cam_view_at(view_of_ref(eye_ref)) + k_cam_view_angles, out);
    return;
  }
  // Aimed at a point: the target through its frame, the eye through the
  // position frame (a world target) or the director's frame.
  const int32_t look_ref = s32_at(wp + k_wp_look_ref);
  float target[3], eye[3];
  read3(wp + k_wp_look, target);
  if (look_ref == k_ref_world) {
    mtx_load(k_cs_position_frame);
  } else {
    if (look_ref == k_ref_frame_b)
      mtx_load(k_slot_car_at);
    else
      load_car_frame(look_ref);
    mtx_concat(k_cs_position_frame);
  }
  apply(target, target);
  if (look_ref == k_ref_world) {
    read3(wp + k_wp_eye, eye);
    mtx_load(k_cs_position_frame);
  } else {
    read3(dir + k_dir_eye, eye);
    load_frame(kt_r32(dir + k_dir_frame));
    mtx_concat(k_cs_position_frame);
  }
  apply(eye, eye);
  // Read while the eye's matrix is still current, since only its z angle is needed, to take the
  // frame's own roll out of the waypoint's roll further down.
  int32_t m[3];
  mtx_angles(nullptr, m);
  const float dx = float(sub(target[0], eye[0]));
  const float dy = float(sub(target[1], eye[1]));
  const float dz = float(sub(target[2], eye[2]));
  const int32_t g = vorn_atan2(dx, dz, 0);
  float sine, cosine;
  vorn_sincos(static_cast<uint32_t>(g), &sine, &cosine);
  // Turning the offset by its own heading gives the level distance without a square root: dx = 3
  // and dz = 4 have sine 0.6 and cosine 0.8, so h = 3.2 + 1.8 = 5. The pitch is then the angle of
  // dy over h.
  const float h = float(add(mul(cosine, dz), mul(sine, dx)));
  out[0] = static_cast<float>(vorn_atan2(dy, h, 0));
  // Half a turn is taken off, so the yaw runs from the target back to the eye: a target straight
  // along +z has g = 0 and gives 0x8000. The mask keeps the result in 0..65535.
  out[1] = static_cast<float>((static_cast<uint32_t>(g) - 0x8000u) & 0xFFFFu);
  out[2] = float(sub(f32_at(wp + k_wp_roll), static_cast<float>(m[2])));
}

// ---- the curve ---------------------------------------------------------------------------

void camera_path_point(uint32_t c, int32_t next, int32_t previous, int32_t after, float param,
                       const float p[4][3], float out[3]) {
  const float* p0 = p[0];
  const float* p1 = p[1];
  const float* p2 = p[2];
  const float* p3 = p[3];
  if (!is_address(next)) {
    for (int i = 0; i < 3; i++) out[i] = p1[i];
    return;
  }
  const uint32_t n = static_cast<uint32_t>(next);
  // The whole part of the parameter counts finished segments and only the fraction places the
  // point within this one: 2.25 gives u = 0.25.
  const int32_t k = static_cast<int32_t>(kt_sat_i32(std::trunc(static_cast<double>(param))));
  const float u = float(sub(param, static_cast<float>(k)));
  const bool n_end = time_of(n) == -1;
  // With a stop at both ends (a cut or corner before, an end or corner after) the camera moves in
  // a straight line at an even pace, and the neighbours are not used.
  if ((time_of(c) == 0 || corner(c)) && (n_end || corner(n))) {
    for (int i = 0; i < 3; i++) out[i] = float(add(p1[i], mul(sub(p2[i], p1[i]), u)));
    return;
  }
  // Two equal keys hold the camera still. The curve would otherwise swing out and back, because
  // slopes taken from the neighbours need not be zero.
  if (p1[0] == p2[0] && p1[1] == p2[1] && p1[2] == p2[2]) {
    for (int i = 0; i < 3; i++) out[i] = p1[i];
    return;
  }
  const float one = f32_at(k_image_one);
  const double u2 = mul(u, u);
  const double u3 = mul(u2, u);
  // The Hermite weights: h00 and h01 weigh the two points, h10 and h11 the slopes there. At u =
  // 0.5 they are 0.5, 0.5, 0.125 and -0.125; at u = 0 only h00 is left, so the curve starts
  // exactly on p1.
  const double h00 = add(sub(mul(2.0f, u3), mul(3.0f, u2)), one);
  const double h10 = add(sub(u3, mul(2.0f, u2)), u);
  const double h01 = add(mul(-2.0f, u3), mul(3.0f, u2));
  const double h11 = sub(u3, u2);
  // Slopes are per unit of time while u runs over the whole segment, so the slope terms are
  // multiplied by the segment's length s.
  const float s = static_cast<float>(time_of(n) - time_of(c));
  auto span = [](uint32_t a, uint32_t b) { return static_cast<double>(time_of(b) - time_of(a)); };
  // A single difference over a whole time span, divided in double and then
  // rounded to single; two keys at one time give the guest's NaN.
  auto slope = [](float high, float low, double time) {
    const double d = sub(high, low);
    return static_cast<float>(kt_nan_of(d / time, d, time));
  };
  const uint32_t pr = static_cast<uint32_t>(previous);
  const uint32_t af = static_cast<uint32_t>(after);
  for (int i = 0; i < 3; i++) {
    float d1, d2;
    // The missing neighbour has to be tested first, since the later branches read a time through
    // pr. In the general case the slope spans both neighbours: values 0, 30 and 90 at times 0, 30
    // and 60 give 90 / 60 = 1.5 at the middle key.
    if (previous < 0)
      d1 = slope(p2[i], p1[i], span(c, n));
    else if (n_end)
      d1 = slope(p1[i], p0[i], span(pr, c));
    else if (corner(c))
      d1 = slope(p2[i], p1[i], span(c, n));
    else
      d1 = slope(p2[i], p0[i], span(pr, n));
    // The mirror of d1 for the far end. Between two ordinary keys this gives the same slope at n
    // as the next segment will compute for its start, so the speed does not jump when the step
    // moves on.
    if (after < 0)
      d2 = slope(p2[i], p1[i], span(c, n));
    else if (corner(n))
      d2 = slope(p3[i], p2[i], span(n, af));
    else
      d2 = slope(p3[i], p1[i], span(c, af));
    out[i] = float(add(add(add(mul(h00, p1[i]), mul(mul(h10, d1), s)), mul(h01, p2[i])), mul(mul(h11, d2), s)));
  }
}

// ---- VIEW buttons -------------------------------------------------------------------------

void camera_view_buttons(uint32_t wp) {
  // A waypoint that stays on the present camera ignores the buttons. Otherwise the first pressed
  // one in the order 1 to 4 decides, and with none pressed the byte keeps its value.
  if (s32_at(wp + k_wp_eye_ref) == k_ref_camera) return;
  const uint32_t pressed = kt_r32(k_switch_record_main + 4);
  uint32_t view;
  if (pressed & k_sw_view1)
    view = k_view_first;
  else if (pressed & k_sw_view2)
    view = kt_r8(k_chosen_car);
  else if (pressed & k_sw_view3)
    view = k_view_reset;
  else if (pressed & k_sw_view4)
    view = k_view_far;
  else
    return;
  kt_w8(k_byte_1042C0, view);
}

// ---- the step ----------------------------------------------------------------------------

float cs_angle_blend(float a, float b, float t, float half_turn) {
  // A difference of half a turn or more is replaced by the rest of the circle with the opposite
  // sign. With half_turn 32768, from 1000 to 65000 the difference 64000 becomes -1536, so t = 0.5
  // gives 232. The result may fall below 0 or pass a full turn; the step masks it to 16 bits.
  float d = float(sub(b, a));
  const float size = std::fabs(d);
  if (size >= half_turn) {
    const float other = float(sub(add(half_turn, half_turn), size));
    d = d > 0 ? -other : other;
  }
  return float(add(a, mul(d, t)));
}

namespace {

void step_body(uint32_t task) {
  const uint32_t c = kt_r32(task + k_cs_current);
  const int32_t next = s32_at(task + k_cs_next);
  if (!is_address(next)) {
    // Scripts end through a terminator before a step could find no next
    // waypoint; when one does, the script ends here.
    mended("a step without a next waypoint");
    script_end(task);
    view_lamps_for_state();
    return;
  }
  const uint32_t n = static_cast<uint32_t>(next);
  const uint32_t dir = director();
  camera_view_buttons(c);
  player_car_matrices();
  camera_build_frames(task, c, next);

  const int32_t tc = time_of(c);
  const int32_t tn = time_of(n);
  const int32_t counter = s32_at(task + k_cs_counter);
  // The counter is on the script's own time scale, so t runs from 0 up to just short of 1: between
  // times 0 and 30 the last step has 29/30, and the next segment opens at its own 0.
  const double elapsed = static_cast<double>(counter - tc), span = static_cast<double>(tn - tc);
  const float t = static_cast<float>(kt_nan_of(elapsed / span, elapsed, span));

  // The eye on the curve.
  const int32_t previous = s32_at(task + k_cs_previous);
  const int32_t after = s32_at(task + k_cs_after);
  float points[4][3] = {};
  // Both positions are worked out before the director's eye is written, because a waypoint on the
  // camera reference reads that eye as its point.
  camera_wp_position(dir, c, points[1]);
  camera_wp_position(dir, n, points[2]);
  if (previous >= 0) camera_wp_position(dir, static_cast<uint32_t>(previous), points[0]);
  if (after >= 0) camera_wp_position(dir, static_cast<uint32_t>(after), points[3]);
  float eye[3];
  camera_path_point(c, next, previous, after, f32_at(task + k_cs_param), points, eye);
  // The new eye has to be stored before the look angles are asked for, since an aimed shot
  // measures its direction from the director's eye.
  for (int i = 0; i < 3; i++) kt_wf32(dir + k_dir_eye + 4 * i, eye[i]);

  // The look angles, blended the short way round.
  float a[3], b[3];
  // Both ends are fetched before any director angle is written: a waypoint on the camera reference
  // reads those angles, and a partly written triple would spoil the second end.
  camera_look_angles(c, false, a);
  camera_look_angles(n, true, b);
  const float half = f32_at(k_cs_half_turn);
  for (int i = 0; i < 3; i++)
    kt_w16(dir + k_dir_angles + 2 * i,
           static_cast<uint32_t>(kt_round_i32(cs_angle_blend(a[i], b[i], t, half))) & 0xFFFF);

  // The lens and the slot shift.
  kt_w16(dir + k_dir_view_angle,
         static_cast<uint32_t>(kt_round_i32(lerp(f32_at(c + k_wp_view_angle), f32_at(n + k_wp_view_angle), t))) &
             0xFFFF);
  kt_wf32(dir + k_dir_shift_x, lerp(f32_at(c + k_wp_shift_x), f32_at(n + k_wp_shift_x), t));
  kt_wf32(dir + k_dir_shift_y, lerp(f32_at(c + k_wp_shift_y), f32_at(n + k_wp_shift_y), t));
  kt_wf32(task + k_cs_shift, lerp(f32_at(task + k_cs_shift_current), f32_at(task + k_cs_shift_next), t));

  // Adds one whole unit over the segment, so the parameter's whole part moves on together with the
  // waypoints. This has to use the present tn and tc, before the seek below replaces the pair.
  kt_wf32(task + k_cs_param, f32_at(task + k_cs_param) + step_of(tn - tc));
  kt_w32(task + k_cs_counter, static_cast<uint32_t>(counter + 1));

  if (counter + 1 >= tn) {
    // The next waypoint becomes the start of the following segment. The seek has already replaced
    // the neighbours and slot shifts in the task, so the branches below only have to set the pair,
    // the counter and the parameter.
    const cs_seek_result s = camera_script_seek(task, n);
    if (s.next == -1) {
      script_end(task);
    } else if (s.next == 0) {
      // The counter and both waypoints become 0; the next step, finding no
      // next waypoint, ends the script instead of reading guest address 0.
      kt_w32(task + k_cs_counter, 0);
      kt_w32(task + k_cs_current, 0);
      kt_w32(task + k_cs_next, 0);
    } else if (s.next == -2) {
      kt_w32(task + k_cs_counter, 0);
      kt_wf32(task + k_cs_param, f32_at(k_image_zero));
      // At a cut the first seek described the old shot's last waypoint. This second one starts
      // just past it, finds the waypoint with time 0 and overwrites the task's neighbours and
      // shifts with those of the new shot.
      const cs_seek_result cut = camera_script_seek(task, n + k_wp_bytes);
      kt_w32(task + k_cs_current, cut.current);
      kt_w32(task + k_cs_next, static_cast<uint32_t>(cut.next));
    } else {
      kt_w32(task + k_cs_current, s.current);
      kt_w32(task + k_cs_next, static_cast<uint32_t>(s.next));
      kt_w32(task + k_cs_counter, static_cast<uint32_t>(tn));
      // Adding a rounded fraction many times, such as 1/30 thirty times, need not land exactly on
      // a whole number. Rounding here keeps the next segment's fraction from starting near 1
      // instead of at 0.
      kt_wf32(task + k_cs_param, std::nearbyint(f32_at(task + k_cs_param)));
    }
  }
  view_lamps_for_state();
}

}  // namespace

// The step works on the current matrix and gives it back as it found it.
void camera_script_step_run(uint32_t task) {
  const mtx_saved kept = mtx_save();
  step_body(task);
  mtx_restore(kept);
}

// ---- the entries --------------------------------------------------------------------------

namespace {

bool wide_link() {
  return kt_r8(k_link_setting) != 0 && kt_r8(k_link_count) > 2 && kt_r8(k_link_group) == 0;
}
uint32_t course() { return kt_r8(k_course); }
uint32_t car_number() { return kt_r8(k_chosen_car); }

void course_script(uint32_t task, bool wide) {
  // With the wide script the car's screen number is 0 on all cabinets, while the single form uses
  // the cabinet's own car number. The texture queue is emptied before the chosen car's textures go
  // in.
  kt_w8(player_car() + k_car_screen, wide ? 0 : kt_r8(k_car_number));
  tex_queue_reset();
  tex_queue_chosen_car();
  camera_script_start(task, kt_r32((wide ? k_cs_course_wide : k_cs_course_single) + 4 * course()));
}

// An entry's native work between the script routines' enter and exit.
template <class Body>
void entry(const held_want& want, Body body) {
  // The frame holds the saved registers and the previous wanted masks, so it has to live from
  // enter to leave. The body should return normally, since leave is what restores them.
  camera_task_frame frame;
  camera_task_enter(&frame, want);
  body();
  camera_task_leave(&frame);
}

}  // namespace

uint32_t camera_demo_script_of() {
  if (kt_r8(k_rolling_start_flag) == 1) return kt_r32(k_cs_demo_rows + 8 * course());
  return k_cs_demo_plain;
}

uint32_t camera_goal_script_of() {
  // A row is two script addresses, 8 bytes for a course, and the player car's flag picks the
  // second: course 2 with the flag set reads at 2 * 8 + 4 = 20 bytes into the table.
  const uint32_t second = (kt_r32(player_car() + k_car_flags) & k_goal_second) ? 4 : 0;
  return kt_r32(k_cs_goal_rows + 8 * course() + second);
}

void camera_course_script_a(uint32_t task) { course_script(task, true); }
void camera_course_script_b(uint32_t task) { course_script(task, false); }

void camera_link_script(uint32_t task) {
  kt_w8(player_car() + k_car_screen, 0);
  tex_queue_chosen_car();
  camera_script_start(task, wide_link() ? k_cs_link_wide : k_cs_link_single);
}

void camera_goal_script(uint32_t task) { camera_script_start(task, camera_goal_script_of()); }
void camera_link_winner_script(uint32_t task) {
  camera_script_start(task, kt_r32(k_cs_link_winner + 4 * car_number()));
}
void camera_link_loser_script(uint32_t task) { camera_script_start(task, k_cs_link_loser); }
void camera_pit_in_script(uint32_t task) { camera_script_start(task, k_cs_pit_in); }
void camera_pit_script(uint32_t task) { camera_script_start(task, kt_r32(k_cs_pit + 4 * car_number())); }

// The task rows: the dispatch entries the task list reaches through the
// camera task's routine word.
void camera_demo_script(uint32_t task) {
  entry(WANT_CAMERA_TASK, [task] {
    kt_w8(k_byte_1042C0, k_view_reset);
    camera_script_start(task, camera_demo_script_of());
  });
}

void camera_course_script(uint32_t task) {
  entry(WANT_CAMERA_TASK, [task] {
    // The exact opposite of wide_link: the wide script needs an active link, at least three units
    // and link group 0.
    const bool single = kt_r8(k_link_setting) == 0 || kt_r8(k_link_count) < 3 ||
                        kt_r8(k_link_group) != 0;
    course_script(task, !single);
  });
}

void camera_script_step(uint32_t task) {
  entry(WANT_CAMERA_TASK, [task] { camera_script_step_run(task); });
}

// ---- adapters -----------------------------------------------------------------------------

#define CS_ENTRY_ABI(name)                                            \
  void name##_abi() {                                                 \
    const uint32_t task = kt_ctx.r[12];                               \
    entry(WANT_ALL, [task] { name(task); });                          \
  }
// These adapters take the task from r12 before the register file is saved, and want all leftovers
// because their callers are other guest routines, not the task scheduler.
CS_ENTRY_ABI(camera_goal_script)
CS_ENTRY_ABI(camera_link_winner_script)
CS_ENTRY_ABI(camera_link_loser_script)
CS_ENTRY_ABI(camera_link_script)
CS_ENTRY_ABI(camera_pit_in_script)
CS_ENTRY_ABI(camera_pit_script)
CS_ENTRY_ABI(camera_course_script_a)
CS_ENTRY_ABI(camera_course_script_b)
#undef CS_ENTRY_ABI

void camera_script_start_abi() {
  const uint32_t task = kt_ctx.r[12], script = kt_ctx.r[3];
  entry(WANT_ALL, [task, script] { camera_script_start(task, script); });
}

void camera_script_join_abi() {
  const uint32_t task = kt_ctx.r[12], script = kt_ctx.r[3];
  entry(WANT_ALL, [task, script] { camera_script_join(task, script); });
}

void camera_script_seek_abi() {
  // Both arguments are read before r3 and r4 are overwritten with the current waypoint and the
  // next link, which may be one of the negative codes.
  const cs_seek_result s = camera_script_seek(kt_ctx.r[12], kt_ctx.r[3]);
  kt_ctx.r[3] = s.current;
  kt_ctx.r[4] = static_cast<uint32_t>(s.next);
}

void camera_wp_position_abi() {
  // camera_wp_position leaves the position frame loaded, so the caller's matrix is put back before
  // the point goes to f1..f3.
  const mtx_saved kept = mtx_save();
  float p[3];
  camera_wp_position(kt_ctx.r[16], kt_ctx.r[4], p);
  mtx_restore(kept);
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = p[i];
}

void camera_path_point_abi() {
  float p[4][3];
  // The four points come in the matrix registers, three to a point: p[2][1] is the eighth of the
  // twelve. They and the parameter in f1 are copied out first, because the result goes back to
  // f1..f3.
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 3; i++) p[j][i] = static_cast<float>(kt_ctx.f[k_mtx_first_reg + 3 * j + i]);
  float out[3];
  camera_path_point(kt_ctx.r[3], static_cast<int32_t>(kt_ctx.r[4]), static_cast<int32_t>(kt_ctx.r[5]),
                    static_cast<int32_t>(kt_ctx.r[6]), static_cast<float>(kt_ctx.f[1]), p, out);
  for (int i = 0; i < 3; i++) kt_ctx.f[1 + i] = out[i];
}

// Rows whose native routine has another name.
#define KT_ROUTINE_OF_camera_shot_angles KT_NATIVE(camera_shot_angles_kept)
WORLD_CAMERA_SCRIPT_ROUTINES(KT_ROUTINE_FORMS)
